// The physics world through the real runner: the fall of one frame at three update speeds, the
// Collision events of a box resting on a floor, a ray cast's struct, the joint built-ins, and
// water particles in a box read back through a buffer and drawn with a sprite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

using e2e::Event;

// The number is written with six decimals, enough for the scales used here: D(0.01) pushes
// 0.010000.
std::string D(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }
std::string V(const std::string& var) { return "push.v " + var + "\n"; }
// @name stands for the asset's index, for sprites such as spr_dot as well as objects. Indices
// follow the order in the spec, which is why o_none shows up as 3 in an error message below.
std::string Obj(const std::string& name) { return "push.d @" + name + "\nconv.d.v\n"; }
// Arguments are pushed last to first, so the first lies on top at the call. Since an argument is
// any code that leaves one value, calls nest: Print("miss ", Fn("typeof", {Fn("physics_raycast",
// ...)})).
std::string Fn(const std::string& fn, const std::vector<std::string>& args) {
  std::string s;
  for (auto it = args.rbegin(); it != args.rend(); ++it) s += *it;
  return s + "call.i " + fn + ", " + std::to_string(args.size()) + "\n";
}
std::string Str(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string Print(const std::string& label, const std::string& a) {
  return Str(label) + Fn("string", {a}) + "add.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}
std::string Drop(const std::string& code) { return code + "popz.v\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
// if (global.t == n) { body }
std::string AtFrame(int n, const std::string& body) {
  // The counter gives each use its own label, so several AtFrame blocks can follow one another in
  // one event without a clash. The body must leave the stack as it found it, because on other
  // frames the branch jumps over it.
  static int label = 0;
  const std::string l = "skip" + std::to_string(++label);
  return V("global.t") + D(n) + "set.eq.v.v\nbf " + l + "\n" + body + l + ":\n";
}
// w and h are half sizes: Box("f", 10, 10, 0) is 20 by 20 pixels. Density 0 makes the body static,
// so it holds still as a floor or wall; a density above 0 makes it fall.
std::string Box(const std::string& var, double w, double h, double density) {
  return SetGlobal(var, Fn("physics_fixture_create", {})) +
         Drop(Fn("physics_fixture_set_box_shape", {V("global." + var), D(w), D(h)})) +
         Drop(Fn("physics_fixture_set_density", {V("global." + var), D(density)}));
}
// The fixture is a pattern that can be bound more than once, as "fa" is for both falling boxes and
// "side" for both side walls. The physics world must exist before the bind, so the create code
// starts with physics_world_create.
std::string Place(const std::string& var, const std::string& object, double x, double y, const std::string& fixture) {
  return SetGlobal(var, Fn("instance_create_depth", {D(x), D(y), D(0), Obj(object)})) +
         Drop(Fn("physics_fixture_bind", {V("global." + fixture), V("global." + var)}));
}
// Needs global.t set to 0 in a create event first. It runs ahead of the AtFrame checks, so the
// first frame counts as 1.
const std::string kTick = SetGlobal("t", V("global.t") + D(1) + "add.v.v\n");

tools::GameObject Object(const std::string& name, std::vector<tools::GameEvent> events) {
  tools::GameObject o;
  o.name = name;
  o.events = std::move(events);
  return o;
}

// The room holds only o_ctl, which must therefore be among the objects; its create event makes the
// other instances. At 30 frames a second a physics update speed of 60 means two steps a frame.
tools::GameSpec Game(std::vector<tools::GameObject> objects) {
  tools::GameSpec spec;
  spec.speed = 30;
  spec.objects = std::move(objects);
  tools::GameRoom room;
  room.name = "rm";
  room.speed = 30;
  room.instances.push_back(tools::GameInstance{"o_ctl", 0, 0, {}});
  spec.rooms = {room};
  return spec;
}

TEST(EndToEndPhysics, OneFrameOfFallAtThreeUpdateSpeedsAndFixtureIds) {
  // f is deleted before h is made, so the ids 1, 2, 3 show that a freed id is not handed out
  // again. h then becomes the falling ball: a circle of radius 5 with density 1.
  const std::string create =
      SetGlobal("t", D(0)) + Drop(Fn("physics_world_create", {D(0.01)})) +
      SetGlobal("f", Fn("physics_fixture_create", {})) + SetGlobal("g", Fn("physics_fixture_create", {})) +
      Drop(Fn("physics_fixture_delete", {V("global.f")})) + SetGlobal("h", Fn("physics_fixture_create", {})) +
      Print("ids ", V("global.f")) + Print("ids ", V("global.g")) + Print("ids ", V("global.h")) +
      Drop(Fn("physics_fixture_set_circle_shape", {V("global.h"), D(5)})) +
      Drop(Fn("physics_fixture_set_density", {V("global.h"), D(1)})) + Place("b", "o_ball", 50, 100, "h") +
      "exit.i\n";
  // After each frame's physics: print, put the ball back at rest and change the update speed.
  const std::string endStep =
      kTick + Print("y ", Fn("floor", {V("self.y") + D(10000) + "mul.v.v\n" + D(0.5) + "add.v.v\n"})) +
      "push.d 100\npop.v.d self.phy_position_y\npush.d 0\npop.v.d self.phy_linear_velocity_y\n" +
      AtFrame(1, Drop(Fn("physics_world_update_speed", {D(60)}))) +
      AtFrame(2, Drop(Fn("physics_world_update_speed", {D(100)}))) + AtFrame(3, Drop(Fn("game_end", {}))) +
      "exit.i\n";
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(Game({Object("o_ctl", {Event("create", create)}),
                                                  Object("o_ball", {Event("step_end", endStep)})})));
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(r.LinesWith("ids "), (std::vector<std::string>{"ids 1", "ids 2", "ids 3"})) << r.Describe();
  // 101.1111, 100.8333 and 100.7111 pixels, in ten-thousandths.
  const std::vector<std::string> ys = r.LinesWith("y ");
  ASSERT_EQ(ys.size(), 3u) << r.Describe();
  // Gravity of 10 at 0.01 metres a pixel is 1000 pixels/s². One step of 1/30 s moves 1000 / 900 =
  // 1.1111. Two steps of 1/60 s move 1000 / 3600 * (1 + 2) = 0.8333. At 100 a second, three steps
  // of 1/100 s move 0.1 * (1 + 2 + 3) = 0.6 and the remaining 1/300 s adds 33.33 / 300 = 0.1111,
  // together 0.7111.
  const long want[] = {1011111, 1008333, 1007111};
  // The script prints floor(y * 10000 + 0.5) because string shows only two decimals, so 101.1111
  // arrives as 1011111. The tolerance of 10 is a thousandth of a pixel.
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(std::atol(ys[k].c_str() + 2), want[k], 10) << ys[k];
}

TEST(EndToEndPhysics, RestingBoxGetsOneCollisionEventPerFrameEachWay) {
  // At 60 the world steps twice in each frame, yet there must still be one event a frame.
  for (int speed : {30, 60}) {
    // a's bottom edge (90 + 5) meets the floor's top (100 - 5) at 95, so the two touch from the
    // first frame. c starts at y 60 over the same floor, which reaches from x 50 to 150, but o_c
    // has no Collision event with o_b.
    const std::string create = SetGlobal("t", D(0)) + Drop(Fn("physics_world_create", {D(0.1)})) +
                               Drop(Fn("physics_world_update_speed", {D(speed)})) + Box("fa", 5, 5, 1) +
                               Box("fb", 50, 5, 0) + Place("a", "o_a", 100, 90, "fa") +
                               Place("b", "o_b", 100, 100, "fb") + Place("c", "o_c", 130, 60, "fa") + "exit.i\n";
    // Ends the game at 90, one frame after the End Step events have printed the final state at 89.
    const std::string step = kTick + AtFrame(90, Drop(Fn("game_end", {}))) + "exit.i\n";
    const std::string lastSleep = AtFrame(89, Print("asleep ", V("self.phy_sleeping"))) + "exit.i\n";
    const std::string lastY = AtFrame(89, Print("cy ", V("self.y"))) + "exit.i\n";
    // The Collision events come after the Step event's tick, so the first one prints 1. Each
    // object has its own event for the other, and both must fire.
    const tools::GameEvent hitA = Event("collision:o_b", Print("A ", V("global.t")) + "exit.i\n");
    const tools::GameEvent hitB = Event("collision:o_a", Print("B ", V("global.t")) + "exit.i\n");
    e2e::Sandbox box;
    const e2e::RunResult r = box.Run(box.Build(Game({Object("o_ctl", {Event("create", create), Event("step", step)}),
                                                    Object("o_a", {hitA, Event("step_end", lastSleep)}),
                                                    Object("o_b", {hitB}), Object("o_c", {Event("step_end", lastY)})})));
    ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
    const std::vector<std::string> a = r.LinesWith("A "), b = r.LinesWith("B ");
    // Equal, long enough lists are needed before the loop below can compare them index by index.
    ASSERT_GE(a.size(), 5u) << r.Describe();
    ASSERT_EQ(a.size(), b.size()) << r.Describe();
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k], "A " + std::to_string(k + 1)) << speed;  // every frame from the first, once
      EXPECT_EQ(b[k], "B " + std::to_string(k + 1)) << speed;
    }
    // A sleeping box gets no more Collision events, so the list stops well before frame 89, where
    // phy_sleeping is printed.
    EXPECT_LT(a.size(), 88u) << "until A sleeps";
    EXPECT_TRUE(r.Has("asleep 1\n")) << r.Describe();
    const std::vector<std::string> cy = r.LinesWith("cy ");
    ASSERT_EQ(cy.size(), 1u) << r.Describe();
    // A box held by the floor would stay near y 90; more than 200 means it passed straight
    // through.
    EXPECT_GT(std::atof(cy[0].c_str() + 3), 200) << "no Collision events: it falls through";
  }
}

