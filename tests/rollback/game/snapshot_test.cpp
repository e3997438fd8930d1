// Snapshots of a room built in code: their bytes, loads on both roads, soft destroys, malformed
// states, packing, the printed summary and the state diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "core/random.h"
#include "game_fixture.h"
#include "rollback/netcode/netcode.h"
#include "rollback/netcode/sync.h"
#include "runner/rollback_frame.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/bytecode.h"
#include "vm/struct_runtime.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace {

std::string Hex(const uint8_t* b, size_t n) {
  std::string s;
  char h[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(h, sizeof h, "%02x", b[i]);
    s += h;
  }
  return s;
}

// The save's, the check's and the load's record loops have a plain and an AVX2 build: each test
// runs on both (the wide one where the CPU has it).
class WideOrPlain {
 protected:
  explicit WideOrPlain(bool wide) : before_(Snapshot_SetWideLoop(wide)) {}
  ~WideOrPlain() { Snapshot_SetWideLoop(before_); }

 private:
  bool before_;
};
std::string LoopName(const testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Plain"; }

class SnapshotTest : public GameStateTest, public WideOrPlain, public testing::WithParamInterface<bool> {
 protected:
  SnapshotTest() : WideOrPlain(GetParam()) {}
};
INSTANTIATE_TEST_SUITE_P(Loops, SnapshotTest, testing::Bool(), LoopName);

TEST_P(SnapshotTest, RecordSizesAndExactVariableBytes) {
  Rollback_State().previous_inputs = {1, 2, 3, 4};
  rbnet::SessionHolder holder;
  Rollback_Holder() = &holder;
  State empty = Save();
  EXPECT_EQ(empty.bytes.size(), 8u + 4 + 4 + 4 + 72);
  EXPECT_EQ(Hex(empty.ids.data(), empty.ids.size()), "00000000");

  Wall();  // not managed: never saved
  CInstance* ball = Ball(10, 20);
  State one = Save();
  EXPECT_EQ(one.bytes.size(), empty.bytes.size() + 194);
  ASSERT_EQ(one.ids.size(), 8u);
  EXPECT_EQ(*reinterpret_cast<const int32_t*>(&one.ids[4]), ball->id);
  EXPECT_EQ(holder.stats.state_instance_bytes, 4 + 194);
  EXPECT_EQ(holder.stats.state_instance_count, 1);

  SetReal(ball, "v", 1.5);
  State withVar = Save();
  ASSERT_EQ(withVar.bytes.size(), one.bytes.size() + 14);
  const size_t at = withVar.bytes.size() - 72 - 4 - 14;
  EXPECT_EQ(Hex(&withVar.bytes[at], 14), "7600" "00000000" "000000000000f83f");

  ball->SetPathIndex(2);
  EXPECT_EQ(Save().bytes.size(), withVar.bytes.size() + 52);
  Rollback_Holder() = nullptr;
}

TEST_P(SnapshotTest, TheSameStateGivesTheSameBytes) {
  CInstance* ball = Ball();
  for (const char* n : {"c", "a", "b"}) SetReal(ball, n, n[0]);
  State first = Save();
  EXPECT_EQ(Save().bytes, first.bytes);
  ball->ClearVars(false, nullptr);
  for (const char* n : {"a", "b", "c"}) SetReal(ball, n, n[0]);
  EXPECT_EQ(Save().bytes, first.bytes);
}

TEST_P(SnapshotTest, InlineVariablesStayInlineWithTheBytesOfAMap) {
  CInstance* ball = Ball();
  SetReal(ball, "b", 2);
  SetReal(ball, "a", 1);
  const State first = Save();
  EXPECT_EQ(ball->varMap, nullptr);  // a save makes no map
  EXPECT_EQ(Save().bytes, first.bytes);
  SetReal(ball, "a", 5);  // in place: the kept bytes must not be taken
  const State changed = Save();
  EXPECT_NE(changed.bytes, first.bytes);
  SetReal(ball, "a", 1);
  EXPECT_EQ(Save().bytes, first.bytes);
  ASSERT_NE(ball->Map(), nullptr);
  EXPECT_EQ(Save().bytes, first.bytes);
}

TEST_P(SnapshotTest, KeptRecordsOutgrowTheBlockOfASmallerState) {
  // A save whose records were all kept starts from the block of the smaller state before it: the
  // room made for each record covers its fixed part as well as its kept bytes (the sanitizer build
  // sees a write past the block). A few counts, so the block's end falls in different records.
  std::vector<CInstance*> balls;
  for (int i = 0; i < 64; ++i) {
    balls.push_back(Ball(float(i), 0));
    for (const char* n : {"a", "b", "c"}) SetReal(balls.back(), n, i);
  }
  const State all = Save();
  for (size_t kept = 1; kept <= 9; ++kept) {
    SCOPED_TRACE(kept);
    for (size_t i = kept; i < balls.size(); ++i) balls[i]->iflags &= ~kInstManaged;
    EXPECT_LT(Save().bytes.size(), all.bytes.size() / 4);
    for (size_t i = kept; i < balls.size(); ++i) balls[i]->iflags |= kInstManaged;
    EXPECT_EQ(Save().bytes, all.bytes);
  }
}

TEST_P(SnapshotTest, TheCheckComparesBytesAnotherSaveKept) {
  // The variables' kept bytes are the last save's; a check against the state before it must
  // still compare them with that state's record.
  CInstance* ball = Ball();
  SetReal(ball, "hp", 1);
  uint8_t *b1 = nullptr, *i1 = nullptr, *b2 = nullptr, *i2 = nullptr;
  int32_t n1 = 0, m1 = 0, n2 = 0, m2 = 0;
  ASSERT_TRUE(SaveGameState(&b1, &n1, &i1, &m1));
  SetReal(ball, "hp", 2);
  ASSERT_TRUE(SaveGameState(&b2, &n2, &i2, &m2));
  EXPECT_FALSE(CheckGameState(b1, n1, i1, m1));
  EXPECT_TRUE(CheckGameState(b2, n2, i2, m2));
  for (uint8_t* p : {b1, i1, b2, i2}) FreeGameStateBuffer(p);
}

TEST_P(SnapshotTest, WhatTheLastSaveFoundNeverChangesTheBytesOrTheLoad) {
  // Each save remembers where the instance's variables sat; after each change the next save must
  // give the bytes of a save that remembers nothing, and a load of the earlier state must restore
  // the earlier values.
  auto setText = [&](CInstance* o, const char* name, const char* text) {
    RValue v;
    InitValueString(&v, text);
    o->SetVarById(Slot(name), &v);
    RValue_Free(&v);
  };
  auto remove = [&](CInstance* o, const char* name) {
    o->Map();
    o->RemoveVar(Slot(name));
  };
  struct Change {
    const char* what;
    std::function<void(CInstance*)> apply;
  };
  const Change changes[] = {
      {"nothing", [](CInstance*) {}},
      {"one removed, another in its slot", [&](CInstance* o) {
         const int mask = o->Map()->mask();
         std::string other;
         for (int i = 0; other.empty(); ++i) {
           const std::string name = "z" + std::to_string(i);
           if (((Slot(name.c_str()) + 1) & mask) == ((Slot("b") + 1) & mask)) other = name;
         }
         remove(o, "b");
         SetReal(o, other.c_str(), 9);
       }},
      {"the map grows", [&](CInstance* o) { for (int i = 0; i < 20; ++i) SetReal(o, ("g" + std::to_string(i)).c_str(), i); }},
      {"a number becomes a string", [&](CInstance* o) { setText(o, "a", "now text"); }},
      {"a string becomes a number", [&](CInstance* o) { SetReal(o, "s", 4); }},
      {"a string changes", [&](CInstance* o) { setText(o, "s", "other"); }},
      {"a number becomes an array", [&](CInstance* o) {
         RValue* a = Var(o, "c");
         vm::Array_MakeEmpty(a);
       }},
      {"made again in another order", [&](CInstance* o) {
         o->ClearVars(false, nullptr);
         setText(o, "s", "again");
         for (const char* n : {"c", "b", "a"}) SetReal(o, n, 7);
       }},
      {"a variable is unset", [&](CInstance* o) { Var(o, "a")->kind = VALUE_UNSET; }},
  };
  for (const Change& change : changes) {
    for (const bool load : {false, true}) {
      SCOPED_TRACE(std::string(change.what) + (load ? ", load" : ", save"));
      CInstance* ball = Ball(3, 4);
      SetReal(ball, "a", 1);
      SetReal(ball, "b", 2);
      SetReal(ball, "c", 3);
      setText(ball, "s", "text");
      const State before = Save();
      EXPECT_EQ(Save().bytes, before.bytes);
      change.apply(ball);
      if (!load) {
        const State cached = Save();
        ball->RollbackCache().order.clear();
        ball->RollbackCache().Forget();
        EXPECT_EQ(cached.bytes, Save().bytes);
        Instance_Destroy(ball, false, true);
        Room_RemoveMarkedInstances(&room, true);
        continue;
      }
      ASSERT_TRUE(Load(before));
      EXPECT_EQ(RValue_GetKind(Var(ball, "a")), VALUE_REAL);
      EXPECT_EQ(Var(ball, "a")->val, 1);
      EXPECT_EQ(Var(ball, "b")->val, 2);
      EXPECT_EQ(Var(ball, "c")->val, 3);
      ASSERT_EQ(RValue_GetKind(Var(ball, "s")), VALUE_STRING);
      EXPECT_STREQ(Var(ball, "s")->str->text, "text");
      Instance_Destroy(ball, false, true);
      Room_RemoveMarkedInstances(&room, true);
    }
  }
}

TEST_P(SnapshotTest, KeptVariableBytesFollowEveryWayAStateChanges) {
  // A save writes the bytes it kept for an instance while its variables are as they were, and a
  // load skips variables it finds unchanged. After each change below, a save must give the bytes
  // of a save that kept nothing, and a load of the earlier state must end as one that kept nothing.
  auto setText = [&](CScriptObject* o, const char* name, const char* text) {
    RValue v;
    InitValueString(&v, text);
    o->SetVarById(Slot(name), &v);
    RValue_Free(&v);
  };
  auto store = [&](CInstance* o, const char* name, double v) {  // the interpreter's "self.name = v"
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::vector<uint32_t> words = {vm::Instr_Make(vm::OP_push, vm::VMT_Double, 0, 0), uint32_t(bits),
                                   uint32_t(bits >> 32),
                                   vm::Instr_Make(vm::OP_pop, vm::VMT_Variable, vm::VMT_Double, uint16_t(vm::VMI_Self)),
                                   vm::kVarRefNoIndex | vm::kVarRefInstInWord | uint32_t(Slot(name)),
                                   vm::Instr_Make(vm::OP_exit, 0, 0, 0)};
    vm::VMBuffer buffer;
    buffer.code = reinterpret_cast<const uint8_t*>(words.data());
    buffer.length = int32_t(words.size() * 4);
    vm::CCode code;
    code.bytecode = &buffer;
    code.name = "store";
    code.localCount = 1;
    RValue result;
    RValue_SetUndefined(&result);
    vm::VMExec(&code, o, o, &result, nullptr, 0, nullptr);
    RValue_Free(&result);
    vm::VM_ReleaseBuffer(&buffer);
    EXPECT_EQ(o->OwnVar(Slot(name))->val, v);
  };
  auto setDirect = [&](CInstance* o, const char* name, RValue v) {
    vm::Variable_SetValue_Direct(o, Slot(name), vm::kNoArrayIndex, &v);
    RValue_Free(&v);
  };
  auto forget = [](CInstance* o) {
    o->RollbackCache().order.clear();
    o->RollbackCache().Forget();
  };
  struct Change {
    const char* what;
    std::function<void(CInstance* ball, CInstance* other)> apply;
  };
  std::vector<Change> changes = {
      {"nothing", [](CInstance*, CInstance*) {}},
      {"a script store", [&](CInstance* b, CInstance*) { store(b, "hp", 41); }},
      {"a script store of the same number", [&](CInstance* b, CInstance*) { store(b, "hp", 5); }},
      {"a script store to another instance", [&](CInstance*, CInstance* o) { store(o, "hp", -3); }},
      {"a store through the variable setter", [&](CInstance* b, CInstance*) {
         RValue v;
         InitValueString(&v, "renamed");
         v.flags = 0;
         setDirect(b, "label", v);
       }},
      {"built-in x, y and image_index", [&](CInstance* b, CInstance*) {
         b->SetPosition(77, 12);
         b->SetImageIndex(3);
       }},
      {"an equal text in another string", [&](CInstance* b, CInstance*) { setText(b, "label", "unit"); }},
      {"a new variable", [&](CInstance* b, CInstance*) { SetReal(b, "fresh", 1); }},
      {"a read that makes an unset variable", [&](CInstance* b, CInstance*) { b->VarSlot(Slot("never_set")); }},
      {"a cell's flags", [&](CInstance* b, CInstance*) { Var(b, "hp")->flags = kValueWritable; }},
      {"an integer's high word", [&](CInstance* b, CInstance*) { Var(b, "count")->v64 = int64_t(0x100000007); }},
      {"instance_create", [&](CInstance*, CInstance*) { SetReal(Ball(3, 3), "hp", 9); }},
      {"instance_destroy", [&](CInstance*, CInstance* o) {
         Instance_Destroy(o, false, true);
         Room_RemoveMarkedInstances(&room, true);
       }},
      {"an array element changed in place", [&](CInstance* b, CInstance*) {
         // As any other holder of the array writes it: the variable's cell stays as it was.
         RValue_SetReal(&Var(b, "list")->arr->items[0], 123);
       }},
      {"a struct member changed in place", [&](CInstance* b, CInstance*) { SetReal(Var(b, "st")->obj, "m", 8); }},
      {"an array replaced by a number", [&](CInstance* b, CInstance*) { SetReal(b, "list", 2); }},
  };
  // Each variable of an instance with 5, 7, 8 and 13 of them (maps of 8, 16 and 32 slots): every
  // cell of the map is looked at, wherever its slot lies (7 and one more: a block of 8 cells).
  std::vector<std::string> names;
  for (int total : {5, 7, 8, 13}) {
    const char* own[] = {"hp", "label", "count"};
    for (const char* name : own) names.push_back(std::string(name) + " among " + std::to_string(total));
    for (int k = 0; k < total - 3; ++k) names.push_back("many_" + std::to_string(k) + " among " + std::to_string(total));
  }
  for (const std::string& name : names) {
    const std::string variable = name.substr(0, name.find(' '));
    changes.push_back({name.c_str(), [&, variable](CInstance* b, CInstance*) { store(b, variable.c_str(), 1000); }});
  }
  // One run: the state, a save of it, a second save (from the kept bytes), the change, a load of
  // the first state when asked; the bytes of a save then, checked against one that kept nothing.
  // `keep` false forgets what was kept before the load; `afterSave` saves the changed state and
  // loads straight after it, as the sync test's check does; `own` loads the very blocks the first
  // save gave, as the library hands them back.
  // `row` moves the ball's cells (and one more variable) into one block in slot order, as the cell
  // pool hands out the cells of variables made one after another, and back before the ball goes.
  auto run = [&](const Change& change, bool load, bool keep, bool afterSave = false, bool own = false,
                 bool row = false) {
    CInstance* ball = Ball(3, 4);
    CInstance* other = Ball(5, 6);
    SetReal(ball, "hp", 5);
    setText(ball, "label", "unit");
    RValue* count = Var(ball, "count");
    count->v64 = 7;
    count->kind = VALUE_INT32;
    SetReal(other, "hp", 6);
    const std::string what = change.what;
    if (const size_t of = what.find(" among "); of != std::string::npos)
      for (int k = 0; k < std::stoi(what.substr(of + 7)) - 3; ++k) SetReal(ball, ("many_" + std::to_string(k)).c_str(), k);
    if (what.find("array") != std::string::npos) {  // alone, so that nothing else marks the instance
      RValue arr;
      RValue_SetUndefined(&arr);
      vm::Array_MakeEmpty(&arr);
      RValue zero;
      RValue_SetReal(&zero, 0);
      vm::Array_SetElement(&arr, &zero, nullptr, 0);
      ball->SetVarById(Slot("list"), &arr);
      RValue_Free(&arr);
    }
    if (what.find("struct") != std::string::npos) {
      RValue st;
      st.obj = Rollback_NewStruct();
      st.flags = 0;
      st.kind = VALUE_OBJECT;
      SetReal(st.obj, "m", 1);
      ball->SetVarById(Slot("st"), &st);
    }
    alignas(32) RValue rowCells[16];
    std::vector<std::pair<uint32_t, RValue*>> pooled;  // each moved variable's own cell
    if (row) {
      SetReal(ball, "extra", 2);
      VarMap* map = ball->Map();
      for (int i = 0; i < map->capacity(); ++i) {
        VarMap::Slot& slot = map->slots()[i];
        if (slot.hash == 0) continue;
        if (pooled.size() == 16) break;
        rowCells[pooled.size()] = *slot.value;
        pooled.emplace_back(slot.key, slot.value);
        slot.value = &rowCells[pooled.size() - 1];
      }
    }
    uint8_t *ownBytes = nullptr, *ownIds = nullptr;
    int32_t ownSize = 0, ownIdsSize = 0;
    State before;
    if (own) {
      EXPECT_TRUE(SaveGameState(&ownBytes, &ownSize, &ownIds, &ownIdsSize));
      before = {{ownBytes, ownBytes + ownSize}, {ownIds, ownIds + ownIdsSize}};
    } else {
      before = Save();
    }
    EXPECT_EQ(Save().bytes, before.bytes);
    change.apply(ball, other);
    if (!keep)
      for (CInstance* inst : room.active) forget(inst);
    if (afterSave) Save();
    if (load && own) {
      EXPECT_TRUE(LoadGameState(ownBytes, ownSize, ownIds, ownIdsSize, afterSave));
    } else if (load) {
      EXPECT_TRUE(LoadGameState(before.bytes.data(), int32_t(before.bytes.size()), before.ids.data(),
                                int32_t(before.ids.size()), afterSave));
    }
    FreeGameStateBuffer(ownBytes);
    FreeGameStateBuffer(ownIds);
    const State kept = Save();
    for (CInstance* inst : room.active) forget(inst);
    const State fresh = Save();
    EXPECT_EQ(kept.bytes, fresh.bytes);
    for (const auto& [id, cell] : pooled) {
      VarMap::Slot* slot = ball->Map()->Find(id);
      *cell = *slot->value;
      slot->value = cell;
    }
    Room_FreeActiveInstances(&room);
    return fresh.bytes;
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    run(change, false, true);
    const std::vector<uint8_t> loaded = run(change, true, false);
    EXPECT_EQ(run(change, true, true), loaded);
    EXPECT_EQ(run(change, true, true, true), loaded);
    EXPECT_EQ(run(change, true, true, true, true), loaded);
    // Cells in one block (most instances: variables made one after another) are compared as one.
    const std::vector<uint8_t> rowLoaded = run(change, true, false, false, false, true);
    EXPECT_EQ(run(change, true, true, false, false, true), rowLoaded);
    EXPECT_EQ(run(change, true, true, true, false, true), rowLoaded);
    EXPECT_EQ(run(change, true, true, true, true, true), rowLoaded);
  }
}

TEST_P(SnapshotTest, ARichStateKeepsItsBytesAndChecksum) {
  // Peers compare checksums of states saved by their own runners: the bytes of a state with every
  // kind of value, a path and shared containers are pinned (names made here, in this order).
  Rollback_State().previous_inputs = {9, 8};
  CInstance* a = Ball(1.5f, -2);
  CInstance* b = Ball(300, 40.25f);
  a->SetPathIndex(4);
  a->SetPathSpeed(2.5f);
  a->SetAlarm(3, 17);
  a->image_angle = 45;
  SetReal(a, "pinned_real", 2.25);
  RValue text;
  text.flags = 0;
  InitValueString(&text, "hello");
  a->SetVarById(Slot("pinned_text"), &text);
  RValue_Free(&text);
  RValue big;
  big.v64 = int64_t(0x123456789ALL);
  big.flags = 0;
  big.kind = VALUE_INT64;
  a->SetVarById(Slot("pinned_int64"), &big);
  RValue st;
  st.obj = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  st.flags = 0;
  st.kind = VALUE_OBJECT;
  vm::Struct_Init(&st);
  SetReal(st.obj, "pinned_member", 3);
  RValue arr;
  arr.flags = 0;
  vm::Array_MakeEmpty(&arr);
  RValue one;
  RValue_SetReal(&one, 1);
  vm::Array_SetElement(&arr, &one, nullptr, 0);
  vm::Array_SetElement(&arr, &st, nullptr, 1);
  a->SetVarById(Slot("pinned_array"), &arr);
  a->SetVarById(Slot("pinned_array_again"), &arr);
  RValue_Free(&arr);
  a->SetVarById(Slot("pinned_struct"), &st);
  RValue ref;
  RValue_SetRef(&ref, vm::kRefInstance, b->id);
  a->SetVarById(Slot("pinned_ref"), &ref);
  RValue obj;
  obj.obj = b;
  obj.flags = 0;
  obj.kind = VALUE_OBJECT;
  a->SetVarById(Slot("pinned_object"), &obj);
  SetReal(b, "pinned_real", -7);
  Random_SetSeed(5);

  const State s = Save();
  EXPECT_EQ(s.bytes.size(), 822u);
  EXPECT_EQ(rbnet::Fletcher32(s.bytes.data(), s.bytes.size()), 0x52AB7657u);
}

TEST_P(SnapshotTest, LoadRestoresFieldsRandomAndInputsAndKeepsWhatTheStateLacks) {
  Rollback_State().previous_inputs = {7, 7};
  Rollback_State().current_frame = 4;
  CInstance* ball = Ball(10, 20);
  ball->SetAlarm(3, 9);
  ball->iflags |= kInstPersistent;
  SetReal(ball, "hp", 5);
  Random_SetSeed(1234);
  const RandomState saved = Random_State();
  State s = Save();

  Random_SetSeed(99);
  Rollback_State().previous_inputs = {0, 0};
  Rollback_State().current_frame = 9;
  ball->x = 300;
  ball->SetAlarm(3, -1);
  SetReal(ball, "hp", 1);
  SetReal(ball, "gained", 2);
  ball->SetPathIndex(5);
  ball->iflags &= ~kInstPersistent;
  ASSERT_TRUE(Load(s));
  EXPECT_TRUE(ball->iflags & kInstPersistent);
  EXPECT_EQ(ball->x, 10);
  EXPECT_EQ(ball->Alarm(3), 9);
  EXPECT_EQ(Var(ball, "hp")->val, 5);
  EXPECT_EQ(Var(ball, "gained")->val, 2);  // gained since the save: kept
  ASSERT_NE(ball->path_timeline, nullptr);  // no path state in the record: left as it is
  EXPECT_EQ(ball->path_timeline->pathIndex, 5);
  EXPECT_EQ(Rollback_State().current_frame, 4);
  EXPECT_EQ(ManagedObject_Rules().softDestroyFrame, 4);
  EXPECT_EQ(Rollback_State().previous_inputs, (std::vector<uint8_t>{7, 7}));
  EXPECT_TRUE(std::equal(std::begin(saved.state), std::end(saved.state), Random_State().state));
  EXPECT_EQ(Random_State().seed, 1234u);
  EXPECT_TRUE(errors.empty());

  // A record with its path part, and the records after it, read back in place.
  CInstance* walker = Ball(1, 2);
  CInstance* after = Ball(3, 4);
  walker->SetPathIndex(6);
  walker->SetPathSpeed(1.5f);
  walker->SetTimelineIndex(2);
  SetReal(walker, "hp", 8);
  SetReal(after, "hp", 9);
  const State withPath = Save();
  walker->SetPathIndex(1);
  walker->SetPathSpeed(0);
  walker->SetTimelineIndex(-1);
  walker->x = after->x = 99;
  SetReal(walker, "hp", 0);
  SetReal(after, "hp", 0);
  ASSERT_TRUE(Load(withPath));
  ASSERT_NE(walker->path_timeline, nullptr);
  EXPECT_EQ(walker->path_timeline->pathIndex, 6);
  EXPECT_EQ(walker->path_timeline->pathSpeed, 1.5f);
  EXPECT_EQ(walker->path_timeline->timelineIndex, 2);
  EXPECT_EQ(walker->x, 1);
  EXPECT_EQ(Var(walker, "hp")->val, 8);
  EXPECT_EQ(after->x, 3);
  EXPECT_EQ(after->y, 4);
  EXPECT_EQ(Var(after, "hp")->val, 9);
  EXPECT_TRUE(errors.empty());

  // The record's persistent field decides, whatever its flags word holds.
  State cleared = s;
  const int32_t no = 0;
  std::memcpy(&cleared.bytes[16 + 128], &no, 4);  // after frame, room and count: the field
  ASSERT_TRUE(Load(cleared));
  EXPECT_FALSE(ball->iflags & kInstPersistent);
}

TEST_P(SnapshotTest, InstancesMadeAfterTheSaveGoWithCleanUpButNoDestroy) {
  CInstance* kept = Ball();
  State s = Save();
  CInstance* later = Ball();
  ran.clear();
  ASSERT_TRUE(Load(s));
  EXPECT_TRUE(later->iflags & kInstDeleted);
  EXPECT_TRUE(Ran(later->id, 12000));
  EXPECT_FALSE(Ran(later->id, 1000));
  EXPECT_FALSE(kept->iflags & kInstDeleted);
}

TEST_P(SnapshotTest, ListedInstancesAreFoundInAnyRoomOrder) {
  // Records are matched to instances by id, whether the room still holds them in the listed
  // order or not, with an unlisted instance and an unmanaged one among them. Each order names
  // places in {ball 0..3, the unlisted ball, a wall}.
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 3, 4, 5},  // as listed, the extra ones after
      {4, 3, 1, 2, 0, 5},  // nothing where the list expects it
      {5, 0, 1, 4, 3, 2},  // the first two as listed, then the unlisted one and a swap
      {0, 1, 2, 5, 3, 4},  // all as listed with the wall between
  };
  for (size_t c = 0; c < orders.size(); ++c) {
    SCOPED_TRACE(c);
    CInstance* balls[4] = {Ball(1, 0), Ball(2, 0), Ball(3, 0), Ball(4, 0)};
    const State s = Save();
    CInstance* placed[6] = {balls[0], balls[1], balls[2], balls[3], Ball(5, 0), Wall()};
    for (CInstance* b : balls) b->x = -1;
    // This case's instances go where the order says; the earlier cases' stay in front.
    std::vector<CInstance*>& active = room.active;
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](CInstance* i) { return std::find(placed, placed + 6, i) != placed + 6; }),
                 active.end());
    for (int k : orders[c]) active.push_back(placed[k]);
    ASSERT_TRUE(Load(s));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(balls[i]->x, float(i + 1)) << i;
      EXPECT_FALSE(balls[i]->iflags & kInstDeleted) << i;
    }
    EXPECT_TRUE(placed[4]->iflags & kInstDeleted);
    EXPECT_FALSE(placed[5]->iflags & kInstDeleted);
  }
}

