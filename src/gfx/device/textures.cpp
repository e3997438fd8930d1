// Device textures, image blobs, texture stages and the render-target stack.
#include "gfx/device/textures.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/debug_output.h"
#include "core/error_hook.h"
#include "core/memory_manager.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/mips.h"
#include "gfx/device/state_block.h"
#include "gfx/device/texture_blob.h"
#include "platform/gpu/gpu.h"
#include "image/image.h"

namespace {

// Creates, fills, binds and frees textures. A GRTexture record sits in a linked list and remembers
// where its pixels come from, a blob or a CPU copy; its gpu side is built when first needed and
// again when the device generation changes. Sampling goes through Graphics_SetTexture and
// Graphics_PrepareTexture, drawing into a texture through the target stack and
// Graphics_ApplyRenderTargets, and both reach Graphics_CreateTextureResources when resources are
// absent or out of date. Stages, stack, list and the white and screen textures share one state
// object, so a record has to be cleared out of it before it is deleted.
constexpr int kMaxDimension = 0x4000;

struct TextureState {
  GRTexture* head = nullptr;
  // Blobs that start inside one of these ranges are not owned by their texture, and
  // Graphics_FreeTexture leaves them alone.
  std::vector<std::pair<const uint8_t*, size_t>> staticRanges;
  int debugMessages = 0;
  TextureGroupHooks hooks{};
  GRTexture* stages[8] = {};
  // Entry 0 is the base that remains when everything is popped; eight pushes fit above it.
  RenderTargetEntry stack[9] = {};
  int top = 0;
  GRTexture* white = nullptr;
  GRTexture* screen = nullptr;
  GRTexture* screenDepth = nullptr;  // depth and stencil of the screen texture
};

// Never destroyed: textures owned by static tables (skeleton page images) are freed during exit.
TextureState& TS() {
  static TextureState* state = new TextureState;
  return *state;
}

// New textures go first in the list, as its walkers have always met them.
void Link(GRTexture* t) {
  TextureState& s = TS();
  t->prev = nullptr;
  t->next = s.head;
  if (s.head) s.head->prev = t;
  s.head = t;
}

// Numbers not listed, 0 and 17 among them, give None.
gpu::Format GpuFormat(int format) {
  switch (format) {
    case 1: case 2: return gpu::Format::BC1;
    case 3: case 4: return gpu::Format::BC2;
    case 5: return gpu::Format::BC3;
    case 6: return gpu::Format::RGBA8;
    case 8: return gpu::Format::D24S8;
    case 9: return gpu::Format::R16F;
    case 10: return gpu::Format::R32F;
    case 11: return gpu::Format::RGBA4;
    case 12: return gpu::Format::R8;
    case 13: return gpu::Format::RG8;
    case 14: return gpu::Format::RGBA16F;
    case 15: return gpu::Format::RGBA32F;
    case 16: return gpu::Format::BC7;
    default: return gpu::Format::None;
  }
}

// A handle made for an earlier device generation means nothing to the present one, so having
// resources is not enough: their generation has to match too.
bool Current(const GRTexture* t) {
  return t && t->resources && t->resources->generation == gpu::Generation() && gpu::IsStarted();
}

bool IsStaticBlob(const uint8_t* blob) {
  for (const auto& [start, size] : TS().staticRanges)
    if (blob >= start && blob < start + size) return true;
  return false;
}

// Message level 1 reports only textures that belong to a group, higher levels also those without
// one, and id -1 is not reported. The refresh hook does not depend on the level and runs for ids
// from 0 up.
void ResidencyNote(GRTexture* t, bool unpacked) {
  TextureState& s = TS();
  if (s.debugMessages != 0 && t->textureId != -1) {
    const char* group = s.hooks.findGroupName ? s.hooks.findGroupName(t->textureId) : nullptr;
    if (group)
      CORE_DEBUG(unpacked ? "Texture unpacked - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n"
                          : "Texture flushed - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n",
                 group, t->textureId, t->width, t->height);
    else if (s.debugMessages > 1)
      CORE_DEBUG(unpacked ? "Texture unpacked - Group: None, Texture ID: %d, Width: %d, Height %d\n"
                          : "Texture flushed - Group: None, Texture ID: %d, Width: %d, Height %d\n",
                 t->textureId, t->width, t->height);
  }
  if (t->textureId >= 0 && s.hooks.refreshStatus) s.hooks.refreshStatus(t->textureId);
}

// Pixels decoded from a record's blob for one resource build.
struct Decoded {
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  bool owned = false;  // Image_Free them afterwards
  bool png = false;    // release the shared PNG reader afterwards
};

// RAW and DDS pixels point straight into the blob, PNG pixels belong to the shared reader, and the
// other decoders hand over memory to be freed. The two flags record which case it is, so each
// result has to go through ReleaseDecoded.
Decoded DecodeBlob(const GRTexture* t) {
  Decoded d;
  d.width = t->width;
  d.height = t->height;
  const uint8_t* blob = t->blob;
  const uint64_t size = t->blobSize;
  int w = 0, h = 0;
  switch (TextureBlob_Kind(blob, size)) {
    case TextureBlobKind::Raw: {
      TextureBlobHeader header = TextureBlob_ReadRaw(blob, size);
      if (header.valid && header.payloadComplete) d.pixels = blob + header.payloadOffset;
      break;
    }
    case TextureBlobKind::Png:
      d.png = true;
      d.pixels = ReadPNG(blob, size, &w, &h, !(t->flags & kTexNoGlobalScale));
      // Taken even when decoding failed, unlike in the other cases: if the reader left the sizes
      // at 0, the caller makes no texture at all. The others keep the record's size and end up as
      // an empty texture.
      d.width = w;
      d.height = h;
      break;
    case TextureBlobKind::Qoi:
    case TextureBlobKind::PackedQoi:
      d.pixels = Image_DecodeQoi(blob, size, &w, &h);
      d.owned = true;
      if (d.pixels) d.width = w, d.height = h;
      break;
    case TextureBlobKind::Gif:
      d.pixels = ReadGIF(blob, size, &w, &h, nullptr, false);
      d.owned = true;
      if (d.pixels) d.width = w, d.height = h;
      break;
    case TextureBlobKind::Jpeg:
      d.pixels = ReadJPEG(blob, size, &w, &h);
      d.owned = true;
      if (d.pixels) d.width = w, d.height = h;
      break;
    case TextureBlobKind::Dds: {
      TextureBlobHeader header = TextureBlob_ReadDds(blob, size);
      if (header.valid && header.payloadComplete) d.pixels = blob + header.payloadOffset;
      break;
    }
    default:
      break;
  }
  return d;
}

// Resets the struct afterwards, so a second call does nothing. The pixels must not be read after
// this.
void ReleaseDecoded(Decoded& d) {
  if (d.owned && d.pixels) Image_Free(const_cast<uint8_t*>(d.pixels));
  if (d.png) ReadPNG_Free();
  d = Decoded{};
}

// Leaves kTexResident raised, so a rebuild right after it is not reported as a fresh unpacking.
void FreeResources(GRTexture* t) {
  if (!t->resources) return;
  gpu::DestroyTexture(t->resources->texture);
  delete t->resources;
  t->resources = nullptr;
}

// Acts only when both bits are set: the texture is multisampled and has been a target since the
// last resolve. Lowering the second bit makes repeated calls free until
// Graphics_ApplyRenderTargets raises it again.
void Resolve(GRTexture* t) {
  GRTextureResources* r = t->resources;
  if ((r->state & (kResDrawnSinceResolve | kResMultisampled)) == (kResDrawnSinceResolve | kResMultisampled)) {
    gpu::ResolveTexture(r->texture);
    r->state &= ~kResDrawnSinceResolve;
  }
}

struct UploadContext {
  uint32_t texture;
};
// Receives the smaller levels from Mips_Build. The row pitch of 4 bytes a pixel holds because
// generated mips are made only for RGBA8 data.
void UploadLevel(void* context, int level, const uint8_t* pixels, int width, int height) {
  auto* c = static_cast<UploadContext*>(context);
  gpu::UploadTexture(c->texture, level, 0, 0, width, height, pixels, size_t(width) * 4);
}

// Looks no higher than the current top, since entries left above it by a pop are no longer in use.
bool IsTargetOnStack(const GRTexture* t, bool colourOnly) {
  TextureState& s = TS();
  for (int i = 0; i <= s.top && i < 9; ++i) {
    for (GRTexture* c : s.stack[i].colour)
      if (c == t) return true;
    if (!colourOnly && s.stack[i].depth == t) return true;
  }
  return false;
}

}  // namespace

