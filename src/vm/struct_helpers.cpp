// The "@@" helper built-ins of the struct runtime and the static objects of code records.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/log_console.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/constructor_permit.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/code.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/hooks.h"
#include "vm/methods.h"
#include "vm/struct_runtime.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/vm.h"
#include "vm/run_strings_internal.h"
#include "vm/vm_internal.h"

namespace vm {

namespace {

// Overwrites the cell without releasing what it held, so use it on a fresh cell or on one that
// owns nothing.
inline void SetObject(RValue* v, CScriptObject* o) {
  v->obj = o;
  v->flags = 0;
  v->kind = VALUE_OBJECT;
}

inline bool IsUnset(const RValue* v) { return RValue_GetKind(v) == VALUE_UNSET; }

// The kind check is what makes the downcast valid; a null object, another object kind or a plain
// value gives null.
CMethodObject* AsMethod(const RValue* v) {
  if (RValue_GetKind(v) != VALUE_OBJECT || !v->obj || v->obj->objectKind != OBJECT_KIND_METHOD) return nullptr;
  return static_cast<CMethodObject*>(v->obj);
}

// Keeps an object pushed as the collector's current container for one C++ scope. The pop sits in
// the destructor so that early returns leave the container stack balanced, and copying is deleted
// because a copy would pop twice.
struct ContainerScope {
  explicit ContainerScope(CScriptObject* o) { GC_PushContainer(o); }
  ~ContainerScope() { GC_PopContainer(); }
  ContainerScope(const ContainerScope&) = delete;
  ContainerScope& operator=(const ContainerScope&) = delete;
};

// While this is null, F_GlobalScope falls back to the global object.
CScriptObject* g_GlobalScope = nullptr;
// Cache for Function_StaticObject, keyed by script index with kScriptFunctionBase already
// subtracted. The map is created on the first lookup.
std::unordered_map<int32_t, CScriptObject*>* g_FunctionStatics = nullptr;

// Returns a pointer into the given text, so "lcl_Script_Foo" yields its tail "Foo" without an
// allocation. The result lives as long as the argument; null becomes an empty text.
const char* StripScriptPrefix(const char* name) {
  static const char kPrefix[] = "lcl_Script_";
  if (name && std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0) return name + sizeof kPrefix - 1;
  return name ? name : "";
}

// The prototype that objects made by a constructor get; made with the method when missing, and
// also the method's variable 0 so that instanceof finds it.
CScriptObject* ConstructPrototype(CMethodObject* m) {
  // One prototype per method: instanceof compares prototype pointers, so a second one would cut
  // objects built earlier off from their constructor.
  if (m->constructPrototype) return m->constructPrototype;
  RValue cell;
  // JS_NewObject releases what its result cell held, so the cell needs a valid value first.
  RValue_SetUndefined(&cell);
  JS_NewObject(&cell);
  CScriptObject* p = cell.obj;
  m->constructPrototype = p;
  GC_WriteBarrier(m, p);
  RValue v;
  SetObject(&v, p);
  // JS_Function_HasInstance reads its target from variable 0, so this must stay the same object as
  // constructPrototype.
  m->SetVarById(0, &v, kValueConfigurable | kValueWritable);
  if (!m->hasInstance) m->hasInstance = &JS_Function_HasInstance;
  return p;
}

// --------------------------------------------------------------------------------------------

void F_NewLCLObject(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  // args[0] is the constructor, as a method object or a function index, and the rest are its
  // arguments. The result is created before the checks, so it already holds an object when one of
  // them reports an error.
  JS_NewObject(&result);
  if (argc < 1 || IsUnset(&args[0])) {
    JS_ThrowReferenceError("Trying to find a constructor which does not exist");
    return;
  }
  const RValue* ctor = &args[0];
  if (RValue_GetKind(ctor) != VALUE_OBJECT) {
    const int32_t index = ValueToInt32(ctor);
    // Function indices start at kScriptFunctionBase: base + 5 means script 5.
    ScriptRecord* r = index >= kScriptFunctionBase ? Script_Get(index - kScriptFunctionBase) : nullptr;
    const char* name = StripScriptPrefix(r ? r->name : "");
    const int32_t slot = Variable_GetOrAddSlot(name);
    CScriptObject* global = Global_Object();
    // A global variable with the script's bare name may already hold the method; that one is
    // preferred over making a new method.
    RValue* cell = slot >= 0 ? global->OwnVar(slot) : nullptr;
    if (!cell || IsUnset(cell)) {
      if (CMethodObject* m = Method_ForIndex(index, nullptr, nullptr)) {
        RValue mv;
        SetObject(&mv, m);
        // Stored in the global object so that the next construction by the same index finds this
        // method again, and with it the same prototype.
        cell = global->SetVarById(slot, &mv, 0);
      }
    }
    if (cell) ctor = cell;
  }
  CMethodObject* m = AsMethod(ctor);
  if (!m) {
    RuntimeError("Trying to construct something that isn't a function");
    return;
  }
  // Either mark is enough: the flag on the method object or the one on its script's code.
  if (!(m->flags & kObjectConstructor) && !(m->script && (m->script->flags & kCodeConstructor)))
    RuntimeError("target function for 'new' must be a constructor");
  CScriptObject* o = result.obj;
  CScriptObject* proto = ConstructPrototype(m);
  // The prototype is linked before the constructor body runs, so the body can already reach
  // inherited properties.
  o->prototype = proto;
  GC_WriteBarrier(o, proto);
  if (m->script) {
    const char* name = m->scriptName ? m->scriptName : m->script->name;
    // The object and the shared prototype both take the script's name; the pointer is stored, the
    // text is not copied.
    o->className = name;
    proto->className = name;
  }
  ContainerScope scope(o);
  // A bound method sees its bound self as other; an unbound one sees the instance that executed
  // the new expression.
  CScriptObject* other = m->IsBound() ? m->boundSelf.obj : static_cast<CScriptObject*>(self);
  // A counter rather than a flag, because a constructor may construct further objects: the inner
  // release must not end the outer permission. The destructor restores it on every way out.
  struct Permission {
    Permission() { ++VM_ConstructorPermission(); }
    ~Permission() { --VM_ConstructorPermission(); }
  } permission;
  const int32_t n = argc - 1;
  // The constructor gets its own copies, so assigning to a parameter does not change the caller's
  // cells.
  std::vector<RValue> copies(size_t(n > 0 ? n : 0));
  for (int32_t i = 0; i < n; ++i) {
    RValue_SetUndefined(&copies[size_t(i)]);
    RValue_Assign(&copies[size_t(i)], &args[i + 1]);
  }
  // Declared after the copies, hence destroyed before them: the values are released while the
  // vector still exists, also when the call leaves by an exception.
  struct Release {
    std::vector<RValue>& v;
    ~Release() {
      for (RValue& c : v) RValue_Free(&c);
    }
  } release{copies};
  RValue dropped;
  RValue_SetUndefined(&dropped);
  if (m->compiled) {
    // Compiled functions take an array of pointers to cells, while Method_Call takes the
    // contiguous cells themselves.
    std::vector<RValue*> pointers(copies.size());
    for (size_t i = 0; i < copies.size(); ++i) pointers[i] = &copies[i];
    m->compiled(dropped, o, other, n > 0 ? n : 0, pointers.data());
  } else {
    Method_Call(o, other, &dropped, m, n > 0 ? n : 0, copies.data());
  }
  RValue_Free(&dropped);  // a constructor's own return value is not the result
}

// Builds an array from the arguments in order; no arguments give an empty array.
void F_NewLCLArray(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  RValue_Free(&result);
  Array_MakeEmpty(&result);
  const int64_t savedOwner = Array_CurrentOwner();
  // The current owner is set to 0 while the elements are stored and put back afterwards, so the
  // caller's owner is unchanged by the literal.
  Array_CurrentOwner() = 0;
  ContainerScope scope(static_cast<CScriptObject*>(self));
  // Runs from the last index down, so three arguments are stored as 2, 1, 0 and the first store
  // already needs the full length.
  for (int32_t i = argc - 1; i >= 0; --i) Array_SetElement(&result, &args[i], static_cast<CScriptObject*>(self), i);
  Array_CurrentOwner() = savedOwner;
}

void F_This(RValue& result, void* self, void*, int32_t, RValue*) { SetObject(&result, static_cast<CScriptObject*>(self)); }
void F_Other(RValue& result, void*, void* other, int32_t, RValue*) { SetObject(&result, static_cast<CScriptObject*>(other)); }
void F_Global(RValue& result, void*, void*, int32_t, RValue*) { SetObject(&result, Global_Object()); }
void F_GlobalScope(RValue& result, void*, void*, int32_t, RValue*) {
  SetObject(&result, g_GlobalScope ? g_GlobalScope : Global_Object());
}
// Yields the null kind, whereas F_NullObject below yields the object kind with a null pointer.
// Value_TypeOf answers "object" for both.
void F_Null(RValue& result, void*, void*, int32_t, RValue*) {
  result.v64 = 0;
  result.flags = 0;
  result.kind = VALUE_NULL;
}
void F_NullObject(RValue& result, void*, void*, int32_t, RValue*) { SetObject(&result, nullptr); }

// Resolves an id to one instance. Without an argument, a gatherWith hook or a match the result
// stays a null object; when several instances match, the first gathered one is taken.
void F_GetInstance(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  SetObject(&result, nullptr);
  if (argc < 1) return;
  const int32_t id = ValueToInt32(&args[0]);
  if (auto gather = VM_Hooks().gatherWith) {
    std::vector<void*> targets;
    gather(id, self, &targets);
    if (!targets.empty()) SetObject(&result, static_cast<CScriptObject*>(targets.front()));
  }
}

// Arguments are name and value pairs. A name that is not a string drops its pair, a name without a
// value at the end is ignored (five arguments make two pairs), and a repeated name overwrites the
// earlier value.
void F_NewObject(RValue& result, void*, void*, int32_t argc, RValue* args) {
  JS_NewObject(&result);
  CScriptObject* o = result.obj;
  ContainerScope scope(o);
  for (int32_t i = 0; i + 1 < argc; i += 2) {
    if (RValue_GetKind(&args[i]) != VALUE_STRING) continue;
    const int32_t id = RunStrings_NameSlot(args[i].str);
    if (id < 0) continue;
    RValue* cell = o->GetOrAddVar(id);
    RValue_Assign(cell, &args[i + 1]);
    // Set after the assignment, so the property gets these attributes rather than flags carried
    // over from the argument.
    cell->flags = kValueEnumerable | kValueConfigurable | kValueWritable;
  }
}

// The two functions go to Accessor_New in reverse order of the arguments. A missing or non-object
// argument becomes null.
void F_NewProperty(RValue& result, void*, void*, int32_t argc, RValue* args) {
  auto fn = [&](int i) -> CScriptObject* {
    return i < argc && RValue_GetKind(&args[i]) == VALUE_OBJECT ? args[i].obj : nullptr;
  };
  SetObject(&result, Accessor_New(fn(1), fn(0)));
}

// Makes the static object of the code now running the prototype of self, so statics are found
// through ordinary property lookup. Without a running context or a self it does nothing.
void F_SetStatic(RValue& result, void* self, void*, int32_t, RValue*) {
  RValue_SetUndefined(&result);
  VMExecContext* ctx = VM_CurrentContext();
  auto* o = static_cast<CScriptObject*>(self);
  if (!ctx || !o) return;
  CScriptObject* s = Code_StaticObject(ctx->code);
  if (!s) return;
  o->prototype = s;
  GC_WriteBarrier(o, s);
}

// Chains the running code's static object to that of another script, which makes the other's
// statics inherited.
void F_CopyStatic(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue_SetUndefined(&result);
  VMExecContext* ctx = VM_CurrentContext();
  if (!ctx || argc < 1) return;
  int32_t index = ValueToInt32(&args[0]);
  // Accepts both forms of index: kScriptFunctionBase + 7 and plain 7 name the same script.
  if (index >= kScriptFunctionBase) index -= kScriptFunctionBase;
  CScriptObject* mine = Code_StaticObject(ctx->code);
  ScriptRecord* r = Script_Get(index);
  // The other script's static object is not created here; until it exists, the prototype stays as
  // it was.
  if (!mine || !r || !r->code || !r->code->staticHolder) return;
  auto* theirs = static_cast<CScriptObject*>(r->code->staticHolder);
  mine->prototype = theirs;
  GC_WriteBarrier(mine, theirs);
}

void F_TypeOf(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue u;
  RValue_SetUndefined(&u);
  SetValueString(&result, Value_TypeOf(argc > 0 ? &args[0] : &u));
}

// The operands arrive reversed: args[0] is the function and args[1] the value being tested.
void F_InstanceOf(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 2 || IsUnset(&args[1])) {
    JS_ThrowReferenceError("lhs of instanceof does not exist");
    return;
  }
  if (IsUnset(&args[0])) {
    JS_ThrowReferenceError("rhs of instanceof does not exist");
    return;
  }
  // The result is already a false boolean when one of the checks below reports an error.
  result.v64 = 0;
  result.val = 0.0;
  result.flags = 0;
  result.kind = VALUE_BOOL;
  if (RValue_GetKind(&args[0]) != VALUE_OBJECT || !args[0].obj) {
    RuntimeError("Trying to look for instances of something which isn't an object");
    return;
  }
  CMethodObject* m = AsMethod(&args[0]);
  if (!m) {
    RuntimeError("Trying to find instances of something which isn't a function (2)");
    return;
  }
  if (!m->hasInstance) {
    RuntimeError("Trying to find instances of something which isn't a function (1)");
    return;
  }
  const int r = m->hasInstance(m, &args[1]);
  if (r == 2) {
    RuntimeError("Left-hand side of instanceof is not an object");
    return;
  }
  result.val = r == 1 ? 1.0 : 0.0;
}

// Handles methods that carry a native constructor, which fills the result itself; script
// constructors go through F_NewLCLObject.
void F_New(RValue& result, void*, void* other, int32_t argc, RValue* args) {
  if (argc < 1 || IsUnset(&args[0])) {
    JS_ThrowReferenceError("Trying to find a constructor which does not exist");
    return;
  }
  if (RValue_GetKind(&args[0]) != VALUE_OBJECT || !args[0].obj) {
    RuntimeError("Trying to construct something which isn't an object");
    return;
  }
  CMethodObject* m = AsMethod(&args[0]);
  if (!m) {
    RuntimeError("Trying to construct something that isn't a function");
    return;
  }
  if (!m->nativeConstructor) {
    RuntimeError("Trying to construct something that does not have a constructor");
    return;
  }
  ContainerScope scope(m);
  // The function itself is dropped from the list, so the constructor sees its first real argument
  // at index 0.
  m->nativeConstructor(result, m, other, argc - 1, args + 1);
}

void F_Delete(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc > 0) RValue_Clear(&args[0]);
  RValue_SetUndefined(&result);
}

