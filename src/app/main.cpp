// The runner executable: joins its arguments into one command line and runs the runner.
#include <string>
#include <vector>

#include "rollback/game/rollback_game.h"
#include "runner/builtin_groups.h"
#include "runner/runner.h"

int main(int argc, char** argv) {
  // The executable adds the rollback layer's built-ins to the runner's "Multiplayer.." group.
  BuiltinGroups_SetRegistration("Multiplayer..", 0, Rollback_RegisterBuiltins);
  std::vector<std::string> arguments(argv, argv + argc);
  const std::string commandLine = Runner_JoinArguments(arguments);
  return WinMain(commandLine.c_str());
}
