// The instance variables that answer from the room's layers (layer, on_ui_layer) and the frame's
// measured rate (fps_real), through the real runner.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "bcasm.h"
#include "e2e_harness.h"
#include "uilr_writer.h"

namespace {

// Builds small bytecode programs as assembly text, runs them in the real runner and compares the
// lines they print with the expected values. Value helpers emit code that leaves one value on the
// stack, and statement helpers such as Do and SetSelf use that value up, so pieces can be joined
// with +. Text with {label} marks must go through WithOffsets before it becomes an event. A test
// then packs the events into a GameSpec, runs it in a Sandbox and picks the results out of the
// output with Value.
std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
// name(args...): the last argument is pushed first.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  // Walks the list backwards, so F("layer_has_instance", {layer, id}) emits the id's code, then
  // the layer's, then call.i with a count of 2. The count is the list's size, so each entry must
  // leave exactly one value on the stack.
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label + " ") + F("string", {value}) + "add.v.v\n"}));
}
std::string Self(const std::string& name) { return "push.v self." + name + "\n"; }
std::string SetSelf(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
// A variable of the instance held in self.<holder>.
std::string Of(const std::string& holder, const std::string& name) { return Self(holder) + "push.v stacktop." + name + "\n"; }
std::string LayerId(const std::string& name) { return F("layer_get_id", {S(name)}); }
std::string Has(const std::string& layer) { return F("layer_has_instance", {LayerId(layer), Self("id")}); }

// try { body } catch (e) { show_debug_message("caught: " + e.message) }, its labels resolved to
// byte offsets in the assembled code.
std::string Try(const std::string& body) {
  // catch1 is pushed last, so it is the hook's first argument and {none} the second. A body that
  // finishes runs the unhook and jumps to done1; a throw lands at catch1, where the exception is
  // popped into self.e. The label names are fixed, so one event's code has room for one Try.
  return "push.i.d {none}\nconv.i.v\npush.i.d {catch1}\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
         "call.i @@try_unhook@@, 0\npopz.v\nb done1\ncatch1:\npop.v.v self.e\ncall.i @@finish_catch@@, 0\npopz.v\n"
         "push.s \"caught: \"\nconv.s.v\npush.v self.e\npush.v stacktop.message\nadd.v.v\n"
         "call.i show_debug_message, 1\npopz.v\ndone1:\n";
}
std::string WithOffsets(std::string text) {
  // A copy with each mark and asset name replaced by 0 is assembled only to learn where the labels
  // fall. The text that is returned still has its @obj_ names.
  std::string zeroed = text;
  for (size_t at; (at = zeroed.find('{')) != std::string::npos;) zeroed.replace(at, zeroed.find('}', at) - at + 1, "0");
  // Asset names ("@obj_...") are the builder's; any number assembles to the same length.
  for (size_t at; (at = zeroed.find("@obj_")) != std::string::npos;) zeroed.replace(at, zeroed.find('\n', at) - at, "0");
  tools::NameTable names(true);
  const tools::Assembly a = tools::Assemble(zeroed, names.Resolver());
  EXPECT_TRUE(a.ok) << a.error.ToString();
  for (size_t at; (at = text.find('{')) != std::string::npos;) {
    const size_t end = text.find('}', at);
    const std::string label = text.substr(at + 1, end - at - 1);
    const auto it = a.labels.find(label);
    // {none} becomes -1, and so does a label the assembler did not report; {catch1} becomes its
    // byte offset in decimal.
    text.replace(at, end - at + 1, label == "none" || it == a.labels.end() ? "-1" : std::to_string(it->second));
  }
  return text;
}

// The text after "<label> " of the run's one line with that label.
std::string Value(const e2e::RunResult& r, const std::string& label) {
  const std::vector<std::string> lines = r.LinesWith(label + " ");
  // A line "moved depth 200" gives "200". With no line or several the answer is a text such as "<0
  // lines>", which shows the count in a failed comparison.
  return lines.size() == 1 ? lines[0].substr(label.size() + 1) : "<" + std::to_string(lines.size()) + " lines>";
}

TEST(EndToEndInstanceLayers, LayerReadsWritesAndUiLayers) {
  std::string code;
  code += Print("solo", LayerId("Solo")) + Print("other", LayerId("Other"));
  code += Print("room layer", Self("layer")) + Print("room on ui", Self("on_ui_layer"));
  code += SetSelf("made", F("instance_create_layer", {N(0), N(0), S("Other"), "push.d @obj_blank\nconv.d.v\n"}));
  code += Print("created layer", Of("made", "layer"));
  // Depth 150 lies between Solo at 100 and Other at 200, so the instance is on neither and its
  // layer reads as -1 until layer_add_instance puts it on Solo.
  code += SetSelf("dyn", F("instance_create_depth", {N(0), N(0), N(150), "push.d @obj_blank\nconv.d.v\n"}));
  code += Print("dynamic layer", Of("dyn", "layer"));
  code += Do(F("layer_add_instance", {LayerId("Solo"), Self("dyn")}));
  code += Print("added layer", Of("dyn", "layer"));
  // The move is at once: off "Solo", on "Other" at its depth.
  code += SetSelf("layer", LayerId("Other"));
  code += Print("moved has solo", Has("Solo")) + Print("moved has other", Has("Other"));
  code += Print("moved depth", Self("depth")) + Print("moved layer", Self("layer"));
  code += SetSelf("layer", LayerId("HUD"));
  code += Print("hud on ui", Self("on_ui_layer")) + Print("hud has", Has("HUD")) + Print("hud layer", Self("layer"));
  code += SetSelf("layer", LayerId("Solo"));
  code += Print("back on ui", Self("on_ui_layer")) + Print("back depth", Self("depth"));
  // Bad input: no layer, a missing layer, a reference of another type.
  code += SetSelf("layer", N(-1));
  // Leaving the layers keeps the last depth: Solo's 100 is still read after the write of -1.
  code += Print("none layer", Self("layer")) + Print("none has solo", Has("Solo")) + Print("none depth", Self("depth"));
  code += Print("none on ui", Self("on_ui_layer"));
  code += SetSelf("layer", N(99999));
  code += Print("missing layer", Self("layer"));
  // sprite_index is a sprite reference, so this write throws. Without the Try the code after it,
  // game_end included, would not be reached.
  code += Try(SetSelf("layer", Self("sprite_index")));
  code += Print("refused layer", Self("layer"));
  code += Do(F("game_end", {})) + "exit.i\n";

  tools::GameSpec spec;
  tools::GameObject probe;
  probe.name = "obj_probe";
  // The value is pushed before the index, so this sets alarm[0] to 2. The whole sequence then runs
  // inside one alarm event, with no step between a write and the read that checks it.
  probe.events = {e2e::Event("create", "push.d 2\npush.i 0\npop.v.d self.alarm[]\nexit.i\n"),
                  e2e::Event("alarm0", WithOffsets(code))};
  tools::GameObject blank;
  blank.name = "obj_blank";
  spec.objects = {probe, blank};
  tools::GameRoom room;
  room.name = "rm";
  room.instance_layer = "Solo";
  room.instance_layer_depth = 100;
  room.instances = {tools::GameInstance{"obj_probe", 0, 0, {}}};
  tools::RoomLayerSpec other;
  other.name = "Other";
  other.type = 2;
  other.depth = 200;
  room.layers.push_back(other);
  spec.rooms = {room};
  // HUD isn't among the room's layers: it comes from a UILR chunk of its own, and on_ui_layer
  // turns to 1 for an instance moved there.
  spec.extra_chunks = [](tools::DataFileWriter& w) {
    tools::UilrLayer hud;
    hud.name = "HUD";
    tools::WriteUilrChunk(w, {hud});
  };
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec));
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();

  const std::string solo = Value(r, "solo"), other_ = Value(r, "other");
  // Must hold before the rest: were Solo not found, the comparisons with solo below would match an
  // instance that has no layer.
  ASSERT_NE(solo, "ref layer -1") << r.Describe();
  EXPECT_NE(solo, other_);
  EXPECT_EQ(Value(r, "room layer"), solo) << r.Describe();
  EXPECT_EQ(Value(r, "room on ui"), "0");
  EXPECT_EQ(Value(r, "created layer"), other_);
  EXPECT_EQ(Value(r, "dynamic layer"), "ref layer -1");
  EXPECT_EQ(Value(r, "added layer"), solo);
  EXPECT_EQ(Value(r, "moved has solo"), "0");
  EXPECT_EQ(Value(r, "moved has other"), "1");
  EXPECT_EQ(Value(r, "moved depth"), "200");
  EXPECT_EQ(Value(r, "moved layer"), other_);
  EXPECT_EQ(Value(r, "hud on ui"), "1");
  EXPECT_EQ(Value(r, "hud has"), "1");
  EXPECT_NE(Value(r, "hud layer"), "ref layer -1");
  EXPECT_EQ(Value(r, "back on ui"), "0");
  EXPECT_EQ(Value(r, "back depth"), "100");
  EXPECT_EQ(Value(r, "none layer"), "ref layer -1");
  EXPECT_EQ(Value(r, "none has solo"), "0");
  EXPECT_EQ(Value(r, "none depth"), "100");
  EXPECT_EQ(Value(r, "none on ui"), "0");
  EXPECT_EQ(Value(r, "missing layer"), "ref layer -1");
  EXPECT_TRUE(r.Has("caught: ") && r.Has("incorrect type (sprite) expecting a layer")) << r.Describe();
  EXPECT_EQ(Value(r, "refused layer"), "ref layer -1");
}

