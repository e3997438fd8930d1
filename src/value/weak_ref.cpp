// The weak reference's own operations (its construction lives with the struct runtime).
#include "value/gc.h"
#include "value/mem_internal.h"

void CWeakRefObject::ClearWeakRefs() {
  if (target) {
    CScriptObject* t = target;
    for (uint32_t i = 0; i < t->weakRefCount; ++i) {
      if (t->weakRefs[i] != this) continue;
      t->weakRefs[i] = t->weakRefs[t->weakRefCount - 1];
      --t->weakRefCount;
      break;
    }
    target = nullptr;
  }
  CScriptObject::ClearWeakRefs();
}

void CWeakRefObject::DeleteThis(int deleteFlags) {
  this->~CWeakRefObject();
  if (deleteFlags & 1) value_mem::Free(this);
}

void CWeakRefObject::Free(bool keepMap) {
  ClearWeakRefs();
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

// The sweep cleared the target's link on the main thread before handing this over.
void CWeakRefObject::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}
