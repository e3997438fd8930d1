// A compiler for a subset of the script language, for benchmarks and tests: source text in, the
// assembler's text (bcasm.h) out, in the shapes the engine's own compiler gives each construct, so
// that the VM runs code shaped like a game's. docs/script_compiler.md lists the subset and shapes.
//
// A source file holds `function name(a, b) { ... }` declarations (with `constructor` after the
// parameters for a constructor) and top-level statements; the top-level statements become the
// create event of the one object of the game ScriptGame builds, which then ends the game. Anything
// outside the subset is rejected with its line and a message. Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game_builder.h"

namespace tools {

struct CompiledScript {
  std::string name;
  std::string code;  // assembler text
  uint16_t args = 0;
  bool constructor = false;
};

struct ScriptProgram {
  bool ok = false;
  int line = 0;          // of the error, 1-based
  std::string message;   // empty when ok
  std::vector<CompiledScript> scripts;  // declared functions, then function expressions
  std::string main;      // the top-level statements, as assembler text
  std::string Error() const { return "line " + std::to_string(line) + ": " + message; }
};

ScriptProgram CompileScripts(std::string_view source);

// A game of one room and one object whose create event runs the program's top-level statements
// and then calls game_end; its scripts are the program's functions.
GameSpec ScriptGame(const ScriptProgram& program, const std::string& where = "script");

}  // namespace tools
