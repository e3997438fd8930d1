// Every built-in of both groups called with hostile arguments (NaN, infinities, huge and negative
// numbers, texts ending in a lone lead byte, undefined, empty and odd arrays), any count, with
// errors returning and with errors unwinding: each call ends with a message or a result.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>

#include "builtins_test_util.h"
#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "profile/overlay_timing.h"
#include "debug/views/debug_views.h"
#include "ds/ds.h"
#include "font/font.h"
#include "gfx/draw_state.h"
#include "gfx/matrix_stack.h"
#include "gfx/render_state.h"
#include "gfx/device/textures.h"
#include "gfx/surface.h"
#include "gfx/texture_loader.h"
#include "gfx/texture_table.h"
#include "instance/collision_pass.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/motion_grid.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "instance/path.h"
#include "instance/timeline.h"
#include "particle/particle.h"
#include "room/layers.h"
#include "room/room_draw.h"
#include "room/room_seams.h"
#include "room/room_table.h"
#include "room/tilemap_collision.h"
#include "room/tileset_table.h"
#include "sprite/background/background.h"
#include "sprite/sprite.h"
#include "file/loadsave.h"
#include "ds/async.h"
#include "value/gc.h"
#include "support/temp_dir.h"

namespace btest {
namespace {

class HostileArgsTest : public BuiltinsTest {};

std::vector<Val> HostileValues() {
  Val i64;
  i64.v.v64 = INT64_MAX;
  i64.v.kind = VALUE_INT64;
  Val nested = Arr({Num(NAN), Str("\xF0"), Arr({})});
  return {Num(NAN),  Num(INFINITY), Num(-INFINITY), Num(1e300), Num(-1e300), Num(-1e9), Num(-1),
          Num(0.5),  Num(3e9),      Num(2),         Str(""),    Str("\xE2"), Str("{"),  Str("{0}\xC3"),
          Undef(),   Arr({}),       nested,         i64,        Bool(true),  Int32(-5), Num(Id("is_real"))};
}

// Empties the arrays among the values, which calls may have made hold each other.
void BreakCycles(std::vector<Val>& values) {
  for (Val& v : values) {
    if (v.kind() != VALUE_ARRAY || !v.v.arr) continue;
    for (int32_t i = 0; i < v.v.arr->length; ++i) {
      RValue_Free(&v.v.arr->items[i]);
      RValue_SetUndefined(&v.v.arr->items[i]);
    }
  }
}

void Sweep(const char* first, const char* last, bool unwind, void* self = nullptr) {
  for (int32_t id = Id(first); id >= 0 && id <= Id(last); ++id) {
    const char* name = vm::Builtin_Get(id)->name;
    std::mt19937 rng(uint32_t(id - Id(first)) * 2 + (unwind ? 1 : 0));
    for (int call = 0; call < 120; ++call) {
      std::vector<Val> values = HostileValues();
      std::vector<Val> args;
      const int count = int(rng() % 6);
      for (int k = 0; k < count; ++k) args.push_back(values[rng() % values.size()]);
      g_ThrowErrors = unwind;
      CallWith(self, name, args);
      g_ThrowErrors = false;
      args.clear();
      BreakCycles(values);
    }
  }
  vm::Math_SetEpsilon(0.00001);
  Random_SeedReadOnly() = false;
  GC_Enable(true);
}

TEST_F(HostileArgsTest, MathGroupEndsEveryCall) {
  Sweep("is_bool", "weak_ref_any_alive", false);
  Sweep("is_bool", "weak_ref_any_alive", true);
  EXPECT_FALSE(g_Errors.empty());
}

TEST_F(HostileArgsTest, MiscGroupEndsEveryCall) {
  testing::internal::CaptureStdout();  // the debug messages
  Sweep("event_inherited", "extension_get_option_value", false);
  Sweep("event_inherited", "extension_get_option_value", true);
  testing::internal::GetCapturedStdout();
  DebugOverlay_Settings() = DebugOverlaySettings{};
  EXPECT_FALSE(g_Errors.empty());
}

// ref_create, the dbg_* built-ins and the overlay queries, with self a struct holding a number,
// an array and a struct, and references to each already made.
TEST_F(HostileArgsTest, DebugViewEntriesEndEveryCall) {
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  GC_AddKeepAlive(s);
  const Val values[] = {Num(1), Arr({Num(1), Str("a")}), Obj(s)};
  const char* names[] = {"n", "a", "s"};
  for (int i = 0; i < 3; ++i) {
    vm::Variable_SetValue_Direct(s, vm::Variable_GetOrAddSlot(names[i]), kDbgRefWhole, &values[i].v);
    CallWith(s, "ref_create", {Num(-1), Str(names[i])});
  }
  testing::internal::CaptureStdout();
  Sweep("ref_create", "is_keyboard_used_debug_overlay", false, s);
  Sweep("ref_create", "is_keyboard_used_debug_overlay", true, s);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_Errors.empty());
  EXPECT_GT(DbgRefs_Count(), 3);
  DebugView_DeleteAll();
  DebugView_RunQueuedCallbacks();
  DbgRefs_Reset();
  DebugOverlay_Settings() = DebugOverlaySettings{};
  GC_RemoveKeepAlive(s);
}

// The particle group over live and destroyed types, systems and emitters, with and without a
// current room (effects need one for rain and snow and for their layers).
TEST_F(HostileArgsTest, ParticleGroupEndsEveryCall) {
  testing::internal::CaptureStdout();
  CRoom room;
  for (CRoom* current : {static_cast<CRoom*>(nullptr), &room}) {
    Room_Current() = current;
    Call("part_type_create");
    Call("part_type_destroy", {Call("part_type_create")});
    const Val ps = Call("part_system_create");
    Call("part_emitter_create", {ps});
    Call("part_emitter_destroy", {ps, Num(0)});
    Call("part_emitter_create", {ps});
    Sweep("part_type_create", "effect_clear", false);
    Sweep("part_type_create", "effect_clear", true);
  }
  Room_Current() = nullptr;
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_Errors.empty());
  Particle_DeleteAllTypesAndSystems();
}

