// Flexpanel trees to and from their struct form (and JSON text through json-c). Struct variables
// are matched by slot, never by text. Both directions walk the tree with an explicit stack.
#include <json-c/json.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log_console.h"
#include "ds/json.h"
#include "ui/flexpanel.h"
#include "ui/flexpanel_internal.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"

using flexbox::Node;

namespace {

// Expanded from the same list as the enum, so kKeyNames[kKeyMargin] is "margin" with no second
// list to keep in step.
constexpr const char* kKeyNames[kKeyCount] = {
#define FLEXPANEL_KEY_NAME(id, text) text,
    FLEXPANEL_KEYS(FLEXPANEL_KEY_NAME)
#undef FLEXPANEL_KEY_NAME
};

// Slot of each key, indexed by FlexPanelKey. It starts at -1 rather than 0 because
// FlexPanel_KeySlotsResolved takes any other value for a resolved slot.
std::array<int32_t, kKeyCount> g_Slots = [] {
  std::array<int32_t, kKeyCount> a;
  a.fill(-1);
  return a;
}();
// The reverse of g_Slots, from variable slot to key id. ApplyKeys looks up each struct variable
// here, so it must be rebuilt whenever g_Slots is.
std::unordered_map<int32_t, int> g_KeyOfSlot;
// Text of the latest failure. A second unknown key overwrites the first, and a successful read
// does not clear it, so it means something only after a false return.
std::string g_LastError;

// One style name and the number the node stores for it. Several names may share a number; NameOf
// then writes the one listed first.
struct EnumEntry {
  const char* name;
  uint8_t value;
};
// "stretch" and "initial" both read as 4. "stretch" has to come first so that 4 is written back
// under that name.
constexpr EnumEntry kAlignNames[] = {{"auto", 0},          {"stretch", 4},       {"center", 2},
                                     {"flex-start", 1},    {"flex-end", 3},      {"space-between", 6},
                                     {"space-around", 7},  {"space-evenly", 8},  {"initial", 4}};
// Numbered differently from the align table: "center" is 1 here and 2 there, so the two cannot
// share entries.
constexpr EnumEntry kJustifyNames[] = {{"flex-start", 0},    {"flex-end", 2},     {"center", 1},
                                       {"space-between", 3}, {"space-around", 4}, {"space-evenly", 5}};
constexpr EnumEntry kFlexDirectionNames[] = {{"row", 2}, {"row-reverse", 3}, {"column", 0}, {"column-reverse", 1}};
// "initial" and "no-wrap" both mean 0, the value WriteNode leaves out, so neither name is written.
constexpr EnumEntry kWrapNames[] = {{"initial", 0}, {"no-wrap", 0}, {"wrap", 1}, {"wrap-reverse", 2}};
constexpr EnumEntry kDirectionNames[] = {{"ltr", 1}, {"rtl", 2}, {"inherit", 0}};
constexpr EnumEntry kDisplayNames[] = {{"flex", 0}, {"none", 1}};
constexpr EnumEntry kPositionTypeNames[] = {{"static", 0}, {"relative", 1}, {"absolute", 2}};

// Pointer and length of a name table, so that tables of different sizes fit in one array. The
// entries are static and outlive every EnumTable.
struct EnumTable {
  const EnumEntry* entries;
  size_t count;
};
// Deduces the length from the array itself, so a name added to a table is picked up without a
// count to edit.
template <size_t N>
constexpr EnumTable Table(const EnumEntry (&e)[N]) {
  return {e, N};
}

// Exact, case-sensitive match. *out is left untouched on a miss, so the caller must test the
// result before using it.
bool LookUp(EnumTable t, const char* name, uint8_t* out) {
  for (size_t i = 0; i < t.count; ++i) {
    if (std::strcmp(t.entries[i].name, name) == 0) {
      *out = t.entries[i].value;
      return true;
    }
  }
  return false;
}

// The first entry with the value wins; a value without an entry gives an empty string, not null.
const char* NameOf(EnumTable t, uint8_t value) {
  for (size_t i = 0; i < t.count; ++i)
    if (t.entries[i].value == value) return t.entries[i].name;
  return "";
}

// Accepts null, and rejects objects of other kinds, so after a true result v->obj can be used as a
// struct.
bool IsStruct(const RValue* v) {
  return v && RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->objectKind == OBJECT_KIND_STRUCT;
}

// Reals skip the general conversion. The result is narrowed to float, the precision the node
// setters take.
float ToFloat(const RValue* v) { return float(RValue_GetKind(v) == VALUE_REAL ? v->val : vm::ValueToReal(v)); }

// Never returns null, so the result can go straight to strcmp in LookUp or to the JSON parser.
const char* ToText(const RValue* v) {
  const char* t = vm::GetArgString(v, 0);
  return t ? t : "";
}

using Setter = void (Node::*)(YGValue);
using EdgeSetter = void (Node::*)(int, YGValue);

// A number sets points; text sets auto (when allowed), percent ("50%") or points ("50px", "50").
template <typename Apply>
void ApplyValueUnit(const RValue* v, bool allowAuto, Apply apply) {
  // Only text can carry a unit; a value of any other kind is converted to a number and taken as
  // points.
  if (RValue_GetKind(v) != VALUE_STRING) {
    apply(Node::Points(ToFloat(v)));
    return;
  }
  const char* text = RValue_GetStringText(v);
  if (!text) text = "";
  if (allowAuto && std::strncmp(text, "auto", 4) == 0) {
    apply(Node::Auto());
    return;
  }
  char* end = nullptr;
  // strtod leaves end on the first character it did not read, and that character picks the unit.
  // "50%" gives 50 and stops at '%', so percent; "50px" stops at 'p' and "50" at the terminator,
  // so both are points. A space before the sign, as in "50 %", also makes points. Empty text gives
  // 0 points.
  double d = std::strtod(text, &end);
  if (end == text) d = 0;
  apply(*end == '%' ? Node::Percent(float(d)) : Node::Points(float(d)));
}

// For setters that take just a value. The setter runs before ApplyValueUnit returns, so capturing
// the locals by reference is enough.
void SetValueUnit(Node* n, const RValue* v, Setter set, bool allowAuto) {
  ApplyValueUnit(v, allowAuto, [&](YGValue x) { (n->*set)(x); });
}
// The same for margin, padding and position, whose setters also need the edge number.
void SetEdgeValueUnit(Node* n, const RValue* v, int edge, EdgeSetter set) {
  ApplyValueUnit(v, false, [&](YGValue x) { (n->*set)(edge, x); });
}

// What ApplyKeys finds but leaves to its caller. Variables may be visited in any order, and making
// an owner needs layerElements and clipContent together, so neither can be acted on during the
// visit. The pointers refer to cells inside the visited struct and are valid only while it lives
// unchanged.
struct Deferred {
  const RValue* nodes = nullptr;
  const RValue* layerElements = nullptr;
  bool clip = false;
};

// Sets a style that is given by name. An unrecognised name leaves the style as it was and raises
// no error. "position" and "positionType" drive the same setter, so when both are present the one
// visited later wins.
void SetEnum(Node* n, int key, const RValue* v) {
  static const struct {
    int key;
    EnumTable table;
    void (Node::*set)(uint8_t);
  } kEnums[] = {
      {kKeyAlignContent, Table(kAlignNames), &Node::SetAlignContent},
      {kKeyAlignItems, Table(kAlignNames), &Node::SetAlignItems},
      {kKeyAlignSelf, Table(kAlignNames), &Node::SetAlignSelf},
      {kKeyDisplay, Table(kDisplayNames), &Node::SetDisplay},
      {kKeyFlexDirection, Table(kFlexDirectionNames), &Node::SetFlexDirection},
      {kKeyFlexWrap, Table(kWrapNames), &Node::SetFlexWrap},
      {kKeyJustifyContent, Table(kJustifyNames), &Node::SetJustifyContent},
      {kKeyDirection, Table(kDirectionNames), &Node::SetDirection},
      {kKeyPositionType, Table(kPositionTypeNames), &Node::SetPositionType},
      {kKeyPosition, Table(kPositionTypeNames), &Node::SetPositionType},
  };
  for (const auto& e : kEnums) {
    if (e.key != key) continue;
    // Needs no initial value: it is read only after LookUp has returned true.
    uint8_t value;
    if (LookUp(e.table, ToText(v), &value)) (n->*e.set)(value);
    return;
  }
}

// One visit of a struct's variables. False when a key was unknown.
bool ApplyKeys(Node* n, CScriptObject* obj, Deferred* later) {
  // A struct without a variable map has nothing to apply, which counts as success.
  if (!obj->HasMap()) return true;
  bool ok = true;
  obj->ForEachVar([&](uint32_t slot, RValue* v) {
    // Unset cells are skipped before the lookup, so they are not reported as unknown keys.
    if (!v || RValue_GetKind(v) == VALUE_UNSET) return;
    auto found = g_KeyOfSlot.find(int32_t(slot));
    // -1 matches no case and falls to default. The ids for "hadOverflow", "value" and "unit" have
    // no case either, so those keys are unknown in input.
    const int key = found == g_KeyOfSlot.end() ? -1 : found->second;
    switch (key) {
      case kKeyAlignContent: case kKeyAlignItems: case kKeyAlignSelf: case kKeyDisplay: case kKeyFlexDirection:
      case kKeyFlexWrap: case kKeyJustifyContent: case kKeyDirection: case kKeyPositionType: case kKeyPosition:
        SetEnum(n, key, v);
        break;
      case kKeyAspectRatio: n->SetAspectRatio(ToFloat(v)); break;
      case kKeyFlex: n->SetFlex(ToFloat(v)); break;
      case kKeyFlexGrow: n->SetFlexGrow(ToFloat(v)); break;
      case kKeyFlexShrink: n->SetFlexShrink(ToFloat(v)); break;
      case kKeyGapColumn: n->SetGap(flexbox::kGutterColumn, ToFloat(v)); break;
      case kKeyGapRow: case kKeyRowGap: n->SetGap(flexbox::kGutterRow, ToFloat(v)); break;
      case kKeyGap: n->SetGap(flexbox::kGutterAll, ToFloat(v)); break;
      case kKeyBorderLeft: case kKeyBorderTop: case kKeyBorderRight: case kKeyBorderBottom: case kKeyBorderStart:
      case kKeyBorderEnd: case kKeyBorderHorizontal: case kKeyBorderVertical: {
        // Turns a key's distance from the Left key into an edge number, because edges run left,
        // top, right, bottom. "borderTop" is 2 past "borderLeft" and kEdges[2] is 1, the top edge.
        static constexpr int kEdges[] = {0, 2, 1, 3, 4, 5, 6, 7};  // key order: left right top bottom ...
        n->SetBorder(kEdges[key - kKeyBorderLeft], ToFloat(v));
        break;
      }
      case kKeyBorder: case kKeyBorderWidth: n->SetBorder(flexbox::kEdgeAll, ToFloat(v)); break;
      // Flex basis, width and height accept "auto"; the minimum and maximum sizes below do not.
      case kKeyFlexBasis: SetValueUnit(n, v, &Node::SetFlexBasis, true); break;
      case kKeyWidth: SetValueUnit(n, v, &Node::SetWidth, true); break;
      case kKeyHeight: SetValueUnit(n, v, &Node::SetHeight, true); break;
      case kKeyMinWidth: SetValueUnit(n, v, &Node::SetMinWidth, false); break;
      case kKeyMaxWidth: SetValueUnit(n, v, &Node::SetMaxWidth, false); break;
      case kKeyMinHeight: SetValueUnit(n, v, &Node::SetMinHeight, false); break;
      case kKeyMaxHeight: SetValueUnit(n, v, &Node::SetMaxHeight, false); break;
      case kKeyMarginLeft: case kKeyMarginRight: case kKeyMarginTop: case kKeyMarginBottom: case kKeyMarginStart:
      case kKeyMarginEnd: case kKeyMarginHorizontal: case kKeyMarginVertical: case kKeyMargin: {
        // As for borders, with a ninth entry, 8, for plain "margin", which directly follows
        // "marginVertical" in the key list.
        static constexpr int kEdges[] = {0, 2, 1, 3, 4, 5, 6, 7, 8};
        SetEdgeValueUnit(n, v, kEdges[key - kKeyMarginLeft], &Node::SetMargin);
        break;
      }
      // Sits after "margin" in the key list, outside the range indexed above, and sets the left
      // and right edges one after the other.
      case kKeyMarginInline:
        SetEdgeValueUnit(n, v, flexbox::kEdgeLeft, &Node::SetMargin);
        SetEdgeValueUnit(n, v, flexbox::kEdgeRight, &Node::SetMargin);
        break;
      case kKeyPaddingLeft: case kKeyPaddingRight: case kKeyPaddingTop: case kKeyPaddingBottom: case kKeyPaddingStart:
      case kKeyPaddingEnd: case kKeyPaddingHorizontal: case kKeyPaddingVertical: case kKeyPadding: {
        static constexpr int kEdges[] = {0, 2, 1, 3, 4, 5, 6, 7, 8};
        SetEdgeValueUnit(n, v, kEdges[key - kKeyPaddingLeft], &Node::SetPadding);
        break;
      }
      case kKeyLeft: case kKeyRight: case kKeyTop: case kKeyBottom: case kKeyStart: case kKeyEnd:
      case kKeyHorizontal: case kKeyVertical: {
        // Stops at eight entries because "position", the next key in the list, is read as a
        // position type above.
        static constexpr int kEdges[] = {0, 2, 1, 3, 4, 5, 6, 7};
        SetEdgeValueUnit(n, v, kEdges[key - kKeyLeft], &Node::SetPosition);
        break;
      }
      case kKeyName: FlexPanel_SetName(FlexPanel_Context(n), ToText(v)); break;
      case kKeyData:
        if (IsStruct(v)) FlexPanel_SetData(FlexPanel_Context(n), v->obj);
        else vm::RuntimeError("flexpanel data must be a struct");
        break;
      // Only noted here; FlexPanel_NodeFromStruct acts on these three after the visit has ended.
      case kKeyClipContent: later->clip = vm::GetArgBool(v, 0); break;
      case kKeyNodes: later->nodes = v; break;
      case kKeyLayerElements: later->layerElements = v; break;
      default: {
        // An unknown key does not end the visit: it is logged, the remaining keys are still
        // applied, and the false result reaches the caller at the end.
        g_LastError = std::string("unknown flexpanel style key ") + vm::Variable_GetName(int32_t(slot));
        DebugOutputConsole()->Output("%s\n", g_LastError.c_str());
        ok = false;
        break;
      }
    }
  });
  return ok;
}

// Writes through g_Slots, so the slots must be resolved first; the public functions that build
// structs do this on entry.
void SetReal(CScriptObject* s, FlexPanelKey key, double v) { s->AddReal(g_Slots[key], v); }
void SetText(CScriptObject* s, FlexPanelKey key, const char* t) { s->AddString(g_Slots[key], t); }

// Point values as reals, percent values as text ("50%", "12.50%"); undefined and auto not at all.
void SetValueUnitVar(CScriptObject* s, FlexPanelKey key, YGValue v) {
  // Tested before the unit, so a NaN value writes nothing whatever its unit is.
  if (std::isnan(v.value)) return;
  if (v.unit == YGUnitPoint) {
    SetReal(s, key, v.value);
  } else if (v.unit == YGUnitPercent) {
    std::string text;
    // Whole percentages are printed as integers, so 50 becomes "50%" rather than a text with
    // decimals. The size limit keeps the cast within the range of long long and also turns away
    // infinity.
    if (v.value == std::floor(v.value) && std::fabs(v.value) < 1e15f) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.value));
      text = buf;
    } else {
      RValue r;
      RValue_SetReal(&r, v.value);
      text = vm::ValueToText(&r);
    }
    text += "%";
    SetText(s, key, text.c_str());
  } else if (v.unit == YGUnitAuto) {
    SetText(s, key, "auto");
  }
}

