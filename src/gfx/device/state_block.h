// The device state block: the render states and per-stage sampler values in the form the device
// needs, a save area, dirty state groups, and StateManager_Apply, which turns the dirty groups into
// gpu-layer state and the built-in shaders' uniform buffers right before a draw. Groups that are
// not dirty cost nothing: Apply with no dirty group makes no device call.
//
// Engine numbering is kept: blend factors, operations, comparisons and stencil operations use the
// values the render-state manager stores (the device's own numbering).
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct DeviceStateBlock {
  uint32_t srcBlend = 5, destBlend = 6, srcBlendAlpha = 5, destBlendAlpha = 6;
  uint32_t blendOp = 0, blendOpAlpha = 0;
  uint32_t colourWriteMask = 0xF;
  uint8_t blendEnable = 1;
  uint8_t depthEnable = 0;
  uint32_t depthFunc = 4;
  uint8_t depthWrite = 0;
  uint8_t lightingEnable = 1;
  uint32_t cullMode = 2;
  uint32_t fillMode = 3;
  uint32_t magFilter[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint32_t minFilter[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint32_t mipFilter[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint32_t addressU[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint32_t addressV[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  float minLod[8] = {};
  float maxLod[8] = {3.402823466e38f, 3.402823466e38f, 3.402823466e38f, 3.402823466e38f,
                     3.402823466e38f, 3.402823466e38f, 3.402823466e38f, 3.402823466e38f};
  float lodBias[8] = {};
  uint32_t maxAnisotropy[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t alphaTestEnable = 0;
  uint32_t alphaRef = 0;
  uint8_t fogEnable = 0;
  uint32_t fogColour = 0xFFFFFFFF;
  float fogStart = 0.0f, fogEnd = 1.0f;
  uint8_t stencilEnable = 0;
  uint32_t stencilRef = 0;
  uint32_t stencilReadMask = 0xFFFFFFFF, stencilWriteMask = 0xFFFFFFFF;
  uint32_t stencilFunc = 8;
  uint32_t stencilFailOp = 1, stencilDepthFailOp = 1, stencilPassOp = 1;
};

// Dirty group bits.
enum StateGroup : uint32_t {
  kGroupMatrices = 1u << 0,
  kGroupBlend = 1u << 1,
  kGroupDepthStencil = 1u << 2,
  kGroupRasterizer = 1u << 3,
  kGroupSampler0 = 1u << 4,  // ... stage 7 is bit 11
  kGroupPixelMaterial = 1u << 12,
  kGroupVertexMaterial = 1u << 13,
  kGroupLighting = 1u << 14,
  kGroupAll = 0x7FFF,
};

// Render state numbers the block stores.
enum RenderStateId : int {
  kRSDepthTest = 1, kRSFillMode = 2, kRSDepthWrite = 4, kRSAlphaTest = 5, kRSSrcBlend = 6,
  kRSDestBlend = 7, kRSCullMode = 8, kRSDepthFunc = 9, kRSAlphaRef = 10, kRSBlendEnable = 12,
  kRSFogEnable = 13, kRSFogColour = 15, kRSFogStart = 17, kRSFogEnd = 18, kRSLighting = 21,
  kRSColourWriteMask = 24, kRSStencilEnable = 25, kRSStencilFail = 26, kRSStencilDepthFail = 27,
  kRSStencilPass = 28, kRSStencilFunc = 29, kRSStencilRef = 30, kRSStencilReadMask = 31,
  kRSStencilWriteMask = 32, kRSSrcBlendAlpha = 34, kRSDestBlendAlpha = 35, kRSBlendOp = 36,
  kRSBlendOpAlpha = 37,
};

// Sampler value kinds (kind 9, the stage's mip setting, is kept for texture binding).
enum SamplerKind : int {
  kSamplerMag = 0, kSamplerMin, kSamplerAddressU, kSamplerAddressV, kSamplerMip, kSamplerMinLod,
  kSamplerMaxLod, kSamplerLodBias, kSamplerMaxAnisotropy, kSamplerMipEnable
};

DeviceStateBlock& Graphics_StateBlock();
uint8_t Graphics_LightingEnabled();  // the batcher's copy of lightingEnable
uint32_t StateManager_GetDirty();
void StateManager_SetDirty(uint32_t bits);

// Stores a render state (1-37) and raises its group; 3, 11, 14, 16, 19, 20, 22, 23, 33 and numbers
// outside 1-37 are ignored. Float states carry the float's bit pattern.
void Graphics_SetRenderState(int state, uint32_t value);
// Stores a sampler value of a stage (float kinds as bit patterns) and raises the stage's group.
void Graphics_SetSamplerState(int stage, int kind, uint32_t value);
int Graphics_GetStageMipSetting(int stage);  // kind 9, 1 at start

void Graphics_SaveStateBlock();
void Graphics_RestoreStateBlock();  // raises groups 1-13 and re-syncs the lighting copy

// Light slots written by the light functions; Apply uploads them with the lighting group.
struct DeviceLight {
  uint8_t enabled = 0;
  uint8_t type = 0;  // 0 directional, 1 point
  float vector[3] = {0, 0, 0};
  float range = 0;
  float colour[4] = {0, 0, 0, 0};
};
DeviceLight* Graphics_Lights();  // 8 slots
float* Graphics_AmbientColour();  // 4 floats

// Applies the dirty groups; builtIn: the built-in shaders are in use, so their uniform buffers
// are sent too (otherwise those groups stay dirty for later).
void StateManager_Apply(bool builtIn);
// Forgets every device object (the device went); all groups become dirty.
void StateManager_ReleaseAll();
// Releases the buffers and puts every state, light and the ambient colour back to the start.
void StateManager_Reset();

// Value maps (engine value -> device value), shared with the tests.
uint32_t StateMap_ColourFactor(uint32_t v);
uint32_t StateMap_AlphaFactor(uint32_t v);
uint32_t StateMap_Operation(uint32_t v);
uint32_t StateMap_Comparison(uint32_t v);
uint32_t StateMap_StencilOp(uint32_t v);
