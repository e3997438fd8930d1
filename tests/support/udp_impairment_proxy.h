// A UDP proxy on 127.0.0.1 that impairs what passes through it, the same way for the same seed.
//
// The client sends to Port(); the proxy forwards to 127.0.0.1:upstream from a socket of its own and
// sends the upstream's answers back to the last client address it heard from. Each direction has
// its own impairments and its own random stream; every datagram draws the same number of values,
// so the decisions depend only on the seed and the datagram's place in its direction.
//
// Driving: Pump(now) from the test's own loop (with the test's clock, for runs that repeat
// exactly), or Start() for a thread that pumps on the steady clock until Stop().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct Impairment {
  double drop = 0;       // chance a datagram is lost
  double duplicate = 0;  // chance it is sent twice
  double reorder = 0;    // chance it is held back until `hold` later datagrams have passed
  int hold = 3;
  int64_t delayUs = 0;   // every datagram waits this long, plus up to jitterUs more
  int64_t jitterUs = 0;
  double corrupt = 0;    // chance one byte is flipped
  double truncate = 0;   // chance it is cut short (to a length below its own)
};

class UdpImpairmentProxy {
 public:
  enum Direction { kToUpstream = 0, kToClient = 1 };

  UdpImpairmentProxy(uint64_t seed, int upstreamPort, const Impairment& toUpstream, const Impairment& toClient);
  ~UdpImpairmentProxy();
  UdpImpairmentProxy(const UdpImpairmentProxy&) = delete;
  UdpImpairmentProxy& operator=(const UdpImpairmentProxy&) = delete;

  int Port() const { return clientPort_; }
  bool Ok() const { return client_ >= 0 && upstream_ >= 0; }
  // Reads what arrived and sends what is due at `nowUs`. Answers the datagrams sent.
  int Pump(int64_t nowUs);
  void Start();
  void Stop();

  // One line per datagram received: direction, index, size and what was done to it.
  std::vector<std::string> Log() const;
  struct Counts {
    int received = 0, dropped = 0, duplicated = 0, reordered = 0, corrupted = 0, truncated = 0, sent = 0;
  };
  Counts Count(Direction d) const;

 private:
  struct Held {
    std::vector<uint8_t> bytes;
    int64_t dueUs;
    int releaseAfter;  // datagrams of the direction still to pass before it may go
    uint64_t order;
  };
  struct Lane {
    Impairment how;
    std::mt19937_64 random;
    std::vector<Held> queue;
    Counts counts;
    int index = 0;
  };
  void Take(Direction d, std::vector<uint8_t> bytes, int64_t nowUs);
  int Release(Direction d, int64_t nowUs);

  int client_ = -1;    // faces the client
  int upstream_ = -1;  // faces the upstream
  int clientPort_ = 0;
  int upstreamPort_ = 0;
  bool haveClient_ = false;
  uint8_t clientAddress_[128] = {};
  uint32_t clientAddressLength_ = 0;
  Lane lanes_[2];
  uint64_t order_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace test_support