TEST(EndToEndPhysics, RayCastStructAndMiss) {
  // The wall spans x 40 to 60 and y -10 to 10. The ray along y 0 from x 0 to 100 meets it at 40, a
  // fraction of 0.4. The ray at y 50 passes beside it. The third ray is the first one again with a
  // largest fraction of 0.3, which stops it short of the wall.
  const std::string create =
      Drop(Fn("physics_world_create", {D(0.1)})) + Box("f", 10, 10, 0) + Place("w", "o_wall", 50, 0, "f") +
      Print("hit ", Fn("json_stringify", {Fn("physics_raycast", {D(0), D(0), D(100), D(0), Obj("o_wall")})})) +
      Print("miss ", Fn("typeof", {Fn("physics_raycast", {D(0), D(50), D(100), D(50), Obj("o_wall")})})) +
      Print("cut ", Fn("typeof", {Fn("physics_raycast", {D(0), D(0), D(100), D(0), Obj("o_wall"), D(0), D(0.3)})})) +
      Drop(Fn("game_end", {})) + "exit.i\n";
  e2e::Sandbox box;
  const e2e::RunResult r =
      box.Run(box.Build(Game({Object("o_ctl", {Event("create", create)}), Object("o_wall", {})})));
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  const std::vector<std::string> hit = r.LinesWith("hit ");
  ASSERT_EQ(hit.size(), 1u) << r.Describe();
  const std::string& j = hit[0];
  // For these three only the names are looked for; the members with exact values follow.
  for (const char* member : {"normalY", "hitpointY", "instance"}) EXPECT_NE(j.find(member), std::string::npos) << j;
  // The text ends at the digits, so the match holds whether the number is written -1 or -1.0. The
  // same goes for the two below.
  EXPECT_NE(j.find("\"normalX\":-1"), std::string::npos) << j;
  EXPECT_NE(j.find("\"hitpointX\":40"), std::string::npos) << j;
  EXPECT_NE(j.find("\"fraction\":0.4"), std::string::npos) << j;
  EXPECT_TRUE(r.Has("miss undefined\n")) << r.Describe();
  EXPECT_TRUE(r.Has("cut undefined\n")) << r.Describe();
}

