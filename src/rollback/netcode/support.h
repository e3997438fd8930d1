// Services every part of the rollback netcode library uses: its log (off unless "rbnet_log" is
// set), flags and numbers from the environment, the fatal assertion, its own random numbers, the
// millisecond clock, the non-blocking IPv4 UDP socket and the parsing of addresses and user tokens.
//
// The library runs on one thread (the one that polls the session); nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rbnet {

// --- clock ---------------------------------------------------------------------------------------

// Milliseconds of CLOCK_MONOTONIC, wrapping at 32 bits like the protocol times.
uint32_t NowMs();
using MillisecondClock = uint32_t (*)();
// Tests replace the clock; null restores the monotonic one.
void SetMillisecondClock(MillisecondClock clock);

// --- log -----------------------------------------------------------------------------------------

// "rbnet_log" from the environment, read once (again after ResetLogForTesting).
bool LogEnabled();
// "<s>.<ms> : " and the text, to "log-<pid>.log" with "rbnet_log_file", else to stdout.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reads the environment again, restarts the time stamps and closes the log file (tests).
void ResetLogForTesting();

// Tests the flag before the arguments are evaluated or anything is formatted.
#define RB_LOG(...)                                  \
  do {                                               \
    if (::rbnet::LogEnabled()) ::rbnet::Log(__VA_ARGS__); \
  } while (0)

// --- configuration ---------------------------------------------------------------------------------

// False when unset or empty; true for a non-zero integer or "true" in any case.
bool GetConfigBool(const char* name);
// 0 when unset; otherwise the leading decimal integer.
int32_t GetConfigInt(const char* name);

// --- assertions ------------------------------------------------------------------------------------

// Logs the text, shows "Rollback Assertion Failed" (stderr without a display) and ends the process
// with a failure status.
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line);

#define RB_ASSERT(expr) \
  ((expr) ? (void)0 : ::rbnet::AssertionFailed(#expr, __FILE__, __LINE__))

// --- random numbers --------------------------------------------------------------------------------

// Seeds the library's generator with the time in ms plus the process id; always true.
bool SeedRandom();
void SeedRandomWith(uint32_t seed);
// 0..32767, the range the library's callers assume.
int Random();

// --- addresses and the UDP socket ------------------------------------------------------------------

struct Ipv4Endpoint {
  uint32_t address = 0;  // network byte order
  uint16_t port = 0;     // host byte order
};

class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  virtual void SendTo(const void* buffer, int length, int flags, const Ipv4Endpoint& to) = 0;
  // The datagram's length, or -1 when nothing is waiting or on error.
  virtual int32_t RecvFrom(void* buffer, Ipv4Endpoint* from, int capacity) = 0;
};

// A non-blocking IPv4 datagram socket bound to the any-address and `port` (0: the system picks).
// A socket that could not be bound keeps handle -1 and receives nothing.
class UdpSocket : public DatagramSocket {
 public:
  explicit UdpSocket(int port);
  ~UdpSocket() override;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  void SendTo(const void* buffer, int length, int flags, const Ipv4Endpoint& to) override;
  int32_t RecvFrom(void* buffer, Ipv4Endpoint* from, int capacity) override;

  int handle() const { return handle_; }
  int BoundPort() const;  // host order; -1 without a socket

 private:
  int handle_ = -1;
};

// The socket UdpSocket opens: a handle, or -1 (logged).
int CreateSocket(int port);

bool ResolveIPv4(const char* host, uint32_t* address);
// "host:port" (a dotted address or any text without ':'); the port keeps its low 16 bits.
bool ParseAddress(const char* text, uint32_t* address, uint16_t* port);
bool ParseHost(const char* text, uint32_t* address);
// A UUID text of 36 characters: its 32 hexadecimal digits give 16 bytes.
bool ParseUserToken(const char* text, uint8_t out[16]);

}  // namespace rbnet
