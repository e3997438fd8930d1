#include "vm/run_strings_internal.h"

#include <cstring>
#include <vector>

#include "vm/variable_names.h"
#include "vm/vm_internal.h"

namespace vm {

namespace {

struct Constant {
  const char* text = nullptr;  // the table's entry it was made from
  RefString* record = nullptr;
};

struct NameSlot {
  RefString* record = nullptr;
  int32_t slot = -1;
};

constexpr size_t kNameSlots = 256;

struct RunStrings {
  std::vector<Constant> constants;
  std::vector<int32_t> filled;  // the constants' indices that hold a record
  NameSlot names[kNameSlots];
  bool held = false;
};

RunStrings& State() {
  // Scratch held only while a run is in progress; holds no game state across games.
  static RunStrings s;
  return s;
}

}  // namespace

RefString* RunStrings_Constant(int32_t index, const char* text) {
  RunStrings& s = State();
  // Outside a run nothing would drop the held record: a copy of its own.
  if (!g_VM.current || index < 0) return RefString_New(text);
  if (size_t(index) >= s.constants.size()) s.constants.resize(size_t(index) + 1);
  Constant& c = s.constants[size_t(index)];
  if (c.record && c.text != text) {
    RefString_Release(c.record);
    c.record = nullptr;
  }
  if (!c.record) {
    c.record = RefString_New(text);
    c.text = text;
    s.filled.push_back(index);
    s.held = true;
  }
  RefString_AddRef(c.record);
  return c.record;
}

int32_t RunStrings_NameSlot(RefString* name) {
  if (!name || !name->text) return Variable_GetOrAddSlot("");
  if (!g_VM.current) return Variable_GetOrAddSlot(name->text);
  RunStrings& s = State();
  // The held reference keeps the record (and so its text: a shared record never changes) alive.
  NameSlot& e = s.names[(reinterpret_cast<uintptr_t>(name) >> 4) % kNameSlots];
  if (e.record == name) return e.slot;
  const int32_t slot = Variable_GetOrAddSlot(name->text);
  RefString_AddRef(name);
  if (e.record) RefString_Release(e.record);
  e.record = name;
  e.slot = slot;
  s.held = true;
  return slot;
}

void RunStrings_Release() {
  RunStrings& s = State();
  if (!s.held) return;
  s.held = false;
  for (const int32_t i : s.filled) {
    Constant& c = s.constants[size_t(i)];
    if (c.record) RefString_Release(c.record);
    c = Constant{};
  }
  s.filled.clear();
  for (NameSlot& e : s.names) {
    if (e.record) RefString_Release(e.record);
    e = NameSlot{};
  }
}

}  // namespace vm
