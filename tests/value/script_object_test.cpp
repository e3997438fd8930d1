// Script objects, their variable storage and method objects.
#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "value/method_object.h"
#include "value/name_table.h"
#include "value/script_object.h"
#include "value/value.h"

namespace {

CScriptObject* NewStruct() { return CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT); }

TEST(ScriptObject, ReadOfAMissingVariableCreatesItOnTheAskedObject) {
  CScriptObject* proto = NewStruct();
  CScriptObject* s = NewStruct();
  s->prototype = proto;
  proto->AddReal(100001, 7.0);

  // Found on the prototype: the prototype's own cell.
  RValue* c = s->FindVar(100001);
  EXPECT_EQ(c, proto->OwnVar(100001));
  c->val = 8.0;
  EXPECT_EQ(proto->OwnVar(100001)->val, 8.0);
  EXPECT_EQ(s->OwnVar(100001), nullptr);

  // Missing everywhere: a new unset cell on s, flags 0, never on the prototype.
  RValue* m = s->FindVar(100002);
  EXPECT_EQ(m->kind, uint32_t(VALUE_UNSET));
  EXPECT_EQ(m->flags, 0u);
  EXPECT_EQ(s->OwnVar(100002), m);
  EXPECT_EQ(proto->OwnVar(100002), nullptr);

  // Objects with another default kind give new cells that kind.
  CScriptObject* d = CScriptObject::Alloc(0, VALUE_UNDEFINED, OBJECT_KIND_STRUCT);
  EXPECT_EQ(d->FindVar(5)->kind, uint32_t(VALUE_UNDEFINED));
  // Low ids are ordinary variables on structs.
  d->AddReal(0, 3.0);
  EXPECT_EQ(d->OwnVar(0)->val, 3.0);
  for (CScriptObject* o : {proto, s, d}) ScriptObject_Release(o);
}

TEST(ScriptObject, SettersOnANonExtensibleObjectChangeNothing) {
  CScriptObject* s = NewStruct();
  s->AddReal(1, 2.0);
  s->flags &= ~kObjectExtensible;
  RValue v;
  RValue_SetReal(&v, 9.0);
  EXPECT_EQ(s->AddReal(1, 5.0), nullptr);
  EXPECT_EQ(s->AddString(2, "x"), nullptr);
  EXPECT_EQ(s->AddValue("named", &v, 7), nullptr);
  EXPECT_EQ(s->SetVarById(3, &v), nullptr);
  EXPECT_EQ(s->OwnVar(1)->val, 2.0);
  EXPECT_EQ(s->OwnVar(2), nullptr);
  EXPECT_EQ(s->Map()->count(), 1);
  ScriptObject_Release(s);
}

TEST(ScriptObject, TypedSettersReleaseTheOldValue) {
  CScriptObject* s = NewStruct();
  const int64_t live = RefString_LiveCount();
  s->AddString(1, "text");
  EXPECT_EQ(RefString_LiveCount(), live + 1);
  s->AddInt(1, 4, 6);
  EXPECT_EQ(RefString_LiveCount(), live);
  EXPECT_EQ(s->OwnVar(1)->kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(s->OwnVar(1)->flags, 6u);
  RValue str;
  RValue_SetUndefined(&str);
  SetValueString(&str, "shared");
  s->AddValue("field", &str, 5);
  EXPECT_EQ(str.str->count, 2u);
  RValue* f = s->FindVarByName("field");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->flags, 5u);
  EXPECT_TRUE(s->HasVarByName("field"));
  EXPECT_FALSE(s->HasVarByName("never_seen"));
  s->AddBool(2, true);
  EXPECT_EQ(s->OwnVar(2)->kind, uint32_t(VALUE_BOOL));
  ScriptObject_Release(s);
  EXPECT_EQ(str.str->count, 1u);
  RValue_Clear(&str);
}

