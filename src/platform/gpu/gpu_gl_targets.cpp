// The OpenGL device's render targets: framebuffers, clears held back, the mirrored target, viewport and scissor.
#include "platform/gpu/gpu_gl_internal.h"

namespace gpu {

GLuint FboFor(const std::array<TextureId, 5>& key) {
  Device& d = *g_device;
  auto it = d.fbos.find(key);
  if (it != d.fbos.end()) return it->second;
  GLuint fbo = 0;
  GL(glGenFramebuffers(1, &fbo));
  BindDrawFbo(fbo);
  GLenum drawBuffers[4];
  bool anyColour = false;
  for (int i = 0; i < 4; ++i) {
    drawBuffers[i] = GL_NONE;
    TextureRec* rec = Find(d.textures, key[i]);
    if (!rec || rec->desc.depthStencil) continue;
    if (rec->renderbuffer)
      GL(glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER, rec->renderbuffer));
    else
      GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, rec->texture, 0));
    drawBuffers[i] = GL_COLOR_ATTACHMENT0 + i;
    anyColour = true;
  }
  if (TextureRec* rec = Find(d.textures, key[4]); rec && rec->desc.depthStencil) {
    if (rec->renderbuffer)
      GL(glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rec->renderbuffer));
    else
      GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, rec->texture, 0));
  }
  if (anyColour)
    GL(glDrawBuffers(4, drawBuffers));
  else
    GL(glDrawBuffer(GL_NONE));
  GLenum status = GL(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER));
  if (status != GL_FRAMEBUFFER_COMPLETE) SetError("glCheckFramebufferStatus", status);
  d.fbos[key] = fbo;
  return fbo;
}

bool MirrorRoomKey(const std::array<TextureId, 5>& key);
bool MirrorHandedKey(const std::array<TextureId, 5>& key);

// The framebuffer drawing into these targets: the mirror's while it stands in for them.
GLuint TargetsFbo(const std::array<TextureId, 5>& key) {
  Device& d = *g_device;
  if (key == std::array<TextureId, 5>{}) return d.info.surfaceless ? d.backFbo : 0;
  if (MirrorRoomKey(key) || MirrorHandedKey(key)) return d.mirror.fbo;
  return FboFor(key);
}

GLuint TextureFbo(TextureRec& rec) {
  if (!rec.textureFbo) {
    GL(glGenFramebuffers(1, &rec.textureFbo));
    const GLuint previous = g_device->cache.drawFbo;
    BindDrawFbo(rec.textureFbo);
    if (rec.desc.depthStencil) {
      GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, rec.texture, 0));
      GL(glDrawBuffer(GL_NONE));
      const GLuint previousRead = g_device->cache.readFbo;
      BindReadFbo(rec.textureFbo);
      GL(glReadBuffer(GL_NONE));
      BindReadFbo(previousRead);
    } else {
      // An object's draw and read buffers start at colour attachment 0.
      GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rec.texture, 0));
    }
    BindDrawFbo(previous);
  }
  return rec.textureFbo;
}

void ForgetFbosOf(TextureId id) {
  Device& d = *g_device;
  for (auto it = d.fbos.begin(); it != d.fbos.end();) {
    if (std::find(it->first.begin(), it->first.end(), id) != it->first.end()) {
      if (d.cache.drawFbo == it->second) BindDrawFbo(0), d.targets.fill(1);
      if (d.cache.readFbo == it->second) BindReadFbo(0);
      GL(glDeleteFramebuffers(1, &it->second));
      it = d.fbos.erase(it);
    } else {
      ++it;
    }
  }
}

// --- clears held back -------------------------------------------------------------------------------------
// A clear of a whole target texture is held until its pixels are next used: drawn into or with,
// read, copied from or partly written. A copy over the whole texture first makes it pointless
// (the application surface copied over the screen it cleared). Every clear sent keeps its order
// against the draws into that texture, so the pixels are the same as clearing at once.

void ForgetPending(TextureId id, TextureRec& rec) {
  Device& d = *g_device;
  rec.colourPending = rec.depthPending = rec.stencilPending = false;
  for (int i = 0; i < d.pendingCount; ++i)
    if (d.pending[i] == id) {
      d.pending[i] = d.pending[--d.pendingCount];
      break;
    }
}

