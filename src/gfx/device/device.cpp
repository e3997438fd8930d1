// Device start-up and re-creation, the failure report, matrices, clear, viewport and scissor,
// read-back and surface copies.
#include "gfx/device/device.h"
#include "gfx/device/frame.h"
#include "gfx/device/shader.h"
#include "gfx/device/vertex_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <malloc.h>

#include "core/debug_output.h"
#include "core/error_hook.h"
#include "core/memory_manager.h"
#include "gfx/device/batch.h"
#include "gfx/device/program_internal.h"
#include "gfx/device/state_block.h"
#include "gfx/device/textures.h"
#include "platform/dialogs/dialogs.h"
#include "platform/gpu/gpu.h"

namespace {

// State shared by every function in this file, reached through DS(). The constructor sets all five
// matrices to identity, so the two combined matrices agree with world, view and projection before
// any of them is set. The viewport and scissor are the last rectangles passed in, and a null
// message box handler means the default one is in use.
struct DeviceState {
  GraphicsDeviceGlobals globals;
  Matrix matrices[5];
  ViewportRecord viewport{0, 0, 0, 0};
  int32_t scissor[4] = {0, 0, 0, 0};
  GraphicsMessageBoxFn messageBox = nullptr;
  DeviceState() {
    for (Matrix& m : matrices) m = Matrix_Identity();
  }
};

// A function-local static is built on the first call, so code that runs during static
// initialisation still finds constructed state.
DeviceState& DS() {
  static DeviceState state;
  return state;
}

constexpr uint32_t kContextLost = 0x0507;  // GL_CONTEXT_LOST

void DefaultMessageBox(const char* text) { Dialog_ShowMessage("Error", text); }

// A software rasteriser mallocs its vertex and bin storage per draw (megabytes at a few thousand
// sprites) and frees it right after. With glibc's defaults that memory goes back to the kernel
// each time (brk trim or munmap), so every frame faults the same pages in again. Keeping freed
// heap up to a bound turns that into plain reuse.
void KeepFreedHeap() {
  // Once per process: the heap setting serves every game.
  static bool done = false;
  if (done) return;
  done = true;
  // Blocks below 16 MiB now come from the heap instead of their own mapping. Setting this by hand
  // also stops glibc from adjusting the threshold itself.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  // Up to 64 MiB of free memory may stay at the top of the heap before it is trimmed.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// Starts the gpu layer, with each side raised to at least 1. Clearing deviceLost first matters:
// while it is set, Graphics_CheckHR drops every failure. On failure the reason is logged and the
// caller must not go on to make device objects.
bool CreateDevice(void* window, int width, int height) {
  GraphicsDeviceGlobals& g = DS().globals;
  g.deviceLost = false;
  gpu::StartOptions options;
  options.window = window;
  options.width = std::max(1, width);
  options.height = std::max(1, height);
  std::string message;
  if (!gpu::Start(options, &message)) {
    CORE_LOG("Graphics: no device could be created: %s\n", message.c_str());
    return false;
  }
  g.software = gpu::GetInfo().software;
  if (g.software) KeepFreedHeap();
  CORE_LOG(g.software ? "DirectX11: Using warp device\n" : "DirectX11: Using hardware device\n");
  return true;
}

// The order is fixed, because the second product reads the world-view matrix the first has just
// written. Call it after any change to the three source matrices.
void RecomputeCombined() {
  Matrix* m = DS().matrices;
  Matrix_Multiply(&m[kMatrixWorldView], m[kMatrixWorld], m[kMatrixView]);
  Matrix_Multiply(&m[kMatrixWVP], m[kMatrixWorldView], m[kMatrixProjection]);
}

}  // namespace

GraphicsDeviceGlobals& Graphics_Device() { return DS().globals; }
bool Graphics_HasDevice() { return gpu::IsStarted(); }

GraphicsAdapterText Graphics_AdapterText() {
  if (!gpu::IsStarted()) return {"", ""};
  return {gpu::GetInfo().renderer.c_str(), gpu::GetInfo().vendor.c_str()};
}
// One GL context stands for the device and its immediate context alike.
void* Graphics_NativeDevice() { return gpu::NativeContext(); }
void* Graphics_NativeContext() { return gpu::NativeContext(); }
// Null until Graphics_CreateSwapChain has run on a started device, and again after a shutdown. The
// window pointer stands for the swap chain, with the context in its place when there is no window,
// so the result can be tested against null.
void* Graphics_NativeSwapChain() {
  GraphicsDeviceGlobals& g = Graphics_Device();
  if (!gpu::IsStarted() || !g.swapChainMade) return nullptr;
  return g.window != nullptr ? g.window : gpu::NativeContext();
}

// The return value is never null: when no handler was set it is the default one, so a caller can
// hand it back later to restore the earlier behaviour. Passing null also selects the default.
GraphicsMessageBoxFn Graphics_SetMessageBoxHandler(GraphicsMessageBoxFn handler) {
  GraphicsMessageBoxFn previous = DS().messageBox ? DS().messageBox : DefaultMessageBox;
  DS().messageBox = handler;
  return previous;
}

void Graphics_ShowMessage(const char* text) {
  (DS().messageBox ? DS().messageBox : DefaultMessageBox)(text);
}

// Reports a failed call. Zero is success, and once the device is lost nothing more is reported
// until CreateDevice clears the flag, so one loss does not set off a message for each call that
// follows it.
void Graphics_CheckHR(uint32_t hr, const char* call, int line, const char* file) {
  GraphicsDeviceGlobals& g = DS().globals;
  if (hr == 0 || g.deviceLost) return;
  const char* name = file ? file : "";
  // Leaves only what follows the last separator of either kind: "gfx/device/a.cpp" becomes
  // "a.cpp".
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  char text[1024];
  int n = snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s",
                   hr, call ? call : "", line, name);
  if (hr == kContextLost) {
    g.deviceLost = true;
    const uint32_t reason = gpu::ResetStatus();
    // snprintf returns the length it wanted to write, so after a truncated message text + n would
    // lie beyond the buffer. The reason is appended only when the first part fitted.
    if (n > 0 && n < static_cast<int>(sizeof text))
      snprintf(text + n, sizeof text - n, "\nDevice lost - reason: 0x%x\n", reason ? reason : kContextLost);
    // A lost device goes to the log only; other failures go to the message box.
    CORE_LOG("%s", text);
    return;
  }
  Graphics_ShowMessage(text);
}

