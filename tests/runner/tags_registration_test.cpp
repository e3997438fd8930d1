// Asset tags and the built-in group registration.
#include <gtest/gtest.h>

#include <set>

#include "chunk_test_util.h"
#include "core/memory_manager.h"
#include "builtins/builtins.h"
#include "ds/ds.h"
#include "gfx/matrix_stack.h"
#include "instance/motion_grid.h"
#include "runner/builtin_groups.h"
#include "runner/chunk_services_internal.h"
#include "runner/tags.h"
#include "runner/time_source.h"
#include "vm/struct_runtime.h"

using namespace chunk_test;

namespace {

// Checks two process-wide stores: the asset tags held by TagManager, loaded from chunks built in
// memory, and the table of built-ins that BuiltinGroupsInit fills. Because the state is shared,
// the fixtures call ResetAll before and after a test, and the plain TagsLoad test does so itself.
// The registration tests find an entry's id by name and compare ids, so an offset such as first +
// 69 states that a group is one unbroken run of 70. Adding or removing a built-in inside such a
// group means changing the offsets that span it.
constexpr int32_t kSprite = 1, kSound = 2;

// The loaded data decides the expected values in these tests: sprite 0 holds red, blue and big,
// sprite 1 holds blue, and sound 4 holds red. A fatal failure in SetUp makes gtest skip the test
// body, so no query runs against a failed load.
class TagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    ASSERT_TRUE(Load(Build([](tools::DataFileWriter& w) {
                  tools::WriteTagsChunk(w, 1, {"red", "blue", "big"},
                                        {{TagManager::AssetKey(0, kSprite), {"red", "blue", "big"}},
                                         {TagManager::AssetKey(1, kSprite), {"blue"}},
                                         {TagManager::AssetKey(4, kSound), {"red"}}});
                })).second);
  }
  void TearDown() override { ResetAll(); }

  // Copies the manager's array into a vector, frees the array with MemoryManager and sorts the
  // copy, so callers compare contents and not lookup order. With no match the range is [ids, ids),
  // which is valid even for a null pointer.
  static std::vector<int32_t> Ids(std::vector<const char*> names, int32_t kind) {
    int32_t n = 0;
    int32_t* ids = TagManager::GetAssetIds(names.data(), int32_t(names.size()), kind, &n);
    std::vector<int32_t> out(ids, ids + n);
    MemoryManager::Free(ids);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(TagsTest, Queries) {
  // A kind of -1 searches across kinds: index 0 is a sprite and index 4 a sound.
  EXPECT_EQ(Ids({"red"}, -1), (std::vector<int32_t>{0, 4}));
  // One matching tag is enough: sprite 1 holds just blue. Sprite 0 holds both tags and is still
  // listed once.
  EXPECT_EQ(Ids({"red", "blue"}, kSprite), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Ids({"red"}, kSound), (std::vector<int32_t>{4}));
  EXPECT_TRUE(Ids({"nothing"}, -1).empty());
  std::vector<const char*> names = {"blue", "unknown"};
  // The last argument asks for all the names. Sprite 1 has blue but not unknown, so true fails
  // here and false succeeds below.
  EXPECT_FALSE(TagManager::HasTags(1, kSprite, names.data(), 2, true));
  // The array is filled again before the next call, since the manager gets a writable pointer to
  // its elements. Keep to this when adding calls.
  names = {"blue", "unknown"};
  EXPECT_TRUE(TagManager::HasTags(1, kSprite, names.data(), 2, false));
  names = {"unknown"};
  EXPECT_FALSE(TagManager::HasTags(1, kSprite, names.data(), 1, false));
}

TEST_F(TagsTest, AddRemoveClear) {
  std::vector<const char*> names = {"blue"};
  EXPECT_FALSE(TagManager::AddTags(1, kSprite, names.data(), 1));  // already held
  names = {"red"};
  EXPECT_TRUE(TagManager::RemoveTags(0, kSprite, names.data(), 1));
  const TagList* list = TagManager::FindAssetTags(TagManager::AssetKey(0, kSprite));
  // An assertion, because the next lines read elements 0 and 1. Three tags were loaded and one was
  // removed.
  ASSERT_EQ(list->count, 2);
  EXPECT_STREQ(list->Data()[0], "big");  // the last moved into the first's place
  EXPECT_STREQ(list->Data()[1], "blue");
  // A run-time tag resolves for other assets.
  names = {"shiny"};
  // Neither the name nor any tag for sound 7 came from the chunk, so this call has to create both.
  EXPECT_TRUE(TagManager::AddTags(7, kSound, names.data(), 1));
  names = {"shiny"};
  EXPECT_TRUE(TagManager::AddTags(1, kSprite, names.data(), 1));
  // With kind -1 the answer holds bare indices from both kinds: sprite 1 and sound 7.
  EXPECT_EQ(Ids({"shiny"}, -1), (std::vector<int32_t>{1, 7}));
  // Clearing works on one asset. The tag stays known, and sprite 1 is still found by it below.
  EXPECT_TRUE(TagManager::ClearTags(7, kSound));
  EXPECT_EQ(Ids({"shiny"}, -1), (std::vector<int32_t>{1}));
  EXPECT_FALSE(TagManager::ClearTags(-1, kSound));
  names = {""};
  EXPECT_FALSE(TagManager::AddTags(9, kSound, names.data(), 1));  // empty names are never added
}

// The text lives in one static string, so each call overwrites the name returned before. That
// suffices here because the tests compare counts and not the texts. Index 4 answers null to stand
// for an asset without a name.
const char* NameOf(int32_t index, int32_t kind) {
  static std::string text;
  text = "asset" + std::to_string(index) + "_" + std::to_string(kind);
  return index == 4 ? nullptr : text.c_str();
}

TEST_F(TagsTest, NamesSkipAssetsWithoutOne) {
  Asset_SetNameLookup(NameOf);
  std::vector<const char*> names = {"blue"};
  int32_t n = 0;
  const char** out = TagManager::GetAssetNames(names.data(), 1, &n);
  // Blue is held by sprites 0 and 1, and NameOf has a name for both.
  EXPECT_EQ(n, 2);
  // Frees the array alone; the strings it points to belong to NameOf.
  MemoryManager::Free(out);
  names = {"red"};
  out = TagManager::GetAssetNames(names.data(), 1, &n);
  EXPECT_EQ(n, 1);  // asset 4 has no name
  MemoryManager::Free(out);
  // Uninstalls NameOf so that it does not stay set for later tests. The checks above are
  // non-fatal, so a failure still reaches this line.
  Asset_SetNameLookup(nullptr);
}

// Three separate loads: an unknown version, growth of the name map, and a chunk that must be
// refused. Each starts from ResetAll, so tags from one case cannot satisfy the next.
TEST(TagsLoad, VersionAndGrowth) {
  ResetAll();
  Capture c;
  ASSERT_TRUE(Load(Build([](tools::DataFileWriter& w) {
                tools::WriteTagsChunk(w, 2, {"red"}, {{5, {"red"}}});
              })).second);
  // An unknown version does not fail the load, as the assertion above shows. It leaves a message,
  // and the chunk's tags are not taken in: the lookup of red below finds 0 ids.
  EXPECT_TRUE(c.Has("unknown TAGS_VERSION:2 expected:1\n"));
  std::vector<const char*> names = {"red"};
  EXPECT_EQ(TagManager::GetTagIds(names.data(), 1, false), 0);

  ResetAll();
  std::vector<std::string> tags = {"a", "b", "c", "d", "e", "f"};
  ASSERT_TRUE(Load(Build([&](tools::DataFileWriter& w) {
                // Takes a to e and holds back f, so that adding f at run time is the sixth insert.
                tools::WriteTagsChunk(w, 1, {tags.begin(), tags.begin() + 5}, {});
              })).second);
  EXPECT_EQ(TagManager::NameMapCapacity(), 8);  // five names: still 8
  names = {"f"};
  TagManager::AddTags(0, 0, names.data(), 1);  // the sixth insert grows the map
  EXPECT_EQ(TagManager::NameMapCapacity(), 16);

  ResetAll();
  // Unlike the unknown version, this content has to make Load return false. It is written value by
  // value instead of through WriteTagsChunk.
  EXPECT_FALSE(Load(Build([](tools::DataFileWriter& w) {
                 w.BeginChunk("TAGS");
                 w.U32(1);
                 w.U32(1);
                 w.U32(0);
                 w.U32(1);
                 w.U32(0x7FFFFFF0);
                 w.EndChunk();
               })).second);
  ResetAll();
}

// --- Registration -------------------------------------------------------------------------

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override {
    // Tests below install a group registration and release-mode pairs. Both are dropped here so
    // they do not reach the next test.
    BuiltinGroups_ResetRegistrations();
    ReleaseMode_ClearPairs();
    ResetAll();
  }
};

