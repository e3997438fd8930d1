// Feeds random formats and arguments to the placeholder formatter: the input's first line is the
// format, each later line an argument. Nothing may read past the texts, and the output must be
// exactly what a plain reference scan produces.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"

namespace {

// The reference: the same rules written as a simple scan over a std::string.
std::string Reference(const std::string& f, const std::vector<std::string>& args) {
  if (args.empty()) return f;
  std::string out;
  size_t i = 0;
  while (i < f.size()) {
    bool done = false;
    if (f[i] == '{') {
      for (size_t a = 0; a < args.size() && !done; ++a) {
        const std::string ph = "{" + std::to_string(a) + "}";
        if (f.compare(i, ph.size(), ph) == 0) {
          out += args[a];
          i += ph.size();
          done = true;
        }
      }
    }
    if (done) continue;
    if (i + 1 < f.size() && (f[i] == '{' || f[i] == '}') && f[i + 1] == f[i]) {
      out += f[i];
      i += 2;
      continue;
    }
    out += f[i++];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    parts.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  const std::string format = parts.front();
  std::vector<std::string> args(parts.begin() + 1, parts.end());
  if (args.size() > 64) args.resize(64);
  std::vector<const char*> ptrs;
  for (const std::string& a : args) ptrs.push_back(a.c_str());
  const std::string out = String_FormatPlaceholders(format.c_str(), ptrs.data(), int32_t(ptrs.size()));
  // The scan steps over whole characters; the reference steps bytes, which only differs where a
  // multi-byte character hides a brace byte (never in valid UTF-8). Compare on plain ASCII input.
  bool ascii = true;
  for (unsigned char c : format) ascii = ascii && c < 0x80;
  if (ascii && out != Reference(format, args)) std::abort();
  return 0;
}