// For gaps and borders, which ApplyKeys reads as plain numbers: points and percentages are both
// written as the bare number, without a unit.
void SetPlainVar(CScriptObject* s, FlexPanelKey key, YGValue v) {
  if ((v.unit == YGUnitPoint || v.unit == YGUnitPercent) && !std::isnan(v.value)) SetReal(s, key, v.value);
}

// The cell may be raw stack memory, so it is set to undefined before Struct_Init looks at it. The
// cell holds the struct; the returned pointer is only for filling it in.
CScriptObject* NewStruct(RValue* cell) {
  RValue_SetUndefined(cell);
  vm::Struct_Init(cell);
  return cell->obj;
}

// Writes everything of one node but its children.
void WriteNode(Node* n, CScriptObject* s) {
  const FlexPanelNodeContext* c = FlexPanel_Context(n);
  const flexbox::Style& st = n->GetStyle();
  if (c && c->name) SetText(s, kKeyName, c->name);
  if (c && c->data) s->AddObject(g_Slots[kKeyData], c->data, 0);
  // Each style is paired with the value that is not worth writing. alignItems 4 produces no key,
  // while 2 produces "center". As the reader leaves unmentioned styles alone, an omitted value
  // comes back only on a node that still has it.
  const struct {
    FlexPanelKey key;
    uint8_t value, def;
    EnumTable table;
  } enums[] = {
      {kKeyAlignContent, st.alignContent, 1, Table(kAlignNames)},
      {kKeyAlignItems, st.alignItems, 4, Table(kAlignNames)},
      {kKeyAlignSelf, st.alignSelf, 0, Table(kAlignNames)},
      {kKeyDisplay, st.display, 0, Table(kDisplayNames)},
      {kKeyFlexDirection, st.flexDirection, 0, Table(kFlexDirectionNames)},
      {kKeyFlexWrap, st.flexWrap, 0, Table(kWrapNames)},
      {kKeyJustifyContent, st.justifyContent, 0, Table(kJustifyNames)},
      {kKeyDirection, st.direction, 0, Table(kDirectionNames)},
      {kKeyPositionType, st.positionType, 1, Table(kPositionTypeNames)},
  };
  for (const auto& e : enums)
    if (e.value != e.def) SetText(s, e.key, NameOf(e.table, e.value));
  // NaN stands for a value that was not set. A flex of 0 is still written, whereas grow and shrink
  // below also leave out 0.
  if (!std::isnan(st.aspectRatio)) SetReal(s, kKeyAspectRatio, st.aspectRatio);
  if (!std::isnan(st.flex)) SetReal(s, kKeyFlex, st.flex);
  if (!std::isnan(st.flexGrow) && st.flexGrow != 0) SetReal(s, kKeyFlexGrow, st.flexGrow);
  if (!std::isnan(st.flexShrink) && st.flexShrink != 0) SetReal(s, kKeyFlexShrink, st.flexShrink);
  SetValueUnitVar(s, kKeyFlexBasis, st.flexBasis);
  // Edge order of the written keys: left, right, bottom, top, start, end, horizontal, vertical, all.
  static constexpr int kEdges[] = {0, 2, 3, 1, 4, 5, 6, 7, 8};
  // Must stay parallel to kEdges: index 2 is the bottom key and kEdges[2] is 3, the bottom edge.
  // This differs from the enum, where top comes before bottom.
  static constexpr FlexPanelKey kMarginKeys[] = {kKeyMarginLeft,  kKeyMarginRight,      kKeyMarginBottom,
                                                 kKeyMarginTop,   kKeyMarginStart,      kKeyMarginEnd,
                                                 kKeyMarginHorizontal, kKeyMarginVertical, kKeyMargin};
  static constexpr FlexPanelKey kPaddingKeys[] = {kKeyPaddingLeft,  kKeyPaddingRight,      kKeyPaddingBottom,
                                                  kKeyPaddingTop,   kKeyPaddingStart,      kKeyPaddingEnd,
                                                  kKeyPaddingHorizontal, kKeyPaddingVertical, kKeyPadding};
  static constexpr FlexPanelKey kPositionKeys[] = {kKeyLeft,  kKeyRight,      kKeyBottom,   kKeyTop,     kKeyStart,
                                                   kKeyEnd,   kKeyHorizontal, kKeyVertical, kKeyPosition};
  static constexpr FlexPanelKey kBorderKeys[] = {kKeyBorderLeft,  kKeyBorderRight,      kKeyBorderBottom,
                                                 kKeyBorderTop,   kKeyBorderStart,      kKeyBorderEnd,
                                                 kKeyBorderHorizontal, kKeyBorderVertical, kKeyBorder};
  for (int i = 0; i < 9; ++i) SetValueUnitVar(s, kMarginKeys[i], st.margin[kEdges[i]]);
  for (int i = 0; i < 9; ++i) SetValueUnitVar(s, kPaddingKeys[i], st.padding[kEdges[i]]);
  for (int i = 0; i < 9; ++i) SetValueUnitVar(s, kPositionKeys[i], st.position[kEdges[i]]);
  // In the dimension arrays index 0 is the width and index 1 the height.
  SetValueUnitVar(s, kKeyMinWidth, st.minDimension[0]);
  SetValueUnitVar(s, kKeyMaxWidth, st.maxDimension[0]);
  SetValueUnitVar(s, kKeyMinHeight, st.minDimension[1]);
  SetValueUnitVar(s, kKeyMaxHeight, st.maxDimension[1]);
  SetValueUnitVar(s, kKeyWidth, st.dimension[0]);
  SetValueUnitVar(s, kKeyHeight, st.dimension[1]);
  SetPlainVar(s, kKeyGapColumn, st.gap[flexbox::kGutterColumn]);
  SetPlainVar(s, kKeyGapRow, st.gap[flexbox::kGutterRow]);
  SetPlainVar(s, kKeyGap, st.gap[flexbox::kGutterAll]);
  for (int i = 0; i < 9; ++i) SetPlainVar(s, kBorderKeys[i], st.border[kEdges[i]]);
}

