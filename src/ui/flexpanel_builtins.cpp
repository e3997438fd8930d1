// The flexpanel built-ins: tree, data and layout first, then the style getters and setters, in
// registration order. Enum values, edges, gutters and units are the kit's own numbers; values out
// of their range leave the node as it was.
#include <cmath>
#include <cstring>
#include <vector>

#include "ui/flexpanel.h"
#include "ui/flexpanel_internal.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

using flexbox::Node;

namespace {

using vm::GetArgBool;
using vm::GetArgFloat;
using vm::GetArgInt32;
using vm::GetArgReal;
using vm::SetReal;

// The shared built-in signature. The two pointers stay unnamed because no handler here uses them;
// argc matters to the handlers registered with -1.
#define FP_ARGS RValue &result, void *, void *, int32_t argc, RValue *args
// Declares a local node and leaves the handler when the argument is not a live node.
// FlexPanel_GetNodeArg has reported the error by then, and result keeps whatever it held. The bare
// return limits the macro to void functions.
#define FP_NODE(name, i)                      \
  Node* name = FlexPanel_GetNodeArg(args, i); \
  if (!name) return

bool IsStruct(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->objectKind == OBJECT_KIND_STRUCT;
}

void SetObject(RValue* out, CScriptObject* obj) {
  RValue src;
  src.obj = obj;
  src.flags = 0;
  src.kind = VALUE_OBJECT;
  RValue_Assign(out, &src);
}

// Releases the old result before writing the new one. A null node becomes undefined, which is how
// the lookups below answer "not found".
void SetHandle(RValue& result, const Node* node) {
  RValue_Free(&result);
  if (node) FlexPanel_MakeHandle(&result, node);
  else RValue_SetUndefined(&result);
}

// --- owners ------------------------------------------------------------------------------------

template <typename Fn>
void ForSubtree(Node* root, Fn fn) {
  // An explicit stack keeps deep trees off the call stack. Each parent is visited before its
  // children, and siblings from last to first. The child list is read after fn returns, so fn must
  // not delete the node it is given.
  std::vector<Node*> stack{root};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    fn(n);
    for (Node* c : n->Children()) stack.push_back(c);
  }
}

// Highest element order of one owner, or 0 for a null owner or one without elements. The any flag
// lets negative orders count: -5 and -2 give -2, where a plain maximum starting at 0 would give 0.
int32_t MaxOrder(const FlexPanelNodeOwner* owner) {
  int32_t m = 0;
  bool any = false;
  for (int32_t i = 0; owner && i < owner->ElementCount(); ++i) {
    const int32_t o = owner->ElementOrder(i);
    if (!any || o > m) m = o;
    any = true;
  }
  return m;
}

FlexPanelNodeOwner* OwnerOf(const Node* n) {
  const FlexPanelNodeContext* c = FlexPanel_Context(n);
  return c ? c->owner : nullptr;
}

// Lays a UI layer out as child insertion does: GUI layers in the GUI rectangle (room layer kind 4),
// view layers in the display rectangle (kind 2).
void LayoutLayer(FlexPanelNodeOwner* layer) {
  // The rectangle stays all zero when the matching service is not set, and the layer is still laid
  // out with it. A kind other than 1 or 2 does nothing.
  const FlexPanelLayerServices& s = FlexPanel_Services();
  float x = 0, y = 0, w = 0, h = 0;
  switch (layer->LayerKind()) {
    case 1:
      if (s.guiRect) s.guiRect(&x, &y, &w, &h);
      layer->LayoutLayer(x, y, w, h, 4);
      break;
    case 2:
      if (s.displayRect) s.displayRect(&x, &y, &w, &h);
      layer->LayoutLayer(x, y, w, h, 2);
      break;
    default: break;
  }
}

