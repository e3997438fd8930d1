// The script table: SCPT records, their code, the name index and the two look-up caches.
#include "debug/link/debug_link.h"
#include "runner/script_table.h"
#include "core/asset_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "builtins/builtins.h"
#include "core/hash_map.h"
#include "core/log_console.h"
#include "instance/world.h"
#include "runner/chunk_check_internal.h"
#include "runner/game_data.h"
#include "runner/runner_internal.h"
#include "vm/builtins.h"
#include "vm/code.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/methods.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace {

// Keeps the game's scripts in slots filled from the SCPT chunk and answers look-ups by id, name,
// code index or native function. Script_Load builds the records and both name indexes, then
// Script_Prepare creates the code that needs the loaded bytecode and runs the global init scripts.
// Each of them calls SyncVm, because the VM reads a parallel list rather than the records
// themselves. Script_Execute runs ids from 100000 up as scripts and lower ones as built-ins,
// keeping the current arguments in the shared table for the length of the call.
constexpr int32_t kScriptBase = 100000;
constexpr char kLocalPrefix[] = "lcl_Script_";
constexpr int32_t kGameEndPending = -100;

// Slot numbers tie records, names and vmRecords together, so the three keep the same length. Both
// name maps hold pointers into the strings of names, not copies: replacing a name means replacing
// its map entries too.
struct ScriptTable {
  std::vector<std::unique_ptr<CScript>> records;  // null: empty slot
  std::vector<std::unique_ptr<char[]>> names;     // owned copies, null for empty slots
  std::vector<vm::ScriptRecord> vmRecords;        // what the VM's hook sees
  CHashMap<const char*, int32_t> byName;          // name -> highest slot with it
  // Name without its "lcl_Script_" prefix -> highest slot stored in either form: a plain query
  // then takes one look-up.
  CHashMap<const char*, int32_t> byPlainName;
  std::vector<vm::CCode*> globalInit;
  // Look-up caches (misses are cached too). Emptied with the table: they point at its records.
  CHashMap<int32_t, CScript*> byCodeIndex;
  CHashMap<void*, CScript*> byFunction;
  int32_t argCount = 0;
  RValue* args = nullptr;
};

ScriptTable& T() {
  static ScriptTable table;
  return table;
}

// Frees what the record points to; the record itself goes with its unique_ptr. The name is not
// freed, since it points at the chunk's text or a literal.
void DestroyRecord(CScript* r) {
  if (r == nullptr) return;
  vm::CCode_Destroy(r->code);
  delete[] r->text;
}

// Keeps the VM's view in step with the records.
void SyncVm() {
  ScriptTable& t = T();
  // Empty slots keep a default record, so an index means the same script on the VM's side.
  t.vmRecords.assign(t.records.size(), vm::ScriptRecord{});
  for (size_t i = 0; i < t.records.size(); ++i) {
    const CScript* r = t.records[i].get();
    if (r == nullptr) continue;
    vm::ScriptRecord& v = t.vmRecords[i];
    v.name = t.names[i].get();
    v.code = r->code;
    // codeId is filled only when the game has bytecode; a record loaded as text has no constructor
    // bit to read.
    v.flags = Code().codeLoaded ? (r->codeId & vm::kCodeConstructor) : 0;
  }
  vm::VM_Hooks().scripts = &t.vmRecords;
  vm::Script_TableChanged();
}

// The format is read only when announcing, so a silent caller may pass null. The global init code
// is left alone here: Script_Free and Script_Prepare destroy it.
void ClearTable(bool announce, const char* format) {
  AssetNames_Changed();
  ScriptTable& t = T();
  if (announce) OutputConsole()->Output(format, int32_t(t.records.size()));
  for (auto& r : t.records) DestroyRecord(r.get());
  t.records.clear();
  t.names.clear();
  t.vmRecords.clear();
  t.byName.Clear();
  t.byPlainName.Clear();
  t.byCodeIndex.Clear();
  t.byFunction.Clear();
  // Withdraws the hook only while it still points at this table, so a list installed by someone
  // else stays.
  if (vm::VM_Hooks().scripts == &t.vmRecords) vm::VM_Hooks().scripts = nullptr;
  vm::Script_TableChanged();
}

// Accepts an id or a bare slot: 100003 and 3 both give 3. Negative values pass through and are
// refused by Script_GetRecord.
int32_t IndexOf(int32_t id) { return id >= kScriptBase ? id - kScriptBase : id; }

// Returns a pointer into the same string, so getting the argument back unchanged means there was
// no prefix. Script_FindByName relies on that.
const char* WithoutLocalPrefix(const char* name) {
  const size_t n = sizeof kLocalPrefix - 1;
  return std::strncmp(name, kLocalPrefix, n) == 0 ? name + n : name;
}

int32_t NameSlot(const char* name) {
  const int32_t* slot = T().byName.FindValue(name);
  return slot ? *slot : -1;
}

}  // namespace

