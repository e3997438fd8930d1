// The OpenGL device's shared state: its object tables, the GL state cache, the call counter and
// the cached binds every job file uses. Private to gpu_gl_*.cpp.
#pragma once

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <map>
#include <unordered_map>

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_internal.h"

namespace gpu {

// A count for tests; only its moving is read, so it counts on for the process.
inline uint64_t g_calls = 0;
// Every GL call goes through here so that CallCount sees it.
#ifdef GPU_TRACE_ERRORS
// Debugging aid: every call followed by glGetError, failures printed with the call's text.
template <typename F>
auto Traced(F f, const char* text) {
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    if (GLenum e = glGetError()) fprintf(stderr, "GL error 0x%x in %s\n", e, text);
  } else {
    auto r = f();
    if (GLenum e = glGetError()) fprintf(stderr, "GL error 0x%x in %s\n", e, text);
    return r;
  }
}
#define GL(call) (++g_calls, Traced([&] { return call; }, #call))
#else
#define GL(call) (++g_calls, call)
#endif

struct FormatGL {
  GLenum internal, format, type;
  int bytes;       // per pixel, 0 for block formats
  int blockBytes;  // per 4 x 4 block
};

inline constexpr FormatGL kFormats[] = {
    {0, 0, 0, 0, 0},                                                    // None
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0},                        // RGBA8
    {GL_R16F, GL_RED, GL_HALF_FLOAT, 2, 0},                             // R16F
    {GL_R32F, GL_RED, GL_FLOAT, 4, 0},                                  // R32F
    {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, 0},           // RGBA4
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, 0},                            // R8
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, 0},                            // RG8
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, 0},                         // RGBA16F
    {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, 0},                             // RGBA32F
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 0, 8},                     // BC1
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 0, 16},                    // BC2
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 0, 16},                    // BC3
    {GL_COMPRESSED_RGBA_BPTC_UNORM, 0, 0, 0, 16},                       // BC7
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, 0},  // D24S8
};
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == static_cast<size_t>(Format::Count));

inline const FormatGL& FormatInfo(Format f) {
  return kFormats[static_cast<size_t>(f) < static_cast<size_t>(Format::Count) ? static_cast<size_t>(f) : 0];
}

struct TextureRec {
  TextureDesc desc;
  GLuint texture = 0;       // sampled texture (also the resolve destination)
  GLuint renderbuffer = 0;  // multisampled drawing buffer, 0 when single-sampled
  GLuint textureFbo = 0;    // the texture alone: read-back and resolve destination
  GLuint resolveFbo = 0;    // the renderbuffer alone: resolve source
  // A whole-texture clear not sent yet: sent when the pixels are next used, dropped when they are
  // all replaced first (see PendClear).
  bool colourPending = false, depthPending = false, stencilPending = false;
  float clearColour[4] = {0, 0, 0, 0};
  float clearDepth = 0;
  uint8_t clearStencil = 0;
};
struct BufferRec {
  GLuint buffer = 0;
  BufferKind kind = BufferKind::Vertex;
  size_t size = 0;
};
struct ProgramRec {
  GLuint program = 0;
  ProgramInfo info;
  bool mirrors = false;  // writes its colour to draw buffer 1 as well (see PatchForMirror)
};
struct LayoutElement {
  InputElement element;
  int location = -1;  // -1: feeds nothing in the program
};
struct LayoutRec {
  std::vector<LayoutElement> elements;
  std::map<std::pair<BufferId, int>, GLuint> arrays;  // (buffer, stride) -> vertex array
};

// What GL currently holds, so that equal requests make no call.
struct Cache {
  bool blend = false;
  GLenum blendSrc = GL_ONE, blendDst = GL_ZERO, blendSrcA = GL_ONE, blendDstA = GL_ZERO;
  GLenum blendEq = GL_FUNC_ADD, blendEqA = GL_FUNC_ADD;
  uint8_t colourMask = 0xF;
  float blendColour[4] = {0, 0, 0, 0};
  bool depthTest = false, depthMask = true;
  GLenum depthFunc = GL_LESS;
  bool stencilTest = false;
  GLenum stencilFunc = GL_ALWAYS;
  int stencilRef = 0;
  GLuint stencilRead = 0xFF, stencilWrite = 0xFF;
  GLenum stencilFail = GL_KEEP, stencilZFail = GL_KEEP, stencilPass = GL_KEEP;
  bool wireframe = false, cull = false;
  GLenum cullFace = GL_BACK;
  GLint viewport[4] = {0, 0, 0, 0};
  float depthRange[2] = {0, 1};
  GLint scissor[4] = {0, 0, 0, 0};
  GLenum clipOrigin = GL_LOWER_LEFT;
  GLuint drawFbo = 0, readFbo = 0;
  GLuint program = 0, vertexArray = 0;
  int activeUnit = 0;
  GLuint unitTexture[kSamplerSlots] = {};
  SamplerDesc sampler[kSamplerSlots];
  GLuint uniformBinding[2 * kUniformSlotsPerStage] = {};
};

