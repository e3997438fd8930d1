// The replay recorder (record, save, load and play through Replay_*), the raw record-file frames
// and the virtual-key section of saved games, including hostile replay data.
#include "input/input_replay.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/random.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "support/sandbox_fixture.h"

namespace {

// Unpacks a saved recording for inspection. The buffer is limited to 1 MiB, far above what these
// tests record. Broken data or a larger result gives an empty vector, so the size checks fail
// instead of reading rubbish.
std::vector<uint8_t> Inflate(const std::string& packed) {
  std::vector<uint8_t> out(1 << 20);
  uLongf size = out.size();
  if (uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), packed.size()) != Z_OK) return {};
  out.resize(size);
  return out;
}

// Copies bytes rather than casting a pointer, because the 89-byte header leaves the values after
// it unaligned. An offset past the end reads 0.
int32_t At(const std::vector<uint8_t>& bytes, size_t offset) {
  int32_t v = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

void Put32(std::vector<uint8_t>& bytes, int32_t v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  bytes.insert(bytes.end(), p, p + 4);
}

// A header as the recorder writes it: version, seed, index, 16 words, reserved, count, flags, "".
std::vector<uint8_t> Header(int32_t version, int32_t frames, int32_t flags) {
  // Builds 22 values of 4 bytes and the terminator of the empty name, 89 bytes in all. The frame
  // count therefore lies at offset 80 and the flags at 84. The fillers run from 100 to 117.
  std::vector<uint8_t> h;
  Put32(h, version);
  for (int i = 0; i < 18; ++i) Put32(h, 100 + i);
  Put32(h, 0);
  Put32(h, frames);
  Put32(h, flags);
  h.push_back(0);
  return h;
}

struct Event {
  int32_t subtype;
  std::string type;
};

class ReplayTest : public SandboxTest {
 protected:
  // The input side starts without hooks and with cleared state, so a test sees only the events it
  // posts. TearDown resets the replay first, while the input system and buffers it used are still
  // there.
  void SetUp() override {
    SandboxTest::SetUp();
    IO_SetHooks(InputHooks{});
    IO_Init();
    IO_Reset();
    Replay_Reset();
  }
  void TearDown() override {
    Replay_Reset();
    IO_Quit();
    IO_Reset();
    Async_FreeAll();
    DS_FreeAll();
    Buffer_ResetTable();
    SandboxTest::TearDown();
  }
  // The input pass as the frame runs it.
  static void Pass() {
    // Recording and playback come last: the recorder stores the finished state of the frame, and
    // playback writes over what the live devices have just latched. For the same reason,
    // characters played back wait for the latch of the following pass.
    IO_SnapshotPointers();
    IO_ClearEdges();
    IO_LatchFrame();
    IO_UpdateMouseDelta();
    IO_UpdateVirtualKeys();
    if (Replay_State().recording) Replay_RecordFrame();
    else if (Replay_State().playing) Replay_PlayFrame();
  }
  static std::vector<Event> Events() {
    std::vector<Event> out;
    // Collects the "type" entry of each posted event. The lock covers the use of the pair, which
    // points into the map. A map without the key gives an empty type.
    Async_WalkRequests(
        [](int32_t subtype, void* context) {
          std::string type;
          DSLockGuard ds;
          if (CDS_Map* m = DS_MapPool().Get(Async_LoadMapId())) {
            RValue k;
            RValue_SetUndefined(&k);
            SetValueString(&k, "type");
            if (DsMapPair* p = m->Find(&k)) type = RValue_GetStringText(&p->value);
            RValue_Free(&k);
          }
          static_cast<std::vector<Event>*>(context)->push_back({subtype, type});
        },
        &out);
    return out;
  }
  // Runs a whole recording and returns its unpacked bytes. The callback posts its input before the
  // pass, so the events of call f are stored in frame f.
  std::vector<uint8_t> Record(int32_t flags, int frames, void (*each)(int frame) = nullptr) {
    Replay_StartRecording(flags);
    for (int f = 0; f < frames; ++f) {
      if (each) each(f);
      Pass();
    }
    Replay_SaveRecording("r.rec");
    return Inflate(Get(save + "r.rec"));
  }
  static std::string Text() {
    char buf[8192];
    IO_KeyboardStringUtf8(buf, sizeof buf);
    return buf;
  }
};

TEST_F(ReplayTest, HeaderOnlyRecordingEndsOnItsFirstPlayedFrame) {
  Random_SetSeed(4321);
  const std::vector<uint8_t> bytes = Record(0, 3);
  // Flags 0 store no data per frame, so the three frames show only in the count and the file is
  // just the header.
  ASSERT_EQ(bytes.size(), 89u);
  EXPECT_EQ(At(bytes, 0), 20833);
  EXPECT_EQ(At(bytes, 4), 4321);
  EXPECT_EQ(At(bytes, 80), 3);
  EXPECT_EQ(At(bytes, 84), 0);
  EXPECT_EQ(bytes[88], 0) << "the empty name";
  EXPECT_EQ(Replay_State().recordBuffer, -1);

  Replay_Playback("r.rec");
  EXPECT_NE(console.lines.find("Found input playback of 3 frames \n"), std::string::npos) << console.lines;
  EXPECT_TRUE(Replay_State().playing);
  // The first pass already finds nothing left after byte 89, so playback stops there instead of
  // running for the three counted frames.
  Pass();
  EXPECT_FALSE(Replay_State().playing);
  EXPECT_NE(console.lines.find("Ending playback as we have reached the end of the buffer 89\n"), std::string::npos);
  const std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].subtype, 75);
  EXPECT_EQ(events[0].type, "ReplayPlaybackStopped");
}

