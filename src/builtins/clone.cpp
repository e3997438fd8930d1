// Deep copy (variable_clone), member iteration (struct_foreach) and static structs (static_get,
// static_set).
//
// The copy walks the source with an explicit work list rather than the C stack, so a deep graph
// with a large depth cannot overflow it; the fix-up pass that re-binds copied methods does the same.
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "value/gc_hooks.h"
#include "value/held_cells.h"
#include "vm/args.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"

namespace builtins {
namespace {

// Copies values in two passes and gives built-ins for walking a struct's members and for reading
// or setting prototypes. Cloning seeds a work list with the result cell; CloneOne fills one cell
// at a time and queues the cells of each container it copies. The map from source to copy is
// shared by both passes: the first uses it to keep sharing and cycles intact, the second to point
// copied methods at copied owners. The second pass must run after the list is empty, because an
// owner may be copied later than its method.
constexpr int32_t kDefaultCloneDepth = 128;

// One pending copy. The depth counts down from the root, and a container reached at a negative
// depth is shared with the source instead of copied.
struct CloneWork {
  RValue* dst;                 // a fresh cell of the copy
  const RValue* src;           // a cell of the source (unchanged while copying)
  CScriptObject* container;    // the object that holds dst, for the write barrier
  int32_t depth;
};

// State of a single clone call. An entry must be in the copies map before the members of that
// container are taken from the list, or a cycle would never end.
struct CloneState {
  std::unordered_map<const void*, void*> copies;  // source array / object -> its copy
  std::vector<CloneWork> work;
  bool staticError = false;
};

// Tells the collector that the container now refers to the value. Arrays are reported through
// their companion object; plain values and the root cell, which has no container, need no report.
void Barrier(CScriptObject* container, const RValue* v) {
  if (!container) return;
  const uint32_t k = RValue_GetKind(v);
  if (k == VALUE_OBJECT && v->obj) GC_WriteBarrier(container, v->obj);
  else if (k == VALUE_ARRAY && v->arr && v->arr->object) GC_WriteBarrier(container, v->arr->object);
}

// A fresh array is stored directly, so the cell takes over the new record. An array that already
// sits in another cell goes through RValue_Copy, so that the second holder is accounted for and
// not just a duplicated pointer.
void PlaceArray(RValue* dst, RefArray* a, bool fresh) {
  if (fresh) {
    SetArray(*dst, a);
    return;
  }
  RValue tmp;
  SetArray(tmp, a);
  RValue_Copy(dst, &tmp);
  dst->flags = 0;
  dst->kind = VALUE_ARRAY;
}

// Fills the object half of a struct or method copy: class, prototype (shared) and members.
void CopyMembers(CloneState& st, CScriptObject* copy, const CScriptObject* src, int32_t depth) {
  // The prototype is shared by pointer, so static members are the same objects for source and
  // copy.
  copy->className = src->className;
  copy->prototype = src->prototype;
  if (copy->prototype) GC_WriteBarrier(copy, copy->prototype);
  if (!src->HasMap()) return;
  src->ForEachVar([&](uint32_t key, RValue* value) {
    // Unset members are dropped here; queued, they would raise the "argument is unset" error in
    // CloneOne.
    if (RValue_GetKind(value) == VALUE_UNSET) return;
    RValue* cell = copy->GetOrAddVar(int32_t(key));
    if (!cell) return;
    // The new cell is marked unset so that it holds a defined, empty value until its queued item
    // is processed.
    cell->kind = VALUE_UNSET;
    st.work.push_back({cell, value, copy, depth - 1});
  });
}

// Fills one destination cell. Scalars are finished here, while arrays, structs and methods get an
// empty copy whose cells are queued, so nesting costs list entries and not stack frames.
void CloneOne(CloneState& st, const CloneWork& w) {
  RValue* dst = w.dst;
  const RValue* src = w.src;
  const uint32_t k = RValue_GetKind(src);
  if (k == VALUE_ARRAY || k == VALUE_OBJECT) {
    const void* key = k == VALUE_ARRAY ? static_cast<const void*>(src->arr) : static_cast<const void*>(src->obj);
    auto hit = st.copies.find(key);
    // This lookup comes before the depth test, so something already copied resolves to its copy
    // even where the depth has run out. For a struct with s.me = s, the root is registered first,
    // then the member finds it here and refers to the copy, not to s.
    if (hit != st.copies.end()) {
      if (k == VALUE_ARRAY) PlaceArray(dst, static_cast<RefArray*>(hit->second), false);
      else SetObject(*dst, static_cast<CScriptObject*>(hit->second));
      Barrier(w.container, dst);
      return;
    }
  }
  // With a requested depth of 0 the root array is handled at depth 0 and copied, but its elements
  // arrive at -1, so a nested array in it stays shared with the source.
  if (w.depth < 0) {
    RValue_Assign(dst, src);
    Barrier(w.container, dst);
    return;
  }
  switch (k) {
    case VALUE_UNSET:
      vm::RuntimeError("variable_clone :: argument is unset");
      return;
    case VALUE_REAL: case VALUE_STRING: case VALUE_PTR: case VALUE_UNDEFINED: case VALUE_INT32:
    case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
      RValue_Assign(dst, src);
      dst->flags = 0;
      return;
    case VALUE_ARRAY: {
      if (!src->arr) {
        RValue_Assign(dst, src);
        return;
      }
      const RefArray* from = src->arr;
      RefArray* a = NewArray(from->length);
      // Registered before the elements are queued, so an array that contains itself ends in the
      // lookup above.
      st.copies.emplace(from, a);
      PlaceArray(dst, a, true);
      Barrier(w.container, dst);
      for (int32_t i = 0; i < a->length; ++i) {
        // Elements of kinds that CloneOne does not copy, such as vec3, leave their cell unset.
        a->items[i].kind = VALUE_UNSET;
        st.work.push_back({&a->items[i], &from->items[i], a->object, w.depth - 1});
      }
      return;
    }
    case VALUE_OBJECT: {
      CScriptObject* o = src->obj;
      if (!o) {
        vm::RuntimeError("variable_clone(): Trying to clone variable of object type but object pointer is null");
      } else if (o->objectKind == OBJECT_KIND_STRUCT) {
        CScriptObject* copy = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        st.copies.emplace(o, copy);
        SetObject(*dst, copy);
        Barrier(w.container, dst);
        CopyMembers(st, copy, o, w.depth);
        return;
      } else if (o->objectKind == OBJECT_KIND_METHOD) {
        const auto* m = static_cast<const CMethodObject*>(o);
        CMethodObject* copy = CMethodObject::New();
        copy->script = m->script;
        copy->native = m->native;
        copy->compiled = m->compiled;
        // The bound self is still the source's at this point, since its copy may not exist yet;
        // FixupScriptRefs replaces it once all copies are known.
        RValue_Assign(&copy->scope, &m->scope);
        RValue_Assign(&copy->boundSelf, &m->boundSelf);
        copy->constructPrototype = m->constructPrototype;
        copy->hasInstance = m->hasInstance;
        copy->nativeConstructor = m->nativeConstructor;
        copy->scriptName = m->scriptName;
        copy->flags = m->flags;
        Barrier(copy, &copy->scope);
        Barrier(copy, &copy->boundSelf);
        if (copy->constructPrototype) GC_WriteBarrier(copy, copy->constructPrototype);
        st.copies.emplace(o, copy);
        SetObject(*dst, copy);
        Barrier(w.container, dst);
        CopyMembers(st, copy, o, w.depth);
        return;
      } else if (o->objectKind == OBJECT_KIND_NATIVE_STRUCT) {
        vm::RuntimeError("variable_clone(): Unable to clone a static structure");
        // Like the other kinds that cannot be copied: the source itself.
        RValue_Assign(dst, src);
        Barrier(w.container, dst);
        return;
      }
      // Instances and other remaining kinds end here: the copy refers to the same object as the
      // source, so changes through one are seen through the other.
      vm::DebugPrintf("variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n");
      RValue_Assign(dst, src);
      Barrier(w.container, dst);
      return;
    }
    default:  // vec3, vec4, vec44, accessor, null, iterator: nothing
      return;
  }
}

// Re-binds every copied method whose bound self was copied too.
void FixupScriptRefs(const CloneState& st, RValue* root, int32_t depth) {
  struct Item {
    RValue* v;
    int32_t depth;
  };
  std::unordered_set<const void*> visited;
  std::vector<Item> work{{root, depth}};
  // Methods are dealt with on the spot, and everything else is queued for the loop below. Meeting
  // the same method twice is harmless, because after the first change its self is a copy and no
  // longer a key of the map.
  auto handle = [&](RValue* v, int32_t d, CScriptObject* container) {
    if (CMethodObject* m = AsMethod(v)) {
      visited.insert(m);
      if (m->IsBound()) {
        auto hit = st.copies.find(m->boundSelf.obj);
        if (hit != st.copies.end()) SetObject(m->boundSelf, static_cast<CScriptObject*>(hit->second));
        GC_WriteBarrier(m, m->boundSelf.obj);
      }
      if (container) GC_WriteBarrier(container, m);
      return;
    }
    work.push_back({v, d});
  };
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    // This limit matches the one used for copying. A container at depth 0 was copied but its
    // members were shared, so re-binding a method found in it would alter the source's own method.
    if (it.depth <= 0) continue;
    const uint32_t k = RValue_GetKind(it.v);
    if (k == VALUE_ARRAY) {
      RefArray* a = it.v->arr;
      if (!a) {
        vm::RuntimeError("Fixup_Scriptrefs: NULL array pointer");
        continue;
      }
      // The visited set ends the walk on cyclic data and avoids repeating shared containers.
      if (!visited.insert(a).second) continue;
      for (int32_t i = a->length - 1; i >= 0; --i) handle(&a->items[i], it.depth - 1, a->object);
    } else if (k == VALUE_OBJECT) {
      CScriptObject* o = it.v->obj;
      if (!o) {
        vm::RuntimeError("Fixup_Scriptrefs: NULL object pointer");
        continue;
      }
      if (!visited.insert(o).second || !o->HasMap()) continue;
      o->ForEachVar([&](uint32_t, RValue* cell) { handle(cell, it.depth - 1, o); });
    }
  }
}

}  // namespace

