// scriptc: compiles a script source file (tools/script_compiler.h) into a data file the runner
// plays, or prints the assembler text.
#include <cstdio>
#include <cstring>
#include <string>

#include "script_compiler.h"
#include "tool_io.h"

namespace {

// Returns the status instead of exiting, so main can hand it straight back: 2 is a bad command
// line, 1 a failed read, compile, build or write.
int Usage() {
  std::fprintf(stderr,
               "usage: scriptc <in.src> -o <out.win>   build a data file that runs the source\n"
               "       scriptc <in.src> --asm          print the assembler text of each script\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string in, out;
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    // The bound check keeps argv[++i] in range. A trailing "-o" fails it, is refused as an input
    // name because of its dash, and ends in the usage text.
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc) out = argv[++i];
    else if (!std::strcmp(argv[i], "--asm")) listing = true;
    else if (in.empty() && argv[i][0] != '-') in = argv[i];
    else return Usage();
  }
  if (in.empty() || (out.empty() && !listing)) return Usage();
  std::string err;
  const auto text = tools::ReadWholeFile(in, &err);
  if (!text) {
    std::fprintf(stderr, "scriptc: %s\n", err.c_str());
    return 1;
  }
  // The view borrows the bytes held by `text`, which must stay alive until compilation returns.
  const tools::ScriptProgram program =
      tools::CompileScripts(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!program.ok) {
    std::fprintf(stderr, "%s:%d: %s\n", in.c_str(), program.line, program.message.c_str());
    return 1;
  }
  // The listing wins when both --asm and -o are given: it returns here and no data file is
  // written.
  if (listing) {
    for (const auto& s : program.scripts)
      std::printf("; function %s (%u arguments%s)\n%s\n", s.name.c_str(), unsigned(s.args),
                  s.constructor ? ", constructor" : "", s.code.c_str());
    std::printf("; main\n%s", program.main.c_str());
    return 0;
  }
  const tools::GameBuild game = tools::BuildGame(tools::ScriptGame(program, in));
  if (!game) {
    std::fprintf(stderr, "scriptc: %s\n", game.error.c_str());
    return 1;
  }
  if (!tools::WriteWholeFile(out, game.bytes, &err)) {
    std::fprintf(stderr, "scriptc: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
