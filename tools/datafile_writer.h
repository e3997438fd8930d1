// Data-file writer: builds game data files (and ".rkdebug" debug files) in memory, for tests,
// tools and the demo builder.
//
// Layout written: "FORM", u32 length of everything after it (file size - 8), then chunks back to
// back, each a 4-letter tag in file order, a u32 body length and the body. Nothing aligns chunks;
// `Align` pads inside a body when a caller asks. References inside bodies are u32 file offsets
// from the file's first byte, 0 for none, resolved when the file is finished. Strings live in one
// pool written as the STRG chunk: records {u32 length, bytes, NUL}; a string reference points at
// the text (record + 4) while the STRG table holds record offsets.
//
// Errors (a bad tag, a body write outside a chunk, an unresolved reference, a file past 4 GiB)
// are sticky: the first one is kept, later writes are ignored and `Finish` fails with it.
// `Damage` writes broken files on purpose for loader tests. Not thread-safe; one writer per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tools {

// Offsets are u32, so a file holds at most 4 GiB - 1 bytes.
inline constexpr uint64_t kMaxDataFileSize = 0xFFFFFFFFull;

// A position in the file, bound once; references to it are resolved at `Finish`.
struct Label {
  uint32_t id = UINT32_MAX;
  bool valid() const { return id != UINT32_MAX; }
};

// Deliberate faults applied by `Finish`, after every reference is resolved.
struct Damage {
  int64_t outer_length_delta = 0;  // added to the FORM length (1: "one byte off")
  uint32_t last_chunk_overrun = 0; // added to the last chunk's length: its body runs past the end
  uint64_t cut_to = UINT64_MAX;    // the file is cut to this many bytes
};

struct DataFileResult {
  std::vector<uint8_t> bytes;  // empty on error
  std::string error;           // empty on success
  explicit operator bool() const { return error.empty(); }
};

class DataFileWriter {
 public:
  // `size_limit` below 4 GiB lets tests reach the size refusal without writing gigabytes.
  explicit DataFileWriter(uint64_t size_limit = kMaxDataFileSize);

  // Starts a chunk (closing any open one). Tags are four ASCII letters or digits; others are
  // refused. `BeginChunkRaw` takes any four bytes, for hostile files.
  bool BeginChunk(std::string_view tag);
  void BeginChunkRaw(const char tag[4]);
  void EndChunk();
  bool InChunk() const { return chunk_start_ != kNone; }

  // Body writes, little-endian, at the end of the open chunk.
  void U8(uint8_t v) { Raw(&v, 1); }
  void U16(uint16_t v) { Raw(&v, 2); }
  void U32(uint32_t v) { Raw(&v, 4); }
  void I32(int32_t v) { Raw(&v, 4); }
  void U64(uint64_t v) { Raw(&v, 8); }
  void I64(int64_t v) { Raw(&v, 8); }
  void F32(float v) { Raw(&v, 4); }
  void F64(double v) { Raw(&v, 8); }
  void Bytes(std::span<const uint8_t> b) { Raw(b.data(), b.size()); }
  void Bytes(const void* p, size_t n) { Raw(p, n); }
  void Fill(size_t count, uint8_t byte = 0);
  // Pads with `fill` until the file offset is a multiple of `alignment` (a power of two).
  void Align(uint32_t alignment, uint8_t fill = 0);
  // Overwrites four bytes already written (a count known only later).
  void PatchU32(uint64_t offset, uint32_t value);

  // File offset of the next byte written.
  uint64_t Offset() const { return buf_.size(); }

  // References. `Ref` writes a u32 that becomes the label's file offset plus `addend`.
  Label NewLabel(std::string_view name = {});
  void Bind(Label label);
  Label Here(std::string_view name = {});
  void Ref(Label label, int64_t addend = 0);
  void Null() { U32(0); }
  // The usual list shape of chunk bodies: u32 count, then count u32 offsets. Bind each returned
  // label where its entry is written; a label left unbound fails `Finish`.
  std::vector<Label> OffsetList(size_t count);

  // String pool. `StringRef` writes the u32 offset of the text; `StringIndex` gives the string's
  // index in the STRG table (the VM's string constants). Equal texts share one record.
  void StringRef(std::string_view text);
  uint32_t StringIndex(std::string_view text);
  // Writes the STRG chunk: u32 count, count u32 record offsets, then the records, each starting
  // at a multiple of `record_alignment`. Strings pooled afterwards stay unresolved (an error).
  void WriteStringChunk(uint32_t record_alignment = 1);

  // Resolves every reference, writes the FORM length and hands the bytes over. The writer is
  // spent afterwards.
  DataFileResult Finish(const Damage& damage = {});

  const std::string& error() const { return error_; }
  // Reserves room for a file of about `bytes` (avoids regrowth for large files).
  void Reserve(size_t bytes) { buf_.reserve(bytes); }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;
  struct Fixup {
    uint64_t at;
    uint32_t target;   // label id or string id
    int64_t addend;
    bool is_string;
  };
  struct Pooled {
    std::string text;
    uint64_t record = kNone;
  };

  void Raw(const void* p, size_t n);
  bool Room(size_t n);
  void Fail(std::string message);
  uint32_t Intern(std::string_view text);

  std::vector<uint8_t> buf_;
  uint64_t limit_;
  uint64_t chunk_start_ = kNone;  // offset of the open chunk's header
  uint64_t last_chunk_ = kNone;
  std::vector<uint64_t> labels_;
  std::vector<std::string> label_names_;
  std::vector<Fixup> fixups_;
  std::vector<Pooled> strings_;
  std::unordered_map<std::string, uint32_t> string_ids_;
  std::string error_;
};

// Debug-file chunks (".rkdebug": same container, offsets from its own first byte).
// DBGI: per code index its line table (empty = none), stored as records {u32 n; n u32 values}.
void WriteDebugInfoChunk(DataFileWriter& w, const std::vector<std::vector<uint32_t>>& lines_per_code);
// SCPT: per code index a record whose first u32 is the offset of the code's source text.
void WriteDebugSourceChunk(DataFileWriter& w, const std::vector<std::string>& source_per_code);
// INST: u32 count, then the values.
void WriteDebugInstanceChunk(DataFileWriter& w, const std::vector<uint32_t>& values);
// INST with names: u32 count, then per instance entry the offset of its NUL-terminated name.
void WriteDebugInstanceNames(DataFileWriter& w, const std::vector<std::string>& names);

// A tag as the loader compares it: its four bytes in file order read as a little-endian u32.
constexpr uint32_t TagValue(const char (&tag)[5]) {
  return uint32_t(uint8_t(tag[0])) | uint32_t(uint8_t(tag[1])) << 8 | uint32_t(uint8_t(tag[2])) << 16 |
         uint32_t(uint8_t(tag[3])) << 24;
}

// True for tags of four ASCII letters or digits.
bool IsValidChunkTag(std::string_view tag);

}  // namespace tools