TEST_F(RegistrationTest, TraceLineAndGameNames) {
  // The console goes live before the capture starts, and the registration runs between capture and
  // read, so its trace line ends up in the captured text.
  g_StartupConsole()->SetLive(true);
  testing::internal::CaptureStdout();
  BuiltinGroupsInit();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Game..Math..Graphic..File..Resource..Interaction..3D..Particle..Misc..Time..DS.."
                     "Sound..Physics..Gamepad..Buffers..Networking..Shaders..Ruko..Multiplayer..Fini\n"),
            std::string::npos)
      << out;
  // Other groups register their own built-ins between these; the wallpaper pair comes last.
  const int32_t count = vm::Builtin_Count();
  // Ids 0 to 98 are the 99 entries spanned by the checks below, and the wallpaper pair adds two,
  // hence 101. The assertion keeps the fixed ids within the table.
  ASSERT_GE(count, 101);
  EXPECT_STREQ(vm::Builtin_Get(0)->name, "move_random");
  EXPECT_EQ(vm::Builtin_Get(0)->argCount, 2);
  EXPECT_STREQ(vm::Builtin_Get(98)->name, "rectangle_in_circle");
  EXPECT_EQ(vm::Builtin_Get(98)->argCount, 7);
  int32_t id = -1;
  ASSERT_TRUE(vm::FunctionFind("instance_destroy", &id));
  // An argCount of -1 marks a built-in that takes a varying number of arguments.
  EXPECT_EQ(vm::Builtin_Get(id)->argCount, -1);
  ASSERT_TRUE(vm::FunctionFind("game_end", &id));
  EXPECT_EQ(vm::Builtin_Get(id)->argCount, -1);
  EXPECT_STREQ(vm::Builtin_Get(count - 2)->name, "wallpaper_set_config");
  EXPECT_STREQ(vm::Builtin_Get(count - 1)->name, "wallpaper_set_subscriptions");
  EXPECT_EQ(vm::Builtin_Get(count - 1)->argCount, 1);
}

