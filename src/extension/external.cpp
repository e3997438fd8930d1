// The table of defined external functions and the native calls into them. Every call goes
// through a fixed C prototype chosen by the definition's types: templates generate the 62 mixed
// prototypes of up to 4 arguments and the 24 all-number ones of 5 to 16.
#include <dlfcn.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/log_console.h"
#include "ds/ds.h"
#include "extension/extension.h"
#include "extension/runner_callbacks_internal.h"
#include "ds/async.h"
#include "vm/args.h"
#include "vm/guard.h"

namespace extcb {

void PostEvent(int32_t map, int32_t subtype) { Async_PostEvent(map, subtype); }
int32_t CreateDsMap(int32_t count, ...) {
  // Checked before the conversion to size_t, where a negative count would become an enormous
  // allocation.
  if (count < 0 || count > 4096) return -1;
  std::vector<DsMapInit> triples(static_cast<size_t>(count));
  va_list args;
  va_start(args, count);
  // Each triple is read in the order key, number, text. The caller must pass a real double for the
  // number, since va_arg does not convert an integer.
  for (DsMapInit& t : triples) {
    t.key = va_arg(args, const char*);
    t.number = va_arg(args, double);
    t.text = va_arg(args, const char*);
  }
  va_end(args);
  return ::CreateDsMap(count, triples.data());
}
bool AddDouble(int32_t map, const char* key, double value) {
  return key && DsMap_AddRealChecked(map, key, value);
}
bool AddString(int32_t map, const char* key, const char* value) {
  return key && value && DsMap_AddStringChecked(map, key, value);
}

}  // namespace extcb

