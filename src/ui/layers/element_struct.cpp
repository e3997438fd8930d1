// Element data in flexpanel structs: the typed readers with their used-key set, the flex
// properties, each element kind read from and written to a struct, and node owners made from a
// "layerElements" array.
//
// A runtime error may unwind (a script exception) out of any reader: everything made on the way
// is held by an owner that releases it.
#include <cmath>
#include <cstring>
#include <memory>

#include "font/font.h"
#include "instance/objects.h"
#include "sequence/sequence.h"
#include "sprite/sprite.h"
#include "ui/layers/ui_layers_internal.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/code.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"
#include "vm/vm.h"

namespace {

// Type halves of references, combined with an index in PutRef. All but kRefInstance also choose
// the existence check in FlexStruct_ReadAsset; that one is only written.
constexpr int32_t kRefObject = 0x1000000, kRefSprite = 0x1000001, kRefFont = 0x1000006, kRefSequence = 0x1000009,
                  kRefInstance = 0x4000001;

// The position in this array is the anchor's value, in both directions, so the order must follow
// the anchor constants.
constexpr const char* kAnchorNames[] = {"TopLeft",    "TopCentre",    "TopRight",    "MiddleLeft", "MiddleCentre",
                                        "MiddleRight", "BottomLeft", "BottomCentre", "BottomRight", "Custom"};
// Catches a missing or extra name, but not two names in the wrong order.
static_assert(sizeof(kAnchorNames) / sizeof(kAnchorNames[0]) == kAnchorCustom + 1, "one name per anchor");

bool IsStruct(const RValue* v) {
  return v && RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->objectKind == OBJECT_KIND_STRUCT;
}

// The key's cell, recorded as used; null when absent.
RValue* Take(CScriptObject* s, FlexStruct_UsedKeys& used, const char* key) {
  RValue* v = s->FindVarByName(key);
  // An unset cell counts as absent, so required keys fail and optional ones take their default.
  if (v == nullptr || RValue_GetKind(v) == VALUE_UNSET) return nullptr;
  // Recorded only when found. FlexStruct_ReportUnknownKeys later complains about each variable
  // that is not in this set.
  used.insert(key);
  return v;
}

// Names the running builtin for error texts, with a general word when none is running.
const char* RunningName() {
  const vm::BuiltinFunction* b = vm::Builtin_Current();
  return b ? b->name : "flexpanel";
}

// ---- writing

int32_t Slot(const char* key) { return vm::Variable_GetOrAddSlot(key); }
// Slot adds the name if it is new, so a key can be written before any script has mentioned it.
void PutReal(CScriptObject* s, const char* key, double v) { s->AddReal(Slot(key), v); }
void PutBool(CScriptObject* s, const char* key, bool v) { s->AddBool(Slot(key), v); }
void PutString(CScriptObject* s, const char* key, const char* v) { s->AddString(Slot(key), v); }
// Packs the type into the upper 32 bits and the index into the lower. Type 0x1000001 with index 5
// gives 0x0100000100000005. The index goes through uint32_t because a negative one would otherwise
// be sign-extended and overwrite the type.
void PutRef(CScriptObject* s, const char* key, int32_t type, int32_t index) {
  s->AddRef(Slot(key), int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(index)));
}

// Releases what out held, so the cell must be initialised before the call. The result can be null,
// and each ToStruct then returns early.
CScriptObject* NewStruct(RValue* out) {
  RValue_Free(out);
  RValue_SetUndefined(out);
  vm::Struct_Init(out);
  return out->obj;
}

// The keys shared by all kinds. "type" is what UILayerElement_FromStruct branches on; "elementId"
// is informative, as the readers accept it but do not use its value.
void PutCommon(CScriptObject* s, const char* type, const UILayerElement& e) {
  PutString(s, "type", type);
  PutReal(s, "elementId", e.liveElementId);
  PutReal(s, "elementOrder", e.order);
  FlexProperties_ToStruct(e.Flex(), s);
}

