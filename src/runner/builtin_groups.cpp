// Built-in group registration and the "Game.." built-ins.
#include "builtins/runtime_hooks.h"
#include "runner/builtin_groups.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "audio/frontend/sound_builtins.h"
#include "buffer/buffer_script.h"
#include "debug/views/debug_views.h"
#include "extension/extension.h"
#include "builtins/builtins.h"
#include "builtins/graphics/graphics_builtins.h"
#include "builtins/resource/resource_builtins.h"
#include "ds/ds.h"
#include "ds/ds_builtins.h"
#include "ds/json.h"
#include "extension/platform/platform.h"
#include "extension/wallpaper/wallpaper.h"
#include "font/font.h"
#include "instance/path.h"
#include "instance/timeline.h"
#include "particle/particle.h"
#include "room/room_table.h"
#include "runner/rollback_frame.h"
#include "sprite/sprite.h"
#include "file/file_builtins.h"
#include "gfx/camera.h"
#include "gfx/graphics.h"
#include "gfx/matrix_stack.h"
#include "input/gamepad/gamepad.h"
#include "input/input_builtins.h"
#include "instance/instance.h"
#include "instance/lifecycle_builtins.h"
#include "instance/motion_grid.h"
#include "net/net.h"
#include "particle/particle_builtins.h"
#include "physics/physics.h"
#include "room/layer_builtins.h"
#include "runner/draw_pass.h"
#include "runner/game_life.h"
#include "runner/geometry.h"
#include "runner/game_data.h"
#include "runner/highscore.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner/saved_game.h"
#include "runner/time_source.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

