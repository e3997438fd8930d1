// Runtime errors: the report, the handler that decorates and throws or shows it, the error
// dialog, the debug printf, the in-memory sink and the state of the services the handler reads.
#include <unistd.h>

#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_hook.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "platform/dialogs/dialogs.h"
#include "vm/breakpoints.h"
#include "vm/code.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/hooks.h"
#include "vm/line_map.h"
#include "vm/services.h"
#include "vm/text_buffer_sink.h"
#include "vm/variables.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace vm {


// ------------------------------------------------------------------------------------------------
// State and hooks of the services above the VM (vm/services.h).

EventState& Event_State() {
  // A function-local static is built on the first call, so the state exists even when another
  // file's static initialiser asks first. Callers get a reference and change it in place, so there
  // is one current event for the whole process.
  static EventState state;
  return state;
}

ShaderCompileState& Shader_CompileState() {
  static ShaderCompileState state;
  return state;
}

ServiceHooks& Service_Hooks() {
  // The owners' side of error reports and services, set at start-up: functions only, the same for
  // every game.
  static ServiceHooks hooks;
  return hooks;
}

// The fallback covers both a hook that is not installed and a hook that returns null. The result
// is never null, which lets the error texts pass it straight to a %s.
const char* Object_GetName(int32_t object) {
  const char* name = Service_Hooks().objectName ? Service_Hooks().objectName(object) : nullptr;
  return name ? name : "<undefined>";
}

// As with Object_GetName, a missing hook and a null answer both end in a printable text, so
// callers need no check.
const char* Event_KeyName(int32_t key) {
  if (Service_Hooks().keyName) {
    if (const char* name = Service_Hooks().keyName(key)) return name;
  }
  return "<unknown>";
}

// Does nothing until the owner has installed its hook, so an error shown early in start-up can
// still call it.
void IO_Clear() {
  if (Service_Hooks().ioClear) Service_Hooks().ioClear();
}

namespace {
std::string& CaptionText() {
  // Only DialogCaption_Set changes it, and nothing in the runner calls that: constant for the process.
  static std::string caption = "Made with Loomcraft";
  return caption;
}
}  // namespace

// The pointer belongs to the static string and may dangle after the next DialogCaption_Set, so use
// it at once or copy it.
const char* DialogCaption() { return CaptionText().c_str(); }
// Null puts the default caption back, because a std::string must not be assigned from a null
// pointer.
void DialogCaption_Set(const char* caption) { CaptionText() = caption ? caption : "Made with Loomcraft"; }

// Holds the room asked for next, with -1 for none. Error_Show writes kRoomQuit here to end the
// game when no requestQuit hook is installed.
int32_t& Runner_PendingRoom() {
  // Put back to none by every game's first room start.
  static int32_t room = -1;
  return room;
}

// ------------------------------------------------------------------------------------------------
// TextBufferSink

TextBufferSink::~TextBufferSink() { MemoryManager::Free(text_); }

// Appends one formatted piece. The text stays zero-terminated after each call, and a single call
// adds at most 16383 characters; the rest of a longer piece is dropped.
void TextBufferSink::Output(const char* format, ...) {
  char piece[16384];
  va_list ap;
  va_start(ap, format);
  piece[0] = 0;
  // vsnprintf returns the length the full text would have had, not what it wrote, so the result is
  // clamped below before it is used as a copy size. A null format counts as an empty piece.
  int n = format ? std::vsnprintf(piece, sizeof piece, format, ap) : 0;
  va_end(ap);
  // A formatting failure leaves the text gathered so far as it was.
  if (n < 0) return;
  if (n >= int(sizeof piece)) n = int(sizeof piece) - 1;
  if (!text_) {
    text_ = static_cast<char*>(MemoryManager::AllocChecked(capacity_));
    text_[0] = 0;
  }
  // The sum is done in 64 bits so it cannot wrap before the comparison. With length_ 1000, n 100
  // and a capacity of 1100, 1102 >= 1100 holds and the buffer grows to 1100 + 100 + 1024 = 2224.
  if (uint64_t(length_) + uint32_t(n) + 2 >= capacity_) {
    capacity_ = capacity_ + uint32_t(n) + 1024;
    text_ = static_cast<char*>(MemoryManager::ReAlloc(text_, capacity_));
  }
  // The extra byte copies the terminator too. length_ does not count it, so the next piece starts
  // on top of it.
  std::memcpy(text_ + length_, piece, size_t(n) + 1);
  length_ += uint32_t(n);
}