TEST_F(RegistrationTest, ASecondCallKeepsTheTableItFilled) {
  BuiltinGroupsInit();
  const int32_t count = vm::Builtin_Count();
  BuiltinGroupsInit();  // a second load in the process: no second set of entries
  EXPECT_EQ(vm::Builtin_Count(), count);
  vm::Builtin_Reset();
  BuiltinGroupsInit();
  EXPECT_EQ(vm::Builtin_Count(), count);
  EXPECT_STREQ(vm::Builtin_Get(0)->name, "move_random");
  // A table that gained entries since is no longer the one filled: it gets the whole set again.
  vm::FunctionAdd("extra_entry", [](RValue&, void*, void*, int32_t, RValue*) {}, 0);
  BuiltinGroupsInit();
  // The first set of count entries stays, the extra entry adds one, and the full set is appended
  // again: count + 1 + count. Repeated names are therefore not refused.
  EXPECT_EQ(vm::Builtin_Count(), 2 * count + 1);
}

TEST_F(RegistrationTest, GraphicFollowsMathAndTheMatricesLeadThe3DGroup) {
  vm::Builtin_Reset();
  Function_Math_Init();
  // Registering Math alone yields its last name without writing it into the test. It is copied
  // into a string before the reset empties the table.
  const std::string lastMath = vm::Builtin_Get(vm::Builtin_Count() - 1)->name;
  vm::Builtin_Reset();
  BuiltinGroupsInit();
  int32_t first = -1, last = -1, matrix = -1, lights = -1;
  ASSERT_TRUE(vm::FunctionFind("display_get_width", &first));
  ASSERT_TRUE(vm::FunctionFind("is_keyboard_used_debug_overlay", &last));
  EXPECT_EQ(vm::Builtin_Get(first - 1)->name, lastMath);
  // Both ends count, so an offset of 313 means 314 entries.
  EXPECT_EQ(last, first + 313);
  // The cameras are the runner's own, before every group.
  EXPECT_FALSE(vm::FunctionFind("camera_create", &lights));
  ASSERT_TRUE(vm::FunctionFind("matrix_get", &matrix));
  ASSERT_TRUE(vm::FunctionFind("draw_get_lighting", &lights));
  // Other groups lie between Graphic and 3D, so just the order is checked here and not a distance.
  EXPECT_GT(matrix, last);
  // An offset of 126 is the 127 entries that the next test counts.
  EXPECT_EQ(lights, matrix + 126);
  int32_t p = -1;
  ASSERT_TRUE(vm::FunctionFind("part_type_create", &p));
  EXPECT_EQ(p, lights + 1);
}

