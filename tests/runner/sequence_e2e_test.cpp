// Sequences through the runner: a built game with an ACRV chunk, a SEQN chunk holding every track
// and key kind (nested sub-tracks, embedded and resource curves, event functions, moments) and a
// sprite that carries a sequence runs to game_end; damaged copies are refused with exit code 1 and
// a message naming the chunk and the record.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "game_builder.h"
#include "game_files.h"
#include "runner_test_util.h"
#include "sequence_writer.h"

using runner_test::RunRunner;
using runner_test::TempDir;

namespace {

using namespace tools;

CurveSpec Wave() {
  CurveSpec c;
  c.name = "wave";
  CurveChannelSpec linear;
  linear.points = {{0, 0}, {1, 1}};
  CurveChannelSpec smooth;
  smooth.type = 1;
  smooth.points = {{0, 0}, {0.5f, 2}, {1, 0}};
  CurveChannelSpec bezier;
  bezier.type = 2;
  bezier.points = {{0, 0, 0, 0, 0.2f, 0.5f}, {1, 1, -0.2f, 0, 0, 0}};
  c.channels = {linear, smooth, bezier};
  return c;
}

TrackSpec Kind(const char* kind, std::vector<KeySpec> keys) {
  TrackSpec t;
  t.kind = std::string("GM") + kind;
  t.keys = std::move(keys);
  return t;
}

SequenceSpec EveryKind(const std::function<void(SequenceSpec&)>& damage) {
  SequenceSpec s;
  s.name = "seq_all";
  s.length = 30;
  s.messages = {EventKeySpec{3, 0, 0, {{0, {std::string("hello")}}}}};
  s.moments = {EventKeySpec{5, 0, 0, {{0, {std::string("scr_moment")}}}}};
  s.functions = {{3, "scr_moment"}, {-1, "scr_moment"}};
  TrackSpec real = Kind("RealTrack", {KeySpec{0, 10, 0, 0, {EmbeddedRealChannel(0, 1, Wave())}},
                                      KeySpec{10, 1, 1, 0, {RealChannel(0, 2, 1)}}});
  real.name = "image_angle";
  real.sub_type = 8;
  real.resources = {{"LCAnimCurve", Wave()}};
  TrackSpec colour = Kind("ColourTrack", {KeySpec{0, 1, 0, 0, {ColourChannel(0, 0xFF00FF00u)}}});
  colour.name = "image_blend";
  colour.sub_type = 10;
  TrackSpec effect = Kind("AudioEffectTrack", {KeySpec{0, 1, 0, 0, {RealChannel(1, 0.5f)}}});
  effect.name = "audioEffect_reverb1";
  effect.sub_type = 44;
  TrackSpec audio = Kind("AudioTrack", {KeySpec{0, 5, 0, 0, {AudioChannel(0, -1, -1, 0)}}});
  audio.sub_tracks = {effect};
  TrackSpec graphic = Kind("GraphicTrack", {KeySpec{0, 30, 1, 0, {IntChannel(0, 0)}}});
  graphic.sub_tracks = {real, colour};
  TrackSpec mask = Kind("ClipMask_Mask", {});
  TrackSpec subject = Kind("ClipMask_Subject", {});
  subject.sub_tracks = {Kind("TextTrack", {KeySpec{0, 1, 0, 0, {TextChannel(0, "hi", 1, 0x0101, -1)}}})};
  TrackSpec clip = Kind("ClipMaskTrack", {});
  clip.sub_tracks = {mask, subject};
  TrackSpec group = Kind("GroupTrack", {});
  group.sub_tracks = {Kind("BoolTrack", {KeySpec{0, 1, 0, 0, {IntChannel(0, 1)}}}),
                      Kind("StringTrack", {KeySpec{0, 1, 0, 0, {StringChannel(0, "s")}}}),
                      Kind("SequenceTrack", {KeySpec{0, 1, 0, 0, {IntChannel(0, 1)}}}),
                      Kind("SpriteFramesTrack", {KeySpec{0, 1, 1, 0, {IntChannel(0, 0)}}}),
                      Kind("InstanceTrack", {KeySpec{0, 1, 0, 0, {IntChannel(0, 0)}}}),
                      Kind("ParticleTrack", {KeySpec{0, 1, 0, 0, {IntChannel(0, -1)}}})};
  TrackSpec linked = Kind("GraphicTrack", {KeySpec{40, 1, 0, 0, {IntChannel(0, 0)}}});
  linked.attributes = {{0, 0}, {1, 0}, {2, 0}};
  s.tracks = {graphic, audio, clip, group, linked};
  if (damage) damage(s);
  return s;
}

std::vector<uint8_t> Game(const std::function<void(SequenceSpec&)>& damage) {
  GameSpec spec;
  spec.name = "seqgame";
  GameSprite spr;
  spr.name = "spr_seq";
  GameImage img;
  img.width = img.height = 4;
  img.rgba.assign(4 * 4 * 4, 255);
  spr.frames = {img};
  spr.sequence = [](DataFileWriter& w) {
    SequenceSpec carried;
    carried.name = "spr_seq";
    carried.xorigin = 2;
    carried.tracks = {Kind("SpriteFramesTrack", {KeySpec{0, 1, 1, 0, {IntChannel(0, 0)}}})};
    WriteSequenceRecord(w, carried);
  };
  spec.sprites = {spr};
  spec.scripts = {GameScript{"scr_moment", GameCode{"exit.i\n", "scr_moment"}}};
  GameObject obj;
  obj.name = "obj";
  GameEvent step = *EventFromName("step");
  step.code = GameCode{"push.s \"sequences loaded\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\n"
                       "call.i game_end, 0\npopz.v\nexit.i\n",
                       "step"};
  obj.events = {step};
  spec.objects = {obj};
  GameRoom room;
  room.name = "rm";
  room.instances = {GameInstance{"obj", 0, 0, {}}};
  spec.rooms = {room};
  spec.extra_chunks = [&](DataFileWriter& w) {
    WriteAcrvChunk(w, {std::nullopt, Wave(), Wave()});
    WriteSeqnChunk(w, {EveryKind(damage), std::nullopt});
  };
  const GameBuild build = BuildGame(spec);
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

TEST(SequenceEndToEnd, EveryKindLoadsAndDamageIsRefused) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir / "g.win", Game(nullptr)));
  auto ok = RunRunner({"-game", "g.win"}, dir.path());
  EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("sequences loaded"), std::string::npos) << ok.out << ok.err;
  EXPECT_EQ(ok.err.find("Sanitizer"), std::string::npos) << ok.err;

  struct Case {
    const char* what;
    std::function<void(SequenceSpec&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"record cut short", [](SequenceSpec& s) { s.track_count_delta = 50; }, "Error: chunk SEQN: sequence 0 \"seq_all\""},
      {"text past the file",
       [](SequenceSpec& s) {
         KeyChannelSpec& c = s.tracks[3].sub_tracks[1].keys[0].channels[0];
         c.text.reset();
         c.words = {0x7FFFFFF0u};
       },
       "Error: chunk SEQN: sequence 0 \"seq_all\": string value at 2147483632 is not a text inside the file"},
      {"unknown kind", [](SequenceSpec& s) { s.tracks[2].sub_tracks[0].kind = "GMMysteryTrack"; },
       "Error: chunk SEQN: sequence 0 \"seq_all\": unknown track kind \"GMMysteryTrack\""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(dir / "bad.win", Game(c.damage)));
    auto r = RunRunner({"-game", "bad.win"}, dir.path());
    EXPECT_EQ(r.code, 1) << c.what << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  }
}