// ------------------------------------------------------------------------------------------------
// Error state

namespace {

// One record for the error services. Error_Reset clears only `last`, `shown` and `aborting`; the
// handler, the settings, the presenter and the name map flag stay as they were set.
struct ErrorGlobals {
  RuntimeErrorHandler handler = nullptr;
  ErrorSettings settings;
  // An owned reference, released in Error_Show before a new text takes its place and in
  // Error_Reset.
  RefString* last = nullptr;
  bool shown = false;
  // Set once an error has decided to end the game. From then on Error_Show returns at once, until
  // Error_Reset clears it.
  bool aborting = false;
  bool nameMapReady = false;
  ErrorDialogPresenter presenter = nullptr;
};

ErrorGlobals& G() {
  // Error_Reset clears the error at every start-up, the name map's flag goes with the names and the
  // presenter is installed once.
  static ErrorGlobals g;
  return g;
}

// Errors raised below the VM (allocation failures and the like) take the same road.
void FromCore(const char* text) { RuntimeError("%s", text); }

struct CoreHookInstaller {
  CoreHookInstaller() { Core_SetErrorHandler(&FromCore); }
};

// The static's constructor runs on the first call only, so calling this before every report costs
// little. RuntimeError_RouteCoreErrors, in contrast, sets the hook each time.
void InstallCoreHook() { static CoreHookInstaller once; }

// An installed handler replaces RuntimeError_Handle completely, including its exception and its
// dialog. Either one may return or throw, so callers here must allow for both.
void Report(const char* text) {
  InstallCoreHook();
  if (G().handler) G().handler(text);
  else RuntimeError_Handle(text);
}

}  // namespace

void RuntimeError_RouteCoreErrors() { Core_SetErrorHandler(&FromCore); }

ErrorSettings& Error_Settings() { return G().settings; }
RefString* Error_Last() { return G().last; }
bool Error_Shown() { return G().shown; }
bool Error_Aborting() { return G().aborting; }

// Must run before a new game can show errors again after an aborting one, since Error_Show ignores
// everything while `aborting` is set.
void Error_Reset() {
  RefString_Release(G().last);
  G().last = nullptr;
  G().shown = false;
  G().aborting = false;
  RuntimeError_Occurred() = false;
}

// This flag decides how RuntimeError_Handle ends: true throws a script exception, false shows the
// error and ends the game.
void Error_SetNameMapReady(bool ready) { G().nameMapReady = ready; }
bool Error_NameMapReady() { return G().nameMapReady; }

// Gives back the previous handler so a caller can restore it later. Null selects
// RuntimeError_Handle again.
RuntimeErrorHandler RuntimeError_SetHandler(RuntimeErrorHandler handler) {
  InstallCoreHook();
  RuntimeErrorHandler old = G().handler;
  G().handler = handler;
  return old;
}

// Returns the previous presenter for restoring. With null, ErrorDialog_Show goes to the platform's
// dialog.
ErrorDialogPresenter ErrorDialog_SetPresenter(ErrorDialogPresenter presenter) {
  ErrorDialogPresenter old = G().presenter;
  G().presenter = presenter;
  return old;
}

// This can return to its caller: when errors are suppressed, while an exception unwinds, or when
// the handler itself returns. Code after a call must therefore still leave its data in a valid
// state.
void RuntimeError(const char* format, ...) {
  // While a script's exception unwinds to its handler no script runs: an error the native code on
  // the way raises (a built-in reading the result of a callback that never returned) would only
  // replace the script's own exception.
  if (RuntimeError_Suppressed() || g_Exc.unwinding) {
    RuntimeError_Occurred() = true;
    return;
  }
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  // Messages are cut at 1023 characters, and the buffer is terminated in either case.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Report(buf);
}

// Unlike RuntimeError, this marks the error as occurred on every path and does not check for an
// unwinding exception. It comes back to the caller only when errors are suppressed, after stopping
// the run of a non-null context.
void VMError(VMExecContext* ctx, const char* format, ...) {
  RuntimeError_Occurred() = true;
  if (RuntimeError_Suppressed()) {
    if (ctx) VM_AbortRun(ctx);
    return;
  }
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Report(buf);
  // The VM's own errors are fatal when the handler returns.
  std::exit(-1);
}

void DebugPrintf(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  DebugOutputConsole()->Write(buf);
}

// ------------------------------------------------------------------------------------------------
// The handler

