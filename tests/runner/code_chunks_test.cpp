// STRG, CODE, VARI and FUNC: chain patching in both formats, the old-opcode rewrite, fatal
// names and hostile chains.
#include <gtest/gtest.h>

#include "chunk_test_util.h"
#include "runner/chunk_readers_internal.h"
#include "vm/bytecode.h"
#include "vm/code.h"

using namespace chunk_test;

namespace {

// -1 means that test_record was not called, -2 that it was called without an argument or with one
// that is not a real.
double g_Recorded = -1;
void TestRecord(RValue& result, void*, void*, int32_t argc, RValue* args) {
  g_Recorded = argc > 0 && args[0].kind == VALUE_REAL ? args[0].val : -2;
  result.kind = VALUE_REAL;
  result.val = 0;
}

class CodeChunksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    // Has to come after ResetAll, which resets the builtin table. Tests that call ResetAll again
    // repeat this registration for the same reason.
    vm::FunctionAdd("test_record", TestRecord, 1);
    g_Recorded = -1;
  }
  void TearDown() override {
    // Undoes the replacement made by ZeroNameEndsNewVariAndUnknownNamesAreFatal, so that later
    // tests get the default name service.
    Chunks_ResetVariableNameService();
    ResetAll();
  }

  // Assembles the programs into a data file; the format choice also sets the GEN8 version, 15 for
  // new and 14 for old. Names in `extra` get an entry even when no program uses them.
  std::vector<uint8_t> File(const std::vector<tools::CodeProgram>& programs, bool newFormat,
                            const std::vector<std::string>& extra = {}) {
    return Build(
        [&](tools::DataFileWriter& w) {
          tools::VariHeader h{2, 0, 1};
          const tools::CodeChunksResult r = tools::WriteCodeChunks(w, programs, newFormat, h, extra);
          // Leaves only the lambda on failure; Build still finishes the file, and the test goes on
          // with the failure recorded.
          ASSERT_TRUE(r.ok) << r.error;
        },
        newFormat ? 15 : 14);
  }

  static uint32_t WordAt(uint32_t fileOffset) {
    uint32_t v;
    // Copied with memcpy because a file offset need not be aligned for a 32-bit read.
    std::memcpy(&v, Loader_Image() + fileOffset, 4);
    return v;
  }
  // File offset of the bytecode of code entry i.
  static uint32_t BytecodeOf(uint32_t i) {
    const uint8_t* image = Loader_Image();
    uint32_t entry;
    std::memcpy(&entry, Code().codeTable + 4ull * i, 4);
    // An old entry is a name and a length, 8 bytes, followed directly by its bytecode.
    if (!Gen8().newCodeFormat) return entry + 8;
    int32_t rel;
    std::memcpy(&rel, image + entry + 12, 4);
    // In the new format the signed distance at entry + 12 counts from its own position. A distance
    // of 8 therefore gives entry + 20, and a negative one reaches bytecode stored ahead of the
    // entry.
    return uint32_t(int64_t(entry) + 12 + rel);
  }
};

constexpr const char* kProgram =
    "push.d 7\n"
    "pop.v.d global.score\n"
    "push.v global.score\n"
    "call.i test_record, 1\n"
    "pop.v.v global.sink\n"
    "exit.i\n";

// The 7 goes through global.score before it reaches test_record, so it arrives only if the write
// and the read were patched to the same slot. The four patched uses are score twice, sink once and
// test_record once.
TEST_F(CodeChunksTest, AssembledProgramRunsInBothFormats) {
  for (bool newFormat : {true, false}) {
    SCOPED_TRACE(newFormat ? "new" : "old");
    ResetAll();
    vm::FunctionAdd("test_record", TestRecord, 1);
    g_Recorded = -1;
    const LoadResult r = Load(File({{"main", kProgram}}, newFormat));
    ASSERT_TRUE(r.first && r.second);
    EXPECT_EQ(Code().nameLookups, 3u);  // score, sink, test_record: once per entry
    EXPECT_EQ(Code().patchedUses, 4u);
    vm::CCode* code = vm::CCode_Create(0);
    ASSERT_NE(code, nullptr);
    RValue result{};
    vm::Code_Execute(nullptr, nullptr, code, &result);
    EXPECT_DOUBLE_EQ(g_Recorded, 7.0);
    vm::CCode_Destroy(code);
  }
}

