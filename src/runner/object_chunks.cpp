// The OBJT, PATH and TMLN chunks: the runner hands each body, with the image, format version and
// code table, to the instance folder's readers.
#include <string>

#include "extension/extension.h"
#include "instance/chunk_input.h"
#include "instance/objects_load.h"
#include "instance/path.h"
#include "instance/timeline.h"
#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "runner/game_data.h"
#include "runner/runner_internal.h"
#include "runner/runner_services_internal.h"
#include "vm/code.h"

namespace {

ChunkInput InputOf(const uint8_t* body, uint32_t length) {
  ChunkInput in;
  in.image = chunks::Image();
  in.imageSize = chunks::ImageSize();
  in.body = body;
  in.length = length;
  in.version = Gen8().formatVersion;
  const vm::CodeChunk& code = vm::Code_GetChunk();
  in.hasCode = code.file != nullptr;
  in.codeCount = int64_t(code.entries.size());
  return in;
}

bool Report(const char* tag, const std::string& error) { return chunks::Reader(tag).Fail("%s", error.c_str()); }

}  // namespace

bool OBJT_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  return Object_Load(InputOf(body, length), &error) || Report("OBJT", error);
}

// The packages are read and their libraries bound at once, before the window exists.
bool EXTN_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  if (!Extension_Load(chunks::Image(), chunks::ImageSize(), body, length, &error)) return Report("EXTN", error);
  Extension_BindNative();
  return true;
}

bool TMLN_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  return TimeLine_Load(InputOf(body, length), &error) || Report("TMLN", error);
}

bool PATH_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  return Path_Load(InputOf(body, length), &error) || Report("PATH", error);
}
