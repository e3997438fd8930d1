// The device over OpenGL 3.3 core: object tables, the GL state cache and every GL call.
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
namespace {

// A count for tests; only its moving is read.
uint64_t g_calls = 0;
// Every GL call goes through here so that CallCount sees it.
#ifdef GPU_TRACE_ERRORS
// Debugging aid: every call followed by glGetError, failures printed with the call's text.
template <typename F>
auto Traced(F f, const char* text) {
  // A void call has no value to keep in a variable, so the branch is picked at compile time from
  // the lambda's return type. `decltype` does not run the lambda; the wrapped call happens exactly
  // once in either branch.
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    if (GLenum e = glGetError()) fprintf(stderr, "GL error 0x%x in %s\n", e, text);
  } else {
    auto r = f();
    // The result is stored before the error check, so a failing call still hands its value back to
    // the caller and the macro behaves the same in both builds.
    if (GLenum e = glGetError()) fprintf(stderr, "GL error 0x%x in %s\n", e, text);
    return r;
  }
}
// The lambda captures by reference, so out parameters such as `&count` or `&shader` are written in
// the caller's own variables. The comma expression yields the call's value, which lets the macro
// stand on the right of an assignment.
#define GL(call) (++g_calls, Traced([&] { return call; }, #call))
#else
// An expression, not a statement: its value is that of the wrapped call, so `GLuint shader =
// GL(glCreateShader(kind))` works, and a void call can stand alone under an unbraced `if`.
#define GL(call) (++g_calls, call)
#endif

// One row of the format table. `internal` is how GL stores the texture, while `format` and `type`
// describe the caller's memory in uploads and read-backs. Block formats leave those two at 0,
// since the compressed calls take the internal format and a byte count instead. Code here tells
// the two kinds apart by testing `blockBytes`.
struct FormatGL {
  GLenum internal, format, type;
  int bytes;       // per pixel, 0 for block formats
  int blockBytes;  // per 4 x 4 block
};

// The index is the numeric value of `Format`, so the rows must stay in the order of that enum. A
// new format needs its row at the matching place.
const FormatGL kFormats[] = {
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
// This catches a missing or surplus row at build time. It compares counts only, so two rows in
// swapped order would still build.
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == static_cast<size_t>(Format::Count));

// A value outside the enum falls back to row 0, whose `internal` is 0. CreateTexture and
// SampleCountMask test for that and refuse, so a bad format does not read past the table.
const FormatGL& FormatInfo(Format f) {
  return kFormats[static_cast<size_t>(f) < static_cast<size_t>(Format::Count) ? static_cast<size_t>(f) : 0];
}

// The GL names belonging to one texture id. The record holds plain numbers without a destructor,
// so copying it is harmless and erasing it frees nothing in GL: DestroyTexture and
// ReleaseAllObjects delete the names explicitly.
struct TextureRec {
  TextureDesc desc;
  GLuint texture = 0;       // sampled texture (also the resolve destination)
  // While this is set, draws into the texture land here and `texture` keeps its old pixels until
  // ResolveTexture copies them over. `desc.samples` is set back to 1 when no renderbuffer was
  // made.
  GLuint renderbuffer = 0;  // multisampled drawing buffer, 0 when single-sampled
  // Made by TextureFbo at the first request. When MirrorHandOver changes `texture`, it has to
  // attach the new name here too.
  GLuint textureFbo = 0;    // the texture alone: read-back and resolve destination
  GLuint resolveFbo = 0;    // the renderbuffer alone: resolve source
  // A whole-texture clear not sent yet: sent when the pixels are next used, dropped when they are
  // all replaced first (see PendClear).
  bool colourPending = false, depthPending = false, stencilPending = false;
  // The three clear values mean something only while their pending flag is set; a later whole
  // clear simply overwrites them.
  float clearColour[4] = {0, 0, 0, 0};
  float clearDepth = 0;
  uint8_t clearStencil = 0;
};
// A GL buffer with the two facts later calls need: the kind picks the bind target, and the size
// bounds writes as well as the number of vertices Draw may read.
struct BufferRec {
  GLuint buffer = 0;
  BufferKind kind = BufferKind::Vertex;
  size_t size = 0;
};
// A linked program and what Reflect read from it. GetProgramInfo hands out a pointer to `info`
// inside the map's node, which stays valid when other programs are added, until this program is
// destroyed.
struct ProgramRec {
  GLuint program = 0;
  ProgramInfo info;
  bool mirrors = false;  // writes its colour to draw buffer 1 as well (see PatchForMirror)
};
// A caller's element joined to the attribute location found by name when the layout was created.
struct LayoutElement {
  InputElement element;
  int location = -1;  // -1: feeds nothing in the program
};
// The elements of a layout and the vertex arrays built from them. The arrays are made by Draw at
// the first use of each pair, not when the layout is created.
struct LayoutRec {
  std::vector<LayoutElement> elements;
  // A vertex array remembers its buffer and stride, so both are in the key. The byte offset is
  // not: Draw turns it into a first vertex, so moving through one buffer reuses the same array.
  std::map<std::pair<BufferId, int>, GLuint> arrays;  // (buffer, stride) -> vertex array
};

// What GL currently holds, so that equal requests make no call.
struct Cache {
  // ResetState assigns a default Cache without sending most of these values, so each default has
  // to equal the state of a new GL context. A changed default here without a matching GL call
  // would make the first equal request be skipped wrongly.
  bool blend = false;
  GLenum blendSrc = GL_ONE, blendDst = GL_ZERO, blendSrcA = GL_ONE, blendDstA = GL_ZERO;
  GLenum blendEq = GL_FUNC_ADD, blendEqA = GL_FUNC_ADD;
  // Bit 0 is red, bit 1 green, bit 2 blue, bit 3 alpha. This is the mask asked for by the blend
  // state; temporary changes around clears and the mirror's closed draw buffer 0 are not recorded
  // here.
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
  // The values as sent, after any flip for the window. The request itself lives in Device, so
  // changing the target can lead to different numbers here for the same request.
  GLint viewport[4] = {0, 0, 0, 0};
  float depthRange[2] = {0, 1};
  GLint scissor[4] = {0, 0, 0, 0};
  GLenum clipOrigin = GL_LOWER_LEFT;
  // 0 stands for the default framebuffer, which is the window when there is one.
  GLuint drawFbo = 0, readFbo = 0;
  GLuint program = 0, vertexArray = 0;
  int activeUnit = 0;
  // The GL texture really bound on each unit. Device::stageTexture holds what the caller wants
  // there; Draw brings the two together.
  GLuint unitTexture[kSamplerSlots] = {};
  SamplerDesc sampler[kSamplerSlots];
  // The vertex stage's slots come first and the pixel stage's follow, so with N slots per stage
  // pixel slot 2 is entry N + 2. SetUniformBuffer and SetProgramBlockSlot must use the same
  // numbering.
  GLuint uniformBinding[2 * kUniformSlotsPerStage] = {};
};

// Everything that belongs to one started device. Recreate keeps this object, and with it the
// options, and refills the context-bound part; Shutdown deletes it.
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
  // The size of the surfaceless back buffer. With a window it is the fallback used when the
  // backend cannot tell its drawable size.
  int backWidth = 0, backHeight = 0;
  // Requested viewport / scissor, top-left based; GL's values are derived per target.
  float viewport[6] = {0, 0, 0, 0, 0, 1};
  int scissor[4] = {0, 0, 0, 0};
  // True only while the default framebuffer of a window is the target. It turns on the vertical
  // flip in ApplyViewportScissor and selects the lower-left clip origin.
  bool targetIsWindow = false;
  int targetHeight = 0;
  // Four colour ids, then the depth id at index 4; all zero means the back buffer. Places that
  // unbind the framebuffer behind the caller's back fill it with 1, so that the next
  // SetRenderTargets does not take its early return.
  std::array<TextureId, 5> targets = {};
  // One framebuffer per set of targets, made by FboFor. ForgetFbosOf drops the entries that name a
  // texture being destroyed.
  std::map<std::array<TextureId, 5>, GLuint> fbos;
  std::unordered_map<uint32_t, TextureRec> textures;
  std::unordered_map<uint32_t, BufferRec> buffers;
  std::unordered_map<uint32_t, ProgramRec> programs;
  std::unordered_map<uint32_t, LayoutRec> layouts;
  // Textures with a clear not sent yet (few: the frame's targets).
  static constexpr int kMaxPending = 8;
  // Ids of textures with a pending flag set, in no particular order: removal moves the last entry
  // into the gap. An id appears at most once, since it is added only when nothing was held for
  // that texture.
  TextureId pending[kMaxPending] = {};
  int pendingCount = 0;
  GLuint quadIndices = 0;  // kIndexedQuads quads' indices, made at the first quad draw
  // MirrorTarget: while `intact`, the spare holds the same pixels as the source, drawn through
  // `fbo` (source, spare, depth); after the hand-over (`handed`) the spare's storage is the
  // destination's and the same framebuffer draws the destination with the source masked off.
  struct Mirror {
    // MirrorTarget sets these two and that only arms the mirror: both flags are false. ClearColour
    // makes it `intact`, MirrorHandOver turns that into `handed`, and MirrorEnd goes back to
    // nothing.
    TextureId source = 0, destination = 0;
    // A texture without an id, so callers cannot reach it. It outlives MirrorEnd and is reused for
    // the next mirror of the same size and format.
    GLuint spare = 0;
    TextureDesc spareDesc;
    GLuint fbo = 0;
    // Compared with the wanted textures by MirrorBuild, so an unchanged set costs no attach calls.
    // Zeroing them forces a new attachment, which is needed once one of these names has been
    // deleted.
    GLuint fboColour = 0, fboSpare = 0, fboDepth = 0;  // what fbo has attached
    TextureId depth = 0;
    bool intact = false, handed = false, masked = false;
    // The spare's counterpart of a held clear. It is kept apart from the `pending` list because
    // the spare has no texture id.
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
Device* g_device = nullptr;

// 16-bit indices reach 65,536 vertices; longer quad runs are drawn in parts by base vertex.
constexpr int kIndexedQuads = 16384;
// One counter serves textures, buffers, programs and layouts, so an id of one kind is not found in
// the table of another. It starts at 1, which leaves 0 free to mean none.
uint32_t g_nextId = 1;  // never reused, so ids from before a re-creation stay stale
uint32_t g_generation = 0;
// What LastError returns while there is no device. A failed Start copies its error here before the
// device is deleted, so the reason can still be read.
Error g_noDeviceError{0, "no device"};

void SetError(const char* call, uint32_t code) {
  // Only the latest failure is kept, and a later success does not clear it, so LastError is
  // meaningful right after a call that reported failure.
  if (!g_device) return;
  g_device->error.call = call;
  g_device->error.code = code;
}

template <typename T>
T* Find(std::unordered_map<uint32_t, T>& table, uint32_t id) {
  // Id 0 and unknown ids give null, so callers need one test for both. The returned pointer
  // survives later insertions into the table, because unordered_map does not move its nodes, but
  // not the erasure of that entry.
  if (!g_device || id == 0) return nullptr;
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

// --- cached binds -------------------------------------------------------------------------------

void ApplyColourMask(uint8_t mask) {
  // For example mask 5 opens red and blue: bits 0 and 2 are set, bits 1 and 3 are not. glColorMask
  // sets all draw buffers at once, which also undoes a mask set for a single buffer.
  GL(glColorMask(mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1));
}
// Colour masks are context state, not framebuffer state: the mirror's masked source (draw buffer
// 0) is masked only while its framebuffer is bound for the destination.
void BindDrawFbo(GLuint fbo) {
  // Draw framebuffers are bound through here and nowhere else in this code. A direct
  // glBindFramebuffer would leave both the cached name and the mirror's mask behind.
  Device& d = *g_device;
  if (d.cache.drawFbo != fbo) {
    GL(glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo));
    d.cache.drawFbo = fbo;
  }
  // Worked out even when the framebuffer was already bound, because `handed` may have changed
  // since: MirrorHandOver sets the flag and then calls this to have the source closed.
  const bool mask = d.mirror.handed && fbo == d.mirror.fbo && fbo != 0;
  if (mask != d.mirror.masked) {
    if (mask) {
      const uint8_t m = d.cache.colourMask;
      GL(glColorMaski(0, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE));
      // Draw buffer 1 holds the destination's storage after the hand-over, so the requested mask
      // applies to it alone.
      GL(glColorMaski(1, m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1));
    } else {
      ApplyColourMask(d.cache.colourMask);
    }
    d.mirror.masked = mask;
  }
}
void BindReadFbo(GLuint fbo) {
  if (g_device->cache.readFbo != fbo) {
    GL(glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo));
    g_device->cache.readFbo = fbo;
  }
}
// The program is looked up by its GL name on a change, to learn whether it writes draw buffer 1.
// Program 0 matches no record and leaves the flag false. DestroyProgram calls this with 0 first,
// so a reused GL name is not mistaken for the bound one.
void UseProgram(GLuint program) {
  Device& d = *g_device;
  if (d.cache.program != program) {
    GL(glUseProgram(program));
    d.cache.program = program;
    d.programMirrors = false;
    for (const auto& [id, rec] : d.programs)
      if (rec.program == program) d.programMirrors = rec.mirrors;
  }
}
void BindVertexArray(GLuint array) {
  if (g_device->cache.vertexArray != array) {
    GL(glBindVertexArray(array));
    g_device->cache.vertexArray = array;
  }
}
void ActiveUnit(int unit) {
  if (g_device->cache.activeUnit != unit) {
    GL(glActiveTexture(GL_TEXTURE0 + unit));
    g_device->cache.activeUnit = unit;
  }
}
// Binds a texture for editing on the last unit; Draw binds every stage's texture again anyway.
void BindForEdit(GLuint texture) {
  // The last unit is disturbed and left so, with the cache kept true. Editing therefore costs no
  // restore, and Draw puts the right texture back when that stage needs it.
  const int unit = kSamplerSlots - 1;
  ActiveUnit(unit);
  if (g_device->cache.unitTexture[unit] != texture) {
    GL(glBindTexture(GL_TEXTURE_2D, texture));
    g_device->cache.unitTexture[unit] = texture;
  }
}

