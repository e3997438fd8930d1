// Sequences through the real runner: a sequence on an asset layer played one frame per game frame,
// its "event_step" method reading the instance's head, a moment key and a broadcast message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"
#include "sequence_writer.h"

namespace {

using e2e::Asm;
using e2e::Event;

// `push` is a code fragment that must leave exactly one variant on the stack; string() turns it
// into text and add.v.v joins it behind the prefix. The prefix goes in unescaped, so a quote in it
// would end the literal.
std::string Print(const std::string& prefix, const std::string& push) {
  return "push.s \"" + prefix + "\"\nconv.s.v\n" + push + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

struct Options {
  int32_t loopmode = 1;
  // Step events that ctl counts before it calls game_end. The sequence still gets its update in
  // the last one, so 5 frames in loop mode give five "head" lines.
  int32_t frames = 5;
  bool moment = false;
  bool message = false;
};

e2e::RunResult Play(e2e::Sandbox& box, const Options& o) {
  tools::GameSpec spec;
  spec.scripts.push_back(tools::GameScript{"scr_step", Asm(Print("head ", "push.v self.headPosition\n") + "exit.i\n")});
  spec.scripts.push_back(tools::GameScript{"scr_moment", Asm(e2e::PrintText("moment") + "exit.i\n")});
  tools::GameObject ctl;
  ctl.name = "ctl";
  // Call arguments are pushed last to first, so the other:76 event pushes the key "message" before
  // event_data, the map it is looked up in.
  ctl.events = {
      Event("create", "push.d 0\nconv.d.v\npop.v.v global.frames\nexit.i\n"),
      Event("step", "push.v global.frames\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.frames\n"
                    "push.v global.frames\npush.d " + std::to_string(o.frames) +
                        "\nconv.d.v\nset.ge.v.v\nbf done\ncall.i game_end, 0\npopz.v\ndone:\nexit.i\n"),
      Event("other:76", Print("got ", "push.s \"message\"\nconv.s.v\npush.v builtin.event_data\n"
                                      "call.i ds_map_find_value, 2\n")),
  };
  spec.objects.push_back(ctl);
  tools::GameRoom room;
  room.name = "rm";
  room.instances = {tools::GameInstance{"ctl", 0, 0, {}}};
  tools::RoomLayerSpec assets;
  assets.name = "Assets";
  assets.type = 3;
  assets.depth = 50;
  tools::RoomAssetSpec element;
  element.name = "seq_element";
  element.index = 0;
  assets.sequences = {element};
  room.layers = {assets};
  spec.rooms = {room};
  tools::SequenceSpec seq;
  seq.name = "seq";
  seq.loopmode = o.loopmode;
  seq.speed = 1;
  seq.speed_type = 1;
  // With the head moving by 1 per game frame, a looping sequence of length 4 shows 1, 2, 3, 0: the
  // update that would reach 4 wraps.
  seq.length = 4;
  seq.functions = {{3, std::string("scr_step")}};
  if (o.moment) seq.moments = {tools::EventKeySpec{2, 1, 0, {tools::EventKeyChannelSpec{0, {std::string("scr_moment")}}}}};
  // Two strings in a single key: each arrives as an event of its own, in this order.
  if (o.message)
    seq.messages = {tools::EventKeySpec{1, 1, 0, {tools::EventKeyChannelSpec{0, {std::string("m1"), std::string("m2")}}}}};
  spec.extra_chunks = [seq](tools::DataFileWriter& w) { tools::WriteSeqnChunk(w, {seq}); };
  return box.Run(box.Build(spec));
}

TEST(EndToEndSequences, EventStepSeesTheHeadInEveryMode) {
  struct Case {
    int32_t mode, frames;
    std::vector<std::string> heads;
  } cases[] = {
      {1, 5, {"head 1", "head 2", "head 3", "head 0", "head 1"}},
      {2, 9, {"head 1", "head 2", "head 3", "head 4", "head 3", "head 2", "head 1", "head 0", "head 1"}},
      {0, 6, {"head 1", "head 2", "head 3"}},  // the update reaching 4 finishes it
  };
  for (const Case& c : cases) {
    e2e::Sandbox box;
    Options o;
    o.loopmode = c.mode;
    o.frames = c.frames;
    const e2e::RunResult r = Play(box, o);
    EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
    // The whole list is compared, so a head printed after mode 0 has finished fails too: its 6
    // frames outlast the 3 heads. Mode 2 does show 4, since it turns back at the length instead of
    // wrapping.
    EXPECT_EQ(r.LinesWith("head "), c.heads) << "mode " << c.mode << "\n" << r.Describe();
  }
}

TEST(EndToEndSequences, MomentsAndBroadcastMessages) {
  e2e::Sandbox box;
  Options o;
  // Seven updates pass the keys at 1 and 2 twice, once before the wrap to 0 and once after it.
  o.frames = 7;
  o.moment = true;
  o.message = true;
  const e2e::RunResult r = Play(box, o);
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  std::vector<std::string> seen;
  // The three kinds of line go into one list because their order relative to each other is what is
  // tested.
  for (const std::string& line : r.Lines())
    if (line.rfind("head ", 0) == 0 || line == "moment" || line.rfind("got ", 0) == 0) seen.push_back(line);
  // The moment at 2 runs in the update from 2 to 3, before that frame's event_step; the message
  // key at 1 is crossed by the update from 1 to 2.
  EXPECT_EQ(seen, (std::vector<std::string>{"head 1", "got m1", "got m2", "head 2", "moment", "head 3", "head 0",
                                            "head 1", "got m1", "got m2", "head 2", "moment", "head 3"}))
      << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

}  // namespace
