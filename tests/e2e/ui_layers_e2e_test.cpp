// UI layers through the real runner: a game whose data file carries GUI and view UI layers, played
// across rooms 0 -> 1 -> 0. The controller prints what the layer and flexpanel built-ins see of
// the layers' trees, elements and layout; the saved screen shows the laid-out sprites.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "bcasm.h"
#include "e2e_harness.h"
#include "script_compiler.h"
#include "uilr_writer.h"

namespace {

// Code that pushes text as a variant. Quotes are escaped so that they do not end the assembler's
// string early; a backslash in text is passed on as it stands.
std::string S(const std::string& text) {
  std::string q;
  for (char c : text) q += c == '"' ? std::string("\\\"") : std::string(1, c);
  return "push.s \"" + q + "\"\nconv.s.v\n";
}
// std::to_string writes six decimals, so N(2) becomes "push.d 2.000000" and finer fractions are
// lost.
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
// Joins the argument snippets from last to first, because the first argument has to be on top of
// the stack at the call: F("f", {a, b}) gives b, then a, then "call.i f, 2". Each argument must
// leave exactly one value; the call's own result stays on the stack for an enclosing F, Do or SetG
// to take.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string G(const std::string& name) { return "push.v global." + name + "\n"; }
// Makes a statement of an expression. Without the pop its result would stay on the stack beneath
// whatever runs next.
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string SetG(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
// The label is pushed before the converted value, so add.v.v puts it in front.
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label) + F("string", {value}) + "add.v.v\n"}));
}
// st is code and not a value, so a nested chain of Field, At and F runs again wherever it is
// pasted. FirstVisit stores the parts it needs repeatedly in globals through SetG.
std::string Field(const std::string& st, const std::string& name) { return F("variable_struct_get", {st, S(name)}); }
std::string At(const std::string& arr, int i) { return F("array_get", {arr, N(i)}); }
// JSON text: braces would read as labels in the assembly, so "<" and ">" stand for them.
std::string Json(std::string text) {
  // The braces come back at run time through chr(123) and chr(125). WithOffsets would also take a
  // literal brace for the start of a label reference. In exchange, the JSON passed in cannot
  // contain "<" or ">" of its own.
  for (char& c : text) c = c == '{' ? '<' : c == '}' ? '>' : c;
  return F("string_replace_all",
           {F("string_replace_all", {S(text), S("<"), F("chr", {N(123)})}), S(">"), F("chr", {N(125)})});
}

// Replaces "{label}" with the label's byte offset in the assembled code ("{none}": -1).
std::string WithOffsets(std::string text) {
  // Assembles twice over: with every reference set to 0 the text can be assembled once to learn
  // where the labels lie, then the real offsets go into the untouched text. This holds as long as
  // a different number in a reference does not change the length of its instruction.
  std::string zeroed = text;
  for (size_t at; (at = zeroed.find('{')) != std::string::npos;) zeroed.replace(at, zeroed.find('}', at) - at + 1, "0");
  tools::NameTable names(true);
  const tools::Assembly a = tools::Assemble(zeroed, names.Resolver());
  EXPECT_TRUE(a.ok) << a.error.ToString();
  for (size_t at; (at = text.find('{')) != std::string::npos;) {
    const size_t end = text.find('}', at);
    const std::string label = text.substr(at + 1, end - at - 1);
    const auto it = a.labels.find(label);
    // Both "none" and a label the assembler did not report become -1.
    text.replace(at, end - at + 1, label == "none" || it == a.labels.end() ? "-1" : std::to_string(it->second));
  }
  return text;
}

