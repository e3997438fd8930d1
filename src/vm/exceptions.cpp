// Script exceptions: state, throw and handler search, the unwinding the loops carry out, the
// exception and error structs, and the unhandled report.
#include "vm/exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/callstack.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/methods.h"
#include "vm/struct_runtime.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace vm {

ExceptionState g_Exc;

namespace {

// Set by the runner around every run.
ExitFn g_Exit = nullptr;
CScriptObject* g_ExceptionProto = nullptr;

inline void SetObject(RValue* v, CScriptObject* o) {
  v->obj = o;
  v->flags = 0;
  v->kind = VALUE_OBJECT;
}

struct Found {
  VMExecContext* ctx = nullptr;
  VMFrame* frame = nullptr;
  TryRecord* record = nullptr;
};

// The first context a handler search may not enter (null: none).
// Set and restored around each nested run, so it is null between games.
VMExecContext* g_HandlerBarrier = nullptr;

// The innermost usable try record on the context chain.
bool FindHandler(Found* out) {
  for (VMExecContext* c = g_VM.current; c && c != g_HandlerBarrier; c = c->parent) {
    VMFrame* f = c->frame;
    for (int guard = 0; f && guard < 1000000; ++guard) {
      for (auto* r = static_cast<TryRecord*>(f->tryRecords); r; r = r->next) {
        if (r->catchOffset != -1 || r->finallyOffset != -1) {
          out->ctx = c;
          out->frame = f;
          out->record = r;
          return true;
        }
      }
      if (!f->savedCodeBuffer || !f->savedFrameOff) break;  // the run's base frame
      f = const_cast<VMFrame*>(Frame_Caller(f));
    }
  }
  return false;
}

void Search() {
  Found found;
  if (FindHandler(&found)) {
    g_Exc.unwinding = true;
    g_Exc.target = found.ctx;
    g_Exc.targetFramePos = StackPos(found.ctx, found.frame);
    g_Exc.record = found.record;
    return;
  }
  g_Exc.unwinding = false;
  g_Exc.target = nullptr;
  if (Exception_IsExceptionStruct(&g_Exc.value)) throw RKLCLException(&g_Exc.value);
  const std::string text = ValueToText(&g_Exc.value);
  if (RValue_GetKind(&g_Exc.value) == VALUE_OBJECT && g_Exc.value.obj) {
    const int32_t id = Variable_FindSlot("callstack");
    const RValue* cs = id >= 0 ? g_Exc.value.obj->OwnVar(id) : nullptr;
    if (cs && RValue_GetKind(cs) != VALUE_UNSET) {
      const std::string stack = ValueToText(cs);
      RuntimeError("Unable to find a handler for exception %s\n%s\n", text.c_str(), stack.c_str());
      return;
    }
  }
  RuntimeError("Unable to find a handler for exception %s\n", text.c_str());
}

CScriptObject* ExceptionPrototype() {
  if (g_ExceptionProto) return g_ExceptionProto;
  JS_CreateObjectPrototype();
  CScriptObject* p = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_NATIVE_STRUCT);
  p->className = "[[RKLCLException]]";
  p->flags |= kObjectExtensible;
  p->handlers = &kObjectGetHandler;
  RValue fn;
  SetObject(&fn, JS_NewFunctionObject(&Struct_ToString, 0));
  p->AddValue("toString", &fn, kValueConfigurable | kValueWritable);
  Global_Object();
  GC_CreateKeepAliveRoot();
  GC_AddKeepAlive(p);
  g_ExceptionProto = p;
  return p;
}

CScriptObject* NewPlainStruct(const char* className) {
  RValue cell;
  RValue_SetUndefined(&cell);
  JS_NewObject(&cell);
  cell.obj->className = className;
  return cell.obj;
}

void AddText(CScriptObject* o, const char* name, const char* text, uint32_t flags) {
  RValue v;
  v.kind = VALUE_UNDEFINED;
  v.flags = 0;
  SetValueString(&v, text ? text : "");
  o->AddValue(name, &v, flags);
  RValue_Free(&v);
}

void ThrowErrorNamed(const char* name, const char* message) {
  RValue e;
  RValue_SetUndefined(&e);
  Error_CreateStruct(&e, name, message);
  Exception_Throw(&e);
  RValue_Free(&e);
}

[[noreturn]] void EndProgram(int code) {
  if (g_Exit) g_Exit(code);
  std::exit(code);
}

}  // namespace