TEST_P(SnapshotTest, SoftDestroyedInstancesFollowTheLoadedFrame) {
  ManagedObject_Rules().rollbackPlayActive = true;
  RollbackState& rs = Rollback_State();
  rs.current_frame = 8;
  State before = Save();  // frame 8, the instance not yet made
  CInstance* a = Ball();
  State listed = Save();  // frame 8, listing it
  ManagedObject_Rules().softDestroyFrame = 10;
  Instance_Destroy(a, true, false);
  ASSERT_TRUE(a->iflags & kInstTimedDestroy);
  EXPECT_EQ(a->DestroyFrame(), 10);
  EXPECT_EQ(Instance_TimedDestroyCount(), 1);
  rs.current_frame = 12;
  State later = Save();  // leaves the soft-destroyed instance out

  ASSERT_TRUE(Load(later));
  EXPECT_EQ(a->iflags & (kInstTimedDestroy | kInstDeleted), kInstTimedDestroy);

  ASSERT_TRUE(Load(listed));
  EXPECT_EQ(a->iflags & (kInstTimedDestroy | kInstDeleted), 0u);
  EXPECT_EQ(Instance_TimedDestroyCount(), 0);

  ManagedObject_Rules().softDestroyFrame = 10;
  Instance_Destroy(a, true, false);
  ran.clear();
  ASSERT_TRUE(Load(before));
  EXPECT_TRUE(a->iflags & kInstDeleted);
  EXPECT_TRUE(Ran(a->id, 12000));
  EXPECT_FALSE(Ran(a->id, 1000));
  EXPECT_EQ(Instance_TimedDestroyCount(), 0);
}

