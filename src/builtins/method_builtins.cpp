// Type tests, method built-ins, typeof / instanceof and weak references.
#include <cmath>
#include <cstring>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "core/memory_manager.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "value/held_cells.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/gc_managed.h"
#include "vm/hooks.h"
#include "vm/methods.h"
#include "vm/value_text.h"
#include "vm/vm.h"
#include "vm/variables.h"

namespace builtins {
namespace {

// Set while the VM asks for a method it releases itself after the call.
// Scoped: restored on exit, so it is false between calls and across games.
bool g_SkipCache = false;

// Narrower than F_IsStruct, which accepts any object that is not an instance. Methods, weak
// references and accessors fail here and get their word from KindWord instead.
bool IsStructKind(const CScriptObject* o) {
  return o->objectKind == OBJECT_KIND_STRUCT || o->objectKind == OBJECT_KIND_NATIVE_STRUCT;
}

// Runs a getter with runtime errors suppressed, restoring both error bytes.
struct SuppressErrors {
  // These initialisers run before the constructor body, so they hold the state from before
  // suppression is switched on.
  bool suppressed = vm::RuntimeError_Suppressed();
  bool occurred = vm::RuntimeError_Occurred();
  SuppressErrors() { vm::RuntimeError_Suppressed() = true; }
  // Putting back the occurred byte as well means an error raised inside the scope leaves no trace
  // for later code. Saved values, not constants, are restored, so scopes can nest.
  ~SuppressErrors() {
    vm::RuntimeError_Suppressed() = suppressed;
    vm::RuntimeError_Occurred() = occurred;
  }
};


}  // namespace

// ---- Type tests --------------------------------------------------------------------------------

#define KIND_TEST(fn, expr)                                          \
  void fn(RValue& result, void*, void*, int32_t argc, RValue* args) { \
    if (argc < 1) {                                                  \
      SetBool(result, false);                                        \
      return;                                                        \
    }                                                                \
    const RValue* v = &args[0];                                      \
    const uint32_t k = RValue_GetKind(v);                            \
    (void)k;                                                         \
    SetBool(result, (expr));                                         \
  }

// The expression is pasted into the macro body, so it may use v, the raw argument, and k, the kind
// that RValue_GetKind reports.
KIND_TEST(F_IsReal, v->kind == VALUE_REAL)
KIND_TEST(F_IsNumeric, k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF)
KIND_TEST(F_IsBool, v->kind == VALUE_BOOL)
KIND_TEST(F_IsString, v->kind == VALUE_STRING)
KIND_TEST(F_IsArray, v->kind == VALUE_ARRAY)
KIND_TEST(F_IsPtr, v->kind == VALUE_PTR)
KIND_TEST(F_IsUndefined, v->kind == VALUE_UNDEFINED)
KIND_TEST(F_IsInt32, v->kind == VALUE_INT32)
KIND_TEST(F_IsInt64, v->kind == VALUE_INT64)
KIND_TEST(F_IsHandle, k == VALUE_REF)
KIND_TEST(F_IsStruct, v->kind == VALUE_OBJECT && v->obj && v->obj->objectKind != OBJECT_KIND_INSTANCE)
KIND_TEST(F_IsMethod, v->kind == VALUE_OBJECT && v->obj && v->obj->objectKind == OBJECT_KIND_METHOD)
KIND_TEST(F_IsCallable, AsMethod(v) != nullptr || vm::Value_IsCallable(v))
#undef KIND_TEST

void F_IsNan(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // A missing argument counts as not a number, whereas F_IsInfinity answers false for it.
  if (argc < 1) {
    SetBool(result, true);
    return;
  }
  const RValue* v = &args[0];
  switch (RValue_GetKind(v)) {
    case VALUE_STRING: {
      const char* t = RValue_GetStringText(v);
      double d;
      // Only whether the text converts matters here; the converted value in d is not looked at.
      SetBool(result, !t || !vm::String_ToReal(t, &d));
      return;
    }
    // These kinds are answered outright and never reach the numeric conversion below.
    case VALUE_ARRAY: case VALUE_UNDEFINED: case VALUE_OBJECT: SetBool(result, true); return;
    default: break;
  }
  double d;
  {
    // The inner block ends the suppression as soon as the conversion is done. An argument that
    // cannot be converted therefore yields an answer here instead of a runtime error.
    SuppressErrors quiet;
    d = vm::GetArgReal(args, 0);
  }
  SetBool(result, std::isnan(d));
}

void F_IsInfinity(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The zero start value makes a call without arguments answer false.
  double d = 0;
  if (argc >= 1) {
    SuppressErrors quiet;
    d = vm::GetArgReal(args, 0);
  }
  SetBool(result, std::isinf(d));
}

// ---- Methods -----------------------------------------------------------------------------------

}  // namespace builtins