namespace {

// Indexed by the mouse event's number. The null entries are numbers without a name, such as 12 to
// 15, and MouseName turns them into "<unknown>", so a gap must stay in place to keep later names
// aligned.
const char* const kMouseNames[62] = {
    "Left Button", "Right Button", "Middle Button", "No Button", "Left Pressed", "Right Pressed",
    "Middle Pressed", "Left Released", "Right Released", "Middle Released", "Mouse Enter", "Mouse Leave",
    nullptr, nullptr, nullptr, nullptr, "Joystick 1 Left", "Joystick 1 Right", "Joystick 1 Up",
    "Joystick 1 Down", nullptr, "Joystick 1 Button 1", "Joystick 1 Button 2", "Joystick 1 Button 3",
    "Joystick 1 Button 4", "Joystick 1 Button 5", "Joystick 1 Button 6", "Joystick 1 Button 7",
    "Joystick 1 Button 8", nullptr, nullptr, "Joystick 2 Left", "Joystick 2 Right", "Joystick 2 Up",
    "Joystick 2 Down", nullptr, "Joystick 2 Button 1", "Joystick 2 Button 2", "Joystick 2 Button 3",
    "Joystick 2 Button 4", "Joystick 2 Button 5", "Joystick 2 Button 6", "Joystick 2 Button 7",
    "Joystick 2 Button 8", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Glob Left Button",
    "Glob Right Button", "Glob Middle Button", "Glob Left Pressed", "Glob Right Pressed",
    "Glob Middle Pressed", "Glob Left Released", "Glob Right Released", "Glob Middle Released", nullptr,
    "Mouse Wheel Up", "Mouse Wheel Down"};

const char* MouseName(int32_t n) {
  const char* s = n >= 0 && n < 62 ? kMouseNames[n] : nullptr;
  return s ? s : "<unknown>";
}

// The numbered names share one static buffer, so a result is good only until the next call.
// Error_EventText copies it into its own text at once. For example, 13 gives "User Defined 3" and
// 42 gives "Outside View 2".
const char* OtherName(int32_t n) {
  static const char* const kFirst[10] = {"Outside Room", "Intersect Boundary", "Game Start", "Game End",
                                         "Room Start", "Room End", "No More Lives", "Animation End",
                                         "End Of Path", "No More Health"};
  // Scratch for the returned name; holds no game state.
  static char buf[32];
  if (n >= 0 && n < 10) return kFirst[n];
  if (n >= 10 && n <= 25) {
    std::snprintf(buf, sizeof buf, "User Defined %d", n - 10);
    return buf;
  }
  if (n == 30) return "Close Button";
  if (n >= 40 && n <= 47) {
    std::snprintf(buf, sizeof buf, "Outside View %d", n - 40);
    return buf;
  }
  if (n >= 50 && n <= 57) {
    std::snprintf(buf, sizeof buf, "Boundary View %d", n - 50);
    return buf;
  }
  if (n == 58) return "Animation Update";
  return "<unknown>";
}

// Receives the numbers from 60 up of event type 7. Those without a case, such as 64 or 76, read as
// "<unknown>".
const char* AsyncName(int32_t n) {
  switch (n) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 66: return "IAP";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    case 80: return "Audio Playback Ended";
    default: return "<unknown>";
  }
}

struct Position {
  bool hasTable = false;
  // Stays -1 when the code has no line table.
  int32_t line = -1;
  std::string name;       // source name when resolved, else the code's name
  bool fromSource = false;
  std::string lineText;
};

// Turns a code and an instruction offset into a name and a line. Without a line table the result
// keeps the code's own name, line -1 and an empty line text, so callers can print it either way.
Position Resolve(const CCode* code, int32_t offset, const char* codeName) {
  Position p;
  p.name = codeName ? codeName : "";
  if (!code || !code->lineTable || code->lineCount <= 0) return p;
  p.hasTable = true;
  const uint32_t* entry = Code_LineEntry(code, offset);
  const char* source = code->source ? code->source : "";
  // Code_ResolveSourceLine may set this to a string that then has to be freed here, so it is
  // copied into the Position first.
  char* name = nullptr;
  p.line = Code_ResolveSourceLine(entry, source, &name);
  if (name) {
    p.name = name;
    p.fromSource = true;
    StrFree(name);
  }
  p.lineText = Code_SourceLineText(entry, source);
  return p;
}