// What texturegroup_set_mode and texture_debug_messages leave behind.
void ResetTextureSettings() {
  TextureLoader_SetMode(false, false, -1);
  Graphics_SetTextureDebugMessages(0);
  DebugOverlay_Settings() = DebugOverlaySettings{};
}

// The sprite residency, speed, nine-slice, information and hull entries over sprites of every
// kind: frames without entries or naming textures the table lacks, a frameless vector sprite, a
// skeleton sprite without its skeleton and a deleted slot.
TEST_F(HostileArgsTest, SpriteTextureEntriesEndEveryCall) {
  static TexturePageEntry missing{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 30000};
  for (int kind : {0, 0, 1, 2, 3, 0}) {
    CSprite* s = Sprite_Data(Sprite_AddNew());
    s->kind = kind;
    s->frameCount = kind == 0 ? 2 : 0;
    s->bboxRight = s->bboxBottom = 1e30f;
    if (kind == 0) {
      s->hasPageEntries = true;
      s->pageEntries = {&missing, nullptr};
    }
  }
  Sprite_Delete(Sprite_Count() - 1);
  testing::internal::CaptureStdout();
  const char* ranges[][2] = {{"sprite_set_cache_size", "sprite_get_tpe"},
                             {"sprite_prefetch", "texture_debug_messages"},
                             {"sprite_get_info", "sprite_get_convex_hull"}};
  for (const auto& r : ranges) {
    Sweep(r[0], r[1], false);
    Sweep(r[0], r[1], true);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_Errors.empty());
  ResetTextureSettings();
  Sprite_FreeAll();
}