// The gpu layer may have no error code to give. The generic failure code takes its place then,
// because Graphics_CheckHR would read 0 as success and stay silent.
void Graphics_ReportGpuFailure(const char* call, int line, const char* file) {
  const uint32_t code = gpu::LastError().code;
  Graphics_CheckHR(code ? code : 0x80004005u, call, line, file);
}

// --- life ------------------------------------------------------------------------------------------

bool Graphics_InitDevice(const GraphicsInitOptions& options) {
  GraphicsDeviceGlobals& g = DS().globals;
  // Exclusive fullscreen and occlusion have no equivalent here: fullscreen is a window mode of the
  // window layer, and the window is never occluded.
  g.screenWidth = std::max(1, options.width);
  // Both sides are at least 1 from here on, so the back buffer is never requested with an empty
  // side.
  g.screenHeight = std::max(1, options.height);
  g.vsync = (options.optionFlags & 2) != 0;
  g.aaLevel = 0;
  // Everything below needs a started device: the swap chain, the limits read from gpu::GetInfo,
  // the built-in shaders and the textures.
  if (!CreateDevice(options.window, g.screenWidth, g.screenHeight)) return false;
  Graphics_CreateSwapChain(options.window, g.screenWidth, g.screenHeight, options.optionFlags);
  g.maxTextureSize = std::min(gpu::GetInfo().maxTextureSize, 16384);
  g.deviceReady = Graphics_CreateBuiltinShaders();
  g.interpolatePixels = (options.optionFlags & 8) != 0;
  g.keepAspectRatio = (options.optionFlags & 16) != 0;
  // Builds a mask in which bit n stands for n samples, kept only if both the colour and the depth
  // format support that count. With 2, 4 and 8 supported by both, the mask is 4 + 16 + 256 = 276.
  const uint32_t colour = gpu::SampleCountMask(gpu::Format::RGBA8);
  const uint32_t depth = gpu::SampleCountMask(gpu::Format::D24S8);
  g.multisampleMask = 0;
  for (uint32_t n : {2u, 4u, 8u, 16u})
    if ((colour & (1u << n)) && (depth & (1u << n))) g.multisampleMask |= 1u << n;
  Graphics_CreateWhiteTexture();
  Graphics_ResizeWindow();  // places the window, makes the screen texture and clears
  return true;
}

// Serves for the first creation and for each later resize. The window, flags and size are recorded
// even without a device. With one, the back buffer is resized and becomes the target, viewport and
// scissor cover it, and it is cleared to opaque black.
void Graphics_CreateSwapChain(void* window, int width, int height, uint32_t flags) {
  GraphicsDeviceGlobals& g = DS().globals;
  g.window = window;
  g.optionFlags = flags;
  g.screenWidth = width;
  g.screenHeight = height;
  if (!gpu::IsStarted()) return;
  if (g.swapChainMade) CORE_LOG("Resizing swap chain...\n");
  gpu::ResizeBackBuffer(width, height);
  // The size is read back from the gpu layer, and the viewport and scissor below use that result
  // instead of the requested size.
  g.backBufferWidth = gpu::BackBufferWidth();
  g.backBufferHeight = gpu::BackBufferHeight();
  g.swapChainMade = true;
  const gpu::TextureId none[4] = {0, 0, 0, 0};
  gpu::SetRenderTargets(none, 0);
  gpu::SetViewport(0, 0, float(g.backBufferWidth), float(g.backBufferHeight), 0, 1);
  gpu::SetScissor(0, 0, g.backBufferWidth, g.backBufferHeight);
  const float black[4] = {0, 0, 0, 1};
  gpu::ClearColour(0, black);
  // -1 means that no size is pending. Graphics_ResizeWindow therefore has to copy a pending size
  // into the screen or windowed size before it calls this.
  g.pendingWidth = g.pendingHeight = -1;
}

