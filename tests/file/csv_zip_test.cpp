// load_csv and the zip built-ins: archives made here with libzip, events taken from the request list.
#include <unistd.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "file/file_builtins.h"
#include "file/file_script_util.h"

namespace {

using filetest::Event;
using filetest::FileScriptTest;

// Tests here make their inputs under save or program with Put or MakeZip, run a built-in by name
// through the base fixture's helpers, and check the return value, the files, the console text and
// the raised messages. The asynchronous built-ins return an id at once, and WaitFor(id) yields the
// event that carries the outcome, so files made by such a job are read only after that wait.
class CsvZip : public FileScriptTest {
 protected:
  void TearDown() override {
    // The cap is set through a free function and would outlast the test that sets it. Resetting it
    // here also covers a test that an ASSERT ends early.
    Unzip_SetEntryCap(0);
    FileScriptTest::TearDown();
  }
  // The grid's cells as text rows ("<none>" for a missing grid).
  static std::vector<std::vector<std::string>> Grid(int32_t id) {
    // The pointer from the pool is used only under this lock, which stays held until the cells are
    // copied out as plain strings.
    DSLockGuard ds;
    CDS_Grid* g = DS_GridPool().Get(id);
    std::vector<std::vector<std::string>> rows;
    if (g == nullptr) return {{"<none>"}};
    for (int32_t y = 0; y < g->m_height; ++y) {
      rows.emplace_back();
      for (int32_t x = 0; x < g->m_width; ++x) {
        const RValue* c = g->Cell(x, y);
        // The "#" marks a cell that is not a string: the number 0 reads as "#0", while the text 0
        // reads as "0". Without it, a cell the loader left unfilled could pass for one it had
        // read.
        rows.back().push_back(RValue_GetKind(c) == VALUE_STRING ? RValue_GetStringText(c) : "#" + vm::ValueToText(c));
      }
    }
    return rows;
  }
  // Returns the grid's id, taken from the low 32 bits of the reference; the high 32 bits hold the
  // reference type. A failed load must still give a grid reference, with 0xFFFFFFFF in the low
  // half, which comes out as -1.
  static int32_t LoadCsv(const char* name) {
    Cell r;
    CallInto("load_csv", r, {Text(name)});
    EXPECT_EQ(r.kind(), uint32_t(VALUE_REF));
    EXPECT_EQ(uint32_t(uint64_t(r.v.v64) >> 32), uint32_t(kRefDsGrid));
    return int32_t(r.v.v64 & 0xFFFFFFFF);
  }
  // An archive of (name, bytes) entries; a name ending in "/" is a folder entry.
  static void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    for (const auto& [name, bytes] : entries) {
      if (!name.empty() && name.back() == '/') {
        ASSERT_GE(zip_dir_add(za, name.c_str(), 0), 0);
        continue;
      }
      // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
      // zip_close. The strings in entries must therefore stay alive and unchanged until then.
      zip_source_t* s = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
      ASSERT_GE(zip_file_add(za, name.c_str(), s, 0), 0) << name;
    }
    ASSERT_EQ(zip_close(za), 0);
  }
  static RValue ZipObject(Cell& holder) {
    RValue v = holder.v;
    return v;
  }
};

