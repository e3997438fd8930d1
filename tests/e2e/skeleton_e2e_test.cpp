// Skeleton sprites through the real runner: image_index driving track 0, Animation End, keyframe
// events as Other 59 with event_data, the animation queries, the sprite lists, drawing (pixels
// against reference shots) and the skin, attachment, slot, bone and draw built-ins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "e2e_harness.h"
#include "skeleton/skeleton_fixtures.h"
#include "skeleton_block_writer.h"
#include "support/image_check.h"

namespace {

using e2e::Asm;

std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string V(const std::string& name) { return "push.v self." + name + "\n"; }
std::string G(const std::string& name) { return "push.v builtin." + name + "\n"; }
std::string Ref(const std::string& asset) { return "push.i @" + asset + "\nconv.i.v\n"; }
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label) + F("string", {value}) + "add.v.v\n"}));
}

tools::GameSprite Hero() {
  tools::GameSprite s;
  s.name = "hero";
  s.kind = 2;
  s.width = s.height = 64;
  s.speed = 1;
  tools::SkeletonBlock b;
  b.json = skeleton_test::Hero41();
  b.atlas = skeleton_test::AtlasNew();
  b.pages = {{128, 128}};
  s.vector_block = tools::WriteSkeletonBlock(b);
  return s;
}

tools::GameSprite Box() {
  tools::GameSprite s;
  s.name = "box";
  tools::GameImage img;
  img.width = img.height = 4;
  img.rgba.assign(64, 255);
  s.frames = {img};
  return s;
}

// Numbers printed with two decimals when not whole ("29.00" for 28.999998) read as whole.
std::vector<std::string> Whole(std::vector<std::string> lines) {
  for (std::string& l : lines)
    if (l.size() > 3 && l.compare(l.size() - 3, 3, ".00") == 0) l.resize(l.size() - 3);
  return lines;
}

void AddEvent(tools::GameObject& o, const char* name, const std::string& code) {
  std::optional<tools::GameEvent> e = tools::EventFromName(name);
  ASSERT_TRUE(e) << name;
  e->code = Asm(code, name);
  o.events.push_back(*e);
}

tools::GameSpec Game(const std::string& roomCode, std::vector<tools::GameObject> objects,
                     std::vector<tools::GameInstance> instances) {
  tools::GameSpec spec;
  spec.speed = 60;
  spec.sprites = {Hero(), Box()};
  spec.objects = std::move(objects);
  tools::GameRoom room;
  room.name = "rm";
  room.speed = 60;
  room.creation = Asm(roomCode);
  room.instances = std::move(instances);
  spec.rooms = {room};
  return spec;
}

