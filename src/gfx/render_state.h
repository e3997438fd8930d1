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

struct Data {
  Data();  // every stack entry at the defaults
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
extern Data g_Manager;  // the one manager; reached inline by the hot calls below only
void SetRenderStateChanged(int index, uint32_t value);
void FlushPending();
}  // namespace detail

inline Data& State() { return detail::g_Manager; }  // tests read it

void ResetToDefaults();
// Setting the requested value again costs a compare (the common case on every draw).
inline void SetRenderState(int index, uint32_t value) {
  const Data& m = detail::g_Manager;
  if (static_cast<unsigned>(index) >= static_cast<unsigned>(kRenderStateCount) || m.requested[index] == value) return;
  detail::SetRenderStateChanged(index, value);
}
void SetSamplerState(uint32_t stage, uint32_t k, uint32_t value);
inline uint32_t GetRenderState(int index) {
  return static_cast<unsigned>(index) < static_cast<unsigned>(kRenderStateCount) ? detail::g_Manager.requested[index]
                                                                                   : 0;
}
uint32_t GetSamplerState(uint32_t stage, uint32_t k);
void SetTexture(uint32_t stage, GRTexture* texture);
GRTexture* GetTexture(uint32_t stage);
void ClearTexture(GRTexture* texture);
bool AnySamplerDirty();
// Sends what differs; nothing to do (summary 0) costs a load.
inline void Flush() {
  if (detail::g_Manager.summary != 0) detail::FlushPending();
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
