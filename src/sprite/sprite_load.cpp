// Sprites loaded at run time from image files, "data:" addresses and pixel strips.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/text_utils.h"
#include "file/loadsave.h"
#include "gfx/bitmap.h"
#include "image/image.h"
#include "sprite/sprite.h"
#include "sprite/sprite_internal.h"

namespace {

// Largest side of a texture the blob may ask for.
constexpr uint32_t kMaxBlobSide = 16384;

// For callers that don't need to know whether the file came from the save area or the bundle.
bool FindFile(const char* name, std::string* path) { return Sprite_FindFile(name, path, nullptr); }

// Lowers the ASCII capitals of `text` but not of `suffix`, so the suffix must be given in lower
// case. "Hero.RKS" matches ".rks"; a text shorter than the suffix never matches.
bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Ends the PNG reader's hold on its image whatever way the load leaves.
struct PngScope {
  // Runs after the return value is worked out, so LoadStrip has already copied the pixels when the
  // reader's image is released. It also covers the early return for a failed decode.
  ~PngScope() { ReadPNG_Free(); }
};

}  // namespace

// The save area is tried before the bundle, so a saved file hides a bundled one of the same name.
// `path` and `inBundle` are written on success alone; after false they hold what the caller put
// there.
bool Sprite_FindFile(const char* name, std::string* path, bool* inBundle) {
  char buffer[4096];
  if (LoadSave_GetSaveFileName(buffer, sizeof buffer, name) == 0 && LoadSave_FileExists(buffer)) {
    *path = buffer;
    if (inBundle) *inBundle = false;
    return true;
  }
  if (LoadSave_GetBundleFileName(buffer, sizeof buffer, name) == 0 && LoadSave_FileExists(buffer)) {
    *path = buffer;
    if (inBundle) *inBundle = true;
    return true;
  }
  return false;
}

// Judges by the leading bytes, never by a file extension. Each size test stands before the reads
// it covers, so short input ends as unknown, as does null data.
int32_t SpriteImage_Sniff(const uint8_t* data, uint32_t size) {
  if (!data) return kSpriteImageUnknown;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return kSpriteImageJpeg;
  if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0) return kSpriteImageGif;
  if (size >= 4 && data[0] == 0x89 && std::memcmp(data + 1, "PNG", 3) == 0) return kSpriteImagePng;
  if (size >= 4 && data[0] == 0x13 && data[1] == 0xAB && data[2] == 0xA1 && data[3] == 0x5C) return kSpriteImageBlob;
  return kSpriteImageUnknown;
}

// Width and height are 24-bit little-endian numbers at offsets 7 and 10, hence the minimum of 13
// bytes. Bytes 00 01 00 give 256. A 16 x 16 blob needs at least 16 * 16 * 4 = 1024 bytes in all.
// The outputs are written on success alone.
bool SpriteImage_BlobSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height) {
  if (SpriteImage_Sniff(data, size) != kSpriteImageBlob || size < 13) return false;
  const uint32_t w = data[7] | uint32_t(data[8]) << 8 | uint32_t(data[9]) << 16;
  const uint32_t h = data[10] | uint32_t(data[11]) << 8 | uint32_t(data[12]) << 16;
  if (w == 0 || h == 0 || w > kMaxBlobSide || h > kMaxBlobSide) return false;
  // The texture reads width x height x 4 bytes from the start of the buffer.
  if (uint64_t(w) * h * 4 > size) return false;
  *width = int32_t(w);
  *height = int32_t(h);
  return true;
}

