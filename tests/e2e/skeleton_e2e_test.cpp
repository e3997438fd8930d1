// Skeleton sprites through the real runner: image_index driving track 0, Animation End, keyframe
// events as Other 59 with event_data, the animation queries, the sprite lists, drawing (pixels
// against reference shots) and the skin, attachment, slot, bone and draw built-ins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "bcasm.h"
#include "e2e_harness.h"
#include "skeleton/skeleton_fixtures.h"
#include "skeleton_block_writer.h"
#include "support/image_check.h"

namespace {

using e2e::Asm;

// These helpers build assembly text that composes: S, N, V, G, Ref and F each leave one variant on
// the stack, while Set and Do consume one. The text is inserted unescaped, so it must hold no
// quote.
std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string V(const std::string& name) { return "push.v self." + name + "\n"; }
std::string G(const std::string& name) { return "push.v builtin." + name + "\n"; }
std::string Ref(const std::string& asset) { return "push.i @" + asset + "\nconv.i.v\n"; }
// The arguments are emitted last to first, because a call takes its first argument from the top of
// the stack: F("f", {a, b}) gives b, a, "call.i f, 2". If arguments have side effects, those of
// the last one therefore come first.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
// A call leaves its result on the stack even when nobody wants it; without the popz the stack
// would grow with each statement.
std::string Do(const std::string& value) { return value + "popz.v\n"; }
// The label supplies its own separator. Labels that end in "[" mark values expected to be empty,
// so that an empty string can be told from other output.
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label) + F("string", {value}) + "add.v.v\n"}));
}

// Both the JSON and the atlas come from the shared fixtures. The atlas page is given by its size
// alone, without pixels, which is enough for tests that look at state and printed values;
// DrawSprite embeds a real image instead.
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

// An opaque white 4 x 4 bitmap (4 * 4 * 4 = 64 bytes of 255). It stands for the sprite that is not
// a skeleton in the misuse checks, and serves as the picture for custom attachments.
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
  // The size test keeps a line that is nothing but ".00" as it is. Other fractions stay too:
  // "0.25" is unchanged, "f 29.00" becomes "f 29".
  for (std::string& l : lines)
    if (l.size() > 3 && l.compare(l.size() - 3, 3, ".00") == 0) l.resize(l.size() - 3);
  return lines;
}

// ASSERT_TRUE leaves just this function, not the test that called it, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop there as well. Without that the test would go on with an event
// missing.
void AddEvent(tools::GameObject& o, const char* name, const std::string& code) {
  std::optional<tools::GameEvent> e = tools::EventFromName(name);
  ASSERT_TRUE(e) << name;
  e->code = Asm(code, name);
  o.events.push_back(*e);
}

