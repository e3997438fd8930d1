// How a game comes down when an error ends it at an awkward moment: an uncaught throw in a CleanUp
// event while the game ends, a runtime error in an async event while other async records are
// still queued. The shutdown runs whole, runs nothing twice and frees everything (the leak check is
// on in the test build).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

using e2e::Event;
using e2e::ExitedWith;
using e2e::PrintText;

constexpr int kLimit = 60;

void ExpectNoSanitizerReport(const e2e::RunResult& r) {
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.Describe();
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.Describe();
}

// The room's clear at the game end runs o_main's CleanUp, which throws and nobody catches: the
// report ends the program (code 1), o_other still gets its CleanUp, nobody gets a second one, and
// the shutdown that follows never touches the freed room or its instances.
TEST(EndToEndShutdown, AThrowInCleanUpAtTheGameEndRunsEveryCleanUpOnce) {
  tools::GameSpec spec;
  tools::GameObject mainObj;
  mainObj.name = "o_main";
  mainObj.events = {
      Event("create", PrintText("T|create") + "call.i game_end, 0\npopz.v\nexit.i\n"),
      Event("cleanup", PrintText("T|cleanup start") +
                           "push.s \"thrown from cleanup\"\nconv.s.v\ncall.i @@throw@@, 1\npopz.v\n" +
                           PrintText("T|cleanup not reached") + "exit.i\n"),
  };
  tools::GameObject other;
  other.name = "o_other";
  other.events = {Event("cleanup", PrintText("T|other cleanup") + "exit.i\n")};
  spec.objects = {mainObj, other};
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"o_main", 0, 0, {}}, tools::GameInstance{"o_other", 0, 0, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
  EXPECT_TRUE(ExitedWith(r, 1));
  EXPECT_TRUE(r.Has("thrown from cleanup")) << r.Describe();
  EXPECT_EQ(r.LinesWith("T|"), (std::vector<std::string>{"T|create", "T|cleanup start", "T|other cleanup"}))
      << r.Describe();
  ExpectNoSanitizerReport(r);
}

// A runtime error in an Image Loaded event ends the game while the second image record and the
// audio system's status record are still queued: they are freed with the rest of the game.
TEST(EndToEndShutdown, AnErrorInAnAsyncEventFreesTheRecordsStillQueued) {
  const std::string post = "call.i ds_map_create, 0\npush.d 60\nconv.d.v\ncall.i event_perform_async, 2\npopz.v\n";
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "o_main";
  o.events = {
      Event("create", post + post + "exit.i\n"),
      Event("other:60", PrintText("T|image loaded") + "push.v global.never_set\npopz.v\n" + PrintText("T|not reached") +
                            "exit.i\n"),
  };
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"o_main", 0, 0, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
  EXPECT_TRUE(ExitedWith(r, 1));
  EXPECT_TRUE(r.Has("global.never_set")) << r.Describe();
  EXPECT_EQ(r.LinesWith("T|"), std::vector<std::string>{"T|image loaded"}) << r.Describe();
  ExpectNoSanitizerReport(r);
}

}  // namespace
