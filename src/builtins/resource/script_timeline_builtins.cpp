// script_exists, script_get_name, script_execute(_ext) and the timeline_* built-ins.
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "builtins/builtins.h"
#include "builtins/resource/resource_internal.h"
#include "core/memory_manager.h"
#include "instance/timeline.h"
#include "value/method_object.h"
#include "value/script_object.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/constructor_permit.h"
#include "vm/methods.h"
#include "vm/vm.h"

namespace resource {

// Lets scripts look up, name and call functions by number, and edit timelines. A callable arrives
// as a method value or a number, is reduced to one index, and that index alone decides whether a
// built-in or a compiled script runs. Calls to built-ins get their argument list padded, and calls
// to scripts hand over cells that the script uses up. The timeline bodies turn their first
// argument into a table entry and work on its parallel arrays of steps and actions, which must
// stay equally long and in step order. ScriptTimelineBuiltin hands out the bodies by name.
void SetString(RValue& r, const char* text) {
  RValue_Free(&r);
  RValue_SetUndefined(&r);
  SetValueString(&r, text);
}

// Undefined and struct values are turned into -1 before any conversion is tried, so an existence
// test on them answers no. The other kinds go through GetArgRef, with its last argument true where
// the callers that need a real id pass false.
int32_t ArgQuiet(const RValue* args, int n, int32_t refType) {
  const uint32_t k = RValue_GetKind(&args[n]);
  if (k == VALUE_UNDEFINED || k == VALUE_OBJECT) return -1;
  return vm::GetArgRef(args, n, refType, true);
}

int32_t ArgBounded(const RValue* args, int n, int32_t refType, int32_t count) {
  return vm::GetArgRefChecked(args, n, refType, count, nullptr, false, false);
}

namespace {

// Function numbers share one range: below this are built-ins, from here on scripts. So 99999 can
// only be a built-in, and 100003 is the script in slot 3.
constexpr int32_t kScriptBase = 100000;

// The order of the tests matters: obj is meaningful only for an object kind, and it may be null,
// so objectKind is read last.
bool IsMethod(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->objectKind == OBJECT_KIND_METHOD;
}

// ---- scripts

void F_ScriptExists(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  if (IsMethod(&args[0])) return;
  const int32_t id = ArgQuiet(args, 0, kRefScript);
  // Both a bare slot and a full script id are accepted: 5 and 100005 each give slot 5, which is
  // asked for as 100005. The -1 of a refused argument stays negative and fails the test below.
  const int32_t slot = id < kScriptBase ? id : id - kScriptBase;
  const ResourceScriptServices& s = Scripts();
  if (slot >= 0 && s.exists && s.exists(kScriptBase + slot)) SetReal(result, 1);
}

void F_ScriptGetName(RValue& result, void*, void*, int32_t, RValue* args) {
  const ResourceScriptServices& s = Scripts();
  if (IsMethod(&args[0])) {
    auto* m = static_cast<CMethodObject*>(args[0].obj);
    const char* name = m->scriptName;
    // The name is looked for in three places: the cached one, the compiled script, then the
    // built-in table. A name found through the script is stored in the method, so the next call
    // stops at the first step. If none has it, the result is left as it came in.
    if (!name && m->script) {
      name = m->script->name;
      m->scriptName = name;
    }
    if (!name && m->native) {
      const int32_t index = vm::Method_GetFunctionIndex(&args[0]);
      if (index >= 0 && index < kScriptBase) name = vm::Builtin_Get(index)->name;
    }
    if (name) SetString(result, name);
    return;
  }
  switch (RValue_GetKind(&args[0])) {
    case VALUE_ARRAY: case VALUE_PTR: case VALUE_VEC3: case VALUE_ACCESSOR: case VALUE_ITERATOR:
      vm::RuntimeError("unhandled type for JS_IsCallable %d", int(RValue_GetKind(&args[0])));
      break;
    default: break;
  }
  const int32_t id = vm::GetArgRef(args, 0, kRefScript, false);
  if (id < 0) {
    SetString(result, "<undefined>");
  } else if (id < kScriptBase) {
    const vm::BuiltinFunction* b = vm::Builtin_Get(id);
    SetString(result, b ? b->name : "<unknown>");
  } else {
    SetString(result, s.name ? s.name(id) : "<undefined>");
  }
}

// Only the index is taken from a method value. The function then runs with the self and other that
// script_execute itself was given.
int32_t FunctionIndex(const RValue* args) {
  if (IsMethod(&args[0])) return vm::Method_GetFunctionIndex(&args[0]);
  return vm::GetArgRef(args, 0, kRefScript, false);
}

// Puts the constructor permit back on every way out.
struct PermitScope {
  int32_t saved;
  // The old value is saved before the permit is set to 1, so nested calls unwind to exactly what
  // each of them found.
  PermitScope() : saved(vm::VM_ConstructorPermission()) { vm::VM_ConstructorPermission() = 1; }
  ~PermitScope() { vm::VM_ConstructorPermission() = saved; }
};

// Undefined cells up to the registered count, so a built-in never reads past what it was given.
struct PaddedArgs {
  std::vector<RValue> cells;
  RValue* args;
  int32_t argc;
  PaddedArgs(const vm::BuiltinFunction* entry, int32_t given, RValue* source) : args(source), argc(given) {
    // Nothing is copied when enough arguments came, and args then points straight at the source.
    // With argCount 3 and one argument given, cells holds that argument and two undefined ones,
    // while argc stays 1, so the built-in can still tell how many were passed. Since args may
    // point into cells, this object has to outlive the call.
    if (entry->argCount <= given) return;
    cells.resize(size_t(entry->argCount));
    for (int32_t i = 0; i < entry->argCount; ++i) {
      if (i < given) cells[size_t(i)] = source[i];  // borrowed: the caller still owns it
      else RValue_SetUndefined(&cells[size_t(i)]);
    }
    args = cells.data();
  }
};

// Counted copies of argument cells, released on every way out (errors may unwind).
struct ArgCopies {
  std::vector<RValue> cells;
  ArgCopies(const RValue* source, int32_t n) : cells(static_cast<size_t>(n > 0 ? n : 0)) {
    for (size_t i = 0; i < cells.size(); ++i) {
      // Each cell is made undefined first, so RValue_Assign has a defined target. A count of zero
      // or less gives no cells, and then a null source is never read.
      RValue_SetUndefined(&cells[i]);
      RValue_Assign(&cells[i], &source[i]);
    }
  }
  ~ArgCopies() {
    for (RValue& c : cells) RValue_Free(&c);
  }
  RValue* data() { return cells.empty() ? nullptr : cells.data(); }
};

// The unsigned cast folds the lower bound into the upper one: -1 becomes 4294967295 and fails. The
// second test keeps a number past the end of the built-in table from being looked up.
bool IsBuiltinIndex(int32_t id) { return uint32_t(id) <= 99999u && id < vm::Builtin_Count(); }

// Runs script `id` with argc cells (consumed) and copies its result into `result`. Inlined:
// script_execute runs it on every call.
__attribute__((always_inline)) inline void RunScript(RValue& result, void* self, void* other, int32_t id, int32_t argc,
                                                     RValue* argv) {
  static const ResourceScriptServices& s = Scripts();  // one record for the process, filled in place
  if (!s.exists || !s.exists(id) || !s.execute) {
    vm::RuntimeError("Trying to execute non-existing script.");
    return;
  }
  // The script writes into a cell of its own, which the destructor frees even when an error
  // unwinds. The caller's result is untouched until the script has returned.
  struct Fresh {
    RValue v;
    Fresh() { RValue_SetUndefined(&v); }
    ~Fresh() { RValue_Free(&v); }
  } fresh;
  s.execute(id, self, other, argc, &fresh.v, argv);
  RValue_Free(&result);
  RValue_SetUndefined(&result);
  const uint32_t k = RValue_GetKind(&fresh.v);
  // These kinds need a counted copy, because fresh gives up its own hold when the function ends. A
  // bitwise copy would leave the result pointing at something already released.
  if (Kind_IsManaged(k) || k == VALUE_PTR) {
    RValue_Assign(&result, &fresh.v);
    return;
  }
  // A plain value (the common case): the copy is the cell itself, written whole (the call site
  // reads it back as one 16-byte value straight away).
#if defined(__SSE2__)
  const __m128i cell = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&fresh.v));
  // The lanes are listed from high to low, so the mask touches only the third 32-bit word, the
  // flags, and clears kValueOwned there. The payload and the kind pass unchanged, which matches
  // the three assignments of the other branch.
  const __m128i keep = _mm_set_epi32(-1, int32_t(~kValueOwned), -1, -1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&result), _mm_and_si128(cell, keep));
