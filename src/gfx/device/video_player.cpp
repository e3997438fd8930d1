// The video player over the video layer.
#include "gfx/device/video_player.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/log_console.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "platform/video/video.h"

namespace {

// Plays one video at a time, choosing the frame to show by a clock counted in units of 100
// nanoseconds. Video_Update advances the clock, and Video_ReadFrame pulls samples until a frame
// reaches past it, handing sound to the audio feeder on the way. Closing takes two steps: a
// request or the end of the file marks the state, and the next Video_Update releases the source.
// The player record itself stays for reuse until Video_Shutdown.
struct VideoPlayer {
  // state, duration, loop, position (the end of the frame last taken) and the volume.
  VideoPlayerState shared;
  uint32_t height = 720, width = 1280;
  int32_t stride = 0;
  uint32_t characteristics = 0;  // bit 1: the source can seek
  int32_t audioStream = -1, videoStream = -1;
  // Set by the first sample read, so time spent before it does not count as played.
  int32_t clockRunning = 0;
  int64_t clock = 0;
  video::Source* reader = nullptr;
  // A frame has been taken since the open (its pixels stay with the layer).
  bool hasKept = false;
};
VideoPlayer* g_VideoPlayer = nullptr;

constexpr uint32_t kCanSeek = 2;

// The acquire load pairs with the release store in SetState: whoever sees a new state also sees
// what was written before it was stored.
int32_t State(const VideoPlayer* p) { return p->shared.state.load(std::memory_order_acquire); }
void SetState(VideoPlayer* p, int32_t s) { p->shared.state.store(s, std::memory_order_release); }

void Fail(const char* text, video::Error code) {
  OutputConsole()->Output("%s Error: %.2X.\n", text, static_cast<unsigned>(code));
}

void PostEvent(const char* type) {
  const DsMapInit pairs[] = {{"type", 0, type}};
  Async_PostEvent(CreateDsMap(1, pairs), kVideoAsyncSubtype);
}

// The open step a failure of the layer belongs to.
const char* OpenStepText(video::Error e) {
  switch (e) {
    case video::Error::NoStreams: return "Error retrieving current media type from first video stream.";
    case video::Error::BadFrameSize: return "Unable to retrieve frame size from video";
    case video::Error::NoDecoder: return "Failed to set output media type on source reader.";
    default: return "Failed to get file video source.";
  }
}

}  // namespace

void Video_Open(const char* path) {
  if (g_VideoPlayer == nullptr) {
    g_VideoPlayer = new VideoPlayer;
  } else if (State(g_VideoPlayer) != kVideoClosed) {
    // A closing player is still refused here, so a Video_Update has to run between a close request
    // and the next open.
    OutputConsole()->Output("Please close video player before attempting to play a new one\n");
    return;
  }
  VideoPlayer* p = g_VideoPlayer;
  p->shared.requestedVolume = p->shared.appliedVolume = 1.0;
  video::Error err = video::Error::None;
  video::Source* src = video::Open(path, &err);
  if (src == nullptr) {
    Fail(OpenStepText(err), err);
    return;
  }
  const video::StreamInfo& info = video::Info(src);
  if (!info.hasVideo) {
    // Only a video track can be shown: an audio-only file is refused at the video output step.
    video::Close(src);
    Fail(OpenStepText(video::Error::NoStreams), video::Error::NoStreams);
    return;
  }
  p->reader = src;
  // Late frames are skipped unseen: only the one drawn is converted.
  video::SetDeferredFrames(src, true);
  p->width = static_cast<uint32_t>(info.width);
  p->height = static_cast<uint32_t>(info.height);
  SetState(p, kVideoOpened);
  p->shared.duration = info.duration;
  p->characteristics = info.seekable ? kCanSeek : 0;
  p->shared.canSeek = info.seekable;
  p->shared.frameWidth = info.width;
  p->shared.frameHeight = info.height;
  // Zero marks the stride as unknown; the first video sample fills it in.
  p->stride = 0;
  // The two stream indexes serve only the messages in Video_ReadFrame.
  p->videoStream = 0;
  p->audioStream = -1;
  p->hasKept = false;
  if (info.hasAudio) {
    p->audioStream = 1;
    VideoAudio_Create();
  }
  PostEvent("video_start");
  SetState(p, kVideoPlaying);
  p->clockRunning = 0;
  p->shared.position = 0;
  p->clock = 0;
}

void Video_RequestClose() {
  // Only marks the state. The source stays usable until the next Video_Update takes it down.
  if (g_VideoPlayer != nullptr) SetState(g_VideoPlayer, kVideoClosing);
}

