/*
 * Records input and plays it back in two independent ways, and stores the virtual keys of saved
 * games. The replay recorder writes a header with the random generator's state and then one typed
 * record per frame into a growing buffer, which is compressed when saved; loading restores the
 * generator, and each played frame is written over IO_State(). The raw record file instead holds
 * fixed blocks copied from the input state, with no header. g_Replay and g_File carry the state of
 * each between calls. Every writer has a reader that must take the same fields in the same order.
 */
#include "input/input_replay.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "ds/ds.h"
#include "file/loadsave.h"
#include "ds/async.h"
#include "vm/args.h"

namespace {

constexpr int32_t kSystemEvent = 75;
// Counts the last key, key, last character and character count, then three flags per key and three
// summary flags, at four bytes each. It must follow Replay_RecordFrame, since playback uses it to
// tell whether a whole frame is left.
constexpr int32_t kKeyboardFixedBytes = 4 * (4 + 3 * kInputKeys + 3);  // without the characters
// Position, last button and button make 4 values, three flags for each of five buttons 15, and the
// wheels 2: 21 values, or 84 bytes.
constexpr int32_t kDeviceBytes = 4 * 21;
// Two 16-bit values and ten 32-bit ones: 44 bytes per key.
constexpr int32_t kVirtualKeyBytes = 2 * 2 + 10 * 4;

ReplayState g_Replay;

// What the raw record file was asked to do, and its handle. The flags are only the request; file
// stays null until an open succeeds.
struct RecordFile {
  std::string name;
  bool record = false, playback = false;
  FILE* file = nullptr;
};
RecordFile g_File;

LogConsole* Out() { return DebugOutputConsole(); }

// Writes one number through the buffer's scratch value. The old scratch content is released first
// and the cell is left undefined afterwards. A double holds every 32-bit integer exactly, so
// nothing is lost on the way.
void Put(IBuffer* b, int32_t type, double v) {
  RValue_Free(&b->scratch);
  RValue_SetReal(&b->scratch, v);
  b->Write(type, &b->scratch);
  RValue_SetUndefined(&b->scratch);
}
void PutS32(IBuffer* b, int32_t v) { Put(b, eBuffer_S32, v); }
void PutU32(IBuffer* b, uint32_t v) { Put(b, eBuffer_U32, v); }

// Typed reads that turn bad at the first value that is not there.
struct TypedReader {
  IBuffer* b;
  // Never goes back to true, so a caller can read a run of values and test once at the end.
  bool ok = true;
  // Measured to the capacity, not to usedSize.
  int64_t Left() const { return int64_t(b->capacity) - b->position; }
  double Next(int32_t type) {
    if (!ok) return 0;
    RValue cell;
    RValue_SetUndefined(&cell);
    // A missing value can show as an error code or as a cell left undefined, so both are tested.
    // The cell is released on either way out.
    if (b->Read(type, &cell) != kBufferOk || RValue_GetKind(&cell) == VALUE_UNDEFINED) {
      RValue_Free(&cell);
      ok = false;
      return 0;
    }
    const double v = vm::GetArgReal(&cell, 0);
    RValue_Free(&cell);
    return v;
  }
  int32_t S32() { return int32_t(Next(eBuffer_S32)); }
};

// Little-endian reads straight from a play buffer (alignment 1), bounded by the play end.
struct PlayCursor {
  const uint8_t* data;
  // Byte offsets into data. A copy of the cursor moves on its own, which Replay_PlayFrame uses to
  // look ahead.
  int64_t at, end;
  int64_t Left() const { return end - at; }
  uint32_t U32() {
    uint32_t v = 0;
    // A read with fewer than four bytes left gives 0 and jumps to the end, so later reads give 0
    // too instead of picking up stray bytes.
    if (Left() >= 4) {
      std::memcpy(&v, data + at, 4);
      at += 4;
    } else {
      at = end;
    }
    return v;
  }
  int32_t S32() { return int32_t(U32()); }
};

// The all-devices flag wins over the single-device one; with neither, no device data is stored.
// Recording and playback both ask here, which keeps their layouts equal.
int32_t DeviceCount(int32_t flags) {
  if (flags & kReplayAllDevices) return kInputDevices;
  return (flags & kReplayDevice) ? 1 : 0;
}

// The size of a frame without its typed characters, whose number varies. One device and no
// keyboard makes 84 bytes.
int32_t FixedFrameBytes(int32_t flags) {
  return DeviceCount(flags) * kDeviceBytes + ((flags & kReplayKeyboard) ? kKeyboardFixedBytes : 0);
}

// The lookup skips an id whose buffer is already gone. The id goes back to -1 in either case.
void FreePlayBuffer() {
  if (g_Replay.playBuffer >= 0 && Buffer_Get(g_Replay.playBuffer)) Buffer_Free(g_Replay.playBuffer);
  g_Replay.playBuffer = -1;
}

// ---- raw file frames

template <typename T>
bool ReadBlock(FILE* f, T* p, size_t n) {
  return std::fread(p, sizeof(T), n, f) == n;
}
template <typename T>
bool WriteBlock(FILE* f, const T* p, size_t n) {
  return std::fwrite(p, sizeof(T), n, f) == n;
}

}  // namespace