// Without the VM's resolver names take table entries; the look-up must follow the table when it is
// emptied and refilled in another order (a remembered entry would name the wrong slot).
TEST(ScriptObject, NameSlotsFollowTheNameTable) {
  NameTable_Resize(8);
  const int32_t a = ScriptObject_GetOrAddSlot("slot_a");
  const int32_t b = ScriptObject_GetOrAddSlot("slot_b");
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(ScriptObject_GetOrAddSlot("slot_a"), a);
  EXPECT_EQ(ScriptObject_FindSlot("slot_b"), b);
  EXPECT_EQ(ScriptObject_FindSlot("slot_c"), -1);
  NameTable_Resize(8);
  NameTable_Add(StrDup("slot_b"));
  NameTable_Add(StrDup("slot_c"));
  NameTable_Add(StrDup("slot_a"));
  EXPECT_EQ(ScriptObject_FindSlot("slot_b"), 100000);
  EXPECT_EQ(ScriptObject_FindSlot("slot_c"), 100001);
  EXPECT_EQ(ScriptObject_GetOrAddSlot("slot_a"), 100002);
  EXPECT_EQ(ScriptObject_GetOrAddSlot("slot_d"), 100003);
  NameTable_Resize(8);
  EXPECT_EQ(ScriptObject_FindSlot("slot_a"), -1);
}

// A cached slot follows the names: a miss is found once the name is added, and a resize that
// gives the name another slot is seen.
TEST(ScriptObject, CachedSlotFollowsTheNameTable) {
  NameTable_Resize(8);
  SlotCache cache;
  EXPECT_EQ(ScriptObject_FindSlotCached("cached_a", &cache), -1);
  const int32_t a = ScriptObject_GetOrAddSlot("cached_a");
  EXPECT_EQ(ScriptObject_FindSlotCached("cached_a", &cache), a);
  NameTable_Resize(8);
  NameTable_Add(StrDup("cached_b"));
  NameTable_Add(StrDup("cached_a"));
  EXPECT_EQ(ScriptObject_FindSlotCached("cached_a", &cache), 100001);
  NameTable_Resize(8);
  EXPECT_EQ(ScriptObject_FindSlotCached("cached_a", &cache), -1);
}

TEST(ScriptObject, ClearVarsKeepsOnlyASmallMap) {
  CScriptObject* s = NewStruct();
  s->AddReal(1, 1);
  s->prototype = NewStruct();
  s->ClearVars(true, nullptr);
  ASSERT_NE(s->Map(), nullptr);
  EXPECT_EQ(s->Map()->count(), 0);
  EXPECT_EQ(s->Map()->capacity(), 8);
  EXPECT_EQ(s->prototype, nullptr);
  for (int i = 0; i < 20; ++i) s->AddReal(i, i);
  EXPECT_GT(s->Map()->capacity(), 8);
  const uint32_t inUse = CellPool_InUse();
  s->ClearVars(true, nullptr);
  EXPECT_EQ(s->Map(), nullptr);
  EXPECT_EQ(CellPool_InUse(), inUse - 20);  // asking for the map above made it: all were pooled
  ScriptObject_Release(s);
}

