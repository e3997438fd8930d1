// The render state manager: the dirty invariant, what reaches the device, the state stack.
#include "draw_fixture.h"

namespace draw_test {
namespace {

using namespace RenderStateManager;

TEST_F(DrawTest, SetAndSetBackLeavesNothingDirty) {
  SetRenderState(kRSFogEnable, 1);
  // The dirty mask has one bit per render state, at the state's own number. A bit is set while the
  // wanted value differs from the applied one, so setting the old value again clears it.
  EXPECT_EQ(State().dirty, 1ull << kRSFogEnable);
  EXPECT_NE(State().summary, 0u);
  SetRenderState(kRSFogEnable, 0);
  EXPECT_EQ(State().dirty, 0u);
  EXPECT_EQ(State().summary, 0u);
  EXPECT_EQ(GetRenderState(kRSFogEnable), 0u);
  EXPECT_EQ(GetRenderState(38), 0u);
  SetRenderState(38, 5);  // out of range: ignored
  SetRenderState(-1, 5);
  EXPECT_EQ(State().summary, 0u);
}

TEST_F(DrawTest, SamplerChangeRaisesSummaryBitZeroOnly) {
  StateManager_Apply(true);
  SetSamplerState(2, kSamplerMag, 0);
  EXPECT_EQ(State().dirty, 0u);
  EXPECT_EQ(State().summary, 1u);
  EXPECT_TRUE(AnySamplerDirty());
  // Samplers are flagged in summary bit 0, while in the dirty mask bit 0 belongs to render state
  // 0. The saved value shows that flushing a sampler does not write that state's applied entry.
  const uint32_t state0 = State().applied[0];
  Flush();
  EXPECT_EQ(State().summary, 0u);
  EXPECT_EQ(State().applied[0], state0);
  EXPECT_EQ(Graphics_StateBlock().magFilter[2], 0u);
  // Sampler groups are consecutive bits, so stage 2 is kGroupSampler0 shifted left by 2.
  EXPECT_NE(StateManager_GetDirty() & (kGroupSampler0 << 2), 0u);
  SetSamplerState(8, 0, 0);   // stage out of range
  SetSamplerState(0, 10, 0);  // value out of range
  EXPECT_EQ(State().summary, 0u);
  EXPECT_EQ(GetSamplerState(8, 0), 0u);
}

TEST_F(DrawTest, MipEnableEndsTheBatchButSendsNoSamplerState) {
  StateManager_Apply(true);
  Points(4, 3);
  SetSamplerState(0, kSamplerMipEnable, 1);
  EXPECT_NE(State().summary, 0u);
  Points(4, 3);
  // Only one draw has been made: the second Points call is still pending until the flush below.
  EXPECT_EQ(Draws(), 1u) << "the change ended the first batch";
  Graphics_FlushBatch();
  // The four groups masked out may be dirty for other reasons. What remains, sampler groups
  // included, must be clean.
  EXPECT_EQ(StateManager_GetDirty() & kGroupAll & ~(kGroupMatrices | kGroupPixelMaterial | kGroupVertexMaterial | kGroupLighting), 0u);
  EXPECT_EQ(Graphics_GetStageMipSetting(0), 1);
}

TEST_F(DrawTest, ClearingOneSamplerBitLeavesTheOthers) {
  // The bit number is stage * 10 + value: 3 * 10 + 7 = 37. Bits from 64 up go to the second word,
  // so stage 7, value 9 is 79 - 64 = bit 15 there.
  SetSamplerState(3, 7, 0x3F800000);  // b = 37
  SetSamplerState(0, 5, 0x3F800000);  // b = 5
  EXPECT_EQ(State().samplerDirty[0], (1ull << 37) | (1ull << 5));
  SetSamplerState(3, 7, 0);
  EXPECT_EQ(State().samplerDirty[0], 1ull << 5);
  SetSamplerState(7, 9, 0);  // b = 79, second word
  EXPECT_EQ(State().samplerDirty[1], 1ull << 15);
}

TEST_F(DrawTest, StackHoldsThirtyOneLevels) {
  // Level i is saved with a stencil reference of i, so a value read back later tells which level
  // it came from.
  for (uint32_t i = 1; i <= 31; ++i) {
    SetRenderState(kRSStencilRef, i);
    PushState();
  }
  EXPECT_EQ(State().stackCount, 31);
  EXPECT_EQ(device_test::Output(), "");
  SetRenderState(kRSStencilRef, 99);
  // The 32nd push is refused with a message and stores nothing. The top entry still holds 31, and
  // the pop below brings back 31, not 99.
  PushState();
  EXPECT_EQ(device_test::Output(), "GPU state stack has run out of space\n");
  EXPECT_EQ(PeekPrevState(kRSStencilRef), 31u);
  PopState(false);
  EXPECT_EQ(GetRenderState(kRSStencilRef), 31u);
  while (State().stackCount > 0) PopState(false);
  // The last pop restores the first level pushed, which held 1.
  EXPECT_EQ(GetRenderState(kRSStencilRef), 1u);
}

TEST_F(DrawTest, PopBelowBottomRestoresUsableDefaults) {
  // With no push ever made at depth 0 here, entry 0 holds the defaults, not zeros.
  State().stack[0] = State().stack[kStateStackSize - 2];
  State().stackCount = 0;
  SetRenderState(kRSColourWriteMask, 0);
  SetRenderState(kRSSrcBlend, 2);
  // A pop at depth 0 prints a message, loads entry 0 and leaves the count at 0 instead of going
  // negative. Entry 0 must therefore hold usable values.
  PopState(false);
  EXPECT_EQ(device_test::Output(), "Attempting to drop below bottom of GPU state stack\n");
  EXPECT_EQ(GetRenderState(kRSColourWriteMask), 15u);
  EXPECT_EQ(GetRenderState(kRSSrcBlend), 5u);
  EXPECT_EQ(GetSamplerState(0, 6), 0x41800000u);
  EXPECT_EQ(State().stackCount, 0);
  // Peeking at an empty stack returns 0 and adds its own message. The output accumulates, so the
  // next check expects both lines.
  EXPECT_EQ(PeekPrevState(1), 0u);
  EXPECT_EQ(device_test::Output(),
            "Attempting to drop below bottom of GPU state stack\n"
            "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
}

TEST_F(DrawTest, FreedTextureLeavesStackSlotsNull) {
  GRTexture* t = Graphics_CreateTexture(4, 4, 1, 0, 6);
  SetTexture(1, t);
  PushState();
  PushState();
  // Two pushes have saved the pointer in slots 0 and 1. Freeing must clear those as well as the
  // current binding, or a later pop would bind a freed texture.
  Graphics_FreeTexture(t);
  EXPECT_EQ(GetTexture(1), nullptr);
  EXPECT_EQ(State().stack[0].textures[1], nullptr);
  EXPECT_EQ(State().stack[1].textures[1], nullptr);
  PopState(true);
  EXPECT_EQ(GetTexture(1), nullptr);
  EXPECT_EQ(Graphics_GetStageTexture(1), nullptr);
  PopState(false);
}

TEST_F(DrawTest, FlushSendsOnlyChangedValues) {
  // Flushing first empties the dirty mask, so the mask checked below holds just the two states set
  // here.
  Flush();
  SetRenderState(kRSAlphaRef, 40);
  SetRenderState(kRSCullMode, 2);
  EXPECT_EQ(State().dirty, (1ull << kRSAlphaRef) | (1ull << kRSCullMode));
  Flush();
  EXPECT_EQ(Graphics_StateBlock().alphaRef, 40u);
  EXPECT_EQ(Graphics_StateBlock().cullMode, 2u);
  EXPECT_EQ(State().applied[kRSAlphaRef], 40u);
  EXPECT_EQ(State().summary, 0u);
  // This writes to the state block behind the manager's back. Flush compares wanted with applied
  // values, both still 40, and so leaves the 7 alone; Reapply sends the value regardless.
  Graphics_StateBlock().alphaRef = 7;  // not re-sent while unchanged
  Flush();
  EXPECT_EQ(Graphics_StateBlock().alphaRef, 7u);
  Reapply();
  EXPECT_EQ(Graphics_StateBlock().alphaRef, 40u);
}

}  // namespace
}  // namespace draw_test
