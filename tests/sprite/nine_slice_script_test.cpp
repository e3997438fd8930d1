// The nine-slice setting as scripts see it: accessor properties on the shared prototype, the
// tilemode array rules and errors, and a setting kept alive by its sprite.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "value/gc.h"
#include "vm/arrays.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/gc_managed.h"
#include "vm/struct_runtime.h"

namespace {

// Gathers console text for the exact message checks below. One message is cut at 511 characters.
class Capture : public DebugSink {
 public:
  void Output(const char* format, ...) override {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
  std::string text;
};

// A global, because the error handler is a plain function pointer and can't carry a fixture with
// it.
std::vector<std::string> g_Errors;
void CollectError(const char* text) { g_Errors.emplace_back(text); }

struct NineSliceScript : ::testing::Test {
  Capture console;
  vm::RuntimeErrorHandler oldHandler = nullptr;
  void SetUp() override {
    // The global object is created while the allocation generation is 4. The value goes back to 0
    // before a case allocates anything.
    GC_State().allocationGeneration = 4;
    vm::Global_Object();
    GC_State().allocationGeneration = 0;
    GC_Enable(true);
    GC_SetMultithreadRequest(false);
    GC_Collect(0);
    LogConsole_SetMirrorSink(&console);
    oldHandler = vm::RuntimeError_SetHandler(&CollectError);
    g_Errors.clear();
  }
  void TearDown() override {
    // The sink points at a member of this fixture, so it has to be detached before the fixture is
    // destroyed.
    vm::RuntimeError_SetHandler(oldHandler);
    LogConsole_SetMirrorSink(nullptr);
    // The globals are let go before the full collection, so that what they hold can be collected
    // as well. The live count then has to be 0: a value that a case forgot to free fails here.
    GC_ReleaseGlobals();
    GC_CollectAll();
    vm::StructRuntime_Reset();
    GC_ResetGenerations();
    EXPECT_EQ(GlobalObjectTable_Get().liveCount, 0);
    GC_SetMultithreadRequest(true);
    GC_State() = GCState{};
  }
  // Finds the accessor cell on the shared prototype. It gives null when there is no prototype,
  // which Read and Write report together with the property's name.
  static RValue* Property(const char* name) {
    CScriptObject* proto = NineSlice_Prototype();
    return proto ? proto->OwnVar(ScriptObject_FindSlot(name)) : nullptr;
  }
  // Goes through the property getter, as a script would. The check is an EXPECT with an if,
  // because ASSERT can't be used in a function that returns a value. A whole tilemode read returns
  // an array that the caller has to free.
  static RValue Read(NineSlice* n, const char* name, int32_t index = vm::kNoArrayIndex) {
    RValue out;
    RValue_SetUndefined(&out);
    RValue* cell = Property(name);
    EXPECT_NE(cell, nullptr) << name;
    if (cell) vm::Property_Get(&out, cell, n, index);
    return out;
  }
  static void Write(NineSlice* n, const char* name, const RValue& v, int32_t index = vm::kNoArrayIndex) {
    RValue* cell = Property(name);
    ASSERT_NE(cell, nullptr) << name;
    vm::Property_Set(cell, &v, n, index);
  }
  static RValue Real(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  // The caller owns the array and frees it. An empty list gives a real array of length 0, not
  // undefined.
  static RValue Array(std::vector<double> items) {
    RValue a;
    RValue_SetUndefined(&a);
    vm::Array_MakeEmpty(&a);
    for (size_t i = 0; i < items.size(); ++i) {
      RValue c = Real(items[i]);
      vm::Array_SetElement(&a, &c, nullptr, int32_t(i));
    }
    return a;
  }
  // Copies the numbers out and frees the array, so that it doesn't count as live at teardown.
  // Anything other than an array gives an empty list, which fails a comparison with five modes.
  static std::vector<double> Modes(NineSlice* n) {
    RValue a = Read(n, "tilemode");
    std::vector<double> out;
    if (RValue_GetKind(&a) == VALUE_ARRAY && a.arr)
      for (int32_t i = 0; i < a.arr->length; ++i) out.push_back(a.arr->items[i].val);
    RValue_Free(&a);
    return out;
  }
};

TEST_F(NineSliceScript, PropertiesDefaultsAndDirtyRules) {
  // Never deleted by hand: the object belongs to the collector, and the full collection in
  // TearDown frees it.
  auto* n = new NineSlice();
  EXPECT_EQ(n->objectKind, OBJECT_KIND_NINESLICE);
  EXPECT_STREQ(n->className, "NineSlice");
  ASSERT_NE(NineSlice_Prototype(), nullptr);
  EXPECT_STREQ(NineSlice_Prototype()->className, "NineSlicePrototype");
  EXPECT_EQ(Read(n, "left").val, 0);
  EXPECT_EQ(Read(n, "enabled").val, 0);
  EXPECT_EQ(Modes(n), (std::vector<double>{0, 0, 0, 0, 0}));

  // Cleared by hand so that a write which sets it can be seen.
  n->dirty = false;
  Write(n, "enabled", Real(1));
  EXPECT_TRUE(n->enabled);
  EXPECT_FALSE(n->dirty) << "enabled keeps the cached geometry";
  // The fraction is dropped and not rounded: 7.9 becomes 7.
  Write(n, "left", Real(7.9));
  EXPECT_EQ(n->left, 7);
  EXPECT_TRUE(n->dirty);
  EXPECT_EQ(Read(n, "left").val, 7);

  // Indexed tilemode writes are stored unchecked; reads past 4 are errors.
  Write(n, "tilemode", Real(7), 4);
  EXPECT_EQ(n->tileMode[4], 7);
  EXPECT_EQ(Read(n, "tilemode", 4).val, 7);
  EXPECT_TRUE(g_Errors.empty());
  // Index 5 is the first one past the five modes, and left isn't an array at all. The collecting
  // handler returns, so both reads carry on and both errors are recorded.
  Read(n, "tilemode", 5);
  Read(n, "left", 0);
  ASSERT_EQ(g_Errors.size(), 2u);
  EXPECT_EQ(g_Errors[0], "trying to access index 5 from an array with 5 elements");
  EXPECT_EQ(g_Errors[1], "trying to index a property which is not an array");
  // The prototype is shared.
  auto* m = new NineSlice();
  EXPECT_EQ(m->prototype, n->prototype);
}

TEST_F(NineSliceScript, WholeTilemodeArray) {
  auto* n = new NineSlice();
  // Only the 9 is out of range. It becomes 0 with a console message and no script error, and the
  // other four modes are stored as given.
  RValue a = Array({1, 2, 9, 0, 4});
  Write(n, "tilemode", a);
  EXPECT_EQ(Modes(n), (std::vector<double>{1, 2, 0, 0, 4}));
  EXPECT_EQ(console.text, "Invalid mode (9) passed to tilemode property in nineslice, defaulting to stretch mode\n");
  RValue_Free(&a);

  RValue shortArray = Array({3, 3});
  Write(n, "tilemode", shortArray);
  // A short array is refused as a whole: neither 3 is stored, and the modes from the first write
  // remain.
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "Array passed to tilemode property is too small - should have 5 elements");
  EXPECT_EQ(Modes(n), (std::vector<double>{1, 2, 0, 0, 4}));
  RValue_Free(&shortArray);

