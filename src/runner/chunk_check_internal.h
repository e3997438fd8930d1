// Checked reads of chunk bodies for the runner's own chunk readers.
//
// Every count, offset and text a reader takes from the data file goes through the checked byte
// reader (core/byte_reader.h): a field past its chunk, an offset past the image or a text without a
// NUL before the image end fails it, which prints one line naming the chunk and the field
// ("Error: chunk TAGS: name 3 ...") on the debug console, and the reader gives up with false, so
// the game does not start. Readers keep pointers into the image; nothing here copies.
//
// Threading: main thread, during the walks.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/byte_reader.h"
#include "core/bytes.h"
#include "runner/datafile.h"

namespace chunks {

using bytes::U32;
using bytes::U64;
using bytes::F32;
using bytes::PutU32;

// A reader over the image for the chunk `tag`: its failure prints "Error: chunk <tag>: <what>\n"
// on the debug console.
ByteReader Reader(const char* tag);

// A chunk body with checked field reads; offsets count from the body's start.
struct Body {
  Body(const char* tag, const uint8_t* body, uint32_t length);

  const char* tag;
  const uint8_t* body;
  uint32_t length;
  mutable ByteReader reader;  // over the body; fails as Reader(tag) does

  bool Has(uint64_t at, uint64_t bytes) const { return reader.Fits(at, bytes); }
  // u32 at `at`; false (reported) when it lies past the chunk.
  bool ReadU32(uint64_t at, const char* field, uint32_t* out) const;
  // A u32 count at `at` followed by count entries of `entry` bytes, all inside the chunk.
  bool ReadCount(uint64_t at, uint32_t entry, const char* field, uint32_t* out) const;
};

// The image as the readers see it.
const uint8_t* Image();
uint32_t ImageSize();
// Pointer to `bytes` at a file offset, or null (0, or not wholly inside the image).
const uint8_t* At(uint32_t offset, uint64_t bytes);
// A text field: offset 0 gives null and true; otherwise the text must end before the image end.
bool Text(const char* tag, const char* field, uint32_t offset, const char** out);
// A record at a file offset: offset 0 gives null and true; otherwise `bytes` must lie inside the
// image.
bool Record(const char* tag, const char* field, uint32_t offset, uint64_t bytes,
            const uint8_t** out);
// Writable image bytes (the loader patches bytecode in place); null outside the image.
uint8_t* Writable(const uint8_t* p);

// The body of the first chunk of a tag in the (already checked) image, or null.
const uint8_t* FindChunk(uint32_t tag, uint32_t* length);

}  // namespace chunks
