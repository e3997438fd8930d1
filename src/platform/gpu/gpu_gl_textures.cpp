// The OpenGL device's textures: formats, creation, uploads, copies, resolves and read-back.
#include "platform/gpu/gpu_gl_internal.h"

namespace gpu {

// --- formats ---------------------------------------------------------------------------------------------

int FormatBytesPerPixel(Format format) { return FormatInfo(format).bytes; }
int FormatBlockBytes(Format format) { return FormatInfo(format).blockBytes; }
// Bytes in one tightly packed mip level; an empty or negative size gives 0. Compressed formats
// round both sides up to whole 4x4 blocks, so 5x5 pixels at 8 bytes a block take 2 * 2 * 8 = 32
// bytes, and a 1x1 level still takes one full block. The factors are widened to 64 bits before the
// multiplication, so a large level does not overflow int.
uint64_t FormatLevelBytes(Format format, int width, int height) {
  const FormatGL& f = FormatInfo(format);
  if (width <= 0 || height <= 0) return 0;
  if (f.blockBytes)
    return uint64_t((width + 3) / 4) * uint64_t((height + 3) / 4) * uint64_t(f.blockBytes);
  return uint64_t(width) * uint64_t(height) * uint64_t(f.bytes);
}

// --- textures -------------------------------------------------------------------------------------------

TextureId CreateTexture(const TextureDesc& descIn) {
  if (!IsStarted()) return 0;
  Device& d = *g_device;
  TextureDesc desc = descIn;
  // Depth targets get this format whatever the caller asked for. The change is made in the copy
  // that is stored, so later format lookups agree with the real storage.
  if (desc.depthStencil) desc.format = Format::D24S8;
  const FormatGL& f = FormatInfo(desc.format);
  if (!f.internal || desc.width <= 0 || desc.height <= 0 || desc.width > d.info.maxTextureSize ||
      desc.height > d.info.maxTextureSize || desc.levels < 1) {
    SetError("glTexImage2D", GL_INVALID_VALUE);
    return 0;
  }
  if (!FormatSupported(desc.format, desc.renderTarget)) {
    SetError("glTexImage2D", GL_INVALID_ENUM);
    return 0;
  }
  TextureRec rec;
  rec.desc = desc;
  GL(glGenTextures(1, &rec.texture));
  BindForEdit(rec.texture);
  int w = desc.width, h = desc.height;
  for (int level = 0; level < desc.levels; ++level) {
    if (f.blockBytes)
      GL(glCompressedTexImage2D(GL_TEXTURE_2D, level, f.internal, w, h, 0,
                                static_cast<GLsizei>(FormatLevelBytes(desc.format, w, h)), nullptr));
    else if (BlueFirst(desc))
      SpecifyBlueFirst(level, w, h);
    else
      GL(glTexImage2D(GL_TEXTURE_2D, level, f.internal, w, h, 0, f.format, f.type, nullptr));
    // Halves with a floor of 1, the sizes GL expects of a mip chain: 8x2 is followed by 4x1, 2x1
    // and 1x1.
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  // Only the levels that exist count for completeness: a one-level texture samples under any
  // mip filter.
  GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, desc.levels - 1));
  // A multisampled target has two storages: the renderbuffer holds the samples, and the plain
  // texture made above receives them in ResolveTexture. Anything else is recorded with one sample,
  // even if more were asked for.
  if (desc.samples > 1 && (desc.renderTarget || desc.depthStencil)) {
    GL(glGenRenderbuffers(1, &rec.renderbuffer));
    GL(glBindRenderbuffer(GL_RENDERBUFFER, rec.renderbuffer));
    GL(glRenderbufferStorageMultisample(GL_RENDERBUFFER, desc.samples, f.internal, desc.width, desc.height));
  } else {
    rec.desc.samples = 1;
  }
  // GL reports a failed allocation through its error flag, not a return value, so this check has
  // to come before the id is handed out.
  GLenum err = glGetError();
  if (err != GL_NO_ERROR) {
    SetError("glTexImage2D", err);
    if (rec.renderbuffer) GL(glDeleteRenderbuffers(1, &rec.renderbuffer));
    GL(glDeleteTextures(1, &rec.texture));
    return 0;
  }
  TextureId id = g_nextId++;
  d.textures.emplace(id, rec);
  if (desc.renderTarget || desc.depthStencil) {
    // Targets start empty (zero), not with whatever the driver left in the memory.
    TextureRec& r = d.textures[id];
    // The draw and read bindings are noted before anything here rebinds them, and put back at the
    // end, so creating a target in the middle of a frame does not redirect later draws.
    const GLuint previous = d.cache.drawFbo;
    bool scissor = true;
    // Clears obey the scissor box, which could leave part of the target uncleared. The test is
    // switched on again afterwards without asking for its earlier state: on is taken as the
    // resting state here.
    SetEnable(GL_SCISSOR_TEST, &scissor, false);
    const GLuint readPrevious = d.cache.readFbo;
    BindDrawFbo(TextureFbo(r));
    const float zero[4] = {0, 0, 0, 0};
    auto clear = [&] {
      if (desc.depthStencil) {
        // glClearBuffer obeys the write masks, so they are opened for the clear. This bypasses
        // d.cache, which keeps the wanted values and supplies them when the masks are put back.
        if (!d.cache.depthMask) GL(glDepthMask(GL_TRUE));
        if (d.cache.stencilWrite != 0xFF) GL(glStencilMask(0xFF));
        // Depth is cleared to 0.0 like the rest, not to GL's usual default of 1.0.
        GL(glClearBufferfi(GL_DEPTH_STENCIL, 0, 0.0f, 0));
        if (!d.cache.depthMask) GL(glDepthMask(GL_FALSE));
        if (d.cache.stencilWrite != 0xFF) GL(glStencilMask(d.cache.stencilWrite));
      } else {
        if (d.cache.colourMask != 0xF) GL(glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE));
        GL(glClearBufferfv(GL_COLOR, 0, zero));
        // One bit per channel, red lowest: a mask of 0x5 puts back red and blue as writable, green
        // and alpha as not.
        if (d.cache.colourMask != 0xF)
          GL(glColorMaski(0, d.cache.colourMask & 1, (d.cache.colourMask >> 1) & 1, (d.cache.colourMask >> 2) & 1,
                          (d.cache.colourMask >> 3) & 1));
      }
    };
    clear();
    // The first clear went to the texture; the samples live in separate storage and need their
    // own. In the key, slots 0 to 3 are colour targets and slot 4 is depth-stencil.
    if (r.renderbuffer) {
      std::array<TextureId, 5> key = {};
      key[desc.depthStencil ? 4 : 0] = id;
      BindDrawFbo(FboFor(key));
      clear();
    }
    SetEnable(GL_SCISSOR_TEST, &scissor, true);
    BindDrawFbo(previous);
    BindReadFbo(readPrevious);
  }
  return id;
}