// The cached value is passed by address, so one helper serves every switch. For the scissor test
// callers pass a local `true`, because that test has no cache field: it is on except inside a
// clear or a blit.
void SetEnable(GLenum cap, bool* cached, bool want) {
  if (*cached != want) {
    if (want)
      GL(glEnable(cap));
    else
      GL(glDisable(cap));
    *cached = want;
  }
}

// Applies the requested viewport and scissor to the current target, flipping for the window.
void ApplyViewportScissor() {
  // The one place where requested rectangles become GL values. It runs when a rectangle changes
  // and also when the target changes, since the flip depends on the target.
  Device& d = *g_device;
  // The cast cuts the fraction off: a viewport at 10.7 starts at 10.
  GLint vp[4] = {static_cast<GLint>(d.viewport[0]), static_cast<GLint>(d.viewport[1]),
                 static_cast<GLint>(d.viewport[2]), static_cast<GLint>(d.viewport[3])};
  // Negative sizes become 0, because glScissor rejects them with an error and would keep the old
  // rectangle.
  GLint sc[4] = {d.scissor[0], d.scissor[1], std::max(0, d.scissor[2]), std::max(0, d.scissor[3])};
  if (d.targetIsWindow) {
    // GL counts window rows from the bottom. In a target 600 high, a rectangle at y 100 and 200
    // high starts at 600 - 100 - 200 = 300 from the bottom.
    vp[1] = d.targetHeight - vp[1] - vp[3];
    sc[1] = d.targetHeight - sc[1] - sc[3];
  }
  // The comparison uses the final values, so a new target height is noticed even though the
  // request itself did not change.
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

void SetClipOrigin(GLenum origin) {
  // The depth convention stays at zero to one in every call; only the origin varies, between the
  // window and textures.
  if (g_device->cache.clipOrigin != origin) {
    GL(glClipControl(origin, GL_ZERO_TO_ONE));
    g_device->cache.clipOrigin = origin;
  }
}

// --- start -------------------------------------------------------------------------------------------

// A software rasteriser keeps the window's pixels blue first. Single-sampled 8-bit targets kept in
// the same order (GL picks the storage from the unsized format and the pixel order given) make
// the present and the copies between targets plain memory copies instead of drawn quads; reads,
// uploads and sampling still see RGBA.
bool BlueFirst(const TextureDesc& desc) {
  // The answer must be the same for a destination and for the spare made for it, since
  // MirrorHandOver exchanges their storage. MirrorTarget therefore asks with the destination's
  // description.
  return g_device->info.software && desc.format == Format::RGBA8 && desc.renderTarget && desc.samples <= 1;
}
void SpecifyBlueFirst(int level, int width, int height) {
  GL(glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr));
}

void MakeBackBuffer(int width, int height) {
  Device& d = *g_device;
  // A framebuffer attachment of size zero is incomplete, so a zero or negative request becomes 1.
  width = std::max(1, width);
  height = std::max(1, height);
  // An unchanged size keeps the texture and its pixels. A new size specifies the storage again,
  // after which the old contents are gone.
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
  GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0));
  // The attachment is set on the draw binding, so the caller's framebuffer is remembered and put
  // back; a resize in the middle of a frame does not move later draws elsewhere.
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
  // Right only on a context that was just made: what is not sent below is assumed to be at GL's
  // default. It also forgets every bind, so it has to run before the first cached bind of the new
  // context.
  d.cache = Cache{};
  // Rows are packed without padding. With GL's default of 4, a row of three R8 pixels would be
  // taken as four bytes and each following row would be shifted.
  GL(glPixelStorei(GL_PACK_ALIGNMENT, 1));
  GL(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
  GL(glEnable(GL_SCISSOR_TEST));  // the scissor is always on
  GL(glFrontFace(GL_CW));         // front faces are clockwise on screen
  GL(glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE));
  // The cache starts at GL's own default, lower left, so the value sent just above has to be
  // recorded by hand.
  d.cache.clipOrigin = GL_UPPER_LEFT;
  GL(glDepthFunc(GL_LESS));
  GL(glDepthMask(GL_TRUE));
  GL(glGenSamplers(kSamplerSlots, d.samplers));
  for (int i = 0; i < kSamplerSlots; ++i) {
    GLuint s = d.samplers[i];
    // SetSamplerState sends just the differences from this default description. The values sent
    // below must therefore be what a default SamplerDesc maps to, or a first equal request would
    // be skipped while GL holds something else.
    const SamplerDesc& desc = d.cache.sampler[i];
    GL(glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR));
    GL(glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
    GL(glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
    GL(glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
    GL(glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE));
    GL(glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, desc.lodBias));
    GL(glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, desc.minLod));
    GL(glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, desc.maxLod));
    // One sampler object stays on each unit for the life of the context. It overrides the filter
    // and wrap settings of whatever texture is bound there, so textures here set no such
    // parameters.
    GL(glBindSampler(i, s));
  }
}

bool StartContext(std::string* message) {
  // Used by both Start and Recreate, so it must not count on fields being fresh: Recreate passes a
  // Device that has already been used. On failure the backend is gone and `message` says why.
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
  const int version = epoxy_gl_version();
  // epoxy gives the version as ten times the major number plus the minor: 33 is 3.3 and 45 is 4.5.
  if (version < 33) {
    SetError("epoxy_gl_version", static_cast<uint32_t>(version));
    *message = "OpenGL 3.3 core is required; the context offers " + std::to_string(version / 10) +
               "." + std::to_string(version % 10);
    // Dropping the backend makes IsStarted false, so the public calls that test it do nothing
    // afterwards instead of calling GL without a context.
    d.backend.reset();
    return false;
  }
  // Clip control became part of core OpenGL in 4.5; older contexts must offer the extension, since
  // ResetState and SetClipOrigin call it unconditionally.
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
  // The software rasterisers are recognised by the renderer's name. The flag has to be set before
  // the first texture or back buffer is made, because it decides their storage order through
  // BlueFirst and MakeBackBuffer.
  const std::string& r = d.info.renderer;
  d.info.software = r.find("llvmpipe") != std::string::npos ||
                    r.find("softpipe") != std::string::npos || r.find("swrast") != std::string::npos;
  d.info.surfaceless = !d.backend->HasWindow();
  GLint maxSize = 0;
  GL(glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize));
  d.info.maxTextureSize = std::min(maxSize, 16384);
  // Comes before the texture binds below, since it wipes the cache: run later, it would forget
  // which texture and unit are bound.
  ResetState();
  GL(glGenTextures(1, &d.nullTexture));
  BindForEdit(d.nullTexture);
  const uint32_t transparent = 0;
  GL(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &transparent));
  GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0));
  // The back buffer framebuffer must exist before SetRenderTargets below, which binds `backFbo`
  // for the empty set.
  if (d.info.surfaceless) MakeBackBuffer(d.options.width, d.options.height);
  // Counted only once a context is up and its base objects exist. A caller can compare it with a
  // remembered value to learn that its ids belong to an earlier context.
  d.generation = ++g_generation;
  TextureId none[4] = {0, 0, 0, 0};
  d.targets.fill(1);  // force the first bind
  // An all-zero set is also what a fresh Device holds. Had the targets not been filled with 1,
  // this call would return early and a surfaceless context would be left without its framebuffer
  // bound.
  SetRenderTargets(none, 0);
  SetViewport(0, 0, static_cast<float>(BackBufferWidth()), static_cast<float>(BackBufferHeight()), 0, 1);
  SetScissor(0, 0, BackBufferWidth(), BackBufferHeight());
  return true;
}

// --- programs -----------------------------------------------------------------------------------------

GLuint CompileStage(GLenum kind, const char* text, StageResult* result) {
  // Returns a shader the caller must delete, or 0 when compiling failed. The log is filled in both
  // cases, so warnings of a good compile are reported too.
  GLuint shader = GL(glCreateShader(kind));
  GL(glShaderSource(shader, 1, &text, nullptr));
  GL(glCompileShader(shader));
  GLint ok = 0, length = 0;
  GL(glGetShaderiv(shader, GL_COMPILE_STATUS, &ok));
  GL(glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length));
  result->ok = ok != 0;
  // GL's length includes the final zero byte. The string is made that long for GL to write into
  // and then cut at the first zero, so a log of length 1 ends up empty.
  result->log.assign(length > 0 ? length : 0, '\0');
  if (length > 0) {
    GL(glGetShaderInfoLog(shader, length, nullptr, result->log.data()));
    result->log.resize(strlen(result->log.c_str()));
  }
  if (!ok) {
    GL(glDeleteShader(shader));
    return 0;
  }
  return shader;
}

// Counts scalars, whatever their kind: a vec3 and an ivec3 both give 3, a mat4 gives 16. Types not
// listed count as 4.
int ComponentsOf(GLenum type) {
  switch (type) {
    case GL_FLOAT: case GL_INT: case GL_UNSIGNED_INT: return 1;
    case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_UNSIGNED_INT_VEC2: return 2;
    case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_UNSIGNED_INT_VEC3: return 3;
    case GL_FLOAT_VEC4: case GL_INT_VEC4: case GL_UNSIGNED_INT_VEC4: return 4;
    case GL_FLOAT_MAT4: return 16;
    default: return 4;
  }
}

bool IsSamplerType(GLenum type) {
  switch (type) {
    case GL_SAMPLER_2D: case GL_SAMPLER_2D_MULTISAMPLE: case GL_SAMPLER_2D_SHADOW:
    case GL_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_2D: case GL_SAMPLER_CUBE:
    case GL_SAMPLER_3D:
      return true;
    default:
      return false;
  }
}