// Rounds to the nearest whole number, as pixel values that went through the world's scale may come
// back a hair off: 99.99 gives 100.
std::string Round(const std::string& v) { return Fn("floor", {v + D(0.5) + "add.v.v\n"}); }

// The joint set-up: a static box of o_a at (100, 100) and a dynamic one of o_b at (200, 100).
std::string JointBodies() {
  return Drop(Fn("physics_world_create", {D(0.1)})) + Box("fs", 5, 5, 0) + Box("fd", 5, 5, 1) +
         Place("a", "o_a", 100, 100, "fs") + Place("b", "o_b", 200, 100, "fd");
}

tools::GameSpec JointGame(const std::string& create) {
  // o_none (object 3) never has an instance.
  return Game({Object("o_ctl", {Event("create", create)}), Object("o_a", {}), Object("o_b", {}),
               Object("o_none", {})});
}

TEST(EndToEndPhysics, JointIdsLengthsAndRevoluteLimits) {
  const std::string A = V("global.a"), B = V("global.b");
  // j is the global's name without its prefix, and id picks which of the joint's values to read.
  auto get = [](const std::string& j, int id) { return Fn("physics_joint_get_value", {V("global." + j), D(id)}); };
  // j1 is deleted only after j2 exists, and j3 is made after that, so the ids show whether a freed
  // joint number comes back. j2 stays alive because the gear call needs it.
  const std::string create =
      JointBodies() +
      SetGlobal("j1", Fn("physics_joint_distance_create", {A, B, D(100), D(100), D(200), D(100), D(0)})) +
      Print("id ", V("global.j1")) + Print("len ", Round(get("j1", 15))) +
      Drop(Fn("physics_joint_set_value", {V("global.j1"), D(15), D(100)})) + Print("len ", Round(get("j1", 15))) +
      SetGlobal("j2", Fn("physics_joint_revolute_create",
                         {A, B, D(150), D(100), D(-45), D(45), D(1), D(0), D(0), D(0), D(0)})) +
      Print("id ", V("global.j2")) + Print("lo ", Round(get("j2", 19))) + Print("hi ", Round(get("j2", 20))) +
      Print("angle ", get("j2", 8)) + Print("v25 ", get("j2", 25)) +
      Drop(Fn("physics_joint_delete", {V("global.j1")})) +
      SetGlobal("j3", Fn("physics_joint_distance_create", {A, B, D(100), D(100), D(200), D(100), D(0)})) +
      Print("id ", V("global.j3")) +
      Print("gear ", Fn("physics_joint_gear_create", {A, B, V("global.j2"), V("global.j3"), D(1)})) +
      Drop(Fn("game_end", {})) + "exit.i\n";
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(JointGame(create)));
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(r.LinesWith("id "), (std::vector<std::string>{"id 1", "id 2", "id 3"})) << r.Describe();
  // The anchors are 100 pixels apart, which gives the first length. The 100 written next goes in
  // unscaled and is read back divided by the world's scale: 100 / 0.1 = 1000.
  EXPECT_EQ(r.LinesWith("len "), (std::vector<std::string>{"len 100", "len 1000"})) << r.Describe();
  // The limits are given and read back in degrees.
  EXPECT_TRUE(r.Has("lo -45\n") && r.Has("hi 45\n")) << r.Describe();
  EXPECT_TRUE(r.Has("angle 0\n") && r.Has("v25 0\n")) << r.Describe();
  // A gear links revolute or prismatic joints. j3 is a distance joint, so the call gives -1 and
  // the game runs on without an error.
  EXPECT_TRUE(r.Has("gear -1\n")) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