// An unknown id is ignored. References to the texture are dropped first, then the GL objects, and
// the record last, because rec is used up to that point.
void DestroyTexture(TextureId texture) {
  if (!g_device) return;
  TextureRec* rec = Find(g_device->textures, texture);
  if (!rec) return;
  Device& d = *g_device;
  Device::Mirror& m = d.mirror;
  if (texture == m.source || texture == m.destination || texture == m.depth) MirrorEnd();
  if (rec->texture == m.fboColour || rec->texture == m.fboSpare || rec->texture == m.fboDepth)
    m.fboColour = m.fboSpare = m.fboDepth = 0;  // attached again at the next use
  ForgetPending(texture, *rec);
  ForgetFbosOf(texture);
  for (TextureId& t : d.stageTexture)
    if (t == texture) t = 0;
  // The cache is keyed by GL name, and GL may give a deleted name to the next texture. A stale
  // entry would then match the new texture and its bind could be skipped.
  for (int unit = 0; unit < kSamplerSlots; ++unit)
    if (d.cache.unitTexture[unit] == rec->texture) {
      ActiveUnit(unit);
      GL(glBindTexture(GL_TEXTURE_2D, 0));
      d.cache.unitTexture[unit] = 0;
    }
  for (GLuint* fbo : {&rec->textureFbo, &rec->resolveFbo})
    if (*fbo) {
      // GL itself falls back to framebuffer 0 when a bound one is deleted. Binding 0 first keeps
      // the cached binding in step with that.
      if (d.cache.readFbo == *fbo) BindReadFbo(0);
      if (d.cache.drawFbo == *fbo) BindDrawFbo(0), d.targets.fill(1);
      GL(glDeleteFramebuffers(1, fbo));
    }
  if (rec->renderbuffer) GL(glDeleteRenderbuffers(1, &rec->renderbuffer));
  GL(glDeleteTextures(1, &rec->texture));
  d.textures.erase(texture);
}