// Shows `label` followed by self.x and self.visible.
std::string ShowState(const char* label) {
  return std::string("push.s \"") + label + "\"\nconv.s.v\npush.v self.x\ncall.i string, 1\nadd.v.v\n" +
         "push.s \" vis=\"\nconv.s.v\nadd.v.v\npush.v self.visible\ncall.i string, 1\nadd.v.v\n" +
         "call.i show_debug_message, 1\npopz.v\n";
}

std::string Show(const char* text) {
  return std::string("push.s \"") + text + "\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// A one-frame-per-game-frame sequence on an asset layer: an instance track of obj_driven over
// frames [0, 10) with a linear position track from (0, 0) to (100, 0). The controller leaves for
// the second room at frame 16, which ends the game.
std::vector<uint8_t> DrivenGame() {
  GameSpec spec;
  spec.name = "seqdriven";
  auto event = [](GameObject& o, const char* name, const std::string& code) {
    GameEvent e = *EventFromName(name);
    e.code = GameCode{code + "exit.i\n", std::string(o.name) + "_" + name};
    o.events.push_back(e);
  };
  GameObject driven;
  driven.name = "obj_driven";
  event(driven, "create", Show("created"));
  event(driven, "step", ShowState("x="));
  event(driven, "destroy", Show("destroyed"));
  GameObject ctl;
  ctl.name = "obj_ctl";
  event(ctl, "create", "push.d 0\npop.v.d global.t\n");
  event(ctl, "step",
        "push.v global.t\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.t\n"
        "push.v global.t\npush.d 16\nconv.d.v\nset.eq.v.v\nbf skip\n"
        "push.i 1\nconv.i.v\ncall.i room_goto, 1\npopz.v\nskip:\n");
  GameObject end;
  end.name = "obj_end";
  event(end, "create",
        "push.s \"left=\"\nconv.s.v\npush.i 0\nconv.i.v\ncall.i instance_number, 1\ncall.i string, 1\nadd.v.v\n"
        "call.i show_debug_message, 1\npopz.v\ncall.i game_end, 0\npopz.v\n");
  spec.objects = {driven, ctl, end};

  GameRoom first;
  first.name = "rm_seq";
  first.instances = {GameInstance{"obj_ctl", 0, 0, {}}};
  RoomLayerSpec assets;
  assets.name = "Assets";
  assets.id = 50;
  assets.type = 3;
  assets.depth = 100;
  RoomAssetSpec element;
  element.name = "seq_element";
  element.index = 0;
  assets.sequences = {element};
  first.layers = {assets};
  GameRoom second;
  second.name = "rm_end";
  second.instances = {GameInstance{"obj_end", 0, 0, {}}};
  spec.rooms = {first, second};

  spec.extra_chunks = [](DataFileWriter& w) {
    SequenceSpec s;
    s.name = "seq_drive";
    s.loopmode = 0;
    s.speed = 1;
    s.speed_type = 1;
    s.length = 30;
    TrackSpec position = Kind("RealTrack", {KeySpec{0, 1, 0, 0, {RealChannel(0, 0), RealChannel(1, 0)}},
                                            KeySpec{10, 1, 0, 0, {RealChannel(0, 100), RealChannel(1, 0)}}});
    position.name = "position";
    position.sub_type = 14;
    position.interpolation = 1;
    TrackSpec track = Kind("InstanceTrack", {KeySpec{0, 10, 0, 0, {IntChannel(0, 0)}}});
    track.name = "obj_driven";
    track.sub_tracks = {position};
    s.tracks = {track};
    WriteSeqnChunk(w, {s});
  };
  const GameBuild build = BuildGame(spec);
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SequenceEndToEnd, AnInstanceTrackMakesDrivesAndEndsItsInstance) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir / "g.win", DrivenGame()));
  auto r = RunRunner({"-game", "g.win"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Count(r.out, "created"), 1u) << r.out;
  // The Step lines in order: x follows the position track while the key lasts, then it is hidden.
  std::vector<std::pair<float, int>> steps;
  for (size_t at = r.out.find("x="); at != std::string::npos; at = r.out.find("x=", at + 1)) {
    float x = 0;
    int visible = -1;
    if (std::sscanf(r.out.c_str() + at, "x=%f vis=%d", &x, &visible) == 2) steps.emplace_back(x, visible);
  }
  ASSERT_GE(steps.size(), 10u) << r.out;
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(steps[size_t(k)].first, 10.0f * float(k + 1), 0.01f) << k;
    EXPECT_EQ(steps[size_t(k)].second, 1) << k;
  }
  EXPECT_NEAR(steps[9].first, 90.0f, 0.01f);
  EXPECT_EQ(steps[9].second, 0) << "hidden once its key has passed";
  // The room change ends the sequence and with it the instance it made.
  EXPECT_NE(r.out.find("left=0"), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.out, "destroyed"), 1u) << r.out;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
}

}  // namespace
