// BSD sockets for the network subsystem: IPv6 dual-stack sockets (plain IPv4 where the machine
// has no IPv6), non-blocking use, poll() waits, name resolution and address texts.
//
// Errors are reported as the numbers the network layer prints (the Winsock numbering: 10035 would
// block, 10060 timed out, 10061 refused ...); LastError() maps the calling thread's errno. Every
// send passes MSG_NOSIGNAL, so a peer that went away never raises SIGPIPE.
//
// Addresses are opaque 128-byte blocks. Resolved addresses are always IPv6 (IPv4 results become
// IPv4-mapped); a socket that had to fall back to IPv4 converts mapped addresses on use.
//
// Threading: every call is safe from any thread; the callers serialise use of one socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace netos {

using Handle = int;
inline constexpr Handle kNoHandle = -1;

// Error numbers the network layer prints.
enum : int32_t {
  kErrInterrupted = 10004,
  kErrBadHandle = 10009,
  kErrAccess = 10013,
  kErrFault = 10014,
  kErrInvalid = 10022,
  kErrTooManyFiles = 10024,
  kErrWouldBlock = 10035,
  kErrInProgress = 10036,
  kErrAlready = 10037,
  kErrNotSocket = 10038,
  kErrDestAddrRequired = 10039,
  kErrMessageSize = 10040,
  kErrProtoType = 10041,
  kErrProtoOption = 10042,
  kErrProtoNoSupport = 10043,
  kErrOpNotSupported = 10045,
  kErrAddrInUse = 10048,
  kErrNetUnreachable = 10051,
  kErrConnReset = 10054,
  kErrIsConnected = 10056,
  kErrNotConnected = 10057,
  kErrTimedOut = 10060,
  kErrRefused = 10061,
  kErrHostUnreachable = 10065,
};

struct Address {
  alignas(8) uint8_t bytes[128];  // a socket address (IPv6 once resolved)
  uint32_t length;
};

// The errno of the last failed call, in the numbering above (unknown codes: 10000 + errno).
int32_t LastError();
int32_t MapError(int err);

enum class Type { Stream, Datagram };
// A new non-inheritable socket, IPv6 when the machine has it; kNoHandle on failure.
Handle Open(Type type);
void Close(Handle h);
// Ends the connection gracefully when linger is off, abortively when linger 0 is set.
// Options answer 0 or -1 (LastError() tells why).
int SetNoDelay(Handle h, bool on);
int SetLinger(Handle h, bool on, int seconds);
int SetV6Only(Handle h, bool on);  // 0 on an IPv4-only socket (nothing to turn off)
int SetNonBlocking(Handle h, bool on);
int SetReceiveTimeout(Handle h, int32_t ms);
int SetSendTimeout(Handle h, int32_t ms);
int SetReuseAddress(Handle h, bool on);
int SetBroadcast(Handle h, bool on);

// The any-address (IPv6 "::", or 0.0.0.0 without IPv6) with a port.
Address AnyAddress(int32_t port);
void SetPort(Address* a, int32_t port);
int32_t PortOf(const Address& a);  // host order; 0 for other families

int Bind(Handle h, const Address& a);
int Listen(Handle h, int backlog);
// The largest backlog the system takes (SOMAXCONN; the kernel may cap it further).
int MaxListenBacklog();
// A connection waiting on a listening socket, non-inheritable and non-blocking as the network layer
// makes every socket it opens (Linux gives an accepted socket neither flag of its listener).
Handle Accept(Handle h, Address* from);
// 0 connected, otherwise the mapped error (kErrWouldBlock: under way on a non-blocking socket;
// kErrIsConnected: the socket is connected already, which Linux would not always say).
int32_t Connect(Handle h, const Address& a);

// One wait of at most `ms` (0: just look) for the socket to become writable or fail:
// 1 writable, -1 failed, 0 neither. A refused connect polls writable: its pending error (SO_ERROR,
// read first) makes it a failure, stored mapped in *error (0 when it could not be read).
int WaitWritable(Handle h, int32_t ms, int32_t* error);