ReplayState& Replay_State() { return g_Replay; }

// The name and both buffers are released first, because the assignment at the end drops the only
// pointer and ids held here.
void Replay_Reset() {
  MemoryManager::Free(g_Replay.name);
  if (g_Replay.recordBuffer >= 0 && Buffer_Get(g_Replay.recordBuffer)) Buffer_Free(g_Replay.recordBuffer);
  FreePlayBuffer();
  g_Replay = ReplayState{};
}

// ---- replay recorder

void Replay_StartRecording(int32_t flags) {
  ReplayState& r = g_Replay;
  if (r.playing) return Out()->Output("Input already playing back, can't record\n");
  if (r.recording) return Out()->Output("Input already recording, can't record\n");
  // A recording whose save failed still holds its buffer, so a new one is refused until a save
  // succeeds or Replay_Reset runs.
  if (r.recordBuffer != -1) return Out()->Output("Record buffer already set, can't record\n");
  const int32_t id = CreateBuffer(1024, eBuffer_Grow, 1);
  IBuffer* b = Buffer_Get(id);
  if (!b) return;
  r.recordBuffer = id;
  r.recording = 1;
  r.flags = flags;
  const RandomState& rs = Random_State();
  // The header opens with the version, the seed and the full generator state, so that playback
  // draws the same random numbers. Replay_LoadPlaybackData reads the fields in this order; a
  // change here needs the same change there.
  PutS32(b, kReplayVersion);
  PutU32(b, Random_GetSeed());
  PutU32(b, rs.index);
  for (uint32_t w : rs.state) PutU32(b, w);
  PutS32(b, r.reserved);
  // The frame count is not known yet. A zero holds its place, and Replay_SaveRecording comes back
  // to this position to fill it in.
  r.frameCountPosition = b->position;
  PutS32(b, 0);
  PutS32(b, flags);
  b->WriteString(r.name ? r.name : "");
  r.frameCount = 0;
  r.frameCounter = 0;
  // Text typed before the start is not part of the recording; the first frame stores what comes
  // after this mark.
  r.textMark = IO_State().textLength;
}