// Brings a freshly inserted subtree into its parent's layer. The order of steps matters: owners
// first, then measure functions, then element orders, then live elements, and the layout last, so
// that each step sees the results of those before it. Nothing happens unless both parent and child
// have an owner.
void JoinLayerTree(Node* parent, Node* child) {
  FlexPanelNodeOwner* parentOwner = OwnerOf(parent);
  FlexPanelNodeOwner* childOwner = OwnerOf(child);
  if (!parentOwner || !childOwner) return;
  const FlexPanelLayerServices& s = FlexPanel_Services();
  // Descendants without an owner get an empty one, with no elements and no clipping. The child
  // itself is known to have an owner here.
  ForSubtree(child, [&](Node* n) {
    FlexPanelNodeContext* c = FlexPanel_Context(n);
    if (c && !c->owner && s.makeOwner) c->owner = s.makeOwner(n, nullptr, false);
  });
  parentOwner->UpdateMeasureFuncs();
  int32_t base = 0;
  // Takes the order of the nearest node, from the parent upwards, whose maximum is not 0. A
  // maximum of 0 counts as having no elements, so the search goes on; if it reaches the root, base
  // stays 0.
  for (Node* n = parent; n; n = n->Parent()) {
    const int32_t m = MaxOrder(OwnerOf(n));
    if (m != 0) {
      base = m;
      break;
    }
  }
  // Starts at 0, so top is never negative, even when every order in the subtree is.
  int32_t top = 0;
  ForSubtree(child, [&](Node* n) { top = std::max(top, MaxOrder(OwnerOf(n))); });
  // Shifts the child's own elements so that the subtree's highest order would land just below
  // base. With base 10 and child orders 1 to 3, top is 3 and the new orders are 7, 8 and 9; the
  // gaps between them are kept.
  for (int32_t i = 0; i < childOwner->ElementCount(); ++i)
    childOwner->SetElementOrder(i, childOwner->ElementOrder(i) + base - top - 1);
  // The child is already linked to its parent, so this lookup can find the layer through the
  // parent chain. The orders are final by now, and the elements are created from them.
  if (FlexPanelNodeOwner* layer = FlexPanel_UILayerOf(child)) childOwner->CreateElements(layer, true);
  if (FlexPanelNodeOwner* layer = FlexPanel_UILayerOf(parent)) LayoutLayer(layer);
}

// --- tree, data and layout ---------------------------------------------------------------------

void F_CreateNode(FP_ARGS) {
  Node* node = FlexPanel_CreateNode(nullptr);
  if (!node) return;
  // The handle is stored before the optional description is applied, so the script receives the
  // new node whatever the description contains.
  SetHandle(result, node);
  if (argc >= 1 && RValue_GetKind(&args[0]) != VALUE_UNDEFINED) FlexPanel_NodeFromValue(node, &args[0]);
}

void F_DeleteNode(FP_ARGS) {
  // Without an argument the index is -1, which is not a slot in the table, so the call ends in the
  // same error as a deleted node.
  const int32_t index = argc >= 1 ? vm::GetArgRef(args, 0, kRefFlexPanel, false) : -1;
  const bool recursive = argc >= 2 && GetArgBool(args, 1);
  Node* node = FlexPanel_NodeAt(index);
  if (!node) {
    vm::RuntimeError("Flexpanel node has already been deleted");
    return;
  }
  const FlexPanelNodeOwner* owner = OwnerOf(node);
  if (owner && owner->IsUILayerRoot()) {
    vm::RuntimeError("The root node of a UI layer cannot be deleted");
    return;
  }
  if (recursive) {
    // A UI layer's root below this node would go with it: refuse as for the root itself.
    bool holdsLayer = false;
    // The whole subtree is checked before anything is deleted, so a refusal leaves the tree
    // intact. A call that is not recursive skips this walk.
    ForSubtree(node, [&](Node* n) { holdsLayer |= OwnerOf(n) && OwnerOf(n)->IsUILayerRoot(); });
    if (holdsLayer) {
      vm::RuntimeError("The root node of a UI layer cannot be deleted");
      return;
    }
  }
  FlexPanel_DeleteNode(node, recursive);
}

// All refusals come before the first change, so a failed insert leaves both nodes as they were.
void F_InsertChild(FP_ARGS) {
  FP_NODE(parent, 0);
  FP_NODE(child, 1);
  const int32_t index = GetArgInt32(args, 2);
  if (child->Parent()) {
    vm::RuntimeError("cannot insert child that is already added to another flexpanel node");
    return;
  }
  // True when the child is the parent itself or sits above it. Linking them would close a loop,
  // and the walks that follow Parent() or Children() would not end.
  if (FlexPanel_IsAncestorOrSelf(child, parent)) {
    vm::RuntimeError("cannot insert a flexpanel node into itself or its own subtree");
    return;
  }
  const int32_t n = int32_t(parent->ChildCount());
  // An index equal to the child count is allowed and appends: with 3 children, 0 to 3 are valid.
  // Node::InsertChild would clamp a larger index silently, so the error has to be raised here.
  if (index < 0 || index > n) {
    vm::RuntimeError("cannot insert child at index %d, only %d children in this node", index, n);
    return;
  }
  // The parent stops being a measured node before it gains a child; this also resets its node
  // type. JoinLayerTree refreshes the measure functions afterwards when both nodes have owners.
  parent->SetMeasureFunc(nullptr);
  parent->InsertChild(child, size_t(index));
  JoinLayerTree(parent, child);
}