void Script_Init() { ClearTable(!T().records.empty(), "Script_Init called with Script_Main_number %d\n"); }

// The body is a count followed by one 32-bit offset per slot, each leading to an 8-byte entry:
// name, then code. A bad entry empties the whole table, so a failed load leaves no half-filled
// one.
bool Script_Load(const uint8_t* body, uint32_t length) {
  AssetNames_Changed();
  Script_Init();
  const chunks::Body b{"SCPT", body, length};
  uint32_t count = 0;
  if (!b.ReadCount(0, 4, "script count", &count)) return false;
  ScriptTable& t = T();
  const bool codeLoaded = Code().codeLoaded;
  t.records.resize(count);
  t.names.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = chunks::U32(body + 4 + 4ull * i);
    // A zero offset is an empty slot. It still takes up its index, which keeps the ids of later
    // scripts unchanged.
    if (at == 0) continue;
    const uint8_t* entry = nullptr;
    const char* name = nullptr;
    if (!chunks::Record("SCPT", "script entry", at, 8, &entry) ||
        !chunks::Text("SCPT", "script name", chunks::U32(entry), &name)) {
      Script_Init();
      return false;
    }
    auto r = std::make_unique<CScript>();
    r->name = name ? name : "";
    const uint32_t code = chunks::U32(entry + 4);
    if (codeLoaded) {
      r->codeId = code;
    } else {
      const char* text = nullptr;
      if (!chunks::Text("SCPT", "script text", code, &text)) {
        Script_Init();
        return false;
      }
      if (text != nullptr) {
        const size_t n = std::strlen(text);
        char* copy = new char[n + 1];
        std::memcpy(copy, text, n + 1);
        r->text = copy;
      }
    }
    const size_t n = std::strlen(r->name);
    t.names[i].reset(new char[n + 1]);
    std::memcpy(t.names[i].get(), r->name, n + 1);
    t.records[i] = std::move(r);
    t.byName.Insert(t.names[i].get(), int32_t(i));  // later slots replace: the highest wins
    t.byPlainName.Insert(WithoutLocalPrefix(t.names[i].get()), int32_t(i));
  }
  SyncVm();
  return true;
}

bool Script_Prepare() {
  ScriptTable& t = T();
  vm::Method_GetPrototype();
  const bool haveCode = Code().codeLoaded;
  for (size_t i = 0; i < t.records.size(); ++i) {
    CScript* r = t.records[i].get();
    if (r == nullptr) continue;
    // Without bytecode the first script present reports the error and fails the preparation; a
    // table with no scripts passes.
    if (!haveCode) {
      const RefString* last = vm::Error_Last();
      const char* why = last != nullptr && last->text != nullptr ? last->text : "";
      char text[2048];
      std::snprintf(text, sizeof text, "COMPILATION ERROR in Script: %s\n%s", t.names[i].get(), why);
      vm::Error_Show(text, false);
      SyncVm();
      return false;
    }
    // Code that already exists is kept, so preparing again does not replace it.
    if (r->code == nullptr) {
      r->code = vm::CCode_Create(r->codeId);
      if (r->code != nullptr) r->code->scriptIndex = int32_t(i);
    }
  }
  SyncVm();
  if (!Debugger_WaitForConnection()) {
    Run().QuitRequested = true;  // no global script, no room: the game ends as for a closed window
    return true;
  }

  const std::vector<uint32_t>& list = Others().globalInit;
  for (vm::CCode* c : t.globalInit) vm::CCode_Destroy(c);
  t.globalInit.assign(list.size(), nullptr);
  RValue result;
  RValue_SetUndefined(&result);
  CScriptObject* global = vm::Global_Object();
  for (size_t j = 0; j < list.size(); ++j) {
    // Tested before each script, so a game_end in one of them stops those after it, whose places
    // in globalInit stay null.
    if (Room_PendingIndex() == kGameEndPending) break;  // game_end stops the rest
    t.globalInit[j] = vm::CCode_Create(list[j]);
    vm::Code_Execute(global, global, t.globalInit[j], &result);
  }
  RValue_Free(&result);
  return true;
}

void Script_Free() {
  ScriptTable& t = T();
  OutputConsole()->Output("Script_Free called with %d and global %d\n", int32_t(t.records.size()),
                          int32_t(t.globalInit.size()));
  ClearTable(false, nullptr);
  for (vm::CCode* c : t.globalInit) vm::CCode_Destroy(c);
  t.globalInit.clear();
}

int32_t Script_Count() { return int32_t(T().records.size()); }

CScript* Script_GetRecord(int32_t index) {
  const auto& r = T().records;
  return index < 0 || size_t(index) >= r.size() ? nullptr : r[size_t(index)].get();
}

bool Script_Exists(int32_t id) { return Script_GetRecord(IndexOf(id)) != nullptr; }

const char* Script_GetName(int32_t id) {
  const int32_t index = IndexOf(id);
  if (Script_GetRecord(index) == nullptr) return "<undefined>";
  return WithoutLocalPrefix(T().names[size_t(index)].get());
}