// Sends the texture's held clear to draw buffer `slot` of the bound draw framebuffer (the texture's
// own when unbound).
void SendClear(TextureRec& rec, int slot) {
  Cache& c = g_device->cache;
  bool scissor = true;
  SetEnable(GL_SCISSOR_TEST, &scissor, false);
  if (rec.colourPending) {
    if (c.colourMask != 0xF) GL(glColorMaski(slot, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE));
    GL(glClearBufferfv(GL_COLOR, slot, rec.clearColour));
    if (c.colourMask != 0xF)
      GL(glColorMaski(slot, c.colourMask & 1, (c.colourMask >> 1) & 1, (c.colourMask >> 2) & 1, (c.colourMask >> 3) & 1));
  }
  if (rec.depthPending || rec.stencilPending) {
    if (rec.depthPending && !c.depthMask) GL(glDepthMask(GL_TRUE));
    if (rec.stencilPending && c.stencilWrite != 0xFF) GL(glStencilMask(0xFF));
    if (rec.depthPending && rec.stencilPending) {
      GL(glClearBufferfi(GL_DEPTH_STENCIL, 0, rec.clearDepth, rec.clearStencil));
    } else if (rec.depthPending) {
      GL(glClearBufferfv(GL_DEPTH, 0, &rec.clearDepth));
    } else {
      const GLint v = rec.clearStencil;
      GL(glClearBufferiv(GL_STENCIL, 0, &v));
    }
    if (rec.depthPending && !c.depthMask) GL(glDepthMask(GL_FALSE));
    if (rec.stencilPending && c.stencilWrite != 0xFF) GL(glStencilMask(c.stencilWrite));
  }
  SetEnable(GL_SCISSOR_TEST, &scissor, true);
}

// Sends a held clear through the texture's own framebuffer.
void Settle(TextureId id) {
  TextureRec* rec = Find(g_device->textures, id);
  if (!rec || !(rec->colourPending || rec->depthPending || rec->stencilPending)) return;
  Device& d = *g_device;
  const GLuint previous = d.cache.drawFbo;
  BindDrawFbo(TextureFbo(*rec));
  SendClear(*rec, 0);
  BindDrawFbo(previous);
  ForgetPending(id, *rec);
}

// The smallest size among the bound targets: what a clear of the bound framebuffer covers.
bool BoundArea(int* width, int* height) {
  Device& d = *g_device;
  bool any = false;
  for (TextureId id : d.targets)
    if (TextureRec* rec = Find(d.textures, id)) {
      *width = any ? std::min(*width, rec->desc.width) : rec->desc.width;
      *height = any ? std::min(*height, rec->desc.height) : rec->desc.height;
      any = true;
    }
  return any;
}

// Sends the held clears of the bound targets into the bound framebuffer (where what follows
// lands) and, for a draw, of the textures it samples; a draw with depth and stencil tests off
// leaves the depth buffer alone, so its clear can wait on.
void SettleBound(bool draw) {
  Device& d = *g_device;
  const bool depthUsed = !draw || d.cache.depthTest || d.cache.stencilTest;
  for (int i = d.pendingCount - 1; i >= 0; --i) {
    const TextureId id = d.pending[i];
    TextureRec* rec = Find(d.textures, id);
    if (!rec) {
      d.pending[i] = d.pending[--d.pendingCount];
      continue;
    }
    int slot = -1;
    for (int k = 0; k < 4; ++k)
      if (d.targets[k] == id) slot = k;
    if (depthUsed && d.targets[4] == id) slot = 0;
    if (slot >= 0) {
      int w = 0, h = 0;
      if (BoundArea(&w, &h) && w == rec->desc.width && h == rec->desc.height) {
        SendClear(*rec, slot);
        ForgetPending(id, *rec);
      } else {
        Settle(id);
      }
    } else if (draw &&
               std::find(std::begin(d.stageTexture), std::end(d.stageTexture), id) != std::end(d.stageTexture)) {
      Settle(id);
    }
  }
}

// Holds a clear of the bound target texture `id` when it covers the whole texture; false when it
// must be sent now (held clears of the bound targets then go first).
bool PendClear(TextureId id, const float* colour, bool depth, bool stencil, float depthValue, uint8_t stencilValue) {
  Device& d = *g_device;
  TextureRec* rec = Find(d.textures, id);
  int w = 0, h = 0;
  const bool whole = rec && !rec->renderbuffer && BoundArea(&w, &h) && w == rec->desc.width && h == rec->desc.height;
  const bool held = rec && (rec->colourPending || rec->depthPending || rec->stencilPending);
  // A depth-only or stencil-only clear completes a held one, or goes now.
  const bool complete = colour || (depth && stencil) || held;
  if (!whole || !complete || (!held && d.pendingCount == Device::kMaxPending)) {
    if (d.pendingCount) SettleBound(false);
    return false;
  }
  if (colour) memcpy(rec->clearColour, colour, sizeof rec->clearColour), rec->colourPending = true;
  if (depth) rec->clearDepth = depthValue, rec->depthPending = true;
  if (stencil) rec->clearStencil = stencilValue, rec->stencilPending = true;
  if (!held) d.pending[d.pendingCount++] = id;
  return true;
}

