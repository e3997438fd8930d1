// The video_* built-ins over the video player: pause, resume, loop, seek, volume, queries, and
// video_draw, which keeps the current frame in a surface of the frame's size fed through a buffer.
#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "builtins/graphics/graphics_builtins.h"
#include "core/log_console.h"
#include "extension/platform/platform_internal.h"
#include "file/loadsave.h"
#include "gfx/device/batch.h"
#include "gfx/surface.h"
#include "gfx/surface_buffer.h"
#include "vm/args.h"
#include "vm/arrays.h"

namespace {

using vm::SetReal;

constexpr int32_t kRefSurfaceType = 0x8000004;
constexpr int kFormatRGBA8 = 6;
// These are compared with the state the player itself stores, so they must agree with its numbers.
// F_VideoDraw treats a value not listed here like a playing video, and F_VideoGetStatus reports it
// as 0.
constexpr int32_t kStatePreparing = 1, kStatePlaying = 2, kStatePaused = 5, kStateCloseRequested = 8,
                  kStateClosed = 9;

// The video player's side of the video built-ins, set at start-up: functions only, the same for
// every game.
VideoPlayerHooks g_Video;

// The frame surface and the buffer its pixels pass through (-4 before the first draw, -1 after a
// draw found no video).
struct VideoDrawState {
  int32_t width = -4, surface = -4, height = -4, buffer = -4;
};
VideoDrawState g_Draw;

// Null when the hook isn't set or there is no player. Callers ask again on each call rather than
// keep the pointer.
VideoPlayerState* Player() { return g_Video.player ? g_Video.player() : nullptr; }

// Leaves the old id in g_Draw, so the caller must store a new one or a negative marker afterwards.
void FreeSurface() {
  if (g_Draw.surface >= 0 && Surface_Exists(g_Draw.surface)) {
    // Queued drawing may still refer to the surface, so the batch goes out before the surface is
    // freed.
    Graphics_FlushBatch();
    Surface_Free(g_Draw.surface);
    Surface_DeleteRecord(g_Draw.surface);
  }
}

void FreeBuffer() {
  if (g_Draw.buffer >= 0 && Buffer_Get(g_Draw.buffer) != nullptr) Buffer_Free(g_Draw.buffer);
}

// [status, surface reference]
void Answer(RValue& r, double status, int32_t surface) {
  RValue_Free(&r);
  RValue_SetUndefined(&r);
  vm::Array_MakeEmpty(&r);
  // One cell serves both elements: the status number goes to index 0, then the cell is overwritten
  // with the surface reference for index 1.
  RValue cell;
  RValue_SetReal(&cell, status);
  vm::Array_SetElement(&r, &cell, nullptr, 0);
  RValue_SetRef(&cell, kRefSurfaceType, surface);
  vm::Array_SetElement(&r, &cell, nullptr, 1);
}

// A surface of the size without a depth buffer and a fixed buffer for its pixels.
void MakeFrame(int32_t width, int32_t height) {
  // The depth switch is shared by every later surface creation, so its value is saved and put
  // back; otherwise surfaces made by the game would lose their depth buffers.
  const bool depth = Surface_DepthEnabled();
  Surface_SetDepthEnabled(false);
  g_Draw.surface = Surface_Create(width, height, -1, kFormatRGBA8);
  Surface_SetDepthEnabled(depth);
  // Four bytes for each pixel: a 1920 by 1080 frame needs 8,294,400 bytes.
  g_Draw.buffer = CreateBuffer(width * height * 4, eBuffer_Fixed, 1);
}

// The frame goes up strip by strip as the pump writes it, each strip uploaded while still in the
// cache; strips out of order leave the rest to one upload of the whole frame.
struct StripUpload {
  IBuffer* buffer;
  int32_t surface;
  int32_t uploaded;  // rows [0, uploaded) are up
};

void UploadStrip(void* context, int32_t y, int32_t count) {
  auto* u = static_cast<StripUpload*>(context);
  // A strip counts only when it starts where the last one ended. With strips (0, 2) and (3, 1) of
  // a four-row frame, the second is skipped, uploaded stays 2, and F_VideoDraw copies rows 2 and 3
  // after the pump.
  if (y != u->uploaded || count < 1) return;
  Surface_CopyRowsFromBuffer(u->buffer, u->surface, 0, y, count);
  u->uploaded = y + count;
}

}  // namespace

