// WebSocket URLs: "ws[s]://host[:port][/path]", exact and case-sensitive.
#include <stdexcept>

#include "net/websocket.h"

namespace net {
namespace {

[[noreturn]] void Invalid(const std::string& text) { throw std::invalid_argument("Invalid WebSocket URL '" + text + "'"); }

}  // namespace

// Takes the text apart from left to right. defaultSecure matters only when there is no scheme.
WebSocketUrl WebSocketUrl::Parse(const std::string& text, uint32_t defaultSecure) {
  WebSocketUrl url;
  size_t hostStart = 0;
  url.secure = defaultSecure;
  const size_t scheme = text.size() >= 3 ? text.find("://") : std::string::npos;
  if (scheme != std::string::npos) {
    const std::string name = text.substr(0, scheme);
    if (name == "ws") url.secure = 0;
    else if (name == "wss") url.secure = 1;
    else Invalid(text);
    hostStart = text.find_first_not_of('/', scheme + 1);
    if (hostStart == std::string::npos) Invalid(text);
  }
  size_t hostEnd = text.find_first_of(":/", hostStart);
  if (hostEnd == std::string::npos) hostEnd = text.size();
  if (hostEnd == hostStart) Invalid(text);
  url.host = text.substr(hostStart, hostEnd - hostStart);
  size_t e = hostEnd;
  if (hostEnd < text.size() && text[hostEnd] == ':') {
    size_t digitsEnd = text.find_first_not_of("1234567890", hostEnd + 1);
    if (digitsEnd == std::string::npos) digitsEnd = text.size();
    if (digitsEnd == hostEnd + 1) Invalid(text);
    uint64_t value = 0;
    for (size_t i = hostEnd + 1; i < digitsEnd; ++i) {
      value = value * 10 + uint64_t(text[i] - '0');
      // Tested after each digit, so a long row of digits cannot overflow: 65535 passes, and 65536
      // throws.
      if (value >= 65536) Invalid(text);
    }
    url.port = uint16_t(value);
    e = digitsEnd;
  } else {
    url.port = url.secure ? 443 : 80;
  }
  if (e == text.size()) {
    url.path = "/";
  } else if (text[e] == '/') {
    url.path = text.substr(e);
  } else {
    // Reached when something other than a path follows the port, as in "a:80x".
    Invalid(text);
  }
  return url;
}

std::string WebSocketUrl::ToString() const {
  std::string out = secure ? "wss://" : "ws://";
  out += host;
  if (port != (secure ? 443 : 80)) out += ":" + std::to_string(port);
  out += path;
  return out;
}

}  // namespace net