// A struct's first variables live inline; after every step of each history the inline form must
// list what an 8-slot map given the same steps holds, in its order, and the map made from it must
// have the same slots, with the cells the variables already had.
TEST(ScriptObject, InlineVariablesReadAsTheMapWouldHold) {
  struct Step {
    bool add;
    int32_t id;
  };
  const std::vector<std::vector<Step>> histories = {
      {{true, 3}},
      {{true, 5}, {true, 1}},                               // listed by home slot, not age
      {{true, 7}, {true, 15}},                              // one home: the older first
      {{true, 6}, {true, 14}},                              // the second wraps to slot 0
      {{true, 6}, {true, 14}, {false, 6}},                  // and moves home when the first goes
      {{true, 14}, {true, 6}, {false, 6}, {true, 22}},
      {{true, 1}, {true, 2}, {false, 1}, {true, 9}, {false, 7}},
      {{true, 7}, {true, 15}, {true, 23}, {false, 15}},     // the third makes the map
      {{true, 100001}, {true, 100000}, {true, 4}, {true, 5}, {true, 6}, {true, 12}},  // and it grows
  };
  for (size_t h = 0; h < histories.size(); ++h) {
    SCOPED_TRACE(h);
    CScriptObject* s = NewStruct();
    VarMap ref(8);
    std::vector<std::pair<int32_t, RValue*>> cells;
    for (const Step& st : histories[h]) {
      if (st.add) {
        RValue* c = s->AddReal(st.id, st.id * 2.0);
        ASSERT_NE(c, nullptr);
        ref.Insert(uint32_t(st.id), c);
        cells.push_back({st.id, c});
      } else {
        EXPECT_EQ(s->RemoveVar(st.id), ref.Remove(uint32_t(st.id)));
      }
      std::vector<uint32_t> want, got;
      ref.ForEach([&](uint32_t k, RValue*) { want.push_back(k); });
      s->ForEachVar([&](uint32_t k, RValue* c) {
        got.push_back(k);
        EXPECT_EQ(c->val, k * 2.0);
      });
      EXPECT_EQ(got, want);
      EXPECT_EQ(s->OwnVarCount(), ref.count());
    }
    // Cells stay where they were while their variable lives, also once the map is made.
    for (const auto& [id, c] : cells) {
      if (ref.FindIndex(uint32_t(id)) >= 0) {
        EXPECT_EQ(s->OwnVar(id), c);
      }
    }
    const VarMap* m = s->Map();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->capacity(), ref.capacity());
    for (int i = 0; i < ref.capacity(); ++i) {
      EXPECT_EQ(m->slots()[i].hash, ref.slots()[i].hash) << i;
      if (ref.slots()[i].hash) {
        EXPECT_EQ(m->slots()[i].value, ref.slots()[i].value) << i;
      }
    }
    ScriptObject_Release(s);
  }
}

// Inline cells hold references like pooled ones: removal, overwrite, clearing and release give
// them back, and a cleared struct still reads as having an empty map.
TEST(ScriptObject, InlineCellsReleaseWhatTheyHold) {
  const int64_t live = RefString_LiveCount();
  const uint32_t pooled = CellPool_InUse();
  CScriptObject* s = NewStruct();
  s->AddString(1, "one");
  s->AddString(2, "two");
  EXPECT_EQ(CellPool_InUse(), pooled);
  EXPECT_EQ(RefString_LiveCount(), live + 2);
  EXPECT_TRUE(s->RemoveVar(1));
  EXPECT_FALSE(s->RemoveVar(1));
  EXPECT_EQ(RefString_LiveCount(), live + 1);
  EXPECT_STREQ(RValue_GetStringText(s->OwnVar(2)), "two");
  s->AddString(3, "three");  // the first inline variable's removal made the map: pooled
  s->AddString(4, "four");
  EXPECT_EQ(CellPool_InUse(), pooled + 2);
  EXPECT_TRUE(s->RemoveVar(2));  // an inline cell, removed through the map
  EXPECT_EQ(RefString_LiveCount(), live + 2);
  s->ClearVars(true, nullptr);
  EXPECT_EQ(RefString_LiveCount(), live);
  EXPECT_EQ(CellPool_InUse(), pooled);
  EXPECT_TRUE(s->HasMap());
  EXPECT_EQ(s->OwnVarCount(), 0);
  s->AddString(5, "five");
  ScriptObject_Release(s);
  EXPECT_EQ(RefString_LiveCount(), live);
  EXPECT_EQ(CellPool_InUse(), pooled);
}

TEST(ScriptObject, CopyVarsFromReplacesOrMerges) {
  CScriptObject* src = NewStruct();
  CScriptObject* dst = NewStruct();
  src->AddReal(1, 10);
  src->AddString(2, "s");
  dst->AddReal(1, 99);
  dst->AddReal(3, 3);
  dst->CopyVarsFrom(src, true);
  EXPECT_EQ(dst->OwnVar(1)->val, 10.0);
  EXPECT_NE(dst->OwnVar(1), src->OwnVar(1));
  EXPECT_STREQ(RValue_GetStringText(dst->OwnVar(2)), "s");
  EXPECT_EQ(dst->OwnVar(3)->val, 3.0);
  EXPECT_EQ(dst->Map()->count(), 3);
  dst->CopyVarsFrom(src, false);
  EXPECT_EQ(dst->OwnVar(3), nullptr);
  EXPECT_EQ(dst->Map()->count(), 2);
  EXPECT_EQ(src->OwnVar(2)->str->count, 2u);
  // Copying an object onto itself keeps it as it is (it used to empty it).
  dst->CopyVarsFrom(dst, false);
  EXPECT_EQ(dst->OwnVarCount(), 2);
  EXPECT_STREQ(RValue_GetStringText(dst->OwnVar(2)), "s");
  ScriptObject_Release(src);
  ScriptObject_Release(dst);
}