TEST(EndToEndSkeleton, TracksEventsAndQueries) {
  e2e::Sandbox box;
  tools::GameObject o;
  o.name = "o";
  o.sprite = "hero";
  std::string create = Do(F("skeleton_animation_set", {S("run")}));
  create += Print("frames ", F("skeleton_animation_get_frames", {S("walk")}));
  create += Print("events ", F("skeleton_animation_get_event_frames", {S("walk"), S("step")}));
  create += Print("jump ", F("skeleton_animation_get_event_frames", {S("walk"), S("jump")}));
  create += Print("nope ", F("skeleton_animation_get_duration", {S("nope")}));
  create += Print("anim ", F("skeleton_animation_get", {}));
  create += Set("l", F("ds_list_create", {}));
  create += Do(F("skeleton_animation_list", {Ref("hero"), V("l")}));
  create += Do(F("skeleton_animation_list", {Ref("hero"), V("l")}));
  create += Print("list ", F("ds_list_size", {V("l")})) + Print("third ", F("ds_list_find_value", {V("l"), N(2)}));
  create += Do(F("alarm_set", {N(0), N(40)}));
  create += Do(F("alarm_set", {N(1), N(130)}));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "create", create));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "step_end", Print("f ", F("skeleton_animation_get_frame", {N(0)}))));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "other:7", Print("end ", F("skeleton_animation_get", {}))));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "alarm0", Do(F("skeleton_animation_set", {S("walk")})) +
                                                    Print("anim ", F("skeleton_animation_get", {}))));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "alarm1", Print("after ", G("event_data")) + Do(F("game_end", {}))));
  std::string ev;
  for (const char* k : {"name", "track", "integer", "float", "string"})
    ev += Print(std::string("ev ") + k + " ", F("ds_map_find_value", {G("event_data"), S(k)}));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "other:59", ev));

  tools::GameObject p;
  p.name = "p";
  p.sprite = "hero";
  std::string pc = Do(F("skeleton_animation_set_position", {N(0), N(-0.25)}));
  pc += Print("pos ", F("skeleton_animation_get_frame", {N(0)}));
  pc += Print("looping ", F("skeleton_animation_is_looping", {N(0)}));
  pc += Print("finished ", F("skeleton_animation_is_finished", {N(0)}));
  ASSERT_NO_FATAL_FAILURE(AddEvent(p, "create", pc));

  tools::GameObject b;
  b.name = "b";
  b.sprite = "box";
  std::string bc = Print("set ", F("skeleton_animation_set", {S("run")}));
  bc += Print("set_ext ", F("skeleton_animation_set_ext", {S("run"), N(0)}));
  bc += Print("frame ", F("skeleton_animation_get_frame", {N(0)}));
  ASSERT_NO_FATAL_FAILURE(AddEvent(b, "create", bc));

  const std::string file = box.Build(Game("", {o, p, b}, {{"o", 100, 100, {}}, {"p", 200, 100, {}}, {"b", 0, 0, {}}}));
  ASSERT_FALSE(file.empty());
  const e2e::RunResult r = box.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  for (const char* line : {"frames 90\n", "nope 0\n", "WARNING: Could not find animation \"nope\"\n",
                           "WARNING: Could not find event with name \"jump\" in animation \"walk\"\n",
                           "anim run\n", "list 4\n", "third run\n", "looping 1\n", "finished 0\n",
                           "set 0\n", "set_ext -1\n", "frame -1\n", "anim walk\n", "after ref ds_map -1\n"})
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  EXPECT_EQ(r.LinesWith("events "), (std::vector<std::string>{"events [ 30,60 ]"})) << r.Describe();
  // Position 0.75 of N frames, N counted in 32-bit floats at the game's rate.
  const int n = int(0.5f / float(1.0 / 60));
  EXPECT_EQ(Whole(r.LinesWith("pos ")), (std::vector<std::string>{"pos " + std::to_string(int(0.75 * n))}));
  EXPECT_EQ(r.LinesWith("jump "), (std::vector<std::string>{"jump [ -1 ]"}));
  // 29 frames into "run" after 29 steps; the 30th wraps to 0 with Animation End.
  const std::vector<std::string> frames = Whole(r.LinesWith("f "));
  ASSERT_GE(frames.size(), 31u) << r.Describe();
  EXPECT_EQ(frames[28], "f 29");
  EXPECT_EQ(frames[29], "f 0");
  const size_t endAt = r.out.find("end run\n");
  EXPECT_NE(endAt, std::string::npos);
  // Two events of "walk", the first with the definition's string.
  EXPECT_EQ(r.LinesWith("ev name "), (std::vector<std::string>{"ev name step", "ev name step"}));
  EXPECT_EQ(r.LinesWith("ev string "), (std::vector<std::string>{"ev string intro", "ev string late"}));
  EXPECT_EQ(r.LinesWith("ev integer "), (std::vector<std::string>{"ev integer 3", "ev integer 3"}));
  EXPECT_EQ(r.LinesWith("ev float "), (std::vector<std::string>{"ev float 0.25", "ev float 0.25"}));
  EXPECT_EQ(r.LinesWith("ev track "), (std::vector<std::string>{"ev track 0", "ev track 0"}));
}

TEST(EndToEndSkeleton, MisuseReportsItsError) {
  const struct {
    const char* name;
    std::string code;
    const char* error;
  } cases[] = {
      {"list of a bitmap", Do(F("skeleton_animation_list", {Ref("box"), F("ds_list_create", {})})),
       "skeleton_animation_list: Sprite is not a Skeleton"},
      {"outside an instance",
       Set("s", N(1) + S("a") + "call.i @@NewObject@@, 2\n") + V("s") +
           "push.i -9\npushenv done\nbody:\n" + Do(F("skeleton_animation_set", {S("run")})) + "done:\npopenv body\n",
       "skeleton_animation_set() must be called in an instance context"},
  };
  for (const auto& c : cases) {
    e2e::Sandbox box;
    tools::GameObject o;
    o.name = "o";
    o.sprite = "hero";
    ASSERT_NO_FATAL_FAILURE(AddEvent(o, "create", c.code + Do(F("game_end", {}))));
    const std::string file = box.Build(Game("", {o}, {{"o", 0, 0, {}}}));
    ASSERT_FALSE(file.empty());
    const e2e::RunResult r = box.Run(file);
    EXPECT_TRUE(r.out.find(c.error) != std::string::npos || r.err.find(c.error) != std::string::npos)
        << c.name << r.Describe();
  }
}

// --- drawing ------------------------------------------------------------------------------------------

