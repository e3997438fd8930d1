// The render state manager: the engine-side cache of GPU state between everything that changes
// state and the device layer. Callers set requested values; the manager keeps what was last sent
// (applied) and one dirty bit per value, and sends only the differing values at Flush, which the
// batcher calls right before it draws. Invariant: a dirty bit is set exactly when requested !=
// applied (except after ResetToDefaults / Reapply, which mark everything), so a change and a
// change back before the next draw cost nothing. `summary` is non-zero while anything is dirty;
// the batcher reads it to end the pending batch.
//
// Also the GPU state stack (31 levels) of requested render and sampler states and stage textures.
// Every stack entry starts at the defaults, so a pop below the bottom restores usable state.
//
// Threading: main thread only; no allocation.
#pragma once

#include <cstdint>

struct GRTexture;

constexpr int kRenderStateCount = 38;
constexpr int kSamplerStages = 8;
constexpr int kSamplerValues = 10;
constexpr int kStateStackSize = 32;  // 31 usable levels, the last is scratch

namespace RenderStateManager {

struct StackEntry {
  uint32_t states[kRenderStateCount];
  uint32_t samplers[kSamplerStages][kSamplerValues];
  GRTexture* textures[kSamplerStages];
};

namespace detail {
inline constexpr uint32_t kFloatOne = 0x3F800000;      // 1.0f
inline constexpr uint32_t kFloatSixteen = 0x41800000;  // 16.0f
}  // namespace detail
inline constexpr uint32_t kDefaults[kRenderStateCount] = {
    0, 0, 3, 2, 1, 0, 5, 6, 0, 4,                   // 0-9
    0, 5, 1, 0, 0, 0, 1, 0, detail::kFloatOne, 0,   // 10-19
    0, 0, 0, 3, 15, 0, 1, 1, 1, 8,                  // 20-29
    0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 5, 6, 0, 0};      // 30-37
inline constexpr uint32_t kSamplerDefaults[kSamplerValues] = {1, 1, 1, 1, 1, 0, detail::kFloatSixteen, 0, 16, 2};

struct Data {
  // Every stack entry starts at the defaults: popping one that was never pushed must not leave
  // colour writes and blend factors at zero.
  constexpr Data() {
    for (StackEntry& e : stack) {
      for (int i = 0; i < kRenderStateCount; ++i) e.states[i] = kDefaults[i];
      for (auto& stage : e.samplers)
        for (int i = 0; i < kSamplerValues; ++i) stage[i] = kSamplerDefaults[i];
      for (GRTexture*& t : e.textures) t = nullptr;
    }
  }
  uint64_t dirty = 0;
  uint64_t samplerDirty[2] = {0, 0};
  uint32_t applied[kRenderStateCount] = {};
  uint32_t appliedSampler[kSamplerStages][kSamplerValues] = {};
  GRTexture* stageTexture[kSamplerStages] = {};
  uint32_t requested[kRenderStateCount] = {};
  uint32_t requestedSampler[kSamplerStages][kSamplerValues] = {};
  uint64_t summary = 0;
  StackEntry stack[kStateStackSize];
  int32_t stackCount = 0;
};
namespace detail {
void SetRenderStateChanged(int index, uint32_t value);
void FlushPending();
}  // namespace detail

// The one manager; constant-initialised, so the hot inline calls below read it with no guard and
// no call. Tests read it.
inline Data& State() {
  // Put back by ResetToDefaults at every game's end.
  static constinit Data manager;
  return manager;
}

void ResetToDefaults();
// Setting the requested value again costs a compare (the common case on every draw).
inline void SetRenderState(int index, uint32_t value) {
  const Data& m = State();
  if (static_cast<unsigned>(index) >= static_cast<unsigned>(kRenderStateCount) || m.requested[index] == value) return;
  detail::SetRenderStateChanged(index, value);
}
void SetSamplerState(uint32_t stage, uint32_t k, uint32_t value);
inline uint32_t GetRenderState(int index) {
  return static_cast<unsigned>(index) < static_cast<unsigned>(kRenderStateCount) ? State().requested[index] : 0;
}
uint32_t GetSamplerState(uint32_t stage, uint32_t k);
void SetTexture(uint32_t stage, GRTexture* texture);
GRTexture* GetTexture(uint32_t stage);
void ClearTexture(GRTexture* texture);
bool AnySamplerDirty();
// Sends what differs; nothing to do (summary 0) costs a load.
inline void Flush() {
  if (State().summary != 0) detail::FlushPending();
}
void Reapply();
void PushState();
void PopState(bool restoreTextures);
uint32_t PeekPrevState(int index);
uint32_t PeekPrevSamplerState(uint32_t stage, uint32_t k);
void SetTexFilterAll(bool linear);
void SetTexFilter(uint32_t stage, bool linear);
void SetTexRepeatAll(bool repeat);
void SetTexRepeat(uint32_t stage, bool repeat);

// Connects the manager to the batcher (summary word, flush, texture records). Idempotent.
void Install();

// Defaults of the two tables.
uint32_t DefaultRenderState(int index);
uint32_t DefaultSamplerState(uint32_t k);

}  // namespace RenderStateManager