// Drops what depends on the device while the device still exists. The white and screen textures
// are freed outright, since they are made anew with the next device. The other textures keep their
// records: each is taken out of the pending batch and the render targets before it is flushed.
void Graphics_ReleaseDeviceObjects() {
  GraphicsDeviceGlobals& g = DS().globals;
  GRTexture* white = Graphics_WhiteTexture();
  GRTexture* screen = Graphics_ScreenTexture();
  Graphics_FreeTexture(white);
  Graphics_FreeTexture(screen);
  Graphics_ReleaseBuiltinShaders();
  for (GRTexture* t = Graphics_FirstTexture(); t; t = t->next) {
    Graphics_ForgetBatchTexture(t);
    Graphics_UnbindRenderTarget(t);
    Graphics_FlushTexture(t);
  }
  StateManager_ReleaseAll();
  g.deviceReady = false;
}

// Replaces the device using the window, size and flags stored in the globals. Objects are released
// before gpu::Shutdown, while their handles still mean something. If the new device cannot be
// made, deviceReady and swapChainMade both stay false.
bool Graphics_RecreateDevice() {
  GraphicsDeviceGlobals& g = DS().globals;
  Graphics_ReleaseDeviceObjects();
  gpu::Shutdown();
  g.swapChainMade = false;
  if (!CreateDevice(g.window, g.backBufferWidth, g.backBufferHeight)) return false;
  Graphics_CreateSwapChain(g.window, g.screenWidth, g.screenHeight, g.optionFlags);
  g.deviceReady = Graphics_CreateBuiltinShaders();
  Graphics_CreateWhiteTexture();
  Graphics_CreateScreenTexture(g.screenWidth, g.screenHeight);
  return true;
}

void Graphics_Shutdown() {
  GraphicsDeviceGlobals& g = DS().globals;
  // A second call, or one made before any device was started, does nothing.
  if (!gpu::IsStarted()) return;
  VertexBuffer_FreeAll();  // frozen buffers' device copies go before the device
  Graphics_ReleaseDeviceObjects();
  gpu::Shutdown();
  g.swapChainMade = false;
  // The next device starts from the defaults, lights included.
  StateManager_Reset();
  Graphics_EngineLights() = EngineLights{};
}

// --- matrices --------------------------------------------------------------------------------------

namespace {
uint64_t g_WorldMatrixEdits = 1;  // never reset, so a copy taken before a device re-creation is stale
uint64_t g_ViewProjectionEdits = 1;  // likewise; each user of the frustum keeps the count it built from
}  // namespace

const Matrix* Graphics_GetMatrices() { return DS().matrices; }
uint64_t Graphics_WorldMatrixEdits() { return g_WorldMatrixEdits; }
uint64_t Graphics_ViewProjectionEdits() { return g_ViewProjectionEdits; }

// Sets the world, view or projection matrix. Indices above 2 are refused because the combined
// matrices are only ever derived from these three. The edit counters let users of a matrix see
// that their copy is out of date without comparing 16 floats.
void Graphics_SetMatrix(int index, const float* m) {
  if (!gpu::IsStarted() || index < 0 || index > 2 || !m) return;
  Graphics_FlushBatch();  // queued vertices keep the old transform
  memcpy(DS().matrices[index].m, m, sizeof(float) * 16);
  if (index == kMatrixWorld) ++g_WorldMatrixEdits;
  RecomputeCombined();
  StateManager_SetDirty(kGroupMatrices);
  if (index == kMatrixView || index == kMatrixProjection) ++g_ViewProjectionEdits;
  Shader_UploadMatrices();  // a current game shader sees the new matrices
}

// Sets up to three matrices with one flush and one upload. A null pointer leaves that matrix as it
// was.
void Graphics_SetMatrices(const float* world, const float* view, const float* projection) {
  if (!gpu::IsStarted()) return;
  Graphics_FlushBatch();
  Matrix* m = DS().matrices;
  if (world) {
    memcpy(m[kMatrixWorld].m, world, 64);
    ++g_WorldMatrixEdits;
  }
  if (view) memcpy(m[kMatrixView].m, view, 64);
  if (projection) memcpy(m[kMatrixProjection].m, projection, 64);
  if (view || projection) ++g_ViewProjectionEdits;
  // World-view does not depend on the projection, so a change of projection alone needs only the
  // last product.
  if (view || world) Matrix_Multiply(&m[kMatrixWorldView], m[kMatrixWorld], m[kMatrixView]);
  Matrix_Multiply(&m[kMatrixWVP], m[kMatrixWorldView], m[kMatrixProjection]);
  StateManager_SetDirty(kGroupMatrices);
  Shader_UploadMatrices();
}

// --- viewport, scissor, clear ---------------------------------------------------------------------

