// The "Time.." group: the time-source built-ins and the two tempo conversions.
#include <cmath>
#include <limits>

#include "builtins/handles.h"
#include "runner/time_source.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

using vm::SetReal;

// Packs the index into the low 32 bits and kRefTimeSource into the high 32, the layout
// F_TimeSourceExists takes apart again. A failed create or call_later also comes through here, so
// the script then gets a reference holding kTimeSourceNone.
void SetSourceRef(RValue& result, uint32_t index) {
  RValue_Free(&result);
  result.v64 = int64_t(uint64_t(index) | (uint64_t(uint32_t(kRefTimeSource)) << 32));
  result.flags = 0;
  result.kind = VALUE_REF;
}

// A source argument: a time_source reference's index, or a number taken as the index.
uint32_t SourceArg(const RValue* args, int n) { return uint32_t(vm::GetArgRef(args, n, kRefTimeSource, false)); }

// Arguments padded with undefined up to `wanted`, so that a missing one reaches its reader (and
// its type error) instead of being read past the end.
struct Padded {
  // Room for four arguments, so `wanted` must not exceed 4; the callers pass 1 and 3.
  RValue cells[4];
  RValue* args;
  Padded(RValue* given, int32_t argc, int32_t wanted) : args(given) {
    if (argc >= wanted) return;
    for (int32_t i = 0; i < wanted; ++i) {
      if (i < argc) cells[i] = given[i];
      else RValue_SetUndefined(&cells[i]);
    }
    args = cells;
  }
};

// The two pointers refer to the caller's argument cells, so a Config must not outlive the built-in
// call that filled it.
struct Config {
  uint32_t source = kTimeSourceNone;
  double period = 0;
  uint32_t units = 0;
  const RValue* callback = nullptr;
  const RValue* arguments = nullptr;
  int64_t repetitions = 1;
  uint32_t expiry = kTSAfter;
};

// Reads the first four arguments unchecked, so callers must have verified argc >= 4. An omitted
// fifth argument leaves `arguments` null, while an explicit undefined gives a non-null pointer
// that Configure reports as not being an array.
Config ReadConfig(RValue* args, int32_t argc) {
  Config c;
  c.source = SourceArg(args, 0);
  c.period = vm::GetArgReal(args, 1);
  c.units = uint32_t(vm::GetArgInt32(args, 2));
  c.callback = &args[3];
  if (argc > 4) c.arguments = &args[4];
  if (argc > 5) c.repetitions = vm::GetArgInt64(args, 5);
  if (argc > 6) c.expiry = uint32_t(vm::GetArgInt32(args, 6));
  return c;
}

// Registered with argc -1, so the count is checked here before ReadConfig indexes the arguments.
void F_TimeSourceCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 4 || argc > 7) {
    vm::RuntimeError("time_source_create: 4-7 arguments are required");
    SetReal(result, -1);
    return;
  }
  const Config c = ReadConfig(args, argc);
  SetSourceRef(result, TimeSource_Create(c.source, c.units, c.callback, c.arguments, c.repetitions, c.expiry, c.period));
}

// Here the first argument names the source to change, not a parent. Configure also puts the source
// and its descendants back to the initial state and clears the source's own counters.
void F_TimeSourceReconfigure(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc < 4 || argc > 7) {
    vm::RuntimeError("time_source_reconfigure: 4-7 arguments are required");
    return;
  }
  const Config c = ReadConfig(args, argc);
  TimeSource_Reconfigure(c.source, c.units, c.callback, c.arguments, c.repetitions, c.expiry, c.period);
}

void F_TimeSourceDestroy(RValue&, void*, void*, int32_t argc, RValue* args) {
  const Padded p(args, argc, 1);
  const uint32_t index = SourceArg(p.args, 0);
  // Without a true second argument, a source that still has children is refused with a console
  // message.
  if (argc > 1 && vm::GetArgBool(args, 1)) TimeSource_DestroyTree(index);
  else TimeSource_Destroy(index);
}

template <void (*Op)(uint32_t)>
void F_Operation(RValue&, void*, void*, int32_t, RValue* args) {
  Op(SourceArg(args, 0));
}

// Getters: -1 (no source, no such value, or a real -1) reads as undefined.
template <typename T, T (*Get)(uint32_t)>
void F_Getter(RValue& result, void*, void*, int32_t, RValue* args) {
  const T v = Get(SourceArg(args, 0));
  // The result is left untouched on -1. A source repeating forever keeps -1 repetitions remaining,
  // so that getter takes this path too.
  if (v == T(-1)) return;
  SetReal(result, double(v));
}

