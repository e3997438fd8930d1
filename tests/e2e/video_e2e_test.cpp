// A video through the real runner: video_open in the room's creation, video_draw and the frame
// surface drawn every Draw, then screen_save shows the video's colour.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "e2e_harness.h"
#include "platform/video/make_video.h"

namespace {

// std::to_string writes six decimals, so N(4) becomes push.d 4.000000. The conversion to v lets
// the value feed the .v.v instructions and calls below.
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string V(const std::string& name) { return "push.v self." + name + "\n"; }
// Arguments go on the stack in reverse, which leaves the first one on top when call.i runs: F("f",
// {a, b}) emits b, a, then call.i f, 2.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;  // the last argument first
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
// Drops the value a call leaves on the stack, so that a statement ends with the stack as it found
// it.
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label) + F("string", {value}) + "add.v.v\n"}));
}

TEST(EndToEndVideo, PlaysAFileThroughVideoDrawAndSavesAFrame) {
  e2e::Sandbox box;
  const std::string video = box.path() + "/clip.mkv";
  testvideo::Spec clip;
  clip.width = 16;
  clip.height = 16;
  clip.frames = 20;
  clip.fps = 10;
  clip.audioChannels = 2;
  clip.audioRate = 22050;
  // One colour for each pixel of each frame, so the check doesn't depend on which frame is showing
  // when the picture is saved.
  clip.pixel = [](int, int, int) { return 0x3366CCu; };
  ASSERT_EQ(testvideo::Write(video, clip), "");

  const std::string create = Do(F("video_open", {S(video)})) + Set("frames", N(0)) + "exit.i\n";
  std::string draw = Set("v", F("video_draw", {}));
  // Element 1 of the array video_draw returned is the surface to draw; element 0 is its status,
  // printed further down.
  draw += Do(F("draw_surface", {"push.i 1\npush.v self.v[]\n", N(0), N(0)}));
  // frames counts the Draw events. bf done jumps over the rest until the count is 4, so the fourth
  // Draw reports, saves the picture, closes the video and ends the game, in that order.
  draw += Set("frames", V("frames") + N(1) + "add.v.v\n") + V("frames") + N(4) + "set.eq.v.v\nbf done\n";
  draw += Print("status ", F("video_get_status", {})) + Print("width ", "push.i 0\npush.v self.v[]\n");
  draw += Do(F("screen_save", {S("shot.png")})) + Do(F("video_close", {})) + Do(F("game_end", {}));
  draw += "done:\nexit.i\n";
  tools::GameObject o;
  o.name = "obj_video";
  o.events = {e2e::Event("create", create), e2e::Event("draw", draw)};
  tools::GameSpec spec;
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm_video";
  room.width = room.height = 64;
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"obj_video", 0, 0, {}}};
  spec.rooms = {room};
  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  const e2e::RunResult r = box.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_TRUE(r.Has("status 2\n")) << r.Describe();
  EXPECT_TRUE(r.Has("width 0\n")) << r.Describe();  // video_draw's status: still playing
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(r.SavedFile("shot.png"), &shot)) << r.Describe();
  // The 16-pixel frame covers the top-left quarter of the 64-pixel room, whatever the window's scale.
  ASSERT_GT(shot.width, 0);
  // Sampling by fractions of the picture: at 64 pixels, 64 / 8 = 8 lies inside the 16-pixel frame
  // and 64 * 7 / 8 = 56 lies on the black background. The mask drops alpha.
  const uint32_t inside = shot.At(shot.width / 8, shot.height / 8) & 0xFFFFFF;
  const uint32_t outside = shot.At(shot.width * 7 / 8, shot.height * 7 / 8) & 0xFFFFFF;
  EXPECT_EQ(inside, 0xCC6633u) << std::hex << inside;  // 0xBBGGRR
  EXPECT_EQ(outside, 0u) << std::hex << outside;
}

}  // namespace
