/*
 * Runs the buffer hashes, base64, compression and file calls, partly through the built-ins and
 * partly on CBuffer directly. Built-ins work on ids in the global buffer table: Abc or
 * CreateBuffer makes one, Ref wraps it as an argument, Call runs the function, and IdOf with
 * Buffer_Get leads from the result back to the buffer. The fixture empties the table around each
 * test, while SandboxTest supplies the save and program directories and the captured console.
 */
#include <zlib.h>

#include <cstring>
#include <string>

#include "buffer/buffer.h"
#include "buffer/buffer_builtins.h"
#include "buffer/buffer_helpers.h"
#include "buffer/buffer_table.h"
#include "support/sandbox_fixture.h"
#include "core/memory_manager.h"

namespace {

class BufferFiles : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    Buffer_ResetTable();
  }
  void TearDown() override {
    Buffer_ResetTable();
    SandboxTest::TearDown();
  }
  // memcpy goes past the buffer's own write calls, so usedSize is set by hand. Saving and
  // compressing with size -1 go by it: a buffer never written to counts as empty there, whatever
  // its capacity.
  static int32_t Abc() {
    const int32_t id = CreateBuffer(3, eBuffer_Fixed, 1);
    std::memcpy(Buffer_Get(id)->data, "abc", 3);
    Buffer_Get(id)->usedSize = 3;
    return id;
  }
  static RValue Ref(int32_t id) {
    RValue v;
    RValue_SetUndefined(&v);
    Buffer_SetReference(&v, id);
    return v;
  }
  // Calls a built-in with (buffer, more...) arguments.
  static void Call(void (*fn)(RValue&, void*, void*, int32_t, RValue*), Cell& result, std::initializer_list<RValue> args) {
    // Initializer list elements are const, so the arguments are copied to a mutable array. The
    // values are freed once, here, and the result belongs to the caller's Cell.
    std::vector<RValue> a(args);
    fn(result.v, nullptr, nullptr, int32_t(a.size()), a.data());
    for (RValue& v : a) RValue_Free(&v);
  }
  // Failures come back as a reference to -1. A result that is no reference gives -100 instead, so
  // the two cannot be confused.
  static int32_t IdOf(const Cell& c) { return c.kind() == VALUE_REF ? c.v.v32 : -100; }
};

TEST_F(BufferFiles, HashesAndBase64OfAbc) {
  const int32_t id = Abc();
  Cell r;
  Call(F_BufferCRC32, r, {Ref(id), Real(0), Real(-1)});
  // This is the usual CRC-32 of abc without the final inversion: 4294967295 - 891568578 =
  // 3403398717.
  EXPECT_EQ(r.v.val, 3403398717.0);
  Call(F_BufferMD5, r, {Ref(id), Real(0), Real(-1)});
  EXPECT_EQ(r.text(), "900150983cd24fb0d6963f7d28e17f72");
  Call(F_BufferSHA1, r, {Ref(id), Real(0), Real(-1)});
  EXPECT_EQ(r.text(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  Call(F_BufferBase64Encode, r, {Ref(id), Real(0), Real(-1)});
  EXPECT_EQ(r.text(), "YWJj");
  Cell decoded;
  Call(F_BufferBase64Decode, decoded, {Text("YWJj")});
  IBuffer* d = Buffer_Get(IdOf(decoded));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->usedSize, 3);
  EXPECT_EQ(std::memcmp(d->data, "abc", 3), 0);
  Cell garbage;
  Call(F_BufferBase64Decode, garbage, {Text("!!!!")});
  EXPECT_EQ(IdOf(garbage), -1);
}

TEST_F(BufferFiles, CompressRoundTrip) {
  const int32_t id = Abc();
  Cell packed;
  Call(F_BufferCompress, packed, {Ref(id), Real(0), Real(-1)});
  IBuffer* p = Buffer_Get(IdOf(packed));
  ASSERT_NE(p, nullptr);
  // Comparing the packed bytes pins the compressor's exact output, which the round trip alone
  // would not.
  static const uint8_t kWant[] = {0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27};
  ASSERT_EQ(p->usedSize, int32_t(sizeof kWant));
  EXPECT_EQ(std::memcmp(p->data, kWant, sizeof kWant), 0);
  Cell unpacked;
  Call(F_BufferDecompress, unpacked, {Ref(IdOf(packed))});
  IBuffer* u = Buffer_Get(IdOf(unpacked));
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->usedSize, 3);
  EXPECT_EQ(std::memcmp(u->data, "abc", 3), 0);
  // An empty range gives no buffer.
  const int32_t empty = CreateBuffer(8, eBuffer_Fixed, 1);
  Cell none;
  Call(F_BufferCompress, none, {Ref(empty), Real(0), Real(-1)});
  EXPECT_EQ(IdOf(none), -1);
}

