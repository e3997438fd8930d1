// Effect definitions: the map of type name to EffectInfo, info-text parsing and the FEDS chunk.
#include <json-c/json.h>

#include <cstring>
#include <string>

#include "core/byte_reader.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/json.h"
#include "room/effects.h"
#include "value/gc.h"
#include "value/struct_members.h"
#include "vm/arrays.h"
#include "vm/conversions.h"
#include "vm/errors.h"

namespace {

// Every string kept in an EffectInfo or EffectParam is a copy made here, so the destroy functions
// can hand each one to MemoryManager::Free. Null stays null, which lets an absent key remain
// recognisable.
char* Dup(const char* s) { return s ? MemoryManager::StrDup(s, "EffectInfo") : nullptr; }

// Given to the map as its entry destructor. It frees the key as well as the record, so a key
// passed to Insert must be its own Dup copy and not the record's name pointer.
void DestroyEntry(const char** key, EffectInfo** value) {
  MemoryManager::Free(const_cast<char*>(*key));
  EffectInfo_Destroy(*value);
  *key = nullptr;
  *value = nullptr;
}

// Holds a pointer, not the map itself, so EffectInfo_ClearMap can see that no map was made yet
// without making one.
EffectInfoMap*& MapSlot() {
  static EffectInfoMap* map = nullptr;
  return map;
}

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Writes value `v` as item `i` of a `type` array.
void StoreItem(void* array, int32_t i, uint32_t type, const RValue* v) {
  // A value of the wrong kind is skipped, so its slot keeps the zero (or null string) that
  // ReadValues allocated.
  double d = 0;
  switch (type) {
    case kEffectParamFloat:
      if (Value_AsNumber(v, &d)) static_cast<float*>(array)[i] = float(d);
      break;
    case kEffectParamInt:
      // Here d only serves as the test for a numeric value; the stored number comes from
      // vm::ValueToInt32.
      if (Value_AsNumber(v, &d)) static_cast<int32_t*>(array)[i] = vm::ValueToInt32(v);
      break;
    case kEffectParamBool:
      if (Value_AsNumber(v, &d)) static_cast<uint8_t*>(array)[i] = d != 0 ? 1 : 0;
      break;
    case kEffectParamSampler:
      if (RValue_GetKind(v) == VALUE_STRING) {
        // Each sampler slot owns its string, because EffectParam_Destroy frees them one by one.
        const char* t = RValue_GetStringText(v);
        static_cast<char**>(array)[i] = Dup(t ? t : "");
      }
      break;
    default:
      break;
  }
}

// Defaults, minimum or maximum from an array key or a scalar key; `convert` false leaves the
// values zeroed (min/max of bools and samplers).
void* ReadValues(CScriptObject* s, const char* arrayKey, const char* scalarKey, const EffectParam& p, int32_t count,
                 bool convert) {
  // An unknown type has element size 0 and so gets no values at all.
  const int32_t size = EffectParam_ElementSize(p.type);
  if (size == 0 || count <= 0) return nullptr;
  RefArray* arr = Struct_GetMemberIfSet_Array(s, arrayKey);
  if (!arr) arr = Struct_GetMemberIfSet_Array(s, scalarKey);
  if (arr) {
    // The block is sized by the declared count, not by the array found, because readers go by
    // EffectParam_ValueCount. With a count of 4 and an array of 2, items 0 and 1 are converted and
    // items 2 and 3 stay zero; extra array items are ignored.
    void* out = MemoryManager::AllocChecked(uint64_t(count) * uint64_t(size), "EffectParam", __LINE__, true);
    const int32_t n = arr->length < count ? arr->length : count;
    for (int32_t i = 0; convert && i < n; ++i) StoreItem(out, i, p.type, &arr->items[i]);
    return out;
  }
  // A bare value is accepted only for a single value that is not an array. With elements 1 and
  // arraySize 1 the count is also 1, but the text must then give an array.
  if (p.elements == 1 && p.arraySize == 0) {
    RValue* v = Struct_GetMemberIfSet(s, scalarKey);
    if (!v) v = Struct_GetMemberIfSet(s, arrayKey);
    if (!v) return nullptr;
    void* out = MemoryManager::AllocChecked(uint64_t(size), "EffectParam", __LINE__, true);
    if (convert) StoreItem(out, 0, p.type, v);
    return out;
  }
  return nullptr;
}

// The match is exact and case-sensitive. A parameter of unknown type is still kept in the
// definition, just without values.
uint32_t ParamType(const char* t) {
  if (!t) return kEffectParamUnknown;
  if (std::strcmp(t, "float") == 0) return kEffectParamFloat;
  if (std::strcmp(t, "int") == 0) return kEffectParamInt;
  if (std::strcmp(t, "bool") == 0) return kEffectParamBool;
  if (std::strcmp(t, "sampler") == 0) return kEffectParamSampler;
  return kEffectParamUnknown;
}

// False when the counts are malformed (negative, or more values than any shader takes).
bool ParseParam(CScriptObject* s, EffectParam* p) {
  int32_t elements = 0, arraySize = 0;
  Struct_GetMemberIfSet_Int32(s, "elements", &elements);
  Struct_GetMemberIfSet_Int32(s, "arraysize", &arraySize);
  // The product is taken in 64 bits so large factors cannot wrap: 65536 * 65536 would be 0 in 32
  // bits and pass the limit. Elements 4 with arraysize 3 gives 12, with arraysize 0 gives 4. The
  // check precedes the first Dup, so a rejected parameter has allocated nothing.
  const int64_t count = int64_t(elements) * int64_t(arraySize == 0 ? 1 : arraySize);
  if (elements < 0 || arraySize < 0 || count > kEffectParamMaxValues) return false;
  p->name = Dup(Struct_GetMemberIfSet_String(s, "name"));
  p->displayName = Dup(Struct_GetMemberIfSet_String(s, "displayname"));
  p->timeModulation = 0;
  Struct_GetMemberIfSet_Float(s, "convertValueToTimeModulated", &p->timeModulation);
  // Type, elements and arraySize must be set before the ReadValues calls, which read them from *p.
  p->type = ParamType(Struct_GetMemberIfSet_String(s, "type"));
  p->elements = elements;
  p->arraySize = arraySize;
  p->defaults = ReadValues(s, "defaults", "default", *p, int32_t(count), true);
  const bool numeric = p->type == kEffectParamFloat || p->type == kEffectParamInt;
  p->minimum = ReadValues(s, "min", "min", *p, int32_t(count), numeric);
  p->maximum = ReadValues(s, "max", "max", *p, int32_t(count), numeric);
  if (p->type == kEffectParamSampler) {
    if (const char* options = Struct_GetMemberIfSet_String(s, "options")) {
      std::string copy(options);
      size_t start = 0;
      // The loop runs while start is at most the size and ends because start moves past the last
      // bar. For "repeat|filter" the first bar is at 6, giving "repeat" and start 7; then no bar
      // is left, the end 13 is used, giving "filter" and start 14, which stops it. Unknown tokens
      // are ignored, and spaces are not trimmed.
      while (start <= copy.size()) {
        size_t bar = copy.find('|', start);
        if (bar == std::string::npos) bar = copy.size();
        const std::string token = copy.substr(start, bar - start);
        if (token == "repeat") p->repeat = 1;
        else if (token == "filter") p->filter = 1;
        start = bar + 1;
      }
    }
  }
  return true;
}

}  // namespace