// Fills the description of a linked program. The blocks are collected before the uniforms, because
// each uniform inside a block is added to the block found by its index.
void Reflect(GLuint program, ProgramInfo* info) {
  GLint count = 0;
  char name[256];
  GL(glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count));
  for (GLint i = 0; i < count; ++i) {
    GLint size = 0;
    GLenum type = 0;
    GL(glGetActiveAttrib(program, i, sizeof name, nullptr, &size, &type, name));
    // Built-in inputs such as gl_VertexID are listed as active too, but no vertex buffer feeds
    // them; kept in, they would make CreateInputLayout demand an element for them.
    if (strncmp(name, "gl_", 3) == 0) continue;
    ProgramInput input;
    input.name = name;
    input.location = GL(glGetAttribLocation(program, name));
    input.components = ComponentsOf(type);
    info->inputs.push_back(input);
  }
  GLint blocks = 0;
  GL(glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks));
  for (GLint b = 0; b < blocks; ++b) {
    // Blocks are pushed in GL's order, so the position in `info->blocks` is GL's block index.
    // SetProgramBlockSlot relies on that when it passes the index straight on.
    UniformBlock block;
    GL(glGetActiveUniformBlockName(program, b, sizeof name, nullptr, name));
    block.name = name;
    GLint value = 0;
    GL(glGetActiveUniformBlockiv(program, b, GL_UNIFORM_BLOCK_DATA_SIZE, &value));
    block.size = value;
    GL(glGetActiveUniformBlockiv(program, b, GL_UNIFORM_BLOCK_REFERENCED_BY_VERTEX_SHADER, &value));
    block.vertex = value != 0;
    GL(glGetActiveUniformBlockiv(program, b, GL_UNIFORM_BLOCK_REFERENCED_BY_FRAGMENT_SHADER, &value));
    block.pixel = value != 0;
    info->blocks.push_back(block);
  }
  GLint uniforms = 0;
  GL(glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms));
  for (GLint u = 0; u < uniforms; ++u) {
    GLint size = 0;
    GLenum type = 0;
    GL(glGetActiveUniform(program, u, sizeof name, nullptr, &size, &type, name));
    GLuint index = static_cast<GLuint>(u);
    GLint blockIndex = -1, offset = 0, arrayStride = 0, matrixStride = 0;
    GL(glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_BLOCK_INDEX, &blockIndex));
    // GL reports -1 for a uniform outside every block. Those are either samplers, set by unit, or
    // plain uniforms, set by location.
    if (blockIndex < 0) {
      if (IsSamplerType(type)) {
        ProgramSampler sampler;
        sampler.name = name;
        sampler.location = GL(glGetUniformLocation(program, name));
        info->samplers.push_back(sampler);
      } else if (size == 1) {
        // Only single values get here; an array outside a block has a size above 1 and is not
        // listed.
        ProgramUniform uniform;
        uniform.name = name;
        uniform.location = GL(glGetUniformLocation(program, name));
        uniform.components = ComponentsOf(type);
        uniform.glType = type;
        info->uniforms.push_back(uniform);
      }
      continue;
    }
    GL(glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset));
    GL(glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_ARRAY_STRIDE, &arrayStride));
    GL(glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_MATRIX_STRIDE, &matrixStride));
    BlockMember member;
    member.name = name;
    member.offset = offset;
    member.glType = type;
    const int components = ComponentsOf(type);
    // A matrix is taken as four columns, each at least 16 bytes apart, so a mat4 gives 64. Other
    // types take 4 bytes per component: a vec3 gives 12.
    const int element = components == 16 ? 4 * std::max(matrixStride, 16) : 4 * components;
    // The last array element is counted without its padding. A float array of four with a stride
    // of 16 gives 16 * 3 + 4 = 52, not 64.
    member.size = size > 1 ? arrayStride * (size - 1) + element : element;
    if (blockIndex < static_cast<GLint>(info->blocks.size()))
      info->blocks[blockIndex].members.push_back(member);
  }
  // GL may list the members in any order; sorting by offset puts them in the order they have in
  // memory.
  for (auto& block : info->blocks)
    std::sort(block.members.begin(), block.members.end(),
              [](const BlockMember& a, const BlockMember& b) { return a.offset < b.offset; });
}

GLuint FboFor(const std::array<TextureId, 5>& key) {
  // Finds or makes the framebuffer for a set of targets. Making one leaves it bound for drawing,
  // finding one does not, so callers have to bind the result themselves.
  Device& d = *g_device;
  auto it = d.fbos.find(key);
  if (it != d.fbos.end()) return it->second;
  GLuint fbo = 0;
  GL(glGenFramebuffers(1, &fbo));
  BindDrawFbo(fbo);
  GLenum drawBuffers[4];
  bool anyColour = false;
  for (int i = 0; i < 4; ++i) {
    // A slot without a usable colour texture stays GL_NONE, which keeps shader outputs and slots
    // aligned. Targets in slots 0 and 2 give attachment 0, none, attachment 2, none.
    drawBuffers[i] = GL_NONE;
    TextureRec* rec = Find(d.textures, key[i]);
    if (!rec || rec->desc.depthStencil) continue;
    // A multisampled target is drawn through its renderbuffer; its texture is filled later by
    // ResolveTexture.
    if (rec->renderbuffer)
      GL(glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER, rec->renderbuffer));
    else
      GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, rec->texture, 0));
    drawBuffers[i] = GL_COLOR_ATTACHMENT0 + i;
    anyColour = true;
  }
  // The key's depth entry counts only when it names a depth texture; otherwise the framebuffer
  // simply has no depth.
  if (TextureRec* rec = Find(d.textures, key[4]); rec && rec->desc.depthStencil) {
    if (rec->renderbuffer)
      GL(glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rec->renderbuffer));
    else
      GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, rec->texture, 0));
  }
  // A framebuffer with depth alone needs its draw buffer switched off, because a new one expects
  // colour at attachment 0.
  if (anyColour)
    GL(glDrawBuffers(4, drawBuffers));
  else
    GL(glDrawBuffer(GL_NONE));
  GLenum status = GL(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER));
  if (status != GL_FRAMEBUFFER_COMPLETE) SetError("glCheckFramebufferStatus", status);
  // Stored even when the status was not complete, so the error is reported when the set is first
  // built and not at each later use.
  d.fbos[key] = fbo;
  return fbo;
}

bool MirrorRoomKey(const std::array<TextureId, 5>& key);
bool MirrorHandedKey(const std::array<TextureId, 5>& key);

// The framebuffer drawing into these targets: the mirror's while it stands in for them.
GLuint TargetsFbo(const std::array<TextureId, 5>& key) {
  Device& d = *g_device;
  // The empty set is the back buffer: the device's own framebuffer when surfaceless, the window's
  // default framebuffer 0 otherwise.
  if (key == std::array<TextureId, 5>{}) return d.info.surfaceless ? d.backFbo : 0;
  if (MirrorRoomKey(key) || MirrorHandedKey(key)) return d.mirror.fbo;
  return FboFor(key);
}

GLuint TextureFbo(TextureRec& rec) {
  // Made once, at the first need, with the texture's level 0 attached. The caller's draw binding
  // is put back, so this can be called in the middle of other work.
  if (!rec.textureFbo) {
    GL(glGenFramebuffers(1, &rec.textureFbo));
    const GLuint previous = g_device->cache.drawFbo;
    BindDrawFbo(rec.textureFbo);
    if (rec.desc.depthStencil) {
      GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, rec.texture, 0));
      GL(glDrawBuffer(GL_NONE));
      // The read buffer is set through the read binding, so the new framebuffer must be bound
      // there for a moment. With no colour attached it may not keep colour attachment 0 as its
      // read buffer.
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
    // The texture may sit in any of the five places, colour or depth.
    if (std::find(it->first.begin(), it->first.end(), id) != it->first.end()) {
      // Unbound before it is deleted, so the cache does not go on naming a framebuffer that GL has
      // dropped and whose number it may hand out again. Filling the targets makes the next
      // SetRenderTargets bind afresh.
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
  // Flags and list entry go together, which keeps the rule that a texture is listed exactly while
  // it holds a clear.
  rec.colourPending = rec.depthPending = rec.stencilPending = false;
  for (int i = 0; i < d.pendingCount; ++i)
    if (d.pending[i] == id) {
      // The last entry fills the gap: forgetting A in {A, B, C} leaves {C, B}. SettleBound walks
      // from the end, so the entry moved here is one it has already seen.
      d.pending[i] = d.pending[--d.pendingCount];
      break;
    }
}

// Sends the texture's held clear to draw buffer `slot` of the bound draw framebuffer (the texture's
// own when unbound).
void SendClear(TextureRec& rec, int slot) {
  // Sends but does not forget: the pending flags stay set, so callers with a listed texture call
  // ForgetPending afterwards.
  Cache& c = g_device->cache;
  // glClearBuffer obeys the scissor, and a held clear covers the whole texture, so the test is off
  // for its duration. The local stands in for a cache field, as the scissor is on at this point.
  bool scissor = true;
  SetEnable(GL_SCISSOR_TEST, &scissor, false);
  if (rec.colourPending) {
    // Clears obey the write masks as well. The mask is opened for this one buffer and put back
    // from the cache, so the next draw sees what the blend state asked for.
    if (c.colourMask != 0xF) GL(glColorMaski(slot, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE));
    GL(glClearBufferfv(GL_COLOR, slot, rec.clearColour));
    if (c.colourMask != 0xF)
      GL(glColorMaski(slot, c.colourMask & 1, (c.colourMask >> 1) & 1, (c.colourMask >> 2) & 1, (c.colourMask >> 3) & 1));
  }
  if (rec.depthPending || rec.stencilPending) {
    // The same for depth and stencil: a write mask that is closed now must not weaken a clear
    // asked for earlier.
    if (rec.depthPending && !c.depthMask) GL(glDepthMask(GL_TRUE));
    if (rec.stencilPending && c.stencilWrite != 0xFF) GL(glStencilMask(0xFF));
    if (rec.depthPending && rec.stencilPending) {
      // Both at once through the combined call. Depth and stencil share one 32-bit word in D24S8,
      // so this can write the word whole.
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
  // Does nothing without a held clear, so readers and writers of a texture can call it freely
  // first.
  TextureRec* rec = Find(g_device->textures, id);
  if (!rec || !(rec->colourPending || rec->depthPending || rec->stencilPending)) return;
  Device& d = *g_device;
  const GLuint previous = d.cache.drawFbo;
  // The texture's own framebuffer reaches the right pixels because PendClear refuses textures with
  // a renderbuffer.
  BindDrawFbo(TextureFbo(*rec));
  SendClear(*rec, 0);
  BindDrawFbo(previous);
  ForgetPending(id, *rec);
}

// The smallest size among the bound targets: what a clear of the bound framebuffer covers.
bool BoundArea(int* width, int* height) {
  // Takes the minimum of each axis on its own: targets of 800 x 600 and 1024 x 512 give 800 x 512.
  // With nothing but the back buffer bound it returns false and leaves both outputs as they were.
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
  // For anything but a draw the depth buffer counts as used, because the clear that follows may be
  // one of it.
  const bool depthUsed = !draw || d.cache.depthTest || d.cache.stencilTest;
  // Walked from the end because settling an entry moves the last one into its place; going
  // forwards would skip that one.
  for (int i = d.pendingCount - 1; i >= 0; --i) {
    const TextureId id = d.pending[i];
    TextureRec* rec = Find(d.textures, id);
    if (!rec) {
      d.pending[i] = d.pending[--d.pendingCount];
      continue;
    }
    // -1 means the texture is not a bound target. For depth the slot is 0, the number
    // glClearBuffer wants for depth and stencil.
    int slot = -1;
    for (int k = 0; k < 4; ++k)
      if (d.targets[k] == id) slot = k;
    if (depthUsed && d.targets[4] == id) slot = 0;
    if (slot >= 0) {
      int w = 0, h = 0;
      // A clear through the bound framebuffer reaches only the area common to all targets. A 1024
      // x 1024 depth texture beside a 512 x 512 colour target would be cleared in part, so it goes
      // through its own framebuffer instead.
      if (BoundArea(&w, &h) && w == rec->desc.width && h == rec->desc.height) {
        SendClear(*rec, slot);
        ForgetPending(id, *rec);
      } else {
        Settle(id);
      }
    } else if (draw &&
               std::find(std::begin(d.stageTexture), std::end(d.stageTexture), id) != std::end(d.stageTexture)) {
      // The draw is about to sample this texture, so the clear must be in its pixels first.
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
  // The back buffer has id 0 and thus no record, so its clears are sent at once. A multisampled
  // texture is refused too, since a held clear would later go to its texture and miss the
  // renderbuffer.
  const bool whole = rec && !rec->renderbuffer && BoundArea(&w, &h) && w == rec->desc.width && h == rec->desc.height;
  const bool held = rec && (rec->colourPending || rec->depthPending || rec->stencilPending);
  // A depth-only or stencil-only clear completes a held one, or goes now.
  const bool complete = colour || (depth && stencil) || held;
  // A full list matters only for a texture not yet in it; one that already holds a clear can take
  // new values.
  if (!whole || !complete || (!held && d.pendingCount == Device::kMaxPending)) {
    // Older clears go out before the one the caller now sends itself. Left waiting, they would
    // later wipe out the newer clear.
    if (d.pendingCount) SettleBound(false);
    return false;
  }
  // A second whole clear replaces the first, which then costs nothing.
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
  // Only a copy of everything qualifies: the held clear says nothing about a part of the texture
  // once other pixels are around it.
  if (width != src.desc.width || height != src.desc.height || src.renderbuffer) return false;
  if (destination == 0) {
    // The back buffer keeps 8 bits per channel. Another source format would store the clear colour
    // with other precision than a real copy gives, so it takes the usual path.
    if (src.desc.format != Format::RGBA8 || width != BackBufferWidth() || height != BackBufferHeight()) return false;
    const GLuint previous = d.cache.drawFbo;
    BindDrawFbo(d.info.surfaceless ? d.backFbo : 0);
    // A throwaway record carries the colour to SendClear, since the back buffer has no record of
    // its own and its clear cannot be held.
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
  // A destination without a held colour clear needs a free entry in the list; when there is none,
  // the ordinary copy does the work.
  if (!dst->colourPending && d.pendingCount == Device::kMaxPending) return false;
  if (!dst->colourPending) d.pending[d.pendingCount++] = destination;
  // Any clear the destination held before is overwritten, as the copy would have covered it. The
  // source keeps its own held clear, for its pixels are still to be made.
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
  // The spare follows the source only while the source is the sole colour target, in slot 0,
  // together with the same depth texture that MirrorBuild attached.
  const Device::Mirror& m = g_device->mirror;
  return m.intact && key[0] == m.source && !key[1] && !key[2] && !key[3] && key[4] == m.depth;
}
bool MirrorHandedKey(const std::array<TextureId, 5>& key) {
  // Depth is not compared here: the mirror framebuffer holds the source's depth, and Draw leaves
  // the mirror when a draw to the destination needs depth or stencil.
  const Device::Mirror& m = g_device->mirror;
  return m.handed && key[0] == m.destination && !key[1] && !key[2] && !key[3];
}
GLuint TargetsFbo(const std::array<TextureId, 5>& key);

// Stops mirroring; the targets go back to their own framebuffer.
void MirrorEnd() {
  Device& d = *g_device;
  Device::Mirror& m = d.mirror;
  // Taken before the flags are reset. With them reset, TargetsFbo returns the ordinary
  // framebuffer, and binding that also lifts the mask from draw buffer 0. The spare and the
  // framebuffer object stay for the next mirror.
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
  // The spare and the source are single-sampled, so a depth target with a multisampled
  // renderbuffer cannot be attached beside them.
  if (depthId && (!depth || !depth->desc.depthStencil || depth->renderbuffer)) return false;
  const GLuint depthTexture = depth ? depth->texture : 0;
  if (!m.fbo) GL(glGenFramebuffers(1, &m.fbo));
  // Attaching again is needed when the spare was swapped in a hand-over or when another source or
  // depth is used; otherwise the framebuffer is ready as it stands.
  if (m.fboColour != source.texture || m.fboSpare != m.spare || m.fboDepth != depthTexture) {
    const GLuint previous = d.cache.drawFbo;
    BindDrawFbo(m.fbo);
    GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source.texture, 0));
    GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, m.spare, 0));
    // Texture 0 detaches a depth buffer left from an earlier mirror.
    GL(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depthTexture, 0));
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    GL(glDrawBuffers(2, buffers));
    const GLenum status = GL(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER));
    BindDrawFbo(previous);
    m.fboColour = source.texture, m.fboSpare = m.spare, m.fboDepth = depthTexture;
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      // The remembered names are cleared so that the next attempt attaches and checks again
      // instead of taking the incomplete framebuffer for a finished one.
      m.fboColour = m.fboSpare = m.fboDepth = 0;
      return false;
    }
  }
  m.depth = depthId;
  return true;
}