tools::GameSpec Game(const std::string& roomCode, std::vector<tools::GameObject> objects,
                     std::vector<tools::GameInstance> instances) {
  tools::GameSpec spec;
  // Game and room both run at 60 steps a second. The expected frame numbers, alarm times and the
  // 1.0 / 60 in the position check depend on this rate.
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
  // The same list is filled twice on purpose. The expected size is 4 for two animations, so the
  // second call appends instead of clearing, and index 2 is the first entry of the second pass.
  create += Set("l", F("ds_list_create", {}));
  create += Do(F("skeleton_animation_list", {Ref("hero"), V("l")}));
  create += Do(F("skeleton_animation_list", {Ref("hero"), V("l")}));
  create += Print("list ", F("ds_list_size", {V("l")})) + Print("third ", F("ds_list_find_value", {V("l"), N(2)}));
  // "run" takes 30 steps, so switching at step 40 leaves room for its Animation End. "walk" then
  // has its events 30 and 60 frames in, near steps 70 and 100, and the game ends at 130, before
  // another pass could fire the first event again near step 160.
  create += Do(F("alarm_set", {N(0), N(40)}));
  create += Do(F("alarm_set", {N(1), N(130)}));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "create", create));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "step_end", Print("f ", F("skeleton_animation_get_frame", {N(0)}))));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "other:7", Print("end ", F("skeleton_animation_get", {}))));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "alarm0", Do(F("skeleton_animation_set", {S("walk")})) +
                                                    Print("anim ", F("skeleton_animation_get", {}))));
  // Read outside any event that carries data, event_data is expected to be a reference to map -1,
  // which shows that the map of the earlier keyframe events is no longer exposed.
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "alarm1", Print("after ", G("event_data")) + Do(F("game_end", {}))));
  std::string ev;
  for (const char* k : {"name", "track", "integer", "float", "string"})
    ev += Print(std::string("ev ") + k + " ", F("ds_map_find_value", {G("event_data"), S(k)}));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "other:59", ev));

  tools::GameObject p;
  p.name = "p";
  p.sprite = "hero";
  // A position outside 0..1 wraps: -0.25 is expected to land at 0.75 of the animation.
  std::string pc = Do(F("skeleton_animation_set_position", {N(0), N(-0.25)}));
  pc += Print("pos ", F("skeleton_animation_get_frame", {N(0)}));
  pc += Print("looping ", F("skeleton_animation_is_looping", {N(0)}));
  pc += Print("finished ", F("skeleton_animation_is_finished", {N(0)}));
  ASSERT_NO_FATAL_FAILURE(AddEvent(p, "create", pc));

  tools::GameObject b;
  b.name = "b";
  b.sprite = "box";
  // On a sprite that is not a skeleton these calls answer with a value instead of an error, and
  // not the same one: 0 from skeleton_animation_set, -1 from the other two.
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
  // The 32-bit quotient is just under 30 (about 29.999998), so n is 29, and int(0.75 * 29) gives
  // 21. Counting in doubles would give 30 frames and a different answer, 22.
  EXPECT_EQ(Whole(r.LinesWith("pos ")), (std::vector<std::string>{"pos " + std::to_string(int(0.75 * n))}));
  EXPECT_EQ(r.LinesWith("jump "), (std::vector<std::string>{"jump [ -1 ]"}));
  // 29 frames into "run" after 29 steps; the 30th wraps to 0 with Animation End.
  const std::vector<std::string> frames = Whole(r.LinesWith("f "));
  // Guards the fixed indexes below, which would otherwise read past the end when the game stops
  // early. Index 28 is the line of the 29th step.
  ASSERT_GE(frames.size(), 31u) << r.Describe();
  EXPECT_EQ(frames[28], "f 29");
  EXPECT_EQ(frames[29], "f 0");
  const size_t endAt = r.out.find("end run\n");
  EXPECT_NE(endAt, std::string::npos);
  // Two events of "walk", the first with the definition's string.
  EXPECT_EQ(r.LinesWith("ev name "), (std::vector<std::string>{"ev name step", "ev name step"}));
  // The string is the one field that differs between the two keys; integer and float are the same
  // on both, which the following checks rely on.
  EXPECT_EQ(r.LinesWith("ev string "), (std::vector<std::string>{"ev string intro", "ev string late"}));
  EXPECT_EQ(r.LinesWith("ev integer "), (std::vector<std::string>{"ev integer 3", "ev integer 3"}));
  EXPECT_EQ(r.LinesWith("ev float "), (std::vector<std::string>{"ev float 0.25", "ev float 0.25"}));
  EXPECT_EQ(r.LinesWith("ev track "), (std::vector<std::string>{"ev track 0", "ev track 0"}));
}

