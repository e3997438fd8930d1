// The JSON bridge: script values and ds maps to and from JSON text, over json-c trees.
//
// Values JSON cannot hold travel as marker strings: "@@nan$$", "@@infinity$$", "@@-infinity$$",
// "@i64@<hex>$i64$" for 64-bit integers a double cannot hold, and "@ref <type>(<arg>)" for
// references (asset names for assets, the index for handles). Doubles print with "%.17g" and a
// ".0" when that looks like an integer; "/" prints as "\/".
//
// The walk from values shares the visited set of the value-to-text printing, so an array, struct,
// map or list already on the path prints as null; ds containers are read under the ds lock, which
// is let go before any element is converted (filters and getters run without it). The walk stops
// past kJsonMaxDepth levels: the conversion then answers null and Json_LastError says why.
//
// Threading: main thread (filter, reviver, markers flag and last error are process-wide), except
// that the ds-side forms take the ds lock while they touch containers.
#pragma once

#include <cstdint>

#include "value/value.h"

struct json_object;
class CDS_Map;

inline constexpr int32_t kJsonMaxDepth = 1024;  // nesting the printers follow
inline constexpr int32_t kJsonParseDepth = 128;

// A new tree (caller drops it with json_object_put), null for JSON null. Null with
// Json_WalkFailed() set when the walk went too deep or a script exception is unwinding.
json_object* Json_ValueToObject(const char* key, const RValue* value);
// out (released first) becomes the value of the tree; key goes to the reviver ("" for the root).
void Json_ObjectToValue(RValue* out, const char* key, json_object* object);
// out becomes undefined, then the value of the text. False on a parse error (Json_LastError).
bool Json_ParseToValue(RValue* out, const char* text);
// The tree of a text, for readers that want only part of it as values (the caller drops it with
// json_object_put). False on a parse error (Json_LastError); true with null for JSON null.
bool Json_ParseText(const char* text, json_object** out);
const char* Json_LastError();
bool Json_WalkFailed();

// From the game's options (on by default): text after the value is an error.
void Json_SetStrictEnd(bool on);
bool Json_StrictEnd();

// json-c printing: flags 0 plain, 1 spaced, 2 pretty. A new MemoryManager text.
char* Json_Print(json_object* object, int flags);

// ds forms.
json_object* Json_DsMapToObject(CDS_Map* map);
// The map printed spaced, replacing *text (a MemoryManager block); false for a dead id or a walk
// that failed (text unchanged).
bool Json_DsMapToText(int32_t mapId, char** text);
// A new map from JSON object text; -1 when the text does not parse or is not an object.
int32_t Json_TextToDsMap(const char* text);
int32_t Json_ObjectToDsMap(json_object* object);
int32_t Json_ArrayToDsList(json_object* array);

// What "@ref" needs from the asset and instance tables (the runner fills these; without them
// asset names find nothing and only noone is an instance).
struct JsonRefHooks {
  int32_t (*findAssetByName)(const char* name, int32_t* kind) = nullptr;
  bool (*instanceExists)(int32_t id) = nullptr;
};
void Json_SetRefHooks(const JsonRefHooks& hooks);
// Whether a reference of the type can name the index.
bool Ref_Exists(int32_t type, int32_t index);

// Built-in bodies; the "File.." group registers them.
void F_JsonStringify(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_JsonParse(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_JsonEncode(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_JsonDecode(RValue& result, void* self, void* other, int32_t argc, RValue* args);