namespace {

// Slots below used hold definitions and those above it are spare and null. An index is a position
// in slots and is kept when its library is freed, so scripts can go on holding it.
struct Table {
  std::vector<std::unique_ptr<ExternalFunction>> slots;
  int32_t used = 0;
};
// Constant-initialised: a call reads it without a guard.
Table g_Table;
Table& T() { return g_Table; }
// Set from the command line ("-ext") by every start-up.
bool g_CallsDisabled = false;

using Text = const char*;

// The return type is chosen at compile time, so decltype of this call also supplies the parameter
// type of the native prototype.
template <bool IsString>
auto Arg(const double* numbers, const Text* pointers, size_t i) {
  if constexpr (IsString) return pointers[i];
  else return numbers[i];
}

void Store(double number, RValue* result) { RValue_SetReal(result, number); }
void Store(Text text, RValue* result) {
  if (text) {
    SetValueString(result, text);
    return;
  }
  // A string cell without text reads as "".
  RValue_Free(result);
  result->str = nullptr;
  result->flags = 0;
  result->kind = VALUE_STRING;
}

// Mixed prototypes: bit i of Mask set = argument i is a string.
template <typename R, uint32_t Mask, size_t... I>
void InvokeMixed(void* entry, const double* numbers, const Text* pointers, RValue* result, std::index_sequence<I...>) {
  using Fn = R (*)(decltype(Arg<((Mask >> I) & 1) != 0>(numbers, pointers, I))...);
  // Parameter types and arguments expand from the same mask, so they always agree. For three
  // arguments and Mask 5 (binary 101) the entry is called as R(const char*, double, const char*).
  Store(reinterpret_cast<Fn>(entry)(Arg<((Mask >> I) & 1) != 0>(numbers, pointers, I)...), result);
}

template <typename R, size_t N, uint32_t Mask>
void MixedEntry(void* entry, const double* numbers, const Text* pointers, RValue* result) {
  InvokeMixed<R, Mask>(entry, numbers, pointers, result, std::make_index_sequence<N>{});
}

// Entry M of the row is the instance for mask M, so the mask serves directly as the index. A row
// for N arguments needs 2^N entries.
template <typename R, size_t N, size_t... M>
constexpr auto MixedRow(std::index_sequence<M...>) {
  return std::array<ExternalInvoker, sizeof...(M)>{&MixedEntry<R, N, uint32_t(M)>...};
}

template <typename R>
ExternalInvoker Mixed(int32_t n, uint32_t mask) {
  // The rows hold 1, 2, 4, 8 and 16 entries, 31 for each result type. They are built at compile
  // time, so choosing one is only a lookup.
  static constexpr auto r0 = MixedRow<R, 0>(std::make_index_sequence<1>{});
  static constexpr auto r1 = MixedRow<R, 1>(std::make_index_sequence<2>{});
  static constexpr auto r2 = MixedRow<R, 2>(std::make_index_sequence<4>{});
  static constexpr auto r3 = MixedRow<R, 3>(std::make_index_sequence<8>{});
  static constexpr auto r4 = MixedRow<R, 4>(std::make_index_sequence<16>{});
  switch (n) {
    case 0: return r0[0];
    case 1: return r1[mask & 1];
    case 2: return r2[mask & 3];
    case 3: return r3[mask & 7];
    default: return r4[mask & 15];
  }
}

// Ignores its index, so expanding it over N indices yields a parameter list of N doubles.
template <size_t>
using Double = double;

template <typename R, size_t... I>
void InvokeNumeric(void* entry, const double* numbers, RValue* result, std::index_sequence<I...>) {
  using Fn = R (*)(Double<I>...);
  Store(reinterpret_cast<Fn>(entry)(numbers[I]...), result);
}

// The unused pointer parameter keeps the signature equal to MixedEntry's, so both fit one
// ExternalInvoker type.
template <typename R, size_t N>
void NumericEntry(void* entry, const double* numbers, const Text*, RValue* result) {
  InvokeNumeric<R>(entry, numbers, result, std::make_index_sequence<N>{});
}

// The indices 0 to 11 stand for 5 to 16 arguments.
template <typename R, size_t... N>
constexpr auto NumericRow(std::index_sequence<N...>) {
  return std::array<ExternalInvoker, sizeof...(N)>{&NumericEntry<R, N + 5>...};
}

template <typename R>
ExternalInvoker Numeric(int32_t n) {
  static constexpr auto row = NumericRow<R>(std::make_index_sequence<12>{});
  // Needs n from 5 to 16, which ChooseInvoker ensures: 5 picks row[0] and 16 picks row[11].
  return row[size_t(n - 5)];
}

// The fixed prototype for a definition's types, chosen once when the types are set.
ExternalInvoker ChooseInvoker(int32_t argCount, const uint32_t* argTypes, uint32_t resultType) {
  // A null invoker makes External_Call return before it touches its fixed-size argument arrays.
  if (argCount < 0 || argCount > kExtensionMaxArgs) return nullptr;
  const bool isString = resultType != 0;
  if (argCount > 4) return isString ? Numeric<Text>(argCount) : Numeric<double>(argCount);
  uint32_t mask = 0;
  for (int32_t i = 0; i < argCount; ++i)
    if (argTypes[i] != 0) mask |= 1u << i;
  return isString ? Mixed<Text>(argCount, mask) : Mixed<double>(argCount, mask);
}

// Reports the reason on the debug console and returns false when no fixed prototype fits.
// Definitions of kind 2 are exempt from these limits, as they receive the argument array itself.
bool CheckArguments(const char* name, int32_t argCount, const uint32_t* argTypes) {
  if (argCount > kExtensionMaxArgs) {
    DebugOutputConsole()->Output("ERROR :: Extension function %s has too many parameters (limit 16) - has %d\n", name,
                                 argCount);
    return false;
  }
  if (argCount > 4) {
    for (int32_t i = 0; argTypes && i < argCount; ++i)
      if (argTypes[i] != 0) {
        DebugOutputConsole()->Output(
            "ERROR :: Extension function %s has more than 4 parameters and they are not all numbers\n", name);
        return false;
      }
  }
  return true;
}

// The name need only contain the text somewhere. Such a function is called during its definition,
// with four pointers whatever argument types were declared, so the library has its callbacks
// before a script calls it.
void HandOverCallbacks(const ExternalFunction& f) {
  if (!f.module || !f.entry || f.name.find("RegisterCallbacks") == std::string::npos) return;
  using Register = void (*)(void*, void*, void*, void*);
  reinterpret_cast<Register>(f.entry)(reinterpret_cast<void*>(&extcb::PostEvent),
                                      reinterpret_cast<void*>(&extcb::CreateDsMap),
                                      reinterpret_cast<void*>(&extcb::AddDouble),
                                      reinterpret_cast<void*>(&extcb::AddString));
}

}  // namespace

// argTypes must not be null when argCount is positive. The list stops after 16 types or about 500
// characters.
void External_ReportNotFound(const char* dllPath, const char* name, int32_t argCount, const uint32_t* argTypes) {
  std::string list;
  for (int32_t i = 0; i < argCount && i < kExtensionMaxArgs && list.size() < 500; ++i) {
    if (i) list += ", ";
    list += std::to_string(argTypes[i]);
  }
  OutputConsole()->Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", name, dllPath,
                          list.c_str());
}