bool TextureExists(TextureId texture) { return g_device && Find(g_device->textures, texture); }

// Writes one rectangle of one level; a rowBytes of 0 means tightly packed rows. Null data, an
// unknown id, a missing level or a rectangle that leaves the level gives false before any texture
// state is touched.
bool UploadTexture(TextureId texture, int level, int x, int y, int width, int height,
                   const void* data, size_t rowBytes) {
  if (!g_device) return false;
  TextureRec* rec = Find(g_device->textures, texture);
  if (!rec || !data || level < 0 || level >= rec->desc.levels || width <= 0 || height <= 0) return false;
  // Size of this level: a texture 100 wide has 100 >> 3 = 12 at level 3, and never less than 1.
  const int lw = std::max(1, rec->desc.width >> level), lh = std::max(1, rec->desc.height >> level);
  if (x < 0 || y < 0 || x + width > lw || y + height > lh) return false;
  if (texture == g_device->mirror.source) MirrorEnd();
  // Work still held back for the texture must land before the new pixels; done later, it would
  // overwrite them.
  Settle(texture);
  const FormatGL& f = FormatInfo(rec->desc.format);
  BindForEdit(rec->texture);
  if (rec->desc.depthStencil) {
    // Callers keep depth in the low 24 bits and stencil above; GL wants depth high.
    const size_t pitch = rowBytes ? rowBytes : size_t(width) * 4;
    if (pitch < size_t(width) * 4 || pitch % 4) return false;
    std::vector<uint32_t> words(size_t(width) * size_t(height));
    for (int r = 0; r < height; ++r) {
      const auto* row = static_cast<const uint8_t*>(data) + size_t(r) * pitch;
      for (int i = 0; i < width; ++i) {
        uint32_t w;
        memcpy(&w, row + size_t(i) * 4, 4);
        // Rotates left by 8 bits: stencil 0x12 over depth 0xABCDEF, 0x12ABCDEF, becomes
        // 0xABCDEF12. The result goes to a tight copy, so the caller's data stays unchanged and
        // its row padding is gone.
        words[size_t(r) * size_t(width) + size_t(i)] = (w << 8) | (w >> 24);
      }
    }
    GL(glTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, f.format, f.type, words.data()));
  } else if (f.blockBytes) {
    // Compressed data is taken for a whole level only, as tightly packed blocks.
    if (x != 0 || y != 0 || width != lw || height != lh) return false;
    GL(glCompressedTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, lw, lh, f.internal,
                                 static_cast<GLsizei>(FormatLevelBytes(rec->desc.format, lw, lh)), data));
  } else {
    const size_t tight = size_t(width) * f.bytes;
    GLint rowLength = 0;
    // GL counts the row length in pixels, so the pitch must be a whole number of them: 64 bytes at
    // 4 bytes a pixel gives 16. It is global state and goes back to 0 after the upload, or the
    // next one would be read with the wrong stride.
    if (rowBytes != 0 && rowBytes != tight) {
      if (rowBytes % f.bytes) return false;
      rowLength = static_cast<GLint>(rowBytes / f.bytes);
    }
    if (rowLength) GL(glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength));
    GL(glTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, f.format, f.type, data));
    if (rowLength) GL(glPixelStorei(GL_UNPACK_ROW_LENGTH, 0));
  }
  return true;
}

