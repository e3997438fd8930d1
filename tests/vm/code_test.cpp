// Code records built from CODE entries written by the entry writer (both formats), the code table,
// Code_Execute, and the source line index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bcasm.h"
#include "code_entry_writer.h"
#include "datafile_writer.h"
#include "vm/code.h"
#include "vm/errors.h"
#include "vm/line_map.h"
#include "vm_test_util.h"

namespace vmtest {
namespace {

std::vector<uint8_t> Asm(const char* text) {
  tools::Assembly a = tools::Assemble(text);
  EXPECT_TRUE(a.ok) << a.error.ToString();
  return a.code;
}

// A data file with one CODE chunk (count, offsets, entries), and the view the loader would give.
struct CodeFile {
  std::vector<uint8_t> bytes;
  CodeChunk View(bool oldFormat) const {
    CodeChunk c;
    c.file = bytes.data();
    c.fileSize = bytes.size();
    c.oldFormat = oldFormat;
    // Walk the chunks after "FORM" + length for "CODE".
    for (size_t at = 8; at + 8 <= bytes.size();) {
      uint32_t len;
      std::memcpy(&len, &bytes[at + 4], 4);
      if (std::memcmp(&bytes[at], "CODE", 4) == 0) {
        uint32_t n;
        std::memcpy(&n, &bytes[at + 8], 4);
        for (uint32_t i = 0; i < n; ++i) {
          uint32_t off;
          std::memcpy(&off, &bytes[at + 12 + 4 * i], 4);
          c.entries.push_back(off);
        }
      }
      at += 8 + len;
    }
    return c;
  }
};

template <typename Fn>
CodeFile Build(size_t entries, Fn write) {
  tools::DataFileWriter w;
  w.BeginChunk("CODE");
  std::vector<tools::Label> labels = w.OffsetList(entries);
  write(w, labels);
  w.EndChunk();
  w.WriteStringChunk();
  tools::DataFileResult r = w.Finish();
  EXPECT_TRUE(r) << r.error;
  return {r.bytes};
}

class CodeTest : public ::testing::Test {
 protected:
  void SetUp() override { old_ = RuntimeError_SetHandler(&ThrowingHandler); }
  void TearDown() override {
    Code_TableFree();
    Code_SetChunk(CodeChunk{});
    Code_SetOldExec(false);
    RuntimeError_SetHandler(old_);
  }
  RuntimeErrorHandler old_ = nullptr;
};

double RunReal(CCode* code) {
  RValue r;
  RValue_SetUndefined(&r);
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, code, &r));
  EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL);
  return r.val;
}

TEST_F(CodeTest, NewFormatSharesOneBytecodeBetweenEntries) {
  tools::CodeScript script;
  script.bytecode = Asm("push.i 1\nconv.i.v\nret.v\nsecond:\npush.i 2\nconv.i.v\nret.v\n");
  script.functions = {{"lcl_Script_first", 3, 2, 4, 0}, {"lcl_Script_second", 1, 0x1FFF, 7, 12}};
  const CodeFile f = Build(2, [&](tools::DataFileWriter& w, std::vector<tools::Label>& labels) {
    tools::WriteCodeEntries(w, {script}, &labels);
  });
  Code_SetChunk(f.View(false));
  const int32_t a = Code_AddEntry(0);
  const int32_t b = Code_AddEntry(1);
  CCode* first = Code_TableGet(a);
  CCode* second = Code_TableGet(b);
  ASSERT_TRUE(first && second);
  EXPECT_STREQ(first->name, "lcl_Script_first");
  EXPECT_EQ(first->localCount, 3u);
  EXPECT_EQ(first->argCount, 2u);
  EXPECT_EQ(first->flags, 4u);
  EXPECT_EQ(second->argCount, 0x1FFFu);
  EXPECT_EQ(second->flags, 7u);
  EXPECT_EQ(second->entryOffset, 12u);
  EXPECT_EQ(first->bytecode->code, second->bytecode->code);  // one shared bytecode
  EXPECT_EQ(first->kind, 1);
  EXPECT_EQ(first->codeIndex, 0);
  EXPECT_EQ(Code_ListHead(), second);  // linked in front
  EXPECT_EQ(Code_ListCount(), 2);
  EXPECT_EQ(RunReal(first), 1.0);
  second->flags = 0;  // runnable with a locals object
  EXPECT_EQ(RunReal(second), 2.0);
  // The constructor flag rides in bit 31 of the index.
  CCode* ctor = CCode_Create(0x80000000u | 1u);
  EXPECT_EQ(ctor->flags & kCodeConstructor, kCodeConstructor);
  EXPECT_EQ(ctor->flags & 7u, 7u);
  CCode_Destroy(ctor);
  EXPECT_EQ(Code_ListCount(), 2);
  // Records leave from the middle and the front of the list alike (the table's own leave from the
  // back at tear-down).
  CCode* extra[3] = {CCode_Create(0), CCode_Create(1), CCode_Create(0)};
  CCode_Destroy(extra[1]);
  CCode_Destroy(extra[2]);
  std::vector<CCode*> left;
  for (CCode* c = Code_ListHead(); c; c = c->next) left.push_back(c);
  EXPECT_EQ(left, (std::vector<CCode*>{extra[0], second, first}));
  CCode_Destroy(extra[0]);
  EXPECT_EQ(Code_ListHead(), second);
  EXPECT_EQ(Code_ListCount(), 2);
}

