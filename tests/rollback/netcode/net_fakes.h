// Helpers of the network tests: a clock the test moves, a datagram socket that records what is sent
// and hands out what the test queues, and a toy game that drives one network session.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "rollback/netcode/netcode.h"
#include "rollback/netcode/support.h"

namespace rbtest {

inline uint32_t g_test_now = 100000;
inline uint32_t TestNow() { return g_test_now; }

// Installs the test clock for the fixture's life.
struct TestClock {
  explicit TestClock(uint32_t start = 100000) {
    g_test_now = start;
    rbnet::SetMillisecondClock(&TestNow);
  }
  ~TestClock() { rbnet::SetMillisecondClock(nullptr); }
  void Advance(uint32_t ms) { g_test_now += ms; }
  uint32_t now() const { return g_test_now; }
};

struct Datagram {
  std::vector<uint8_t> bytes;
  rbnet::Ipv4Endpoint peer;
};

class FakeSocket : public rbnet::DatagramSocket {
 public:
  FakeSocket(std::vector<Datagram>* sent, std::deque<Datagram>* inbox) : sent_(sent), inbox_(inbox) {}
  void SendTo(const void* buffer, int length, int, const rbnet::Ipv4Endpoint& to) override {
    const auto* b = static_cast<const uint8_t*>(buffer);
    sent_->push_back({std::vector<uint8_t>(b, b + length), to});
  }
  int32_t RecvFrom(void* buffer, rbnet::Ipv4Endpoint* from, int capacity) override {
    if (inbox_->empty()) return -1;
    Datagram d = std::move(inbox_->front());
    inbox_->pop_front();
    if (int(d.bytes.size()) > capacity) return -1;
    std::memcpy(buffer, d.bytes.data(), d.bytes.size());
    if (from) *from = d.peer;
    return int32_t(d.bytes.size());
  }

 private:
  std::vector<Datagram>* sent_;
  std::deque<Datagram>* inbox_;
};

// The game: its state is the frame and a hash of every input and disconnect flag it ran with.
class NetToy : public rbnet::RollbackCallbacks {
 public:
  struct State {
    int32_t frame = 0;
    uint32_t sum = 0;
  };

  NetToy(int players, int input_size) : players(players), input_size(input_size) {}
  ~NetToy() override {
    for (uint8_t* b : live) delete[] b;
  }

  // The bytes player p presses at frame f: they change every 5 frames, so predictions fail.
  static void InputFor(int p, int f, uint8_t* out, int size) {
    for (int i = 0; i < size; ++i) out[i] = uint8_t((f / 5) * (p + 1) + i + 1);
  }

  // One frame as the engine runs it; false when the session gave no inputs.
  bool RunFrame() {
    uint8_t in[rbnet::kMaxInputBytes] = {};
    int32_t flags = 0;
    const int32_t r = session->SyncInput(in, players * input_size, &flags);
    if (r != rbnet::RB_OK && !rolling_back) return false;
    inputs[state.frame] = std::vector<uint8_t>(in, in + players * input_size);
    flag_log[state.frame] = flags;
    for (int i = 0; i < players * input_size; ++i) state.sum = state.sum * 31 + in[i];
    state.sum = state.sum * 31 + uint32_t(flags);
    ++state.frame;
    session->IncrementFrame();
    return true;
  }

  // Poll, and once running give the local input and run the frame.
  void Tick() {
    session->DoPoll();
    if (!running || local < 0) return;
    uint8_t in[rbnet::kMaxInputBytes];
    InputFor(local, state.frame, in, input_size);
    if (session->AddLocalInput(local, in, input_size) == rbnet::RB_OK) RunFrame();
  }

  int Count(int32_t code) const {
    int n = 0;
    for (const auto& e : events) n += e.code == code;
    return n;
  }

  bool SaveGameState(uint8_t** buffer, int32_t* size, uint8_t** extra, int32_t* extra_size) override {
    *buffer = AllocBuffer(sizeof(State));
    std::memcpy(*buffer, &state, sizeof(State));
    *size = sizeof(State);
    *extra = nullptr;
    *extra_size = 0;
    return true;
  }
  // Compression is a copy: the tests look at the bytes on the wire.
  bool CompressGameState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* out_size) override {
    *out = AllocBuffer(size ? size : 1);
    std::memcpy(*out, data, size_t(size));
    *out_size = size;
    return true;
  }
  bool LoadGameState(const uint8_t* buffer, int32_t size, const uint8_t*, int32_t) override {
    ++loads;
    if (size == int32_t(sizeof(State))) std::memcpy(&state, buffer, sizeof(State));
    return true;
  }
  bool DecompressGameState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* out_size) override {
    return CompressGameState(data, size, out, out_size);
  }
  bool LogGameState(const char*, const uint8_t*, int32_t) override { return true; }
  bool DiffGameStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override { return true; }
  uint8_t* AllocBuffer(int32_t size) override {
    auto* b = new uint8_t[size_t(size > 0 ? size : 1)];
    live.insert(b);
    return b;
  }
  bool FreeBuffer(uint8_t* buffer) override {
    if (live.erase(buffer) == 0) {
      ++bad_frees;
      return false;
    }
    delete[] buffer;
    return true;
  }
  bool AdvanceFrame() override {
    ++advances;
    const bool was = rolling_back;
    rolling_back = true;
    RunFrame();
    rolling_back = was;
    return true;
  }
  bool OnEvent(const rbnet::RollbackEvent& event) override {
    events.push_back(event);
    event_times.push_back(rbnet::NowMs());
    if (event.code == rbnet::RB_EVENT_GAME_INFO) local = event.u.game_info.local_player;
    if (event.code == rbnet::RB_EVENT_RUNNING) running = true;
    return true;
  }
  bool IsReadyToStart() override { return true; }

  int players, input_size;
  rbnet::RollbackSession* session = nullptr;
  State state;
  int local = -1;
  bool running = false;
  bool rolling_back = false;
  int loads = 0, advances = 0, bad_frees = 0;
  std::set<uint8_t*> live;
  std::vector<rbnet::RollbackEvent> events;
  std::vector<uint32_t> event_times;
  std::map<int, std::vector<uint8_t>> inputs;
  std::map<int, int32_t> flag_log;
};

}  // namespace rbtest