void F_VariableClone(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  int32_t depth = kDefaultCloneDepth;
  if (argc > 1) {
    // A zero or negative depth becomes 0, which copies the top level only.
    const int32_t d = vm::GetArgInt32(args, 1);
    depth = d > 0 ? d : 0;
  }
  CloneState st;
  // Only a sizing hint, capped at 1024 so that a huge depth argument does not reserve a huge
  // table.
  st.copies.reserve(size_t(depth < 1024 ? depth : 1024));
  // The cell is emptied first because it is the destination of the first work item.
  RValue_Free(&result);
  result.kind = VALUE_UNSET;
  result.flags = 0;
  result.v64 = 0;
  st.work.push_back({&result, &args[0], nullptr, depth});
  while (!st.work.empty()) {
    // Taken by value, since CloneOne pushes to the same vector and may move its storage.
    const CloneWork w = st.work.back();
    st.work.pop_back();
    CloneOne(st, w);
  }
  // A root of a kind that is not copied leaves the cell unset, and the caller then gets undefined.
  if (RValue_GetKind(&result) == VALUE_UNSET) RValue_SetUndefined(&result);
  FixupScriptRefs(st, &result, depth);
}

// Calls the callback with (name, value) for each member and ignores its answer. Missing arguments
// are padded to undefined, so they fail the type checks instead of being read past the end.
void F_StructForeach(RValue&, void* self, void* other, int32_t argc, RValue* args) {
  RValue pad[2];
  args = PadArgs(args, argc, 2, pad);
  if (RValue_GetKind(&args[0]) != VALUE_OBJECT || !args[0].obj) {
    vm::RuntimeError("struct_foreach :: argument 0 should be of type struct");
    return;
  }
  CMethodObject* fn = ArgCallback(args, 1, self, other);
  if (!fn) return;
  CScriptObject* s = args[0].obj;
  if (!s->HasMap()) return;
  // The callback may add or remove members: walk a snapshot of the names, and hand it its own
  // references to each value.
  std::vector<uint32_t> keys;
  keys.reserve(size_t(s->OwnVarCount()));
  s->ForEachVar([&](uint32_t key, RValue*) { keys.push_back(key); });
  for (uint32_t key : keys) {
    // An earlier call may have removed members, so each name is looked up again: if the callback
    // removes b while handling a, b is skipped. Members added during the walk are not in the
    // snapshot and are not visited.
    if (!s->HasMap()) break;
    RValue* cell = s->OwnVar(int32_t(key));
    if (!cell) continue;
    // The name, the value's reference and the answer are released also when the callback's
    // error unwinds through here (the native stack ran out, a built-in callback raised).
    HeldCells<3> cells;
    RValue* call = cells.v;
    SetValueString(&call[0], vm::Variable_GetName(int32_t(key)));
    RValue_Assign(&call[1], cell);
    // False means an exception is on its way to its handler, so no further callbacks may run.
    if (!CallCallback(fn, self, other, &cells.v[2], 2, call)) return;
  }
}

