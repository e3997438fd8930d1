// The render state manager and its GPU state stack.
#include "gfx/render_state.h"

#include <cstring>

#include "core/debug_output.h"
#include "gfx/device/batch.h"
#include "gfx/device/state_block.h"
#include "gfx/device/textures.h"

namespace RenderStateManager {
namespace {

Data& M() { return State(); }

// Sampler dirtiness is folded into bit 0, so the word answers only whether something is pending,
// not which value. It has to be recomputed after every change to a dirty mask, because Flush skips
// all work when it is 0.
void UpdateSummary(Data& m) { m.summary = m.dirty | ((m.samplerDirty[0] | m.samplerDirty[1]) ? 1u : 0u); }

}  // namespace

uint32_t DefaultRenderState(int index) { return index >= 0 && index < kRenderStateCount ? kDefaults[index] : 0; }
uint32_t DefaultSamplerState(uint32_t k) { return k < kSamplerValues ? kSamplerDefaults[k] : 0; }

void ResetToDefaults() {
  Data& m = M();
  for (int i = 0; i < kRenderStateCount; ++i) {
    // These three states do not go back to the table: the request falls back to the value last
    // applied.
    if (i == 0 || i == 36 || i == 37) {
      m.requested[i] = m.applied[i];
      continue;
    }
    m.applied[i] = m.requested[i] = kDefaults[i];
  }
  for (int s = 0; s < kSamplerStages; ++s)
    for (int k = 0; k < kSamplerValues; ++k) m.appliedSampler[s][k] = m.requestedSampler[s][k] = kSamplerDefaults[k];
  for (GRTexture*& t : m.stageTexture) t = nullptr;
  // The defaults were written into the applied copy without being sent, so everything is marked
  // dirty to make the next flush send it.
  m.dirty = ~0ull;
  m.samplerDirty[0] = m.samplerDirty[1] = ~0ull;
  m.summary = ~0ull;
}

void detail::SetRenderStateChanged(int index, uint32_t value) {
  Data& m = M();
  // The comparison is with the applied value, not the previous request: going from 3 to 5 and back
  // to 3 before a flush clears the bit again. The index must be in range for the shift and the
  // arrays, which the inline SetRenderState checks first.
  if (m.applied[index] != value) m.dirty |= 1ull << index;
  else m.dirty &= ~(1ull << index);
  m.requested[index] = value;
  UpdateSummary(m);
}

void SetSamplerState(uint32_t stage, uint32_t k, uint32_t value) {
  Data& m = M();
  if (stage >= kSamplerStages || k >= kSamplerValues || m.requestedSampler[stage][k] == value) return;
  // The 80 sampler values are spread over two 64-bit words: stage 7, value 3 is number 73, which
  // is bit 9 of word 1.
  const uint32_t b = stage * kSamplerValues + k;
  const uint64_t bit = 1ull << (b % 64);
  if (m.appliedSampler[stage][k] != value) m.samplerDirty[b / 64] |= bit;
  else m.samplerDirty[b / 64] &= ~bit;
  m.requestedSampler[stage][k] = value;
  UpdateSummary(m);
}

uint32_t GetSamplerState(uint32_t stage, uint32_t k) {
  return stage < kSamplerStages && k < kSamplerValues ? M().requestedSampler[stage][k] : 0;
}
void SetTexture(uint32_t stage, GRTexture* texture) {
  // Only a record for GetTexture and the state stack; it sets no dirty bit and sends nothing to
  // the device.
  if (stage < kSamplerStages) M().stageTexture[stage] = texture;
}
GRTexture* GetTexture(uint32_t stage) { return stage < kSamplerStages ? M().stageTexture[stage] : nullptr; }

void ClearTexture(GRTexture* texture) {
  if (!texture) return;
  Data& m = M();
  // The pushed levels are searched as well as the live stages, so that a later pop does not bind
  // the freed texture from one of them.
  for (int s = 0; s < kSamplerStages; ++s) {
    if (m.stageTexture[s] == texture) m.stageTexture[s] = nullptr;
    for (int e = 0; e < m.stackCount && e < kStateStackSize; ++e)
      if (m.stack[e].textures[s] == texture) m.stack[e].textures[s] = nullptr;
  }
}

bool AnySamplerDirty() { return (M().samplerDirty[0] | M().samplerDirty[1]) != 0; }

void detail::FlushPending() {
  Data& m = M();
  // Each step clears the lowest set bit, so the states go out in ascending index order.
  for (uint64_t d = m.dirty; d; d &= d - 1) {
    const int i = __builtin_ctzll(d);
    // After a reset or Reapply the bits above the last state are set too; the order is ascending,
    // so the first of them ends the loop.
    if (i >= kRenderStateCount) break;
    Graphics_SetRenderState(i, m.requested[i]);
    m.applied[i] = m.requested[i];
  }
  m.dirty = 0;
  for (int w = 0; w < 2; ++w)
    for (uint64_t d = m.samplerDirty[w]; d; d &= d - 1) {
      const uint32_t b = uint32_t(w * 64 + __builtin_ctzll(d));
      if (b >= kSamplerStages * kSamplerValues) break;
      const uint32_t stage = b / kSamplerValues, k = b % kSamplerValues;
      // Value 9 (the stage's mip setting) only reaches the texture code's copy: no sampler changes.
      Graphics_SetSamplerState(int(stage), int(k), m.requestedSampler[stage][k]);
      m.appliedSampler[stage][k] = m.requestedSampler[stage][k];
    }
  m.samplerDirty[0] = m.samplerDirty[1] = 0;
  m.summary = 0;
}

void Reapply() {
  Data& m = M();
  // Marks even values that equal the applied copy, so the whole requested state is sent again.
  m.dirty = ~0ull;
  m.samplerDirty[0] = m.samplerDirty[1] = ~0ull;
  m.summary = ~0ull;
  Flush();
}

void PushState() {
  Data& m = M();
  StackEntry& e = m.stack[m.stackCount];
  memcpy(e.states, m.requested, sizeof e.states);
  memcpy(e.samplers, m.requestedSampler, sizeof e.samplers);
  memcpy(e.textures, m.stageTexture, sizeof e.textures);
  // The entry is written before the check, which is why the last slot is scratch. With 31 levels
  // in use a further push fills slot 31 but leaves the count at 31, so the next pop restores slot
  // 30, the last level that was counted.
  if (m.stackCount >= kStateStackSize - 1) {
    Output_Printf(OutputChannel::Log, "GPU state stack has run out of space\n");
    return;
  }
  ++m.stackCount;
}

void PopState(bool restoreTextures) {
  Data& m = M();
  if (m.stackCount <= 0) {
    Output_Printf(OutputChannel::Log, "Attempting to drop below bottom of GPU state stack\n");
    m.stackCount = 0;
  } else {
    --m.stackCount;
  }
  const StackEntry& e = m.stack[m.stackCount];
  // Going through the setters marks only the values that differ from what was applied, and they
  // wait for the next flush.
  for (int i = 0; i < kRenderStateCount; ++i) SetRenderState(i, e.states[i]);
  for (uint32_t s = 0; s < kSamplerStages; ++s)
    for (uint32_t k = 0; k < kSamplerValues; ++k) SetSamplerState(s, k, e.samplers[s][k]);
  if (restoreTextures) {
    // Stage textures are handed to the device here and not deferred like the states, so the queued
    // vertices are drawn before the bindings change.
    Graphics_FlushBatch();
    for (int s = 0; s < kSamplerStages; ++s) {
      m.stageTexture[s] = e.textures[s];
      Graphics_SetTexture(s, e.textures[s], false);
    }
  }
}

uint32_t PeekPrevState(int index) {
  Data& m = M();
  if (m.stackCount <= 0) {
    Output_Printf(OutputChannel::Log, "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
    return 0;
  }
  // The top level is one below the count. An index out of range reads 0, the same answer as an
  // empty stack, so 0 alone does not tell the cases apart.
  return index >= 0 && index < kRenderStateCount ? m.stack[m.stackCount - 1].states[index] : 0;
}

uint32_t PeekPrevSamplerState(uint32_t stage, uint32_t k) {
  Data& m = M();
  if (m.stackCount <= 0) {
    Output_Printf(OutputChannel::Log,
                  "RenderStateManager::PeekPrevSamplerState() - state stack is empty so nothing to read\n");
    return 0;
  }
  return stage < kSamplerStages && k < kSamplerValues ? m.stack[m.stackCount - 1].samplers[stage][k] : 0;
}

void SetTexFilter(uint32_t stage, bool linear) {
  if (stage >= kSamplerStages) return;
  SetSamplerState(stage, 0, linear ? 1 : 0);
  SetSamplerState(stage, 1, linear ? 1 : 0);
}
void SetTexFilterAll(bool linear) {
  for (uint32_t s = 0; s < kSamplerStages; ++s) SetTexFilter(s, linear);
}
void SetTexRepeat(uint32_t stage, bool repeat) {
  if (stage >= kSamplerStages) return;
  // Repeat is stored as 0 and its absence as 1, in both values 2 and 3; the defaults hold 1, so
  // stages start without repeat.
  SetSamplerState(stage, 2, repeat ? 0 : 1);
  SetSamplerState(stage, 3, repeat ? 0 : 1);
}
void SetTexRepeatAll(bool repeat) {
  for (uint32_t s = 0; s < kSamplerStages; ++s) SetTexRepeat(s, repeat);
}

void Install() {
  BatchStateHooks hooks;
  // The batcher keeps this address, which stays valid because the manager is a static object.
  hooks.summary = &M().summary;
  hooks.flush = &Flush;
  // A negative stage becomes a huge unsigned number here, and SetTexture's range check drops it.
  hooks.recordTexture = [](int stage, GRTexture* t) { SetTexture(uint32_t(stage), t); };
  hooks.textureFreed = &ClearTexture;
  Graphics_SetBatchStateHooks(hooks);
}

}  // namespace RenderStateManager
