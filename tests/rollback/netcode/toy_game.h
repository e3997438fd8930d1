// A toy game behind RollbackCallbacks: its whole state is a small record that the inputs change.
// It counts the calls the library makes and checks that every buffer it hands out comes back
// through FreeBuffer exactly once.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rollback/netcode/netcode.h"

namespace rbtest {

class ToyGame : public rbnet::RollbackCallbacks {
 public:
  struct State {
    int32_t frame = 0;
    uint32_t sum = 0;
    uint32_t outside = 0;  // copied from an outside counter when `leak_outside` is set
  };

  ToyGame(int players = 1, int input_size = 1) : players(players), input_size(input_size) {}
  ~ToyGame() override {
    for (uint8_t* b : live) delete[] b;
  }

  // One frame as the engine runs it: inputs, simulate, end the frame.
  void RunFrame() {
    uint8_t in[rbnet::kMaxInputBytes] = {};
    int32_t flags = 0;
    last_sync_result = rb_synchronize_input(nullptr, in, players * input_size, &flags);
    std::vector<uint8_t> bytes(in, in + players * input_size);
    if (rolling_back) rerun_inputs[state.frame] = bytes;
    else first_inputs[state.frame] = bytes;
    for (int i = 0; i < players * input_size; ++i) state.sum = state.sum * 31 + in[i];
    ++outside_counter;
    if (leak_outside) state.outside = outside_counter;
    ++state.frame;
    rb_advance_frame(nullptr);
  }

  bool SaveGameState(uint8_t** buffer, int32_t* size, uint8_t** extra, int32_t* extra_size) override {
    ++saves;
    if (empty_states) {
      *buffer = nullptr;
      *size = 0;
    } else {
      *buffer = AllocBuffer(sizeof(State));
      std::memcpy(*buffer, &state, sizeof(State));
      *size = sizeof(State);
    }
    *extra = nullptr;
    *extra_size = 0;
    return true;
  }
  // With `checks`, a state equal to the game's stands for a new save of it.
  bool CheckGameState(const uint8_t* buffer, int32_t size, const uint8_t*, int32_t) override {
    if (!checks || size != int32_t(sizeof(State)) || std::memcmp(buffer, &state, sizeof(State)) != 0) return false;
    ++checked;
    return true;
  }
  bool CompressGameState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool LoadGameState(const uint8_t* buffer, int32_t size, const uint8_t*, int32_t) override {
    ++loads;
    if (size == int32_t(sizeof(State))) std::memcpy(&state, buffer, sizeof(State));
    loaded_frames.push_back(size == int32_t(sizeof(State)) ? state.frame : -1);
    return true;
  }
  bool DecompressGameState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool LogGameState(const char* file_name, const uint8_t* buffer, int32_t size) override {
    calls.push_back(std::string("log ") + file_name);
    logged.emplace_back(buffer, buffer + size);
    return true;
  }
  bool DiffGameStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override {
    calls.push_back("diff");
    return true;
  }
  uint8_t* AllocBuffer(int32_t size) override {
    auto* b = new uint8_t[size_t(size)];
    live.insert(b);
    return b;
  }
  bool FreeBuffer(uint8_t* buffer) override {
    if (live.erase(buffer) == 0) {
      ++bad_frees;
      return false;
    }
    delete[] buffer;
    ++frees;
    return true;
  }
  bool AdvanceFrame() override {
    ++advances;
    rerun_starts.push_back(state.frame);
    const bool was = rolling_back;
    rolling_back = true;
    if (on_advance) on_advance();
    else RunFrame();
    rolling_back = was;
    return true;
  }
  bool OnEvent(const rbnet::RollbackEvent& event) override {
    events.push_back(event);
    return true;
  }
  bool IsReadyToStart() override { return true; }

  int players, input_size;
  State state;
  bool empty_states = false;
  bool leak_outside = false;
  bool rolling_back = false;
  bool checks = false;
  uint32_t outside_counter = 0;
  int32_t last_sync_result = 0;
  std::function<void()> on_advance;  // replaces RunFrame inside AdvanceFrame
  int saves = 0, loads = 0, frees = 0, bad_frees = 0, advances = 0, checked = 0;
  std::set<uint8_t*> live;
  std::vector<int> loaded_frames, rerun_starts;
  std::map<int, std::vector<uint8_t>> first_inputs, rerun_inputs;
  std::vector<std::string> calls;
  std::vector<std::vector<uint8_t>> logged;
  std::vector<rbnet::RollbackEvent> events;
};

}  // namespace rbtest
