// The text form of values: ValueToString appends a value's fixed text form to a growable buffer
// (numbers "3" / "2.50", strings as they are, arrays and structs as nested listings, references
// by type and handle or asset name), and Struct_ToString is the "toString" every struct inherits.
//
// Invariants: strings are quoted (never escaped) only while ToStringDepth() is above 0, i.e. inside
// an array or struct; arrays and structs being printed sit in one visited set, which cuts cycles.
// Both are restored when a script error unwinds out of a printer. Buffers are MemoryManager blocks
// owned by the caller and always zero-terminated.
//
// Threading: main thread only (the visited set and depth are unlocked process-wide state).
#pragma once

#include <cstdint>
#include <string>

#include "value/script_object.h"
#include "value/value.h"

namespace vm {

// Appends the text form of value at *pos (the terminator of the text so far) in the buffer
// [*start, *start + *capacity); may move the buffer. An unset value appends nothing and raises
// "STRING argument is unset".
void ValueToString(char** pos, char** start, int32_t* capacity, const RValue* value);
// ValueToString into a std::string (tests, logs).
std::string ValueToText(const RValue* value);
// The text ValueToString gives a number, zero-terminated in buf (kNumberTextMax bytes); its length.
inline constexpr size_t kNumberTextMax = 512;
size_t NumberToText(char* buf, double d);

// Built-in signature: result becomes a new string with self's listing "{ name : value, ... }".
void Struct_ToString(RValue& result, void* self, void* other, int32_t argc, RValue* args);

// Containers being printed around the current value, and the depth count.
bool ToStringVisited_Contains(const void* object);
void ToStringVisited_Insert(const void* object);
void ToStringVisited_Remove(const void* object);  // unknown: "This should not happen\n" to the debug console
int32_t ToStringVisited_Count();
int32_t& ToStringDepth();

// Asset names (the resource subsystem fills this): the name of asset `index` of asset kind 0..13
// (object, sprite, sound, room, path, script, font, time line, shader, sequence, animation curve,
// particle system, tilemap, tileset), or null.
using AssetByKindFn = const char* (*)(int32_t index, int32_t kind);
void Asset_SetLookup(AssetByKindFn fn);
const char* GetAssetByKind(int32_t index, int32_t kind);

// Makes StringBuilder::AppendValue use ValueToString (start-up).
void ValueText_Install();

}  // namespace vm
