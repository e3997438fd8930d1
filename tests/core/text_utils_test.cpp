/*
 * Exercises the text helpers: UTF-8 decoding, comparison and search, Base64 in both directions,
 * URL escaping and the growing TextBuilder. The UTF-8 and Base64 cases lean on malformed input and
 * tight buffers, where the exact number of bytes read or written matters. Buffers are often filled
 * with '#' first, so that an unexpected write or an absent terminator shows up. ErrorCapture swaps
 * the global error handler for the length of a test to collect reported messages.
 */
#include "core/text_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/error_hook.h"

namespace {

std::string Bytes(const char* p, size_t n) { return std::string(p, n); }

// Collects the runtime errors raised while it lives.
struct ErrorCapture {
  // Static because the handler is a lambda without captures and cannot reach an instance. Every
  // capture therefore shares this list, and creating a second one empties it.
  static inline std::vector<std::string> texts;
  CoreErrorHandler previous;
  ErrorCapture() {
    texts.clear();
    previous = Core_SetErrorHandler([](const char* t) { texts.emplace_back(t); });
  }
  // Puts the earlier handler back even when an ASSERT leaves the test early.
  ~ErrorCapture() { Core_SetErrorHandler(previous); }
};

TEST(Utf8, AddCharWritesShortestForm) {
  struct Case {
    uint32_t cp;
    const char* bytes;
  } cases[] = {
      {0x41, "\x41"},           {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"}, {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xED\xA0\x80"},  // surrogates are not rejected
  };
  for (const Case& c : cases) {
    char buf[8] = {};
    char* cursor = buf;
    // The cursor is advanced by reference, so its distance from buf is the number of bytes
    // written. Decoding must then consume exactly the same number.
    utf8_add_char(cursor, c.cp);
    EXPECT_EQ(Bytes(buf, size_t(cursor - buf)), c.bytes) << std::hex << c.cp;
    EXPECT_EQ(utf8_char_size(c.cp), cursor - buf);
    const char* read = buf;
    EXPECT_EQ(utf8_get_char(read), c.cp);
    EXPECT_EQ(read, cursor);
  }
}

TEST(Utf8, DecodingStopsAtBadContinuationAndNul) {
  struct Case {
    const char* text;  // NUL-terminated
    std::vector<uint32_t> cps;
  } cases[] = {
      {"a\xC3\xA9z", {'a', 0xE9, 'z'}},
      {"\xE2", {0xFFFD}},                    // lone lead before the NUL: stops on the NUL
      {"\xE2\x82", {0xFFFD}},                // cut three-byte sequence
      {"\xF0\x9F\x98", {0xFFFD}},            // cut four-byte sequence
      {"\xE2\x41\x42", {0xFFFD, 'A', 'B'}},  // the bad byte is decoded on its own
      {"\x80\xBFx", {0xFFFD, 0xFFFD, 'x'}},  // continuation bytes cannot lead
      {"\xF8\xFF", {0xFFFD, 0xFFFD}},
  };
  // A broken sequence yields one U+FFFD for the lead and the valid continuation bytes after it,
  // then resumes at the first byte that does not fit. So E2 82 gives one replacement, while E2 41
  // 42 gives a replacement, 'A' and 'B'. The NUL must never be consumed, or this loop would run
  // past the end of the text.
  for (const Case& c : cases) {
    const char* p = c.text;
    std::vector<uint32_t> got;
    while (*p) got.push_back(utf8_get_char(p));
    EXPECT_EQ(got, c.cps) << c.text;
    EXPECT_EQ(p, c.text + std::strlen(c.text));
  }
}

TEST(Utf8, TruncatedSequenceAtEndOfBufferIsNotOverread) {
  // A heap block holding only the lead byte and the NUL: ASan catches any read beyond it.
  std::vector<char>* block = new std::vector<char>{'\xF0', '\0'};
  const char* p = block->data();
  // F0 announces three more bytes, but the NUL is not a continuation byte, so reading stops there
  // and only the lead is consumed.
  EXPECT_EQ(utf8_get_char(p), 0xFFFDu);
  EXPECT_EQ(p, block->data() + 1);
  // The broken lead takes part in the comparison as U+FFFD, not as its raw byte value.
  EXPECT_EQ(utf8_strncmp(block->data(), "\xF0\x9F\x98\x80", 4), 0xFFFD - 0x1F600);
  EXPECT_EQ(utf8_stricmp(block->data(), block->data()), 0);
  EXPECT_EQ(utf8_strstr(block->data(), "\xF0"), block->data());
  EXPECT_FALSE(utf8_isspace(block->data()));
  delete block;
}

TEST(Utf8, StrlenCountsCodePoints) {
  EXPECT_EQ(utf8_strlen(""), 0);
  EXPECT_EQ(utf8_strlen("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4);
  // Long enough for the word-at-a-time path, at an odd start.
  std::string s = "x";
  for (int i = 0; i < 40; ++i)
    s += "\xE2\x82\xAC"
         "ab";
  // Each round adds five bytes but three code points, so lead bytes fall at changing offsets
  // within a word; 40 rounds give 120. The two calls start one byte apart to vary the alignment.
  EXPECT_EQ(utf8_strlen(s.c_str() + 1), 120);
  EXPECT_EQ(utf8_strlen(s.c_str()), 121);
}

TEST(Utf8, Compare) {
  EXPECT_EQ(utf8_strncmp("abc", "abd", 2), 0);
  // The result is the difference of the first unequal code points, not merely its sign.
  EXPECT_EQ(utf8_strncmp("abc", "abd", 3), 'c' - 'd');
  EXPECT_EQ(utf8_strncmp("abc", "xyz", 0), 'a' - 'x');  // at least one is compared
  // The end of the shorter string counts as code point 0, giving 0 - 'c'.
  EXPECT_EQ(utf8_strncmp("ab", "abc", 10), -'c');
  EXPECT_EQ(utf8_strncmp("\xE2\x82\xAC", "\xC3\xA9", 1), 0x20AC - 0xE9);
  EXPECT_EQ(utf8_stricmp("Hello", "hELLO"), 0);
  EXPECT_EQ(utf8_stricmp("Hello", "help"), 'l' - 'p');
  EXPECT_EQ(utf8_stricmp("A", "b"), 'A' - 'b');  // the difference of the code points as decoded
  // Cutting code points to 16 bits would make these two equal.
  EXPECT_NE(utf8_stricmp("\xF0\x9F\x98\x80", "\xEF\x98\x80"), 0);  // U+1F600 is not U+F600
}

TEST(Utf8, SearchAndWhiteSpace) {
  const char* text = "caf\xC3\xA9 au lait";
  EXPECT_EQ(utf8_strstr(text, "\xC3\xA9 a"), text + 3);
  // Offsets are in bytes: the accented letter takes two, so "lait" starts at 9 although it is the
  // ninth code point, index 8.
  EXPECT_EQ(utf8_strstr(text, "lait"), text + 9);
  EXPECT_EQ(utf8_strstr(text, "laits"), nullptr);
  EXPECT_EQ(utf8_strstr("", "a"), nullptr);
  const char* path = "dir\\sub/file.txt";
  // The later of the two separators wins: the backslash is at 3, the slash at 7.
  EXPECT_EQ(utf8_strrchr_either(path, '\\', '/'), path + 7);
  EXPECT_EQ(utf8_strrchr_either("name", '\\', '/'), nullptr);
  // A NUL given as separator matches the terminator, as it does with strrchr.
  EXPECT_EQ(utf8_strrchr_either(path, '\0', '/'), path + std::strlen(path));

  for (const char* s : {" ", "\t", "\r", "\xC2\x85", "\xC2\xA0", "\xE2\x80\x8D", "\xE3\x80\x80",
                        "\xEF\xBB\xBF", "\xE1\xA0\x8E"}) {
    EXPECT_TRUE(utf8_isspace(s)) << s;
  }
  // U+200E and U+0084 sit right beside accepted code points, and an empty string has no space to
  // find.
  for (const char* s : {"a", "", "\xE2\x80\x8E", "\xC2\x84"}) EXPECT_FALSE(utf8_isspace(s)) << s;
}

TEST(Base64, EncodesRfc4648Vectors) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    const size_t n = std::strlen(c.in);
    // The encoded size leaves out the NUL, hence the extra byte.
    std::vector<char> buf(base64_encoded_size(n) + 1, '#');
    ASSERT_TRUE(base64_encode(c.in, n, buf.data(), buf.size()));
    EXPECT_STREQ(buf.data(), c.out);
  }
  // These 24 bits split into 62, 63, 62, 63, the last two symbols of the alphabet. Bytes above
  // 0x7F must not be sign-extended on the way.
  const unsigned char high[] = {0xFB, 0xFF, 0xBF};
  char buf[5];
  ASSERT_TRUE(base64_encode(high, 3, buf, sizeof buf));
  EXPECT_STREQ(buf, "+/+/");
}

TEST(Base64, BufferWithoutRoomForNulIsLeftUnwritten) {
  // Must exist before the failing call, so that the message lands in the list.
  ErrorCapture errors;
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_FALSE(base64_encode("fooba", 5, buf, 8));  // 4 * ceil(5 / 3) = 8: no room for the NUL
  EXPECT_EQ(Bytes(buf, 8), "########");
  ASSERT_EQ(errors.texts.size(), 1u);
  EXPECT_EQ(errors.texts[0],
            "base64_encode:: error too small a buffer passed in to base64_encode, encoded size 8, buffer "
            "size 8\n");
}

TEST(Base64, Decode) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmE", "fooba"},   // missing padding
      {"Zm9vY", "foo"},       // a single leftover character gives nothing
      {"Zm9v YmFy", "foo"},   // stops at a space
      {"Zm9v\nYmFy", "foo"},  // and at a line break
      {"Zg==Zm9v", "f"},      // everything after the first '=' is ignored
      {"", ""},
  };
  for (const Case& c : cases) {
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    // The return value counts decoded bytes only; the NUL written after them is not included.
    const size_t n = base64_decode(c.text, sizeof buf, buf, true);
    EXPECT_EQ(Bytes(buf, n), c.bytes) << c.text;
    EXPECT_EQ(buf[n], '\0') << c.text;
  }
}