TEST_F(ReplayTest, FrameSizesFollowTheFlags) {
  const struct {
    int32_t flags;
    size_t valuesPerFrame;
  } cases[] = {{1, 21}, {2, 210}, {3, 210}, {4, 4 + 768 + 3}, {5, 21 + 4 + 768 + 3}};
  // Sizes are in 4-byte values. Keyboard frames hold 4 leading values, 768 for the keys and 3
  // more. Flags 3 take the same 210 as flag 2 alone, while 5 is the sum of 1 and 4.
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = Record(c.flags, 2);
    EXPECT_EQ(bytes.size(), 89 + 2 * 4 * c.valuesPerFrame) << c.flags;
  }
}

TEST_F(ReplayTest, KeyboardPlaysBackOverLiveInputWhileTheMouseStaysLive) {
  const std::vector<uint8_t> bytes = Record(4, 3, [](int frame) {
    if (frame == 0) {
      IO_OnKeyDown(65, false);
      for (uint32_t c : {'x', 'y', 'z'}) IO_OnChar(c);
    }
    // Character 8 is the backspace. It is stored as a count of -1 with no character after it.
    if (frame == 1) IO_OnChar(8);  // one deleted
  });
  // Frame 0: n 3 and the three characters in typing order; frame 1: n -1 and none.
  const size_t n0 = 89 + 12;
  EXPECT_EQ(At(bytes, n0), 3);
  EXPECT_EQ(At(bytes, n0 + 4), 'x');
  EXPECT_EQ(At(bytes, n0 + 12), 'z');
  // Frame 0 carries its three characters between the count and the keys, so it is three values
  // longer than an empty frame. Frame 1's count lies exactly that far behind frame 0's.
  const size_t frame0 = 4 * (4 + 3 + 768 + 3);
  EXPECT_EQ(At(bytes, n0 + frame0), -1);

  IO_Reset();
  // The live keyboard says that 65 is up, so a held key after the pass can only come from the
  // recording.
  IO_OnKeyUp(65);
  Replay_Playback("r.rec");
  IO_OnMouseMove(33, 44);  // live
  Pass();
  EXPECT_TRUE(IO_State().keys.down[65]);
  EXPECT_TRUE(IO_State().keys.pressed[65]);
  EXPECT_EQ(IO_State().mouseX, 33);
  Pass();  // the characters reach keyboard_string with the next latch
  EXPECT_EQ(Text(), "xyz");
  EXPECT_FALSE(IO_State().keys.pressed[65]);
  Pass();
  // The last frame adds nothing itself; its latch applies the deletion that frame 1 delivered.
  EXPECT_EQ(Text(), "xy");
}

TEST_F(ReplayTest, PlaybackDrawsTheRecordedRandomNumbers) {
  Random_SetSeed(99);
  // One number is drawn before recording starts, so the generator is in the middle of its
  // sequence. Restoring the seed alone would replay from the beginning and the numbers would
  // differ.
  Random_Next32();
  Replay_StartRecording(0);
  std::vector<uint32_t> recorded;
  for (int i = 0; i < 5; ++i) recorded.push_back(Random_Next32());
  Replay_SaveRecording("r.rec");
  // Another seed first, so that matching numbers prove that playback restored the generator.
  Random_SetSeed(7);
  Replay_Playback("r.rec");
  EXPECT_EQ(Random_GetSeed(), 99u);
  for (uint32_t v : recorded) EXPECT_EQ(Random_Next32(), v);
}