// A whole texture that holds only a held clear, copied over a whole destination of its format:
// the destination gets the clear instead (the same bytes). False: copy as usual.
bool CopyHeldClear(const TextureRec& src, TextureId destination, int width, int height) {
  Device& d = *g_device;
  if (width != src.desc.width || height != src.desc.height || src.renderbuffer) return false;
  if (destination == 0) {
    if (src.desc.format != Format::RGBA8 || width != BackBufferWidth() || height != BackBufferHeight()) return false;
    const GLuint previous = d.cache.drawFbo;
    BindDrawFbo(d.info.surfaceless ? d.backFbo : 0);
    TextureRec clear;
    clear.colourPending = true;
    memcpy(clear.clearColour, src.clearColour, sizeof clear.clearColour);
    SendClear(clear, 0);
    BindDrawFbo(previous);
    return true;
  }
  TextureRec* dst = Find(d.textures, destination);
  if (!dst || dst->renderbuffer || dst->desc.format != src.desc.format || dst->desc.width != width ||
      dst->desc.height != height)
    return false;
  if (!dst->colourPending && d.pendingCount == Device::kMaxPending) return false;
  if (!dst->colourPending) d.pending[d.pendingCount++] = destination;
  dst->colourPending = true;
  memcpy(dst->clearColour, src.clearColour, sizeof dst->clearColour);
  return true;
}

// --- mirrored target ------------------------------------------------------------------------------------
// On a software rasteriser every framebuffer switch ends a rendering pass, and a copy out of a
// target waits for its pass: drawing the application surface, copying it onto the screen and
// drawing the GUI over it costs two passes and a wait where one pass would do. MirrorTarget has the
// source's drawing also written into a spare (a second draw buffer written by the same program with
// the same blending, so the bytes are equal); the copy then hands the spare over as the
// destination's storage, and the destination is drawn through the same framebuffer with the
// source masked off, which keeps the pass going.

bool MirrorRoomKey(const std::array<TextureId, 5>& key) {
  const Device::Mirror& m = g_device->mirror;
  return m.intact && key[0] == m.source && !key[1] && !key[2] && !key[3] && key[4] == m.depth;
}
bool MirrorHandedKey(const std::array<TextureId, 5>& key) {
  const Device::Mirror& m = g_device->mirror;
  return m.handed && key[0] == m.destination && !key[1] && !key[2] && !key[3];
}
GLuint TargetsFbo(const std::array<TextureId, 5>& key);

// Stops mirroring; the targets go back to their own framebuffer.
void MirrorEnd() {
  Device& d = *g_device;
  Device::Mirror& m = d.mirror;
  const bool bound = m.fbo && d.cache.drawFbo == m.fbo;
  m.source = m.destination = m.depth = 0;
  m.intact = m.handed = m.spareClearPending = false;
  if (bound) BindDrawFbo(TargetsFbo(d.targets));
}

// Attaches source, spare and depth to the mirror framebuffer; false when it cannot be drawn.
bool MirrorBuild(const TextureRec& source, TextureId depthId) {
  Device& d = *g_device;
  Device::Mirror& m = d.mirror;
  const TextureRec* depth = depthId ? Find(d.textures, depthId) : nullptr;
  if (depthId && (!depth || !depth->desc.depthStencil || depth->renderbuffer)) return false;
  const GLuint depthTexture = depth ? depth->texture : 0;
  if (!m.fbo) GL(glGenFramebuffers(1, &m.fbo));
  if (m.fboColour != source.texture || m.fboSpare != m.spare || m.fboDepth != depthTexture) {
    const GLuint previous = d.cache.drawFbo;
    BindDrawFbo(m.fbo);
    GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source.texture, 0));
    GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, m.spare, 0));
    GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depthTexture, 0));
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    GL(glDrawBuffers(2, buffers));
    const GLenum status = GL(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER));
    BindDrawFbo(previous);
    m.fboColour = source.texture, m.fboSpare = m.spare, m.fboDepth = depthTexture;
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      m.fboColour = m.fboSpare = m.fboDepth = 0;
      return false;
    }
  }
  m.depth = depthId;
  return true;
}