// One look (no wait) at many sockets: ready[i] becomes 1 when handles[i] has bytes, a datagram, a
// close or an error to read. Answers how many are ready, -1 when the look failed.
int PollReadable(const Handle* handles, size_t count, uint8_t* ready);
// One wait of at most `ms` for bytes (or a close) to read: true when there are.
bool WaitReadable(Handle h, int32_t ms);
// One poll(2) of at most `ms` (negative: no limit) for the socket to become readable, writable or
// either, as asked, or to fail: 1 when it did, 0 when the time ran out, -1 with errno (EINTR too:
// it is not retried, so a signal ends the wait and the caller looks again).
int Wait(Handle h, bool readable, bool writable, int32_t ms);

// Byte counts or -1. Receives never wait when `dontWait` is set.
int64_t Send(Handle h, const void* data, size_t size);
int64_t Receive(Handle h, void* data, size_t size, bool dontWait);
int64_t SendTo(Handle h, const void* data, size_t size, const Address& to);
// Never waits; a datagram longer than size is cut, and the answer is then its whole length.
int64_t ReceiveFrom(Handle h, void* data, size_t size, Address* from);
// Stream bytes readable now (FIONREAD); -1 on failure.
int64_t BytesAvailable(Handle h);
// The size of the next datagram without taking it; -1 when none is waiting.
int64_t NextDatagramSize(Handle h);

// Resolves a host: 0 and the preferred address (IPv4 peers, as mapped addresses, before IPv6),
// or the resolver's error code (positive) and no address.
int32_t Resolve(const char* host, Address* out);
// Dotted IPv4 (also for mapped addresses), numeric IPv6 with "%scope" when link-local.
bool AddressToText(const Address& a, char* text, size_t capacity);
// The full form with the port: "[::ffff:127.0.0.1]:8080", "[::1]:80".
bool AddressToTextWithPort(const Address& a, char* text, size_t capacity);
// The connected peer's numeric host ("::ffff:127.0.0.1") and port.
bool PeerName(Handle h, char* text, size_t capacity, int32_t* port);
// The locally bound port (tests, servers).
int32_t LocalPort(Handle h);
// True while some interface other than loopback has an address.
bool HasExternalAddress();
// The host name, for diagnostics.
bool HostName(char* text, size_t capacity);

// Plain IPv4, for protocols whose wire format carries 32-bit addresses. A socket opened here binds
// the IPv4 any-address through AnyAddress().
Handle OpenIPv4(Type type);
// 0 and the first IPv4 address of the host (network byte order), or the resolver's error code.
int32_t ResolveIPv4(const char* host, uint32_t* address);
// An IPv4 socket address from a network-order address and a host-order port.
Address IPv4Address(uint32_t address, int32_t port);
// The network-order IPv4 address of an IPv4 (or IPv4-mapped) socket address; false for others.
bool IPv4Of(const Address& a, uint32_t* address);

// ---- broadcast and multicast

// The IPv4 broadcast 255.255.255.255 (IPv4-mapped) and the IPv6 all-nodes group FF02::1 on one
// interface, with a port.
Address BroadcastAddress(int32_t port);
Address AllNodesAddress(int32_t port, uint32_t interfaceIndex);
// Joins or leaves FF02::1 on an interface: 0, or -1 (LastError() tells why).
int SetAllNodesMembership(Handle h, uint32_t interfaceIndex, bool join);
// The indexes of the interfaces that carry an IPv6 link-local (fe80::/10) address, ascending,
// without repeats; false when the list could not be read.
bool LinkLocalInterfaces(std::vector<uint32_t>* out);
// A non-blocking watch on link and IPv6 address changes; kNoHandle where it cannot be had.
Handle OpenInterfaceWatch();
// Reads what the watch holds without waiting: true when some change was announced.
bool DrainInterfaceWatch(Handle h);

// Tests: the next `count` SendTo calls fail with errno `error` without sending.
void FailNextSends(int count, int error);

}  // namespace netos
