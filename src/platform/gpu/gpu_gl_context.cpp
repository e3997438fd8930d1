// The OpenGL device's life: the context, its start and re-creation, the window surface and the back buffer.
#include "platform/gpu/gpu_gl_internal.h"

namespace gpu {

// --- start -------------------------------------------------------------------------------------------

// A software rasteriser keeps the window's pixels blue first. Single-sampled 8-bit targets kept in
// the same order (GL picks the storage from the unsized format and the pixel order given) make
// the present and the copies between targets plain memory copies instead of drawn quads; reads,
// uploads and sampling still see RGBA.
bool BlueFirst(const TextureDesc& desc) {
  // Reads g_device unchecked, so a device must exist. Multisampled targets are left out, as are
  // formats other than RGBA8 and plain textures that are never drawn to.
  return g_device->info.software && desc.format == Format::RGBA8 && desc.renderTarget && desc.samples <= 1;
}
// Works on whichever texture is bound to GL_TEXTURE_2D, so bind first. The null pointer allocates
// the level without uploading pixels.
void SpecifyBlueFirst(int level, int width, int height) {
  GL(glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr));
}

// Makes or resizes the offscreen back buffer. The texture and framebuffer names are created once
// and kept, and a resize only respecifies the storage. A call with the current size returns early
// and leaves the pixels alone, while a real resize loses them. Sizes below 1 become 1, so a 0x0
// request yields a 1x1 buffer.
void MakeBackBuffer(int width, int height) {
  Device& d = *g_device;
  width = std::max(1, width);
  height = std::max(1, height);
  if (d.backTexture && d.backWidth == width && d.backHeight == height) return;
  if (!d.backTexture) {
    GL(glGenTextures(1, &d.backTexture));
    GL(glGenFramebuffers(1, &d.backFbo));
  }
  BindForEdit(d.backTexture);
  if (d.info.software)
    SpecifyBlueFirst(0, width, height);
  else
    GL(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr));
  // Only level 0 exists. With GL's default maximum level, a mipmapping filter would treat the
  // texture as incomplete.
  GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0));
  // Attaching needs this framebuffer bound for drawing, so the caller's binding is remembered and
  // put back afterwards.
  GLuint previous = d.cache.drawFbo;
  BindDrawFbo(d.backFbo);
  GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d.backTexture, 0));
  BindDrawFbo(previous);
  d.backWidth = width;
  d.backHeight = height;
}

// Puts GL into the state the cache describes (GL defaults plus the layer's fixed settings).
void ResetState() {
  Device& d = *g_device;
  // The cache returns to its defaults first, and the calls below bring GL into line with it. Cache
  // and context must agree, or a later state change could be skipped as already done.
  d.cache = Cache{};
  // Rows are tightly packed. GL's default alignment of 4 would pad a 3-byte row to 4 bytes and
  // skew uploads and readbacks.
  GL(glPixelStorei(GL_PACK_ALIGNMENT, 1));
  GL(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
  GL(glEnable(GL_SCISSOR_TEST));  // the scissor is always on
  GL(glFrontFace(GL_CW));         // front faces are clockwise on screen
  GL(glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE));
  d.cache.clipOrigin = GL_UPPER_LEFT;
  GL(glDepthFunc(GL_LESS));
  GL(glDepthMask(GL_TRUE));
  // A sampler object bound to a unit overrides the texture's own filter and wrap settings. New
  // names overwrite the array, so old samplers must already be deleted, as ReleaseAllObjects does.
  GL(glGenSamplers(kSamplerSlots, d.samplers));
  for (int i = 0; i < kSamplerSlots; ++i) {
    GLuint s = d.samplers[i];
    const SamplerDesc& desc = d.cache.sampler[i];
    GL(glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR));
    GL(glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
    GL(glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
    GL(glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
    GL(glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE));
    GL(glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, desc.lodBias));
    GL(glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, desc.minLod));
    GL(glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, desc.maxLod));
    GL(glBindSampler(i, s));
  }
}

