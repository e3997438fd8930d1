// datafile: packs data files from a description or from files, and lists their chunks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datafile_list.h"
#include "datafile_pack.h"
#include "datafile_writer.h"
#include "tool_io.h"

namespace {

// Returns 2 so that a wrong command line can be told from work that failed, which gives 1.
int Usage() {
  std::fprintf(stderr,
               "usage: datafile list <file> [--strings]\n"
               "       datafile pack <out> <description>        (see tools/datafile_pack.h)\n"
               "       datafile pack <out> TAG=<file> ...       (one chunk per file, in order)\n"
               "  pack options, for loader tests: --damage outer+1 | outer-1 | past-end | cut=<bytes>\n");
  return 2;
}

// Options and path may come in either order, but a second path is refused. A file that does not
// walk cleanly ends the run before strings are looked at.
int List(int argc, char** argv) {
  std::string path;
  bool strings = false;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--strings")) strings = true;
    else if (path.empty()) path = argv[i];
    else return Usage();
  }
  if (path.empty()) return Usage();
  std::string err;
  auto bytes = tools::ReadWholeFile(path, &err);
  if (!bytes) {
    std::fprintf(stderr, "datafile: %s\n", err.c_str());
    return 1;
  }
  const tools::DataFileListing l = tools::ListDataFile(*bytes);
  const std::string text = tools::FormatListing(l);
  // On error the whole listing, including the chunks read so far, goes to stderr, so stdout stays
  // empty.
  std::fputs(text.c_str(), l.ok() ? stdout : stderr);
  if (!l.ok()) {
    std::fprintf(stderr, "datafile: %s is not a valid data file\n", path.c_str());
    return 1;
  }
  if (strings) {
    for (const auto& c : l.chunks) {
      if (c.tag_text != "STRG") continue;
      const tools::StringListing s = tools::ListStrings(*bytes, c);
      // Printing comes before the error check below, so strings read ahead of a bad record are
      // still shown.
      for (size_t i = 0; i < s.strings.size(); ++i) {
        std::printf("%6zu  \"", i);
        // The unsigned type matters: as negative chars, bytes from 0x80 up would pass the
        // control-character test. Here they go out unchanged, which keeps UTF-8 text readable.
        for (unsigned char ch : s.strings[i]) {
          if (ch == '"' || ch == '\\') std::printf("\\%c", ch);
          else if (ch < 0x20 || ch == 0x7F) std::printf("\\x%02X", ch);
          else std::putchar(ch);
        }
        std::printf("\"\n");
      }
      if (!s.ok()) {
        std::fprintf(stderr, "datafile: STRG at offset %llu: %s\n", (unsigned long long)c.offset, s.error.c_str());
        return 1;
      }
    }
  }
  return 0;
}

// Damage options are taken out wherever they stand; what remains is the output path followed by
// the inputs. Options that set different fields add up, while a repeated field keeps its last
// value.
int Pack(int argc, char** argv) {
  tools::Damage damage;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--damage") && i + 1 < argc) {
      const std::string d = argv[++i];
      if (d == "outer+1") damage.outer_length_delta = 1;
      else if (d == "outer-1") damage.outer_length_delta = -1;
      else if (d == "past-end") damage.last_chunk_overrun = 1;
      else if (d.rfind("cut=", 0) == 0) {
        char* end = nullptr;
        damage.cut_to = std::strtoull(d.c_str() + 4, &end, 0);
        // Refuses trailing characters as well as an empty number. Base 0 takes prefixes, so
        // cut=0x10 means 16 and cut=010 means 8.
        if (*end || end == d.c_str() + 4) return Usage();
      } else return Usage();
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() < 2) return Usage();
  const std::string out = args[0];
  std::string err;
  tools::DataFileResult r;
  if (args.size() == 2 && args[1].find('=') == std::string::npos) {
    auto text = tools::ReadWholeFile(args[1], &err);
    if (!text) {
      std::fprintf(stderr, "datafile: %s\n", err.c_str());
      return 1;
    }
    const auto slash = args[1].find_last_of('/');
    // For game/desc.txt this gives "game"; a bare desc.txt gives an empty string.
    const std::string dir = slash == std::string::npos ? "" : args[1].substr(0, slash);
    r = tools::PackDescription(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), dir, damage);
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", args[1].c_str(), r.error.c_str());
      return 1;
    }
  } else {
    tools::DataFileWriter w;
    for (size_t i = 1; i < args.size(); ++i) {
      const auto eq = args[i].find('=');
      if (eq == std::string::npos) return Usage();
      // The split is at the first '=', so the path may hold more of them: TXTR=a=b.bin reads
      // a=b.bin.
      auto body = tools::ReadWholeFile(args[i].substr(eq + 1), &err);
      if (!body) {
        std::fprintf(stderr, "datafile: %s\n", err.c_str());
        return 1;
      }
      w.BeginChunk(args[i].substr(0, eq));
      w.Bytes(*body);
      w.EndChunk();
    }
    r = w.Finish(damage);
    if (!r) {
      std::fprintf(stderr, "datafile: %s\n", r.error.c_str());
      return 1;
    }
  }
  // Reached only after packing has succeeded, so a failure before this point leaves an existing
  // output file untouched.
  if (!tools::WriteWholeFile(out, r.bytes, &err)) {
    std::fprintf(stderr, "datafile: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  // The program and command names are skipped, so index 0 in List and Pack is the first real
  // argument.
  if (!std::strcmp(argv[1], "list")) return List(argc - 2, argv + 2);
  if (!std::strcmp(argv[1], "pack")) return Pack(argc - 2, argv + 2);
  return Usage();
}