// Sends the spare's held clear into the bound mirror framebuffer (draw buffer 1).
void SendSpareClear() {
  // The caller must have the mirror framebuffer bound, as draw buffer 1 is the spare only there.
  // It is the counterpart of SendClear, with the same care for scissor and mask.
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
  // While the spare's clear is still waiting, the spare does not hold the source's pixels yet, so
  // it cannot stand for the copy.
  if (!m.intact || m.spareClearPending || source != m.source || destination != m.destination) return false;
  TextureRec* dst = Find(d.textures, destination);
  if (!dst || width != dst->desc.width || height != dst->desc.height || dst->desc.width != m.spareDesc.width ||
      dst->desc.height != m.spareDesc.height || dst->desc.format != m.spareDesc.format)
    return false;
  ForgetPending(destination, *dst);  // all replaced
  // Only GL names change hands: the destination keeps its id, so callers notice nothing.
  // `fboSpare` still names the texture attached to the mirror framebuffer, now the destination's,
  // so the next MirrorBuild sees a difference and attaches the new spare.
  std::swap(dst->texture, m.spare);
  const GLuint previous = d.cache.drawFbo;
  // The ordinary framebuffers still point at the destination's old storage, which is now the
  // spare. Each one naming the destination gets the new texture, or later draws would go to the
  // wrong one.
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
  // The source was still the target: it goes back to its ordinary framebuffer, because the
  // mirror's one now belongs to the destination.
  if (previous == m.fbo) {
    BindDrawFbo(TargetsFbo(d.targets));
  } else {
    BindDrawFbo(previous);
    auto it = d.fbos.find(d.targets);
    // The destination was made the target before the copy. It is moved from its ordinary
    // framebuffer to the mirror's, which keeps the rendering pass of the source open.
    if (MirrorHandedKey(d.targets) && it != d.fbos.end() && it->second == previous) BindDrawFbo(m.fbo);
  }
  return true;
}

void DeleteVertexArrays(LayoutRec& layout, BufferId only) {
  for (auto it = layout.arrays.begin(); it != layout.arrays.end();) {
    // `only` 0 means all arrays of the layout; a real buffer id is at least 1. Destroying a buffer
    // passes its id, so arrays over other buffers stay.
    if (only == 0 || it->first.first == only) {
      // The bound array is released first, to keep the cache from naming a deleted one.
      if (g_device->cache.vertexArray == it->second) BindVertexArray(0);
      GL(glDeleteVertexArrays(1, &it->second));
      it = layout.arrays.erase(it);
    } else {
      ++it;
    }
  }
}

GLenum BlendGL(uint8_t v) {
  // Values without a case here, unknown ones included, become GL_ZERO.
  switch (v) {
    case kBlendOne: return GL_ONE;
    case kBlendSrcColour: return GL_SRC_COLOR;
    case kBlendInvSrcColour: return GL_ONE_MINUS_SRC_COLOR;
    case kBlendSrcAlpha: return GL_SRC_ALPHA;
    case kBlendInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case kBlendDestAlpha: return GL_DST_ALPHA;
    case kBlendInvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case kBlendDestColour: return GL_DST_COLOR;
    case kBlendInvDestColour: return GL_ONE_MINUS_DST_COLOR;
    case kBlendSrcAlphaSat: return GL_SRC_ALPHA_SATURATE;
    case kBlendFactor: return GL_CONSTANT_COLOR;
    case kBlendInvFactor: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ZERO;
  }
}
// Alpha factors name the alpha counterpart where GL would otherwise read a colour.
GLenum BlendAlphaGL(uint8_t v) {
  switch (v) {
    case kBlendFactor: return GL_CONSTANT_ALPHA;
    case kBlendInvFactor: return GL_ONE_MINUS_CONSTANT_ALPHA;
    default: return BlendGL(v);
  }
}
GLenum BlendOpGL(uint8_t v) {
  switch (v) {
    case kOpSubtract: return GL_FUNC_SUBTRACT;
    case kOpRevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case kOpMin: return GL_MIN;
    case kOpMax: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}
// Relies on the comparison constants running from kNever to kAlways in the order of GL's own,
// which are consecutive numbers from GL_NEVER. Anything outside that range passes always.
GLenum CompareGL(uint8_t v) { return v >= kNever && v <= kAlways ? GL_NEVER + (v - kNever) : GL_ALWAYS; }
GLenum StencilOpGL(uint8_t v) {
  static const GLenum ops[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  // The table follows the order of the constants from kKeep to kDecr; a value outside that range
  // keeps the stencil as it is.
  return v >= kKeep && v <= kDecr ? ops[v - kKeep] : GL_KEEP;
}

}  // namespace

// --- formats ---------------------------------------------------------------------------------------------

int FormatBytesPerPixel(Format format) { return FormatInfo(format).bytes; }
// 0 for formats that are not made of blocks, which callers can use as the test.
int FormatBlockBytes(Format format) { return FormatInfo(format).blockBytes; }
uint64_t FormatLevelBytes(Format format, int width, int height) {
  const FormatGL& f = FormatInfo(format);
  if (width <= 0 || height <= 0) return 0;
  // Blocks are rounded up, since a partly covered block is stored whole. BC1 at 10 x 6 takes 3 x 2
  // blocks of 8 bytes, 48 in all, and a 1 x 1 level still takes 8.
  if (f.blockBytes)
    return uint64_t((width + 3) / 4) * uint64_t((height + 3) / 4) * uint64_t(f.blockBytes);
  // Each factor is widened first, so the product is formed in 64 bits and large textures do not
  // overflow an int.
  return uint64_t(width) * uint64_t(height) * uint64_t(f.bytes);
}

// --- life ----------------------------------------------------------------------------------------------------

bool Start(const StartOptions& options, std::string* message) {
  std::string ignored;
  // A null message is pointed at a local string, so the code below can write to it without
  // testing.
  if (!message) message = &ignored;
  // Starting twice is allowed: the running device is shut down with all its objects, and their ids
  // become stale.
  if (g_device) Shutdown();
  g_device = new Device;
  g_device->options = options;
  if (!StartContext(message)) {
    // Copied before the device goes, because LastError then answers from this variable.
    g_noDeviceError = g_device->error;
    delete g_device;
    g_device = nullptr;
    return false;
  }
  return true;
}

void Shutdown() {
  if (!g_device) return;
  // GL objects go while the context still exists; the records themselves free nothing.
  ReleaseAllObjects();
  delete g_device;
  g_device = nullptr;
}

// A device can be there without a backend, after a failed Recreate. Functions that call GL without
// first finding an object test this rather than the device alone.
bool IsStarted() { return g_device && g_device->backend; }

void* NativeContext() { return IsStarted() ? g_device->backend.get() : nullptr; }
const Error& LastError() { return g_device ? g_device->error : g_noDeviceError; }
const Info& GetInfo() {
  static const Info none;
  return g_device ? g_device->info : none;
}
uint32_t Generation() { return g_device ? g_device->generation : 0; }
uint64_t CallCount() { return g_calls; }
// Called without the macro, so polling for errors does not move CallCount.
uint32_t PollGLError() { return IsStarted() ? glGetError() : 0; }

uint32_t ResetStatus() {
  if (!IsStarted()) return 0;
  if (epoxy_gl_version() >= 45) return GL(glGetGraphicsResetStatus());
  if (epoxy_has_gl_extension("GL_ARB_robustness")) return GL(glGetGraphicsResetStatusARB());
  // 0 equals GL_NO_ERROR, so a context that cannot report resets looks like one that had none.
  return 0;
}

void ReleaseAllObjects() {
  if (!IsStarted()) return;
  Device& d = *g_device;
  // The deletes below act on whichever context is current, so this one is made current first.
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
  // Back to an unarmed mirror, with no names left that a new context could mistake for its own.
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
  // The context goes last, after the deletes and the glFinish. From here IsStarted is false and
  // the tables are empty, so every old id is unknown.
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
  // Without a window nobody else knows the size, so the last size of the back buffer is carried
  // into the options. That must happen before the two fields are zeroed below.
  if (g_device->options.window == nullptr) {
    g_device->options.width = std::max(1, g_device->backWidth);
    g_device->options.height = std::max(1, g_device->backHeight);
  }
  g_device->backWidth = g_device->backHeight = 0;
  return StartContext(message);
}

uint32_t SampleCountMask(Format format) {
  if (!IsStarted()) return 0;
  const FormatGL& f = FormatInfo(format);
  // Block formats cannot be drawn into, and None has no storage, so neither has a sample count.
  if (!f.internal || f.blockBytes) return 0;
  uint32_t mask = 0;
  if (g_device->hasFormatQuery) {
    GLint count = 0;
    GL(glGetInternalformativ(GL_RENDERBUFFER, f.internal, GL_NUM_SAMPLE_COUNTS, 1, &count));
    // At least one element, even when the driver reports none. The loop below still runs `count`
    // times only.
    std::vector<GLint> samples(std::max(count, 1));
    if (count > 0) GL(glGetInternalformativ(GL_RENDERBUFFER, f.internal, GL_SAMPLES, count, samples.data()));
    for (GLint i = 0; i < count; ++i)
      if (samples[i] > 1 && samples[i] < 32) mask |= 1u << samples[i];
  } else {
    GLint max = 0;
    GL(glGetIntegerv(GL_MAX_SAMPLES, &max));
    // Without the query, powers of two up to the context's limit are taken as usable. Bit n stands
    // for n samples: a limit of 8 sets bits 2, 4 and 8, which makes 4 + 16 + 256 = 276.
    for (int n = 2; n <= max && n < 32; n *= 2) mask |= 1u << n;
  }
  return mask;
}

bool FormatSupported(Format format, bool renderTarget) {
  // Compressed formats depend on the extensions found at start and are refused as render targets;
  // the others are accepted on every context this layer starts.
  if (!IsStarted() || format == Format::None || format >= Format::Count) return false;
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
    // With a window these are used only when the backend does not tell its drawable size, so they
    // are simply noted.
    g_device->backWidth = width;
    g_device->backHeight = height;
  }
  // The flip for the window is worked out from this height, so it has to follow a resize even
  // though the target set is unchanged. The new height takes effect when the rectangles are next
  // applied.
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
  // A mirror lasts no longer than a frame: MirrorTarget has to be called again after each present.
  // The spare itself stays, so that costs no new storage.
  MirrorEnd();
  if (g_device->info.surfaceless) {
    GL(glFlush());
  } else {
    // The swap goes to the backend and not through the macro, so it is counted by hand.
    ++g_calls;
    g_device->backend->Swap(swapInterval);
  }
}

