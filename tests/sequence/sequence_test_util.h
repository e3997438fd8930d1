// Shared fixture of the sequence tests: a fresh collector with its globals, runtime errors and
// debug-console lines collected, the stamp counter and curve table reset, and property access the
// way the VM performs it (through the bound "Property" objects).
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "sequence/animation_curve.h"
#include "sequence/keyframe.h"
#include "sequence/sequence_property.h"
#include "value/gc.h"
#include "vm/arrays.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

namespace seqtest {

// Lines longer than 1023 characters are cut by vsnprintf. The text is only ever appended to, so a
// search in it sees everything logged since the fixture was made, not just the last call.
class Capture : public DebugSink {
 public:
  void Output(const char* format, ...) override {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
  std::string text;
};

// Held in a function-local static because the runtime's error handler is a plain function pointer
// and can carry no fixture with it.
inline std::vector<std::string>& Errors() {
  static std::vector<std::string> errors;
  return errors;
}
inline void CollectError(const char* text) { Errors().emplace_back(text); }

inline RValue Real(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
inline RValue Obj(CScriptObject* o) {
  RValue v;
  v.obj = o;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  return v;
}
inline RValue Str(const char* s) {
  RValue v;
  RValue_SetUndefined(&v);
  SetValueString(&v, s);
  return v;
}
// An array value of the given cells (taken over: the caller frees the array only).
inline RValue Array(std::vector<RValue> items) {
  RValue a;
  RValue_SetUndefined(&a);
  vm::Array_MakeEmpty(&a);
  for (size_t i = 0; i < items.size(); ++i) {
    // The source cell is freed as soon as it has been stored, so the finished array is the one
    // thing left for the caller to free.
    vm::Array_SetElement(&a, &items[i], nullptr, int32_t(i));
    RValue_Free(&items[i]);
  }
  return a;
}
inline RValue Objects(const std::vector<CScriptObject*>& objects) {
  std::vector<RValue> cells;
  for (CScriptObject* o : objects) cells.push_back(Obj(o));
  return Array(cells);
}

class SequenceTest : public ::testing::Test {
 protected:
  Capture console;
  vm::RuntimeErrorHandler oldHandler = nullptr;

  void SetUp() override {
    // The global object is first asked for under generation 4, and the setting goes back to 0
    // before a test allocates anything of its own.
    GC_State().allocationGeneration = 4;
    vm::Global_Object();
    GC_State().allocationGeneration = 0;
    GC_Enable(true);
    GC_SetMultithreadRequest(false);
    GC_Collect(0);
    LogConsole_SetMirrorSink(&console);
    oldHandler = vm::RuntimeError_SetHandler(&CollectError);
    // The error list outlives each fixture, so entries left by an earlier test have to go before
    // this one starts.
    Errors().clear();
    SequenceStampCounter() = 1;
    AnimationCurve_ResetTable();
  }
  void TearDown() override {
    vm::RuntimeError_SetHandler(oldHandler);
    // The sink points at a member of this fixture and must be unhooked before the fixture is
    // destroyed.
    LogConsole_SetMirrorSink(nullptr);
    GC_ReleaseGlobals();
    GC_CollectAll();
    vm::StructRuntime_Reset();
    GC_ResetGenerations();
    // Globals are released and everything collected first, so an object still alive here is held
    // by something the test left behind. The collector's state is wiped only after this check.
    EXPECT_EQ(GlobalObjectTable_Get().liveCount, 0);
    GC_SetMultithreadRequest(true);
    GC_State() = GCState{};
    AnimationCurve_ResetTable();
  }

  // The property cell: the object's own variable (a store's "keyframes"), else its prototype's.
  static RValue* PropertyCell(CScriptObject* o, const char* name) {
    const int32_t id = ScriptObject_FindSlot(name);
    if (id < 0) return nullptr;
    // An own variable that holds a plain value does not count; the lookup then goes on to the
    // prototype.
    if (RValue* own = o->OwnVar(id); own && vm::Property_Is(own)) return own;
    return o->prototype ? o->prototype->OwnVar(id) : nullptr;
  }
  static RValue Get(CScriptObject* o, const char* name, int32_t index = seqprop::kNoIndex) {
    RValue out;
    RValue_SetUndefined(&out);
    RValue* cell = PropertyCell(o, name);
    EXPECT_NE(cell, nullptr) << name;
    if (cell) vm::Property_Get(&out, cell, o, index);
    return out;
  }
  static double GetReal(CScriptObject* o, const char* name, int32_t index = seqprop::kNoIndex) {
    RValue v = Get(o, name, index);
    // Real and int32 results are both accepted. Any other kind gives -999, which fails the
    // comparison in the caller instead of passing as a number.
    const double d = RValue_GetKind(&v) == VALUE_REAL ? v.val : RValue_GetKind(&v) == VALUE_INT32 ? v.v32 : -999;
    RValue_Free(&v);
    return d;
  }
  static std::string GetString(CScriptObject* o, const char* name, int32_t index = seqprop::kNoIndex) {
    RValue v = Get(o, name, index);
    std::string s = RValue_GetKind(&v) == VALUE_STRING && v.str && v.str->text ? v.str->text : "<not a string>";
    RValue_Free(&v);
    return s;
  }
  // Reals of an array property.
  static std::vector<double> GetReals(CScriptObject* o, const char* name) {
    RValue v = Get(o, name);
    std::vector<double> out;
    if (RValue_GetKind(&v) == VALUE_ARRAY && v.arr)
      for (int32_t i = 0; i < v.arr->length; ++i) out.push_back(v.arr->items[i].val);
    RValue_Free(&v);
    return out;
  }
  // Objects of a list property.
  static std::vector<CScriptObject*> GetObjects(CScriptObject* o, const char* name) {
    // A result that is not an array gives an empty list, while a cell that is not an object gives
    // a null entry, so the positions of the others are kept.
    RValue v = Get(o, name);
    std::vector<CScriptObject*> out;
    if (RValue_GetKind(&v) == VALUE_ARRAY && v.arr)
      for (int32_t i = 0; i < v.arr->length; ++i)
        out.push_back(RValue_GetKind(&v.arr->items[i]) == VALUE_OBJECT ? v.arr->items[i].obj : nullptr);
    RValue_Free(&v);
    return out;
  }
  // Sets and frees the value.
  static void Set(CScriptObject* o, const char* name, RValue v, int32_t index = seqprop::kNoIndex) {
    RValue* cell = PropertyCell(o, name);
    EXPECT_NE(cell, nullptr) << name;
    if (cell) vm::Property_Set(cell, &v, o, index);
    // Freed even when no cell was found, so callers can pass temporaries such as Str("x") or
    // Objects({a, b}) and forget them.
    RValue_Free(&v);
  }
  // The errors raised since the last call.
  static std::vector<std::string> TakeErrors() {
    std::vector<std::string> e;
    // Swapping with an empty list also clears the shared one, so the next call reports new errors
    // only.
    e.swap(Errors());
    return e;
  }
};

}  // namespace seqtest