GRTexture* Graphics_FirstTexture() { return TS().head; }
void Graphics_AddStaticBlobRange(const void* start, size_t size) {
  TS().staticRanges.emplace_back(static_cast<const uint8_t*>(start), size);
}
void Graphics_ClearStaticBlobRanges() { TS().staticRanges.clear(); }
void Graphics_SetTextureDebugMessages(int level) { TS().debugMessages = level; }
int Graphics_GetTextureDebugMessages() { return TS().debugMessages; }
void Graphics_SetTextureGroupHooks(const TextureGroupHooks& hooks) { TS().hooks = hooks; }
bool Graphics_TextureResident(const GRTexture* texture) { return Current(texture) && texture->resources->texture; }

// Makes only the CPU record; the gpu texture follows on first use. A zero or negative size still
// gives a linked, empty record, which Graphics_CreateTextureFromImage relies on to fill in its own
// values.
GRTexture* Graphics_CreateTexture(int width, int height, int mipLevels, uint32_t createFlags, int format) {
  auto* t = new GRTexture;
  t->format = format;
  if (width <= 0 || height <= 0) {
    Link(t);
    return t;
  }
  // Only ordinary textures are limited to the device maximum and keep mipLevels: with a maximum of
  // 8192, a width of 10000 becomes 8192. Targets and depth buffers keep the size asked for.
  if (!(createFlags & (kCreateRenderTarget | kCreateDepth))) {
    const int max = Graphics_Device().maxTextureSize;
    width = std::min(width, max);
    height = std::min(height, max);
    t->mipLevels = mipLevels;
  }
  t->width = width;
  t->height = height;
  Link(t);
  // Tested before the depth bit, so a texture created with both, like the screen, is a colour
  // target and does not get kTexDepth.
  if (createFlags & kCreateRenderTarget) {
    // no CPU copy
  } else if (createFlags & kCreateDepth) {
    t->flags |= kTexDepth;
  } else {
    const uint64_t size = uint64_t(width) * uint64_t(height) * uint64_t(Graphics_FormatBytesPerPixel(format));
    if (size) {
      t->cpuPixelsBlock = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
      if (!t->cpuPixelsBlock)
        Core_RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                          static_cast<unsigned long long>(size));
      t->cpuPixels = t->cpuPixelsBlock;
    }
  }
  if (createFlags & kCreateMipsMarked) t->flags |= kTexMipsMarked;
  if (createFlags & kCreateKeepOnFlush) t->flags |= kTexKeepOnFlush;
  return t;
}