void Video_Update(int64_t deltaMicros) {
  VideoPlayer* p = g_VideoPlayer;
  if (p == nullptr) return;
  VideoAudio_SetVolume(p->shared.requestedVolume);
  // Microseconds become 100-nanosecond units: a step of 16667 adds 166670. Paused time is not
  // counted.
  if (State(p) == kVideoPlaying && p->clockRunning) p->clock += deltaMicros * 10;
  if (State(p) == kVideoClosing) {
    SetState(p, kVideoClosed);
    VideoAudio_Free();
    video::Close(p->reader);
    // A null reader makes Video_ReadFrame answer 0 and seeks fail until another video is opened.
    p->reader = nullptr;
    p->hasKept = false;
    PostEvent("video_end");
  }
}

// Answers 1 when a frame was copied, 2 when there is nothing new to show, and 0 when there is no
// source or the copy failed.
int32_t Video_ReadFrame(uint8_t* dest, int32_t width, int32_t height, void (*rows)(void*, int32_t, int32_t),
                        void* context) {
  VideoPlayer* p = g_VideoPlayer;
  if (p == nullptr || p->reader == nullptr) return 0;
  // The position is the end of the frame last taken, so that frame is still current while the
  // clock is short of it. With an end at 333333 and the clock at 166670, nothing is read.
  if (State(p) == kVideoPaused || p->shared.position > p->clock) return 2;
  // A looping file that yields no sample at all would otherwise rewind forever.
  int rewindsWithoutSample = 0;
  for (;;) {
    video::Sample s;
    video::Error err = video::Error::None;
    const video::ReadResult r = video::ReadSample(p->reader, &s, &err);
    // A failed read ends the search but not the call: a frame taken earlier can still be copied
    // below.
    if (r == video::ReadResult::Failed) break;
    if (r == video::ReadResult::End) {
      if (!p->shared.loop) {
        // Only asks for the close, so the last frame can still be copied before Video_Update
        // releases the source.
        SetState(p, kVideoClosing);
        break;
      }
      if (!video::Seek(p->reader, 0, &err)) Fail("Failed to reset source reader position.", err);
      p->shared.position = 0;
      p->clock = 0;
      // The first end rewinds and reads again. A second end with no sample in between raises the
      // count to 2 and leaves the loop, also when the rewind itself failed.
      if (++rewindsWithoutSample > 1) break;
      continue;
    }
    rewindsWithoutSample = 0;
    const int32_t index = s.kind == video::SampleKind::Video ? p->videoStream : p->audioStream;
    if (s.streamAdded) OutputConsole()->Output("New stream detected in VideoPlayer index:%d\n", index);
    // A sample of either kind starts the clock, so sound that comes before the first picture does
    // too.
    p->clockRunning = 1;
    if (s.kind == video::SampleKind::Video) {
      if (s.formatChanged) {
        OutputConsole()->Output("Current type changed in VideoPlayer index:%d\n", index);
        p->stride = s.stride;
        p->width = static_cast<uint32_t>(s.width);
        p->height = static_cast<uint32_t>(s.height);
        p->shared.frameWidth = s.width;
        p->shared.frameHeight = s.height;
      }
      if (p->stride == 0) p->stride = s.stride;
      // A sample without a duration neither moves the position nor counts as a frame taken.
      if (s.duration > 0) {
        p->shared.position = s.time + s.duration;
        p->hasKept = true;
      }
      // Frames that end at or before the clock are passed over. With the clock at 700000 and
      // frames of 333333 units, those ending at 333333 and 666666 are skipped and the one ending
      // at 999999 is kept.
      if (p->clock < p->shared.position) break;
    } else if (VideoAudio_Exists()) {
      // The size is capped before the cast, as a larger value would not fit the feeder's 32-bit
      // count.
      VideoAudio_Feed(s.data, static_cast<int32_t>(std::min<size_t>(s.size, INT32_MAX)), s.channels, s.sampleRate);
    }
  }
  // Nothing has been taken since the open, for example when only sound was read, so there is no
  // picture to copy.
  if (!p->hasKept) return 2;
  // Rows go out without the stride's padding; a destination larger than the frame would need rows
  // the frame does not have.
  return video::CopyFrame(p->reader, dest, width, height, rows, context) ? 1 : 0;
}

