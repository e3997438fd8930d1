// Input recording and playback, and the virtual-key table inside saved games.
//
// Two mechanisms. The raw record file ("-record" / "-playback" with a file name): every frame the
// game-visible input is written to, or read from, the file as one fixed-size frame of 5,146
// bytes; during a playback live input is ignored. The replay recorder (debug_input_record,
// debug_input_save, debug_input_playback): a flag-selected part of the input goes into a grow
// buffer each frame, is saved as one zlib stream, and is played back over live input together
// with the random generator's state, so a replayed game draws the same numbers.
//
// Replay data from outside is trusted for nothing: every count is bounded by the bytes left, the
// typed text is clamped to its storage, a playback stops when less than a whole frame remains, and
// a playback starts only after a successful load. Saved virtual keys are read whole before the
// table changes; more than 128 keys, or a negative count, is refused.
//
// Replay lines go to the debug console. Threading: main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/input_state.h"

class IBuffer;

inline constexpr int32_t kReplayVersion = 20833;
inline constexpr int32_t kVirtualKeyMark = 854;
inline constexpr size_t kRecordFrameBytes = 5146;
inline constexpr int32_t kReplayDevice = 1, kReplayAllDevices = 2, kReplayKeyboard = 4;

struct ReplayState {
  char* name = nullptr;
  int32_t reserved = 0;
  int32_t recordBuffer = -1;
  int32_t playBuffer = -1;
  int32_t frameCount = 0;
  int32_t frameCountPosition = 0;
  int32_t playEnd = 0;
  int32_t flags = 0;
  int32_t frameCounter = 0;
  int32_t textMark = 0;
  uint8_t playing = 0;
  uint8_t recording = 0;
};
ReplayState& Replay_State();
// Frees the name and the buffers and returns to the start state.
void Replay_Reset();

void Replay_StartRecording(int32_t flags);
void Replay_SaveRecording(const char* name);
// Reads a recording (the bundle first, then the save area); true when it can be played.
bool Replay_LoadPlayback(const char* name);
void Replay_StartPlayback();
void Replay_StopPlayback();
// debug_input_playback: load, and start only when the load succeeded.
void Replay_Playback(const char* name);
void Replay_RecordFrame();
void Replay_PlayFrame();
// Decompressed replay bytes straight into the play buffer (the load's second half; fuzzing).
bool Replay_LoadPlaybackData(const uint8_t* data, size_t size);

// The raw record file: opened by IO_Init from the names given, closed by IO_Quit.
void IO_SetRecordFile(const char* name, bool record, bool playback);
bool IO_RecordFilePlaying();
bool IO_RecordFileRecording();
void IO_OpenRecordFile();
void IO_CloseRecordFile();
// One frame from the file into the game-visible side; false at the end of the file (nothing read).
bool IO_ReadRecordFrame();
void IO_WriteRecordFrame();
// The same frame layout over any stream (tests build files with it).
bool IO_ReadRecordFrameFrom(FILE* file, InputState& state);
bool IO_WriteRecordFrameTo(FILE* file, const InputState& state);

// Saved-game section of the virtual keys.
struct SavedVirtualKeys {
  int32_t count = 0;
  VirtualKey keys[kVirtualKeys];
};
void IO_SaveVirtualKeys(IBuffer* buffer);
// Reads the section without changing the table: false for a wrong mark, a refused count or a
// section cut short.
bool IO_ReadVirtualKeys(IBuffer* buffer, SavedVirtualKeys* out);
// Puts the keys read into the table; false (nothing changed) when the table cannot hold them.
bool IO_ApplyVirtualKeys(const SavedVirtualKeys& keys);
// Read and apply: 1 when loaded, else 0.
int32_t IO_LoadVirtualKeys(IBuffer* buffer);

void Buffer_WriteS16(IBuffer* buffer, int32_t value);
int32_t Buffer_ReadS16(IBuffer* buffer, bool* ok);
