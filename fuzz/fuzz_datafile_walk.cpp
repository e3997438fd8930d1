// The data-file container: any bytes go through both walks of the data file with the runner's
// own chunk readers (header, options, strings, code and chain patching, textures, lists, audio,
// languages, tags, particle assets), the kept tables are read back, and the same bytes go through
// the debug-file walk with its table lookups. Nothing may read outside the image or hang.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/error_hook.h"
#include "core/memory_manager.h"
#include "particle/particle.h"
#include "runner/datafile.h"
#include "runner/game_data.h"
#include "runner/runner_internal.h"
#include "runner/tags.h"
#include "value/gc.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/variable_names.h"

namespace {
void Quiet(const char*) {}
// A runtime error a chunk's owner raises is reported as the runner reports it; the program's end
// comes back here as an exception.
struct Ended {};
[[noreturn]] void EndRun(int) { throw Ended{}; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);  // the consoles' lines are not what is tested
    Core_SetErrorHandler(Quiet);
    vm::Error_Settings().headless = true;  // fatal load errors show no dialog
    vm::Exception_SetExitFunction(EndRun);
    return true;
  }();
  (void)once;
  if (size > (1u << 24)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  auto copy = [&] {
    uint8_t* block = static_cast<uint8_t*>(MemoryManager::Alloc(size + 1));
    if (size) std::memcpy(block, data, size);
    return block;
  };
  // The built-in table stays from input to input, as in one runner process: the header's
  // registration fills it once (it was most of an input's time). The rest is freed at the end of
  // each input, so that its allocations balance and libFuzzer's leak check stays idle.
  auto reset = [] {
    Runner_ResetProcessState();
    vm::VariableNames_Free();
    vm::Error_Reset();
    GC_CollectAll();  // the exceptions that load errors raised
  };
  Loader_SetImage(copy(), n);
  try {
    Code_Load();
    LoadGameData();
  } catch (const Ended&) {
    reset();
    return 0;
  }
  for (uint32_t off = 0; off < 64; ++off) (void)Loader_TextAt(off);
  // Everything the readers kept must be readable.
  volatile size_t sum = 0;
  for (uint32_t i = 0; i < Code().stringCount; ++i) sum = sum + std::strlen(Strings_Get(i));
  for (const char* key : Languages().keys) sum = sum + (key ? std::strlen(key) : 0);
  for (const Language& l : Languages().languages) {
    for (const char* t : l.texts) sum = sum + (t ? std::strlen(t) : 0);
  }
  for (const EmbeddedImage& e : Others().embeddedImages) sum = sum + (e.name ? std::strlen(e.name) : 0);
  for (const CParticleEmitter* e : ParticleEmitterAssets()) sum = sum + (e ? std::strlen(e->name) : 0);
  for (const CParticleSystemAsset* a : ParticleSystemAssets()) sum = sum + (a && a->name ? std::strlen(a->name) : 0);
  const char* names[] = {"a", "red", "", "tag"};
  int32_t found = 0;
  int32_t* ids = TagManager::GetAssetIds(names, 4, -1, &found);
  MemoryManager::Free(ids);
  vm::VariableNames_Free();

  Loader_SetDebugImage(copy(), n);
  DebugFile_ProcessChunks(n);
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t count = 0;
    if (const uint32_t* lines = DebugFile_LineInfo(i, &count)) {
      volatile uint32_t sum = 0;
      for (uint32_t k = 0; k < count; ++k) sum = sum + lines[k];
    }
    if (const char* text = DebugFile_SourceText(i)) (void)std::strlen(text);
  }
  const DebugTables& t = DebugFile_Tables();
  for (uint32_t i = 0; i < t.inst_count; ++i) {
    uint32_t v;
    std::memcpy(&v, t.inst + 4ull * i, 4);
    (void)v;
  }
  reset();
  return 0;
}
