/*
 * Converts between code points and bytes, encodes and decodes Base64, percent-encodes text and
 * grows printf-style text. Comparing, searching forward and testing for white space go through
 * utf8_get_char, so they treat malformed bytes alike, while utf8_strlen and utf8_strrchr_either
 * work on raw bytes. Both Base64 tables derive from kAlphabet, which keeps encoder and decoder in
 * step. URL_Encode returns a MemoryManager block from utf8_alloc, whereas TextBuilder uses malloc
 * and free, so the two kinds of block must not be mixed.
 */
#include "core/text_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error_hook.h"
#include "core/memory_manager.h"

// ---------------------------------------------------------------------------------------------
// UTF-8

namespace {

inline bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// The lead byte gives the number of continuation bytes and the top bits of the value; each
// continuation byte adds six more. For E2 82 AC the lead leaves 2, then (2 << 6) | 2 = 0x82, then
// (0x82 << 6) | 0x2C = 0x20AC, and the cursor moves by 3.
uint32_t utf8_get_char(const char*& cursor) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(cursor);
  const unsigned char lead = p[0];
  if (lead < 0x80) {
    cursor += 1;
    return lead;
  }
  int extra;
  uint32_t cp;
  if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else if ((lead & 0xE0) == 0xE0 && lead < 0xF0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else {
    // A continuation byte or 0xF8-0xFF cannot start a character.
    cursor += 1;
    return kUtf8Replacement;
  }
  for (int i = 1; i <= extra; ++i) {
    // A NUL is not a continuation byte, so a cut sequence never walks past the terminator.
    if (!IsContinuation(p[i])) {
      // Stepping by i rather than by the full length keeps the byte that broke the sequence: E2 41
      // gives U+FFFD, and the next call returns 'A'.
      cursor += i;
      return kUtf8Replacement;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  cursor += extra + 1;
  return cp;
}

// The limits are the values that fit in 7, 11 and 16 payload bits and must match the branches of
// utf8_add_char.
int utf8_char_size(uint32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

void utf8_add_char(char*& cursor, uint32_t cp) {
  unsigned char* p = reinterpret_cast<unsigned char*>(cursor);
  if (cp < 0x80) {
    p[0] = static_cast<unsigned char>(cp);
    cursor += 1;
  } else if (cp < 0x800) {
    p[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    p[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    cursor += 2;
  } else if (cp < 0x10000) {
    p[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    p[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    p[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    cursor += 3;
  } else {
    p[0] = static_cast<unsigned char>(0xF0 | ((cp >> 18) & 0x07));
    p[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    p[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    p[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    cursor += 4;
  }
}

int utf8_strlen(const char* text) {
  // strlen finds the end without reading past it; the count then runs 8 bytes at a time.
  const size_t n = std::strlen(text);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t continuations = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // A continuation byte has bit 7 set and bit 6 clear.
    const uint64_t cont = w & ~(w << 1) & 0x8080808080808080ull;
    // The shift puts a byte's bit 6 under its own bit 7; the bit crossing over from the
    // neighbouring byte lands in bit 0, which the mask drops. A9 therefore leaves one set bit and
    // C3 none, and the set bits count the continuation bytes.
    continuations += static_cast<size_t>(__builtin_popcountll(cont));
  }
  for (; i < n; ++i) continuations += IsContinuation(p[i]);
  return static_cast<int>(n - continuations);
}

int utf8_strncmp(const char* a, const char* b, int n) {
  int compared = 0;
  for (;;) {
    const uint32_t ca = utf8_get_char(a);
    const uint32_t cb = utf8_get_char(b);
    ++compared;
    if (ca != cb || ca == 0 || compared >= n) {
      return static_cast<int>(ca) - static_cast<int>(cb);
    }
  }
}

namespace {

inline uint32_t FoldAscii(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

}  // namespace

int utf8_stricmp(const char* a, const char* b) {
  for (;;) {
    const uint32_t ca = utf8_get_char(a);
    const uint32_t cb = utf8_get_char(b);
    if (FoldAscii(ca) != FoldAscii(cb) || ca == 0) {
      return static_cast<int>(ca) - static_cast<int>(cb);
    }
  }
}

const char* utf8_strstr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr || *text == '\0') return nullptr;
  const int count = utf8_strlen(pattern);
  if (count == 0) return text;
  for (const char* pos = text; *pos != '\0';) {
    const char* a = pos;
    const char* b = pattern;
    int matched = 0;
    while (matched < count) {
      // Later start positions have even fewer code points left, so the whole search ends here, not
      // just this attempt.
      if (*a == '\0') return nullptr;  // fewer code points left than the pattern has
      if (utf8_get_char(a) != utf8_get_char(b)) break;
      ++matched;
    }
    if (matched == count) return pos;
    utf8_get_char(pos);
  }
  return nullptr;
}

const char* utf8_strrchr_either(const char* text, char c1, char c2) {
  // The byte is tested before the start of the text is, so the first byte is examined and p never
  // drops below text. Bytes of multi-byte characters are 0x80 or more, so an ASCII c1 or c2 cannot
  // match inside one.
  for (const char* p = text + std::strlen(text);; --p) {
    if (*p == c1 || *p == c2) return p;
    if (p == text) return nullptr;
  }
}

bool utf8_isspace(const char* position) {
  const uint32_t c = utf8_get_char(position);
  if ((c >= 9 && c <= 13) || c == 32) return true;
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x2060:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200D;
  }
}

char* utf8_alloc(uint32_t length) {
  // Refuses the one length whose + 1 would wrap to 0 in 32 bits. The length is in bytes, not
  // characters, and the added byte is for the NUL.
  if (length == 0xFFFFFFFFu) return nullptr;
  return static_cast<char*>(MemoryManager::Malloc(static_cast<size_t>(length) + 1));
}

void utf8_free(void* block) { MemoryManager::Free(block); }

// ---------------------------------------------------------------------------------------------
// Base64

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits, so each 3-byte group takes two lookups.
struct PairTable {
  uint16_t pairs[4096];
  constexpr PairTable() : pairs() {
    for (int i = 0; i < 4096; ++i) {
      const auto hi = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[i >> 6]));
      const auto lo = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[i & 63]));
      pairs[i] = static_cast<uint16_t>(hi | (lo << 8));  // little-endian: first char first
    }
  }
};
constexpr PairTable kPairs;

// 0-63 for Base64 characters, 0xFF otherwise.
struct DecodeTable {
  uint8_t values[256];
  constexpr DecodeTable() : values() {
    for (int i = 0; i < 256; ++i) values[i] = 0xFF;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
};
constexpr DecodeTable kDecode;

}  // namespace

bool is_base64_char(char c) { return kDecode.values[static_cast<unsigned char>(c)] != 0xFF; }

size_t base64_encoded_size(size_t length) { return (length + 2) / 3 * 4; }

bool base64_encode(const void* bytes, size_t length, char* buffer, size_t bufferSize) {
  const size_t encoded = base64_encoded_size(length);
  // The extra 1 is the NUL: 3 input bytes need a buffer of 5, and empty input still needs 1.
  if (bufferSize < encoded + 1) {
    Core_RuntimeError(
        "base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, "
        "buffer size %d\n",
        static_cast<int>(encoded), static_cast<int>(bufferSize));
    return false;
  }
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  char* out = buffer;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    const uint16_t a = kPairs.pairs[v >> 12];
    const uint16_t b = kPairs.pairs[v & 0xFFF];
    std::memcpy(out, &a, 2);
    std::memcpy(out + 2, &b, 2);
    out += 4;
  }
  const size_t left = length - i;
  if (left == 1) {
    // The 8 bits are padded with zeros to 12 and give two characters: 0x4D becomes 19 and 16, so
    // the output is "TQ==". Two left-over bytes are padded to 18 bits and give three.
    const uint32_t v = uint32_t{in[i]} << 16;
    out[0] = kAlphabet[(v >> 18) & 63];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
    out += 4;
  } else if (left == 2) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    out[0] = kAlphabet[(v >> 18) & 63];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = '=';
    out += 4;
  }
  *out = '\0';
  return true;
}

size_t base64_decode(const char* text, size_t bufferSize, void* buffer, bool terminate) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t pos = 0;
  uint32_t group = 0;
  int have = 0;
  for (;; ++in) {
    const uint8_t v = kDecode.values[*in];  // '=', NUL and anything else end the text
    if (v == 0xFF) break;
    group = (group << 6) | v;
    if (++have == 4) {
      const unsigned char b[3] = {static_cast<unsigned char>(group >> 16),
                                  static_cast<unsigned char>(group >> 8), static_cast<unsigned char>(group)};
      for (unsigned char c : b) {
        // Room is tested per byte, so a group can be cut: with 4 bytes of buffer and 6 decoded,
        // the second group stores one. The input is still read to its end.
        if (pos < bufferSize) out[pos++] = c;
      }
      group = 0;
      have = 0;
    }
  }
  // A final group of 2 or 3 characters gives 1 or 2 bytes; a single character gives none.
  if (have >= 2) {
    const size_t limit = terminate ? (bufferSize > 0 ? bufferSize - 1 : 0) : bufferSize;
    // Moves the partial group to where a full one holds its bits. For "TQ" the group is 0x4D0 and
    // moves up by 12 to 0x4D0000, whose top byte is 0x4D; the have - 1 whole bytes are kept and
    // the spare low bits dropped.
    group <<= 6 * (4 - have);
    const unsigned char b[2] = {static_cast<unsigned char>(group >> 16),
                                static_cast<unsigned char>(group >> 8)};
    for (int k = 0; k < have - 1; ++k) {
      if (pos < limit) out[pos++] = b[k];
    }
  }
  if (terminate && bufferSize > 0 && pos < bufferSize - 1) out[pos] = '\0';
  return pos;
}

size_t base64_decoded_length(const char* text) {
  const size_t n = std::strlen(text);
  if (n == 0) return 0;
  const size_t groups = (n + 3) / 4;
  const size_t lastStart = (groups - 1) * 4;
  size_t result = 3 * (groups - 1);
  // k characters of a group hold k - 1 whole bytes, so counting starts at the second. "TWFuTQ=="
  // has 2 groups: 3 for the first, then 'Q' adds 1 before '=' stops the loop, giving 4. Earlier
  // groups are counted without looking at their characters.
  for (size_t i = lastStart + 1; i < n && text[i] != '='; ++i) {
    if (is_base64_char(text[i])) ++result;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// URL encoding

namespace {

inline bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

char* URL_Encode(const char* text) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  size_t size = 0;
  for (const unsigned char* p = in; *p; ++p) size += IsUnreserved(*p) ? 1 : 3;
  // Tested before the cast to 32 bits, which would turn a larger size into a small block. Both
  // passes use IsUnreserved, so the size is exact: "a b" needs 1 + 3 + 1 = 5 for "a%20b".
  if (size >= 0xFFFFFFFFu) return nullptr;
  char* result = utf8_alloc(static_cast<uint32_t>(size));
  if (result == nullptr) return nullptr;
  static constexpr char kHex[] = "0123456789ABCDEF";
  char* out = result;
  for (const unsigned char* p = in; *p; ++p) {
    if (IsUnreserved(*p)) {
      *out++ = static_cast<char>(*p);
    } else {
      *out++ = '%';
      *out++ = kHex[*p >> 4];
      *out++ = kHex[*p & 15];
    }
  }
  *out = '\0';
  return result;
}

// ---------------------------------------------------------------------------------------------
// TextBuilder

char* TextBuilder::Reserve(int n) {
  // An empty builder has 0 - 0 - 1 = -1 free, so even Reserve(0) allocates. length is left alone:
  // the caller adds what it wrote, and the returned address holds only until the buffer grows
  // again.
  if (n > capacity - length - 1) Grow(n);
  return buffer + length;
}

void TextBuilder::Grow(int n) {
  int newCapacity = (capacity != 0 ? capacity : n) * 3 / 2;
  if ((length + n) * 3 / 2 > newCapacity) newCapacity = (length + n) * 3 / 2;
  // The growth rule alone can leave no room for the NUL after tiny requests.
  if (newCapacity < length + n + 1) newCapacity = length + n + 1;
  char* block = static_cast<char*>(std::malloc(static_cast<size_t>(newCapacity)));
  if (buffer != nullptr) {
    // Copies the full old capacity, not just length, so bytes a caller wrote through Reserve but
    // has not yet counted survive.
    std::memcpy(block, buffer, static_cast<size_t>(capacity));
    std::free(buffer);
  }
  buffer = block;
  capacity = newCapacity;
}

void TextBuilder::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
}

void TextBuilder::VPrintf(const char* format, va_list args) {
  const int formatLength = static_cast<int>(std::strlen(format));
  Reserve(formatLength > 16 ? formatLength : 16);
  buffer[length] = '\0';
  const int step = 3 * (formatLength > 32 ? formatLength : 32) / 2;
  for (;;) {
    const int room = capacity - length;
    va_list copy;
    // vsnprintf uses up the list it is given, so each try gets its own copy and args stays usable.
    va_copy(copy, args);
    const int written = std::vsnprintf(buffer + length, static_cast<size_t>(room), format, copy);
    va_end(copy);
    if (written < 0) {
      // A real formatting error would fail again on every retry: keep the text as it was.
      buffer[length] = '\0';
      return;
    }
    // written excludes the NUL, so written == room means the last character was cut off and
    // another try is needed.
    if (written < room) {
      length += written;
      return;
    }
    int target = (capacity != 0 ? capacity : step) * 3 / 2;
    if ((length + capacity + step) * 3 / 2 > target) target = (length + capacity + step) * 3 / 2;
    // This floor makes the next try fit whatever the growth rule gave. Arguments must not point
    // into this builder's own buffer, which is freed before the retry reads them.
    if (target < length + written + 1) target = length + written + 1;
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(target)));
    std::memcpy(block, buffer, static_cast<size_t>(length) + 1);
    std::free(buffer);
    buffer = block;
    capacity = target;
  }
}

void TextBuilder::Free() {
  std::free(buffer);
  buffer = nullptr;
  capacity = 0;
  length = 0;
}