void Video_SeekTo(double ms) {
  VideoPlayer* p = g_VideoPlayer;
  if (p == nullptr) return;
  if ((p->characteristics & kCanSeek) == 0 || p->reader == nullptr) {
    OutputConsole()->Output("Error seeking video (No capability)\n");
    return;
  }
  // Milliseconds to 100-nanosecond units: 1500 becomes 15000000.
  const double units = ms * 10000.0;
  // Negative, not-a-number and huge values all fail the range test and seek to the start. The
  // upper limit lies just below the largest int64_t, which keeps the cast defined.
  const uint32_t err = Video_SeekUnits(units > 0 && units < 9.2e18 ? static_cast<int64_t>(units) : 0);
  if (err != 0) Fail("Error seeking video", static_cast<video::Error>(err));
}

uint32_t Video_SeekUnits(int64_t units) {
  VideoPlayer* p = g_VideoPlayer;
  if (p == nullptr || p->reader == nullptr) return static_cast<uint32_t>(video::Error::NotSeekable);
  video::Error err = video::Error::None;
  // The outcome is read from the error value, where zero means success to Video_SeekTo.
  video::Seek(p->reader, units, &err);
  return static_cast<uint32_t>(err);
}

void Video_Pause() {
  // Only a playing video can be paused, so a pending close is not overwritten. Video_Resume
  // likewise acts only on a paused one.
  if (g_VideoPlayer != nullptr && State(g_VideoPlayer) == kVideoPlaying) SetState(g_VideoPlayer, kVideoPaused);
}
void Video_Resume() {
  if (g_VideoPlayer != nullptr && State(g_VideoPlayer) == kVideoPaused) SetState(g_VideoPlayer, kVideoPlaying);
}
void Video_SetLoop(double value) {
  if (g_VideoPlayer != nullptr) g_VideoPlayer->shared.loop = value > 0.5;
}
bool Video_IsLooping() { return g_VideoPlayer != nullptr && g_VideoPlayer->shared.loop; }

void Video_SetVolume(double volume) {
  if (g_VideoPlayer == nullptr) return;
  g_VideoPlayer->shared.requestedVolume = g_VideoPlayer->shared.appliedVolume = volume;
  VideoAudio_SetVolume(volume);
}
double Video_GetVolume() {
  // A video without sound reports full volume. One with sound reports 0 while its sound is not
  // playing.
  if (g_VideoPlayer == nullptr || !VideoAudio_Exists()) return 1.0;
  return VideoAudio_GetVolume();
}
// Converts 100-nanosecond units to milliseconds, so 15000000 gives 1500.
double Video_GetDuration() { return g_VideoPlayer != nullptr ? static_cast<double>(g_VideoPlayer->shared.duration) / 10000.0 : 0; }
double Video_GetPosition() { return g_VideoPlayer != nullptr ? static_cast<double>(g_VideoPlayer->shared.position) / 10000.0 : 0; }
double Video_GetStatus() {
  if (g_VideoPlayer == nullptr) return 0;
  switch (State(g_VideoPlayer)) {
    case kVideoOpened: return 1;
    case kVideoPlaying: return 2;
    case kVideoPaused: return 3;
    // Closing and closed both report 0, the same as having no player.
    default: return 0;
  }
}
double Video_GetWidth() { return g_VideoPlayer != nullptr ? g_VideoPlayer->width : 0; }
double Video_GetHeight() { return g_VideoPlayer != nullptr ? g_VideoPlayer->height : 0; }
// Stays 0 during a pending close and turns to -1 once Video_Update has finished it.
double Video_IsClosed() { return g_VideoPlayer == nullptr || State(g_VideoPlayer) == kVideoClosed ? -1.0 : 0.0; }

// The pointer leads into the player record and is valid until Video_Shutdown deletes it.
VideoPlayerState* Video_Player() { return g_VideoPlayer != nullptr ? &g_VideoPlayer->shared : nullptr; }
bool Video_Exists() { return g_VideoPlayer != nullptr; }
int32_t Video_State() { return g_VideoPlayer != nullptr ? State(g_VideoPlayer) : kVideoIdle; }
bool Video_CanSeek() { return g_VideoPlayer != nullptr && (g_VideoPlayer->characteristics & kCanSeek) != 0; }
int64_t Video_Clock() { return g_VideoPlayer != nullptr ? g_VideoPlayer->clock : 0; }

// Releases everything at once, without waiting for Video_Update and without posting the end event.
void Video_Shutdown() {
  VideoAudio_Free();
  if (g_VideoPlayer == nullptr) return;
  video::Close(g_VideoPlayer->reader);
  delete g_VideoPlayer;
  g_VideoPlayer = nullptr;
}
