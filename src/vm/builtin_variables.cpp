/*
 * Builds and serves the slot-indexed table that ties each built-in name to its getter and setter.
 * Init registers the instance names, then the global ones, with placeholder routines; owners later
 * look a name up and swap in their own, and may then describe a field for direct reads. The name
 * map, the field-read array and the ready cells are derived from the entries, so a change to an
 * entry has to update them too. Get and Set dispatch by slot, and the BuiltinVar_ helpers turn a
 * cell into the number, flag, reference or text a setter needs.
 */
#include "vm/builtin_variables.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/hash_map.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/bytecode.h"
#include "vm/conversions.h"
#include "vm/hooks.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include <iterator>


namespace vm {

namespace {

BuiltinTable& T() { return Variable_BuiltIn_Table(); }

// Names to slots; the keys are the entries' copies.
CHashMap<const char*, int32_t>*& NameMap() {
  // Returned as a reference to the pointer, so Init can replace the map and Add can create it on
  // first use.
  static CHashMap<const char*, int32_t>* map = nullptr;
  return map;
}

// What a name holds from Init until its owner's routines replace it (Variable_BuiltIn_SetRoutines):
// reads answer undefined, writes refuse. Init fixes every name's slot this way.
bool GV_Undefined(CInstance*, int32_t, RValue* cell) {
  RValue_Free(cell);
  RValue_SetUndefined(cell);
  return true;
}
// A setter that fails still differs from a null one: the name keeps canSet at 1 and counts as
// writable before its owner has supplied routines.
bool SV_Refuse(CInstance*, int32_t, RValue*) { return false; }

struct Registration {
  const char* name;
  bool readOnly;
};

// Position is the slot: x gets 0, y gets 1 and drawn_by_sequence gets 91. Inserting or reordering
// a name shifts the slot of every name after it, the global ones included.
constexpr Registration kInstanceBuiltins[] = {
    {"x", false}, {"y", false}, {"xprevious", false}, {"yprevious", false}, {"xstart", false},
    {"ystart", false}, {"hspeed", false}, {"vspeed", false}, {"direction", false}, {"speed", false},
    {"friction", false}, {"gravity", false}, {"gravity_direction", false}, {"in_collision_tree", true},
    {"object_index", true}, {"id", true}, {"alarm", false}, {"solid", false}, {"visible", false},
    {"managed", true}, {"persistent", false}, {"depth", false}, {"bbox_left", true}, {"bbox_right", true},
    {"bbox_top", true}, {"bbox_bottom", true}, {"sprite_index", false}, {"image_index", false},
    {"image_single", false}, {"image_number", true}, {"sprite_width", true}, {"sprite_height", true},
    {"sprite_xoffset", true}, {"sprite_yoffset", true}, {"image_xscale", false}, {"image_yscale", false},
    {"image_angle", false}, {"image_alpha", false}, {"image_blend", false}, {"image_speed", false},
    {"mask_index", false}, {"path_index", true}, {"path_position", false}, {"path_positionprevious", false},
    {"path_speed", false}, {"path_scale", false}, {"path_orientation", false}, {"path_endaction", false},
    {"timeline_index", false}, {"timeline_position", false}, {"timeline_speed", false},
    {"timeline_running", false}, {"timeline_loop", false}, {"async_load", true}, {"event_data", true},
    {"iap_data", true}, {"phy_rotation", false}, {"phy_position_x", false}, {"phy_position_y", false},
    {"phy_angular_velocity", false}, {"phy_linear_velocity_x", false}, {"phy_linear_velocity_y", false},
    {"phy_speed_x", false}, {"phy_speed_y", false}, {"phy_angular_damping", false},
    {"phy_linear_damping", false}, {"phy_bullet", false}, {"phy_fixed_rotation", false},
    {"phy_active", false}, {"phy_mass", true}, {"phy_inertia", true}, {"phy_com_x", true},
    {"phy_com_y", true}, {"phy_speed", true}, {"phy_dynamic", true}, {"phy_kinematic", true},
    {"phy_sleeping", true}, {"phy_position_xprevious", true}, {"phy_position_yprevious", true},
    {"phy_collision_points", true}, {"phy_collision_x", true}, {"phy_collision_y", true},
    {"phy_col_normal_x", true}, {"phy_col_normal_y", true}, {"display_aa", true}, {"delta_time", true},
    {"webgl_enabled", true}, {"layer", false}, {"on_ui_layer", true}, {"in_sequence", true},
    {"sequence_instance", true}, {"drawn_by_sequence", false},
};
// Pins the instance bound: the first global name lands on slot 92.
static_assert(std::size(kInstanceBuiltins) == 92);

// These follow the instance names, so argument_relative is slot 92, argument 93, argument0 94,
// argument15 109 and argument_count 110.
constexpr Registration kGlobalBuiltins[] = {
    {"argument_relative", true}, {"argument", false}, {"argument0", false}, {"argument1", false},
    {"argument2", false}, {"argument3", false}, {"argument4", false}, {"argument5", false},
    {"argument6", false}, {"argument7", false}, {"argument8", false}, {"argument9", false},
    {"argument10", false}, {"argument11", false}, {"argument12", false}, {"argument13", false},
    {"argument14", false}, {"argument15", false}, {"argument_count", true}, {"debug_mode", true},
    {"pointer_invalid", true}, {"pointer_null", true}, {"undefined", true}, {"NaN", true},
    {"infinity", true}, {"room", false}, {"room_first", true}, {"room_last", true},
    {"transition_kind", false}, {"transition_steps", false}, {"score", false}, {"lives", false},
    {"health", false}, {"game_id", true}, {"game_display_name", true}, {"game_project_name", true},
    {"game_save_id", true}, {"working_directory", true}, {"temp_directory", true},
    {"cache_directory", true}, {"program_directory", true}, {"instance_count", true},
    {"instance_id", true}, {"room_width", false}, {"room_height", false}, {"room_caption", false},
    {"room_speed", false}, {"room_persistent", false}, {"view_enabled", false}, {"view_current", true},
    {"view_visible", false}, {"view_xview", false}, {"view_yview", false}, {"view_wview", false},
    {"view_hview", false}, {"view_xport", false}, {"view_yport", false}, {"view_wport", false},
    {"view_hport", false}, {"view_angle", false}, {"view_hborder", false}, {"view_vborder", false},
    {"view_hspeed", false}, {"view_vspeed", false}, {"view_object", false}, {"view_surface_id", false},
    {"view_camera", false}, {"mouse_x", true}, {"mouse_y", true}, {"mouse_button", false},
    {"mouse_lastbutton", false}, {"keyboard_key", false}, {"keyboard_lastkey", false},
    {"keyboard_lastchar", false}, {"keyboard_string", false}, {"cursor_sprite", false},
    {"show_score", false}, {"show_lives", false}, {"show_health", false}, {"caption_score", false},
    {"caption_lives", false}, {"caption_health", false}, {"fps", true}, {"fps_real", true},
    {"current_time", true}, {"current_year", true}, {"current_month", true}, {"current_day", true},
    {"current_weekday", true}, {"current_hour", true}, {"current_minute", true},
    {"current_second", true}, {"event_type", true}, {"event_number", true}, {"event_object", true},
    {"event_action", true}, {"error_occurred", false}, {"error_last", false},
    {"application_surface", true}, {"font_texture_page_size", false}, {"audio_bus_main", true},
};
// With 92 + 101 names before them, the platform names start at slot 193.
static_assert(std::size(kGlobalBuiltins) == 101);

// Registered at the end of the global list by the platform built-ins, the rollback layer and the
// live wallpaper; all read-only.
constexpr const char* kPlatformBuiltins[] = {"os_type", "os_device", "os_version", "os_browser",
                                             "browser_width", "browser_height"};
// The six platform names put these at slots 199 to 204, and the wallpaper names take 205 and 206,
// for 207 entries after Init.
constexpr const char* kRollbackBuiltins[] = {"rollback_current_frame", "rollback_confirmed_frame",
                                             "rollback_event_id", "rollback_event_param",
                                             "rollback_game_running", "rollback_api_server"};
constexpr const char* kWallpaperBuiltins[] = {"wallpaper_config", "wallpaper_subscription_data"};

// The read-only names whose getters answer one plain cell whatever the instance and index.
constexpr const char* kConstantNames[] = {"undefined", "NaN", "infinity", "pointer_null", "pointer_invalid"};

// The entry's ready cell, from its getter as it is now (none for other names, or an answer that
// holds a reference).
void MakeReady(BuiltinVariable& e) {
  // Cleared first, so each early return below leaves the entry without a ready cell and the
  // interpreter goes through the getter, even if earlier routines had produced one.
  e.hasReady = 0;
  RValue_SetUndefined(&e.ready);
  if (e.setter || !e.name) return;
  bool constant = false;
  for (const char* n : kConstantNames) constant |= std::strcmp(e.name, n) == 0;
  if (!constant) return;
  RValue cell;
  RValue_SetUndefined(&cell);
  // The getter runs right here with no instance, so a getter installed for one of the constant
  // names must cope with a null self and be callable at registration time.
  const bool found = e.getter(nullptr, kNoArrayIndex, &cell);
  const uint32_t k = RValue_GetKind(&cell);
  // The ready cell is overwritten without being released, so only kinds that own nothing may be
  // kept. A pointer qualifies only when its owned flag is clear.
  const bool plain = k == VALUE_UNDEFINED || k == VALUE_REAL || k == VALUE_BOOL || k == VALUE_INT32 ||
                     k == VALUE_INT64 || (k == VALUE_PTR && !(cell.flags & kValueOwned));
  if (!found || !plain) {
    // A refused answer may hold a reference, which is released before the local cell goes away.
    RValue_Free(&cell);
    return;
  }
  e.ready = cell;
  e.hasReady = 1;
}

void AddList(const Registration* list, size_t n) {
  for (size_t i = 0; i < n; ++i)
    Variable_BuiltIn_Add(list[i].name, &GV_Undefined, list[i].readOnly ? nullptr : &SV_Refuse);
}

void RegisterInstanceBuiltins() { AddList(kInstanceBuiltins, std::size(kInstanceBuiltins)); }

void RegisterGlobalBuiltins() {
  // Taken between the two groups: the count at this moment, 92, is the first global slot. Reading
  // it after any global was added would make that global pass for an instance variable.
  Variable_BuiltinInstanceBound() = T().count;
  AddList(kGlobalBuiltins, std::size(kGlobalBuiltins));
  for (const char* n : kPlatformBuiltins) Variable_BuiltIn_Add(n, &GV_Undefined, nullptr);
  for (const char* n : kRollbackBuiltins) Variable_BuiltIn_Add(n, &GV_Undefined, nullptr);
  for (const char* n : kWallpaperBuiltins) Variable_BuiltIn_Add(n, &GV_Undefined, nullptr);
}

}  // namespace

void Variable_BuiltIn_Init() {
  // Runs before the map is deleted and resets the count to 0, so a repeated Init hands out the
  // same slots again. It also discards the owners' routines and field descriptions, which have to
  // be set again afterwards.
  Variable_BuiltIn_Free();
  delete NameMap();
  NameMap() = new CHashMap<const char*, int32_t>(8);
  RegisterInstanceBuiltins();
  RegisterGlobalBuiltins();
  // argument_relative heads the global list, so the bound is also its slot.
  VM_Hooks().argumentRelativeSlot = Variable_BuiltinInstanceBound();
  Variables_InstallHooks();
}

void Variable_BuiltIn_Free() {
  BuiltinTable& t = T();
  // The map's keys are the entries' copies: it goes with them.
  if (NameMap()) NameMap()->Clear();
  // Walks the whole array rather than the first count entries, which returns every entry to its
  // initial state, ready cell included.
  for (BuiltinVariable& e : t.entries) {
    StrFree(e.name);
    e = BuiltinVariable{};
  }
  Variable_BuiltIn_FieldReads() = BuiltinFieldReads{};
  t.count = 0;
}

void Variable_BuiltIn_Add(const char* name, BuiltinVarFn getter, BuiltinVarFn setter) {
  BuiltinTable& t = T();
  // A full table leaves the count and the map untouched, so the refused name cannot be found
  // later.
  if (t.count >= kMaxBuiltinVariables) {
    MessageBox_Show("INTERNAL ERROR: Adding too many variables");
    return;
  }
  BuiltinVariable& e = t.entries[t.count];
  StrFree(e.name);
  e.name = StrDup(name ? name : "");
  e.getter = getter ? getter : &GV_Undefined;
  e.setter = setter;
  e.canSet = setter ? 1 : 0;
  e.field = BuiltinField{};
  // A leftover offset would make the variable paths read instance memory for this slot instead of
  // calling the getter.
  Variable_BuiltIn_FieldReads().at[t.count] = 0;
  // Needs the name, getter and setter in place, since it reads all three. During Init the constant
  // names still have the placeholder, so their ready cell is undefined until the owner's routines
  // arrive.
  MakeReady(e);
  if (!NameMap()) NameMap() = new CHashMap<const char*, int32_t>(8);
  // The key is the entry's own copy, so the caller's string need not outlive the call. The insert
  // comes before the increment because the count is still this entry's slot.
  NameMap()->Insert(e.name, t.count);
  ++t.count;
}

int32_t Variable_BuiltIn_Find(const char* name) {
  if (!name || !NameMap()) return -1;
  const int32_t* s = NameMap()->FindValue(name);
  return s ? *s : -1;
}

int32_t Variable_BuiltIn_Count() { return T().count; }

const char* Variable_BuiltIn_Name(int32_t slot) {
  const BuiltinVariable* e = Variable_BuiltIn_Entry(slot);
  return e ? e->name : nullptr;
}

bool Variable_BuiltIn_CanSet(int32_t slot) {
  const BuiltinVariable* e = Variable_BuiltIn_Entry(slot);
  return e && e->canSet;
}

bool Variable_BuiltIn_Get(CInstance* self, int32_t slot, int32_t index, RValue* cell) {
  // The old content is overwritten, not released, so the caller must not pass a cell that still
  // owns something. The getter can then free the cell first, as the placeholder does.
  cell->kind = VALUE_UNSET;
  if (slot > 9999 || slot < 0 || slot >= T().count) return false;
  return T().entries[slot].getter(self, index, cell);
}

bool Variable_BuiltIn_Set(CInstance* self, int32_t slot, int32_t index, RValue* cell) {
  if (slot > 9999 || slot < 0 || slot >= T().count || !T().entries[slot].setter) return false;
  return T().entries[slot].setter(self, index, cell);
}

void Variable_BuiltIn_DumpNames() {
  FILE* f = std::fopen("vnames.txt", "w");
  if (!f) return;
  // Lines come out in slot order, so the first is "x" for slot 0, while a read-only name such as
  // id appears as "id*".
  for (int32_t i = 0; i < T().count; ++i)
    std::fprintf(f, T().entries[i].canSet ? "%s\n" : "%s*\n", T().entries[i].name);
  std::fclose(f);
}

// Only the routines change; the slot and the map entry stay, so slot numbers obtained earlier
// remain valid.
bool Variable_BuiltIn_SetRoutines(const char* name, BuiltinVarFn getter, BuiltinVarFn setter) {
  const int32_t slot = Variable_BuiltIn_Find(name);
  if (slot < 0) return false;
  BuiltinVariable& e = T().entries[slot];
  e.getter = getter ? getter : &GV_Undefined;
  e.setter = setter;
  e.canSet = setter ? 1 : 0;
  e.field = BuiltinField{};  // new routines: the old storage no longer holds
  Variable_BuiltIn_FieldReads().at[slot] = 0;
  // Repeated here so that a constant name's cell comes from the new getter, or is dropped when a
  // setter was given.
  MakeReady(e);
  return true;
}

// Has to follow SetRoutines for the same name, which would otherwise wipe the description again.
bool Variable_BuiltIn_SetField(const char* name, BuiltinField field) {
  const int32_t slot = Variable_BuiltIn_Find(name);
  if (slot < 0) return false;
  // A store by field only stands for a setter that exists.
  if (!T().entries[slot].setter) field.plainStore = 0;
  T().entries[slot].field = field;
  // Read by field only on an instance, so only the instance built-ins.
  const bool read = field.type == kBuiltinFieldFloat && slot < Variable_BuiltinInstanceBound();
  // The added one keeps offset 0 apart from "no field": a float at offset 16 is stored as 17, and
  // BuiltinField_RealAt subtracts the one again. A global name gets 0 whatever its description
  // says, because it may be read without an instance.
  Variable_BuiltIn_FieldReads().at[slot] = read ? uint16_t(field.offset + 1) : 0;
  return true;
}

double BuiltinVar_Number(const RValue* v) {
  return RValue_GetKind(v) == VALUE_REAL ? v->val : ValueToReal(v);
}

float BuiltinVar_Float(const RValue* v) { return float(BuiltinVar_Number(v)); }

namespace {
int32_t RoundToInt(double d) {
  // nearbyint rounds halves to even in the default rounding mode.
  const double r = std::nearbyint(d);
  // Written as a negated range test so that NaN, which fails both comparisons, also gives
  // INT32_MIN. Casting an out-of-range double to int32_t would be undefined behaviour. The test
  // looks at the rounded value: 2147483647.4 passes, while 2147483647.5 rounds up to 2147483648
  // and does not.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
  return int32_t(r);
}
}  // namespace

// Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int32_t BuiltinVar_Int(const RValue* v) { return RoundToInt(BuiltinVar_Number(v)); }
// Narrowing to float first can change the result: 2.5000001 becomes 2.5f and gives 2, where
// BuiltinVar_Int gives 3, and 16777217 gives 16777216.
int32_t BuiltinVar_IntOfFloat(const RValue* v) { return RoundToInt(double(BuiltinVar_Float(v))); }
// Rounding comes before the test, so 0.5 becomes 0 and gives 0, while 0.6 becomes 1 and gives 1.
// Negative numbers give 0, and so do NaN and values beyond the int32 range, since they arrive as
// INT32_MIN.
int32_t BuiltinVar_Flag(const RValue* v) { return double(BuiltinVar_Int(v)) > 0.5 ? 1 : 0; }
int32_t BuiltinVar_TruncInt(const RValue* v) { return TruncToInt32(BuiltinVar_Number(v)); }
// Treats the single cell as an argument list and asks for its element 0.
int32_t BuiltinVar_Ref(const RValue* v, int32_t refType) { return GetArgRef(v, 0, refType, false); }
// The result points into the value's own string record and is not a copy, so it must not be used
// after that string is released. Other kinds are not converted: a real gives null.
const char* BuiltinVar_Text(const RValue* v) {
  return RValue_GetKind(v) == VALUE_STRING && v->str ? v->str->text : nullptr;
}

}  // namespace vm
