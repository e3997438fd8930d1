// Laying UI layers out: the rectangles of each pass, measure functions on leaf nodes, the kit's
// layout turned into absolute rectangles and clips handed to the elements, and the hooks through
// which the room draw, the flexpanel built-ins and the layer built-ins reach UI layers.
//
// Walks keep their stacks in vectors that live for the process, so a layout pass allocates
// nothing once they have grown.
#include <algorithm>
#include <cmath>

#include "gfx/camera.h"
#include "gfx/device/device.h"
#include "gfx/surface.h"
#include "instance/world.h"
#include "room/layer_builtins.h"
#include "room/layer_types.h"
#include "room/room_draw.h"
#include "room/room_seams.h"
#include "ui/layers/ui_layers_internal.h"

namespace {

// The available size given to GetSize when the kit sets no limit on an axis; finite, unlike
// INFINITY.
constexpr float kLargest = 3.4028235e38f;

// Null when the kit node has no context or no owner. The walks below descend only through owned
// nodes, so anything under an unowned one is skipped too. An owner must really be a UILayerNode
// for the cast to hold.
UILayerNode* OwnerNode(const flexbox::Node* n) {
  const FlexPanelNodeContext* c = FlexPanel_Context(n);
  return c ? static_cast<UILayerNode*>(c->owner) : nullptr;
}

std::vector<UILayerNode*>& NodeStack() {
  static std::vector<UILayerNode*> s;
  return s;
}

// One node waiting to be placed, with what it inherits: its parent's absolute corner and the clip
// gathered from its ancestors.
struct PlaceFrame {
  UILayerNode* node;
  float originX, originY;
  float clip[4];
  bool clipOn;
};
std::vector<PlaceFrame>& PlaceStack() {
  static std::vector<PlaceFrame> s;
  return s;
}

}  // namespace

void UILayerNode::UpdateMeasureFuncs() {
  std::vector<UILayerNode*>& stack = NodeStack();
  // The stack is shared, so entries below base belong to a walk further up the call chain; the
  // loop stops there, not at empty.
  const size_t base = stack.size();
  stack.push_back(this);
  while (stack.size() > base) {
    UILayerNode* n = stack.back();
    stack.pop_back();
    flexbox::Node* kit = n->kitNode;
    bool owned = false;
    for (flexbox::Node* c : kit->Children()) {
      if (UILayerNode* child = OwnerNode(c)) {
        owned = true;
        stack.push_back(child);
      }
    }
    // The kit refuses a measure function on a node with children, owned or not: such a node is
    // sized by its kit children.
    if (owned || kit->ChildCount() > 0) {
      kit->SetMeasureFunc(nullptr);
      kit->SetNodeType(flexbox::kNodeTypeDefault);
    } else {
      kit->SetMeasureFunc(&UILayerNode_Measure);
      kit->SetNodeType(flexbox::kNodeTypeText);
      // An element's size can change without any style changing, as when its text is edited.
      // Marking the leaf dirty on every pass makes the kit measure it again.
      kit->MarkDirty();
    }
  }
}

// An owner that is not a UILayer gives a null room layer, and the Create methods then make no live
// element.
void UILayerNode::CreateElements(FlexPanelNodeOwner* layer, bool runEvents) {
  auto* l = dynamic_cast<UILayer*>(layer);
  CreateElementsOn(l ? l->roomLayer : nullptr, runEvents);
}

void UILayerNode::CreateElementsOn(CLayer* roomLayer, bool runEvents) {
  // Child nodes before their parent, each node's elements in list order: a post-order walk.
  std::vector<std::pair<UILayerNode*, bool>> stack{{this, false}};
  // Each node comes to the top twice: first to push its children above itself, then, once they are
  // done, to create its own elements. The stack is local, because Create can run event code in the
  // middle of the walk.
  while (!stack.empty()) {
    auto [n, expanded] = stack.back();
    if (!expanded) {
      // Must come before the pushes, which can move the stack's storage; n was copied out above
      // for the same reason.
      stack.back().second = true;
      const auto& kids = n->kitNode->Children();
      // Pushed last to first, so the first child is popped and handled first.
      for (size_t i = kids.size(); i-- > 0;)
        if (UILayerNode* child = OwnerNode(kids[i])) stack.push_back({child, false});
      continue;
    }
    stack.pop_back();
    // Events may edit the list: walk by index over what is there now.
    for (size_t i = 0; i < n->elements.size(); ++i) n->elements[i]->Create(roomLayer, runEvents);
  }
}

