// Animated GIF recording: gif_open, gif_add_surface, gif_save and gif_save_buffer. Frames are
// reduced to 256 colours with the fixed 3-3-2 palette (quality 0) or NeuQuant, kept in giflib's
// saved-image list, and written in one go by EGifSpew into an engine buffer.
#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "builtins/graphics/graphics_builtins.h"
#include "builtins/graphics/graphics_internal.h"
#include "builtins/graphics/neuquant.h"
#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

using vm::SetReal;

constexpr int kRgba8 = 6;

// A frame as it will be written: its delay, its own colour table when quantised, its raster.
struct GifFrame {
  int delay = 0;
  bool local = false;
  GifColorType colours[256] = {};
  std::vector<GifByteType> raster;
};

struct GifSlot {
  GifFileType* gif = nullptr;
  int32_t buffer = -1;
  std::vector<GifFrame> frames;
};

std::vector<GifSlot>& Writers() {
  static std::vector<GifSlot> writers;
  return writers;
}

// The first empty slot; the table doubles when none is (1 when it was empty).
int32_t AllocSlot() {
  std::vector<GifSlot>& w = Writers();
  for (size_t i = 0; i < w.size(); ++i)
    if (w[i].gif == nullptr) return int32_t(i);
  const size_t old = w.size();
  w.resize(old == 0 ? 1 : old * 2);
  return int32_t(old);
}

GifSlot* Open(int32_t id) {
  std::vector<GifSlot>& w = Writers();
  if (id < 0 || size_t(id) >= w.size() || w[size_t(id)].gif == nullptr) return nullptr;
  return &w[size_t(id)];
}

// A buffer that vanished under the writer (a script may delete any buffer id); reported once
// giflib has returned, since a script error may unwind and must not cross giflib's C frames.
int32_t g_LostBuffer = -1;

int WriteToBuffer(GifFileType* gif, const GifByteType* bytes, int count) {
  const auto id = int32_t(reinterpret_cast<intptr_t>(gif->UserData));
  IBuffer* b = Buffer_Get(id);
  if (b == nullptr) {
    g_LostBuffer = id;
    return 0;
  }
  return b->WriteBytes(bytes, 1, count);
}

// Larger frames would allocate without bound; the format itself stops at 65535.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

struct PixelsFree {
  void operator()(uint8_t* p) const { MemoryManager::Free(p); }
};

inline int Index332(uint32_t r, uint32_t g, uint32_t b) { return int((r >> 5) * 32 + (g >> 5) * 4 + (b >> 6)); }

ColorMapObject* FixedPalette() {
  GifColorType colours[256];
  for (int r = 0; r < 8; ++r)
    for (int g = 0; g < 8; ++g)
      for (int b = 0; b < 4; ++b) {
        GifColorType& c = colours[r * 32 + g * 4 + b];
        c.Red = GifByteType((r + 0.5) * 255 / 8);
        c.Green = GifByteType((g + 0.5) * 255 / 8);
        c.Blue = GifByteType((b + 0.5) * 255 / 4);
      }
  return GifMakeMapObject(256, colours);
}

void F_GifOpen(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 2) {
    vm::RuntimeError("gif_open: must specify dimensions for gif");
    return;
  }
  const int32_t width = vm::GetArgInt32(args, 0), height = vm::GetArgInt32(args, 1);
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535 || int64_t(width) * height > kMaxPixels) {
    vm::RuntimeError("gif_open: invalid dimensions %d x %d", width, height);
    return;
  }
  int background = 0;
  if (argc > 2) {
    const auto colour = uint32_t(vm::GetArgInt32(args, 2));
    background = Index332(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  }
  const int32_t slot = AllocSlot();
  const int32_t buffer = CreateBuffer(16384, eBuffer_Grow, 1);
  if (buffer < 0) return;
  int error = 0;
  GifFileType* gif = EGifOpen(reinterpret_cast<void*>(intptr_t(buffer)), WriteToBuffer, &error);
  if (gif == nullptr) {
    Buffer_Free(buffer);  // nothing is kept of a GIF that could not start
    return;
  }
  // The screen fields wait here for the file's writing (the global table is made then).
  gif->SWidth = width;
  gif->SHeight = height;
  gif->SColorResolution = 8;
  gif->SBackGroundColor = background;
  Writers()[size_t(slot)] = GifSlot{gif, buffer, {}};
  SetReal(result, slot);
}