// A copy of every variable of a struct in a new struct kept alive; null when value is no struct.
CScriptObject* CopyStruct(const RValue* value) {
  // Reads value->obj without a check of its own, so the caller must know that value is a struct;
  // ReadInstance tests it first.
  RValue cell;
  RValue_SetUndefined(&cell);
  vm::Struct_Init(&cell);
  CScriptObject* copy = cell.obj;
  if (copy == nullptr) return nullptr;
  copy->CopyVarsFrom(value->obj, true);
  // The element data keeps only a raw pointer to the copy, so it is registered with the collector
  // to stay alive.
  GC_AddKeepAlive(copy);
  return copy;
}

// Reads the fields common to every kind after the flex properties: "elementOrder".
bool ReadHead(CScriptObject* s, FlexStruct_UsedKeys& used, FlexProperties* flex, int32_t* order) {
  // A bad anchor name has already raised its error, so false only needs passing on.
  if (!FlexProperties_FromStruct(flex, s, used)) return false;
  *order = FlexStruct_ReadInt(s, used, "elementOrder", 0);
  return true;
}

// Shortens the many optional float fields: an absent key gives def, and the double is narrowed to
// float.
float R(CScriptObject* s, FlexStruct_UsedKeys& used, const char* key, double def) {
  return float(FlexStruct_ReadReal(s, used, key, def));
}

// Fills the instance data, failing if the object reference is missing or invalid or if the
// variables are not a struct. Every other key is optional.
bool ReadInstance(CScriptObject* s, FlexStruct_UsedKeys& used, InstanceElementData* d) {
  if (!ReadHead(s, used, &d->flex, &d->order)) return false;
  if (!FlexStruct_ReadAsset(s, used, "instanceObjectIndex", kRefObject, &d->objectIndex)) return false;
  // Written by ToStruct but not read back. Marking it used lets a struct taken from a live panel
  // be fed in again without an unknown property error.
  used.insert("instanceId");
  // Looks the name up without adding it. A negative slot means the name is not registered, so no
  // struct can hold it.
  const int32_t slot = vm::Variable_FindSlot("instanceVariables");
  if (RValue* v = slot >= 0 ? s->FindVar(slot) : nullptr; v && RValue_GetKind(v) != VALUE_UNSET) {
    used.insert("instanceVariables");
    if (!IsStruct(v)) {
      vm::RuntimeError("'instanceVariables' in flexpanel element data must be a struct");
      return false;
    }
    d->variables = CopyStruct(v);
  }
  // Accepted for the same reason as "instanceId".
  used.insert("elementId");
  d->x = R(s, used, "instanceOffsetX", 0);
  d->y = R(s, used, "instanceOffsetY", 0);
  d->scaleX = R(s, used, "instanceScaleX", 1);
  d->scaleY = R(s, used, "instanceScaleY", 1);
  d->imageSpeed = R(s, used, "instanceImageSpeed", 1);
  d->imageIndex = R(s, used, "instanceImageIndex", 1);
  // The colour travels as a signed integer and is cast back here, so -1 becomes 0xFFFFFFFF again.
  d->colour = uint32_t(FlexStruct_ReadInt(s, used, "instanceColour", 0));
  d->angle = R(s, used, "instanceAngle", 0);
  return true;
}