// try { body } catch (e) { show_debug_message("caught: " + e.message) }
std::string Try(const std::string& tag, const std::string& body) {
  // The handler offset is pushed last and so is the hook's first argument; the -1 is its second. A
  // body that throws continues at the catch label with the exception on the stack, and one that
  // does not unhooks and jumps past it, printing nothing. The tag goes into the label names, so
  // two Try blocks in one event need different tags.
  return "push.i.d {none}\nconv.i.v\npush.i.d {catch" + tag + "}\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
         "call.i @@try_unhook@@, 0\npopz.v\nb done" + tag + "\ncatch" + tag +
         ":\npop.v.v self.e\ncall.i @@finish_catch@@, 0\npopz.v\n"
         "push.s \"caught: \"\nconv.s.v\npush.v self.e\npush.v stacktop.message\nadd.v.v\n"
         "call.i show_debug_message, 1\npopz.v\ndone" + tag + ":\n";
}

// Stores the lowest byte of rgba first, so 0xFF0000FF becomes the bytes FF 00 00 FF, an opaque red
// pixel.
tools::GameImage Solid(int w, int h, uint32_t rgba) {
  tools::GameImage img;
  img.width = w;
  img.height = h;
  for (int i = 0; i < w * h; ++i)
    for (int k = 0; k < 4; ++k) img.rgba.push_back(uint8_t(rgba >> (8 * k)));
  return img;
}

// Objects: 0 obj_ui (placed by the UI layer), 1 obj_ctl (room 0), 2 obj_hop (room 1).
// Sprites: 0 spr_dot (4 x 4 red), 1 spr_bar (32 x 16 green).
std::vector<tools::UilrLayer> Layers() {
  // The order of the children matters to the checks: elements are numbered in tens through the
  // tree, so the instance gets 10, the panel's sprite 20 and the text 30. The bogus node between
  // them takes no number.
  tools::UilrLayer ui;
  ui.name = "UI";
  ui.kind = 1;
  tools::UilrNode panel = tools::UilrFlexNode({tools::UilrSprite(0)});
  panel.name = "panel";
  panel.width = tools::UilrPoints(100);
  panel.height = tools::UilrPoints(50);
  // In the 100 x 50 panel this puts the sprite at (50, 25).
  panel.children[0].flex.anchor = 4;  // MiddleCentre
  tools::UilrNode text = tools::UilrText(-1, "hi");
  text.type = 6;
  tools::UilrNode bogus;
  // A type the runner does not accept here: it logs "Unexpected node type 2 in UILR chunk" and
  // carries on with the text that follows.
  bogus.type = 2;
  ui.children = {tools::UilrInstance(0), panel, bogus, text};

  tools::UilrLayer corner;
  corner.name = "Corner";
  corner.style.alignItems = 1;  // flex-start: the leaf keeps its measured width
  tools::UilrNode box = tools::UilrFlexNode({tools::UilrSprite(0)});
  box.width = tools::UilrPoints(100);
  box.height = tools::UilrPoints(50);
  // The expected position is (99, 49), the last pixel inside the 100 x 50 box, and not (100, 50).
  box.children[0].flex.anchor = 8;  // BottomRight
  // Has no size of its own, so layout measures it from spr_bar and it comes out 32 x 16.
  tools::UilrNode leaf = tools::UilrFlexNode({tools::UilrSprite(1)});
  leaf.name = "leaf";
  corner.children = {box, leaf};

  tools::UilrLayer view;
  view.name = "View";
  view.kind = 2;
  view.children = {tools::UilrText(-1, "view")};

  // It takes up no depth either: View, before it, has depth 3 and Hidden, after it, has depth 4.
  tools::UilrLayer sprite5;  // an entry whose record is no UI layer
  sprite5.name = "not a layer";
  sprite5.recordType = 5;

  tools::UilrLayer hidden;
  hidden.name = "Hidden";
  hidden.visible = false;
  tools::UilrNode hiddenPanel = tools::UilrFlexNode({tools::UilrSprite(0)});
  hiddenPanel.width = tools::UilrPoints(10);
  hiddenPanel.height = tools::UilrPoints(10);
  // The instance is there to show that a hidden layer's instances are deactivated: it is missing
  // from the first instance count and part of the later one.
  hidden.children = {hiddenPanel, tools::UilrInstance(0)};

  tools::UilrLayer twin = ui;  // same name, found second
  // Without children the twin can be told apart: a lookup of "UI" that found it would report 0
  // elements where the test expects 2.
  twin.children = {};
  return {ui, corner, view, sprite5, hidden, twin};
}