// Used to size the value blocks; 0 marks a type that carries no values. Samplers store string
// pointers, so their size follows the platform.
int32_t EffectParam_ElementSize(uint32_t type) {
  switch (type) {
    case kEffectParamFloat: case kEffectParamInt: return 4;
    case kEffectParamBool: return 1;
    case kEffectParamSampler: return int32_t(sizeof(char*));
    default: return 0;
  }
}

// An arraySize of 0 means "not an array" and counts as one: 4 elements give 4 values, and 4
// elements with arraySize 3 give 12. It must agree with the count ParseParam allocates by.
int32_t EffectParam_ValueCount(const EffectParam* p) { return p->elements * (p->arraySize == 0 ? 1 : p->arraySize); }

EffectInfoMap* EffectInfo_Map() {
  EffectInfoMap*& m = MapSlot();
  if (!m) m = new EffectInfoMap(8, &DestroyEntry);
  return m;
}

// Filter hosts and effect instances keep plain pointers to records of this map, so they must not
// read their definition once its record is gone. The map object itself stays for later use.
void EffectInfo_ClearMap() {
  if (EffectInfoMap* m = MapSlot()) m->Clear();
}

void EffectParam_Destroy(EffectParam* p) {
  if (!p) return;
  MemoryManager::Free(p->name);
  MemoryManager::Free(p->displayName);
  // Taken while type and counts are still in place: they tell how many sampler strings to free
  // before the block that holds them.
  const int32_t count = EffectParam_ValueCount(p);
  for (void* values : {p->defaults, p->minimum, p->maximum}) {
    if (values && p->type == kEffectParamSampler)
      for (int32_t i = 0; i < count; ++i) MemoryManager::Free(static_cast<char**>(values)[i]);
    MemoryManager::Free(values);
  }
  // Zeroing makes a second destroy do nothing and lets EffectInfo_Parse reuse the slot for the
  // next parameter.
  std::memset(p, 0, sizeof *p);
}