void F_Method(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  using namespace builtins;
  if (argc < 2) return;
  // The context.
  CScriptObject* context = nullptr;
  // An undefined first argument leaves the context null, and the method is made without one.
  if (RValue_GetKind(&args[0]) != VALUE_UNDEFINED) {
    if (CScriptObject* o = AsObject(&args[0])) {
      context = o;
    } else {
      const int32_t id = vm::GetArgInt32(args, 0);
      // Anything but an object is read as an instance id and resolved relative to the calling self
      // and other.
      context = WithTargetFirst(id, self, other);
      // The id -16 may resolve to nothing: it then carries on with a null context, as undefined
      // does. Other ids that find no target stop with an error.
      if (!context && id != -16) {
        vm::RuntimeError("Unable to find instance for id %d", id);
        return;
      }
    }
  }
  // The last argument allows the cache. It is true for ordinary script calls and false while
  // MethodForVM has g_SkipCache set.
  vm::Method_Make(result, context, &args[1], !g_SkipCache);
}

namespace builtins {

void F_MethodGetIndex(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  const uint32_t k = RValue_GetKind(&args[0]);
  // Scalars, strings and references leave the result as it came in, and so do objects that are not
  // methods. Kinds not listed, arrays among them, reach the default and raise an error.
  switch (k) {
    case VALUE_OBJECT:
      if (AsMethod(&args[0])) SetRef(result, vm::kRefScript, vm::Method_GetFunctionIndex(&args[0]));
      return;
    case VALUE_REAL: case VALUE_STRING: case VALUE_UNDEFINED: case VALUE_INT32: case VALUE_INT64:
    case VALUE_NULL: case VALUE_BOOL: case VALUE_REF: case VALUE_UNSET:
      return;
    default: vm::RuntimeError("unhandled type for JS_IsCallable %d", int(k)); return;
  }
}

void F_MethodGetSelf(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  const uint32_t k = RValue_GetKind(&args[0]);
  switch (k) {
    case VALUE_OBJECT: {
      CMethodObject* m = AsMethod(&args[0]);
      // An unbound method has no self to report, so the result stays untouched. The check must
      // precede the read of boundSelf.obj, which is dereferenced next.
      if (!m || !m->IsBound()) return;
      CScriptObject* s = m->boundSelf.obj;
      // A bound instance is handed back as a reference holding its id, any other object as the
      // object itself.
      if (s->objectKind == OBJECT_KIND_INSTANCE) SetRef(result, vm::kRefInstance, static_cast<CInstance*>(s)->id);
      else SetObject(result, s);
      return;
    }
    case VALUE_REAL: case VALUE_STRING: case VALUE_UNDEFINED: case VALUE_INT32: case VALUE_INT64:
    case VALUE_NULL: case VALUE_BOOL: case VALUE_REF: case VALUE_UNSET:
      return;
    default: vm::RuntimeError("unhandled type for JS_IsCallable %d", int(k)); return;
  }
}

void F_MethodCall(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  if (argc < 1) {
    vm::RuntimeError("method_call : wrong number of arguments");
    return;
  }
  const RefArray* a = nullptr;
  if (argc >= 2) {
    if (!IsArray(&args[1])) {
      vm::RuntimeError("method_call : argument 1 must be an array");
      return;
    }
    a = args[1].arr;
  }
  // Without an array L is 0, which forces count to 0 below, so the null array is never read.
  const int32_t L = a ? a->length : 0;
  // Offset and count are widened to 64 bits so that the sums and the negation below cannot
  // overflow with extreme 32-bit arguments.
  int64_t o = argc > 2 ? vm::GetArgInt32(args, 2) : 0;
  const int64_t n = argc > 3 ? vm::GetArgInt32(args, 3) : L;
  // A negative offset counts from the end: with 5 items, -2 becomes 3. One that is still negative
  // afterwards is clamped to 0.
  if (o < 0) o += L;
  if (o > L) o = L;
  if (o < 0) o = 0;  // wild offsets are clamped into the array (range rule)
  int64_t count, dir;
  // A negative count walks backwards from the offset. With 5 items, offset 4 and count -3 pass
  // items 4, 3 and 2; offset 1 and count -3 stop at the front and pass items 1 and 0.
  if (n < 0) {
    dir = -1;
    // The clamp above allows an offset equal to the length, which is one past the last item. A
    // backward walk has to start on a real item.
    if (o > L - 1) o = L - 1;
    count = o + n < 0 ? o + 1 : -n;
    if (L == 0) count = 0;
  } else {
    dir = 1;
    // A forward run is cut at the end of the array: with 5 items, offset 3 and count 4 give 2
    // arguments.
    count = o + n > L ? L - o : n;
  }
  HeldCellList cells(static_cast<size_t>(count));
  // Copying in walk order gives the callee one contiguous argument list, with the item at the
  // offset first even when dir is -1.
  for (int64_t k = 0; k < count; ++k) RValue_Assign(&cells.cells[size_t(k)], &a->items[o + k * dir]);
  vm::Method_Invoke(&result, static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), &args[0],
                    int32_t(count), cells.cells.data());
}