TEST_F(CodeTest, OldFormatHoldsItsOwnCode) {
  const CodeFile f = Build(1, [&](tools::DataFileWriter& w, std::vector<tools::Label>& labels) {
    tools::WriteOldCodeEntries(w, {{"lcl_Object_o_Create_0", Asm("push.d 2.5\nconv.d.v\nret.v\n")}}, &labels);
  });
  Code_SetChunk(f.View(true));
  CCode* c = Code_TableGet(Code_AddEntry(0));
  ASSERT_TRUE(c);
  EXPECT_STREQ(c->name, "lcl_Object_o_Create_0");
  EXPECT_EQ(c->entryOffset, 0u);
  EXPECT_EQ(c->localCount, 0u);
  EXPECT_EQ(c->argCount, 0u);
  EXPECT_EQ(RunReal(c), 2.5);
}

TEST_F(CodeTest, EntriesOutsideTheImageGiveNoBytecode) {
  tools::CodeScript script;
  script.bytecode = Asm("push.i 1\nconv.i.v\nret.v\n");
  script.functions = {{"lcl_Script_a", 0, 0, 4, 0}};
  CodeFile f = Build(1, [&](tools::DataFileWriter& w, std::vector<tools::Label>& labels) {
    tools::WriteCodeEntries(w, {script}, &labels);
  });
  CodeChunk view = f.View(false);
  const uint32_t entry = view.entries[0];
  Code_SetChunk(view);
  // An index beyond the chunk: no bytecode, and running it does nothing.
  CCode* beyond = Code_TableGet(Code_AddEntry(5));
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->bytecode, nullptr);
  RValue r;
  RValue_SetReal(&r, 42);
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, beyond, &r));
  EXPECT_EQ(r.val, 42.0);
  // A shared-bytecode offset pointing past the image, a name past it, an entry offset past the code.
  std::vector<uint8_t> bad = f.bytes;
  const int32_t far = 1 << 30;
  std::memcpy(&bad[entry + 12], &far, 4);
  const uint32_t farName = uint32_t(bad.size() + 10);
  std::memcpy(&bad[entry], &farName, 4);
  CodeFile badFile{bad};
  Code_SetChunk(badFile.View(false));
  CCode* c = Code_TableGet(Code_AddEntry(0));
  EXPECT_EQ(c->bytecode, nullptr);
  EXPECT_STREQ(c->name, "");
  std::vector<uint8_t> bad2 = f.bytes;
  const uint32_t past = 4096;
  std::memcpy(&bad2[entry + 16], &past, 4);
  CodeFile badFile2{bad2};
  Code_SetChunk(badFile2.View(false));
  EXPECT_EQ(Code_TableGet(Code_AddEntry(0))->bytecode, nullptr);
  // An entry cut by the end of the image.
  CodeChunk cut = f.View(false);
  cut.fileSize = entry + 10;
  Code_SetChunk(cut);
  EXPECT_EQ(Code_TableGet(Code_AddEntry(0))->bytecode, nullptr);
}