// -----------------------------------------------------------------------------------------------

RKLCLException::RKLCLException(const RValue* value) {
  value_.kind = VALUE_UNDEFINED;
  value_.flags = 0;
  value_.v64 = 0;
  RValue_Assign(&value_, value);
}

RKLCLException::RKLCLException(const RKLCLException& other) {
  value_.kind = VALUE_UNDEFINED;
  value_.flags = 0;
  value_.v64 = 0;
  RValue_Assign(&value_, &other.value_);
}

RKLCLException::~RKLCLException() { RValue_Free(&value_); }

void TryRecords_Free(void* head) {
  for (auto* r = static_cast<TryRecord*>(head); r;) {
    TryRecord* next = r->next;
    MemoryManager::Free(r);
    r = next;
  }
}

void Exception_Throw(const RValue* value) {
  RValue held;
  held.kind = VALUE_UNDEFINED;
  held.flags = 0;
  held.v64 = 0;
  RValue_Assign(&held, value);  // the value may live in the old exception cell
  RValue_Free(&g_Exc.value);
  g_Exc.value = held;
  g_Exc.pending = true;
  Search();
}

void Exception_SetCaughtValue(const RValue* value) {
  Array_IndexError().set = false;
  Variable_NoInstance() = false;
  Exception_Throw(value);
}

bool Exception_HasScriptHandler() {
  Found found;
  return FindHandler(&found);
}

bool Exception_Unwinding() { return g_Exc.unwinding; }
bool Exception_Pending() { return g_Exc.pending; }
const RValue* Exception_Value() { return &g_Exc.value; }

void Exception_Reset() {
  RValue_Free(&g_Exc.value);
  RValue_SetUndefined(&g_Exc.value);
  g_Exc.pending = false;
  g_Exc.unwinding = false;
  g_Exc.target = nullptr;
  g_Exc.targetFramePos = -1;
  g_Exc.record = nullptr;
  if (RValue_GetKind(&g_Exc.handler) == VALUE_OBJECT && g_Exc.handler.obj) GC_RemoveKeepAlive(g_Exc.handler.obj);
  RValue_Free(&g_Exc.handler);
  RValue_SetUndefined(&g_Exc.handler);
  g_ExceptionProto = nullptr;
}

const RValue* Exception_UnhandledHandler() { return &g_Exc.handler; }

ExitFn Exception_SetExitFunction(ExitFn fn) {
  ExitFn old = g_Exit;
  g_Exit = fn;
  return old;
}

// -----------------------------------------------------------------------------------------------
// Error and exception structs.

void Error_CreateStruct(RValue* out, const char* name, const char* message) {
  CScriptObject* e = CScriptObject::Alloc(ScriptObject_InitialVariableCount(), VALUE_UNSET, OBJECT_KIND_STRUCT);
  e->className = "Error";
  e->flags |= kObjectExtensible;
  e->handlers = &kObjectHandlers;
  RValue_Free(out);
  SetObject(out, e);
  AddText(e, "message", message, 0);
  AddText(e, "name", name, 0);
  char* stack = VM_BuildCallstackText();
  AddText(e, "callstack", stack, 0);
  StrFree(stack);
  CScriptObject* companion = NewPlainStruct("Object");
  RValue self;
  SetObject(&self, e);
  companion->AddValue("constructor", &self, kValueConfigurable | kValueWritable);
  RValue c;
  SetObject(&c, companion);
  e->SetVarById(0, &c, kValueConfigurable | kValueWritable);
}

void JS_ThrowReferenceError(const char* message) { ThrowErrorNamed("ReferenceError", message); }
void JS_ThrowSyntaxError(const char* message) { ThrowErrorNamed("SyntaxError", message); }
void JS_ThrowRangeError(const char* message) { ThrowErrorNamed("RangeError", message); }

bool Exception_IsExceptionStruct(const RValue* value) {
  return RValue_GetKind(value) == VALUE_OBJECT && value->obj && value->obj->className &&
         std::strcmp(value->obj->className, "RKLCLException") == 0;
}