void F_RemoveChild(FP_ARGS) {
  FP_NODE(parent, 0);
  FP_NODE(child, 1);
  if (child->Parent() != parent) {
    vm::RuntimeError("flexpanel_node_remove_child() called with child which is not a direct child of root");
    return;
  }
  // Unlinks the child but does not delete it: its handle, name, data and owner stay, and it can be
  // inserted elsewhere.
  parent->RemoveChild(child);
}

void F_RemoveAllChildren(FP_ARGS) {
  FP_NODE(node, 0);
  // The children become separate roots and keep their handles; the script still has to delete
  // them.
  node->RemoveAllChildren();
}

void F_GetNumChildren(FP_ARGS) {
  FP_NODE(node, 0);
  RValue_Free(&result);
  RValue_SetReal(&result, double(node->ChildCount()));
}

void F_GetChild(FP_ARGS) {
  FP_NODE(node, 0);
  // A string is looked up by name in the whole subtree, starting with the node itself, so a node
  // can be its own answer. Anything else is an index into the direct children, and one out of
  // range gives undefined.
  if (RValue_GetKind(&args[1]) != VALUE_STRING) {
    const int32_t i = GetArgInt32(args, 1);
    SetHandle(result, i >= 0 && size_t(i) < node->ChildCount() ? node->Child(size_t(i)) : nullptr);
    return;
  }
  SetHandle(result, FlexPanel_FindNode(node, vm::GetArgString(args, 1), 0));
}

void F_GetChildHash(FP_ARGS) {
  FP_NODE(node, 0);
  if (RValue_GetKind(&args[1]) == VALUE_STRING) {
    SetHandle(result, FlexPanel_FindNode(node, vm::GetArgString(args, 1), 0));
    return;
  }
  const int32_t h = GetArgInt32(args, 1);
  // Compares name slots instead of text: first the node's own, then each child's subtree in list
  // order, so the first match in pre-order wins.
  if (FlexPanel_Context(node)->nameSlot == h) {
    SetHandle(result, node);
    return;
  }
  for (Node* c : node->Children()) {
    if (Node* found = FlexPanel_FindNode(c, nullptr, h)) {
      SetHandle(result, found);
      return;
    }
  }
  SetHandle(result, nullptr);
}

void F_GetStruct(FP_ARGS) {
  FP_NODE(node, 0);
  FlexPanel_NodeToStruct(node, &result);
}

void F_GetParent(FP_ARGS) {
  FP_NODE(node, 0);
  SetHandle(result, node->Parent());
}

void F_GetName(FP_ARGS) {
  FP_NODE(node, 0);
  const FlexPanelNodeContext* c = FlexPanel_Context(node);
  RValue_Free(&result);
  if (c->name) InitValueString(&result, c->name);
  else RValue_SetUndefined(&result);
}

void F_SetName(FP_ARGS) {
  FP_NODE(node, 0);
  FlexPanel_SetName(FlexPanel_Context(node), vm::GetArgString(args, 1));
}

void F_GetData(FP_ARGS) {
  FP_NODE(node, 0);
  FlexPanelNodeContext* c = FlexPanel_Context(node);
  // The data struct is made on first read. Later calls return that same struct, so fields a script
  // adds to it persist until the data is replaced.
  if (!c->data) {
    RValue cell;
    RValue_SetUndefined(&cell);
    vm::Struct_Init(&cell);
    FlexPanel_SetData(c, cell.obj);
    // Drops the local reference only after the context has taken hold of the struct; freeing it
    // earlier could destroy the struct before it is stored.
    RValue_Free(&cell);
  }
  SetObject(&result, c->data);
}

void F_SetData(FP_ARGS) {
  FP_NODE(node, 0);
  // Anything but a struct is ignored without an error, and the data set before stays.
  if (IsStruct(&args[1])) FlexPanel_SetData(FlexPanel_Context(node), args[1].obj);
}

