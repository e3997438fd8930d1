// The video player: one video at a time, decoded on the main thread by the video layer inside
// Video_ReadFrame, shown by a clock of its own that the draw pass advances by the frame time, with
// its sound fed to an audio play queue (VideoAudio below). Scripts hear of it through the async
// events "video_start" and "video_end".
#pragma once

#include <atomic>
#include <cstdint>

// The player's states.
enum VideoState : int32_t {
  kVideoIdle = 0,
  kVideoOpened = 1,
  kVideoPlaying = 2,
  kVideoPaused = 5,
  kVideoClosing = 8,
  kVideoClosed = 9,
};

// The part of the player's record the video_* built-ins read and write.
struct VideoPlayerState {
  std::atomic<int32_t> state{0};  // VideoState; release on write, acquire on read
  int64_t duration = 0;           // 100-ns units
  int64_t position = 0;           // 100-ns units: end of the last frame kept
  bool loop = false;
  bool canSeek = false;
  double appliedVolume = 1, requestedVolume = 1;
  int32_t frameWidth = 0, frameHeight = 0;  // 0 until the first frame's size is known
};

// Async event subtype of "video_start" and "video_end".
inline constexpr int32_t kVideoAsyncSubtype = 70;

void Video_Open(const char* path);
void Video_RequestClose();
// The frame step: `deltaMicros` is the frame time (delta_time).
void Video_Update(int64_t deltaMicros);
// Writes the due frame as width x height RGBA rows into `dest`: 0 nothing usable, 1 a frame was
// written, 2 no new frame due. With `rows`, each strip of rows [y, y + count) is handed to it as
// soon as it is written, top to bottom.
int32_t Video_ReadFrame(uint8_t* dest, int32_t width, int32_t height,
                        void (*rows)(void* context, int32_t y, int32_t count) = nullptr, void* context = nullptr);
void Video_SeekTo(double ms);
// The same in 100-ns units without the messages: 0, or the video layer's error number.
uint32_t Video_SeekUnits(int64_t units);
void Video_Pause();
void Video_Resume();
void Video_SetLoop(double value);
bool Video_IsLooping();
void Video_SetVolume(double volume);
double Video_GetVolume();
double Video_GetDuration();  // milliseconds
double Video_GetPosition();  // milliseconds: the end of the frame last taken
double Video_GetStatus();    // 1 opened, 2 playing, 3 paused, else 0
double Video_GetWidth();
double Video_GetHeight();
double Video_IsClosed();     // -1 without a player or when closed, else 0

// The player's record as other parts read it (null without a player).
VideoPlayerState* Video_Player();
bool Video_Exists();
int32_t Video_State();
bool Video_CanSeek();
int64_t Video_Clock();  // 100-ns units
// Frees the player (game end, tests).
void Video_Shutdown();

// The audio feeder: a ring of 16 engine buffers of 4,096 bytes queued on one play queue.
inline constexpr int32_t kVideoAudioBuffers = 16;
inline constexpr int32_t kVideoAudioBufferSize = 4096;

// The audio front end calls the feeder makes; tests put a recorder in their place.
struct VideoAudioBackend {
  bool (*enabled)();  // audio on and initialised: the queue's buffer count may be asked
  int32_t (*queueCreate)(int32_t rate, int32_t channels);  // channels 1 or 2; -1 refused
  bool (*queueFree)(int32_t queue);
  int32_t (*queueBuffer)(int32_t queue, int32_t buffer, int32_t offset, int32_t length);
  int32_t (*queueGetNumBuffers)(int32_t queue);
  int32_t (*soundPlay)(int32_t queue, double gain);
  void (*soundStop)(int32_t sound);
  void (*soundSetGain)(int32_t sound, double gain);
  bool (*isPlaying)(int32_t sound);
};
// Null restores the audio front end.
void VideoAudio_SetBackend(const VideoAudioBackend* backend);

void VideoAudio_Create();
// 16-bit interleaved PCM of `channels` channels at `rate`.
void VideoAudio_Feed(const uint8_t* bytes, int32_t count, int32_t channels, int32_t rate);
void VideoAudio_SetVolume(double volume);
double VideoAudio_GetVolume();
bool VideoAudio_Exists();
void VideoAudio_Free();
