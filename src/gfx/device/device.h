// The renderer's device: start-up and re-creation over the gpu layer, the single failure report,
// the five transform matrices, clear, viewport and scissor, pixel read-back and surface-to-surface
// copy, and the window centring rule used when the window is sized.
//
// The device globals live in one object reached through Graphics_Device(). Messages go to core's
// output (log channel = the runner's output), message boxes through a replaceable handler (the
// dialogs layer by default), script-visible errors through core's runtime-error hook.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "core/matrix.h"

struct GRTexture;

// --- globals ---------------------------------------------------------------------------------------
struct GraphicsDeviceGlobals {
  int32_t maxTextureSize = 2048;  // largest texture side accepted (16384 once started)
  uint32_t multisampleMask = 0;   // bits 2, 4, 8, 16: counts usable for colour and depth
  uint32_t aaLevel = 0;           // sample count asked for render targets
  bool vsync = false;
  bool deviceLost = false;        // a lost device was reported; later reports are silent
  bool deviceReady = false;       // the built-in program table is set up (pairs compile at first draw)
  bool interpolatePixels = false;
  bool keepAspectRatio = false;
  bool software = false;          // the device is a software rasteriser
  void* window = nullptr;         // remembered for re-creation (SDL_Window*, opaque here)
  uint32_t optionFlags = 0;
  int32_t backBufferWidth = 0, backBufferHeight = 0;
  int32_t screenWidth = 640, screenHeight = 480;
  int32_t desktopWidth = 640, desktopHeight = 480;
  int32_t windowedWidth = 640, windowedHeight = 480;  // the windowed size to return to
  int32_t savedWidth = -1, savedHeight = -1;          // windowed size saved on entering fullscreen
  int32_t pendingWidth = -1, pendingHeight = -1;      // asked for, not applied yet
  bool keepWindowPosition = false;                    // the next resize keeps the window's corner
  bool swapChainMade = false;
};
GraphicsDeviceGlobals& Graphics_Device();

// --- start, re-creation, shutdown ------------------------------------------------------------------
struct GraphicsInitOptions {
  void* window = nullptr;  // SDL_Window* made with SDL_WINDOW_OPENGL; null: surfaceless
  int width = 640, height = 480;
  uint32_t optionFlags = 0;  // bit 1 vsync, bit 3 interpolate pixels, bit 4 keep aspect ratio
};
// False, with one line naming the cause on the output, when no device can be made (no context,
// OpenGL below 3.3, no clip control); start-up then stops.
bool Graphics_InitDevice(const GraphicsInitOptions& options);
void Graphics_CreateSwapChain(void* window, int width, int height, uint32_t flags);
// Forces a lost device: every device object goes and is rebuilt on its next use.
bool Graphics_RecreateDevice();
void Graphics_ReleaseDeviceObjects();
void Graphics_Shutdown();
bool Graphics_HasDevice();
// What scripts may learn of the device: its renderer and vendor texts ("" without a device) and
// opaque handles of the device, its context and its swap chain (null while they do not exist).
struct GraphicsAdapterText {
  const char* renderer;
  const char* vendor;
};
GraphicsAdapterText Graphics_AdapterText();
void* Graphics_NativeDevice();
void* Graphics_NativeContext();
void* Graphics_NativeSwapChain();

// Reports a failed device call (hr = the GL / EGL error code; 0 is success and reports nothing):
// "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s" in a message box; a lost
// context prints it with the reset reason instead. Nothing once a lost device was reported.
void Graphics_CheckHR(uint32_t hr, const char* call, int line, const char* file);
#define GRAPHICS_CHECK(hr, call) Graphics_CheckHR((hr), (call), __LINE__, __FILE__)
// Reports the gpu layer's last failure (its GL / EGL code, or 0x80004005 when it has none).
void Graphics_ReportGpuFailure(const char* call, int line, const char* file);
#define GRAPHICS_GPU_FAILED(call) Graphics_ReportGpuFailure((call), __LINE__, __FILE__)

// Message boxes of the device layer (oversized textures, failure reports). Null restores the
// dialogs layer's box.
using GraphicsMessageBoxFn = void (*)(const char* text);
GraphicsMessageBoxFn Graphics_SetMessageBoxHandler(GraphicsMessageBoxFn handler);
void Graphics_ShowMessage(const char* text);

