// debug_input_record / _save / _playback over the input recorder.
#include "core/log_console.h"
#include "extension/platform/platform_internal.h"
#include "input/input_replay.h"
#include "vm/args.h"

void F_DebugInputRecord(RValue&, void*, void*, int32_t, RValue* args) {
  Replay_StartRecording(vm::GetArgInt32(args, 0));
}

void F_DebugInputSave(RValue&, void*, void*, int32_t, RValue* args) {
  Replay_SaveRecording(vm::GetArgString(args, 0));
}

// The refusals come before the load: a refused playback keeps the random state, the frame count
// and the buffer of what runs now.
void F_DebugInputPlayback(RValue&, void*, void*, int32_t, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  const ReplayState& r = Replay_State();
  if (r.playing) {
    DebugOutputConsole()->Output("Input already playing back\n");
    return;
  }
  if (r.recording) {
    DebugOutputConsole()->Output("Input already recording, can't playback\n");
    return;
  }
  Replay_Playback(name);
}