// Picks the pixels first: a record with a blob uses those passed in or else decodes the blob,
// while a record without one uses its CPU copy and ignores the arguments. Having no pixels makes
// it a render target, or a depth buffer when flagged so. Mode 1 asks for generated mips, mode 2
// only for marked textures, and -1 and 0 for none.
void Graphics_CreateTextureResources(GRTexture* t, int mipMode, const uint8_t* pixels, int pixelWidth,
                                     int pixelHeight) {
  if (!t || !gpu::IsStarted()) return;
  // Done before the early returns below, so a failed rebuild leaves no resources rather than old
  // ones.
  FreeResources(t);
  Decoded decoded;
  const uint8_t* data = nullptr;
  int width = t->width, height = t->height;
  if (t->blob) {
    if (pixels) {
      data = pixels;
      width = pixelWidth;
      height = pixelHeight;
    } else {
      decoded = DecodeBlob(t);
      data = decoded.pixels;
      width = decoded.width;
      height = decoded.height;
    }
  } else {
    data = t->cpuPixels;
  }
  if (width <= 0 || height <= 0) {  // nothing to make (an empty record or a failed decode)
    if (width < 0 || height < 0) GRAPHICS_CHECK(0x80070057u, "GR_D3D_Device->CreateTexture2D");
    ReleaseDecoded(decoded);
    return;
  }
  if (width > kMaxDimension || height > kMaxDimension) {
    char text[256];
    snprintf(text, sizeof text,
             "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the "
             "maximum allowable dimension (%d)\n",
             t->width, t->height, kMaxDimension);
    Graphics_ShowMessage(text);
    ReleaseDecoded(decoded);
    return;
  }
  auto* r = new GRTextureResources;
  r->generation = gpu::Generation();
  r->width = width;
  r->height = height;
  const gpu::Format format = (t->flags & kTexDepth) ? gpu::Format::D24S8 : GpuFormat(t->format);
  r->gpuFormat = static_cast<int>(format);
  // Block formats need whole blocks of data; a CPU copy sized a byte a pixel may fall short.
  if (data && !t->blob && gpu::FormatBlockBytes(format) &&
      gpu::FormatLevelBytes(format, width, height) > uint64_t(width) * uint64_t(height))
    data = nullptr;
  // Also the condition for generated mips, which are built from 4-byte pixels only.
  if (format == gpu::Format::RGBA8 && data) r->state |= kResFromPixels;
  int levels = 1;
  t->flags &= ~kTexHasMips;
  if ((r->state & kResFromPixels) && (mipMode == 1 || (mipMode == 2 && (t->flags & kTexMipsMarked)))) {
    levels = Mips_LevelCount(width, height);
    // Here mipLevels counts the levels below the full-size one: if 9 are possible and mipLevels is
    // 3, 4 are made.
    if (t->mipLevels > 0 && levels >= t->mipLevels + 1) levels = t->mipLevels + 1;
    t->flags |= kTexHasMips;
  }
  if (t->flags & kTexOwnMipChain) {
    // For a chain stored in the blob mipLevels is the total, first level included, so nothing is
    // added to it.
    levels = std::clamp(t->mipLevels, 1, Mips_LevelCount(width, height));
    t->flags |= kTexHasMips;
  }
  gpu::TextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  const GraphicsDeviceGlobals& g = Graphics_Device();
  if (t->flags & kTexDepth) {
    desc.depthStencil = true;
    // Bit n of the mask stands for n samples, so an antialiasing level of 4 tests bit 4. An
    // unsupported level falls back to the description's default instead of failing the creation.
    if (g.aaLevel > 0 && (gpu::SampleCountMask(gpu::Format::D24S8) & (1u << g.aaLevel))) {
      desc.samples = int(g.aaLevel);
      t->sampleCount = int(g.aaLevel);
      r->state |= kResMultisampled;
    }
  } else if (!data) {
    // Also reached by a blob whose pixels could not be decoded; the texture then exists but
    // nothing is uploaded into it.
    desc.renderTarget = true;
    if (g.aaLevel > 0 && (gpu::SampleCountMask(format) & (1u << g.aaLevel))) {
      desc.samples = int(g.aaLevel);
      t->sampleCount = int(g.aaLevel);
      r->state |= kResMultisampled;
    }
  } else {
    desc.levels = levels;
  }
  r->levels = desc.levels;
  r->texture = gpu::CreateTexture(desc);
  if (!r->texture) {
    GRAPHICS_GPU_FAILED("GR_D3D_Device->CreateTexture2D");
  } else if (data && !(t->flags & kTexDepth)) {
    const uint64_t level0 = gpu::FormatLevelBytes(format, width, height);
    gpu::UploadTexture(r->texture, 0, 0, 0, width, height, data, 0);
    if (levels > 1 && (t->flags & kTexOwnMipChain)) {
      // The stored levels follow one another without gaps, so the pointer moves on by the byte
      // size of each level. Sides halve but stop at 1: 8 x 2 is followed by 4 x 1 and 2 x 1.
      const uint8_t* p = data + level0;
      int w = width, h = height;
      for (int level = 1; level < levels; ++level) {
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
        gpu::UploadTexture(r->texture, level, 0, 0, w, h, p, 0);
        p += gpu::FormatLevelBytes(format, w, h);
      }
      r->state |= kResMipsFilled;
    } else if (levels > 1) {
      UploadContext context{r->texture};
      Mips_Build(data, width, height, levels, UploadLevel, &context);
      r->state |= kResMipsFilled;
    }
  }
  // Attached even when creation failed. The record then counts as current with texture 0, so it is
  // not rebuilt merely for lacking a handle, and Graphics_TextureResident reports false.
  t->resources = r;
  // Has to wait until the uploads are done, because data may point into the decoded pixels.
  ReleaseDecoded(decoded);
  if (!(t->flags & kTexResident)) {
    t->flags |= kTexResident;
    ResidencyNote(t, true);
  }
}

