// Device textures: the GRTexture record behind every texture, surface, depth buffer and built-in
// texture, its lazily built device resources, texture image blobs, the eight texture stages and
// the render-target stack, and the built-in white and screen textures.
//
// A record keeps what its pixels are made from (an encoded blob, a CPU copy, or nothing for a
// render target); its resources are built on first use, dropped when the device goes and built
// again on next use. Records live until Graphics_FreeTexture. Every record is on one list, newest
// first (Graphics_FirstTexture / next).
//
// Format codes: 1, 2 BC1; 3, 4 BC2; 5 BC3; 6 rgba8; 7 depth; 8 depth-stencil; 9 r16f; 10 r32f;
// 11 rgba4 (16-bit B4G4R4A4 words); 12 r8; 13 rg8; 14 rgba16f; 15 rgba32f; 16 BC7; others none.
//
// Threading: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum GRTextureFlags : uint32_t {
  kTexNoGlobalScale = 0x2,
  kTexMipsMarked = 0x10,
  kTexHasMips = 0x20,
  kTexResident = 0x80,
  kTexKeepOnFlush = 0x100,
  kTexDepth = 0x200,
  kTexOwnMipChain = 0x400,
};

enum GRCreateFlags : uint32_t {
  kCreateRenderTarget = 0x2,
  kCreateDepth = 0x4,
  kCreateMipsMarked = 0x20,
  kCreateKeepOnFlush = 0x40,
};

enum GRResourceState : uint32_t {
  kResDrawnSinceResolve = 0x1,
  kResMultisampled = 0x2,
  kResFromPixels = 0x4,  // RGBA8 made from pixels: the CPU may build its mips
  kResMipsFilled = 0x8,
};

struct GRTextureResources {
  uint32_t texture = 0;  // gpu-layer texture id (0: creation failed)
  int width = 0, height = 0, levels = 1;
  int gpuFormat = 0;
  uint32_t state = 0;
  uint32_t generation = 0;  // the device generation it was built on
};

struct GRTexture {
  int32_t format = 0;
  int32_t width = 0, height = 0;
  int32_t mipLevels = 0;
  int32_t textureId = -1;
  int32_t sampleCount = 1;
  uint32_t flags = 0;
  uint32_t blobSize = 0;              // beside the ints: the two links fit where its padding was
  GRTextureResources* resources = nullptr;
  uint8_t* cpuPixelsBlock = nullptr;  // owned
  uint8_t* cpuPixels = nullptr;       // same block, rows of width x bytes per pixel
  const uint8_t* blob = nullptr;
  GRTexture* next = nullptr;          // the list of every texture (Graphics_FirstTexture)
  GRTexture* prev = nullptr;          // so a free unlinks without a walk
};

GRTexture* Graphics_FirstTexture();

GRTexture* Graphics_CreateTexture(int width, int height, int mipLevels, uint32_t createFlags, int format);
void Graphics_CreateTextureResources(GRTexture* texture, int mipMode, const uint8_t* pixels,
                                     int pixelWidth, int pixelHeight);
void Graphics_EnsureTextureResources(GRTexture* texture);
void Graphics_PrepareTexture(GRTexture* texture, bool resolve, int mipMode, const uint8_t* pixels,
                             int pixelWidth, int pixelHeight);
void Graphics_FlushTexture(GRTexture* texture);
// Refuses (runtime error, false) a texture that is a colour target on the stack.
bool Graphics_FreeTexture(GRTexture* texture);
namespace Graphics {
bool CopySurface(GRTexture* texture, int sourceWidth, int sourceHeight, const void* source,
                 uint64_t sourceSize, int format);
}
bool Graphics_UploadTextureRect(GRTexture* texture, int x, int y, int width, int height);
// True when the record's resources exist on the current device.
bool Graphics_TextureResident(const GRTexture* texture);

// Blobs inside these ranges (the data file, built-in images) are not freed with their record.
void Graphics_AddStaticBlobRange(const void* start, size_t size);
void Graphics_ClearStaticBlobRanges();

// Texture debug messages (0 silent, 1 grouped textures, 2 all) and the group hooks they use.
void Graphics_SetTextureDebugMessages(int level);
int Graphics_GetTextureDebugMessages();
struct TextureGroupHooks {
  const char* (*findGroupName)(int textureId);  // null: no group
  void (*refreshStatus)(int textureId);
};
void Graphics_SetTextureGroupHooks(const TextureGroupHooks& hooks);

// --- image blobs -----------------------------------------------------------------------------------
struct TextureImageInfo {
  uint32_t width, height, bitsPerPixel, mipCount, reserved0, reserved1, format;
};
// Makes a record that keeps the blob (freed with the record unless in a static range). Null for an
// unknown kind.
GRTexture* Graphics_CreateTextureFromImage(const uint8_t* blob, uint32_t blobSize,
                                           TextureImageInfo* info, bool scalable);

// --- stages and render targets -------------------------------------------------------------------
void Graphics_SetTexture(int stage, GRTexture* texture, bool force);
void Graphics_ResetTextureStages();
GRTexture* Graphics_GetStageTexture(int stage);
bool Graphics_PushRenderTarget();
bool Graphics_PopRenderTarget();
// Back to the frame's base entry: the entries above it are dropped (their surfaces are gone).
void Graphics_ResetRenderTargets();
bool Graphics_SetRenderTarget(int slot, GRTexture* texture, GRTexture* depthTexture);
void Graphics_ApplyRenderTargets();
void Graphics_UnbindRenderTarget(GRTexture* texture);
int Graphics_RenderTargetIndex();
struct RenderTargetEntry {
  GRTexture* colour[4];
  GRTexture* depth;
};
const RenderTargetEntry& Graphics_TopRenderTarget();
RenderTargetEntry& Graphics_RenderTargetEntry(int index);

void Graphics_CreateWhiteTexture();
void Graphics_CreateScreenTexture(int width, int height);
GRTexture* Graphics_WhiteTexture();
GRTexture* Graphics_ScreenTexture();
// The screen texture's 24-bit depth, 8-bit stencil buffer (made with it).
GRTexture* Graphics_ScreenDepthTexture();

// The gpu-layer texture id that holds the record's pixels now (resources made current first), 0
// when none.
uint32_t Graphics_TextureHandle(GRTexture* texture);
// Copies a colour texture pixel for pixel into the top-left of another (null: the back buffer),
// resolving it first; no batch flush, no state touched. False, nothing done, when either side has
// no current resources, the destination is multisampled or the source does not fit.
bool Graphics_CopyTexturePixels(GRTexture* source, GRTexture* destination);
// Drawing into `source` from its next whole clear until the frame's present is also kept in a
// spare, so that a Graphics_CopyTexturePixels(source, destination) of the whole source costs no
// copy and no break in the rendering pass (see gpu::MirrorTarget). Same pixels either way.
void Graphics_MirrorTexturePixels(GRTexture* source, GRTexture* destination);