// --- textures -------------------------------------------------------------------------------------------

TextureId CreateTexture(const TextureDesc& descIn) {
  if (!IsStarted()) return 0;
  Device& d = *g_device;
  TextureDesc desc = descIn;
  // A depth target has one format here, whatever the caller named, which is why a copy of the
  // description is edited.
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
  // Each level halves both sides but stops at 1: 10 x 4 goes on with 5 x 2, 2 x 1 and 1 x 1.
  int w = desc.width, h = desc.height;
  for (int level = 0; level < desc.levels; ++level) {
    if (f.blockBytes)
      GL(glCompressedTexImage2D(GL_TEXTURE_2D, level, f.internal, w, h, 0,
                                static_cast<GLsizei>(FormatLevelBytes(desc.format, w, h)), nullptr));
    else if (BlueFirst(desc))
      SpecifyBlueFirst(level, w, h);
    else
      GL(glTexImage2D(GL_TEXTURE_2D, level, f.internal, w, h, 0, f.format, f.type, nullptr));
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  // Only the levels that exist count for completeness: a one-level texture samples under any
  // mip filter.
  GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, desc.levels - 1));
  if (desc.samples > 1 && (desc.renderTarget || desc.depthStencil)) {
    GL(glGenRenderbuffers(1, &rec.renderbuffer));
    GL(glBindRenderbuffer(GL_RENDERBUFFER, rec.renderbuffer));
    GL(glRenderbufferStorageMultisample(GL_RENDERBUFFER, desc.samples, f.internal, desc.width, desc.height));
  } else {
    // The record then says what was really made. MirrorTarget reads this field to tell whether a
    // texture is single-sampled.
    rec.desc.samples = 1;
  }
  // One check after all the allocations catches a failure of any of them, running out of memory
  // included. Both objects are then deleted and no id is used up.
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
    const GLuint previous = d.cache.drawFbo;
    bool scissor = true;
    SetEnable(GL_SCISSOR_TEST, &scissor, false);
    const GLuint readPrevious = d.cache.readFbo;
    // This also makes the texture's framebuffer, so a target has it from the start.
    BindDrawFbo(TextureFbo(r));
    const float zero[4] = {0, 0, 0, 0};
    // Clears whatever framebuffer is bound for drawing, so it can run once for the texture and
    // once more for the renderbuffer. The masks are opened and restored around it.
    auto clear = [&] {
      if (desc.depthStencil) {
        if (!d.cache.depthMask) GL(glDepthMask(GL_TRUE));
        if (d.cache.stencilWrite != 0xFF) GL(glStencilMask(0xFF));
        GL(glClearBufferfi(GL_DEPTH_STENCIL, 0, 0.0f, 0));
        if (!d.cache.depthMask) GL(glDepthMask(GL_FALSE));
        if (d.cache.stencilWrite != 0xFF) GL(glStencilMask(d.cache.stencilWrite));
      } else {
        if (d.cache.colourMask != 0xF) GL(glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE));
        GL(glClearBufferfv(GL_COLOR, 0, zero));
        if (d.cache.colourMask != 0xF)
          GL(glColorMaski(0, d.cache.colourMask & 1, (d.cache.colourMask >> 1) & 1, (d.cache.colourMask >> 2) & 1,
                          (d.cache.colourMask >> 3) & 1));
      }
    };
    clear();
    if (r.renderbuffer) {
      std::array<TextureId, 5> key = {};
      // Index 4 is the depth place in a target set, index 0 the first colour slot.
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

void DestroyTexture(TextureId texture) {
  if (!g_device) return;
  TextureRec* rec = Find(g_device->textures, texture);
  if (!rec) return;
  Device& d = *g_device;
  Device::Mirror& m = d.mirror;
  // Done while the records still exist, because ending a bound mirror looks up the ordinary
  // framebuffer of the current targets.
  if (texture == m.source || texture == m.destination || texture == m.depth) MirrorEnd();
  if (rec->texture == m.fboColour || rec->texture == m.fboSpare || rec->texture == m.fboDepth)
    m.fboColour = m.fboSpare = m.fboDepth = 0;  // attached again at the next use
  ForgetPending(texture, *rec);
  ForgetFbosOf(texture);
  for (TextureId& t : d.stageTexture)
    if (t == texture) t = 0;
  // GL may hand the same number to the next texture. A unit still recorded as holding it would
  // then skip the bind, so units and cache are cleared together.
  for (int unit = 0; unit < kSamplerSlots; ++unit)
    if (d.cache.unitTexture[unit] == rec->texture) {
      ActiveUnit(unit);
      GL(glBindTexture(GL_TEXTURE_2D, 0));
      d.cache.unitTexture[unit] = 0;
    }
  for (GLuint* fbo : {&rec->textureFbo, &rec->resolveFbo})
    if (*fbo) {
      if (d.cache.readFbo == *fbo) BindReadFbo(0);
      if (d.cache.drawFbo == *fbo) BindDrawFbo(0), d.targets.fill(1);
      GL(glDeleteFramebuffers(1, fbo));
    }
  if (rec->renderbuffer) GL(glDeleteRenderbuffers(1, &rec->renderbuffer));
  GL(glDeleteTextures(1, &rec->texture));
  // Last, since `rec` points into the table and is gone after this.
  d.textures.erase(texture);
}

bool TextureExists(TextureId texture) { return g_device && Find(g_device->textures, texture); }

bool UploadTexture(TextureId texture, int level, int x, int y, int width, int height,
                   const void* data, size_t rowBytes) {
  if (!g_device) return false;
  TextureRec* rec = Find(g_device->textures, texture);
  if (!rec || !data || level < 0 || level >= rec->desc.levels || width <= 0 || height <= 0) return false;
  // A level's size is the full size shifted down, at least 1: a texture 16 wide has 2 at level 3.
  const int lw = std::max(1, rec->desc.width >> level), lh = std::max(1, rec->desc.height >> level);
  if (x < 0 || y < 0 || x + width > lw || y + height > lh) return false;
  // The upload changes the source without changing the spare, so from here the two would differ.
  if (texture == g_device->mirror.source) MirrorEnd();
  // A clear still held must reach the texture before the new pixels; sent later, it would erase
  // them.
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
        // Copied byte by byte, since nothing requires the caller's rows to be aligned for 32-bit
        // reads.
        memcpy(&w, row + size_t(i) * 4, 4);
        // A rotation by 8 bits: 0x80FFFFFF, stencil 0x80 over full depth, becomes 0xFFFFFF80.
        // ReadPixels turns it back.
        words[size_t(r) * size_t(width) + size_t(i)] = (w << 8) | (w >> 24);
      }
    }
    GL(glTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, f.format, f.type, words.data()));
  } else if (f.blockBytes) {
    // Block formats are replaced a whole level at a time; a part of a level is refused.
    if (x != 0 || y != 0 || width != lw || height != lh) return false;
    GL(glCompressedTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, lw, lh, f.internal,
                                 static_cast<GLsizei>(FormatLevelBytes(rec->desc.format, lw, lh)), data));
  } else {
    // GL wants the row length in pixels: rows of 1024 bytes in RGBA8 are 256 pixels long. A row
    // size that is not a whole number of pixels cannot be expressed and is refused.
    const size_t tight = size_t(width) * f.bytes;
    GLint rowLength = 0;
    if (rowBytes != 0 && rowBytes != tight) {
      if (rowBytes % f.bytes) return false;
      rowLength = static_cast<GLint>(rowBytes / f.bytes);
    }
    if (rowLength) GL(glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength));
    GL(glTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, f.format, f.type, data));
    // Put back to 0, meaning tightly packed, because the other uploads here count on that.
    if (rowLength) GL(glPixelStorei(GL_UNPACK_ROW_LENGTH, 0));
  }
  return true;
}

void ResolveTexture(TextureId texture) {
  if (!g_device) return;
  TextureRec* rec = Find(g_device->textures, texture);
  // A single-sampled texture is drawn directly and has nothing to resolve.
  if (!rec || !rec->renderbuffer) return;
  Device& d = *g_device;
  // Made at the first resolve. The renderbuffer is never attached anew, since both live exactly as
  // long as the texture's record.
  if (!rec->resolveFbo) {
    GL(glGenFramebuffers(1, &rec->resolveFbo));
    BindReadFbo(rec->resolveFbo);
    GLenum attachment = rec->desc.depthStencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
    GL(glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, attachment, GL_RENDERBUFFER, rec->renderbuffer));
    if (rec->desc.depthStencil) GL(glReadBuffer(GL_NONE));
  }
  GLuint destination = TextureFbo(*rec);
  BindReadFbo(rec->resolveFbo);
  GLuint previousDraw = d.cache.drawFbo;
  BindDrawFbo(destination);
  bool scissor = true;
  SetEnable(GL_SCISSOR_TEST, &scissor, false);  // blits are scissored too
  // Depth and stencil go together. They may only be blitted with nearest filtering, and equal
  // rectangles make this a plain resolve without scaling.
  const GLbitfield mask = rec->desc.depthStencil ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT;
  GL(glBlitFramebuffer(0, 0, rec->desc.width, rec->desc.height, 0, 0, rec->desc.width,
                       rec->desc.height, mask, GL_NEAREST));
  SetEnable(GL_SCISSOR_TEST, &scissor, true);
  BindDrawFbo(previousDraw);
}

bool CopyTexture(TextureId source, TextureId destination, int width, int height) {
  // Source 0 is not accepted, as it has no record: the back buffer can be copied to but not from.
  // The work below tries the cheapest way first: a held clear passed on, then the mirror's
  // hand-over, then a blit.
  if (!IsStarted() || width <= 0 || height <= 0 || source == destination) return false;
  Device& d = *g_device;
  TextureRec* src = Find(d.textures, source);
  if (!src || src->desc.depthStencil || FormatInfo(src->desc.format).blockBytes) return false;
  if (width > src->desc.width || height > src->desc.height) return false;
  // Has to come before the source is settled, which would send the very clear this tries to pass
  // on.
  if (src->colourPending && CopyHeldClear(*src, destination, width, height)) {
    if (source == d.mirror.source || destination == d.mirror.source) MirrorEnd();
    return true;
  }
  if (MirrorHandOver(source, destination, width, height)) return true;
  // The copy is about to change the mirrored source without the spare following.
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
    if (!dst || dst->desc.depthStencil || dst->renderbuffer || FormatInfo(dst->desc.format).blockBytes) return false;
    if (width > dst->desc.width || height > dst->desc.height) return false;
    if (width == dst->desc.width && height == dst->desc.height) ForgetPending(destination, *dst);  // all replaced
    else Settle(destination);
    drawFbo = TextureFbo(*dst);
  }
  // Reached only when the copy is really made, so a source clear is not sent for nothing in the
  // two cases above.
  Settle(source);
  BindReadFbo(TextureFbo(*src));
  const GLuint previousDraw = d.cache.drawFbo;
  BindDrawFbo(drawFbo);
  bool scissor = true;
  SetEnable(GL_SCISSOR_TEST, &scissor, false);
  const uint8_t mask = d.cache.colourMask;
  if (mask != 0xF) GL(glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE));
  // The destination rows run downwards to turn the picture over. With a back buffer 600 high and a
  // copy 200 high, source row 0 lands at the top edge, 600, and the last one at 400.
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

