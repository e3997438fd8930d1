/*
 * Exercises CStream, a growing byte buffer in which reads and writes share one position. The tests
 * write, move the position back, read, and compare bytes, capacity and position. Those two measure
 * different things: hex output and saving stop at the position, while compression and whole-buffer
 * copies go by capacity. Text and streams returned by pointer belong to the caller, who frees text
 * with MemoryManager::Free and holds streams in a unique_ptr. The zlib tests also route debug
 * output into a static string to check the messages.
 */
#include "core/cstream.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/memory_manager.h"

namespace {

// Reads from the start of the buffer whatever the position is. n is not checked, so it must not
// exceed the capacity.
std::string Bytes(const CStream& s, int64_t n) {
  return std::string(reinterpret_cast<const char*>(s.GetBuffer()), static_cast<size_t>(n));
}

// Copies the text before freeing it. A null result becomes "<null>", which keeps it apart from an
// empty string.
std::string Hex(CStream& s) {
  char* text = s.ConvertToHex();
  std::string out = text != nullptr ? text : "<null>";
  MemoryManager::Free(text);
  return out;
}

// Static because the sink is a lambda without captures and cannot reach a fixture member.
std::string& DebugText() {
  static std::string s;
  return s;
}

TEST(CStream, GrowsToTheLargerOfNeedAndDouble) {
  // The new capacity is the larger of the bytes needed and twice the old capacity. From 4, writing
  // 5 at position 2 needs 7 and gets 8; writing 20 at position 3 needs 23, more than 8, and gets
  // exactly 23. From 0, doubling gives nothing, so 3 bytes get 3. A write that fits leaves the
  // capacity alone.
  struct Case {
    int64_t capacity, position, write, grown;
  } cases[] = {{4, 2, 5, 8}, {4, 0, 5, 8}, {4, 0, 4, 4}, {4, 3, 20, 23}, {0, 0, 3, 3}};
  for (const Case& c : cases) {
    CStream s(c.capacity);
    const char fill[32] = {};
    // Moves the position to where the case starts; for position 0 this is an empty write that
    // changes nothing.
    s.Write(fill, c.position);
    const uint8_t data[32] = {1, 2, 3, 4, 5};
    EXPECT_EQ(s.Write(data, c.write), c.write);
    EXPECT_EQ(s.GetCapacity(), c.grown) << c.capacity << " " << c.position << " " << c.write;
    EXPECT_EQ(s.GetPosition(), c.position + c.write);
  }
  CStream s(0);
  // Null data, a size of zero and negative sizes are refused with 0, and none of them allocates.
  EXPECT_EQ(s.Write(nullptr, 4), 0);
  EXPECT_EQ(s.Write("x", 0), 0);
  EXPECT_EQ(s.Write("x", -1), 0);
  EXPECT_EQ(s.Reserve(-5), 0);
  EXPECT_EQ(s.GetCapacity(), 0);
}

TEST(CStream, ValuesAreLittleEndianAndReadBack) {
  CStream s(0);
  s.WriteInteger(0x01020304);
  s.WriteInt64(-2);
  s.WriteReal(1.5);
  s.WriteString("abc");
  s.WriteString(nullptr);
  s.WriteString("");
  const int64_t end = s.GetPosition();
  // A string is a 4-byte length followed by its bytes without a terminator, so "abc" takes 7. Null
  // and "" both store just a zero length, 4 bytes each.
  EXPECT_EQ(end, 4 + 8 + 8 + 7 + 4 + 4);
  EXPECT_EQ(Bytes(s, 4), std::string("\x04\x03\x02\x01", 4));
  // The string starts at offset 20, after 4 + 8 + 8 bytes of numbers.
  EXPECT_EQ(Bytes(s, 27).substr(20), std::string("\x03\0\0\0abc", 7));

  s.SetPosition(0);
  EXPECT_EQ(s.ReadInteger(), 0x01020304);
  EXPECT_EQ(s.ReadInt64(), -2);
  EXPECT_EQ(s.ReadReal(), 1.5);
  char* text = s.ReadString();
  EXPECT_STREQ(text, "abc");
  MemoryManager::Free(text);
  EXPECT_EQ(s.ReadString(), nullptr);
  const int64_t before = s.GetPosition();
  EXPECT_EQ(s.ReadString(), nullptr);  // length 0: null, 4 bytes consumed
  EXPECT_EQ(s.GetPosition(), before + 4);
}

TEST(CStream, ShortAndHostileLengthsStayInside) {
  // Three bytes left: a 4-byte read gives 0 and ends the stream.
  CStream s(0);
  s.Write("\x01\x02\x03", 3);
  s.SetPosition(0);
  EXPECT_EQ(s.ReadInteger(), 0);
  EXPECT_EQ(s.GetPosition(), 3);
  // Once a short read has moved the position to the end, later reads give 0 and stay there.
  EXPECT_EQ(s.ReadInt64(), 0);
  char byte;
  EXPECT_EQ(s.Read(&byte, 1), 0);

  // The stored length is not believed: it is cut to the bytes that follow it. 0x7FFFFFFF in front
  // of "abc" yields three characters, and a negative length yields no string.
  struct Case {
    int32_t length;
    std::string tail;
    const char* text;  // ReadString result, null for none
  } cases[] = {
      {-1, "abc", nullptr},
      {0x7FFFFFFF, "abc", "abc"},
      {5, "ab", "ab"},
      {2, "abcd", "ab"},
  };
  for (const Case& c : cases) {
    CStream in(4 + static_cast<int64_t>(c.tail.size()));  // exactly the data
    in.WriteInteger(c.length);
    in.Write(c.tail.data(), static_cast<int64_t>(c.tail.size()));
    const int64_t size = in.GetPosition();
    in.SetPosition(0);
    char* got = in.ReadString();
    if (c.text == nullptr) {
      EXPECT_EQ(got, nullptr) << c.length;
    } else {
      EXPECT_STREQ(got, c.text) << c.length;
    }
    MemoryManager::Free(got);
    EXPECT_LE(in.GetPosition(), size);

    in.SetPosition(0);
    std::unique_ptr<CStream> sub(in.ReadStream());
    // ReadStream follows the same limit, but a negative length gives an empty stream here rather
    // than null.
    const int64_t expected = c.length < 0 ? 0 : std::min<int64_t>(c.length, static_cast<int64_t>(c.tail.size()));
    EXPECT_EQ(sub->GetCapacity(), expected) << c.length;
    EXPECT_EQ(sub->GetPosition(), 0);
    EXPECT_LE(in.GetPosition(), size);
  }
}

TEST(CStream, ReadStreamOfZeroCopiesTheWholeBuffer) {
  CStream s(0);
  s.Write("abcd", 4);
  s.WriteInteger(0);
  // The length read here is the 0 at offset 4. Zero stands for the whole buffer from its start, so
  // the copy has 8 bytes and includes the length field itself.
  s.SetPosition(4);
  std::unique_ptr<CStream> all(s.ReadStream());
  EXPECT_EQ(all->GetCapacity(), 8);
  EXPECT_EQ(Bytes(*all, 8), std::string("abcd\0\0\0\0", 8));
  EXPECT_EQ(s.GetPosition(), 8);
}

TEST(CStream, CopyFromAppendsOrShares) {
  CStream source(0);
  source.Write("0123456789", 10);
  source.SetPosition(2);
  CStream copy(0);
  // Copying starts at the source's position and moves it along: from 2, three bytes "234" leave it
  // at 5.
  EXPECT_EQ(copy.CopyFrom(&source, 3), 3);
  EXPECT_EQ(Bytes(copy, 3), "234");
  EXPECT_EQ(source.GetPosition(), 5);
  EXPECT_EQ(copy.CopyFrom(&source, 100), 5);  // only what is left
  EXPECT_EQ(Bytes(copy, 8), "23456789");

  source.SetPosition(4);
  CStream view(16);
  // With the third argument true no bytes are copied: the view points into the source's block at
  // offset 4, so that block has to stay alive while the view uses it. The view's capacity becomes
  // the 3 shared bytes, not the 16 it was created with.
  EXPECT_EQ(view.CopyFrom(&source, 3, true), 3);
  EXPECT_TRUE(view.IsExternal());
  EXPECT_EQ(view.GetBuffer(), source.GetBuffer() + 4);
  EXPECT_EQ(view.GetCapacity(), 3);
  EXPECT_EQ(view.GetPosition(), 3);
  // Writing on past a view's end copies it instead of resizing the other stream's block.
  view.Write("xy", 2);
  EXPECT_FALSE(view.IsExternal());
  EXPECT_EQ(Bytes(view, 5), "456xy");
  EXPECT_EQ(Bytes(source, 10), "0123456789");

  CStream whole(0);
  // A count of 0 takes the whole source, measured by capacity.
  EXPECT_EQ(whole.CopyFrom(&source, 0), source.GetCapacity());
  EXPECT_EQ(source.GetPosition(), source.GetCapacity());
}

TEST(CStream, HexBothWays) {
  CStream s(0);
  s.Write("\x01\xAB", 2);
  EXPECT_EQ(Hex(s), "01AB");
  // Capacity 8 but position 0: nothing has been written, so there is nothing to convert.
  CStream empty(8);
  EXPECT_EQ(Hex(empty), "<null>");

  // Digits are taken in pairs and decoding stops at the first pair that is not complete and valid.
  // "01A" loses its odd digit, "FFz0" keeps one byte and "0G12" gives none.
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"01ab", std::string("\x01\xAB", 2)},
      {"01AB", std::string("\x01\xAB", 2)},
      {"01A", std::string("\x01", 1)},
      {"0G12", std::string()},
      {"FFz0", std::string("\xFF", 1)},
      {"0123456789abcdefABCDEF", std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\xAB\xCD\xEF", 11)},
  };
  for (const Case& c : cases) {
    CStream d(64);
    d.Write("zz", 2);
    d.ConvertFromHex(c.text);
    // The decoded bytes replace the old content, and the capacity shrinks from 64 to their count.
    EXPECT_EQ(d.GetCapacity(), static_cast<int64_t>(c.bytes.size())) << c.text;
    EXPECT_EQ(d.GetPosition(), 0);
    EXPECT_EQ(Bytes(d, d.GetCapacity()), c.bytes) << c.text;
  }
  CStream kept(0);
  kept.Write("ab", 2);
  // Empty and null text leave the stream as it was, unlike "0G12", which empties it.
  kept.ConvertFromHex("");
  kept.ConvertFromHex(nullptr);
  EXPECT_EQ(Bytes(kept, 2), "ab");
  EXPECT_EQ(kept.GetPosition(), 2);
}

