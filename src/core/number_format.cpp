/*
 * Turns a double into text in two steps: one extracts the shortest digits and a decimal exponent,
 * the other lays them out in plain or exponent notation. Number_FormatShortest joins them after
 * answering NaN, infinities and zeros itself, because the digit step needs a finite non-zero
 * value. The digits travel with an end pointer, not a NUL.
 */
#include "core/number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

int Number_ShortestDigits(double value, char* digits, int* decpt) {
  // to_chars in scientific form gives the shortest round-trip digits as "d[.ddd]e[+-]xx".
  char text[32];
  const auto result =
      std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
  const char* p = text;
  int n = 0;
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exponent = 0;
  // from_chars accepts a minus but no plus, so "e+21" skips two characters and "e-07" only the e,
  // giving 21 and -7.
  if (p < result.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), result.ptr, exponent);
  while (n > 1 && digits[n - 1] == '0') --n;
  *decpt = exponent + 1;
  return n;
}

char* Number_FormatDigits(char* buffer, const char* digits, const char* end, int decpt, bool negative) {
  const int n = static_cast<int>(end - digits);
  if (n + 6 > static_cast<int>(kNumberTextSize)) return nullptr;
  char* out = buffer;
  char* const limit = buffer + kNumberTextSize - 1;  // the text must end before byte 255
  // Measured from the current out, so a minus sign already written counts against the space; a
  // negative size is refused as well.
  auto room = [&](long needed) { return needed >= 0 && needed <= limit - out; };
  if (negative) *out++ = '-';
  // With one digit, 1e20 has decpt 21 and stays plain, while 1e21 has decpt 22, above 1 + 20, and
  // becomes "1e+21"; at the small end decpt -5 gives "0.000001" and -6 gives "1e-7".
  if (decpt <= -6 || decpt > n + 20) {
    char exponentText[16];
    const int e = decpt - 1;
    const auto r = std::to_chars(exponentText, exponentText + sizeof exponentText, e < 0 ? -e : e);
    const long exponentLength = r.ptr - exponentText;
    if (!room(n + (n > 1 ? 1 : 0) + 2 + exponentLength)) return nullptr;
    *out++ = digits[0];
    if (n > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, static_cast<size_t>(n - 1));
      out += n - 1;
    }
    *out++ = 'e';
    *out++ = e >= 0 ? '+' : '-';
    std::memcpy(out, exponentText, static_cast<size_t>(exponentLength));
    out += exponentLength;
  } else if (decpt <= 0) {
    if (!room(2L + -decpt + n)) return nullptr;
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', static_cast<size_t>(-decpt));
    out += -decpt;
    std::memcpy(out, digits, static_cast<size_t>(n));
    out += n;
  } else if (n > decpt) {
    if (!room(n + 1L)) return nullptr;
    std::memcpy(out, digits, static_cast<size_t>(decpt));
    out += decpt;
    *out++ = '.';
    std::memcpy(out, digits + decpt, static_cast<size_t>(n - decpt));
    out += n - decpt;
  } else {
    if (!room(decpt)) return nullptr;
    std::memcpy(out, digits, static_cast<size_t>(n));
    out += n;
    // Digits 12 with decpt 5 become 12000; when decpt equals n no zero is added.
    std::memset(out, '0', static_cast<size_t>(decpt - n));
    out += decpt - n;
  }
  *out = '\0';
  return out;
}

char* Number_FormatShortest(char* buffer, double value) {
  const char* special = nullptr;
  if (std::isnan(value)) {
    special = "NaN";
  } else if (std::isinf(value)) {
    special = value < 0 ? "-Infinity" : "Infinity";
  } else if (value == 0) {
    special = std::signbit(value) ? "-0" : "0";
  }
  if (special != nullptr) {
    const size_t len = std::strlen(special);
    std::memcpy(buffer, special, len + 1);
    return buffer + len;
  }
  char digits[kShortestDigitsMax + 8];
  int decpt = 0;
  const int n = Number_ShortestDigits(value, digits, &decpt);
  return Number_FormatDigits(buffer, digits, digits + n, decpt, std::signbit(value));
}