// The first row fixes the width: in "a,b\n1,2,3,4" the 3 and 4 are dropped, and the lone "c" row
// is filled up with the number 0. Blank lines make no row, and a bare \r ends one. An unclosed
// quote runs to the end of the text, and a trailing comma gives an empty string, not a 0.
TEST_F(CsvZip, CsvCellsStayStringsAndQuotesHoldCommas) {
  const struct {
    const char* text;
    std::vector<std::vector<std::string>> rows;
  } cases[] = {
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n\r\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"\"x,y\",z\n", {{"x,y", "z"}}},
      {"\"say \"\"hi\"\"\"\n", {{"say \"hi\""}}},
      {"a,b\n1,2,3,4\n", {{"a", "b"}, {"1", "2"}}},
      {"\"one\"\n\"two\"\n", {{"one"}, {"two"}}},
      {"a,b\rc\r\rd,e\r", {{"a", "b"}, {"c", "#0"}, {"d", "e"}}},
      {"\"multi\nline\",x\n", {{"multi\nline", "x"}}},
      {"\"open,never closed\nstill", {{"open,never closed\nstill"}}},
      {" 1 ,\"q\"tail,\n", {{" 1 ", "qtail", ""}}},
  };
  for (const auto& c : cases) {
    Put(save + "t.csv", c.text);
    EXPECT_EQ(Grid(LoadCsv("t.csv")), c.rows) << c.text;
  }
  // The length 9 is passed because the text holds a NUL, which would otherwise end the std::string
  // after "a,b\n". Loading stops at the NUL, so the "c,d" row is not seen.
  Put(save + "nul.csv", std::string("a,b\n\0c,d\n", 9));
  EXPECT_EQ(Grid(LoadCsv("nul.csv")), (std::vector<std::vector<std::string>>{{"a", "b"}}));
  Put(save + "empty.csv", "");
  EXPECT_EQ(LoadCsv("empty.csv"), -1);
  EXPECT_EQ(LoadCsv("missing.csv"), -1);
  Cell r;
  CallInto("load_csv", r, {Real(5)});
  // Exactly one message also shows that the empty and the missing file above returned -1 without
  // raising anything.
  ASSERT_EQ(ErrorCapture::Messages().size(), 1u);
  EXPECT_EQ(ErrorCapture::Messages()[0], "load_csv - parameter should be a filename");
}

TEST_F(CsvZip, CsvRefusesAGridTooLargeToHold) {
  // 4096 fields by 8192 rows: 2^25 cells from 8 MB of commas and line ends.
  std::string text(4095, ',');
  // Only this first line is wide, with 4095 commas for 4096 fields. Each later "x" line has one
  // field but still costs a full row of 4096 cells, so the refusal must look at width times
  // height.
  text += "\n";
  for (int i = 0; i < 8191; ++i) text += "x\n";
  EXPECT_EQ(Csv_LoadText(text.data(), text.size()), -1);
}

TEST_F(CsvZip, UnzipWritesFilesAndSkipsEscapes) {
  MakeZip(save + "a.zip", {{"one.txt", "1"}, {"sub/", ""}, {"sub/two.txt", "22"}, {"deep/er/three.txt", "333"}});
  // Folder entries count too: three files and "sub/" make 4. No entry exists for "deep/er", so its
  // folders have to be made on the way to the file.
  EXPECT_EQ(Num("zip_unzip", {Text("a.zip"), Text("out")}), 4);
  EXPECT_EQ(Get(save + "out/one.txt"), "1");
  EXPECT_EQ(Get(save + "out/sub/two.txt"), "22");
  EXPECT_EQ(Get(save + "out/deep/er/three.txt"), "333");

  // The archive lies in the program area and is found there by its plain name, while the output
  // goes to the save area.
  MakeZip(program + "evil.zip", {{"../evil.txt", "x"}, {"..\\evil.txt", "x"}, {"a/../../evil.txt", "x"},
                                  {"fine/..x/ok.txt", "ok"}, {"/abs.txt", "abs"}});
  // The result counts the entries gone through, not the files written: three of the five are
  // skipped and it is still 5.
  EXPECT_EQ(Num("zip_unzip", {Text("evil.zip"), Text("dst")}), 5);
  for (const char* name : {"../evil.txt", "..\\evil.txt", "a/../../evil.txt"}) {
    EXPECT_NE(console.lines.find(std::string("UNZIP: Suspicious zip entry file will be ignored: ") + save + "dst/" + name),
              std::string::npos)
        << name;
  }
  // Taken from dst, both "../evil.txt" and "a/../../evil.txt" would land on this path.
  EXPECT_FALSE(os::FileExists(save + "evil.txt"));
  EXPECT_FALSE(os::FileExists(root + "/evil.txt"));
  EXPECT_EQ(Get(save + "dst/fine/..x/ok.txt"), "ok");
  // An absolute entry name is not refused; it is placed below the target folder.
  EXPECT_EQ(Get(save + "dst/abs.txt"), "abs");

  EXPECT_EQ(Num("zip_unzip", {Text("missing.zip"), Text("dst")}), 0);
  EXPECT_NE(console.lines.find("Unable to open " + save + "missing.zip for decompression\n"), std::string::npos);
  // These four bytes are the signature of a zip entry header, so the signature alone must not be
  // enough to count as an archive.
  Put(save + "junk.zip", "PK\x03\x04 this is no archive");
  EXPECT_EQ(Num("zip_unzip", {Text("junk.zip"), Text("dst")}), 0);
}

