// A room built in code for the rollback game-state tests: object 0 "oBall" (managed), object 1
// "oWall" (not managed), the internal object, an "Instances" layer, recorded events and captured
// debug output and runtime errors.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/log_console.h"
#include "instance/collision_pass.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/instance_fixture.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "rollback/game/rollback_game_internal.h"
#include "room/layer_pools.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_seams.h"
#include "runner/rollback_frame.h"
#include "value/gc.h"
#include "vm/code.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

// Collects formatted debug output in one string for the tests to search. A single message is cut
// at 8191 characters, the buffer less its terminating zero.
struct TextSink : DebugSink {
  std::string text;
  void Output(const char* format, ...) override {
    char buf[8192];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
};

// Counts occurrences, overlapping ones included, since the search resumes one character further
// on: "aa" is found twice in "aaa".
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Puts the process-wide state of rooms, objects, lifecycle and rollback into a known condition for
// each test and clears it afterwards. The records are static because Collected and Run are
// installed as plain functions with no fixture pointer; being shared between tests, they have to
// be emptied each time.
class GameStateTest : public InstanceTest {
 protected:
  static inline std::vector<CInstance*> detached;
  // Only notes the instance. It is freed in TearDown, so a test can still look at it after the
  // room has let go.
  static void Collected(CInstance* inst) { detached.push_back(inst); }
  // Tells which event a code object was made for, as type and subtype. SetUp fills it and Run
  // looks codes up by address.
  static inline std::map<vm::CCode*, std::pair<int32_t, int32_t>> codes;
  // (instance id, type * 1000 + subtype) of every event that ran.
  static inline std::vector<std::pair<int32_t, int32_t>> ran;
  // Runs in place of the VM: it executes nothing and only records the event. Type 12 with subtype
  // 0 is stored as 12000. Code that SetUp did not make goes unrecorded but still reports success.
  static bool Run(CInstance* self, CInstance*, vm::CCode* code) {
    auto it = codes.find(code);
    if (it != codes.end()) ran.push_back({self->id, it->second.first * 1000 + it->second.second});
    return true;
  }

  CRoom room;
  CLayer* layer = nullptr;
  TextSink debug;
  EventCodeRunner oldRunner = nullptr;