// Mode -1 asks for no generated mips, so a marked texture first built here gets them only when
// Graphics_PrepareTexture later sees them missing.
void Graphics_EnsureTextureResources(GRTexture* t) {
  if (!t || !gpu::IsStarted()) return;
  if (!Current(t)) {
    FreeResources(t);
    Graphics_CreateTextureResources(t, -1, nullptr, 0, 0);
    return;
  }
  Resolve(t);
}

void Graphics_PrepareTexture(GRTexture* t, bool resolve, int mipMode, const uint8_t* pixels, int pixelWidth,
                             int pixelHeight) {
  if (!t || !gpu::IsStarted()) return;
  bool rebuild = !Current(t);
  const bool hasMips = t->flags & kTexHasMips;
  // Mode 0 wants no mips, so a texture that has them is made again.
  if (mipMode == 0) rebuild |= hasMips;
  if (mipMode == 2) {
    const bool marked = t->flags & kTexMipsMarked;
    // Mode 2 follows the mark: a marked texture without mips gains them, an unmarked one with mips
    // loses them. A chain that came with the blob is left alone. Mode 1 forces no rebuild by
    // itself and matters only when one happens anyway.
    rebuild |= (marked && !hasMips) || (!marked && !(t->flags & kTexOwnMipChain) && hasMips);
  }
  if (rebuild) {
    FreeResources(t);
    Graphics_CreateTextureResources(t, mipMode, pixels, pixelWidth, pixelHeight);
    return;
  }
  if (resolve) Resolve(t);
}

// Drops only the gpu side. A blob or CPU copy stays, so the next use rebuilds the texture; one
// that was only drawn into has no such source and comes back without its picture.
void Graphics_FlushTexture(GRTexture* t) {
  if (!t || !t->resources) return;
  FreeResources(t);
  // A stage still naming the record would skip its next bind and sample the freed handle.
  for (int stage = 0; stage < 8; ++stage)
    if (TS().stages[stage] == t) Graphics_SetTexture(stage, nullptr, true);
  if (t->flags & kTexResident) {
    t->flags &= ~kTexResident;
    ResidencyNote(t, false);
  }
}

