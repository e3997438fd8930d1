// The font files fontconfig lists, read once.
#include "platform/fonts/fonts.h"

#include <fontconfig/fontconfig.h>

#include <strings.h>

#include <cstring>
#include <vector>

namespace platform_fonts {
namespace {

// The list is built on the first call and kept for the whole run, so fonts installed later are not
// seen. If fontconfig cannot load, the empty list is kept too and every lookup fails.
const std::vector<std::string>& Files() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return out;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    if (FcFontSet* set = FcFontList(config, pattern, objects)) {
      for (int i = 0; i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        // The string belongs to the pattern, so it is copied into out before the set is destroyed.
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file)
          out.emplace_back(reinterpret_cast<const char*>(file));
      }
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return out;
  }();
  return files;
}

}  // namespace

// An exact match anywhere in the list beats one that differs in case, because the second loop
// starts only after the first has found nothing. "arial" finds "arial.ttf" through withExt. A null
// path only asks whether the font exists.
bool FindFile(const char* name, std::string* path) {
  if (!name || !*name || std::strchr(name, '/') || std::strchr(name, '\\')) return false;
  const std::string plain = name, withExt = plain + ".ttf";
  for (const std::string& file : Files()) {
    const size_t slash = file.rfind('/');
    const char* base = file.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (plain == base || withExt == base) {
      if (path) *path = file;
      return true;
    }
  }
  // Names written for another system's letter case ("Arial.TTF"): the last try ignores case.
  for (const std::string& file : Files()) {
    const size_t slash = file.rfind('/');
    const char* base = file.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (strcasecmp(plain.c_str(), base) == 0 || strcasecmp(withExt.c_str(), base) == 0) {
      if (path) *path = file;
      return true;
    }
  }
  return false;
}

}  // namespace platform_fonts