namespace {

using Registration = void (*)();

// Fits the argument-taking vertex buffer registration into the plain `void ()` shape the table
// holds. Passing ReleaseMode_AddPair is how the checked and unchecked forms reach the list that
// SetReleaseMode works from.
void VertexBuffers_Register() { VertexBufferFunctions_Register(ReleaseMode_AddPair); }

// One row of the start: the text put on the trace, then up to three registrations run in array
// order. Null slots are skipped, so a row may have gaps.
struct Group {
  const char* trace;
  Registration parts[3];
};

// The order is the order of ids.
// Process-wide: which built-in groups this executable registers.
Group g_Groups[] = {
    {"Game..", {GameFunctions_Register, GameCommands_Register, nullptr}},
    {"Math..", {Function_Math_Init, nullptr, nullptr}},
    {"Graphic..", {GraphicBuiltins_Register, DebugViewBuiltins_Register, nullptr}},
    {"File..", {Files_Init, nullptr, nullptr}},
    {"Resource..", {ResourceGroup_Register, nullptr, nullptr}},
    {"Interaction..", {InteractionFunctions_Register, HighscoreFunctions_Register, nullptr}},
    {"3D..", {MatrixFunctions_Register, nullptr, nullptr}},
    {"Particle..", {ParticleBuiltins_Register, nullptr, nullptr}},    {"Misc..", {Function_Misc_Init, vm::StructRuntime_Register, GifWriter_Register}},
    {"Time..", {TimeFunctions_Register, nullptr, nullptr}},        {"DS..", {DS_RegisterBuiltins, nullptr, nullptr}},      {"Sound..", {Function_Sound_Init, nullptr, nullptr}},       {"Physics..", {Physics_RegisterBuiltins, nullptr, nullptr}},
    {"Gamepad..", {Gamepad_RegisterBuiltins, nullptr, nullptr}},     {"Buffers..", {Buffer_RegisterBuiltins, VertexBuffers_Register, nullptr}}, {"Networking..", {Network_RegisterBuiltins, nullptr, nullptr}},  {"Shaders..", {ShaderFunctions_Register, VertexFormat_RegisterBuiltins, nullptr}},
    {"Ruko..", {PlatformFunctions_Register, Function_Win8Uwp_Init, Layer_RegisterBuiltins}},        {"Multiplayer..", {}},
};
// Adding or dropping a row shifts the ids of what registers after it, so the count is pinned here.
// "Multiplayer.." has no parts and takes no ids; it only prints its text.
static_assert(sizeof(g_Groups) / sizeof(g_Groups[0]) == 19);
// The table as built, which BuiltinGroups_ResetRegistrations restores.
const std::vector<Group> kDefaultGroups(std::begin(g_Groups), std::end(g_Groups));

// What the last full registration left: the table's size and first entry.
struct Filled {
  // Zero means no fill to reuse, which makes BuiltinGroupsInit register everything.
  int32_t count = 0;
  const vm::BuiltinFunction* first = nullptr;
// Compared with the table before use, so it may outlive a game.
} g_Filled;

// For tables whose slots can be empty: the slot count is only an upper bound, so each index is
// asked. Five slots with 1 and 3 empty give 3.
template <typename Exists>
int32_t CountLive(int32_t slots, Exists exists) {
  int32_t n = 0;
  for (int32_t i = 0; i < slots; ++i) n += exists(i) ? 1 : 0;
  return n;
}

// Adds to `*count` and writes `*maxIndex` only when it meets a live slot, so the caller must set
// both beforehand. `*allocated` takes the full size, empty slots included: a pool of {a, null, b}
// adds 2 to the count and gives highest index 2 and size 3.
template <typename T>
void PoolOf(const std::vector<T*>& pool, int32_t* count, int32_t* maxIndex, int32_t* allocated) {
  *allocated = int32_t(pool.size());
  // The comma joins both updates under the one `if`; split into two statements without braces, the
  // index would also follow empty slots.
  for (size_t i = 0; i < pool.size(); ++i)
    if (pool[i]) ++*count, *maxIndex = int32_t(i);
}

void InstallRuntimeBuiltinHooks() {
  RuntimeBuiltinHooks& h = RuntimeBuiltin_Hooks();
  h.liveWallpaper = [] { return Flags().Wallpaper; };
  h.crashNow = Runner_CrashNow;
  Extension_InstallHooks();
  // Only these two pools are answered; for another value the three outputs keep what the caller
  // put there.
  h.poolStats = [](DebugPool pool, int32_t* count, int32_t* maxIndex, int32_t* allocated) {
    if (pool == DebugPool::ParticleSystems) PoolOf(ParticleSystems(), count, maxIndex, allocated);
    else if (pool == DebugPool::ParticleTypes) PoolOf(ParticleTypes(), count, maxIndex, allocated);
  };
  // Emitters and time sources report their own live counts, the asset tables are scanned slot by
  // slot, and a table not listed here reads as 0.
  h.tableCount = [](DebugCount table) -> int32_t {
    switch (table) {
      case DebugCount::ParticleEmitters: return ParticleEmitter_LiveCount();
      case DebugCount::TimeSources: return TimeSource_LiveCount();
      case DebugCount::Sprites: return CountLive(Sprite_Count(), Sprite_Exists);
      case DebugCount::Paths: return CountLive(Path_Count(), Path_Exists);
      case DebugCount::Fonts: return CountLive(Font_Count(), Font_Exists);
      case DebugCount::Rooms: return CountLive(RoomTable_Count(), Room_Exists);
      case DebugCount::Timelines: return CountLive(TimeLine_Count(), TimeLine_Exists);
      default: return 0;
    }
  };
}

// `argc` goes to vm::FunctionAdd unchanged, including the -1 that instance_destroy and game_end
// carry.
struct GameBuiltin {
  const char* name;
  int32_t argc;
};

// Table order is registration order, so inserting a row in the middle moves the ids of the rows
// after it.
constexpr GameBuiltin kGameBuiltins[] = {
    {"move_random", 2}, {"place_free", 2}, {"place_empty", 2}, {"place_meeting", 3},
    {"place_snapped", 2}, {"move_snap", 2}, {"move_towards_point", 3},
    {"move_contact_solid", 2}, {"move_contact_all", 2}, {"move_outside_solid", 2},
    {"move_outside_all", 2}, {"move_and_collide", 5}, {"move_bounce_solid", 1},
    {"move_bounce_all", 1}, {"move_wrap", 3}, {"motion_set", 2}, {"motion_add", 2},
    {"distance_to_point", 2}, {"distance_to_object", 1}, {"path_start", 4}, {"path_end", 0},
    {"mp_linear_step", 4}, {"mp_linear_path", 5}, {"mp_linear_step_object", 4},
    {"mp_linear_path_object", 5}, {"mp_potential_settings", 4}, {"mp_potential_step", 4},
    {"mp_potential_path", 6}, {"mp_potential_step_object", 4}, {"mp_potential_path_object", 6},
    {"mp_grid_create", 6}, {"mp_grid_destroy", 1}, {"mp_grid_clear_all", 1},
    {"mp_grid_clear_cell", 3}, {"mp_grid_clear_rectangle", 5}, {"mp_grid_add_cell", 3},
    {"mp_grid_get_cell", 3}, {"mp_grid_add_rectangle", 5}, {"mp_grid_add_instances", 3},
    {"mp_grid_path", 7}, {"mp_grid_draw", 1}, {"mp_grid_to_ds_grid", 1},
    {"collision_point", 5}, {"collision_point_list", 7}, {"collision_rectangle", 7},
    {"collision_rectangle_list", 9}, {"collision_circle", 6}, {"collision_circle_list", 8},
    {"collision_ellipse", 7}, {"collision_ellipse_list", 9}, {"collision_line", 7},
    {"collision_line_list", 9}, {"instance_find", 2}, {"instance_exists", 1},
    {"instance_number", 1}, {"instance_position", 3}, {"instance_position_list", 4},
    {"instance_nearest", 3}, {"instance_furthest", 3}, {"instance_place", 3},
    {"instance_place_list", 5}, {"instance_create_depth", 4}, {"instance_create_layer", 4},
    {"instance_copy", 1}, {"instance_change", 2}, {"instance_destroy", -1},
    {"position_empty", 2}, {"position_meeting", 3}, {"position_destroy", 2},
    {"position_change", 4}, {"instance_id_get", 1}, {"instance_deactivate_all", 1},
    {"instance_deactivate_object", 1}, {"instance_deactivate_region", 6},
    {"instance_activate_all", 0}, {"instance_activate_object", 1},
    {"instance_activate_region", 5}, {"room_goto", 1}, {"room_goto_previous", 0},
    {"room_goto_next", 0}, {"room_previous", 1}, {"room_next", 1}, {"room_restart", 0},
    {"game_end", -1}, {"game_restart", 0}, {"game_load", 1}, {"game_save", 1},
    {"game_save_buffer", 1}, {"game_load_buffer", 1}, {"game_change", 2}, {"sleep", 1},
    {"scheduler_resolution_set", 1}, {"scheduler_resolution_get", 0},
    {"point_in_rectangle", 6}, {"point_in_triangle", 8}, {"point_in_circle", 5},
    {"rectangle_in_rectangle", 8}, {"rectangle_in_triangle", 10}, {"rectangle_in_circle", 7},
};
static_assert(sizeof(kGameBuiltins) / sizeof(kGameBuiltins[0]) == 99);

// Keeps the name pointer, not a copy of the text, so the string must live as long as the pair
// does.
struct ReleasePair {
  const char* name;
  vm::BuiltinFn checked;
  vm::BuiltinFn unchecked;
};

struct ReleaseState {
  bool enabled = true;
  std::vector<ReleasePair> pairs;
};

// Built on first use, so a pair can be added or the flag read at any point of start-up without
// depending on the order of static initialisation.
ReleaseState& R() {
  static ReleaseState state;
  return state;
}

}  // namespace