void F_CalculateLayout(FP_ARGS) {
  FP_NODE(node, 0);
  // Undefined becomes NaN, the kit's mark for an unset size, so that axis is laid out without a
  // given length.
  const float w = RValue_GetKind(&args[1]) == VALUE_UNDEFINED ? NAN : GetArgFloat(args, 1);
  const float h = RValue_GetKind(&args[2]) == VALUE_UNDEFINED ? NAN : GetArgFloat(args, 2);
  const int32_t dir = GetArgInt32(args, 3);
  // A direction outside 0 to 2 is passed as 0. The layout reports failure for a tree nested beyond
  // kMaxLayoutDepth.
  if (!flexbox::CalculateLayout(node, w, h, dir >= 0 && dir <= 2 ? uint8_t(dir) : 0))
    vm::RuntimeError("flexpanel_calculate_layout() node tree is nested deeper than %d levels", flexbox::kMaxLayoutDepth);
}

void F_LayoutGetPosition(FP_ARGS) {
  FP_NODE(node, 0);
  // A NaN width means the node has no layout yet. If it belongs to a UI layer, the whole layer is
  // laid out now; otherwise the NaN sizes go to the script as they are, until it calls
  // flexpanel_calculate_layout.
  if (std::isnan(node->GetLayout().dimension[0])) {
    if (FlexPanelNodeOwner* layer = FlexPanel_UILayerOf(node)) {
      if (layer->LayerKind() == 1) {
        LayoutLayer(layer);
      } else {
        // Layers other than GUI ones use the back buffer size from origin 0, 0 here, not the
        // display rectangle used on insertion.
        float w = 0, h = 0;
        if (FlexPanel_Services().backBufferSize) FlexPanel_Services().backBufferSize(&w, &h);
        layer->LayoutLayer(0, 0, w, h, layer->LayerKind());
      }
    }
  }
  // A missing or undefined second argument means relative to the parent.
  const bool relative = argc < 2 || RValue_GetKind(&args[1]) == VALUE_UNDEFINED || GetArgBool(args, 1);
  float ox = 0, oy = 0;
  // Stored positions are relative to the parent, so the absolute form adds those of all ancestors.
  // A node at left 5 under parents at 10 and 20 reports 35, or 5 when relative.
  if (!relative) {
    for (const Node* p = node->Parent(); p; p = p->Parent()) {
      ox += p->GetLayout().position[0];
      oy += p->GetLayout().position[1];
    }
  }
  const flexbox::Layout& l = node->GetLayout();
  RValue cell;
  RValue_SetUndefined(&cell);
  vm::Struct_Init(&cell);
  CScriptObject* s = cell.obj;
  s->AddReal("left", l.position[0] + ox);
  s->AddReal("top", l.position[1] + oy);
  s->AddReal("width", l.dimension[0]);
  s->AddReal("height", l.dimension[1]);
  s->AddReal("bottom", l.position[3] + oy);
  s->AddReal("right", l.position[2] + ox);
  s->AddBool("hadOverflow", l.hadOverflow);
  s->AddReal("direction", l.direction);
  // The layout arrays run left, top, right, bottom, so the indices here go 0, 2, 1, 3 to match the
  // order of the keys.
  s->AddReal("paddingLeft", l.padding[0]);
  s->AddReal("paddingRight", l.padding[2]);
  s->AddReal("paddingTop", l.padding[1]);
  s->AddReal("paddingBottom", l.padding[3]);
  s->AddReal("marginLeft", l.margin[0]);
  s->AddReal("marginRight", l.margin[2]);
  s->AddReal("marginTop", l.margin[1]);
  s->AddReal("marginBottom", l.margin[3]);
  RValue_Free(&result);
  // Moves the struct into result by plain copy, so cell must not be freed afterwards: both would
  // release the same reference.
  result = cell;
}

// --- style -------------------------------------------------------------------------------------

bool EdgeArg(const RValue* args, int n, int* edge) {
  *edge = GetArgInt32(args, n);
  // The edge is written even when it is out of range, so callers must test the answer before using
  // it as an array index.
  return *edge >= 0 && *edge < flexbox::kEdgeCount;
}

// Reduces a length to its bare number and drops the unit, so 10 points and 10 percent look alike.
// Auto and undefined give NaN.
float PlainValue(YGValue v) { return v.unit == YGUnitPoint || v.unit == YGUnitPercent ? v.value : NAN; }