TEST_P(SnapshotTest, WithoutAnIdListEveryManagedInstanceIsRebuilt) {
  CInstance* a = Ball(5, 6);
  CInstance* b = Ball(7, 8);
  CInstance* wall = Wall();
  SetReal(b, "hp", 3);
  State s = Save();
  const int32_t oldA = a->id, oldB = b->id;
  ASSERT_TRUE(Load(s, false));
  std::vector<CInstance*> balls = Rollback_CollectManaged();
  ASSERT_EQ(balls.size(), 2u);
  EXPECT_NE(balls[0]->id, oldA);
  EXPECT_NE(balls[1]->id, oldB);
  EXPECT_EQ(balls[0]->object_index, 0);
  EXPECT_EQ(balls[0]->x, 5);
  EXPECT_EQ(balls[1]->y, 8);
  EXPECT_EQ(Var(balls[1], "hp")->val, 3);
  EXPECT_TRUE(balls[1]->iflags & kInstOnLayer);
  EXPECT_EQ(std::count(room.active.begin(), room.active.end(), wall), 1);

  // A state naming a room that does not exist changes nothing.
  std::vector<uint8_t> other = s.bytes;
  const int32_t missing = 99;
  std::memcpy(&other[8], &missing, 4);
  errors.clear();
  EXPECT_FALSE(LoadGameState(other.data(), int32_t(other.size()), nullptr, 0));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("room 99 does not exist"), std::string::npos);
  EXPECT_EQ(Rollback_CollectManaged(), balls);
}

