// The "Sound.." built-ins: argument conversion, one facade operation each, and the result written
// with the kind scripts rely on. Every argument is converted before the facade guard, so a wrong
// kind is reported even while audio is off; a refused or failed operation gives the built-in's
// refusal default in the same kind as a success.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "audio/frontend/frontend_internal.h"
#include "audio/frontend/sound_builtins.h"
#include "core/log_console.h"
#include "ds/ds.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

namespace {

using vm::GetArgBool;
using vm::GetArgFloat;
using vm::GetArgInt32;
using vm::GetArgReal;
using vm::GetArgUInt32;
using vm::SetReal;
using vm::SetRef;
using vm::SetBool;

// ---- result cells (the VM hands in an undefined cell)

void Int(RValue& r, int32_t i) {
  // The wide member is zeroed before the 32-bit one is written, so no stale upper bits stay beside
  // the value when something later looks at the whole cell.
  r.v64 = 0;
  r.v32 = i;
  r.flags = 0;
  r.kind = VALUE_INT32;
}
void Text(RValue& r, const char* text) { SetValueString(&r, text); }
// A struct result; undefined when the facade made none, so scripts can test for it.
void Object(RValue& r, CScriptObject* o) {
  if (o == nullptr) return RValue_SetUndefined(&r);
  r.obj = o;
  r.flags = 0;
  r.kind = VALUE_OBJECT;
}
template <class T>
void Array(RValue& r, const std::vector<T>& items, bool asInt32) {
  // The array is made before the loop, so an empty list gives the script an empty array and not an
  // undefined result.
  vm::Array_MakeEmpty(&r);
  for (size_t i = 0; i < items.size(); ++i) {
    RValue v;
    // The caller picks the element kind: audio_group_get_assets asks for int32 elements, while
    // audio_bus_get_emitters gets reals. Scripts can see the difference, so keep each caller's
    // flag as it is.
    if (asInt32) Int(v, int32_t(items[i]));
    else RValue_SetReal(&v, double(items[i]));
    vm::Array_SetElementValue(&r, &v, nullptr, int32_t(i));
  }
}

// Tells whether optional argument n was really given. The count is tested first, so the cell is
// not read when n lies past the end of args. An explicit undefined counts as not given, which lets
// a script skip one optional argument and still pass a later one.
bool Defined(int32_t argc, const RValue* args, int n) {
  return n < argc && RValue_GetKind(&args[n]) != VALUE_UNDEFINED;
}

// The sound of the play family: references of another type, undefined and structs are errors.
int32_t PlaySound(RValue* args, int n) { return vm::GetArgRef(args, n, vm::kRefSound, false); }

// The struct behind an argument, or null after the error naming the built-in and argument.
CScriptObject* StructArg(RValue* args, int n) {
  // The cell is read without a look at the argument count, so the caller has to know that argument
  // n exists. audio_effect_create tests argc >= 2 before it asks for argument 1.
  const RValue* v = &args[n];
  if (RValue_GetKind(v) == VALUE_OBJECT && v->obj != nullptr) return v->obj;
  // The current built-in may be null, and the message then says "audio" in place of a name.
  // Arguments are numbered from one in the text, so index 1 is reported as argument 2.
  const vm::BuiltinFunction* f = vm::Builtin_Current();
  vm::RuntimeError("%s argument %d incorrect type (%s) expecting a Struct", f ? f->name : "audio", n + 1,
                   vm::KindName(v));
  return nullptr;
}

// Returns the bus behind argument n, or null after raising an error. Callers test for null before
// they touch the engine, so a wrong argument changes no bus and no emitter.
CAudioBus* BusArg(RValue* args, int n) {
  const RValue* v = &args[n];
  // The object's own kind tag is compared before the downcast. A plain struct also has
  // VALUE_OBJECT as its value kind, so without this test it would be cast to a CAudioBus that it
  // is not.
  if (RValue_GetKind(v) == VALUE_OBJECT && v->obj != nullptr && v->obj->objectKind == OBJECT_KIND_AUDIO_BUS)
    return static_cast<CAudioBus*>(v->obj);
  const vm::BuiltinFunction* f = vm::Builtin_Current();
  vm::RuntimeError("%s argument %d incorrect type (%s) expecting a Struct.AudioBus", f ? f->name : "audio", n + 1,
                   vm::KindName(v));
  return nullptr;
}

// The argument count check for the built-ins registered with a count of -1, which have to look at
// argc themselves. It must come before the first read of args. The caller passes the script name,
// and a minimum of 1 gives "at least 1 argument" without the plural ending.
bool MinimumMet(int32_t argc, int32_t minimum, const char* name) {
  if (argc >= minimum) return true;
  vm::RuntimeError("%s requires at least %d argument%s", name, minimum, minimum == 1 ? "" : "s");
  return false;
}

// The optional tail (gain, offset, pitch, listener mask) counts only when 1 to 4 of it are given.
void ReadOptional(AudioPlayDesc* d, int32_t argc, RValue* args, int32_t minimum) {
  // With a minimum of 3, an argc of 4 to 7 is read. At 3 there is no tail, and at 8 the whole tail
  // is ignored, gain included, so the defaults stay in force.
  if (argc < minimum + 1 || argc > minimum + 4) return;
  // Each field is written only when its argument is defined, so play(sound, priority, loop,
  // undefined, 2) keeps the default gain and sets the offset to 2. The same limits are used for
  // the struct form in AudioPlay_FromStruct.
  if (Defined(argc, args, minimum)) d->gain = AudioPlay_LimitGain(GetArgReal(args, minimum));
  if (Defined(argc, args, minimum + 1)) d->offset = AudioPlay_LimitOffset(GetArgReal(args, minimum + 1));
  if (Defined(argc, args, minimum + 2)) d->pitch = AudioPlay_LimitPitch(GetArgReal(args, minimum + 2));
  // A mask given here replaces the one copied from the emitter, which is why AudioPlay_FromArgs
  // calls this function after TakeEmitterMask.
  if (Defined(argc, args, minimum + 3)) d->listenerMask = GetArgUInt32(args, minimum + 3);
}

// ---- playback

void F_AudioPlaySound(RValue& r, void*, void*, int32_t argc, RValue* args) {
  AudioPlayDesc d;
  // With too few arguments the error has been raised and the result cell stays undefined, as the
  // VM handed it in. Otherwise AudioPlay_FromArgs has filled the whole description, and the facade
  // sees only that.
  if (!AudioPlay_FromArgs(AudioPlayForm::Plain, argc, args, &d)) return;
  SetReal(r, Audio_SoundPlay(d));
}
void F_AudioPlaySoundOn(RValue& r, void*, void*, int32_t argc, RValue* args) {
  AudioPlayDesc d;
  if (!AudioPlay_FromArgs(AudioPlayForm::OnEmitter, argc, args, &d)) return;
  SetReal(r, Audio_SoundPlay(d));
}
void F_AudioPlaySoundAt(RValue& r, void*, void*, int32_t argc, RValue* args) {
  AudioPlayDesc d;
  if (!AudioPlay_FromArgs(AudioPlayForm::At, argc, args, &d)) return;
  SetReal(r, Audio_SoundPlay(d));
}
void F_AudioPlaySoundExt(RValue& r, void*, void*, int32_t, RValue* args) {
  // The table registers this built-in with exactly one argument, so args[0] is read without a look
  // at argc. The null test matters because AudioPlay_FromStruct looks up members on the object
  // straight away.
  if (RValue_GetKind(&args[0]) != VALUE_OBJECT || args[0].obj == nullptr) {
    vm::RuntimeError("Error: audio_play_sound_ext -> argument must be a struct");
    return;
  }
  AudioPlayDesc d;
  AudioPlay_FromStruct(args[0].obj, &d);
  SetReal(r, Audio_SoundPlay(d));
}

void F_AudioStopSound(RValue&, void*, void*, int32_t, RValue* a) { Audio_SoundStop(GetArgInt32(a, 0)); }
void F_AudioPauseSound(RValue&, void*, void*, int32_t, RValue* a) { Audio_SoundPause(GetArgInt32(a, 0)); }
void F_AudioResumeSound(RValue&, void*, void*, int32_t, RValue* a) { Audio_SoundResume(GetArgInt32(a, 0)); }
void F_AudioPauseAll(RValue&, void*, void*, int32_t, RValue*) { Audio_SoundPauseAll(); }
void F_AudioResumeAll(RValue&, void*, void*, int32_t, RValue*) { Audio_SoundResumeAll(); }
void F_AudioStopAll(RValue&, void*, void*, int32_t, RValue*) { Audio_SoundStopAll(false); }
// Answers with a real 1 or 0, not a bool, as do the paused, exists and playable tests that follow.
// The sync group tests further down give a bool. Scripts rely on the kind, so the two styles
// should not be merged.
void F_AudioIsPlaying(RValue& r, void*, void*, int32_t, RValue* a) {
  SetReal(r, Audio_SoundIsPlaying(GetArgInt32(a, 0)) ? 1 : 0);
}
void F_AudioIsPaused(RValue& r, void*, void*, int32_t, RValue* a) {
  SetReal(r, Audio_SoundIsPaused(GetArgInt32(a, 0)) ? 1 : 0);
}
void F_AudioExists(RValue& r, void*, void*, int32_t, RValue* a) {
  // This argument is read as a sound reference, while audio_sound_is_playable below reads a plain
  // int32. Both then ask the same Audio_SoundExists, so the two built-ins differ only in how they
  // convert their argument.
  SetReal(r, Audio_SoundExists(vm::GetArgRef(a, 0, vm::kRefSound, true)) ? 1 : 0);
}
void F_AudioSoundIsPlayable(RValue& r, void*, void*, int32_t, RValue* a) {
  SetReal(r, Audio_SoundExists(GetArgInt32(a, 0)) ? 1 : 0);
}
void F_AudioGetType(RValue& r, void*, void*, int32_t, RValue* a) { SetReal(r, Audio_SoundGetType(GetArgInt32(a, 0))); }

void F_AudioSoundGain(RValue&, void*, void*, int32_t, RValue* a) {
  // The arguments are converted into locals one statement at a time. C++ does not fix the order in
  // which the arguments of one call are evaluated, so with two bad arguments a single nested call
  // could report either one first. The other multi-argument built-ins keep the same pattern.
  const int32_t id = GetArgInt32(a, 0);
  const float gain = GetArgFloat(a, 1);
  const int32_t ms = GetArgInt32(a, 2);
  Audio_SoundSetGain(id, gain, uint32_t(ms));
}
void F_AudioSoundGetGain(RValue& r, void*, void*, int32_t, RValue* a) { SetReal(r, Audio_SoundGetGain(GetArgInt32(a, 0))); }
void F_AudioSoundPitch(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgInt32(a, 0);
  Audio_SoundSetPitch(id, GetArgFloat(a, 1));
}
void F_AudioSoundGetPitch(RValue& r, void*, void*, int32_t, RValue* a) {
  SetReal(r, Audio_SoundGetPitch(GetArgInt32(a, 0)));
}
void F_AudioSoundLength(RValue& r, void*, void*, int32_t, RValue* a) {
  SetReal(r, Audio_SoundGetDuration(GetArgInt32(a, 0)));
}
void F_AudioGetName(RValue& r, void*, void*, int32_t, RValue* a) { Text(r, Audio_SoundGetName(GetArgInt32(a, 0))); }
void F_AudioSoundGetAsset(RValue& r, void*, void*, int32_t, RValue* a) {
  const int32_t asset = Audio_SoundGetIdFromVoice(GetArgInt32(a, 0));
  // When the facade answers -1 the cell is not written and the script gets undefined, not a sound
  // reference holding -1.
  if (asset != -1) SetRef(r, vm::kRefSound, asset);
}
void F_AudioSoundSetTrackPosition(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgInt32(a, 0);
  Audio_SoundSetPlaybackPosition(id, GetArgFloat(a, 1));
}
void F_AudioSoundGetTrackPosition(RValue& r, void*, void*, int32_t, RValue* a) {
  SetReal(r, Audio_SoundGetPlaybackPosition(GetArgInt32(a, 0)));
}
void F_AudioSoundLoop(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgInt32(a, 0);
  Audio_LoopSetState(id, GetArgBool(a, 1));
}
void F_AudioSoundGetLoop(RValue& r, void*, void*, int32_t, RValue* a) { SetBool(r, Audio_LoopGetState(GetArgInt32(a, 0))); }
void F_AudioSoundLoopStart(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgInt32(a, 0);
  Audio_LoopSetStart(id, GetArgReal(a, 1));
}
void F_AudioSoundGetLoopStart(RValue& r, void*, void*, int32_t, RValue* a) {
  SetReal(r, Audio_LoopGetStart(GetArgInt32(a, 0)));
}
void F_AudioSoundLoopEnd(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgInt32(a, 0);
  Audio_LoopSetEnd(id, GetArgReal(a, 1));
}
void F_AudioSoundGetLoopEnd(RValue& r, void*, void*, int32_t, RValue* a) { SetReal(r, Audio_LoopGetEnd(GetArgInt32(a, 0))); }
void F_AudioSoundGetListenerMask(RValue& r, void*, void*, int32_t, RValue* a) {
  // The mask keeps its 32 bits but goes out as a signed int32, so a mask with only bit 31 set,
  // 0x80000000, reads as -2147483648 in a script.
  Int(r, int32_t(Audio_SoundGetListenerMask(GetArgInt32(a, 0))));
}
void F_AudioSoundSetListenerMask(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgInt32(a, 0);
  Audio_SoundSetListenerMask(id, GetArgUInt32(a, 1));
}

// ---- emitters

void F_AudioEmitterCreate(RValue& r, void*, void*, int32_t, RValue*) { Int(r, Audio_EmitterCreate()); }
void F_AudioEmitterFree(RValue&, void*, void*, int32_t, RValue* a) { Audio_EmitterFree(GetArgInt32(a, 0)); }
void F_AudioEmitterExists(RValue& r, void*, void*, int32_t, RValue* a) { SetBool(r, Audio_EmitterExists(GetArgInt32(a, 0))); }
// One body serves three table rows. The template argument is the component index, so the rows
// ending in x, y and z use 0, 1 and 2. The velocity getter below is built the same way.
template <int C>
void F_AudioEmitterGetPos(RValue& r, void*, void*, int32_t, RValue* a) {
  SetReal(r, Audio_EmitterGetPosition(GetArgInt32(a, 0))[C]);
}
template <int C>
void F_AudioEmitterGetVel(RValue& r, void*, void*, int32_t, RValue* a) {
  SetReal(r, Audio_EmitterGetVelocity(GetArgInt32(a, 0))[C]);
}
void F_AudioEmitterPosition(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t e = GetArgInt32(a, 0);
  // Initialisers in one declaration run from left to right, so x is converted and reported before
  // y, and y before z. The same holds for the other declarations of this shape.
  const double x = GetArgReal(a, 1), y = GetArgReal(a, 2), z = GetArgReal(a, 3);
  Audio_EmitterSetPosition(e, x, y, z);
}
void F_AudioEmitterVelocity(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t e = GetArgInt32(a, 0);
  const double x = GetArgReal(a, 1), y = GetArgReal(a, 2), z = GetArgReal(a, 3);
  Audio_EmitterSetVelocity(e, x, y, z);
}
void F_AudioEmitterFalloff(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t e = GetArgInt32(a, 0);
  const double ref = GetArgReal(a, 1), max = GetArgReal(a, 2), factor = GetArgReal(a, 3);
  Audio_EmitterSetFalloff(e, ref, max, factor);
}
void F_AudioEmitterGetGain(RValue& r, void*, void*, int32_t, RValue* a) { SetReal(r, Audio_EmitterGetGain(GetArgInt32(a, 0))); }
void F_AudioEmitterGain(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t e = GetArgInt32(a, 0);
  Audio_EmitterSetGain(e, GetArgReal(a, 1));
}
void F_AudioEmitterGetPitch(RValue& r, void*, void*, int32_t, RValue* a) {
  SetReal(r, Audio_EmitterGetPitch(GetArgInt32(a, 0)));
}
void F_AudioEmitterPitch(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t e = GetArgInt32(a, 0);
  Audio_EmitterSetPitch(e, GetArgReal(a, 1));
}
void F_AudioEmitterGetListenerMask(RValue& r, void*, void*, int32_t, RValue* a) {
  Int(r, int32_t(Audio_EmitterGetListenerMask(GetArgInt32(a, 0))));
}
void F_AudioEmitterSetListenerMask(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t e = GetArgInt32(a, 0);
  Audio_EmitterSetListenerMask(e, GetArgUInt32(a, 1));
}
void F_AudioEmitterGetBus(RValue& r, void*, void*, int32_t, RValue* a) { Object(r, Audio_EmitterGetBus(GetArgInt32(a, 0))); }
void F_AudioEmitterBus(RValue& r, void*, void*, int32_t, RValue* a) {
  const int32_t e = GetArgInt32(a, 0);
  // The emitter id is converted first and the bus second. If the second argument is no bus, the
  // emitter keeps the one it has. Either way the result is set to undefined.
  if (CAudioBus* bus = BusArg(a, 1)) Audio_EmitterSetBus(e, bus);
  RValue_SetUndefined(&r);
}

// ---- listener

void F_AudioListenerPosition(RValue&, void*, void*, int32_t, RValue* a) {
  // The forms without a listener argument act on listener 0, so their coordinates start at
  // argument 0. The audio_listener_set_ forms below take the listener first, which moves each
  // coordinate up by one.
  const double x = GetArgReal(a, 0), y = GetArgReal(a, 1), z = GetArgReal(a, 2);
  Audio_ListenerSetPosition(0, x, y, z);
}
void F_AudioListenerVelocity(RValue&, void*, void*, int32_t, RValue* a) {
  const double x = GetArgReal(a, 0), y = GetArgReal(a, 1), z = GetArgReal(a, 2);
  Audio_ListenerSetVelocity(0, x, y, z);
}
void F_AudioListenerOrientation(RValue&, void*, void*, int32_t, RValue* a) {
  double v[6];
  // Six reals are read in order into one array and handed on in that same order. The table
  // registers this built-in with six arguments, which is what makes the fixed loop bound valid.
  for (int i = 0; i < 6; ++i) v[i] = GetArgReal(a, i);
  Audio_ListenerSetOrientation(0, v[0], v[1], v[2], v[3], v[4], v[5]);
}
void F_AudioListenerSetPosition(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t l = GetArgInt32(a, 0);
  const double x = GetArgReal(a, 1), y = GetArgReal(a, 2), z = GetArgReal(a, 3);
  Audio_ListenerSetPosition(l, x, y, z);
}
void F_AudioListenerSetVelocity(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t l = GetArgInt32(a, 0);
  const double x = GetArgReal(a, 1), y = GetArgReal(a, 2), z = GetArgReal(a, 3);
  Audio_ListenerSetVelocity(l, x, y, z);
}
void F_AudioListenerSetOrientation(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t l = GetArgInt32(a, 0);
  double v[6];
  // Argument 0 is the listener, so v[0] comes from argument 1 and v[5] from argument 6. That is
  // seven arguments in all, matching the count in the table.
  for (int i = 0; i < 6; ++i) v[i] = GetArgReal(a, i + 1);
  Audio_ListenerSetOrientation(l, v[0], v[1], v[2], v[3], v[4], v[5]);
}
void F_AudioListenerGetData(RValue& r, void*, void*, int32_t, RValue* a) { Int(r, Audio_ListenerGetData(GetArgInt32(a, 0))); }
void F_AudioMasterGain(RValue&, void*, void*, int32_t, RValue* a) { Audio_ListenerSetGain(0, float(GetArgReal(a, 0))); }
void F_AudioSetMasterGain(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t l = GetArgInt32(a, 0);
  Audio_ListenerSetGain(l, float(GetArgReal(a, 1)));
}
void F_AudioGetMasterGain(RValue& r, void*, void*, int32_t, RValue* a) { SetReal(r, Audio_ListenerGetGain(GetArgInt32(a, 0))); }
void F_AudioGetListenerMask(RValue& r, void*, void*, int32_t, RValue*) { Int(r, int32_t(Audio_ListenerGetGlobalMask())); }
void F_AudioSetListenerMask(RValue&, void*, void*, int32_t, RValue* a) { Audio_ListenerSetGlobalMask(GetArgUInt32(a, 0)); }
void F_AudioGetListenerInfo(RValue& r, void*, void*, int32_t, RValue* a) { SetReal(r, Audio_ListenerGetInfo(GetArgInt32(a, 0))); }
void F_AudioGetListenerCount(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, Audio_ListenerGetCount()); }
void F_AudioFalloffSetModel(RValue&, void*, void*, int32_t, RValue* a) {
  Audio_EngineSetFalloffModel(uint32_t(GetArgInt32(a, 0)));
}