// Gives the bare slot of an exact name, where Script_FindByName gives an id: slot 3 is 3 here and
// 100003 there.
int32_t Script_FindIndex(const char* name) { return name == nullptr ? -1 : NameSlot(name); }

int32_t Script_FindByName(const char* name) {
  if (name == nullptr) return -1;
  if (WithoutLocalPrefix(name) == name) {
    const int32_t* slot = T().byPlainName.FindValue(name);
    return slot ? *slot + kScriptBase : -1;
  }
  // A query that already has the prefix cannot use byPlainName, where "lcl_Script_foo" is filed
  // under "foo". It is tried as written and with a second prefix.
  char prefixed[1024];
  std::snprintf(prefixed, sizeof prefixed, "%s%s", kLocalPrefix, name);
  // The highest slot matching either form wins.
  const int32_t slot = std::max(NameSlot(prefixed), NameSlot(name));
  return slot < 0 ? -1 : slot + kScriptBase;
}

// Several scripts can share one block of bytecode. The owner is the one entering it at offset 0,
// found by comparing the code pointers; the highest slot wins.
CScript* Script_FindOwner(const char* name) {
  CScript* named = Script_GetRecord(Script_FindIndex(name));
  if (named == nullptr || named->code == nullptr) return nullptr;
  const auto& records = T().records;
  for (size_t i = records.size(); i-- > 0;) {
    CScript* r = records[i].get();
    if (r != nullptr && r->code != nullptr && r->code->entryOffset == 0 &&
        r->code->bytecode != nullptr && named->code->bytecode != nullptr &&
        r->code->bytecode->code == named->code->bytecode->code)
      return r;
  }
  return nullptr;
}

// Appends to the list without clearing it, and includes the ids of empty slots.
void Script_ListIds(std::vector<int32_t>* list) {
  for (int32_t i = 0; i < Script_Count(); ++i) list->push_back(kScriptBase + i);
}

CScript* Script_FindIndexByCode(int32_t codeIndex) {
  ScriptTable& t = T();
  // A hit may hold null, which is a remembered miss; only a null hit pointer leads to the scan.
  // That scan takes the lowest matching slot, unlike the name look-ups.
  if (CScript** hit = t.byCodeIndex.FindValue(codeIndex)) return *hit;
  CScript* found = nullptr;
  for (auto& r : t.records) {
    if (r != nullptr && r->code != nullptr && r->code->codeIndex == codeIndex) {
      found = r.get();
      break;
    }
  }
  t.byCodeIndex.Insert(codeIndex, found);
  return found;
}

CScript* Script_FindByCode(void* function) {
  ScriptTable& t = T();
  if (CScript** hit = t.byFunction.FindValue(function)) return *hit;
  CScript* found = nullptr;
  for (auto& r : t.records) {
    // Records without a native function are passed over, so a null argument finds nothing.
    if (r != nullptr && r->native != nullptr && r->native == function) {
      found = r.get();
      break;
    }
  }
  t.byFunction.Insert(function, found);
  return found;
}

int32_t Script_ArgCount() { return T().argCount; }
RValue* Script_Args() { return T().args; }

// Scripts can call scripts, so the outer call's arguments are saved and put back at the end. True
// means the id was found: a script with empty code also returns true, with the result untouched.
bool Script_Execute(int32_t id, void* self, void* other, int32_t argc, RValue* result, RValue* argv) {
  ScriptTable& t = T();
  const int32_t savedCount = t.argCount;
  RValue* const savedArgs = t.args;
  t.argCount = argc;
  t.args = argv;
  bool ran = false;
  if (id < kScriptBase) {
    const vm::BuiltinFunction* entry = id >= 0 && id < vm::Builtin_Count() ? vm::Builtin_Get(id) : nullptr;
    if (entry != nullptr && entry->function != nullptr) {
      const vm::BuiltinFunction* savedCurrent = vm::Builtin_Current();
      vm::Builtin_SetCurrent(entry);
      entry->function(*result, self, other, argc, argv);
      vm::Builtin_SetCurrent(savedCurrent);
      ran = true;
    }
  } else if (CScript* r = Script_GetRecord(id - kScriptBase)) {
    ran = true;
    vm::CCode* code = r->code;
    // Empty code (or a script left without code by a failed preparation) runs nothing.
    if (code != nullptr && code->bytecode != nullptr && code->bytecode->length > 0) {
      vm::VMExec(code, self, other, result, nullptr, argc, argv);
      // After bytecode has run, the arguments are released and the caller's array holds undefined
      // values. Built-ins and empty scripts skip this, so their arguments are not released here.
      for (int32_t i = 0; i < argc; ++i) {
        RValue_Free(&argv[i]);
        RValue_SetUndefined(&argv[i]);
      }
    }
  }
  t.argCount = savedCount;
  t.args = savedArgs;
  return ran;
}