// Returns false, with the record still alive, only when the texture is a colour target on the
// stack; the caller then still holds it.
bool Graphics_FreeTexture(GRTexture* t) {
  if (!t) return true;
  TextureState& s = TS();
  Graphics_BatchTextureFreed(t);
  // The screen textures are exempt and simply taken off the stack below. Depth use does not block
  // freeing either, since the unbinding clears those entries as well.
  if (t != s.screen && t != s.screenDepth && IsTargetOnStack(t, true)) {
    Core_RuntimeError("Cannot free this surface - call surface_reset_target before calling surface_free\n");
    return false;
  }
  Graphics_UnbindRenderTarget(t);
  for (int stage = 0; stage < 8; ++stage)
    if (s.stages[stage] == t) {
      // Cleared by hand first because Graphics_SetTexture returns early while the gpu layer is not
      // started, which would leave the stage pointing at a deleted record. It also keeps the call
      // from counting as a texture swap.
      s.stages[stage] = nullptr;
      Graphics_SetTexture(stage, nullptr, true);
    }
  FreeResources(t);
  // The record owns its blob unless the blob lies in a registered static range; freeing such
  // memory would corrupt the heap.
  if (t->blob && !IsStaticBlob(t->blob)) MemoryManager::Free(const_cast<uint8_t*>(t->blob));
  MemoryManager::Free(t->cpuPixelsBlock);
  // Only the first record has no predecessor, and then the list head has to move on instead.
  if (t->prev) t->prev->next = t->next;
  else if (s.head == t) s.head = t->next;
  if (t->next) t->next->prev = t->prev;
  // With the pointer cleared, empty stages bind 0 until a new white texture is made.
  if (s.white == t) s.white = nullptr;
  if (s.screen == t) s.screen = nullptr;
  if (s.screenDepth == t) s.screenDepth = nullptr;
  delete t;
  return true;
}