tools::GameSprite DrawSprite() {
  tools::GameSprite s;
  s.name = "dsk";
  s.kind = 2;
  s.width = s.height = 64;
  s.speed = 1;
  tools::GameImage page;
  page.width = 64;
  page.height = 16;
  const std::string px = skeleton_test::DrawPagePixels();
  page.rgba.assign(px.begin(), px.end());
  tools::SkeletonBlock b;
  b.version = 1;
  b.json = skeleton_test::DrawJson();
  b.atlas = skeleton_test::DrawAtlas();
  EXPECT_TRUE(tools::EncodePng(page, &b.image));
  b.imageWidth = 64;
  b.imageHeight = 16;
  s.vector_block = tools::WriteSkeletonBlock(b);
  return s;
}

bool Near(uint32_t a, uint32_t b) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(int((a >> (8 * k)) & 0xFF) - int((b >> (8 * k)) & 0xFF)) > 8) return false;
  return true;
}

// draw_skeleton at angle 0, then 90, each shot saved: regions and meshes, a page without texture,
// a clip ending at its end slot and a second clip ignored.
TEST(EndToEndSkeleton, DrawsRotatedClippedSkeletonsLikeTheReferenceShots) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  spec.speed = 60;
  spec.window_width = spec.window_height = 128;
  spec.sprites = {DrawSprite()};
  tools::GameObject o;
  o.name = "o";
  const std::string angle = V("frames") + N(3) + "set.lt.v.v\nbf ninety\n" + N(0) + "b drawn\nninety:\n" + N(90) +
                            "drawn:\n";
  const std::string draw =
      Do(F("draw_skeleton", {Ref("dsk"), S(""), S(""), N(0), N(64), N(64), N(1), N(1), angle, N(0xFFFFFF), N(1)})) +
      "exit.i\n";
  std::string gui = Set("frames", V("frames") + N(1) + "add.v.v\n");
  gui += V("frames") + N(2) + "set.eq.v.v\nbf not2\n" + Do(F("screen_save", {S("a0.png")})) + "not2:\n";
  gui += V("frames") + N(5) + "set.eq.v.v\nbf not5\n" + Do(F("screen_save", {S("a90.png")})) +
         Do(F("game_end", {})) + "not5:\nexit.i\n";
  o.events = {e2e::Event("create", Set("frames", N(0)) + "exit.i\n"), e2e::Event("draw", draw),
              e2e::Event("draw_gui_end", gui)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm";
  room.width = room.height = 128;
  room.speed = 60;
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"o", 0, 0, {}}};
  spec.rooms = {room};
  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  const e2e::RunResult r = box.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();

  test_support::Image a0, a90;
  ASSERT_TRUE(e2e::ReadPng(r.SavedFile("a0.png"), &a0)) << r.Describe();
  ASSERT_TRUE(e2e::ReadPng(r.SavedFile("a90.png"), &a90)) << r.Describe();
  if (const char* keep = std::getenv("SKELETON_KEEP_SHOTS")) {  // how the reference shots were made
    test_support::WritePng(std::string(keep) + "/skeleton_draw_0.png", a0);
    test_support::WritePng(std::string(keep) + "/skeleton_draw_90.png", a90);
  }
  const uint32_t red = 0x0000FF, green = 0x00FF00, white = 0xFFFFFF, black = 0;
  const struct {
    const test_support::Image* shot;
    int x, y;
    uint32_t rgb;
    const char* what;
  } probes[] = {
      {&a0, 44, 64, red, "region left of the origin"},
      {&a0, 84, 64, green, "mesh right of the origin"},
      {&a0, 64, 64, black, "the page without texture draws nothing"},
      {&a0, 64, 30, black, "the tall region above the clip box"},
      {&a0, 64, 55, black, "the tall region below the clip box"},
      {&a0, 64, 45, white, "the tall region inside the clip box"},
      {&a0, 64, 94, white, "after the end slot nothing is clipped"},
      {&a90, 64, 84, red, "turned 90: left of the origin goes below"},
      {&a90, 64, 44, green, "turned 90: right of the origin goes above"},
      {&a90, 45, 64, white, "turned 90: the clip box turns too"},
      {&a90, 20, 64, black, "turned 90: the clipped part stays clipped"},
      {&a90, 94, 64, white, "turned 90: the unclipped region"},
  };
  for (const auto& p : probes)
    EXPECT_TRUE(Near(p.shot->At(p.x, p.y), p.rgb)) << p.what << ": " << std::hex << p.shot->At(p.x, p.y);
  for (const auto& [shot, name] : {std::pair{&a0, "skeleton_draw_0"}, std::pair{&a90, "skeleton_draw_90"}}) {
    test_support::Image ref;
    ASSERT_TRUE(e2e::ReadPng(std::string(SKELETON_REFERENCE_DIR) + "/" + name + ".png", &ref)) << name;
    EXPECT_TRUE(test_support::ImagesMatch(*shot, ref, 8, name));
  }
}

}  // namespace