// Action number from a resolved source name of an object event: its trailing digits.
void TakeAction(const Position& p, int32_t* action) {
  // Only names found through the source table count, and the prefix is exactly 10 characters.
  // "lcl_Object_a_12" gives 12 and "lcl_Object_a" gives 0; a name with another start leaves the
  // action unchanged.
  if (!p.fromSource || p.name.compare(0, 10, "lcl_Object") != 0) return;
  size_t end = p.name.size(), begin = end;
  while (begin > 0 && p.name[begin - 1] >= '0' && p.name[begin - 1] <= '9') --begin;
  *action = begin == end ? 0 : std::atoi(p.name.c_str() + begin);
}

std::string Copy(const TextBufferSink& sink) { return sink.GetText(); }

}  // namespace

// Builds the event's description for the default branch of RuntimeError_Handle. The local buffer
// is copied into the returned string, and names too long for its 512 bytes are cut.
std::string Error_EventText(int32_t type, int32_t number) {
  char buf[512];
  switch (type) {
    case 0: return "Create Event";
    case 1: return "Destroy Event";
    case 2: std::snprintf(buf, sizeof buf, "Alarm Event for alarm %d", number); break;
    case 3: std::snprintf(buf, sizeof buf, " Step Event%d", number); break;
    case 4: std::snprintf(buf, sizeof buf, " Step Event%s", Object_GetName(number)); break;
    case 5: std::snprintf(buf, sizeof buf, "%s%s%s", "Keyboard Event for ", Event_KeyName(number), " Key"); break;
    case 6: std::snprintf(buf, sizeof buf, "%s%s", "Mouse Event for ", MouseName(number)); break;
    case 7:
      // Type 7 carries two families of numbers: below 60 the ordinary ones, from 60 the
      // asynchronous ones.
      if (number < 60) std::snprintf(buf, sizeof buf, "%s%s", "Other Event: ", OtherName(number));
      else std::snprintf(buf, sizeof buf, "Async Event: %s", AsyncName(number));
      break;
    case 8: return "Draw Event";
    case 9: std::snprintf(buf, sizeof buf, "%s%s%s", "Key Press Event for ", Event_KeyName(number), " Key"); break;
    case 10: std::snprintf(buf, sizeof buf, "%s%s%s", "Key Release Event for ", Event_KeyName(number), " Key"); break;
    case 14: return "PreCreate Event";
    default: return "<Unknown Event>";
  }
  return buf;
}

namespace {
// Describes the engine operation in progress, so an error raised inside it can name that operation
// instead of the event's object.
struct EngineCall {
  const char* what = nullptr;
  EventState at;  // the event state when it began
};
EngineCall& RunningEngineCall() {
  static EngineCall call;
  return call;
}
// Tells whether the engine call's event is still the current one. If the call has started another
// event, the two differ and the error is reported against that inner event.
bool SameEvent(const EventState& a, const EventState& b) {
  return a.type == b.type && a.number == b.number && a.objectIndex == b.objectIndex && a.actionIndex == b.actionIndex;
}
}  // namespace

// Scopes nest: each keeps the outer call's values and its destructor puts them back, also when an
// exception leaves the scope. Only the pointer `what` is stored, so the text must outlive the
// scope.
EngineCallScope::EngineCallScope(const char* what)
    : savedWhat_(RunningEngineCall().what), savedAt_(RunningEngineCall().at) {
  RunningEngineCall().what = what;
  RunningEngineCall().at = Event_State();
}

EngineCallScope::~EngineCallScope() {
  RunningEngineCall().what = savedWhat_;
  RunningEngineCall().at = savedAt_;
}