// ---- groups

void F_AudioGroupLoad(RValue& r, void*, void*, int32_t, RValue* a) { SetBool(r, Audio_GroupLoad(GetArgInt32(a, 0))); }
void F_AudioGroupUnload(RValue& r, void*, void*, int32_t, RValue* a) { SetBool(r, Audio_GroupUnload(GetArgInt32(a, 0))); }
void F_AudioGroupIsLoaded(RValue& r, void*, void*, int32_t, RValue* a) { SetBool(r, Audio_GroupIsLoaded(GetArgInt32(a, 0))); }
void F_AudioGroupLoadProgress(RValue& r, void*, void*, int32_t, RValue* a) {
  SetReal(r, Audio_GroupGetLoadProgress(GetArgInt32(a, 0)));
}
void F_AudioGroupName(RValue& r, void*, void*, int32_t, RValue* a) { Text(r, Audio_GroupGetName(GetArgInt32(a, 0))); }
void F_AudioGroupStopAll(RValue&, void*, void*, int32_t, RValue* a) { Audio_GroupStopAll(GetArgInt32(a, 0)); }
void F_AudioGroupSetGain(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t g = GetArgInt32(a, 0);
  const float gain = GetArgFloat(a, 1);
  // The script order is group, gain, time, but the facade takes the time before the gain. Both are
  // numbers and convert into each other silently, so swapping them here would still compile.
  Audio_GroupSetGain(g, GetArgInt32(a, 2), gain);
}
void F_AudioGroupGetGain(RValue& r, void*, void*, int32_t, RValue* a) { SetReal(r, Audio_GroupGetGain(GetArgInt32(a, 0))); }
void F_AudioGroupGetAssets(RValue& r, void*, void*, int32_t, RValue* a) {
  Array(r, Audio_GroupGetAssetIds(GetArgInt32(a, 0)), true);
}
void F_AudioSoundGetAudioGroup(RValue& r, void*, void*, int32_t, RValue* a) {
  Int(r, Audio_SoundGetGroupId(GetArgInt32(a, 0)));
}