TEST_F(CodeChunksTest, NewFormatPatchesSlotsAndFunctionIds) {
  ASSERT_TRUE(Load(File({{"a", "push.v global.score\npush.v global.score\ncall.i test_record, 1\n"
                                 "break.i pushref, test_record\nexit.i\n"}},
                        true, {"unused"}))
                  .second);
  // Each instruction here takes a word plus an operand word, so the operands lie at +4, +12, +20
  // and +28: two pushes, the call and the break.
  const uint32_t base = BytecodeOf(0);
  // push.v global.score: word, operand; the slot keeps the operand's top five bits.
  const uint32_t slot = 100000;  // first name the stand-in map saw
  // The mask keeps the low 27 bits, where the slot is stored.
  EXPECT_EQ(WordAt(base + 4) & 0x07FFFFFFu, slot);
  EXPECT_EQ(WordAt(base + 12) & 0x07FFFFFFu, slot);
  EXPECT_EQ(WordAt(base + 4) & 0xF8000000u, WordAt(base + 12) & 0xF8000000u);
  EXPECT_NE(WordAt(base + 4) & 0xF8000000u, 0u);  // the instance bits survive
  int32_t id = -1;
  ASSERT_TRUE(vm::FunctionFind("test_record", &id));
  EXPECT_EQ(WordAt(base + 20), uint32_t(id));                          // call: plain id
  EXPECT_EQ(WordAt(base + 28), uint32_t(id) | vm::kPushRefFunctionTag);  // after 0xFFF5
  // "unused" has no use: its slot exists, nothing was patched for it.
  EXPECT_EQ(Code().patchedUses, 4u);
  // Three names are looked up, score, unused and test_record, while the four patches are two for
  // score and two for test_record.
  EXPECT_EQ(Code().nameLookups, 3u);
}

TEST_F(CodeChunksTest, OldFormatRewritesOpcodes) {
  ASSERT_TRUE(Load(File({{"a", "push.d 1\npush.d 2\nset.eq.d.d\nexit.i\n"}}, false)).second);
  const uint32_t base = BytecodeOf(0);
  // Each push.d is a 4-byte word with an 8-byte double, so two of them put the comparison at byte
  // 24.
  const uint32_t set = WordAt(base + 24);
  EXPECT_EQ(set >> 24, 0x15u);
  EXPECT_EQ((set >> 8) & 0xFFu, 3u);  // old 0x13: comparison kind 3
  EXPECT_EQ(WordAt(base) >> 24, 0xC0u);
}

TEST_F(CodeChunksTest, OldFormatEncoderRoundTrips) {
  // The resolver answers 0 for any name, as this test compares only encodings and never runs the
  // code.
  tools::Assembly a = tools::Assemble("push.d 1\npush.d 2\nset.lt.d.d\npop.v.v self.x\nexit.i\n",
                                      [](tools::NameKind, std::string_view) { return 0; });
  ASSERT_TRUE(a.ok);
  std::vector<uint8_t> old = a.code;
  std::string error;
  ASSERT_TRUE(tools::EncodeOldFormat(old, &error)) << error;
  // The comparison word starts at byte 24 and is little-endian, so its opcode, the top byte, is
  // byte 27.
  EXPECT_EQ(old[27], 0x11);  // set.lt is old opcode 0x11
  vm::Bytecode_RewriteOldFormat(old.data(), old.size());
  EXPECT_EQ(old, a.code);
  std::vector<uint8_t> popz = tools::Assemble("popz.v\n").code;
  // popz has no counterpart in the old encoding, so the encoder has to report failure.
  EXPECT_FALSE(tools::EncodeOldFormat(popz, &error));
}

