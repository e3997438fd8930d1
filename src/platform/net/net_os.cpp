// BSD-socket backend of the network layer.
#include "platform/net/net_os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace netos {
namespace {

// Set once socket(AF_INET6) has been refused: every later socket is plain IPv4.
// The machine's answer, so it holds for the whole process.
std::atomic<bool> g_NoIPv6{false};

// Tests for the ::ffff:a.b.c.d form: ten zero bytes, two 0xFF bytes, then the IPv4 address in
// bytes 12 to 15. The code that packs or unpacks such addresses by hand relies on those offsets.
bool IsMapped(const in6_addr& a) { return IN6_IS_ADDR_V4MAPPED(&a); }

// The form a socket of `family` takes: a mapped IPv6 address becomes IPv4 for an IPv4 socket.
socklen_t ForFamily(int family, const Address& in, sockaddr_storage* out) {
  // Bounded by the smaller of the two blocks, so neither the source is overread nor the target
  // overrun.
  std::memcpy(out, in.bytes, sizeof(sockaddr_storage) < sizeof(in.bytes) ? sizeof(sockaddr_storage) : sizeof(in.bytes));
  const auto* s6 = reinterpret_cast<const sockaddr_in6*>(in.bytes);
  // Only a mapped address has an IPv4 equivalent. A true IPv6 address passes through unchanged
  // even for an IPv4 socket, and the kernel then answers for it.
  if (family == AF_INET && s6->sin6_family == AF_INET6 && IsMapped(s6->sin6_addr)) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    // Both fields are in network byte order, so the port is copied without a swap.
    v4.sin_port = s6->sin6_port;
    std::memcpy(&v4.sin_addr, &s6->sin6_addr.s6_addr[12], 4);
    // The longer IPv6 form was copied in above, so it is wiped first; otherwise its tail would
    // remain behind the shorter sockaddr_in.
    std::memset(out, 0, sizeof(*out));
    std::memcpy(out, &v4, sizeof(v4));
    return sizeof(v4);
  }
  return in.length;
}

// Asks the socket itself instead of g_NoIPv6, because OpenIPv4 makes IPv4 sockets on machines that
// do have IPv6. On failure it answers AF_INET6, which makes ForFamily leave the address alone, and
// the caller's own system call then sets the errno that gets reported.
int FamilyOf(Handle h) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (getsockname(h, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return AF_INET6;
  return ss.ss_family;
}

Address FromSockaddr(const sockaddr* sa, socklen_t len) {
  Address a{};
  if (len > sizeof(a.bytes)) len = sizeof(a.bytes);
  std::memcpy(a.bytes, sa, len);
  a.length = len;
  return a;
}

int SetInt(Handle h, int level, int name, int value) {
  return setsockopt(h, level, name, &value, sizeof(value)) == 0 ? 0 : -1;
}

// Zero or a negative time leaves the timeval at zero, which the socket options take as "wait
// without limit". Otherwise the time is split: 2500 ms becomes 2 s and 500000 microseconds.
int SetTimeout(Handle h, int name, int32_t ms) {
  timeval tv{};
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  }
  return setsockopt(h, SOL_SOCKET, name, &tv, sizeof(tv)) == 0 ? 0 : -1;
}

}  // namespace

// EAGAIN and EINPROGRESS share one number, so a connect under way and a read that found nothing
// look the same to the caller, and kErrInProgress is not produced here. EPIPE joins ECONNRESET, so
// writing to a closed connection reads as a reset.
int32_t MapError(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return kErrInterrupted;
    case EBADF: return kErrBadHandle;
    case EACCES: case EPERM: return kErrAccess;
    case EFAULT: return kErrFault;
    case EINVAL: return kErrInvalid;
    case EMFILE: case ENFILE: return kErrTooManyFiles;
    case EAGAIN: case EINPROGRESS: return kErrWouldBlock;
    case EALREADY: return kErrAlready;
    case ENOTSOCK: return kErrNotSocket;
    case EDESTADDRREQ: return kErrDestAddrRequired;
    case EMSGSIZE: return kErrMessageSize;
    case EPROTOTYPE: return kErrProtoType;
    case ENOPROTOOPT: return kErrProtoOption;
    case EPROTONOSUPPORT: return kErrProtoNoSupport;
    case EOPNOTSUPP: return kErrOpNotSupported;
    case EADDRINUSE: return kErrAddrInUse;
    case ENETUNREACH: return kErrNetUnreachable;
    case ECONNRESET: case EPIPE: return kErrConnReset;
    case EISCONN: return kErrIsConnected;
    case ENOTCONN: return kErrNotConnected;
    case ETIMEDOUT: return kErrTimedOut;
    case ECONNREFUSED: return kErrRefused;
    case EHOSTUNREACH: return kErrHostUnreachable;
    default: return 10000 + err;
  }
}