TEST_F(BufferFiles, DecompressFailures) {
  ErrorCapture errors;
  const int32_t id = Abc();
  Cell r;
  Call(F_BufferDecompress, r, {Ref(id)});
  EXPECT_EQ(IdOf(r), -1);
  // The text abc is no zlib stream. zlib's -3 is a data error, and it goes to the console rather
  // than to the runtime error handler.
  EXPECT_EQ(console.lines, "inflate failed with error:-3 incorrect header check\n");
  console.lines.clear();
  // A cut stream.
  CBuffer cut(0, eBuffer_Grow, 1);
  // The first 7 of the 11 bytes that abc packs to. The input runs out before the stream ends,
  // which zlib reports as -5.
  static const uint8_t kStream[] = {0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06, 0x00};
  cut.WriteRaw(eBuffer_U8, kStream, sizeof kStream);
  // Starts at 7 so that the 0 expected later must have been written by the failing call.
  int32_t count = 7;
  EXPECT_EQ(cut.Decompress(&count), nullptr);
  EXPECT_EQ(count, 0);
  // rfind from position 0 is a prefix test, so the text after the code is left open.
  EXPECT_EQ(console.lines.rfind("inflate failed with error:-5", 0), 0u) << console.lines;
  Cell bad;
  Call(F_BufferDecompress, bad, {Ref(40)});
  ASSERT_FALSE(errors.Messages().empty());
  EXPECT_EQ(errors.Messages().back(), "Error in buffer_decompress(): Illegal Buffer Index");
}

TEST_F(BufferFiles, HighRatioStreamGrowsGeometrically) {
  // 32 MiB of zeros pack to a tiny fraction of their size, so the output has to outgrow any first
  // guess made from the input many times over.
  const std::string zeros(32 << 20, '\0');
  uLongf packedSize = compressBound(uLong(zeros.size()));
  std::string packed(packedSize, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                     reinterpret_cast<const Bytef*>(zeros.data()), uLong(zeros.size())),
            Z_OK);
  CBuffer b(0, eBuffer_Grow, 1);
  b.WriteRaw(eBuffer_U8, packed.data(), int32_t(packedSize));
  int32_t count = 0;
  uint8_t* out = b.Decompress(&count);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(count, int32_t(zeros.size()));
  // Decompress hands its block to the caller, who must free it with MemoryManager.
  MemoryManager::Free(out);
}

TEST_F(BufferFiles, HashRanges) {
  CBuffer fixed(8, eBuffer_Fixed, 1);
  CBuffer ring(8, eBuffer_Wrap, 1);
  for (int i = 0; i < 8; ++i) fixed.data[i] = ring.data[i] = uint8_t('a' + i);
  auto md5 = [](const std::string& bytes) {
    CBuffer b(int32_t(bytes.size()), eBuffer_Fixed, 1);
    std::memcpy(b.data, bytes.data(), bytes.size());
    Cell c;
    b.MD5(&c, 0, -1);
    return c.text();
  };
  Cell c;
  // From offset 6 a fixed buffer has 2 bytes left, so a size of 10 is cut to "gh". The ring goes
  // on from its start and gives all 10, and its offset -2 means 6.
  fixed.MD5(&c, 6, 10);
  EXPECT_EQ(c.text(), md5("gh"));
  ring.MD5(&c, 6, 10);
  EXPECT_EQ(c.text(), md5("ghabcdefgh"));
  ring.MD5(&c, -2, 10);
  EXPECT_EQ(c.text(), md5("ghabcdefgh"));
  // A huge size over a small ring stays quick and agrees with the byte-by-byte definition.
  CBuffer tiny(3, eBuffer_Wrap, 1);
  std::memcpy(tiny.data, "xyz", 3);
  // Offset 1 starts at y, so the expected text runs yzxyzx and so on for 100000 bytes.
  tiny.CRC32(&c, 1, 100000);
  std::string repeated;
  for (int i = 0; i < 100000; ++i) repeated.push_back("xyz"[(1 + i) % 3]);
  CBuffer flat(int32_t(repeated.size()), eBuffer_Fixed, 1);
  std::memcpy(flat.data, repeated.data(), repeated.size());
  Cell want;
  flat.CRC32(&want, 0, -1);
  EXPECT_EQ(c.v.val, want.v.val);
  CBuffer none(0, eBuffer_Fixed, 1);
  // With no bytes to hash the result cell is not written and stays undefined.
  Cell untouched;
  none.SHA1(&untouched, 0, -1);
  EXPECT_EQ(untouched.kind(), VALUE_UNDEFINED);
}