// ---- sync groups

void F_AudioCreateSyncGroup(RValue& r, void*, void*, int32_t, RValue* a) {
  // Only a number above zero turns the flag on; zero and negative numbers leave it off.
  Int(r, Audio_SyncGroupCreate(GetArgInt32(a, 0) > 0));
}
void F_AudioDestroySyncGroup(RValue&, void*, void*, int32_t, RValue* a) { Audio_SyncGroupFree(GetArgInt32(a, 0)); }
void F_AudioPlayInSyncGroup(RValue& r, void*, void*, int32_t, RValue* a) {
  const int32_t g = GetArgInt32(a, 0);
  // The sound goes through PlaySound, so a reference of another type, an undefined or a struct
  // raises an error here just as it does for audio_play_sound.
  Int(r, Audio_SyncGroupAddSound(g, PlaySound(a, 1)));
}
void F_AudioStartSyncGroup(RValue&, void*, void*, int32_t, RValue* a) { Audio_SyncGroupPlay(GetArgInt32(a, 0)); }
void F_AudioPauseSyncGroup(RValue&, void*, void*, int32_t, RValue* a) { Audio_SyncGroupPause(GetArgInt32(a, 0)); }
void F_AudioResumeSyncGroup(RValue&, void*, void*, int32_t, RValue* a) { Audio_SyncGroupResume(GetArgInt32(a, 0)); }
void F_AudioStopSyncGroup(RValue&, void*, void*, int32_t, RValue* a) { Audio_SyncGroupStop(GetArgInt32(a, 0)); }
void F_AudioSyncGroupGetTrackPos(RValue& r, void*, void*, int32_t, RValue* a) {
  SetReal(r, Audio_SyncGroupGetPlaybackPosition(GetArgInt32(a, 0)));
}
void F_AudioSyncGroupDebug(RValue& r, void*, void*, int32_t, RValue*) { RValue_SetUndefined(&r); }
void F_AudioSyncGroupIsPlaying(RValue& r, void*, void*, int32_t, RValue* a) {
  SetBool(r, Audio_SyncGroupIsPlaying(GetArgInt32(a, 0)));
}
void F_AudioSyncGroupIsPaused(RValue& r, void*, void*, int32_t, RValue* a) {
  SetBool(r, Audio_SyncGroupIsPaused(GetArgInt32(a, 0)));
}