void Graphics_SetViewport(int x, int y, int width, int height) {
  // The record's fields are not in the usual order: width comes first, then x, y and height.
  DS().viewport = {width, x, y, height};
  int32_t* s = DS().scissor;
  // Setting a viewport also resets the scissor to the same rectangle, so a narrower scissor has to
  // be set afterwards.
  s[0] = x, s[1] = y, s[2] = width, s[3] = height;
  gpu::SetViewport(float(x), float(y), float(width), float(height), 0.0f, 1.0f);
  gpu::SetScissor(x, y, width, height);
}

void Graphics_SetScissor(int x, int y, int width, int height) {
  int32_t* s = DS().scissor;
  s[0] = x, s[1] = y, s[2] = width, s[3] = height;
  gpu::SetScissor(x, y, width, height);
}

ViewportRecord Graphics_GetViewport() { return DS().viewport; }
void Graphics_GetScissor(int32_t out[4]) { memcpy(out, DS().scissor, sizeof DS().scissor); }

// Formats not listed count as 1 byte. Graphics_ReadPixels compares the result with the device
// format's size and refuses the read when they differ.
int Graphics_FormatBytesPerPixel(int format) {
  switch (format) {
    case 6: case 8: case 10: return 4;
    case 9: case 11: case 13: return 2;
    case 14: return 8;
    case 15: return 16;
    default: return 1;
  }
}

namespace {

// A blend factor that leaves the source as it is for a source alpha of 1, or zeroes the target.
bool KeepsSource(uint32_t factor) { return factor == gpu::kBlendOne || factor == gpu::kBlendSrcAlpha; }
// With a source alpha of 1 the inverse factor is 1 - 1 = 0, so the old pixel contributes nothing.
bool DropsTarget(uint32_t factor) { return factor == gpu::kBlendZero || factor == gpu::kBlendInvSrcAlpha; }

}  // namespace

// Tries to replace a fill of the whole target with a clear. True means the fill is done; false
// means the target was not filled and the caller has to draw it. Each test rules out a state in
// which a drawn fill could differ from a plain clear.
bool Graphics_FillByClear(uint32_t colour) {
  // The blend test below relies on the colour's alpha being 255.
  if (!gpu::IsStarted() || (colour >> 24) != 0xFF) return false;
  Graphics_FlushBatch();  // also sends the requested render states into the block read here
  ProgramDraw program{};
  // With a game shader in use, the pixels need not come out as the flat fill colour.
  if (Program_ForDraw(&program)) return false;
  const RenderTargetEntry& top = Graphics_TopRenderTarget();
  GRTexture* target = top.colour[0];
  // Only a single colour target of format 6 qualifies. With more targets bound, clearing slot 0
  // would not stand for the whole draw.
  if (!target || top.colour[1] || top.colour[2] || top.colour[3] || target->format != 6) return false;
  const ViewportRecord& vp = DS().viewport;
  const int32_t* s = DS().scissor;
  if (vp.x != 0 || vp.y != 0 || vp.width != target->width || vp.height != target->height) return false;
  // The scissor may reach beyond the target but must not cut into it. For a target 100 wide, x =
  // -10 with width 110 passes, as -10 + 110 = 100. The sum is made in 64 bits so that a huge width
  // cannot overflow.
  if (s[0] > 0 || s[1] > 0 || int64_t(s[0]) + s[2] < target->width || int64_t(s[1]) + s[3] < target->height)
    return false;
  const DeviceStateBlock& b = Graphics_StateBlock();
  // Blending may stay enabled if it gives back the source. Source alpha with inverse source alpha
  // does so here: colour * 1 + target * 0 = colour. Colour and alpha have their own factors and
  // operations, so both sets are checked.
  if (b.blendEnable &&
      (StateMap_Operation(b.blendOp) != gpu::kOpAdd || StateMap_Operation(b.blendOpAlpha) != gpu::kOpAdd ||
       !KeepsSource(StateMap_ColourFactor(b.srcBlend)) || !DropsTarget(StateMap_ColourFactor(b.destBlend)) ||
       !KeepsSource(StateMap_AlphaFactor(b.srcBlendAlpha)) || !DropsTarget(StateMap_AlphaFactor(b.destBlendAlpha))))
    return false;
  // A partial write mask, a depth or stencil test or an alpha test could keep some pixels from
  // being written, which a clear would not reproduce.
  if ((b.colourWriteMask & 0xF) != 0xF || b.depthEnable || b.stencilEnable || b.fillMode == 1 || b.fillMode == 2 ||
      (b.alphaTestEnable && b.alphaRef >= 255))
    return false;
  Graphics_EnsureTextureResources(target);
  Graphics_ApplyRenderTargets();
  // Red is in the low byte. 0xFF336699 gives red 0x99 = 153 / 255 = 0.6, green 0.4 and blue 0.2.
  const float rgba[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                         float((colour >> 16) & 0xFF) / 255.0f, 1.0f};
  gpu::ClearColour(0, rgba);
  return true;
}