TEST_P(SnapshotTest, AnInstanceMovedToAnotherLayerGoesBack) {
  CLayer* other = Room_CreateLayer(&room, 10, "Other", kLayerKindRoom);
  CInstance* a = Ball();
  State s = Save();
  ASSERT_TRUE(Load(s));  // a load of the same ids that finds it where it was goes first
  Instance_RemoveFromLayer(&room, a);
  Layer_AddInstance(&room, other, a, 0);
  a->layer_id = layer->id;  // the element sits on "Other", the instance still names "Instances"
  ASSERT_TRUE(Load(s));
  EXPECT_EQ(Room_GetInstanceLayerId(&room, a->id), layer->id);
  EXPECT_EQ(a->layer_id, layer->id);
}

TEST_P(SnapshotTest, InstanceValuesAreResolvedAfterAllRecords) {
  CInstance* a = Ball();
  CInstance* b = Ball();
  RValue v;
  v.obj = b;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  a->SetVarById(Slot("target"), &v);
  State s = Save();
  const int32_t oldB = b->id;
  // b is gone; the load makes a new instance for its record, here given b's old id again.
  room.active.erase(std::find(room.active.begin(), room.active.end(), b));
  Room_DetachInstance(&room, b, true);
  Room_Globals().nextInstanceId = oldB - 1;
  ASSERT_TRUE(Load(s));
  CInstance* again = Instance_Find(oldB);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Var(a, "target")->obj, again);
  EXPECT_TRUE(errors.empty());

  // Gone for good: reported, the variable keeps no instance.
  room.active.erase(std::find(room.active.begin(), room.active.end(), again));
  Room_DetachInstance(&room, again, true);
  ASSERT_TRUE(Load(s));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].find("Couldn't find instance " + std::to_string(oldB) + " of object 0 (oBall) referenced in "
                           "rollback data."),
            0u)
      << errors[0];
  EXPECT_EQ(Var(a, "target")->obj, nullptr);
}