  RValue empty = Array({});
  // An array of length 0 has its own message, apart from the one for too few elements.
  Write(n, "tilemode", empty);
  ASSERT_EQ(g_Errors.size(), 2u);
  EXPECT_EQ(g_Errors[1], "Invalid array passed to tilemode property");
  RValue_Free(&empty);
  // Back to one recorded error, so the last check shows that writing a plain number raised none.
  g_Errors.pop_back();

  Write(n, "tilemode", Real(3));  // not an array: ignored
  EXPECT_EQ(Modes(n), (std::vector<double>{1, 2, 0, 0, 4}));
  EXPECT_EQ(g_Errors.size(), 1u);
}

TEST_F(NineSliceScript, ASpriteKeepsItsSettingAlive) {
  CSprite sprite;
  auto* n = new NineSlice();
  // The slot is noted while the object is alive. After the collection n may dangle, so it is only
  // compared and not dereferenced.
  const int32_t slot = n->slot;
  sprite.SetNineSlice(n);
  ASSERT_NE(sprite.nineSliceRef, nullptr);
  // No script value refers to the setting here, so the sprite's nineSliceRef is what keeps it
  // through both collections.
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_EQ(GC_SlotObject(slot), n) << "attached and unreferenced by scripts, it survives";
  EXPECT_EQ(sprite.nineSlice, n);

  // Setting null drops the reference as well as the pointer, which lets the next collections free
  // the object.
  sprite.SetNineSlice(nullptr);
  EXPECT_EQ(sprite.nineSliceRef, nullptr);
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_NE(GC_SlotObject(slot), n) << "detached, the collector frees it";
}

}  // namespace