void Platform_SetVideoHooks(const VideoPlayerHooks& hooks) { g_Video = hooks; }

// Returns to the state before the first draw (-4), which differs from the -1 left by a draw
// without a video.
void Platform_ResetVideoDraw() {
  FreeSurface();
  FreeBuffer();
  g_Draw = VideoDrawState{};
}

void F_VideoOpen(RValue& r, void*, void*, int32_t, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  SetReal(r, 0);
  if (name == nullptr || g_Video.open == nullptr) return;
  char path[kLoadSavePathMax];
  // A name found in the bundle is replaced by its full path; any other name, such as a stream
  // address, goes to the player unchanged.
  const bool bundled = LoadSave_GetBundleFileName(path, sizeof path, name) == 0 && path[0] && LoadSave_FileExists(path);
  g_Video.open(bundled ? path : name);
}

void F_VideoClose(RValue& r, void*, void*, int32_t, RValue*) {
  // This only asks for the close. Until the player reaches kStateClosed, F_VideoDraw keeps pumping
  // it.
  if (VideoPlayerState* p = Player()) p->state = kStateCloseRequested;
  SetReal(r, 0);
}

// Frees everything when the video is gone, repeats the last frame while paused, and otherwise
// makes sure surface and buffer fit before pumping a frame through them. The answer is an array
// with status 0 or -1 and the surface.
void F_VideoDraw(RValue& r, void*, void*, int32_t, RValue*) {
  VideoPlayerState* p = Player();
  if (p == nullptr || p->state == kStateClosed) {
    FreeSurface();
    FreeBuffer();
    g_Draw.width = g_Draw.surface = g_Draw.height = g_Draw.buffer = -1;
    return Answer(r, -1, -1);
  }
  if (p->state == kStatePaused) return Answer(r, 0, Surface_Exists(g_Draw.surface) ? g_Draw.surface : -1);
  if (!Surface_Exists(g_Draw.surface)) {
    // The first draw, or one after the surface was lost, starts with a 1 by 1 frame so that a
    // surface exists before the player knows its size. The old buffer goes first, because
    // MakeFrame overwrites its id.
    g_Draw.width = g_Draw.height = 1;
    FreeBuffer();
    MakeFrame(1, 1);
  }
  // Sizes of 0 mean that the player has none yet. When a real size is known, the 1 by 1 frame made
  // above is replaced within the same call.
  if (p->frameWidth > 0 && p->frameHeight > 0 && (p->frameWidth != g_Draw.width || p->frameHeight != g_Draw.height)) {
    g_Draw.width = p->frameWidth;
    g_Draw.height = p->frameHeight;
    FreeSurface();
    FreeBuffer();
    MakeFrame(g_Draw.width, g_Draw.height);
  }
  IBuffer* buffer = Buffer_Get(g_Draw.buffer);
  StripUpload strips{buffer, g_Draw.surface, 0};
  const VideoFrame frame = g_Video.pump && buffer
                               ? g_Video.pump(buffer->data, g_Draw.width, g_Draw.height, &UploadStrip, &strips)
                               : VideoFrame::None;
  // New can only come from the pump, which runs only with a buffer, so buffer isn't null here. No
  // strips taken means one upload of the whole frame; some taken means just the missing rows.
  if (frame == VideoFrame::New && strips.uploaded == 0) buffer->SetSurface(g_Draw.surface, 0);
  else if (frame == VideoFrame::New && strips.uploaded < g_Draw.height)
    Surface_CopyRowsFromBuffer(buffer, g_Draw.surface, 0, strips.uploaded, g_Draw.height - strips.uploaded);
  if (frame == VideoFrame::None) return Answer(r, -1, -1);
  // The pump may have ended the video or changed the player, so it is fetched again. The last
  // frame's surface is returned even when the status is then -1.
  p = Player();
  Answer(r, p != nullptr && p->state != kStateClosed ? 0 : -1, g_Draw.surface);
}