// Writes into the CPU copy and then sends the whole of it to the gpu if resources exist. A missing
// or empty texture or source size counts as success with nothing done; a format mismatch or too
// little data returns false before anything is written.
bool Graphics::CopySurface(GRTexture* t, int sourceWidth, int sourceHeight, const void* source,
                           uint64_t sourceSize, int format) {
  if (!t || t->width == 0 || t->height == 0 || sourceWidth <= 0 || sourceHeight <= 0) return true;
  if (format != t->format) {
    CORE_LOG("Graphics::CopySurface - source buffer does not match format of destination texture\n");
    return false;
  }
  const uint64_t bpp = uint64_t(Graphics_FormatBytesPerPixel(format));
  const int copyWidth = std::min(sourceWidth, t->width), copyHeight = std::min(sourceHeight, t->height);
  // Counts the rows copied at the full source pitch: a 64 x 64 source with 4 bytes a pixel going
  // into a 16 x 16 texture needs 16 x 64 x 4 = 4096 bytes.
  if (!source || uint64_t(copyHeight) * bpp * uint64_t(sourceWidth) > sourceSize || !t->cpuPixels) {
    CORE_LOG("Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
    return false;
  }
  const auto* src = static_cast<const uint8_t*>(source);
  uint8_t* dst = t->cpuPixels;
  const uint64_t srcPitch = uint64_t(sourceWidth) * bpp, dstPitch = uint64_t(t->width) * bpp;
  for (int y = 0; y < copyHeight; ++y) memcpy(dst + y * dstPitch, src + y * srcPitch, copyWidth * bpp);
  // Pad one texel past the image so filtering at its edge does not reach stale texels.
  if (sourceWidth < t->width)
    for (int y = 0; y < copyHeight; ++y)
      memcpy(dst + y * dstPitch + uint64_t(sourceWidth) * bpp, src + y * srcPitch + uint64_t(sourceWidth - 1) * bpp, bpp);
  if (sourceHeight < t->height)
    memcpy(dst + uint64_t(sourceHeight) * dstPitch, src + uint64_t(sourceHeight - 1) * srcPitch, copyWidth * bpp);
  // The column and row copies both stop short of the corner, so it gets its own: with 10 x 10
  // pixels in a 16 x 16 texture, texel (10, 10) takes the value of (9, 9).
  if (sourceWidth < t->width && sourceHeight < t->height)
    memcpy(dst + uint64_t(sourceHeight) * dstPitch + uint64_t(sourceWidth) * bpp,
           src + uint64_t(sourceHeight - 1) * srcPitch + uint64_t(sourceWidth - 1) * bpp, bpp);
  // Without current resources no upload is needed, as building them later reads the same CPU copy.
  if (Current(t) && t->resources->texture && !t->blob)
    gpu::UploadTexture(t->resources->texture, 0, 0, 0, t->width, t->height, t->cpuPixels, 0);
  return true;
}

bool Graphics_UploadTextureRect(GRTexture* t, int x, int y, int w, int h) {
  if (!t || !t->cpuPixels) return false;
  // Still a success: the CPU copy holds the change, and it is uploaded when the resources are
  // made.
  if (!Current(t) || !t->resources->texture) return true;
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // Sums are taken in 64 bits so that a large x plus w cannot overflow. The part left of the
  // texture is cut off: x = -4 and w = 10 upload columns 0 to 5.
  const int x1 = int(std::min<int64_t>(int64_t(x) + w, t->width)), y1 = int(std::min<int64_t>(int64_t(y) + h, t->height));
  if (x0 >= t->width || y0 >= t->height || int64_t(x) + w < 0 || int64_t(y) + h < 0 || x1 - x0 < 1 || y1 - y0 < 1)
    return true;
  const uint64_t bpp = uint64_t(Graphics_FormatBytesPerPixel(t->format));
  // Starts at the clipped corner but steps by the full texture width. For (3, 2) in a texture 16
  // wide with 4 bytes a pixel, the offset is (2 x 16 + 3) x 4 = 140.
  gpu::UploadTexture(t->resources->texture, 0, x0, y0, x1 - x0, y1 - y0,
                     t->cpuPixels + (uint64_t(y0) * uint64_t(t->width) + uint64_t(x0)) * bpp,
                     size_t(uint64_t(t->width) * bpp));
  return true;
}

// --- image blobs -------------------------------------------------------------------------------------

GRTexture* Graphics_CreateTextureFromImage(const uint8_t* blob, uint32_t blobSize, TextureImageInfo* info,
                                           bool scalable) {
  const TextureBlobKind kind = TextureBlob_Kind(blob, blobSize);
  // The blob is not taken over in this case and stays with the caller.
  if (kind == TextureBlobKind::Unknown) return nullptr;
  auto* t = Graphics_CreateTexture(0, 0, 0, 0, 0);
  // Only sizes are read now; the pixels are decoded when resources are built, so the blob has to
  // stay in place as long as the record. Graphics_FreeTexture hands it to MemoryManager unless it
  // lies in a static range.
  t->blob = blob;
  t->blobSize = blobSize;
  // Remains the size when the header turns out to be unreadable, so the caller still gets a usable
  // record.
  t->width = t->height = 1;
  if (kind != TextureBlobKind::Raw && !scalable) t->flags |= kTexNoGlobalScale;
  int w = -1, h = -1;
  switch (kind) {
    case TextureBlobKind::Raw: {
      const TextureBlobHeader header = TextureBlob_ReadRaw(blob, blobSize);
      if (!header.valid) {
        CORE_LOG("RAW texture blob has a bad header (%u bytes)\n", blobSize);
        break;
      }
      t->width = header.width;
      t->height = header.height;
      t->format = header.format;
      if (!header.payloadComplete)
        CORE_LOG("RAW texture blob is shorter than its %d x %d pixels; the texture starts empty\n", header.width,
                 header.height);
      break;
    }
    case TextureBlobKind::Png:
      if (PNG_OpenFromMemory(blob, blobSize, &w, &h)) {
        t->format = 6, t->width = w, t->height = h;
      } else {
        CORE_LOG("an error occured");
      }
      break;
    case TextureBlobKind::Qoi:
    case TextureBlobKind::PackedQoi:
      t->format = 6;
      if (Image_GetQoiSize(blob, blobSize, &w, &h)) t->width = w, t->height = h;
      break;
    case TextureBlobKind::Gif:
      if (GIF_GetSize(blob, blobSize, &w, &h)) {
        t->format = 6, t->width = w, t->height = h;
      } else {
        CORE_LOG("an error occured");
      }
      break;
    case TextureBlobKind::Jpeg:
      if (JPEG_GetSize(blob, blobSize, &w, &h)) {
        t->format = 6, t->width = w, t->height = h;
      } else {
        CORE_LOG("an error occured");
      }
      break;
    case TextureBlobKind::Dds: {
      const TextureBlobHeader header = TextureBlob_ReadDds(blob, blobSize);
      if (!header.valid) break;
      t->width = header.width;
      t->height = header.height;
      t->format = header.format;
      if (header.mipCount > 1) {
        t->mipLevels = header.mipCount;
        t->flags |= kTexOwnMipChain;
      }
      if (!header.payloadComplete)
        CORE_LOG("DDS texture blob is shorter than its levels; the texture starts empty\n");
      break;
    }
    default:
      break;
  }
  if (info) {
    *info = TextureImageInfo{};
    info->width = uint32_t(t->width);
    info->height = uint32_t(t->height);
    if (kind == TextureBlobKind::Raw)
      info->bitsPerPixel = t->format == 11 ? 16 : 32;
    else
      info->bitsPerPixel = t->format == 6 ? 32 : 16;
    info->mipCount = (t->flags & kTexOwnMipChain) ? uint32_t(t->mipLevels) : 0;
    info->format = uint32_t(t->format);
  }
  return t;
}

// --- stages and targets --------------------------------------------------------------------------------

void Graphics_SetTexture(int stage, GRTexture* texture, bool force) {
  if (stage < 0 || stage > 7) return;
  TextureState& s = TS();
  // A forced call skips both the unchanged test and the target test, so it rebinds even when the
  // stage already holds this value.
  if (!force) {
    if (texture == s.stages[stage]) return;
    // A texture cannot be read while it is being drawn into, so the stage keeps what it had. The
    // test covers pushed targets, not the base entry.
    if (s.top > 0 && texture) {
      const RenderTargetEntry& top = s.stack[s.top];
      if (texture == top.depth) {
        CORE_LOG("Trying to set texture that is also bound as depth buffer - bailing...\n");
        return;
      }
      for (GRTexture* c : top.colour)
        if (c == texture) {
          CORE_LOG("Trying to set texture that is also bound as surface - bailing...\n");
          return;
        }
    }
  }
  if (!gpu::IsStarted()) return;
  if (texture != s.stages[stage]) ++Graphics_BatchStats().textureSwaps;
  if (texture) {
    // A stage going from empty to used has its sampler state sent again by the next Apply.
    if (!s.stages[stage]) StateManager_SetDirty(kGroupSampler0 << stage);
    s.stages[stage] = texture;
    Graphics_PrepareTexture(texture, true, Graphics_GetStageMipSetting(stage), nullptr, 0, 0);
    if (Graphics_TextureResident(texture)) {
      gpu::BindTexture(stage, texture->resources->texture);
    } else {
      // Left empty on purpose: were the texture recorded here, the next attempt to set it would be
      // skipped as unchanged and never retried.
      s.stages[stage] = nullptr;
      gpu::BindTexture(stage, Graphics_TextureHandle(s.white));
    }
  } else {
    s.stages[stage] = nullptr;
    gpu::BindTexture(stage, s.white ? Graphics_TextureHandle(s.white) : 0);
  }
}

void Graphics_ResetTextureStages() {
  if (!gpu::IsStarted()) return;
  TextureState& s = TS();
  for (int stage = 0; stage < 8; ++stage) {
    s.stages[stage] = nullptr;
    gpu::BindTexture(stage, s.white ? Graphics_TextureHandle(s.white) : 0);
  }
}

GRTexture* Graphics_GetStageTexture(int stage) { return stage >= 0 && stage < 8 ? TS().stages[stage] : nullptr; }

bool Graphics_PushRenderTarget() {
  TextureState& s = TS();
  if (s.top >= 8) return false;
  ++s.top;
  // The new level begins as a copy of the one below, so the device binding is still right and need
  // not be applied again.
  s.stack[s.top] = s.stack[s.top - 1];
  return true;
}

bool Graphics_PopRenderTarget() {
  // Batched geometry belongs to the targets in force when it was queued, so it has to be drawn
  // before they change.
  Graphics_FlushBatch();
  TextureState& s = TS();
  if (s.top > 0) --s.top;
  Graphics_ApplyRenderTargets();
  return true;
}

void Graphics_ResetRenderTargets() {
  TextureState& s = TS();
  if (s.top == 0) return;
  Graphics_FlushBatch();
  // Entry 0 is kept, and becomes the target again in the call below.
  for (int i = 1; i < 9; ++i) s.stack[i] = RenderTargetEntry{};
  s.top = 0;
  Graphics_ApplyRenderTargets();
}

bool Graphics_SetRenderTarget(int slot, GRTexture* texture, GRTexture* depthTexture) {
  Graphics_FlushBatch();
  TextureState& s = TS();
  if (slot < 0 || slot > 3) return false;
  RenderTargetEntry& top = s.stack[s.top];
  top.colour[slot] = texture;
  // Only slot 0 decides the depth buffer: the one passed in, else the screen's own for the screen,
  // else the colour texture itself. Graphics_ApplyRenderTargets ignores that last choice unless
  // the texture is flagged as depth.
  if (slot == 0) top.depth = depthTexture ? depthTexture : texture == s.screen ? s.screenDepth : texture;
  Graphics_ApplyRenderTargets();
  return true;
}

void Graphics_ApplyRenderTargets() {
  TextureState& s = TS();
  if (s.top < 0 || !gpu::IsStarted()) return;
  const RenderTargetEntry& top = s.stack[s.top];
  gpu::TextureId colour[4] = {0, 0, 0, 0};
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    GRTexture* t = top.colour[i];
    if (!t) continue;
    if (!Current(t)) Graphics_CreateTextureResources(t, -1, nullptr, 0, 0);
    if (!t->resources) continue;
    // Raised on binding, since single draws are not tracked here; the next time the texture is
    // prepared for sampling it is resolved.
    if (t->resources->state & kResMultisampled) t->resources->state |= kResDrawnSinceResolve;
    // Only targets made as targets have a target view.
    if (!(t->flags & kTexDepth) && !t->cpuPixels && !t->blob) colour[i] = t->resources->texture;
    any |= colour[i] != 0;
    // A stage still sampling the new target would read and write it at once, so it falls back to
    // white.
    for (int stage = 0; stage < 8; ++stage)
      if (s.stages[stage] == t) Graphics_SetTexture(stage, nullptr, true);
  }
  gpu::TextureId depth = 0;
  if (GRTexture* t = top.depth) {
    if (!Current(t)) Graphics_CreateTextureResources(t, -1, nullptr, 0, 0);
    if (t->resources && (t->flags & kTexDepth)) {
      depth = t->resources->texture;
      if (t->resources->state & kResMultisampled) t->resources->state |= kResDrawnSinceResolve;
    }
  }
  if (!any && !depth) {
    const gpu::TextureId none[4] = {0, 0, 0, 0};
    gpu::SetRenderTargets(none, 0);
  } else {
    gpu::SetRenderTargets(colour, depth);
  }
}

