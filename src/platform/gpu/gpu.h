// The gpu layer: a small device interface of our own over OpenGL 3.3 core (functions loaded by
// libepoxy), shaped like the device the renderer expects: textures and render targets, blend /
// depth-stencil / rasterizer / sampler state, vertex and uniform buffers, input layouts, programs,
// draw, clear, read-back and present.
//
// Context: with a window handle (an SDL_Window* passed as void*, created with SDL_WINDOW_OPENGL)
// the layer makes an SDL 3.3 core context on it; without one it starts EGL on the surfaceless Mesa
// platform and the back buffer is an RGBA8 framebuffer object of the requested size. After start
// there is one code path.
//
// Conventions (the renderer's, kept by every framebuffer object being drawn under
// glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE)): clip-space y = +1 is memory row 0, depth runs 0..1,
// viewport, scissor and read-back rectangles count from the top-left, texture uploads go top row
// first. The window's own framebuffer is the only bottom-up target: it is drawn under
// GL_LOWER_LEFT and this layer flips its rectangles and read-back rows, so callers never see it.
// Front faces are clockwise on screen.
//
// State is applied by diff against the layer's own copy of the GL state: setting what is already
// set makes no GL call. Clears ignore the scissor and the colour / depth / stencil write masks (they
// clear the whole target) and leave the state as it was. Every GL call made is counted (CallCount).
//
// Handles are non-zero ids that are never reused; 0 means none. ReleaseAllObjects() destroys every
// object and the context (simulating a lost device): every id handed out before then is stale and
// quietly ignored; Recreate() makes a fresh context on the same window (or surfaceless).
//
// Failures answer 0 / false and leave the reason in LastError() (the GL or EGL error code and the
// name of the call), so the renderer can report them its own way.
//
// Threading: the thread that called Start only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gpu {

// Pixel formats of textures and render targets.
enum class Format : uint8_t {
  None,
  RGBA8,    // bytes R, G, B, A
  R16F,
  R32F,
  RGBA4,    // 16-bit words: B in bits 0-3, G 4-7, R 8-11, A 12-15
  R8,
  RG8,
  RGBA16F,
  RGBA32F,
  BC1,      // S3TC DXT1, 8-byte 4 x 4 blocks
  BC2,      // DXT3, 16-byte blocks
  BC3,      // DXT5
  BC7,      // BPTC
  D24S8,    // 32-bit words: depth in bits 0-23, stencil in 24-31
  Count
};

// Bytes per pixel of an uncompressed format (0 for None and the block formats).
int FormatBytesPerPixel(Format format);
// Bytes per 4 x 4 block of a block format, 0 otherwise.
int FormatBlockBytes(Format format);
// Bytes of one level of w x h pixels (block formats round up to whole blocks).
uint64_t FormatLevelBytes(Format format, int width, int height);

struct StartOptions {
  void* window = nullptr;  // SDL_Window* made with SDL_WINDOW_OPENGL, or null for surfaceless
  int width = 640;         // surfaceless back-buffer size
  int height = 480;
};

struct Error {
  uint32_t code = 0;  // GL or EGL error code
  std::string call;   // the call that failed, e.g. "eglInitialize"
};

// Starts the layer; false (with a message naming the cause in *message) when no context can be
// made, the context is below GL 3.3 or GL_ARB_clip_control is missing.
bool Start(const StartOptions& options, std::string* message);
void Shutdown();
bool IsStarted();
const Error& LastError();

struct Info {
  std::string renderer;
  std::string vendor;
  std::string version;
  bool software = false;    // a software rasteriser (llvmpipe, softpipe, swrast)
  bool surfaceless = true;  // no window: the back buffer is ours
  int maxTextureSize = 0;   // at most 16384
};
const Info& GetInfo();
// The layer's context object as an opaque handle for scripts that ask for it; null when stopped.
void* NativeContext();
// Sample counts usable for a render target of the format, as a mask (bit n set: n samples).
uint32_t SampleCountMask(Format format);
// True when the format can be sampled (and, with renderTarget, drawn into) on this context.
bool FormatSupported(Format format, bool renderTarget);

// --- back buffer and present -----------------------------------------------------------------
// Surfaceless: (re)makes the back buffer at this size. Windowed: only records the size.
void ResizeBackBuffer(int width, int height);
int BackBufferWidth();
int BackBufferHeight();
// Swap with this interval (0 or 1); surfaceless: glFlush.
void Present(int swapInterval);

// --- counters and errors ------------------------------------------------------------------------
uint64_t CallCount();    // GL calls made so far
uint32_t PollGLError();  // glGetError (0 = none); not counted
// Why the context was lost (the robustness reset status: guilty / innocent / unknown), 0 when it
// was not or the driver cannot tell.
uint32_t ResetStatus();

// --- forced re-creation ---------------------------------------------------------------------------
void ReleaseAllObjects();
bool Recreate(std::string* message);
uint32_t Generation();  // grows at every Start / Recreate