// Sprites and sequences share one data type and one set of suffixes; the prefix makes
// "spriteOffsetX" or "sequenceOffsetX". The playback position is the exception, with a full name
// of its own for each kind.
bool ReadAsset(CScriptObject* s, FlexStruct_UsedKeys& used, bool sprite, AssetElementData* d) {
  const std::string p = sprite ? "sprite" : "sequence";
  auto key = [&](const char* suffix) { return p + suffix; };
  if (!ReadHead(s, used, &d->flex, &d->order)) return false;
  // The temporary key string lives until the end of the full expression, so c_str() stays valid
  // during the call.
  if (!FlexStruct_ReadAsset(s, used, key("Index").c_str(), sprite ? kRefSprite : kRefSequence, &d->assetIndex))
    return false;
  d->x = R(s, used, key("OffsetX").c_str(), 0);
  d->y = R(s, used, key("OffsetY").c_str(), 0);
  d->scaleX = R(s, used, key("ScaleX").c_str(), 1);
  d->scaleY = R(s, used, key("ScaleY").c_str(), 1);
  d->colour = uint32_t(FlexStruct_ReadInt(s, used, key("Colour").c_str(), 0));
  d->imageSpeed = R(s, used, key("ImageSpeed").c_str(), 1);
  d->speedType = FlexStruct_ReadInt(s, used, key("SpeedType").c_str(), 0);
  d->position = R(s, used, sprite ? "spriteImageIndex" : "sequenceHeadPosition", 0);
  d->angle = R(s, used, key("Angle").c_str(), 0);
  used.insert("elementId");
  return true;
}

// The font and "textText" are required, though the text may be empty; everything else has a
// default. Each key read here has a counterpart in UILayerTextElement::ToStruct, and the names
// must be changed together.
bool ReadText(CScriptObject* s, FlexStruct_UsedKeys& used, TextElementData* d) {
  if (!ReadHead(s, used, &d->flex, &d->order)) return false;
  if (!FlexStruct_ReadAsset(s, used, "textFontIndex", kRefFont, &d->fontIndex)) return false;
  d->x = R(s, used, "textOffsetX", 0);
  d->y = R(s, used, "textOffsetY", 0);
  d->scaleX = R(s, used, "textScaleX", 1);
  d->scaleY = R(s, used, "textScaleY", 1);
  d->angle = R(s, used, "textAngle", 0);
  d->colour = uint32_t(FlexStruct_ReadInt(s, used, "textColour", 0));
  d->originX = R(s, used, "textOriginX", 0);
  d->originY = R(s, used, "textOriginY", 0);
  if (!FlexStruct_ReadString(s, used, "textText", &d->text)) return false;
  d->alignment = FlexStruct_ReadInt(s, used, "textAlignment", 0);
  d->characterSpacing = R(s, used, "textCharacterSpacing", 0);
  d->lineSpacing = R(s, used, "textLineSpacing", 0);
  d->frameWidth = R(s, used, "textFrameWidth", 0);
  d->frameHeight = R(s, used, "textFrameHeight", 0);
  d->wrap = FlexStruct_ReadBool(s, used, "textWrap", false);
  used.insert("elementId");
  return true;
}

}  // namespace

// ---- readers

bool FlexStruct_ReadString(CScriptObject* s, FlexStruct_UsedKeys& used, const char* key, std::string* out) {
  // Missing and empty differ: a missing key raises an error and returns false, while a value
  // without text gives an empty string and succeeds.
  const RValue* v = Take(s, used, key);
  if (v == nullptr) {
    vm::RuntimeError("Required key '%s' missing in flexpanel struct", key);
    return false;
  }
  const char* t = vm::GetArgString(v, 0);
  *out = t ? t : "";
  return true;
}

// Optional, so absence is no error and nothing is marked as used. The found cell is passed on as a
// one-item argument list, hence index 0.
int32_t FlexStruct_ReadInt(CScriptObject* s, FlexStruct_UsedKeys& used, const char* key, int32_t def) {
  const RValue* v = Take(s, used, key);
  return v ? vm::GetArgInt32(v, 0) : def;
}

double FlexStruct_ReadReal(CScriptObject* s, FlexStruct_UsedKeys& used, const char* key, double def) {
  const RValue* v = Take(s, used, key);
  return v ? vm::GetArgReal(v, 0) : def;
}

bool FlexStruct_ReadBool(CScriptObject* s, FlexStruct_UsedKeys& used, const char* key, bool def) {
  const RValue* v = Take(s, used, key);
  return v ? vm::GetArgBool(v, 0) : def;
}