// ---- buffer sounds, queues, streams, recording

void F_AudioCreateBufferSound(RValue& r, void*, void*, int32_t, RValue* a) {
  int32_t v[6];
  for (int i = 0; i < 6; ++i) v[i] = GetArgInt32(a, i);
  // The refusal value is stored before the facade is called. If the call leaves through an error
  // and never returns, the cell already holds a sound reference of -1, the same kind as a success.
  // All six arguments are converted above this line, so a conversion error comes before it.
  SetRef(r, vm::kRefSound, -1);
  SetRef(r, vm::kRefSound, Audio_BufferSoundCreate(v[0], v[1], v[2], v[3], v[4], v[5]));
}
void F_AudioFreeBufferSound(RValue& r, void*, void*, int32_t, RValue* a) {
  SetBool(r, Audio_BufferSoundFree(GetArgInt32(a, 0)));
}
void F_AudioCreatePlayQueue(RValue& r, void*, void*, int32_t, RValue* a) {
  const int32_t format = GetArgInt32(a, 0), rate = GetArgInt32(a, 1), channels = GetArgInt32(a, 2);
  // As with the buffer sound, -1 is in the cell before the operation starts, here as an int32
  // because a queue is handed to scripts as a plain number and not as a reference.
  Int(r, -1);
  Int(r, Audio_QueueCreate(format, rate, channels, true));
}
void F_AudioFreePlayQueue(RValue& r, void*, void*, int32_t, RValue* a) { SetBool(r, Audio_QueueFree(GetArgInt32(a, 0))); }
void F_AudioQueueSound(RValue& r, void*, void*, int32_t, RValue* a) {
  int32_t v[4];
  for (int i = 0; i < 4; ++i) v[i] = GetArgInt32(a, i);
  Int(r, -1);
  Int(r, Audio_QueueBuffer(v[0], v[1], v[2], v[3]));
}
void F_AudioCreateStream(RValue& r, void*, void*, int32_t, RValue* a) {
  const char* name = vm::GetArgString(a, 0);
  SetRef(r, vm::kRefSound, -1);
  // A null name is passed on as an empty string, so Audio_StreamCreate gets a real string whatever
  // the argument conversion returned.
  SetRef(r, vm::kRefSound, Audio_StreamCreate(name != nullptr ? name : ""));
}
void F_AudioDestroyStream(RValue& r, void*, void*, int32_t, RValue* a) {
  const int32_t stream = GetArgInt32(a, 0);
  SetReal(r, -1);
  // The facade reports success as 0, while scripts expect 1 for success and -1 for failure. A
  // return of 0 therefore becomes 1, and a return of 3 would become -1. Both are written as reals,
  // as is the -1 stored beforehand.
  SetReal(r, Audio_StreamFree(stream) == 0 ? 1 : -1);
}

