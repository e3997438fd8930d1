// Numbered files, file management, file names, INI and the group's registration, by name.
#include <sys/stat.h>

#include <clocale>

#include "file/file_builtins.h"
#include "file/file_script_util.h"

namespace {

using filetest::FileScriptTest;

// Adds nothing to the base fixture; it only gives these tests their own suite name. They call
// built-ins by name and compare return values with what lands in save, in console.lines and in
// ErrorCapture::Messages(). The message list grows through a test, so tests that check an index or
// a size clear it first or count from the start.
class FileBuiltins : public FileScriptTest {};

TEST_F(FileBuiltins, TableHoldsTheSeventyNamesInOrder) {
  // The count is asserted first because the lookups below go up to index 69, the last entry.
  ASSERT_EQ(vm::Builtin_Count(), 70);
  const struct {
    int32_t index;
    const char* name;
    int32_t argc;
  } cases[] = {{0, "file_bin_open", 2},      {20, "file_text_writeln", 1},   {38, "parameter_count", 0},
               {40, "environment_get_variable", 1}, {41, "ini_open_from_string", 1}, {52, "http_post_string", 2},
               {60, "json_encode", -1},      {61, "json_decode", 1},         {62, "json_stringify", -1},
               {63, "json_parse", 1},        {66, "zip_create", -1},         {67, "zip_add_file", 3},
               {69, "load_csv", 1}};
  // Index and name are checked together, so an entry put in the middle of the table shifts the
  // later ones and fails here. The argument count is -1 for functions such as zip_create, which is
  // called both with and without an argument.
  for (const auto& c : cases) {
    EXPECT_STREQ(vm::Builtin_Get(c.index)->name, c.name);
    EXPECT_EQ(vm::Builtin_Get(c.index)->argCount, c.argc) << c.name;
  }
}

TEST_F(FileBuiltins, TextReadingWalksLinesAndLineEnds) {
  Put(save + "t.txt", "ab\r\ncd");
  const double f = Num("file_text_open_read", {Text("t.txt")});
  ASSERT_GE(f, 1);
  EXPECT_EQ(Str("file_text_read_string", {Real(f)}), "ab");
  EXPECT_EQ(Num("file_text_eoln", {Real(f)}), 1);
  // Reading a string stops in front of the line end and does not consume it, so a second read
  // gives "" however often it is repeated. Only file_text_readln moves on to the next line, and it
  // returns what it passed over, here the "\r\n" itself.
  EXPECT_EQ(Str("file_text_read_string", {Real(f)}), "");
  EXPECT_EQ(Str("file_text_readln", {Real(f)}), "\r\n");
  EXPECT_EQ(Num("file_text_eof", {Real(f)}), 0);
  EXPECT_EQ(Str("file_text_read_string", {Real(f)}), "cd");
  EXPECT_EQ(Num("file_text_eof", {Real(f)}), 1);
  // At the end of the file readln returns "" and raises nothing.
  EXPECT_EQ(Str("file_text_readln", {Real(f)}), "");
  EXPECT_EQ(Num("file_text_close", {Real(f)}), 0);  // read files are not saved
}

TEST_F(FileBuiltins, TextRealsReadAndWriteInTheCLocale) {
  // A locale with a decimal comma must change nothing.
  const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const double r = Num("file_text_open_from_string", {Text("  1.5e3x abc")});
  // Leading blanks are skipped and the longest number is taken: "1.5e3" gives 1500, and reading
  // goes on at the "x".
  EXPECT_EQ(Num("file_text_read_real", {Real(r)}), 1500);
  EXPECT_EQ(Str("file_text_read_string", {Real(r)}), "x abc");
  Do("file_text_close", {Real(r)});
  const double abc = Num("file_text_open_from_string", {Text("abc")});
  // Text that is no number gives 0 and consumes nothing, so "abc" can still be read as a string.
  EXPECT_EQ(Num("file_text_read_real", {Real(abc)}), 0);
  EXPECT_EQ(Str("file_text_read_string", {Real(abc)}), "abc");

  const double w = Num("file_text_open_write", {Text("sub/out.txt")});
  ASSERT_GE(w, 1);
  Do("file_text_write_real", {Real(w), Real(0.1)});
  Do("file_text_write_real", {Real(w), Real(1e7)});
  Do("file_text_writeln", {Real(w)});
  Do("file_text_write_string", {Real(w), Text("a\nb")});
  EXPECT_FALSE(os::FileExists(save + "sub/out.txt"));  // nothing before the close
  EXPECT_EQ(Num("file_text_close", {Real(w)}), 1);
  // Each real is followed by a space, which gives "0.1 1e+07 " before the line end. The single \n
  // inside the written string comes out as \r\n.
  EXPECT_EQ(Get(save + "sub/out.txt"), "0.1 1e+07 \r\na\r\nb");
  if (old != nullptr) std::setlocale(LC_NUMERIC, "C");
}

TEST_F(FileBuiltins, AppendCopiesAShippedFileIntoTheSaveArea) {
  Put(program + "log.txt", "one\r\n");
  const double f = Num("file_text_open_append", {Text("log.txt")});
  Do("file_text_write_string", {Real(f), Text("two")});
  // The shipped text is taken over when the file is opened and written together with the new text
  // on close. The save area then holds the whole file, and the program's own copy stays as it was.
  EXPECT_EQ(Num("file_text_close", {Real(f)}), 1);
  EXPECT_EQ(Get(save + "log.txt"), "one\r\ntwo");
  EXPECT_EQ(Get(program + "log.txt"), "one\r\n");
}

TEST_F(FileBuiltins, OpenFailuresAndSlotLimits) {
  EXPECT_EQ(Num("file_text_open_read", {Text("missing.txt")}), -1);
  EXPECT_NE(console.lines.find("ERROR!!! :: Failed to open file: missing.txt\n"), std::string::npos);
  // A wrong argument type is reported on the console and not raised, as are the two failed opens
  // around it; the message count further down relies on that.
  EXPECT_EQ(Num("file_text_open_from_string", {Real(5)}), -1);
  EXPECT_NE(console.lines.find("ERROR!!! :: wrong type for filename\n"), std::string::npos);
  EXPECT_EQ(Num("file_bin_open", {Text("nowhere.bin"), Real(0)}), -1);
  EXPECT_NE(console.lines.find("Error opening binary file nowhere.bin\n"), std::string::npos);

  // Ids run from 1 to 31 and are handed out in order, so the failed opens above must not have used
  // up a slot.
  for (int i = 1; i <= 31; ++i) ASSERT_EQ(Num("file_text_open_from_string", {Text("x")}), i);
  EXPECT_EQ(Num("file_text_open_from_string", {Text("x")}), -1);
  // Binary files have 31 slots of their own: the ids start at 1 again although every text slot is
  // taken.
  for (int i = 1; i <= 31; ++i) ASSERT_EQ(Num("file_bin_open", {Text("b.bin"), Real(1)}), i);
  EXPECT_EQ(Num("file_bin_open", {Text("b.bin"), Real(1)}), -1);
  // One message for each table that ran full, text first and then binary.
  ASSERT_EQ(ErrorCapture::Messages().size(), 2u);
  EXPECT_EQ(ErrorCapture::Messages()[0], "Cannot open another file (maximum exceeded).");

  // Bad ids raise and change nothing.
  ErrorCapture::Messages().clear();
  // All 31 slots of both tables are still open here, so an id can only be bad by lying outside 1
  // to 31. The value 1e12 also does not fit in 32 bits and must not wrap round to an open slot.
  for (double id : {0.0, 32.0, -1.0, 1e12}) {
    Do("file_text_read_string", {Real(id)});
    Do("file_text_write_string", {Real(id), Text("x")});
    Do("file_bin_read_byte", {Real(id + (id == 0 ? 40 : 0))});
    Do("file_bin_close", {Real(id)});
  }
  // Each pass of the loop makes four calls, so the first four messages belong to the first id, in
  // call order.
  EXPECT_EQ(ErrorCapture::Messages()[0], "File is not opened for reading.");
  EXPECT_EQ(ErrorCapture::Messages()[1], "File not opened for writing.");
  EXPECT_EQ(ErrorCapture::Messages()[2], "File is not opened.");
  EXPECT_EQ(ErrorCapture::Messages()[3], "Trying to close unopened file.");
}

TEST_F(FileBuiltins, BinaryFilesReadWriteAndRewrite) {
  const double w = Num("file_bin_open", {Text("d/b.bin"), Real(1)});
  // Only the low byte is kept: 258 is 256 + 2, so a 2 is written.
  Do("file_bin_write_byte", {Real(w), Real(258)});
  Do("file_bin_write_byte", {Real(w), Real(65)});
  EXPECT_EQ(Num("file_bin_position", {Real(w)}), 2);
  Do("file_bin_read_byte", {Real(w)});
  EXPECT_EQ(ErrorCapture::Messages().back(), "Error reading byte.");  // write-only
  EXPECT_EQ(Num("file_bin_close", {Real(w)}), 1);
  // The literal is split because "\x02A" would be read as the single byte 0x2A.
  EXPECT_EQ(Get(save + "d/b.bin"), std::string("\x02" "A"));

  const double r = Num("file_bin_open", {Text("d/b.bin"), Real(0)});
  EXPECT_EQ(Num("file_bin_size", {Real(r)}), 2);
  EXPECT_EQ(Num("file_bin_read_byte", {Real(r)}), 2);
  Do("file_bin_seek", {Real(r), Real(1)});
  EXPECT_EQ(Num("file_bin_read_byte", {Real(r)}), 65);
  ErrorCapture::Messages().clear();
  // Reading past the end returns 0, the same as a real zero byte; only the raised message tells
  // them apart.
  EXPECT_EQ(Num("file_bin_read_byte", {Real(r)}), 0);
  ASSERT_EQ(ErrorCapture::Messages().size(), 1u);
  EXPECT_EQ(ErrorCapture::Messages()[0], "Error reading byte.");
  Do("file_bin_write_byte", {Real(r), Real(7)});  // mode 0 writes nothing
  // Close returns 1 when it saved something and 0 when there was nothing to save, as in this file
  // opened for reading.
  EXPECT_EQ(Num("file_bin_close", {Real(r)}), 0);

  const double rw = Num("file_bin_open", {Text("d/b.bin"), Real(2)});
  Do("file_bin_write_byte", {Real(rw), Real(9)});
  // Rewrite empties the file and goes back to the start: the 9 just written and the two older
  // bytes are gone, and only the 3 written afterwards remains.
  Do("file_bin_rewrite", {Real(rw)});
  Do("file_bin_write_byte", {Real(rw), Real(3)});
  EXPECT_EQ(Num("file_bin_close", {Real(rw)}), 1);
  EXPECT_EQ(Get(save + "d/b.bin"), std::string("\x03"));
}

TEST_F(FileBuiltins, FindListsTheSaveAreaThenNewProgramNames) {
  Put(save + "b.txt", "");
  Put(save + "a.txt", "");
  Put(save + "c.dat", "");
  Put(program + "a.txt", "");
  Put(program + "z.txt", "");
  ASSERT_TRUE(os::CreateDirectories(save + "dir.txt").ok());
  std::vector<std::string> names{Str("file_find_first", {Text("*.txt"), Real(0)})};
  for (std::string n = Str("file_find_next"); !n.empty(); n = Str("file_find_next")) names.push_back(n);
  // Matches from the save area come first, in name order, followed by program names not seen yet.
  // a.txt is in both places and is listed once. With mask 0 the folder dir.txt is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "z.txt"}));
  EXPECT_EQ(Str("file_find_next"), "");
  // Mask 16 adds folders to the plain files, whereas masks 1 and 2 below list only the names that
  // carry that bit.
  names = {Str("file_find_first", {Text("*.txt"), Real(16)})};
  for (std::string n = Str("file_find_next"); !n.empty(); n = Str("file_find_next")) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "dir.txt", "z.txt"}));
  // Removing write permission is what sets the read-only bit, value 1, for the search and for
  // file_attributes.
  chmod((save + "b.txt").c_str(), 0444);
  EXPECT_EQ(Str("file_find_first", {Text("*.txt"), Real(1)}), "b.txt");
  EXPECT_EQ(Str("file_find_next"), "");
  EXPECT_EQ(Num("file_attributes", {Text("b.txt"), Real(0x37)}), 1);
  EXPECT_EQ(Num("file_attributes", {Text("dir.txt"), Real(16)}), 16);
  // A dot name is found by the wildcard and carries the hidden bit.
  Put(save + ".h.txt", "");
  EXPECT_EQ(Str("file_find_first", {Text("*.txt"), Real(2)}), ".h.txt");
  EXPECT_EQ(Str("file_find_next"), "");
  EXPECT_EQ(Num("file_attributes", {Text(".h.txt"), Real(0x37)}), 2);
  Do("file_find_close");
  EXPECT_EQ(Str("file_find_next"), "");
}

