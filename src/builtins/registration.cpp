// The two group registrations, the flexpanel stand-in and the placeholder body.
#include <cstdint>

#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "builtins/registration_lists_internal.h"
#include "vm/errors.h"
#include "vm/hooks.h"

namespace builtins {

#define BUILTINS_DECLARE(name, fn, argc) void fn(RValue&, void*, void*, int32_t, RValue*);
BUILTINS_MATH_LIST(BUILTINS_DECLARE)
BUILTINS_MISC_LIST(BUILTINS_DECLARE)
#undef BUILTINS_DECLARE

void MethodForVM(RValue* result, void* self, void* other, int32_t argc, RValue* args);

namespace {

#define BUILTINS_ENTRY(name, fn, argc) {name, fn, argc},
constexpr Entry kMath[] = {BUILTINS_MATH_LIST(BUILTINS_ENTRY)};
constexpr Entry kMisc[] = {BUILTINS_MISC_LIST(BUILTINS_ENTRY)};
#undef BUILTINS_ENTRY
static_assert(sizeof(kMath) / sizeof(kMath[0]) == 178, "the Math.. group holds 178 entries");
static_assert(sizeof(kMisc) / sizeof(kMisc[0]) == 115, "the Misc.. group holds 115 entries after flexpanel");

// The flexpanel built-ins: tree, data and layout first, then the style getters and setters.
constexpr Entry kFlexpanel[] = {
    {"flexpanel_create_node", NotBuilt, -1},
    {"flexpanel_delete_node", NotBuilt, -1},
    {"flexpanel_node_insert_child", NotBuilt, 3},
    {"flexpanel_node_remove_child", NotBuilt, 2},
    {"flexpanel_node_remove_all_children", NotBuilt, 1},
    {"flexpanel_node_get_num_children", NotBuilt, 1},
    {"flexpanel_node_get_child", NotBuilt, 2},
    {"flexpanel_node_get_child_hash", NotBuilt, 2},
    {"flexpanel_node_get_struct", NotBuilt, 1},
    {"flexpanel_node_get_parent", NotBuilt, 1},
    {"flexpanel_node_get_name", NotBuilt, 1},
    {"flexpanel_node_set_name", NotBuilt, 2},
    {"flexpanel_node_get_data", NotBuilt, 1},
    {"flexpanel_node_set_data", NotBuilt, 2},
    {"flexpanel_calculate_layout", NotBuilt, 4},
    {"flexpanel_node_layout_get_position", NotBuilt, -1},
    {"flexpanel_node_style_get_align_content", NotBuilt, 1},
    {"flexpanel_node_style_get_align_items", NotBuilt, 1},
    {"flexpanel_node_style_get_align_self", NotBuilt, 1},
    {"flexpanel_node_style_get_aspect_ratio", NotBuilt, 1},
    {"flexpanel_node_style_get_display", NotBuilt, 1},
    {"flexpanel_node_style_get_flex", NotBuilt, 1},
    {"flexpanel_node_style_get_flex_grow", NotBuilt, 1},
    {"flexpanel_node_style_get_flex_shrink", NotBuilt, 1},
    {"flexpanel_node_style_get_flex_basis", NotBuilt, 1},
    {"flexpanel_node_style_get_flex_direction", NotBuilt, 1},
    {"flexpanel_node_style_get_flex_wrap", NotBuilt, 1},
    {"flexpanel_node_style_get_gap", NotBuilt, 2},
    {"flexpanel_node_style_get_position", NotBuilt, 2},
    {"flexpanel_node_style_get_justify_content", NotBuilt, 1},
    {"flexpanel_node_style_get_direction", NotBuilt, 1},
    {"flexpanel_node_style_get_margin", NotBuilt, 2},
    {"flexpanel_node_style_get_padding", NotBuilt, 2},
    {"flexpanel_node_style_get_border", NotBuilt, 2},
    {"flexpanel_node_style_get_position_type", NotBuilt, 1},
    {"flexpanel_node_style_get_min_width", NotBuilt, 1},
    {"flexpanel_node_style_get_max_width", NotBuilt, 1},
    {"flexpanel_node_style_get_min_height", NotBuilt, 1},
    {"flexpanel_node_style_get_max_height", NotBuilt, 1},
    {"flexpanel_node_style_get_width", NotBuilt, 1},
    {"flexpanel_node_style_get_height", NotBuilt, 1},
    {"flexpanel_node_style_set_align_content", NotBuilt, 2},
    {"flexpanel_node_style_set_align_items", NotBuilt, 2},
    {"flexpanel_node_style_set_align_self", NotBuilt, 2},
    {"flexpanel_node_style_set_aspect_ratio", NotBuilt, 2},
    {"flexpanel_node_style_set_display", NotBuilt, 2},
    {"flexpanel_node_style_set_flex", NotBuilt, 2},
    {"flexpanel_node_style_set_flex_grow", NotBuilt, 2},
    {"flexpanel_node_style_set_flex_shrink", NotBuilt, 2},
    {"flexpanel_node_style_set_flex_basis", NotBuilt, 3},
    {"flexpanel_node_style_set_flex_direction", NotBuilt, 2},
    {"flexpanel_node_style_set_flex_wrap", NotBuilt, 2},
    {"flexpanel_node_style_set_gap", NotBuilt, 3},
    {"flexpanel_node_style_set_position", NotBuilt, 4},
    {"flexpanel_node_style_set_justify_content", NotBuilt, 2},
    {"flexpanel_node_style_set_direction", NotBuilt, 2},
    {"flexpanel_node_style_set_margin", NotBuilt, 3},
    {"flexpanel_node_style_set_padding", NotBuilt, 3},
    {"flexpanel_node_style_set_border", NotBuilt, 3},
    {"flexpanel_node_style_set_position_type", NotBuilt, 2},
    {"flexpanel_node_style_set_min_width", NotBuilt, 3},
    {"flexpanel_node_style_set_max_width", NotBuilt, 3},
    {"flexpanel_node_style_set_min_height", NotBuilt, 3},
    {"flexpanel_node_style_set_max_height", NotBuilt, 3},
    {"flexpanel_node_style_set_width", NotBuilt, 3},
    {"flexpanel_node_style_set_height", NotBuilt, 3},
};
static_assert(sizeof(kFlexpanel) / sizeof(kFlexpanel[0]) == 66, "66 flexpanel built-ins");

void RegisterFlexpanelPlaceholders() {
  for (const Entry& e : kFlexpanel) vm::FunctionAdd(e.name, e.fn, e.argc);
}

void (*g_FlexpanelRegistration)() = RegisterFlexpanelPlaceholders;

}  // namespace

void NotBuilt(RValue&, void*, void*, int32_t, RValue*) {
  vm::RuntimeError("%s is not available in this runner yet", CurrentName());
}

const char* CurrentName() {
  const vm::BuiltinFunction* b = vm::Builtin_Current();
  return b && b->name ? b->name : "Unknown Function";
}

void RegisterMath() {
  for (const Entry& e : kMath) vm::FunctionAdd(e.name, e.fn, e.argc);
}

void RegisterMisc() {
  g_FlexpanelRegistration();
  for (const Entry& e : kMisc) vm::FunctionAdd(e.name, e.fn, e.argc);
}

}  // namespace builtins

void Function_Math_Init() {
  builtins::RegisterMath();
  vm::VM_Hooks().method = builtins::MethodForVM;
}
void Function_Misc_Init() { builtins::RegisterMisc(); }

void Builtins_SetFlexpanelRegistration(void (*registration)()) {
  builtins::g_FlexpanelRegistration = registration ? registration : builtins::RegisterFlexpanelPlaceholders;
}

void Builtins_ResetMethods();
void Builtins_ResetText();

void Builtins_Reset() {
  Builtins_ResetMethods();
  Builtins_ResetText();
}