// Raises an error naming the built-in when the program runs as a live wallpaper and does nothing
// otherwise. Callers store their refusal value first, so the result already has the right kind
// when the error is raised.
void WallpaperRefusal(const char* name) {
  if (Audio_State().liveWallpaper) vm::RuntimeError("Error :: %s invalid in a Live Wallpaper\n", name);
}
void F_AudioStartRecording(RValue& r, void*, void*, int32_t, RValue* a) {
  const int32_t device = GetArgInt32(a, 0);
  // This has to stay above the wallpaper check, so that the error raised there finds -1 in the
  // cell and not undefined. The stop and info built-ins use the same order.
  Int(r, -1);
  WallpaperRefusal("audio_start_recording");
  Int(r, Audio_InputStart(device));
}
void F_AudioStopRecording(RValue& r, void*, void*, int32_t, RValue* a) {
  const int32_t channel = GetArgInt32(a, 0);
  Int(r, -1);
  WallpaperRefusal("audio_stop_recording");
  Int(r, Audio_InputStop(channel));
}
void F_AudioGetRecorderCount(RValue& r, void*, void*, int32_t, RValue*) {
  // In a live wallpaper the count is 0 and no error is raised, unlike the other recording
  // built-ins. A script that loops over the recorders then does nothing and does not run into
  // their refusal.
  Int(r, Audio_State().liveWallpaper ? 0 : Audio_InputGetCount());
}
void F_AudioGetRecorderInfo(RValue& r, void*, void*, int32_t, RValue* a) {
  const int32_t device = GetArgInt32(a, 0);
  // The refusal here is a ds map reference of -1, so the script gets the same kind of value
  // whether or not the device could be described.
  SetRef(r, kRefDsMap, -1);
  WallpaperRefusal("audio_get_recorder_info");
  SetRef(r, kRefDsMap, Audio_InputGetInfo(device));
}

// ---- buses, effects, system, utility

void F_AudioBusCreate(RValue& r, void*, void*, int32_t, RValue*) { Object(r, Audio_BusCreate()); }
void F_AudioEffectCreate(RValue& r, void*, void*, int32_t argc, RValue* a) {
  if (!MinimumMet(argc, 1, "audio_effect_create")) return;
  const int32_t type = GetArgInt32(a, 0);
  CScriptObject* params = nullptr;
  // The parameter struct is optional: with one argument, params stays null and is passed on as
  // null. Once a second argument is present it must be a struct, and even an explicit undefined is
  // reported as an error and leaves the result undefined.
  if (argc >= 2 && (params = StructArg(a, 1)) == nullptr) return;
  Object(r, Audio_EffectStructCreate(type, params));
}
void F_AudioBusGetEmitters(RValue& r, void*, void*, int32_t, RValue* a) {
  CAudioBus* bus = BusArg(a, 0);
  std::vector<int32_t> ids;
  // After a wrong argument the list stays empty, so the script still gets an array, with no
  // elements, and code that takes its length keeps working.
  if (bus != nullptr) ids = Audio_BusGetEmitterIds(bus);
  Array(r, ids, false);
}
void F_AudioBusClearEmitters(RValue& r, void*, void*, int32_t, RValue* a) {
  if (CAudioBus* bus = BusArg(a, 0)) Audio_BusClearEmitters(bus);
  RValue_SetUndefined(&r);
}
// A constant int32 1 that does not ask the engine; audio_system_is_initialised likewise answers a
// fixed true. Of these three, only audio_system_is_available reflects the engine's state.
void F_AudioSystem(RValue& r, void*, void*, int32_t, RValue*) { Int(r, 1); }
void F_AudioSystemIsAvailable(RValue& r, void*, void*, int32_t, RValue*) { SetBool(r, Audio_EngineIsAvailable()); }
void F_AudioSystemIsInitialised(RValue& r, void*, void*, int32_t, RValue*) { SetBool(r, true); }
void F_AudioChannelNum(RValue&, void*, void*, int32_t, RValue* a) { Audio_EngineSetNumVoices(GetArgInt32(a, 0)); }
void F_AudioDebug(RValue&, void*, void*, int32_t, RValue* a) { Audio_EngineSetDebugMode(GetArgBool(a, 0)); }
void F_AudioThrowOnError(RValue&, void*, void*, int32_t, RValue* a) { Audio_SetThrowOnError(GetArgBool(a, 0)); }
void F_LinToDb(RValue& r, void*, void*, int32_t, RValue* a) { SetReal(r, Audio_LinToDb(GetArgReal(a, 0))); }
void F_DbToLin(RValue& r, void*, void*, int32_t, RValue* a) { SetReal(r, Audio_DbToLin(GetArgReal(a, 0))); }