TEST_P(SnapshotTest, MalformedStatesAreRefusedBeforeAnythingChanges) {
  CInstance* a = Ball(1, 1);
  SetReal(a, "hp", 5);
  State s = Save();
  a->x = 50;
  Rollback_State().current_frame = 77;
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> bad = {
      std::vector<uint8_t>(s.bytes.begin(), s.bytes.end() - 1),  // short
      s.bytes,                                                   // overlong
      std::vector<uint8_t>(s.bytes.begin(), s.bytes.begin() + 30),
  };
  bad[1].push_back(0);
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> r = s.bytes;
    for (int k = 0; k < 8; ++k) r[16 + rng() % (r.size() - 16 - 72)] = uint8_t(rng());
    bad.push_back(r);
  }
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    errors.clear();
    const bool loaded = LoadGameState(bad[i].data(), int32_t(bad[i].size()), s.ids.data(), int32_t(s.ids.size()));
    if (i < 3) {
      EXPECT_FALSE(loaded);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("malformed data at byte"), std::string::npos);
      EXPECT_EQ(a->x, 50);
      EXPECT_EQ(Rollback_State().current_frame, 77);
    }
    a->x = 50;
    Rollback_State().current_frame = 77;
  }
}

TEST_P(SnapshotTest, CompressionRoundTrips) {
  Ball();
  State s = Save();
  uint8_t *packed = nullptr, *unpacked = nullptr;
  int32_t packedSize = 0, unpackedSize = 0;
  ASSERT_TRUE(CompressGameState(s.bytes.data(), int32_t(s.bytes.size()), &packed, &packedSize));
  ASSERT_TRUE(DecompressGameState(packed, packedSize, &unpacked, &unpackedSize));
  EXPECT_EQ(std::vector<uint8_t>(unpacked, unpacked + unpackedSize), s.bytes);
  FreeGameStateBuffer(packed);
  FreeGameStateBuffer(unpacked);
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(DecompressGameState(junk, 5, &unpacked, &unpackedSize));
  EXPECT_FALSE(DecompressGameState(packed, 0, &unpacked, &unpackedSize));
}