// The block's fixed order, spot checks of its registered counts, and the shared bodies.
TEST_F(RegistrationTest, The3DBlockKeepsItsOrderCountsAndSharedBodies) {
  vm::Builtin_Reset();
  MatrixFunctions_Register();
  // With this group registered alone, an id equals the position within the block. The assertion
  // also guards the fixed positions read below.
  ASSERT_EQ(vm::Builtin_Count(), 127);
  const struct {
    int32_t at;
    const char* name;
    int32_t argc;
  } rows[] = {
      {0, "matrix_get", 1},           {10, "matrix_inverse", 1},        {11, "draw_texture_flush", 0},
      {12, "draw_flush", 0},          {13, "matrix_stack_push", 0},     {18, "matrix_stack_is_empty", 0},
      {19, "gpu_set_sprite_cull", 1}, {33, "gpu_set_fog", -1},          {39, "gpu_set_blendequation_sepalpha", 1},
      {60, "gpu_set_tex_max_aniso", 1}, {109, "gpu_get_tex_max_aniso", 1}, {110, "gpu_get_tex_max_aniso_ext", 2},
      {118, "gpu_get_scissor", 0},    {119, "draw_light_define_ambient", 1}, {126, "draw_get_lighting", 0},
  };
  for (const auto& r : rows) {
    const vm::BuiltinFunction* e = vm::Builtin_Get(r.at);
    EXPECT_STREQ(e->name, r.name) << r.at;
    EXPECT_EQ(e->argCount, r.argc) << r.name;
  }
  // Finds a body by name and answers null for an unknown one, so a missing name is reported
  // without reading a bad id. The check inside is an EXPECT because gtest's ASSERT macros need a
  // function returning void.
  auto fn = [](const char* name) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    return id >= 0 ? vm::Builtin_Get(id)->function : nullptr;
  };
  for (auto [a, b] : {std::pair{"gpu_set_tex_filter", "gpu_set_texfilter"}, {"gpu_get_tex_repeat_ext", "gpu_get_texrepeat_ext"},
                      {"gpu_set_colourwriteenable", "gpu_set_colorwriteenable"},
                      {"gpu_get_colourwriteenable", "gpu_get_colorwriteenable"}})
    EXPECT_EQ(fn(a), fn(b)) << a;
  // Guards the comparisons above: they would also hold if unrelated functions shared one body.
  EXPECT_NE(fn("gpu_set_texfilter"), fn("gpu_set_texrepeat"));
  // Every entry has a body of its own (a missing one would share the "not available" body); only
  // the ten second spellings share.
  std::set<vm::BuiltinFn> bodies;
  for (int32_t id = 0; id < 127; ++id) bodies.insert(vm::Builtin_Get(id)->function);
  // The set drops repeated bodies: 127 entries less 10 second spellings leaves 117.
  EXPECT_EQ(bodies.size(), 117u);
}