std::string Node(const std::string& layer) { return F("layer_get_flexpanel_node", {S(layer)}); }
std::string StructOf(const std::string& node) { return F("flexpanel_node_get_struct", {node}); }
std::string Elements(const std::string& st) { return Field(st, "layerElements"); }
std::string ChildStruct(const std::string& st, int i) { return At(Field(st, "nodes"), i); }
// Reads one key of the node's computed layout, as opposed to the sizes set on the node.
std::string Pos(const std::string& node, const std::string& key) {
  return Field(F("flexpanel_node_layout_get_position", {node}), key);
}

// Builds the Create code for the first stay in room 0. Its parts depend on their order: the layer
// is inspected as loaded, then Hidden is shown, then a script-made node joins UI and the layer is
// shifted.
std::string FirstVisit() {
  // The existence of global.v is what kCreate tests to tell the second visit from the first; f
  // counts Steps for kStep and kDrawGuiEnd.
  std::string c = SetG("v", N(1)) + SetG("f", N(0)) + SetG("s", StructOf(Node("UI")));
  // The root's layerElements holds just the instance and the text. The panel's sprite belongs to a
  // child node, so it is reached through nodes[0] below.
  for (int i = 0; i < 2; ++i) {
    const std::string e = At(Elements(G("s")), i);
    c += Print("ui element " + std::to_string(i) + " ", Field(e, "type")) +
         Print("ui order " + std::to_string(i) + " ", Field(e, "elementOrder"));
  }
  const std::string panelSprite = At(Elements(ChildStruct(G("s"), 0)), 0);
  c += Print("panel element ", Field(panelSprite, "type")) + Print("panel order ", Field(panelSprite, "elementOrder"));
  // Kept in a global because kStep looks the sprite up again in a later event.
  c += SetG("panelSprite", Field(panelSprite, "elementId"));
  const std::string panel = F("flexpanel_node_get_child", {Node("UI"), S("panel")});
  for (const char* k : {"left", "top", "width", "height"}) c += Print(std::string("panel ") + k + " ", Pos(panel, k));
  c += Print("middle x ", F("layer_sprite_get_x", {G("panelSprite")})) +
       Print("middle y ", F("layer_sprite_get_y", {G("panelSprite")}));
  const std::string cornerSprite = Field(At(Elements(ChildStruct(StructOf(Node("Corner")), 0)), 0), "elementId");
  c += SetG("cornerSprite", cornerSprite) + Print("corner x ", F("layer_sprite_get_x", {G("cornerSprite")})) +
       Print("corner y ", F("layer_sprite_get_y", {G("cornerSprite")}));
  const std::string leaf = F("flexpanel_node_get_child", {Node("Corner"), S("leaf")});
  c += Print("leaf width ", Pos(leaf, "width")) + Print("leaf height ", Pos(leaf, "height"));
  c += Print("view first order ", Field(At(Elements(StructOf(Node("View"))), 0), "elementOrder"));
  for (const char* l : {"UI", "Corner", "View", "Hidden"})
    c += Print(std::string("depth ") + l + " ", F("layer_get_depth", {S(l)}));
  // At this point one obj_ui counts, the one on UI.
  c += Print("hidden visible ", F("layer_get_visible", {S("Hidden")})) +
       Print("hidden elements ", F("array_length", {F("layer_get_all_elements", {S("Hidden")})})) +
       Print("ui instances ", F("instance_number", {N(0)}));  // the hidden layer's is deactivated
  c += Print("first of two ", F("array_length", {Elements(StructOf(Node("UI")))}));
  // Layer names are matched with case, so "ui" finds nothing and the check prints 1.
  c += Print("other case ", F("is_undefined", {Node("ui")}));
  // Showing the hidden layer lays it out at once.
  const std::string hiddenSprite = Field(At(Elements(ChildStruct(StructOf(Node("Hidden")), 0)), 0), "elementId");
  c += SetG("hiddenSprite", hiddenSprite) + Print("hidden before ", Pos(F("flexpanel_node_get_child", {Node("Hidden"), N(0)}), "width"));
  // The width is read in the same event, with no frame in between, and must already be 10. Showing
  // the layer also brings back its instance, which the "joined instances" count relies on.
  c += Do(F("layer_set_visible", {S("Hidden"), N(1)})) +
       Print("hidden after ", Pos(F("flexpanel_node_get_child", {Node("Hidden"), N(0)}), "width"));
  // Element data from scripts.
  c += Try("a", Do(F("flexpanel_create_node", {Json(R"({"layerElements":[{"type":"sprite"}]})")})));
  // The type is spelled right this time, so the check gets as far as the missing sprite index.
  c += Try("b", Do(F("flexpanel_create_node", {Json(R"({"layerElements":[{"type":"Sprite"}]})")})));
  // Scripts must give the anchor by name. The number 4, which the data file uses for the same
  // anchor, is refused.
  c += Try("c", Do(F("flexpanel_create_node", {Json(R"({"layerElements":[{"type":"Sprite","spriteIndex":0,"flexAnchor":4}]})")})));
  c += Try("d", Do(F("flexpanel_create_node", {Json(R"({"layerElements":[{"type":"Sprite","spriteIndex":0,"bogus":1}]})")})));
  c += Try("e", Do(F("flexpanel_create_node", {Json(R"({"layerElements":[7]})")})));
  // The valid case: the instance leaves out its image index, which reads back as 1, and the
  // anchor's name reads back as a name. The elements have id -1 until their node is part of a
  // layer.
  c += SetG("made", F("flexpanel_create_node",
                     {Json(R"({"layerElements":[{"type":"Instance","instanceObjectIndex":0},)"
                           R"({"type":"Sprite","spriteIndex":0,"spriteColour":-1,"flexAnchor":"MiddleCentre"}]})")}));
  const std::string made = Elements(StructOf(G("made")));
  c += Print("instance image index ", Field(At(made, 0), "instanceImageIndex")) +
       Print("sprite colour ", Field(At(made, 1), "spriteColour")) +
       Print("sprite anchor ", Field(At(made, 1), "flexAnchor")) +
       Print("not live ", Field(At(made, 1), "elementId"));
  // Joining the UI layer makes the elements live, with events, and lays the layer out.
  c += Do(F("flexpanel_node_insert_child", {Node("UI"), G("made"), N(0)}));
  // Read again after the insertion, since the element ids are assigned when the node joins the
  // layer.
  c += SetG("joined", Elements(StructOf(G("made"))));
  // Three instances: UI's own, the one on the now visible Hidden layer and the one just inserted.
  c += Print("joined live ", F("layer_sprite_exists", {S("UI"), Field(At(G("joined"), 1), "elementId")})) +
       Print("joined instances ", F("instance_number", {N(0)}));
  // Together with the insertion this moves the panel's sprite to x = 10 + 50 = 60 and y = 20 + 4 +
  // 25 = 49, the 4 being the height of the new node above the panel. kStep prints both.
  c += Do(F("layer_x", {S("UI"), N(10)})) + Do(F("layer_y", {S("UI"), N(20)})) +
       Print("layer x ", F("layer_get_x", {S("UI")}));
  return c;
}