// --- textures -----------------------------------------------------------------------------------
using TextureId = uint32_t;
struct TextureDesc {
  int width = 0, height = 0;
  int levels = 1;
  Format format = Format::RGBA8;
  int samples = 1;            // above 1: drawn into a multisample buffer, resolved into the texture
  bool renderTarget = false;  // may be a colour target
  bool depthStencil = false;  // D24S8 depth target (format is then D24S8)
};
// Targets start cleared to zero; other textures start undefined until uploaded.
TextureId CreateTexture(const TextureDesc& desc);
void DestroyTexture(TextureId texture);
// Replaces a rectangle of a level. Rows top to bottom, rowBytes apart (0: tightly packed). Block
// formats take whole levels (x = y = 0, the level's size). D24S8 takes depth in the low 24 bits
// of each word, stencil above, as ReadPixels gives it.
bool UploadTexture(TextureId texture, int level, int x, int y, int width, int height,
                   const void* data, size_t rowBytes);
// Copies a multisampled target into its texture (glBlitFramebuffer); nothing for a plain one.
void ResolveTexture(TextureId texture);
bool TextureExists(TextureId texture);
// Copies the top-left width x height pixels of a colour texture's level 0 into the top-left of
// another (0: the back buffer), pixel for pixel, ignoring scissor, masks and blending: the cheap
// way to put a target on screen when nothing scales it. False (nothing copied) when the rectangle
// does not fit either side, a side is a depth or block-format texture, or the destination is
// multisampled.
bool CopyTexture(TextureId source, TextureId destination, int width, int height);

// Asks that drawing into `source` as the only colour target, from its next whole colour clear on,
// also writes a spare texture of `destination`'s kind, so that a later whole CopyTexture(source,
// destination) only hands the spare to the destination (no copy, and drawing into the destination
// afterwards continues the same rendering pass on a software device). Anything the spare cannot
// follow (another program, another depth target, an upload, a copy or resolve into the source)
// ends it and the copy is made as usual; Present ends it too. Pixels are the same either way.
void MirrorTarget(TextureId source, TextureId destination);

// Read-back of a rectangle of a texture's level 0 (0: the back buffer), which must lie inside it,
// into dst with rows dstRowBytes apart (0: tightly packed). RGBA8 gives R, G, B, A bytes, RGBA4 its
// 16-bit words, D24S8 depth in the low 24 bits. Multisampled targets are read from their texture:
// resolve first.
bool ReadPixels(TextureId texture, int x, int y, int width, int height, void* dst,
                size_t dstRowBytes);

// --- render targets, viewport, scissor, clear ---------------------------------------------------
// Up to four colour targets and a depth target; all none: the back buffer. Framebuffer objects are
// cached per (colour 0-3, depth).
void SetRenderTargets(const TextureId colour[4], TextureId depth);
void SetViewport(float x, float y, float width, float height, float minDepth, float maxDepth);
void SetScissor(int x, int y, int width, int height);
// Clear colour target `slot` (or the back buffer's) to rgba.
void ClearColour(int slot, const float rgba[4]);
void ClearDepthStencil(bool depth, bool stencil, float depthValue, uint8_t stencilValue);

// --- state ---------------------------------------------------------------------------------------
// Values numbered as the renderer numbers them.
enum Blend : uint8_t {
  kBlendZero = 1, kBlendOne, kBlendSrcColour, kBlendInvSrcColour, kBlendSrcAlpha,
  kBlendInvSrcAlpha, kBlendDestAlpha, kBlendInvDestAlpha, kBlendDestColour, kBlendInvDestColour,
  kBlendSrcAlphaSat, kBlendFactor = 14, kBlendInvFactor = 15
};
enum BlendOp : uint8_t { kOpAdd = 1, kOpSubtract, kOpRevSubtract, kOpMin, kOpMax };
enum Compare : uint8_t {
  kNever = 1, kLess, kEqual, kLessEqual, kGreater, kNotEqual, kGreaterEqual, kAlways
};
enum StencilOp : uint8_t {
  kKeep = 1, kZero, kReplace, kIncrSat, kDecrSat, kInvert, kIncr, kDecr
};
enum Cull : uint8_t { kCullNone = 1, kCullFront, kCullBack };

struct BlendDesc {
  bool enable = false;
  uint8_t src = kBlendOne, dest = kBlendZero, op = kOpAdd;
  uint8_t srcAlpha = kBlendOne, destAlpha = kBlendZero, opAlpha = kOpAdd;
  uint8_t writeMask = 0xF;  // bit 0 red ... bit 3 alpha
  float factor[4] = {0, 0, 0, 0};
};
struct DepthStencilDesc {
  bool depthEnable = false;
  bool depthWrite = false;
  uint8_t depthFunc = kLess;
  bool stencilEnable = false;
  uint8_t readMask = 0xFF, writeMask = 0xFF;
  uint8_t failOp = kKeep, depthFailOp = kKeep, passOp = kKeep, func = kAlways;
  uint8_t reference = 0;
};
struct RasterizerDesc {
  bool wireframe = false;
  uint8_t cull = kCullBack;
};
struct SamplerDesc {
  bool minLinear = true, magLinear = true;
  uint8_t mip = 1;  // 0 point, 1 linear, 2 anisotropic
  bool wrapU = false, wrapV = false;
  float lodBias = 0, minLod = 0, maxLod = 3.402823466e38f;
  int maxAnisotropy = 1;
};
constexpr int kSamplerSlots = 8;