// Replaces the output sink for the length of one test and puts the previous one back, since the
// sink is shared by the whole process.
class CStreamZlib : public ::testing::Test {
 protected:
  void SetUp() override {
    DebugText().clear();
    prev_ = Output_SetSink([](OutputChannel channel, const char* text) {
      if (channel == OutputChannel::Debug) DebugText() += text;
    });
  }
  void TearDown() override { Output_SetSink(prev_); }
  OutputSinkFn prev_ = nullptr;
};

TEST_F(CStreamZlib, CompressedRoundTrips) {
  // A fixed seed gives the same data on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (size_t size : {size_t{0}, size_t{16385}, size_t{1} << 20}) {
    std::string data(size, '\0');
    // In each stretch of 251 bytes, 128 are noise and 123 are 'a', which mixes parts that compress
    // badly with parts that compress well.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 251 < 128 ? rng() & 0xFF : 'a');
    CStream source(0);
    source.Write(data.data(), static_cast<int64_t>(size));
    // A position in the middle shows that WriteCompressed takes the whole capacity and leaves the
    // source's position alone.
    source.SetPosition(static_cast<int64_t>(size) / 2);
    CStream blob(0);
    // Puts the block at offset 4, so that code counting from the start of the buffer would fail.
    blob.WriteInteger(77);
    blob.WriteCompressed(&source);
    EXPECT_EQ(source.GetPosition(), static_cast<int64_t>(size) / 2);

    // The block is a plain zlib stream that zlib's own uncompress reads.
    blob.SetPosition(4);
    const int32_t n = blob.ReadInteger();
    ASSERT_GT(n, 0);
    // One spare byte keeps data() usable when size is 0 and leaves room for output that is too
    // long to show up.
    std::vector<uint8_t> plain(size + 1);
    uLongf plainSize = static_cast<uLongf>(plain.size());
    // The compressed bytes start at 8: 4 for the leading integer and 4 for the block's length.
    ASSERT_EQ(uncompress(plain.data(), &plainSize, blob.GetBuffer() + 8, static_cast<uLong>(n)), Z_OK);
    EXPECT_EQ(plainSize, source.GetCapacity());

    DebugText().clear();
    blob.SetPosition(4);
    std::unique_ptr<CStream> back(blob.ReadCompressed());
    ASSERT_NE(back, nullptr) << size;
    EXPECT_EQ(DebugText(), "ZDecompressStream " + std::to_string(n) + "\nDone ZDecompressStream\n");
    EXPECT_EQ(back->GetPosition(), 0);
    ASSERT_EQ(back->GetCapacity(), source.GetCapacity());
    if (size > 0) {
      EXPECT_EQ(std::memcmp(back->GetBuffer(), source.GetBuffer(), static_cast<size_t>(source.GetCapacity())), 0);
    }
    EXPECT_EQ(blob.GetPosition(), 8 + n);
  }
}