// Adds "layerElements" and "clipContent" for a node that has an owner. Without one neither key
// appears, so the reader makes no owner for it either.
void WriteOwner(Node* n, CScriptObject* s) {
  const FlexPanelNodeContext* c = FlexPanel_Context(n);
  if (!c || !c->owner) return;
  RValue arr;
  RValue_SetUndefined(&arr);
  vm::Array_MakeEmpty(&arr);
  // The elements are added through the struct's own cell, so the local array can be released
  // before the loop. The loop does not run if no cell came back.
  RValue* cell = s->SetVarById(g_Slots[kKeyLayerElements], &arr);
  RValue_Free(&arr);
  const int32_t count = c->owner->ElementCount();
  for (int32_t i = 0; i < count && cell; ++i) {
    RValue e;
    RValue_SetUndefined(&e);
    c->owner->ElementToStruct(i, &e);
    vm::Array_SetElementValue(cell, &e, nullptr, i);
    // Released on each pass, since e is declared afresh for every element.
    RValue_Free(&e);
  }
  s->AddBool(g_Slots[kKeyClipContent], c->owner->ClipContent());
}

}  // namespace

// One slot can speak for all because FlexPanel_InitKeySlots fills the whole table in a single
// loop.
bool FlexPanel_KeySlotsResolved() { return g_Slots[kKeyNodes] != -1; }
int32_t FlexPanel_KeySlot(FlexPanelKey key) { return g_Slots[key]; }
// The pointer is into g_LastError, so it holds only until the next failure or
// FlexPanel_ForgetKeySlots.
const char* FlexPanel_LastError() { return g_LastError.c_str(); }