#else
  result.kind = fresh.v.kind;
  result.flags = fresh.v.flags & ~kValueOwned;
  result.v64 = fresh.v.v64;
#endif
}

void F_ScriptExecute(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  if (argc < 1) {
    vm::RuntimeError("Trying to execute non-existing script.");
    return;
  }
  const int32_t id = FunctionIndex(args);
  // args[0] is the function itself, so the callee gets one argument fewer, starting at args + 1.
  const int32_t n = argc - 1;
  if (IsBuiltinIndex(id)) {
    PermitScope permit;
    const vm::BuiltinFunction* entry = vm::Builtin_Get(id);
    const vm::BuiltinFunction* saved = vm::Builtin_Current();
    PaddedArgs p(entry, n, args + 1);
    // Error texts built from Builtin_Current then name the built-in that was called, not
    // script_execute. The former entry is put back after the call.
    vm::Builtin_SetCurrent(entry);
    entry->function(result, self, other, p.argc, p.args);
    vm::Builtin_SetCurrent(saved);
    return;
  }
  // The script consumes the caller's cells (they are left undefined), as a direct call does.
  PermitScope permit;
  RunScript(result, self, other, id, n, n > 0 ? args + 1 : nullptr);
}

void F_ScriptExecuteExt(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  if (argc < 1) {
    vm::RuntimeError("Trying to execute non-existing script.");
    return;
  }
  const RValue* source = nullptr;
  int32_t length = 0;
  const bool isArray = argc >= 2 && RValue_GetKind(&args[1]) == VALUE_ARRAY;
  if (isArray && args[1].arr) {
    source = args[1].arr->items;
    length = args[1].arr->length;
  }
  if (argc >= 3) {
    const int32_t offset = vm::GetArgInt32(args, 2);
    // An offset equal to the length is allowed and passes no arguments. A null array has length 0,
    // so 0 is its only valid offset.
    if (offset < 0 || offset > length) {
      vm::RuntimeError("array base offset %d is out of range 0..%d", offset, length);
      return;
    }
    if (source) source += offset;
    length -= offset;
  }
  // The count is cut to what remains after the offset: for 5 items, offset 2 and count 10, length
  // is 3, so the copy stays inside the array.
  if (argc >= 4) length = std::min(length, vm::GetArgInt32(args, 3));
  if (argc >= 2 && !isArray) {
    vm::RuntimeError("script_execute_ext : argument 2 is not an array");
    return;
  }
  if (length < 0) length = 0;  // a negative count passes nothing
  PermitScope permit;
  const int32_t id = FunctionIndex(args);
  // The script uses up its cells, so it is given copies, and the script's array keeps its values.
  ArgCopies copies(source, length);
  if (IsBuiltinIndex(id)) {
    const vm::BuiltinFunction* entry = vm::Builtin_Get(id);
    PaddedArgs p(entry, length, copies.data());
    entry->function(result, self, other, p.argc, p.args);
  } else {
    RunScript(result, self, other, id, length, copies.data());
  }
}