void Exception_Create(RValue* result, void*, void*, const char* message, const char* longMessage, const char* script,
                      int32_t line, char** frames, int32_t frameCount) {
  CScriptObject* proto = ExceptionPrototype();
  CScriptObject* e = CScriptObject::Alloc(ScriptObject_InitialVariableCount(), VALUE_UNSET, OBJECT_KIND_STRUCT);
  e->className = "RKLCLException";
  e->flags |= kObjectExtensible;
  e->handlers = &kObjectHandlers;
  e->prototype = proto;
  GC_WriteBarrier(e, proto);
  RValue_Free(result);
  SetObject(result, e);
  AddText(e, "message", message, 0);
  AddText(e, "longMessage", longMessage, 0);
  AddText(e, "script", script, 0);
  RValue lineValue;
  RValue_SetReal(&lineValue, double(line));
  e->AddValue("line", &lineValue, 0);
  RValue arr;
  RValue_SetUndefined(&arr);
  Array_MakeEmpty(&arr);
  GC_PushContainer(e);
  for (int32_t i = frameCount - 1; i >= 0; --i) {  // last first: sized once
    RValue s;
    s.kind = VALUE_UNDEFINED;
    s.flags = 0;
    SetValueString(&s, frames && frames[i] ? frames[i] : "");
    Array_SetElement(&arr, &s, e, i);
    RValue_Free(&s);
  }
  GC_PopContainer();
  e->AddValue("stacktrace", &arr, 0);
  RValue_Free(&arr);
  for (int32_t i = 0; frames && i < frameCount; ++i) StrFree(frames[i]);
  std::free(frames);
}

// -----------------------------------------------------------------------------------------------
// Unhandled exceptions.

namespace {
// The default report of an exception nobody handled: its banner text shown as an error.
void ShowUnhandled(const RValue* held) {
    std::string text;
    if (Exception_IsExceptionStruct(held)) {
      static const char kBanner[] =
          "############################################################################################\n";
      CScriptObject* e = held->obj;
      text = kBanner;
      if (const RValue* m = e->FindVarByName("longMessage")) {
        if (const char* t = RValue_GetStringText(m)) text += t;
      }
      text += kBanner;
      const RValue* st = e->FindVarByName("stacktrace");
      if (st && RValue_GetKind(st) == VALUE_ARRAY && st->arr) {
        for (int32_t i = 0; i < st->arr->length; ++i) {
          const RValue* item = &st->arr->items[i];
          const char* t = RValue_GetStringText(item);
          text += t ? t : ValueToText(item).c_str();
          text += "\n";
        }
      }
    } else {
      text = ValueToText(held) + "\n";
    }
    Error_Show(text.c_str(), true);
}
}  // namespace

void Exception_ReportUnhandled(const RValue* value) {
  RValue held;
  held.kind = VALUE_UNDEFINED;
  held.flags = 0;
  held.v64 = 0;
  RValue_Assign(&held, value);
  int code = 1;
  if (JS_IsCallable(&g_Exc.handler) || Value_IsCallable(&g_Exc.handler)) {
    RValue result;
    RValue_SetReal(&result, 1.0);
    RValue arg = held;
    RValue_Copy(&arg, &held);
    CScriptObject* global = Global_Object();
    bool failed = false;
    try {
      Method_Invoke(&result, global, global, &g_Exc.handler, 1, &arg);
    } catch (RKLCLException& again) {
      // The handler's own error is unhandled too: the default report, and the program fails.
      failed = true;
      ShowUnhandled(again.Value());
    }
    RuntimeError_Suppressed() = true;
    code = failed ? 1 : ValueToInt32(&result);
    RValue_Free(&result);
    RValue_Free(&arg);
  } else {
    ShowUnhandled(&held);
  }
  RValue_Free(&held);
  EndProgram(code);
}

void Exception_ReportNative(const char* what) {
  DebugPrintf("Unhandled native exception: %s\n", what ? what : "unknown");
  DebugPrintf("LCL Callstack is :-\n");
  char* stack = VM_BuildCallstackText();
  // The call stack can be longer than one debug line.
  DebugOutputConsole()->Output("%s\n", stack);
  StrFree(stack);
}

void Exception_RunTopLevel(void (*fn)(void* arg), void* arg) {
  try {
    fn(arg);
  } catch (RKLCLException& e) {
    Exception_ReportUnhandled(e.GetExceptionObject());
  }
}

// -----------------------------------------------------------------------------------------------
// The unwinding the loops carry out.

namespace {
// What is known of the running frame at *sp (a runtime error inside an instruction moves *sp past
// the instruction's operands).
const std::vector<uint8_t>* RunningShape(VMExecContext* ctx, uint8_t** sp, uint8_t mode) {
  if (mode == kResumeAfter) return VM_ShapeAfter(ctx->codeBuffer, ctx->instrOffset);
  if (mode == kResumeInside)
    return VM_ShapeInside(ctx->codeBuffer, ctx->instrOffset, sp, reinterpret_cast<uint8_t*>(ctx->frame));
  return nullptr;
}
}  // namespace