TEST(Base64, DecodeRespectsBufferSize) {
  char buf[8];
  // Complete groups fill the buffer to its end; no NUL fits after them.
  std::memset(buf, '#', sizeof buf);
  // The second group is complete but only its first byte fits: three bytes of "foo" and the 'b'
  // fill the size of 4, and byte 4 keeps its '#'.
  EXPECT_EQ(base64_decode("Zm9vYmFy", 4, buf, true), 4u);
  EXPECT_EQ(Bytes(buf, 5), "foob#");
  // A final partial group stays before the last byte when terminating, which then takes the NUL.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(base64_decode("Zm9vYg", 4, buf, true), 3u);
  EXPECT_EQ(Bytes(buf, 5),
            "foo#"
            "#");
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(base64_decode("Zm9vYg", 5, buf, true), 4u);
  EXPECT_EQ(Bytes(buf, 6),
            "foob#"
            "#");
  std::memset(buf, '#', sizeof buf);
  // Without termination the partial group may use the last byte too, so the same text and size
  // give 4 bytes instead of 3.
  EXPECT_EQ(base64_decode("Zm9vYg", 4, buf, false), 4u);
  EXPECT_EQ(Bytes(buf, 5), "foob#");
  // A size of zero yields nothing, even with termination asked for.
  EXPECT_EQ(base64_decode("Zm9v", 0, buf, true), 0u);
}

