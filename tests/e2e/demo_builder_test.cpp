// The demo builder: the shipped demo builds; a broken manifest, a missing PNG, an unknown object
// in a room or an assembler error is refused with its file and line, and the old data file stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

namespace fs = std::filesystem;

// The builder runs as a child process from the build tree, so the tests judge it by its exit code,
// its stderr and the files it leaves.
std::string DemoBuilder() { return e2e::BuildDir() + "/tools/demo_builder"; }

// The parent directory is made first because an ofstream creates only the file. The temporary
// stream closes at the end of its statement, so the text is on disk before a builder starts.
void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, so a lost output shows up as a failed size
// or text comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DemoBuilder, BuildsTheShippedDemo) {
  e2e::Sandbox box;
  const std::string out = box.path() + "/data.win";
  const e2e::RunResult r = box.RunProgram(DemoBuilder(), {"--frames", "300", "--instances", "3", "--speed", "0", out});
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const std::string bytes = ReadText(out);
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes.substr(0, 4), "FORM");
  // The tags are searched for anywhere in the bytes; the chunk layout itself isn't parsed here.
  for (const char* tag : {"GEN8", "TXTR", "TPAG", "SPRT", "FONT", "OBJT", "ROOM", "CODE", "SCPT", "STRG"})
    EXPECT_NE(bytes.find(tag), std::string::npos) << tag;
  EXPECT_FALSE(fs::exists(out + ".tmp"));
}

// A small valid project; each case breaks one thing.
struct Project {
  std::string manifest = R"({
  "name": "tiny",
  "sprites": [ { "name": "spr_dot", "frames": ["dot.png"] } ],
  "objects": [ { "name": "obj_dot", "sprite": "spr_dot",
                 "events": { "create": "create.asm" } } ],
  "rooms": [ { "name": "rm_only",
               "instances": [ { "object": "obj_dot", "x": 4, "y": 4 } ] } ]
}
)";
  std::string create = "push.d @obj_dot\npopz.v\nexit.i\n";
  bool png = true;
};

TEST(DemoBuilder, RefusesBrokenProjectsAndKeepsTheOldFile) {
  struct Case {
    const char* name;
    void (*edit)(Project&);
    // Empty means that the build must succeed; otherwise each part must appear in stderr.
    std::vector<std::string> expected;  // parts of the message
  };
  // The replaced lengths count the quotes: "rooms" with its quotes is 7 characters. No edit of the
  // manifest adds or removes a line break, so the line numbers hold. The room case searches for
  // the "object" key too, so that it changes the instance and not the object's own name.
  const Case cases[] = {
      {"valid", [](Project&) {}, {}},
      {"malformed manifest", [](Project& p) { p.manifest.replace(p.manifest.find("\"rooms\""), 7, "rooms"); },
       {"manifest.json:6:"}},
      {"missing PNG", [](Project& p) { p.png = false; }, {"manifest.json:3:", "dot.png"}},
      {"unknown object in a room",
       [](Project& p) { p.manifest.replace(p.manifest.find("\"object\": \"obj_dot\""), 19, "\"object\": \"obj_nope\""); },
       {"manifest.json:7:", "unknown object obj_nope"}},
      {"assembler error", [](Project& p) { p.create = "push.d 1\nfrobnicate.v\nexit.i\n"; }, {"create.asm:2:", "frobnicate"}},
      {"unknown asset name", [](Project& p) { p.create = "push.d @obj_gone\npopz.v\n"; }, {"create.asm:1:", "@obj_gone"}},
      {"unknown event", [](Project& p) { p.manifest.replace(p.manifest.find("\"create\":"), 9, "\"creat\":"); },
       {"manifest.json:5:", "creat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sandbox box;
    Project p;
    c.edit(p);
    const std::string dir = box.path() + "/project/";
    WriteText(dir + "manifest.json", p.manifest);
    WriteText(dir + "create.asm", p.create);
    if (p.png) {
      std::vector<uint8_t> png;
      tools::GameImage dot;
      dot.width = dot.height = 2;
      // 2 x 2 pixels of 4 bytes each: 16 bytes, opaque white.
      dot.rgba.assign(16, 0xFF);
      ASSERT_TRUE(tools::EncodePng(dot, &png));
      WriteText(dir + "dot.png", std::string(png.begin(), png.end()));
    }
    const std::string out = box.path() + "/data.win";
    // Written before each run, so a refused build can be seen to leave it alone and the valid one
    // to replace it.
    WriteText(out, "old file");
    const e2e::RunResult r = box.RunProgram(DemoBuilder(), {"--manifest", dir + "manifest.json", out});
    if (c.expected.empty()) {
      EXPECT_TRUE(e2e::ExitedWith(r, 0));
      EXPECT_EQ(ReadText(out).substr(0, 4), "FORM");
      continue;
    }
    EXPECT_TRUE(e2e::ExitedWith(r, 1));
    for (const std::string& part : c.expected) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    EXPECT_EQ(ReadText(out), "old file");
    EXPECT_FALSE(fs::exists(out + ".tmp"));
  }
}

}  // namespace