// Asks three owners for the body by name, and the first that knows it wins. If none does, the name
// is still added with a null body; BuiltinGroupsInit checks for names left without a body once
// every registration has run.
void GameFunctions_Register() {
  for (const GameBuiltin& b : kGameBuiltins) {
    vm::BuiltinFn fn = Instance_LifecycleBuiltin(b.name);
    if (!fn) fn = Geometry_Builtin(b.name);
    if (!fn) fn = SavedGame_Builtin(b.name);
    vm::FunctionAdd(b.name, fn, b.argc);
  }
}

// Works in two stages: the hooks are installed on every call, then the groups are registered
// unless the table still holds the last fill. Code that must run on each load belongs before the
// early return.
void BuiltinGroupsInit() {
  Rollback_InstallFrameDriver();
  DS_SetRuntimeChecksHook(ReleaseMode);
  JsonRefHooks refs;
  refs.findAssetByName = resource::FindAssetByName;
  refs.instanceExists = [](int32_t id) { return Instance_Find(id) != nullptr; };
  Json_SetRefHooks(refs);
  DsMpGridHooks mp;
  // For an id without a grid the result is false and width and height are left unwritten, so they
  // may be read only after true.
  mp.size = [](int32_t id, int32_t* width, int32_t* height) {
    const MotionGrid* g = MotionGrid_Get(id);
    if (g) *width = g->hcells, *height = g->vcells;
    return g != nullptr;
  };
  // A write to an id that has no grid is dropped silently.
  mp.setCell = [](int32_t id, int32_t x, int32_t y, int32_t value) {
    if (MotionGrid* g = MotionGrid_Get(id)) g->Set(x, y, value);
  };
  DsGrid_SetMpGridHooks(mp);
  FilesHooks fileHooks;
  fileHooks.parameterCount = Runner_ParameterCount;
  fileHooks.parameterString = Runner_ParameterString;
  fileHooks.isLiveWallpaper = [] { return Flags().Wallpaper; };
  Files_SetHooks(fileHooks);
  PlatformHooks platformHooks;
  platformHooks.setReleaseMode = SetReleaseMode;
  platformHooks.appSurfaceEnable = AppSurface_Enable;
  platformHooks.appSurfaceEnabled = [] { return AppSurface_State().enabled; };
  platformHooks.appSurfaceDrawEnable = [](bool on) { AppSurface_State().drawToBackBuffer = on; };
  platformHooks.liveWallpaper = [] { return Flags().Wallpaper; };
  // Hands out a pointer into the loaded configuration name, valid only while that string is
  // neither changed nor replaced.
  platformHooks.configName = [] { return Gen8().configName.c_str(); };
  Platform_SetHooks(platformHooks);
  VideoPlayerHooks videoHooks;
  videoHooks.open = Video_Open;
  videoHooks.player = Video_Player;
  videoHooks.pump = [](uint8_t* rgba, int32_t width, int32_t height, void (*rows)(void*, int32_t, int32_t),
                       void* context) {
    // Translates the numeric result: 1 is a new frame, 2 the same one again, and any other value
    // counts as no frame.
    switch (Video_ReadFrame(rgba, width, height, rows, context)) {
      case 1: return VideoFrame::New;
      case 2: return VideoFrame::Same;
      default: return VideoFrame::None;
    }
  };
  videoHooks.seek = Video_SeekUnits;
  videoHooks.setGain = Video_SetVolume;
  videoHooks.volume = Video_GetVolume;
  Platform_SetVideoHooks(videoHooks);
  InstallRuntimeBuiltinHooks();
  // A load into the table this filled (a second file in one process with no start between, as the
  // fuzz targets load) keeps it: registering again appended a second set, thousands of entries.
  if (g_Filled.count > 0 && vm::Builtin_Count() == g_Filled.count && vm::Builtin_Get(0) == g_Filled.first) return;
  StartupConsole* trace = g_StartupConsole();
  for (const Group& g : g_Groups) {
    // The text goes out before the parts run, so if a registration stops the process, the last
    // text on the trace names its group.
    trace->Output("%s", g.trace);
    for (Registration r : g.parts) {
      if (r != nullptr) r();
    }
  }
  // Placed after the loop so that these ids follow those of all the groups. The two late binds
  // come before the check below, so bodies they supply are counted.
  Wallpaper_RegisterBuiltins();
  ResourceBuiltins_BindLate();
  GraphicBuiltins_BindLate();
  // An id reserved for a body that no registration filled in is a fault of this build: stop here
  // rather than crash when a game calls it.
  if (const char* name = vm::Builtin_FirstWithoutBody()) {
    std::fprintf(stderr, "built-ins: no body for %s\n", name);
    std::abort();
  }
  // Taken last, so the count covers the wallpaper built-ins too; a count taken before them would
  // never match on the next call.
  g_Filled = {vm::Builtin_Count(), vm::Builtin_Get(0)};
  trace->Output("Fini\n");
}