// A method answers with its script's static object, taken from the script record or else obtained
// from its code; other non-instance objects answer with their prototype. Without a static object
// the result cell is left untouched.
void F_StaticGet(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue pad[1];
  args = PadArgs(args, argc, 1, pad);
  CScriptObject* o = AsObject(&args[0]);
  CScriptObject* s = nullptr;
  if (o && o->objectKind != OBJECT_KIND_INSTANCE) {
    if (o->objectKind == OBJECT_KIND_METHOD) {
      const auto* m = static_cast<CMethodObject*>(o);
      if (m->script && m->script->staticObject) s = m->script->staticObject;
      else if (m->script && m->script->code) s = vm::Code_StaticObject(m->script->code);
    } else {
      s = o->prototype;
    }
  } else {
    const int32_t index = vm::GetArgInt32(args, 0);
    // Numbers below the script function base have no static object to look up.
    if (index >= vm::kScriptFunctionBase) s = vm::Function_StaticObject(index);
  }
  if (s) SetObject(result, s);
}

// Makes args[1] the prototype of args[0]. Both are checked before anything changes, so a refused
// call leaves the target as it was.
void F_StaticSet(RValue&, void*, void*, int32_t argc, RValue* args) {
  RValue pad[2];
  args = PadArgs(args, argc, 2, pad);
  for (int n = 0; n < 2; ++n) {
    CScriptObject* o = AsObject(&args[n]);
    if (!o || o->objectKind == OBJECT_KIND_INSTANCE) {
      vm::RuntimeError("%s argument %d incorrect type (%s) needs to be a struct", CurrentName(), n + 1,
                       vm::KindName(&args[n]));
      return;
    }
  }
  CScriptObject* target = args[0].obj;
  CScriptObject* proto = args[1].obj;
  // Walks up from the new prototype looking for the target. If b already has a as its prototype,
  // setting b on a visits b, then a, and is refused; so is setting an object on itself. Keeping
  // chains free of loops is also what lets this walk end.
  for (CScriptObject* p = proto; p; p = p->prototype) {
    if (p == target) {
      vm::RuntimeError("static_set :: infinite loop detected, unable to set");
      return;
    }
  }
  target->prototype = proto;
  GC_WriteBarrier(target, proto);
}

}  // namespace builtins