TEST_F(FileBuiltins, ManagementKeepsShippedFilesAndReportsCopies) {
  Put(program + "shipped.txt", "s");
  EXPECT_EQ(Num("file_exists", {Text("shipped.txt")}), 1);
  // The shipped file is visible to file_exists but cannot be deleted, nor renamed further down:
  // changes reach only the save area.
  EXPECT_EQ(Num("file_delete", {Text("shipped.txt")}), 0);
  EXPECT_TRUE(os::FileExists(program + "shipped.txt"));
  // file_copy returns 0 for success and -1 for failure, while file_rename and file_delete return 1
  // for success and 0 for failure.
  EXPECT_EQ(Num("file_copy", {Text("shipped.txt"), Text("c/copy.txt")}), 0);
  EXPECT_EQ(Get(save + "c/copy.txt"), "s");
  EXPECT_EQ(Num("file_copy", {Text("gone.txt"), Text("x.txt")}), -1);
  EXPECT_NE(console.lines.find("Unable to open source file gone.txt\n"), std::string::npos);
  EXPECT_EQ(Num("file_rename", {Text("c/copy.txt"), Text("c/moved.txt")}), 1);
  EXPECT_EQ(Num("file_rename", {Text("shipped.txt"), Text("m.txt")}), 0);
  EXPECT_EQ(Num("file_delete", {Text("c/moved.txt")}), 1);
  EXPECT_EQ(Num("file_exists", {Text("c/moved.txt")}), 0);
  EXPECT_EQ(Num("file_exists", {Text("../../etc/passwd")}), 0);

  EXPECT_EQ(Num("directory_create", {Text("p/q/r")}), 1);
  // Creating a folder that already exists counts as success.
  EXPECT_EQ(Num("directory_create", {Text("p/q/r")}), 1);
  EXPECT_EQ(Num("directory_exists", {Text("p/q")}), 1);
  Put(save + "p/q/r/f", "x");
  // The whole tree goes, including folders that still hold files.
  Do("directory_destroy", {Text("p")});
  EXPECT_EQ(Num("directory_exists", {Text("p")}), 0);
  // A name that folds to the save area itself never empties it.
  Put(save + "keep.txt", "k");
  Do("directory_destroy", {Text(".")});
  Do("directory_destroy", {Text("a/..")});
  EXPECT_TRUE(os::FileExists(save + "keep.txt"));
}

