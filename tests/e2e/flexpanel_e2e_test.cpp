// Flexpanel nodes through the real runner: handles in a game without UI layers, the tree errors a
// script catches, searches by name and hash, node data and laid-out positions.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "bcasm.h"
#include "e2e_harness.h"

namespace {

// Builds the assembly for one create event out of small string helpers, runs it in a real runner
// process and checks what it prints. Apart from the label pass and the test itself, the helpers
// return pieces of code text that nest: an expression leaves one variable value on the stack, and
// a statement leaves the stack as it found it. Script values that must last between statements are
// kept as variables of the single instance. Jump targets stay as named placeholders until the
// whole event is joined, because only then are their offsets known.
std::string S(const std::string& text) {
  std::string q;
  for (char c : text) q += c == '"' ? std::string("\\\"") : std::string(1, c);
  return "push.s \"" + q + "\"\nconv.s.v\n";
}
// std::to_string writes six decimals, so N(3) gives "push.d 3.000000" and anything finer is lost.
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
const std::string kUndefined = "push.v builtin.undefined\n";
// Takes the arguments in call order but emits them last to first, so the first one ends on top of
// the stack: F("f", {A, B}) gives B, A, then "call.i f, 2". Argument code with side effects
// therefore runs from right to left.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string V(const std::string& name) { return "push.v self." + name + "\n"; }
// Drops the value a call leaves behind; without this the stack would grow with each statement.
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label) + F("string", {value}) + "add.v.v\n"}));
}
// JSON text: braces would read as labels in the assembly, so "<" and ">" stand for them.
std::string Json(std::string text) {
  // The text must hold no "<" or ">" of its own, as those would also turn into braces at run time.
  for (char& c : text) c = c == '{' ? '<' : c == '}' ? '>' : c;
  return F("string_replace_all",
           {F("string_replace_all", {S(text), S("<"), F("chr", {N(123)})}), S(">"), F("chr", {N(125)})});
}
std::string Field(const std::string& st, const std::string& name) { return F("variable_struct_get", {st, S(name)}); }

// Replaces "{label}" with the label's byte offset in the assembled code ("{none}": -1).
std::string WithOffsets(std::string text) {
  // Offsets exist only after assembling, and placeholders cannot be assembled, so a copy with
  // zeros is assembled first. This relies on an instruction having the same size with 0 as with
  // the final offset.
  std::string zeroed = text;
  for (size_t at; (at = zeroed.find('{')) != std::string::npos;) zeroed.replace(at, zeroed.find('}', at) - at + 1, "0");
  tools::NameTable names(true);
  const tools::Assembly a = tools::Assemble(zeroed, names.Resolver());
  EXPECT_TRUE(a.ok) << a.error.ToString();
  for (size_t at; (at = text.find('{')) != std::string::npos;) {
    const size_t end = text.find('}', at);
    const std::string label = text.substr(at + 1, end - at - 1);
    const auto it = a.labels.find(label);
    // An unknown label also becomes -1 without a failure here, so a placeholder must match its
    // label exactly.
    text.replace(at, end - at + 1, label == "none" || it == a.labels.end() ? "-1" : std::to_string(it->second));
  }
  return text;
}

// try { body } catch (e) { show_debug_message("caught: " + e.message) }
std::string Try(const std::string& tag, const std::string& body) {
  // The tag keeps labels apart ("a" gives catcha and donea), so it must be unique within the
  // event. If the body throws nothing, the branch skips the handler and no "caught: " line
  // appears, which the test then notices.
  return "push.i.d {none}\nconv.i.v\npush.i.d {catch" + tag + "}\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
         "call.i @@try_unhook@@, 0\npopz.v\nb done" + tag + "\ncatch" + tag +
         ":\npop.v.v self.e\ncall.i @@finish_catch@@, 0\npopz.v\n"
         "push.s \"caught: \"\nconv.s.v\npush.v self.e\npush.v stacktop.message\nadd.v.v\n"
         "call.i show_debug_message, 1\npopz.v\ndone" + tag + ":\n";
}

