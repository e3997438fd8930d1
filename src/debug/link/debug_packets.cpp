// The editor's packets: dispatch, replies, the status report, and the debugger's hold on the game.
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "buffer/buffer.h"
#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "debug/link/debug_link.h"
#include "debug/link/link_state.h"
#include "profile/debugger_events.h"
#include "profile/profiler.h"
#include "input/input_state.h"
#include "input/view_mapping.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "net/debugger_link.h"
#include "net/net_protocol.h"
#include "vm/breakpoints.h"
#include "debug/records/debug_records.h"
#include "buffer/value_record.h"
#include "vm/vm.h"

using dbglink::S;

namespace {

// The request envelope is four 32-bit words, so the command sits at byte 12 and the body starts at
// byte 16. Replies have no 44 word: their size sits at byte 4, the command at byte 8 and the body
// at byte 12.
constexpr int32_t kEnvelopeSize = 16;
constexpr int32_t kRecvBufferSize = 65536;

uint32_t Word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The value passes through a double, which holds every 32-bit integer exactly but not every 64-bit
// one; U64 therefore takes its own route.
void Put(IBuffer* b, int32_t type, double v) {
  RValue cell;
  RValue_SetReal(&cell, v);
  b->Write(type, &cell);
}
void U16(IBuffer* b, uint32_t v) { Put(b, eBuffer_U16, double(v & 0xFFFF)); }
void U32(IBuffer* b, uint32_t v) { Put(b, eBuffer_U32, double(v)); }
void S32(IBuffer* b, int32_t v) { Put(b, eBuffer_S32, double(v)); }
void F32(IBuffer* b, float v) { Put(b, eBuffer_F32, double(v)); }
void U64(IBuffer* b, uint64_t v) { Buffer_WriteUInt64(b, v); }
// The length counts the terminating zero: "abc" is announced as 4.
void Text(IBuffer* b, const char* text) {
  U32(b, uint32_t(std::strlen(text) + 1));
  b->WriteString(text);
}

// Starts over at byte 0 and leaves the size word as 0, because the length is known only once the
// body is written; SendReply fills it in.
void BeginReply(IBuffer* b, uint32_t command) {
  b->Seek(0, 0);
  U32(b, net::kDebuggerSignature);
  U32(b, 0);
  U32(b, command);
}

// Patches the size word and sends the packet whole.
void SendReply(rkSocket* client, IBuffer* b) {
  // The write position, not the buffer's capacity, gives the packet length. It is saved before the
  // seek back to the size word and restored afterwards.
  const int32_t end = b->position;
  b->Seek(0, 4);
  U32(b, uint32_t(end));
  b->Seek(0, end);
  Network_DebugLinkSend(client, b->data, end);
}

// This reply has no command word, so BeginReply does not fit: the image starts at byte 8. A
// 1000-byte image makes a packet of 1008 bytes; with no image a single zero word follows, 12 bytes
// in all.
void SendDebugInfo(rkSocket* client, IBuffer* b) {
  b->Seek(0, 0);
  U32(b, net::kDebuggerSignature);
  U32(b, 0);
  uint32_t size = 0;
  const uint8_t* image = S().services.debugFile ? S().services.debugFile(&size) : nullptr;
  if (image != nullptr && size > 0) {
    b->WriteRaw(eBuffer_U8, image, int32_t(size));
  } else {
    U32(b, 0);
  }
  const int32_t end = b->position;
  b->Seek(0, 4);
  U32(b, uint32_t(end));
  b->Seek(0, end);
  CORE_LOG("Debug_SendRKDebug: packet size %d\n", end);
  Network_DebugLinkSend(client, b->data, end);
}

}  // namespace

