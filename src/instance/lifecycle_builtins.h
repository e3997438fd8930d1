// The script built-ins of instance lifetime: creation, copy, change, destroy, picking by
// position, and deactivation and activation (whole room, by target, by region).
//
// Threading: main thread only.
#pragma once

#include <vector>

#include "vm/builtins.h"

struct CInstance;

// The body of a lifetime built-in by name, or null when it is not one of them.
vm::BuiltinFn Instance_LifecycleBuiltin(const char* name);

// Instances of the room that are not excluded (0x1, 0x2, 0x100000). Cached; rebuilt when the
// active-list-changed flag is raised or the room or its list sizes changed since the last build.
const std::vector<CInstance*>& InstanceSnapshot_GetActive();
// Deactivated instances (masked flags exactly 0x2), cached the same way on the other flag.
const std::vector<CInstance*>& InstanceSnapshot_GetDeactivated();
// Forgets both snapshots (room teardown, tests).
void InstanceSnapshot_Reset();