void UILayerNode::ApplyLayout(float originX, float originY, const float clip[4], bool clipOn) {
  std::vector<PlaceFrame>& stack = PlaceStack();
  const size_t base = stack.size();
  stack.push_back(PlaceFrame{this, originX, originY, {clip[0], clip[1], clip[2], clip[3]}, clipOn});
  while (stack.size() > base) {
    // A copy, because pushing the children can move the storage that a reference would point into.
    const PlaceFrame f = stack.back();
    stack.pop_back();
    const flexbox::Layout& lay = f.node->kitNode->GetLayout();
    // The kit gives positions relative to the parent. A parent at 40 with a child position of 10
    // puts the child at 50.
    const float left = f.originX + lay.position[0], top = f.originY + lay.position[1];
    // Right and bottom are inclusive: left 50 with a width of 100 ends at 149.
    const float rect[4] = {left, top, left + lay.dimension[0] - 1, top + lay.dimension[1] - 1};
    PlaceFrame next{nullptr, left, top, {f.clip[0], f.clip[1], f.clip[2], f.clip[3]}, f.clipOn};
    if (f.node->clipContent) {
      // Intersects the node's rectangle with the inherited clip, for its own elements as well as
      // its descendants. Rectangles that do not overlap leave the right edge below the left, or
      // the bottom above the top.
      next.clip[0] = std::max(rect[0], f.clip[0]);
      next.clip[1] = std::max(rect[1], f.clip[1]);
      next.clip[2] = std::min(rect[2], f.clip[2]);
      next.clip[3] = std::min(rect[3], f.clip[3]);
      next.clipOn = true;
    }
    const auto& kids = f.node->kitNode->Children();
    for (size_t i = kids.size(); i-- > 0;) {
      if (UILayerNode* child = OwnerNode(kids[i])) {
        next.node = child;
        stack.push_back(next);
      }
    }
    // A node's elements are placed before those of its descendants, which are still waiting on the
    // stack.
    for (auto& e : f.node->elements) e->Layout(rect, next.clip, next.clipOn);
  }
}

flexbox::Size UILayerNode_Measure(flexbox::Node* kit, float width, flexbox::MeasureMode widthMode, float height,
                                  flexbox::MeasureMode heightMode) {
  UILayerNode* node = OwnerNode(kit);
  const float availW = widthMode == flexbox::kMeasureUndefined ? kLargest : width;
  const float availH = heightMode == flexbox::kMeasureUndefined ? kLargest : height;
  // Elements lie over each other rather than side by side, so each axis takes its own maximum: 100
  // by 20 and 30 by 80 together measure 100 by 80.
  float maxW = 0, maxH = 0;
  if (node != nullptr) {
    for (auto& e : node->elements) {
      const flexbox::Size s = e->GetSize(kit, availW, availH);
      if (s.width > maxW) maxW = s.width;  // NaN compares false and leaves the maximum
      if (s.height > maxH) maxH = s.height;
    }
  }
  // An exact size overrides the elements, an upper limit only caps them, and otherwise the
  // measured size stands: measured 120 with a limit of 100 gives 100, measured 80 stays 80.
  auto pick = [](flexbox::MeasureMode mode, float given, float measured) {
    switch (mode) {
      case flexbox::kMeasureExactly: return given;
      case flexbox::kMeasureAtMost: return std::min(given, measured);
      default: return measured;
    }
  };
  return {pick(widthMode, width, maxW), pick(heightMode, height, maxH)};
}

// ---- layers

void UILayer::Layout(const float r[4], int32_t passKind) {
  // A layer takes part only in the pass of its own kind. Hidden layers are skipped, which is why
  // BecameVisible has to lay them out.
  if (roomLayer == nullptr || !roomLayer->visible || roomLayer->kind != passKind) return;
  // Must come before CalculateLayout, which calls the measure functions set here.
  UpdateMeasureFuncs();
  // When the kit reports failure nothing is handed out, and the elements stay where the previous
  // pass put them.
  if (!flexbox::CalculateLayout(kitNode, r[2] - r[0], r[3] - r[1], uint8_t(style.direction))) return;
  // The layer's offset moves the finished layout but does not enter the size calculation. The
  // rectangle goes along as a clip that is still switched off, until a node with clipContent turns
  // it on.
  const float clip[4] = {r[0] + offsetX, r[1] + offsetY, r[2] + offsetX, r[3] + offsetY};
  ApplyLayout(r[0] + offsetX, r[1] + offsetY, clip, false);
}

void UILayer::LayoutLayer(float x, float y, float w, float h, int32_t roomLayerKind) {
  // Here the right and bottom edges are x + w and y + h, without the - 1 of node rectangles, since
  // Layout gets the size back by plain subtraction.
  const float r[4] = {x, y, x + w, y + h};
  Layout(r, roomLayerKind);
}