// Hand-made VARI chunks: old format, the same name twice; new format, a zero name ends it.
TEST_F(CodeChunksTest, VariEntryRules) {
  // Old: two entries for "score", each with one use.
  tools::DataFileWriter w;
  tools::Gen8Fields g;
  g.format_version = 14;
  tools::WriteGen8Versioned(w, g);
  w.BeginChunk("CODE");
  std::vector<tools::Label> entries = w.OffsetList(1);
  w.Bind(entries[0]);
  w.StringRef("a");
  // Length of the bytecode: two instructions of 8 bytes each.
  w.U32(16);
  const uint64_t code = w.Offset();
  w.U32(0xC0050000u | vm::kInstrOperandFlag);  // push.v (old opcode 0 with operand)
  w.U32(0);
  w.U32(0xC0050000u | vm::kInstrOperandFlag);
  w.U32(0);
  w.EndChunk();
  w.BeginChunk("VARI");
  // An old VARI chunk has no header. Each entry is a name, a use count and the file offset of the
  // first use, which points at the instruction word; the slot is written into the operand 4 bytes
  // further on.
  w.StringRef("score");
  w.U32(1);
  w.U32(uint32_t(code));
  w.StringRef("score");
  w.U32(1);
  w.U32(uint32_t(code + 8));
  w.StringRef("other");
  w.U32(0);
  w.U32(0);
  w.EndChunk();
  w.WriteStringChunk();
  ASSERT_TRUE(Load(w.Finish().bytes).second);
  EXPECT_EQ(WordAt(uint32_t(code + 4)), 100000u);
  // The second entry for "score" gets the slot of the first, and the name is listed once. "other"
  // is listed although it has no uses.
  EXPECT_EQ(WordAt(uint32_t(code + 12)), 100000u);
  EXPECT_EQ(Chunks_OldFormatVariableNames(), (std::vector<std::string>{"score", "other"}));
}

std::vector<std::string> g_Names;
void RecordResize(uint32_t, uint32_t) {}
// Logs each lookup and then numbers it by the size of the log, so the first name gets 100001. Only
// "missing" is answered with -1, the value for an unknown name.
int32_t RecordFind(const char* name) {
  g_Names.emplace_back(name);
  return std::string(name) == "missing" ? -1 : 100000 + int32_t(g_Names.size());
}
int32_t NoBuiltin(const char*) { return -1; }

TEST_F(CodeChunksTest, ZeroNameEndsNewVariAndUnknownNamesAreFatal) {
  g_Names.clear();
  Chunks_SetVariableNameService({RecordResize, RecordFind, NoBuiltin});
  // Writes a new-format VARI chunk: three header words, then 20-byte entries of a name and 16 more
  // bytes. A null `second` becomes a zero name, so the log shows whether the reader went on to
  // "never".
  auto file = [](const char* second) {
    return Build([&](tools::DataFileWriter& w) {
      w.BeginChunk("CODE");
      w.U32(0);
      w.EndChunk();
      w.BeginChunk("VARI");
      w.U32(1);
      w.U32(0);
      w.U32(0);
      w.StringRef("first");
      w.Fill(16);
      if (second) w.StringRef(second);
      else w.Null();
      w.Fill(16);
      w.StringRef("never");
      w.Fill(16);
      w.EndChunk();
    });
  };
  ASSERT_TRUE(Load(file(nullptr)).second);
  EXPECT_EQ(g_Names, (std::vector<std::string>{"first"}));

  ResetAll();
  Capture c;
  // RecordFind has to be still installed after ResetAll, since it is what makes "missing" fail.
  const LoadResult r = Load(file("missing"));
  EXPECT_FALSE(r.first);
  EXPECT_FALSE(r.second);
  EXPECT_EQ(::Run().ExitCode, 1);
  EXPECT_TRUE(c.Has("Error on load\nUnable to find variable missing\n")) << c.text;
}

TEST_F(CodeChunksTest, UnknownFunctionIsFatal) {
  Capture c;
  // FUNC is handled by the second walk, so the first one succeeds here, whereas an unknown
  // variable already stops the first walk.
  const LoadResult r = Load(File({{"a", "call.i no_such_function, 0\nexit.i\n"}}, true));
  EXPECT_TRUE(r.first);
  EXPECT_FALSE(r.second);
  EXPECT_EQ(::Run().ExitCode, 1);
  EXPECT_TRUE(c.Has("Error on load\nUnable to find function no_such_function\n")) << c.text;
}