// Four characters stand for three bytes, less one for each '=': "Zm9vYg==" gives 6 - 2 = 4.
TEST(Base64, DecodedLength) {
  EXPECT_EQ(base64_decoded_length(""), 0u);
  EXPECT_EQ(base64_decoded_length("QQ=="), 1u);
  EXPECT_EQ(base64_decoded_length("QUI="), 2u);
  EXPECT_EQ(base64_decoded_length("QUJD"), 3u);
  EXPECT_EQ(base64_decoded_length("Zm9vYmFy"), 6u);
  EXPECT_EQ(base64_decoded_length("Zm9vYg=="), 4u);
  EXPECT_TRUE(is_base64_char('+'));
  EXPECT_TRUE(is_base64_char('z'));
  EXPECT_FALSE(is_base64_char('='));
  // Where char is signed this value is negative, so it cannot serve directly as a table index.
  EXPECT_FALSE(is_base64_char('\x80'));
}

TEST(Base64, RoundTripsEveryByte) {
  std::vector<unsigned char> in(256 * 3 + 2);
  // Since 7 is odd, i * 7 runs through all 256 byte values in every block of 256, and i >> 8
  // shifts each block against the one before. The length 770 leaves two bytes over after the
  // groups of three, so the padded ending is tested as well.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), in.size()}) {
    std::vector<char> text(base64_encoded_size(n) + 1);
    ASSERT_TRUE(base64_encode(in.data(), n, text.data(), text.size()));
    EXPECT_EQ(base64_decoded_length(text.data()), n);
    std::vector<unsigned char> out(n + 1);
    EXPECT_EQ(base64_decode(text.data(), out.size(), out.data(), true), n);
    EXPECT_EQ(0, std::memcmp(in.data(), out.data(), n));
  }
}