TEST_F(CodeTest, TableGrowthNullEntriesConstantsAndOldExec) {
  const CodeFile f = Build(1, [&](tools::DataFileWriter& w, std::vector<tools::Label>& labels) {
    tools::WriteOldCodeEntries(w, {{"c", Asm("push.i 9\nconv.i.v\nret.v\n")}}, &labels);
  });
  Code_SetChunk(f.View(true));
  EXPECT_EQ(Code_AddEntry(-1), 0);
  EXPECT_EQ(Code_TableGet(0), nullptr);
  EXPECT_EQ(Code_TableCapacity(), 1);  // the chunk's entry count first
  EXPECT_EQ(Code_AddEntry(0), 1);
  EXPECT_EQ(Code_TableCapacity(), 2);  // (1 * 3 + 1) / 2
  EXPECT_EQ(Code_AddEntry(0), 2);
  EXPECT_EQ(Code_TableCapacity(), 3);

  CCode* k = Code_TableGet(1);
  k->kind = 3;
  RValue_Free(&k->constant);
  k->constant.flags = 0;
  InitValueString(&k->constant, "constant");
  RValue a, b;
  RValue_SetUndefined(&a);
  RValue_SetUndefined(&b);
  Code_Execute(nullptr, nullptr, k, &a);
  Code_Execute(nullptr, nullptr, k, &b);
  EXPECT_STREQ(RValue_GetStringText(&a), "constant");
  EXPECT_STREQ(RValue_GetStringText(&b), "constant");
  EXPECT_EQ(a.str, b.str);  // copies of one record
  RValue_Free(&a);
  RValue_Free(&b);

  Code_SetOldExec(true);
  RValue r;
  RValue_SetReal(&r, -1);
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, Code_TableGet(2), &r));
  EXPECT_EQ(r.val, -1.0);
  Code_SetOldExec(false);
  EXPECT_EQ(RunReal(Code_TableGet(2)), 9.0);
  // Code_Execute clears the error mark first.
  RuntimeError_Occurred() = true;
  RunReal(Code_TableGet(2));
  EXPECT_FALSE(RuntimeError_Occurred());
}

TEST_F(CodeTest, DebugInfoGivesSourceAndLineTable) {
  tools::Assembly a = tools::Assemble("push.i 1\n.line 11\npopz.i\n.line 20\nexit\n");
  ASSERT_TRUE(a.ok) << a.error.ToString();
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{4, 11}, {8, 20}};
  EXPECT_EQ(a.lines, want);
  const CodeFile f = Build(1, [&](tools::DataFileWriter& w, std::vector<tools::Label>& labels) {
    tools::WriteOldCodeEntries(w, {{"c", a.code}}, &labels);
  });
  CodeChunk view = f.View(true);
  static const char kSource[] = "line one\nline two\nline three";
  view.sources = {kSource};
  std::vector<uint32_t> flat;
  for (auto [o, p] : a.lines) {
    flat.push_back(o);
    flat.push_back(p);
  }
  view.lineTables = {flat};
  Code_SetChunk(view);
  CCode* c = Code_TableGet(Code_AddEntry(0));
  EXPECT_STREQ(c->source, kSource);
  ASSERT_EQ(c->lineCount, 2);
  EXPECT_EQ(Code_LineEntry(c, 0), nullptr);
  const uint32_t* e = Code_LineEntry(c, 6);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[1], 11u);
  EXPECT_EQ(Code_ResolveSourceLine(e, c->source, nullptr), 2);
  EXPECT_STREQ(Code_SourceLineText(e, c->source), "line two");
  EXPECT_EQ(Code_ResolveSourceLine(Code_LineEntry(c, 100), c->source, nullptr), 3);
  EXPECT_STREQ(Code_SourceLineText(Code_LineEntry(c, 100), c->source), "line three");
}

// --- source line index -----------------------------------------------------------------------

int32_t LineOf(const char* source, uint32_t position, std::string* name = nullptr) {
  const uint32_t entry[2] = {0, position};
  char* n = nullptr;
  const int32_t line = Code_ResolveSourceLine(entry, source, name ? &n : nullptr);
  if (name) {
    *name = n ? n : "";
    StrFree(n);
  }
  return line;
}