// Changes only the stack; the device keeps its binding until Graphics_ApplyRenderTargets runs.
// Entries above the top may still name the texture, but a push overwrites an entry before using
// it.
void Graphics_UnbindRenderTarget(GRTexture* texture) {
  if (!texture) return;
  TextureState& s = TS();
  for (int i = 0; i <= s.top && i < 9; ++i) {
    for (GRTexture*& c : s.stack[i].colour)
      if (c == texture) c = nullptr;
    if (s.stack[i].depth == texture) s.stack[i].depth = nullptr;
  }
}

int Graphics_RenderTargetIndex() { return TS().top; }
const RenderTargetEntry& Graphics_TopRenderTarget() { return TS().stack[TS().top]; }
RenderTargetEntry& Graphics_RenderTargetEntry(int index) { return TS().stack[std::clamp(index, 0, 8)]; }

// Gives empty stages something to sample that leaves colours unchanged when multiplied.
// Graphics_FreeTexture clears the old pointer, and the gpu side is made when a handle is first
// asked for.
void Graphics_CreateWhiteTexture() {
  TextureState& s = TS();
  if (s.white) Graphics_FreeTexture(s.white);
  s.white = Graphics_CreateTexture(16, 16, 1, 0, 6);
  std::vector<uint8_t> white(16 * 16 * 4, 0xFF);
  Graphics::CopySurface(s.white, 16, 16, white.data(), white.size(), 6);
}

