// The two group registrations, the flexpanel registration hook and the placeholder body.
#include <cstdint>

#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "builtins/registration_lists_internal.h"
#include "ui/flexpanel.h"
#include "vm/errors.h"
#include "vm/hooks.h"

namespace builtins {

#define BUILTINS_DECLARE(name, fn, argc) void fn(RValue&, void*, void*, int32_t, RValue*);
BUILTINS_MATH_LIST(BUILTINS_DECLARE)
BUILTINS_MISC_LIST(BUILTINS_DECLARE)
#undef BUILTINS_DECLARE

void MethodForVM(RValue* result, void* self, void* other, int32_t argc, RValue* args);

namespace {

// Entries whose bodies another folder registers later hold their ids with none.
#define FilledAtStart nullptr
#define BUILTINS_ENTRY(name, fn, argc) {name, fn, argc},
constexpr Entry kMath[] = {BUILTINS_MATH_LIST(BUILTINS_ENTRY)};
constexpr Entry kMisc[] = {BUILTINS_MISC_LIST(BUILTINS_ENTRY)};
#undef FilledAtStart
#undef BUILTINS_ENTRY
static_assert(sizeof(kMath) / sizeof(kMath[0]) == 178, "the Math.. group holds 178 entries");
static_assert(sizeof(kMisc) / sizeof(kMisc[0]) == 115, "the Misc.. group holds 115 entries after flexpanel");

// The flexpanel built-ins (src/ui) come first in the Misc.. group; tests may put their own in.
// Process-wide: chosen once at start-up (or by a test), outlives every game.
void (*g_FlexpanelRegistration)() = FlexPanel_RegisterBuiltins;

}  // namespace

const char* CurrentName() {
  const vm::BuiltinFunction* b = vm::Builtin_Current();
  return b && b->name ? b->name : "Unknown Function";
}

void RegisterMath() {
  for (const Entry& e : kMath) vm::FunctionAdd(e.name, e.fn, e.argc);
}

void RegisterMisc() {
  g_FlexpanelRegistration();
  for (const Entry& e : kMisc) vm::FunctionAdd(e.name, e.fn, e.argc);
}

}  // namespace builtins

void Function_Math_Init() {
  builtins::RegisterMath();
  vm::VM_Hooks().method = builtins::MethodForVM;
}
void Function_Misc_Init() { builtins::RegisterMisc(); }

void Builtins_SetFlexpanelRegistration(void (*registration)()) {
  builtins::g_FlexpanelRegistration = registration ? registration : FlexPanel_RegisterBuiltins;
}

void Builtins_ResetMethods();
void Builtins_ResetText();

void Builtins_Reset() {
  Builtins_ResetMethods();
  Builtins_ResetText();
}