// Clears the current targets in one of two ways: a device clear when the viewport covers the whole
// target, otherwise a quad that fills just the viewport. Either way the render states and matrices
// changed here are put back at the end.
void Graphics_Clear(uint32_t colour, uint32_t stencil, uint32_t flags, float depth) {
  if (!gpu::IsStarted() || (flags & 7) == 0) return;
  GraphicsDeviceGlobals& g = DS().globals;
  Graphics_FlushBatch();
  // A copy, not a reference: the partial path pushes and rewrites entries while it still needs the
  // original targets.
  const RenderTargetEntry top = Graphics_TopRenderTarget();
  // Lists the slots in use without gaps. With targets in slots 0 and 2 it holds 0, 2 and count is
  // 2.
  int slots[4];
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    if (!top.colour[i]) continue;
    Graphics_EnsureTextureResources(top.colour[i]);
    slots[count++] = i;
  }
  bool depthView = false;
  if (top.depth) {
    Graphics_EnsureTextureResources(top.depth);
    depthView = (top.depth->flags & kTexDepth) && Graphics_TextureResident(top.depth);
  }
  // The first colour target decides the size. Without one, the screen size does.
  const int width = count ? top.colour[slots[0]]->width : g.screenWidth;
  const int height = count ? top.colour[slots[0]]->height : g.screenHeight;
  Graphics_ApplyRenderTargets();
  const ViewportRecord vp = DS().viewport;
  if (vp.x == 0 && vp.y == 0 && vp.width == width && vp.height == height) {
    Graphics_SaveStateBlock();
    Graphics_SetRenderState(kRSColourWriteMask, 0xF);
    if (flags & kClearColour) {
      const float rgba[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                             float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f};
      // With no colour target bound, slot 0 is cleared once; the loop below then has nothing to
      // do.
      if (count == 0) gpu::ClearColour(0, rgba);
      for (int i = 0; i < count; ++i) gpu::ClearColour(slots[i], rgba);
    }
    if ((flags & (kClearDepth | kClearStencil)) && depthView)
      gpu::ClearDepthStencil(flags & kClearDepth, flags & kClearStencil, depth, uint8_t(stencil));
    Graphics_RestoreStateBlock();
    return;
  }
  // Partial clear: a quad over the viewport, one per colour target.
  const Matrix saved[3] = {DS().matrices[kMatrixWorld], DS().matrices[kMatrixView], DS().matrices[kMatrixProjection]};
  // With all three matrices at identity, the quad's corners can be given directly in clip space,
  // where -1 to 1 spans the viewport.
  const Matrix identity = Matrix_Identity();
  Graphics_SetMatrix(kMatrixWorld, identity.m);
  Graphics_SetMatrix(kMatrixView, identity.m);
  Graphics_SetMatrix(kMatrixProjection, identity.m);
  Graphics_SaveStateBlock();
  Graphics_SetRenderState(kRSCullMode, 0);
  Graphics_SetRenderState(kRSAlphaTest, 0);
  Graphics_SetRenderState(kRSBlendEnable, 0);
  // When colour is not being cleared, the quad is still drawn for depth or stencil, but with every
  // colour channel masked off.
  Graphics_SetRenderState(kRSColourWriteMask, (flags & kClearColour) ? 0xF : 0);
  // The depth test is switched on here for the sake of the write: depth is not written while the
  // test is disabled.
  if (flags & kClearDepth) {
    Graphics_SetRenderState(kRSDepthTest, 1);
    Graphics_SetRenderState(kRSDepthFunc, 8);
    Graphics_SetRenderState(kRSDepthWrite, 1);
  } else {
    Graphics_SetRenderState(kRSDepthTest, 0);
  }
  if (flags & kClearStencil) {
    Graphics_SetRenderState(kRSStencilEnable, 1);
    Graphics_SetRenderState(kRSStencilFunc, 8);
    Graphics_SetRenderState(kRSStencilReadMask, 0xFFFFFFFF);
    Graphics_SetRenderState(kRSStencilWriteMask, 0xFFFFFFFF);
    Graphics_SetRenderState(kRSStencilPass, 3);
    // The value to clear to travels as the stencil reference.
    Graphics_SetRenderState(kRSStencilRef, stencil);
  } else {
    Graphics_SetRenderState(kRSStencilEnable, 0);
  }
  const bool several = count > 1;
  bool pushed = false;
  // The pushed entry serves as scratch space: its slot 0 is pointed at each target in turn, and
  // the pop brings the caller's targets back.
  if (several) pushed = Graphics_PushRenderTarget();
  // The quad takes the clear colour as it is (red in the low byte), like the full clear: one clear,
  // one colour whichever path it takes.
  const uint32_t quadColour = colour;
  // At least one quad is drawn even with no colour target, so a clear of depth or stencil alone
  // still takes place.
  for (int i = 0; i < std::max(count, 1); ++i) {
    if (several && pushed) {
      // Vertices still queued belong to the previous target and must be drawn before the entry
      // changes.
      Graphics_FlushBatch();
      RenderTargetEntry& entry = Graphics_RenderTargetEntry(Graphics_RenderTargetIndex());
      entry.colour[0] = top.colour[slots[i]];
      entry.colour[1] = entry.colour[2] = entry.colour[3] = nullptr;
      entry.depth = top.depth;
      Graphics_ApplyRenderTargets();
    }
    // Four corners as a strip: left bottom, left top, right bottom, right top. The clear depth is
    // passed as z.
    auto* v = static_cast<VertexColour*>(Graphics_AllocVertices(5, nullptr, kFormatColour, 4));
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int k = 0; k < 4; ++k) v[k] = {corners[k][0], corners[k][1], depth, quadColour};
    Graphics_FlushBatch();
  }
  if (several && pushed) {
    Graphics_FlushBatch();
    Graphics_PopRenderTarget();
  }
  // Restored through Graphics_SetMatrix rather than copied back, so the combined matrices, the
  // dirty group and a current game shader follow.
  Graphics_SetMatrix(kMatrixWorld, saved[0].m);
  Graphics_SetMatrix(kMatrixView, saved[1].m);
  Graphics_SetMatrix(kMatrixProjection, saved[2].m);
  Graphics_RestoreStateBlock();
}