// The whole event goes through WithOffsets in one piece, because the catch offsets inside
// FirstVisit count from the start of the event's code. On the second visit global.v exists, so the
// code prints what outlived the room changes and ends the game.
const std::string kCreate = WithOffsets(
    F("variable_global_exists", {S("v")}) + "conv.v.b\nbt second\n" + FirstVisit() + "b end\nsecond:\n" +
    Print("back ui instances ", F("instance_number", {N(0)})) + Print("back depth ", F("layer_get_depth", {S("UI")})) +
    Print("back elements ", F("array_length", {Elements(StructOf(Node("UI")))})) + Do(F("game_end", {})) +
    "end:\nexit.i\n");

// Acts on the second Step alone. FirstVisit is the one place that resets f, so coming back to room
// 0 does not print these lines again.
const std::string kStep = SetG("f", G("f") + N(1) + "add.v.v\n") + G("f") + N(2) + "set.eq.v.v\nbf skip\n" +
                          Print("shifted x ", F("layer_sprite_get_x", {G("panelSprite")})) +
                          Print("shifted y ", F("layer_sprite_get_y", {G("panelSprite")})) + "skip:\nexit.i\n";

// Runs after the frame's drawing, so the picture shows the shifted layout. The save has to come
// before the room change, which takes the layer's scene away.
const std::string kDrawGuiEnd = G("f") + N(2) + "set.eq.v.v\nbf done\n" + Do(F("screen_save", {S("shot.png")})) +
                                Do(F("room_goto", {N(1)})) + "done:\nexit.i\n";