TEST(ScriptObject, RecycledObjectsComeBackEmptyWithANewSlot) {
  CScriptObject* s = CScriptObject::Alloc(4, VALUE_UNSET, OBJECT_KIND_ACCESSOR);
  s->AddReal(1, 1);
  s->prototype = NewStruct();
  const int32_t oldSlot = s->slot;
  const uint32_t listed = ScriptObject_FreeListLength(OBJECT_KIND_ACCESSOR);
  ScriptObject_Release(s);
#ifdef RUNNER_SANITIZE
  // Released objects are freed here so that the sanitizer sees a later use.
  EXPECT_EQ(ScriptObject_FreeListLength(OBJECT_KIND_ACCESSOR), listed);
  CScriptObject* r = CScriptObject::Alloc(7, VALUE_UNSET, OBJECT_KIND_ACCESSOR);
#else
  EXPECT_EQ(ScriptObject_FreeListLength(OBJECT_KIND_ACCESSOR), listed + 1);
  CScriptObject* r = CScriptObject::Alloc(7, VALUE_UNSET, OBJECT_KIND_ACCESSOR);
  EXPECT_EQ(r, s);
#endif
  EXPECT_EQ(r->varCount, 7u);
  EXPECT_EQ(r->prototype, nullptr);
  EXPECT_TRUE(r->Map() == nullptr || r->Map()->count() == 0);
  EXPECT_EQ(r->slot, oldSlot);  // the released slot is the next one handed out
  EXPECT_GE(r->slot, 0);
  EXPECT_EQ(GC_SlotObject(r->slot), r);
  EXPECT_EQ(r->flags, kObjectExtensible);
  ScriptObject_Release(r);
}

TEST(ScriptObject, CellPoolHandsOutEachCellOnceAcrossCarvedBlocks) {
  const uint32_t inUse = CellPool_InUse();
  std::vector<RValue*> cells;
  for (int i = 0; i < 140000; ++i) cells.push_back(CellPool_Take());  // more than two carved blocks
  EXPECT_EQ(CellPool_InUse(), inUse + 140000);
  CellPool_Give(cells[70000]);
  RValue* again = CellPool_Take();
#ifndef RUNNER_SANITIZE
  EXPECT_EQ(again, cells[70000]);  // a given cell first (the sanitizer build frees it instead)
#endif
  cells[70000] = again;
  cells.push_back(CellPool_Take());
  std::unordered_set<RValue*> distinct(cells.begin(), cells.end());
  EXPECT_EQ(distinct.size(), cells.size());
  for (RValue* c : cells) CellPool_Give(c);
  EXPECT_EQ(CellPool_InUse(), inUse);
}