TEST_F(RegistrationTest, FileGroupIsOneRunOf70AfterTheGraphicGroup) {
  BuiltinGroupsInit();
  int32_t lastGraphic = -1, first = -1, last = -1, json = -1;
  ASSERT_TRUE(vm::FunctionFind("is_keyboard_used_debug_overlay", &lastGraphic));
  ASSERT_TRUE(vm::FunctionFind("file_bin_open", &first));
  ASSERT_TRUE(vm::FunctionFind("load_csv", &last));
  ASSERT_TRUE(vm::FunctionFind("json_encode", &json));
  EXPECT_EQ(first, lastGraphic + 1);
  EXPECT_EQ(last, first + 69);
  EXPECT_EQ(json, first + 60);
  for (const char* name : {"parameter_count", "json_parse", "http_get"}) {
    int32_t id = -1;
    ASSERT_TRUE(vm::FunctionFind(name, &id)) << name;
    // The comparison is strict because the two ends were pinned above; these names have to lie
    // inside the run.
    EXPECT_TRUE(id > first && id < last) << name;
  }
}

TEST_F(RegistrationTest, DsGroupIsOneRunOf137AfterTheTimeGroup) {
  vm::Builtin_Reset();
  TimeFunctions_Register();
  const std::string lastTime = vm::Builtin_Get(vm::Builtin_Count() - 1)->name;
  // Emptied again, so that the Time entries registered alone do not stand before the full set.
  vm::Builtin_Reset();
  BuiltinGroupsInit();
  int32_t first = -1, last = -1;
  ASSERT_TRUE(vm::FunctionFind("ds_set_precision", &first));
  ASSERT_TRUE(vm::FunctionFind("ds_grid_to_mp_grid", &last));
  EXPECT_EQ(vm::Builtin_Get(first - 1)->name, lastTime);
  EXPECT_EQ(last, first + 136);
  EXPECT_EQ(vm::Builtin_Get(last)->argCount, -1);
}

TEST_F(RegistrationTest, ParticleGroupIs78EntriesBetween3DAndMisc) {
  vm::Builtin_Reset();
  MatrixFunctions_Register();
  const std::string last3D = vm::Builtin_Get(vm::Builtin_Count() - 1)->name;
  vm::Builtin_Reset();
  Function_Misc_Init();
  const std::string firstMisc = vm::Builtin_Get(0)->name;
  vm::Builtin_Reset();
  BuiltinGroupsInit();
  int32_t p = -1, id = -1;
  ASSERT_TRUE(vm::FunctionFind("part_type_create", &p));
  EXPECT_EQ(vm::Builtin_Get(p - 1)->name, last3D);
  EXPECT_STREQ(vm::Builtin_Get(p + 72)->name, "part_emitter_relative");
  EXPECT_STREQ(vm::Builtin_Get(p + 77)->name, "effect_clear");
  // One side is a std::string, so the texts are compared and not the pointers. The group takes p
  // to p + 77, which makes p + 78 the first Misc entry.
  EXPECT_EQ(vm::Builtin_Get(p + 78)->name, firstMisc);
  int32_t colour = -1, color = -1;
  ASSERT_TRUE(vm::FunctionFind("part_type_colour_rgb", &colour));
  ASSERT_TRUE(vm::FunctionFind("part_type_color_rgb", &color));
  EXPECT_EQ(vm::Builtin_Get(colour)->function, vm::Builtin_Get(color)->function);
  EXPECT_EQ(vm::Builtin_Get(colour)->argCount, 7);
  for (int32_t i = p; i < p + 78; ++i) {
    const vm::BuiltinFunction* e = vm::Builtin_Get(i);
    const bool any = std::string(e->name) == "part_system_create" || std::string(e->name) == "part_system_create_layer";
    // Checks both directions: the two named functions must have -1, and the other 76 must not.
    EXPECT_EQ(e->argCount == -1, any) << e->name;
  }
  ASSERT_TRUE(vm::FunctionFind("part_system_create_layer", &id));
  int32_t drawit = -1;
  ASSERT_TRUE(vm::FunctionFind("part_system_drawit", &drawit));
  EXPECT_EQ(id, drawit + 1);
}