// The older music interface prints its notice, with or without audio.
template <const char* Name>
void F_Deprecated(RValue&, void*, void*, int32_t, RValue*) {
  DebugOutputConsole()->Output("%s :: deprecated function\n", Name);
}
// The names are arrays at namespace scope because a template argument of type const char* cannot
// be a string literal. Each array gives F_Deprecated its own instance, and so its own function
// pointer in the table.
constexpr char kPlayMusic[] = "audio_play_music";
constexpr char kStopMusic[] = "audio_stop_music";
constexpr char kPauseMusic[] = "audio_pause_music";
constexpr char kResumeMusic[] = "audio_resume_music";
constexpr char kMusicIsPlaying[] = "audio_music_is_playing";
constexpr char kMusicGain[] = "audio_music_gain";
void F_AudioMusicIsPlaying(RValue& r, void* s, void* o, int32_t n, RValue* a) {
  // Prints the shared notice, then adds a result. The other deprecated entries leave their cell
  // undefined, but this one is a question, so it answers with a false of kind bool.
  F_Deprecated<kMusicIsPlaying>(r, s, o, n, a);
  SetBool(r, false);
}

// One row of the registration table: the script name, the function, and the argument count handed
// to the VM. A count of -1 marks the rows whose functions check argc themselves; the functions
// with a fixed count index their arguments without a check, so count and code must agree.
struct Entry {
  const char* name;
  vm::BuiltinFn fn;
  int32_t count;
};

// Registration order is function-id order: scripts compiled against it depend on it.
const Entry kSoundBuiltins[] = {
    {"audio_listener_position", F_AudioListenerPosition, 3},
    {"audio_listener_velocity", F_AudioListenerVelocity, 3},
    {"audio_listener_orientation", F_AudioListenerOrientation, 6},
    {"audio_emitter_create", F_AudioEmitterCreate, 0},
    {"audio_emitter_free", F_AudioEmitterFree, 1},
    {"audio_emitter_exists", F_AudioEmitterExists, 1},
    {"audio_emitter_get_x", F_AudioEmitterGetPos<0>, 1},
    {"audio_emitter_get_y", F_AudioEmitterGetPos<1>, 1},
    {"audio_emitter_get_z", F_AudioEmitterGetPos<2>, 1},
    {"audio_emitter_position", F_AudioEmitterPosition, 4},
    {"audio_emitter_get_vx", F_AudioEmitterGetVel<0>, 1},
    {"audio_emitter_get_vy", F_AudioEmitterGetVel<1>, 1},
    {"audio_emitter_get_vz", F_AudioEmitterGetVel<2>, 1},
    {"audio_emitter_velocity", F_AudioEmitterVelocity, 4},
    {"audio_emitter_falloff", F_AudioEmitterFalloff, 4},
    {"audio_emitter_get_gain", F_AudioEmitterGetGain, 1},
    {"audio_emitter_gain", F_AudioEmitterGain, 2},
    {"audio_emitter_get_pitch", F_AudioEmitterGetPitch, 1},
    {"audio_emitter_pitch", F_AudioEmitterPitch, 2},
    {"audio_emitter_get_listener_mask", F_AudioEmitterGetListenerMask, 1},
    {"audio_emitter_set_listener_mask", F_AudioEmitterSetListenerMask, 2},
    {"audio_emitter_get_bus", F_AudioEmitterGetBus, 1},
    {"audio_emitter_bus", F_AudioEmitterBus, 2},
    {"audio_system", F_AudioSystem, 0},
    {"audio_play_sound", F_AudioPlaySound, -1},
    {"audio_play_sound_on", F_AudioPlaySoundOn, -1},
    {"audio_play_sound_at", F_AudioPlaySoundAt, -1},
    {"audio_play_sound_ext", F_AudioPlaySoundExt, 1},
    {"audio_falloff_set_model", F_AudioFalloffSetModel, 1},
    {"audio_stop_sound", F_AudioStopSound, 1},
    {"audio_pause_sound", F_AudioPauseSound, 1},
    {"audio_resume_sound", F_AudioResumeSound, 1},
    {"audio_pause_all", F_AudioPauseAll, 0},
    {"audio_resume_all", F_AudioResumeAll, 0},
    {"audio_is_playing", F_AudioIsPlaying, 1},
    {"audio_is_paused", F_AudioIsPaused, 1},
    {"audio_exists", F_AudioExists, 1},
    {"audio_system_is_available", F_AudioSystemIsAvailable, 0},
    {"audio_system_is_initialised", F_AudioSystemIsInitialised, 0},
    {"audio_sound_is_playable", F_AudioSoundIsPlayable, 1},
    {"audio_master_gain", F_AudioMasterGain, 1},
    {"audio_get_type", F_AudioGetType, 1},
    {"audio_channel_num", F_AudioChannelNum, 1},
    {"audio_play_music", F_Deprecated<kPlayMusic>, 2},
    {"audio_stop_music", F_Deprecated<kStopMusic>, 0},
    {"audio_pause_music", F_Deprecated<kPauseMusic>, 0},
    {"audio_resume_music", F_Deprecated<kResumeMusic>, 0},
    {"audio_music_is_playing", F_AudioMusicIsPlaying, 0},
    {"audio_music_gain", F_Deprecated<kMusicGain>, 2},
    {"audio_sound_gain", F_AudioSoundGain, 3},
    {"audio_sound_pitch", F_AudioSoundPitch, 2},
    {"audio_stop_all", F_AudioStopAll, 0},
    {"audio_sound_length", F_AudioSoundLength, 1},
    {"audio_listener_set_position", F_AudioListenerSetPosition, 4},
    {"audio_listener_set_velocity", F_AudioListenerSetVelocity, 4},
    {"audio_listener_set_orientation", F_AudioListenerSetOrientation, 7},
    {"audio_listener_get_data", F_AudioListenerGetData, 1},
    {"audio_set_master_gain", F_AudioSetMasterGain, 2},
    {"audio_get_master_gain", F_AudioGetMasterGain, 1},
    {"audio_sound_get_gain", F_AudioSoundGetGain, 1},
    {"audio_sound_get_pitch", F_AudioSoundGetPitch, 1},
    {"audio_get_name", F_AudioGetName, 1},
    {"audio_sound_get_asset", F_AudioSoundGetAsset, 1},
    {"audio_sound_set_track_position", F_AudioSoundSetTrackPosition, 2},
    {"audio_sound_get_track_position", F_AudioSoundGetTrackPosition, 1},
    {"audio_sound_loop", F_AudioSoundLoop, 2},
    {"audio_sound_get_loop", F_AudioSoundGetLoop, 1},
    {"audio_sound_loop_start", F_AudioSoundLoopStart, 2},
    {"audio_sound_get_loop_start", F_AudioSoundGetLoopStart, 1},
    {"audio_sound_loop_end", F_AudioSoundLoopEnd, 2},
    {"audio_sound_get_loop_end", F_AudioSoundGetLoopEnd, 1},
    {"audio_group_load", F_AudioGroupLoad, 1},
    {"audio_group_unload", F_AudioGroupUnload, 1},
    {"audio_group_is_loaded", F_AudioGroupIsLoaded, 1},
    {"audio_group_load_progress", F_AudioGroupLoadProgress, 1},
    {"audio_group_name", F_AudioGroupName, 1},
    {"audio_group_stop_all", F_AudioGroupStopAll, 1},
    {"audio_group_set_gain", F_AudioGroupSetGain, 3},
    {"audio_group_get_gain", F_AudioGroupGetGain, 1},
    {"audio_group_get_assets", F_AudioGroupGetAssets, 1},
    {"audio_sound_get_audio_group", F_AudioSoundGetAudioGroup, 1},
    {"audio_create_buffer_sound", F_AudioCreateBufferSound, 6},
    {"audio_free_buffer_sound", F_AudioFreeBufferSound, 1},
    {"audio_create_play_queue", F_AudioCreatePlayQueue, 3},
    {"audio_free_play_queue", F_AudioFreePlayQueue, 1},
    {"audio_queue_sound", F_AudioQueueSound, 4},
    {"audio_start_recording", F_AudioStartRecording, 1},
    {"audio_stop_recording", F_AudioStopRecording, 1},
    {"audio_get_recorder_count", F_AudioGetRecorderCount, 0},
    {"audio_get_recorder_info", F_AudioGetRecorderInfo, 1},
    {"audio_sound_get_listener_mask", F_AudioSoundGetListenerMask, 1},
    {"audio_sound_set_listener_mask", F_AudioSoundSetListenerMask, 2},
    {"audio_get_listener_mask", F_AudioGetListenerMask, 0},
    {"audio_set_listener_mask", F_AudioSetListenerMask, 1},
    {"audio_get_listener_info", F_AudioGetListenerInfo, 1},
    {"audio_get_listener_count", F_AudioGetListenerCount, 0},
    {"audio_create_sync_group", F_AudioCreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_AudioDestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_AudioPlayInSyncGroup, 4},
    {"audio_start_sync_group", F_AudioStartSyncGroup, 1},
    {"audio_pause_sync_group", F_AudioPauseSyncGroup, 1},
    {"audio_resume_sync_group", F_AudioResumeSyncGroup, 1},
    {"audio_stop_sync_group", F_AudioStopSyncGroup, 1},
    {"audio_sync_group_get_track_pos", F_AudioSyncGroupGetTrackPos, 1},
    {"audio_sync_group_debug", F_AudioSyncGroupDebug, 1},
    {"audio_sync_group_is_playing", F_AudioSyncGroupIsPlaying, 1},
    {"audio_sync_group_is_paused", F_AudioSyncGroupIsPaused, 1},
    {"audio_create_stream", F_AudioCreateStream, 1},
    {"audio_destroy_stream", F_AudioDestroyStream, 1},
    {"audio_bus_create", F_AudioBusCreate, 0},
    {"audio_effect_create", F_AudioEffectCreate, -1},
    {"audio_bus_get_emitters", F_AudioBusGetEmitters, 1},
    {"audio_bus_clear_emitters", F_AudioBusClearEmitters, 1},
    {"audio_debug", F_AudioDebug, 1},
    {"audio_throw_on_error", F_AudioThrowOnError, 1},
    {"lin_to_db", F_LinToDb, 1},
    {"db_to_lin", F_DbToLin, 1},
};
// Adding or removing a row breaks the build until this number is changed too, which guards against
// an accidental shift of the function ids. Reordering rows is not caught, since the count stays
// the same.
static_assert(sizeof(kSoundBuiltins) / sizeof(kSoundBuiltins[0]) == 117);