// Reads a required asset reference and checks that the asset exists. *out is written only on
// success, so a failed read leaves the caller's field alone.
bool FlexStruct_ReadAsset(CScriptObject* s, FlexStruct_UsedKeys& used, const char* key, int32_t refType,
                          int32_t* out) {
  const RValue* v = Take(s, used, key);
  if (v == nullptr) {
    vm::RuntimeError("Required key '%s' missing in flexpanel struct", key);
    return false;
  }
  const int32_t index = vm::GetArgRef(v, 0, refType, false);
  // Each kind has its own existence test, and for sequences and sprites the message adds the table
  // size. A type without a case is accepted unchecked.
  switch (refType) {
    case kRefObject:
      if (!Object_Exists(index)) {
        vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d", RunningName(), 1, "object", index);
        return false;
      }
      break;
    case kRefFont:
      if (!Font_Exists(index)) {
        vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d", RunningName(), 1, "font", index);
        return false;
      }
      break;
    case kRefSequence:
      if (Sequence_Get(index) == nullptr) {
        vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", RunningName(), 1,
                         "sequence", index, int32_t(SequenceTable().slots.size()));
        return false;
      }
      break;
    case kRefSprite:
      if (!Sprite_Exists(index)) {
        vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", RunningName(), 1,
                         "sprite", index, Sprite_Count());
        return false;
      }
      break;
    default: break;
  }
  *out = index;
  return true;
}

// ---- flex properties

const char* FlexAnchor_ToName(uint32_t value) { return kAnchorNames[value > kAnchorCustom ? kAnchorCustom : value]; }

// Exact match including case. "Custom" is a valid name too, so the loop includes kAnchorCustom
// itself.
int32_t FlexAnchor_FromName(const char* name) {
  for (int32_t i = 0; i <= int32_t(kAnchorCustom); ++i)
    if (std::strcmp(kAnchorNames[i], name) == 0) return i;
  // Negative so that it cannot be confused with 0, the value of "TopLeft".
  return -1;
}

// Every flex key is optional: visible defaults to true, the other switches to false and the anchor
// to top left. Only an unknown anchor name fails, and by then visible has already been set.
bool FlexProperties_FromStruct(FlexProperties* f, CScriptObject* s, FlexStruct_UsedKeys& used) {
  f->visible = FlexStruct_ReadBool(s, used, "flexVisible", true);
  if (const RValue* v = Take(s, used, "flexAnchor")) {
    const char* t = vm::GetArgString(v, 0);
    const int32_t a = FlexAnchor_FromName(t ? t : "");
    if (a < 0) {
      vm::RuntimeError("Invalid enum constant '%s' in flexpanel struct", t ? t : "");
      return false;
    }
    f->anchor = uint32_t(a);
  } else {
    f->anchor = kAnchorTopLeft;
  }
  f->stretchWidth = FlexStruct_ReadBool(s, used, "flexStretchWidth", false);
  f->stretchHeight = FlexStruct_ReadBool(s, used, "flexStretchHeight", false);
  f->tileHorizontal = FlexStruct_ReadBool(s, used, "flexTileHorizontal", false);
  f->tileVertical = FlexStruct_ReadBool(s, used, "flexTileVertical", false);
  f->stretchKeepAspect = FlexStruct_ReadBool(s, used, "flexStretchKeepAspect", false);
  return true;
}

// Writes every property, defaults included, under the names FlexProperties_FromStruct reads, so
// nothing depends on the reader's defaults.
void FlexProperties_ToStruct(const FlexProperties& f, CScriptObject* s) {
  PutBool(s, "flexVisible", f.visible);
  PutString(s, "flexAnchor", FlexAnchor_ToName(f.anchor));
  PutBool(s, "flexStretchWidth", f.stretchWidth);
  PutBool(s, "flexStretchHeight", f.stretchHeight);
  PutBool(s, "flexTileHorizontal", f.tileHorizontal);
  PutBool(s, "flexTileVertical", f.tileVertical);
  PutBool(s, "flexStretchKeepAspect", f.stretchKeepAspect);
}

// ---- element structs