TEST_F(RegistrationTest, SoundAndPhysicsGroupsAreRunsAfterTheDsGroup) {
  vm::Builtin_Reset();
  BuiltinGroupsInit();
  int32_t ds = -1, sound = -1, dbToLin = -1, first = -1, raycast = -1, last = -1;
  ASSERT_TRUE(vm::FunctionFind("ds_grid_to_mp_grid", &ds));
  ASSERT_TRUE(vm::FunctionFind("audio_listener_position", &sound));
  ASSERT_TRUE(vm::FunctionFind("db_to_lin", &dbToLin));
  ASSERT_TRUE(vm::FunctionFind("physics_world_create", &first));
  ASSERT_TRUE(vm::FunctionFind("physics_raycast", &raycast));
  ASSERT_TRUE(vm::FunctionFind("physics_debug", &last));
  EXPECT_EQ(sound, ds + 1);
  // Sound spans 117 entries, and physics follows directly with 100.
  EXPECT_EQ(dbToLin, sound + 116);
  EXPECT_EQ(first, dbToLin + 1);
  EXPECT_EQ(last, first + 99);
  EXPECT_EQ(raycast, last - 1);
  EXPECT_EQ(vm::Builtin_Get(raycast)->argCount, 5);
}

// ds_grid_to_mp_grid reaches the motion-planning grids the runner owns.
TEST_F(RegistrationTest, DsGridToMpGridFillsAMotionGrid) {
  vm::Builtin_Reset();
  BuiltinGroupsInit();
  int32_t id = -1;
  ASSERT_TRUE(vm::FunctionFind("ds_grid_to_mp_grid", &id));
  const int32_t mp = MotionGrid_Create(0, 0, 3, 2, 16, 16);
  const int32_t ds = DsGrid_Create(3, 2);
  ASSERT_GE(mp, 0);
  // One cell of the 3 by 2 source grid is set to 1. It must arrive as -1 in the motion grid, while
  // the untouched cell (1, 1) arrives as 0.
  RValue_SetReal(DS_GridPool().Get(ds)->Cell(2, 1), 1);
  RValue args[2], result;
  RValue_SetReal(&args[0], ds);
  RValue_SetReal(&args[1], mp);
  RValue_SetUndefined(&result);
  // Called through its table entry, with the ds grid as the first argument and the motion grid as
  // the second.
  vm::Builtin_Get(id)->function(result, nullptr, nullptr, 2, args);
  EXPECT_EQ(MotionGrid_Get(mp)->Get(2, 1), -1);
  EXPECT_EQ(MotionGrid_Get(mp)->Get(1, 1), 0);
  MotionGrid_FreeAll();
  DsGrid_DestroyById(ds);
}

void Fake(RValue&, void*, void*, int32_t, RValue*) {}
int g_Rollback = 0;
void RegisterRollback() {
  // All 20 entries share a name and an empty body; the test needs them just to take up places at
  // the group's end.
  for (int i = 0; i < 20; ++i) vm::FunctionAdd("rollback_fake", Fake, 0);
  ++g_Rollback;
}

TEST_F(RegistrationTest, WallpaperPairFollowsTheLastRollbackEntry) {
  // Has to come before BuiltinGroupsInit, which runs the installed function while it fills the
  // table.
  ASSERT_TRUE(BuiltinGroups_SetRegistration("Multiplayer..", 0, RegisterRollback));
  BuiltinGroupsInit();
  EXPECT_EQ(g_Rollback, 1);
  const int32_t count = vm::Builtin_Count();
  EXPECT_STREQ(vm::Builtin_Get(count - 3)->name, "rollback_fake");
  EXPECT_STREQ(vm::Builtin_Get(count - 2)->name, "wallpaper_set_config");
  EXPECT_STREQ(vm::Builtin_Get(count - 1)->name, "wallpaper_set_subscriptions");
}

TEST_F(RegistrationTest, TableGrowsBy500) {
  // Exactly fills the first block of 500, so the next entry is the one that forces the growth to
  // 1000.
  for (int i = 0; i < 500; ++i) vm::FunctionAdd("filler", Fake, 0);
  EXPECT_EQ(vm::Builtin_Capacity(), 500);
  vm::FunctionAdd("five_hundred_first", Fake, 0);
  EXPECT_EQ(vm::Builtin_Capacity(), 1000);
}

// These bodies do nothing; the test compares their addresses, so they must stay four separate
// functions.
void GridSetChecked(RValue&, void*, void*, int32_t, RValue*) {}
void GridSetFast(RValue&, void*, void*, int32_t, RValue*) {}
void GridGetChecked(RValue&, void*, void*, int32_t, RValue*) {}
void GridGetFast(RValue&, void*, void*, int32_t, RValue*) {}

