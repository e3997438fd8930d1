// Fuzzes the UTF-8 helpers, Base64 decoding and URL encoding with arbitrary text: nothing may read
// outside the text, and what Base64 encodes must decode back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error_hook.h"
#include "core/text_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Core_SetErrorHandler([](const char*) {});
  // The helpers take NUL-terminated text: split the input at its first NUL into text and pattern.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const char* a = text.data();
  const size_t aLen = std::strlen(a);
  const char* b = aLen < size ? a + aLen + 1 : a + aLen;

  int decoded = 0;
  for (const char* p = a; *p;) {
    const char* before = p;
    const uint32_t cp = utf8_get_char(p);
    if (p <= before || p > a + aLen) std::abort();
    char out[4];
    char* w = out;
    utf8_add_char(w, cp);
    ++decoded;
  }
  if (utf8_strlen(a) > static_cast<int>(aLen) || decoded > static_cast<int>(aLen)) std::abort();
  utf8_strncmp(a, b, 64);
  utf8_stricmp(a, b);
  utf8_strstr(a, b);
  utf8_strrchr_either(a, '\\', '/');
  for (const char* p = a; *p; ++p) utf8_isspace(p);

  std::vector<unsigned char> bytes(base64_decoded_length(a) + 1);
  const size_t n = base64_decode(a, bytes.size(), bytes.data(), true);
  if (n > bytes.size()) std::abort();
  std::vector<unsigned char> small(3);
  base64_decode(a, small.size(), small.data(), false);

  std::vector<char> encoded(base64_encoded_size(size) + 1);
  if (!base64_encode(data, size, encoded.data(), encoded.size())) std::abort();
  std::vector<unsigned char> back(size + 1);
  if (base64_decode(encoded.data(), back.size(), back.data(), true) != size) std::abort();
  if (size != 0 && std::memcmp(back.data(), data, size) != 0) std::abort();

  char* url = URL_Encode(a);
  if (url == nullptr) std::abort();
  utf8_free(url);
  return 0;
}