TEST(EndToEndUILayers, LayersElementsLayoutAndRooms) {
  tools::GameSpec spec;
  // Window and room have the same size, so the checks can use layout positions directly as pixels
  // of the screenshot.
  spec.window_width = 1280;
  spec.window_height = 720;
  for (const auto& [name, image] : {std::pair{"spr_dot", Solid(4, 4, 0xFF0000FF)}, {"spr_bar", Solid(32, 16, 0xFF00FF00)}}) {
    tools::GameSprite sprite;
    sprite.name = name;
    sprite.frames = {image};
    spec.sprites.push_back(sprite);
  }
  tools::GameObject ui;
  ui.name = "obj_ui";
  // Prints one line per Create, which lets the test count how many placed or inserted instances
  // ran it.
  ui.events.push_back(e2e::Event("create", e2e::PrintText("ui create") + "exit.i\n"));
  tools::GameObject ctl;
  ctl.name = "obj_ctl";
  ctl.events.push_back(e2e::Event("create", kCreate));
  ctl.events.push_back(e2e::Event("step", kStep));
  ctl.events.push_back(e2e::Event("draw_gui_end", kDrawGuiEnd));
  tools::GameObject hop;
  hop.name = "obj_hop";
  // Sends the game straight back to room 0, whose new obj_ctl then takes the second-visit branch.
  hop.events.push_back(e2e::Event("create", Do(F("room_goto", {N(0)})) + "exit.i\n"));
  // The position in this list is the object index that UilrInstance(0), instanceObjectIndex and
  // instance_number(0) refer to.
  spec.objects = {ui, ctl, hop};
  tools::GameRoom rm0;
  rm0.name = "rm0";
  rm0.width = 1280;
  rm0.height = 720;
  rm0.instances.push_back(tools::GameInstance{"obj_ctl", 0, 0, {}});
  tools::GameRoom rm1 = rm0;
  rm1.name = "rm1";
  rm1.instances = {tools::GameInstance{"obj_hop", 0, 0, {}}};
  spec.rooms = {rm0, rm1};
  spec.extra_chunks = [](tools::DataFileWriter& w) { tools::WriteUilrChunk(w, Layers()); };

  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, 60);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  for (const char* line : {
           "Unexpected node type 2 in UILR chunk\n",
           "ui element 0 Instance\n", "ui order 0 10\n", "ui element 1 Text\n", "ui order 1 30\n",
           "panel element Sprite\n", "panel order 20\n",
           "panel left 0\n", "panel top 0\n", "panel width 100\n", "panel height 50\n",
           "middle x 50\n", "middle y 25\n", "corner x 99\n", "corner y 49\n",
           "leaf width 32\n", "leaf height 16\n", "view first order 10\n",
           "depth UI 1\n", "depth Corner 2\n", "depth View 3\n", "depth Hidden 4\n",
           "hidden visible 0\n", "hidden elements 2\n", "ui instances 1\n", "first of two 2\n", "other case 1\n",
           "hidden after 10\n",
           "caught: Unknown layer element type 'sprite' in flexpanel element data",
           "caught: Required key 'spriteIndex' missing in flexpanel struct",
           "caught: Invalid enum constant '4' in flexpanel struct",
           "caught: Unknown property 'bogus' in flexpanel element data",
           "caught: 'layerElements' items in flexpanel element data must be structs",
           "instance image index 1\n", "sprite colour -1\n", "sprite anchor MiddleCentre\n", "not live -1\n",
           "joined live 1\n", "joined instances 3\n", "ui create\n", "layer x 10\n",
           "shifted x 60\n", "shifted y 49\n",
           "back ui instances 3\n", "back depth 1\n", "back elements 2\n"})
    EXPECT_TRUE(r.Has(line)) << line << "\n" << r.Describe();
  // The UI layers' own instances run no Create at the first room start: the one line is the
  // script-inserted instance's.
  EXPECT_EQ(r.LinesWith("ui create").size(), 1u) << r.Describe();

  test_support::Image shot;
  const std::string path = r.SavedFile("shot.png");
  ASSERT_FALSE(path.empty()) << r.Describe();
  ASSERT_TRUE(e2e::ReadPng(path, &shot));
  // The mask drops alpha, and red is the lowest byte. The probe lies one pixel inside the 4 x 4
  // sprite, which covers 99 to 102 across and 49 to 52 down.
  EXPECT_EQ(shot.At(100, 50) & 0xFFFFFF, 0x0000FFu) << "the corner sprite at (99, 49)";
  // Shifted by (10, 20), below the 4-high node the script inserted first.
  EXPECT_EQ(shot.At(61, 50) & 0xFFFFFF, 0x0000FFu) << "the panel sprite moved to (60, 49)";
  // One pixel inside the sprite's old place at (50, 25).
  EXPECT_NE(shot.At(51, 26) & 0xFFFFFF, 0x0000FFu) << "nothing left where it was before the shift";
}

