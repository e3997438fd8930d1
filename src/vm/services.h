// What the runtime-error handler reads of the subsystems above the VM: the event dispatch's
// current event, object, key, room and time-line names, the shader being compiled, the input
// state, the dialog caption and the runner's quit request. The VM cannot include those folders,
// so each is a seam here: plain state the owner writes, or a hook the owner fills (the instance
// layer, the frame loop and the game life at start), with a harmless default for tests.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

namespace vm {

// Event types of EventState::type besides the object events 0-14.
inline constexpr int32_t kEventRoomCreation = -2;
inline constexpr int32_t kEventShaderCompile = -1;
inline constexpr int32_t kEventTimeline = 100000;

// The event dispatch's current event (written by the dispatch, read by error reports and the
// event_* variables).
struct EventState {
  int32_t type = 0;           // -2 room creation, -1 shader compilation, 100000 time line, 0-14
  int32_t number = 0;         // event number (the time step for time lines)
  int32_t objectIndex = -1;   // event object (the time line's index for time lines)
  int32_t actionIndex = -1;   // the dispatch's action counter
};
EventState& Event_State();

// Script code the engine runs outside any event (a dying struct's dispose method, a call_later or
// time-source callback): while one runs, an error's banner names it ("of <what>:") in place of
// the event the dispatch last wrote, unless the code dispatched an event of its own since.
class EngineCallScope {
 public:
  explicit EngineCallScope(const char* what);
  ~EngineCallScope();
  EngineCallScope(const EngineCallScope&) = delete;
  EngineCallScope& operator=(const EngineCallScope&) = delete;

 private:
  const char* savedWhat_;
  EventState savedAt_;
};

// The shader being compiled while the event type is -1.
struct ShaderCompileState {
  bool fragment = false;      // else a vertex shader
  const char* name = "";
};
ShaderCompileState& Shader_CompileState();

// Hooks the owners fill; null keeps the default.
struct ServiceHooks {
  const char* (*objectName)(int32_t object) = nullptr;     // default "<undefined>"
  const char* (*keyName)(int32_t key) = nullptr;           // default "<unknown>"
  const char* (*creationRoomName)() = nullptr;             // room whose creation code runs
  const char* (*timelineName)(int32_t timeline) = nullptr; // default "<undefined>"
  void (*ioClear)() = nullptr;                             // clears keyboard, mouse and devices
  void (*requestQuit)() = nullptr;                         // pending room -400 and the quit message
};
ServiceHooks& Service_Hooks();

const char* Object_GetName(int32_t object);
const char* Event_KeyName(int32_t key);
void IO_Clear();

// Caption of message boxes and dialogs: "Made with Loomcraft" until the game sets another.
const char* DialogCaption();
void DialogCaption_Set(const char* caption);  // copied; null restores the default

// The pending-room request code (-1 none): the one storage the runner's room commands and the
// instance layer's Room_PendingIndex() share; the quit request writes -400 here when no hook
// takes it.
inline constexpr int32_t kRoomQuit = -400;
int32_t& Runner_PendingRoom();

}  // namespace vm