// The run-time sprite entries (queries, masks, loads, saving, copies, merges, deletion) over sprites
// of every kind: one with frame bitmaps, one on a shared page, a frameless vector sprite, a skeleton
// sprite without its skeleton and a deleted slot. Files land in a temporary save area.
TEST_F(HostileArgsTest, RuntimeSpriteEntriesEndEveryCall) {
  std::string folder = test_temp::Path("hostile_sprites_XXXXXX");
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string save = std::string(folder) + "/";
  LoadSave_SetSaveArea(save.c_str());
  LoadSave_SetProgramFolder(save.c_str());
  static TexturePageEntry shared{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 30000};
  const uint32_t pixels[8] = {0xFF0000FF, 0x80FFFFFF, 0, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF, 0, 0xFF00FF00};
  Sprite_AddFromPixels(pixels, 4, 2, 2, 1, false, 0, 0);
  CSprite* page = Sprite_Data(Sprite_AddNew());
  page->hasPageEntries = true;
  page->pageEntries = {&shared};
  page->frameCount = 1;
  page->fromDataFile = true;
  for (int kind : {1, 2, 0}) Sprite_Data(Sprite_AddNew())->kind = kind;
  Sprite_Delete(Sprite_Count() - 1);
  testing::internal::CaptureStdout();
  const char* ranges[][2] = {{"sprite_exists", "sprite_collision_mask"}, {"sprite_set_offset", "sprite_save"}};
  for (const auto& r : ranges) {
    Sweep(r[0], r[1], false);
    Sweep(r[0], r[1], true);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_Errors.empty());
  TextureLoader_Shutdown();
  Async_FreeAll();
  Sprite_FreeAll();
  LoadSave_SetSaveArea(nullptr);
  LoadSave_SetProgramFolder(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// The resource group over small tables it can change: objects in a parent loop, paths, timelines and
// rooms (some made by the sweep itself), records naming missing objects.
TEST_F(HostileArgsTest, ResourceGroupEndsEveryCall) {
  Object_Define(0, "a", 1);
  Object_Define(1, "b", 0);
  Path_Add();
  TimeLine_Add();
  const int32_t room = Room_Add();
  Room_AddInstanceRecord(RoomTable_GetRoom(room), 55, 1, 2);
  testing::internal::CaptureStdout();
  Sweep("sprite_exists", "asset_clear_tags", false);
  Sweep("sprite_exists", "asset_clear_tags", true);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_Errors.empty());
  // Every entry of the group has its real body.
  for (const std::string& e : g_Errors) EXPECT_EQ(e.find("is not available in this runner"), std::string::npos) << e;
  ResetTextureSettings();
  Object_FreeAll();
  Path_FreeAll();
  TimeLine_FreeAll();
  RoomTable_Free();
}

// The font information entries over an empty slot and a font without a face or glyphs.
TEST_F(HostileArgsTest, FontInformationEndsEveryCall) {
  auto* f = new CFont();
  f->name = MemoryManager::StrDup("f");
  Font_Append(f);
  Font_Append(new CFont());
  Font_Delete(1);
  testing::internal::CaptureStdout();
  for (const char* name : {"font_get_info", "font_cache_glyph", "font_enable_sdf", "font_get_sdf_enabled",
                           "font_sdf_spread", "font_get_sdf_spread", "font_enable_effects"}) {
    Sweep(name, name, false);
    Sweep(name, name, true);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_Errors.empty());
  Font_DeleteAll();
}

// The motion, collision-query and planning built-ins, with no self, a struct and an instance as
// self, in a room with solid and plain instances, a path, a list, a ds_grid and motion grids.
TEST_F(HostileArgsTest, CollisionMotionGroupEndsEveryCall) {
  CRoom room;
  Room_Current() = &room;
  Object_Define(0, "wall")->flags |= kObjSolid;
  Object_Define(1, "walker");
  Object_LinkParentsAndEvents();
  for (int k = 0; k < 4; ++k) Instance_CreateAtDepth(k % 2, 0, nullptr, nullptr, float(k * 3), float(k * 2));
  CInstance* me = Instance_CreateAtDepth(1, 0, nullptr, nullptr, 1, 1);
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  GC_AddKeepAlive(s);
  Path_Add();
  const int32_t list = DsList_Create();
  const int32_t grid = DsGrid_Create(2, 2);
  MotionGrid_Create(0, 0, 2, 2, 8, 8);
  MotionGrid_Create(0, 0, 2, 3, 0, 8);
  testing::internal::CaptureStdout();
  for (void* self : {static_cast<void*>(nullptr), static_cast<void*>(s), static_cast<void*>(me)}) {
    Sweep("move_random", "instance_place_list", false, self);
    Sweep("move_random", "instance_place_list", true, self);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_Errors.empty());
  MotionGrid_FreeAll();
  DsGrid_DestroyById(grid);
  DsList_DestroyById(list);
  GC_RemoveKeepAlive(s);
  for (std::vector<CInstance*>* l : {&room.active, &room.deactivated})
    for (CInstance* i : *l) {
      CInstance::RemoveFromIdMap(i);
      GC_RemoveKeepAlive(i);
      i->Free(false);
    }
  room.active.clear();
  room.deactivated.clear();
  Object_FreeAll();
  Path_FreeAll();
  CollisionTree_Clear();
  Room_Current() = nullptr;
  Lifecycle_Reset();
}

// The "3D.." block (matrices, flushes, matrix stack, gpu state, lights) with no device, then
// gpu_set_state over maps a script can hand it: destroyed, a list's id, odd keys and values.
TEST_F(HostileArgsTest, ThreeDGroupEndsEveryCall) {
  testing::internal::CaptureStdout();
  const OutputSinkFn sink = Output_SetSink([](OutputChannel, const char*) {});  // the stack notes
  Sweep("matrix_get", "draw_get_lighting", false);
  Sweep("matrix_get", "draw_get_lighting", true);

  const int32_t destroyed = DsMap_Create();
  DsMap_DestroyById(destroyed);
  const int32_t list = DsList_Create();
  const int32_t map = DsMap_Create();
  CDS_Map* m = DS_MapPool().Get(map);
  const std::string longStage = "maxaniso" + std::string(30, '9');
  std::vector<std::pair<Val, Val>> pairs = {
      {Str(longStage.c_str()), Num(4)}, {Str(""), Num(1)},          {Str("maxaniso"), Num(2)},
      {Str("mipmip"), Str("soft")},     {Str("zfunc"), Arr({})},      {Str("fogstart"), Undef()},
      {Num(3), Num(3)},                 {Str("maxaniso-1"), Num(8)}, {Str("srcblend"), Num(NAN)},
  };
  for (auto& [k, v] : pairs) m->Add(&k.v, &v.v);
  for (bool unwind : {false, true})
    for (double id : {double(destroyed), double(list), -1.0, double(map), 1e12}) {
      g_ThrowErrors = unwind;
      Call("gpu_set_state", {Num(id)});
      g_ThrowErrors = false;
    }
  for (const Val& a : {Arr({Num(1), Num(2)}), Arr({Str("a"), Str("b"), Str("c"), Str("d")}), Arr({Num(1)})})
    for (const char* name : {"gpu_set_fog", "gpu_set_blendmode_ext", "gpu_set_blendmode_ext_sepalpha", "gpu_set_colourwriteenable"})
      Call(name, {a});
  // The ds lock is free again: another thread can make a map.
  auto other = std::async(std::launch::async, [] { return CreateDsMap(0, nullptr); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_GE(other.get(), 0);
  Output_SetSink(sink);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_Errors.empty());
  DsList_DestroyById(list);
  DS_FreeAll();
  MatrixStack_Reset();
  RenderStateManager::ResetToDefaults();
  RenderStateManager::State().stackCount = 0;
  Draw_Settings().depth = 0;
  Surface_SetNoSpriteCull(false);
}

// The 226 layer built-ins over a running room with a layer of each element kind they edit, an
// instance on a dynamic layer, and a stored room resource they may target.
TEST_F(HostileArgsTest, LayerGroupEndsEveryCall) {
  CRoom room;
  Room_Current() = &room;
  LayerPools_Init();
  Room_Add();
  Object_Define(0, "a");
  Object_LinkParentsAndEvents();
  CLayer* l = Room_CreateLayer(&room, 0, "Assets", kLayerKindRoom);
  for (uint32_t type : {kElementBackground, kElementSprite, kElementSequence, kElementText}) {
    CLayerElement* e = LayerElement_Alloc(type);
    if (type == kElementBackground)
      static_cast<CLayerBackgroundElement*>(e)->background =
          static_cast<LayerBackgroundData*>(MemoryManager::AllocChecked(sizeof(LayerBackgroundData), nullptr, 0, true));
    Room_AddElementToLayer(&room, l, e, true);
  }
  // A tile set, a tilemap and a legacy tile for the tilemap, tile and draw families.
  TileSetSpec ts;
  ts.collisionSprite = 0;
  ASSERT_TRUE(LoadTileSets({ts}));
  TilemapCollision_Install();
  const Val map = Call("layer_tilemap_create", {Str("Assets"), Num(0), Num(0), Num(0), Num(3), Num(2)});
  Call("tilemap_set", {map, Num(3), Num(1), Num(1)});
  Call("layer_tile_create", {Str("Assets"), Num(0), Num(0), Num(0), Num(0), Num(0), Num(4), Num(4)});
  CInstance* me = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 1, 1);
  testing::internal::CaptureStdout();
  Sweep("layer_get_id", "layer_text_get_wrap", false, me);
  Sweep("layer_get_id", "layer_text_get_wrap", true, me);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_Errors.empty());
  Layer_TargetRoom() = -1;
  RoomDraw_Reset();
  for (std::vector<CInstance*>* list : {&room.active, &room.deactivated})
    for (CInstance* i : *list) {
      CInstance::RemoveFromIdMap(i);
      GC_RemoveKeepAlive(i);
      i->Free(false);
    }
  room.active.clear();
  room.deactivated.clear();
  RoomSeam_Reset();
  Object_FreeAll();
  RoomTable_Free();
  CollisionTree_Clear();
  Room_Current() = nullptr;
  Lifecycle_Reset();
  Background_FreeAll();
}

}  // namespace
}  // namespace btest
