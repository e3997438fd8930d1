// Text arguments, character-start searches and string results of the string built-ins.
#include "builtins/string_text_internal.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "builtins/builtins_internal.h"
#include "builtins/text_internal.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace builtins {

TextArg::TextArg(const RValue* args, int32_t argc, int32_t n) {
  if (n >= argc) return;
  const RValue* v = &args[n];
  if (RValue_GetKind(v) == VALUE_STRING) {
    if (v->str && v->str->text) {
      p = v->str->text;
      this->n = RefString_Length(v->str);
      record = v->str;
    }
    return;
  }
  ArgText(own_, args, n);
  p = own_.c_str();
  this->n = own_.size();
}

int32_t IntArg(const RValue* args, int32_t argc, int32_t n) { return n < argc ? vm::GetArgInt32(args, n) : 0; }

namespace {

size_t AsciiPrefixPlain(const char* p, size_t n) {
  size_t i = 0;
#ifdef __SSE2__
  for (; n - i >= 64; i += 64) {
    const auto* q = reinterpret_cast<const __m128i*>(p + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                     _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
#endif
  for (; n - i >= 16 && Ascii16(p + i); i += 16) {
  }
  while (i < n && uint8_t(p[i]) < 0x80) ++i;
  return i;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t AsciiPrefixAvx2(const char* p, size_t n) {
  size_t i = 0;
  for (; n - i >= 128; i += 128) {
    const auto* q = reinterpret_cast<const __m256i*>(p + i);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(q), _mm256_loadu_si256(q + 1)),
                                        _mm256_or_si256(_mm256_loadu_si256(q + 2), _mm256_loadu_si256(q + 3)));
    if (_mm256_movemask_epi8(any) != 0) break;
  }
  return i + AsciiPrefixPlain(p + i, n - i);
}
#endif

// From i: the first byte that equals `first` (an ASCII byte) or is not ASCII, n when none. Null
// where the CPU lacks AVX2 (the windowed search serves alone then).
#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t ScanAsciiForAvx2(const char* p, size_t i, size_t n, char first) {
  const __m256i f = _mm256_set1_epi8(first);
  for (; n - i >= 64; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i stop = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, f), a),
                                         _mm256_or_si256(_mm256_cmpeq_epi8(b, f), b));
    if (_mm256_movemask_epi8(stop) != 0) break;
  }
  for (; n - i >= 32; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const uint32_t mask = uint32_t(_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(a, f), a)));
    if (mask != 0) return i + size_t(__builtin_ctz(mask));
  }
  while (i < n && p[i] != first && uint8_t(p[i]) < 0x80) ++i;
  return i;
}
#endif

using ScanFn = size_t (*)(const char*, size_t, size_t, char);
ScanFn PickScan() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return ScanAsciiForAvx2;
#endif
  return nullptr;
}
const ScanFn g_ScanAsciiFor = PickScan();

using AsciiPrefixFn = size_t (*)(const char*, size_t);
AsciiPrefixFn PickAsciiPrefix() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return AsciiPrefixAvx2;
#endif
  return AsciiPrefixPlain;
}
const AsciiPrefixFn g_AsciiPrefix = PickAsciiPrefix();

}  // namespace

// Short runs (between multi-byte characters) stay in the plain loop.
size_t AsciiPrefix(const char* p, size_t n) { return n < 256 ? AsciiPrefixPlain(p, n) : g_AsciiPrefix(p, n); }

// memchr on the first byte finds a needle whose first byte is rare fastest; once that byte keeps
// turning up without a match, the C library's memmem (which skips ahead) takes the rest.
const char* FindBytes(const char* h, size_t hn, const char* s, size_t m) {
  if (m > hn) return nullptr;
  if (m == 1) return static_cast<const char*>(std::memchr(h, s[0], hn));
  const char* p = h;
  const char* last = h + (hn - m);  // the last place a match can start
  for (int misses = 0; misses < 64; ++misses) {
    p = static_cast<const char*>(std::memchr(p, s[0], size_t(last - p) + 1));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p + 1, s + 1, m - 1) == 0) return p;
    if (p == last) return nullptr;
    ++p;
  }
  return static_cast<const char*>(memmem(p, size_t(h + hn - p), s, m));
}

// Searches a window at a time, so that counting characters up to a match reads bytes the search
// has just brought into the cache.
bool NextMatch(const char* p, size_t n, Cursor& c, const char* sub, size_t m) {
  // An ASCII first byte over ASCII text: one pass finds the candidates and counts the characters.
  // Text where it keeps stopping (the byte is common, or characters are not ASCII) goes on below.
  if (g_ScanAsciiFor && uint8_t(sub[0]) < 0x80) {
    for (int stops = 0; stops < 64 && c.off < n && n - c.off >= m; ++stops) {
      const size_t at = g_ScanAsciiFor(p, c.off, n, sub[0]);
      c.index += int64_t(at - c.off);
      c.off = at;
      if (at == n || n - at < m) return false;
      if (uint8_t(p[at]) >= 0x80) {
        c.off += CharLen(p, n, at);
        ++c.index;
        continue;
      }
      if (std::memcmp(p + at, sub, m) == 0) return true;
      ++c.off;
      ++c.index;
    }
  }
  constexpr size_t kWindow = 16384;
  while (c.off < n && n - c.off >= m) {
    const size_t windowEnd = n - c.off > kWindow ? c.off + kWindow : n;  // matches start before it
    const size_t searchEnd = n - windowEnd >= m - 1 ? windowEnd + m - 1 : n;
    const char* hit = FindBytes(p + c.off, searchEnd - c.off, sub, m);
    if (hit == nullptr) {
      if (searchEnd == n) return false;
      StepTo(p, n, c, windowEnd);
      continue;
    }
    const size_t at = size_t(hit - p);
    StepTo(p, n, c, at);
    if (c.off == at) return true;
    // The bytes matched inside a character: go on from the next character start.
  }
  return false;
}

void SetText(RValue& result, const char* p, size_t n) {
  if (n > kMaxTextBytes) return RefuseTooLong(result);
  RValue_Free(&result);
  result.str = NewText(p, n);
  result.flags = 0;
  result.kind = VALUE_STRING;
}

void RefuseTooLong(RValue& result) {
  vm::RuntimeError("%s :: resulting string would be longer than 2147483647 bytes", CurrentName());
  RValue_Free(&result);
  result.str = NewText("", 0);
  result.flags = 0;
  result.kind = VALUE_STRING;
}

char* SetTextSpace(RValue& result, size_t n) {
  RValue_Free(&result);
  result.str = RefString_NewLength(nullptr, n);
  result.flags = 0;
  result.kind = VALUE_STRING;
  return result.str->text;
}

}  // namespace builtins