TEST(EndToEndFlexpanel, HandlesTreeErrorsSearchDataAndLayout) {
  // The middle node has no name. It alone has exactly one child, so "unnamed 1" shows that hash 0
  // found it, while "leaf" is found only if the search goes below direct children.
  const std::string tree = R"({"name":"root","nodes":[{"nodes":[{"name":"leaf"}]},{"name":"second"}]})";
  // The inner node sits 10 from its parent, which sits 20 from the root: 10 relative, 20 + 10 = 30
  // absolute.
  const std::string laid =
      R"({"width":100,"height":100,"nodes":[{"positionType":"absolute","left":20,"width":50,"height":50,)"
      R"("nodes":[{"positionType":"absolute","left":10,"width":5,"height":5}]}]})";
  // Order matters: h0 has to be the first node created, as the first expected message contains its
  // number. The failed insert at index 3 leaves c without a parent and never laid out, which the
  // later is_nan check needs.
  const std::string create =
      Set("h0", F("flexpanel_create_node", {})) + Do(F("flexpanel_delete_node", {V("h0")})) +
      Try("a", Do(F("flexpanel_node_get_name", {V("h0")}))) +
      Try("b", Do(F("flexpanel_delete_node", {V("h0")}))) +
      Set("p", F("flexpanel_create_node", {})) + Set("a", F("flexpanel_create_node", {})) +
      Set("b", F("flexpanel_create_node", {})) + Set("c", F("flexpanel_create_node", {})) +
      Do(F("flexpanel_node_insert_child", {V("p"), V("a"), N(0)})) +
      Do(F("flexpanel_node_insert_child", {V("p"), V("b"), N(1)})) +
      Try("c", Do(F("flexpanel_node_insert_child", {V("p"), V("c"), N(3)}))) +
      Try("d", Do(F("flexpanel_node_insert_child", {V("c"), V("a"), N(0)}))) +
      Try("e", Do(F("flexpanel_node_remove_child", {V("a"), V("b")}))) +
      Try("f", Do(F("flexpanel_node_insert_child", {V("a"), V("p"), N(0)}))) +
      Set("t", F("flexpanel_create_node", {Json(tree)})) +
      Print("grandchild ", F("flexpanel_node_get_name", {F("flexpanel_node_get_child", {V("t"), S("leaf")})})) +
      Print("itself ", F("flexpanel_node_get_name", {F("flexpanel_node_get_child", {V("t"), S("root")})})) +
      Print("unnamed ", F("flexpanel_node_get_num_children", {F("flexpanel_node_get_child_hash", {V("t"), N(0)})})) +
      Print("by hash ", F("flexpanel_node_get_name", {F("flexpanel_node_get_child_hash",
                                                         {V("t"), F("variable_get_hash", {S("second")})})})) +
      Do(F("variable_struct_set", {F("flexpanel_node_get_data", {V("t")}), S("x"), N(5)})) +
      Print("data ", Field(F("flexpanel_node_get_data", {V("t")}), "x")) +
      Set("l", F("flexpanel_create_node", {Json(laid)})) +
      Do(F("flexpanel_calculate_layout", {V("l"), kUndefined, kUndefined, N(1)})) +
      Set("inner", F("flexpanel_node_get_child", {F("flexpanel_node_get_child", {V("l"), N(0)}), N(0)})) +
      Print("left ", Field(F("flexpanel_node_layout_get_position", {V("inner")}), "left")) +
      Print("absolute left ", Field(F("flexpanel_node_layout_get_position", {V("inner"), N(0)}), "left")) +
      Print("never ", F("is_nan", {Field(F("flexpanel_node_layout_get_position", {V("c")}), "width")})) +
      Print("struct ", F("json_stringify", {F("flexpanel_node_get_struct", {F("flexpanel_node_get_child", {V("t"), N(0)})})})) +
      Do(F("game_end", {})) + "exit.i\n";
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "obj";
  // Offsets count from the start of the event, so they are resolved once over the complete code,
  // not per block.
  o.events.push_back(e2e::Event("create", WithOffsets(create)));
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm";
  room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  spec.rooms.push_back(room);
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, 60);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  // The closing newline pins the end of a value, so that 100 cannot pass for 10.
  for (const char* line : {
           "caught: flexpanel_node_get_name argument 1 invalid reference to (flexpanel) - requested 0 max is 1",
           "caught: Flexpanel node has already been deleted",
           "caught: cannot insert child at index 3, only 2 children in this node",
           "caught: cannot insert child that is already added to another flexpanel node",
           "caught: flexpanel_node_remove_child() called with child which is not a direct child of root",
           "caught: cannot insert a flexpanel node into itself or its own subtree",
           "grandchild leaf\n", "itself root\n", "unnamed 1\n", "by hash second\n", "data 5\n", "left 10\n",
           "absolute left 30\n", "never 1\n",
           R"(struct {"nodes":[{"name":"leaf"}]})"})
    EXPECT_TRUE(r.Has(line)) << line << "\n" << r.Describe();
}

}  // namespace