TEST_P(SnapshotTest, LogPrintsTheSummaryAndThirtyTwoBytesALine) {
  Rollback_State().current_frame = 6;
  Ball(3, 4);
  State s = Save();
  debug.text.clear();
  EXPECT_FALSE(LogGameState("ignored", s.bytes.data(), int32_t(s.bytes.size())));
  EXPECT_EQ(debug.text.find("--------------------------\n** state summary **\ncurrent frame: 6, current room: 3\n"
                            "size: " + std::to_string(s.bytes.size()) + " bytes\n\nnumber of instances: 1\n"
                            "- oBall, x: 3.000000, y: 4.000000\n"),
            0u)
      << debug.text;
  EXPECT_NE(debug.text.find("random state:\nseed: "), std::string::npos);

  std::vector<uint8_t> small(33, 0xab);
  debug.text.clear();
  LogGameState("", small.data(), 33);
  std::string fullLine;
  for (int i = 0; i < 32; ++i) fullLine += "ab ";
  EXPECT_NE(debug.text.find("\n" + fullLine + "\nab \n--------------------------\n"), std::string::npos) << debug.text;
}

// A sync-test session over this room through the engine's callbacks. Its check compares the
// re-run's state with the first run's instead of saving a second one; every case is played with
// the check and with it hidden (every re-run saved), and nothing anyone sees may differ: reports,
// logs, the diff, errors, and each state the library keeps or loads.
class SyncCheckTest : public GameStateTest, public WideOrPlain, public testing::WithParamInterface<bool> {
 protected:
  SyncCheckTest() : WideOrPlain(GetParam()) {}
  struct Recording : rbnet::RollbackCallbacks {
    rbnet::RollbackCallbacks* engine = Rollback_Callbacks();
    bool compare = true;
    int compared = 0;
    std::vector<std::vector<uint8_t>> kept, loaded;  // each state saved (or found unchanged); loaded
    const uint8_t* lastLoaded = nullptr;
    int intoLoaded = 0;  // saves written into the block of the last load
    bool SaveGameState(uint8_t** b, int32_t* n, uint8_t** e, int32_t* en) override {
      const bool ok = engine->SaveGameState(b, n, e, en);
      kept.emplace_back(*b, *b + *n);
      intoLoaded += *b == lastLoaded;
      return ok;
    }
    bool CheckGameState(const uint8_t* b, int32_t n, const uint8_t* e, int32_t en) override {
      if (!compare || !engine->CheckGameState(b, n, e, en)) return false;
      ++compared;
      kept.emplace_back(b, b + n);
      return true;
    }
    bool LoadGameState(const uint8_t* b, int32_t n, const uint8_t* e, int32_t en) override {
      loaded.emplace_back(b, b + n);
      return engine->LoadGameState(b, n, e, en);
    }
    bool LoadGameStateAfterSave(const uint8_t* b, int32_t n, const uint8_t* e, int32_t en) override {
      loaded.emplace_back(b, b + n);
      lastLoaded = b;
      return engine->LoadGameStateAfterSave(b, n, e, en);
    }
    bool CompressGameState(const uint8_t* d, int32_t n, uint8_t** o, int32_t* on) override {
      return engine->CompressGameState(d, n, o, on);
    }
    bool DecompressGameState(const uint8_t* d, int32_t n, uint8_t** o, int32_t* on) override {
      return engine->DecompressGameState(d, n, o, on);
    }
    bool LogGameState(const char* f, const uint8_t* b, int32_t n) override { return engine->LogGameState(f, b, n); }
    bool DiffGameStates(const uint8_t* a, int32_t an, const uint8_t* b, int32_t bn) override {
      return engine->DiffGameStates(a, an, b, bn);
    }
    uint8_t* AllocBuffer(int32_t size) override { return engine->AllocBuffer(size); }
    bool FreeBuffer(uint8_t* buffer) override { return engine->FreeBuffer(buffer); }
    bool AdvanceFrame() override { return engine->AdvanceFrame(); }
    bool OnEvent(const rbnet::RollbackEvent& event) override { return engine->OnEvent(event); }
    bool IsReadyToStart() override { return engine->IsReadyToStart(); }
  };
  struct Outcome {
    std::string err, debug;
    std::vector<std::string> errors;
    std::vector<std::vector<uint8_t>> kept, loaded;
    int compared = 0, intoLoaded = 0;
    int32_t instanceBytes = 0, instanceCount = 0;  // the session's figures of the last save
  };