namespace {

// The types and the invoker must change together, or a call would use a prototype for the old
// types. Clearing first makes a null argTypes count as all numbers.
void SetTypes(ExternalFunction& f, int32_t argCount, const uint32_t* argTypes, uint32_t resultType) {
  f.argCount = argCount;
  std::memset(f.argTypes, 0, sizeof f.argTypes);
  for (int32_t i = 0; argTypes && i < argCount && i < kExtensionMaxArgs; ++i) f.argTypes[i] = argTypes[i];
  f.resultType = resultType;
  f.invoke = ChooseInvoker(f.argCount, f.argTypes, resultType);
}

}  // namespace

void Extension_SetCallsDisabled(bool disabled) { g_CallsDisabled = disabled; }

int32_t External_SlotCount() { return int32_t(T().slots.size()); }
int32_t External_UsedCount() { return T().used; }
// Gives null for an index out of range and also for a spare slot that has not been defined yet.
const ExternalFunction* External_Get(int32_t index) {
  return index >= 0 && index < External_SlotCount() ? T().slots[size_t(index)].get() : nullptr;
}
void External_Clear() {
  T().slots.clear();
  T().used = 0;
}

// The match is exact on both texts and ignores the types. A definition whose library was freed is
// still found, which lets External_Define reuse its index.
int32_t External_Find(const char* dllPath, const char* functionName) {
  if (!dllPath || !functionName) return -1;
  Table& t = T();
  for (int32_t i = 0; i < t.used; ++i) {
    const ExternalFunction* f = t.slots[size_t(i)].get();
    if (f && f->dllPath == dllPath && f->name == functionName) return i;
  }
  return -1;
}

// Returns the index to call by, or -1. A live definition only gets new types, a freed one is bound
// again under its old index, and a new pair of path and name takes the next slot.
int32_t External_Define(void* module, const char* dllPath, const char* functionName, uint32_t callType,
                        int32_t argCount, const uint32_t* argTypes, uint32_t resultType) {
  if (!module || !dllPath || !functionName) return -1;
  Table& t = T();
  int32_t index = External_Find(dllPath, functionName);
  if (index >= 0 && t.slots[size_t(index)]->module) {
    ExternalFunction& f = *t.slots[size_t(index)];
    // Refused before SetTypes, so the existing definition stays as it was.
    if (f.kind != 2 && argCount > kExtensionMaxArgs) {
      CheckArguments(functionName, argCount, argTypes);
      return -1;
    }
    SetTypes(f, argCount, argTypes, resultType);
  } else {
    // A new definition, or one whose library was freed: the latter binds to the new load under its
    // old index.
    uint32_t kind = callType;
    // kind goes in as the requested call type and may come back changed, so the argument check has
    // to follow the lookup.
    void* entry = DLL_FindEntry(module, functionName, &kind, argCount, argTypes);
    if (kind != 2 && !CheckArguments(functionName, argCount, argTypes)) return -1;
    if (!entry) {
      // The report reads the types, so it is skipped when there are none.
      if (argTypes) External_ReportNotFound(dllPath, functionName, argCount, argTypes);
      return -1;
    }
    if (index >= 0) {
      ExternalFunction& f = *t.slots[size_t(index)];
      f.module = module;
      f.entry = entry;
      f.kind = kind;
      SetTypes(f, argCount, argTypes, resultType);
      HandOverCallbacks(f);
      return index;
    }
    // Grows by five slots at a time: with used at 5 and five slots, the table becomes ten.
    if (int32_t(t.slots.size()) <= t.used) t.slots.resize(size_t(t.used) + 5);
    auto f = std::make_unique<ExternalFunction>();
    f->dllPath = dllPath;
    f->module = module;
    f->name = functionName;
    f->entry = entry;
    f->kind = kind;
    SetTypes(*f, argCount, argTypes, resultType);
    // The index is taken only after the lookups and checks that can refuse, so a refused
    // definition uses up no slot.
    index = t.used++;
    t.slots[size_t(index)] = std::move(f);
  }
  HandOverCallbacks(*t.slots[size_t(index)]);
  return index;
}