void Replay_RecordFrame() {
  ReplayState& r = g_Replay;
  if (!r.recording) return Out()->Output("Not recording, can't record frame\n");
  IBuffer* b = Buffer_Get(r.recordBuffer);
  if (!b) return Out()->Output("Unable to find RecordBuffer, can't record frame\n");
  ++r.frameCount;
  ++r.frameCounter;
  const InputState& s = IO_State();
  const int32_t devices = DeviceCount(r.flags);
  for (int32_t d = 0; d < devices; ++d) {
    // Device 0 takes its position from the mouse fields, the other devices from their own arrays.
    PutS32(b, d == 0 ? s.mouseX : s.deviceX[d]);
    PutS32(b, d == 0 ? s.mouseY : s.deviceY[d]);
    PutS32(b, s.lastButton[d]);
    PutS32(b, s.button[d]);
    for (int32_t k = 0; k < kInputButtons; ++k) {
      // The order is down, released, pressed, both here and for the keys below, and playback
      // relies on it.
      PutS32(b, s.down[d][k] ? 1 : 0);
      PutS32(b, s.released[d][k] ? 1 : 0);
      PutS32(b, s.pressed[d][k] ? 1 : 0);
    }
    PutS32(b, s.wheelUp[d] ? 1 : 0);
    PutS32(b, s.wheelDown[d] ? 1 : 0);
  }
  if (r.flags & kReplayKeyboard) {
    PutS32(b, s.keys.lastKey);
    PutS32(b, s.keys.key);
    PutU32(b, s.keys.lastChar);
    const int32_t length = std::clamp(s.textLength, 0, kKeyboardStringStorage - 1);
    // The change in text length since the last frame. With the mark at 5, a length of 8 stores 3
    // and three characters; a length of 3 stores -2 and no characters, and playback then removes
    // two.
    const int32_t n = length - r.textMark;
    PutS32(b, n);
    for (int32_t i = r.textMark; n > 0 && i < length; ++i) PutU32(b, s.keys.text[i]);
    bool anyPressed = false, anyReleased = false, anyDown = false;
    for (int32_t k = 0; k < kInputKeys; ++k) {
      PutS32(b, s.keys.down[k] ? 1 : 0);
      PutS32(b, s.keys.released[k] ? 1 : 0);
      PutS32(b, s.keys.pressed[k] ? 1 : 0);
      anyDown |= s.keys.down[k] != 0, anyReleased |= s.keys.released[k] != 0, anyPressed |= s.keys.pressed[k] != 0;
    }
    // The summaries follow the key flags because they are gathered in that loop.
    PutS32(b, anyPressed ? 1 : 0);
    PutS32(b, anyReleased ? 1 : 0);
    PutS32(b, anyDown ? 1 : 0);
  }
  r.textMark = s.textLength;
}

void Replay_SaveRecording(const char* name) {
  ReplayState& r = g_Replay;
  // Recording stops even if the save fails below. The buffer is then kept, so the save can be
  // tried again.
  r.recording = 0;
  IBuffer* b = Buffer_Get(r.recordBuffer);
  if (!b) return Out()->Output("Unable to find RecordBuffer, can't save recording\n");
  const int32_t end = b->position;
  // Goes back to fill in the frame count, then returns to the end, so a repeated save finds the
  // same position again.
  b->Seek(0, r.frameCountPosition);
  PutS32(b, r.frameCount);
  b->Seek(0, end);
  int32_t count = 0;
  uint8_t* packed = b->Compress(0, std::max(b->usedSize, end), &count);
  if (!packed || count <= 0) {
    MemoryManager::Free(packed);
    return Out()->Output("Unable to Compress buffer\n");
  }
  if (!name || !LoadSave_WriteFile(name, packed, size_t(count))) {
    // The recording stays in its buffer, so a save under another name can still keep it.
    MemoryManager::Free(packed);
    return Out()->Output("Unable to save recording to %s\n", name ? name : "(null)");
  }
  MemoryManager::Free(packed);
  // Reached only once the data is written. Setting the id to -1 lets the next recording start.
  Buffer_Free(r.recordBuffer);
  r.recordBuffer = -1;
}

