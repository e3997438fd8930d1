/*
 * Reads and writes script variables by slot, on a given object, on the global object or on
 * whatever a numeric target stands for. The target functions turn the number into instances
 * through Instance_Services and pass each to the direct functions. Those send built-in slots of
 * instances to the built-in table and look up other slots in the object's own cells, then along
 * its prototypes. Stores that may involve collectable values run with the owner pushed as the
 * collector's container. Variables_InstallHooks hands these lookups to the value layer, which
 * cannot call them itself.
 */
#include "vm/variables.h"
#include "vm/value_text.h"

#include <cstring>

#include "value/gc.h"
#include "value/gc_hooks.h"
#include "value/method_object.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/hooks.h"
#include "vm/services.h"
#include "vm/variable_names.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

struct CInstance;

namespace vm {

namespace {

CScriptObject* g_Global = nullptr;
// One byte per named slot, indexed by slot - 100000; 1 means declared.
std::vector<uint8_t> g_Declarations(10000, 0);

inline CInstance* AsInstance(CScriptObject* o) {
  // Instances are script objects whose first (only) base is CScriptObject.
  return reinterpret_cast<CInstance*>(o);
}

inline bool IsInstance(const CScriptObject* o) { return o && o->objectKind == OBJECT_KIND_INSTANCE; }

// Without the flags service every instance reads as 0, which Usable takes as usable.
inline uint32_t FlagsOf(CScriptObject* inst) {
  auto fn = Instance_Services().flags;
  return fn ? fn(inst) : 0;
}
inline bool Usable(CScriptObject* inst) { return inst && (FlagsOf(inst) & kInstanceUnusable) == 0; }

const char* ObjectName(int32_t object) {
  auto fn = Service_Hooks().objectName;
  const char* n = fn ? fn(object) : nullptr;
  return n ? n : "(null)";
}

// The lists are copies, so a setter that creates or queues instances does not disturb a loop over
// them. The exists flag stays false when the service is not installed.
struct ObjectLists {
  bool exists = false;
  std::vector<CScriptObject*> list, changeQueue, activationQueue;
};
ObjectLists GatherObject(int32_t object) {
  ObjectLists l;
  if (auto fn = Instance_Services().objectInstances)
    l.exists = fn(object, &l.list, &l.changeQueue, &l.activationQueue);
  return l;
}

CScriptObject* FirstUsable(const std::vector<CScriptObject*>& v) {
  for (CScriptObject* i : v)
    if (Usable(i)) return i;
  return nullptr;
}

// The one instance a read by target goes to, or null.
CScriptObject* ReadTarget(int32_t target) {
  const InstanceServices& s = Instance_Services();
  // Reading from "all" means reading the first usable instance among the room's active ones.
  if (target == VMI_All) {
    std::vector<CScriptObject*> active;
    if (!s.roomActive || !s.roomActive(&active)) return nullptr;
    return FirstUsable(active);
  }
  if (target < 0) return nullptr;
  // Numbers from 100000 up are instance ids, lower ones object indices. An id is refused only for
  // the two deletion flags, not for the kInstanceUnusable mask that Usable tests.
  if (target >= 100000) {
    CScriptObject* i = s.findById ? s.findById(target) : nullptr;
    if (!i || (FlagsOf(i) & (kInstanceMarkedForDeletion | kInstanceTimedDestroy))) return nullptr;
    return i;
  }
  // The service can answer directly. Otherwise the lists are gathered and searched in turn: live
  // instances, then the change queue, then the activation queue.
  if (s.firstUsable) return s.firstUsable(target);
  ObjectLists l = GatherObject(target);
  if (CScriptObject* i = FirstUsable(l.list)) return i;
  if (CScriptObject* i = FirstUsable(l.changeQueue)) return i;
  return FirstUsable(l.activationQueue);
}

// Reads a cell of `holder` (the object the slot was found on) for `object`.
bool ReadCell(CScriptObject* holder, CScriptObject* object, RValue* cell, int32_t index, RValue* out, bool prepare,
              bool grow) {
  // The element read sees the holder as the current container, which differs from object when the
  // cell was found on a prototype. The old container is put back because reads can nest.
  CScriptObject* saved = g_CurrentVarContainer;
  g_CurrentVarContainer = holder;
  const bool r = Array_GetElementValue(out, cell, object, index, prepare, grow);
  g_CurrentVarContainer = saved;
  return r;
}

// A bound property held by a prototype of `object` for the slot, or null.
RValue* PrototypeProperty(CScriptObject* object, int32_t slot) {
  // The nearest prototype that has the slot decides. If it holds a plain value the answer is null,
  // so the caller writes to the object itself and leaves the prototype's value alone.
  for (CScriptObject* p = object->prototype; p; p = p->prototype)
    if (RValue* c = p->OwnVar(slot)) return Property_Is(c) ? c : nullptr;
  return nullptr;
}

bool IsManagedInstance(CScriptObject* o) { return IsInstance(o) && (FlagsOf(o) & kInstanceManaged); }

// Rollback refusals answer true so that the VM adds no error of its own.
bool RollbackRefuses(CScriptObject* object, int32_t slot, const RValue* value) {
  // Applies only while the rules' mode is on and the target is a managed instance; any other write
  // passes.
  if (!ManagedObject_Rules().mode || !IsManagedInstance(object)) return false;
  auto objectNameOf = [](CScriptObject* o) {
    auto fn = Instance_Services().objectIndex;
    return ObjectName(fn ? fn(o) : -1);
  };
  // While the lock is held, each write to a managed instance is refused, whatever the value.
  if (ManagedObject_Rules().lock > 0) {
    RuntimeError("Writing to variable '%s' in managed object '%s' which is read-only. %s", Variable_GetName(slot),
                 objectNameOf(object), ManagedObject_Rules().lockReason ? ManagedObject_Rules().lockReason : "");
    return true;
  }
  if (RValue_GetKind(value) == VALUE_REF) {
    CScriptObject* target = Instance_Services().findById ? Instance_Services().findById(value->v32) : nullptr;
    // A managed object may not refer to an unmanaged instance. A reference that finds no instance
    // is let through.
    if (target && !IsManagedInstance(target)) {
      RuntimeError("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                   objectNameOf(target), Variable_GetName(slot), objectNameOf(object));
      return true;
    }
  }
  return false;
}

// A bound property's value as a temporary cell (what FindVar answers for one).
RValue* ReadPropertyTemp(RValue* propertyCell, CScriptObject* self) {
  auto* c = static_cast<RValue*>(TempArena_Alloc(sizeof(RValue)));
  // Gives the raw arena memory a valid value before the getter runs; a getter that stores nothing
  // then reads as undefined.
  RValue_SetUndefined(c);
  Property_Get(c, propertyCell, self, kNoArrayIndex);
  return c;
}

int RunScriptMethod(CMethodObject* m, CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc,
                    RValue* args) {
  // A method without script code counts as done, with the result untouched.
  if (!m->script || !m->script->code) return 0;
  VMExec(m->script->code, self, other, result, nullptr, argc, args);
  // 2 tells the method's caller that a script exception is on its way out; 0 is the normal end.
  return Exception_Unwinding() ? 2 : 0;
}

}  // namespace

namespace {
// A dispose method's errors name it rather than the event last dispatched.
void CallDisposeNamed(CScriptObject* dying, RValue* cell) {
  EngineCallScope scope("@@Dispose@@ method");
  GC_CallDispose(dying, cell);
}
}  // namespace

// Called from VariableNames_Resize, possibly more than once; each call just installs the same
// functions again.
void Variables_InstallHooks() {
  GC_SetDisposeCaller(&CallDisposeNamed);
  ScriptObject_SetNameResolver(&Variable_FindSlot, &Variable_GetOrAddSlot);
  ScriptObject_SetPropertyReader(&ReadPropertyTemp);
  Method_SetScriptRunner(&RunScriptMethod);
  ValueText_Install();
}

// Null when no code is running. Variable_GetValue_Direct uses this holder as the start of the
// chain for objects without a prototype.
CScriptObject* Variable_RunningStaticHolder() {
  const VMExecContext* ctx = VM_CurrentContext();
  return ctx && ctx->code ? static_cast<CScriptObject*>(ctx->code->staticHolder) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Global object.

CScriptObject* Global_Object() {
  if (!g_Global) {
    g_Global = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_Global->className = "Global";
    // Global reads and writes give up when there is no map, so it is made along with the object.
    g_Global->EnsureMap();
    // The VM keeps the globals' cells between reads (vm_variables.cpp).
    ScriptObject_WatchCells(g_Global);
    // The callback drops the pointer and the cell watch together, so the next Global_Object call
    // builds a new object instead of returning the old one.
    GC_SetGlobalObject(g_Global, [] {
      g_Global = nullptr;
      ScriptObject_WatchCells(nullptr);
    });
  }
  return g_Global;
}

void Global_SetObject(CScriptObject* object) {
  g_Global = object;
  // The watch must follow the pointer, or cells would be watched on an object that is no longer
  // the global one.
  ScriptObject_WatchCells(object);
}

void Global_ClearVariables() {
  if (g_Global) g_Global->ClearVars(true, nullptr);
  // The map is needed again at once, because Global_SetVariable silently stores nothing without
  // it.
  if (g_Global) g_Global->EnsureMap();
}

bool Global_IsDeclared(int32_t slot) {
  // Widened first, so that a very negative slot cannot overflow the subtraction. Built-in slots
  // come out negative and count as undeclared.
  const int64_t i = int64_t(slot) - 100000;
  return i >= 0 && i < int64_t(g_Declarations.size()) && g_Declarations[size_t(i)] == 1;
}
// Clears all marks and may move the array, so a pointer from Global_Declarations must be fetched
// again.
void Global_DeclarationsResize(uint32_t size) { g_Declarations.assign(size, 0); }
uint8_t* Global_Declarations() { return g_Declarations.data(); }
uint32_t Global_DeclarationCount() { return uint32_t(g_Declarations.size()); }

bool Global_GetVariable(int32_t slot, int32_t index, RValue* out, bool prepare, bool grow) {
  CScriptObject* g = Global_Object();
  if (!g->Map()) return false;
  // Reading an unknown global adds an unset cell for it.
  RValue* cell = g->GetOrAddVar(slot);
  // A read that prepares for nested indexing needs an array to index into, so any other value is
  // replaced by an empty one. The barrier then tells the collector that the global object refers
  // to the new array.
  if (prepare && RValue_GetKind(cell) != VALUE_ARRAY) {
    Array_MakeEmpty(cell);
    GC_WriteBarrier(g, cell->arr->object);
  }
  const bool r = ReadCell(g, g, cell, index, out, prepare, grow);
  if (out->kind == VALUE_UNSET) {
    // An unset global named like a built-in function reads as a method calling it.
    int32_t id = -1;
    // Only ids below kScriptFunctionBase are built-in functions; script functions are not wrapped
    // here.
    if (FunctionFind(Variable_GetName(slot), &id) && id >= 0 && id < kScriptFunctionBase) {
      if (const BuiltinFunction* e = Builtin_Get(id)) {
        CMethodObject* m = JS_NewFunctionObject(e->function, e->argCount);
        // The fields are written directly because an unset cell holds nothing to release.
        // Returning true makes the read count as a success.
        out->obj = m;
        out->flags = 0;
        out->kind = VALUE_OBJECT;
        return true;
      }
    }
  }
  return r;
}

void Global_SetVariable(int32_t slot, int32_t index, const RValue* value) {
  CScriptObject* g = Global_Object();
  GC_PushContainer(g);
  if (g->Map()) {
    RValue* cell = g->GetOrAddVar(slot);
    const bool wasUnset = RValue_GetKind(cell) == VALUE_UNSET;
    // The store may change the cell's flags, so an existing variable gets its old ones back, while
    // a new one starts enumerable, configurable and writable.
    const uint32_t oldFlags = cell->flags;
    Array_SetElementValue(cell, value, g, index);
    cell->flags = wasUnset ? (kValueEnumerable | kValueConfigurable | kValueWritable) : oldFlags;
  }
  GC_PopContainer();
}

// ---------------------------------------------------------------------------------------------
// Direct access.

bool Variable_GetValue_Direct(CScriptObject* object, int32_t slot, int32_t index, RValue* out, bool prepare,
                              bool grow) {
  if (!object) return false;
  // Built-in slots have their special meaning only on instances; on a struct the same number is
  // looked up like any other variable.
  if (slot >= 0 && slot < 10000 && slot < Variable_BuiltinInstanceBound() && IsInstance(object)) {
    const BuiltinVariable* e = Variable_BuiltIn_Entry(slot);
    // Built-ins described by a field are read straight from the object, without going through
    // Variable_BuiltIn_Get.
    if (e && e->field.type != kBuiltinFieldNone) {
      BuiltinField_Read(e->field, object, out);
      return true;
    }
    return Variable_BuiltIn_Get(AsInstance(object), slot, index, out);
  }
  if (RValue* cell = object->OwnVar(slot)) return ReadCell(object, object, cell, index, out, prepare, grow);
  // An object without a prototype falls back to the static variables of the running code.
  CScriptObject* p = object->prototype ? object->prototype : Variable_RunningStaticHolder();
  for (; p; p = p->prototype)
    if (RValue* cell = p->OwnVar(slot)) return ReadCell(p, object, cell, index, out, prepare, grow);
  // Nothing was found, but the caller is about to index into the variable, so it is created on the
  // object itself as an empty array.
  if (prepare) {
    RValue* cell = object->GetOrAddVar(slot);
    Array_MakeEmpty(cell);
    GC_WriteBarrier(g_CurrentVarContainer, cell->arr->object);
    return ReadCell(object, object, cell, index, out, prepare, grow);
  }
  // Only the kind is overwritten, so out must not hold a value that needs releasing.
  out->kind = VALUE_UNSET;
  return false;
}

bool Variable_SetValue_Direct(CScriptObject* object, int32_t slot, int32_t index, const RValue* value) {
  if (!object) return false;
  // Comes before any lookup, so a refused write creates no variable.
  if (RollbackRefuses(object, slot, value)) return true;
  if (slot >= 0 && slot < 10000 && IsInstance(object) && slot < Variable_BuiltinInstanceBound()) {
    const BuiltinVariable* e = Variable_BuiltIn_Entry(slot);
    if (e && e->canSet) {
      // The direct field store is tried first; the setter runs only when that store declines the
      // value.
      if (BuiltinField_Store(e->field, object, value)) return true;
      return e->setter(AsInstance(object), index, const_cast<RValue*>(value));
    }
    RuntimeError("unable to set built in variable %s\n", Variable_GetName(slot));
    return false;
  }
  // Own cell first, then a property inherited from a prototype, whose setter should run, then a
  // new own cell. If a prototype holds a plain x = 1, writing x = 2 gives the object its own x and
  // the prototype keeps 1.
  RValue* cell = object->OwnVar(slot);
  if (!cell) cell = PrototypeProperty(object, slot);
  if (!cell) cell = object->GetOrAddVar(slot);
  // Only a collectable value, an element write (it may make an array) or a bound property's
  // setter needs the object as the write barrier's container.
  if (index == kNoArrayIndex && !Kind_IsCollectable(RValue_GetKind(value)) && !Property_Is(cell)) {
    // With no collectable value, element or setter involved, a plain assignment is enough and the
    // container push is skipped.
    RValue_Assign(cell, value);
    return true;
  }
  GC_PushContainer(object);
  Array_SetElementValue(cell, value, object, index);
  GC_PopContainer();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Access by target.

bool Variable_GetValue_ById(int32_t target, int32_t slot, int32_t index, RValue* out, bool prepare, bool grow) {
  // Tells apart two failures that both return false: no instance for the target, or an instance
  // that lacks the variable.
  Variable_NoInstance() = false;
  CScriptObject* inst = ReadTarget(target);
  if (!inst) {
    Variable_NoInstance() = true;
    return false;
  }
  return Variable_GetValue_Direct(inst, slot, index, out, prepare, grow);
}

bool Variable_SetValue_ById(int32_t target, int32_t slot, int32_t index, const RValue* value) {
  const InstanceServices& s = Instance_Services();
  if (target == VMI_All) {
    std::vector<CScriptObject*> active;
    if (!s.roomActive || !s.roomActive(&active)) return false;
    // Every usable instance is written, and the result is that of the last write.
    bool r = false, any = false;
    for (CScriptObject* i : active) {
      if (!Usable(i)) continue;
      any = true;
      r = Variable_SetValue_Direct(i, slot, index, value);
    }
    if (!any) RuntimeError("Unable to find any instance for object index '%d'", target);
    return r;
  }
  if (target < 0) return false;
  if (target >= 100000) {
    CScriptObject* i = s.findById ? s.findById(target) : nullptr;
    if (!i) {
      RuntimeError("Unable to find any instance for object index '%d'", target);
      return false;
    }
    // An instance on its way out refuses the write quietly, without the error given for an unknown
    // id.
    if (FlagsOf(i) & (kInstanceMarkedForDeletion | kInstanceTimedDestroy)) return false;
    return Variable_SetValue_Direct(i, slot, index, value);
  }
  ObjectLists l = GatherObject(target);
  bool r = false, usableInList = false;
  for (CScriptObject* i : l.list) {
    if (!Usable(i)) continue;
    usableInList = true;
    r = Variable_SetValue_Direct(i, slot, index, value);
  }
  // Instances waiting in the two queues get the value too, so a write does not miss those not yet
  // in the object's list.
  for (const auto* q : {&l.changeQueue, &l.activationQueue})
    for (CScriptObject* i : *q)
      if (Usable(i)) r = Variable_SetValue_Direct(i, slot, index, value);
  // The error needs both queues to be empty; a queued instance suppresses it even if it was not
  // usable.
  if (!usableInList && l.changeQueue.empty() && l.activationQueue.empty())
    RuntimeError("Unable to find any instance for object index '%d' name '%s'", target, ObjectName(target));
  return r;
}

CScriptObject* Instance_ResolveId(int32_t id) {
  const char* name = "(null)";
  if (id >= 0 && id < 100000) {
    ObjectLists l = GatherObject(id);
    if (l.exists) {
      name = ObjectName(id);
      // A usable listed instance is required, but it is not the first choice: a usable one in the
      // activation queue wins, then one in the change queue, and only then the listed one.
      if (CScriptObject* i = FirstUsable(l.list)) {
        if (CScriptObject* a = FirstUsable(l.activationQueue)) return a;
        if (CScriptObject* c = FirstUsable(l.changeQueue)) return c;
        return i;
      }
    }
  }
  if (id >= 0) {
    // Also tried for numbers below 100000 when the object lists gave nothing.
    if (CScriptObject* i = Instance_Services().findById ? Instance_Services().findById(id) : nullptr) return i;
  }
  RuntimeError("Unable to find any instance for object index '%d' name '%s'", id, name);
  return nullptr;
}

const char* Variable_TargetName(CScriptObject* self, CScriptObject* other, int32_t target) {
  CScriptObject* first = nullptr;
  if (target == VMI_Self) first = self;
  else if (target == VMI_Other) first = other;
  else if (target == VMI_Global) first = Global_Object();
  else first = ReadTarget(target);
  if (!first) {
    // Set on failure but not cleared on success, unlike in Variable_GetValue_ById.
    Variable_NoInstance() = true;
    return "<unknown_object>";
  }
  if (IsInstance(first)) {
    auto fn = Instance_Services().objectIndex;
    return ObjectName(fn ? fn(first) : -1);
  }
  if (first->objectKind == OBJECT_KIND_ACCESSOR) return "accessor";
  if (first->objectKind == OBJECT_KIND_METHOD) return "function";
  // A struct is named by its class: an "___struct___" prefix becomes just "struct", and
  // "lcl_Script_Enemy" becomes "Enemy". That last result points into className, so it lives only
  // as long as that text.
  const char* n = first->className ? first->className : "";
  if (std::strncmp(n, "___struct___", 12) == 0) return "struct";
  if (std::strncmp(n, "lcl_Script_", 11) == 0) return n + 11;
  return n;
}

}  // namespace vm