void EffectInfo_Destroy(EffectInfo* info) {
  if (!info) return;
  MemoryManager::Free(info->name);
  MemoryManager::Free(info->displayName);
  MemoryManager::Free(info->target);
  // Parameters past paramCount were never filled (malformed ones moved up).
  for (int32_t i = 0; i < info->paramCount; ++i) EffectParam_Destroy(&info->params[i]);
  MemoryManager::Free(info->params);
  MemoryManager::Free(info);
}

void EffectInfo_Parse(EffectInfo* info, const char* text, const char* keyName) {
  json_tokener* tok = json_tokener_new_ex(kJsonParseDepth);
  if (!tok) return;
  // The length includes the terminating zero, which tells the tokener that the text has ended;
  // without it a bare number would be reported as incomplete.
  json_object* root = text ? json_tokener_parse_ex(tok, text, int(std::strlen(text)) + 1) : nullptr;
  const bool failed = !text || json_tokener_get_error(tok) != json_tokener_success;
  json_tokener_free(tok);
  if (failed) {
    json_object_put(root);
    vm::RuntimeError("JSON parse error");
    return;
  }
  RValue value;
  RValue_SetUndefined(&value);
  Json_ObjectToValue(&value, "", root);
  json_object_put(root);
  // Valid JSON that is not a struct, such as 3, ends here without an error and leaves the record
  // as it was. Methods are objects too, hence the extra kind test.
  if (RValue_GetKind(&value) != VALUE_OBJECT || !value.obj || value.obj->objectKind == OBJECT_KIND_METHOD) {
    RValue_Free(&value);
    return;
  }
  CScriptObject* s = value.obj;
  // The collector must not take the struct while we read it.
  GC_AddKeepAlive(s);
  // A text without "name" is named by its key, so a shader name can always be built.
  const char* name = Struct_GetMemberIfSet_String(s, "name");
  info->name = Dup(name ? name : keyName ? keyName : "");
  info->displayName = Dup(Struct_GetMemberIfSet_String(s, "displayname"));
  if (const char* type = Struct_GetMemberIfSet_String(s, "type")) {
    if (std::strcmp(type, "filter") == 0) info->type = kEffectTypeFilter;
    else if (std::strcmp(type, "effect") == 0) info->type = kEffectTypeEffect;
  }
  // An effect's target is the script that constructs it and may be null. Any other type, an
  // unrecognised one included, gets a shader name: "blur" becomes "blur_shader".
  if (info->type == kEffectTypeEffect) {
    info->target = Dup(Struct_GetMemberIfSet_String(s, "scriptname"));
  } else {
    const std::string shader = std::string(info->name) + "_shader";
    info->target = Dup(shader.c_str());
  }
  if (RefArray* params = Struct_GetMemberIfSet_Array(s, "parameters"); params && params->length > 0) {
    info->params = static_cast<EffectParam*>(
        MemoryManager::AllocChecked(uint64_t(params->length) * sizeof(EffectParam), "EffectInfo", __LINE__, true));
    // Index i reads the array and n writes the definition, so bad entries leave no gap: with good,
    // bad, good, the third entry lands in slot 1 and paramCount becomes 2.
    int32_t n = 0;
    for (int32_t i = 0; i < params->length; ++i) {
      const RValue* item = &params->items[i];
      const bool isStruct = RValue_GetKind(item) == VALUE_OBJECT && item->obj &&
                            item->obj->objectKind != OBJECT_KIND_METHOD;
      if (!isStruct || !ParseParam(item->obj, &info->params[n])) {
        EffectParam_Destroy(&info->params[n]);
        OutputConsole()->Output("Malformed parameter in filter/effect %s\n", info->name);
        continue;
      }
      ++n;
    }
    info->paramCount = n;
  }
  GC_RemoveKeepAlive(s);
  RValue_Free(&value);
}