// --- read-back and copy ----------------------------------------------------------------------------------

uint8_t* Graphics_ReadPixels(GRTexture* texture, int x, int y, int width, int height) {
  if (!texture || !gpu::IsStarted()) return nullptr;
  // Draws still waiting in the batch have to reach the texture before it is read.
  Graphics_FlushBatch();
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // Cuts off the part left of or above the texture. With x = -3 and width = 10, reading starts at
  // column 0 and w is 7; if the texture is only 5 wide, the next step lowers w to 5.
  int64_t w = int64_t(width) + std::min(x, 0), h = int64_t(height) + std::min(y, 0);
  if (x0 + w > texture->width) w = int64_t(texture->width) - x0;
  if (y0 + h > texture->height) h = int64_t(texture->height) - y0;
  if (w <= 0 || h <= 0) return nullptr;
  const uint32_t handle = Graphics_TextureHandle(texture);  // resolves a multisampled target
  if (!handle) return nullptr;
  const int b = Graphics_FormatBytesPerPixel(texture->format);
  const int deviceBytes = gpu::FormatBytesPerPixel(static_cast<gpu::Format>(texture->resources->gpuFormat));
  if (deviceBytes != b) return nullptr;  // block formats and the 16-bit depth class have no read-back
  // The buffer has the size of the requested rectangle, not the clipped one, so the caller can
  // index it by its own width and height.
  const uint64_t size = uint64_t(width) * uint64_t(height) * uint64_t(b);
  auto* buffer = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
  if (!buffer) {
    MemoryManager::DumpMemory(nullptr, nullptr, false);
    Core_RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                      static_cast<unsigned long long>(size));
    return nullptr;
  }
  // Only a request reaching outside the texture has parts that stay zero.
  if (w != width || h != height) memset(buffer, 0, size);
  // Skips the rows and columns that lie outside the texture. For x = -3, y = -2, width = 10 and 4
  // bytes a pixel, the first pixel read lands at (2 * 10 + 3) * 4 = 92. Rows stay width * b bytes
  // apart.
  uint8_t* at = buffer + ((uint64_t(y0 - y) * uint64_t(width)) + uint64_t(x0 - x)) * b;
  if (!gpu::ReadPixels(handle, x0, y0, int(w), int(h), at, size_t(width) * b)) {
    GRAPHICS_GPU_FAILED("GR_D3D_Context->Map");
    // A failed read still returns a buffer, filled with zeros. Null is left for bad arguments, an
    // empty overlap, a format that cannot be read and failed allocation.
    memset(buffer, 0, size);
  }
  return buffer;
}