// Hostile chains and tables: each is refused with a message naming chunk and field.
TEST_F(CodeChunksTest, HostileTablesAndChainsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(tools::DataFileWriter&)> body;
    const char* message;
  };
  // One code entry with a single 8-byte instruction, so the VARI and FUNC cases have some real
  // bytecode to be checked against.
  auto codeWithUse = [](tools::DataFileWriter& w) {
    w.BeginChunk("CODE");
    std::vector<tools::Label> e = w.OffsetList(1);
    w.Bind(e[0]);
    w.StringRef("a");
    w.U32(8);
    w.U16(0);
    w.U16(0);
    w.I32(8);  // bytecode right after this entry
    w.U32(0);
    w.U32(0xC0050000u | vm::kInstrOperandFlag);
    w.U32(0);
    w.EndChunk();
  };
  const Case cases[] = {
      {"string count",
       [](tools::DataFileWriter& w) {
         w.BeginChunkRaw("STRG");
         w.U32(0x10000000);
         w.EndChunk();
       },
       "Error: chunk STRG: string count 268435456 runs past the chunk"},
      {"code entry outside",
       [](tools::DataFileWriter& w) {
         w.BeginChunk("CODE");
         w.U32(1);
         w.U32(4);
         w.EndChunk();
       },
       "Error: chunk CODE: entry 0 at offset 4 lies outside the chunk"},
      {"code length",
       [](tools::DataFileWriter& w) {
         w.BeginChunk("CODE");
         std::vector<tools::Label> e = w.OffsetList(1);
         w.Bind(e[0]);
         w.StringRef("a");
         // Claims 4000 bytes, while only the 12 remaining bytes of the entry follow.
         w.U32(4000);
         w.Fill(12);
         w.EndChunk();
       },
       "Error: chunk CODE: bytecode of entry 0 (4000 bytes) lies outside the chunk"},
      {"chain outside bytecode",
       [&](tools::DataFileWriter& w) {
         codeWithUse(w);
         w.BeginChunk("VARI");
         w.Fill(12);
         w.StringRef("v");
         w.Fill(8);
         w.U32(1);
         w.U32(8);  // the FORM header, not bytecode
         w.EndChunk();
       },
       "Error: chunk VARI: use 0 of \"v\" at offset 8 lies outside the bytecode"},
      {"occurrence count",
       [&](tools::DataFileWriter& w) {
         codeWithUse(w);
         w.BeginChunk("FUNC");
         w.U32(1);
         w.StringRef("test_record");
         // Three uses of an instruction word plus operand would need 24 bytes, and the file has 8
         // bytes of bytecode.
         w.U32(3);
         w.U32(0);
         w.EndChunk();
       },
       "Error: chunk FUNC: occurrence count 3 of \"test_record\" exceeds the bytecode (8 bytes)"},
      {"function count",
       [&](tools::DataFileWriter& w) {
         w.BeginChunk("FUNC");
         w.U32(5);
         w.EndChunk();
       },
       "Error: chunk FUNC: function count 5 runs past the chunk"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ResetAll();
    vm::FunctionAdd("test_record", TestRecord, 1);
    // A new capture for each case, so a message from an earlier case cannot satisfy the check.
    Capture c;
    const LoadResult r = Load(Build(k.body));
    // Which walk refuses depends on the chunk, so the test asks only that they do not both
    // succeed.
    EXPECT_FALSE(r.first && r.second);
    EXPECT_TRUE(c.Has(k.message)) << c.text;
  }
}

TEST_F(CodeChunksTest, StringsAreKept) {
  uint32_t hello = 0;
  ASSERT_TRUE(Load(Build([&](tools::DataFileWriter& w) {
                // Build runs this lambda before Load sees the bytes, so `hello` is set by the time
                // the checks below use it. The two strings get consecutive indices.
                hello = w.StringIndex("hello");
                w.StringIndex("world");
              })).second);
  EXPECT_STREQ(Strings_Get(hello), "hello");
  EXPECT_STREQ(Strings_Get(hello + 1), "world");
  // Valid indices end at stringCount - 1; the count itself gives null.
  EXPECT_EQ(Strings_Get(Code().stringCount), nullptr);
}

}  // namespace