// Shared by Start and Recreate, and expects a Device with options set and no live objects. Every
// failure leaves backend null, so IsStarted reports false, and fills both the stored error and the
// message.
bool StartContext(std::string* message) {
  Device& d = *g_device;
  std::string call;
  uint32_t code = 0;
  d.backend = d.options.window ? CreateWindowContext(d.options.window, &call, &code)
                               : CreateSurfacelessContext(&call, &code);
  if (!d.backend) {
    SetError(call.c_str(), code);
    char text[256];
    snprintf(text, sizeof text, "no OpenGL context could be made (%s failed, code 0x%x)", call.c_str(), code);
    *message = text;
    return false;
  }
  // epoxy encodes the version as major * 10 + minor, so 3.3 is 33 and a 3.1 context is refused
  // with the text "3.1".
  const int version = epoxy_gl_version();
  if (version < 33) {
    SetError("epoxy_gl_version", static_cast<uint32_t>(version));
    *message = "OpenGL 3.3 core is required; the context offers " + std::to_string(version / 10) +
               "." + std::to_string(version % 10);
    d.backend.reset();
    return false;
  }
  // Clip control became core in 4.5, so older contexts need the extension. ResetState calls
  // glClipControl unconditionally, hence the check before it.
  if (version < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control")) {
    SetError("GL_ARB_clip_control", 0);
    *message = "OpenGL extension GL_ARB_clip_control is required and missing";
    d.backend.reset();
    return false;
  }
  d.hasAnisotropy = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                    epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
  d.hasFormatQuery = version >= 42 || epoxy_has_gl_extension("GL_ARB_internalformat_query");
  d.hasS3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
  d.hasBptc = version >= 42 || epoxy_has_gl_extension("GL_ARB_texture_compression_bptc");
  d.info.renderer = reinterpret_cast<const char*>(GL(glGetString(GL_RENDERER)));
  d.info.vendor = reinterpret_cast<const char*>(GL(glGetString(GL_VENDOR)));
  d.info.version = reinterpret_cast<const char*>(GL(glGetString(GL_VERSION)));
  const std::string& r = d.info.renderer;
  // Must be known before MakeBackBuffer runs below, because it decides the storage's pixel order.
  d.info.software = r.find("llvmpipe") != std::string::npos ||
                    r.find("softpipe") != std::string::npos || r.find("swrast") != std::string::npos;
  d.info.surfaceless = !d.backend->HasWindow();
  GLint maxSize = 0;
  GL(glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize));
  // Caps the reported limit: a driver offering 32768 is reported as 16384, while 8192 stays 8192.
  d.info.maxTextureSize = std::min(maxSize, 16384);
  ResetState();
  GL(glGenTextures(1, &d.nullTexture));
  BindForEdit(d.nullTexture);
  const uint32_t transparent = 0;
  GL(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &transparent));
  GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0));
  if (d.info.surfaceless) MakeBackBuffer(d.options.width, d.options.height);
  // Advances only on a successful start, so a changed number tells callers that objects from the
  // earlier context are gone.
  d.generation = ++g_generation;
  TextureId none[4] = {0, 0, 0, 0};
  d.targets.fill(1);  // force the first bind
  SetRenderTargets(none, 0);
  SetViewport(0, 0, static_cast<float>(BackBufferWidth()), static_cast<float>(BackBufferHeight()), 0, 1);
  SetScissor(0, 0, BackBufferWidth(), BackBufferHeight());
  return true;
}

// --- life ----------------------------------------------------------------------------------------------------

bool Start(const StartOptions& options, std::string* message) {
  std::string ignored;
  if (!message) message = &ignored;
  // Starting again replaces the running device, and the old one is gone even if the new start
  // fails.
  if (g_device) Shutdown();
  g_device = new Device;
  g_device->options = options;
  if (!StartContext(message)) {
    // The error lives inside the Device, so it is copied out before the delete for LastError to
    // return.
    g_noDeviceError = g_device->error;
    delete g_device;
    g_device = nullptr;
    return false;
  }
  return true;
}

void Shutdown() {
  if (!g_device) return;
  ReleaseAllObjects();
  delete g_device;
  g_device = nullptr;
}

// A Device can exist without a context, for example after a failed Recreate, so both are tested.
bool IsStarted() { return g_device && g_device->backend; }

void* NativeContext() { return IsStarted() ? g_device->backend.get() : nullptr; }
const Error& LastError() { return g_device ? g_device->error : g_noDeviceError; }
const Info& GetInfo() {
  static const Info none;
  return g_device ? g_device->info : none;
}
uint32_t Generation() { return g_device ? g_device->generation : 0; }
uint64_t CallCount() { return g_calls; }
// Reading GL's error flag also clears it, so the same error is not reported twice.
uint32_t PollGLError() { return IsStarted() ? glGetError() : 0; }

// Zero is also the answer when there is no context or no way to ask, so it does not prove that the
// context is healthy.
uint32_t ResetStatus() {
  if (!IsStarted()) return 0;
  if (epoxy_gl_version() >= 45) return GL(glGetGraphicsResetStatus());
  if (epoxy_has_gl_extension("GL_ARB_robustness")) return GL(glGetGraphicsResetStatusARB());
  return 0;
}

