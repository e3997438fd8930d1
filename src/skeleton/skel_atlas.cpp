// Atlas text: pages (a name line after a blank line, then "key: value" lines) and regions (a
// name line, then their keys, indented before 4.0, flush from 4.0 on). Unknown keys are skipped.
#include <cstdlib>
#include <cstring>

#include "skeleton/skel_runtime.h"

namespace skel {

namespace {

// The texture side of atlas pages, set at start-up: functions only, the same for every game.
AtlasHooks g_Hooks;

// Carriage returns go too, so text with CRLF line ends reads the same as LF text. A range of
// blanks gives an empty string, which Read takes as a page separator.
std::string Trim(const char* b, const char* e) {
  while (b < e && (*b == ' ' || *b == '\t' || *b == '\r')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) --e;
  return std::string(b, e);
}

// Up to four comma-separated integers; answers how many were read.
int ReadInts(const std::string& v, int32_t* out, int max) {
  int n = 0;
  const char* p = v.c_str();
  // Stops at the first thing that is not a number. Callers compare the count with what they need
  // and leave the field as it was when the value is short, so "12, 34" fills a pair and "12"
  // changes nothing.
  while (n < max && *p) {
    char* end = nullptr;
    const long x = std::strtol(p, &end, 10);
    if (end == p) break;
    // The clamp keeps sums such as x + width within int32_t and small enough for a float to hold
    // exactly.
    out[n++] = int32_t(x < -1000000 ? -1000000 : x > 1000000 ? 1000000 : x);
    p = end;
    while (*p == ' ' || *p == ',') ++p;
  }
  return n;
}

// The code is the name's place in the table plus one, so "Linear" gives 2 and the order of the
// names must not change. The match is case-sensitive, and 0 means unknown.
int32_t FilterCode(const std::string& s) {
  static const char* const kNames[] = {"Nearest", "Linear", "MipMap", "MipMapNearestNearest",
                                       "MipMapLinearNearest", "MipMapNearestLinear", "MipMapLinearLinear"};
  for (int i = 0; i < 7; ++i)
    if (s == kNames[i]) return i + 1;
  return 0;
}

}  // namespace

// Must run before Atlas::Read, which makes no textures while createTexture is null.
void Atlas_SetHooks(const AtlasHooks& hooks) { g_Hooks = hooks; }

// The pages are still alive here, since members are destroyed only after this body has run.
Atlas::~Atlas() {
  if (g_Hooks.disposeTexture)
    for (auto& p : pages) g_Hooks.disposeTexture(this, p.get());
}

// A linear search in file order, so the first of several regions with the same name wins. The
// atlas keeps ownership of the result.
AtlasRegion* Atlas::FindRegion(const char* name) {
  for (auto& r : regions)
    if (r->name == name) return r.get();
  return nullptr;
}

// One pass over the lines fills pages and regions, with `page` and `region` as the parser's state.
// Textures are made next, and texture coordinates are worked out last because they need the final
// page sizes. The caller owns the returned atlas. On failure the result is null and `error`, if
// given, holds the reason.
Atlas* Atlas::Read(const char* text, size_t length, const char* directory, void* rendererObject,
                   std::string* error) {
  if (!text) {
    if (error) *error = "no atlas text";
    return nullptr;
  }
  auto atlas = std::make_unique<Atlas>();
  atlas->rendererObject = rendererObject;
  const std::string dir = directory ? directory : "";
  AtlasPage* page = nullptr;
  AtlasRegion* region = nullptr;
  bool rotatedText = false;
  // Runs parallel to atlas->regions, one flag for each region, and records whether the text gave
  // an original size.
  std::vector<bool> origGiven;
  const char* p = text;
  const char* end = text + length;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* le = nl ? nl : end;
    const std::string line = Trim(p, le);
    p = nl ? nl + 1 : end;
    // The whole line holding the NUL is dropped, including what stands before it.
    if (line.find('\0') != std::string::npos) break;  // text ends at a NUL
    if (line.empty()) {
      page = nullptr;
      region = nullptr;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      // With no page open, a name starts a page; otherwise it starts a region. After a blank line,
      // "a.png", "size: 64,64", "hero" gives page a.png with region hero.
      if (!page) {
        if (atlas->pages.size() >= 4096) {
          if (error) *error = "atlas has too many pages";
          return nullptr;
        }
        auto np = std::make_unique<AtlasPage>();
        np->name = line;
        np->index = int32_t(atlas->pages.size());
        page = np.get();
        atlas->pages.push_back(std::move(np));
        region = nullptr;
        // The page's keys follow: the hook runs once they are read (at the first region or blank).
        continue;
      }
      auto nr = std::make_unique<AtlasRegion>();
      nr->name = line;
      // Never null here, and it stays valid as the page list grows, because the list holds
      // pointers to the pages.
      nr->page = page;
      region = nr.get();
      atlas->regions.push_back(std::move(nr));
      origGiven.push_back(false);
      continue;
    }
    const std::string key = Trim(line.c_str(), line.c_str() + colon);
    const std::string value = Trim(line.c_str() + colon + 1, line.c_str() + line.size());
    int32_t v[4] = {0, 0, 0, 0};
    // Keys ahead of the first region describe the page, so "size" means the page's size here and a
    // region's size further down.
    if (!region && page) {
      if (key == "size") {
        if (ReadInts(value, v, 2) == 2) page->width = v[0], page->height = v[1];
      } else if (key == "filter") {
        const size_t comma = value.find(',');
        // "Linear, Nearest" sets the two filters apart; a single name serves for both.
        page->minFilter = FilterCode(Trim(value.c_str(), value.c_str() + (comma == std::string::npos ? value.size() : comma)));
        page->magFilter = comma == std::string::npos ? page->minFilter
                                                     : FilterCode(Trim(value.c_str() + comma + 1, value.c_str() + value.size()));
      } else if (key == "repeat") {
        page->uWrap = value.find('x') != std::string::npos ? 1 : 0;
        page->vWrap = value.find('y') != std::string::npos ? 1 : 0;
      } else if (key == "pma") {
        page->pma = value == "true";
      }
      continue;
    }
    if (!region) continue;
    if (key == "rotate") {
      // "true" is the same as 90. Any angle other than 90, 180 or 270 becomes 0, so "45" leaves
      // the region unrotated.
      region->degrees = value == "true" ? 90 : value == "false" ? 0 : int32_t(std::atoi(value.c_str()));
      if (region->degrees != 90 && region->degrees != 180 && region->degrees != 270) region->degrees = 0;
      rotatedText = true;
    } else if (key == "xy") {
      if (ReadInts(value, v, 2) == 2) region->x = v[0], region->y = v[1];
    } else if (key == "size") {
      if (ReadInts(value, v, 2) == 2) region->width = v[0], region->height = v[1];
    } else if (key == "bounds") {
      if (ReadInts(value, v, 4) == 4) region->x = v[0], region->y = v[1], region->width = v[2], region->height = v[3];
    } else if (key == "offset") {
      if (ReadInts(value, v, 2) == 2) region->offsetX = v[0], region->offsetY = v[1];
    } else if (key == "orig") {
      if (ReadInts(value, v, 2) == 2) {
        region->originalWidth = v[0], region->originalHeight = v[1];
        // The open region is the newest one, so its flag is the last.
        origGiven.back() = true;
      }
    } else if (key == "offsets") {
      if (ReadInts(value, v, 4) == 4) {
        region->offsetX = v[0], region->offsetY = v[1], region->originalWidth = v[2], region->originalHeight = v[3];
        origGiven.back() = true;
      }
    } else if (key == "index") {
      region->index = int32_t(std::atoi(value.c_str()));
    }
  }
  (void)rotatedText;
  if (atlas->pages.empty()) {
    if (error) *error = "atlas has no pages";
    return nullptr;
  }
  for (auto& pg : atlas->pages) {
    if (!g_Hooks.createTexture) continue;
    // Joined without a separator, so `directory` has to end with its own slash.
    const std::string path = dir + pg->name;
    g_Hooks.createTexture(atlas.get(), pg.get(), path.c_str());
  }
  for (size_t i = 0; i < atlas->regions.size(); ++i) {
    AtlasRegion* r = atlas->regions[i].get();
    // Done after parsing because the size may come from "size" or "bounds" on any line of the
    // region.
    if (!origGiven[i]) r->originalWidth = r->width, r->originalHeight = r->height;
    // A page without a size divides by 1, which avoids a division by zero and leaves the
    // coordinates in pixels.
    const float pw = r->page->width > 0 ? float(r->page->width) : 1.0f;
    const float ph = r->page->height > 0 ? float(r->page->height) : 1.0f;
    // A quarter turn swaps the sides on the page: x 20, width 30, height 10 at 90 degrees on a
    // page 100 wide gives u 0.2 and u2 0.3.
    const bool sideways = r->degrees == 90 || r->degrees == 270;
    r->u = float(r->x) / pw;
    r->v = float(r->y) / ph;
    r->u2 = float(r->x + (sideways ? r->height : r->width)) / pw;
    r->v2 = float(r->y + (sideways ? r->width : r->height)) / ph;
  }
  return atlas.release();
}

}  // namespace skel