  static inline vm::CCode* stepCode = nullptr;
  static inline std::function<void(CInstance*)> step;
  static bool RunStep(CInstance* self, CInstance*, vm::CCode* code) {
    if (code == stepCode && step) step(self);
    return true;
  }
  void SetUp() override {
    GameStateTest::SetUp();
    stepCode = vm::CCode_Create(uint32_t(-1));
    Object_Find(0)->AddEvent(EventType_Step, 0, stepCode);
    Object_LinkParentsAndEvents();
    EventObjectLists_BuildType(EventType_Step, 2);
    Event_SetCodeRunner(&RunStep);
    Audio_SetDisabled(true);  // no audio library here: the Update pass would warn every frame
  }
  void TearDown() override {
    step = nullptr;
    if (Rollback_Holder()) Rollback_ResetGame();
    Audio_SetDisabled(false);
    GameStateTest::TearDown();
  }

  // Three instances (numbers and a string, a path part, an array), six game frames; every Step adds one to "hp",
  // and `change` runs in each Step with whether it is the check's re-run of that frame.
  Outcome Play(bool compare, const std::function<void(CInstance* self, int64_t frame, bool rerun)>& change) {
    Room_FreeActiveInstances(&room);
    Rollback_State() = RollbackState{};
    Random_SetSeed(1);
    CInstance* a = Ball(1, 2);
    CInstance* b = Ball(3, 4);
    CInstance* c = Ball(5, 6);
    SetReal(a, "hp", 10);
    RValue text;
    text.flags = 0;
    InitValueString(&text, "unit");
    a->SetVarById(Slot("label"), &text);
    RValue_Free(&text);
    SetReal(b, "hp", 20);
    RValue arr;
    arr.flags = 0;
    vm::Array_MakeEmpty(&arr);
    RValue one;
    RValue_SetReal(&one, 1);
    vm::Array_SetElement(&arr, &one, nullptr, 0);
    c->SetVarById(Slot("list"), &arr);
    RValue_Free(&arr);
    SetReal(c, "hp", 30);
    b->SetPathIndex(2);  // a record with its path part

    Recording rec;
    rec.compare = compare;
    RollbackState& s = Rollback_State();
    s.session_created = true;
    s.session_type = 1;
    s.num_players = 2;
    s.local_player = 0;
    s.game_running = true;
    s.first_start_sent = true;
    Rollback_InstallDefaultInput();
    InputBuffers_Resize(2);
    rbnet::SessionHolder* h = Rollback_NewHolder();
    EXPECT_EQ(rb_start_synctest(h, &rec, nullptr, 2, Rollback_InputDefinition().input_size, false, false), 0);
    h->session->SetRandomInput(false);
    for (int32_t i = 0; i < 2; ++i) {
      rbnet::RollbackPlayer p;
      p.type = i == 0 ? rbnet::RB_PLAYERTYPE_LOCAL : rbnet::RB_PLAYERTYPE_REMOTE;
      p.player_num = i + 1;
      int32_t handle = 0;
      h->session->AddPlayer(p, &handle);
    }
    std::map<std::pair<int32_t, int64_t>, int> runs;
    step = [&](CInstance* self) {
      const int64_t frame = Rollback_State().current_frame;
      SetReal(self, "hp", Var(self, "hp")->val + 1);
      change(self, frame, ++runs[{self->id, frame}] == 2);
    };
    ManagedObject_Rules().mode = true;
    debug.text.clear();
    errors.clear();
    testing::internal::CaptureStderr();
    for (int f = 0; f < 6; ++f) {
      h->session->AddLocalInput(0, InputBuffers_Local().data(), int32_t(InputBuffers_Local().size()));
      Rollback_AdvanceGameFrame();
    }
    Outcome out;
    out.err = testing::internal::GetCapturedStderr();
    ManagedObject_Rules().mode = false;
    step = nullptr;
    out.debug = debug.text;
    out.errors = errors;
    out.instanceBytes = h->stats.state_instance_bytes;
    out.instanceCount = h->stats.state_instance_count;
    Rollback_ResetGame();  // the library hands its states back before `rec` goes
    out.kept = rec.kept;
    out.loaded = rec.loaded;
    out.compared = rec.compared;
    out.intoLoaded = rec.intoLoaded;
    return out;
  }
};