uint8_t* VM_FaultSp(VMExecContext* ctx, uint8_t* shape) {
  uint8_t* frame = reinterpret_cast<uint8_t*>(ctx->frame);
  if (ctx->instrSp && ctx->instrSp <= frame && ctx->instrSp >= ctx->stack) {
    *shape = kResumeInside;
    return ctx->instrSp;
  }
  *shape = kResumeUnknown;
  return frame;
}

void VM_AbandonRun(VMExecContext* ctx) {
  uint8_t mode = ctx->resumeShape;
  uint8_t* sp = ctx->resumeSp;
  if (!sp) sp = VM_FaultSp(ctx, &mode);
  ctx->resumeSp = nullptr;
  ctx->resumeShape = kResumeUnknown;
  const std::vector<uint8_t>* shape = RunningShape(ctx, &sp, mode);
  for (;;) {
    uint8_t* limit = reinterpret_cast<uint8_t*>(ctx->frame);
    if (shape) VM_ReleaseTemporariesUntil(sp, *shape, limit);
    if (ctx->depth == 0) break;
    sp = VM_PopFrame(ctx);
    shape = VM_ShapeAtCall(ctx->codeBuffer, ctx->pc);
  }
}

uint8_t* VM_Unwind(VMExecContext* ctx, uint8_t* sp, uint8_t mode) {
  const bool isTarget = g_Exc.target == ctx;
  const std::vector<uint8_t>* shape = RunningShape(ctx, &sp, mode);
  TryRecord* rec = isTarget ? g_Exc.record : nullptr;
  for (;;) {
    VMFrame* f = ctx->frame;
    const bool atTarget = isTarget && StackPos(ctx, f) == g_Exc.targetFramePos;
    uint8_t* limit = atTarget ? StackAt(ctx, rec->stackPos) : reinterpret_cast<uint8_t*>(f);
    if (shape) VM_ReleaseTemporariesUntil(sp, *shape, limit);
    sp = limit;
    if (atTarget || ctx->depth == 0) break;
    sp = VM_PopFrame(ctx);
    shape = VM_ShapeAtCall(ctx->codeBuffer, ctx->pc);
  }
  if (!isTarget) {
    // This run ends; the loop of the target context resumes once control is back there.
    ctx->aborted = true;
    ctx->pc = ctx->codeLength;
    ctx->instrIndex = ctx->indexMap ? ctx->indexMap[ctx->codeLength / 4] : 0;
    return sp;
  }
  VMFrame* f = ctx->frame;
  sp -= 16;
  RValue* cell = CellAt(sp);
  cell->kind = VALUE_UNDEFINED;
  cell->flags = 0;
  cell->v64 = 0;
  RValue_Assign(cell, &g_Exc.value);
  ctx->args = reinterpret_cast<RValue*>(StackAt(ctx, rec->argsPos));
  ctx->argCount = rec->argCount;
  while (GC_ContainerDepth() > rec->containerDepth) GC_PopContainer();
  ctx->self = rec->self;
  ctx->other = rec->other;
  Array_CurrentOwner() = int64_t(reinterpret_cast<intptr_t>(ctx->self));
  int32_t pc;
  bool drop;
  if (rec->catchOffset != -1) {
    pc = rec->catchOffset;
    rec->catchOffset = -1;
    drop = rec->finallyOffset == -1;
  } else {
    pc = rec->finallyOffset;
    drop = true;
  }
  if (drop) {
    auto** link = reinterpret_cast<TryRecord**>(&f->tryRecords);
    while (*link && *link != rec) link = &(*link)->next;
    if (*link) *link = rec->next;
    MemoryManager::Free(rec);
  }
  ctx->pc = pc;
  ctx->instrIndex = ctx->indexMap[uint32_t(pc) >> 2];
  g_Exc.unwinding = false;
  g_Exc.target = nullptr;
  g_Exc.targetFramePos = -1;
  g_Exc.record = nullptr;
  return sp;
}

// -----------------------------------------------------------------------------------------------
// Built-ins.