// Items are plain numbers, not references; SourceArg accepts either form. An unknown source leaves
// the result untouched, a childless one gives an empty array.
void F_TimeSourceGetChildren(RValue& result, void*, void*, int32_t, RValue* args) {
  std::vector<uint32_t> children;
  if (!TimeSource_GetChildren(SourceArg(args, 0), &children)) return;
  vm::Array_MakeEmpty(&result);
  for (size_t i = 0; i < children.size(); ++i) {
    RValue item;
    RValue_SetReal(&item, double(children[i]));
    vm::Array_SetElement(&result, &item, nullptr, int32_t(i));
  }
}

// Unlike the operations, this looks the index up without logging an error when nothing is found.
void F_TimeSourceExists(RValue& result, void*, void*, int32_t, RValue* args) {
  const RValue* v = &args[0];
  int32_t index = -1;
  switch (RValue_GetKind(v)) {
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
      break;
    case VALUE_REF:
      // A reference of another type keeps index at -1, even if its low half matches a live time
      // source.
      if (int32_t(uint64_t(v->v64) >> 32) == kRefTimeSource) index = v->v32;
      break;
    default:
      index = vm::GetArgInt32(args, 0);
      break;
  }
  RValue_Free(&result);
  result.val = TimeSource_Exists(uint32_t(index)) ? 1.0 : 0.0;
  result.flags = 0;
  result.kind = VALUE_BOOL;
}

// Seconds per beat and beats per minute are the same conversion.
void F_Tempo(RValue& result, void*, void*, int32_t, RValue* args) {
  const double x = vm::GetArgReal(args, 0);
  // 120 gives 0.5 and 0.5 gives 120. Zero, negatives and NaN all fail x > 0 and give infinity.
  SetReal(result, x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity());
}

void F_CallLater(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const Padded p(args, argc, 3);
  const double period = vm::GetArgReal(p.args, 0);
  const uint32_t units = uint32_t(vm::GetArgInt32(p.args, 1));
  // Read from the original args, as the padded cells cover just the first three.
  const bool loop = argc > 3 && vm::GetArgBool(args, 3);
  SetSourceRef(result, TimeSource_CallLater(period, units, &p.args[2], loop));
}

// Searches the call-later table, so an index from time_source_create is reported as nonexistent.
void F_CallCancel(RValue&, void*, void*, int32_t, RValue* args) { TimeSource_CallCancel(SourceArg(args, 0)); }

bool ExistsHook(int32_t index) { return TimeSource_Exists(uint32_t(index)); }

struct TimeBuiltin {
  const char* name;
  vm::BuiltinFn fn;
  int32_t argc;  // -1: any
};

const TimeBuiltin kTimeBuiltins[] = {
    {"time_source_create", F_TimeSourceCreate, -1},
    {"time_source_destroy", F_TimeSourceDestroy, -1},
    {"time_source_start", F_Operation<TimeSource_Start>, 1},
    {"time_source_stop", F_Operation<TimeSource_Stop>, 1},
    {"time_source_pause", F_Operation<TimeSource_Pause>, 1},
    {"time_source_resume", F_Operation<TimeSource_Resume>, 1},
    {"time_source_reset", F_Operation<TimeSource_Reset>, 1},
    {"time_source_reconfigure", F_TimeSourceReconfigure, -1},
    {"time_source_get_period", F_Getter<double, TimeSource_GetPeriod>, 1},
    {"time_source_get_reps_completed", F_Getter<int64_t, TimeSource_GetRepsCompleted>, 1},
    {"time_source_get_reps_remaining", F_Getter<int64_t, TimeSource_GetRepsRemaining>, 1},
    {"time_source_get_units", F_Getter<int32_t, TimeSource_GetUnits>, 1},
    {"time_source_get_time_remaining", F_Getter<double, TimeSource_GetTimeRemaining>, 1},
    {"time_source_get_state", F_Getter<int32_t, TimeSource_GetState>, 1},
    {"time_source_get_parent", F_Getter<int32_t, TimeSource_GetParent>, 1},
    {"time_source_get_children", F_TimeSourceGetChildren, 1},
    {"time_source_exists", F_TimeSourceExists, 1},
    {"time_seconds_to_bpm", F_Tempo, 1},
    {"time_bpm_to_seconds", F_Tempo, 1},
    {"call_later", F_CallLater, -1},
    {"call_cancel", F_CallCancel, 1},
};
// Adding or removing a table row means updating this count.
static_assert(sizeof(kTimeBuiltins) / sizeof(kTimeBuiltins[0]) == 21);

}  // namespace

void TimeFunctions_Register() {
  for (const TimeBuiltin& b : kTimeBuiltins) vm::FunctionAdd(b.name, b.fn, b.argc);
  Handle_Services().timeSourceExists = &ExistsHook;
}
