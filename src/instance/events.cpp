/*
 * Runs object events and timeline moments. PerformEvent_Safe and PerformEvent_AllInstances lead to
 * PerformEvent_Instance, which decides whether the event may run at all; PerformEvent then finds
 * the record, publishes the event globals and hands the code to Event_Execute, which calls the
 * installed runner. Timeline moments skip those two checks and publish the globals themselves.
 * Small scope objects restore the shared state (event globals, depth, relative flag, action index)
 * on the way out, so events can nest. The rest turns event and key numbers into text.
 */
#include "instance/events.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/timeline.h"
#include "instance/world.h"
#include "vm/code.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/guard.h"
#include "vm/hooks.h"
#include "vm/services.h"

namespace {

bool DefaultCodeRunner(CInstance* self, CInstance* other, vm::CCode* code) {
  RValue result{};
  result.kind = VALUE_UNDEFINED;
  const bool ok = vm::Code_Execute(self, other, code, &result);
  RValue_Free(&result);
  return ok;
}

void DefaultScriptRunner(int32_t scriptId, CInstance* self, CInstance* other) {
  // Ids are accepted with or without the 100000 base: 100005 and 5 both look up 5.
  const vm::ScriptRecord* s = vm::Script_Get(scriptId >= 100000 ? scriptId - 100000 : scriptId);
  if (!s || !s->code) return;
  RValue result{};
  result.kind = VALUE_UNDEFINED;
  vm::Code_Execute(self, other, s->code, &result);
  RValue_Free(&result);
}

// The depth is back to 0 after each event; the runners and the observer are installed once.
struct DispatchState {
  int32_t depth = 0;
  EventCodeRunner codeRunner = &DefaultCodeRunner;
  ScriptRunner scriptRunner = &DefaultScriptRunner;
  EventObserver observer = nullptr;
};

// constinit makes the defaults part of static initialisation, so a runner is in place before the
// constructor of another global could dispatch.
constinit DispatchState g_dispatch;

DispatchState& D() { return g_dispatch; }

// The VM's event globals, looked up once (dispatch is hot).
vm::EventState& Ev() {
  static vm::EventState& e = vm::Event_State();
  return e;
}

// Puts the three event globals back on every way out.
struct SavedEvent {
  // Members initialise in declaration order, so e must stay first: the next line reads through it.
  vm::EventState& e = Ev();
  int32_t type = e.type, number = e.number, objectIndex = e.objectIndex;
  ~SavedEvent() {
    e.type = type;
    e.number = number;
    e.objectIndex = objectIndex;
  }
};

struct DepthGuard {
  DepthGuard() { ++D().depth; }
  ~DepthGuard() { --D().depth; }
};

}  // namespace

int32_t Event_Depth() { return D().depth; }

// Returns the runner it replaces so a caller can put it back; null reinstalls the default, so the
// stored pointer can be called without a check.
EventCodeRunner Event_SetCodeRunner(EventCodeRunner runner) {
  EventCodeRunner old = D().codeRunner;
  D().codeRunner = runner ? runner : &DefaultCodeRunner;
  return old;
}

ScriptRunner Event_SetScriptRunner(ScriptRunner runner) {
  ScriptRunner old = D().scriptRunner;
  D().scriptRunner = runner ? runner : &DefaultScriptRunner;
  return old;
}

EventObserver Event_SetObserver(EventObserver observer) {
  EventObserver old = D().observer;
  D().observer = observer;
  return old;
}

void Event_Execute(EventRecord* record, CInstance* self, CInstance* other) {
  bool& rel = Game_State().argumentRelative;
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{rel, rel};
  rel = false;
  if (!record || !record->code) return;
  // An event runs its one action: action 0 while its code runs (error reports count from 1).
  struct Action {
    int32_t& index;
    int32_t value;
    ~Action() { index = value; }
  } action{Ev().actionIndex, Ev().actionIndex};
  action.index = 0;
  if (!D().codeRunner(self, other, record->code)) {
    vm::RuntimeError("%s", "Event code failed to run");
    // While this flag is set, PerformEvent_Instance refuses CleanUp events; clearing it keeps one
    // failed event from blocking them.
    vm::RuntimeError_Occurred() = false;
  }
}