// Puts every key back to unresolved; the next read or write of a struct then resolves them all
// again.
void FlexPanel_ForgetKeySlots() {
  g_Slots.fill(-1);
  g_KeyOfSlot.clear();
  g_LastError.clear();
}

void FlexPanel_InitKeySlots() {
  // emplace does not replace an existing entry, so old slots have to be cleared first.
  g_KeyOfSlot.clear();
  for (int i = 0; i < kKeyCount; ++i) {
    // Adds names that no variable has used yet, so each key ends up with a slot.
    g_Slots[i] = vm::Variable_GetOrAddSlot(kKeyNames[i]);
    g_KeyOfSlot.emplace(g_Slots[i], i);
  }
}

// Applies a struct and its nested "nodes" to a tree, depth first. False means the value was no
// struct or some key was unknown; in the second case the rest has still been applied. It records
// the error text and leaves raising it to the caller.
bool FlexPanel_NodeFromStruct(Node* root, const RValue* value) {
  if (!FlexPanel_KeySlotsResolved()) FlexPanel_InitKeySlots();
  // Undefined leaves the node as it is; anything else that is not a struct describes no node.
  if (!IsStruct(value) && RValue_GetKind(value) != VALUE_UNDEFINED) {
    g_LastError = "flexpanel data must be a struct";
    return false;
  }
  // A node in progress. A frame is met once to apply its keys and again for each child, so applied
  // guards the first step and next remembers the array position. nodes stays null if there are no
  // children to read.
  struct Frame {
    Node* node;
    const RValue* value;
    bool applied;
    const RValue* nodes;
    int32_t next;
  };
  bool ok = true;
  std::vector<Frame> stack{{root, value, false, nullptr, 0}};
  // Structs on the current path: a struct nested inside itself would never end.
  std::unordered_set<const CScriptObject*> path;
  if (IsStruct(value)) path.insert(value->obj);
  while (!stack.empty()) {
    // Frames are addressed by index because push_back may move them.
    const size_t top = stack.size() - 1;
    if (!stack[top].applied) {
      stack[top].applied = true;
      Node* n = stack[top].node;
      const RValue* v = stack[top].value;
      if (IsStruct(v)) {
        Deferred later;
        // ApplyKeys stands on the left so that it runs even when ok is already false; the other
        // way round, one unknown key would stop later nodes from being styled.
        ok = ApplyKeys(n, v->obj, &later) && ok;
        if (later.layerElements) {
          if (RValue_GetKind(later.layerElements) != VALUE_ARRAY) {
            vm::RuntimeError("'layerElements' property in flexpanel data must be an array");
          } else if (FlexPanel_Services().makeOwner) {
            FlexPanelNodeContext* c = FlexPanel_Context(n);
            FlexPanelNodeOwner* owner = FlexPanel_Services().makeOwner(n, later.layerElements, later.clip);
            if (c->owner && c->owner->IsUILayerRoot()) {
              delete owner;  // a layer keeps its own root
            } else {
              // A node has one owner at a time, so the previous one goes before the new one is
              // stored. Deleting null is harmless on the first read.
              delete c->owner;
              c->owner = owner;
            }
          }
        }
        if (later.nodes) {
          if (RValue_GetKind(later.nodes) != VALUE_ARRAY) {
            vm::RuntimeError("'nodes' property in flexpanel data must be an array");
          } else {
            // Old children are replaced only when "nodes" is an array. A struct without that key
            // restyles the node and keeps its children.
            n->RemoveAllChildren();
            stack[top].nodes = later.nodes;
          }
        }
      }
    }
    Frame& f = stack[top];
    const RefArray* arr = f.nodes ? f.nodes->arr : nullptr;
    if (arr && f.next < arr->length) {
      // next moves on before the push, because f may dangle once push_back has grown the stack;
      // hence the continue right after it.
      const int32_t i = f.next++;
      const RValue* entry = &arr->items[i];
      Node* child = FlexPanel_CreateNode(nullptr);
      // Every entry gets a child, even one that is not a struct, so child positions match array
      // positions. The list was emptied beforehand, so i is always the end.
      f.node->InsertChild(child, size_t(i));
      const bool loop = IsStruct(entry) && path.count(entry->obj);
      if (IsStruct(entry) && !loop) path.insert(entry->obj);
      // A repeated ancestor becomes a plain child: it has no value and is already marked as
      // applied. A struct that lists itself in "nodes" thus yields one such child and stops. The
      // null value also keeps the pop below from erasing the ancestor from path.
      stack.push_back(Frame{child, loop ? nullptr : entry, loop, nullptr, 0});
      continue;
    }
    // Leaving a struct takes it off the path, so the same struct may appear twice as a sibling;
    // only nesting inside itself is cut.
    if (IsStruct(f.value)) path.erase(f.value->obj);
    stack.pop_back();
  }
  return ok;
}