void UILayerInstanceElement::ToStruct(RValue* out) {
  CScriptObject* s = NewStruct(out);
  if (s == nullptr) return;
  PutCommon(s, "Instance", *this);
  PutRef(s, "instanceObjectIndex", kRefObject, data.objectIndex);
  PutRef(s, "instanceId", kRefInstance, liveInstanceId);
  // "instanceVariables" comes from one of two sources: the stored struct if there is one,
  // otherwise whatever the pre-create code sets. With neither, an empty struct is written.
  RValue vars;
  RValue_SetUndefined(&vars);
  vm::Struct_Init(&vars);
  if (vars.obj != nullptr) {
    if (data.variables) {
      vars.obj->CopyVarsFrom(data.variables, true);
    } else if (vm::CCode* code = vm::Code_TableGet(data.preCreateCode)) {
      // The pre-create code sets the overrides; run on a struct, they become its members.
      RValue result;
      RValue_SetUndefined(&result);
      // The new struct is passed for both object arguments, so the code runs against it and no
      // live instance is needed.
      vm::Code_Execute(vars.obj, vars.obj, code, &result);
      RValue_Free(&result);
    }
    s->SetVarById(Slot("instanceVariables"), &vars);
  }
  // Drops the local hold on the struct; the element's struct has its own cell for it.
  RValue_Free(&vars);
  PutReal(s, "instanceOffsetX", data.x);
  PutReal(s, "instanceOffsetY", data.y);
  PutReal(s, "instanceScaleX", data.scaleX);
  PutReal(s, "instanceScaleY", data.scaleY);
  PutReal(s, "instanceImageSpeed", data.imageSpeed);
  PutReal(s, "instanceImageIndex", data.imageIndex);
  // The cast to a signed type matches the integer read in ReadInstance: 0xFFFFFFFF is written as
  // -1.
  PutReal(s, "instanceColour", int32_t(data.colour));
  PutReal(s, "instanceAngle", data.angle);
}

void UILayerAssetElement::ToStruct(RValue* out) {
  CScriptObject* s = NewStruct(out);
  if (s == nullptr) return;
  // The element's kind picks the prefix, the type name and the reference type, and all three must
  // agree for ReadAsset to take the struct back.
  const bool sprite = kind_ == UIElementKind::kSprite;
  const std::string p = sprite ? "sprite" : "sequence";
  PutCommon(s, sprite ? "Sprite" : "Sequence", *this);
  PutRef(s, (p + "Index").c_str(), sprite ? kRefSprite : kRefSequence, data.assetIndex);
  PutReal(s, (p + "OffsetX").c_str(), data.x);
  PutReal(s, (p + "OffsetY").c_str(), data.y);
  PutReal(s, (p + "ScaleX").c_str(), data.scaleX);
  PutReal(s, (p + "ScaleY").c_str(), data.scaleY);
  PutReal(s, (p + "Colour").c_str(), int32_t(data.colour));
  PutReal(s, (p + "ImageSpeed").c_str(), data.imageSpeed);
  PutReal(s, (p + "SpeedType").c_str(), data.speedType);
  PutReal(s, sprite ? "spriteImageIndex" : "sequenceHeadPosition", data.position);
  PutReal(s, (p + "Angle").c_str(), data.angle);
}

// The counterpart of ReadText, with colour cast to signed as for the other kinds.
void UILayerTextElement::ToStruct(RValue* out) {
  CScriptObject* s = NewStruct(out);
  if (s == nullptr) return;
  PutCommon(s, "Text", *this);
  PutRef(s, "textFontIndex", kRefFont, data.fontIndex);
  PutReal(s, "textOffsetX", data.x);
  PutReal(s, "textOffsetY", data.y);
  PutReal(s, "textScaleX", data.scaleX);
  PutReal(s, "textScaleY", data.scaleY);
  PutReal(s, "textAngle", data.angle);
  PutReal(s, "textColour", int32_t(data.colour));
  PutReal(s, "textOriginX", data.originX);
  PutReal(s, "textOriginY", data.originY);
  PutString(s, "textText", data.text.c_str());
  PutReal(s, "textAlignment", data.alignment);
  PutReal(s, "textCharacterSpacing", data.characterSpacing);
  PutReal(s, "textLineSpacing", data.lineSpacing);
  PutReal(s, "textFrameWidth", data.frameWidth);
  PutReal(s, "textFrameHeight", data.frameHeight);
  PutBool(s, "textWrap", data.wrap);
}

