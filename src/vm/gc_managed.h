// Managed objects made with the struct runtime: the weak reference with its "ref" property, and
// native-backed structs whose shared prototype holds bound properties.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/script_object.h"
#include "vm/arrays.h"

namespace vm {

// A struct of class "WeakRef" whose "ref" reads the target (undefined once the target is gone).
// With a target it is registered in the target's weak-reference list, which keeps it alive as long
// as the target lives.
CWeakRefObject* WeakRef_Create(CScriptObject* target);

struct NativeProperty {
  const char* name;
  PropertyFn getter;
  PropertyFn setter;
};

// Makes `object` a native-backed struct of class `className`. With a holder (a per-type static
// pointer) the shared prototype of class `prototypeClassName` is made once, with one bound
// property per table entry, kept alive for the rest of the run, and linked as the prototype.
void InitNative(CScriptObject* object, CScriptObject** holder, const char* className,
                const char* prototypeClassName, const NativeProperty* table, int32_t count);
// Empties every holder InitNative filled (the game's shutdown, before the collector lets the
// prototypes go): the next game makes them again over its own name table.
void Native_ForgetPrototypes();

}  // namespace vm