// ---- typeof / instanceof -------------------------------------------------------------------------

void F_Typeof(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  if (RValue_GetKind(&args[0]) == VALUE_UNSET) {
    vm::RuntimeError("typeof : argument is unset");
    return;
  }
  // A method is stored as an object, so it is tested first to get a word of its own.
  const char* name = AsMethod(&args[0]) ? "method" : vm::KindName(&args[0]);
  SetValueString(&result, name);
}

namespace {

const char* StructName(CScriptObject* o) {
  // The prototype's class name takes precedence; the struct's own is read only when it has no
  // prototype.
  const char* name = o->prototype ? o->prototype->className : o->className;
  if (!name) return o == vm::Global_Object() ? "global" : "<unknown>";
  // The prefix is 11 characters long, so "lcl_Script_Foo" gives "Foo". The returned pointer lies
  // inside the stored class name and lives only as long as that name.
  if (std::strncmp(name, "lcl_Script_", 11) == 0) return name + 11;
  if (std::strcmp(name, "___struct___") == 0) return "struct";
  return name;
}

// Null means the kind has no word: F_Instanceof then leaves its result alone and F_IsInstanceof
// answers false.
const char* KindWord(const CScriptObject* o) {
  switch (o->objectKind) {
    case OBJECT_KIND_ACCESSOR: return "accessor";
    case OBJECT_KIND_METHOD: return "function";
    case OBJECT_KIND_WEAKREF: return "weakref";
    default: return nullptr;
  }
}

}  // namespace

void F_Instanceof(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc != 1) {
    vm::RuntimeError("too many arguments to instanceof");
    return;
  }
  CScriptObject* o = AsObject(&args[0]);
  if (!o) return;
  const char* name = nullptr;
  // Instances all answer with the same word here, whatever their object; F_IsInstanceof is the one
  // that compares the object's name.
  if (o->objectKind == OBJECT_KIND_INSTANCE) name = "instance";
  else if (IsStructKind(o)) name = StructName(o);
  else name = KindWord(o);
  if (name) SetValueString(&result, name);
}

void F_IsInstanceof(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Set first so that the early returns below all mean false.
  SetBool(result, false);
  if (argc < 2) return;
  const char* name = nullptr;
  if (RValue_GetKind(&args[1]) == VALUE_OBJECT) {
    CMethodObject* m = AsMethod(&args[1]);
    if (!m || !m->script) return;
    // The name of the compiled code is preferred, with the script's own name as the fallback. It
    // has to match the class name that the prototype walk compares.
    name = m->script->code && m->script->code->name ? m->script->code->name : m->script->name;
  } else {
    const int32_t i = vm::GetArgInt32(args, 1);
    if (i == -1) return;
    // The low 24 bits hold the function number. Numbers below the built-in count name a built-in,
    // so 0x1000005 is looked up as 5.
    const int32_t k = i & 0xFFFFFF;
    if (k < vm::Builtin_Count()) {
      name = vm::Builtin_Get(k)->name;
    } else {
      // A number beyond the built-ins is tried as a script only when this flag bit is clear.
      if (i & 0x1000000) return;
      vm::ScriptRecord* r = vm::Script_ByNumber(k);
      if (!r) return;
      name = r->name;
    }
  }
  if (!name) return;
  CScriptObject* o = AsObject(&args[0]);
  if (!o) return;
  if (o->objectKind == OBJECT_KIND_INSTANCE) {
    const CObjectDef* def = static_cast<CInstance*>(o)->object;
    // Only the instance's own object name is compared; parent objects are not walked, unlike the
    // prototypes of a struct.
    SetBool(result, def && def->name == name);
    return;
  }
  if (IsStructKind(o)) {
    int guard = 0;
    // The walk starts at the prototype, so the struct's own class name is not compared. The guard
    // ends it after 10000 steps, even if the chain loops.
    for (CScriptObject* p = o->prototype; p && guard < 10000; p = p->prototype, ++guard) {
      if (p->className && std::strcmp(p->className, name) == 0) {
        SetBool(result, true);
        return;
      }
    }
    return;
  }
  const char* word = KindWord(o);
  SetBool(result, word && std::strcmp(word, name) == 0);
}