// Reads a struct member as a real through the prototype chain; absent members leave `*out`.
bool MemberReal(CScriptObject* o, const char* name, double* out) {
  RValue v;
  vm::JS_GetProperty(o, &v, name);
  // An absent member comes back as VALUE_UNSET, which is a different kind from VALUE_UNDEFINED. A
  // member that is present but undefined therefore passes this test and goes through the
  // conversion below.
  if (RValue_GetKind(&v) == VALUE_UNSET) return false;
  *out = RValue_GetKind(&v) == VALUE_REAL ? v.val : vm::ValueToReal(&v);
  // True tells the caller that the value came from the script, so AudioPlay_FromStruct applies a
  // limit only to a value it has really read.
  return true;
}
// The same for float fields. The value goes through a local double because MemberReal writes a
// double, and the target is assigned only after a successful read, so an absent member keeps its
// default.
bool MemberFloat(CScriptObject* o, const char* name, float* out) {
  double d = 0;
  if (!MemberReal(o, name, &d)) return false;
  *out = float(d);
  return true;
}

// Fills the listener mask from an existing emitter (the guard prints while audio is not running).
void TakeEmitterMask(AudioPlayDesc* d) {
  // If the emitter does not exist, the mask keeps the default of the description, and the play
  // request still goes on with that emitter id for Audio_SoundPlay to deal with.
  if (Audio_EmitterExists(d->emitter)) d->listenerMask = Audio_EmitterGetListenerMask(d->emitter);
}

}  // namespace

// Negative gains become 0, and so does NaN, because a comparison with NaN is false. There is no
// upper bound: -0.5 gives 0, and 1.5 stays 1.5.
double AudioPlay_LimitGain(double v) { return v >= 0 ? v : 0.0; }
double AudioPlay_LimitOffset(double v) {
  // Exactly -1 is let through unchanged, so it must be tested before the clamp. Other negative
  // values, such as -0.5, and NaN become 0.
  if (v == -1.0) return v;
  return v >= 0 ? v : 0.0;
}
// The result is always above zero: 0, negative numbers and NaN all turn into DBL_MIN, the smallest
// positive normal double. The comparison is written so that NaN takes the second branch.
double AudioPlay_LimitPitch(double v) { return v > DBL_MIN ? v : DBL_MIN; }

