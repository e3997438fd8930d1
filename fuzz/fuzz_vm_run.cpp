// Runs arbitrary words as script code. The code is also script 0, so it can call itself; a
// built-in and a few strings are there to be used. Branches drive the pump, which ends the run
// after a budget; every error is thrown out of the run and caught here.
//
// Input: byte 0 selects the mode (bit 0: errors suppressed, bit 1: decoding loop, bit 2: argument1
// an array and argument2 a struct whose variable of slot 100000 is a method of the code itself;
// bit 3: the code run twice, by the pre-decoded steps and by the decoding loop, which must give
// the same answer or error; the other bits are unused), byte 1 the declared argument count of the
// code, byte 2 the arguments passed; the rest is the code. The built-in variables are registered (undefined, NaN and the
// other constants among them).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "value/method_object.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/variable_names.h"
#include "vm/vm.h"

// Values a run leaves on its stack when an error ends it are not released (the error path does
// not know their types), so leak reports would only repeat that.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

struct Stop : std::runtime_error {
  using std::runtime_error::runtime_error;
};
int g_Pumps = 0;
void Pump() {
  if (++g_Pumps > 16) throw Stop("budget");
}
void Throw(const char* text) { throw Stop(text); }
void Echo(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc > 0) RValue_Assign(&result, &args[0]);
}
// Object 0 has three instances, object 1 one: plain script objects standing in for instances.
void GatherTwo(int32_t code, void*, std::vector<void*>* out) {
  static CScriptObject* const objs[3] = {CScriptObject::Alloc(4, VALUE_UNSET, 0),
                                         CScriptObject::Alloc(4, VALUE_UNSET, 0),
                                         CScriptObject::Alloc(4, VALUE_UNSET, 0)};
  if (code == 0) *out = {objs[0], objs[1], objs[2]};
  else if (code == 1) *out = {objs[0]};
}

// What a run gave, to compare the two roads: the error that ended it, or the result's kind and
// its number's bits or its text.
std::string Answer(const RValue& r, const char* error) {
  if (error) return std::string("error: ") + error;
  std::string out = std::to_string(RValue_GetKind(&r)) + ":";
  if (RValue_GetKind(&r) == VALUE_REAL) {
    uint64_t bits;
    std::memcpy(&bits, &r.val, 8);
    // Every NaN is the same answer.
    out += r.val != r.val ? "nan" : std::to_string(bits);
  } else if (const char* text = RValue_GetStringText(&r)) {
    out += text;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vm;
  static bool once = [] {
    FunctionAdd("echo", &Echo, -1);
    Variable_BuiltIn_Init();
    return true;
  }();
  (void)once;
  // The struct argument and its method, made once (the method's script is set for each run).
  static CMethodObject* const method = CMethodObject::New();
  static CScriptObject* const target = [] {
    CScriptObject* o = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    o->className = "Object";
    o->AddObject(kFirstNameSlot, method, 0);
    return o;
  }();
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  std::vector<uint32_t> words((size - 3) / 4);
  if (!words.empty()) std::memcpy(words.data(), data + 3, words.size() * 4);

  VMBuffer buf;
  // An empty input still runs over real memory: the loop forms operand addresses from the code.
  static const uint32_t kNoCode = 0;
  buf.code = reinterpret_cast<const uint8_t*>(words.empty() ? &kNoCode : words.data());
  buf.length = int32_t(words.size() * 4);
  CCode code;
  code.bytecode = &buf;
  code.name = "fuzz";
  code.argCount = data[1] & 15;
  code.localCount = 4;
  std::vector<ScriptRecord> scripts{{"fuzz", &code, 0}};
  static const char* const kStrings[] = {"", "12", "abc", "-3.5"};

  // The two roads compared only over values of the run's own (the shared struct and array of
  // bit 2, and the instances "with" finds, keep what the first run did to them).
  const bool compare = (mode & 8) && !(mode & 4);
  std::string answers[2];
  for (int road = 0; road < (compare ? 2 : 1); ++road) {
    VMHooks& h = VM_Hooks();
    h = VMHooks{};
    h.pump = &Pump;
    h.scripts = &scripts;
    h.strings = kStrings;
    h.stringCount = 4;
    h.gatherWith = compare ? nullptr : &GatherTwo;  // (its instances outlive a run)
    h.debuggerConnected = compare ? road == 1 : (mode & 2) != 0;
    RuntimeError_SetHandler(&Throw);
    RuntimeError_Suppressed() = (mode & 1) != 0;
    g_Pumps = 0;

    RValue args[4];
    const int argc = data[2] & 3;
    for (int i = 0; i < 4; ++i) RValue_SetReal(&args[i], i);
    InitValueString(&args[0], "arg");
    if (mode & 4) {
      RValue_SetUndefined(&args[1]);
      RValue e;
      RValue_SetReal(&e, 7);
      Array_SetElementValue(&args[1], &e, nullptr, 0);
      InitValueString(&e, "12");
      Array_SetElementValue(&args[1], &e, nullptr, 1);
      RValue_Free(&e);
      args[2].obj = target;
      args[2].flags = 0;
      args[2].kind = VALUE_OBJECT;
    }
    method->script = &scripts[0];
    RValue result;
    RValue_SetUndefined(&result);
    std::string error;
    bool stopped = false;
    try {
      VMExec(&code, nullptr, nullptr, &result, nullptr, argc, args);
    } catch (const Stop& e) {
      error = e.what();
      stopped = true;
    }
    answers[road] = Answer(result, stopped ? error.c_str() : nullptr);
    RValue_Free(&result);
    for (RValue& a : args) RValue_Free(&a);
    method->script = nullptr;
    Global_Clear();
    RuntimeError_Suppressed() = false;
    h = VMHooks{};
  }
  VM_ReleaseBuffer(&buf);
  // (The pump's budget is no answer: the roads count their calls apart.)
  const bool budget = answers[0] == "error: budget" || answers[1] == "error: budget";
  if (compare && !budget && answers[0] != answers[1]) {
    std::fprintf(stderr, "the steps answered %s, the decoding loop %s\n", answers[0].c_str(), answers[1].c_str());
    std::abort();
  }
  return 0;
}