TEST(EndToEndSkeleton, MisuseReportsItsError) {
  // The second case stores a struct in self.s and runs its body with that struct as self through
  // pushenv, so the animation call finds no instance to act on.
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
    // game_end follows the faulty call so that a run in which no error is raised still comes to an
    // end, and the test then fails on the absent message instead of waiting.
    ASSERT_NO_FATAL_FAILURE(AddEvent(o, "create", c.code + Do(F("game_end", {}))));
    const std::string file = box.Build(Game("", {o}, {{"o", 0, 0, {}}}));
    ASSERT_FALSE(file.empty());
    const e2e::RunResult r = box.Run(file);
    // The message is accepted on either stream, and the exit code is not checked, since the two
    // cases need not end the program the same way.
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
  // The page size is stated three times and must agree: here for the encoder, in imageWidth and
  // imageHeight for the block, and in the fixture's pixels, which have to fill 64 * 16 * 4 = 4096
  // bytes.
  tools::GameImage page;
  page.width = 64;
  page.height = 16;
  const std::string px = skeleton_test::DrawPagePixels();
  page.rgba.assign(px.begin(), px.end());
  tools::SkeletonBlock b;
  b.version = 1;
  b.json = skeleton_test::DrawJson();
  b.atlas = skeleton_test::DrawAtlas();
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(tools::EncodePng(page, &b.image));
  b.imageWidth = 64;
  b.imageHeight = 16;
  s.vector_block = tools::WriteSkeletonBlock(b);
  return s;
}

// Compares the three low bytes, red lowest, and ignores alpha. Each may differ by up to 8:
// 0xFF0508FA matches 0x0000FF, with differences of 5, 8 and 5, while a 9 in any of them fails.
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
  // An expression with a branch: each path pushes one number before the paths meet at "drawn", so
  // the stack has the same height either way. Because of its fixed labels it can be used once per
  // event.
  const std::string angle = V("frames") + N(3) + "set.lt.v.v\nbf ninety\n" + N(0) + "b drawn\nninety:\n" + N(90) +
                            "drawn:\n";
  const std::string draw =
      Do(F("draw_skeleton", {Ref("dsk"), S(""), S(""), N(0), N(64), N(64), N(1), N(1), angle, N(0xFFFFFF), N(1)})) +
      "exit.i\n";
  // The counter goes up after the Draw event of the same frame. The shot at 2 was therefore drawn
  // with frames at 1, angle 0, and the shot at 5 with frames at 4, angle 90; the switch at 3 lies
  // between them.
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
  // The shots are written before the references are read, since a reference that cannot be read
  // ends the test below; the first set could not be made otherwise.
  if (const char* keep = std::getenv("SKELETON_KEEP_SHOTS")) {  // how the reference shots were made
    test_support::WritePng(std::string(keep) + "/skeleton_draw_0.png", a0);
    test_support::WritePng(std::string(keep) + "/skeleton_draw_90.png", a90);
  }
  const uint32_t red = 0x0000FF, green = 0x00FF00, white = 0xFFFFFF, black = 0;
  // A turn by 90 moves an offset (dx, dy) from the origin (64, 64) to (dy, -dx). The red probe at
  // (44, 64) has offset (-20, 0), which becomes (0, 20), so it is looked up at (64, 84) in the
  // second shot. The probes do not depend on the reference files, so they still hold the picture
  // to account after those are remade.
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

// --- skin, attachment, slot, bone, bounds and draw built-ins -----------------------------------------------

// Replaces "{label}" with the label's byte offset in the assembled code ("{none}": -1).
std::string WithOffsets(std::string text) {
  // Two passes: assemble a copy with a number in place of each "{label}" to learn the offsets,
  // then write them into the real text. This works because the operand's value does not change the
  // instruction's size. The text must contain no other braces.
  std::string zeroed = text;
  for (size_t at; (at = zeroed.find('{')) != std::string::npos;) zeroed.replace(at, zeroed.find('}', at) - at + 1, "0");
  // Asset references assemble to the same size as any number.
  for (size_t at; (at = zeroed.find("push.i @")) != std::string::npos;)
    zeroed.replace(at + 7, zeroed.find('\n', at) - at - 7, "0");
  tools::NameTable names(true);
  const tools::Assembly a = tools::Assemble(zeroed, names.Resolver());
  EXPECT_TRUE(a.ok) << a.error.ToString();
  for (size_t at; (at = text.find('{')) != std::string::npos;) {
    const size_t end = text.find('}', at);
    const std::string label = text.substr(at + 1, end - at - 1);
    const auto it = a.labels.find(label);
    // A name the assembler does not know gives -1, the same as "none". The label definitions in
    // the text are left alone, so ordinary branches still resolve when it is assembled again.
    text.replace(at, end - at + 1, label == "none" || it == a.labels.end() ? "-1" : std::to_string(it->second));
  }
  return text;
}