// The style field is a template argument, so each getter is a function of its own that fits the
// plain function pointer in the table.
template <uint8_t flexbox::Style::*Field>
void GetEnum(FP_ARGS) {
  FP_NODE(node, 0);
  SetReal(result, node->GetStyle().*Field);
}

// Reads the stored style, not the resolved factor: with flex 2 and no flexGrow the grow getter
// answers 0, although ResolveFlexFactors arrives at 2. Without ZeroWhenUnset an unset field is
// returned as NaN.
template <float flexbox::Style::*Field, bool ZeroWhenUnset>
void GetFloat(FP_ARGS) {
  FP_NODE(node, 0);
  const float v = node->GetStyle().*Field;
  SetReal(result, ZeroWhenUnset && std::isnan(v) ? 0.0 : v);
}

template <int Which>  // 0 flex basis, 1 width, 2 height, 3 min width, 4 max width, 5 min height, 6 max height
void GetValueUnit(FP_ARGS) {
  FP_NODE(node, 0);
  const flexbox::Style& s = node->GetStyle();
  // Which indexes this array, so its order must match the numbers in the table below. The limits
  // are grouped by axis: min and max width, then min and max height.
  const YGValue values[] = {s.flexBasis,       s.dimension[0],    s.dimension[1],   s.minDimension[0],
                            s.maxDimension[0], s.minDimension[1], s.maxDimension[1]};
  FlexPanel_ValueUnitStruct(&result, values[Which]);
}

template <int Which>  // 0 margin, 1 padding, 2 position, 3 border
void GetEdge(FP_ARGS) {
  FP_NODE(node, 0);
  int edge;
  // A bad edge leaves result untouched and raises no error.
  if (!EdgeArg(args, 1, &edge)) return;
  const flexbox::Style& s = node->GetStyle();
  if (Which == 0) FlexPanel_ValueUnitStruct(&result, s.margin[edge]);
  if (Which == 1) FlexPanel_ValueUnitStruct(&result, s.padding[edge]);
  if (Which == 2) FlexPanel_ValueUnitStruct(&result, s.position[edge]);
  // Border is a bare number, while the other three return a struct with value and unit; its setter
  // takes no unit either.
  if (Which == 3) SetReal(result, PlainValue(s.border[edge]));
}

void F_GetGap(FP_ARGS) {
  FP_NODE(node, 0);
  const int32_t gutter = GetArgInt32(args, 1);
  if (gutter < 0 || gutter >= flexbox::kGutterCount) return;
  SetReal(result, PlainValue(node->GetStyle().gap[gutter]));
}

template <void (Node::*Set)(uint8_t), uint8_t Max>
void SetEnum(FP_ARGS) {
  FP_NODE(node, 0);
  const int32_t v = GetArgInt32(args, 1);
  // The range is tested on the full integer before narrowing; otherwise 256 would wrap to 0 and
  // pass as valid. Max itself is allowed.
  if (v >= 0 && v <= Max) (node->*Set)(uint8_t(v));
}

template <void (Node::*Set)(float)>
void SetFloat(FP_ARGS) {
  FP_NODE(node, 0);
  (node->*Set)(GetArgFloat(args, 1));
}

void F_SetFlexBasis(FP_ARGS) {
  FP_NODE(node, 0);
  // The unit is read first, and the value only for points and percent, so with auto the second
  // argument can be anything. Other units leave the basis unchanged.
  const int32_t unit = GetArgInt32(args, 2);
  if (unit == YGUnitPoint) node->SetFlexBasis(Node::Points(GetArgFloat(args, 1)));
  else if (unit == YGUnitPercent) node->SetFlexBasis(Node::Percent(GetArgFloat(args, 1)));
  else if (unit == YGUnitAuto) node->SetFlexBasis(Node::Auto());
}

void F_SetGap(FP_ARGS) {
  FP_NODE(node, 0);
  const int32_t gutter = GetArgInt32(args, 1);
  const float v = GetArgFloat(args, 2);
  node->SetGap(gutter, v);  // the kit ignores gutters out of range
}

void F_SetPosition(FP_ARGS) {
  FP_NODE(node, 0);
  int edge;
  if (!EdgeArg(args, 1, &edge)) return;
  // The unit is the fourth argument, after edge and value. Auto is not accepted here: any unit but
  // points and percent leaves the position as it was.
  const int32_t unit = GetArgInt32(args, 3);
  if (unit == YGUnitPoint) node->SetPosition(edge, Node::Points(GetArgFloat(args, 2)));
  else if (unit == YGUnitPercent) node->SetPosition(edge, Node::Percent(GetArgFloat(args, 2)));
}

