// Script exceptions: try records, throw, the handler search across execution contexts, the
// exception and error structs, and the report of an exception nobody catches.
//
// Compiled try blocks call built-ins around ordinary code:
//   @@try_hook@@(catch offset, finally offset)   at the start (offsets are constants, -1 none)
//   ... try code ...
//   @@try_unhook@@()                             on the normal path only
//   catch code: starts with the exception value on the stack, ends with @@finish_catch@@()
//   finally code: ends with @@finish_finally@@(), which rethrows while the exception is pending.
// A throw finds the innermost try record (running frame first, then outer frames, then the parent
// contexts) and sets the unwinding state; the interpreter loops of the contexts in between end
// their runs, and the target's loop pops the frames above the record's frame (their temporaries,
// locals, arguments and try records released), puts the exception value where the try block's
// stack ended and resumes at the catch (or finally) code. A record resumed at its catch keeps its
// finally for a throw from inside the catch; a record resumed at its finally is gone, so a throw
// from inside a finally goes outwards.
//
// Runtime errors raised while the game's code runs become exception structs (class
// "RKLCLException") that travel as a native RKLCLException until a script handler or the
// top-level catch takes them.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/script_object.h"
#include "value/value.h"

namespace vm {

// The native exception: a counted copy of the exception value.
class RKLCLException {
 public:
  explicit RKLCLException(const RValue* value);
  RKLCLException(const RKLCLException& other);
  RKLCLException& operator=(const RKLCLException&) = delete;
  ~RKLCLException();
  RValue* GetExceptionObject() { return &value_; }
  const RValue* Value() const { return &value_; }

 private:
  RValue value_;
};

// One open try block of a frame (newest first).
struct TryRecord {
  TryRecord* next;
  void* self;
  void* other;
  int32_t stackPos;        // stack position above the two hook arguments (distance from the top end)
  int32_t catchOffset;     // -1 none
  int32_t finallyOffset;   // -1 none
  int32_t argCount;
  int32_t argsPos;         // argument base (distance from the top end)
  int32_t containerDepth;  // depth of the write barrier's container stack outside the hook call
};
// Frees a frame's list of records.
void TryRecords_Free(void* head);

// While one lives, a throw looks for handlers only in runs started after it: the try blocks of the
// code that made it (event_user's caller) cannot catch, so such exceptions end up unhandled.
class ExceptionHandlerBarrier {
 public:
  ExceptionHandlerBarrier();
  ~ExceptionHandlerBarrier();
  ExceptionHandlerBarrier(const ExceptionHandlerBarrier&) = delete;
  ExceptionHandlerBarrier& operator=(const ExceptionHandlerBarrier&) = delete;

 private:
  void* saved_;
};
// Throws a value: it becomes the exception value (pending) and the handler search runs. With no
// handler: an exception struct goes up as a native RKLCLException; any other value raises
// "Unable to find a handler for exception %s\n" (execution continues when that report returns).
void Exception_Throw(const RValue* value);
// The same for a value caught as a native exception (clears the index-error and no-instance marks).
void Exception_SetCaughtValue(const RValue* value);
// True when a throw now would find a script handler.
bool Exception_HasScriptHandler();
// A handler was chosen and the runs in between are ending.
bool Exception_Unwinding();
bool Exception_Pending();
const RValue* Exception_Value();
// Clears the state and the unhandled handler (restart, tests).
void Exception_Reset();

// Throws an error struct of the given name ("ReferenceError", ...) with the message.
void JS_ThrowReferenceError(const char* message);
void JS_ThrowSyntaxError(const char* message);
void JS_ThrowRangeError(const char* message);
// out = a new error struct: class "Error", "message", "name", "callstack".
void Error_CreateStruct(RValue* out, const char* name, const char* message);

// Makes an exception struct into result; the frame texts (StrDup'd) are taken over and freed.
void Exception_Create(RValue* result, void* self, void* other, const char* message, const char* longMessage,
                      const char* script, int32_t line, char** frames, int32_t frameCount);
// True for a struct of class "RKLCLException".
bool Exception_IsExceptionStruct(const RValue* value);

// Reports an exception no script caught and ends the program: through the game's unhandled
// handler when one is installed (its result is the exit code), else the banner text as an error
// and exit code 1.
[[noreturn]] void Exception_ReportUnhandled(const RValue* value);
// What ends the program (std::exit by default; tests replace it with one that throws).
using ExitFn = void (*)(int code);
ExitFn Exception_SetExitFunction(ExitFn fn);
// The runner's top-level catch until the runner installs its own: runs fn(arg) and reports an
// RKLCLException that escapes it.
void Exception_RunTopLevel(void (*fn)(void* arg), void* arg);

// Prints on the debug output that a native exception (described by `what`) was not handled, then
// "LCL Callstack is :-" and the script call stack; the caller passes the exception on.
void Exception_ReportNative(const char* what);

// The game's unhandled-exception handler (undefined until set).
const RValue* Exception_UnhandledHandler();

// Built-ins.
void F_TryHook(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_TryUnhook(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_Throw(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_FinishCatch(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_FinishFinally(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_ExceptionUnhandledHandler(RValue& result, void* self, void* other, int32_t argc, RValue* args);

}  // namespace vm