// The result starts as the number 0, so every early return below gives the script 0: a bad index,
// a freed library, or a wrong argument count.
void External_Call(void* self, void* other, int32_t index, int32_t argc, RValue* args, RValue* result) {
  RValue_Free(result);
  RValue_SetReal(result, 0);
  const Table& t = g_Table;
  if (index < 0 || index >= t.used) return;
  const ExternalFunction* f = t.slots[size_t(index)].get();
  if (!f || !f->module || !f->entry) return;
  if (f->kind == 2) {
    using Builtin = void (*)(RValue&, void*, void*, int32_t, RValue*);
    reinterpret_cast<Builtin>(f->entry)(*result, self, other, argc, args);
    vm::Guard_RaiseKept();  // a script the library called back failed
    return;
  }
  // The count must match exactly because the prototype reads argCount cells. A non-null invoker
  // also means argCount is from 0 to 16, so the arrays below cannot be overrun.
  if (argc != f->argCount || !f->invoke) return;
  // Only the first argc cells are read; clearing all 16 of both costs more than the call itself.
  double numbers[kExtensionMaxArgs];
  Text pointers[kExtensionMaxArgs];
  for (int32_t i = 0; i < argc; ++i) {
    const RValue& v = args[i];
    // Both cells are set because the prototype, not the value's kind, decides which is read. A
    // string given for a number arrives as 0, and a number given for a string arrives as a null
    // pointer.
    numbers[i] = 0;
    pointers[i] = nullptr;
    switch (RValue_GetKind(&v)) {
      case VALUE_REAL: numbers[i] = v.val; break;
      case VALUE_INT32:
      case VALUE_INT64:
      case VALUE_BOOL:
      case VALUE_REF: numbers[i] = vm::GetArgReal(args, i); break;
      case VALUE_PTR: pointers[i] = static_cast<Text>(v.ptr); break;
      case VALUE_STRING: pointers[i] = v.str ? v.str->text : nullptr; break;
      default: break;
    }
  }
  // The result stays at the 0 set above.
  if (g_CallsDisabled) return;
  f->invoke(f->entry, numbers, pointers, result);
  vm::Guard_RaiseKept();
}

// Unbinds every definition of the library but keeps their slots, so defining the same path and
// name again gives back the old index.
void External_Free(const char* dllName) {
  if (!dllName) return;
  char path[kDllPathMax];
  DLL_ResolvePath(dllName, path, sizeof path);
  Table& t = T();
  bool closed = false;
  for (int32_t i = 0; i < t.used; ++i) {
    ExternalFunction* f = t.slots[size_t(i)].get();
    // Scripts define with the name they load by; packages with the resolved path.
    if (!f || !f->module || (f->dllPath != path && f->dllPath != dllName)) continue;
    // Several definitions can share the library, and only the first match closes it.
    if (!closed) dlclose(f->module);
    closed = true;
    // The entry pointer is left as it was; the null module is what stops External_Call from using
    // it.
    f->module = nullptr;
  }
}

// Returns 0 once the entry has been called and -1 when the library or its entry is not found. The
// double it returns is dropped.
int32_t Extension_CallPreGraphicsInit(const char* dllName, const char* argText) {
  char path[kDllPathMax] = {};
  void* module = DLL_Load(dllName, path);
  if (!module) return -1;
  static const char* const kName = "PreGraphicsInitialisation";
  // Describes the single string parameter, matching the prototype used for the call below.
  const uint32_t oneString[] = {1};
  uint32_t kind = 0;
  void* entry = DLL_FindEntry(module, kName, &kind, 1, oneString);
  if (!entry) {
    External_ReportNotFound(path, kName, 1, oneString);
    return -1;
  }
  reinterpret_cast<double (*)(const char*)>(entry)(argText ? argText : "");
  return 0;
}

void Extension_PreGraphicsInit(const char* fileList, const char* argText) {
  if (!fileList) return;
  const std::string list = fileList;
  size_t start = 0;
  // For "a|b" the runs start at 0 and 2, then start becomes 4, past the size of 3, and the loop
  // ends. Empty runs, as in "a||b", are skipped.
  while (start <= list.size()) {
    size_t end = list.find('|', start);
    if (end == std::string::npos) end = list.size();
    const std::string run = list.substr(start, end - start);
    start = end + 1;
    if (run.empty()) continue;
    // Only the bundle is searched: a file a script wrote to the save area must not become code.
    char path[kDllPathMax];
    if (!DLL_ResolvePath(run.c_str(), path, sizeof path)) {
      DebugOutputConsole()->Output("Error: options.ini PreGraphicsInitFile \"%s\" is outside the game's folder; "
                                   "not loaded\n", run.c_str());
      continue;
    }
    if (path[0] != '/') continue;  // not in the bundle
    // The first file found in the bundle ends the search, even if its call fails.
    Extension_CallPreGraphicsInit(run.c_str(), argText);
    return;
  }
  // Reached when no name in the list led to a file in the bundle.
  DebugOutputConsole()->Output("Failed to initialized extension, tried files: %s.\n", fileList);
}