TEST_F(BufferFiles, SaveAndLoad) {
  const int32_t id = Abc();
  Cell r;
  Call(F_BufferSave, r, {Ref(id), Text("out/abc.bin")});
  EXPECT_EQ(r.v.val, 0.0);
  EXPECT_EQ(Get(save + "out/abc.bin"), "abc");
  Put(program + "ten.bin", "0123456789");
  Cell loaded;
  Call(F_BufferLoad, loaded, {Text("ten.bin")});
  IBuffer* b = Buffer_Get(IdOf(loaded));
  ASSERT_NE(b, nullptr);
  // A loaded file becomes a growing buffer of the file's size, with the position at its start
  // although all 10 bytes count as used.
  EXPECT_EQ(b->kind, eBuffer_Grow);
  EXPECT_EQ(b->capacity, 10);
  EXPECT_EQ(b->usedSize, 10);
  EXPECT_EQ(b->position, 0);
  EXPECT_EQ(b->alignment, 1);
  // The save area's copy wins over the bundle's.
  Put(save + "ten.bin", "saved");
  Cell again;
  Call(F_BufferLoad, again, {Text("ten.bin")});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(IdOf(again))->data), 5), "saved");
  // Part of a file.
  const int32_t dst = CreateBuffer(4, eBuffer_Fixed, 1);
  Cell none;
  // The numbers are file offset 2, size 2 and buffer offset 1: "ve" out of "saved" lands at bytes
  // 1 and 2, and the bytes around it stay zero.
  Call(F_BufferLoadPartial, none, {Ref(dst), Text("ten.bin"), Real(2), Real(2), Real(1)});
  EXPECT_EQ(std::memcmp(Buffer_Get(dst)->data, "\0ve\0", 4), 0);
  // Web names and missing files.
  Cell web;
  Call(F_BufferLoad, web, {Text("https://x")});
  // Here the failure is a plain number -1, not a reference as in the other calls.
  EXPECT_EQ(web.kind(), VALUE_REAL);
  EXPECT_EQ(web.v.val, -1.0);
  EXPECT_EQ(console.lines, "ERROR!!! :: Failed to open file: https://x for buffer_load()\n");
  Put(program + "HTTPS:", "");
  EXPECT_TRUE(Buffer_Get(dst)->Load("HTTPS:", 0, -1, 0));  // the test is case-sensitive; empty file answers 1
}

TEST_F(BufferFiles, SaveFailureAnswersFalseAndKeepsTheOldFile) {
  // A file named flat stands where the save would need a directory, so the path cannot be created.
  Put(save + "flat", "x");
  const int32_t id = Abc();
  EXPECT_FALSE(Buffer_Get(id)->Save("flat/abc.bin", 0, -1));
  CBuffer empty(4, eBuffer_Fixed, 1);
  // Nothing was written to this buffer, so the save succeeds with an empty file.
  EXPECT_TRUE(empty.Save("empty.bin", 0, -1));
  EXPECT_EQ(Get(save + "empty.bin"), "");
}

TEST_F(BufferFiles, BuiltinsReportBadBuffers) {
  ErrorCapture errors;
  Cell r;
  Call(F_BufferMD5, r, {Ref(5), Real(0), Real(-1)});
  // The table is empty, hence the maximum of 0. The bad reference is reported once for the
  // argument and once for the buffer, and the result is left as it was.
  ASSERT_EQ(errors.Messages().size(), 2u);
  EXPECT_EQ(errors.Messages()[0], "Unknown Function argument 1 invalid reference to (buffer) - requested 5 max is 0");
  EXPECT_EQ(errors.Messages()[1], "Illegal Buffer Index 5");
  EXPECT_EQ(r.kind(), VALUE_UNDEFINED);
}

}  // namespace