// Has to be called right after the failed call and on the same thread, since a later library call
// may overwrite errno.
int32_t LastError() { return MapError(errno); }

Handle Open(Type type) {
  const int kind = (type == Type::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC;
  const int proto = type == Type::Stream ? 0 : IPPROTO_UDP;
  if (!g_NoIPv6.load(std::memory_order_relaxed)) {
    const int s = socket(AF_INET6, kind, proto);
    if (s >= 0) return s;
    // Only "family not supported" leads to the IPv4 fallback. A failure such as running out of
    // descriptors may pass, so it is returned and must not switch the whole process to IPv4.
    if (errno != EAFNOSUPPORT) return kNoHandle;
    // Relaxed order is enough because the flag guards no other data. Threads that race here each
    // see their own refusal and store the same value.
    g_NoIPv6.store(true, std::memory_order_relaxed);
  }
  const int s = socket(AF_INET, kind, proto);
  return s >= 0 ? s : kNoHandle;
}

// Ignores kNoHandle, so a failed Open may be passed here. The caller must forget the number
// afterwards, as the system can give it to the next descriptor opened.
void Close(Handle h) {
  if (h >= 0) ::close(h);
}

int SetNoDelay(Handle h, bool on) { return SetInt(h, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

int SetLinger(Handle h, bool on, int seconds) {
  linger l{};
  l.l_onoff = on ? 1 : 0;
  l.l_linger = seconds;
  return setsockopt(h, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) == 0 ? 0 : -1;
}

// Must come before Bind, because Linux refuses to change this option on a bound socket.
int SetV6Only(Handle h, bool on) {
  if (FamilyOf(h) != AF_INET6) return 0;
  return SetInt(h, IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0);
}

// Reads the flags first and changes just the one bit, so other status flags on the descriptor
// survive.
int SetNonBlocking(Handle h, bool on) {
  const int flags = fcntl(h, F_GETFL, 0);
  if (flags < 0) return -1;
  return fcntl(h, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0 ? 0 : -1;
}

int SetReceiveTimeout(Handle h, int32_t ms) { return SetTimeout(h, SO_RCVTIMEO, ms); }
int SetSendTimeout(Handle h, int32_t ms) { return SetTimeout(h, SO_SNDTIMEO, ms); }
int SetReuseAddress(Handle h, bool on) { return SetInt(h, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
int SetBroadcast(Handle h, bool on) { return SetInt(h, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

Address AnyAddress(int32_t port) {
  Address a{};
  auto* s6 = reinterpret_cast<sockaddr_in6*>(a.bytes);
  s6->sin6_family = AF_INET6;
  s6->sin6_addr = in6addr_any;
  s6->sin6_port = htons(uint16_t(port));
  a.length = sizeof(sockaddr_in6);
  return a;
}

// Works on the family already stored in the block, so the address must be filled in first; a block
// of another family is left unchanged.
void SetPort(Address* a, int32_t port) {
  auto* sa = reinterpret_cast<sockaddr*>(a->bytes);
  if (sa->sa_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(a->bytes)->sin6_port = htons(uint16_t(port));
  else if (sa->sa_family == AF_INET) reinterpret_cast<sockaddr_in*>(a->bytes)->sin_port = htons(uint16_t(port));
}

int32_t PortOf(const Address& a) {
  const auto* sa = reinterpret_cast<const sockaddr*>(a.bytes);
  if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(a.bytes)->sin6_port);
  if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(a.bytes)->sin_port);
  return 0;
}

int Bind(Handle h, const Address& a) {
  const auto* s6 = reinterpret_cast<const sockaddr_in6*>(a.bytes);
  sockaddr_storage ss{};
  socklen_t len;
  // The any-address "::" is not a mapped address, so ForFamily would hand it to an IPv4 socket as
  // IPv6. It is translated here instead, with the port carried over in network order.
  if (FamilyOf(h) == AF_INET && s6->sin6_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&s6->sin6_addr)) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    v4->sin_family = AF_INET;
    v4->sin_port = s6->sin6_port;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    len = sizeof(sockaddr_in);
  } else {
    len = ForFamily(FamilyOf(h), a, &ss);
  }
  return ::bind(h, reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : -1;
}

int Listen(Handle h, int backlog) { return ::listen(h, backlog) == 0 ? 0 : -1; }
int MaxListenBacklog() { return SOMAXCONN; }

Handle Accept(Handle h, Address* from) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  // accept4 sets both flags as the descriptor is created, so a process started by another thread
  // cannot inherit it in between. EINTR is not retried here and comes back as kNoHandle.
  const int s = ::accept4(h, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (s >= 0 && from != nullptr) *from = FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  return s >= 0 ? s : kNoHandle;
}

// The peer is looked up first, since having one means the socket is connected. A connect still
// under way has no peer yet, so a repeated call goes on to connect() and typically gets
// kErrAlready. A datagram socket with a fixed peer also counts as connected and cannot be pointed
// elsewhere through this call.
int32_t Connect(Handle h, const Address& a) {
  sockaddr_storage peer{};
  socklen_t peerLen = sizeof(peer);
  if (getpeername(h, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) return kErrIsConnected;
  sockaddr_storage ss{};
  const socklen_t len = ForFamily(FamilyOf(h), a, &ss);
  if (::connect(h, reinterpret_cast<sockaddr*>(&ss), len) == 0) return 0;
  return LastError();
}

// A negative time is taken as 0 here and in WaitReadable, whereas Wait passes it on as "no limit".
int WaitWritable(Handle h, int32_t ms, int32_t* error) {
  if (error != nullptr) *error = 0;
  pollfd p{};
  p.fd = h;
  p.events = POLLOUT;
  int r;
  do {
    r = ::poll(&p, 1, ms < 0 ? 0 : ms);
  } while (r < 0 && errno == EINTR);
  // A poll that itself fails is answered like one that ran out of time.
  if (r <= 0) return 0;
  // A refused connect shows as writable with an error: the pending error decides.
  int err = 0;
  // Reading SO_ERROR also clears it, so the error is handed out once: the caller has to keep
  // *error, as a second call will not find it again.
  socklen_t len = sizeof(err);
  if (getsockopt(h, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) {
    if (error != nullptr) *error = MapError(err);
    return -1;
  }
  // Reached when no pending error was found, so this failure leaves *error at 0.
  if (p.revents & (POLLERR | POLLNVAL)) return -1;
  if (p.revents & POLLOUT) return 1;
  // A hang-up counts as failure only when the socket is not writable as well.
  return (p.revents & POLLHUP) ? -1 : 0;
}

int PollReadable(const Handle* handles, size_t count, uint8_t* ready) {
  // Scratch reused between calls; holds no game state.
  thread_local std::vector<pollfd> fds;
  // The vector keeps its capacity, so a thread stops allocating once it has seen its largest
  // count.
  fds.resize(count);
  for (size_t i = 0; i < count; ++i) fds[i] = pollfd{handles[i], POLLIN, 0};
  int r;
  do {
    r = ::poll(fds.data(), nfds_t(count), 0);
  } while (r < 0 && errno == EINTR);
  // On failure the ready array is left as the caller passed it, so its contents mean nothing then.
  if (r < 0) return -1;
  // Any reported event counts, not just POLLIN: poll also reports errors, hang-ups and invalid
  // descriptors unasked, and the read that follows tells the caller which it was. A negative
  // handle is skipped by poll and stays 0.
  for (size_t i = 0; i < count; ++i) ready[i] = fds[i].revents != 0;
  return r;
}

bool WaitReadable(Handle h, int32_t ms) {
  pollfd p{};
  p.fd = h;
  p.events = POLLIN;
  int r;
  do {
    r = ::poll(&p, 1, ms < 0 ? 0 : ms);
  } while (r < 0 && errno == EINTR);
  // Also true for an error or hang-up, so the next read may return 0 or -1 rather than data.
  return r > 0;
}

int Wait(Handle h, bool readable, bool writable, int32_t ms) {
  pollfd p{};
  p.fd = h;
  // With neither direction asked for, events is 0 and the call still notices errors and hang-ups,
  // which poll reports regardless.
  p.events = short((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
  return ::poll(&p, 1, ms);
}

// On a stream the answer may be smaller than size when the send buffer fills up; the caller has to
// send the remainder.
int64_t Send(Handle h, const void* data, size_t size) {
  ssize_t r;
  do {
    r = ::send(h, data, size, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return r;
}

// On a stream 0 means the peer closed its side. Nothing to read with dontWait set is -1, which
// LastError() gives as kErrWouldBlock.
int64_t Receive(Handle h, void* data, size_t size, bool dontWait) {
  ssize_t r;
  do {
    r = ::recv(h, data, size, dontWait ? MSG_DONTWAIT : 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

namespace {
// Process-wide: only a test sets these.
std::atomic<int> g_FailSends{0};
std::atomic<int> g_FailError{0};
}  // namespace

// The error is stored before the count, so a SendTo that takes one of the failures finds the errno
// that belongs to it.
void FailNextSends(int count, int error) {
  g_FailError.store(error);
  g_FailSends.store(count);
}

int64_t SendTo(Handle h, const void* data, size_t size, const Address& to) {
  // The plain load keeps ordinary sends from writing to the shared counter. The second test
  // settles races: with a count of 1 and two threads past the load, one fetch_sub returns 1 and
  // fails its send, the other returns 0 and really sends. The counter may end below zero, which
  // reads as "off".
  if (g_FailSends.load(std::memory_order_relaxed) > 0 && g_FailSends.fetch_sub(1) > 0) {
    errno = g_FailError.load();
    return -1;
  }
  sockaddr_storage ss{};
  const socklen_t len = ForFamily(FamilyOf(h), to, &ss);
  ssize_t r;
  do {
    r = ::sendto(h, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
  } while (r < 0 && errno == EINTR);
  return r;
}

int64_t ReceiveFrom(Handle h, void* data, size_t size, Address* from) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  ssize_t r;
  do {
    // MSG_TRUNC makes the answer the datagram's real length: 300 bytes arriving in a 100-byte
    // buffer return 300 with only 100 written. The caller must compare the answer with size before
    // using it as a length.
    r = ::recvfrom(h, data, size, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&ss), &len);
  } while (r < 0 && errno == EINTR);
  if (r >= 0 && from != nullptr) *from = FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  return r;
}

int64_t BytesAvailable(Handle h) {
  int n = 0;
  return ::ioctl(h, FIONREAD, &n) == 0 ? n : -1;
}

// One byte of room is enough, because MSG_TRUNC reports the full length and MSG_PEEK leaves the
// datagram queued. An empty datagram gives 0, which differs from the -1 for none.
int64_t NextDatagramSize(Handle h) {
  char probe;
  ssize_t r;
  do {
    r = ::recv(h, &probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  return r;
}

int32_t Resolve(const char* host, Address* out) {
  // Numeric hosts need no resolver (whose address-configuration check costs a routing dump).
  in_addr v4{};
  in6_addr n6{};
  if (host != nullptr && inet_pton(AF_INET, host, &v4) == 1) {
    *out = Address{};
    auto* s6 = reinterpret_cast<sockaddr_in6*>(out->bytes);
    s6->sin6_family = AF_INET6;
    s6->sin6_addr.s6_addr[10] = 0xFF;
    s6->sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&s6->sin6_addr.s6_addr[12], &v4, 4);
    out->length = sizeof(sockaddr_in6);
    return 0;
  }
  if (host != nullptr && inet_pton(AF_INET6, host, &n6) == 1) {
    *out = Address{};
    auto* s6 = reinterpret_cast<sockaddr_in6*>(out->bytes);
    s6->sin6_family = AF_INET6;
    s6->sin6_addr = n6;
    out->length = sizeof(sockaddr_in6);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  int r = getaddrinfo(host, nullptr, &hints, &list);
  // EAI_SYSTEM reports a system error through errno rather than a missing name, so it is not tried
  // again with other flags.
  if (r != 0 && r != EAI_SYSTEM) {
    // Without a configured address of any family (a namespace with only loopback), numeric
    // hosts must still resolve.
    hints.ai_flags = 0;
    r = getaddrinfo(host, nullptr, &hints, &list);
  }
  // The resolver's codes are negative in some C libraries (glibc) and positive in others; flipping
  // the sign makes them positive in both, leaving 0 for success alone.
  if (r != 0) return r < 0 ? -r : r;
  Address mapped{}, v6{};
  bool haveMapped = false, haveV6 = false;
  // Runs through the whole list without stopping. Each match overwrites the one before, so the
  // last address of each kind is kept, and repeats of one address do no harm.
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      mapped = Address{};
      auto* s6 = reinterpret_cast<sockaddr_in6*>(mapped.bytes);
      s6->sin6_family = AF_INET6;
      s6->sin6_addr.s6_addr[10] = 0xFF;
      s6->sin6_addr.s6_addr[11] = 0xFF;
      std::memcpy(&s6->sin6_addr.s6_addr[12], &v4->sin_addr, 4);
      mapped.length = sizeof(sockaddr_in6);
      haveMapped = true;
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* s6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      Address a{};
      // The whole structure is copied so that the scope id survives; a link-local address cannot
      // be reached without it.
      std::memcpy(a.bytes, s6, sizeof(sockaddr_in6));
      a.length = sizeof(sockaddr_in6);
      auto* w = reinterpret_cast<sockaddr_in6*>(a.bytes);
      w->sin6_port = 0;
      // A mapped address from the resolver is an IPv4 peer, so it goes into the slot that wins
      // over IPv6.
      if (IsMapped(s6->sin6_addr)) {
        w->sin6_flowinfo = 0;
        mapped = a;
        haveMapped = true;
      } else {
        v6 = a;
        haveV6 = true;
      }
    }
  }
  freeaddrinfo(list);
  // A list with no usable family is answered like an unknown host, and *out keeps its old
  // contents.
  if (!haveMapped && !haveV6) return EAI_NONAME < 0 ? -EAI_NONAME : EAI_NONAME;
  *out = haveMapped ? mapped : v6;
  return 0;
}

bool AddressToText(const Address& a, char* text, size_t capacity) {
  if (capacity == 0) return false;
  // Emptied up front, so each failure below leaves a valid empty string.
  text[0] = '\0';
  const auto* sa = reinterpret_cast<const sockaddr*>(a.bytes);
  // The 16 spare bytes hold the "%" and the scope number, which has at most ten digits.
  char buf[INET6_ADDRSTRLEN + 16];
  if (sa->sa_family == AF_INET) {
    if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a.bytes)->sin_addr, buf, sizeof(buf))) return false;
  } else if (sa->sa_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(a.bytes);
    if (IsMapped(s6->sin6_addr)) {
      if (!inet_ntop(AF_INET, &s6->sin6_addr.s6_addr[12], buf, sizeof(buf))) return false;
    } else {
      if (!inet_ntop(AF_INET6, &s6->sin6_addr, buf, sizeof(buf))) return false;
      if (IN6_IS_ADDR_LINKLOCAL(&s6->sin6_addr)) {
        const size_t n = std::strlen(buf);
        std::snprintf(buf + n, sizeof(buf) - n, "%%%u", unsigned(s6->sin6_scope_id));
      }
    }
  } else {
    return false;
  }
  if (std::strlen(buf) >= capacity) return false;
  std::strcpy(text, buf);
  return true;
}

bool AddressToTextWithPort(const Address& a, char* text, size_t capacity) {
  if (capacity == 0) return false;
  text[0] = '\0';
  const auto* sa = reinterpret_cast<const sockaddr*>(a.bytes);
  char host[INET6_ADDRSTRLEN + 16];
  int n;
  if (sa->sa_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(a.bytes);
    if (!inet_ntop(AF_INET6, &s6->sin6_addr, host, sizeof(host))) return false;
    // The brackets separate the colons of the address from the one before the port. With port 0
    // both brackets and port are dropped, giving "::1".
    n = s6->sin6_port ? std::snprintf(text, capacity, "[%s]:%u", host, unsigned(ntohs(s6->sin6_port)))
                      : std::snprintf(text, capacity, "%s", host);
  } else if (sa->sa_family == AF_INET) {
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(a.bytes);
    if (!inet_ntop(AF_INET, &s4->sin_addr, host, sizeof(host))) return false;
    n = s4->sin_port ? std::snprintf(text, capacity, "%s:%u", host, unsigned(ntohs(s4->sin_port)))
                     : std::snprintf(text, capacity, "%s", host);
  } else {
    return false;
  }
  // snprintf returns the length it wanted to write, so a value at or above capacity means the text
  // was cut. A shortened address could pass for a different one, so it is discarded.
  if (n < 0 || size_t(n) >= capacity) {
    text[0] = '\0';
    return false;
  }
  return true;
}

bool PeerName(Handle h, char* text, size_t capacity, int32_t* port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (capacity) text[0] = '\0';
  if (getpeername(h, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  // NI_NUMERICHOST keeps this a pure formatting step; without it the call could wait on a reverse
  // name lookup.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, text, socklen_t(capacity), nullptr, 0, NI_NUMERICHOST) != 0) {
    return false;
  }
  if (port != nullptr) *port = PortOf(FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len));
  return true;
}

// Useful after binding to port 0, when the system has chosen the number. A socket that is not
// bound yet answers 0, and -1 means the query failed.
int32_t LocalPort(Handle h) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (getsockname(h, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
  return PortOf(FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len));
}

bool HasExternalAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    // An entry can come without an address, so the null test has to stand before ifa_addr is read
    // below. Interfaces that are down do not count.
    if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) continue;
    // The list also holds link-layer entries, which say nothing about IP. An IPv6 link-local
    // address is enough to count.
    found = i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6;
  }
  freeifaddrs(list);
  return found;
}

bool HostName(char* text, size_t capacity) { return gethostname(text, capacity) == 0; }

// Leaves g_NoIPv6 alone, so sockets from Open stay IPv6. Bind, Connect and SendTo look at each
// socket's own family, so mapped addresses work on this one too.
Handle OpenIPv4(Type type) {
  const int kind = (type == Type::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC;
  const int s = socket(AF_INET, kind, type == Type::Stream ? 0 : IPPROTO_UDP);
  return s >= 0 ? s : kNoHandle;
}

int32_t ResolveIPv4(const char* host, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int r = getaddrinfo(host, nullptr, &hints, &list);
  if (r != 0) return r < 0 ? -r : r;
  // Starts as "no such name", so a list without a usable IPv4 entry still fails, with *address
  // untouched.
  int32_t result = EAI_NONAME < 0 ? -EAI_NONAME : EAI_NONAME;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      *address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
      result = 0;
      break;
    }
  }
  freeaddrinfo(list);
  return result;
}

// The result stays AF_INET instead of becoming a mapped address. ForFamily converts only towards
// IPv4, so this form is meant for IPv4 sockets.
Address IPv4Address(uint32_t address, int32_t port) {
  Address a{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(a.bytes);
  v4->sin_family = AF_INET;
  v4->sin_addr.s_addr = address;
  v4->sin_port = htons(uint16_t(port));
  a.length = sizeof(sockaddr_in);
  return a;
}

bool IPv4Of(const Address& a, uint32_t* address) {
  const auto* sa = reinterpret_cast<const sockaddr*>(a.bytes);
  if (sa->sa_family == AF_INET) {
    *address = reinterpret_cast<const sockaddr_in*>(a.bytes)->sin_addr.s_addr;
    return true;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(a.bytes);
    // A true IPv6 address has no 32-bit form, so the answer is false and *address is not written.
    if (!IsMapped(s6->sin6_addr)) return false;
    std::memcpy(address, &s6->sin6_addr.s6_addr[12], 4);
    return true;
  }
  return false;
}

Address BroadcastAddress(int32_t port) {
  Address a{};
  auto* s6 = reinterpret_cast<sockaddr_in6*>(a.bytes);
  s6->sin6_family = AF_INET6;
  s6->sin6_port = htons(uint16_t(port));
  // The six bytes from index 10 are the two 0xFF of the mapped prefix and the four of
  // 255.255.255.255. Linux refuses to send there unless SetBroadcast was turned on for the socket.
  std::memset(&s6->sin6_addr.s6_addr[10], 0xFF, 6);
  a.length = sizeof(sockaddr_in6);
  return a;
}

Address AllNodesAddress(int32_t port, uint32_t interfaceIndex) {
  Address a{};
  auto* s6 = reinterpret_cast<sockaddr_in6*>(a.bytes);
  s6->sin6_family = AF_INET6;
  s6->sin6_port = htons(uint16_t(port));
  s6->sin6_addr.s6_addr[0] = 0xFF;
  s6->sin6_addr.s6_addr[1] = 0x02;
  s6->sin6_addr.s6_addr[15] = 0x01;
  // FF02::1 exists on every link, so the address alone does not say where to send; the scope id
  // picks the interface.
  s6->sin6_scope_id = interfaceIndex;
  a.length = sizeof(sockaddr_in6);
  return a;
}

int SetAllNodesMembership(Handle h, uint32_t interfaceIndex, bool join) {
  ipv6_mreq m{};
  // Only the group address is taken from the block, so port and interface are passed as 0; the
  // interface goes into its own field below.
  m.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(AllNodesAddress(0, 0).bytes)->sin6_addr;
  m.ipv6mr_interface = interfaceIndex;
  return setsockopt(h, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &m, sizeof(m)) == 0 ? 0 : -1;
}

bool LinkLocalInterfaces(std::vector<uint32_t>* out) {
  out->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6) continue;
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
    if (!IN6_IS_ADDR_LINKLOCAL(&s6->sin6_addr)) continue;
    // Answers 0 when the interface has disappeared since the list was read; such an entry is
    // skipped.
    const unsigned index = if_nametoindex(i->ifa_name);
    if (index != 0) out->push_back(index);
  }
  freeifaddrs(list);
  // unique removes only neighbouring repeats, so the sort has to come first: 3, 2, 3 becomes 2, 3,
  // 3 and then 2, 3. Repeats arise when one interface has several link-local addresses.
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
  return true;
}

Handle OpenInterfaceWatch() {
  const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (s < 0) return kNoHandle;
  sockaddr_nl nl{};
  nl.nl_family = AF_NETLINK;
  // Subscribes to link changes and IPv6 address changes; a change of IPv4 address alone is not
  // announced.
  nl.nl_groups = RTMGRP_LINK | RTMGRP_IPV6_IFADDR;
  if (::bind(s, reinterpret_cast<sockaddr*>(&nl), sizeof(nl)) != 0) {
    ::close(s);
    return kNoHandle;
  }
  return s;
}

// The notices are counted as a sign of change but never parsed, so a caller that needs the new
// state has to read it afresh, for instance through LinkLocalInterfaces.
bool DrainInterfaceWatch(Handle h) {
  if (h < 0) return false;
  bool changed = false;
  alignas(nlmsghdr) char buf[8192];
  // Bounded: a storm of notices is read over several frames.
  for (int i = 0; i < 64; ++i) {
    const ssize_t n = ::recv(h, buf, sizeof(buf), MSG_DONTWAIT);
    // An interrupted read uses up one of the 64 rounds, so even a stream of signals cannot keep
    // the loop going.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // ENOBUFS: notices were lost, so something changed.
      if (errno == ENOBUFS) changed = true;
      // Usually the queue is simply empty here. After lost notices the loop stops as well, and
      // whatever is still queued is read by the next call.
      break;
    }
    if (n == 0) break;
    changed = true;
  }
  return changed;
}

}  // namespace netos