TEST(ScriptObject, WeakReferencesAreClearedWithTheTarget) {
  CScriptObject* target = NewStruct();
  CWeakRefObject w1, w2;
  w1.objectKind = w2.objectKind = OBJECT_KIND_WEAKREF;
  w1.target = w2.target = target;
  target->AddWeakRef(&w1);
  target->AddWeakRef(&w2);
  EXPECT_EQ(target->weakRefCount, 2u);
  ScriptObject_Release(target);
  EXPECT_EQ(w1.target, nullptr);
  EXPECT_EQ(w2.target, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Methods.

std::vector<std::vector<RValue>> g_Calls;
void Record(RValue& result, void*, void*, int32_t argc, RValue* args) {
  g_Calls.emplace_back(args, args + argc);
  RValue_SetReal(&result, argc);
}

int RecordScript(CMethodObject*, CScriptObject*, CScriptObject*, RValue* result, int32_t argc, RValue* args) {
  g_Calls.emplace_back(args, args + argc);
  RValue_SetReal(result, argc);
  return 0;
}

TEST(MethodObject, ScriptMethodsPadMissingArgumentsToTheirLength) {
  Method_SetScriptRunner(&RecordScript);
  CMethodObject* m = CMethodObject::New();
  m->script = reinterpret_cast<vm::ScriptRecord*>(&g_Calls);  // any non-null record
  m->AddReal("length", 3);
  EXPECT_EQ(Method_Length(m), 3);
  RValue args[4];
  for (int i = 0; i < 4; ++i) RValue_SetReal(&args[i], 10 + i);
  RValue_SetUndefined(&args[1]);
  args[1].kind = VALUE_UNSET;  // the caller's cell past its count stays as it was
  RValue result;
  RValue_SetUndefined(&result);
  g_Calls.clear();
  EXPECT_EQ(Method_Call(nullptr, nullptr, &result, m, 1, args), 0);
  ASSERT_EQ(g_Calls.size(), 1u);
  ASSERT_EQ(g_Calls[0].size(), 3u);
  EXPECT_EQ(g_Calls[0][0].val, 10.0);
  EXPECT_EQ(g_Calls[0][1].kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(g_Calls[0][2].kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(args[1].kind, uint32_t(VALUE_UNSET));
  EXPECT_EQ(args[2].val, 12.0);
  // More arguments than the length: all arrive.
  g_Calls.clear();
  Method_Call(nullptr, nullptr, &result, m, 4, args);
  ASSERT_EQ(g_Calls.size(), 1u);
  EXPECT_EQ(g_Calls[0].size(), 4u);
  Method_SetScriptRunner(nullptr);
  m->DeleteThis(1);
}

TEST(MethodObject, BuiltInFunctionObjects) {
  CMethodObject* f = JS_NewFunctionObject(&Record, 2);
  EXPECT_EQ(f->objectKind, OBJECT_KIND_METHOD);
  EXPECT_STREQ(f->className, "Function");
  EXPECT_EQ(Method_Length(f), 2);
  EXPECT_EQ(f->scope.kind, uint32_t(VALUE_UNSET));
  EXPECT_FALSE(f->IsBound());
  RValue a[1];
  RValue_SetReal(&a[0], 1);
  RValue result;
  RValue_SetUndefined(&result);
  g_Calls.clear();
  Method_Call(nullptr, nullptr, &result, f, 1, a);
  EXPECT_EQ(g_Calls.size(), 1u);
  EXPECT_EQ(result.val, 1.0);
  RValue cell;
  InitValueMethod(&cell);
  EXPECT_EQ(cell.kind, uint32_t(VALUE_OBJECT));
  EXPECT_EQ(cell.obj->objectKind, OBJECT_KIND_METHOD);
  ScriptObject_Release(cell.obj);
  ScriptObject_Release(f);
}

void Getter(RValue& result, void*, void*, int32_t, RValue*) { RValue_SetReal(&result, 42); }
RValue g_SetValue;
void Setter(RValue& result, void*, void*, int32_t argc, RValue* args) {
  (void)result;
  if (argc == 1) g_SetValue = args[0];
}

TEST(MethodObject, AccessorPairs) {
  CMethodObject* get = JS_NewFunctionObject(&Getter, 0);
  CMethodObject* set = JS_NewFunctionObject(&Setter, 1);
  CScriptObject* self = NewStruct();
  RValue r, v;
  RValue_SetReal(&v, 5);

  CScriptObject* both = Accessor_New(get, set);
  Accessor_Get(self, &r, both);
  EXPECT_EQ(r.val, 42.0);
  Accessor_Set(self, &v, both);
  EXPECT_EQ(g_SetValue.val, 5.0);

  // Unset getter reads undefined; a missing setter leaves the value alone.
  CScriptObject* none = Accessor_New(nullptr, nullptr);
  Accessor_Get(self, &r, none);
  EXPECT_EQ(r.kind, uint32_t(VALUE_UNDEFINED));
  RValue_SetReal(&g_SetValue, -1);
  Accessor_Set(self, &v, none);
  EXPECT_EQ(g_SetValue.val, -1.0);
  for (CScriptObject* o : {static_cast<CScriptObject*>(get), static_cast<CScriptObject*>(set), self, both, none})
    ScriptObject_Release(o);
}

}  // namespace