TEST_F(FileBuiltins, FileNamesTakePathsApart) {
  const struct {
    const char* fn;
    const char* in;
    const char* out;
  } cases[] = {
      {"filename_path", "C:\\a\\b.txt", "C:\\a\\"}, {"filename_dir", "C:\\a\\b.txt", "C:\\a"},
      {"filename_name", "C:\\a\\b.txt", "b.txt"},   {"filename_ext", "C:\\a\\b.txt", ".txt"},
      {"filename_drive", "C:\\a\\b.txt", "C:"},     {"filename_ext", "C:\\ver1.2\\readme", ".2\\readme"},
      {"filename_ext", "noext", ""},               {"filename_path", "", ""},
      {"filename_name", "a/b/c", "c"},             {"filename_drive", "/x", ""},
      {"filename_path", "nothere.txt", ""},
  };
  // The extension starts at the last dot of the whole text, even one in a folder name, so
  // "C:\ver1.2\readme" gives ".2\readme". Both kinds of slash part a path.
  for (const auto& c : cases) EXPECT_EQ(Str(c.fn, {Text(c.in)}), c.out) << c.fn << " " << c.in;
  const struct {
    const char* path;
    const char* ext;
    const char* out;
  } change[] = {{"a.txt", ".dat", "a.dat"}, {"a.txt", "dat", "adat"}, {"a", "dat", "a.dat"},
                {"a", ".dat", "a.dat"},     {"a", "", "a"}};
  // The old extension goes together with its dot, and a new dot is added only if the path had
  // none: "a.txt" with "dat" gives "adat", but "a" with "dat" gives "a.dat". An empty extension
  // adds nothing.
  for (const auto& c : change) EXPECT_EQ(Str("filename_change_ext", {Text(c.path), Text(c.ext)}), c.out);
  Put(save + "here.txt", "");
  // A bare name of an existing file gives the folder it was found in, while "nothere.txt" above
  // gives "".
  EXPECT_EQ(Str("filename_path", {Text("here.txt")}), save);
}