// Adds the place, the call stack and the event to the text, then either throws it as a script
// exception or shows it as fatal. Callers that hold resources must expect the throw.
void RuntimeError_Handle(const char* text) {
  if (!text) text = "";
  VMExecContext* ctx = VM_CurrentContext();
  const EventState& ev = Event_State();

  // 1. Where the current context is.
  Position here;
  // Without a running context the position stays empty, which later gives the script name
  // "unknown" and an empty stack.
  if (ctx) here = Resolve(ctx->code, ctx->instrOffset, VM_RunningName(ctx));
  const std::string scriptName = here.name;

  // 2, 3. Action number and call stack, from the current context outwards.
  int32_t action = ev.actionIndex + 1;
  std::vector<std::string> stack;
  for (VMExecContext* c = ctx; c; c = c->parent) {
    const Position cp = c == ctx ? here : Resolve(c->code, c->instrOffset, VM_RunningName(c));
    // The walk goes outwards and each matching name overwrites the number, so the outermost object
    // event decides the action reported.
    TakeAction(cp, &action);
    {
      TextBufferSink sink;
      sink.Output("%s (line %d)", cp.name.c_str(), cp.hasTable ? cp.line : -1);
      stack.push_back(Copy(sink));
    }
    // Script frames from the innermost outwards; the base frame of the run ends the walk.
    const VMFrame* f = c->frame;
    // Two things bound the walk: a frame without a saved code buffer, and the guard, which stops a
    // damaged chain from looping forever.
    for (int guard = 0; f && f->savedCodeBuffer && guard < 100000; ++guard) {
      const CCode* code = f->savedCode;
      const char* name = code && code->name ? code->name : "";
      TextBufferSink sink;
      if (code && code->lineTable && code->lineCount > 0) {
        // The saved code and position belong to the caller this frame will return to, so each
        // frame describes the function one level further out.
        const Position fp = Resolve(code, f->savedPc, name);
        TakeAction(fp, &action);
        sink.Output("%s (line %d) - %s", fp.name.c_str(), fp.line, fp.lineText.c_str());
      } else {
        sink.Output("%s", name);
      }
      stack.push_back(Copy(sink));
      // An offset of zero means there is no calling frame, so this is tested before Frame_Caller
      // is used.
      if (!f->savedFrameOff) break;
      f = Frame_Caller(f);
    }
  }

  // 4. Main text by the current event type.
  std::string main;
  const EngineCall& call = RunningEngineCall();
  {
    TextBufferSink sink;
    // An engine call takes precedence over the event type, but only while the event it began in is
    // still current.
    if (call.what && SameEvent(call.at, ev)) {
      sink.Output("%sERROR in action number %d\nof %s:\n%s", "", action, call.what, text);
    } else switch (ev.type) {
      case kEventRoomCreation: {
        const char* room = Service_Hooks().creationRoomName ? Service_Hooks().creationRoomName() : nullptr;
        sink.Output("%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "", room ? room : "<undefined>", text);
        break;
      }
      case kEventShaderCompile: {
        const ShaderCompileState& sh = Shader_CompileState();
        const char* prefix = sh.fragment ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                         : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ";
        sink.Output("%s%s\n\n\n%s\n", prefix, sh.name ? sh.name : "", text);
        break;
      }
      case kEventTimeline: {
        const char* tl = Service_Hooks().timelineName ? Service_Hooks().timelineName(ev.objectIndex) : nullptr;
        sink.Output("%sERROR in action number %d\nat time step%d of time line %s:\n%s", "", action, ev.number,
                    tl ? tl : "<undefined>", text);
        break;
      }
      default: {
        const std::string event = Error_EventText(ev.type, ev.number);
        sink.Output("%sERROR in action number %d\nof %s for object %s:\n%s", "", action, event.c_str(),
                    Object_GetName(ev.objectIndex), text);
        break;
      }
    }
    main = sink.GetText();
    if (main.size() > 32767) main.resize(32767);
  }

  // 5. Long text.
  TextBufferSink longText;
  longText.Output("%s\n", main.c_str());
  if (ctx) {
    if (here.hasTable) longText.Output(" at %s (line %d) - %s\n", scriptName.c_str(), here.line, here.lineText.c_str());
    else longText.Output("at %s\n", VM_RunningName(ctx));
  }

  // 6. Once the game's code is loaded: a script exception.
  if (G().nameMapReady) {
    // The extra slot keeps the size above zero when the stack is empty, where malloc(0) could
    // return null.
    auto** frames = static_cast<char**>(std::malloc(sizeof(char*) * (stack.size() + 1)));
    int32_t count = 0;
    for (const std::string& line : stack) frames[count++] = StrDup(line.c_str());
    RValue value;
    RValue_SetUndefined(&value);
    // An error raised outside any run has no instance, so the global object stands in for self and
    // other.
    void* self = ctx ? ctx->self : Global_Object();
    void* other = ctx ? ctx->other : Global_Object();
    Exception_Create(&value, self, other, text, longText.GetText(), !scriptName.empty() ? scriptName.c_str() : "unknown",
                     here.hasTable ? here.line : 0, frames, count);
    // The value is released before the throw, since no statement after the throw would run.
    RKLCLException e(&value);
    RValue_Free(&value);
    throw e;
  }
  // 7. Before it: shown, and the game ends.
  Error_Show(longText.GetText(), true);
}

// ------------------------------------------------------------------------------------------------
// Showing

namespace {
// A break with no debugger attached would only kill the game.
bool TracerAttached() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[128];
  long pid = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "TracerPid: %ld", &pid) == 1) break;
  std::fclose(f);
  return pid != 0;
}
}  // namespace