// A UI layer heads the room's layer list whatever its depth: instances made at a depth no layer has
// must still share the one dynamic layer made for the first of them, not get one each.
TEST(EndToEndUILayers, InstancesAtADepthShareOneLayerBesideAUILayer) {
  // Depth 1 is also the UI layer's depth, so the search for a layer to reuse meets that one first.
  // If each instance got its own layer, the id from layer_create would be past 16000 and not below
  // 10.
  const tools::ScriptProgram program = tools::CompileScripts(R"(
    for (var i = 0; i < 16000; i++) instance_create_depth(0, 0, 0, 1);
    // Every layer made takes a layer id: the next one tells how many were made.
    show_debug_message("few layer ids taken " + string(real(layer_create(100)) < 10));
    show_debug_message("ui depth " + string(layer_get_depth("UI")));
    show_debug_message("instances " + string(instance_number(1)));
  )");
  ASSERT_TRUE(program.ok) << program.Error();
  tools::GameSpec spec = tools::ScriptGame(program, "ui_depth");
  // The order fixes the indices: the script creates object 1, obj_dot, and the UI layer places
  // object 2, obj_ui. The count of 16000 therefore leaves out the layer's own instance.
  for (const char* name : {"obj_dot", "obj_ui"}) {
    tools::GameObject o;
    o.name = name;
    spec.objects.push_back(o);
  }
  tools::UilrLayer ui;
  ui.name = "UI";
  ui.kind = 2;
  ui.children = {tools::UilrInstance(2)};
  spec.extra_chunks = [ui](tools::DataFileWriter& w) { tools::WriteUilrChunk(w, {ui}); };
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, 120);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  for (const char* line : {"few layer ids taken 1\n", "ui depth 1\n", "instances 16000\n"})
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
}

}  // namespace