// --- matrices, clear, viewport, scissor --------------------------------------------------------------
enum MatrixIndex { kMatrixView = 0, kMatrixProjection, kMatrixWorld, kMatrixWorldView, kMatrixWVP };
const Matrix* Graphics_GetMatrices();  // the five matrices
void Graphics_SetMatrix(int index, const float* m);
void Graphics_SetMatrices(const float* world, const float* view, const float* projection);
uint64_t Graphics_ViewProjectionEdits();  // moves whenever the view or projection matrix is set
uint64_t Graphics_WorldMatrixEdits();  // moves whenever the world matrix is set

enum ClearFlags : uint32_t { kClearColour = 1, kClearDepth = 2, kClearStencil = 4 };
// colour: red in the low byte, alpha in the high byte.
void Graphics_Clear(uint32_t colour, uint32_t stencil, uint32_t flags, float depth);
// Fills the current target with one colour (red in the low byte, alpha in the high byte) by a
// clear where a quad over the whole viewport in that colour, drawn by the built-in colour program
// with fog and culling off, would give the same pixels: an opaque colour, one RGBA8 target, the
// viewport and scissor covering it, blending that keeps the source (off, or ONE / SRCALPHA over
// ZERO / INVSRCALPHA, adding), all channels written, no depth or stencil test, no alpha test that
// could reject it, solid fill, no run-time program. False, nothing done, otherwise. Draws the
// pending batch first either way.
bool Graphics_FillByClear(uint32_t colour);
void Graphics_SetViewport(int x, int y, int width, int height);
void Graphics_SetScissor(int x, int y, int width, int height);
struct ViewportRecord {
  int32_t width, x, y, height;
};
ViewportRecord Graphics_GetViewport();
void Graphics_GetScissor(int32_t out[4]);
int Graphics_FormatBytesPerPixel(int format);

// --- read-back and copy ------------------------------------------------------------------------------
// A new MemoryManager block of width x height x bytes-per-pixel bytes (caller frees), the parts
// outside the texture zero; null for an empty or wholly outside rectangle or a texture without
// resources.
uint8_t* Graphics_ReadPixels(GRTexture* texture, int x, int y, int width, int height);
void Graphics_CopySurfaceRect(GRTexture* target, int dx, int dy, GRTexture* source, int sx, int sy,
                              int width, int height);

// --- window placement ----------------------------------------------------------------------------------
// What sizing needs of the window layer and of the shared runner block's window-mode flags. Every
// hook may be null: no window (surfaceless), the flags read as clear.
struct GraphicsWindowHooks {
  bool (*fullscreenWanted)();
  bool (*borderlessFullscreen)();
  bool (*exclusiveFullscreen)();
  void (*getBlockSize)(int32_t* width, int32_t* height);  // the block's window size
  void (*setBlockSize)(int32_t width, int32_t height);
  // Nearest monitor's rectangle (left, top, right, bottom); false: the primary screen at (0, 0).
  bool (*monitorRect)(int rect[4]);
  bool (*primaryScreenSize)(int* width, int* height);
  bool (*windowOrigin)(int* x, int* y);  // the client area's top-left corner on the desktop
  void (*setFullscreenStyle)(bool fullscreen);
  void (*placeWindow)(int x, int y, int width, int height);  // client origin and size
  void (*keepOnScreen)();  // a window no monitor shows moved onto the nearest one
};
void Graphics_SetWindowHooks(const GraphicsWindowHooks& hooks);
const GraphicsWindowHooks& Graphics_WindowHooks();
// The block's window size (the screen size when no hook gives it).
void Graphics_GetBlockSize(int32_t* width, int32_t* height);
// Brings window, back buffer and screen texture in line with the pending size and the window-mode
// flags (exclusive fullscreen has no equivalent here and acts as borderless).
void Graphics_ResizeWindow();
// Width and height of the monitor nearest the window (the primary screen's, or the desktop size).
void Window_GetMonitorSize(int* width, int* height);

// Top-left corner that centres a w x h window on the monitor rectangle (left, top, right, bottom);
// an odd free space puts the extra pixel on the left and top.
void Window_CentreOrigin(const int monitor[4], int width, int height, int* x, int* y);