  void SetUp() override {
    InstanceTest::SetUp();
    Rollback_InstallFrameDriver();
    RoomSeam_Reset();
    Room_ResetGlobals(true);
    Room_Globals().onDetached = Collected;
    Room_Current() = &room;
    room.index = 3;
    Layer_SetIdCounters(0, 0, 0);
    Layer_TargetRoom() = -1;
    LayerPools_Init();
    Lifecycle_Reset();
    // The runner's sharing of the counters between the lifecycle and the room's removal pass.
    LifecycleRoomHooks hooks{};
    hooks.idCounter = [] { return &Room_Globals().nextInstanceId; };
    hooks.markedCounter = [] { return &Room_Globals().markedInstanceCount; };
    hooks.timedDestroyCounter = [] { return &Room_Globals().timedDestroyCount; };
    Lifecycle_SetRoomHooks(hooks);
    LogConsole_SetMirrorSink(&debug);
    oldRunner = Event_SetCodeRunner(&Run);
    ran.clear();
    // The managed flag is the difference between the two objects; both get the same four events
    // below.
    Object_Define(0, "oBall")->flags |= kObjManaged;
    Object_Define(1, "oWall");
    Object_CreateInternal();
    for (int32_t o : {0, 1})
      for (auto [type, sub] : {std::pair{0, 0}, {1, 0}, {12, 0}, {14, 0}}) {
        // Each event has a code object of its own, so the address alone identifies type and
        // subtype. Which object ran it shows in the recorded instance id.
        vm::CCode* c = vm::CCode_Create(uint32_t(-1));
        codes[c] = {type, sub};
        Object_Find(o)->AddEvent(type, sub, c);
      }
    // Comes after the loop, so that the events just added are there to be linked.
    Object_LinkParentsAndEvents();
    layer = Room_CreateLayer(&room, 0, "Instances", kLayerKindRoom);
    Rollback_State() = RollbackState{};
    ManagedObject_Rules().lock = 0;
    ManagedObject_Rules().lockReason = "No error";
    ManagedObject_Rules().mode = false;
    ManagedObject_Rules().rollbackPlayActive = false;
    ManagedObject_Rules().softDestroyFrame = -1;
    ManagedObject_Rules().confirmedFrame = -1;
  }
  void TearDown() override {
    // The rules are process-wide. Lock and play modes are lifted first, so the cleanup below runs
    // without them.
    ManagedObject_Rules().lock = 0;
    ManagedObject_Rules().mode = false;
    ManagedObject_Rules().rollbackPlayActive = false;
    Room_FreeActiveInstances(&room);
    // Follows the release of the room's instances, so that any passed to Collected during it are
    // freed here too.
    for (CInstance* i : detached) i->Free(false);
    detached.clear();
    Event_SetCodeRunner(oldRunner);
    LogConsole_SetMirrorSink(nullptr);
    Object_FreeAll();
    EventObjectLists_Free();
    CollisionTree_Clear();
    // The keys point to code objects of this test and must not be matched in the next one.
    codes.clear();
    RoomSeam_Reset();
    Room_Current() = nullptr;
    Room_Globals().onDetached = nullptr;
    Room_ResetGlobals(true);
    Lifecycle_Reset();
    Rollback_State() = RollbackState{};
    Snapshot_FreeSpare();
    InstanceTest::TearDown();
  }

  // Instances past their Create event (CleanUp runs only for those).
  CInstance* Ball(float x = 0, float y = 0) { return Created(Room_AddInstanceOnLayer(layer, 0, x, y)); }
  CInstance* Wall() { return Created(Room_AddInstanceOnLayer(layer, 1, 0, 0)); }
  // Sets by hand the flag that marks an instance as past its Create event. A null from a failed
  // creation is passed through.
  static CInstance* Created(CInstance* inst) {
    if (inst) inst->iflags |= kInstCreating;
    return inst;
  }
  // Adds the name if it is new, so Var and SetReal also work with names no code has used.
  static int32_t Slot(const char* name) { return vm::Variable_GetOrAddSlot(name); }
  static RValue* Var(CScriptObject* o, const char* name) { return o->VarSlot(Slot(name)); }
  static void SetReal(CScriptObject* o, const char* name, double v) {
    RValue r;
    RValue_SetReal(&r, v);
    o->SetVarById(Slot(name), &r);
  }

  struct State {
    std::vector<uint8_t> bytes, ids;
  };
  // Copies both buffers into vectors and gives them back through FreeGameStateBuffer, so a State
  // stays valid for as long as the test keeps it. A failed save is reported without stopping the
  // test.
  State Save() {
    uint8_t *b = nullptr, *i = nullptr;
    int32_t n = 0, m = 0;
    EXPECT_TRUE(SaveGameState(&b, &n, &i, &m));
    State s{{b, b + n}, {i, i + m}};
    FreeGameStateBuffer(b);
    FreeGameStateBuffer(i);
    return s;
  }
  // Without ids the pointer is null while the length is still passed, so the pointer alone marks
  // them as absent.
  bool Load(const State& s, bool withIds = true) {
    return LoadGameState(s.bytes.data(), int32_t(s.bytes.size()), withIds ? s.ids.data() : nullptr,
                         int32_t(s.ids.size()));
  }
  // The event is given in the combined form, 12000 for type 12 and subtype 0. The search covers
  // everything in ran, which SetUp empties.
  bool Ran(int32_t id, int32_t event) const {
    for (auto& r : ran)
      if (r.first == id && r.second == event) return true;
    return false;
  }
};