TEST(EndToEndPhysics, JointMisuseEndsTheGameWithItsMessage) {
  const std::string A = V("global.a");
  struct Case {
    std::string code, message;
  };
  // The joint 99 was never made. o_none has no instance, and its index 3 appears in the message.
  // In the last case the new o_b instance has no fixture bound and so no body. The function name
  // in that message differs from the built-in called, so the text has to be matched as it stands.
  const Case cases[] = {
      {Fn("physics_joint_get_value", {D(99), D(0)}), "A joint does not exist"},
      {Fn("physics_joint_distance_create", {Obj("o_none"), A, D(0), D(0), D(1), D(1), D(0)}),
       "Unable to find instance: 3"},
      {Fn("physics_joint_rope_create",
          {Fn("instance_create_depth", {D(0), D(0), D(0), Obj("o_b")}), A, D(0), D(0), D(1), D(1), D(10), D(0)}),
       "physics_rope_distance_create: An instance does not have an associated physics representation"},
  };
  for (const Case& c : cases) {
    e2e::Sandbox box;
    // The code has no game_end: the error itself must end the game, with exit status 1.
    const e2e::RunResult r = box.Run(box.Build(JointGame(JointBodies() + Drop(c.code) + "exit.i\n")));
    EXPECT_TRUE(e2e::ExitedWith(r, 1)) << r.Describe();
    // The message is searched for from the banner on, so the same words printed earlier would not
    // count.
    const size_t banner = r.out.find("ERROR!!! :: ");
    ASSERT_NE(banner, std::string::npos) << r.Describe();
    EXPECT_NE(r.out.find(c.message, banner), std::string::npos) << r.Describe();
  }
}