TEST_F(CsvZip, SafePathTable) {
  const struct {
    const char* full;
    bool safe;
  } cases[] = {{"/s/d/a.txt", true},     {"/s/d/../a", false},  {"/s/d/a/..", false}, {"/s/d\\..\\x", false},
               {"/s/dx/a", false},       {"/s/d", false},       {"/S/D/a", true},     {"/s/d/...", true},
               {"/s/d//..//x", false},   {"/s/d/a..b", true}};
  // The match ignores case ("/S/D/a" passes) but needs a separator after the folder, so "/s/dx/a"
  // fails although it starts with the same text. The folder itself is refused. Only a component
  // that is exactly ".." is an escape, with either slash: "..." and "a..b" are ordinary names.
  for (const auto& c : cases) EXPECT_EQ(Unzip_IsSafePath("/s/d", c.full), c.safe) << c.full;
}

TEST_F(CsvZip, OversizedEntriesAreRefusedWithoutAHalfFile) {
  MakeZip(save + "big.zip", {{"big.bin", std::string(300000, 'a')}, {"small.txt", "s"}});
  // 300000 equal letters deflate to far less than 100000 bytes, so the entry is refused only if
  // the cap is held against its unpacked size. The refused entry still counts in the 2 below.
  Unzip_SetEntryCap(100000);
  EXPECT_EQ(Num("zip_unzip", {Text("big.zip"), Text("o")}), 2);
  EXPECT_FALSE(os::FileExists(save + "o/big.bin"));
  EXPECT_EQ(Get(save + "o/small.txt"), "s");
  auto left = os::ListDirectory(save + "o");
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->size(), 1u);  // no temporary file stays behind
}

TEST_F(CsvZip, UnzipAsyncReportsThroughEvent72) {
  MakeZip(save + "a.zip", {{"x.txt", "x"}, {"y/", ""}});
  const double ok = Num("zip_unzip_async", {Text("a.zip"), Text("async")});
  // A missing archive does not fail the call. It gets an id like any other job, and the failure
  // arrives as status "-1" in its event.
  const double bad = Num("zip_unzip_async", {Text("missing.zip"), Text("async")});
  ASSERT_GE(ok, 0);
  // Ids are unique, not consecutive: the first job's finished event may take one in between.
  EXPECT_GT(bad, ok);
  Event e1 = WaitFor(ok);
  EXPECT_EQ(e1.subtype, 72);
  EXPECT_EQ(e1.map.at("status"), "0");
  EXPECT_EQ(Get(save + "async/x.txt"), "x");
  Event e2 = WaitFor(bad);
  EXPECT_EQ(e2.subtype, 72);
  EXPECT_EQ(e2.map.at("status"), "-1");
}