// Takes a struct, undefined or JSON text. Text is parsed into a temporary struct and goes through
// the same reader, and here a false result is raised as a runtime error.
void FlexPanel_NodeFromValue(Node* node, const RValue* value) {
  if (IsStruct(value) || RValue_GetKind(value) == VALUE_UNDEFINED) {
    if (!FlexPanel_NodeFromStruct(node, value)) vm::RuntimeError("%s", FlexPanel_LastError());
    return;
  }
  const char* text = ToText(value);
  json_tokener* tok = json_tokener_new_ex(kJsonParseDepth);
  if (!tok) {
    vm::RuntimeError("json parsing error - %s", "out of memory");
    return;
  }
  // A length of -1 tells json-c that the text ends at its terminator.
  json_object* o = json_tokener_parse_ex(tok, text, -1);
  // Fetched before the tokener is freed, as the error is stored in it.
  const json_tokener_error err = json_tokener_get_error(tok);
  json_tokener_free(tok);
  // Text that ends too early, such as "[1,", reports a continue status and is rejected here as
  // well.
  if (err != json_tokener_success) {
    if (o) json_object_put(o);
    vm::RuntimeError("json parsing error - %s", json_tokener_error_desc(err));
    return;
  }
  RValue parsed;
  RValue_SetUndefined(&parsed);
  Json_ObjectToValue(&parsed, "", o);
  json_object_put(o);
  const bool ok = FlexPanel_NodeFromStruct(node, &parsed);
  RValue_Free(&parsed);
  // Raised after parsed has been released, since a runtime error may unwind and skip what follows.
  if (!ok) vm::RuntimeError("%s", FlexPanel_LastError());
}