// Reads and checks the whole header into locals first, so a recording that is refused leaves the
// generator, the name and an earlier play buffer as they were. The bytes are copied, and the
// caller keeps its own.
bool Replay_LoadPlaybackData(const uint8_t* data, size_t size) {
  ReplayState& r = g_Replay;
  if (size > size_t(kBufferMaxCapacity)) return false;
  const int32_t id = CreateBuffer(int32_t(size), eBuffer_Fixed, 1);
  IBuffer* b = Buffer_Get(id);
  if (!b) return false;
  if (size > 0) std::memcpy(b->data, data, size);
  b->usedSize = int32_t(size);
  TypedReader in{b};
  const int32_t version = in.S32();
  if (!in.ok || version != kReplayVersion) {
    Out()->Output("Version mismatch in input playback %d to %d \n", version, kReplayVersion);
    Buffer_Free(id);
    return false;
  }
  RandomState rs = Random_State();
  const uint32_t seed = uint32_t(in.Next(eBuffer_U32));
  // Keeps the index within 0-15 whatever the data holds: 17 becomes 1.
  rs.index = uint32_t(in.Next(eBuffer_U32)) & 15u;
  for (uint32_t& w : rs.state) w = uint32_t(in.Next(eBuffer_U32));
  in.S32();  // reserved
  const int32_t frames = in.S32();
  const int32_t flags = in.S32();
  // The name is read only if every number before it was there. From here the string must be
  // released or handed to the replay state.
  char* name = in.ok ? b->ReadString() : nullptr;
  if (!in.ok || !name) {
    MemoryManager::Free(name);
    Out()->Output("Input playback is damaged or cut short: not played\n");
    Buffer_Free(id);
    return false;
  }
  FreePlayBuffer();
  rs.seed = seed;
  Random_State() = rs;
  MemoryManager::Free(r.name);
  r.name = name;
  // The buffer's position now stands just behind the header, where Replay_PlayFrame takes up the
  // first frame.
  r.playBuffer = id;
  r.frameCount = frames;
  r.flags = flags;
  r.frameCounter = 0;
  r.playEnd = int32_t(size);
  Out()->Output("Found input playback of %d frames \n", frames);
  return true;
}

bool Replay_LoadPlayback(const char* name) {
  uint32_t size = 0;
  uint8_t* file = name ? LoadSave_ReadBundleFile(name, &size) : nullptr;
  // The bundle comes first; a save file is tried only when the bundle has no such file.
  if (!file && name) file = LoadSave_ReadSaveFile(name, &size);
  if (!file) {
    Out()->Output("Unable to load file unable to playback input %s\n", name ? name : "(null)");
    return false;
  }
  const int32_t packedId = Buffer_CreateFromMemory(file, int32_t(size), true, eBuffer_Fixed, 1);
  IBuffer* packed = Buffer_Get(packedId);
  if (!packed) {
    MemoryManager::Free(file);
    return false;
  }
  int32_t count = 0;
  uint8_t* data = packed->Decompress(&count);
  Buffer_Free(packedId);
  if (!data || count <= 0) {
    MemoryManager::Free(data);
    Out()->Output("Input playback %s is not a recording: not played\n", name);
    return false;
  }
  // The loader made its own copy, so the unpacked data is released whether or not it was accepted.
  const bool ok = Replay_LoadPlaybackData(data, size_t(count));
  MemoryManager::Free(data);
  return ok;
}

// Only raises the flag. The play buffer is looked up by Replay_PlayFrame, which reports it when
// there is none.
void Replay_StartPlayback() {
  ReplayState& r = g_Replay;
  if (r.playing) return Out()->Output("Input already playing back\n");
  if (r.recording) return Out()->Output("Input already recording, can't playback\n");
  r.playing = 1;
}

void Replay_Playback(const char* name) {
  if (Replay_LoadPlayback(name)) Replay_StartPlayback();
}

// The play buffer stays loaded and its position is not rewound; the end is announced through an
// event carrying a one-entry map.
void Replay_StopPlayback() {
  g_Replay.playing = 0;
  const DsMapInit entry{"type", 0, "ReplayPlaybackStopped"};
  const int32_t map = CreateDsMap(1, &entry);
  if (map >= 0) Async_PostEvent(map, kSystemEvent);
}

