// The "Sound.." built-ins and the play requests they build.
#pragma once

#include <cstdint>

#include "audio/library/audio_library.h"
#include "value/script_object.h"
#include "value/value.h"

// Appends the 117 sound built-ins to the built-in table, in their id order.
void Function_Sound_Init();

// The positional play built-ins: audio_play_sound, audio_play_sound_on, audio_play_sound_at.
enum class AudioPlayForm { Plain = 0, OnEmitter = 1, At = 2 };

// A play request with no argument applied (no position, falloff 0/0/1).
AudioPlayDesc AudioPlay_Start();
// Fills a request from a positional call; false (after the minimum-count error) when too few
// arguments were given. The optional tail is read only when 1 to 4 of it are present; an undefined
// one keeps its field.
bool AudioPlay_FromArgs(AudioPlayForm form, int32_t argc, RValue* args, AudioPlayDesc* out);
// Fills a request from the members of a play-parameter struct ("emitter" wins over "position").
void AudioPlay_FromStruct(CScriptObject* params, AudioPlayDesc* out);
// The limits of the optional values: gain below 0 or NaN is 0; an offset of -1 stays, other
// negative or NaN offsets are 0; a pitch not above the smallest normal double becomes that.
double AudioPlay_LimitGain(double v);
double AudioPlay_LimitOffset(double v);
double AudioPlay_LimitPitch(double v);