// ---- timelines

// The bounded timeline argument; null for a bad or empty slot.
CTimeLine* TimelineArg(const RValue* args, int n) {
  const int32_t id = ArgBounded(args, n, kRefTimeline, TimeLine_Count());
  return TimeLine_Get(id);
}

void F_TimelineExists(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, TimeLine_Exists(ArgQuiet(args, 0, kRefTimeline)) ? 1 : 0);
}

void F_TimelineGetName(RValue& result, void*, void*, int32_t, RValue* args) {
  SetString(result, TimeLine_GetName(vm::GetArgRef(args, 0, kRefTimeline, false)));
}

void F_TimelineAdd(RValue& result, void*, void*, int32_t, RValue*) { SetRef(result, kRefTimeline, TimeLine_Add()); }

void F_TimelineDelete(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  const int32_t id = ArgBounded(args, 0, kRefTimeline, TimeLine_Count());
  // An id inside the bounds can still name an empty slot, so the entry is tested as well as the
  // range.
  if (!TimeLine_Exists(id)) {
    vm::RuntimeError("Trying to delete non-existing timeline.");
    return;
  }
  SetReal(result, TimeLine_Delete(id));
}

void F_TimelineMomentClear(RValue&, void*, void*, int32_t, RValue* args) {
  CTimeLine* t = TimelineArg(args, 0);
  if (!t) return;
  const int32_t step = vm::GetArgInt32(args, 1);
  const int32_t n = t->momentCount;
  if (n <= 0) return;
  // Looks for the first step not below the wanted one, relying on ascending times. Stopping at n -
  // 1 keeps k valid for the comparison after the loop: with times 0, 10, 20, step 10 gives k = 1,
  // while step 15 stops at 20 and nothing is removed.
  int32_t k = 0;
  while (k < n - 1 && t->times[k] < step) ++k;
  if (t->times[k] != step) return;
  // A script tag owns nothing; compiled code is destroyed with its entry.
  if (Moment_IsScript(t->actions.entries[k])) t->actions.entries[k] = 0;
  // The entry has to be deleted before the shift, which overwrites slot k. Both arrays then move
  // down by the same n - 1 - k elements, so a step keeps its action; for n = 3 and k = 1 that is
  // one element.
  t->actions.DeleteEntry(uint64_t(k));
  std::memmove(t->actions.entries + k, t->actions.entries + k + 1, size_t(n - 1 - k) * sizeof(uint64_t));
  std::memmove(t->times + k, t->times + k + 1, size_t(n - 1 - k) * sizeof(int32_t));
  // After the shift the last slot still repeats the entry before it. It is zeroed before the count
  // shrinks, so that one action is not held by two slots.
  t->actions.entries[n - 1] = 0;
  t->actions.SetCount(uint64_t(n - 1));
  t->momentCount = n - 1;
  if (t->momentCount == 0) {
    MemoryManager::Free(t->times);
    t->times = nullptr;
  }
}

