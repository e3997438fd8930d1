// The "Resource.." group: 192 entries in a fixed order (a built-in's position is its function id).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/resource/resource_internal.h"
#include "core/asset_names.h"
#include "vm/value_text.h"

namespace resource {

// Body hands this out for both spellings of room_set_background_color; such a call changes nothing
// in the room and answers the number 0.
void F_NoOp(RValue& result, void*, void*, int32_t, RValue*) { SetReal(result, 0); }

// The finders below each take a built-in's name, and Body takes a null answer to mean that the
// next one should be asked. RoomBuiltin, for one, compares the name with the rows of its own
// table.
vm::BuiltinFn ScriptTimelineBuiltin(const char* name);
vm::BuiltinFn ObjectBuiltin(const char* name);
vm::BuiltinFn PathBuiltin(const char* name);
vm::BuiltinFn RoomBuiltin(const char* name);
vm::BuiltinFn FontBuiltin(const char* name);
vm::BuiltinFn TagBuiltin(const char* name);
vm::BuiltinFn FxBuiltin(const char* name);
vm::BuiltinFn CurveBuiltin(const char* name);
void CurveBuiltins_Install();
vm::BuiltinFn SequenceBuiltin(const char* name);
vm::BuiltinFn SpriteRuntimeBuiltin(const char* name);
void SequenceBuiltins_Install();
vm::BuiltinFn TextureBuiltin(const char* name);
vm::BuiltinFn SpriteResidencyBuiltin(const char* name);
void TextureBuiltins_Install();
// Adds the asset look-up entries, which take positions 150 to 152 between the two tables here.
void AssetBuiltins_Register();

namespace {

// One row: the name scripts use and the argument count, which goes to vm::FunctionAdd unchanged.
// Some rows, such as script_execute and texturegroup_load, carry -1 in place of a count.
struct Entry {
  const char* name;
  int32_t argc;
};

// Entries 1-149 (before the asset look-ups).
constexpr Entry kHead[] = {
    {"sprite_exists", 1}, {"sprite_get_name", 1}, {"sprite_get_number", 1}, {"sprite_get_width", 1},
    {"sprite_get_height", 1}, {"sprite_get_xoffset", 1}, {"sprite_get_yoffset", 1}, {"sprite_get_bbox_mode", 1},
    {"sprite_get_bbox_left", 1}, {"sprite_get_bbox_right", 1}, {"sprite_get_bbox_top", 1},
    {"sprite_get_bbox_bottom", 1}, {"sprite_collision_mask", 9},
    {"sprite_set_cache_size", 2}, {"sprite_set_cache_size_ext", 3}, {"font_set_cache_size", 2}, {"sprite_get_tpe", 2},
    {"sprite_set_offset", 3}, {"sprite_set_bbox_mode", 2}, {"sprite_set_bbox", 5},
    {"sprite_set_alpha_from_sprite", 2},
    {"sprite_add", 6}, {"sprite_add_ext", 5},
    {"sprite_create_from_surface", 9}, {"sprite_add_from_surface", 8},
    {"sprite_replace", 7},
    {"sprite_save_strip", 2},
    {"sprite_delete", 1}, {"sprite_duplicate", 1}, {"sprite_assign", 2}, {"sprite_merge", 2},
    {"sprite_save", 3},
    {"sprite_prefetch", 1}, {"sprite_prefetch_multi", 1}, {"sprite_flush", 1}, {"sprite_flush_multi", 1},
    {"sprite_set_speed", 3}, {"sprite_get_speed_type", 1}, {"sprite_get_speed", 1}, {"sprite_get_nineslice", 1},
    {"sprite_set_nineslice", 2}, {"sprite_nineslice_create", 0},
    {"texture_is_ready", 1}, {"texture_prefetch", 1}, {"texture_flush", 1}, {"texturegroup_get_textures", 1},
    {"texturegroup_get_sprites", 1}, {"texturegroup_get_fonts", 1}, {"texturegroup_get_tilesets", 1},
    {"texturegroup_get_names", 0}, {"texturegroup_load", -1}, {"texturegroup_unload", 1},
    {"texturegroup_get_status", 1}, {"texturegroup_set_mode", -1}, {"texture_debug_messages", 1},
    {"font_exists", 1}, {"font_get_name", 1}, {"font_get_fontname", 1}, {"font_get_size", 1}, {"font_get_bold", 1},
    {"font_get_italic", 1}, {"font_get_first", 1}, {"font_get_last", 1}, {"font_add_enable_aa", 1},
    {"font_add_get_enable_aa", 0}, {"font_add", 6}, {"font_add_sprite", 4}, {"font_add_sprite_ext", 4},
    {"font_replace_sprite", 5}, {"font_replace_sprite_ext", 5}, {"font_delete", 1},
    {"script_exists", 1}, {"script_get_name", 1}, {"script_execute", -1}, {"script_execute_ext", -1},
    {"path_exists", 1}, {"path_get_name", 1}, {"path_get_length", 1}, {"path_get_kind", 1}, {"path_get_closed", 1},
    {"path_get_precision", 1}, {"path_get_number", 1}, {"path_get_point_x", 2}, {"path_get_point_y", 2},
    {"path_get_point_speed", 2}, {"path_get_x", 2}, {"path_get_y", 2}, {"path_get_speed", 2}, {"path_set_kind", 2},
    {"path_set_closed", 2}, {"path_set_precision", 2}, {"path_add", 0}, {"path_duplicate", 1}, {"path_assign", 2},
    {"path_append", 2}, {"path_delete", 1}, {"path_add_point", 4}, {"path_insert_point", 5},
    {"path_change_point", 5}, {"path_delete_point", 2}, {"path_clear_points", 1}, {"path_reverse", 1},
    {"path_mirror", 1}, {"path_flip", 1}, {"path_rotate", 2}, {"path_rescale", 3}, {"path_shift", 3},
    {"timeline_exists", 1}, {"timeline_get_name", 1}, {"timeline_add", 0}, {"timeline_delete", 1},
    {"timeline_moment_clear", 2}, {"timeline_clear", 1}, {"timeline_moment_add_script", 3}, {"timeline_size", 1},
    {"timeline_max_moment", 1},
    {"object_exists", 1}, {"object_get_name", 1}, {"object_get_sprite", 1}, {"object_get_solid", 1},
    {"object_get_visible", 1}, {"object_get_persistent", 1}, {"object_get_mask", 1}, {"object_get_parent", 1},
    {"object_get_physics", 1}, {"object_is_ancestor", 2}, {"object_set_sprite", 2}, {"object_set_solid", 2},
    {"object_set_visible", 2}, {"object_set_persistent", 2}, {"object_set_mask", 2},
    {"room_exists", 1}, {"room_get_name", 1},
    {"room_get_info", 1},
    {"room_set_width", 2}, {"room_set_height", 2}, {"room_set_persistent", 2},
    {"room_set_background_color", 3}, {"room_set_background_colour", 3},
    {"room_set_viewport", 7}, {"room_get_viewport", 2}, {"room_set_view_enabled", 2}, {"room_add", 0},
    {"room_duplicate", 1}, {"room_assign", 2}, {"room_instance_add", 4}, {"room_instance_clear", 1},
    {"room_get_camera", 2}, {"room_set_camera", 3},
};
// Ids follow position, so a row added or dropped here would move every later built-in to another
// id. The check stops the build when the number of rows changes, but it cannot notice two rows
// that have swapped places.
static_assert(sizeof(kHead) / sizeof(kHead[0]) == 149);

// Entries 153-192 (after the asset look-ups).
constexpr Entry kTail[] = {
    {"animcurve_get", 1}, {"animcurve_get_channel", 2}, {"animcurve_get_channel_index", 2},
    {"animcurve_channel_evaluate", 2}, {"sequence_create", 0}, {"sequence_destroy", 1}, {"sequence_get", 1},
    {"sequence_exists", 1}, {"animcurve_create", 0}, {"animcurve_destroy", 1}, {"animcurve_exists", 1},
    {"animcurve_channel_new", 0}, {"animcurve_point_new", 0}, {"sequence_keyframe_new", 1},
    {"sequence_keyframedata_new", 1}, {"sequence_track_new", 1}, {"sequence_get_objects", 1},
    {"sequence_instance_override_object", 3},
    {"fx_create", 1}, {"fx_get_name", 1}, {"fx_get_parameter_names", 1}, {"fx_get_parameter", 2},
    {"fx_get_parameters", 1}, {"fx_get_single_layer", 1}, {"fx_set_parameter", -1}, {"fx_set_parameters", 2},
    {"fx_set_single_layer", 2}, {"layer_set_fx", 2}, {"layer_get_fx", 1}, {"layer_clear_fx", 1},
    {"layer_enable_fx", 2}, {"layer_fx_is_enabled", 1},
    {"tag_get_asset_ids", 2}, {"tag_get_assets", 1}, {"asset_get_tags", 1}, {"asset_add_tags", 2},
    {"asset_remove_tags", 2}, {"asset_has_tags", 2}, {"asset_has_any_tag", 2}, {"asset_clear_tags", 1},
};
// The group must come to 192: 149 rows from kHead, 3 from AssetBuiltins_Register and these 40. The
// first row here, animcurve_get, is thus entry 153 and the last, asset_clear_tags, entry 192.
static_assert(sizeof(kTail) / sizeof(kTail[0]) == 40);

// Finds the function for one table name by asking the finders in turn. The first that knows the
// name wins, so a name held by two of them gets the body of the earlier one.
vm::BuiltinFn Body(const char* name) {
  // The 23 characters compared end at "col", so room_set_background_color and
  // room_set_background_colour both match. RoomBuiltin has a row for neither, so this line is what
  // gives them a body.
  if (std::strncmp(name, "room_set_background_col", 23) == 0) return F_NoOp;
  if (vm::BuiltinFn f = ScriptTimelineBuiltin(name)) return f;
  if (vm::BuiltinFn f = ObjectBuiltin(name)) return f;
  if (vm::BuiltinFn f = PathBuiltin(name)) return f;
  if (vm::BuiltinFn f = RoomBuiltin(name)) return f;
  if (vm::BuiltinFn f = FontBuiltin(name)) return f;
  if (vm::BuiltinFn f = TagBuiltin(name)) return f;
  if (vm::BuiltinFn f = FxBuiltin(name)) return f;
  if (vm::BuiltinFn f = CurveBuiltin(name)) return f;
  if (vm::BuiltinFn f = SequenceBuiltin(name)) return f;
  if (vm::BuiltinFn f = SpriteRuntimeBuiltin(name)) return f;
  if (vm::BuiltinFn f = TextureBuiltin(name)) return f;
  if (vm::BuiltinFn f = SpriteResidencyBuiltin(name)) return f;
  return nullptr;
}

// Every entry of the tables has a body; one without is a fault of this file, caught at start.
void Add(const Entry& e) {
  const vm::BuiltinFn f = Body(e.name);
  // Skipping the row and going on would give every later entry an id one too low, so the program
  // stops before anything is added under a wrong number.
  if (!f) {
    std::fprintf(stderr, "resource built-ins: no body for %s\n", e.name);
    std::abort();
  }
  // FunctionAdd appends, so the order of these calls alone decides the ids.
  vm::FunctionAdd(e.name, f, e.argc);
}

// Gives the VM the look-up by index and kind as a plain function pointer, with null for an index
// that has no asset.
const char* AssetName(int32_t index, int32_t kind) { return GetAssetByKind(index, kind); }

}  // namespace
}  // namespace resource

// Appends to what the VM already holds, so the moment of this call among the other groups settles
// the ids of all 192 entries.
void ResourceBuiltins_Register() {
  using namespace resource;
  for (const Entry& e : kHead) Add(e);
  // This has to stand between the two loops: after the second one, animcurve_get would become
  // entry 150 instead of 153.
  AssetBuiltins_Register();
  for (const Entry& e : kTail) Add(e);
  CurveBuiltins_Install();
  SequenceBuiltins_Install();
  TextureBuiltins_Install();
  vm::Asset_SetLookup(AssetName);
  // An index of names built before this point no longer counts as current; the next look-up by
  // name rebuilds it.
  AssetNames_Changed();
}
