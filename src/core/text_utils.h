// Text encodings and text builders: UTF-8 helpers, Base64, URL percent-encoding and TextBuilder.
//
// All text inside the runner is UTF-8 in NUL-terminated byte strings. Decoding is lenient but
// bounded: it never reads past a NUL, a lead byte that cannot start a sequence (0x80-0xBF,
// 0xF8-0xFF) or a sequence cut short by a byte that is not a continuation byte decodes as U+FFFD,
// and the cursor then stops on the offending byte so that a NUL is always seen. Encoding writes
// the shortest form and does not reject surrogates or values above 0x10FFFF.
//
// Threading: every function here is reentrant; a TextBuilder belongs to one thread at a time.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kUtf8Replacement = 0xFFFD;

// Decodes one code point at the cursor and advances past it. A NUL decodes as 0 and is stepped
// over like any one-byte character.
uint32_t utf8_get_char(const char*& cursor);
// Writes 1 to 4 bytes at the cursor and advances it.
void utf8_add_char(char*& cursor, uint32_t codePoint);
// Number of bytes utf8_add_char writes for the code point.
int utf8_char_size(uint32_t codePoint);
// Number of code points: bytes that are not continuation bytes (0x80-0xBF).
int utf8_strlen(const char* text);
// Compares code point by code point: stops at the first difference, at the end of a, or after n
// code points (at least one is compared). Returns a's code point minus b's.
int utf8_strncmp(const char* a, const char* b, int n);
// As utf8_strncmp without a count, with A-Z folded to a-z (the "C" locale's towlower).
int utf8_stricmp(const char* a, const char* b);
// First position whose next utf8_strlen(pattern) code points equal the pattern; null for an empty
// text or no match.
const char* utf8_strstr(const char* text, const char* pattern);
// Scanning back from the terminator (itself included), the last position whose byte is c1 or c2.
const char* utf8_strrchr_either(const char* text, char c1, char c2);
// True when the code point at the position is white space: 9-13, 32, 0x85, 0xA0, 0x1680, 0x180E,
// 0x2000-0x200D, 0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000 or 0xFEFF.
bool utf8_isspace(const char* position);
// An uncleared MemoryManager block of length + 1 bytes (failure report when the heap fails; free
// with MemoryManager::Free or utf8_free); null for length 0xFFFFFFFF.
char* utf8_alloc(uint32_t length);
void utf8_free(void* block);

// Base64, standard alphabet with '=' padding (RFC 4648).
// Size of the encoded text of `length` bytes, without the NUL: 4 * ceil(length / 3).
size_t base64_encoded_size(size_t length);
// Encodes into the buffer and ends the text with a NUL. The buffer must hold the encoded text and
// the NUL; when it does not, nothing is written and the runtime error "base64_encode:: error too
// small a buffer passed in to base64_encode, encoded size %d, buffer size %d\n" is raised. Returns
// whether it wrote.
bool base64_encode(const void* bytes, size_t length, char* buffer, size_t bufferSize);
// Decodes from the start of the text to the first '=', the first non-Base64 character or the end.
// Complete groups are written while they fit in the buffer; a final partial group is written
// while it stays before the buffer's last byte (or within the buffer when terminate is false);
// with terminate a NUL follows when there is room before the last byte. Returns bytes written
// (the NUL not counted).
size_t base64_decode(const char* text, size_t bufferSize, void* buffer, bool terminate);
// 3 per 4-character group before the last one, plus the Base64 characters after the first of the
// last group, up to the first '='.
size_t base64_decoded_length(const char* text);
bool is_base64_char(char c);

// Percent-encodes every byte but the RFC 3986 unreserved ones ("%%%02X"). The result is a new
// MemoryManager block.
char* URL_Encode(const char* text);

// A growable printf-style text on the C heap. Once anything was written the buffer holds a NUL
// after the text.
struct TextBuilder {
  char* buffer = nullptr;
  int capacity = 0;
  int length = 0;

  TextBuilder() = default;
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;
  ~TextBuilder() { Free(); }

  // Makes room for n more bytes and a NUL; returns the address just after the text.
  char* Reserve(int n);
  void Grow(int n);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void VPrintf(const char* format, va_list args);
  void Free();

  const char* Text() const { return buffer ? buffer : ""; }
};