// Shows and records an error, and with `abort` ends the game. When a dialog is allowed and the
// error is not fatal, the user's answer decides whether it becomes so.
void Error_Show(const char* text, bool abort) {
  ErrorGlobals& g = G();
  if (g.aborting) return;
  if (!text) text = "";
  if (g.settings.alwaysAbort) abort = true;
  if (!g.settings.headless && g.settings.dialogs) {
    if (g.settings.breakOnError && TracerAttached()) std::raise(SIGTRAP);
    // The dialog's answer is ignored here, because a fatal error ends the game whatever was
    // chosen.
    if (abort) ErrorDialog_Show(text, false);
    else abort = ErrorDialog_Show(text, true);
  }
  IO_Clear();
  RefString_Release(g.last);
  g.last = RefString_New(text);
  // Suppression silences only this console line; the text is still kept as the last error and
  // `shown` is still set.
  if (!RuntimeError_Suppressed()) OutputConsole()->Output("ERROR!!! :: %s\n", text);
  g.shown = true;
  if (abort) {
    // Set before the quit is requested, so an error shown while the hook runs returns at the top
    // instead of opening another dialog.
    g.aborting = true;
    if (Service_Hooks().requestQuit) Service_Hooks().requestQuit();
    else Runner_PendingRoom() = kRoomQuit;
  }
}

std::string ErrorDialog_FormatText(const char* text) {
  if (!text) text = "";
  // A cap that grows with the input, needed because tabs and line breaks expand. For 100 tabs the
  // limit is (100 + 128) * 2 = 456, while the output would be 47 + 700 = 747 characters, so it is
  // cut to 455.
  const size_t limit = (std::strlen(text) + 128) * 2;
  std::string out = "\r\n" + std::string(43, '_') + "\r\n";
  for (const char* p = text; *p; ++p) {
    if (*p == '\r' || *p == '\n') {
      out += "\r\n";
      // Looking at p[1] stays inside the string, since at worst it is the terminator. Three LFs in
      // a row give two breaks: the first two pair up and the third stands alone.
      if (p[1] == '\r' || p[1] == '\n') ++p;  // CR LF, LF CR and LF LF are one break
    } else if (*p == '\t') {
      out += "       ";
    } else {
      out += *p;
    }
  }
  if (out.size() > limit - 1) out.resize(limit - 1);
  return out;
}

// Returns true only when the game should end. There are three routes, tried in order: a connected
// debugger, an installed presenter, then the platform's dialog.
bool ErrorDialog_Show(const char* text, bool canContinue) {
  // A connected debugger stops here instead of the dialog, with the error as the reason.
  DebuggerHooks& dbg = Debugger_Hooks();
  if (dbg.connected && dbg.breakLoop) {
    g_DebugStepKind = -1;
    // The error and the stopped flag are set before the loop is entered, so they are already in
    // place when it starts.
    Debugger_SetPendingError(text);
    dbg.stopped = true;
    dbg.breakLoop();
    // False means the dialog asks for no abort. Error_Show still ends the game for a fatal error,
    // because it ignores this result there.
    return false;
  }
  const std::string shown = ErrorDialog_FormatText(text);
  // The presenter gets a pointer into a local string, so it must copy the text if it needs it
  // after returning.
  if (G().presenter) return G().presenter(shown.c_str(), canContinue);
  // A native debugger gets no break (no portable trap).
  if (Dialog_DisplayNamed()) {
    // Waits about 0.2 seconds in two steps and runs the pump hook, if installed, after each,
    // before the dialog opens.
    for (int i = 0; i < 2; ++i) {
      usleep(100000);
      if (VM_Hooks().pump) VM_Hooks().pump();
    }
  }
  // The fallback handed to the dialog follows the kind of error: one that allows continuing is
  // ignored, a fatal one aborts.
  const DialogAnswer fallback = canContinue ? DialogAnswer::Ignore : DialogAnswer::Abort;
  return Dialog_ShowError("Code Error", shown.c_str(), canContinue, fallback) == DialogAnswer::Abort;
}

}  // namespace vm
