// The library's non-blocking IPv4 UDP socket and the parsing of addresses and user tokens.
// gcc 12 warns falsely inside <regex>'s own std::function members.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "platform/net/net_os.h"
#include "rollback/netcode/support.h"

namespace rbnet {
namespace {

// Longer texts are no host name; the regex engine also recurses per character, so hostile texts
// must not reach it.
constexpr size_t kMaxAddressText = 512;

void DottedText(uint32_t address, char* text, size_t capacity) {
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  std::snprintf(text, capacity, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int CreateSocket(int port) {
  const netos::Handle h = netos::OpenIPv4(netos::Type::Datagram);
  if (h == netos::kNoHandle) {
    RB_LOG("UDP could not bind to port %d.\n", port);
    return -1;
  }
  netos::SetReuseAddress(h, true);
  netos::SetLinger(h, false, 0);
  netos::SetNonBlocking(h, true);
  if (netos::Bind(h, netos::AnyAddress(port)) != 0) {
    netos::Close(h);
    RB_LOG("UDP could not bind to port %d.\n", port);
    return -1;
  }
  const int32_t bound = netos::LocalPort(h);
  if (bound < 0) {
    netos::Close(h);
    RB_LOG("UDP failed to get sockname\n");
    return -1;
  }
  RB_LOG("UDP bound to port %d.\n", bound);
  return h;
}

UdpSocket::UdpSocket(int port) : handle_(CreateSocket(port)) {}

UdpSocket::~UdpSocket() {
  if (handle_ != -1) netos::Close(handle_);
}

int UdpSocket::BoundPort() const { return handle_ == -1 ? -1 : netos::LocalPort(handle_); }

void UdpSocket::SendTo(const void* buffer, int length, int /*flags*/, const Ipv4Endpoint& to) {
  const int64_t r = length < 0 ? -1 : netos::SendTo(handle_, buffer, size_t(length), netos::IPv4Address(to.address, to.port));
  if (r == -1) RB_LOG("unknown error in sendto (erro: %d  wsaerr: %d).\n", -1, netos::LastError());
  if (LogEnabled()) {
    char text[32];
    DottedText(to.address, text, sizeof(text));
    Log("sent packet length %d to %s:%d (ret:%d).\n", length, text, int(to.port), int(r));
  }
}

int32_t UdpSocket::RecvFrom(void* buffer, Ipv4Endpoint* from, int capacity) {
  netos::Address a{};
  int64_t r = handle_ == -1 || capacity < 0 ? -1 : netos::ReceiveFrom(handle_, buffer, size_t(capacity), &a);
  int32_t error = 0;
  if (r == -1) {
    error = handle_ == -1 ? netos::kErrNotSocket : netos::LastError();
  } else if (r > capacity) {
    error = netos::kErrMessageSize;  // a datagram longer than the buffer is lost
    r = -1;
  }
  if (r == -1) {
    if (error != netos::kErrWouldBlock) RB_LOG("recvfrom WSAGetLastError returned %d (%x).\n", error, unsigned(error));
    return -1;
  }
  Ipv4Endpoint sender;
  netos::IPv4Of(a, &sender.address);
  sender.port = uint16_t(netos::PortOf(a));
  if (from) *from = sender;
  if (LogEnabled()) {
    char text[32];
    DottedText(sender.address, text, sizeof(text));
    Log("recvfrom returned (len:%d  from:%s:%d).\n", int(r), text, int(sender.port));
  }
  return int32_t(r);
}

bool ResolveIPv4(const char* host, uint32_t* address) {
  uint32_t found = 0;
  const int32_t error = netos::ResolveIPv4(host, &found);
  if (error != 0) {
    RB_LOG("Failed getting address info for: %s. Error code: %d\n", host, error);
    return false;
  }
  *address = found;
  return true;
}

bool ParseAddress(const char* text, uint32_t* address, uint16_t* port) {
  static const std::regex pattern(R"(^(\d{1,3}(?:\.\d{1,3}){3}|[^:]+):(\d+)$)", std::regex::ECMAScript);
  if (text == nullptr || std::strlen(text) > kMaxAddressText) return false;
  std::cmatch m;
  if (!std::regex_match(text, m, pattern)) return false;
  // A port beyond 32 bits is no number: refuse it instead of keeping some of its bits.
  const std::string digits = m[2].str();
  uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + uint64_t(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  uint32_t resolved = 0;
  if (!ResolveIPv4(m[1].str().c_str(), &resolved)) return false;
  *address = resolved;
  *port = uint16_t(value & 0xFFFF);
  RB_LOG("ParseAddress r - addr: %d, port: %d\n", int32_t(resolved), int(*port));
  return true;
}

bool ParseHost(const char* text, uint32_t* address) {
  static const std::regex pattern(R"(^(\d{1,3}(?:\.\d{1,3}){3}|.+)$)", std::regex::ECMAScript);
  if (text == nullptr) text = "";
  std::cmatch m;
  if (std::strlen(text) > kMaxAddressText || !std::regex_match(text, m, pattern)) {
    RB_LOG("Error parsing address: %s\n", std::strlen(text) > kMaxAddressText ? "(too long)" : text);
    return false;
  }
  uint32_t resolved = 0;
  if (!ResolveIPv4(m[0].str().c_str(), &resolved)) return false;
  *address = resolved;
  RB_LOG("ParseAddress r - addr: %d, port: %d\n", int32_t(resolved), -1);
  return true;
}

bool ParseUserToken(const char* text, uint8_t out[16]) {
  static const std::regex pattern("^[A-Fa-f0-9-]{36}$", std::regex::ECMAScript);
  // The token is a credential: the messages never repeat it.
  if (text == nullptr || std::strlen(text) != 36 || !std::regex_match(text, pattern)) {
    std::printf("User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: \n");
    std::fflush(stdout);
    return false;
  }
  uint8_t bytes[16];
  int count = 0, high = -1;
  bool ok = true;
  for (const char* p = text; *p; ++p) {
    if (*p == '-') continue;
    const int d = HexDigit(*p);
    if (high < 0) {
      high = d;
      continue;
    }
    if (count == 16) {
      ok = false;
      break;
    }
    bytes[count++] = uint8_t(high << 4 | d);
    high = -1;
  }
  if (!ok || count != 16 || high >= 0) {
    std::printf("User token should be a valid UUID string. Wrong format: \n");
    std::fflush(stdout);
    return false;
  }
  std::memcpy(out, bytes, 16);
  return true;
}

}  // namespace rbnet