TEST_F(CsvZip, ZipSaveBuildsAnArchiveThatUnzips) {
  ASSERT_TRUE(os::CreateDirectories(save + "src").ok());
  Put(save + "src/a.txt", "alpha");
  Put(program + "b.txt", std::string(10000, 'b'));
  Cell z;
  // A level out of range is reported on the console only; the call still returns an object that
  // works for the rest of the test.
  CallInto("zip_create", z, {Real(12)});
  EXPECT_NE(console.lines.find("zip_create() - compression level must be between 0 and 9 but specified value was 12"),
            std::string::npos);
  ASSERT_EQ(z.kind(), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(Num("zip_add_file", {ZipObject(z), Text("in/a.txt"), Text("src/a.txt")}), 0);
  EXPECT_EQ(Num("zip_add_file", {ZipObject(z), Text("b.txt"), Text("b.txt"), Real(1)}), 0);
  // A repeated entry name returns 0 like a fresh one but is dropped: after unpacking, b.txt still
  // holds the 10000 letters.
  EXPECT_EQ(Num("zip_add_file", {ZipObject(z), Text("b.txt"), Text("src/a.txt")}), 0);  // the first wins
  Do("zip_add_file", {ZipObject(z), Text("x")});
  EXPECT_EQ(ErrorCapture::Messages().back(), "zip_add_file() - wrong number of arguments passed to function");

  const double id = Num("zip_save", {ZipObject(z), Text("made/out.zip")});
  ASSERT_GE(id, 0);
  // This check and the late zip_add_file must come before WaitFor(id), while the first save still
  // counts as in progress.
  EXPECT_EQ(Num("zip_save", {ZipObject(z), Text("made/out.zip")}), -1);
  EXPECT_EQ(ErrorCapture::Messages().back(),
            "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
  Do("zip_add_file", {ZipObject(z), Text("late"), Text("src/a.txt")});
  EXPECT_EQ(ErrorCapture::Messages().back(),
            "zip_add_file() - can't add new file as specified zip file is currently being saved");
  Event e = WaitFor(id);
  EXPECT_EQ(e.subtype, 72);
  EXPECT_EQ(e.map.at("status"), "0");
  // Two entries: neither the repeated "b.txt" nor the rejected "late" got in.
  EXPECT_EQ(Num("zip_unzip", {Text("made/out.zip"), Text("back")}), 2);
  EXPECT_EQ(Get(save + "back/in/a.txt"), "alpha");
  EXPECT_EQ(Get(save + "back/b.txt"), std::string(10000, 'b'));

  // A missing source fails the save; the object takes the next one.
  Cell z2;
  CallInto("zip_create", z2, {});
  Do("zip_add_file", {ZipObject(z2), Text("m"), Text("missing.txt")});
  const double failed = Num("zip_save", {ZipObject(z2), Text("m.zip")});
  EXPECT_EQ(WaitFor(failed).map.at("status"), "-1");
  // The missing source is still on the object's list, so this save fails as well. What matters is
  // that it gets an id, which shows that the failed save no longer counts as in progress.
  const double again = Num("zip_save", {ZipObject(z2), Text("m.zip")});
  EXPECT_GE(again, 0);
  EXPECT_EQ(WaitFor(again).map.at("status"), "-1");
  Do("zip_save", {Real(3), Text("m.zip")});
  EXPECT_EQ(ErrorCapture::Messages().back(), "zip_save() - first argument should be zip file object");
}

// The archive is written as every save-area file is: the old one replaced whole, nothing but the
// archive left in its folder; a write that fails leaves the old archive and no temporary, and a
// folder that is a link outside is never written.
TEST_F(CsvZip, ZipSaveReplacesWholeAndLeavesNothingBehind) {
  Put(save + "a.txt", "alpha");
  // Each call builds a new object with one entry and waits for its save to end. The result is the
  // event's status text, or "refused" when no job was started.
  auto saveTo = [&](const char* path) {
    Cell z;
    CallInto("zip_create", z, {});
    Do("zip_add_file", {ZipObject(z), Text("a.txt"), Text("a.txt")});
    const double id = Num("zip_save", {ZipObject(z), Text(path)});
    return id < 0 ? std::string("refused") : WaitFor(id).map["status"];
  };
  auto names = [](const std::string& folder) {
    std::string all;
    // The listing is kept in a local because a range-for over value() of a temporary could outlive
    // the result it refers to.
    const auto entries = os::ListDirectory(folder);
    for (const os::DirectoryEntry& e : entries.value()) all += " " + e.name;
    return all;
  };
  ASSERT_TRUE(os::CreateDirectories(save + "made").ok());
  Put(save + "made/out.zip", "old bytes");
  EXPECT_EQ(saveTo("made/out.zip"), "0");
  EXPECT_EQ(names(save + "made"), " out.zip");
  EXPECT_EQ(Num("zip_unzip", {Text("made/out.zip"), Text("back")}), 1);
  EXPECT_EQ(Get(save + "back/a.txt"), "alpha");

  // Every entry skipped (no data): an empty file, as the empty archive is.
  Put(save + "empty.txt", "");
  {
    Cell z;
    CallInto("zip_create", z, {});
    Do("zip_add_file", {ZipObject(z), Text("e.txt"), Text("empty.txt")});
    // Status "0" although nothing went in: an archive without entries is a success and replaces
    // the earlier one with an empty file.
    EXPECT_EQ(WaitFor(Num("zip_save", {ZipObject(z), Text("made/out.zip")})).map["status"], "0");
  }
  EXPECT_EQ(Get(save + "made/out.zip"), "");
  EXPECT_EQ(saveTo("made/out.zip"), "0");
  // A name the archive cannot take (a folder holding a file): refused, no temporary left.
  ASSERT_TRUE(os::CreateDirectories(save + "made/taken.zip").ok());
  // The file inside matters, because a folder that is not empty cannot be replaced by a rename.
  Put(save + "made/taken.zip/f", "f");
  EXPECT_EQ(saveTo("made/taken.zip"), "-1");
  EXPECT_NE(console.lines.find("Couldn't write file: " + save + "made/taken.zip"), std::string::npos) << console.lines;
  EXPECT_EQ(names(save + "made"), " out.zip taken.zip");
  // A file in the way of the folder.
  Put(save + "blocker", "file");
  EXPECT_EQ(saveTo("blocker/out.zip"), "-1");
  EXPECT_EQ(Get(save + "blocker"), "file");
  // A folder that is a link outside the save area.
  ASSERT_EQ(symlink(other.c_str(), (save + "linked").c_str()), 0);
  const std::string linked = saveTo("linked/out.zip");
  // Either outcome is accepted, before or after the job starts; the fixed rule is that the folder
  // behind the link stays empty.
  EXPECT_TRUE(linked == "refused" || linked == "-1") << linked;
  EXPECT_EQ(names(other), "");
  // The full listing of the save area would also show a temporary left at its top level by any of
  // the saves above.
  EXPECT_EQ(names(save), " a.txt back blocker empty.txt linked made");
}

TEST_F(CsvZip, UnzipFromMemorySurvivesCorruptArchives) {
  MakeZip(save + "good.zip", {{"f.txt", std::string(5000, 'f')}});
  std::string bytes = Get(save + "good.zip");
  EXPECT_EQ(Unzip_FromMemory(bytes.data(), bytes.size(), "mem"), 1);
  EXPECT_EQ(Get(save + "mem/f.txt"), std::string(5000, 'f'));
  // Damage the data and then the central directory: no crash, no file from bad data.
  std::string damaged = bytes;
  // A local header takes 30 bytes and the name "f.txt" 5, so without an extra field the data
  // starts at 35, and bytes 40 and 41 lie inside it. The return value is left open; the rule
  // checked is that a file, if there is one, holds the full original content.
  damaged[40] ^= 0x55;
  damaged[41] ^= 0x55;
  Unzip_FromMemory(damaged.data(), damaged.size(), "dmg");
  if (os::FileExists(save + "dmg/f.txt")) {
    EXPECT_EQ(Get(save + "dmg/f.txt"), std::string(5000, 'f'));
  }
  // The end record of a zip is 22 bytes when there is no comment. Cutting 10 bytes breaks it, and
  // without it the directory cannot be found.
  std::string cut = bytes.substr(0, bytes.size() - 10);
  EXPECT_EQ(Unzip_FromMemory(cut.data(), cut.size(), "cut"), 0);
  EXPECT_EQ(Unzip_FromMemory("", 0, "none"), 0);
}

}  // namespace