void MirrorTarget(TextureId source, TextureId destination) {
  if (!IsStarted()) return;
  Device& d = *g_device;
  Device::Mirror& m = d.mirror;
  // Any earlier pair is dropped first, so a call with unsuitable textures simply turns mirroring
  // off. CopyTexture gives the same pixels without it.
  MirrorEnd();
  const TextureRec* src = Find(d.textures, source);
  const TextureRec* dst = Find(d.textures, destination);
  // Both sides must be simple enough that swapping their storage shows nowhere: one level, one
  // sample, an uncompressed colour target.
  auto plain = [](const TextureRec& r) {
    return r.desc.renderTarget && !r.desc.depthStencil && r.desc.samples <= 1 && r.desc.levels == 1 && !r.renderbuffer &&
           FormatInfo(r.desc.format).bytes > 0;
  };
  if (!src || !dst || source == destination || !plain(*src) || !plain(*dst) || src->desc.width != dst->desc.width ||
      src->desc.height != dst->desc.height || src->desc.format != dst->desc.format)
    return;
  // Size and format decide whether the old spare fits. Its contents do not matter, since mirroring
  // starts from a whole clear.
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
    // GL may give the new spare the number of the deleted one, so the remembered attachment is
    // cleared to make sure MirrorBuild attaches it.
    m.fboSpare = 0;
  }
  // This only arms the mirror. ClearColour starts it when the source is wholly cleared, the one
  // moment when the spare's pixels can be made equal without a copy.
  m.source = source;
  m.destination = destination;
}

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
    // A held clear has to be in the pixels before they are read.
    Settle(texture);
    TextureRec* rec = Find(d.textures, texture);
    if (!rec) return false;
    format = rec->desc.format;
    if (FormatInfo(format).blockBytes) return false;
    fullWidth = rec->desc.width;
    fullHeight = rec->desc.height;
    // For a multisampled texture this reads the resolved pixels, so drawing done since the last
    // ResolveTexture does not show.
    fbo = TextureFbo(*rec);
  }
  if (x + width > fullWidth || y + height > fullHeight) return false;
  const FormatGL& f = FormatInfo(format);
  const size_t tight = size_t(width) * f.bytes;
  const size_t pitch = dstRowBytes ? dstRowBytes : tight;
  // The pitch must cover a row and be a whole number of pixels, because GL takes the row length in
  // pixels.
  if (pitch < tight || pitch % f.bytes) return false;
  BindReadFbo(fbo);
  if (fbo == 0) GL(glReadBuffer(GL_BACK));
  const GLint rowLength = pitch != tight ? static_cast<GLint>(pitch / f.bytes) : 0;
  if (rowLength) GL(glPixelStorei(GL_PACK_ROW_LENGTH, rowLength));
  // Callers count rows from the top, the window from the bottom. In a window 600 high, 50 rows
  // from y 10 start at 600 - 10 - 50 = 540.
  GL(glReadPixels(x, flip ? fullHeight - y - height : y, width, height, f.format, f.type, dst));
  if (rowLength) GL(glPixelStorei(GL_PACK_ROW_LENGTH, 0));
  auto* bytes = static_cast<uint8_t*>(dst);
  if (flip) {
    std::vector<uint8_t> row(tight);
    // The window's rows arrive bottom first and are swapped in place. With 5 rows, 0 and 4 then 1
    // and 3 change places, and the middle one stays. Bytes of the pitch beyond the row are left
    // alone.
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
      // The inverse of the rotation in UploadTexture: 0xFFFFFF80 comes back as 0x80FFFFFF.
      for (int i = 0; i < width; ++i) words[i] = (words[i] >> 8) | (words[i] << 24);
    }
  }
  return true;
}

// --- targets ----------------------------------------------------------------------------------------------

void SetRenderTargets(const TextureId colour[4], TextureId depth) {
  if (!IsStarted()) return;
  Device& d = *g_device;
  std::array<TextureId, 5> key = {colour[0], colour[1], colour[2], colour[3], depth};
  // Ids of destroyed textures count as empty, so a set made up of them alone selects the back
  // buffer.
  for (auto& id : key)
    if (!Find(d.textures, id)) id = 0;
  // Equal sets cost nothing. That is also why code that unbinds a framebuffer has to spoil
  // `targets`.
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
  // Textures are kept with row 0 at the top, the window with row 0 at the bottom. The clip origin
  // and the flipped rectangles together make the same drawing come out upright in both.
  SetClipOrigin(d.targetIsWindow ? GL_LOWER_LEFT : GL_UPPER_LEFT);
  // The same requested rectangles can mean other GL values on the new target, so they are worked
  // out again.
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
  // True while drawing goes to source and spare at once; a clear then has to reach both.
  const bool mirrored = m.intact && m.fbo && d.cache.drawFbo == m.fbo;
  if (mirrored && slot != 0) return;  // no target there: nothing to clear (draw buffer 1 is the spare)
  if (PendClear(d.targets[slot], rgba, false, false, 0, 0)) {
    // The mirror is armed but not yet running, and the source is the only colour target. Since the
    // clear covers the whole texture, source and spare can start out equal.
    if (slot == 0 && !mirrored && m.source && !m.intact && !m.handed && d.targets[0] == m.source && !d.targets[1] &&
        !d.targets[2] && !d.targets[3]) {
      // The source wholly cleared: from here the spare can follow it.
      if (TextureRec* rec = Find(d.textures, m.source); rec && MirrorBuild(*rec, d.targets[4])) {
        // Set before the bind: from here on TargetsFbo and MirrorRoomKey treat the mirror
        // framebuffer as the one for these targets.
        m.intact = true;
        BindDrawFbo(m.fbo);
      }
    }
    // The spare notes the same colour. Both clears then wait for the next draw, which sends the
    // source's to draw buffer 0 and the spare's to draw buffer 1.
    if (m.intact && d.cache.drawFbo == m.fbo) {
      memcpy(m.spareClear, rgba, sizeof m.spareClear);
      m.spareClearPending = true;
    }
    return;
  }
  Cache& c = d.cache;
  bool scissor = true;
  SetEnable(GL_SCISSOR_TEST, &scissor, false);
  // The direct route, when the clear could not be held. While mirroring it goes to both draw
  // buffers, which keeps the spare equal; -1 marks that there is no second one.
  for (int s : {slot, mirrored ? 1 : -1}) {
    if (s < 0) continue;
    if (c.colourMask != 0xF) GL(glColorMaski(s, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE));
    GL(glClearBufferfv(GL_COLOR, s, rgba));
    if (c.colourMask != 0xF)
      GL(glColorMaski(s, c.colourMask & 1, (c.colourMask >> 1) & 1, (c.colourMask >> 2) & 1, (c.colourMask >> 3) & 1));
  }
  // The clear just sent covers the spare entirely, so an older one still waiting for it must not
  // follow.
  if (mirrored) m.spareClearPending = false;
  SetEnable(GL_SCISSOR_TEST, &scissor, true);
}

void ClearDepthStencil(bool depth, bool stencil, float depthValue, uint8_t stencilValue) {
  if (!IsStarted() || (!depth && !stencil)) return;
  // After the hand-over the mirror framebuffer's depth is the source's, not the destination's.
  if (g_device->mirror.handed && g_device->cache.drawFbo == g_device->mirror.fbo) MirrorEnd();
  // Without a depth target the id is 0 and this returns false, so the clear goes to whatever depth
  // the bound framebuffer has.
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

// --- state ---------------------------------------------------------------------------------------------------

void SetBlendState(const BlendDesc& desc) {
  if (!IsStarted()) return;
  Cache& c = g_device->cache;
  SetEnable(GL_BLEND, &c.blend, desc.enable);
  GLenum src = BlendGL(desc.src), dst = BlendGL(desc.dest);
  GLenum srcA = BlendAlphaGL(desc.srcAlpha), dstA = BlendAlphaGL(desc.destAlpha);
  // The translated values are compared, so two descriptions that mean the same to GL send nothing.
  if (src != c.blendSrc || dst != c.blendDst || srcA != c.blendSrcA || dstA != c.blendDstA) {
    GL(glBlendFuncSeparate(src, dst, srcA, dstA));
    c.blendSrc = src, c.blendDst = dst, c.blendSrcA = srcA, c.blendDstA = dstA;
  }
  GLenum eq = BlendOpGL(desc.op), eqA = BlendOpGL(desc.opAlpha);
  if (eq != c.blendEq || eqA != c.blendEqA) {
    GL(glBlendEquationSeparate(eq, eqA));
    c.blendEq = eq, c.blendEqA = eqA;
  }
  const uint8_t mask = desc.writeMask & 0xF;
  // While the mirror keeps the source closed, only draw buffer 1 may change. Setting all buffers
  // would open the source to the drawing meant for the destination. The cache takes the new mask
  // either way, and BindDrawFbo applies it to all buffers later.
  if (mask != c.colourMask) {
    if (g_device->mirror.masked)
      GL(glColorMaski(1, mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1));
    else
      ApplyColourMask(mask);
    c.colourMask = mask;
  }
  if (memcmp(desc.factor, c.blendColour, sizeof c.blendColour) != 0) {
    GL(glBlendColor(desc.factor[0], desc.factor[1], desc.factor[2], desc.factor[3]));
    memcpy(c.blendColour, desc.factor, sizeof c.blendColour);
  }
}

void SetDepthStencilState(const DepthStencilDesc& desc) {
  if (!IsStarted()) return;
  Cache& c = g_device->cache;
  SetEnable(GL_DEPTH_TEST, &c.depthTest, desc.depthEnable);
  // The cached depth mask is also what the clears consult to decide whether they must open it for
  // a moment.
  if (desc.depthWrite != c.depthMask) {
    GL(glDepthMask(desc.depthWrite ? GL_TRUE : GL_FALSE));
    c.depthMask = desc.depthWrite;
  }
  GLenum func = CompareGL(desc.depthFunc);
  if (func != c.depthFunc) {
    GL(glDepthFunc(func));
    c.depthFunc = func;
  }
  SetEnable(GL_STENCIL_TEST, &c.stencilTest, desc.stencilEnable);
  GLenum sfunc = CompareGL(desc.func);
  if (sfunc != c.stencilFunc || desc.reference != c.stencilRef || desc.readMask != c.stencilRead) {
    GL(glStencilFunc(sfunc, desc.reference, desc.readMask));
    c.stencilFunc = sfunc, c.stencilRef = desc.reference, c.stencilRead = desc.readMask;
  }
  if (desc.writeMask != c.stencilWrite) {
    GL(glStencilMask(desc.writeMask));
    c.stencilWrite = desc.writeMask;
  }
  GLenum fail = StencilOpGL(desc.failOp), zfail = StencilOpGL(desc.depthFailOp), pass = StencilOpGL(desc.passOp);
  if (fail != c.stencilFail || zfail != c.stencilZFail || pass != c.stencilPass) {
    GL(glStencilOp(fail, zfail, pass));
    c.stencilFail = fail, c.stencilZFail = zfail, c.stencilPass = pass;
  }
}

void SetRasterizerState(const RasterizerDesc& desc) {
  if (!IsStarted()) return;
  Cache& c = g_device->cache;
  if (desc.wireframe != c.wireframe) {
    GL(glPolygonMode(GL_FRONT_AND_BACK, desc.wireframe ? GL_LINE : GL_FILL));
    c.wireframe = desc.wireframe;
  }
  const bool cull = desc.cull == kCullFront || desc.cull == kCullBack;
  SetEnable(GL_CULL_FACE, &c.cull, cull);
  // The face is left alone while culling is off, so switching culling off and on again with the
  // same face sends only the enable.
  if (cull) {
    GLenum face = desc.cull == kCullFront ? GL_FRONT : GL_BACK;
    if (face != c.cullFace) {
      GL(glCullFace(face));
      c.cullFace = face;
    }
  }
}

void SetSamplerState(int slot, const SamplerDesc& desc) {
  if (!IsStarted() || slot < 0 || slot >= kSamplerSlots) return;
  // The last description applied to this slot, read by all the comparisons below. It is replaced
  // at the very end, as an earlier change would hide differences.
  SamplerDesc& c = g_device->cache.sampler[slot];
  GLuint s = g_device->samplers[slot];
  const bool aniso = desc.mip == 2;
  // `mip` 2 selects anisotropic filtering, which forces linear filters. Otherwise `minLinear` sets
  // the filter within a level and `mip` 1 blends between levels: minLinear with mip 0 gives
  // GL_LINEAR_MIPMAP_NEAREST.
  auto minFilter = [](const SamplerDesc& x) -> GLenum {
    if (x.mip == 2) return GL_LINEAR_MIPMAP_LINEAR;
    if (x.minLinear) return x.mip == 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    return x.mip == 1 ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
  };
  auto magFilter = [](const SamplerDesc& x) -> GLenum {
    return x.mip == 2 || x.magLinear ? GL_LINEAR : GL_NEAREST;
  };
  if (minFilter(desc) != minFilter(c)) GL(glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, minFilter(desc)));
  if (magFilter(desc) != magFilter(c)) GL(glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magFilter(desc)));
  if (desc.wrapU != c.wrapU) GL(glSamplerParameteri(s, GL_TEXTURE_WRAP_S, desc.wrapU ? GL_REPEAT : GL_CLAMP_TO_EDGE));
  if (desc.wrapV != c.wrapV) GL(glSamplerParameteri(s, GL_TEXTURE_WRAP_T, desc.wrapV ? GL_REPEAT : GL_CLAMP_TO_EDGE));
  if (desc.lodBias != c.lodBias) GL(glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, desc.lodBias));
  if (desc.minLod != c.minLod) GL(glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, desc.minLod));
  if (desc.maxLod != c.maxLod) GL(glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, desc.maxLod));
  if (g_device->hasAnisotropy) {
    // Kept within 1 to 16, so a request for 40 becomes 16. Any other filter counts as 1, which
    // switches a former anisotropic setting off again.
    const float want = aniso ? static_cast<float>(std::clamp(desc.maxAnisotropy, 1, 16)) : 1.0f;
    const float had = c.mip == 2 ? static_cast<float>(std::clamp(c.maxAnisotropy, 1, 16)) : 1.0f;
    if (want != had) GL(glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, want));
  }
  c = desc;
}