// Builds nested structs from a tree, parents before children: each child is stored into the
// "nodes" array its parent's struct already holds. The root struct is placed in result on the
// first pass and is filled in further while the stack empties.
void FlexPanel_NodeToStruct(Node* root, RValue* result) {
  if (!FlexPanel_KeySlotsResolved()) FlexPanel_InitKeySlots();
  struct Frame {
    Node* node;
    RValue* array;  // the parent's "nodes" cell, null for the root
    int32_t index;
  };
  std::vector<Frame> stack{{root, nullptr, 0}};
  while (!stack.empty()) {
    // Copied, not referenced, because pop_back ends the life of the element.
    const Frame f = stack.back();
    stack.pop_back();
    RValue cell;
    CScriptObject* s = NewStruct(&cell);
    WriteNode(f.node, s);
    RValue* nodes = nullptr;
    // Leaves get no "nodes" key at all rather than an empty array.
    if (f.node->ChildCount() > 0) {
      RValue arr;
      RValue_SetUndefined(&arr);
      vm::Array_MakeEmpty(&arr);
      nodes = s->SetVarById(g_Slots[kKeyNodes], &arr);
      RValue_Free(&arr);
    }
    WriteOwner(f.node, s);
    if (f.array) {
      vm::Array_SetElementValue(f.array, &cell, nullptr, f.index);
      RValue_Free(&cell);
    } else {
      // The old result is released, then cell is moved in bit by bit. It must not be freed
      // afterwards, because result now holds its struct.
      RValue_Free(result);
      *result = cell;
    }
    if (nodes) {
      // Pushed last to first so that child 0 is popped first and the array fills from index 0. The
      // test before the decrement keeps the unsigned index from wrapping.
      for (size_t i = f.node->ChildCount(); i-- > 0;) stack.push_back(Frame{f.node->Child(i), nodes, int32_t(i)});
    }
  }
}

void FlexPanel_ValueUnitStruct(RValue* result, YGValue value) {
  if (!FlexPanel_KeySlotsResolved()) FlexPanel_InitKeySlots();
  RValue cell;
  CScriptObject* s = NewStruct(&cell);
  // Units other than point and percent have no usable number, so "value" becomes NaN. 50 percent
  // gives value 50 with the percent unit; auto gives NaN with the auto unit.
  const bool numeric = value.unit == YGUnitPoint || value.unit == YGUnitPercent;
  SetReal(s, kKeyValue, numeric ? double(value.value) : NAN);
  SetReal(s, kKeyUnit, value.unit);
  RValue_Free(result);
  *result = cell;
}