// The common starting point for the argument forms and the struct form. It sets only the falloff
// fields and leaves the others at the defaults AudioPlayDesc gives itself. A new field with a
// special default for script calls belongs here, so that both routes get it.
AudioPlayDesc AudioPlay_Start() {
  AudioPlayDesc d;
  d.falloffRef = 0.0f;
  d.falloffMax = 0.0f;
  d.falloffFactor = 1.0f;
  return d;
}

// Turns the arguments of one of the three play built-ins into a description. It returns false only
// when there are too few arguments, and then d has not been touched. Fixed arguments are read
// first and the optional tail last.
bool AudioPlay_FromArgs(AudioPlayForm form, int32_t argc, RValue* args, AudioPlayDesc* d) {
  // Both tables are indexed by the form's number, so Plain, OnEmitter and At have to be 0, 1 and
  // 2. A change to the enumerators' order would check the wrong minimum and name the wrong
  // built-in in the error.
  static constexpr int32_t kMinimum[] = {3, 4, 9};
  static constexpr const char* kName[] = {"audio_play_sound", "audio_play_sound_on", "audio_play_sound_at"};
  const int f = int(form);
  if (!MinimumMet(argc, kMinimum[f], kName[f])) return false;
  *d = AudioPlay_Start();
  switch (form) {
    case AudioPlayForm::Plain:
      // The kind is not the form's number: plain is 0, a position is 1 and an emitter is 2.
      // AudioPlay_FromStruct writes the same values, so the two must change together.
      d->kind = 0;
      d->soundId = PlaySound(args, 0);
      d->priority = GetArgReal(args, 1);
      d->loop = GetArgBool(args, 2) ? 1 : 0;
      break;
    case AudioPlayForm::OnEmitter:
      d->kind = 2;
      d->emitter = GetArgInt32(args, 0);
      d->soundId = PlaySound(args, 1);
      // Here the loop flag comes before the priority, while the plain form has the priority first.
      // The order follows the script signature, so the two cases cannot share this code.
      d->loop = GetArgBool(args, 2) ? 1 : 0;
      d->priority = GetArgReal(args, 3);
      // The emitter's mask is taken as the default for this sound. It must be set before
      // ReadOptional runs, or it would overwrite a mask the script gave explicitly.
      TakeEmitterMask(d);
      break;
    case AudioPlayForm::At:
      d->kind = 1;
      d->soundId = PlaySound(args, 0);
      // Arguments 1 to 3 are the position, and the three falloff values, the loop flag and the
      // priority follow at 4 to 8. That makes nine fixed arguments, the minimum for this form.
      for (int i = 0; i < 3; ++i) d->position[i] = float(GetArgReal(args, 1 + i));
      d->falloffRef = float(GetArgReal(args, 4));
      d->falloffMax = float(GetArgReal(args, 5));
      d->falloffFactor = float(GetArgReal(args, 6));
      d->loop = GetArgBool(args, 7) ? 1 : 0;
      d->priority = GetArgReal(args, 8);
      break;
  }
  // The tail starts right after the fixed arguments. For audio_play_sound_at the minimum is 9, so
  // gain is argument 9, offset 10, pitch 11 and the listener mask 12.
  ReadOptional(d, argc, args, kMinimum[f]);
  return true;
}

void AudioPlay_FromStruct(CScriptObject* params, AudioPlayDesc* d) {
  *d = AudioPlay_Start();
  // One value is reused for each lookup below. This works because its kind is tested anew after
  // every JS_GetProperty call, so a lookup must not be moved away from its test.
  RValue v;
  vm::JS_GetProperty(params, &v, "sound");
  // The sound is converted as a plain int32 and does not go through PlaySound, so the reference
  // type check of the argument forms does not apply here. Without the member, the default sound id
  // stays and the request still reaches the facade.
  if (RValue_GetKind(&v) != VALUE_UNSET) d->soundId = vm::ValueToInt32(&v);
  // The return value is not needed: an absent priority leaves the default in place, and no limit
  // is applied to it.
  MemberReal(params, "priority", &d->priority);
  vm::JS_GetProperty(params, &v, "loop");
  if (RValue_GetKind(&v) != VALUE_UNSET) d->loop = vm::ValueToBool(&v) ? 1 : 0;
  // The limit runs only on a value the script supplied, so the default from the description is
  // never clamped. Offset and pitch follow the same rule.
  if (MemberReal(params, "gain", &d->gain)) d->gain = AudioPlay_LimitGain(d->gain);
  if (MemberReal(params, "offset", &d->offset)) d->offset = AudioPlay_LimitOffset(d->offset);
  if (MemberReal(params, "pitch", &d->pitch)) d->pitch = AudioPlay_LimitPitch(d->pitch);
  vm::JS_GetProperty(params, &v, "emitter");
  // An emitter takes precedence over a position: when the member is present, "position" is not
  // looked up at all, and its falloff values are ignored with it.
  if (RValue_GetKind(&v) != VALUE_UNSET) {
    d->kind = 2;
    d->emitter = vm::ValueToInt32(&v);
    TakeEmitterMask(d);
  } else {
    vm::JS_GetProperty(params, &v, "position");
    // Only a struct places the sound; any other value is no position.
    if (RValue_GetKind(&v) == VALUE_OBJECT && v.obj != nullptr) {
      CScriptObject* p = v.obj;
      d->kind = 1;
      // Each coordinate is optional, so a struct with only x and y keeps the default z.
      MemberFloat(p, "x", &d->position[0]);
      MemberFloat(p, "y", &d->position[1]);
      MemberFloat(p, "z", &d->position[2]);
      // The falloff members are read from the position struct, not from the outer parameters. Any
      // that are missing keep the values set in AudioPlay_Start: 0, 0 and 1.
      MemberFloat(p, "falloff_ref", &d->falloffRef);
      MemberFloat(p, "falloff_max", &d->falloffMax);
      MemberFloat(p, "falloff_fac", &d->falloffFactor);
    }
  }
  vm::JS_GetProperty(params, &v, "listener_mask");
  // This is read last, so an explicit mask replaces the one taken from the emitter. The value
  // passes through int32 on its way to unsigned, so -1 becomes 0xFFFFFFFF, a mask with all 32 bits
  // set.
  if (RValue_GetKind(&v) != VALUE_UNSET) d->listenerMask = uint32_t(vm::ValueToInt32(&v));
}

void Function_Sound_Init() {
  // The table is walked from front to back, and that order gives the function ids. A new built-in
  // therefore belongs after the last row; one inserted in the middle would move the id of each row
  // behind it.
  for (const Entry& e : kSoundBuiltins) vm::FunctionAdd(e.name, e.fn, e.count);
}