template <int Which>  // 0 margin, 1 padding, 2 border
void SetEdge(FP_ARGS) {
  FP_NODE(node, 0);
  int edge;
  // The value is read even when the edge is bad; the test comes after both arguments have been
  // fetched. Margin and padding are stored as points, since these built-ins take no unit.
  const bool ok = EdgeArg(args, 1, &edge);
  const float v = GetArgFloat(args, 2);
  if (!ok) return;
  if (Which == 0) node->SetMargin(edge, Node::Points(v));
  if (Which == 1) node->SetPadding(edge, Node::Points(v));
  if (Which == 2) node->SetBorder(edge, v);
}

// Width and height: 1 points, 2 percent, anything else auto. Min and max: no auto.
template <void (Node::*Set)(YGValue), bool AutoOtherwise>
void SetSize(FP_ARGS) {
  FP_NODE(node, 0);
  // Unlike in F_SetFlexBasis, the value is read before the unit is known, so it is converted even
  // when the size becomes auto.
  const float v = float(GetArgReal(args, 1));
  const int32_t unit = GetArgInt32(args, 2);
  if (unit == YGUnitPoint) (node->*Set)(Node::Points(v));
  else if (unit == YGUnitPercent) (node->*Set)(Node::Percent(v));
  else if (AutoOtherwise) (node->*Set)(Node::Auto());
}

#undef FP_NODE
#undef FP_ARGS

using S = flexbox::Style;

// An argc of -1 stands for a variable count: those handlers test argc before they read optional
// arguments. The others index args directly and rely on the registered count.
struct Entry {
  const char* name;
  vm::BuiltinFn fn;
  int32_t argc;
};