TEST_F(RegistrationTest, ReleaseModeRebindsGridAccess) {
  vm::FunctionAdd("ds_grid_set", GridSetChecked, 4);
  vm::FunctionAdd("ds_grid_get", GridGetChecked, 3);
  // A pair gives the name, the checked body and then the fast body. The order matters, since false
  // below selects the fast one.
  ReleaseMode_AddPair("ds_grid_set", GridSetChecked, GridSetFast);
  ReleaseMode_AddPair("ds_grid_get", GridGetChecked, GridGetFast);
  SetReleaseMode(false);
  EXPECT_FALSE(ReleaseMode());
  EXPECT_EQ(vm::Builtin_Get(0)->function, GridSetFast);
  EXPECT_EQ(vm::Builtin_Get(1)->function, GridGetFast);
  SetReleaseMode(true);
  EXPECT_EQ(vm::Builtin_Get(0)->function, GridSetChecked);
  EXPECT_EQ(vm::Builtin_Get(1)->function, GridGetChecked);
}

void OutsideChecked(RValue&, void*, void*, int32_t, RValue*) {}
void OutsideFast(RValue&, void*, void*, int32_t, RValue*) {}

TEST_F(RegistrationTest, LclReleaseModeSwitchesTheTableNames) {
  BuiltinGroupsInit();
  vm::FunctionAdd("not_in_the_table", OutsideChecked, 0);
  // Has a pair, but its name is not among those lcl_release_mode switches, so it must keep its
  // checked body below.
  ReleaseMode_AddPair("not_in_the_table", OutsideChecked, OutsideFast);
  auto fn = [](const char* name) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    return id < 0 ? nullptr : vm::Builtin_Get(id)->function;
  };
  // The argument runs opposite to ReleaseMode(): 1 turns the mode off and binds the fast bodies, 0
  // turns it on and restores the checked ones.
  auto release = [&](double v) {
    RValue arg, result{};
    RValue_SetReal(&arg, v);
    fn("lcl_release_mode")(result, nullptr, nullptr, 1, &arg);
  };
  const char* names[] = {"vertex_position", "vertex_colour", "vertex_submit", "vertex_freeze"};
  std::vector<vm::BuiltinFn> checked;
  // Recorded before the first switch, as the reference for both the change and the way back.
  for (const char* n : names) checked.push_back(fn(n));
  release(1);
  EXPECT_FALSE(ReleaseMode());
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_NE(fn(names[i]), checked[i]) << names[i];
  const vm::BuiltinFn fast = fn("vertex_position");
  release(1);  // twice: the same table
  EXPECT_EQ(fn("vertex_position"), fast);
  // Both spellings have to be switched together, or scripts would get different bodies depending
  // on the spelling.
  EXPECT_EQ(fn("vertex_colour"), fn("vertex_color"));
  EXPECT_EQ(fn("not_in_the_table"), OutsideChecked);
  release(0);
  EXPECT_TRUE(ReleaseMode());
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(fn(names[i]), checked[i]) << names[i];
  EXPECT_EQ(fn("vertex_colour"), fn("vertex_color"));
  release(0.5);  // not below 0.5: fast
  EXPECT_EQ(fn("vertex_position"), fast);
}

TEST_F(RegistrationTest, HeldIdsAreFilledBeforeTheStartEnds) {
  // The group alone holds game_change's id; the game commands fill it in.
  GameFunctions_Register();
  int32_t id = -1;
  ASSERT_TRUE(vm::FunctionFind("game_change", &id));
  // The name is already registered with its id while the body is still null, so
  // Builtin_FirstWithoutBody must report an entry.
  EXPECT_EQ(vm::Builtin_Get(id)->function, nullptr);
  EXPECT_NE(vm::Builtin_FirstWithoutBody(), nullptr);
  // Clears the partly filled table, so the full start below is checked on its own.
  ResetAll();
  // The whole start leaves no reachable entry without a body (it stops the runner otherwise).
  BuiltinGroupsInit();
  EXPECT_EQ(vm::Builtin_FirstWithoutBody(), nullptr);
  ASSERT_TRUE(vm::FunctionFind("game_change", &id));
  EXPECT_NE(vm::Builtin_Get(id)->function, nullptr);
}

}  // namespace