void BindTexture(int slot, TextureId texture) {
  if (!IsStarted() || slot < 0 || slot >= kSamplerSlots) return;
  // Only noted here; Draw does the bind. The order of this call and SetRenderTargets therefore
  // does not matter, and a texture's held clear is sent only if a draw samples it.
  g_device->stageTexture[slot] = Find(g_device->textures, texture) ? texture : 0;
}

// --- buffers -------------------------------------------------------------------------------------------------

BufferId CreateBuffer(BufferKind kind, size_t size, bool dynamic, const void* data) {
  // `data` may be null: GL then makes the storage with undefined contents, to be filled by
  // UpdateBuffer or WriteBuffer.
  if (!IsStarted() || size == 0) return 0;
  BufferRec rec;
  rec.kind = kind;
  rec.size = size;
  GL(glGenBuffers(1, &rec.buffer));
  const GLenum target = kind == BufferKind::Vertex ? GL_ARRAY_BUFFER : GL_UNIFORM_BUFFER;
  GL(glBindBuffer(target, rec.buffer));
  GL(glBufferData(target, static_cast<GLsizeiptr>(size), data, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW));
  // Tells whether the storage could be made. On failure the name is deleted again and the caller
  // gets 0.
  GLenum err = glGetError();
  if (err != GL_NO_ERROR) {
    SetError("glBufferData", err);
    GL(glDeleteBuffers(1, &rec.buffer));
    return 0;
  }
  BufferId id = g_nextId++;
  g_device->buffers.emplace(id, rec);
  return id;
}

void DestroyBuffer(BufferId buffer) {
  if (!g_device) return;
  BufferRec* rec = Find(g_device->buffers, buffer);
  if (!rec) return;
  // Vertex arrays hold on to the buffer they were built with. They are removed now, so a later
  // buffer with the same GL name is not read through them.
  for (auto& [id, layout] : g_device->layouts) DeleteVertexArrays(layout, buffer);
  // GL drops the deleted buffer from its binding points, and the cache must agree; otherwise a new
  // buffer with a reused name would not be bound.
  for (GLuint& b : g_device->cache.uniformBinding)
    if (b == rec->buffer) b = 0;
  GL(glDeleteBuffers(1, &rec->buffer));
  if (g_device->vertexBuffer == buffer) g_device->vertexBuffer = 0;
  g_device->buffers.erase(buffer);
}

bool UpdateBuffer(BufferId buffer, size_t offset, size_t size, const void* data) {
  if (!g_device) return false;
  BufferRec* rec = Find(g_device->buffers, buffer);
  // Written so that nothing overflows: the offset is checked first, then the size against what is
  // left. In a buffer of 100 bytes, offset 90 leaves 10, so 20 bytes are refused.
  if (!rec || !data || offset > rec->size || size > rec->size - offset) return false;
  if (size == 0) return true;
  const GLenum target = rec->kind == BufferKind::Vertex ? GL_ARRAY_BUFFER : GL_UNIFORM_BUFFER;
  GL(glBindBuffer(target, rec->buffer));
  GL(glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data));
  return true;
}

bool WriteBuffer(BufferId buffer, size_t offset, size_t size, const void* data, bool discard) {
  if (!g_device) return false;
  BufferRec* rec = Find(g_device->buffers, buffer);
  if (!rec || !data || offset > rec->size || size > rec->size - offset) return false;
  if (size == 0) return true;
  const GLenum target = rec->kind == BufferKind::Vertex ? GL_ARRAY_BUFFER : GL_UNIFORM_BUFFER;
  GL(glBindBuffer(target, rec->buffer));
  // With `discard` the whole old contents may go, and the driver can hand out new memory. Without
  // it the write does not wait for the GPU, so the caller must choose a range that no draw still
  // in flight is reading.
  const GLbitfield access = GL_MAP_WRITE_BIT | (discard ? GL_MAP_INVALIDATE_BUFFER_BIT
                                                        : GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
  void* p = GL(glMapBufferRange(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), access));
  if (!p) {  // some drivers refuse the map: the plain upload still works
    GL(glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data));
    return true;
  }
  memcpy(p, data, size);
  if (!GL(glUnmapBuffer(target))) {
    SetError("glUnmapBuffer", GL_INVALID_OPERATION);  // contents lost: the next write repairs it
    return false;
  }
  return true;
}

void SetUniformBuffer(Stage stage, int slot, BufferId buffer) {
  if (!IsStarted() || slot < 0 || slot >= kUniformSlotsPerStage) return;
  BufferRec* rec = Find(g_device->buffers, buffer);
  GLuint gl = rec ? rec->buffer : 0;
  // With N slots per stage, vertex slots use bindings 0 to N - 1 and pixel slots N to 2N - 1, the
  // same sum as in SetProgramBlockSlot. An unknown buffer id unbinds the slot.
  const int binding = (stage == Stage::Pixel ? kUniformSlotsPerStage : 0) + slot;
  if (g_device->cache.uniformBinding[binding] == gl) return;
  GL(glBindBufferBase(GL_UNIFORM_BUFFER, binding, gl));
  g_device->cache.uniformBinding[binding] = gl;
}

// --- programs ------------------------------------------------------------------------------------------------

namespace {

// A pixel stage with one plain `out vec4 NAME;` and one `void main()`, nothing that picks output
// locations itself: the same text with NAME also written to draw buffer 1 (what a mirrored target
// needs). Empty when the text is not of that shape. Lines are kept, so messages keep their numbers.
std::string PatchForMirror(const char* text) {
  const std::string t = text;
  // The words are looked for anywhere in the text, comments included. A needless refusal only
  // costs the mirroring, as the program is then built from the text as given.
  for (const char* word : {"gl_FragData", "gl_FragColor", "location", "#define", "#if", "gpu_mirror", "index"})
    if (t.find(word) != std::string::npos) return {};
  std::string name;
  size_t outLine = std::string::npos, outEnd = 0;
  for (size_t at = 0; at < t.size();) {
    size_t end = t.find('\n', at);
    if (end == std::string::npos) end = t.size();
    size_t b = t.find_first_not_of(" \t", at);
    if (b < end && t.compare(b, 4, "out ") == 0) {
      // A second output line means the shader writes more than one colour, which would clash with
      // draw buffer 1.
      if (outLine != std::string::npos) return {};
      char id[64] = {};
      char semicolon = 0;
      // Reads the name and the next visible character, which must be the semicolon. An array, an
      // initial value or a type other than vec4 does not match and is refused.
      if (sscanf(t.c_str() + b, "out vec4 %63[A-Za-z0-9_] %c", id, &semicolon) != 2 || semicolon != ';') return {};
      name = id;
      outLine = b;
      outEnd = t.find(';', b) + 1;
    }
    at = end + 1;
  }
  // The output must be declared before `void main()`, and the word `main` may occur just once: 5
  // is the length of `void ` and 9 reaches past the name. Otherwise renaming the function could
  // miss a use.
  const size_t main = t.find("void main()");
  if (name.empty() || main == std::string::npos || main < outEnd || t.find("main", main + 9) != std::string::npos ||
      t.find("main") != main + 5)
    return {};
  std::string patched = t.substr(0, outLine) + "layout(location = 0) out vec4 " + name + ";" +
                        t.substr(outEnd, main - outEnd) + "void gpu_mirror_main()" + t.substr(main + 11);
  // The old main becomes a function called by the new one. An early `return` in it ends only that
  // function, so the colour is still copied to the second output.
  patched += "\nlayout(location = 1) out vec4 gpu_mirror_colour;\nvoid main() { gpu_mirror_main(); gpu_mirror_colour = " +
             name + "; }\n";
  return patched;
}

}  // namespace

ProgramId CreateProgram(const char* vertexText, const char* pixelText, ProgramResult* result) {
  ProgramResult local;
  if (!result) result = &local;
  *result = ProgramResult{};
  if (!IsStarted() || !vertexText || !pixelText) return 0;
  // The mirroring form when it compiles and links without a word; otherwise the text as given,
  // whose results and messages are the ones reported.
  const std::string mirrored = PatchForMirror(pixelText);
  if (!mirrored.empty()) {
    ProgramResult trial;
    GLuint vs = CompileStage(GL_VERTEX_SHADER, vertexText, &trial.vertex);
    GLuint ps = CompileStage(GL_FRAGMENT_SHADER, mirrored.c_str(), &trial.pixel);
    GLuint program = 0;
    // Any message at all, even a warning, drops the trial, so callers do not see text about code
    // they did not write.
    if (vs && ps && trial.vertex.log.empty() && trial.pixel.log.empty()) {
      program = GL(glCreateProgram());
      GL(glAttachShader(program, vs));
      GL(glAttachShader(program, ps));
      GL(glLinkProgram(program));
      GLint ok = 0, length = 0;
      GL(glGetProgramiv(program, GL_LINK_STATUS, &ok));
      GL(glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length));
      // An empty log may be reported with length 1, for its final zero byte, so only more than
      // that counts as a message.
      if (!ok || length > 1) {
        GL(glDeleteProgram(program));
        program = 0;
      }
    }
    // The shaders are no longer needed once the program is linked, and on a failed trial they are
    // of no use either.
    if (vs) GL(glDeleteShader(vs));
    if (ps) GL(glDeleteShader(ps));
    if (program) {
      trial.linked = true;
      *result = trial;
      ProgramRec rec;
      rec.program = program;
      rec.mirrors = true;
      Reflect(program, &rec.info);
      ProgramId id = g_nextId++;
      g_device->programs.emplace(id, std::move(rec));
      return id;
    }
  }
  GLuint vs = CompileStage(GL_VERTEX_SHADER, vertexText, &result->vertex);
  GLuint ps = CompileStage(GL_FRAGMENT_SHADER, pixelText, &result->pixel);
  if (!vs || !ps) {
    if (vs) GL(glDeleteShader(vs));
    if (ps) GL(glDeleteShader(ps));
    // When both stages fail, the vertex stage is the one named; the logs of both are in `result`.
    SetError(!vs ? "glCompileShader(vertex)" : "glCompileShader(pixel)", 0);
    return 0;
  }
  GLuint program = GL(glCreateProgram());
  GL(glAttachShader(program, vs));
  GL(glAttachShader(program, ps));
  GL(glLinkProgram(program));
  GL(glDeleteShader(vs));
  GL(glDeleteShader(ps));
  GLint ok = 0, length = 0;
  GL(glGetProgramiv(program, GL_LINK_STATUS, &ok));
  GL(glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length));
  // The log is kept for a successful link as well, so warnings reach the caller.
  if (length > 0) {
    result->linkLog.assign(length, '\0');
    GL(glGetProgramInfoLog(program, length, nullptr, result->linkLog.data()));
    result->linkLog.resize(strlen(result->linkLog.c_str()));
  }
  result->linked = ok != 0;
  if (!ok) {
    GL(glDeleteProgram(program));
    SetError("glLinkProgram", 0);
    return 0;
  }
  ProgramRec rec;
  rec.program = program;
  Reflect(program, &rec.info);
  ProgramId id = g_nextId++;
  g_device->programs.emplace(id, std::move(rec));
  return id;
}