void F_GifAddSurface(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 3) return;
  GifSlot* slot = Open(vm::GetArgInt32(args, 0));
  const int32_t surface = gfxb::GetArgSurface(args, 1);
  const int delay = vm::GetArgInt32(args, 2);
  const int x = argc > 4 ? vm::GetArgInt32(args, 3) : 0, y = argc > 4 ? vm::GetArgInt32(args, 4) : 0;
  const int quality = argc > 5 ? vm::GetArgInt32(args, 5) : 10;
  if (slot == nullptr || !Surface_Exists(surface)) return;
  const int format = Surface_GetFormat(surface);
  if (format != kRgba8) {
    CORE_DEBUG("gif_add_surface - can't add surface with format %s, must be %s\n", Surface_FormatName(format),
               "surface_rgba8unorm");
    return;
  }
  GifFileType* gif = slot->gif;
  const int w = gif->SWidth, h = gif->SHeight;
  if (w <= 0 || h <= 0) return;
  const SurfaceEntry* e = Surface_Get(surface);
  const TextureEntry* te = e != nullptr ? Texture_Get(e->colourTexture) : nullptr;
  if (te == nullptr || te->device == nullptr) return;
  const int sw = e->width, sh = e->height;
  Graphics_FlushBatch();
  const std::unique_ptr<uint8_t, PixelsFree> readBack(Graphics_ReadPixels(te->device, 0, 0, sw, sh));
  const uint8_t* pixels = readBack.get();
  if (pixels == nullptr) return;  // the frame is dropped
  GifFrame frame;
  frame.delay = delay;
  const size_t n = size_t(w) * size_t(h);
  frame.raster.assign(n, GifByteType(gif->SBackGroundColor));
  // The frame's pixel (c, r) is the surface's (x + c, y + r) where that lies inside the surface.
  const int c0 = std::max(0, -x), c1 = std::min(w, sw - x), r0 = std::max(0, -y), r1 = std::min(h, sh - y);
  bool ok = true;
  if (quality == 0) {
    for (int r = r0; r < r1; ++r) {
      const uint8_t* src = pixels + (size_t(r + y) * size_t(sw) + size_t(c0 + x)) * 4;
      GifByteType* dst = frame.raster.data() + size_t(r) * size_t(w);
      for (int c = c0; c < c1; ++c, src += 4) dst[c] = GifByteType(Index332(src[0], src[1], src[2]));
    }
  } else {
    std::vector<uint8_t> rgba(n * 4, 0);  // outside the surface: black
    for (int r = r0; r < r1; ++r) {
      std::memcpy(&rgba[(size_t(r) * size_t(w) + size_t(c0)) * 4],
                  pixels + (size_t(r + y) * size_t(sw) + size_t(c0 + x)) * 4, size_t(c1 - c0) * 4);
    }
    NeuQuant quant;
    if (!quant.Init(rgba.data(), w, h)) {
      vm::RuntimeError("Gif too small");
      ok = false;  // with errors suppressed the frame is dropped
    } else {
      quant.Process();
      uint8_t palette[NeuQuant::kNetSize][3];
      quant.Palette(palette);
      frame.local = true;
      for (int k = 0; k < NeuQuant::kNetSize; ++k) frame.colours[k] = GifColorType{palette[k][0], palette[k][1], palette[k][2]};
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &rgba[i * 4];
        frame.raster[i] = GifByteType(quant.Search(p[2], p[1], p[0]));
      }
    }
  }
  if (!ok) return;
  slot->frames.push_back(std::move(frame));
  SetReal(result, 0);
}

