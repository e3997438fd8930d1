#include "value/method_object.h"

#include <new>
#include <vector>

#include "value/gc_hooks.h"
#include "value/mem_internal.h"

namespace {
CScriptObject* g_FunctionPrototype = nullptr;  // the shared "Function" prototype (nothing makes it yet)
// The VM's run of a script method, set at start-up: code, not state, so every game runs through it.
MethodScriptRunner g_ScriptRunner = nullptr;

inline void SetUnset(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNSET;
}

// Runs a script function with self, other and the padded arguments.
int RunScript(CMethodObject* m, CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc,
              RValue* args) {
  if (!g_ScriptRunner) return 0;
  const int32_t length = Method_Length(m);
  if (length <= argc) return g_ScriptRunner(m, self, other, result, argc, args);
  // Missing arguments read as undefined; the caller's cells are copied bitwise into the front.
  // The run copies its arguments back, also when its error unwinds through here: the caller's
  // cells take them, cells beyond the caller's are ours to release.
  struct Padded {
    std::vector<RValue> cells;
    RValue* args;
    int32_t argc;
    ~Padded() {
      for (size_t i = size_t(argc); i < cells.size(); ++i) RValue_Free(&cells[i]);
      for (int32_t i = 0; i < argc; ++i) args[i] = cells[size_t(i)];
    }
  } padded{std::vector<RValue>(static_cast<size_t>(length)), args, argc};
  for (int32_t i = 0; i < argc; ++i) padded.cells[size_t(i)] = args[i];
  for (int32_t i = argc; i < length; ++i) RValue_SetUndefined(&padded.cells[size_t(i)]);
  return g_ScriptRunner(m, self, other, result, length, padded.cells.data());
}

}  // namespace

void Method_SetScriptRunner(MethodScriptRunner runner) { g_ScriptRunner = runner; }

CMethodObject::CMethodObject() : CScriptObject(ScriptObject_InitialVariableCount(), VALUE_UNSET) {
  objectKind = OBJECT_KIND_METHOD;
  SetUnset(&scope);
  SetUnset(&boundSelf);
  prototype = g_FunctionPrototype;
  slot = GC_AllocObjectSlot(this);
}

CMethodObject::~CMethodObject() {
  RValue_Free(&scope);
  RValue_Free(&boundSelf);
}

CMethodObject* CMethodObject::New() {
  void* mem = value_mem::Alloc(sizeof(CMethodObject));
  return new (mem) CMethodObject();
}

void CMethodObject::DeleteThis(int deleteFlags) {
  this->~CMethodObject();
  if (deleteFlags & 1) value_mem::Free(this);
}

void CMethodObject::Free(bool keepMap) {
  ClearWeakRefs();
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

void CMethodObject::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

CMethodObject* JS_NewFunctionObject(MethodNativeFn native, int32_t argCount) {
  CMethodObject* m = CMethodObject::New();
  m->native = native;
  m->prototype = g_FunctionPrototype;
  if (g_FunctionPrototype) GC_WriteBarrier(m, g_FunctionPrototype);
  m->flags |= kObjectExtensible;
  m->className = "Function";
  m->AddReal("length", double(argCount));
  return m;
}

void InitValueMethod(RValue* cell) {
  cell->obj = CMethodObject::New();
  cell->flags = 0;
  cell->kind = VALUE_OBJECT;
}

int32_t Method_Length(CMethodObject* method) {
  static SlotCache lengthSlot;
  const int32_t id = ScriptObject_FindSlotCached("length", &lengthSlot);
  const RValue* c = id >= 0 ? method->OwnVar(id) : nullptr;
  if (!c) return 0;
  const uint32_t k = RValue_GetKind(c);
  if (k == VALUE_REAL || k == VALUE_BOOL) return c->val > 0 && c->val < 65536 ? int32_t(c->val) : 0;
  if (k == VALUE_INT32 || k == VALUE_INT64) return c->v64 > 0 && c->v64 < 65536 ? int32_t(c->v64) : 0;
  return 0;
}

int Method_Call(CScriptObject* self, CScriptObject* other, RValue* result, CMethodObject* method, int32_t argc,
                RValue* args) {
  if (!method) return 0;
  if (method->script) return RunScript(method, self, other, result, argc, args);
  if (method->native) {
    GC_PushContainer(self);
    method->native(*result, self, other, argc, args);
    GC_PopContainer();
  } else if (method->compiled) {
    GC_PushContainer(self);
    std::vector<RValue*> pointers(size_t(argc > 0 ? argc : 0));
    for (int32_t i = 0; i < argc; ++i) pointers[size_t(i)] = &args[i];
    method->compiled(*result, self, other, argc, pointers.data());
    GC_PopContainer();
  }
  return 0;
}

CScriptObject* Accessor_New(CScriptObject* getter, CScriptObject* setter) {
  CScriptObject* pair = CScriptObject::Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR);
  for (int32_t i = 0; i < 2; ++i) {
    CScriptObject* fn = i == 0 ? getter : setter;
    RValue* c = pair->GetOrAddVar(i);
    if (!fn) continue;
    c->obj = fn;
    c->flags = 0;
    c->kind = VALUE_ACCESSOR;
    GC_WriteBarrier(pair, fn);
  }
  return pair;
}

namespace {
// Runs one side of an accessor pair with self as self and other.
bool RunAccessor(CScriptObject* self, CScriptObject* accessor, int32_t side, RValue* result, int32_t argc,
                 RValue* args) {
  const RValue* c = accessor ? accessor->OwnVar(side) : nullptr;
  if (!c || RValue_GetKind(c) == VALUE_UNSET || !c->obj || c->obj->objectKind != OBJECT_KIND_METHOD) return false;
  auto* fn = static_cast<CMethodObject*>(c->obj);
  GC_PushContainer(self);
  if (fn->script) {
    RunScript(fn, self, self, result, argc, args);
  } else if (fn->native) {
    fn->native(*result, self, self, argc, args);
  } else {
    const int32_t id = ScriptObject_FindSlot("[[Call_Cpp_Builtin]]");
    const RValue* p = id >= 0 ? fn->OwnVar(id) : nullptr;
    if (p && RValue_GetKind(p) == VALUE_PTR && p->ptr)
      reinterpret_cast<MethodCppBuiltinFn>(p->ptr)(self, argc, argc ? args : result);
  }
  GC_PopContainer();
  return true;
}
}  // namespace

void Accessor_Get(CScriptObject* self, RValue* result, CScriptObject* accessor) {
  RValue_Free(result);
  RValue_SetUndefined(result);
  RunAccessor(self, accessor, 0, result, 0, nullptr);
}

void Accessor_Set(CScriptObject* self, const RValue* value, CScriptObject* accessor) {
  // The copy and the answer are released also when the setter's error unwinds through here.
  struct Cells {
    RValue arg, scratch;
    ~Cells() {
      RValue_Free(&arg);
      RValue_Free(&scratch);
    }
  } cells{*value, {}};
  RValue_SetUndefined(&cells.scratch);
  RValue_Copy(&cells.arg, value);  // the setter sees the caller's value; nothing is taken over
  RunAccessor(self, accessor, 1, &cells.scratch, 1, &cells.arg);
}
