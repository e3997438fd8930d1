// Checked reads of chunk bodies.
#include "runner/chunk_check_internal.h"

#include <string>

#include "core/log_console.h"

namespace chunks {

namespace {

void ReportToConsole(const char* text) { DebugOutputConsole()->Output("Error: chunk %s\n", text); }

// Shared by Reader and Body so that both print failures in the same form.
void Reporting(ByteReader& r, const char* tag) {
  r.context = tag;
  r.report = ReportToConsole;
}

}  // namespace

ByteReader Reader(const char* tag) {
  ByteReader r(Loader_Image(), Loader_ImageSize(), nullptr);
  Reporting(r, tag);
  return r;
}

Body::Body(const char* tag, const uint8_t* body, uint32_t length)
    : tag(tag), body(body), length(length), reader(body, length, nullptr) {
  Reporting(reader, tag);
}

// On failure `*out` is left unwritten, so callers must test the result first.
bool Body::ReadU32(uint64_t at, const char* field, uint32_t* out) const {
  if (!Has(at, 4)) {
    return reader.Fail("%s at 0x%llX lies past the chunk (%u bytes)", field,
                static_cast<unsigned long long>(at), length);
  }
  *out = U32(body + at);
  return true;
}

// With `at` 0, `entry` 4 and a count of 3, the chunk must hold 4 + 12 = 16 bytes. The product is
// taken in 64 bits, so a huge count cannot wrap to a small size and pass.
bool Body::ReadCount(uint64_t at, uint32_t entry, const char* field, uint32_t* out) const {
  uint32_t n = 0;
  if (!ReadU32(at, field, &n)) return false;
  if (!Has(at + 4, uint64_t(n) * entry)) {
    return reader.Fail("%s %u runs past the chunk (%u bytes)", field, n, length);
  }
  *out = n;
  return true;
}

const uint8_t* Image() { return Loader_Image(); }
uint32_t ImageSize() { return Loader_ImageSize(); }

// Offset 0 means "no reference" in the file, so it gives null even though the image has a byte
// there.
const uint8_t* At(uint32_t offset, uint64_t bytes) {
  const uint8_t* image = Loader_Image();
  return offset != 0 && image != nullptr && ByteReader::Inside(Loader_ImageSize(), offset, bytes) ? image + offset
                                                                                                    : nullptr;
}

bool Text(const char* tag, const char* field, uint32_t offset, const char** out) {
  *out = nullptr;
  if (offset == 0) return true;
  *out = Loader_TextAt(offset);
  if (*out == nullptr) {
    return Reader(tag).Fail("%s text at offset %u lies past the image or has no end", field, offset);
  }
  return true;
}

bool Record(const char* tag, const char* field, uint32_t offset, uint64_t bytes,
            const uint8_t** out) {
  *out = nullptr;
  if (offset == 0) return true;
  *out = At(offset, bytes);
  if (*out == nullptr) {
    return Reader(tag).Fail("%s at offset %u (%llu bytes) lies past the image", field, offset,
                static_cast<unsigned long long>(bytes));
  }
  return true;
}

// Tests only the byte at `p`; a caller writing several bytes must know that the rest of the span
// fits.
uint8_t* Writable(const uint8_t* p) {
  const uint8_t* image = Loader_Image();
  if (image == nullptr || p < image || p >= image + Loader_ImageSize()) return nullptr;
  return const_cast<uint8_t*>(p);  // the image is the loader's own block
}

const uint8_t* FindChunk(uint32_t tag, uint32_t* length) {
  const uint8_t* image = Loader_Image();
  const uint32_t size = Loader_ImageSize();
  if (image == nullptr || size < 8) return nullptr;
  // Chunks start after the 8-byte file header, each with a tag and a length of 4 bytes. A 20-byte
  // body at 8 puts the next header at 8 + 8 + 20 = 36.
  uint64_t offset = 8;
  while (offset + 8 <= size) {
    const uint32_t t = U32(image + offset), n = U32(image + offset + 4);
    if (offset + 8 + n > size) return nullptr;
    // An empty chunk does not count as found; the search goes on to a later one with the same tag.
    if (t == tag && n != 0) {
      *length = n;
      return image + offset + 8;
    }
    offset += 8 + uint64_t(n);
  }
  return nullptr;
}

}  // namespace chunks