void Graphics_CreateScreenTexture(int width, int height) {
  TextureState& s = TS();
  if (s.screen) {
    GRTexture* old = s.screen;
    s.screen = nullptr;
    // With the screen pointer already cleared, Graphics_FreeTexture no longer exempts this texture
    // and would refuse it while it is on the stack, so it has to come off first.
    Graphics_UnbindRenderTarget(old);
    Graphics_FreeTexture(old);
  }
  // At least 1 x 1, because a zero size would give an empty record without resources. The new
  // texture is not put on the target stack here.
  s.screen = Graphics_CreateTexture(std::max(1, width), std::max(1, height), 1,
                                    kCreateRenderTarget | kCreateDepth | kCreateKeepOnFlush, 6);
  Graphics_EnsureTextureResources(s.screen);
  // Stencil clips (text frames, sequence clip masks) need a depth-stencil buffer wherever the
  // room draws, the screen included.
  if (s.screenDepth) {
    GRTexture* old = s.screenDepth;
    s.screenDepth = nullptr;
    Graphics_UnbindRenderTarget(old);
    Graphics_FreeTexture(old);
  }
  s.screenDepth =
      Graphics_CreateTexture(std::max(1, width), std::max(1, height), 1, kCreateDepth | kCreateKeepOnFlush, 8);
  Graphics_EnsureTextureResources(s.screenDepth);
}

GRTexture* Graphics_WhiteTexture() { return TS().white; }
GRTexture* Graphics_ScreenTexture() { return TS().screen; }
GRTexture* Graphics_ScreenDepthTexture() { return TS().screenDepth; }

// A null destination is allowed and passed on as 0. False comes back when either side lacks
// current resources, or the destination is multisampled.
bool Graphics_CopyTexturePixels(GRTexture* source, GRTexture* destination) {
  if (!Current(source) || (destination && !Current(destination))) return false;
  if (destination && (destination->resources->state & kResMultisampled)) return false;
  // Without this the copy of a multisampled source would miss whatever was drawn since its last
  // resolve.
  Resolve(source);
  return gpu::CopyTexture(source->resources->texture, destination ? destination->resources->texture : 0,
                          source->resources->width, source->resources->height);
}

void Graphics_MirrorTexturePixels(GRTexture* source, GRTexture* destination) {
  if (!Current(source) || !Current(destination)) return;
  gpu::MirrorTarget(source->resources->texture, destination->resources->texture);
}

// Not a plain getter: it can build or resolve the texture first. The handle goes stale when the
// texture is flushed or rebuilt, so ask for it at each use. It is 0 when nothing could be made.
uint32_t Graphics_TextureHandle(GRTexture* texture) {
  if (!texture || !gpu::IsStarted()) return 0;
  Graphics_EnsureTextureResources(texture);
  return texture->resources ? texture->resources->texture : 0;
}
