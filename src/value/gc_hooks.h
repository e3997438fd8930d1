// Temporary hooks into the garbage collector, used by the cell operations. They are no-ops until
// the collector lands; the collector replaces the bodies, callers stay as they are.
#pragma once

struct CScriptObject;

// Owner named by the top of the container stack (the object whose variable is being written).
inline CScriptObject* GC_ContainerTop() { return nullptr; }
// Records that `owner` now refers to `obj`.
inline void GC_WriteBarrier(CScriptObject* owner, CScriptObject* obj) { (void)owner; (void)obj; }
// Overwriting the last reference to `obj` with undefined asks for a collection of its generation.
inline void GC_RequestGenerationOf(CScriptObject* obj) { (void)obj; }