void F_VideoSetVolume(RValue& r, void*, void*, int32_t, RValue* args) {
  const double v = vm::GetArgReal(args, 0);
  SetReal(r, 0);
  VideoPlayerState* p = Player();
  // Compared with the volume already applied, not with the last one requested, so asking for the
  // level in force changes nothing.
  if (p == nullptr || v == p->appliedVolume) return;
  p->requestedVolume = v;
  if (g_Video.setGain) g_Video.setGain(v);
}

void F_VideoPause(RValue& r, void*, void*, int32_t, RValue*) {
  if (VideoPlayerState* p = Player()) {
    int32_t playing = kStatePlaying;
    // Swaps the state only if it is still playing, in one atomic step, so a close arriving at the
    // same moment isn't overwritten. F_VideoResume does the reverse.
    p->state.compare_exchange_strong(playing, kStatePaused);
  }
  SetReal(r, 0);
}

void F_VideoResume(RValue& r, void*, void*, int32_t, RValue*) {
  if (VideoPlayerState* p = Player()) {
    int32_t paused = kStatePaused;
    p->state.compare_exchange_strong(paused, kStatePlaying);
  }
  SetReal(r, 0);
}

void F_VideoEnableLoop(RValue& r, void*, void*, int32_t, RValue* args) {
  const double loop = vm::GetArgReal(args, 0);
  if (VideoPlayerState* p = Player()) p->loop = loop > 0.5;
  SetReal(r, 0);
}

void F_VideoSeekTo(RValue& r, void*, void*, int32_t, RValue* args) {
  const double ms = vm::GetArgReal(args, 0);
  SetReal(r, 0);
  VideoPlayerState* p = Player();
  if (p == nullptr) return;
  if (!p->canSeek || g_Video.seek == nullptr) {
    DebugOutputConsole()->Output("Error seeking video (No capability)\n");
    return;
  }
  // The player counts 10,000 units to the millisecond: 1500 ms becomes 15,000,000. The duration
  // and position queries divide by the same factor.
  const uint32_t error = g_Video.seek(int64_t(ms * 10000.0));
  if (error != 0) {
    DebugOutputConsole()->Output("Error seeking video");
    DebugOutputConsole()->Output(" Error: %.2X.\n", error);
  }
}

void F_VideoGetDuration(RValue& r, void*, void*, int32_t, RValue*) {
  const VideoPlayerState* p = Player();
  SetReal(r, p ? double(p->duration) / 10000.0 : 0);
}

void F_VideoGetPosition(RValue& r, void*, void*, int32_t, RValue*) {
  const VideoPlayerState* p = Player();
  SetReal(r, p ? double(p->position) / 10000.0 : 0);
}

void F_VideoGetStatus(RValue& r, void*, void*, int32_t, RValue*) {
  const VideoPlayerState* p = Player();
  // The state is read once, so the comparisons below work on the same value even if the player
  // changes it meanwhile. Paused (5) is reported as 3.
  const int32_t state = p ? p->state.load() : 0;
  SetReal(r, state == kStatePreparing ? 1 : state == kStatePlaying ? 2 : state == kStatePaused ? 3 : 0);
}

void F_VideoGetFormat(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, 0); }

void F_VideoIsLooping(RValue& r, void*, void*, int32_t, RValue*) {
  const VideoPlayerState* p = Player();
  SetReal(r, p && p->loop ? 1 : 0);
}

void F_VideoGetVolume(RValue& r, void*, void*, int32_t, RValue*) {
  // Without a player or a volume hook the answer is full volume, 1.
  SetReal(r, Player() && g_Video.volume ? g_Video.volume() : 1);
}