void Graphics_CopySurfaceRect(GRTexture* target, int dx, int dy, GRTexture* source, int sx, int sy,
                              int width, int height) {
  // The copy is a textured quad drawn into whatever render target is current. The target argument
  // only supplies the size for the projection, so the caller has to bind it first.
  if (!gpu::IsStarted() || !target || !source) return;
  Graphics_FlushBatch();
  const Matrix saved[3] = {DS().matrices[kMatrixView], DS().matrices[kMatrixProjection], DS().matrices[kMatrixWorld]};
  const float tw = float(target->width), th = float(target->height);
  Matrix view, projection = Matrix_Identity();
  const float eye[3] = {tw / 2, th / 2, -16000.0f}, at[3] = {tw / 2, th / 2, 0.0f}, up[3] = {0, 1, 0};
  Matrix_LookAt(&view, eye, at, up);
  // A target with an empty side keeps the identity projection, which avoids dividing by zero.
  if (target->width != 0 && target->height != 0) {
    memset(projection.m, 0, sizeof projection.m);
    projection.at(0, 0) = 2.0f / tw;
    // The negative scale turns y downwards. In a target 100 high, the top edge lies 50 above the
    // centre, at -50, and maps to -50 * -0.02 = 1.
    projection.at(1, 1) = -2.0f / th;
    // Maps view depths 1 to 32000 onto 0 to 1. The quad at z = 0 is 16000 from the eye and lands
    // at 15999 / 31999, about 0.5, well inside the range.
    projection.at(2, 2) = 1.0f / 31999.0f;
    projection.at(3, 2) = -1.0f / 31999.0f;
    projection.at(3, 3) = 1.0f;
  }
  Graphics_SetMatrix(kMatrixView, view.m);
  Graphics_SetMatrix(kMatrixProjection, projection.m);
  const float sw = float(source->width), sh = float(source->height);
  // Texel positions become fractions of the source. For a source 256 wide, sx = 64 and width = 128
  // give 0.25 to 0.75.
  const float uL = sx / sw, uR = (sx + width) / sw, vT = sy / sh, vB = (sy + height) / sh;
  const float z = 0.0f;  // the room's draw depth; 0 outside a room draw
  auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, source, kFormatTextured, 6));
  const float l = float(dx), r = float(dx + width), t = float(dy), bo = float(dy + height);
  v[0] = {uL, vT, 0xFFFFFFFF, l, t, z};
  v[1] = {uR, vT, 0xFFFFFFFF, r, t, z};
  v[2] = {uR, vB, 0xFFFFFFFF, r, bo, z};
  v[3] = {uR, vB, 0xFFFFFFFF, r, bo, z};
  v[4] = {uL, vB, 0xFFFFFFFF, l, bo, z};
  v[5] = {uL, vT, 0xFFFFFFFF, l, t, z};
  // The quad has to be drawn while the temporary view and projection are still set.
  Graphics_FlushBatch();
  Graphics_SetMatrix(kMatrixView, saved[0].m);
  Graphics_SetMatrix(kMatrixProjection, saved[1].m);
  Graphics_SetMatrix(kMatrixWorld, saved[2].m);
  const ViewportRecord vp = DS().viewport;
  // Applies the recorded viewport again, which also sets the scissor to that rectangle.
  Graphics_SetViewport(vp.x, vp.y, vp.width, vp.height);
}

// The monitor is given as left, top, right and bottom edges. An odd remainder rounds up: 1920 -
// 801 = 1119 gives x = 560. A window larger than the monitor gets an origin before its edge: for a
// width of 2000, (-80 + 1) / 2 = -39.
void Window_CentreOrigin(const int monitor[4], int width, int height, int* x, int* y) {
  *x = monitor[0] + (monitor[2] - monitor[0] - width + 1) / 2;
  *y = monitor[1] + (monitor[3] - monitor[1] - height + 1) / 2;
}

// --- window mode and size -------------------------------------------------------------------------------

namespace {

GraphicsWindowHooks& Hooks() {
  // The window layer's side of sizing, set at start-up: functions only, the same for every game.
  static GraphicsWindowHooks hooks{};
  return hooks;
}
// A hook that was not set counts as false.
bool Flag(bool (*hook)()) { return hook && hook(); }

// Tries three sources in turn: the hook's monitor, the primary screen's size, then the last
// desktop size stored in the globals. The last two place the origin at 0, 0.
void MonitorRect(int rect[4]) {
  const GraphicsWindowHooks& h = Hooks();
  if (h.monitorRect && h.monitorRect(rect)) return;
  int w = DS().globals.desktopWidth, hh = DS().globals.desktopHeight;
  if (h.primaryScreenSize) h.primaryScreenSize(&w, &hh);
  rect[0] = 0, rect[1] = 0, rect[2] = w, rect[3] = hh;
}

void BlockSize(int32_t* w, int32_t* h) {
  if (Hooks().getBlockSize) {
    Hooks().getBlockSize(w, h);
  } else {
    *w = DS().globals.screenWidth;
    *h = DS().globals.screenHeight;
  }
}
}  // namespace

void Graphics_GetBlockSize(int32_t* w, int32_t* h) { BlockSize(w, h); }

namespace {

void SetBlockSize(int32_t w, int32_t h) {
  if (Hooks().setBlockSize) Hooks().setBlockSize(w, h);
}

// Moves and sizes the window in one step; without a placeWindow hook nothing happens.
void Centre(int width, int height) {
  int monitor[4];
  MonitorRect(monitor);
  int x = 0, y = 0;
  Window_CentreOrigin(monitor, width, height, &x, &y);
  if (Hooks().placeWindow) Hooks().placeWindow(x, y, width, height);
}

}  // namespace

void Graphics_SetWindowHooks(const GraphicsWindowHooks& hooks) { Hooks() = hooks; }
const GraphicsWindowHooks& Graphics_WindowHooks() { return Hooks(); }

void Window_GetMonitorSize(int* width, int* height) {
  int rect[4];
  MonitorRect(rect);
  *width = rect[2] - rect[0];
  *height = rect[3] - rect[1];
}