// Copies the samples of a multisampled target into its plain texture. Textures without a
// renderbuffer have nothing to resolve and return at once.
void ResolveTexture(TextureId texture) {
  if (!g_device) return;
  TextureRec* rec = Find(g_device->textures, texture);
  if (!rec || !rec->renderbuffer) return;
  Device& d = *g_device;
  if (!rec->resolveFbo) {
    GL(glGenFramebuffers(1, &rec->resolveFbo));
    BindReadFbo(rec->resolveFbo);
    GLenum attachment = rec->desc.depthStencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
    GL(glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, attachment, GL_RENDERBUFFER, rec->renderbuffer));
    // With no colour attachment the read buffer must be none, or GL 3.3 counts the framebuffer as
    // incomplete for reading.
    if (rec->desc.depthStencil) GL(glReadBuffer(GL_NONE));
  }
  GLuint destination = TextureFbo(*rec);
  BindReadFbo(rec->resolveFbo);
  GLuint previousDraw = d.cache.drawFbo;
  BindDrawFbo(destination);
  bool scissor = true;
  SetEnable(GL_SCISSOR_TEST, &scissor, false);  // blits are scissored too
  const GLbitfield mask = rec->desc.depthStencil ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT;
  // Both rectangles are the same size because GL does not scale a multisampled blit, and depth and
  // stencil can only be blitted with GL_NEAREST.
  GL(glBlitFramebuffer(0, 0, rec->desc.width, rec->desc.height, 0, 0, rec->desc.width,
                       rec->desc.height, mask, GL_NEAREST));
  SetEnable(GL_SCISSOR_TEST, &scissor, true);
  BindDrawFbo(previousDraw);
}

// Copies the top-left width x height pixels of a colour texture into another one, or into the back
// buffer when destination is 0. Two shortcuts are tried before the real blit, and each ends the
// call when it answers true.
bool CopyTexture(TextureId source, TextureId destination, int width, int height) {
  if (!IsStarted() || width <= 0 || height <= 0 || source == destination) return false;
  Device& d = *g_device;
  TextureRec* src = Find(d.textures, source);
  if (!src || src->desc.depthStencil || FormatInfo(src->desc.format).blockBytes) return false;
  if (width > src->desc.width || height > src->desc.height) return false;
  if (src->colourPending && CopyHeldClear(*src, destination, width, height)) {
    if (source == d.mirror.source || destination == d.mirror.source) MirrorEnd();
    return true;
  }
  if (MirrorHandOver(source, destination, width, height)) return true;
  if (destination == d.mirror.source) MirrorEnd();
  GLuint drawFbo = 0;
  int destHeight = 0;
  bool flip = false;
  if (destination == 0) {
    if (width > BackBufferWidth() || height > BackBufferHeight()) return false;
    destHeight = BackBufferHeight();
    if (d.info.surfaceless) drawFbo = d.backFbo;
    else flip = true;  // the window is bottom-up
  } else {
    TextureRec* dst = Find(d.textures, destination);
    // A multisampled destination is refused: the blit would reach only its plain texture, and the
    // next resolve would replace that with the old samples.
    if (!dst || dst->desc.depthStencil || dst->renderbuffer || FormatInfo(dst->desc.format).blockBytes) return false;
    if (width > dst->desc.width || height > dst->desc.height) return false;
    if (width == dst->desc.width && height == dst->desc.height) ForgetPending(destination, *dst);  // all replaced
    else Settle(destination);
    drawFbo = TextureFbo(*dst);
  }
  Settle(source);
  BindReadFbo(TextureFbo(*src));
  const GLuint previousDraw = d.cache.drawFbo;
  BindDrawFbo(drawFbo);
  bool scissor = true;
  SetEnable(GL_SCISSOR_TEST, &scissor, false);
  const uint8_t mask = d.cache.colourMask;
  if (mask != 0xF) GL(glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE));
  // The destination's y runs backwards to turn the image over: 100 rows into a window 600 high go
  // to y 600 down to 500, so the first row ends up at the top.
  if (flip)
    GL(glBlitFramebuffer(0, 0, width, height, 0, destHeight, width, destHeight - height, GL_COLOR_BUFFER_BIT,
                         GL_NEAREST));
  else
    GL(glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST));
  if (mask != 0xF) GL(glColorMaski(0, mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1));
  SetEnable(GL_SCISSOR_TEST, &scissor, true);
  BindDrawFbo(previousDraw);
  return true;
}