void F_TryHook(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue_SetUndefined(&result);
  VMExecContext* ctx = VM_CurrentContext();
  if (!ctx || !ctx->frame || argc < 2) return;
  const int32_t catchOffset = ValueToInt32(&args[0]);
  const int32_t finallyOffset = ValueToInt32(&args[1]);
  // Only a hook called by the code itself knows where its arguments began.
  if (g_VM.callSiteCtx != ctx || !g_VM.callSiteEnd) {
    RuntimeError("@@try_hook@@ must be called directly by script code");
    return;
  }
  const int32_t stackPos = StackPos(ctx, g_VM.callSiteEnd);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(ctx->frame);
  for (int32_t off : {catchOffset, finallyOffset}) {
    if (off != -1 && !VM_IsHandlerTarget(ctx->codeBuffer, off, g_VM.callSiteEnd, base)) {
      RuntimeError("try block handler at %d is not a verified handler of %s", off, VM_RunningName(ctx));
      return;
    }
  }
  auto* r = static_cast<TryRecord*>(MemoryManager::Alloc(sizeof(TryRecord)));
  if (!r) {
    RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n", (unsigned long long)sizeof(TryRecord));
    return;
  }
  r->self = ctx->self;
  r->other = ctx->other;
  r->stackPos = stackPos;
  r->catchOffset = catchOffset;
  r->finallyOffset = finallyOffset;
  r->argCount = ctx->argCount;
  r->argsPos = StackPos(ctx, ctx->args);
  r->containerDepth = GC_ContainerDepth();
  r->next = static_cast<TryRecord*>(ctx->frame->tryRecords);
  ctx->frame->tryRecords = r;
}

void F_TryUnhook(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetUndefined(&result);
  VMExecContext* ctx = VM_CurrentContext();
  if (!ctx || !ctx->frame) return;
  auto* r = static_cast<TryRecord*>(ctx->frame->tryRecords);
  if (!r) return;
  ctx->self = r->self;
  ctx->other = r->other;
  ctx->frame->tryRecords = r->next;
  MemoryManager::Free(r);
}

void F_Throw(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue_SetUndefined(&result);
  RValue u;
  RValue_SetUndefined(&u);
  Exception_Throw(argc > 0 ? &args[0] : &u);
}

void F_FinishCatch(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetUndefined(&result);
  g_Exc.pending = false;
  g_Exc.target = nullptr;
}

void F_FinishFinally(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetUndefined(&result);
  RValue_Assign(&result, &g_Exc.value);
  if (g_Exc.pending) Exception_Throw(&result);
}

void F_ExceptionUnhandledHandler(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RValue_SetUndefined(&result);
  if (argc < 1) {
    RuntimeError("argument needs to be callable");
    return;
  }
  const RValue* f = &args[0];
  RValue fresh;
  RValue_SetUndefined(&fresh);
  const uint32_t k = RValue_GetKind(f);
  const bool isIndex = k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL ||
                       (k == VALUE_REF && (uint64_t(f->v64) >> 32) == uint64_t(kRefScript));
  if (isIndex) {
    const int32_t index = (k == VALUE_REAL || k == VALUE_BOOL) ? TruncToInt32(f->val) : f->v32;
    CMethodObject* m = Method_IsValidIndex(index) ? Method_ForIndex(index, self, other) : nullptr;
    if (!m) {
      RuntimeError("attempting to call invalid function with script index %d", index);
      return;
    }
    SetObject(&fresh, m);
  } else if (k == VALUE_UNDEFINED) {
  } else if (JS_IsCallable(f)) {
    RValue_Assign(&fresh, f);
  } else {
    RuntimeError("argument needs to be callable");
    return;
  }
  if (RValue_GetKind(&fresh) == VALUE_OBJECT && fresh.obj) {
    Global_Object();
    GC_CreateKeepAliveRoot();
    GC_AddKeepAlive(fresh.obj);
  }
  if (RValue_GetKind(&g_Exc.handler) == VALUE_OBJECT && g_Exc.handler.obj) GC_RemoveKeepAlive(g_Exc.handler.obj);
  result = g_Exc.handler;  // ownership moves to the result
  g_Exc.handler = fresh;
}

ExceptionHandlerBarrier::ExceptionHandlerBarrier() : saved_(g_HandlerBarrier) {
  if (g_VM.current) g_HandlerBarrier = g_VM.current;
}

ExceptionHandlerBarrier::~ExceptionHandlerBarrier() { g_HandlerBarrier = static_cast<VMExecContext*>(saved_); }

}  // namespace vm