// Resets the sprite and cuts the strip into frames of equal width, with no textures or masks yet.
// Missing pixels or an empty size give a sprite of zero frames and still return true; more frames
// than columns return false, with the old contents already gone.
bool CSprite::CutStrip(const uint32_t* pixels, int32_t w, int32_t h, const SpriteLoadOptions& o) {
  Clear();
  transparent = o.removeBack;
  smooth = o.smooth;
  // A frame count of zero or less is taken as one frame.
  const int32_t count = std::max(o.frameCount, 1);
  if (!pixels || w <= 0 || h <= 0) {
    DebugOutputConsole()->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
    frameCount = 0;
    return true;
  }
  // More frames than columns would only make empty frames.
  if (count > w) return false;
  frameCount = count;
  // Integer division drops leftover columns on the right: 100 columns in 3 frames give 33 each,
  // and column 99 is unused.
  width = w / count;
  height = h;
  CBitmap32* strip = CBitmap32::CreateFilled(w, h, 0);
  // The copy writes w * h pixels, so it is done only when the bitmap really has that size.
  if (strip->valid && strip->width == w && strip->height == h) {
    std::memcpy(strip->pixels, pixels, size_t(w) * size_t(h) * 4);
    // Background removal works on the whole strip before it is cut, so the frames share one
    // result. `keepAlpha` overrides `removeBack`, which then just marks the sprite transparent.
    if (!o.keepAlpha && o.removeBack) {
      strip->RemoveBackground();
      if (o.smooth) strip->SmoothEdges();
    }
  }
  frameBitmaps.assign(size_t(count), nullptr);
  for (int32_t i = 0; i < count; ++i)
    frameBitmaps[size_t(i)] = CBitmap32::CreateStripFrame(*strip, i * width, width, height);
  delete strip;
  return true;
}

// Takes 32-bit pixels, which stay the caller's, and makes a complete sprite of them. The closing
// steps depend on each other: page entries store texture ids, the box is measured from the frame
// bitmaps, and masks are sized by the box. On failure the sprite is left cleared.
bool CSprite::LoadStrip(const uint32_t* pixels, int32_t w, int32_t h, const SpriteLoadOptions& o) {
  if (!CutStrip(pixels, w, h, o)) {
    Clear();
    return false;
  }
  preload = true;
  bboxMode = 0;
  collisionKind = o.collisionKind;
  xorigin = o.xorigin;
  yorigin = o.yorigin;
  FreeTextures();
  if (!hasPageEntries || ownsEntries) CreateTextures(false);
  BuildTexturePageEntries();
  ComputeBoundingBox();
  BuildMasks();
  return true;
}

// Picks the decoder from the bytes. Unknown formats and failed decodes return before anything is
// cleared, so the sprite then keeps its former contents.
bool CSprite::LoadFromImageData(const uint8_t* data, uint32_t size, const SpriteLoadOptions& o) {
  int w = 0, h = 0;
  switch (SpriteImage_Sniff(data, size)) {
    case kSpriteImagePng: {
      PngScope scope;
      const uint8_t* pixels = ReadPNG(data, size, &w, &h, false);
      if (!pixels) return false;
      return LoadStrip(reinterpret_cast<const uint32_t*>(pixels), w, h, o);
    }
    case kSpriteImageJpeg:
    case kSpriteImageGif: {
      // Sniff has already narrowed the data to JPEG or GIF, so the first byte is enough to tell
      // them apart.
      uint8_t* pixels = data[0] == 0xFF ? ReadJPEG(data, size, &w, &h) : ReadGIF(data, size, &w, &h, nullptr, false);
      if (!pixels) return false;
      const bool ok = LoadStrip(reinterpret_cast<const uint32_t*>(pixels), w, h, o);
      // The decoder's buffer belongs to this function; LoadStrip has copied from it by now,
      // whether or not it succeeded.
      Image_Free(pixels);
      return ok;
    }
    // A blob always becomes one frame: `frameCount` in the options is ignored, and `removeBack`
    // and `smooth` set the flags without altering the pixels.
    case kSpriteImageBlob: {
      int32_t bw = 0, bh = 0;
      if (!SpriteImage_BlobSize(data, size, &bw, &bh)) return false;
      Clear();
      transparent = o.removeBack;
      smooth = o.smooth;
      frameCount = 1;
      width = bw;
      height = bh;
      CBitmap32* frame = CBitmap32::CreateFilled(bw, bh, 0);
      if (!frame->valid) {
        delete frame;
        Clear();
        return false;
      }
      std::memcpy(frame->pixels, data, size_t(bw) * size_t(bh) * 4);
      frameBitmaps.assign(1, frame);
      bboxMode = 0;
      preload = true;
      collisionKind = o.collisionKind;
      xorigin = o.xorigin;
      yorigin = o.yorigin;
      CreateTextures(true);
      BuildTexturePageEntries();
      ComputeBoundingBox();
      BuildMasks();
      return true;
    }
    default:
      return false;
  }
}

