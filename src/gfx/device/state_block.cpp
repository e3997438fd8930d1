// Device state block, dirty groups and their application to the gpu layer.
#include "gfx/device/state_block.h"

#include <cstring>

#include "core/matrix.h"
#include "gfx/device/device.h"
#include "platform/gpu/gpu.h"

namespace {

// Holds the render, sampler and light state the engine has asked for and sends it to the gpu layer
// late, just before a draw. Setters write into the live block and raise dirty bits;
// StateManager_Apply turns raised groups into uniform buffers and state descriptions, then lowers
// them. One static object carries it all, so setters, save area, lights and buffers share a single
// dirty mask. Writes made through the returned pointers and references raise no bit, so they reach
// the gpu only once StateManager_SetDirty or some other change raises their group.
struct StateManager {
  DeviceStateBlock live;
  DeviceStateBlock saved;
  // Follows live.lightingEnable in the setter and in the restore; a direct write to the live block
  // does not reach it.
  uint8_t lightingCopy = 1;
  // Starts with every group raised, so the first Apply sends the whole state instead of trusting
  // what the device happens to hold.
  uint32_t dirty = kGroupAll;
  // Lies outside the two blocks, so saving and restoring leave it alone.
  int mipSetting[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  gpu::BufferId matrixBuffer = 0, lightBuffer = 0, pixelMaterialBuffer = 0, vertexMaterialBuffer = 0;
  DeviceLight lights[8];
  float ambient[4] = {0, 0, 0, 1};
};

StateManager& SM() {
  static StateManager manager;
  return manager;
}

// Uniform buffer layouts of the built-in shaders.
struct MatrixConstants {
  float world[16], worldView[16], worldViewProjection[16];
};
// The struct is uploaded byte for byte, so its size has to match the shader side: three matrices
// of 16 floats are 3 x 64 = 192 bytes.
static_assert(sizeof(MatrixConstants) == 192);
struct VertexMaterialConstants {
  uint32_t lightingEnable, fogEnable;
  float fogStart, rcpFogRange;
};
static_assert(sizeof(VertexMaterialConstants) == 16);
struct PixelMaterialConstants {
  uint32_t fogEnable;
  float fogColour[3];
  uint32_t alphaTestEnable;
  float alphaRef;
  float padding[2];
};
static_assert(sizeof(PixelMaterialConstants) == 32);
struct LightConstants {
  float ambient[4];
  float directional[8][8];
  float point[8][8];
};
// 16 bytes of ambient plus two arrays of 8 lights x 32 bytes: 16 + 256 + 256 = 528.
static_assert(sizeof(LightConstants) == 528);

// Creates the buffer on first use (and after the device went), then fills it.
void Upload(gpu::BufferId* buffer, const void* data, size_t size) {
  if (!*buffer) {
    *buffer = gpu::CreateBuffer(gpu::BufferKind::Uniform, size, false, data);
    // A failed creation leaves the id at 0, so a later Upload of this buffer tries to create it
    // again.
    if (!*buffer) GRAPHICS_GPU_FAILED("GR_D3D_Device->CreateBuffer");
    return;
  }
  gpu::UpdateBuffer(*buffer, 0, size, data);
}

// Reinterprets the bits without converting the number: 0x3F800000 becomes 1.0f. The memcpy avoids
// the aliasing trouble of a pointer cast.
float AsFloat(uint32_t bits) {
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

// These states are reduced to 0 or 1 before they are narrowed to a byte; without that a value of
// 256 would be stored as 0.
bool IsBooleanState(int state) {
  switch (state) {
    case kRSDepthTest: case kRSDepthWrite: case kRSAlphaTest: case kRSBlendEnable:
    case kRSFogEnable: case kRSLighting: case kRSStencilEnable:
      return true;
    default:
      return false;
  }
}

// Each slot keeps its index in both arrays: an enabled point light in slot 3 fills point[3], while
// directional[3] gets the unused entry. A disabled light, or one of another type, is unused in
// both.
void UpdateLightBuffer() {
  StateManager& sm = SM();
  LightConstants c{};
  memcpy(c.ambient, sm.ambient, sizeof c.ambient);
  // Zero colour with a unit vector and a range of 1, so an unused slot has neither a zero-length
  // vector nor a zero range.
  static const float kUnused[8] = {0, 1, 0, 1, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    const DeviceLight& l = sm.lights[i];
    float entry[8] = {l.vector[0], l.vector[1], l.vector[2], l.range,
                      l.colour[0], l.colour[1], l.colour[2], l.colour[3]};
    memcpy(c.directional[i], l.enabled && l.type == 0 ? entry : kUnused, sizeof entry);
    memcpy(c.point[i], l.enabled && l.type == 1 ? entry : kUnused, sizeof entry);
  }
  Upload(&sm.lightBuffer, &c, sizeof c);
}

// Sends the dirty stages and lowers their bits here, one by one. The result is one past the
// highest stage sent, or 0 for none: stages 0 and 5 give 6.
int ApplySamplers() {
  StateManager& sm = SM();
  const DeviceStateBlock& b = sm.live;
  int last = 0;
  for (int s = 0; s < 8; ++s) {
    if (!(sm.dirty & (kGroupSampler0 << s))) continue;
    gpu::SamplerDesc desc;
    desc.mip = b.mipFilter[s] == 2 ? 2 : (b.mipFilter[s] == 1 ? 1 : 0);
    desc.minLinear = b.minFilter[s] == 1;
    desc.magLinear = b.magFilter[s] == 1;
    desc.wrapU = b.addressU[s] == 0;
    desc.wrapV = b.addressV[s] == 0;
    desc.lodBias = b.lodBias[s];
    desc.maxAnisotropy = static_cast<int>(b.maxAnisotropy[s]);
    desc.minLod = b.minLod[s];
    desc.maxLod = b.maxLod[s];
    gpu::SetSamplerState(s, desc);
    sm.dirty &= ~(kGroupSampler0 << s);
    last = s + 1;
  }
  return last;
}

}  // namespace

// Factors outside the accepted set, such as 0, 12 or 13, fall back to 1.
uint32_t StateMap_ColourFactor(uint32_t v) {
  return (v >= 2 && v <= 11) || v == 14 || v == 15 ? v : 1;
}
// Folds pairs of factors onto one value for the alpha channel: 3 becomes 5, 4 becomes 6, 9 becomes
// 7 and 10 becomes 8. Unknown values become 1.
uint32_t StateMap_AlphaFactor(uint32_t v) {
  switch (v) {
    case 2: return 2;
    case 3: case 5: return 5;
    case 4: case 6: return 6;
    case 7: case 9: return 7;
    case 8: case 10: return 8;
    case 11: case 14: case 15: return v;
    default: return 1;
  }
}
// The table order matters: engine value 1 is the reversed subtraction and 2 the plain one. Values
// past the table mean add.
uint32_t StateMap_Operation(uint32_t v) {
  static const uint32_t ops[] = {gpu::kOpAdd, gpu::kOpRevSubtract, gpu::kOpSubtract, gpu::kOpMin, gpu::kOpMax};
  return v < 5 ? ops[v] : uint32_t(gpu::kOpAdd);
}
// Both 0 and values above 7 end up as 8.
uint32_t StateMap_Comparison(uint32_t v) { return v >= 1 && v <= 7 ? v : 8; }
uint32_t StateMap_StencilOp(uint32_t v) { return v >= 1 && v <= 8 ? v : 1; }

DeviceStateBlock& Graphics_StateBlock() { return SM().live; }
uint8_t Graphics_LightingEnabled() { return SM().lightingCopy; }
uint32_t StateManager_GetDirty() { return SM().dirty; }
void StateManager_SetDirty(uint32_t bits) { SM().dirty |= bits; }
DeviceLight* Graphics_Lights() { return SM().lights; }
float* Graphics_AmbientColour() { return SM().ambient; }

// Does not compare with the old value, so storing the same value again still raises the group and
// costs a gpu call at the next Apply.
void Graphics_SetRenderState(int state, uint32_t value) {
  StateManager& sm = SM();
  DeviceStateBlock& b = sm.live;
  const uint32_t v = IsBooleanState(state) ? (value != 0) : value;
  uint32_t group = 0;
  switch (state) {
    case kRSDepthTest: b.depthEnable = uint8_t(v); group = kGroupDepthStencil; break;
    case kRSFillMode: b.fillMode = v; group = kGroupRasterizer; break;
    case kRSDepthWrite: b.depthWrite = uint8_t(v); group = kGroupDepthStencil; break;
    case kRSAlphaTest: b.alphaTestEnable = uint8_t(v); group = kGroupPixelMaterial; break;
    case kRSSrcBlend: b.srcBlend = v; group = kGroupBlend; break;
    case kRSDestBlend: b.destBlend = v; group = kGroupBlend; break;
    case kRSCullMode: b.cullMode = v; group = kGroupRasterizer; break;
    case kRSDepthFunc: b.depthFunc = v; group = kGroupDepthStencil; break;
    case kRSAlphaRef: b.alphaRef = v; group = kGroupPixelMaterial; break;
    case kRSBlendEnable: b.blendEnable = uint8_t(v); group = kGroupBlend; break;
    // The fog switch sits in both the vertex and the pixel constants, so both groups have to go up
    // or the two shaders would disagree.
    case kRSFogEnable: b.fogEnable = uint8_t(v); group = kGroupPixelMaterial | kGroupVertexMaterial; break;
    case kRSFogColour: b.fogColour = v; group = kGroupPixelMaterial; break;
    case kRSFogStart: b.fogStart = AsFloat(v); group = kGroupVertexMaterial; break;
    case kRSFogEnd: b.fogEnd = AsFloat(v); group = kGroupVertexMaterial; break;
    case kRSLighting: b.lightingEnable = uint8_t(v); sm.lightingCopy = uint8_t(v); group = kGroupVertexMaterial; break;
    case kRSColourWriteMask: b.colourWriteMask = v; group = kGroupBlend; break;
    case kRSStencilEnable: b.stencilEnable = uint8_t(v); group = kGroupDepthStencil; break;
    case kRSStencilFail: b.stencilFailOp = v; group = kGroupDepthStencil; break;
    case kRSStencilDepthFail: b.stencilDepthFailOp = v; group = kGroupDepthStencil; break;
    case kRSStencilPass: b.stencilPassOp = v; group = kGroupDepthStencil; break;
    case kRSStencilFunc: b.stencilFunc = v; group = kGroupDepthStencil; break;
    case kRSStencilRef: b.stencilRef = v; group = kGroupDepthStencil; break;
    case kRSStencilReadMask: b.stencilReadMask = v; group = kGroupDepthStencil; break;
    case kRSStencilWriteMask: b.stencilWriteMask = v; group = kGroupDepthStencil; break;
    case kRSSrcBlendAlpha: b.srcBlendAlpha = v; group = kGroupBlend; break;
    case kRSDestBlendAlpha: b.destBlendAlpha = v; group = kGroupBlend; break;
    case kRSBlendOp: b.blendOp = v; group = kGroupBlend; break;
    case kRSBlendOpAlpha: b.blendOpAlpha = v; group = kGroupBlend; break;
    default: return;  // 3, 11, 14, 16, 19, 20, 22, 23, 33 and anything outside 1-37
  }
  sm.dirty |= group;
}

void Graphics_SetSamplerState(int stage, int kind, uint32_t value) {
  if (stage < 0 || stage > 7) return;
  StateManager& sm = SM();
  DeviceStateBlock& b = sm.live;
  switch (kind) {
    case kSamplerMag: b.magFilter[stage] = value; break;
    case kSamplerMin: b.minFilter[stage] = value; break;
    case kSamplerAddressU: b.addressU[stage] = value; break;
    case kSamplerAddressV: b.addressV[stage] = value; break;
    case kSamplerMip: b.mipFilter[stage] = value; break;
    case kSamplerMinLod: b.minLod[stage] = AsFloat(value); break;
    case kSamplerMaxLod: b.maxLod[stage] = AsFloat(value); break;
    case kSamplerLodBias: b.lodBias[stage] = AsFloat(value); break;
    case kSamplerMaxAnisotropy: b.maxAnisotropy[stage] = value; break;
    // Returns without raising a group because this is no sampler state: Graphics_SetTexture reads
    // it when it binds a texture to the stage.
    case kSamplerMipEnable: sm.mipSetting[stage] = static_cast<int>(value); return;
    default: return;
  }
  sm.dirty |= kGroupSampler0 << stage;
}

int Graphics_GetStageMipSetting(int stage) { return stage >= 0 && stage < 8 ? SM().mipSetting[stage] : 0; }

// There is one save area, so a second save overwrites the first and saves do not nest.
void Graphics_SaveStateBlock() { SM().saved = SM().live; }

void Graphics_RestoreStateBlock() {
  StateManager& sm = SM();
  sm.live = sm.saved;
  sm.lightingCopy = sm.live.lightingEnable;
  // Matrices (bit 0) and lighting (bit 14) are left out because the block holds neither matrices
  // nor lights.
  sm.dirty |= 0x3FFE;  // groups 1 to 13
}

void StateManager_Apply(bool builtIn) {
  StateManager& sm = SM();
  if (sm.dirty == 0) return;
  const DeviceStateBlock& b = sm.live;
  if (builtIn) {
    // World-view-projection is multiplied here from the current matrices, so a change to any of
    // the three has to raise this group.
    if (sm.dirty & kGroupMatrices) {
      const Matrix* m = Graphics_GetMatrices();
      MatrixConstants c;
      memcpy(c.world, m[kMatrixWorld].m, 64);
      memcpy(c.worldView, m[kMatrixWorldView].m, 64);
      Matrix wvp;
      Matrix_Multiply(&wvp, m[kMatrixWorldView], m[kMatrixProjection]);
      memcpy(c.worldViewProjection, wvp.m, 64);
      Upload(&sm.matrixBuffer, &c, sizeof c);
      gpu::SetUniformBuffer(gpu::Stage::Vertex, 0, sm.matrixBuffer);
    }
    if (sm.dirty & kGroupVertexMaterial) {
      // An empty or reversed fog range gives 1 rather than a division by zero or a negative
      // factor; start 10 and end 60 give 1 / 50 = 0.02.
      const float range = b.fogEnd - b.fogStart;
      VertexMaterialConstants c{b.lightingEnable, b.fogEnable, b.fogStart, range > 0 ? 1.0f / range : 1.0f};
      Upload(&sm.vertexMaterialBuffer, &c, sizeof c);
      gpu::SetUniformBuffer(gpu::Stage::Vertex, 1, sm.vertexMaterialBuffer);
    }
    if (sm.dirty & kGroupLighting) {
      UpdateLightBuffer();
      gpu::SetUniformBuffer(gpu::Stage::Vertex, 2, sm.lightBuffer);
    }
    if (sm.dirty & kGroupPixelMaterial) {
      PixelMaterialConstants c{};
      c.fogEnable = b.fogEnable;
      // The lowest byte is the first component: 0x00FF8000 gives 0, about 0.5, and 1. The top byte
      // is not used.
      for (int i = 0; i < 3; ++i) c.fogColour[i] = float((b.fogColour >> (8 * i)) & 0xFF) * (1.0f / 255.0f);
      c.alphaTestEnable = b.alphaTestEnable;
      c.alphaRef = float(b.alphaRef) / 255.0f;
      Upload(&sm.pixelMaterialBuffer, &c, sizeof c);
      gpu::SetUniformBuffer(gpu::Stage::Pixel, 0, sm.pixelMaterialBuffer);
    }
  }
  if (sm.dirty & kGroupBlend) {
    gpu::BlendDesc desc;
    desc.enable = b.blendEnable != 0;
    desc.src = uint8_t(StateMap_ColourFactor(b.srcBlend));
    desc.dest = uint8_t(StateMap_ColourFactor(b.destBlend));
    desc.op = uint8_t(StateMap_Operation(b.blendOp));
    desc.srcAlpha = uint8_t(StateMap_AlphaFactor(b.srcBlendAlpha));
    desc.destAlpha = uint8_t(StateMap_AlphaFactor(b.destBlendAlpha));
    desc.opAlpha = uint8_t(StateMap_Operation(b.blendOpAlpha));
    desc.writeMask = uint8_t(b.colourWriteMask & 0xF);
    gpu::SetBlendState(desc);
  }
  if (sm.dirty & kGroupDepthStencil) {
    gpu::DepthStencilDesc desc;
    desc.depthEnable = b.depthEnable != 0;
    desc.depthWrite = b.depthWrite != 0;
    desc.depthFunc = uint8_t(StateMap_Comparison(b.depthFunc));
    desc.stencilEnable = b.stencilEnable != 0;
    // Masks and reference are cut to 8 bits, so the starting mask 0xFFFFFFFF becomes 0xFF.
    desc.readMask = uint8_t(b.stencilReadMask);
    desc.writeMask = uint8_t(b.stencilWriteMask);
    desc.failOp = uint8_t(StateMap_StencilOp(b.stencilFailOp));
    desc.depthFailOp = uint8_t(StateMap_StencilOp(b.stencilDepthFailOp));
    desc.passOp = uint8_t(StateMap_StencilOp(b.stencilPassOp));
    desc.func = uint8_t(StateMap_Comparison(b.stencilFunc));
    desc.reference = uint8_t(b.stencilRef);
    gpu::SetDepthStencilState(desc);
  }
  if (sm.dirty & kGroupRasterizer) {
    gpu::RasterizerDesc desc;
    desc.wireframe = b.fillMode == 1 || b.fillMode == 2;
    desc.cull = b.cullMode == 1 ? gpu::kCullFront : b.cullMode == 2 ? gpu::kCullBack : gpu::kCullNone;
    gpu::SetRasterizerState(desc);
  }
  ApplySamplers();
  // With the built-in shaders nothing stays dirty, since ApplySamplers has already lowered the
  // sampler bits the mask keeps. Otherwise the four uniform-buffer groups survive: 0x7FFF becomes
  // 0x7001, and the next built-in draw uploads them.
  sm.dirty &= builtIn ? 0x0FF0u : (kGroupMatrices | kGroupPixelMaterial | kGroupVertexMaterial | kGroupLighting);
}

// Zero ids make Upload create new buffers, and the raised groups make the next built-in Apply fill
// and bind them.
void StateManager_ReleaseAll() {
  StateManager& sm = SM();
  for (gpu::BufferId* b : {&sm.matrixBuffer, &sm.lightBuffer, &sm.pixelMaterialBuffer, &sm.vertexMaterialBuffer}) {
    gpu::DestroyBuffer(*b);
    *b = 0;
  }
  sm.dirty = kGroupAll;
}

// The buffers have to go first: assigning a fresh manager overwrites their ids, and they could no
// longer be destroyed.
void StateManager_Reset() {
  StateManager_ReleaseAll();
  SM() = StateManager{};
}