// Measures the whole frame before it changes any input, then writes the values straight into
// IO_State() in the order Replay_RecordFrame stored them.
void Replay_PlayFrame() {
  ReplayState& r = g_Replay;
  if (r.recording) return Out()->Output("Recording, can't playback frame\n");
  IBuffer* b = Buffer_Get(r.playBuffer);
  if (!b) return Out()->Output("Unable to find PlayBuffer, can't playback frame\n");
  const int64_t end = std::min<int64_t>(r.playEnd, b->capacity);
  PlayCursor c{b->data, std::clamp<int64_t>(b->position, 0, end), end};
  // A frame cut short is not played: it ends the playback like the end of the data.
  const bool fits = c.Left() > 16 && c.Left() >= FixedFrameBytes(r.flags);
  int32_t n = 0;
  if (fits && (r.flags & kReplayKeyboard)) {
    // Looks ahead with a copy to find the character count, past the device records and the 12
    // bytes of last key, key and last character. With one device that is 84 + 12 = 96 bytes in.
    PlayCursor peek = c;
    peek.at += int64_t(DeviceCount(r.flags)) * kDeviceBytes + 12;
    n = peek.S32();
  }
  // A negative count means deleted text and has no characters behind it. The product is 64-bit, so
  // a huge count in damaged data cannot wrap round and pass the test below.
  const int64_t characters = n > 0 ? int64_t(n) * 4 : 0;
  if (!fits || characters > c.Left() - FixedFrameBytes(r.flags)) {
    Out()->Output("Ending playback as we have reached the end of the buffer %d\n", r.playEnd);
    Replay_StopPlayback();
    return;
  }
  ++r.frameCounter;
  InputState& s = IO_State();
  const int32_t devices = DeviceCount(r.flags);
  for (int32_t d = 0; d < devices; ++d) {
    const int32_t x = c.S32(), y = c.S32();
    // Device 0's position is kept twice in the input state, so both copies are set.
    if (d == 0) s.mouseX = x, s.mouseY = y;
    s.deviceX[d] = x, s.deviceY[d] = y;
    s.lastButton[d] = c.S32();
    s.button[d] = c.S32();
    for (int32_t k = 0; k < kInputButtons; ++k) {
      s.down[d][k] = c.S32() != 0;
      s.released[d][k] = c.S32() != 0;
      s.pressed[d][k] = c.S32() != 0;
    }
    s.wheelUp[d] = c.S32() != 0;
    s.wheelDown[d] = c.S32() != 0;
  }
  if (r.flags & kReplayKeyboard) {
    s.keys.lastKey = c.S32();
    s.keys.key = c.S32();
    s.keys.lastChar = c.U32();
    c.S32();  // n, read above
    // The characters join the incoming text; they reach keyboard_string with the next latch.
    int64_t length = std::clamp(s.textLength, 0, kKeyboardStringMax);
    // Every character is read even when the text is full; stopping early would leave the cursor
    // short of the key flags.
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t ch = c.U32();
      if (length < kKeyboardStringMax) s.inKeys.text[length++] = ch;
    }
    // A negative count shortens the text: length 5 with -2 leaves 3, and it never falls below 0.
    if (n < 0) length = std::max<int64_t>(0, length + n);
    s.textLength = int32_t(length);
    s.inKeys.text[length] = 0;
    for (int32_t k = 0; k < kInputKeys; ++k) {
      s.keys.down[k] = c.S32() != 0;
      s.keys.released[k] = c.S32() != 0;
      s.keys.pressed[k] = c.S32() != 0;
    }
    s.anyPressed = c.S32() != 0;
    s.anyReleased = c.S32() != 0;
    s.anyDown = c.S32() != 0;
  }
  // Stored only after a complete frame, so the next call starts at the following one.
  b->position = int32_t(c.at);
}

// ---- raw record file

void IO_SetRecordFile(const char* name, bool record, bool playback) {
  // Without a name neither mode is on, and playback wins when both are asked for. No file is
  // opened here; IO_OpenRecordFile does that.
  g_File.name = name ? name : "";
  g_File.playback = playback && name;
  g_File.record = record && name && !playback;
}

bool IO_RecordFilePlaying() { return g_File.playback && g_File.file; }
bool IO_RecordFileRecording() { return g_File.record && g_File.file; }

void IO_OpenRecordFile() {
  // Closing first releases a handle from an earlier open, so a second call starts again from the
  // beginning of the file.
  IO_CloseRecordFile();
  if (g_File.name.empty() || (!g_File.record && !g_File.playback)) return;
  // Recording mode "w+b" empties an existing file. If the open fails the handle stays null, and
  // the frame functions below then do nothing.
  g_File.file = LoadSave_OpenFile(g_File.name.c_str(), g_File.playback ? "rb" : "w+b");
  if (g_File.file) std::setvbuf(g_File.file, nullptr, _IONBF, 0);
}

void IO_CloseRecordFile() {
  if (g_File.file) std::fclose(g_File.file);
  g_File.file = nullptr;
}