struct Device {
  StartOptions options;
  std::unique_ptr<ContextBackend> backend;
  Info info;
  Error error;
  Cache cache;
  uint32_t generation = 0;
  bool hasAnisotropy = false, hasFormatQuery = false, hasS3tc = false, hasBptc = false;
  GLuint samplers[kSamplerSlots] = {};
  GLuint nullTexture = 0;               // 1 x 1 transparent black: what an empty stage samples
  TextureId stageTexture[kSamplerSlots] = {};  // what the stages should sample, bound at draw
  // Surfaceless back buffer.
  GLuint backTexture = 0, backFbo = 0;
  int backWidth = 0, backHeight = 0;
  // Requested viewport / scissor, top-left based; GL's values are derived per target.
  float viewport[6] = {0, 0, 0, 0, 0, 1};
  int scissor[4] = {0, 0, 0, 0};
  bool targetIsWindow = false;
  int targetHeight = 0;
  std::array<TextureId, 5> targets = {};
  std::map<std::array<TextureId, 5>, GLuint> fbos;
  std::unordered_map<uint32_t, TextureRec> textures;
  std::unordered_map<uint32_t, BufferRec> buffers;
  std::unordered_map<uint32_t, ProgramRec> programs;
  std::unordered_map<uint32_t, LayoutRec> layouts;
  // Textures with a clear not sent yet (few: the frame's targets).
  static constexpr int kMaxPending = 8;
  TextureId pending[kMaxPending] = {};
  int pendingCount = 0;
  GLuint quadIndices = 0;  // kIndexedQuads quads' indices, made at the first quad draw
  // MirrorTarget: while `intact`, the spare holds the same pixels as the source, drawn through
  // `fbo` (source, spare, depth); after the hand-over (`handed`) the spare's storage is the
  // destination's and the same framebuffer draws the destination with the source masked off.
  struct Mirror {
    TextureId source = 0, destination = 0;
    GLuint spare = 0;
    TextureDesc spareDesc;
    GLuint fbo = 0;
    GLuint fboColour = 0, fboSpare = 0, fboDepth = 0;  // what fbo has attached
    TextureId depth = 0;
    bool intact = false, handed = false, masked = false;
    bool spareClearPending = false;
    float spareClear[4] = {0, 0, 0, 0};
  } mirror;
  bool programMirrors = false;  // the current program's `mirrors`
  BufferId vertexBuffer = 0;
  int vertexStride = 0;
  size_t vertexOffset = 0;
  LayoutId layout = 0;
};

// Destroyed and made again with each game; the generation and ids below go on on purpose.
inline Device* g_device = nullptr;

// 16-bit indices reach 65,536 vertices; longer quad runs are drawn in parts by base vertex.
constexpr int kIndexedQuads = 16384;
// Both go on across games on purpose: ids are never reused, so ids and handles from before a
// re-creation stay stale. The no-device error is one text for the process.
inline uint32_t g_nextId = 1;
inline uint32_t g_generation = 0;
inline Error g_noDeviceError{0, "no device"};

inline void SetError(const char* call, uint32_t code) {
  if (!g_device) return;
  g_device->error.call = call;
  g_device->error.code = code;
}

