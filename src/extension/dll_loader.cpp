// Shared libraries of extensions: names resolved inside the game's bundle, dlopen/dlsym, the
// alternative file names, and the report of why a file could not be loaded.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/runtime_hooks.h"
#include "core/log_console.h"
#include "extension/extension.h"
#include "file/loadsave.h"
#include "platform/os/fs_descriptors.h"

namespace {

// A name from the data file or a script must not reach outside the bundle.
bool Escapes(const char* name) {
  // Null, empty and absolute names are refused outright. The rest is checked part by part, with
  // backslashes counted as slashes so that "a\..\b" is caught like "a/../b".
  if (!name || !*name || name[0] == '/' || name[0] == '\\') return true;
  std::string n(name);
  for (char& c : n)
    if (c == '\\') c = '/';
  size_t start = 0;
  while (start <= n.size()) {
    // Only a part that is exactly ".." counts: "a/../b" is refused, while "..a/b" and "a..b" pass.
    // A trailing slash leaves one last empty part, and start then moves past n.size() and ends the
    // loop.
    size_t end = n.find('/', start);
    if (end == std::string::npos) end = n.size();
    if (n.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// Cuts a text that is too long and always ends it with a zero byte. A null or zero-sized buffer is
// left alone, but the text itself must not be null.
void Copy(char* out, size_t outSize, const char* text) {
  if (!out || outSize == 0) return;
  std::snprintf(out, outSize, "%s", text);
}

// Tried in this order with the name's last extension removed: "foo.dll" gives "foo.so",
// "libfoo.so", "foo_x64.so" and "libfoo_x64.so".
constexpr const char* kAlternatives[] = {"%s.so", "lib%s.so", "%s_x64.so", "lib%s_x64.so"};

// One entry only, for the path inspected last, so that a script retrying the same failing library
// does not make the file be read each time. Another path replaces it.
struct InspectCache {
  std::string path;
  std::string reason;
  bool filled = false;
};
InspectCache& Cache() {
  // A cache keyed by path: what a library file holds does not depend on the game.
  static InspectCache c;
  return c;
}

// Names the machine field of an ELF header for the mismatch message. It never returns null, so the
// result can go straight to "%s".
const char* ElfMachineName(uint32_t m) {
  switch (m) {
    case 3: return "x86";
    case 8: return "MIPS";
    case 20: return "PowerPC";
    case 21: return "PowerPC64";
    case 40: return "ARM";
    case 62: return "x86-64";
    case 183: return "AArch64";
    case 243: return "RISC-V";
    default: return "Unknown";
  }
}

}  // namespace

bool DLL_ResolvePath(const char* name, char* out, size_t outSize) {
  // Emptied first, so that both false returns below leave an empty path, which DLL_Load takes as a
  // refused name.
  Copy(out, outSize, "");
  if (Escapes(name)) return false;
  char bundle[kLoadSavePathMax] = {};
  if (LoadSave_GetBundleFileName(bundle, sizeof bundle, name) == 0 && bundle[0] && LoadSave_FileExists(bundle)) {
    Copy(out, outSize, bundle);
    return true;
  }
  // Not in the bundle: only a bare file name may go to the system's own search.
  if (std::strchr(name, '/') || std::strchr(name, '\\')) return false;
  // Without a slash in it, dlopen looks the name up in the system's library directories instead of
  // opening it as a path.
  Copy(out, outSize, name);
  return true;
}

void* DLL_LoadFile(const char* name, char* pathOut, size_t pathOutSize) {
  char path[kDllPathMax];
  const bool ok = DLL_ResolvePath(name, path, sizeof path);
  if (pathOut) Copy(pathOut, pathOutSize, path);
  if (!ok) {
    // dlopen is never reached for a refused name, so errno is set here to give DLL_Load a code to
    // report.
    errno = EACCES;
    return nullptr;
  }
  // A library that already has a definition under the same path is shared: its handle is returned
  // without another dlopen, so the loader's reference count does not grow.
  for (int32_t i = 0; i < External_UsedCount(); ++i) {
    const ExternalFunction* f = External_Get(i);
    if (f && f->module && f->dllPath == path) return f->module;
  }
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in the middle
  // of a later call. RTLD_LOCAL keeps one extension's symbols from satisfying those of another.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* DLL_Load(const char* name, char* resolvedPath) {
  // An empty name is refused by DLL_ResolvePath, so a null name ends in the ordinary failure
  // report.
  if (!name) name = "";
  const RuntimeBuiltinHooks& h = RuntimeBuiltin_Hooks();
  if (h.liveWallpaper && h.liveWallpaper()) {
    OutputConsole()->Output("Unable to load DLL %s in Live Wallpaper\n", name);
    if (resolvedPath) resolvedPath[0] = '\0';
    return nullptr;
  }
  // Drops any older error, so that the code and text read after the attempt belong to this
  // attempt.
  dlerror();
  errno = 0;
  if (void* m = DLL_LoadFile(name, resolvedPath, kDllPathMax)) return m;
  // Saved before any further call can overwrite errno.
  int error = errno;
  const char* text = dlerror();
  std::string message = text ? text : "";
  // Cut at the last dot, so "a.b.dll" gives the stem "a.b". A name without a dot gets no
  // alternatives.
  if (const char* dot = std::strrchr(name, '.')) {
    const std::string stem(name, dot);
    for (const char* pattern : kAlternatives) {
      char alt[kDllPathMax];
      std::snprintf(alt, sizeof alt, pattern, stem.c_str());
      dlerror();
      errno = 0;
      if (void* m = DLL_LoadFile(alt, nullptr, 0)) return m;
      // Each failed try replaces the code and the text, so the report carries those of the last
      // file name tried, next to the path of the name as given.
      error = errno;
      text = dlerror();
      message = text ? text : "";
    }
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  // This is the case for a refused name, since dlerror has nothing to say when dlopen was not
  // called.
  if (message.empty()) message = "?";
  // A refused name resolves to nothing: report it as given.
  const char* path = resolvedPath && *resolvedPath ? resolvedPath : name;
  std::string reason;
  if (*path && resolvedPath && *resolvedPath) {
    InspectCache& c = Cache();
    if (!c.filled || c.path != path) {
      c.path = path;
      c.reason = DLL_Inspect(path);
      c.filled = true;
    }
    reason = c.reason;
  }
  OutputConsole()->Output("LoadLibraryW(\"%s\") failed with error code %d (\"%s\")%s%s\n", path, error,
                          message.c_str(), reason.empty() ? "" : ". ", reason.c_str());
  return nullptr;
}

// Tries the plain name first, then the decorated forms, and the one that matches decides `kind`.
// `kind` must point to valid storage, as it is written without a check.
void* DLL_FindEntry(void* module, const char* name, uint32_t* kind, int32_t argCount, const uint32_t* argTypes) {
  if (!module || !name) return nullptr;
  if (void* e = dlsym(module, name)) {
    *kind = 0;
    return e;
  }
  int32_t bytes = 0;
  // Type 1 counts 4 bytes and the others 8, so one argument of each makes 12 and "foo" is looked
  // up as "_foo@12". Without argTypes the suffix is "@0".
  for (int32_t i = 0; argTypes && i < argCount && i < kExtensionMaxArgs; ++i) bytes += argTypes[i] == 1 ? 4 : 8;
  char decorated[512];
  std::snprintf(decorated, sizeof decorated, "_%s@%d", name, bytes);
  if (void* e = dlsym(module, decorated)) {
    *kind = 1;
    return e;
  }
  // The Microsoft mangling of a void function taking (RValue&, CInstance*, CInstance*, int,
  // RValue*). The Itanium form below spells the same parameters after the name's length, so "foo"
  // becomes "_Z3fooR6RValueP9CInstanceS2_iPS_".
  std::snprintf(decorated, sizeof decorated, "?%s@@YAXAEAURValue@@PEAVCInstance@@1HPEAU1@@Z", name);
  void* e = dlsym(module, decorated);
  if (!e) {
    // The same signature as a C++ compiler on this system names it.
    std::snprintf(decorated, sizeof decorated, "_Z%zu%sR6RValueP9CInstanceS2_iPS_", std::strlen(name), name);
    e = dlsym(module, decorated);
  }
  if (e) *kind = 2;
  return e;
}

// Names the machine field of a PE header for DLL_Inspect's message, with "Unknown" for a value
// that is not listed.
const char* DLL_MachineTypeName(uint32_t machine) {
  switch (machine) {
    case 0x0001: return "TARGET_HOST";
    case 0x014C: return "x86/I386";
    case 0x0162: return "R3000";
    case 0x0166: return "R4000";
    case 0x0168: return "R10000";
    case 0x0169: return "WCEMIPSV2";
    case 0x0184: return "ALPHA";
    case 0x01A2: return "SH3";
    case 0x01A3: return "SH3DSP";
    case 0x01A4: return "SH3E";
    case 0x01A6: return "SH4";
    case 0x01A8: return "SH5";
    case 0x01C0: return "ARM";
    case 0x01C2: return "THUMB";
    case 0x01C4: return "ARMNT";
    case 0x01D3: return "AM33";
    case 0x01F0: return "POWERPC";
    case 0x01F1: return "POWERPCFP";
    case 0x0200: return "IA64";
    case 0x0266: return "MIPS16";
    case 0x0284: return "ALPHA64";
    case 0x0366: return "MIPSFPU";
    case 0x0466: return "MIPSFPU16";
    case 0x0520: return "TRICORE";
    case 0x0CEF: return "CEF";
    case 0x0EBC: return "EBC";
    case 0x8664: return "x64/AMD64";
    case 0x9041: return "M32R";
    case 0xAA64: return "ARM64";
    case 0xC0EE: return "CEE";
    default: return "Unknown";
  }
}

// Goes from the cheapest check to the header fields and returns at the first thing wrong. An empty
// answer makes DLL_Load leave the reason out of its report.
std::string DLL_Inspect(const char* path) {
  struct stat st;
  if (!path || !os::StatPath(path, &st)) return "File doesn't exist.";
  if (S_ISDIR(st.st_mode)) return "Path points to a directory, not a file.";
  FILE* f = std::fopen(path, "rb");
  if (!f) return "Couldn't open the file for inspection.";
  // Closes the file on each of the returns below. It is set up after the null check, so fclose
  // always gets an open file.
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  const uint32_t size = uint32_t(uint64_t(st.st_size));  // low 32 bits, as the checks expect
  if (size == 0) return "The file is empty.";
  // The DOS header takes 64 bytes and its last four, at 60, hold the PE offset read further down.
  if (size <= 64) return "The file is too small to be a valid DLL.";
  auto read16 = [&](uint16_t* v) { return std::fread(v, 1, 2, f) == 2; };
  uint16_t word = 0;
  if (!read16(&word)) return "Couldn't check the PE signature for the file.";
  char text[256];
  // Words are read in little-endian order, so the leading bytes "MZ" (4D 5A) come out as 0x5A4D.
  if (word != 0x5A4D) {
    uint16_t next = 0;
    const bool haveNext = read16(&next);
    // The ELF magic 7F 45 4C 46 read as two words. The machine field lies at offset 18.
    if (word == 0x457F && haveNext && next == 0x464C) {
      // A shared library of this system: only its machine can be wrong.
      uint16_t machine = 0;
      if (std::fseek(f, 18, SEEK_SET) != 0 || !read16(&machine)) return "Couldn't read the ELF machine type.";
      if (machine == 62) return "";
      std::snprintf(text, sizeof text, "Machine type mismatch - library is type %d (%s), game is type 62 (x86-64).",
                    int(machine), ElfMachineName(machine));
      return text;
    }
    const char* hint = "";
    // Mach-O magics: FEEDFACE and FEEDFACF are stored low byte first, while the universal CAFEBABE
    // on the next line is stored high byte first, which is why its words look swapped.
    if (haveNext && (word == 0xFACE || word == 0xFACF) && next == 0xFEED) hint = " Looks like a Mac binary (DyLib).";
    if (haveNext && word == 0xFECA && next == 0xBEBA) hint = " Looks like a Mac binary (DyLib).";
    std::snprintf(text, sizeof text, "The file is not a valid DLL (expected a 0x5a4d signature, got 0x%04x).%s",
                  unsigned(word), hint);
    return text;
  }
  uint32_t peOffset = 0;
  if (std::fseek(f, 60, SEEK_SET) != 0 || std::fread(&peOffset, 1, 4, f) != 4)
    return "Couldn't read the PE offset from the file.";
  uint32_t signature = 0;
  // An offset of 128 needs a file of more than 146 bytes. A failed seek or a short read gives the
  // same answer.
  if (!(uint32_t(peOffset + 18) < size) || std::fseek(f, long(peOffset), SEEK_SET) != 0 ||
      std::fread(&signature, 1, 4, f) != 4) {
    std::snprintf(text, sizeof text,
                  "The file is not a valid DLL (file size of %uB is too small to fit a PE header at reported offset %u).",
                  size, peOffset);
    return text;
  }
  // The bytes "PE" and two zeros, read as one little-endian number.
  if (signature != 0x4550) {
    std::snprintf(text, sizeof text,
                  "The file is not a valid DLL (expected PE header at offset %u to start with 0x00004550, got 0x%08x).",
                  peOffset, signature);
    return text;
  }
  // The machine field follows the signature directly, so the file position is already right and no
  // seek is needed.
  uint16_t machine = 0;
  if (!read16(&machine)) return "Couldn't check the PE signature for the file.";
  if (machine == 0x8664) return "";
  // Only these three are reported as a definite mismatch; other types are worded as a possible
  // one.
  const bool sure = machine == 0x014C || machine == 0x0200 || machine == 0xAA64;
  std::snprintf(text, sizeof text, "%s mismatch - DLL is type %u (%s), game is type 34404 (x64/AMD64).",
                sure ? "Machine type" : "Possible machine type", unsigned(machine), DLL_MachineTypeName(machine));
  return text;
}
