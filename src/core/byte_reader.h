// The one checked reader of a data file's bytes, for every chunk loader.
//
// A reader walks a chunk (a range of the image) from its position, and reaches texts and records
// anywhere in the image. Every read is checked against those bounds before it touches a byte; a
// read that does not fit, and anything the loader itself refuses, fails through Fail: its text,
// after the reader's context (the chunk and the record it is in: "sequence 3 \"name\"",
// "ROOM: layer 2 of room 1"), goes to the caller's error string, or to the report function where
// one is set (the runner's readers print it on the debug console). The first failure stands: a
// later one does not replace it. Texts and records are pointers into the image; nothing is copied.
//
// Threading: one reader per load, on the loading thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

class ByteReader {
 public:
  using Report = void (*)(const char* text);

  // [lo, hi) is the chunk, inside the image of `imageSize` bytes; the position starts at lo.
  ByteReader(const uint8_t* image, uint64_t imageSize, const uint8_t* lo, const uint8_t* hi, std::string* error)
      : p(lo), image_(image), imageSize_(imageSize), lo_(lo), hi_(hi), error_(error) {}
  // The whole image as the chunk.
  ByteReader(const uint8_t* image, uint64_t imageSize, std::string* error)
      : ByteReader(image, imageSize, image, image + imageSize, error) {}

  const uint8_t* p = nullptr;  // the position
  std::string context;         // put before the failure's text, with ": "
  Report report = nullptr;     // takes the failure's text instead of the error string
  // For a context that changes record by record in a loader's inner loop: writes it only when a
  // failure needs it (in place of `context`), from `owner`.
  void (*describe)(const void* owner, std::string* out) = nullptr;
  const void* owner = nullptr;

  // The one way to fail: formats the text, hands it on (the first failure only) and returns false.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Failed() const { return failed_; }

  const uint8_t* Image() const { return image_; }
  uint64_t ImageSize() const { return imageSize_; }
  const uint8_t* ChunkBegin() const { return lo_; }
  uint64_t ChunkSize() const { return uint64_t(hi_ - lo_); }

  // ---- Sequential reads from the position ----
  uint64_t Offset() const { return uint64_t(p - image_); }  // of the position, from the image start
  uint64_t Left() const { return p >= lo_ && p <= hi_ ? uint64_t(hi_ - p) : 0; }
  // True when `bytes` are left; otherwise fails with "<what> runs past the end of the chunk (offset N)".
  bool Need(uint64_t bytes, const char* what) {
    if (p >= lo_ && p <= hi_ && bytes <= uint64_t(hi_ - p)) return true;
    return PastEnd(what);
  }
  // The next `bytes` bytes, stepped over, when that many are left; null (nothing reported) when
  // not, for readers that then go field by field to name the one cut short.
  const uint8_t* Take(uint64_t bytes) {
    if (!(p >= lo_ && p <= hi_ && bytes <= uint64_t(hi_ - p))) return nullptr;
    const uint8_t* at = p;
    p += bytes;
    return at;
  }
  // Take for a position known to lie inside the chunk (it has just read from it): only the bytes
  // left are compared.
  const uint8_t* TakeNext(uint64_t bytes) {
    if (bytes > uint64_t(hi_ - p)) return nullptr;
    const uint8_t* at = p;
    p += bytes;
    return at;
  }
  bool U32(uint32_t* out, const char* what) {
    if (!Need(4, what)) return false;
    std::memcpy(out, p, 4);
    p += 4;
    return true;
  }
  bool I32(int32_t* out, const char* what) { return U32(reinterpret_cast<uint32_t*>(out), what); }
  bool F32(float* out, const char* what) {
    if (!Need(4, what)) return false;
    std::memcpy(out, p, 4);
    p += 4;
    return true;
  }
  // A signed count (none when not positive) of entries at least `each` bytes long; refused when
  // that many cannot fit in what is left of the chunk.
  bool Count(int32_t raw, uint32_t each, const char* what, int32_t* out) {
    *out = raw > 0 ? raw : 0;
    return uint64_t(*out) * each <= Left() || Fail("%s %d cannot fit in the chunk", what, raw);
  }
  // A text field: offset 0 gives no text; otherwise the text must end inside the image.
  bool Text(uint32_t offset, const char* what, const char** out) {
    *out = nullptr;
    if (offset == 0) return true;
    *out = TextAt(offset);
    return *out != nullptr || Fail("%s at %u is not a text inside the file", what, offset);
  }
  bool TextField(const char* what, const char** out) {
    uint32_t offset = 0;
    return U32(&offset, what) && Text(offset, what, out);
  }
  // Moves to the record at an image offset, which must lie inside the chunk.
  bool Seek(uint32_t offset, const char* what);
  // Rounds the position up to a multiple of 4 counted from the image start; fails with "<what>
  // runs past the end of the chunk" when that leaves the chunk.
  bool Align(const char* what);