// The template arguments tie each script name to its field, setter and highest enum value, so a
// new row must use the limit that belongs to its setter.
const Entry kFlexpanel[] = {
    {"flexpanel_create_node", F_CreateNode, -1},
    {"flexpanel_delete_node", F_DeleteNode, -1},
    {"flexpanel_node_insert_child", F_InsertChild, 3},
    {"flexpanel_node_remove_child", F_RemoveChild, 2},
    {"flexpanel_node_remove_all_children", F_RemoveAllChildren, 1},
    {"flexpanel_node_get_num_children", F_GetNumChildren, 1},
    {"flexpanel_node_get_child", F_GetChild, 2},
    {"flexpanel_node_get_child_hash", F_GetChildHash, 2},
    {"flexpanel_node_get_struct", F_GetStruct, 1},
    {"flexpanel_node_get_parent", F_GetParent, 1},
    {"flexpanel_node_get_name", F_GetName, 1},
    {"flexpanel_node_set_name", F_SetName, 2},
    {"flexpanel_node_get_data", F_GetData, 1},
    {"flexpanel_node_set_data", F_SetData, 2},
    {"flexpanel_calculate_layout", F_CalculateLayout, 4},
    {"flexpanel_node_layout_get_position", F_LayoutGetPosition, -1},
    {"flexpanel_node_style_get_align_content", GetEnum<&S::alignContent>, 1},
    {"flexpanel_node_style_get_align_items", GetEnum<&S::alignItems>, 1},
    {"flexpanel_node_style_get_align_self", GetEnum<&S::alignSelf>, 1},
    {"flexpanel_node_style_get_aspect_ratio", GetFloat<&S::aspectRatio, false>, 1},
    {"flexpanel_node_style_get_display", GetEnum<&S::display>, 1},
    {"flexpanel_node_style_get_flex", GetFloat<&S::flex, false>, 1},
    {"flexpanel_node_style_get_flex_grow", GetFloat<&S::flexGrow, true>, 1},
    {"flexpanel_node_style_get_flex_shrink", GetFloat<&S::flexShrink, true>, 1},
    {"flexpanel_node_style_get_flex_basis", GetValueUnit<0>, 1},
    {"flexpanel_node_style_get_flex_direction", GetEnum<&S::flexDirection>, 1},
    {"flexpanel_node_style_get_flex_wrap", GetEnum<&S::flexWrap>, 1},
    {"flexpanel_node_style_get_gap", F_GetGap, 2},
    {"flexpanel_node_style_get_position", GetEdge<2>, 2},
    {"flexpanel_node_style_get_justify_content", GetEnum<&S::justifyContent>, 1},
    {"flexpanel_node_style_get_direction", GetEnum<&S::direction>, 1},
    {"flexpanel_node_style_get_margin", GetEdge<0>, 2},
    {"flexpanel_node_style_get_padding", GetEdge<1>, 2},
    {"flexpanel_node_style_get_border", GetEdge<3>, 2},
    {"flexpanel_node_style_get_position_type", GetEnum<&S::positionType>, 1},
    {"flexpanel_node_style_get_min_width", GetValueUnit<3>, 1},
    {"flexpanel_node_style_get_max_width", GetValueUnit<4>, 1},
    {"flexpanel_node_style_get_min_height", GetValueUnit<5>, 1},
    {"flexpanel_node_style_get_max_height", GetValueUnit<6>, 1},
    {"flexpanel_node_style_get_width", GetValueUnit<1>, 1},
    {"flexpanel_node_style_get_height", GetValueUnit<2>, 1},
    {"flexpanel_node_style_set_align_content", SetEnum<&Node::SetAlignContent, flexbox::kMaxAlign>, 2},
    {"flexpanel_node_style_set_align_items", SetEnum<&Node::SetAlignItems, flexbox::kMaxAlign>, 2},
    {"flexpanel_node_style_set_align_self", SetEnum<&Node::SetAlignSelf, flexbox::kMaxAlign>, 2},
    {"flexpanel_node_style_set_aspect_ratio", SetFloat<&Node::SetAspectRatio>, 2},
    {"flexpanel_node_style_set_display", SetEnum<&Node::SetDisplay, flexbox::kMaxDisplay>, 2},
    {"flexpanel_node_style_set_flex", SetFloat<&Node::SetFlex>, 2},
    {"flexpanel_node_style_set_flex_grow", SetFloat<&Node::SetFlexGrow>, 2},
    {"flexpanel_node_style_set_flex_shrink", SetFloat<&Node::SetFlexShrink>, 2},
    {"flexpanel_node_style_set_flex_basis", F_SetFlexBasis, 3},
    {"flexpanel_node_style_set_flex_direction", SetEnum<&Node::SetFlexDirection, flexbox::kMaxFlexDirection>, 2},
    {"flexpanel_node_style_set_flex_wrap", SetEnum<&Node::SetFlexWrap, flexbox::kMaxWrap>, 2},
    {"flexpanel_node_style_set_gap", F_SetGap, 3},
    {"flexpanel_node_style_set_position", F_SetPosition, 4},
    {"flexpanel_node_style_set_justify_content", SetEnum<&Node::SetJustifyContent, flexbox::kMaxJustify>, 2},
    {"flexpanel_node_style_set_direction", SetEnum<&Node::SetDirection, flexbox::kMaxDirection>, 2},
    {"flexpanel_node_style_set_margin", SetEdge<0>, 3},
    {"flexpanel_node_style_set_padding", SetEdge<1>, 3},
    {"flexpanel_node_style_set_border", SetEdge<2>, 3},
    {"flexpanel_node_style_set_position_type", SetEnum<&Node::SetPositionType, flexbox::kMaxPositionType>, 2},
    {"flexpanel_node_style_set_min_width", SetSize<&Node::SetMinWidth, false>, 3},
    {"flexpanel_node_style_set_max_width", SetSize<&Node::SetMaxWidth, false>, 3},
    {"flexpanel_node_style_set_min_height", SetSize<&Node::SetMinHeight, false>, 3},
    {"flexpanel_node_style_set_max_height", SetSize<&Node::SetMaxHeight, false>, 3},
    {"flexpanel_node_style_set_width", SetSize<&Node::SetWidth, true>, 3},
    {"flexpanel_node_style_set_height", SetSize<&Node::SetHeight, true>, 3},
};
// Stops the build when a row is added or lost without changing the count, which the header states
// too.
static_assert(sizeof(kFlexpanel) / sizeof(kFlexpanel[0]) == 66, "66 flexpanel built-ins");

}  // namespace

// Registers the rows in table order. The names are string literals, so their pointers stay valid
// for the whole run.
void FlexPanel_RegisterBuiltins() {
  for (const Entry& e : kFlexpanel) vm::FunctionAdd(e.name, e.fn, e.argc);
}