void F_TimelineClear(RValue&, void*, void*, int32_t, RValue* args) {
  if (CTimeLine* t = TimelineArg(args, 0)) t->Clear();
}

void F_TimelineMomentAddScript(RValue&, void*, void*, int32_t, RValue* args) {
  CTimeLine* t = TimelineArg(args, 0);
  if (!t) return;
  const int32_t step = vm::GetArgInt32(args, 1);
  const int32_t fn = IsMethod(&args[2]) ? vm::Method_GetFunctionIndex(&args[2]) : vm::GetArgInt32(args, 2);
  t->AddMomentScript(step, fn);
}

void F_TimelineSize(RValue& result, void*, void*, int32_t, RValue* args) {
  CTimeLine* t = TimelineArg(args, 0);
  SetReal(result, t ? t->momentCount : -1);
}

void F_TimelineMaxMoment(RValue& result, void*, void*, int32_t, RValue* args) {
  CTimeLine* t = TimelineArg(args, 0);
  // A bad timeline gives -1 and an empty one 0. A timeline whose last moment is at step 0 also
  // gives 0, so timeline_size is the way to tell those two apart.
  SetReal(result, !t ? -1 : (t->momentCount > 0 ? t->times[t->momentCount - 1] : 0));
}

struct Named {
  const char* name;
  vm::BuiltinFn fn;
};
// The bodies under Padded read their arguments without looking at argc, so the number beside each
// must cover the highest index it reads. The two execute entries take the real argc, because they
// pass it on.
constexpr Named kBuiltins[] = {
    {"script_exists", Padded<F_ScriptExists, 1>},
    {"script_get_name", Padded<F_ScriptGetName, 1>},
    {"script_execute", F_ScriptExecute},
    {"script_execute_ext", F_ScriptExecuteExt},
    {"timeline_exists", Padded<F_TimelineExists, 1>},
    {"timeline_get_name", Padded<F_TimelineGetName, 1>},
    {"timeline_add", F_TimelineAdd},
    {"timeline_delete", Padded<F_TimelineDelete, 1>},
    {"timeline_moment_clear", Padded<F_TimelineMomentClear, 2>},
    {"timeline_clear", Padded<F_TimelineClear, 1>},
    {"timeline_moment_add_script", Padded<F_TimelineMomentAddScript, 3>},
    {"timeline_size", Padded<F_TimelineSize, 1>},
    {"timeline_max_moment", Padded<F_TimelineMaxMoment, 1>},
};

}  // namespace

vm::BuiltinFn ScriptTimelineBuiltin(const char* name) {
  for (const Named& b : kBuiltins)
    if (std::strcmp(b.name, name) == 0) return b.fn;
  return nullptr;
}

}  // namespace resource