// Sends the spare's held clear into the bound mirror framebuffer (draw buffer 1).
void SendSpareClear() {
  Device::Mirror& m = g_device->mirror;
  const uint8_t mask = g_device->cache.colourMask;
  bool scissor = true;
  SetEnable(GL_SCISSOR_TEST, &scissor, false);
  if (mask != 0xF) GL(glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE));
  GL(glClearBufferfv(GL_COLOR, 1, m.spareClear));
  if (mask != 0xF) GL(glColorMaski(1, mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1));
  SetEnable(GL_SCISSOR_TEST, &scissor, true);
  m.spareClearPending = false;
}

// The whole source copied onto the destination while the spare holds the same pixels: the spare
// becomes the destination's storage (and its old storage the next spare).
bool MirrorHandOver(TextureId source, TextureId destination, int width, int height) {
  Device& d = *g_device;
  Device::Mirror& m = d.mirror;
  if (!m.intact || m.spareClearPending || source != m.source || destination != m.destination) return false;
  TextureRec* dst = Find(d.textures, destination);
  if (!dst || width != dst->desc.width || height != dst->desc.height || dst->desc.width != m.spareDesc.width ||
      dst->desc.height != m.spareDesc.height || dst->desc.format != m.spareDesc.format)
    return false;
  ForgetPending(destination, *dst);  // all replaced
  std::swap(dst->texture, m.spare);
  const GLuint previous = d.cache.drawFbo;
  for (auto& [key, fbo] : d.fbos)
    for (int k = 0; k < 4; ++k)
      if (key[k] == destination) {
        BindDrawFbo(fbo);
        GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + k, GL_TEXTURE_2D, dst->texture, 0));
      }
  if (dst->textureFbo) {
    BindDrawFbo(dst->textureFbo);
    GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst->texture, 0));
  }
  m.intact = false;
  m.handed = true;
  if (previous == m.fbo) {
    BindDrawFbo(TargetsFbo(d.targets));
  } else {
    BindDrawFbo(previous);
    auto it = d.fbos.find(d.targets);
    if (MirrorHandedKey(d.targets) && it != d.fbos.end() && it->second == previous) BindDrawFbo(m.fbo);
  }
  return true;
}

void MirrorTarget(TextureId source, TextureId destination) {
  if (!IsStarted()) return;
  Device& d = *g_device;
  Device::Mirror& m = d.mirror;
  MirrorEnd();
  const TextureRec* src = Find(d.textures, source);
  const TextureRec* dst = Find(d.textures, destination);
  auto plain = [](const TextureRec& r) {
    return r.desc.renderTarget && !r.desc.depthStencil && r.desc.samples <= 1 && r.desc.levels == 1 && !r.renderbuffer &&
           FormatInfo(r.desc.format).bytes > 0;
  };
  if (!src || !dst || source == destination || !plain(*src) || !plain(*dst) || src->desc.width != dst->desc.width ||
      src->desc.height != dst->desc.height || src->desc.format != dst->desc.format)
    return;
  if (!m.spare || m.spareDesc.width != dst->desc.width || m.spareDesc.height != dst->desc.height ||
      m.spareDesc.format != dst->desc.format) {
    if (m.spare) GL(glDeleteTextures(1, &m.spare));
    GL(glGenTextures(1, &m.spare));
    BindForEdit(m.spare);
    const FormatGL& f = FormatInfo(dst->desc.format);
    if (BlueFirst(dst->desc))
      SpecifyBlueFirst(0, dst->desc.width, dst->desc.height);
    else
      GL(glTexImage2D(GL_TEXTURE_2D, 0, f.internal, dst->desc.width, dst->desc.height, 0, f.format, f.type, nullptr));
    GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0));
    m.spareDesc = dst->desc;
    m.fboSpare = 0;
  }
  m.source = source;
  m.destination = destination;
}

// --- targets ----------------------------------------------------------------------------------------------

void SetRenderTargets(const TextureId colour[4], TextureId depth) {
  if (!IsStarted()) return;
  Device& d = *g_device;
  std::array<TextureId, 5> key = {colour[0], colour[1], colour[2], colour[3], depth};
  for (auto& id : key)
    if (!Find(d.textures, id)) id = 0;
  if (key == d.targets) return;
  if (d.mirror.intact && !MirrorRoomKey(key) && std::find(key.begin(), key.end(), d.mirror.source) != key.end())
    MirrorEnd();  // the source drawn where the spare does not follow
  d.targets = key;
  bool none = key == std::array<TextureId, 5>{};
  if (none) {
    BindDrawFbo(d.info.surfaceless ? d.backFbo : 0);
    d.targetIsWindow = !d.info.surfaceless;
    d.targetHeight = BackBufferHeight();
  } else {
    BindDrawFbo(TargetsFbo(key));
    d.targetIsWindow = false;
    d.targetHeight = 0;
  }
  SetClipOrigin(d.targetIsWindow ? GL_LOWER_LEFT : GL_UPPER_LEFT);
  ApplyViewportScissor();
}

