/*
 * Checks how IniFile parses text, writes it back, reads typed values and chooses between a game
 * folder and a save folder. The parser cases turn text into a flat list of pairs through Parse and
 * Contents and compare it with the expected list, while the writer cases compare exact bytes. The
 * file-backed cases use a fixture that points both file roots into a temporary directory named
 * after the process and gathers debug output in one static string. Text returned by Serialise
 * belongs to the caller, who frees it through MemoryManager.
 */
#include "core/ini_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/debug_output.h"
#include "core/files.h"
#include "platform/os/fs.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every section and key in first-seen order, as "section/key" -> value.
Pairs Contents(IniFile& ini) {
  Pairs out;
  std::vector<std::pair<int, const IniFile::Section*>> sections;
  // Each section is paired with its order number because std::pair compares its first member
  // first, so the plain sort below restores first-seen order whatever order the container iterates
  // in.
  for (const auto& [n, sec] : ini.sections()) sections.push_back({sec.order, &sec});
  std::sort(sections.begin(), sections.end());
  for (const auto& [order, sec] : sections) {
    std::vector<std::pair<int, const IniFile::Key*>> keys;
    for (const auto& [n, k] : sec->keys) keys.push_back({k.order, &k});
    std::sort(keys.begin(), keys.end());
    // A section adds a bracketed entry with an empty value, which marks where its keys begin.
    // Strings are built from pointer and size so that an embedded NUL does not cut them short.
    out.push_back({"[" + std::string(sec->name.c_str(), sec->name.size()) + "]", ""});
    for (const auto& [ko, k] : keys) out.push_back({std::string(k->name.c_str(), k->name.size()), std::string(k->value.c_str(), k->value.size())});
  }
  return out;
}

Pairs Parse(const std::string& text) {
  IniFile ini;
  ini.SetText(text.data(), text.size());
  return Contents(ini);
}

// A key runs up to the next equals sign even across a line end, which is why "foo" and "k" merge
// into one key in "[s]\nfoo\nk=v". A repeated header loses the whole block under it, new keys
// included: in the second case c=4 and d=5 vanish along with a=3.
TEST(IniFile, ParsingRules) {
  struct Case {
    const char* label;
    std::string text;
    Pairs expected;
  } cases[] = {
      {"first value wins", "[s]\na=1\na=2\n", {{"[s]", ""}, {"a", "1"}}},
      {"second header loses its keys", "[s]\na=1\n[t]\nb=2\n[s]\na=3\nc=4\n[t]\nd=5",
       {{"[s]", ""}, {"a", "1"}, {"[t]", ""}, {"b", "2"}}},
      {"BOM skipped", "\xEF\xBB\xBF[s]\nk=v\n", {{"[s]", ""}, {"k", "v"}}},
      {"lines before the first header ignored", "x=1\n; c\nnoise [s]\nk=v", {{"[s]", ""}, {"k", "v"}}},
      {"line without = joins the next key", "[s]\nfoo\nk=v\n", {{"[s]", ""}, {"foo\nk", "v"}}},
      {"quoted keeps blanks", "[s]\nk = \"  v  \" ;c\n", {{"[s]", ""}, {"k", "  v  "}}},
      {"single quotes", "[s]\nk='a\"b' trailing\n", {{"[s]", ""}, {"k", "a\"b"}}},
      {"unquoted trims tabs and spaces", "[s]\nk = v \t\n", {{"[s]", ""}, {"k", "v"}}},
      {"empty value dropped", "[s]\nk= ;c\nj=\nm=2", {{"[s]", ""}, {"m", "2"}}},
      {"empty value at the end dropped", "[s]\nk= ;c", {{"[s]", ""}}},
      {"comment stops an unquoted value", "[s]\nk=a#b\nj=c;d\n", {{"[s]", ""}, {"k", "a"}, {"j", "c"}}},
      {"blanks, # and ; before = trimmed", "[s]\nk \t;#= v\n", {{"[s]", ""}, {"k", "v"}}},
      {"CR LF like LF", "[s]\r\n; comment\r\nk=v\r\nj = \"q\"\r\n", {{"[s]", ""}, {"k", "v"}, {"j", "q"}}},
      {"CR-only line ends", "[s]\r;c\rk=v\rj=w\r", {{"[s]", ""}, {"k", "v"}, {"j", "w"}}},
      {"open quote runs to the line end", "[s]\nk=\"abc\nj=1\n", {{"[s]", ""}, {"k", "abc"}, {"j", "1"}}},
      {"open [ ends parsing", "[s]\nk=v\n[t\nj=1\n", {{"[s]", ""}, {"k", "v"}}},
      {"no section at all", "k=v\nj=w\n", {}},
      {"no = ends parsing", "[s]\nk=v\njunk", {{"[s]", ""}, {"k", "v"}}},
      {"untrimmed section name", "[ a b ]\nk=v", {{"[ a b ]", ""}, {"k", "v"}}},
      {"empty", "", {}},
  };
  // The label is streamed into the failure text, since all cases share this single assertion.
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.label;
}