// A skeleton file is tried first, then a "data:" address, then a plain file looked up by name. The
// text before the comma of a "data:" address is not examined; what follows is decoded as base64.
bool CSprite::LoadFromFile(const char* fileName, const SpriteLoadOptions& o) {
  if (!fileName) return false;
  if (LoadSkeletonFile(fileName)) return true;
  if (std::strncmp(fileName, "data:", 5) == 0) {
    const char* comma = std::strchr(fileName, ',');
    if (!comma) return false;
    const char* payload = comma + 1;
    // Four base64 characters carry three bytes, and the extra 3 covers a last partial group. A
    // payload of 8 characters gives 8 / 4 * 3 + 3 = 9, more than the 6 bytes it can hold.
    const size_t bound = std::strlen(payload) / 4 * 3 + 3;
    std::string bytes(bound + 1, '\0');
    const size_t n = base64_decode(payload, bytes.size(), bytes.data(), false);
    return LoadFromImageData(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(n), o);
  }
  std::string path;
  if (!FindFile(fileName, &path)) return false;
  return LoadFromFoundPath(path.c_str(), o);
}

// Expects a path already resolved by Sprite_FindFile. The file's bytes are freed here after the
// load, which keeps copies of its pixels and no pointer into them.
bool CSprite::LoadFromFoundPath(const char* path, const SpriteLoadOptions& o) {
  uint32_t size = 0;
  uint8_t* bytes = LoadSave_ReadFile(path, &size);
  if (!bytes) return false;
  const bool ok = LoadFromImageData(bytes, size, o);
  MemoryManager::Free(bytes);
  return ok;
}

// Returns the new sprite's index, or -1 with the slot taken back. A download returns its index at
// once, before it is known whether the address yields an image.
int32_t Sprite_Add(const char* fileName, int32_t frameCount, bool removeBack, bool smooth, int32_t xorigin,
                   int32_t yorigin) {
  if (!fileName) return -1;
  if (Sprite_IsHttpAddress(fileName)) {
    // The sprite stays empty until the download completes.
    const int32_t index = Sprite_AppendUnnamed();
    // The options travel as bits: 2 for background removal and 4 for smoothing, so both together
    // give 6. Sprite_Replace adds 1.
    Sprite_StartDownload(index, fileName, frameCount, xorigin, yorigin, (smooth ? 4 : 0) | (removeBack ? 2 : 0));
    Sprite_EnterName(index);
    return index;
  }
  SpriteLoadOptions o;
  o.frameCount = frameCount;
  // Kind 0 makes BuildMasks stop early, so a sprite added here has no masks and collides as its
  // box.
  o.collisionKind = 0;
  o.removeBack = removeBack;
  o.smooth = smooth;
  o.xorigin = xorigin;
  o.yorigin = yorigin;
  o.keepAlpha = !removeBack;
  std::string path;
  const bool dataUrl = std::strncmp(fileName, "data:", 5) == 0;
  // The file is looked up before a slot is appended, so a missing file leaves the sprite table as
  // it was.
  if (!dataUrl && !FindFile(fileName, &path)) return -1;
  const int32_t index = Sprite_AppendUnnamed();
  CSprite* sprite = Sprite_Data(index);
  bool ok;
  if (dataUrl) ok = sprite->LoadFromFile(fileName, o);
  else if (EndsWithNoCase(path, ".rks")) ok = sprite->LoadFromSpriteFile(fileName, xorigin, yorigin);
  else ok = sprite->LoadSkeletonFile(fileName) || sprite->LoadFromFoundPath(path.c_str(), o);
  if (!ok) {
    Sprite_TakeBack(index);
    return -1;
  }
  Sprite_EnterName(index);
  return index;
}