// Deletes the GL objects, then the context, but keeps the Device with its options and back buffer
// size, which Recreate reads next. A second call returns at once because backend is null.
void ReleaseAllObjects() {
  if (!IsStarted()) return;
  Device& d = *g_device;
  // GL deletes act on the current context, so ours has to be current first.
  d.backend->MakeCurrent();
  for (auto& [id, layout] : d.layouts) DeleteVertexArrays(layout, 0);
  for (auto& [key, fbo] : d.fbos) GL(glDeleteFramebuffers(1, &fbo));
  for (auto& [id, t] : d.textures) {
    if (t.textureFbo) GL(glDeleteFramebuffers(1, &t.textureFbo));
    if (t.resolveFbo) GL(glDeleteFramebuffers(1, &t.resolveFbo));
    if (t.renderbuffer) GL(glDeleteRenderbuffers(1, &t.renderbuffer));
    GL(glDeleteTextures(1, &t.texture));
  }
  for (auto& [id, b] : d.buffers) GL(glDeleteBuffers(1, &b.buffer));
  if (d.quadIndices) GL(glDeleteBuffers(1, &d.quadIndices));
  d.quadIndices = 0;
  for (auto& [id, p] : d.programs) GL(glDeleteProgram(p.program));
  GL(glDeleteSamplers(kSamplerSlots, d.samplers));
  if (d.backTexture) GL(glDeleteTextures(1, &d.backTexture));
  if (d.nullTexture) GL(glDeleteTextures(1, &d.nullTexture));
  d.nullTexture = 0;
  for (TextureId& t : d.stageTexture) t = 0;
  if (d.backFbo) GL(glDeleteFramebuffers(1, &d.backFbo));
  if (d.mirror.spare) GL(glDeleteTextures(1, &d.mirror.spare));
  if (d.mirror.fbo) GL(glDeleteFramebuffers(1, &d.mirror.fbo));
  d.mirror = Device::Mirror{};
  GL(glFinish());
  d.pendingCount = 0;
  d.layouts.clear();
  d.fbos.clear();
  d.textures.clear();
  d.buffers.clear();
  d.programs.clear();
  d.backTexture = d.backFbo = 0;
  d.vertexBuffer = 0;
  d.layout = 0;
  // Comes last, since every delete above needs the context.
  d.backend.reset();
}

bool Recreate(std::string* message) {
  std::string ignored;
  if (!message) message = &ignored;
  if (!g_device) {
    *message = "the gpu layer was never started";
    return false;
  }
  ReleaseAllObjects();
  // Without a window, StartContext sizes the buffer from the options, so the latest size is
  // carried over: started at 640x480 and resized to 800x600, it comes back at 800x600.
  if (g_device->options.window == nullptr) {
    g_device->options.width = std::max(1, g_device->backWidth);
    g_device->options.height = std::max(1, g_device->backHeight);
  }
  g_device->backWidth = g_device->backHeight = 0;
  return StartContext(message);
}

// Bit n set means n samples are supported: counts 2, 4 and 8 give 4 + 16 + 256 = 0x114. Single
// sampling is never listed, and zero means no multisampling.
uint32_t SampleCountMask(Format format) {
  if (!IsStarted()) return 0;
  const FormatGL& f = FormatInfo(format);
  if (!f.internal || f.blockBytes) return 0;
  uint32_t mask = 0;
  if (g_device->hasFormatQuery) {
    GLint count = 0;
    GL(glGetInternalformativ(GL_RENDERBUFFER, f.internal, GL_NUM_SAMPLE_COUNTS, 1, &count));
    std::vector<GLint> samples(std::max(count, 1));
    if (count > 0) GL(glGetInternalformativ(GL_RENDERBUFFER, f.internal, GL_SAMPLES, count, samples.data()));
    for (GLint i = 0; i < count; ++i)
      if (samples[i] > 1 && samples[i] < 32) mask |= 1u << samples[i];
  } else {
    GLint max = 0;
    GL(glGetIntegerv(GL_MAX_SAMPLES, &max));
    // Without a per-format query, powers of two up to the context's general limit are assumed.
    // Stopping below 32 keeps the shift inside the mask.
    for (int n = 2; n <= max && n < 32; n *= 2) mask |= 1u << n;
  }
  return mask;
}

bool FormatSupported(Format format, bool renderTarget) {
  if (!IsStarted() || format == Format::None || format >= Format::Count) return false;
  // Block-compressed formats can be sampled but not drawn to, so a render target request fails
  // even when the extension is there.
  if (format == Format::BC1 || format == Format::BC2 || format == Format::BC3)
    return !renderTarget && g_device->hasS3tc;
  if (format == Format::BC7) return !renderTarget && g_device->hasBptc;
  return true;
}

// --- back buffer ---------------------------------------------------------------------------------------

void ResizeBackBuffer(int width, int height) {
  if (!IsStarted()) return;
  if (g_device->info.surfaceless) {
    MakeBackBuffer(width, height);
  } else {
    // The window system sizes the real surface, so only the numbers are kept, as a fallback for
    // when DrawableSize gives no answer.
    g_device->backWidth = width;
    g_device->backHeight = height;
  }
  // Five zero ids mean the back buffer is the current target, so the cached target height must
  // follow the new size.
  if (g_device->targets == std::array<TextureId, 5>{}) g_device->targetHeight = BackBufferHeight();
}

int BackBufferWidth() {
  if (!IsStarted()) return 0;
  int w = 0, h = 0;
  if (g_device->backend->DrawableSize(&w, &h)) return w;
  return g_device->backWidth;
}
int BackBufferHeight() {
  if (!IsStarted()) return 0;
  int w = 0, h = 0;
  if (g_device->backend->DrawableSize(&w, &h)) return h;
  return g_device->backHeight;
}

void Present(int swapInterval) {
  if (!IsStarted()) return;
  MirrorEnd();
  if (g_device->info.surfaceless) {
    // There is nothing to swap without a window; the flush submits the queued commands without
    // waiting for them.
    GL(glFlush());
  } else {
    ++g_calls;
    g_device->backend->Swap(swapInterval);
  }
}

}  // namespace gpu