TEST(Url, EncodesAllButUnreserved) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\xC3\xA9", "%C3%A9"},       {"a b", "a%20b"},
      {"azAZ09-._~", "azAZ09-._~"}, {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
      {"\x7F\xFF", "%7F%FF"},       {"", ""},
  };
  for (const Case& c : cases) {
    // The caller owns the returned string and releases it with utf8_free. Escaping works byte by
    // byte, so one accented letter becomes two escapes.
    char* out = URL_Encode(c.in);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.out);
    utf8_free(out);
  }
}

TEST(TextBuilder, PrintfKeepsNulTerminatedTextOfFormattedLength) {
  // The sizes include zero, which must still produce a buffer, and lengths on both sides of 16.
  for (int size : {0, 1, 15, 16, 17, 100, 5000, 100000}) {
    TextBuilder b;
    std::string expected(static_cast<size_t>(size), 'x');
    b.Printf("%s", expected.c_str());
    EXPECT_EQ(b.length, size);
    ASSERT_NE(b.buffer, nullptr);
    EXPECT_EQ(std::string(b.buffer), expected);
    // Strictly less, because the capacity also has to hold the NUL.
    EXPECT_LT(b.length, b.capacity);
  }
}

TEST(TextBuilder, AppendsAndFrees) {
  TextBuilder b;
  EXPECT_STREQ(b.Text(), "");
  for (int i = 0; i < 1000; ++i) b.Printf("%d,", i);
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += std::to_string(i) + ",";
  EXPECT_EQ(std::string(b.Text()), expected);
  EXPECT_EQ(b.length, static_cast<int>(expected.size()));
  // Reserve returns the place where the text ends, so writing there replaces the NUL. The capacity
  // must cover the 10 requested bytes and a new terminator.
  char* w = b.Reserve(10);
  EXPECT_EQ(w, b.buffer + b.length);
  EXPECT_GE(b.capacity - b.length - 1, 10);
  b.Free();
  EXPECT_EQ(b.buffer, nullptr);
  EXPECT_EQ(b.capacity, 0);
  EXPECT_EQ(b.length, 0);
}

}  // namespace
