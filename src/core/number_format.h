// Number to text: the shortest decimal text of a double.
//
// The digits are the shortest string that reads back as the same double under round-to-nearest,
// nearest to the exact binary value among strings of that length, ties to the even digit. The
// layout is this runner's own: plain notation while the decimal exponent stays in (-6, n + 20],
// exponent form ("1e+21", "1e-7") outside it; NaN is "NaN", the infinities "Infinity" and
// "-Infinity", negative zero "-0".
//
// Threading: reentrant.
#pragma once

#include <cstddef>

// Enough for every double's text and its NUL.
inline constexpr size_t kNumberTextSize = 256;
// At most 17 significant digits are ever needed.
inline constexpr size_t kShortestDigitsMax = 17;

// Shortest digits of |value| (finite, non-zero) as ASCII without leading or trailing zeros, with
// the decimal exponent: |value| = 0.d1 d2 ... dn x 10^decpt. Writes n digits (no NUL) and returns n.
int Number_ShortestDigits(double value, char* digits, int* decpt);

// Lays out digits d1 ... dn (end = digits + n) with decpt; returns the NUL that ends the text in
// buffer (kNumberTextSize bytes) or null when the text would not fit.
char* Number_FormatDigits(char* buffer, const char* digits, const char* end, int decpt, bool negative);

// The shortest text of value in buffer (kNumberTextSize bytes); returns its terminating NUL, or
// null when it would not fit.
char* Number_FormatShortest(char* buffer, double value);