TEST_F(FileBuiltins, ParametersAndEnvironment) {
  // Static storage lets the hook below use the array without capturing it.
  static const char* kArgs[] = {"runner", "-game", "x.win"};
  FilesHooks hooks;
  hooks.parameterCount = [] { return 3; };
  // The hook does no range check, so the built-in must compare the index with the count first; -1
  // and 3 would otherwise read outside the array.
  hooks.parameterString = [](int i) { return kArgs[i]; };
  Files_SetHooks(hooks);
  EXPECT_EQ(Num("parameter_count"), 3);
  EXPECT_EQ(Str("parameter_string", {Real(1)}), "-game");
  EXPECT_EQ(Str("parameter_string", {Real(-1)}), "");
  EXPECT_EQ(Str("parameter_string", {Real(3)}), "");
  // Hooks are shared by the whole program, so they are taken out again before the test ends.
  // Without them the count is 0.
  Files_SetHooks(FilesHooks{});
  EXPECT_EQ(Num("parameter_count"), 0);
  // The value holds an "=" of its own to show that it comes back whole.
  setenv("LOOMCRAFT_FILE_TEST", "v=1", 1);
  EXPECT_EQ(Str("environment_get_variable", {Text("LOOMCRAFT_FILE_TEST")}), "v=1");
  EXPECT_EQ(Str("environment_get_variable", {Text("LOOMCRAFT_UNSET_VARIABLE")}), "");
}

