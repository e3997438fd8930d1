// Skeleton sprites through the real runner: image_index driving track 0, Animation End, keyframe
// events as Other 59 with event_data, the animation queries and the sprite lists.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "e2e_harness.h"
#include "skeleton_block_writer.h"
#include "skeleton/skeleton_fixtures.h"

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

}  // namespace
