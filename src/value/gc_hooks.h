// Hooks into the garbage collector used by the cell operations (value/gc.h has the rest).
#pragma once

struct CScriptObject;

// Owner named by the top of the container stack (the object whose variable is being written).
CScriptObject* GC_ContainerTop();
// Records that `owner` now refers to `obj`: remembered sets and incremental-marking queue.
void GC_WriteBarrier(CScriptObject* owner, CScriptObject* obj);
// Overwriting the last reference to `obj` with undefined asks for a collection of its generation.
void GC_RequestGenerationOf(CScriptObject* obj);
