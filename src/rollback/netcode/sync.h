// The synchronisation layer of the peer-to-peer and sync-test sessions: the frame counter, a ring
// of 22 saved game states with their checksums, one input queue per player, the prediction barrier
// (the local game runs at most 8 frames past the confirmed ones), rollback through the engine's
// AdvanceFrame, and input generations.
//
// Every state buffer comes from the engine (SaveGameState or AllocBuffer) and goes back through
// FreeBuffer exactly once: when its ring entry is reused, replaced or the Sync is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rollback/netcode/game_input.h"
#include "rollback/netcode/input_queue.h"
#include "rollback/netcode/netcode.h"

namespace rbnet {

// Fletcher-32 over signed little-endian 16-bit words, folded every 360 words.
uint32_t Fletcher32(const uint8_t* data, size_t size);

// The sums of each 360-word block of a checksummed buffer: a later buffer that is mostly the same
// is summed again only in the blocks whose bytes differ.
struct ChecksumBlocks {
  const uint8_t* of = nullptr;  // the buffer they were made from (null: none)
  size_t size = 0;
  std::vector<uint64_t> sums;  // per block: the word sum, and the index-weighted sum above it
  uint32_t checksum = 0;       // of the whole buffer
};
// The same checksum; `earlier` (or null) names a buffer that is still as it was when its sums
// were made, and `out` (or null) receives this buffer's sums.
uint32_t Fletcher32(const uint8_t* data, size_t size, const ChecksumBlocks* earlier, ChecksumBlocks* out);

// One per player; also the wire layout of the peer messages.
struct ConnectStatus {
  uint32_t word0 = 0xFFFFFFFFu & ~1u;  // bit 0 disconnected; bits 1..31 the last input's generation
  int32_t last_frame = -1;

  bool disconnected() const { return word0 & 1; }
  void set_disconnected(bool on) { word0 = (word0 & ~1u) | (on ? 1u : 0u); }
  int32_t generation() const { return int32_t(word0) >> 1; }
  void set_generation(int32_t g) { word0 = (uint32_t(g) << 1) | (word0 & 1u); }
};

struct SavedFrame {
  uint8_t* buffer = nullptr;
  int32_t size = 0;
  uint8_t* extra = nullptr;
  int32_t extra_size = 0;
  int32_t frame = 0;
  int32_t generation = 0;
  // The buffer's checksum, worked out when it is first asked for (Sync::Checksum): most saved
  // states are never reported or compared.
  mutable uint32_t checksum = 0;
  mutable bool summed = false;
  mutable ChecksumBlocks blocks;  // of `buffer` while blocks.of == buffer
};

struct SyncConfig {
  RollbackCallbacks* callbacks = nullptr;
  int32_t num_prediction_frames = 0;
  int32_t num_players = 0;
  int32_t input_size = 0;
};

class Sync {
 public:
  static constexpr int kMaxSavedFrames = 22;

  explicit Sync(ConnectStatus* connect_status) : _connect_status(connect_status) {}
  virtual ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  void Init(const SyncConfig& config);

  void SaveCurrentFrame();
  // `afterSave`: nothing but the library has run since the last save.
  void LoadFrame(int frame, bool afterSave = false);
  const SavedFrame& GetSavedFrame(int frame) const;
  // Hands the state saved for `frame` back to the engine now, when the ring still holds it (a
  // session that will never load it again lets its blocks go while they are still warm).
  void FreeFrame(int frame);
  // The checksum of a saved state's buffer (summed on the first call; the sums of the last state
  // summed before are reused where its blocks are the same).
  uint32_t Checksum(const SavedFrame& entry);
  void SetSavedFrame(int generation, int frame, const uint8_t* data, int32_t size);
  void IncrementFrame() {
    ++_framecount;
    SaveCurrentFrame();
  }
  // The same for a frame whose state the ring already holds from an earlier run of it: when the
  // game is still that state (CheckGameState), it stays as this save's and true is returned;
  // otherwise the earlier buffer leaves the ring to *earlier (the caller frees it; null when the
  // ring held none for the frame) and the state is saved as usual.
  bool IncrementFrameChecked(uint8_t** earlier, int32_t* earlier_size);

  struct LocalInputResult {
    int32_t code = RB_OK;
    std::vector<GameInput> stored;
  };
  LocalInputResult AddLocalInput(int queue, GameInput& input, const std::vector<bool>& player_is_active);
  void AddRemoteInput(int queue, GameInput& input);
  int GetLastConfirmedFrame(const std::vector<bool>& player_is_active);
  int32_t SynchronizeInputs(void* values, int32_t size);
  int32_t GetConfirmedInputs(void* values, int32_t size, int frame);
  void SetFrameDelay(int queue, int delay);
  void SetFrameDelayGradually(int queue, int delay);
  void ResetPrediction(int frame);
  void StartAtFrame(int queue, int frame);

  void AdjustSimulation(int seek_to);
  void CheckSimulation();
  bool CheckSimulationConsistency(int* seek_to);
  bool SyncOnFrame(bool reset, const std::vector<bool>& player_is_active);

  int GetFrameCount() const { return _framecount; }
  // The ring entry a frame's state goes to (a frame may be below 0).
  SavedFrame& EntryFor(int frame) { return _frames[((frame % kMaxSavedFrames) + kMaxSavedFrames) % kMaxSavedFrames]; }
  const SavedFrame& EntryFor(int frame) const {
    return _frames[((frame % kMaxSavedFrames) + kMaxSavedFrames) % kMaxSavedFrames];
  }
  bool InRollback() const { return _rollingback; }
  InputQueue& queue(int i) { return _input_queues[size_t(i)]; }
  int num_queues() const { return int(_input_queues.size()); }

  // Fields in the order of the record; public so that the sessions and tests can read them.
  RollbackCallbacks* _callbacks = nullptr;
  SavedFrame _frames[kMaxSavedFrames];
  int _last_saved_frame = -1;
  SyncConfig _config;
  bool _rollingback = false;
  int _last_confirmed_frame = -1;
  int current_generation = 0;
  int _reset_on_frame = -1;
  int _rerun_frame = -1;
  int _framecount = 0;
  int _max_prediction_frames = 0;
  int _rollback_frames = 0;
  int _prediction_barrier_hits = 0;
  std::vector<InputQueue> _input_queues;
  ConnectStatus* _connect_status;
  const SavedFrame* _last_summed = nullptr;  // its blocks serve the next state summed

 private:
  void FreeEntry(SavedFrame& entry);
};

}  // namespace rbnet