// The group text must match exactly, dots included: "Math.." is found, "Math" is not. An unknown
// group or a part outside 0 to 2 returns false and changes nothing.
bool BuiltinGroups_SetRegistration(const char* group, int part, void (*registration)()) {
  if (part < 0 || part > 2) return false;
  for (Group& g : g_Groups) {
    if (std::strcmp(g.trace, group) == 0) {
      g.parts[part] = registration;
      // Forgets the last fill; otherwise the next BuiltinGroupsInit would see an unchanged table,
      // return early and never run the new registration.
      g_Filled = {};
      return true;
    }
  }
  return false;
}

void BuiltinGroups_ResetRegistrations() {
  std::copy(std::begin(kDefaultGroups), std::end(kDefaultGroups), g_Groups);
  g_Filled = {};
}

bool ReleaseMode() { return R().enabled; }

// Duplicates are not looked for. SetReleaseMode takes the first pair of a name, so a second one
// added later has no effect.
void ReleaseMode_AddPair(const char* name, vm::BuiltinFn checked, vm::BuiltinFn unchecked) {
  R().pairs.push_back(ReleasePair{name, checked, unchecked});
}

// Also puts the flag back to its default, but leaves the bodies now in the built-in table as they
// are.
void ReleaseMode_ClearPairs() {
  R().pairs.clear();
  R().enabled = true;
}

// Stores the flag, then swaps bodies in place, so ids already bound to calls stay valid. With
// `enable` false, a paired name gets its unchecked form; calling again with true brings the
// checked one back.
void SetReleaseMode(bool enable) {
  R().enabled = enable;
  const int32_t count = vm::Builtin_Count();
  // Before registration there is nothing to rebind, yet the flag set above is kept and ReleaseMode
  // reports it.
  if (count == 0) return;
  // Only the names of the switch table, in its order; a name without a pair is skipped.
  for (const char* name : kReleaseModeNameTable) {
    const ReleasePair* p = nullptr;
    for (const ReleasePair& q : R().pairs) {
      if (std::strcmp(q.name, name) == 0) {
        p = &q;
        break;
      }
    }
    if (p == nullptr) continue;
    for (int32_t id = 0; id < count; ++id) {  // the first entry of the name, from the start
      const vm::BuiltinFunction* e = vm::Builtin_Get(id);
      // Entries may have no name, and strcmp must not be given null.
      if (e->name != nullptr && std::strcmp(e->name, name) == 0) {
        vm::Builtin_SetFunction(id, enable ? p->checked : p->unchecked);
        break;
      }
    }
  }
}