void ProcessDebugPacket(rkSocket* client, IBuffer* reply, const uint8_t* packet, int32_t size) {
  // The stream unpacker only hands on whole packets of at least the envelope; be sure anyway.
  if (packet == nullptr || size < kEnvelopeSize || reply == nullptr) return;
  const uint32_t command = Word(packet + 12);
  switch (command) {
    case DbgCmd_Update:
    case DbgCmd_InstanceData:
    case DbgCmd_StructData:
    case DbgCmd_Watches:
    case DbgCmd_GameState:
    case DbgCmd_ArrayData:
    case DbgCmd_DSData:
    case DbgCmd_BufferData:
    case DbgCmd_SetValue:
    case DbgCmd_SurfaceData:
    case DbgCmd_Batch:
      Debug_ProcessReadCommand(command, client, reply, packet, size);
      break;
    case DbgCmd_GameData:
      Debug_SendGameData(client, reply);
      break;
    case DbgCmd_Pause:
      // These steps match Debugger_SetPaused(true), which does not raise the window either.
      Profiler_SetSuspended(true);
      S().paused = true;
      vm::Debugger_ClearStepStart();
      break;
    case DbgCmd_Resume:
      Debugger_SetPaused(false);
      break;
    case DbgCmd_Step:
      // A step without its kind asks for nothing.
      if (size >= kEnvelopeSize + 4) Debugger_Step(int32_t(Word(packet + kEnvelopeSize)));
      break;
    case DbgCmd_SetBreakpoints:
      Debug_SetBreakpoints(packet, size);
      // Set whatever the request held, even an empty list, because the start-up wait looks for the
      // arrival of the breakpoints.
      S().breakpointsReceived = true;
      break;
    case DbgCmd_Restart:
      Debugger_Restart();
      break;
    case DbgCmd_PickedInstance:
      BeginReply(reply, command);
      // A pick that hit nothing is -1 and travels as 0xFFFFFFFF.
      U32(reply, uint32_t(S().pickedInstance));
      SendReply(client, reply);
      break;
    case DbgCmd_Quit:
      Debugger_Quit();
      break;
    case DbgCmd_DebugInfo:
      SendDebugInfo(client, reply);
      break;
    default:
      CORE_LOG("ProcessDebugPacket called with unknown command %d\n", int(command));
      break;
  }
}

void Debugger_SetPaused(bool paused) {
  dbglink::LinkState& s = S();
  // Read before the overwrite, so that the window comes forward just on the change from paused to
  // running; a resume while already running leaves it alone.
  const bool was = s.paused;
  s.paused = paused;
  Profiler_SetSuspended(paused);
  vm::Debugger_ClearStepStart();
  if (!paused && was && s.services.raiseWindow) s.services.raiseWindow();
}

// Changes paused directly, so a step does not raise the window as a resume does.
// Debugger_BreakLoop then sees the step kind and returns true.
void Debugger_Step(int32_t kind) {
  S().paused = false;
  vm::Debugger_SetStep(kind, vm::Debugger_CurrentPosition());
}

void Debugger_Restart() {
  dbglink::LinkState& s = S();
  s.restartRequested = true;
  vm::Debugger_RemoveBreakpoints();
  vm::Debugger_SetRestartPending(true);
  if (s.services.requestRestart) s.services.requestRestart();
  Debugger_LogEvent(2, "Game restarted");
  // Lets go of a game held in Debugger_BreakLoop, which keeps spinning while paused is true and no
  // step is set. It comes last, so the restart is already requested when the loop ends.
  if (s.paused) Debugger_SetPaused(false);
}

bool Debugger_RestartRequested() { return S().restartRequested; }
// Clears both marks that Debugger_Restart set; the breakpoints removed there are not put back.
void Debugger_ClearRestartRequest() {
  S().restartRequested = false;
  vm::Debugger_SetRestartPending(false);
}

void Debugger_Quit() {
  S().quitRequested = true;
  CORE_LOG("Got Debugger quit command\n");
}

bool Debugger_BreakLoop() {
  dbglink::LinkState& s = S();
  s.paused = true;
  s.inBreakLoop = true;
  bool stepped = false;
  // Spins without sleeping, to answer the editor at once.
  for (;;) {
    if (s.server == nullptr) break;
    Debugger_PickInstance();
    s.lastService = Timing_GetTime();
    const bool alive = s.services.pumpMessages == nullptr || s.services.pumpMessages();
    Network_ProcessDebugServer(s.server);
    // The step test must come before the paused test: Debugger_Step clears paused too, so the
    // other order would report a step as a plain resume.
    if (vm::Debugger_StepKind() >= 0) {
      stepped = true;
      break;
    }
    if (!s.paused || !alive) break;
  }
  s.inBreakLoop = false;
  return stepped;
}