TEST_P(SyncCheckTest, TheCheckFindsWhatASecondSaveWouldAndReportsTheSame) {
  struct Case {
    const char* what;
    std::function<void(CInstance* self, int64_t frame, bool rerun)> change;
    const char* report;  // in the diff ("" when the re-runs agree)
  };
  const Case cases[] = {
      {"nothing", [](CInstance*, int64_t, bool) {}, ""},
      {"a field of the fixed part", [](CInstance* self, int64_t frame, bool rerun) {
         if (rerun && frame == 2 && self->x == 1) self->x = 9;
       }, "Instance 0 (oBall) diff in i_x: 1.000000 9.000000\n"},
      {"a variable", [](CInstance* self, int64_t frame, bool rerun) {
         if (rerun && frame == 2 && self->x == 3) SetReal(self, "hp", 99);
       }, "Instance 1 (oBall) diff in varMap.hp: 23.000000 99.000000\n"},
      {"the path part", [](CInstance* self, int64_t frame, bool rerun) {
         if (rerun && frame == 2 && self->x == 3) self->SetPathSpeed(4);
       }, "Instance 1 (oBall) diff in pPath->i_pathspeed: 0.000000 4.000000\n"},
      {"the array's element", [](CInstance* self, int64_t frame, bool rerun) {
         if (rerun && frame == 2 && self->x == 5) RValue_SetReal(&Var(self, "list")->arr->items[0], 5);
       }, "Instance 2 (oBall) diff in varMap.list[0]: 1.000000 5.000000\n"},
      {"an instance more", [this](CInstance* self, int64_t frame, bool rerun) {
         if (rerun && frame == 2 && self->x == 1) Ball(7, 8);
       }, "Diff in number of instances: 3 != 4\n"},
      {"an instance fewer", [](CInstance* self, int64_t frame, bool rerun) {
         if (rerun && frame == 2 && self->x == 5) Instance_Destroy(self, false, true);
       }, "Diff in number of instances: 3 != 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome saved = Play(false, c.change);
    const Outcome compared = Play(true, c.change);
    EXPECT_EQ(compared.err, saved.err);
    EXPECT_EQ(compared.debug, saved.debug);
    EXPECT_EQ(compared.errors, saved.errors);
    EXPECT_TRUE(compared.kept == saved.kept);
    EXPECT_TRUE(compared.loaded == saved.loaded);
    EXPECT_EQ(compared.instanceBytes, saved.instanceBytes);
    EXPECT_EQ(compared.instanceCount, saved.instanceCount);
    EXPECT_EQ(saved.compared, 0);
    // The check's load is the last the sync test makes of its state: each save after a check that
    // compared equal writes into that block, still in the caches (frames 3 to 6).
    if (!*c.report) {
      EXPECT_EQ(compared.intoLoaded, 4);
    }
    // Frames 2 to 6 are checked: each re-run either compared equal or was saved and reported.
    const size_t reports = Count(saved.err, "does not match saved (");
    EXPECT_EQ(size_t(compared.compared) + reports, 5u);
    EXPECT_EQ(Count(saved.debug, "** state summary **"), 2 * reports);
    if (*c.report) {
      EXPECT_EQ(saved.err.find("Checksum for frame 3 does not match saved ("), 0u) << saved.err;
      EXPECT_NE(saved.debug.find(c.report), std::string::npos) << saved.debug;
    } else {
      EXPECT_EQ(reports, 0u);
    }
  }
}

TEST_P(SyncCheckTest, AValueTheSaveReportsIsReportedOnceAFrame) {
  // The check stops at it quietly and the save made instead reports it, as a save alone would.
  const auto change = [](CInstance* self, int64_t, bool) {
    if (self->x == 3) {
      RValue* odd = Var(self, "odd");
      RValue_Free(odd);
      odd->v64 = 0;
      odd->flags = 0;
      odd->kind = VALUE_VEC3;
    }
  };
  const Outcome saved = Play(false, change);
  const Outcome compared = Play(true, change);
  EXPECT_EQ(compared.errors, saved.errors);
  EXPECT_EQ(compared.err, saved.err);
  EXPECT_TRUE(compared.kept == saved.kept);
  EXPECT_EQ(compared.compared, 0);
  EXPECT_GE(Count(std::accumulate(saved.errors.begin(), saved.errors.end(), std::string()), "Can't serialize RValue"), 11u);
  for (CInstance* inst : room.active)
    if (RValue_GetKind(Var(inst, "odd")) == VALUE_VEC3) RValue_SetReal(Var(inst, "odd"), 0);
}

INSTANTIATE_TEST_SUITE_P(Loops, SyncCheckTest, testing::Bool(), LoopName);

class StateDiffTest : public GameStateTest {
 protected:
  std::string DiffOf(const State& a, const State& b) {
    debug.text.clear();
    EXPECT_TRUE(DiffGameStates(a.bytes.data(), int32_t(a.bytes.size()), b.bytes.data(), int32_t(b.bytes.size())));
    return debug.text;
  }
  static void SetString(CScriptObject* o, const char* name, const char* text) {
    RValue s;
    s.flags = 0;
    InitValueString(&s, text);
    o->SetVarById(Slot(name), &s);
    RValue_Free(&s);
  }
  static void SetArray(CScriptObject* o, const char* name, int32_t length) {
    RValue arr;
    arr.flags = 0;
    vm::Array_MakeEmpty(&arr);
    RValue n;
    RValue_SetReal(&n, 1);
    for (int32_t i = 0; i < length; ++i) vm::Array_SetElement(&arr, &n, nullptr, i);
    o->SetVarById(Slot(name), &arr);
    RValue_Free(&arr);
  }
};

TEST_F(StateDiffTest, IdenticalStatesPrintOnlyTheFrame) {
  CInstance* a = Ball();
  SetReal(a, "hp", 3);
  State s = Save();
  EXPECT_EQ(DiffOf(s, s), "============= Diff =============\nDiff at byte position " + std::to_string(s.bytes.size()) +
                              "\n=========== End Diff ===========\n");
}

TEST_F(StateDiffTest, DifferencesAreNamedByPath) {
  CInstance* a = Ball();
  SetReal(a, "hp", 1);
  SetReal(a, "tiny", 0.1);
  SetString(a, "s", "text");
  SetArray(a, "arr", 2);
  State base = Save();
  SetReal(a, "hp", 2);
  SetReal(a, "tiny", 0.1 + 1e-12);
  SetReal(a, "s", 5);
  SetArray(a, "arr", 1);
  a->SetAlarm(4, 8);
  a->SetPathIndex(1);
  const std::string out = DiffOf(base, Save());
  EXPECT_NE(out.find("Instance 0 (oBall) diff in varMap.hp: 1.000000 2.000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Instance 0 (oBall) diff in kind of rvalues of varMap.s: 1 0\n"), std::string::npos);
  EXPECT_NE(out.find("Instance 0 (oBall) diff in varMap.arr array lengths: 2 1\n"), std::string::npos);
  EXPECT_NE(out.find("Instance 0 (oBall) diff in timer[]: -1 8\n"), std::string::npos);
  EXPECT_NE(out.find("Diff in paths 0: orig path exists: 0 rollback path exists: 1\n"), std::string::npos);
  EXPECT_EQ(out.find("tiny"), std::string::npos);
  EXPECT_EQ(Count(out, "timer[]"), 1u);

  SetReal(a, "extra", 1);
  const std::string more = DiffOf(Save(), base);
  EXPECT_NE(more.find("Diff in number of hashmap elements [0]: orig iter state: 1 rollback iter state: 0\n"),
            std::string::npos)
      << more;
  EXPECT_NE(more.find("Diff in state len"), std::string::npos);
}

TEST_F(StateDiffTest, DifferentInstanceCountsStopThere) {
  Ball();
  State one = Save();
  Ball();
  const std::string out = DiffOf(one, Save());
  EXPECT_NE(out.find("Diff in number of instances: 1 != 2\n=========== End Diff"), std::string::npos) << out;
}

}  // namespace