bool IO_ReadRecordFrameFrom(FILE* f, InputState& s) {
  // Read whole before anything changes: a partial frame at the end is skipped.
  InputState frame;
  // The copy back further down replaces the whole key block, so it starts from the current one;
  // members that are not read from the file keep their values.
  std::memcpy(&frame.keys, &s.keys, sizeof s.keys);
  // The chain stops at the first short read. Its order and element types must match
  // IO_WriteRecordFrameTo, since the blocks carry no marks to tell them apart.
  bool ok = ReadBlock(f, &frame.keys.lastChar, 1) && ReadBlock(f, frame.keys.text, kKeyboardStringStorage) &&
            ReadBlock(f, &frame.keys.lastKey, 1) && ReadBlock(f, &frame.keys.key, 1) &&
            ReadBlock(f, frame.keys.down, kInputKeys) && ReadBlock(f, frame.keys.released, kInputKeys) &&
            ReadBlock(f, frame.keys.pressed, kInputKeys) && ReadBlock(f, frame.lastButton, kInputDevices) &&
            ReadBlock(f, frame.button, kInputDevices) && ReadBlock(f, &frame.down[0][0], kInputDevices * kInputButtons) &&
            ReadBlock(f, &frame.released[0][0], kInputDevices * kInputButtons) &&
            ReadBlock(f, &frame.pressed[0][0], kInputDevices * kInputButtons) &&
            ReadBlock(f, frame.wheelUp, kInputDevices) && ReadBlock(f, frame.wheelDown, kInputDevices) &&
            ReadBlock(f, &frame.screenX, 1) && ReadBlock(f, &frame.screenY, 1) && ReadBlock(f, &frame.mouseX, 1) &&
            ReadBlock(f, &frame.mouseY, 1);
  if (!ok) return false;
  frame.keys.text[kKeyboardStringStorage - 1] = 0;
  // The length is not stored, so it is counted from the text up to the first zero.
  int32_t length = 0;
  while (length < kKeyboardStringMax && frame.keys.text[length] != 0) ++length;
  frame.keys.text[length] = 0;
  std::memcpy(&s.keys, &frame.keys, sizeof s.keys);
  s.textLength = length;
  std::memcpy(s.lastButton, frame.lastButton, sizeof s.lastButton);
  std::memcpy(s.button, frame.button, sizeof s.button);
  std::memcpy(s.down, frame.down, sizeof s.down);
  std::memcpy(s.released, frame.released, sizeof s.released);
  std::memcpy(s.pressed, frame.pressed, sizeof s.pressed);
  std::memcpy(s.wheelUp, frame.wheelUp, sizeof s.wheelUp);
  std::memcpy(s.wheelDown, frame.wheelDown, sizeof s.wheelDown);
  s.screenX = frame.screenX, s.screenY = frame.screenY;
  s.mouseX = frame.mouseX, s.mouseY = frame.mouseY;
  // Only the mouse position is in the file. Device 0 follows it, and the other devices keep
  // theirs.
  s.deviceX[0] = frame.mouseX, s.deviceY[0] = frame.mouseY;
  return true;
}

// Writes the blocks as they lie in memory, so a change to a field's type or array size changes the
// file format. Returns false at the first block not fully written.
bool IO_WriteRecordFrameTo(FILE* f, const InputState& s) {
  return WriteBlock(f, &s.keys.lastChar, 1) && WriteBlock(f, s.keys.text, kKeyboardStringStorage) &&
         WriteBlock(f, &s.keys.lastKey, 1) && WriteBlock(f, &s.keys.key, 1) && WriteBlock(f, s.keys.down, kInputKeys) &&
         WriteBlock(f, s.keys.released, kInputKeys) && WriteBlock(f, s.keys.pressed, kInputKeys) &&
         WriteBlock(f, s.lastButton, kInputDevices) && WriteBlock(f, s.button, kInputDevices) &&
         WriteBlock(f, &s.down[0][0], kInputDevices * kInputButtons) &&
         WriteBlock(f, &s.released[0][0], kInputDevices * kInputButtons) &&
         WriteBlock(f, &s.pressed[0][0], kInputDevices * kInputButtons) && WriteBlock(f, s.wheelUp, kInputDevices) &&
         WriteBlock(f, s.wheelDown, kInputDevices) && WriteBlock(f, &s.screenX, 1) && WriteBlock(f, &s.screenY, 1) &&
         WriteBlock(f, &s.mouseX, 1) && WriteBlock(f, &s.mouseY, 1);
}

