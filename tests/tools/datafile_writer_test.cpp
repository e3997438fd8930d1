/*
 * Builds small chunked files in memory with the writer, then reads the bytes back at fixed offsets
 * and through the listing functions, so that writer and reader check each other. Container files
 * start with an eight-byte header, followed by chunks that each have a four-letter tag, a u32
 * length and a body. References are written before their targets are known and filled in by
 * Finish, which returns either the bytes or an error text. Other tests feed hand-made or
 * deliberately damaged bytes to the listing code and compare packed text descriptions with the
 * same calls made directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datafile_list.h"
#include "datafile_pack.h"
#include "datafile_writer.h"

using namespace tools;

namespace {

// Copies through memcpy because the values often sit at odd offsets, where a cast pointer would be
// misaligned. The result is in host byte order, so the expectations hold on a little-endian
// machine. The caller must keep at + 4 within the vector.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::string TagAt(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// A small file: GEN8 with references, an empty chunk, STRG last.
DataFileResult SampleFile(Damage damage = {}) {
  DataFileWriter w;
  // The label is created before it has a position, so that GEN8 can refer forward to a place in
  // OBJT. Bind supplies the position later, and Finish can then fill in the reference.
  Label target = w.NewLabel("target");
  w.BeginChunk("GEN8");
  w.U8(7);            // odd body length so the next chunk starts unaligned
  w.StringRef("hello");
  w.Null();
  w.Ref(target);
  // Repeats the first text on purpose: both references must end up at one shared record, which the
  // count of 2 in STRG confirms.
  w.StringRef("hello");
  // An empty string still gets a record of its own, unlike Null, which writes a plain 0.
  w.StringRef("");
  w.BeginChunk("EMPT");  // length 0, kept
  w.BeginChunk("OBJT");
  w.Bind(target);
  w.U32(0xDEADBEEF);
  // Comes after every StringRef so that the table holds all the texts. Without it the references
  // would have no record to point at and Finish would report an error.
  w.WriteStringChunk();
  return w.Finish(damage);
}

}  // namespace

TEST(DataFileWriter, ContainerChunksAndReferences) {
  const DataFileResult r = SampleFile();
  ASSERT_TRUE(r) << r.error;
  const auto& b = r.bytes;
  EXPECT_EQ(TagAt(b, 0), "FORM");
  // The outer length leaves out the eight bytes of its own header.
  EXPECT_EQ(U32At(b, 4), b.size() - 8);

  // Walk from offset 8: tags as letters in file order, and the walk ends exactly at the end.
  std::vector<std::string> tags;
  std::vector<uint32_t> offsets, lengths;
  // Each step adds the eight-byte chunk header to the stored length. GEN8 at 8 with length 21
  // leads to 8 + 8 + 21 = 37 for EMPT, and EMPT with length 0 leads to 45 for OBJT.
  size_t p = 8;
  while (p < b.size()) {
    tags.push_back(TagAt(b, p));
    offsets.push_back(uint32_t(p));
    lengths.push_back(U32At(b, p + 4));
    p += 8 + lengths.back();
  }
  // A wrong length in any chunk would make the walk stop beyond the end instead of exactly on it.
  EXPECT_EQ(p, b.size());
  ASSERT_EQ(tags, (std::vector<std::string>{"GEN8", "EMPT", "OBJT", "STRG"}));
  // One byte from U8 plus five u32 slots: three string references, the null and the label
  // reference.
  EXPECT_EQ(lengths[0], 1u + 5 * 4);
  EXPECT_EQ(lengths[1], 0u);
  EXPECT_EQ(offsets[1], 8u + 8 + 21);  // nothing aligns chunks
  // The loader compares tags as little-endian u32.
  EXPECT_EQ(U32At(b, offsets[0]), uint32_t('G') | uint32_t('E') << 8 | uint32_t('N') << 16 | uint32_t('8') << 24);

  // STRG: count, record offsets, records {u32 length, bytes, NUL}.
  const size_t strg = offsets[3] + 8;
  ASSERT_EQ(U32At(b, strg), 2u);  // "hello" once, "" once
  const uint32_t hello_rec = U32At(b, strg + 4), empty_rec = U32At(b, strg + 8);
  EXPECT_EQ(U32At(b, hello_rec), 5u);
  // Building the string from a bare pointer relies on the NUL after the text, and the next check
  // confirms that NUL at its exact place.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[hello_rec + 4])), "hello");
  EXPECT_EQ(b[hello_rec + 4 + 5], 0);
  EXPECT_EQ(U32At(b, empty_rec), 0u);
  EXPECT_EQ(b[empty_rec + 4], 0);

  // GEN8 body: string refs point at the text (record + 4), 0 for none, labels resolved.
  const size_t gen8 = offsets[0] + 8;
  // The fields start at body + 1 because of the leading byte, so they lie at +1, +5, +9, +13 and
  // +17, none of them aligned.
  EXPECT_EQ(U32At(b, gen8 + 1), hello_rec + 4);
  EXPECT_EQ(U32At(b, gen8 + 5), 0u);
  EXPECT_EQ(U32At(b, gen8 + 9), offsets[2] + 8);
  // Follows the stored offset to prove that it is absolute in the file: OBJT starts at 45, its
  // body at 53, and the marker value is read there.
  EXPECT_EQ(U32At(b, U32At(b, gen8 + 9)), 0xDEADBEEFu);
  EXPECT_EQ(U32At(b, gen8 + 13), hello_rec + 4);
  EXPECT_EQ(U32At(b, gen8 + 17), empty_rec + 4);

  // The tools' own walk agrees.
  const DataFileListing l = ListDataFile(b);
  ASSERT_TRUE(l.ok()) << l.error;
  ASSERT_EQ(l.chunks.size(), 4u);
  EXPECT_EQ(l.chunks[1].length, 0u);
  // The listing returns texts in table order, which is the order in which they were first used.
  const StringListing s = ListStrings(b, l.chunks[3]);
  ASSERT_TRUE(s.ok()) << s.error;
  EXPECT_EQ(s.strings, (std::vector<std::string>{"hello", ""}));
}

TEST(DataFileWriter, AlignmentFillAndStringIndices) {
  DataFileWriter w;
  w.BeginChunk("ABCD");
  w.U8(1);
  w.Align(8, 0xAA);
  // Taken right after the padding, so it is the file offset of the next byte to be written, not an
  // offset within the chunk.
  const uint64_t aligned = w.Offset();
  w.Fill(3, 0x55);
  // Indices are given out in order of first use, not sorted: "b" gets 0 although "a" comes before
  // it in the alphabet, and asking for "b" again returns the same index.
  EXPECT_EQ(w.StringIndex("b"), 0u);
  EXPECT_EQ(w.StringIndex("a"), 1u);
  EXPECT_EQ(w.StringIndex("b"), 0u);
  w.WriteStringChunk(4);
  const DataFileResult r = w.Finish();
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(aligned % 8, 0u);
  EXPECT_EQ(aligned, 24u);  // header 8 + chunk header 8 + 1 byte, padded to 24
  // The single body byte is at 16, so the padding covers 17 to 23. Its first and last bytes are
  // checked, then the first byte of the fill at 24.
  EXPECT_EQ(r.bytes[17], 0xAA);
  EXPECT_EQ(r.bytes[23], 0xAA);
  EXPECT_EQ(r.bytes[24], 0x55);
  const DataFileListing l = ListDataFile(r.bytes);
  ASSERT_TRUE(l.ok()) << l.error;
  const size_t strg = l.chunks[1].offset + 8;
  // Alignment applies to the record's offset in the file. The STRG body itself starts at 35 here,
  // so records aligned only relative to the body would fail.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(U32At(r.bytes, strg + 4 + 4 * i) % 4, 0u);
  EXPECT_EQ(ListStrings(r.bytes, l.chunks[1]).strings, (std::vector<std::string>{"b", "a"}));
}

TEST(DataFileWriter, OffsetListsAndTagValues) {
  DataFileWriter w;
  w.BeginChunk("SPRT");
  // Writes the count and one offset slot per entry, and returns a label for each slot that the
  // caller must bind.
  const std::vector<Label> entries = w.OffsetList(2);
  w.Bind(entries[1]);  // entries in any order
  w.U32(22);
  w.Bind(entries[0]);
  w.U32(11);
  const DataFileResult r = w.Finish();
  ASSERT_TRUE(r) << r.error;
  // The body starts at 16, so the count is there and the slots are at 20 and 24. Entry 1 was bound
  // first and lies at 28, entry 0 at 32. Slot order therefore follows the index, not the order of
  // binding.
  EXPECT_EQ(U32At(r.bytes, 16), 2u);
  EXPECT_EQ(U32At(r.bytes, U32At(r.bytes, 20)), 11u);
  EXPECT_EQ(U32At(r.bytes, U32At(r.bytes, 24)), 22u);
  EXPECT_EQ(U32At(r.bytes, 8), TagValue("SPRT"));

  DataFileWriter unbound;
  unbound.BeginChunk("SPRT");
  // Binds entry 0 and leaves entry 1 open, so the error must name the open one by its index.
  unbound.Bind(unbound.OffsetList(2)[0]);
  EXPECT_NE(unbound.Finish().error.find("label \"list entry 1\""), std::string::npos);
}

TEST(DataFileWriter, RefusesBadInput) {
  // The build functions capture nothing, which lets the lambdas convert to plain function
  // pointers.
  struct Case {
    const char* name;
    void (*build)(DataFileWriter&);
    const char* message;
  };
  const Case cases[] = {
      {"short tag", [](DataFileWriter& w) { w.BeginChunk("GEN"); }, "not four ASCII letters"},
      {"blank in tag", [](DataFileWriter& w) { w.BeginChunk("GE N"); }, "not four ASCII letters"},
      {"control byte in tag", [](DataFileWriter& w) { w.BeginChunk(std::string_view("GE\x01N", 4)); }, "\\x01"},
      {"body outside a chunk", [](DataFileWriter& w) { w.U32(1); }, "outside a chunk"},
      {"unresolved label",
       [](DataFileWriter& w) {
         w.BeginChunk("GEN8");
         // The reference is the first thing in the body, so its offset is 8 + 8 = 16, as the
         // message must say.
         w.Ref(w.NewLabel("rooms"));
       },
       "unresolved reference at offset 16 to label \"rooms\""},
      {"string without STRG",
       [](DataFileWriter& w) {
         w.BeginChunk("GEN8");
         w.StringRef("lost");
       },
       "no STRG chunk holds it"},
      {"reference past 4 GiB",
       [](DataFileWriter& w) {
         w.BeginChunk("GEN8");
         // The label itself is at 16, so the added 2^32 alone pushes the result out of range.
         w.Ref(w.Here(), int64_t(1) << 32);
       },
       "outside the u32 offset range"},
      {"label bound twice",
       [](DataFileWriter& w) {
         w.BeginChunk("GEN8");
         // Here makes a label that is already bound to the current position, so the Bind that
         // follows is the second one.
         Label l = w.Here("x");
         w.Bind(l);
       },
       "bound twice"},
  };
  for (const Case& c : cases) {
    DataFileWriter w;
    // The build step returns nothing: an error raised by a call is kept in the writer and comes
    // out of Finish.
    c.build(w);
    const DataFileResult r = w.Finish();
    EXPECT_FALSE(r) << c.name;
    EXPECT_TRUE(r.bytes.empty()) << c.name;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.name << ": " << r.error;
  }
}

TEST(DataFileWriter, RefusesFilesPastTheOffsetRange) {
  // A small limit stands in for 4 GiB; the default limit is the u32 range itself.
  EXPECT_EQ(kMaxDataFileSize, 0xFFFFFFFFull);
  DataFileWriter w(64);
  w.BeginChunk("DATA");
  // 8 + 8 + 48 bytes make exactly 64, which is still allowed; the single byte after it crosses the
  // limit.
  w.Fill(48);
  EXPECT_TRUE(w.error().empty());
  w.U8(0);
  const DataFileResult r = w.Finish();
  EXPECT_FALSE(r);
  EXPECT_NE(r.error.find("past 4 GiB"), std::string::npos) << r.error;
}

TEST(DataFileWriter, DamagedFilesForLoaderTests) {
  const DataFileResult good = SampleFile();
  ASSERT_TRUE(good);
  struct Case {
    const char* name;
    Damage damage;
    const char* error;
  };
  // Each variable changes one member of a default Damage, so every case has a single cause.
  Damage outer_plus, outer_minus, past_end, cut_body, cut_header;
  outer_plus.outer_length_delta = 1;
  outer_minus.outer_length_delta = -1;
  past_end.last_chunk_overrun = 1;
  cut_body.cut_to = good.bytes.size() - 1;
  // EMPT's header occupies 37 to 44, and cutting to 41 bytes keeps its tag but drops its length.
  // The expected error is still the outer mismatch, not a cut chunk.
  cut_header.cut_to = 8 + 8 + 21 + 4;  // inside the EMPT header
  const Case cases[] = {
      {"outer +1", outer_plus, "does not match the file size"},
      {"outer -1", outer_minus, "does not match the file size"},
      {"chunk past the end", past_end, "runs past the end of the file"},
      {"cut body", cut_body, "does not match the file size"},
      {"cut header", cut_header, "does not match the file size"},
  };
  for (const Case& c : cases) {
    const DataFileResult r = SampleFile(c.damage);
    // Damage is requested output, not a failure: Finish succeeds, and only the listing must
    // object.
    ASSERT_TRUE(r) << c.name << ": " << r.error;
    const DataFileListing l = ListDataFile(r.bytes);
    EXPECT_FALSE(l.ok()) << c.name;
    EXPECT_NE(l.error.find(c.error), std::string::npos) << c.name << ": " << l.error;
  }
  // Only the damaged field differs.
  const DataFileResult plus = SampleFile(outer_plus);
  EXPECT_EQ(U32At(plus.bytes, 4), U32At(good.bytes, 4) + 1);
  EXPECT_TRUE(std::equal(plus.bytes.begin() + 8, plus.bytes.end(), good.bytes.begin() + 8));
  EXPECT_EQ(SampleFile(cut_body).bytes.size(), good.bytes.size() - 1);
}

TEST(DataFileList, HostileFilesGiveErrors) {
  auto file = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  // In the last case the outer length is right, but the chunk length is 0xFFFFFFF8. Added to the
  // body offset 16 in 32 bits it would give 8, the chunk's own start, so the end check must not
  // wrap.
  const Case cases[] = {
      {"empty", {}, "too short"},
      {"seven bytes", file({'F', 'O', 'R', 'M', 0, 0, 0}), "too short"},
      {"outer length huge", file({'F', 'O', 'R', 'M', 0xFF, 0xFF, 0xFF, 0xFF}), "does not match"},
      {"cut chunk header", file({'F', 'O', 'R', 'M', 4, 0, 0, 0, 'G', 'E', 'N', '8'}), "is cut"},
      {"length wraps", file({'F', 'O', 'R', 'M', 8, 0, 0, 0, 'G', 'E', 'N', '8', 0xF8, 0xFF, 0xFF, 0xFF}),
       "runs past the end"},
  };
  for (const Case& c : cases) {
    const DataFileListing l = ListDataFile(c.bytes);
    EXPECT_FALSE(l.ok()) << c.name;
    EXPECT_NE(l.error.find(c.error), std::string::npos) << c.name << ": " << l.error;
  }
  // Header tag letters are not checked by the loader: a warning only.
  const DataFileListing odd = ListDataFile(file({'X', 'O', 'R', 'M', 0, 0, 0, 0}));
  EXPECT_TRUE(odd.ok());
  EXPECT_EQ(odd.warnings.size(), 1u);
}

TEST(DataFileList, HostileStringTables) {
  // Wraps arbitrary words in a valid container, so ListDataFile succeeds and the error has to come
  // from ListStrings. The body starts at file offset 16.
  auto strg = [](std::vector<uint32_t> body_words, std::vector<uint8_t> tail = {}) {
    DataFileWriter w;
    w.BeginChunk("STRG");
    for (uint32_t v : body_words) w.U32(v);
    w.Bytes(tail);
    return w.Finish().bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  // With one record the count is at 16, its offset slot at 20 and the record at 24, hence the 24
  // in the last two cases. Text starts at 28, so a length of 1 puts 'a' there and requires a NUL
  // at 29, where 'b' stands.
  const Case cases[] = {
      {"no count", strg({}), "no string count"},
      {"count past body", strg({3, 0}), "does not fit"},
      {"record outside", strg({1, 0x1000}), "record outside the file"},
      {"record at 0", strg({1, 0}), "record outside the file"},
      {"text past end", strg({1, 24, 100}), "runs past the end"},
      {"no NUL", strg({1, 24, 1}, {'a', 'b'}), "not NUL-terminated"},
  };
  for (const Case& c : cases) {
    const DataFileListing l = ListDataFile(c.bytes);
    ASSERT_TRUE(l.ok()) << c.name << ": " << l.error;
    const StringListing s = ListStrings(c.bytes, l.chunks.at(0));
    EXPECT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.error.find(c.error), std::string::npos) << c.name << ": " << s.error;
  }
}

TEST(DataFileWriter, DebugFileChunks) {
  DataFileWriter w;
  // The middle entry is empty and gets no record: its index is -1, and the third entry takes
  // record 1 rather than 2.
  WriteDebugInfoChunk(w, {{1, 2, 3}, {}, {9}});
  WriteDebugSourceChunk(w, {"x = 1;", ""});
  WriteDebugInstanceChunk(w, {5, 6});
  const DataFileResult r = w.Finish();
  ASSERT_TRUE(r) << r.error;
  const auto& b = r.bytes;
  const DataFileListing l = ListDataFile(b);
  ASSERT_TRUE(l.ok()) << l.error;
  ASSERT_EQ(l.chunks.size(), 3u);
  EXPECT_EQ(l.chunks[0].tag_text, "DBGI");
  EXPECT_EQ(l.chunks[1].tag_text, "SCPT");
  EXPECT_EQ(l.chunks[2].tag_text, "INST");

  // DBGI: per-code indices (-1 none), then record offsets of {n; n values}.
  const size_t dbgi = l.chunks[0].offset + 8;
  EXPECT_EQ(U32At(b, dbgi), 3u);
  EXPECT_EQ(int32_t(U32At(b, dbgi + 4)), 0);
  EXPECT_EQ(int32_t(U32At(b, dbgi + 8)), -1);
  EXPECT_EQ(int32_t(U32At(b, dbgi + 12)), 1);
  EXPECT_EQ(U32At(b, dbgi + 16), 2u);
  // The record offsets start after the second count, at body + 20 for record 0 and + 24 for record
  // 1.
  const uint32_t rec1 = U32At(b, dbgi + 24);
  EXPECT_EQ(U32At(b, rec1), 1u);
  EXPECT_EQ(U32At(b, rec1 + 4), 9u);
  const uint32_t rec0 = U32At(b, dbgi + 20);
  EXPECT_EQ(U32At(b, rec0), 3u);
  EXPECT_EQ(U32At(b, rec0 + 12), 3u);

  // SCPT: table at body + 4, each record's first u32 the offset of NUL-terminated text.
  const size_t scpt = l.chunks[1].offset + 8;
  // Two hops: the table slot gives the record, and the record's first word gives the text.
  const uint32_t src0 = U32At(b, U32At(b, scpt + 4));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[src0])), "x = 1;");
  EXPECT_EQ(b[U32At(b, U32At(b, scpt + 8))], 0);

  const size_t inst = l.chunks[2].offset + 8;
  EXPECT_EQ(U32At(b, inst), 2u);
  EXPECT_EQ(U32At(b, inst + 8), 6u);
}

TEST(DataFilePack, DescriptionMatchesWriter) {
  // The text defines target after using it, and the lone u8 makes alignment matter: the u32 in
  // OBJT ends at 53, so align 4 has to add three 0xAA bytes.
  const char* text = R"(; a description
chunk GEN8
  u8 7
  string "hello"
  none
  ref target
  strindex "second"
chunk EMPT
chunk OBJT
  label target
  u32 0xDEADBEEF
  align 4 0xAA
  bytes 1 2 -1
  i32 -2
  u64 0xFFFFFFFFFFFFFFFF
  f32 1.5
strg
)";
  const DataFileResult r = PackDescription(text, "");
  ASSERT_TRUE(r) << r.error;

  DataFileWriter w;
  // The label has no name here, yet the bytes must still match, since a resolved reference stores
  // only an offset.
  Label target = w.NewLabel();
  w.BeginChunk("GEN8");
  w.U8(7);
  w.StringRef("hello");
  w.Null();
  w.Ref(target);
  w.U32(w.StringIndex("second"));
  w.BeginChunk("EMPT");
  w.BeginChunk("OBJT");
  w.Bind(target);
  w.U32(0xDEADBEEF);
  w.Align(4, 0xAA);
  const uint8_t bytes[] = {1, 2, 0xFF};
  w.Bytes(bytes, 3);
  w.I32(-2);
  w.U64(~0ull);
  w.F32(1.5f);
  w.WriteStringChunk();
  const DataFileResult expect = w.Finish();
  ASSERT_TRUE(expect);
  EXPECT_EQ(r.bytes, expect.bytes);
}

TEST(DataFilePack, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A missing label can be known only once the whole text has been read, because labels may follow
  // their use. That is why the expected text for it names no line.
  const Case cases[] = {
      {"chunk GEN8\nu8 256\n", "line 2: value 256 does not fit u8"},
      {"chunk GE\n", "line 1: chunk tag \"GE\""},
      {"chunk GEN8\nfrob 1\n", "line 2: unknown statement"},
      {"u32 1\n", "line 1: body write outside a chunk"},
      {"chunk GEN8\nref nowhere\n", "unresolved reference"},
      {"chunk GEN8\nfile /nonexistent/x.bin\n", "line 2: cannot open"},
      {"chunk GEN8\nstring \"open\n", "line 2: unterminated string"},
  };
  for (const Case& c : cases) {
    const DataFileResult r = PackDescription(c.text, "");
    EXPECT_FALSE(r) << c.text;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << " -> " << r.error;
  }
}