// fps_real is the rate the frame's own work would allow: for a light game far above the 60
// frames a second it is held to. Counted over the frames after the first whole second (when fps
// is first published), so that one slow frame on a loaded machine cannot fail it.
TEST(EndToEndInstanceLayers, FpsRealIsTheUnthrottledRate) {
  const std::string above = "push.v builtin.fps_real\npush.v builtin.fps\nset.gt.v.v\nbf notabove\n" +
                            SetSelf("above", Self("above") + N(1) + "add.v.v\n") + "notabove:\n";
  const std::string zero = "push.v builtin.fps_real\n" + N(0) + "set.le.v.v\nbf notzero\n" +
                           SetSelf("zero", Self("zero") + N(1) + "add.v.v\n") + "notzero:\n";
  // The first step comes before any frame has finished.
  const std::string step = "push.v self.frames\n" + N(1) + "add.v.v\npop.v.v self.frames\n" + "push.v self.frames\n" +
                           N(1) + "set.gt.v.v\nbf first\n" + zero + "first:\n" + "push.v self.frames\n" + N(70) +
                           "set.gt.v.v\nbf early\n" + above + "early:\nexit.i\n";
  const std::string report = Print("fps", "push.v builtin.fps\n") + Print("frames above", Self("above")) +
                             Print("frames at zero", Self("zero")) + Do(F("game_end", {})) + "exit.i\n";
  tools::GameSpec spec;
  spec.speed = 60;
  tools::GameObject o;
  o.name = "obj_rate";
  // The counters are set before step_end first adds to them. With alarm[0] at 100 and the count of
  // above starting after frame 70, some thirty frames are left to be counted.
  o.events = {e2e::Event("create", SetSelf("above", N(0)) + SetSelf("zero", N(0)) + SetSelf("frames", N(0)) +
                                       "push.d 100\npush.i 0\npop.v.d self.alarm[]\nexit.i\n"),
              e2e::Event("step_end", step), e2e::Event("alarm0", report)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm";
  room.speed = 60;
  room.instances = {tools::GameInstance{"obj_rate", 0, 0, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, 60);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_NE(Value(r, "fps"), "0") << r.Describe();
  EXPECT_EQ(Value(r, "frames at zero"), "0") << r.Describe();
  // One frame above fps is enough, while the zero count must stay at 0 over all the frames it
  // checks.
  EXPECT_NE(Value(r, "frames above"), "0") << r.Describe();
}

}  // namespace