TEST(LineMap, LinesWithoutMarkersCountFromOne) {
  static const char kText[] = "a\nbb\nccc";
  EXPECT_EQ(LineOf(kText, 0), 1);
  EXPECT_EQ(LineOf(kText, 1), 2);  // the line feed opens the next range
  EXPECT_EQ(LineOf(kText, 3), 2);
  EXPECT_EQ(LineOf(kText, 4), 3);
  EXPECT_EQ(LineOf(kText, 7), 3);
  EXPECT_EQ(LineOf(kText, 8), -1);  // past the end
  EXPECT_EQ(LineOf(kText, 0xFFFFFFFFu), -1);
  std::string name = "x";
  LineOf(kText, 4, &name);
  EXPECT_EQ(name, "");
  EXPECT_EQ(Code_ResolveSourceLine(nullptr, kText, nullptr), -1);
  EXPECT_STREQ(Code_SourceLineText(nullptr, kText), "<unknown source line>");
}

TEST(LineMap, MarkersNameTheLinesAfterThem) {
  static const char kText[] = "#line first 50\nx\n #line scr_b 10\ny\nz";
  std::string name;
  EXPECT_EQ(LineOf(kText, 0, &name), 1);  // a marker on the first line is none
  EXPECT_EQ(name, "");
  EXPECT_EQ(LineOf(kText, 15, &name), 2);
  EXPECT_EQ(LineOf(kText, 16, &name), 10);  // the line feed opening the marker's own line
  EXPECT_EQ(LineOf(kText, 17, &name), 10);
  EXPECT_EQ(name, "scr_b");
  EXPECT_EQ(LineOf(kText, 33, &name), 11);
  EXPECT_EQ(LineOf(kText, 35, &name), 12);
  EXPECT_EQ(name, "scr_b");
}

TEST(LineMap, EachTextIsIndexedOnce) {
  static const char kText[] = "one\ntwo";
  const int32_t before = Code_SourceIndexCount();
  LineOf(kText, 0);
  LineOf(kText, 5);
  EXPECT_EQ(Code_SourceIndexCount(), before + 1);
}

TEST(LineMap, AForgottenTextsAddressIsIndexedAnew) {
  char text[] = "a\n #line one 5\nb\n #line two 9\nc";
  const int32_t before = Code_SourceIndexCount();
  std::string name;
  EXPECT_EQ(LineOf(text, 20, &name), 9);
  EXPECT_EQ(name, "two");
  Code_ForgetSource(text);  // the names' copies go with the index
  EXPECT_EQ(Code_SourceIndexCount(), before);
  std::memcpy(text, "a\nb\nc\nd\ne", 10);  // another text at the same address
  EXPECT_EQ(LineOf(text, 8, &name), 5);
  EXPECT_EQ(name, "");
  Code_ForgetSource(text);
  Code_ForgetSource(text);  // no longer indexed: nothing happens
  Code_ForgetSource(nullptr);
  EXPECT_EQ(Code_SourceIndexCount(), before);
}

// A new code chunk (a relaunch) forgets its predecessor's texts: the next file's text may be
// given the same address.
TEST(LineMap, ANewChunkForgetsTheTextsOfTheOldOne) {
  char text[] = "a\n #line one 5\nb\n #line two 9\nc";
  const int32_t before = Code_SourceIndexCount();
  CodeChunk first;
  first.sources = {nullptr, text};
  Code_SetChunk(std::move(first));
  EXPECT_EQ(LineOf(text, 20), 9);
  std::memcpy(text, "a\nb\nc\nd\ne", 10);
  CodeChunk second;
  second.sources = {text};
  Code_SetChunk(std::move(second));
  EXPECT_EQ(Code_SourceIndexCount(), before);
  EXPECT_EQ(LineOf(text, 8), 5);
  Code_SetChunk(CodeChunk{});
  EXPECT_EQ(Code_SourceIndexCount(), before);
}

TEST(LineMap, LongLinesAreCutWithoutSplittingACharacter) {
  std::string text = "x\n";
  for (int i = 0; i < 200; ++i) text += "\xE2\x82\xAC";  // 600 bytes of euro signs
  const uint32_t entry[2] = {0, 5};
  const std::string line = Code_SourceLineText(entry, text.c_str());
  EXPECT_EQ(line.size(), 255u);  // 85 whole characters
  EXPECT_EQ(line.substr(252), "\xE2\x82\xAC");
  const uint32_t far[2] = {0, 100000};
  EXPECT_EQ(std::string(Code_SourceLineText(far, text.c_str())).size(), 255u);
}