// try { body } catch (e) { show_debug_message("caught: " + e.message) }
std::string Try(const std::string& tag, const std::string& body) {
  // The handler's offset is pushed last and is thus the first argument; {none} fills the second
  // with -1. If the body finishes, the hook is removed and the handler jumped over. If it throws,
  // control arrives at the catch label with the exception on the stack, from where it is stored in
  // self.e. The tag keeps labels apart, so it must be unique within an event, and the body must
  // leave the stack balanced.
  return "push.i.d {none}\nconv.i.v\npush.i.d {catch" + tag + "}\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
         "call.i @@try_unhook@@, 0\npopz.v\nb done" + tag + "\ncatch" + tag +
         ":\npop.v.v self.e\ncall.i @@finish_catch@@, 0\npopz.v\n"
         "push.s \"caught: \"\nconv.s.v\npush.v self.e\npush.v stacktop.message\nadd.v.v\n"
         "call.i show_debug_message, 1\npopz.v\ndone" +
         tag + ":\n";
}

// Items are pushed last to first as in F, so the array keeps the order of the list.
std::string Arr(std::initializer_list<std::string> items) {
  std::string code;
  for (auto it = items.end(); it != items.begin();) code += *--it;
  return code + "call.i @@NewLCLArray@@, " + std::to_string(items.size()) + "\n";
}

std::string At(const std::string& array, int i) { return F("array_get", {array, N(i)}); }