void F_Print(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue_SetUndefined(&result);
  if (argc < 1) return;
  const std::string text = ValueToText(&args[0]);
  // The text is passed as data, not as the format, so percent signs in it print unchanged.
  OutputConsole()->Output("%s", text.c_str());
}

// Raises a runtime error with the argument's text. Several names in the table below lead here.
void F_Fail(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue_SetUndefined(&result);
  const std::string text = argc > 0 ? ValueToText(&args[0]) : std::string();
  RuntimeError("%s", text.c_str());
}

// One built-in as handed to FunctionAdd. Some handlers that read arguments are entered with argc
// 0, such as F_NewObject, so handlers go by the count they are called with.
struct Helper {
  const char* name;
  BuiltinFn fn;
  int32_t argc;
};

constexpr Helper kHelpers[] = {
    {"@@NewLCLObject@@", F_NewLCLObject, 0},
    {"@@NewLCLArray@@", F_NewLCLArray, 0},
    {"@@This@@", F_This, 0},
    {"@@Other@@", F_Other, 0},
    {"@@Global@@", F_Global, 0},
    {"@@GlobalScope@@", F_GlobalScope, 0},
    {"@@Null@@", F_Null, 0},
    {"@@NullObject@@", F_NullObject, 0},
    {"@@GetInstance@@", F_GetInstance, 1},
    {"@@NewObject@@", F_NewObject, 0},
    {"@@NewProperty@@", F_NewProperty, 0},
    {"@@SetStatic@@", F_SetStatic, 1},
    {"@@CopyStatic@@", F_CopyStatic, 1},
    {"@@typeof@@", F_TypeOf, 1},
    {"@@instanceof@@", F_InstanceOf, 2},
    {"@@new@@", F_New, 1},
    {"@@delete@@", F_Delete, 1},
    {"$PRINT", F_Print, 1},
    {"$FAIL", F_Fail, 1},
    {"$ERROR", F_Fail, 1},
    {"ERROR", F_Fail, 1},
    {"testFailed", F_Fail, 1},
    {"@@try_hook@@", F_TryHook, 2},
    {"@@try_unhook@@", F_TryUnhook, 0},
    {"@@throw@@", F_Throw, 1},
    {"@@finish_catch@@", F_FinishCatch, 0},
    {"@@finish_finally@@", F_FinishFinally, 0},
    {"exception_unhandled_handler", F_ExceptionUnhandledHandler, 1},
};

}  // namespace

