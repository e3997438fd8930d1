// bcasm: assembles bytecode text into instruction words and disassembles words back to text.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bcasm.h"
#include "tool_io.h"

namespace {

// Returns 2, so a parsing branch can end with "return Usage()" and a bad command line stays
// distinct from the 1 returned when reading, assembling or writing fails.
int Usage() {
  std::fprintf(stderr,
               "usage: bcasm assemble <in.asm> [-o <out.bin>] [--uses]\n"
               "       bcasm disassemble <in.bin> [--offsets] [--start <byte>] [--length <bytes>]\n"
               "Names of variables and functions are numbered from 100000 in order of first use,\n"
               "strings from 0; --uses lists every use with its operand offset.\n");
  return 2;
}

// Base 0 makes strtoull take "0x10" as 16 and "010" as octal 8. Empty text, trailing characters
// and out-of-range values fail, and *out is written only on success, so the caller's default
// survives. The '-' test is needed because strtoull would accept "-1" and wrap it to a huge value.
bool ParseSize(const char* s, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, 0);
  if (errno || end == s || *end || s[0] == '-') return false;
  *out = v;
  return true;
}

int Assemble(int argc, char** argv) {
  std::string in, out;
  bool uses = false;
  for (int i = 0; i < argc; ++i) {
    // A final "-o" with no value fails this test, is refused as an input name for its dash, and so
    // ends in Usage.
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc) out = argv[++i];
    else if (!std::strcmp(argv[i], "--uses")) uses = true;
    else if (in.empty() && argv[i][0] != '-') in = argv[i];
    else return Usage();
  }
  if (in.empty()) return Usage();
  if (out.empty()) {
    const auto dot = in.find_last_of('.');
    const auto slash = in.find_last_of('/');
    // A dot counts as an extension only after the last slash: "dir/x.asm" gives "dir/x.bin", while
    // "a.b/prog" gives "a.b/prog.bin".
    out = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? in.substr(0, dot) : in) + ".bin";
  }
  std::string err;
  auto text = tools::ReadWholeFile(in, &err);
  if (!text) {
    std::fprintf(stderr, "bcasm: %s\n", err.c_str());
    return 1;
  }
  // The resolver captures this table by pointer, so it must outlive the assembly; --uses reads the
  // ids from it afterwards.
  tools::NameTable names(true);
  const tools::Assembly a =
      tools::Assemble(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), names.Resolver());
  if (!a.ok) {
    std::fprintf(stderr, "%s:%d: %s\n    %s\n", in.c_str(), a.error.line, a.error.message.c_str(), a.error.text.c_str());
    return 1;
  }
  if (!tools::WriteWholeFile(out, a.code, &err)) {
    std::fprintf(stderr, "bcasm: %s\n", err.c_str());
    return 1;
  }
  if (uses) {
    for (auto kind : {tools::NameKind::Variable, tools::NameKind::Function, tools::NameKind::String})
      for (const auto& [id, name] : names.Names(kind))
        std::printf("%s %d %s\n", tools::NameKindName(kind), id, name.c_str());
    for (const auto& u : a.uses)
      std::printf("use %s %s at 0x%X operand 0x%X\n", tools::NameKindName(u.kind), u.name.c_str(), u.instruction,
                  u.operand);
  }
  return 0;
}

int Disassemble(int argc, char** argv) {
  std::string in;
  tools::DisasmOptions options;
  // The largest length stands for "to the end", because it is clamped to the bytes available
  // below.
  uint64_t start = 0, length = UINT64_MAX;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--offsets")) options.offsets = true;
    else if (!std::strcmp(argv[i], "--start") && i + 1 < argc) {
      if (!ParseSize(argv[++i], &start)) return Usage();
    } else if (!std::strcmp(argv[i], "--length") && i + 1 < argc) {
      if (!ParseSize(argv[++i], &length)) return Usage();
    } else if (in.empty() && argv[i][0] != '-') in = argv[i];
    else return Usage();
  }
  if (in.empty()) return Usage();
  std::string err;
  auto bytes = tools::ReadWholeFile(in, &err);
  if (!bytes) {
    std::fprintf(stderr, "bcasm: %s\n", err.c_str());
    return 1;
  }
  // A start equal to the size is allowed and disassembles an empty span.
  if (start > bytes->size()) {
    std::fprintf(stderr, "bcasm: start %llu is past the end of %s (%zu bytes)\n", (unsigned long long)start,
                 in.c_str(), bytes->size());
    return 1;
  }
  // Subtracting after the check above cannot wrap, whereas start + length could with the default
  // length.
  const uint64_t avail = bytes->size() - start;
  if (length > avail) length = avail;
  const tools::Disassembly d =
      tools::Disassemble(std::span<const uint8_t>(bytes->data() + start, size_t(length)), options);
  std::fputs(d.text.c_str(), stdout);
  // Problems go to stderr, so stdout holds only text that assembles again, and they leave the exit
  // status at 0.
  for (const auto& p : d.problems) std::fprintf(stderr, "bcasm: warning: %s\n", p.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (!std::strcmp(argv[1], "assemble")) return Assemble(argc - 2, argv + 2);
  if (!std::strcmp(argv[1], "disassemble")) return Disassemble(argc - 2, argv + 2);
  return Usage();
}