// Reads a rectangle into dst with the top row first; texture 0 is the back buffer, read as RGBA8.
// A dstRowBytes of 0 means tight rows, and a larger pitch must be a whole number of pixels.
bool ReadPixels(TextureId texture, int x, int y, int width, int height, void* dst, size_t dstRowBytes) {
  if (!IsStarted() || !dst || width <= 0 || height <= 0 || x < 0 || y < 0) return false;
  Device& d = *g_device;
  Format format = Format::RGBA8;
  GLuint fbo = 0;
  int fullWidth = 0, fullHeight = 0;
  bool flip = false;
  if (texture == 0) {
    fullWidth = BackBufferWidth();
    fullHeight = BackBufferHeight();
    if (d.info.surfaceless) {
      fbo = d.backFbo;
    } else {
      flip = true;
    }
  } else {
    // Held-back work is carried out first, so that the read sees it.
    Settle(texture);
    TextureRec* rec = Find(d.textures, texture);
    if (!rec) return false;
    format = rec->desc.format;
    if (FormatInfo(format).blockBytes) return false;
    fullWidth = rec->desc.width;
    fullHeight = rec->desc.height;
    fbo = TextureFbo(*rec);
  }
  if (x + width > fullWidth || y + height > fullHeight) return false;
  const FormatGL& f = FormatInfo(format);
  const size_t tight = size_t(width) * f.bytes;
  const size_t pitch = dstRowBytes ? dstRowBytes : tight;
  if (pitch < tight || pitch % f.bytes) return false;
  BindReadFbo(fbo);
  if (fbo == 0) GL(glReadBuffer(GL_BACK));
  const GLint rowLength = pitch != tight ? static_cast<GLint>(pitch / f.bytes) : 0;
  if (rowLength) GL(glPixelStorei(GL_PACK_ROW_LENGTH, rowLength));
  // In a bottom-up window the rectangle is counted from the other end: 100 rows at y 10 of 600
  // start at 600 - 10 - 100 = 490.
  GL(glReadPixels(x, flip ? fullHeight - y - height : y, width, height, f.format, f.type, dst));
  if (rowLength) GL(glPixelStorei(GL_PACK_ROW_LENGTH, 0));
  auto* bytes = static_cast<uint8_t*>(dst);
  if (flip) {
    std::vector<uint8_t> row(tight);
    // Those rows arrive bottom first and are swapped in place from the outside in. With 5 rows, 0
    // swaps with 4 and 1 with 3, and row 2 stays. Only the tight part moves, so the caller's
    // padding bytes are kept.
    for (int r = 0; r < height / 2; ++r) {
      uint8_t* a = bytes + size_t(r) * pitch;
      uint8_t* b = bytes + size_t(height - 1 - r) * pitch;
      memcpy(row.data(), a, tight);
      memcpy(a, b, tight);
      memcpy(b, row.data(), tight);
    }
  }
  if (format == Format::D24S8) {
    // GL keeps depth in the high 24 bits and stencil in the low 8; callers get depth low.
    for (int r = 0; r < height; ++r) {
      auto* words = reinterpret_cast<uint32_t*>(bytes + size_t(r) * pitch);
      // The reverse of the rotation in UploadTexture: 0xABCDEF12 becomes 0x12ABCDEF.
      for (int i = 0; i < width; ++i) words[i] = (words[i] >> 8) | (words[i] << 24);
    }
  }
  return true;
}

}  // namespace gpu