void UILayer::Relayout() {
  if (roomLayer == nullptr) return;
  float r[4];
  if (roomLayer->kind == kLayerKindGUI) {
    const GUIRect g = Graphics_GetGUIMatrices(nullptr, nullptr);
    r[0] = g.left, r[1] = g.top, r[2] = g.right, r[3] = g.bottom;
  } else {
    UILayer_GetDisplayRect(r);
  }
  // Passing the layer's own kind satisfies the pass test in Layout, so only a hidden layer is
  // still skipped.
  Layout(r, roomLayer->kind);
}

// Later sources override earlier ones: the room's size, then the first visible view's port, its
// surface, and its camera. A port of 1280 by 720 with a camera view of 640 by 360 gives 640 by
// 360. The corner stays at 0, 0, and without a room the size is 0.
void UILayer_GetDisplayRect(float r[4]) {
  r[0] = r[1] = 0;
  const CRoom* room = Room_GetCurrent();
  r[2] = room ? float(room->width) : 0;
  r[3] = room ? float(room->height) : 0;
  if (room == nullptr || !room->viewsEnabled) return;
  const CView* view = nullptr;
  for (const CView& v : room->views) {
    if (v.visible) {
      view = &v;
      break;
    }
  }
  if (view == nullptr) return;
  float w = float(view->wport), h = float(view->hport);
  if (view->surface != -1 && Surface_Exists(view->surface)) {
    w = float(Surface_GetWidth(view->surface));
    h = float(Surface_GetHeight(view->surface));
  }
  if (CCamera* cam = Cameras().GetCamera(view->camera)) {
    w = cam->viewWidth;
    h = cam->viewHeight;
  }
  r[2] = w, r[3] = h;
}

// ---- hooks

namespace {

UILayer* LayerOfRoomLayer(const CLayer* roomLayer) {
  for (int32_t i = 0; i < UILayers_Count(); ++i)
    if (UILayers_At(i)->roomLayer == roomLayer) return UILayers_At(i);
  return nullptr;
}

void DrawHook(int32_t pass, const float rect[4]) { UILayers_Layout(rect, pass); }

FlexPanelNodeOwner* MakeOwner(flexbox::Node* node, const RValue* elements, bool clip) {
  return UILayerFlexNode_FromElementData(node, elements, clip);
}

void GuiRect(float* x, float* y, float* w, float* h) {
  const GUIRect g = Graphics_GetGUIMatrices(nullptr, nullptr);
  *x = g.left, *y = g.top, *w = g.right - g.left, *h = g.bottom - g.top;
}

void DisplayRect(float* x, float* y, float* w, float* h) {
  float r[4];
  UILayer_GetDisplayRect(r);
  *x = r[0], *y = r[1], *w = r[2] - r[0], *h = r[3] - r[1];
}

void BackBufferSize(float* w, float* h) {
  const GraphicsDeviceGlobals& d = Graphics_Device();
  *w = float(d.backBufferWidth);
  *h = float(d.backBufferHeight);
}

// Passes skip a layer while it is hidden, so its elements may hold old positions; laying it out at
// once spares it waiting for the next draw pass.
void BecameVisible(CLayer* roomLayer) {
  if (UILayer* l = UILayer_FindByName(roomLayer->name)) l->Relayout();
}

// Writes to out only on success, so a false result leaves the caller's value as it was.
bool FlexpanelNode(const char* name, RValue* out) {
  UILayer* l = UILayer_FindByName(name);
  if (l == nullptr || l->kitNode == nullptr) return false;
  FlexPanel_MakeHandle(out, l->kitNode);
  return true;
}

// Hands out the address of the offset itself, so a write through it takes effect at the layer's
// next layout. Any axis other than 0 means y, and the pointer must not outlive the UI layer.
float* Offset(CLayer* roomLayer, int32_t axis) {
  UILayer* l = LayerOfRoomLayer(roomLayer);
  if (l == nullptr) return nullptr;
  return axis == 0 ? &l->offsetX : &l->offsetY;
}

}  // namespace

// The functions registered here are local to this file, so these pointers are the only way other
// code can call them. They carry no state and look up the layer they need on each call.
void UILayers_Install() {
  RoomDraw_Hooks().uiLayersDraw = &DrawHook;
  FlexPanelLayerServices s;
  s.makeOwner = &MakeOwner;
  s.guiRect = &GuiRect;
  s.displayRect = &DisplayRect;
  s.backBufferSize = &BackBufferSize;
  FlexPanel_SetLayerServices(s);
  LayerUIHooks h;
  h.becameVisible = &BecameVisible;
  h.flexpanelNode = &FlexpanelNode;
  h.offset = &Offset;
  Layer_SetUIHooks(h);
}
