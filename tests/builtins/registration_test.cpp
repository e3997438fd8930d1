// Registration: group order and ids, aliases, registered counts as function-object lengths,
// placeholders that name themselves.
#include "builtins_test_util.h"
#include "debug/views/debug_views.h"

namespace btest {
namespace {

class RegistrationTest : public BuiltinsTest {};

// Only its place in the table matters. It takes up one id for the replacement test and is never
// called there.
void NotBuiltHere(RValue&, void*, void*, int32_t, RValue*) {}

TEST_F(RegistrationTest, GroupsFollowTheirNeighboursInOrder) {
  EXPECT_EQ(Id("is_bool"), Id("rectangle_in_circle") + 1);
  // Ids are handed out in order of registration, so a distance of 177 between first and last means
  // a group of 178 entries. Adding or dropping an entry in between breaks the sum.
  EXPECT_EQ(Id("weak_ref_any_alive"), Id("is_bool") + 177);
  const char* order[] = {"is_bool", "is_real", "is_numeric", "is_string", "is_array"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Id(order[i]), Id("is_bool") + i) << order[i];
  EXPECT_EQ(Id("array_length_1d"), Id("array_length") + 1);
  EXPECT_EQ(Id("string_foreach") + 1, Id("point_distance"));
  // Misc..: flexpanel first, then the 115 entries.
  EXPECT_EQ(Id("event_inherited"), Id("flexpanel_node_style_set_height") + 1);
  // First to last inclusive, this makes 66 flexpanel entries.
  EXPECT_EQ(Id("flexpanel_node_style_set_height"), Id("flexpanel_create_node") + 65);
  EXPECT_EQ(Id("extension_get_option_value"), Id("event_inherited") + 114);
  EXPECT_EQ(Id("show_debug_message"), Id("event_inherited") + 11);
}

// The layer built-ins close "Ruko..": nothing of "Multiplayer.." or after comes between them.
TEST_F(RegistrationTest, LayerBuiltinsCloseTheirGroup) {
  // A distance of 225 stands for 226 layer entries, and the next check expects the following id to
  // go straight to wallpaper_set_config.
  EXPECT_EQ(Id("layer_text_get_wrap"), Id("layer_get_id") + 225);
  EXPECT_EQ(Id("wallpaper_set_config"), Id("layer_text_get_wrap") + 1);
}

TEST_F(RegistrationTest, AliasesShareOneImplementation) {
  const std::pair<const char*, const char*> pairs[] = {
      {"randomise", "randomize"}, {"array_length", "array_length_1d"},
      {"dot_product_normalised", "dot_product_normalized"},
      {"dot_product_3d_normalised", "dot_product_3d_normalized"},
      {"struct_get", "variable_instance_get"}, {"struct_get", "variable_struct_get"},
      {"struct_remove", "variable_struct_remove"}, {"struct_names_count", "variable_instance_names_count"}};
  for (const auto& [a, b] : pairs) {
    // An unknown name has id -1, so a pair with both names missing is equal here and stops the
    // test before the table is read.
    ASSERT_NE(Id(a), Id(b)) << a;
    EXPECT_EQ(vm::Builtin_Get(Id(a))->function, vm::Builtin_Get(Id(b))->function) << a << " / " << b;
  }
  // The counter-check: if unrelated entries shared one function too, the loop above would prove
  // nothing.
  EXPECT_NE(vm::Builtin_Get(Id("struct_get"))->function, vm::Builtin_Get(Id("struct_set"))->function);
}

// The debug-view entries keep the graphics group's ids and counts and get their real bodies.
TEST_F(RegistrationTest, DebugViewEntriesCarryTheirBodies) {
  EXPECT_EQ(Id("is_keyboard_used_debug_overlay"), Id("ref_create") + 23);
  std::vector<vm::BuiltinFn> bodies;
  for (int32_t id = Id("ref_create"); id <= Id("is_keyboard_used_debug_overlay"); ++id) {
    const vm::BuiltinFunction* e = vm::Builtin_Get(id);
    // Each body is compared with all earlier ones. The shared one must turn up at dbg_color, which
    // means that dbg_colour has the lower id.
    for (vm::BuiltinFn other : bodies) {
      if (e->function == other) {
        EXPECT_STREQ(e->name, "dbg_color") << "only the colour pair shares a body";
      }
    }
    bodies.push_back(e->function);
  }
  EXPECT_EQ(vm::Builtin_Get(Id("dbg_colour"))->function, vm::Builtin_Get(Id("dbg_color"))->function);
  EXPECT_EQ(vm::Builtin_Get(Id("dbg_text"))->argCount, 1);
  EXPECT_EQ(vm::Builtin_Get(Id("dbg_same_line"))->argCount, 0);
  Call("dbg_view", {Str("v"), Bool(true)});
  Call("is_mouse_over_debug_overlay");
  EXPECT_EQ(LastError(), "") << "no stand-in answers";
  // Removes the view made above, so that it does not live on into later tests.
  DebugView_DeleteAll();
}

// The count given at registration becomes the "length" member of the function object, so changing
// a count also changes what scripts can read.
TEST_F(RegistrationTest, FunctionObjectsTakeTheRegisteredCountAsLength) {
  const std::pair<const char*, double> cases[] = {{"angle_difference", 2}, {"string_trim", 1}, {"game_get_speed", 2}};
  for (const auto& [name, length] : cases) {
    Val f = Call("method", {Undef(), Num(Id(name))});
    ASSERT_EQ(f.kind(), VALUE_OBJECT) << name;
    const RValue* len = f.v.obj->FindVarByName("length");
    ASSERT_NE(len, nullptr) << name;
    EXPECT_EQ(len->val, length) << name;
  }
}

TEST_F(RegistrationTest, FlexpanelRegistrationCanBeReplaced) {
  // A static local can be used in the lambda without a capture, so the lambda still converts to a
  // plain function pointer.
  static int calls = 0;
  Builtins_SetFlexpanelRegistration([] {
    ++calls;
    vm::FunctionAdd("test_flexpanel_owner", NotBuiltHere, 0);
  });
  // The table is emptied first, so that the groups register afresh with the replacement in place
  // of the usual flexpanel entries.
  vm::Builtin_Reset();
  BuiltinGroupsInit();
  // Put back before the checks, so that a failing one cannot leave the replacement installed for
  // other tests.
  Builtins_SetFlexpanelRegistration(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Id("flexpanel_create_node"), -1);
  EXPECT_EQ(Id("event_inherited"), Id("test_flexpanel_owner") + 1);
}

}  // namespace
}  // namespace btest