void DestroyProgram(ProgramId program) {
  if (!g_device) return;
  ProgramRec* rec = Find(g_device->programs, program);
  if (!rec) return;
  if (g_device->cache.program == rec->program) UseProgram(0);
  GL(glDeleteProgram(rec->program));
  g_device->programs.erase(program);
}

const ProgramInfo* GetProgramInfo(ProgramId program) {
  if (!g_device) return nullptr;
  ProgramRec* rec = Find(g_device->programs, program);
  return rec ? &rec->info : nullptr;
}

void SetProgramBlockSlot(ProgramId program, int blockIndex, Stage stage, int slot) {
  if (!g_device) return;
  ProgramRec* rec = Find(g_device->programs, program);
  if (!rec || blockIndex < 0 || blockIndex >= static_cast<int>(rec->info.blocks.size()) || slot < 0 ||
      slot >= kUniformSlotsPerStage)
    return;
  // This changes the program itself and does not need it to be current, unlike the two functions
  // below.
  GL(glUniformBlockBinding(rec->program, blockIndex, (stage == Stage::Pixel ? kUniformSlotsPerStage : 0) + slot));
}

void SetProgramSamplerUnit(ProgramId program, int samplerIndex, int unit) {
  if (!g_device) return;
  ProgramRec* rec = Find(g_device->programs, program);
  if (!rec || samplerIndex < 0 || samplerIndex >= static_cast<int>(rec->info.samplers.size()) || unit < 0 ||
      unit >= kSamplerSlots)
    return;
  // glUniform acts on the current program, so this one becomes current and stays so. A caller has
  // to choose its program with SetProgram after setting values on another.
  UseProgram(rec->program);
  GL(glUniform1i(rec->info.samplers[samplerIndex].location, unit));
}

void SetProgramUniform(ProgramId program, int location, const float* values, int components) {
  if (!g_device || !values || location < 0) return;
  ProgramRec* rec = Find(g_device->programs, program);
  if (!rec) return;
  UseProgram(rec->program);
  switch (components) {
    case 1: GL(glUniform1fv(location, 1, values)); break;
    case 2: GL(glUniform2fv(location, 1, values)); break;
    case 3: GL(glUniform3fv(location, 1, values)); break;
    case 4: GL(glUniform4fv(location, 1, values)); break;
    // Counts other than 1 to 4 send nothing.
    default: break;
  }
}

void SetProgram(ProgramId program) {
  if (!IsStarted()) return;
  ProgramRec* rec = Find(g_device->programs, program);
  // An unknown id selects no program, and Draw then reports an error instead of drawing.
  UseProgram(rec ? rec->program : 0);
}

// --- layouts and draw -------------------------------------------------------------------------------------

LayoutId CreateInputLayout(const InputElement* elements, int count, ProgramId program, std::string* message) {
  std::string ignored;
  if (!message) message = &ignored;
  const ProgramInfo* info = GetProgramInfo(program);
  if (!info) {
    *message = "no program";
    return 0;
  }
  LayoutRec rec;
  for (int i = 0; i < count; ++i) {
    LayoutElement e;
    e.element = elements[i];
    // Elements and shader inputs are joined by name. An element the shader does not use keeps
    // location -1 and is skipped by Draw, so one vertex format can serve shaders that read less of
    // it.
    for (const auto& input : info->inputs)
      if (input.name == elements[i].name) e.location = input.location;
    rec.elements.push_back(e);
  }
  // The other direction is strict: an input without data would read a constant value, so the
  // layout is refused and the message names the input.
  for (const auto& input : info->inputs) {
    bool matched = false;
    for (const auto& e : rec.elements) matched |= e.location == input.location;
    if (!matched) {
      *message = "shader input \"" + input.name + "\" has no element in the layout";
      return 0;
    }
  }
  LayoutId id = g_nextId++;
  g_device->layouts.emplace(id, std::move(rec));
  return id;
}

void DestroyInputLayout(LayoutId layout) {
  if (!g_device) return;
  LayoutRec* rec = Find(g_device->layouts, layout);
  if (!rec) return;
  DeleteVertexArrays(*rec, 0);
  if (g_device->layout == layout) g_device->layout = 0;
  g_device->layouts.erase(layout);
}

// Only recorded. Draw looks the buffer up and checks the stride, so the order relative to
// SetInputLayout does not matter.
void SetVertexBuffer(BufferId buffer, int stride, size_t byteOffset) {
  if (!g_device) return;
  g_device->vertexBuffer = buffer;
  g_device->vertexStride = stride;
  g_device->vertexOffset = byteOffset;
}

void SetInputLayout(LayoutId layout) {
  if (g_device) g_device->layout = layout;
}

namespace {
// The bound vertex array's quads from vertex `first` on. The element binding belongs to the
// vertex array: it is set on the bound one at every call (arrays made before the index buffer
// get it too).
void DrawQuads(GLint first, int quads) {
  Device& d = *g_device;
  if (quads <= 0) return;
  if (!d.quadIndices) {
    std::vector<uint16_t> indices(size_t(kIndexedQuads) * 6);
    for (int q = 0; q < kIndexedQuads; ++q) {
      // The last quad starts at 16383 * 4 = 65532 and ends at 65535, the largest 16-bit index, so
      // the cast loses nothing.
      const auto v = static_cast<uint16_t>(q * 4);
      uint16_t* i = &indices[size_t(q) * 6];
      // Two triangles along the diagonal from the first to the third corner: quad 1 gives 4, 5, 6
      // and 6, 7, 4.
      i[0] = v, i[1] = uint16_t(v + 1), i[2] = uint16_t(v + 2), i[3] = uint16_t(v + 2), i[4] = uint16_t(v + 3), i[5] = v;
    }
    GL(glGenBuffers(1, &d.quadIndices));
    GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.quadIndices));
    GL(glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)),
                    indices.data(), GL_STATIC_DRAW));
  } else {
    GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.quadIndices));
  }
  // Every part uses the same indices with a higher base vertex. 40,000 quads are drawn as 16,384,
  // 16,384 and 7,232, the second part starting 65,536 vertices further on.
  for (int done = 0; done < quads; done += kIndexedQuads) {
    const int n = std::min(kIndexedQuads, quads - done);
    GL(glDrawElementsBaseVertex(GL_TRIANGLES, n * 6, GL_UNSIGNED_SHORT, nullptr, first + done * 4));
  }
}
}  // namespace

void Draw(Topology topology, int vertexCount) {
  if (!IsStarted() || vertexCount <= 0) return;
  Device& d = *g_device;
  LayoutRec* layout = Find(d.layouts, d.layout);
  BufferRec* buffer = Find(d.buffers, d.vertexBuffer);
  if (!layout || !buffer || d.vertexStride <= 0 || d.cache.program == 0) {
    SetError("glDrawArrays", GL_INVALID_OPERATION);
    return;
  }
  // The first draw with a new pair of buffer and stride builds the vertex array; later ones only
  // bind it.
  auto key = std::make_pair(d.vertexBuffer, d.vertexStride);
  auto it = layout->arrays.find(key);
  GLuint array = 0;
  if (it == layout->arrays.end()) {
    GL(glGenVertexArrays(1, &array));
    BindVertexArray(array);
    GL(glBindBuffer(GL_ARRAY_BUFFER, buffer->buffer));
    for (const auto& e : layout->elements) {
      if (e.location < 0) continue;
      // Indexed by AttribType, so the order must follow that enum. The two byte types and the two
      // short types differ only in whether GL scales them to the unit range.
      static const GLenum types[] = {GL_FLOAT, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_SHORT};
      const auto t = static_cast<size_t>(e.element.type);
      const bool normalised = e.element.type == AttribType::UByteNorm || e.element.type == AttribType::ShortNorm;
      GL(glEnableVertexAttribArray(e.location));
      GL(glVertexAttribPointer(e.location, e.element.components, types[t], normalised ? GL_TRUE : GL_FALSE,
                               d.vertexStride, reinterpret_cast<const void*>(static_cast<uintptr_t>(e.element.offset))));
    }
    layout->arrays[key] = array;
  } else {
    array = it->second;
    BindVertexArray(array);
  }
  // Done before the held clears are sent: leaving the mirror changes the framebuffer, and the
  // clears must go to the one this draw uses.
  if (Device::Mirror& m = d.mirror; m.fbo && d.cache.drawFbo == m.fbo) {
    // A program that does not write draw buffer 1 leaves the spare behind. After the hand-over
    // the framebuffer's depth is the source's, and the source is drawn in this pass: depth and
    // stencil tests and reading the source need the destination's own framebuffer.
    bool follows = d.programMirrors;
    if (m.handed)
      follows = follows && !d.cache.depthTest && !d.cache.stencilTest &&
                std::find(std::begin(d.stageTexture), std::end(d.stageTexture), m.source) == std::end(d.stageTexture);
    if (!follows) MirrorEnd();
    else if (m.spareClearPending) SendSpareClear();
  }
  if (d.pendingCount) SettleBound(true);
  // Stages are bound here: an empty stage, and one whose texture is a current target (which
  // must not be read while drawn into), sample transparent black.
  for (int unit = 0; unit < kSamplerSlots; ++unit) {
    const TextureId id = d.stageTexture[unit];
    TextureRec* rec = Find(d.textures, id);
    const bool hazard = id && std::find(d.targets.begin(), d.targets.end(), id) != d.targets.end();
    const GLuint gl = rec && !hazard ? rec->texture : d.nullTexture;
    if (d.cache.unitTexture[unit] != gl) {
      ActiveUnit(unit);
      GL(glBindTexture(GL_TEXTURE_2D, gl));
      d.cache.unitTexture[unit] = gl;
    }
  }
  static const GLenum modes[] = {GL_POINTS, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP};
  const auto m = static_cast<size_t>(topology);
  // Quads have no GL mode here and are handled by DrawQuads below; any other topology outside the
  // table is drawn as points.
  const GLenum mode = m < 6 ? modes[m] : GL_POINTS;
  // The offset becomes a vertex number: 96 bytes at a stride of 32 start at vertex 3. Since the
  // division drops any rest, offsets have to be multiples of the stride.
  const GLint first = static_cast<GLint>(d.vertexOffset / static_cast<size_t>(d.vertexStride));
  // Whole vertices left in the buffer: 1000 bytes at a stride of 32 hold 31, and from vertex 3 on
  // 28 remain. Longer draws are cut to that, so GL does not read past the end.
  const GLint available = static_cast<GLint>(buffer->size / static_cast<size_t>(d.vertexStride)) - first;
  if (vertexCount > available) vertexCount = std::max(0, available);
  if (topology == Topology::Quads) {
    // Vertices beyond a multiple of four are dropped: 10 vertices make 2 quads.
    DrawQuads(first, vertexCount / 4);
    return;
  }
  if (vertexCount > 0) GL(glDrawArrays(mode, first, vertexCount));
}

}  // namespace gpu