// Makes one element from its struct, or returns null after raising an error. The "type" text is
// matched exactly and decides which reader runs. used collects the keys that were read, for the
// caller to check afterwards.
std::unique_ptr<UILayerElement> UILayerElement_FromStruct(const RValue* item, FlexStruct_UsedKeys& used) {
  if (!IsStruct(item)) {
    vm::RuntimeError("'layerElements' items in flexpanel element data must be structs");
    return nullptr;
  }
  CScriptObject* s = item->obj;
  std::string type;
  if (!FlexStruct_ReadString(s, used, "type", &type)) return nullptr;
  // Stays null if the chosen reader fails, so no half-filled element is returned.
  std::unique_ptr<UILayerElement> e;
  if (type == "Instance") {
    InstanceElementData d;
    if (ReadInstance(s, used, &d)) e = std::make_unique<UILayerInstanceElement>(d);
  } else if (type == "Sequence" || type == "Sprite") {
    AssetElementData d;
    const bool sprite = type == "Sprite";
    if (ReadAsset(s, used, sprite, &d))
      e = std::make_unique<UILayerAssetElement>(sprite ? UIElementKind::kSprite : UIElementKind::kSequence, d);
  } else if (type == "Text") {
    TextElementData d;
    if (ReadText(s, used, &d)) e = std::make_unique<UILayerTextElement>(d);
  } else {
    vm::RuntimeError("Unknown layer element type '%s' in flexpanel element data", type.c_str());
  }
  return e;
}

// Compares the struct's variables with the keys the readers took. It has to run after
// UILayerElement_FromStruct, since before that every key would count as unknown.
void FlexStruct_ReportUnknownKeys(const RValue* item, const FlexStruct_UsedKeys& used) {
  if (!IsStruct(item) || !item->obj->HasMap()) return;
  // Names are collected first and reported after the walk, so that an unwinding error does not cut
  // through ForEachVar. If the first report unwinds, the remaining names are not reported.
  std::vector<std::string> unknown;
  item->obj->ForEachVar([&](uint32_t slot, RValue* v) {
    if (!v || RValue_GetKind(v) == VALUE_UNSET) return;
    const char* name = vm::Variable_GetName(int32_t(slot));
    if (name && !used.count(name)) unknown.emplace_back(name);
  });
  for (const std::string& k : unknown) vm::RuntimeError("Unknown property '%s' in flexpanel element data", k.c_str());
}

UILayerFlexNode* UILayerFlexNode_FromElementData(flexbox::Node* node, const RValue* elements, bool clip) {
  // Held until the array is read: an unwinding error takes the owner and its elements with it.
  auto owner = std::make_unique<UILayerFlexNode>();
  owner->kitNode = node;
  owner->clipContent = clip;
  // Anything but an array gives an owner without elements, not an error.
  if (elements != nullptr && RValue_GetKind(elements) == VALUE_ARRAY && elements->arr != nullptr) {
    const RefArray* arr = elements->arr;
    for (int32_t i = 0; i < arr->length; ++i) {
      const RValue* item = &arr->items[i];
      // A fresh set per element; a shared one would let a key used by one element hide the same
      // unknown key in another.
      FlexStruct_UsedKeys used;
      std::unique_ptr<UILayerElement> e = UILayerElement_FromStruct(item, used);
      // Failed elements are left out, so the list holds no nulls and keeps the array's order.
      // Moving e into the owner before the report below means an error raised there still releases
      // it.
      if (e) owner->elements.push_back(std::move(e));
      FlexStruct_ReportUnknownKeys(item, used);
    }
  }
  // From here the caller owns the raw pointer and has to store or delete it.
  return owner.release();
}
