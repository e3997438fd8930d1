// The guards' reports, the kept error of library callbacks and the test build's probe.
#include "vm/guard.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "value/script_object.h"
#include "vm/errors.h"
#include "vm/value_text.h"

namespace vm {

namespace {

struct EntryInfo {
  const char* name;
  GuardMode mode;
};

constexpr EntryInfo kEntries[] = {
#define VM_GUARD_INFO(e, name, mode) {name, GuardMode::mode},
    VM_GUARD_ENTRIES(VM_GUARD_INFO)
#undef VM_GUARD_INFO
};
static_assert(sizeof kEntries / sizeof kEntries[0] == size_t(GuardEntry::Count));

RValue g_Kept = {};  // the error a Kept entry took (undefined: none)
bool g_HaveKept = false;

// The text a report that goes on shows: the error's long message (what the unhandled report
// prints between its banners), else the value's text form.
std::string ReportText(const RValue* value) {
  if (Exception_IsExceptionStruct(value)) {
    if (const RValue* m = value->obj->FindVarByName("longMessage")) {
      if (const char* t = RValue_GetStringText(m)) return t;
    }
  }
  return ValueToText(value) + "\n";
}

}  // namespace

const char* Guard_Name(GuardEntry entry) { return kEntries[size_t(entry)].name; }
GuardMode Guard_Mode(GuardEntry entry) { return kEntries[size_t(entry)].mode; }

#ifdef RUNNER_SANITIZE
void Guard_Probe(GuardEntry entry) {
  static const char* const probe = std::getenv("RUNNER_GUARD_PROBE");
  // A test build's probe: fires once per process by design.
  static bool fired = false;
  if (!probe || fired || !Error_NameMapReady() || std::strcmp(probe, Guard_Name(entry)) != 0) return;
  fired = true;
  RuntimeError("guard probe: %s", Guard_Name(entry));
}
#endif

void Guard_Report(GuardEntry entry, RKLCLException& ex) {
  switch (Guard_Mode(entry)) {
    case GuardMode::Fatal:
      Exception_ReportUnhandled(ex.Value());
    case GuardMode::Kept:
      if (!g_HaveKept) {
        RValue_SetUndefined(&g_Kept);
        RValue_Assign(&g_Kept, ex.Value());
        g_HaveKept = true;
        return;
      }
      // One error is already on its way out: this one is shown and dropped.
      [[fallthrough]];
    case GuardMode::GoesOn:
      Error_Show(ReportText(ex.Value()).c_str(), false);
      return;
  }
}

void Guard_RaiseKept() {
  if (!g_HaveKept) return;
  RKLCLException ex(&g_Kept);
  Guard_ResetKept();
  throw ex;
}

void Guard_ResetKept() {
  if (!g_HaveKept) return;
  RValue_Free(&g_Kept);
  RValue_SetUndefined(&g_Kept);
  g_HaveKept = false;
}

}  // namespace vm