namespace {

// A definition made from its name alone: "effect_" names are effects run by their script object,
// anything else a filter drawn by "<name>_shader".
void DefineFromName(EffectInfo* info, const char* name) {
  info->name = Dup(name);
  info->displayName = Dup(name);
  // Both spellings are needed because EffectLayer_Setup puts an underscore before a layer's name:
  // "_effect_glow" becomes an effect with that same target, while "_filter_blur" becomes a filter
  // with target "_filter_blur_shader".
  if (StartsWith(name, "effect_") || StartsWith(name, "_effect_")) {
    info->type = kEffectTypeEffect;
    info->target = Dup(name);
  } else {
    info->type = kEffectTypeFilter;
    info->target = Dup((std::string(name) + "_shader").c_str());
  }
}

}  // namespace

EffectInfo* EffectInfo_Register(const char* name, const char* text) {
  if (!name) return nullptr;
  auto* info = static_cast<EffectInfo*>(MemoryManager::AllocChecked(sizeof(EffectInfo), "EffectInfo", __LINE__, true));
  // In the map before parsing: a parse error leaves the zeroed record registered.
  EffectInfo_Map()->Insert(Dup(name), info);
  if (text) {
    EffectInfo_Parse(info, text, name);
  } else {
    DefineFromName(info, name);  // no info text: as an unknown type asked for at run time
  }
  return info;
}

// Looks in the map first, then for a global named "<name>_info", and last derives the definition
// from the name. The record stays in the map, which owns it, so the global is read only on the
// first request.
EffectInfo* EffectInfo_FindOrCreate(EffectInfoMap* map, const char* name) {
  if (!map || !name) return nullptr;
  if (EffectInfo** found = map->FindValue(name)) return *found;
  const std::string infoName = std::string(name) + "_info";
  const RValue* global = nullptr;
  if (CScriptObject* g = vm::Global_Object()) global = Struct_GetMemberIfSet(g, infoName.c_str());
  auto* info = static_cast<EffectInfo*>(MemoryManager::AllocChecked(sizeof(EffectInfo), "EffectInfo", __LINE__, true));
  // Inserted before parsing, so a text that fails is not parsed again on the next request; the
  // same record is returned.
  map->Insert(Dup(name), info);
  if (global) {
    std::string text;
    if (RValue_GetKind(global) == VALUE_STRING) {
      const char* t = RValue_GetStringText(global);
      text = t ? t : "";
    } else {
      // A numeric global is turned into text as well: 3 becomes "3.000000", which parses but is no
      // struct, so the record stays unfilled.
      double d = 0;
      if (Value_AsNumber(global, &d)) text = std::to_string(d);
    }
    OutputConsole()->Output("Info string found for filter/effect \"%s\":\n%s\n", name, text.c_str());
    EffectInfo_Parse(info, text.c_str(), name);
    return info;
  }
  DefineFromName(info, name);
  return info;
}

// The body holds a count at byte 4 and then that many 4-byte offsets into the image; each points
// to an 8-byte entry with the offsets of the name and the info text. On failure, entries
// registered before the bad one stay in the map.
bool EffectInfo_LoadChunk(const uint8_t* image, uint64_t imageSize, const uint8_t* body, uint32_t length,
                          const char** error) {
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  const ByteReader chunk(body, length, nullptr);
  const ByteReader img(image, imageSize, nullptr);
  // A text inside the image, terminated before its end.
  auto text = [&](uint32_t offset, const char** out) {
    *out = img.TextAt(offset);
    // An offset of 0 is accepted even when it yields no text; any other offset must yield one.
    return offset == 0 || *out != nullptr;
  };
  if (!chunk.Fits(0, 8)) return fail("chunk too short");
  const uint32_t count = chunk.U32At(4);
  // The count is widened before multiplying; 0x40000000 * 4 would wrap to 0 in 32 bits and pass
  // the check.
  if (!chunk.Fits(8, uint64_t(count) * 4)) return fail("entry table outside the chunk");
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = chunk.U32At(8 + 4ull * i);
    if (entry == 0) continue;
    if (!img.InImage(entry, 8)) return fail("effect entry outside the file");
    const char* name = nullptr;
    const char* info = nullptr;
    if (!text(img.U32At(entry), &name)) return fail("effect name outside the file");
    if (!text(img.U32At(entry + 4), &info)) return fail("effect description outside the file");
    if (!name) continue;
    // A null info text is allowed: EffectInfo_Register then derives the definition from the name.
    EffectInfo_Register(name, info);
  }
  return true;
}