// Brings window, swap chain, screen texture and viewport to the size now wanted. A pending size is
// applied at once in a window; in fullscreen it is only remembered as the windowed size while the
// screen takes the monitor's size. It can be called with nothing pending.
void Graphics_ResizeWindow() {
  Graphics_ClearVSyncFallback();
  GraphicsDeviceGlobals& g = DS().globals;
  const GraphicsWindowHooks& h = Hooks();
  const bool fullscreen = Flag(h.fullscreenWanted);
  bool pending = g.pendingWidth != -1 || g.pendingHeight != -1;
  bool wasFullscreen;
  // On the way out of fullscreen, the saved size becomes the pending one unless a newer request is
  // already waiting. Resetting it to -1 makes this happen once.
  if (!fullscreen && g.savedWidth != -1) {
    if (!pending) g.pendingWidth = g.savedWidth, g.pendingHeight = g.savedHeight;
    pending = true;
    g.savedWidth = g.savedHeight = -1;
    wasFullscreen = true;
  } else {
    wasFullscreen = Flag(h.exclusiveFullscreen);
  }
  // Exclusive fullscreen has no equivalent: a fullscreen window is always the borderless kind, so
  // a pending size is never held back for it.
  const bool exclusive = false;
  const int32_t targetWidth = pending && !exclusive ? g.pendingWidth : g.screenWidth;
  const int32_t targetHeight = pending && !exclusive ? g.pendingHeight : g.screenHeight;
  // Has to be worked out before the screen size is overwritten below. A pending 1280 x 720 on a
  // screen already that size counts as no change, so the window stays where it is instead of being
  // centred.
  const bool keep = (targetWidth == g.screenWidth && targetHeight == g.screenHeight) || exclusive;
  if (keep) g.keepWindowPosition = true;
  if (!fullscreen) {
    if (wasFullscreen && h.setFullscreenStyle) h.setFullscreenStyle(false);
    if (!pending && !keep) SetBlockSize(g.windowedWidth, g.windowedHeight);
  } else {
    if (h.setFullscreenStyle) h.setFullscreenStyle(true);
    int w = 0, hh = 0;
    Window_GetMonitorSize(&w, &hh);
    g.screenWidth = w, g.screenHeight = hh;
    SetBlockSize(w, hh);
    // Remembered as the last fallback of MonitorRect.
    g.desktopWidth = w, g.desktopHeight = hh;
    // A borderless window must cover the monitor, so it is placed again even when its size has not
    // changed.
    if (Flag(h.borderlessFullscreen)) g.keepWindowPosition = false;
  }
  if (pending && !fullscreen) g.screenWidth = g.pendingWidth, g.screenHeight = g.pendingHeight;
  int32_t blockWidth = 0, blockHeight = 0;
  if (!fullscreen) {
    // Must come before the swap chain call, which resets the pending size to -1.
    if (pending) g.windowedWidth = g.pendingWidth, g.windowedHeight = g.pendingHeight;
    if (!keep) {
      SetBlockSize(g.windowedWidth, g.windowedHeight);
      g.screenWidth = g.windowedWidth, g.screenHeight = g.windowedHeight;
    }
    Graphics_CreateSwapChain(g.window, g.screenWidth, g.screenHeight, g.optionFlags);
    BlockSize(&blockWidth, &blockHeight);
    if (!h.getBlockSize) blockWidth = g.screenWidth, blockHeight = g.screenHeight;
    // Placing the window at its present origin applies the new size without moving it.
    if (g.keepWindowPosition) {
      int x = 0, y = 0;
      if (h.windowOrigin && h.windowOrigin(&x, &y) && h.placeWindow) h.placeWindow(x, y, blockWidth, blockHeight);
    } else {
      CORE_LOG("Resizing window...\n");
      Centre(blockWidth, blockHeight);
      // Centred on the primary screen's size when no monitor was found: it may still show nowhere.
      if (h.keepOnScreen) h.keepOnScreen();
    }
  } else {
    // The screen keeps the monitor's size; the request takes effect when the window leaves
    // fullscreen.
    if (pending && !exclusive) g.windowedWidth = g.pendingWidth, g.windowedHeight = g.pendingHeight;
    if (!g.keepWindowPosition) {
      CORE_LOG("Resizing fullscreen window...\n");
      Centre(g.screenWidth, g.screenHeight);
    }
    Graphics_CreateSwapChain(g.window, g.screenWidth, g.screenHeight, g.optionFlags);
    BlockSize(&blockWidth, &blockHeight);
    if (!h.getBlockSize) blockWidth = g.screenWidth, blockHeight = g.screenHeight;
  }
  // The request to keep the position holds for one resize only.
  g.keepWindowPosition = false;
  Graphics_CreateScreenTexture(std::max(1, blockWidth), std::max(1, blockHeight));
  // Set before the clear, which compares the viewport with the target's size to choose between a
  // device clear and a quad.
  Graphics_SetViewport(0, 0, g.screenWidth, g.screenHeight);
  Graphics_Clear(0, 0, kClearColour | kClearDepth | kClearStencil, 1.0f);
  if (!exclusive) g.pendingWidth = g.pendingHeight = -1;
}
