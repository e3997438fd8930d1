// Shared by the chunk-reader tests: a console mirror that keeps every line, and loading a file
// built with the data-file writer through both walks.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "chunk_writers.h"
#include "core/log_console.h"
#include "runner/datafile.h"
#include "runner/game_data.h"
#include "runner/runner_internal.h"
#include "runner_test_util.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/variable_names.h"

namespace chunk_test {

class Capture : public DebugSink {
 public:
  Capture() { LogConsole_SetMirrorSink(this); }
  ~Capture() override { LogConsole_SetMirrorSink(nullptr); }
  void Output(const char* format, ...) override {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text += buffer;
  }
  bool Has(const std::string& part) const { return text.find(part) != std::string::npos; }
  std::string text;
};

struct LoadResult {
  bool first = false;
  bool second = false;
};

// Builds a file: `body` writes chunks; a GEN8 of `version` comes first unless `gen8` is false.
inline std::vector<uint8_t> Build(const std::function<void(tools::DataFileWriter&)>& body,
                                  uint8_t version = 15, bool gen8 = true) {
  tools::DataFileWriter w;
  if (gen8) {
    tools::Gen8Fields g;
    g.format_version = version;
    tools::WriteGen8Versioned(w, g);
  }
  body(w);
  w.WriteStringChunk();
  tools::DataFileResult r = w.Finish();
  return r.bytes;
}

inline LoadResult Load(const std::vector<uint8_t>& bytes) {
  runner_test::SetImage(bytes);
  LoadResult r;
  r.first = Code_Load();
  r.second = LoadGameData();
  return r;
}

// Fresh process state before every test.
inline void ResetAll() {
  Runner_ResetProcessState();
  vm::Builtin_Reset();
  vm::Error_Reset();
  vm::Global_Clear();
  vm::VariableNames_Free();
  vm::Error_Settings().headless = true;  // no dialog for the fatal load errors
}

}  // namespace chunk_test