// Half sizes put the floor's top at 190 - 10 = 180 and the side walls' inner faces at 10 + 10 = 20
// and 190 - 10 = 180. The box is open at the top. The water falls for 120 frames, then its
// positions are compared with the picture of that same frame.
TEST(EndToEndPhysics, WaterInABoxStaysInsideAndIsDrawnAtItsParticles) {
  // Walls of a box whose inside is 20..180 x ..180 pixels; a block of water at (60..140, 80..160).
  const std::string create =
      SetGlobal("t", D(0)) + Drop(Fn("physics_world_create", {D(0.1)})) +
      Drop(Fn("physics_particle_set_radius", {D(2)})) + Box("floor", 90, 10, 0) + Box("side", 10, 90, 0) +
      Place("w1", "o_wall", 100, 190, "floor") + Place("w2", "o_wall", 10, 100, "side") +
      Place("w3", "o_wall", 190, 100, "side") +
      Drop(Fn("physics_particle_group_begin",
              {D(0), D(0), D(100), D(120), D(0), D(0), D(0), D(0), D(0xFFFFFF), D(1), D(1), D(0)})) +
      Drop(Fn("physics_particle_group_box", {D(40), D(40), D(0)})) +
      SetGlobal("g", Fn("physics_particle_group_end", {})) + SetGlobal("n", Fn("physics_particle_count", {})) +
      Print("n0 ", V("global.n")) + "exit.i\n";
  // The tick happens only in the Step event, so Draw and Draw GUI End of one frame see the same t.
  // At 120 the printed positions, the drawn dots and the saved picture thus belong to one state of
  // the water.
  const std::string step = kTick + "exit.i\n";
  // Frame 120: every position through a buffer, then the particles drawn with the dot sprite.
  const std::string read =
      SetGlobal("buf", Fn("buffer_create", {V("global.n") + D(8) + "mul.v.v\n", D(0), D(1)})) +
      Print("get ", Fn("physics_particle_get_data", {V("global.buf"), D(2)})) +
      Print("tell ", Fn("buffer_tell", {V("global.buf")})) + Print("n1 ", Fn("physics_particle_count", {})) +
      SetGlobal("i", D(0)) + "loop:\n" + V("global.i") + V("global.n") + "set.lt.v.v\nbf read_done\n" +
      Str("p ") + Fn("string", {Fn("buffer_read", {V("global.buf"), D(8)})}) + "add.v.v\n" + Str(" ") + "add.v.v\n" +
      Fn("string", {Fn("buffer_read", {V("global.buf"), D(8)})}) + "add.v.v\ncall.i show_debug_message, 1\npopz.v\n" +
      SetGlobal("i", V("global.i") + D(1) + "add.v.v\n") + "b loop\nread_done:\n";
  // The positions are read just before the particles are drawn, with no physics step between. The
  // drawing itself runs every frame.
  const std::string draw =
      AtFrame(120, read) + Drop(Fn("physics_particle_draw", {D(1), D(0), Obj("spr_dot"), D(0)})) + "exit.i\n";
  // Saves after the Draw event has put the dots on the screen, then ends the game.
  const std::string save =
      AtFrame(120, Drop(Fn("screen_save", {Str("water.png")})) + Drop(Fn("game_end", {}))) + "exit.i\n";
  tools::GameSpec spec = Game({Object("o_ctl", {Event("create", create), Event("step", step), Event("draw", draw),
                                                Event("draw_gui_end", save)}),
                               Object("o_wall", {})});
  // Window and room have the same size, so a particle's room position is also its pixel in the
  // picture.
  spec.window_width = spec.window_height = 200;
  spec.rooms[0].width = spec.rooms[0].height = 200;
  spec.rooms[0].background_colour = 0xFF000000u;
  tools::GameSprite dot;
  dot.name = "spr_dot";
  dot.frames = {tools::GameImage{4, 4, std::vector<uint8_t>(4 * 4 * 4, 0xFF)}};
  // The origin in the middle spreads the 4 by 4 dot two pixels to each side of the particle: at x
  // 60.7 it covers 58.7 to 62.7, which includes pixel 60.
  dot.xorigin = dot.yorigin = 2;
  spec.sprites = {dot};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, 60);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
  const std::vector<std::string> n0 = r.LinesWith("n0 "), n1 = r.LinesWith("n1 ");
  ASSERT_EQ(n0.size(), 1u) << r.Describe();
  EXPECT_GT(std::atoi(n0[0].c_str() + 3), 500);
  // The count 120 frames later must equal the one at the start; substr(3) drops the "n0 " label.
  EXPECT_EQ(n1, std::vector<std::string>{"n1 " + n0[0].substr(3)}) << "no particle lost";
  // A tell of 0 shows that writing the data did not move the buffer's position, so the reads that
  // follow start at the first particle without a seek. Each particle takes 8 bytes, read as x and
  // then y.
  EXPECT_TRUE(r.Has("get -1\n") && r.Has("tell 0\n")) << r.Describe();
  const std::vector<std::string> ps = r.LinesWith("p ");
  // One line for each particle, so the checks below cover all of them.
  ASSERT_EQ(ps.size(), size_t(std::atoi(n0[0].c_str() + 3))) << r.Describe();
  const std::string path = r.SavedFile("water.png");
  ASSERT_FALSE(path.empty()) << r.Describe();
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(path, &shot));
  double lowest = 0;
  for (const std::string& line : ps) {
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "p %lf %lf", &x, &y), 2) << line;
    // Printed to two places: a particle resting on the floor reads 180.00.
    EXPECT_TRUE(x > 20 && x < 180 && y <= 180) << line;
    // y grows downward, so the largest y is the lowest particle.
    lowest = std::max(lowest, y);
    // The dot covers the particle's pixel.
    EXPECT_EQ(shot.At(int(x), int(y)) & 0xFFFFFFu, 0xFFFFFFu) << line;
  }
  // The block's bottom edge began at 160, so a value above 170 shows that the water really fell.
  EXPECT_GT(lowest, 170) << "the water has reached the floor";
  // The water starts at y 80 and falls, so the top 20 rows must stay black; every seventh column
  // is sampled. ASSERT stops at the first lit pixel instead of reporting each one.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 200; x += 7) ASSERT_EQ(shot.At(x, y) & 0xFFFFFFu, 0u) << "nothing drawn above the water " << x << "," << y;
}

}  // namespace