bool IO_ReadRecordFrame() {
  if (!g_File.file || std::feof(g_File.file)) return false;
  const long at = std::ftell(g_File.file);
  if (IO_ReadRecordFrameFrom(g_File.file, IO_State())) return true;
  // A partial frame stays unread; the end of the file is where it begins.
  if (at >= 0) std::fseek(g_File.file, 0, SEEK_END);
  return false;
}

void IO_WriteRecordFrame() {
  if (!g_File.file) return;
  IO_WriteRecordFrameTo(g_File.file, IO_State());
  std::fflush(g_File.file);
}

// ---- virtual keys in saved games

void Buffer_WriteS16(IBuffer* buffer, int32_t value) { Put(buffer, eBuffer_S16, value); }

// A missing value gives 0, which could also be real data; ok, which may be null, tells the two
// apart.
int32_t Buffer_ReadS16(IBuffer* buffer, bool* ok) {
  TypedReader r{buffer};
  const int32_t v = int32_t(r.Next(eBuffer_S16));
  if (ok) *ok = r.ok;
  return v;
}

void IO_SaveVirtualKeys(IBuffer* b) {
  const InputState& s = IO_State();
  // Without a table the count is 0, but mark and count are still written, so the reader finds a
  // complete record.
  const int32_t count = s.virtualKeys ? s.virtualKeyCount : 0;
  PutS32(b, kVirtualKeyMark);
  PutS32(b, count);
  for (int32_t i = 0; i < count; ++i) {
    const VirtualKey& k = s.virtualKeys[i];
    // Stored as signed 16-bit and turned back through uint16_t on reading: 65535 is written as -1
    // and returns as 65535.
    Buffer_WriteS16(b, int16_t(k.flags));
    Buffer_WriteS16(b, int16_t(k.id));
    // IO_ReadVirtualKeys lists the same ten fields in the same order; the two lists must change
    // together.
    for (int32_t v : {k.x, k.y, k.right, k.bottom, k.width, k.height, k.state[0], k.state[1], k.keyCode, k.button})
      PutS32(b, v);
  }
}

// Fills out without touching the live keys. When it returns false, out may be partly filled and
// must not be applied.
bool IO_ReadVirtualKeys(IBuffer* b, SavedVirtualKeys* out) {
  TypedReader r{b};
  if (r.S32() != kVirtualKeyMark || !r.ok) return false;
  const int32_t count = r.S32();
  // The count must fit both the table and the bytes left before any key is stored; 3 keys need 132
  // bytes.
  if (!r.ok || count < 0 || count > kVirtualKeys || int64_t(count) * kVirtualKeyBytes > r.Left()) return false;
  out->count = count;
  for (int32_t i = 0; i < count; ++i) {
    VirtualKey& k = out->keys[i];
    k.flags = uint16_t(int32_t(r.Next(eBuffer_S16)));
    k.id = uint16_t(int32_t(r.Next(eBuffer_S16)));
    for (int32_t* v : {&k.x, &k.y, &k.right, &k.bottom, &k.width, &k.height, &k.state[0], &k.state[1], &k.keyCode,
                       &k.button})
      *v = r.S32();
  }
  return r.ok;
}

// A separate step from reading, so the live table changes only after the whole record was good.
// Entries past the new count are not cleared. An empty set succeeds even without a table.
bool IO_ApplyVirtualKeys(const SavedVirtualKeys& keys) {
  InputState& s = IO_State();
  if (keys.count > 0 && !s.virtualKeys) return false;
  for (int32_t i = 0; i < keys.count; ++i) s.virtualKeys[i] = keys.keys[i];
  if (s.virtualKeys) s.virtualKeyCount = keys.count;
  return true;
}

int32_t IO_LoadVirtualKeys(IBuffer* buffer) {
  SavedVirtualKeys keys;
  // The && applies the keys only after a complete read; failure of either step gives 0.
  return IO_ReadVirtualKeys(buffer, &keys) && IO_ApplyVirtualKeys(keys) ? 1 : 0;
}