void StructRuntime_Register() {
  for (const Helper& h : kHelpers) FunctionAdd(h.name, h.fn, h.argc);
}

// Stores the pointer without adding the object to the keep-alive root, so its owner has to keep it
// alive. Null restores the fallback.
void StructRuntime_SetGlobalScope(CScriptObject* scope) { g_GlobalScope = scope; }

// Creates the static object on first request and returns the same one afterwards; null code gives
// null.
CScriptObject* Code_StaticObject(CCode* code) {
  if (!code) return nullptr;
  if (!code->staticHolder) {
    RValue cell;
    RValue_SetUndefined(&cell);
    JS_NewObject(&cell);
    CScriptObject* s = cell.obj;
    s->className = code->name;
    code->staticHolder = s;
    Global_Object();
    GC_CreateKeepAliveRoot();
    // The references made here are native pointers, so the keep-alive root is what holds the
    // object against collection.
    GC_AddKeepAlive(s);
    if (ScriptRecord* r = Script_Get(code->scriptIndex)) {
      // A record that belongs to another code and already has a static object keeps it.
      if (r->code == code || !r->staticObject) r->staticObject = s;
    }
  }
  return static_cast<CScriptObject*>(code->staticHolder);
}

// Indices below kScriptFunctionBase have no static object and give null.
CScriptObject* Function_StaticObject(int32_t functionIndex) {
  if (functionIndex < kScriptFunctionBase) return nullptr;
  const int32_t i = functionIndex - kScriptFunctionBase;
  if (!g_FunctionStatics) g_FunctionStatics = new std::unordered_map<int32_t, CScriptObject*>();
  auto it = g_FunctionStatics->find(i);
  if (it != g_FunctionStatics->end()) return it->second;
  CScriptObject* s = nullptr;
  if (ScriptRecord* r = Script_Get(i)) {
    if (r->code) s = Code_StaticObject(r->code);
  } else {
    // Without a script record, the list of loaded codes is searched, and the first one with this
    // script index is used.
    for (CCode* c = Code_ListHead(); c; c = c->next)
      if (c->scriptIndex == i) {
        s = Code_StaticObject(c);
        break;
      }
  }
  // Failures are not cached, so a script whose code turns up later is found by a later call.
  if (s) g_FunctionStatics->emplace(i, s);
  return s;
}

// Drops the index mapping alone. The objects stay with their codes, so a lookup on a code that
// still exists returns the same object again.
void StructRuntime_ForgetStatics() {
  if (g_FunctionStatics) g_FunctionStatics->clear();
}

}  // namespace vm