template <typename T>
T* Find(std::unordered_map<uint32_t, T>& table, uint32_t id) {
  if (!g_device || id == 0) return nullptr;
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

// Helpers of the job files, used across them.
bool BlueFirst(const TextureDesc& desc);
void SpecifyBlueFirst(int level, int width, int height);
void MakeBackBuffer(int width, int height);
void ResetState();
bool StartContext(std::string* message);
GLuint CompileStage(GLenum kind, const char* text, StageResult* result);
int ComponentsOf(GLenum type);
bool IsSamplerType(GLenum type);
void Reflect(GLuint program, ProgramInfo* info);
GLuint FboFor(const std::array<TextureId, 5>& key);
GLuint TargetsFbo(const std::array<TextureId, 5>& key);
GLuint TextureFbo(TextureRec& rec);
void ForgetFbosOf(TextureId id);
void ForgetPending(TextureId id, TextureRec& rec);
void SendClear(TextureRec& rec, int slot);
void Settle(TextureId id);
bool BoundArea(int* width, int* height);
void SettleBound(bool draw);
bool PendClear(TextureId id, const float* colour, bool depth, bool stencil, float depthValue, uint8_t stencilValue);
bool CopyHeldClear(const TextureRec& src, TextureId destination, int width, int height);
bool MirrorRoomKey(const std::array<TextureId, 5>& key);
bool MirrorHandedKey(const std::array<TextureId, 5>& key);
void MirrorEnd();
bool MirrorBuild(const TextureRec& source, TextureId depthId);
void SendSpareClear();
bool MirrorHandOver(TextureId source, TextureId destination, int width, int height);
void DeleteVertexArrays(LayoutRec& layout, BufferId only);
GLenum BlendGL(uint8_t v);
GLenum BlendAlphaGL(uint8_t v);
GLenum BlendOpGL(uint8_t v);
GLenum StencilOpGL(uint8_t v);

// --- cached binds -------------------------------------------------------------------------------

inline void ApplyColourMask(uint8_t mask) {
  GL(glColorMask(mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1));
}
// Colour masks are context state, not framebuffer state: the mirror's masked source (draw buffer
// 0) is masked only while its framebuffer is bound for the destination.
inline void BindDrawFbo(GLuint fbo) {
  Device& d = *g_device;
  if (d.cache.drawFbo != fbo) {
    GL(glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo));
    d.cache.drawFbo = fbo;
  }
  const bool mask = d.mirror.handed && fbo == d.mirror.fbo && fbo != 0;
  if (mask != d.mirror.masked) {
    if (mask) {
      const uint8_t m = d.cache.colourMask;
      GL(glColorMaski(0, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE));
      GL(glColorMaski(1, m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1));
    } else {
      ApplyColourMask(d.cache.colourMask);
    }
    d.mirror.masked = mask;
  }
}
inline void BindReadFbo(GLuint fbo) {
  if (g_device->cache.readFbo != fbo) {
    GL(glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo));
    g_device->cache.readFbo = fbo;
  }
}
inline void UseProgram(GLuint program) {
  Device& d = *g_device;
  if (d.cache.program != program) {
    GL(glUseProgram(program));
    d.cache.program = program;
    d.programMirrors = false;
    for (const auto& [id, rec] : d.programs)
      if (rec.program == program) d.programMirrors = rec.mirrors;
  }
}
inline void BindVertexArray(GLuint array) {
  if (g_device->cache.vertexArray != array) {
    GL(glBindVertexArray(array));
    g_device->cache.vertexArray = array;
  }
}
inline void ActiveUnit(int unit) {
  if (g_device->cache.activeUnit != unit) {
    GL(glActiveTexture(GL_TEXTURE0 + unit));
    g_device->cache.activeUnit = unit;
  }
}
// Binds a texture for editing on the last unit; Draw binds every stage's texture again anyway.
inline void BindForEdit(GLuint texture) {
  const int unit = kSamplerSlots - 1;
  ActiveUnit(unit);
  if (g_device->cache.unitTexture[unit] != texture) {
    GL(glBindTexture(GL_TEXTURE_2D, texture));
    g_device->cache.unitTexture[unit] = texture;
  }
}

inline void SetEnable(GLenum cap, bool* cached, bool want) {
  if (*cached != want) {
    if (want)
      GL(glEnable(cap));
    else
      GL(glDisable(cap));
    *cached = want;
  }
}

// Applies the requested viewport and scissor to the current target, flipping for the window.
inline void ApplyViewportScissor() {
  Device& d = *g_device;
  GLint vp[4] = {static_cast<GLint>(d.viewport[0]), static_cast<GLint>(d.viewport[1]),
                 static_cast<GLint>(d.viewport[2]), static_cast<GLint>(d.viewport[3])};
  GLint sc[4] = {d.scissor[0], d.scissor[1], std::max(0, d.scissor[2]), std::max(0, d.scissor[3])};
  if (d.targetIsWindow) {
    vp[1] = d.targetHeight - vp[1] - vp[3];
    sc[1] = d.targetHeight - sc[1] - sc[3];
  }
  if (memcmp(vp, d.cache.viewport, sizeof vp) != 0) {
    GL(glViewport(vp[0], vp[1], vp[2], vp[3]));
    memcpy(d.cache.viewport, vp, sizeof vp);
  }
  if (d.cache.depthRange[0] != d.viewport[4] || d.cache.depthRange[1] != d.viewport[5]) {
    GL(glDepthRange(d.viewport[4], d.viewport[5]));
    d.cache.depthRange[0] = d.viewport[4];
    d.cache.depthRange[1] = d.viewport[5];
  }
  if (memcmp(sc, d.cache.scissor, sizeof sc) != 0) {
    GL(glScissor(sc[0], sc[1], sc[2], sc[3]));
    memcpy(d.cache.scissor, sc, sizeof sc);
  }
}

inline void SetClipOrigin(GLenum origin) {
  if (g_device->cache.clipOrigin != origin) {
    GL(glClipControl(origin, GL_ZERO_TO_ONE));
    g_device->cache.clipOrigin = origin;
  }
}

}  // namespace gpu
