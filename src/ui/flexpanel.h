// Flexpanel nodes: every flexbox node scripts or UI layers use is registered in one global table
// and wrapped in a FlexPanelNodeContext (name, user data, owner). Scripts hold a node as a
// reference value (type 0x8000007, the table index in the low word); indices are handed out in
// increasing order and never reused, so a deleted node's handle finds its slot empty.
//
// The owner seam: a node that belongs to a UI layer carries a FlexPanelNodeOwner, which the UI
// layers implement (its elements, clip flag, element orders, measure functions, element creation
// and, for a layer's root, the layer's kind and layout). The flexpanel code never looks behind it.
// FlexPanel_SetLayerServices gives the flexpanel code what it needs from the UI layers that is not
// tied to one owner: the owner factory behind "layerElements" and the rectangles layers are laid
// out in.
//
// Every walk over a node tree here is iterative, so trees of any depth are safe; inserting a node
// into itself or its own subtree is refused.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "ui/flexbox/flexbox.h"
#include "value/value.h"

struct CScriptObject;

inline constexpr int32_t kRefFlexPanel = 0x8000007;

class FlexPanelNodeOwner {
 public:
  virtual ~FlexPanelNodeOwner() = default;
  // True only for a UI layer, whose node is the root of that layer's tree.
  virtual bool IsUILayerRoot() const = 0;

  // The owner's UI-layer elements, in list order.
  virtual int32_t ElementCount() const = 0;
  virtual int32_t ElementOrder(int32_t element) const = 0;
  virtual void SetElementOrder(int32_t element, int32_t order) = 0;
  // The element's struct form, written into out.
  virtual void ElementToStruct(int32_t element, RValue* out) = 0;
  virtual bool ClipContent() const = 0;

  // Refreshes the measure functions of this owner's node subtree.
  virtual void UpdateMeasureFuncs() = 0;
  // Makes the elements of this node and its child nodes live on the layer's room layer.
  virtual void CreateElements(FlexPanelNodeOwner* layer, bool runEvents) = 0;

  // Layer roots only: the layer's kind (1 GUI, 2 view) and its layout within a rectangle for a
  // room layer of the given kind.
  virtual int32_t LayerKind() const { return 0; }
  virtual void LayoutLayer(float x, float y, float width, float height, int32_t roomLayerKind) {}
};

struct FlexPanelNodeContext {
  char* name = nullptr;              // own copy; null while unnamed
  CScriptObject* data = nullptr;     // kept alive while set
  int32_t nameSlot = 0;              // variable slot of name; 0 while unnamed
  int32_t index = 0;                 // slot in the node table
  FlexPanelNodeOwner* owner = nullptr;
};

struct FlexPanelLayerServices {
  // UILayerFlexNode_FromElementData: a new owner for node from a "layerElements" array (null for
  // none) and the clip flag.
  FlexPanelNodeOwner* (*makeOwner)(flexbox::Node* node, const RValue* elements, bool clip) = nullptr;
  void (*guiRect)(float* x, float* y, float* w, float* h) = nullptr;      // GUI layers
  void (*displayRect)(float* x, float* y, float* w, float* h) = nullptr;  // view layers
  void (*backBufferSize)(float* w, float* h) = nullptr;                   // on-demand layout
};
void FlexPanel_SetLayerServices(const FlexPanelLayerServices& services);

// The node table.
struct FlexPanelNodeTable {
  int32_t count = 0;
  int32_t capacity = 0;
  flexbox::Node** nodes = nullptr;
};
const FlexPanelNodeTable& FlexPanel_Table();
flexbox::Node* FlexPanel_NodeAt(int32_t index);  // null for deleted or unknown indices

inline FlexPanelNodeContext* FlexPanel_Context(const flexbox::Node* node) {
  return static_cast<FlexPanelNodeContext*>(node->context);
}

flexbox::Node* FlexPanel_CreateNode(FlexPanelNodeOwner* owner);
void FlexPanel_DeleteNode(flexbox::Node* node, bool recursive);
// Built-in argument n as a live node; reports and answers null otherwise.
flexbox::Node* FlexPanel_GetNodeArg(const RValue* args, int n);
void FlexPanel_MakeHandle(RValue* out, const flexbox::Node* node);
void FlexPanel_SetName(FlexPanelNodeContext* context, const char* text);
void FlexPanel_SetData(FlexPanelNodeContext* context, CScriptObject* data);
// Depth-first pre-order search of node and its subtree: by name when text is given, else by slot.
flexbox::Node* FlexPanel_FindNode(flexbox::Node* node, const char* text, int32_t slot);
// The UI layer (a root owner) the node belongs to, or null.
FlexPanelNodeOwner* FlexPanel_UILayerOf(flexbox::Node* node);
// True when candidate is node or one of its ancestors.
bool FlexPanel_IsAncestorOrSelf(const flexbox::Node* candidate, const flexbox::Node* node);

// Struct and JSON forms.
void FlexPanel_InitKeySlots();
// The key slots belong to one game's name table: forgotten with it (FlexPanel_ResetTable).
void FlexPanel_ForgetKeySlots();
bool FlexPanel_NodeFromStruct(flexbox::Node* node, const RValue* value);
void FlexPanel_NodeFromValue(flexbox::Node* node, const RValue* value);
void FlexPanel_NodeToStruct(flexbox::Node* node, RValue* result);
void FlexPanel_ValueUnitStruct(RValue* result, YGValue value);
const char* FlexPanel_LastError();

// The 66 flexpanel built-ins, for Builtins_SetFlexpanelRegistration.
void FlexPanel_RegisterBuiltins();
// Deletes every node and empties the table (tests and end of run).
void FlexPanel_ResetTable();

// Style bindings (UI-layer node building).
struct UILayerContainerStyle {
  uint32_t alignItems, flexDirection, flexWrap, alignContent;
  float rowGap, columnGap;
  YGValue paddingLeft, paddingRight, paddingTop, paddingBottom;
  uint32_t justifyContent, direction;
};
static_assert(sizeof(UILayerContainerStyle) == 64, "sixteen 32-bit words");
void UILayer_ApplyContainerStyle(const UILayerContainerStyle& style, flexbox::Node* node);
