// The checked byte reader's failure and its reads.
#include "core/byte_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

bool ByteReader::Fail(const char* format, ...) {
  if (failed_) return false;
  // Set before describe runs, so a failure raised from inside it returns at once instead of
  // starting a second report.
  failed_ = true;
  char text[512];
  va_list args;
  va_start(args, format);
  // A longer message is cut to 511 characters; the context is added later and is not limited by
  // this buffer.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string described;
  if (describe != nullptr) describe(owner, &described);
  // When describe is set, its text replaces context even if it is empty, and the message then goes
  // out without a prefix.
  const std::string& where = describe != nullptr ? described : context;
  if (where.empty()) {
    if (report != nullptr) report(text);
    else if (error_ != nullptr) error_->assign(text);
    return false;
  }
  std::string line;
  line.reserve(where.size() + 2 + std::strlen(text));
  line.append(where).append(": ").append(text);
  if (report != nullptr) report(line.c_str());
  else if (error_ != nullptr) *error_ = std::move(line);
  return false;
}

bool ByteReader::PastEnd(const char* what) {
  return Fail("%s runs past the end of the chunk (offset %llu)", what, static_cast<unsigned long long>(Offset()));
}

bool ByteReader::FieldOutside(const char* what, uint64_t offset) {
  return Fail("%s at offset %llu lies outside the file", what, static_cast<unsigned long long>(offset));
}

bool ByteReader::BlockOutside(const char* what, uint64_t offset, uint64_t bytes) {
  return Fail("%s (%llu bytes at offset %llu) lies outside the file", what, static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(offset));
}

bool ByteReader::Seek(uint32_t offset, const char* what) {
  // The chunk's end itself is refused, since no record can start there.
  if (offset >= uint64_t(lo_ - image_) && offset < uint64_t(hi_ - image_)) {
    p = image_ + offset;
    return true;
  }
  return Fail("%s offset %u is outside the chunk", what, offset);
}

bool ByteReader::Align(const char* what) {
  // Offset 13 becomes 16 and 16 stays. Landing exactly on the chunk's end is allowed, and on
  // failure the position does not move.
  const uint64_t at = (Offset() + 3) & ~uint64_t(3);
  if (at > uint64_t(hi_ - image_)) return Fail("%s runs past the end of the chunk", what);
  p = image_ + at;
  return true;
}
