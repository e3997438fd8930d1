// The method values of function numbers: the unbound-method cache, the shared "[[Method]]"
// prototype and a method's function number.
#include <string>

#include "core/hash_map.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/hooks.h"
#include "vm/methods.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace vm {
namespace {

// The unbound-method cache and the method prototype belong to one keep-alive root: when the
// collector's root is replaced (game restart) both are forgotten with it.
struct MethodState {
  CHashMap<int32_t, CMethodObject*> unbound;
  CScriptObject* prototype = nullptr;
  const void* root = nullptr;
};
MethodState& M() {
  static MethodState s;
  return s;
}
void CheckRoot() {
  MethodState& s = M();
  if (s.root != GC_KeepAliveRoot()) {
    s.unbound.Free();
    s.prototype = nullptr;
    s.root = GC_KeepAliveRoot();
  }
}

void KeepCached(int32_t n, CMethodObject* m, bool cache) {
  if (!GC_KeepAliveRoot() || !cache) return;  // nothing would keep it alive
  GC_AddKeepAlive(m);
  M().unbound.Insert(n, m);
}

CMethodObject* AsMethod(const RValue* v) {
  if (RValue_GetKind(v) != VALUE_OBJECT || !v->obj || v->obj->objectKind != OBJECT_KIND_METHOD) return nullptr;
  return static_cast<CMethodObject*>(v->obj);
}

inline void SetObject(RValue& r, CScriptObject* o) {
  r.obj = o;
  r.flags = 0;
  r.kind = VALUE_OBJECT;
}

ScriptRecord* ScriptByCodeIndex(int32_t codeIndex) {
  auto* scripts = VM_Hooks().scripts;
  if (!scripts) return nullptr;
  for (ScriptRecord& r : *scripts)
    if (r.code && r.code->codeIndex == codeIndex) return &r;
  return nullptr;
}

void MethodToString(RValue& result, void* self, void*, int32_t, RValue*) {
  auto* o = static_cast<CScriptObject*>(self);
  const char* name = "anonymous";
  if (o && o->objectKind == OBJECT_KIND_METHOD) {
    auto* m = static_cast<CMethodObject*>(o);
    if (m->scriptName) name = m->scriptName;
  }
  std::string text = "function ";
  text += name;
  SetValueString(&result, text.c_str());
}

// The getter of a script method's "length": the argument count its code declares, as a built-in
// method's own variable says. On the prototype, so the method's own names stay empty.
void MethodLength(CScriptObject* o, CScriptObject*, RValue& result, int32_t, RValue**) {
  double count = 0;
  if (o && o->objectKind == OBJECT_KIND_METHOD) {
    const auto* m = static_cast<CMethodObject*>(o);
    if (m->script && m->script->code) count = double(m->script->code->argCount);
  }
  RValue_Free(&result);
  RValue_SetReal(&result, count);
}

// A game's own "length" goes on the method itself, where calls read it (and pad to it).
void MethodSetLength(CScriptObject* o, CScriptObject*, RValue&, int32_t, RValue** args) {
  if (!o || !args || !args[0]) return;
  GC_PushContainer(o);
  RValue_Assign(o->GetOrAddVar(Variable_GetOrAddSlot("length")), args[0]);
  GC_PopContainer();
}

}  // namespace

ScriptRecord* Script_ByNumber(int32_t m) {
  if (m < kScriptFunctionBase) return ScriptByCodeIndex(m);
  return Script_Get(m - kScriptFunctionBase);
}

CScriptObject* Method_GetPrototype() {
  CheckRoot();
  MethodState& s = M();
  if (s.prototype) return s.prototype;
  CScriptObject* p = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_NATIVE_STRUCT);
  p->className = "[[Method]]";
  CMethodObject* fn = JS_NewFunctionObject(MethodToString, 0);
  RValue cell;
  SetObject(cell, fn);
  p->AddValue("toString", &cell, 6);
  GC_WriteBarrier(p, fn);
  CScriptObject* length = Property_Create(nullptr, MethodLength, MethodSetLength);
  SetObject(cell, length);
  p->AddValue("length", &cell, 6);
  GC_WriteBarrier(p, length);
  GC_AddKeepAlive(p);
  if (GC_KeepAliveRoot()) s.prototype = p;  // otherwise nothing keeps it: made again next time
  return p;
}

int32_t Method_GetFunctionIndex(const RValue* value) {
  const CMethodObject* m = AsMethod(value);
  if (!m) return -1;
  if (!m->script) {
    if (!m->native) return -1;
    for (int32_t i = Builtin_Count() - 1; i >= 0; --i)
      if (Builtin_Get(i)->function == m->native) return i;
    return -1;
  }
  auto* scripts = VM_Hooks().scripts;
  if (!scripts) return -1;
  for (int32_t i = int32_t(scripts->size()) - 1; i >= 0; --i)
    if (&(*scripts)[size_t(i)] == m->script) return kScriptFunctionBase + i;
  return -1;
}

void Method_Make(RValue& result, CScriptObject* context, const RValue* function, bool cache) {
  CheckRoot();
  ScriptRecord* script = nullptr;
  int32_t number = 0;
  bool byNumber = false;
  if (RValue_GetKind(function) == VALUE_OBJECT) {
    CMethodObject* m = AsMethod(function);
    if (!m) return;
    if (!m->script) {
      RValue_Assign(&result, function);  // a built-in's function object stays as it is
      return;
    }
    script = m->script;
  } else {
    number = GetArgInt32(function, 0);
    byNumber = true;
    const int32_t low = number & 0xFFFFFF;
    if (!context && cache) {
      if (auto* hit = M().unbound.Find(number)) {
        SetObject(result, hit->value);
        return;
      }
    }
    if (number == -1) return;
    if (low < Builtin_Count()) {
      const BuiltinFunction* e = Builtin_Get(low);
      CMethodObject* fn = JS_NewFunctionObject(e->function, e->argCount);
      if (context) {
        SetObject(fn->boundSelf, context);
        GC_WriteBarrier(fn, context);
      } else {
        KeepCached(number, fn, cache);
      }
      SetObject(result, fn);
      return;
    }
    if (number & 0x1000000) return;
    script = Script_ByNumber(low);
    if (!script) {
      SetObject(result, nullptr);
      return;
    }
  }
  CMethodObject* m = CMethodObject::New();
  m->className = "method";
  m->prototype = Method_GetPrototype();
  GC_WriteBarrier(m, m->prototype);
  m->scriptName = script->name;
  if (script->flags & kCodeConstructor) m->flags |= kObjectConstructor;
  if (context) {
    SetObject(m->boundSelf, context);
    GC_WriteBarrier(m, context);
  }
  m->script = script;
  RValue_Free(&result);
  SetObject(result, m);
  if (byNumber && !context) KeepCached(number, m, cache);
}

void Method_ResetCache() {
  MethodState& s = M();
  s.unbound.Free();
  s.prototype = nullptr;
  s.root = GC_KeepAliveRoot();
}

}  // namespace vm