// Marker numbers are clamped to 0..INT32_MAX, up to the ones strtoll saturates, and the lines
// after them count on from there without overflowing: no real line is -1, the answer for none.
TEST(LineMap, MarkerNumbersAreClampedToLinesOfZeroOrMore) {
  const struct {
    const char* number;
    int32_t line, next;
  } cases[] = {
      {"-99999999955555555599", 0, 1},
      {"-9223372036854775808", 0, 1},
      {"-2147483649", 0, 1},
      {"-2", 0, 1},
      {"-1", 0, 1},
      {"0", 0, 1},
      {"2147483647", INT32_MAX, INT32_MAX},
      {"9223372036854775807", INT32_MAX, INT32_MAX},
      {"99999999999999999999999", INT32_MAX, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string text = std::string("a\n #line m ") + c.number + "\nb\nc";
    std::string name;
    EXPECT_EQ(LineOf(text.c_str(), 3, &name), c.line);  // the marker's own line
    EXPECT_EQ(name, "m");
    EXPECT_EQ(LineOf(text.c_str(), uint32_t(text.rfind('b'))), c.next);
    Code_ForgetSource(text.c_str());
  }
  // A marker with no name and a negative number (a fuzzed text): its lines count from 0.
  static const char kUnnamed[] = "a\n #line  -5\nb\nc";
  std::string name = "?";
  EXPECT_EQ(LineOf(kUnnamed, 3, &name), 0);
  EXPECT_EQ(name, "");
  EXPECT_EQ(LineOf(kUnnamed, 13), 1);
}

TEST(LineMap, AMarkerCutByTheEndOfTheTextIsNoMarker) {
  // The line feed is the last character: nothing past the terminator is read for "#line ".
  std::vector<char> text = {'a', '\n', 0};
  const uint32_t entry[2] = {0, 1};
  EXPECT_EQ(Code_ResolveSourceLine(entry, text.data(), nullptr), 2);
  std::vector<char> partial = {'a', '\n', ' ', '#', 'l', 'i', 0};
  EXPECT_EQ(Code_ResolveSourceLine(entry, partial.data(), nullptr), 2);
  std::vector<char> bare = {'a', '\n', ' ', '#', 'l', 'i', 'n', 'e', ' ', 0};
  std::string name = "?";
  char* n = nullptr;
  EXPECT_EQ(Code_ResolveSourceLine(entry, bare.data(), &n), 0);  // no number reads as 0
  EXPECT_STREQ(n, "");
  StrFree(n);
}

// The crash report's walk over the text gives the index's line at every position.
TEST(LineMap, TheWalkWithoutTheIndexGivesTheSameLines) {
  static const char* const kTexts[] = {
      "",
      "a\nbb\nccc",
      "#line first 50\nx\n #line scr_b 10\ny\nz",
      "a\n #line one 5\nb\n #line two 9\nc\n",
      "\n\n\n",
      "x\n\xE2\x82\xAC\xE2\x82\nq\xF0\x9F\x98\x80\n\xC3\n\xFF\x80z",  // whole, cut and stray bytes
      "a\n #line big 99999999999999999999\nb\n #line neg -7\nc\n #line low -99999999999\nd",
      "a\n #line far\n 12\nb\n #line none x\nc\n #line +3\nd\n #line ",
      "a\n\n#line notmarker 4\nb",  // the marker starts at the line's second byte only
  };
  for (const char* text : kTexts) {
    const uint32_t length = uint32_t(std::strlen(text));
    for (uint32_t p = 0; p <= length + 2; ++p) {
      const uint32_t entry[2] = {0, p};
      EXPECT_EQ(Code_ResolveSourceLineByWalk(entry, text), Code_ResolveSourceLine(entry, text, nullptr))
          << "position " << p << " of \"" << text << "\"";
    }
    const uint32_t far[2] = {0, 0xFFFFFFFFu};
    EXPECT_EQ(Code_ResolveSourceLineByWalk(far, text), -1);
  }
  EXPECT_EQ(Code_ResolveSourceLineByWalk(nullptr, "a"), -1);
  const uint32_t entry[2] = {0, 0};
  EXPECT_EQ(Code_ResolveSourceLineByWalk(entry, nullptr), -1);
}

}  // namespace
}  // namespace vmtest