void SetBlendState(const BlendDesc& desc);
void SetDepthStencilState(const DepthStencilDesc& desc);
void SetRasterizerState(const RasterizerDesc& desc);
void SetSamplerState(int slot, const SamplerDesc& desc);
// Stages are bound at the next draw. An empty stage samples transparent black, and so does a stage
// whose texture is one of the current targets (it cannot be read while drawn into).
void BindTexture(int slot, TextureId texture);

// --- buffers ---------------------------------------------------------------------------------------
using BufferId = uint32_t;
enum class BufferKind : uint8_t { Vertex, Uniform };
BufferId CreateBuffer(BufferKind kind, size_t size, bool dynamic, const void* data);
void DestroyBuffer(BufferId buffer);
bool UpdateBuffer(BufferId buffer, size_t offset, size_t size, const void* data);
// Streaming writes of a vertex ring: discard invalidates the whole buffer (its old contents may
// still be drawn from: the driver gives fresh storage); otherwise the range is written without
// waiting for draws in flight, which the caller guarantees never read it.
bool WriteBuffer(BufferId buffer, size_t offset, size_t size, const void* data, bool discard);
enum class Stage : uint8_t { Vertex, Pixel };
// Vertex bN is uniform binding N, pixel bN binding 16 + N.
constexpr int kUniformSlotsPerStage = 16;
void SetUniformBuffer(Stage stage, int slot, BufferId buffer);

// --- programs ----------------------------------------------------------------------------------------
using ProgramId = uint32_t;
struct StageResult {
  bool ok = false;
  std::string log;
};
struct ProgramResult {
  StageResult vertex, pixel;
  bool linked = false;
  std::string linkLog;
};
struct BlockMember {
  std::string name;
  int offset = 0;
  int size = 0;  // bytes (array elements × element size)
  uint32_t glType = 0;
};
struct UniformBlock {
  std::string name;
  int size = 0;
  bool vertex = false, pixel = false;  // stages that use it
  std::vector<BlockMember> members;
};
struct ProgramInput {
  std::string name;
  int location = -1;
  int components = 0;
};
struct ProgramSampler {
  std::string name;
  int location = -1;
};
// A uniform outside any block that is not a sampler (float, vec2, vec3, vec4 are settable).
struct ProgramUniform {
  std::string name;
  int location = -1;
  int components = 0;
  uint32_t glType = 0;
};
struct ProgramInfo {
  std::vector<ProgramInput> inputs;
  std::vector<UniformBlock> blocks;
  std::vector<ProgramSampler> samplers;
  std::vector<ProgramUniform> uniforms;
};
// GLSL 330 core text for both stages ("#version" line included). 0 on failure; result says which
// stage failed and why.
ProgramId CreateProgram(const char* vertexText, const char* pixelText, ProgramResult* result);
void DestroyProgram(ProgramId program);
const ProgramInfo* GetProgramInfo(ProgramId program);
// Points block `blockIndex` of ProgramInfo::blocks at stage's slot.
void SetProgramBlockSlot(ProgramId program, int blockIndex, Stage stage, int slot);
// Points sampler `samplerIndex` of ProgramInfo::samplers at texture unit `unit`.
void SetProgramSamplerUnit(ProgramId program, int samplerIndex, int unit);
// Sets the float uniform at `location` (ProgramInfo::uniforms) to 1-4 values; it keeps them for
// every later draw with the program. Makes the program current as a side effect.
void SetProgramUniform(ProgramId program, int location, const float* values, int components);
void SetProgram(ProgramId program);

// --- input layouts and draw ----------------------------------------------------------------------------
using LayoutId = uint32_t;
enum class AttribType : uint8_t { Float, UByteNorm, UByte, Short, ShortNorm };
struct InputElement {
  std::string name;  // the program input it feeds
  AttribType type = AttribType::Float;
  int components = 4;
  int offset = 0;
};
// Refused (0, reason in *message) when an input of the program has no element or an element names
// no input. Vertex arrays are made per (layout, vertex buffer) on first draw.
LayoutId CreateInputLayout(const InputElement* elements, int count, ProgramId program,
                           std::string* message);
void DestroyInputLayout(LayoutId layout);
// Quads: each 4 vertices (v0 .. v3) are the triangles v0 v1 v2 and v2 v3 v0, drawn by index from a
// buffer the layer keeps (a vertex is then shaded once, not once per triangle that uses it).
enum class Topology : uint8_t { Points = 1, Lines, LineStrip, Triangles, TriangleStrip, Quads };
void SetVertexBuffer(BufferId buffer, int stride, size_t byteOffset);
void SetInputLayout(LayoutId layout);
void Draw(Topology topology, int vertexCount);

}  // namespace gpu