TEST(IniFile, NulBytesAndBinaryPassThrough) {
  static const char raw[] = "[s\0x]\nk=a\0b\n\xFF\xFE=\x80\n";
  // The length comes from the array size less the terminator; building the string from the bare
  // pointer would stop at the NUL inside the section name.
  const std::string text(raw, sizeof raw - 1);
  IniFile ini;
  ini.SetText(text.data(), text.size());
  ASSERT_EQ(ini.sections().size(), 1u);
  const auto& sec = ini.sections().begin()->second;
  EXPECT_EQ(std::string(sec.name.data(), sec.name.size()), std::string("s\0x", 3));
  ASSERT_EQ(sec.keys.size(), 2u);
  char* out = ini.Serialise();
  MemoryManager::Free(out);
}

TEST(IniFile, WritesExactBytesInFirstSeenOrder) {
  IniFile ini;
  // The loaded text fixes the order: zeta with b, then a. Later additions go to the end, so c
  // follows a and alpha follows zeta, while rewriting b changes its value but not its place.
  ini.SetText("[zeta]\nb=2\na=1\n", strlen("[zeta]\nb=2\na=1\n"));
  EXPECT_EQ(ini.WriteString("alpha", "k", "v"), 1);
  // A null value is stored as an empty one and is written as c="", whereas a null section or key
  // name is refused with 0.
  EXPECT_EQ(ini.WriteString("zeta", "c", nullptr), 1);
  EXPECT_EQ(ini.WriteString("zeta", "b", "two"), 1);
  EXPECT_EQ(ini.WriteString(nullptr, "k", "v"), 0);
  EXPECT_EQ(ini.WriteString("alpha", nullptr, "v"), 0);
  char* text = ini.Serialise();
  EXPECT_STREQ(text, "[zeta]\r\nb=\"two\"\r\na=\"1\"\r\nc=\"\"\r\n[alpha]\r\nk=\"v\"\r\n");
  MemoryManager::Free(text);

  IniFile one;
  one.WriteString("s", "k", "v");
  text = one.Serialise();
  EXPECT_STREQ(text, "[s]\r\nk=\"v\"\r\n");
  MemoryManager::Free(text);

  // A double quote inside a value survives the round trip.
  IniFile q;
  // A value with double quotes but no single quote is wrapped in single quotes. With both kinds
  // present the wrapper is a double quote.
  q.WriteString("s", "k", "say \"hi\"");
  q.WriteString("s", "both", "it's \"x\"");
  text = q.Serialise();
  EXPECT_STREQ(text, "[s]\r\nk='say \"hi\"'\r\nboth=\"it's \"x\"\"\r\n");
  IniFile back;
  back.SetText(text, strlen(text));
  // The text is freed before the value is read back, so this also checks that SetText keeps no
  // pointer into the caller's buffer.
  MemoryManager::Free(text);
  EXPECT_STREQ(back.ReadText("s", "k", "?"), "say \"hi\"");

  EXPECT_EQ(q.DeleteKey("s", "k"), 1);
  EXPECT_EQ(q.DeleteKey("s", "k"), 0);
  // The section still holds the key "both" here, so deleting a section takes its remaining keys
  // with it.
  EXPECT_EQ(q.DeleteSection("s"), 1);
  EXPECT_EQ(q.DeleteSection("s"), 0);
  EXPECT_EQ(q.FindSection("s"), nullptr);
}

TEST(IniFile, TypedReadersAndDefaults) {
  IniFile ini;
  const std::string text = "[n]\ni=42abc\nbig=99999999999\nr=2.5\nneg=-7\n";
  ini.SetText(text.data(), text.size());
  EXPECT_EQ(ini.ReadInt("n", "i", 0), 42);
  // A number too large for 32 bits is clamped to the maximum instead of wrapping, and in the line
  // before, trailing letters end the number: "42abc" reads as 42.
  EXPECT_EQ(ini.ReadInt("n", "big", 0), INT32_MAX);
  EXPECT_EQ(ini.ReadInt("n", "neg", 0), -7);
  EXPECT_EQ(ini.ReadInt("n", "none", 5), 5);
  EXPECT_EQ(ini.ReadInt("none", "i", 6), 6);
  EXPECT_FLOAT_EQ(ini.ReadReal("n", "r", 0), 2.5f);
  EXPECT_FLOAT_EQ(ini.ReadReal("n", "x", 1.25f), 1.25f);
  EXPECT_STREQ(ini.ReadText("n", "x", "dflt"), "dflt");
  // ReadString has no default to fall back on and reports a missing key as null.
  EXPECT_EQ(ini.ReadString("n", "x"), nullptr);
}

std::string& DebugText() {
  static std::string s;
  return s;
}

class IniFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = ::testing::TempDir() + "runner_ini_" + std::to_string(getpid());
    (void)os::DeleteTree(dir_);
    // Just the game folder is created. The save folder does not exist yet, so a first write has to
    // create it.
    ASSERT_TRUE(os::CreateDirectories(dir_ + "/game").ok());
    FileArea_SetSaveRoot((dir_ + "/save").c_str());
    FileArea_SetBundleRoot((dir_ + "/game").c_str());
    DebugText().clear();
    // The lambda captures nothing, so it reaches the collected text through DebugText instead of
    // through the fixture.
    prev_ = Output_SetSink([](OutputChannel ch, const char* t) {
      if (ch == OutputChannel::Debug) DebugText() += t;
    });
  }
  void TearDown() override {
    Output_SetSink(prev_);
    FileArea_SetSaveRoot(nullptr);
    FileArea_SetBundleRoot(nullptr);
    (void)os::DeleteTree(dir_);
  }
  std::string Saved(const std::string& name) {
    auto r = os::ReadFile(dir_ + "/save/" + name);
    // A marker text stands for a failed read, which keeps an absent file distinct from an empty
    // one.
    return r ? *r : "<missing>";
  }
  std::string dir_;
  OutputSinkFn prev_ = nullptr;
};

TEST_F(IniFiles, ReadFromGameFolderWrittenToSaveArea) {
  ASSERT_TRUE(os::WriteFile(dir_ + "/game/options.ini", "[DEFAULT]\nTrace=1\n").ok());
  {
    // With the last argument true the read stays on the game folder even when a saved copy exists;
    // changes still go to the save area.
    IniFile ini("options.ini", true, true);
    EXPECT_EQ(ini.ReadInt("DEFAULT", "Trace", 0), 1);
    char* t = ini.Serialise();  // clean: nothing written
    MemoryManager::Free(t);
    EXPECT_EQ(Saved("options.ini"), "<missing>");
    // The change makes the object dirty, and the next Serialise then writes the file and clears
    // the flag.
    ini.WriteString("DEFAULT", "Trace", "0");
    t = ini.Serialise();
    MemoryManager::Free(t);
    EXPECT_FALSE(ini.dirty());
    EXPECT_EQ(Saved("options.ini"), "[DEFAULT]\r\nTrace=\"0\"\r\n");
  }
  // The save area's copy now wins, except for a game-folder-only read.
  EXPECT_EQ(IniFile("options.ini", true, false).ReadInt("DEFAULT", "Trace", 9), 0);
  EXPECT_EQ(IniFile("options.ini", false, false).ReadInt("DEFAULT", "Trace", 9), 0);
  EXPECT_EQ(IniFile("options.ini", true, true).ReadInt("DEFAULT", "Trace", 9), 1);
  IniFile missing("nothing.ini", true, false);
  EXPECT_TRUE(missing.sections().empty());
}

TEST_F(IniFiles, FlushCommandWritesAtOnceAndStoresNothing) {
  IniFile ini("sub/flush.ini", true, false);
  ini.WriteString("s", "k", "v");
  EXPECT_EQ(Saved("sub/flush.ini"), "<missing>");
  // Writes to SYSTEM_COMMAND return 1 like ordinary ones but are not stored, and an unknown
  // command does not touch the disk.
  EXPECT_EQ(ini.WriteString("SYSTEM_COMMAND", "OTHER", "NOW"), 1);
  EXPECT_EQ(Saved("sub/flush.ini"), "<missing>");
  EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
  EXPECT_EQ(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"), 1);
  EXPECT_EQ(Saved("sub/flush.ini"), "[s]\r\nk=\"v\"\r\n");
  EXPECT_FALSE(ini.dirty());
  // Even with nothing changed the command writes again.
  ASSERT_TRUE(os::RemoveFile(dir_ + "/save/sub/flush.ini").ok());
  ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW");
  EXPECT_EQ(Saved("sub/flush.ini"), "[s]\r\nk=\"v\"\r\n");

  // An object made from a string is never written.
  IniFile text;
  text.SetText("[a]\nb=c\n", 8);
  text.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW");
  EXPECT_EQ(Saved(""), "<missing>");
}

TEST_F(IniFiles, UnwritableSaveAreaKeepsTheChanges) {
  // A regular file is put where the save root should be, so no file can be created beneath it.
  ASSERT_TRUE(os::WriteFile(dir_ + "/blocked", "").ok());
  FileArea_SetSaveRoot((dir_ + "/blocked").c_str());
  IniFile ini("x.ini", true, false);
  ini.WriteString("s", "k", "v");
  char* t = ini.Serialise();
  EXPECT_STREQ(t, "[s]\r\nk=\"v\"\r\n");
  MemoryManager::Free(t);
  // The failed write still returned the text and left the object dirty, which lets the Serialise
  // after the root is restored try again and succeed.
  EXPECT_TRUE(ini.dirty());
  EXPECT_EQ(DebugText(), "IniFile: unable to write x.ini\n");
  FileArea_SetSaveRoot((dir_ + "/save").c_str());
  MemoryManager::Free(ini.Serialise());
  EXPECT_FALSE(ini.dirty());
  EXPECT_EQ(Saved("x.ini"), "[s]\r\nk=\"v\"\r\n");
}

TEST(OpenFileDialog, KeepsTheUtf8Name) {
  // The path comes back byte for byte as a block that the caller must free.
  char* name = OpenFileDialog_GetFileName("/home/ö/gämes/ゲーム.win");
  EXPECT_STREQ(name, "/home/ö/gämes/ゲーム.win");
  MemoryManager::Free(name);
}

}  // namespace
