/*
 * Builds weak-reference structs and gives native-backed structs a prototype shared through a
 * caller's holder pointer. The first InitNative call with an empty holder builds the prototype,
 * and later calls only link to it. Each holder filled here is noted in one list, which
 * Native_ForgetPrototypes walks to null them, so the next InitNative builds afresh. Reads of a
 * weak reference's target go through RefGetter, which checks the object's kind first.
 */
#include "vm/gc_managed.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/memory_manager.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

namespace vm {

namespace {

// Every holder that was given a prototype, so the game's shutdown can forget them all.
std::vector<CScriptObject**>& Holders() {
  static std::vector<CScriptObject**> holders;
  return holders;
}

void RefGetter(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  // Compares the raw 64 bits, whatever the value's kind: anything but kNoArrayIndex counts as an
  // array access and raises the error.
  if (argc > 0 && args[0] && args[0]->v64 != kNoArrayIndex) {
    RuntimeError("trying to index a property which is not an array");
    return;
  }
  auto* w = static_cast<CWeakRefObject*>(self);
  RValue_Free(&result);
  if (w && w->objectKind == OBJECT_KIND_WEAKREF && w->target) {
    result.obj = w->target;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
  } else {
    RValue_SetUndefined(&result);
  }
}

}  // namespace

CWeakRefObject* WeakRef_Create(CScriptObject* target) {
  void* mem = MemoryManager::AllocChecked(sizeof(CWeakRefObject));
  auto* w = new (mem) CWeakRefObject();
  w->slot = GC_AllocObjectSlot(w);
  w->objectKind = OBJECT_KIND_WEAKREF;
  RValue cell;
  cell.obj = w;
  cell.flags = 0;
  cell.kind = VALUE_OBJECT;
  Struct_Init(&cell);
  w->className = "WeakRef";
  if (CScriptObject* ref = Property_Create(w, &RefGetter, nullptr); ref && (w->flags & kObjectExtensible))
    w->AddObject("ref", ref, 0);
  if (target) {
    w->target = target;
    target->AddWeakRef(w);
  }
  return w;
}

void InitNative(CScriptObject* object, CScriptObject** holder, const char* className,
                const char* prototypeClassName, const NativeProperty* table, int32_t count) {
  if (!object) return;
  object->flags |= kObjectExtensible;
  object->className = className;
  object->handlers = &kObjectHandlers;
  if (!holder) return;
  // The table and prototypeClassName count only while the holder is empty; a later call with
  // another table changes nothing.
  if (!*holder) {
    CScriptObject* objectPrototype = JS_ObjectPrototype();
    CScriptObject* p = CScriptObject::Alloc(ScriptObject_InitialVariableCount(), VALUE_UNSET, OBJECT_KIND_STRUCT);
    p->prototype = objectPrototype;
    if (objectPrototype) GC_WriteBarrier(p, objectPrototype);
    p->className = prototypeClassName;
    p->flags |= kObjectExtensible;
    p->objectKind = OBJECT_KIND_NATIVE_STRUCT;
    p->handlers = &kObjectGetHandler;
    for (int32_t i = 0; i < count && table; ++i) {
      int32_t id = Variable_BuiltIn_Find(table[i].name);
      // A built-in variable's id wins over a name slot; an entry that gets neither is skipped.
      if (id < 0) id = ScriptObject_GetOrAddSlot(table[i].name);
      if (id < 0) continue;
      RValue* c = p->GetOrAddVar(id);
      RValue_Free(c);
      RValue_SetUndefined(c);
      if (CScriptObject* prop = Property_Create(nullptr, table[i].getter, table[i].setter)) {
        c->obj = prop;
        c->flags = 0;
        c->kind = VALUE_OBJECT;
        GC_WriteBarrier(p, prop);
      }
    }
    GC_CreateKeepAliveRoot();
    GC_AddKeepAlive(p);
    *holder = p;
    // A holder nulled elsewhere may still be listed, so it is looked up first to keep duplicates
    // out.
    if (std::find(Holders().begin(), Holders().end(), holder) == Holders().end()) Holders().push_back(holder);
  }
  object->prototype = *holder;
  GC_WriteBarrier(object, *holder);
}

void Native_ForgetPrototypes() {
  for (CScriptObject** holder : Holders()) *holder = nullptr;
  // Swapping with an empty temporary gives back the list's storage too, which clear() would keep.
  std::vector<CScriptObject**>().swap(Holders());
}

}  // namespace vm