TEST(EndToEndSkeleton, SkinAttachmentSlotBoneAndDrawBuiltins) {
  e2e::Sandbox box;
  tools::GameObject o;
  o.name = "o";
  o.sprite = "hero";
  // Skins.
  std::string c = Print("blend ", F("draw_get_enable_skeleton_blendmodes", {}));
  c += Print("skin0 ", F("skeleton_skin_get", {}));
  // The unknown skin name "nope" is reported, yet the skin is still made from "alt". A number in
  // the array is an error that can be caught, tried next.
  c += Set("mix", F("skeleton_skin_create", {S("mix"), Arr({S("alt"), S("nope")})}));
  c += Try("a", Do(F("skeleton_skin_create", {S("x"), Arr({S("alt"), S("nope"), N(3)})})));
  // Setting by skin object and by name answer differently, -1 and 1, though both take effect, as
  // the names read back show.
  c += Print("setobj ", F("skeleton_skin_set", {V("mix")})) + Print("skinmix ", F("skeleton_skin_get", {}));
  c += Print("setname ", F("skeleton_skin_set", {S("alt")})) + Print("skinalt ", F("skeleton_skin_get", {}));
  // Attachments by name, -1 and sprite.
  c += Do(F("skeleton_attachment_set", {S("headSlot"), N(-1)})) +
       Print("empty1 [", F("skeleton_attachment_get", {S("headSlot")}));
  c += Do(F("skeleton_attachment_set", {S("headSlot"), S("hat")})) +
       Print("hat ", F("skeleton_attachment_get", {S("headSlot")}));
  // -1.5 empties the slot just as -1 does, while -2 is rejected as an invalid sprite reference.
  // "hat" is put back first so that there is something to clear.
  c += Do(F("skeleton_attachment_set", {S("headSlot"), N(-1.5)})) +
       Print("empty2 [", F("skeleton_attachment_get", {S("headSlot")}));
  c += Try("b", Do(F("skeleton_attachment_set", {S("headSlot"), N(-2)})));
  // A sprite given directly becomes an attachment under the sprite's own name, so "box" is what
  // the slot and the exists query report. Setting it a second time is accepted.
  c += Do(F("skeleton_attachment_set", {S("topSlot"), Ref("box")}));
  c += Print("twice ", F("skeleton_attachment_set", {S("topSlot"), Ref("box")}));
  c += Print("top ", F("skeleton_attachment_get", {S("topSlot")})) +
       Print("exists ", F("skeleton_attachment_exists", {S("box")}));
  // Custom attachments.
  c += Print("fromskel ", F("skeleton_attachment_create", {S("h"), Ref("hero"), N(0), N(0), N(0), N(1), N(1), N(0)}));
  c += Do(F("skeleton_attachment_destroy", {S("nope")}));
  // Creating "hat2" again, even through the other create function, throws, unlike destroying an
  // unknown name, which just prints a message.
  c += Print("made ", F("skeleton_attachment_create_colour",
                        {S("hat2"), Ref("box"), N(0), N(0), N(0), N(1), N(1), N(0), N(0xFF), N(1)}));
  c += Try("c", Do(F("skeleton_attachment_create", {S("hat2"), Ref("box"), N(0), N(0), N(0), N(1), N(1), N(0)})));
  // The same attachment goes on two slots so that destroying it can be seen to empty both.
  c += Do(F("skeleton_attachment_set", {S("headSlot"), S("hat2")})) +
       Do(F("skeleton_attachment_set", {S("bodySlot"), S("hat2")}));
  c += Print("shown ", F("skeleton_attachment_get", {S("bodySlot")}));
  c += Do(F("skeleton_attachment_destroy", {S("hat2")}));
  c += Print("gone1 [", F("skeleton_attachment_get", {S("headSlot")})) +
       Print("gone2 [", F("skeleton_attachment_get", {S("bodySlot")}));
  // Slots.
  c += Do(F("skeleton_slot_colour_set", {S("headSlot"), N(255), N(0.5)}));
  // The expected 4278190335 is 0xFF0000FF: red 255 under a full top byte, although the alpha was
  // set to 0.5. The alpha comes back through its own getter.
  c += Print("red ", F("skeleton_slot_colour_get", {S("headSlot")})) +
       Print("alpha ", F("skeleton_slot_alpha_get", {S("headSlot")}));
  // An unknown slot reads as white and opaque, 0xFFFFFFFF and 1, and raises no error.
  c += Print("nocolour ", F("skeleton_slot_colour_get", {S("nope")})) +
       Print("noalpha ", F("skeleton_slot_alpha_get", {S("nope")}));
  c += Print("setmissing ", F("skeleton_slot_color_set", {S("nope"), N(255), N(1)}));
  c += Set("l", F("ds_list_create", {})) + Print("slots ", F("skeleton_slot_data_instance", {V("l")}));
  c += Print("slot1 ", F("ds_map_find_value", {F("ds_list_find_value", {V("l"), N(1)}), S("attachment")}));
  c += Print("slot3 ", F("ds_map_find_value", {F("ds_list_find_value", {V("l"), N(3)}), S("attachment")}));
  // Bones and bounds.
  c += Set("m", F("ds_map_create", {}));
  c += Print("rootdata ", F("skeleton_bone_data_get", {S("root"), V("m")})) +
       Print("rootparent [", F("ds_map_find_value", {V("m"), S("parent")}));
  // The map still holds "parent" from the data call above, so its absence after this call shows
  // that the map's earlier contents are dropped and not merged.
  c += Print("rootstate ", F("skeleton_bone_state_get", {S("root"), V("m")})) +
       Print("stateparent ", F("ds_map_exists", {V("m"), S("parent")}));
  c += Print("nobone ", F("skeleton_bone_data_get", {S("nope"), V("m")})) +
       Print("nomap ", F("skeleton_bone_data_get", {S("root"), N(999)}));
  // Changes the length in the bone's data, not in this instance's state. The instance p, with the
  // same sprite, later reads 99 as well, which shows the data is shared between them.
  c += Do(F("skeleton_bone_data_get", {S("body"), V("m")})) + Do(F("ds_map_replace", {V("m"), S("length"), N(99)}));
  c += Print("dataset ", F("skeleton_bone_data_set", {S("body"), V("m")}));
  c += Set("n", F("skeleton_get_num_bounds", {})) + Print("count ", V("n"));
  // Valid indexes run from 0 to the count minus 1. One step outside at either end gives an entry
  // with no points and an empty name.
  c += Print("below ", F("skeleton_get_bounds", {N(-1)})) + Print("past ", F("skeleton_get_bounds", {V("n")}));
  c += Print("box0 ", At(F("skeleton_get_bounds", {N(0)}), 0)) +
       Print("name0 ", At(F("skeleton_get_bounds", {N(0)}), 1));
  c += Print("drawset ", F("skeleton_collision_draw_set", {N(1)}));
  c += Print("uvs5 ", F("texture_get_uvs", {N(5)}));
  c += Print("uvsbox ", F("texture_get_uvs", {F("sprite_get_texture", {Ref("box"), N(0)})}));
  c += Print("spruvs ", F("sprite_get_uvs", {Ref("box"), N(0)}));
  // The game must still be running when p's alarm goes off at 3, or the lines that p prints there
  // would be missing.
  c += Do(F("alarm_set", {N(0), N(4)}));
  // The flag lets the body run in the first Draw event alone, so its messages come once.
  std::string d = "push.v self.drawn\nconv.v.b\nbt skip\n" + Set("drawn", N(1));
  // Drawing hero from an instance that itself shows hero changes that instance: its skin was "alt"
  // until here and reads "default" afterwards, and its animation becomes "walk". Object b below
  // makes the same call while showing another sprite.
  d += Do(F("draw_skeleton", {Ref("hero"), S("walk"), S("default"), N(0), N(100), N(100), N(1), N(1), N(0), N(0xFFFFFF),
                              N(1)}));
  d += Print("mine ", F("skeleton_animation_get", {})) + Print("myskin ", F("skeleton_skin_get", {}));
  d += Do(F("draw_skeleton_instance", {N(123456), S("walk"), S("alt"), N(5), N(0), N(0), N(1), N(1), N(0),
                                       N(0xFFFFFF), N(1)}));
  d += "skip:\n";
  // The offsets count from the start of the code, so the finished event goes through WithOffsets
  // as a whole. Code put in front afterwards would shift the catch labels away from them.
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "create", WithOffsets(Set("drawn", N(0)) + c)));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "draw", d));
  ASSERT_NO_FATAL_FAILURE(AddEvent(o, "alarm0", Do(F("game_end", {}))));

  tools::GameObject p;
  p.name = "p";
  p.sprite = "hero";
  std::string pc = Set("m", F("ds_map_create", {})) + Do(F("skeleton_bone_data_get", {S("body"), V("m")}));
  pc += Print("shared ", F("ds_map_find_value", {V("m"), S("length")}));
  // Emptying hitSlot first takes away the bounding box, and the extent is then expected to be all
  // zeros.
  pc += Do(F("skeleton_attachment_set", {S("hitSlot"), N(-1)})) + Print("minmax ", F("skeleton_get_minmax", {}));
  pc += Do(F("alarm_set", {N(0), N(3)}));
  ASSERT_NO_FATAL_FAILURE(AddEvent(p, "create", pc));
  // Printed after b has drawn p with another animation and skin for some frames. Getting "run",
  // "default" and "head" means those draws left p's own state alone.
  std::string pa = Print("panim ", F("skeleton_animation_get", {})) + Print("pskin ", F("skeleton_skin_get", {}));
  pa += Print("phead ", F("skeleton_attachment_get", {S("headSlot")}));
  ASSERT_NO_FATAL_FAILURE(AddEvent(p, "alarm0", pa));

  tools::GameObject b;
  b.name = "b";
  b.sprite = "box";
  std::string bc = Print("bstate ", F("skeleton_bone_data_get", {S("root"), F("ds_map_create", {})}));
  bc += Print("bslot ", F("skeleton_slot_colour_get", {S("headSlot")}));
  // Draws b itself, which shows a bitmap, to bring out the "specified instance" message.
  bc += Do(F("draw_skeleton_instance", {V("id"), S("walk"), S("alt"), N(5), N(0), N(0), N(1), N(1), N(0),
                                        N(0xFFFFFF), N(1)}));
  ASSERT_NO_FATAL_FAILURE(AddEvent(b, "create", bc));
  // A draw from an instance that shows another sprite, and a copy drawn from p: p keeps its state.
  std::string bd = Do(F("draw_skeleton", {Ref("hero"), S("walk"), S("alt"), N(3), N(10), N(10), N(1), N(1), N(0),
                                          N(0xFFFFFF), N(1)}));
  bd += Do(F("draw_skeleton_instance", {F("instance_find", {Ref("p") , N(0)}), S("walk"), S("alt"), N(5), N(0), N(0),
                                        N(1), N(1), N(0), N(0xFFFFFF), N(1)}));
  ASSERT_NO_FATAL_FAILURE(AddEvent(b, "draw", bd));

  // The order of the instances matters: o has to run its create event before p does, because p
  // reads the bone length that o changed.
  const std::string file =
      box.Build(Game("", {o, p, b}, {{"o", 100, 100, {}}, {"p", 200, 100, {}}, {"b", 0, 0, {}}}));
  ASSERT_FALSE(file.empty());
  const e2e::RunResult r = box.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  for (const char* line :
       {"blend 0\n", "skin0 default\n", "Skin nope not found in skeleton\n",
        "caught: skeleton_skin_create argument 2 [array element 2] incorrect type (number) expecting a String\n",
        "setobj -1\n", "skinmix mix\n", "setname 1\n", "skinalt alt\n", "empty1 [\n", "hat hat\n", "empty2 [\n",
        "caught: skeleton_attachment_set argument 2 invalid reference to (sprite) - requested -2 max is 2\n",
        "twice 1\n", "top box\n", "exists 1\n", "fromskel -1\n",
        "ERROR: Sprite 'hero' is not valid for use as an attachment (must be a bitmap)\n",
        "skeleton_attachment_destroy: Attempted to destroy non-existant attachment 'nope'\n", "made 1\n",
        "caught: Custom attachment with name 'hat2' already exists\n", "shown hat2\n", "gone1 [\n", "gone2 [\n",
        "red 4278190335\n", "alpha 0.50\n", "nocolour 4294967295\n", "noalpha 1\n", "setmissing 1\n", "slots 1\n",
        "slot1 arm\n", "slot3 (none)\n", "rootdata 1\n", "rootparent [\n", "rootstate 1\n", "stateparent 0\n",
        "nobone 0\n", "nomap 0\n", "dataset 1\n", "count 1\n", "below [ 0,\"\" ]\n", "past [ 0,\"\" ]\n",
        "box0 4\n", "name0 hitbox\n", "drawset 1\n", "uvs5 [ 0,0,1,1,0,0,1,1 ]\n", "shared 99\n",
        "minmax [ 0,0,0,0 ]\n", "bstate -1\n", "bslot -1\n",
        "skeleton_draw_instance: could not find specified instance 123456\n", "mine walk\n", "myskin default\n",
        "panim run\n", "pskin default\n", "phead head\n"})
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  // Exactly one, from b's create event. The repeated draws of p in b's Draw event must not add to
  // it.
  EXPECT_EQ(r.LinesWith("skeleton_draw_instance: specified instance ").size(), 1u) << r.Describe();
  // A page entry's handle answers its place on the page, as sprite_get_uvs does.
  const std::vector<std::string> a = r.LinesWith("uvsbox "), b2 = r.LinesWith("spruvs ");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b2.size(), 1u);
  // Cuts the line at its fourth comma, so "[ 0,0,1,1,0,..." gives "[ 0,0,1,1". With fewer commas
  // the rest of the line is returned.
  auto firstFour = [](const std::string& line) {
    const size_t open = line.find('[');
    size_t at = open + 1;
    for (int i = 0; i < 4 && at != std::string::npos; ++i) at = line.find(',', at + 1);
    return line.substr(open, at - open);
  };
  EXPECT_EQ(firstFour(a[0]), firstFour(b2[0])) << a[0] << " / " << b2[0];
  // Rules out the whole-page answer that a plain number such as 5 gets, so agreeing with
  // sprite_get_uvs cannot come from both falling back to it.
  EXPECT_NE(a[0], "uvsbox [ 0,0,1,1,0,0,1,1 ]");
}

}  // namespace