TEST_F(FileBuiltins, IniKeepsOneOpenFileAndSavesOnClose) {
  Do("ini_read_string", {Text("s"), Text("k"), Text("d")});
  ASSERT_EQ(ErrorCapture::Messages().size(), 1u);
  EXPECT_EQ(ErrorCapture::Messages()[0], "Trying to read from undefined INI file");
  EXPECT_EQ(Str("ini_close"), "");

  Do("ini_open", {Text("game.ini")});
  Do("ini_write_real", {Text("s"), Text("half"), Real(0.5)});
  Do("ini_write_string", {Text("s"), Text("odd"), Text("12abc")});
  EXPECT_EQ(Num("ini_read_real", {Text("s"), Text("half"), Real(0)}), 0.5);
  // A real is read from the leading digits of the text, so "12abc" gives 12.
  EXPECT_EQ(Num("ini_read_real", {Text("s"), Text("odd"), Real(0)}), 12);
  // The default is a number here, but the string reader returns it as text.
  EXPECT_EQ(Str("ini_read_string", {Text("s"), Text("missing"), Real(3)}), "3");
  EXPECT_EQ(Num("ini_key_exists", {Text("s"), Text("half")}), 1);
  EXPECT_EQ(Num("ini_section_exists", {Text("t")}), 0);
  Do("ini_open", {Text("")});  // keeps the open one
  EXPECT_EQ(Num("ini_key_exists", {Text("s"), Text("half")}), 1);
  EXPECT_FALSE(os::FileExists(save + "game.ini"));
  const std::string text = Str("ini_close");
  // Reals are stored as quoted text with six decimals.
  EXPECT_NE(text.find("half=\"0.500000\""), std::string::npos) << text;
  EXPECT_EQ(Get(save + "game.ini"), text);

  Do("ini_open_from_string", {Text("[a]\r\nx=1\r\n")});
  Do("ini_write_string", {Text("a"), Text("y"), Text("2")});
  Do("ini_key_delete", {Text("a"), Text("x")});
  // Close returns the edited text, but an INI opened from a string has no file behind it, so
  // nothing is written.
  const std::string fromString = Str("ini_close");
  EXPECT_EQ(fromString.find("x="), std::string::npos);
  EXPECT_NE(fromString.find("y=\"2\""), std::string::npos) << fromString;
  auto entries = os::ListDirectory(save);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries->size(), 1u);  // only game.ini

  ErrorCapture::Messages().clear();
  Do("ini_write_string", {Text("s"), Text("k"), Text("v")});
  Do("ini_section_delete", {Text("s")});
  // No INI is open after the last close. Writing and deleting raise different messages, and the
  // exact list also shows that each call raises just one.
  EXPECT_EQ(ErrorCapture::Messages(),
            (std::vector<std::string>{"Trying to write to undefined INI file", "Trying to change undefined INI file"}));
}

}  // namespace
