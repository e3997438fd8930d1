/*
 * Exercises the buffer classes directly, without going through table ids. Values enter as RValue
 * cells through Write, Poke and Fill, and are checked through Read and Peek or by looking at data.
 * The calls share position, usedSize, capacity and, for wrap buffers, wrapPhase, and the tests
 * follow how these change. Much of the work is at the end of the memory, where the fixed, grow,
 * wrap and fast kinds behave differently. Multi-byte expectations assume little-endian storage.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "buffer/buffer.h"
#include "buffer/buffer_helpers.h"
#include "core/memory_manager.h"

namespace {

int32_t WriteReal(IBuffer& b, int32_t type, double d) {
  RValue v = Real(d);
  return b.Write(type, &v);
}

TEST(Buffer, AlignmentRequests) {
  // Requests round up to a power of two and are held between 1 and 1024: 3 gives 4, 600 gives
  // 1024, 5000 is cut to 1024 and -7 becomes 1.
  for (auto [asked, got] : {std::pair{0, 1}, {1, 1}, {3, 4}, {600, 1024}, {1024, 1024}, {5000, 1024}, {-7, 1}}) {
    CBuffer b(8, eBuffer_Fixed, asked);
    EXPECT_EQ(b.alignment, got) << asked;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % uintptr_t(got), 0u);
  }
}

TEST(Buffer, AlignedWritesSkipBytes) {
  CBuffer b(16, eBuffer_Fixed, 4);
  // Padding comes before a write, not after it: position 1 skips to 4, 5 skips to 8, and the last
  // write ends at 9.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(WriteReal(b, eBuffer_U8, i), kBufferOk);
  EXPECT_EQ(b.position, 9);
  EXPECT_EQ(b.data[0], 1);
  EXPECT_EQ(b.data[4], 2);
  EXPECT_EQ(b.data[8], 3);
  EXPECT_EQ(b.usedSize, 9);
}

TEST(Buffer, WrapTurnsThePhase) {
  CBuffer b(10, eBuffer_Wrap, 4);
  b.Seek(0, 8);
  EXPECT_EQ(WriteReal(b, eBuffer_U32, 0x04030201), kBufferOk);
  EXPECT_EQ(b.data[8], 1);
  EXPECT_EQ(b.data[9], 2);
  EXPECT_EQ(b.data[0], 3);
  EXPECT_EQ(b.data[1], 4);
  EXPECT_EQ(b.position, 2);
  // Alignment counts along the stream, not from the start of the memory. Passing the end once adds
  // 10 mod 4 = 2, so at position 2 the sum 2 + 2 is a multiple of 4 and the next byte needs no
  // padding.
  EXPECT_EQ(b.wrapPhase, 2);
  EXPECT_EQ(b.usedSize, 10);
  EXPECT_EQ(WriteReal(b, eBuffer_U8, 9), kBufferOk);
  EXPECT_EQ(b.data[2], 9);  // stream offset 12 is aligned
  // Reading back across the seam.
  b.Seek(0, 8);
  Cell c;
  // The seek from the start has put the phase back to 0. Had it stayed 2, offset 8 would count as
  // 10 and the read would skip ahead to offset 0.
  EXPECT_EQ(b.Read(eBuffer_U32, &c), kBufferOk);
  EXPECT_EQ(c.v.v64, 0x04030201);
}

TEST(Buffer, FixedRefusesAfterAligning) {
  CBuffer b(8, eBuffer_Fixed, 2);
  b.Seek(0, 5);
  // Aligning moves 5 to 6 first, and then 6 + 4 exceeds 8. The refusal writes no byte but keeps
  // the moved position.
  EXPECT_EQ(WriteReal(b, eBuffer_U32, 7), kBufferNoRoom);
  EXPECT_EQ(b.position, 6);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b.data[i], 0);
  b.Seek(0, 1000000);
  EXPECT_EQ(WriteReal(b, eBuffer_U8, 1), kBufferNoRoom);
  EXPECT_EQ(WriteReal(b, 99, 1), kBufferNoRoom);  // the end is checked before the type
  b.Seek(0, 0);
  EXPECT_EQ(WriteReal(b, 99, 1), kBufferBadType);
  EXPECT_EQ(WriteReal(b, 0, 1), kBufferBadType);
}

TEST(Buffer, GrowDoublesFromFour) {
  CBuffer b(0, eBuffer_Grow, 1);
  EXPECT_EQ(WriteReal(b, eBuffer_U8, 1), kBufferOk);
  EXPECT_EQ(b.capacity, 4);
  // Position 1 plus 8 bytes needs 9, so the capacity doubles from 4 to 8 and then to 16.
  EXPECT_EQ(WriteReal(b, eBuffer_F64, 1.5), kBufferOk);
  EXPECT_EQ(b.capacity, 16);
  EXPECT_EQ(b.usedSize, 9);
  // Seeking allocates nothing. Adding 8 to this position passes the signed 32-bit limit, so the
  // room check must not work with a wrapped sum.
  b.Seek(0, 0x7FFFFFFC);
  EXPECT_EQ(WriteReal(b, eBuffer_F64, 1.0), kBufferNoRoom);  // past the largest capacity
  EXPECT_EQ(b.capacity, 16);
}

TEST(Buffer, StringWithoutTerminatorReadsToTheEnd) {
  CBuffer b(4, eBuffer_Fixed, 1);
  std::memcpy(b.data, "abcd", 4);
  Cell c;
  EXPECT_EQ(b.Read(eBuffer_String, &c), kBufferOk);
  EXPECT_EQ(c.text(), "abcd");
  // The position moves over 4 characters and the terminator that was not there, to one past the
  // capacity, so the reads after it fail.
  EXPECT_EQ(b.position, 5);
  EXPECT_EQ(b.Read(eBuffer_U8, &c), kBufferBadType);
  EXPECT_EQ(c.kind(), VALUE_REAL);
  EXPECT_EQ(c.v.val, -3.0);
  EXPECT_EQ(b.Read(eBuffer_Text, &c), kBufferBadType);
}

TEST(Buffer, TypedRoundTrips) {
  struct Case {
    int32_t type;
    double in;
    uint32_t kind;
    double out;
  } cases[] = {
      {eBuffer_U8, 300, VALUE_INT32, 44},          {eBuffer_S8, -2, VALUE_INT32, -2},
      {eBuffer_U16, 65535, VALUE_INT32, 65535},    {eBuffer_S16, -300, VALUE_INT32, -300},
      {eBuffer_U32, 4294967295.0, VALUE_INT64, 4294967295.0},
      {eBuffer_S32, -5, VALUE_INT32, -5},          {eBuffer_F16, 65504, VALUE_REAL, 65504},
      {eBuffer_F16, 65520, VALUE_REAL, INFINITY},  {eBuffer_F16, 70000, VALUE_REAL, INFINITY},
      {eBuffer_F16, 1e-15, VALUE_REAL, 0},         {eBuffer_F16, -0.5, VALUE_REAL, -0.5},
      {eBuffer_F32, 0.25, VALUE_REAL, 0.25},       {eBuffer_F64, 0.1, VALUE_REAL, 0.1},
      {eBuffer_Bool, 0.7, VALUE_INT32, 1},         {eBuffer_U64, 1e15, VALUE_INT64, 1e15},
  };
  // 300 as u8 keeps the low byte, 300 - 256 = 44. A u32 reads back as int64 because 4294967295
  // does not fit an int32. As a half, 65520 becomes infinity and 1e-15 is too small and becomes 0.
  for (const Case& c : cases) {
    CBuffer b(8, eBuffer_Fixed, 1);
    EXPECT_EQ(WriteReal(b, c.type, c.in), kBufferOk) << c.type;
    b.Seek(0, 0);
    Cell out;
    EXPECT_EQ(b.Read(c.type, &out), kBufferOk);
    ASSERT_EQ(out.kind(), c.kind) << c.type << " " << c.in;
    const double got = c.kind == VALUE_REAL ? out.v.val : c.kind == VALUE_INT64 ? double(out.v.v64) : out.v.v32;
    EXPECT_EQ(got, c.out) << c.type << " " << c.in;
  }
  // The same four bytes as u32 and s32.
  CBuffer b(4, eBuffer_Fixed, 1);
  WriteReal(b, eBuffer_U32, 4294967295.0);
  Cell out;
  b.Peek(0, eBuffer_S32, &out);
  EXPECT_EQ(out.v.v32, -1);
}

// The fast path converts number cells itself; a wrap buffer always goes through the argument
// getters. Both must give the same bytes.
TEST(Buffer, FastPathConvertsLikeTheGetters) {
  const double reals[] = {0.0, -0.0, 0.5, -0.5, 1.9, -1.9, 255.5, 256.0, -129.0, 65535.9, 65536.0, -32769.0,
                          2147483647.0, 2147483648.0, -2147483649.0, 4294967295.0, 4294967296.0, 1e19, -1e19,
                          1e300, -1e300, INFINITY, -INFINITY, NAN, 1e-40};
  for (int32_t type = eBuffer_U8; type <= eBuffer_U64; ++type) {
    if (type == eBuffer_String) continue;
    for (double d : reals) {
      // New buffers for each value, so bytes left by an earlier write cannot hide a difference.
      // Comparing all 8 bytes also shows a write that runs past a narrower type.
      CBuffer fast(8, eBuffer_Fixed, 1);
      CBuffer slow(8, eBuffer_Wrap, 1);
      EXPECT_EQ(WriteReal(fast, type, d), kBufferOk);
      EXPECT_EQ(WriteReal(slow, type, d), kBufferOk);
      EXPECT_EQ(std::memcmp(fast.data, slow.data, 8), 0) << "type " << type << " value " << d;
    }
  }
}

TEST(Buffer, HalfConversions) {
  EXPECT_EQ(Half_FromFloat(65504), 0x7BFF);
  // 65520 lies halfway between 65504, the largest finite half, and the next step, and it rounds
  // away to infinity.
  EXPECT_EQ(Half_FromFloat(-65520), 0xFC00);
  EXPECT_EQ(Half_FromFloat(std::numeric_limits<double>::quiet_NaN()), 0x7E00);
  EXPECT_EQ(Half_FromFloat(1.0), 0x3C00);
  EXPECT_EQ(Half_FromFloat(std::ldexp(1.0, -24)), 0x0001);  // smallest subnormal
  // A quarter of the smallest subnormal rounds to zero.
  EXPECT_EQ(Half_FromFloat(std::ldexp(1.0, -26)), 0x0000);
  EXPECT_EQ(Half_ToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_TRUE(std::isnan(Half_ToFloat(0x7E00)));
  EXPECT_EQ(Half_ToFloat(0xC000), -2.0f);
  // Patterns below 0x7C00 are the finite halves without a sign bit, so each sampled one must
  // survive the round trip unchanged.
  for (uint32_t h = 0; h < 0x7C00; h += 7) EXPECT_EQ(Half_FromFloat(Half_ToFloat(uint16_t(h))), h);
}

TEST(Buffer, FillAlignedWithZeroGaps) {
  CBuffer b(12, eBuffer_Fixed, 4);
  std::memset(b.data, 0xAA, 12);
  RValue v = Real(7);
  // Stride -1 takes the step from the alignment: one byte rounds up to 4, so 7 lands at 0 and 4
  // and the gaps are zeroed. The 0xAA tail shows that bytes past the range stay untouched.
  b.Fill(0, 8, eBuffer_U8, &v, -1, true);
  const uint8_t want[12] = {7, 0, 0, 0, 7, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(b.data, want, 12), 0);
  EXPECT_EQ(b.usedSize, 8);
  EXPECT_EQ(b.position, 0);
  // Stride, no zeroing, a wrap range that continues at 0.
  CBuffer w(6, eBuffer_Wrap, 1);
  RValue x = Real(0x0201);
  // Elements start at 4 and at 4 + 3 = 7, which wraps to 1; each stores 1, then 2. Offsets 0 and 3
  // are gaps and keep their contents.
  w.Fill(4, 6, eBuffer_U16, &x, 3, false);
  const uint8_t wantWrap[6] = {0, 1, 2, 0, 1, 2};
  EXPECT_EQ(std::memcmp(w.data, wantWrap, 6), 0);
  EXPECT_EQ(w.usedSize, 6);
}

TEST(Buffer, FastBuffersAreU8Reals) {
  CFastBuffer b(2);
  // 258 keeps only its low byte, 2, and a fast buffer gives it back as a real where CBuffer gives
  // an int32.
  RValue one = Real(258);
  EXPECT_EQ(b.Write(eBuffer_U16, &one), kBufferNotU8);
  EXPECT_EQ(b.Write(eBuffer_U8, &one), kBufferOk);
  EXPECT_EQ(b.Write(eBuffer_U8, &one), kBufferOk);
  EXPECT_EQ(b.Write(eBuffer_U8, &one), kBufferNoRoom);
  b.Seek(0, 0);
  Cell c;
  EXPECT_EQ(b.Read(eBuffer_U8, &c), kBufferOk);
  EXPECT_EQ(c.kind(), VALUE_REAL);
  EXPECT_EQ(c.v.val, 2.0);
  b.Peek(1, eBuffer_S8, &c);
  EXPECT_EQ(c.v.val, 0.0);
  b.Peek(1, eBuffer_U8, &c);
  EXPECT_EQ(c.v.val, 2.0);
}

TEST(Buffer, WriteStringOfNullWritesControlFour) {
  CBuffer b(0, eBuffer_Grow, 1);
  EXPECT_EQ(b.WriteString(nullptr), kBufferOk);
  EXPECT_EQ(b.WriteString("hi"), kBufferOk);
  EXPECT_EQ(b.usedSize, 5);
  // Compared with memcmp because a string comparison would stop at the zero after the 4.
  EXPECT_EQ(std::memcmp(b.data, "\x04\0hi\0", 5), 0);
  b.Seek(0, 2);
  b.Seek(0, 2);
  // ReadString hands the text to the caller and leaves scratch undefined, so it is freed only
  // once.
  char* s = b.ReadString();
  EXPECT_STREQ(s, "hi");
  MemoryManager::Free(s);
  EXPECT_EQ(RValue_GetKind(&b.scratch), VALUE_UNDEFINED);
}

TEST(Buffer, SeekRules) {
  CBuffer b(10, eBuffer_Fixed, 1);
  // Base 2 counts backwards from the end: 10 - 3 = 7. Targets outside the buffer are held at 0 or
  // 10.
  EXPECT_EQ(b.Seek(2, 3), 7);
  EXPECT_EQ(b.Seek(2, 50), 0);
  EXPECT_EQ(b.Seek(2, -5), 10);
  EXPECT_EQ(b.Seek(1, -50), 0);
  EXPECT_EQ(b.Seek(0, -4), 0);
  EXPECT_EQ(b.Seek(7, 3), 0);
  CBuffer w(10, eBuffer_Wrap, 4);
  EXPECT_EQ(w.Seek(1, -3), 7);
  EXPECT_EQ(w.wrapPhase, 2);  // (0 - 10) mod 4
  // 7 + 25 = 32, and 32 mod 10 = 2.
  EXPECT_EQ(w.Seek(1, 25), 2);
  CBuffer empty(0, eBuffer_Wrap, 1);
  EXPECT_EQ(empty.Seek(1, 5), 0);
}

// Wrapping takes a remainder by the capacity, so 0 has to be caught before any division. Read puts
// -3 in the cell, while Peek leaves it undefined.
TEST(Buffer, WrapOfCapacityZeroDoesNothing) {
  CBuffer b(0, eBuffer_Wrap, 1);
  RValue v = Real(1);
  EXPECT_EQ(b.Write(eBuffer_U8, &v), kBufferNoRoom);
  Cell c;
  EXPECT_EQ(b.Read(eBuffer_U8, &c), kBufferBadType);
  EXPECT_EQ(c.v.val, -3.0);
  b.Poke(0, eBuffer_U8, &v);
  b.Fill(0, 4, eBuffer_U8, &v, 1, true);
  Cell p;
  b.Peek(0, eBuffer_U8, &p);
  EXPECT_EQ(p.kind(), VALUE_UNDEFINED);
  uint8_t byte = 0;
  EXPECT_EQ(b.WriteBytes(&byte, 1, 1), 0);
  EXPECT_EQ(b.ReadBytes(&byte, 1), 0);
}

TEST(Buffer, PeekAndPoke) {
  CBuffer b(4, eBuffer_Fixed, 1);
  RValue v = Real(0x1234);
  b.Poke(3, eBuffer_U16, &v);  // does not fit: nothing
  EXPECT_EQ(b.usedSize, 0);
  b.Poke(2, eBuffer_U16, &v);
  EXPECT_EQ(b.usedSize, 4);
  Cell c;
  b.Peek(3, eBuffer_U16, &c);
  EXPECT_EQ(c.kind(), VALUE_UNDEFINED);
  b.Peek(-1, eBuffer_U8, &c);
  EXPECT_EQ(c.kind(), VALUE_UNDEFINED);
  b.Peek(2, eBuffer_U16, &c);
  EXPECT_EQ(c.v.v32, 0x1234);
  // Offset 4 is the end: text read there is an empty string, not undefined.
  b.Peek(4, eBuffer_Text, &c);
  EXPECT_EQ(c.text(), "");
  CBuffer w(4, eBuffer_Wrap, 1);
  // 7 mod 4 = 3, so the low byte goes to 3 and the high byte wraps to 0. Offset 11 further down
  // lands on the same place.
  w.Poke(7, eBuffer_U16, &v);
  EXPECT_EQ(w.data[3], 0x34);
  EXPECT_EQ(w.data[0], 0x12);
  w.Peek(11, eBuffer_U16, &c);
  EXPECT_EQ(c.v.v32, 0x1234);
}

TEST(Buffer, ResizeKeepsBytesAndRefusesNegative) {
  CBuffer b(8, eBuffer_Fixed, 8);
  for (int i = 0; i < 8; ++i) b.data[i] = uint8_t(i + 1);
  b.usedSize = 8;
  b.Seek(0, 6);
  EXPECT_FALSE(b.Resize(-1));
  EXPECT_EQ(b.capacity, 8);
  // Position 6 no longer fits and goes back to 0, and usedSize is cut to 4.
  EXPECT_TRUE(b.Resize(4));
  EXPECT_EQ(b.position, 0);
  EXPECT_EQ(b.usedSize, 4);
  EXPECT_EQ(b.data[3], 4);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % 8, 0u);
  // Regained bytes are zero; the 6 that once stood at offset 5 does not return.
  EXPECT_TRUE(b.Resize(6));
  EXPECT_EQ(b.data[5], 0);
}

TEST(Buffer, CopyMemoryRules) {
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  CBuffer fixed(4, eBuffer_Fixed, 1);
  // The result is the destination offset after the last byte. Size -1 means the rest of the
  // source, 5 bytes, of which 2 fit from offset 2.
  EXPECT_EQ(IBuffer::CopyMemory(&fixed, src, 6, 1, -1, 2, false, false, false), 4);
  EXPECT_EQ(fixed.data[2], 2);
  EXPECT_EQ(fixed.data[3], 3);
  EXPECT_EQ(IBuffer::CopyMemory(&fixed, src, 6, 0, 2, 4, false, false, false), -1);
  EXPECT_EQ(IBuffer::CopyMemory(&fixed, src, 0, 0, 2, 0, false, false, false), -1);
  CBuffer grow(0, eBuffer_Grow, 1);
  // Source offset 4 leaves 2 of the 10 bytes asked for, and the destination offset -3 is raised to
  // 0.
  EXPECT_EQ(IBuffer::CopyMemory(&grow, src, 6, 4, 10, -3, true, false, false), 2);
  EXPECT_EQ(grow.capacity, 2);
  CBuffer ring(4, eBuffer_Wrap, 1);
  // Six bytes from offset 3 end at (3 + 6) mod 4 = 1, and the last two overwrite the first two.
  EXPECT_EQ(IBuffer::CopyMemory(&ring, src, 6, 0, 6, 3, false, true, false), 1);
  const uint8_t wantRing[4] = {6, 3, 4, 5};  // as if written byte by byte from 3
  EXPECT_EQ(std::memcmp(ring.data, wantRing, 4), 0);
  EXPECT_EQ(ring.position, 0);  // never moved
  // Buffer to buffer, a wrap source read across its end.
  CBuffer a(4, eBuffer_Wrap, 1);
  std::memcpy(a.data, "abcd", 4);
  a.usedSize = 4;
  CBuffer d(8, eBuffer_Fixed, 1);
  a.Copy(2, 4, &d, 1, true);
  EXPECT_EQ(std::memcmp(d.data, "\0cdab", 5), 0);
  EXPECT_EQ(d.usedSize, 5);
}

TEST(Buffer, BytesLikeStdio) {
  CBuffer g(0, eBuffer_Grow, 1);
  // The result counts bytes, 2 * 3 = 6, not items as fwrite does. The capacity becomes exactly 6,
  // without the doubling seen in Write.
  EXPECT_EQ(g.WriteBytes("abcdef", 2, 3), 6);
  EXPECT_EQ(g.capacity, 6);
  EXPECT_EQ(g.WriteBytes("x", -1, 5), 0);
  CBuffer f(4, eBuffer_Fixed, 1);
  // A partial write: the 4 bytes that fit are stored and counted.
  EXPECT_EQ(f.WriteBytes("abcdef", 1, 6), 4);
  f.Seek(0, 1);
  char out[8] = {};
  EXPECT_EQ(f.ReadBytes(out, 8), 3);
  EXPECT_STREQ(out, "bcd");
  CBuffer w(4, eBuffer_Wrap, 1);
  w.Seek(0, 3);
  EXPECT_EQ(w.WriteBytes("xyz", 1, 3), 3);
  EXPECT_EQ(std::memcmp(w.data, "yz\0x", 4), 0);
  EXPECT_EQ(w.position, 2);
}

TEST(Buffer, WriteRawOnlyU8) {
  CBuffer b(2, eBuffer_Grow, 4);
  EXPECT_EQ(b.WriteRaw(eBuffer_U16, "ab", 2), kBufferNotU8);
  b.Seek(0, 1);
  // The bytes take offsets 1 to 3, so the capacity only doubles from 2 to 4; aligning would have
  // started them at 4.
  EXPECT_EQ(b.WriteRaw(eBuffer_U8, "abc", 3), kBufferOk);  // no alignment
  EXPECT_EQ(b.capacity, 4);
  EXPECT_EQ(b.position, 4);
  CBuffer f(2, eBuffer_Fixed, 1);
  EXPECT_EQ(f.WriteRaw(eBuffer_U8, "abc", 3), kBufferNoRoom);
}

}  // namespace