// ---- Weak references -----------------------------------------------------------------------------

void F_WeakRefCreate(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  if (argc != 1) {
    vm::RuntimeError("incorrect number of arguments to weak_ref_create");
    return;
  }
  CScriptObject* target = AsObject(&args[0]);
  // An argument that is not an object is taken as an instance id, resolved relative to the calling
  // self and other.
  if (!target) target = WithTargetFirst(vm::GetArgInt32(args, 0), self, other);
  if (!target) {
    vm::RuntimeError("invalid argument passed to weak_ref_create");
    return;
  }
  CWeakRefObject* w = vm::WeakRef_Create(target);
  GC_WriteBarrier(w, target);
  SetObject(result, w);
}

void F_WeakRefAlive(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc != 1) {
    vm::RuntimeError("incorrect number of arguments to weak_ref_alive");
    return;
  }
  CScriptObject* o = AsObject(&args[0]);
  // A null target is what marks a dead reference. An argument that is not a weak reference leaves
  // the result unset rather than false.
  if (o && o->objectKind == OBJECT_KIND_WEAKREF) SetBool(result, static_cast<CWeakRefObject*>(o)->target != nullptr);
}

void F_WeakRefAnyAlive(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1 || argc > 3) {
    vm::RuntimeError("incorrect number of arguments to weak_ref_any_alive");
    return;
  }
  if (!IsArray(&args[0])) {
    vm::RuntimeError("first argument to weak_ref_any_alive is not an array");
    return;
  }
  const RefArray* a = args[0].arr;
  if (!a || !a->items) {
    vm::RuntimeError("array passed to weak_ref_any_alive is invalid");
    return;
  }
  // 64-bit values keep the adjustment of length by a negative index from overflowing.
  int64_t index = argc > 1 ? vm::GetArgInt32(args, 1) : 0;
  int64_t length = argc > 2 ? vm::GetArgInt32(args, 2) : a->length;
  // The part of the range before the array is dropped from the length: index -2 with length 5
  // becomes index 0 with length 3.
  if (index < 0) {
    length += index;
    index = 0;
  }
  // An empty or out-of-range selection leaves the result unset, which differs from the false given
  // when the references in it are all dead.
  if (index >= a->length) return;
  if (length > a->length - index) length = a->length - index;
  if (length < 1) return;
  bool any = false;
  for (int64_t i = index; i < index + length; ++i) {
    const CScriptObject* o = AsObject(&a->items[i]);
    // One item of another kind in the range voids the answer, even after a live reference was
    // seen. That is why the loop does not stop at the first live one.
    if (!o || o->objectKind != OBJECT_KIND_WEAKREF) return;  // undefined
    if (static_cast<const CWeakRefObject*>(o)->target) any = true;
  }
  SetBool(result, any);
}

}  // namespace builtins

namespace builtins {
// The VM's hook: a method of its own for every call (it releases the method after the call, so
// a cached one must never be handed out there).
void MethodForVM(RValue* result, void* self, void* other, int32_t argc, RValue* args) {
  // The destructor puts back the saved value rather than false, so an inner call cannot re-enable
  // the cache for an outer one still running.
  struct Skip {
    bool saved = g_SkipCache;
    Skip() { g_SkipCache = true; }
    ~Skip() { g_SkipCache = saved; }
  } skip;
  F_Method(*result, self, other, argc, args);
}
}  // namespace builtins

// Reached through Builtins_Reset, together with the reset of the text built-ins.
void Builtins_ResetMethods() { vm::Method_ResetCache(); }

namespace builtins {
void F_MethodBuiltin(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  F_Method(result, self, other, argc, args);
}
}  // namespace builtins
