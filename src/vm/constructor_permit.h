// The constructor permit: a constructor body runs only while it is above 0. `new`,
// script_execute and script_execute_ext raise it for their call and put the old value back.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

namespace vm {

// Constant-initialised: no guard.
inline int32_t& VM_ConstructorPermission() {
  // Scoped: back to 0 after each permitted call.
  static constinit int32_t permission = 0;
  return permission;
}

}  // namespace vm