TEST_F(ReplayTest, RefusedRecordingsStartNothing) {
  // Another version: reported, nothing read, no playback.
  Random_SetSeed(5);
  const std::vector<uint8_t> other = Header(20834, 1, 4);
  EXPECT_FALSE(Replay_LoadPlaybackData(other.data(), other.size()));
  EXPECT_NE(console.lines.find("Version mismatch in input playback 20834 to 20833 \n"), std::string::npos);
  EXPECT_EQ(Random_GetSeed(), 5u);
  EXPECT_EQ(Replay_State().playBuffer, -1);
  // Missing, not zlib, and a header cut short.
  Replay_Playback("missing.rec");
  EXPECT_NE(console.lines.find("Unable to load file unable to playback input missing.rec\n"), std::string::npos);
  Put(save + "junk.rec", "definitely not zlib");
  Replay_Playback("junk.rec");
  const std::vector<uint8_t> cut = Header(20833, 1, 4);
  // Only 40 of the 89 header bytes are offered. The seed checked below must still be 5, which
  // shows that a refused header leaves the generator alone.
  EXPECT_FALSE(Replay_LoadPlaybackData(cut.data(), 40));
  EXPECT_FALSE(Replay_State().playing);
  EXPECT_EQ(Random_GetSeed(), 5u);
}

TEST_F(ReplayTest, HostileFramesAreBoundedByTheBytesLeft) {
  const size_t keyboardFrame = 4 * (4 + 768 + 3);
  // Builds one keyboard frame whose claimed count n need not match the characters that really
  // follow.
  auto frame = [&](int32_t n, size_t characters) {
    std::vector<uint8_t> f;
    Put32(f, 65);
    Put32(f, 65);
    Put32(f, 'q');
    Put32(f, n);
    for (size_t i = 0; i < characters; ++i) Put32(f, 'a' + int32_t(i % 26));
    const size_t keys = f.size();
    // The four values written above take 16 bytes of the fixed frame size; the rest is zeros. Each
    // key has three values, so key 65 starts 4 * 3 * 65 bytes into the key part.
    f.resize(f.size() + keyboardFrame - 16, 0);
    f[keys + 4 * 3 * 65] = 1;  // key 65 down
    return f;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> frames;
    std::string text;  // keyboard_string after two passes, "" when never played
    bool plays;
  };
  const std::vector<uint8_t> many = frame(2000, 2000);
  const std::vector<uint8_t> plain = frame(0, 0);
  // A count larger than the remaining data, or a frame of 100 bytes instead of 3100, must not be
  // played. 2000 real characters are played but cut to the 1023 that the text can hold. INT32_MIN
  // can't be negated in 32 bits and must simply delete from an already empty text.
  Case cases[] = {
      {"n beyond the data", frame(0x7FFFFFF0, 0), "", false},
      {"n past the text storage", many, std::string(1023, 'a'), true},
      {"n far below empty", frame(INT32_MIN, 0), "", true},
      {"frame cut short", {plain.begin(), plain.begin() + 100}, "", false},
  };
  // The expected text of the long case follows the alphabet.
  for (size_t i = 0; i < 1023; ++i) cases[1].text[i] = char('a' + i % 26);
  for (Case& c : cases) {
    // Each case starts from empty input and replay state, so neither a held key nor text from the
    // case before can pass for its result.
    IO_Reset();
    Replay_Reset();
    console.lines.clear();
    std::vector<uint8_t> data = Header(20833, 1, 4);
    data.insert(data.end(), c.frames.begin(), c.frames.end());
    data.resize(data.size() + 20, 0);  // the tail the 16-byte rule looks at
    ASSERT_TRUE(Replay_LoadPlaybackData(data.data(), data.size())) << c.what;
    Replay_StartPlayback();
    Pass();
    EXPECT_EQ(IO_State().keys.down[65] != 0, c.plays) << c.what;
    Pass();
    EXPECT_EQ(Text(), c.text) << c.what;
    EXPECT_FALSE(Replay_State().playing) << c.what;
  }
}