void PerformEvent(CInstance* self, CInstance* other, int32_t object, int32_t type, int32_t subtype) {
  const CObjectDef* def = Object_Find(object);
  if (!def) return;
  const EventHashMap::Slot* slot = def->events.Find(EventKey(type, subtype));
  if (!slot || !slot->value) return;
  EventRecord* record = slot->value;
  DepthGuard depth;
  // The guard has already counted this event, so kEventDepthLimit nested events run and the next
  // one is refused. Returning drops the count again.
  if (D().depth > kEventDepthLimit) {
    vm::RuntimeError("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    return;
  }
  SavedEvent saved;
  saved.e.type = type;
  saved.e.number = subtype;
  saved.e.objectIndex = record->owner;
  if (record->code) Event_Execute(record, self, other);
}

int32_t PerformEvent_Instance(CInstance* inst, CInstance* other, int32_t object, int32_t type, int32_t subtype,
                              bool force) {
  // The observer hears of the request before the checks, so it also sees null instances and events
  // refused below.
  if (D().observer) D().observer(inst, type, subtype);
  if (!inst || inst->objectKind != OBJECT_KIND_INSTANCE) {
    // Nothing of a non-instance may be read as instance state.
    vm::RuntimeError("Attempt to dispatch event on non-instance object");
    return 0;
  }
  CRoom* room = Room_Current();
  if (!room) return 0;
  if (type == EventType_CleanUp && (vm::RuntimeError_Occurred() || !(inst->iflags & kInstCreating))) return 0;
  // With a room change pending, an unforced event needs a persistent instance or room, and a type
  // in the mask: 0x4087 has bits 0, 1, 2, 7 and 14 set, so type 7 passes and type 3 does not. The
  // unsigned compare turns away negative types and keeps the shift in range.
  if (!force && Room_PendingIndex() != -1) {
    if (!(inst->iflags & kInstPersistent) && !room->persistent) return 0;
    if (uint32_t(type) > 14 || !((0x4087u >> type) & 1u)) return 0;
  }
  PerformEvent(inst, other, object, type, subtype);
  // 1 means the event was let through, not that the object had code for it.
  return 1;
}

int32_t PerformEvent_Safe(CInstance* inst, CInstance* other, int32_t type, int32_t subtype) {
  if (!inst) return 0;
  int32_t ran = 0;
  vm::Guard(vm::GuardEntry::Event,
            [&] { ran = PerformEvent_Instance(inst, other, inst->object_index, type, subtype, false); });
  return ran;
}

void PerformEvent_AllInstances(int32_t type, int32_t subtype) {
  CRoom* room = Room_Current();
  if (Room_PendingIndex() != -1 || !room) return;
  // The list may change under the events; walk by position and re-check the bound each time.
  for (size_t i = 0; i < room->active.size(); ++i) {
    CInstance* inst = room->active[i];
    // Flags are read when an instance's turn comes, so one marked by an earlier event of this same
    // walk is skipped too.
    if (inst->iflags & (kInstDeleted | kInstDeactivated | kInstTimedDestroy)) continue;
    PerformEvent_Instance(inst, inst, inst->object_index, type, subtype, false);
  }
}

EventRecord* Event_Find(int32_t object, int32_t type, int32_t subtype, int32_t* owner) {
  if (owner) *owner = object;
  const CObjectDef* def = Object_Find(object);
  EventRecord* r = def ? def->GetEvent(type, subtype) : nullptr;
  if (r && owner) *owner = r->owner;
  return r;
}

void TimeLine_ExecuteMoment(CInstance* self, CInstance* other, int32_t timeline, int32_t moment) {
  if (Room_PendingIndex() != -1) return;
  if (timeline < 0 || timeline >= TimeLine_Count()) return;
  CTimeLine* t = TimeLine_Get(timeline);
  if (!t || moment < 0 || moment >= t->momentCount || uint64_t(moment) >= t->actions.count) return;
  const uint64_t entry = t->actions.entries[moment];
  if (entry == 0) return;
  SavedEvent saved;
  vm::EventState& e = vm::Event_State();
  e.objectIndex = timeline;
  e.type = EventType_TimeLine;
  e.number = t->times[moment];
  // The low bit tells the two kinds of entry apart. Set, the rest is a script id: 11 gives 5,
  // raised to 100005 for the runner. Clear, the entry is an EventRecord pointer, whose alignment
  // leaves that bit 0.
  if (entry & 1u) {
    int32_t script = int32_t(entry >> 1);
    if (script < 100000) script += 100000;
    D().scriptRunner(script, self, other);
  } else {
    Event_Execute(reinterpret_cast<EventRecord*>(entry), self, other);
  }
}

// ---- names

const char* Event_GetName() {
  // Scratch for the returned name; holds no game state.
  static char buf[512];
  const vm::EventState& e = vm::Event_State();
  const std::string text = vm::Error_EventText(e.type, e.number);
  // Longer texts are cut to 511 characters, and the next call overwrites the result.
  std::snprintf(buf, sizeof buf, "%s", text.c_str());
  return buf;
}

// Names not in the switch are formatted into one shared buffer, so copy the result before the next
// call. 65 gives A-key, 101 Keypad-5 and 116 F5.
const char* Event_GetKeyName(int32_t key) {
  static char buf[64];
  switch (key) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
  }
  if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
    std::snprintf(buf, sizeof buf, "%c-key", char(key));
  } else if (key >= 96 && key <= 105) {
    std::snprintf(buf, sizeof buf, "Keypad-%d", key - 96);
  } else if (key >= 112 && key <= 123) {
    std::snprintf(buf, sizeof buf, "F%d", key - 111);
  } else {
    return "<unknown>";
  }
  return buf;
}

// The timelineName hook answers null for an id with no timeline, so its callers must handle that.
void Event_InstallNameHooks() {
  vm::Service_Hooks().keyName = &Event_GetKeyName;
  vm::Service_Hooks().timelineName = [](int32_t id) -> const char* {
    return TimeLine_Exists(id) ? TimeLine_GetName(id) : nullptr;
  };
}
