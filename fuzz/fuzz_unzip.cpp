// Fuzzes unzipping an archive held in memory into a temporary save area: corrupt directories,
// lying sizes, bombs and hostile names must end cleanly, and nothing may be written outside the
// destination folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "file/file_builtins.h"
#include "file/loadsave.h"
#include "fuzz_temp.h"
#include "platform/os/fs.h"

namespace {

struct Area {
  std::string root;
  Area() {
    root = FuzzTempFolder("fuzz_unzip");
    if (root.empty()) std::abort();
    root.pop_back();
    LoadSave_SetProgramFolder((root + "/prog/").c_str());
    LoadSave_SetSaveArea((root + "/save/").c_str());
    Unzip_SetEntryCap(1 << 20);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Area area;
  if (size > (1u << 20)) return 0;
  (void)os::DeleteTree(area.root + "/save");
  (void)os::CreateDirectories(area.root + "/save/out");
  Unzip_FromMemory(data, size, "out");
  // The destination folder is the only thing the save area may hold.
  auto top = os::ListDirectory(area.root + "/save");
  if (!top.ok() || top->size() != 1 || (*top)[0].name != "out") std::abort();
  auto outside = os::ListDirectory(area.root);
  if (!outside.ok() || outside->size() != 1) std::abort();
  return 0;
}
