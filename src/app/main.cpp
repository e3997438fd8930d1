// The runner executable: joins its arguments into one command line and runs the runner.
#include <string>
#include <vector>

#include "runner/runner.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  const std::string commandLine = Runner_JoinArguments(arguments);
  return WinMain(commandLine.c_str());
}
