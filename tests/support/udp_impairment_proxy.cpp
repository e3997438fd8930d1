/*
 * Passes UDP datagrams between a client and an upstream port while dropping, delaying, copying or
 * damaging them. Pump reads both sockets, Take decides the fate of each datagram and queues the
 * survivors in that direction's lane, and Release sends those whose time has come. Pump holds
 * mutex_ throughout, and Log and Count take the same lock, so they can be read while the thread
 * from Start is pumping.
 */
#include "support/udp_impairment_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace test_support {
namespace {

// Binds to port 0 on loopback so the system picks a free port, which is written to *port on
// success only.
int BoundSocket(int* port) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(s);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return s;
}

// A uniform value in [0, 1) from exactly one draw.
double Unit(std::mt19937_64& r) { return double(r() >> 11) * (1.0 / 9007199254740992.0); }

}  // namespace

UdpImpairmentProxy::UdpImpairmentProxy(uint64_t seed, int upstreamPort, const Impairment& toUpstream,
                                       const Impairment& toClient)
    : upstreamPort_(upstreamPort) {
  client_ = BoundSocket(&clientPort_);
  int unused = 0;
  upstream_ = BoundSocket(&unused);
  lanes_[kToUpstream].how = toUpstream;
  lanes_[kToClient].how = toClient;
  // Gives every direction a stream of its own, also across neighbouring seeds: seed 5 yields 11
  // and 12, seed 6 yields 13 and 14.
  lanes_[kToUpstream].random.seed(seed * 2 + 1);
  lanes_[kToClient].random.seed(seed * 2 + 2);
}

UdpImpairmentProxy::~UdpImpairmentProxy() {
  // The thread has to end before the sockets it polls are closed.
  Stop();
  if (client_ >= 0) close(client_);
  if (upstream_ >= 0) close(upstream_);
}

// Runs under the lock that Pump holds. The datagram joins the queue after the waiting ones were
// counted down, so it never counts itself.
void UdpImpairmentProxy::Take(Direction d, std::vector<uint8_t> bytes, int64_t nowUs) {
  Lane& lane = lanes_[d];
  const Impairment& how = lane.how;
  // Every datagram draws all of these, so one decision never shifts the next ones.
  const double drop = Unit(lane.random), dup = Unit(lane.random), reorder = Unit(lane.random);
  const double jitter = Unit(lane.random), corrupt = Unit(lane.random), where = Unit(lane.random);
  const double flip = Unit(lane.random), cut = Unit(lane.random), cutTo = Unit(lane.random);
  const int index = lane.index++;
  ++lane.counts.received;
  // Datagrams waiting for later ones to pass count this one.
  for (Held& h : lane.queue)
    if (h.releaseAfter > 0) --h.releaseAfter;
  std::string what;
  // Draws lie in [0, 1), so a chance of 1 always hits and a chance of 0 never does.
  if (drop < how.drop) {
    ++lane.counts.dropped;
    what = " drop";
  } else {
    if (!bytes.empty() && corrupt < how.corrupt) {
      // The mask lies between 1 and 255, never 0, so the byte really changes. With 10 bytes and a
      // draw of 0.57, byte 5 is hit.
      bytes[size_t(where * double(bytes.size()))] ^= uint8_t(1 + int(flip * 255.0));
      ++lane.counts.corrupted;
      what += " flip";
    }
    if (!bytes.empty() && cut < how.truncate) {
      // The draw stays below 1, so the result is always shorter. A one-byte datagram becomes empty
      // and is still queued.
      bytes.resize(size_t(cutTo * double(bytes.size())));
      ++lane.counts.truncated;
      what += " cut";
    }
    // With delayUs 1000, jitterUs 500 and a draw of 0.5, it is due 1250 microseconds from now.
    const int64_t due = nowUs + how.delayUs + int64_t(jitter * double(how.jitterUs));
    const bool held = reorder < how.reorder;
    if (held) {
      ++lane.counts.reordered;
      what += " hold";
    }
    const int copies = dup < how.duplicate ? 2 : 1;
    if (copies == 2) {
      ++lane.counts.duplicated;
      what += " dup";
    }
    // Both copies share due time and hold count, so they leave in the same Release pass.
    for (int c = 0; c < copies; ++c) lane.queue.push_back(Held{bytes, due, held ? how.hold : 0, order_++});
  }
  // The size is the one after a cut; a dropped datagram keeps its received size, as in "up 3 40
  // drop".
  log_.push_back((d == kToUpstream ? "up " : "down ") + std::to_string(index) + " " + std::to_string(bytes.size()) + what);
}

int UdpImpairmentProxy::Release(Direction d, int64_t nowUs) {
  Lane& lane = lanes_[d];
  int sent = 0;
  // Held datagrams also go once they waited long enough, so the tail of a run is never stuck.
  const int64_t holdLimit = 200'000;
  // Scans the whole queue rather than stopping at the first entry not yet due, so jitter alone can
  // let a later datagram overtake.
  for (size_t i = 0; i < lane.queue.size();) {
    Held& h = lane.queue[i];
    // A held datagram due at 1000 goes once enough others have passed, or at 201000 at the latest.
    const bool due = nowUs >= h.dueUs && (h.releaseAfter == 0 || nowUs >= h.dueUs + holdLimit);
    if (!due) {
      ++i;
      continue;
    }
    if (d == kToUpstream) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(uint16_t(upstreamPort_));
      sendto(upstream_, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    } else if (haveClient_) {
      sendto(client_, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<sockaddr*>(clientAddress_), clientAddressLength_);
    }
    ++sent;
    ++lane.counts.sent;
    // The next entry slides into position i, which is why i is not advanced here.
    lane.queue.erase(lane.queue.begin() + long(i));
  }
  return sent;
}

int UdpImpairmentProxy::Pump(int64_t nowUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint8_t buf[65536];
  // The cap keeps steady traffic from holding the lock for ever; the rest waits for the next call.
  for (int i = 0; i < 4096; ++i) {
    sockaddr_storage from{};
    socklen_t len = sizeof(from);
    const ssize_t n = recvfrom(client_, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) break;
    std::memcpy(clientAddress_, &from, std::min<size_t>(len, sizeof(clientAddress_)));
    clientAddressLength_ = len;
    haveClient_ = true;
    Take(kToUpstream, std::vector<uint8_t>(buf, buf + n), nowUs);
  }
  for (int i = 0; i < 4096; ++i) {
    const ssize_t n = recv(upstream_, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0) break;
    Take(kToClient, std::vector<uint8_t>(buf, buf + n), nowUs);
  }
  return Release(kToUpstream, nowUs) + Release(kToClient, nowUs);
}

void UdpImpairmentProxy::Start() {
  // The exchange makes a second Start a no-op while the thread runs.
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] {
    const auto start = std::chrono::steady_clock::now();
    while (running_.load()) {
      pollfd p[2] = {{client_, POLLIN, 0}, {upstream_, POLLIN, 0}};
      // Waits at most one millisecond, so delayed datagrams go out, and Stop is noticed, even
      // without new traffic.
      poll(p, 2, 1);
      Pump(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    }
  });
}

void UdpImpairmentProxy::Stop() {
  if (!running_.exchange(false)) return;
  // Joins without holding mutex_, which the thread needs to finish its last Pump.
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> UdpImpairmentProxy::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

UdpImpairmentProxy::Counts UdpImpairmentProxy::Count(Direction d) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lanes_[d].counts;
}

}  // namespace test_support
