/*
 * Holds the debugger's breakpoints in one static table reached through T() and swaps words in
 * loaded bytecode between their true value and the break word. Set records the word found at the
 * address, Insert overwrites it, and Remove writes the recorded word back, so Set, Clear and Reset
 * belong between a Remove and the next Insert. The table functions themselves never patch code.
 * g_BreakWordsInCode tells the rest of the VM whether patched words may be present.
 */
#include "vm/breakpoints.h"

#include <cstring>

#include "core/memory_manager.h"
#include "vm/predecode_internal.h"
#include "vm/vm_internal.h"

namespace vm {

bool g_BreakWordsInCode = false;

namespace {

uint32_t* const kFreeMark = reinterpret_cast<uint32_t*>(uintptr_t(0x00000000FFFFFFFFull));

struct BreakpointTable {
  BreakpointEntry entries[kBreakpointTableSize];
  bool restartPending = false;
  std::string pendingError;  // last error text handed to the debugger, not yet sent
  BreakpointTable() {
    for (BreakpointEntry& e : entries) e = BreakpointEntry{0, kFreeMark, 0, nullptr};
  }
};

BreakpointTable& T() {
  static BreakpointTable table;
  return table;
}

// Null counts as free as well as the mark, so the patching loops never dereference either of them.
bool InUse(const BreakpointEntry& e) { return e.address != kFreeMark && e.address != nullptr; }

void DropCondition(BreakpointEntry& e) {
  if (e.condition) MemoryManager::Free(e.condition);
  e.condition = nullptr;
  e.conditionLength = 0;
}

bool SetCondition(BreakpointEntry& e, const uint8_t* condition, uint32_t length) {
  DropCondition(e);
  if (!condition || length == 0) return true;
  auto* copy = static_cast<uint8_t*>(MemoryManager::AllocChecked(length));
  if (!copy) return false;
  std::memcpy(copy, condition, length);
  e.condition = copy;
  e.conditionLength = length;
  return true;
}

}  // namespace

void Debugger_ResetBreakpoints() {
  for (BreakpointEntry& e : T().entries) {
    DropCondition(e);
    e.savedWord = 0;
    e.address = kFreeMark;
  }
  T().pendingError.clear();  // belongs to the connection that is going
}

int32_t Debugger_SetBreakpoint(uint32_t* address, const uint8_t* condition, uint32_t conditionLength) {
  if (!address || address == kFreeMark) return -1;
  BreakpointTable& t = T();
  int32_t freeIndex = -1;
  // The scan goes on past the first free entry because the address may sit behind a hole: with
  // entry 0 cleared and the address held by entry 3, the answer must be 3, not a second entry at
  // 0.
  for (int32_t i = 0; i < kBreakpointsUsable; ++i) {
    BreakpointEntry& e = t.entries[i];
    if (e.address == address) return i;  // already set: the request changes nothing
    if (!InUse(e) && freeIndex < 0) freeIndex = i;
  }
  if (freeIndex < 0) return -1;
  BreakpointEntry& e = t.entries[freeIndex];
  e.savedWord = *address;
  e.address = address;
  SetCondition(e, condition, conditionLength);
  return freeIndex;
}

bool Debugger_ClearBreakpoint(uint32_t* address) {
  for (int32_t i = 0; i < kBreakpointsUsable; ++i) {
    BreakpointEntry& e = T().entries[i];
    // The InUse test keeps a caller that passes null or the free mark from matching an unused
    // entry.
    if (e.address != address || !InUse(e)) continue;
    DropCondition(e);
    e.savedWord = 0;
    e.address = kFreeMark;
    return true;
  }
  return false;
}

const BreakpointEntry* Debugger_FindBreakpoint(const uint32_t* address) {
  for (int32_t i = 0; i < kBreakpointsUsable; ++i) {
    const BreakpointEntry& e = T().entries[i];
    if (InUse(e) && e.address == address) return &e;
  }
  return nullptr;
}

int32_t Debugger_BreakpointCount() {
  int32_t n = 0;
  for (int32_t i = 0; i < kBreakpointsUsable; ++i) n += InUse(T().entries[i]) ? 1 : 0;
  return n;
}

void Debugger_InsertBreakpoints() {
  if (T().restartPending) return;
  for (int32_t i = 0; i < kBreakpointsUsable; ++i) {
    BreakpointEntry& e = T().entries[i];
    if (!InUse(e)) continue;
    // The loops run the checked steps while a break word is in the code.
    if (!g_BreakWordsInCode) VM_WantCheckedSteps();
    *e.address = kBreakWord;
    // Set inside the loop, so an empty table leaves the flag false and checked steps are requested
    // once per insertion, at the first used entry.
    g_BreakWordsInCode = true;
  }
}

void Debugger_RemoveBreakpoints() {
  for (int32_t i = 0; i < kBreakpointsUsable; ++i) {
    BreakpointEntry& e = T().entries[i];
    if (InUse(e)) *e.address = e.savedWord;
  }
  g_BreakWordsInCode = false;
}

void Debugger_SetRestartPending(bool pending) { T().restartPending = pending; }

void Debugger_SetPendingError(const char* text) { T().pendingError = text ? text : ""; }

std::string Debugger_TakePendingError() {
  std::string text;
  // The swap leaves the stored text empty, so a second call returns an empty string.
  text.swap(T().pendingError);
  return text;
}

}  // namespace vm