// Reloads an existing sprite in place, keeping its index. The result is 1 for a finished load; 0
// covers failure and also a download that has merely been started.
int32_t Sprite_Replace(int32_t index, const char* fileName, int32_t frameCount, bool removeBack, bool smooth,
                       int32_t xorigin, int32_t yorigin) {
  if (index < 0 || index >= Sprite_Count() || !fileName) return 0;
  if (Sprite_IsHttpAddress(fileName)) {
    // Filled when the download completes; a deleted slot is not brought back.
    if (Sprite_Data(index))
      Sprite_StartDownload(index, fileName, frameCount, xorigin, yorigin, (smooth ? 4 : 0) | (removeBack ? 2 : 0) | 1);
    return 0;
  }
  const bool dataUrl = std::strncmp(fileName, "data:", 5) == 0;
  std::string path;
  if (!dataUrl && !FindFile(fileName, &path)) return 0;
  CSprite* sprite = Sprite_Data(index);
  // A deleted slot is not brought back: its name is gone with it.
  if (!sprite) return 0;
  SpriteLoadOptions o;
  o.frameCount = frameCount;
  // Unlike Sprite_Add, this asks for precise masks, which BuildMasks makes when the sprite is also
  // transparent.
  o.collisionKind = 1;
  o.removeBack = removeBack;
  o.smooth = smooth;
  o.xorigin = xorigin;
  o.yorigin = yorigin;
  o.keepAlpha = !removeBack;
  const bool ok = dataUrl ? sprite->LoadFromFile(fileName, o)
                          : sprite->LoadSkeletonFile(fileName) || sprite->LoadFromFoundPath(path.c_str(), o);
  // Done after a failed load too, because the load may already have cleared the record, its name
  // and index included.
  Sprite_EnterName(index);
  Room_RefreshSpriteInstances(index);
  return ok ? 1 : 0;
}

int32_t Sprite_AddFromFile(const char* fileName, int32_t frameCount, int32_t collisionKind, int32_t xorigin,
                           int32_t yorigin) {
  std::string path;
  if (!fileName || !FindFile(fileName, &path)) return -1;
  const int32_t index = Sprite_AppendUnnamed();
  Sprite_EnterName(index);
  SpriteLoadOptions o;
  o.frameCount = frameCount;
  o.collisionKind = collisionKind;
  // Together these two mark the sprite transparent, which BuildMasks requires, while leaving the
  // alpha of the file as it is.
  o.removeBack = true;
  o.keepAlpha = true;
  o.xorigin = xorigin;
  o.yorigin = yorigin;
  if (!Sprite_Data(index)->LoadSkeletonFile(fileName) && !Sprite_Data(index)->LoadFromFoundPath(path.c_str(), o)) {
    Sprite_TakeBack(index);
    return -1;
  }
  return index;
}

// The pixels are copied and stay the caller's. Null pixels still produce an index, of a sprite
// with zero frames; -1 means that more frames were asked for than the strip has columns.
int32_t Sprite_AddFromPixels(const uint32_t* pixels, int32_t w, int32_t h, int32_t frameCount, int32_t collisionKind,
                             bool smooth, int32_t xorigin, int32_t yorigin) {
  const int32_t index = Sprite_AppendUnnamed();
  Sprite_EnterName(index);
  SpriteLoadOptions o;
  o.frameCount = frameCount;
  o.collisionKind = collisionKind;
  o.smooth = smooth;
  o.keepAlpha = true;
  o.xorigin = xorigin;
  o.yorigin = yorigin;
  if (!Sprite_Data(index)->LoadStrip(pixels, w, h, o)) {
    Sprite_TakeBack(index);
    return -1;
  }
  return index;
}
