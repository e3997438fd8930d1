// Every built-in of both groups called with hostile arguments (NaN, infinities, huge and negative
// numbers, texts ending in a lone lead byte, undefined, empty and odd arrays), any count, with
// errors returning and with errors unwinding: each call ends with a message or a result.
#include <cstring>
#include <random>

#include "builtins_test_util.h"
#include "instance/objects.h"
#include "instance/path.h"
#include "instance/timeline.h"
#include "room/room_table.h"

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

void Sweep(const char* first, const char* last, bool unwind) {
  for (int32_t id = Id(first); id >= 0 && id <= Id(last); ++id) {
    const char* name = vm::Builtin_Get(id)->name;
    std::mt19937 rng(uint32_t(id - Id(first)) * 2 + (unwind ? 1 : 0));
    for (int call = 0; call < 120; ++call) {
      std::vector<Val> values = HostileValues();
      std::vector<Val> args;
      const int count = int(rng() % 6);
      for (int k = 0; k < count; ++k) args.push_back(values[rng() % values.size()]);
      g_ThrowErrors = unwind;
      Call(name, args);
      g_ThrowErrors = false;
      args.clear();
      BreakCycles(values);
    }
  }
  vm::Math_SetEpsilon(0.00001);
  Random_SeedLocked() = false;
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
  DebugOverlay_State() = DebugOverlayState{};
  EXPECT_FALSE(g_Errors.empty());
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
  Object_FreeAll();
  Path_FreeAll();
  TimeLine_FreeAll();
  RoomTable_Free();
}

}  // namespace
}  // namespace btest