// The file: screen descriptor and global table, then per frame the looping and control
// extensions, the image descriptor, its table when quantised and the raster; giflib's encoder
// does the layout and the LZW compression.
bool WriteFile(GifFileType* gif, const std::vector<GifFrame>& frames) {
  EGifSetGifVersion(gif, !frames.empty());
  // giflib keeps its own copy of the table.
  ColorMapObject* palette = FixedPalette();
  const bool screen = palette != nullptr && EGifPutScreenDesc(gif, gif->SWidth, gif->SHeight, gif->SColorResolution,
                                                              gif->SBackGroundColor, palette) == GIF_OK;
  if (palette != nullptr) GifFreeMapObject(palette);
  if (!screen) return false;
  static const GifByteType kLoop[3] = {0x01, 0x00, 0x00};
  for (const GifFrame& f : frames) {
    const GifByteType control[4] = {0x00, GifByteType(f.delay & 0xFF), GifByteType((f.delay >> 8) & 0xFF), 0xFF};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_OK || EGifPutExtensionBlock(gif, 3, kLoop) != GIF_OK ||
        EGifPutExtensionTrailer(gif) != GIF_OK || EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_OK) {
      return false;
    }
    ColorMapObject* local = f.local ? GifMakeMapObject(256, f.colours) : nullptr;
    const bool put = EGifPutImageDesc(gif, 0, 0, gif->SWidth, gif->SHeight, false, local) == GIF_OK;
    if (local != nullptr) GifFreeMapObject(local);
    if (!put) return false;
    for (int r = 0; r < gif->SHeight; ++r) {
      if (EGifPutLine(gif, const_cast<GifByteType*>(f.raster.data()) + size_t(r) * size_t(gif->SWidth), gif->SWidth) !=
          GIF_OK) {
        return false;
      }
    }
  }
  return true;
}

// Writes the whole file into the GIF's buffer and ends the GIF; the buffer id, or -1.
int32_t Finish(int32_t id) {
  GifSlot* slot = Open(id);
  if (slot == nullptr) return -1;
  GifSlot s = std::move(*slot);
  *slot = GifSlot{};
  g_LostBuffer = -1;
  const bool written = WriteFile(s.gif, s.frames);
  int error = 0;
  const bool closed = EGifCloseFile(s.gif, &error) == GIF_OK;
  if (g_LostBuffer >= 0) {
    vm::RuntimeError("Illegal Buffer Index %d", g_LostBuffer);
    return -1;
  }
  if (!written || !closed) CORE_DEBUG("gif: writing the file failed\n");
  return s.buffer;
}

void F_GifSave(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 2) return;
  const int32_t id = vm::GetArgInt32(args, 0);
  if (Open(id) == nullptr) return;
  const std::string name = vm::GetArgString(args, 1);
  const int32_t buffer = Finish(id);
  if (buffer < 0) return;
  if (IBuffer* b = Buffer_Get(buffer)) b->Save(name.c_str(), 0, -1);
  Buffer_Free(buffer);
  SetReal(result, 0);
}

void F_GifSaveBuffer(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 1) return;
  const int32_t buffer = Finish(vm::GetArgInt32(args, 0));
  if (buffer >= 0) SetReal(result, buffer);  // the buffer is the script's now
}

}  // namespace

void GifWriter_Register() {
  struct Entry {
    const char* name;
    vm::BuiltinFn fn;
    int32_t argc;
  };
  static const Entry kEntries[] = {{"gif_add_surface", F_GifAddSurface, 3},
                                   {"gif_save", F_GifSave, 2},
                                   {"gif_save_buffer", F_GifSaveBuffer, 1},
                                   {"gif_open", F_GifOpen, -1}};
  for (const Entry& e : kEntries) {
    int32_t id = -1;
    if (vm::FunctionFind(e.name, &id)) vm::Builtin_SetFunction(id, e.fn);
    else vm::FunctionAdd(e.name, e.fn, e.argc);
  }
}

void GifWriter_Reset() {
  for (GifSlot& s : Writers()) {
    int error = 0;
    if (s.gif != nullptr) EGifCloseFile(s.gif, &error);
    Buffer_Free(s.buffer);
  }
  Writers().clear();
}