void Debugger_PickInstance() {
  dbglink::LinkState& s = S();
  const IncomingMouse& mouse = IO_State().inMouse;
  const bool down = mouse.down[1] != 0;
  // Acts on the press alone: a held button changes nothing, and a release just updates the
  // remembered state.
  if (down == s.pickButtonDown) return;
  s.pickButtonDown = down;
  if (!down) return;
  // Forgets the last pick before the search, so a press over empty space, or with no current room,
  // answers -1.
  s.pickedInstance = -1;
  CRoom* room = Room_Current();
  if (room == nullptr) return;
  int32_t rx = 0, ry = 0;
  View_WindowToRoom(mouse.x, mouse.y, &rx, &ry);
  // The first hit in the active list's order wins where instances overlap.
  for (CInstance* inst : room->active) {
    if (inst == nullptr || (inst->iflags & 0x100003u) != 0) continue;
    if (inst->CollidesWithPoint(float(rx), float(ry), true)) {
      s.pickedInstance = inst->id;
      return;
    }
  }
}

int32_t Debugger_PickedInstance() { return S().pickedInstance; }

void Debug_GetMemoryStats(uint64_t* used, uint64_t* free, uint64_t* peak) {
  const struct mallinfo2 info = mallinfo2();
  const uint64_t busy = uint64_t(info.uordblks) + uint64_t(info.hblkhd);
  // Free bytes kept in the pools still count as allocated to malloc, so they are taken off. With
  // 10,000,000 busy and 1,500,000 pooled, used is 8,500,000; a larger pool figure gives 0 instead
  // of wrapping.
  const uint64_t pooled = MemoryManager::GetFreeBucketBytes() + uint64_t(vm::StackPool_FreeBytes());
  *used = busy > pooled ? busy - pooled : 0;
  *free = pooled;
  *peak = MemoryManager::RaisePeak(*used);
}

uint32_t Debug_MemoryInUseWord(uint64_t used, uint64_t replyBytes) {
  const uint64_t own = replyBytes + kRecvBufferSize + uint64_t(Debugger_CaptureReservedBytes());
  return uint32_t(used - own);  // wraps as the word's low 32 bits do
}

void Debugger_WriteUpdate(const uint8_t* request, int32_t size, IBuffer* b) {
  dbglink::LinkState& s = S();
  // Words missing from a short request count as 0, which leaves the profiler unrequested and frame
  // pacing on. Flags of 3 do the reverse: profiler requested, pacing off.
  const uint32_t echo = size >= 4 ? Word(request) : 0;
  const int32_t flags = size >= 8 ? int32_t(Word(request + 4)) : 0;
  U32(b, s.paused ? 1 : 0);
  U32(b, echo);
  U32(b, uint32_t(s.frameRates.size()));
  for (float f : s.frameRates) F32(b, f);
  S32(b, s.services.framesLastSecond ? s.services.framesLastSecond() : 0);
  // Each Update drains the samples, so the next one carries just those gathered since.
  s.frameRates.clear();
  uint64_t used = 0, free = 0, peak = 0;
  Debug_GetMemoryStats(&used, &free, &peak);
  U32(b, Debug_MemoryInUseWord(used, uint64_t(std::max(b->capacity, 0))));
  U64(b, free);
  std::vector<DebuggerEvent> events = Debugger_TakeEvents();
  U16(b, uint32_t(events.size()));
  for (const DebuggerEvent& e : events) {
    U16(b, uint32_t(e.category));
    Text(b, e.text.c_str());
  }
  DebugSerialise_CapturedOutput(b);
  Profiler_SetRequested((flags & 1) != 0);
  s.framePacing = (flags & 2) == 0;
  Profiler_WriteReport(b);
}

void Profiler_WriteReport(IBuffer* b) {
  ProfilerReport r;
  // Without a report the whole section is this single zero.
  if (!Profiler_TakeReport(&r)) {
    S32(b, 0);
    return;
  }
  S32(b, r.frames);
  F32(b, float(double(r.frameTime) / 1000.0));
  F32(b, float(double(r.stepTime) / 1000.0));
  F32(b, float(double(r.frameToFrame) / 1000.0));
  S32(b, int32_t(r.nodes.size()));
  // The node count is written even when it is 1, but no records follow it then; a reader must not
  // expect one.
  if (r.nodes.size() > 1) {
    for (const ProfilerNode& n : r.nodes) {
      // Repacks the key in decimal: the top four bits count hundred thousands and the low 28 bits
      // are added. Key 0x20000005 becomes 2 * 100000 + 5 = 200005.
      U32(b, (n.key >> 28) * 100000u + (n.key & 0x0FFFFFFFu));
      U32(b, uint32_t(n.calls));
      U32(b, uint32_t(n.total));
      S32(b, n.firstChild);
      S32(b, n.nextSibling);
    }
  }
  U32(b, 0);  // no frame history
}