TEST_F(CStreamZlib, CorruptOrCutBlocksGiveNull) {
  CStream source(0);
  std::string data(50000, 'q');
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  source.Write(data.data(), static_cast<int64_t>(data.size()));
  CStream blob(0);
  blob.WriteCompressed(&source);
  const int64_t size = blob.GetPosition();

  // Cut at several points, including inside the length.
  for (int64_t cut : {int64_t{2}, int64_t{4}, int64_t{6}, size / 2, size - 1}) {
    // A cut at 2 splits the length, 4 leaves a length without data, and size - 1 loses the last
    // byte of zlib's closing checksum, so data that is nearly whole must fail too.
    CStream part(0);
    part.Write(blob.GetBuffer(), cut);
    part.SetPosition(0);
    std::unique_ptr<CStream> back(part.ReadCompressed());
    EXPECT_EQ(back, nullptr) << cut;
  }
  // Flipped bytes in the middle of the deflate data, and lengths that lie.
  CStream bad(0);
  bad.Write(blob.GetBuffer(), size);
  bad.GetBuffer()[4 + 40] ^= 0x5A;
  bad.GetBuffer()[4 + 41] ^= 0xFF;
  bad.SetPosition(0);
  EXPECT_EQ(std::unique_ptr<CStream>(bad.ReadCompressed()), nullptr);
  // A length that is too large is cut to the bytes present, which still form a complete stream. A
  // length of 1 passes on a single byte, and -1 none.
  for (int32_t length : {-1, 0x7FFFFFFF, 1}) {
    CStream lie(0);
    lie.WriteInteger(length);
    lie.Write(blob.GetBuffer() + 4, size - 4);
    lie.SetPosition(0);
    std::unique_ptr<CStream> back(lie.ReadCompressed());
    if (length == 0x7FFFFFFF) {
      ASSERT_NE(back, nullptr);  // the data that is there is a whole stream
      EXPECT_EQ(back->GetCapacity(), static_cast<int64_t>(data.size()));
    } else {
      EXPECT_EQ(back, nullptr) << length;
    }
    EXPECT_LE(lie.GetPosition(), lie.GetCapacity());
  }
  // A stream that asks for a preset dictionary is a data error.
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  const char dict[] = "dictionary";
  // Has to come after deflateInit and before the first deflate. It marks the header, and inflate
  // then answers Z_NEED_DICT, a positive code that a check for negative results alone would miss.
  deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict), sizeof dict);
  uint8_t out[256];
  const char in[] = "dictionary dictionary";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
  z.avail_in = sizeof in;
  z.next_out = out;
  z.avail_out = sizeof out;
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // avail_out is the unused part of the 256 bytes, so the difference is the packed size.
  const int64_t packed = static_cast<int64_t>(sizeof out - z.avail_out);
  deflateEnd(&z);
  CStream withDict(0);
  withDict.Write(out, packed);
  withDict.SetPosition(0);
  CStream sink(0);
  // Decompress takes the bare zlib data, which is why no length was written in front of it.
  EXPECT_EQ(CStream::Decompress(&withDict, &sink), Z_DATA_ERROR);
}

TEST(CStream, SaveWritesThePositionsBytes) {
  // The process id keeps test runs at the same time from sharing the file.
  const std::string path = ::testing::TempDir() + "cstream_save_" + std::to_string(getpid()) + ".bin";
  CStream s(64);
  s.Write("hello", 5);
  ASSERT_TRUE(s.SaveToFile(path.c_str()));
  CStream empty(0);
  // An empty stream is refused and leaves the existing file alone: the read below still finds
  // "hello", 5 bytes and not the capacity of 64.
  EXPECT_FALSE(empty.SaveToFile(path.c_str()));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[16];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "hello");
  std::remove(path.c_str());
}

}  // namespace
