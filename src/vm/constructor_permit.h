// The constructor permit: a constructor body runs only while it is above 0. `new`,
// script_execute and script_execute_ext raise it for their call and put the old value back.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

namespace vm {

namespace detail {
extern constinit int32_t g_ConstructorPermission;
}  // namespace detail
inline int32_t& VM_ConstructorPermission() { return detail::g_ConstructorPermission; }

}  // namespace vm
