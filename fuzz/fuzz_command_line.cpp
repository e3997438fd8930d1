// The command-line parser: any text parses without a crash, and arguments joined by the
// executable come back unchanged (when they hold no double quote).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/runner.h"
#include "runner/runner_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Runner_ResetProcessState();
  Runner_ParseCommandLine(bytes.c_str());
  for (int i = 0; i < Runner_ParameterCount(); ++i) (void)Runner_ParameterString(i);

  // Round trip: lines are arguments.
  std::vector<std::string> args;
  std::string current;
  bool clean = true;
  for (char c : bytes) {
    if (c == '\n') {
      args.push_back(current);
      current.clear();
    } else {
      clean = clean && c != '"' && c != '\0';
      current.push_back(c);
    }
  }
  args.push_back(current);
  if (clean) {
    Runner_ResetProcessState();
    Runner_ParseCommandLine(Runner_JoinArguments(args).c_str());
    if (Runner_ParameterList() != args) std::abort();
  }
  Runner_ResetProcessState();  // drops any "-output" file the text named
  return 0;
}