  // ---- Checked random-access reads at an image offset ----
  // Each failure has one wording: "<what> at offset N lies outside the file" for a field,
  // "<what> (B bytes at offset N) lies outside the file" for a block; Text above words a text.
  bool Field(uint64_t offset, uint32_t* out, const char* what) {
    if (!InImage(offset, 4)) return FieldOutside(what, offset);
    *out = U32At(offset);
    return true;
  }
  bool Field(uint64_t offset, int32_t* out, const char* what) { return Field(offset, reinterpret_cast<uint32_t*>(out), what); }
  bool Field(uint64_t offset, float* out, const char* what) {
    if (!InImage(offset, 4)) return FieldOutside(what, offset);
    *out = F32At(offset);
    return true;
  }
  bool Block(uint64_t offset, uint64_t bytes, const char* what) {
    return InImage(offset, bytes) || BlockOutside(what, offset, bytes);
  }
  // The text whose offset is the field at `field`: Field, then Text.
  bool TextFieldAt(uint64_t field, const char* what, const char** out) {
    uint32_t offset = 0;
    *out = nullptr;
    return Field(field, &offset, what) && Text(offset, what, out);
  }
  // A pointer list at an image offset: a u32 count and that many u32 offsets, wholly inside the
  // image; offset 0 is an empty list. `count` gets the count.
  bool PointerList(uint32_t offset, const char* what, uint32_t* count) {
    *count = 0;
    if (offset == 0) return true;
    if (!Field(offset, count, what)) return false;
    return Block(uint64_t(offset) + 4, uint64_t(*count) * 4, what);
  }

  // ---- Checks for random access (nothing reported: the loader names what it refuses) ----
  // `bytes` at `at` counted from the chunk's start lie inside the chunk.
  bool Fits(uint64_t at, uint64_t bytes) const { return at <= ChunkSize() && bytes <= ChunkSize() - at; }
  // `bytes` at an image offset lie inside the image.
  bool InImage(uint64_t offset, uint64_t bytes) const { return Inside(imageSize_, offset, bytes); }
  // The record of `bytes` at an image offset, or null (offset 0, or not wholly inside the image).
  const uint8_t* Record(uint64_t offset, uint64_t bytes) const {
    return offset != 0 && InImage(offset, bytes) ? image_ + offset : nullptr;
  }
  // Fields at an image offset that a check above has found inside the image.
  uint32_t U32At(uint64_t offset) const {
    uint32_t v;
    std::memcpy(&v, image_ + offset, 4);
    return v;
  }
  int32_t I32At(uint64_t offset) const { return int32_t(U32At(offset)); }
  float F32At(uint64_t offset) const {
    float v;
    std::memcpy(&v, image_ + offset, 4);
    return v;
  }
  // The NUL-terminated text at an image offset, or null (offset 0, or no NUL inside the image).
  const char* TextAt(uint64_t offset) const { return TextIn(image_, imageSize_, offset); }

  // The same two checks for a one-off look-up that needs no reader.
  static bool Inside(uint64_t size, uint64_t offset, uint64_t bytes) { return offset <= size && bytes <= size - offset; }
  static const char* TextIn(const uint8_t* image, uint64_t size, uint64_t offset) {
    if (offset == 0 || offset >= size || image == nullptr) return nullptr;
    return std::memchr(image + offset, 0, size_t(size - offset)) != nullptr ? reinterpret_cast<const char*>(image + offset)
                                                                           : nullptr;
  }

 private:
  bool PastEnd(const char* what);
  bool FieldOutside(const char* what, uint64_t offset);
  bool BlockOutside(const char* what, uint64_t offset, uint64_t bytes);

  const uint8_t* image_;
  uint64_t imageSize_;
  const uint8_t* lo_;
  const uint8_t* hi_;
  std::string* error_;
  bool failed_ = false;
};