TEST_F(ReplayTest, RecorderRefusalsLeaveTheStateAlone) {
  Replay_StartRecording(4);
  Replay_StartRecording(4);
  EXPECT_NE(console.lines.find("Input already recording, can't record\n"), std::string::npos);
  Replay_StartPlayback();
  EXPECT_NE(console.lines.find("Input already recording, can't playback\n"), std::string::npos);
  // The flag is cleared by hand while the record buffer stays, the only way here to get past the
  // first refusal and reach the one about the buffer.
  Replay_State().recording = 0;
  Replay_StartRecording(4);
  EXPECT_NE(console.lines.find("Record buffer already set, can't record\n"), std::string::npos);
  Replay_Reset();
  Replay_SaveRecording("x.rec");
  EXPECT_NE(console.lines.find("Unable to find RecordBuffer, can't save recording\n"), std::string::npos);
}

TEST_F(ReplayTest, RecordFileFramesRoundTripAndSkipAPartialFrame) {
  const std::string path = other + "frames.raw";
  // Opened for writing and reading, since the same handle is used for both. The rewind below is
  // also the repositioning that C requires between a write and a read.
  FILE* f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  InputState frame = IO_State();
  frame.keys.down[65] = frame.keys.pressed[65] = 1;
  // Fills the storage to its last element, so nothing ends the text unless the reader does it.
  for (int i = 0; i < kKeyboardStringStorage; ++i) frame.keys.text[i] = 'k';  // no terminator
  frame.mouseX = 12;
  ASSERT_TRUE(IO_WriteRecordFrameTo(f, frame));
  EXPECT_EQ(std::ftell(f), long(kRecordFrameBytes));
  // Seven bytes are less than a frame, so the second read finds only part of one.
  std::fwrite("partial", 1, 7, f);
  std::rewind(f);
  InputState& live = IO_State();
  ASSERT_TRUE(IO_ReadRecordFrameFrom(f, live));
  EXPECT_TRUE(live.keys.pressed[65]);
  EXPECT_EQ(live.mouseX, 12);
  EXPECT_EQ(live.textLength, kKeyboardStringMax) << "the terminator is forced";
  EXPECT_EQ(live.keys.text[kKeyboardStringMax], 0u);
  // A marker different from the recorded 12, to show whether the failed read wrote anything.
  live.mouseX = 1;
  EXPECT_FALSE(IO_ReadRecordFrameFrom(f, live));
  EXPECT_EQ(live.mouseX, 1) << "a partial frame changes nothing";
  std::fclose(f);
}

TEST_F(ReplayTest, VirtualKeySectionRoundTripsAndRefusesBadCounts) {
  IO_State().virtualKeys[3].x = 77;
  IO_State().virtualKeys[3].flags = kVirtualKeyInUse;
  const int32_t id = CreateBuffer(64, eBuffer_Grow, 1);
  IBuffer* b = Buffer_Get(id);
  IO_SaveVirtualKeys(b);
  // The section is an 8-byte head and 128 keys of 44 bytes, 5640 in all. The buffer was created
  // with 64, so it has to grow while saving.
  EXPECT_EQ(b->position, 8 + 128 * 44);
  const std::vector<uint8_t> bytes(b->data, b->data + b->position);
  IO_State().virtualKeys[3].x = 0;
  b->Seek(0, 0);
  EXPECT_EQ(IO_LoadVirtualKeys(b), 1);
  EXPECT_EQ(IO_State().virtualKeys[3].x, 77);
  // One more than the 128 keys, a negative count, and one whose size in bytes would overflow 32
  // bits. The count lies at offset 4.
  for (int32_t count : {129, -1, 0x7FFFFFF0}) {
    std::vector<uint8_t> bad = bytes;
    std::memcpy(bad.data() + 4, &count, 4);
    // Differs from the 77 in the saved data, so a load that copied keys before refusing the count
    // would be noticed.
    IO_State().virtualKeys[3].x = 5;
    std::memcpy(b->data, bad.data(), bad.size());
    b->Seek(0, 0);
    EXPECT_EQ(IO_LoadVirtualKeys(b), 0) << count;
    EXPECT_EQ(IO_State().virtualKeys[3].x, 5) << count;
    EXPECT_EQ(IO_State().virtualKeyCount, 128) << count;
  }
  Buffer_Free(id);
}

}  // namespace