void SetViewport(float x, float y, float width, float height, float minDepth, float maxDepth) {
  if (!IsStarted()) return;
  float* v = g_device->viewport;
  v[0] = x, v[1] = y, v[2] = width, v[3] = height, v[4] = minDepth, v[5] = maxDepth;
  ApplyViewportScissor();
}

void SetScissor(int x, int y, int width, int height) {
  if (!IsStarted()) return;
  int* s = g_device->scissor;
  s[0] = x, s[1] = y, s[2] = width, s[3] = height;
  ApplyViewportScissor();
}

void ClearColour(int slot, const float rgba[4]) {
  if (!IsStarted() || slot < 0 || slot > 3) return;
  Device& d = *g_device;
  Device::Mirror& m = d.mirror;
  if (m.handed && d.cache.drawFbo == m.fbo) MirrorEnd();  // the destination cleared through its own framebuffer
  const bool mirrored = m.intact && m.fbo && d.cache.drawFbo == m.fbo;
  if (mirrored && slot != 0) return;  // no target there: nothing to clear (draw buffer 1 is the spare)
  if (PendClear(d.targets[slot], rgba, false, false, 0, 0)) {
    if (slot == 0 && !mirrored && m.source && !m.intact && !m.handed && d.targets[0] == m.source && !d.targets[1] &&
        !d.targets[2] && !d.targets[3]) {
      // The source wholly cleared: from here the spare can follow it.
      if (TextureRec* rec = Find(d.textures, m.source); rec && MirrorBuild(*rec, d.targets[4])) {
        m.intact = true;
        BindDrawFbo(m.fbo);
      }
    }
    if (m.intact && d.cache.drawFbo == m.fbo) {
      memcpy(m.spareClear, rgba, sizeof m.spareClear);
      m.spareClearPending = true;
    }
    return;
  }
  Cache& c = d.cache;
  bool scissor = true;
  SetEnable(GL_SCISSOR_TEST, &scissor, false);
  for (int s : {slot, mirrored ? 1 : -1}) {
    if (s < 0) continue;
    if (c.colourMask != 0xF) GL(glColorMaski(s, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE));
    GL(glClearBufferfv(GL_COLOR, s, rgba));
    if (c.colourMask != 0xF)
      GL(glColorMaski(s, c.colourMask & 1, (c.colourMask >> 1) & 1, (c.colourMask >> 2) & 1, (c.colourMask >> 3) & 1));
  }
  if (mirrored) m.spareClearPending = false;
  SetEnable(GL_SCISSOR_TEST, &scissor, true);
}

void ClearDepthStencil(bool depth, bool stencil, float depthValue, uint8_t stencilValue) {
  if (!IsStarted() || (!depth && !stencil)) return;
  // After the hand-over the mirror framebuffer's depth is the source's, not the destination's.
  if (g_device->mirror.handed && g_device->cache.drawFbo == g_device->mirror.fbo) MirrorEnd();
  if (PendClear(g_device->targets[4], nullptr, depth, stencil, depthValue, stencilValue)) return;
  Cache& c = g_device->cache;
  bool scissor = true;
  SetEnable(GL_SCISSOR_TEST, &scissor, false);
  if (depth && !c.depthMask) GL(glDepthMask(GL_TRUE));
  if (stencil && c.stencilWrite != 0xFF) GL(glStencilMask(0xFF));
  if (depth && stencil) {
    GL(glClearBufferfi(GL_DEPTH_STENCIL, 0, depthValue, stencilValue));
  } else if (depth) {
    GL(glClearBufferfv(GL_DEPTH, 0, &depthValue));
  } else {
    GLint s = stencilValue;
    GL(glClearBufferiv(GL_STENCIL, 0, &s));
  }
  if (depth && !c.depthMask) GL(glDepthMask(GL_FALSE));
  if (stencil && c.stencilWrite != 0xFF) GL(glStencilMask(c.stencilWrite));
  SetEnable(GL_SCISSOR_TEST, &scissor, true);
}

}  // namespace gpu
