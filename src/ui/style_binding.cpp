// Style bindings and the container style of UI-layer nodes.
#include "ui/style_binding.h"

#include "ui/flexpanel.h"

using flexbox::Node;

StyleBinding::StyleBinding(StyleBinding&& other) noexcept
    : value_(other.value_),
      onUndefined_(other.onUndefined_),
      onPoint_(other.onPoint_),
      onPercent_(other.onPercent_),
      onAuto_(other.onAuto_) {
  // The callables were copied, not taken, so this null is what keeps the destructor of other from
  // setting the property a second time.
  other.value_ = nullptr;
}

// Called by the destructor. With no value, or with a unit whose callable is empty, the node keeps
// what it had.
void StyleBinding::Apply() {
  if (value_) {
    switch (value_->unit) {
      case YGUnitUndefined: if (onUndefined_) onUndefined_(); break;
      case YGUnitPoint: if (onPoint_) onPoint_(value_->value); break;
      case YGUnitPercent: if (onPercent_) onPercent_(value_->value); break;
      case YGUnitAuto: if (onAuto_) onAuto_(); break;
      default: break;
    }
  }
  onAuto_ = nullptr;
  onPercent_ = nullptr;
  onPoint_ = nullptr;
  onUndefined_ = nullptr;
}

namespace {
using Set = void (Node::*)(YGValue);
using SetEdge = void (Node::*)(int, YGValue);

// The lambdas copy n and set, because they run after this function has returned. No undefined
// callable is bound, so an undefined value leaves the property as it was. A value of 50 in percent
// on width ends as SetWidth(Node::Percent(50)).
StyleBinding Bind(const YGValue* v, Node* n, Set set, bool withAuto) {
  StyleBinding b(v);
  b.OnPoint([n, set](float x) { (n->*set)(Node::Points(x)); })
      .OnPercent([n, set](float x) { (n->*set)(Node::Percent(x)); });
  // Without this callable an auto value is ignored, as for the minimum and maximum sizes, position
  // and padding.
  if (withAuto) b.OnAuto([n, set] { (n->*set)(Node::Auto()); });
  return b;
}

// Same as Bind for setters that take an edge first; the edge is copied into the lambdas too.
StyleBinding BindEdge(const YGValue* v, Node* n, int edge, SetEdge set, bool withAuto) {
  StyleBinding b(v);
  b.OnPoint([n, set, edge](float x) { (n->*set)(edge, Node::Points(x)); })
      .OnPercent([n, set, edge](float x) { (n->*set)(edge, Node::Percent(x)); });
  if (withAuto) b.OnAuto([n, set, edge] { (n->*set)(edge, Node::Auto()); });
  return b;
}
}  // namespace

StyleBinding StyleBinding_Width(const YGValue* v, Node* n) { return Bind(v, n, &Node::SetWidth, true); }
StyleBinding StyleBinding_Height(const YGValue* v, Node* n) { return Bind(v, n, &Node::SetHeight, true); }
StyleBinding StyleBinding_MinWidth(const YGValue* v, Node* n) { return Bind(v, n, &Node::SetMinWidth, false); }
StyleBinding StyleBinding_MinHeight(const YGValue* v, Node* n) { return Bind(v, n, &Node::SetMinHeight, false); }
StyleBinding StyleBinding_MaxWidth(const YGValue* v, Node* n) { return Bind(v, n, &Node::SetMaxWidth, false); }
StyleBinding StyleBinding_MaxHeight(const YGValue* v, Node* n) { return Bind(v, n, &Node::SetMaxHeight, false); }
StyleBinding StyleBinding_Position(const YGValue* v, Node* n, int edge) {
  return BindEdge(v, n, edge, &Node::SetPosition, false);
}
StyleBinding StyleBinding_Margin(const YGValue* v, Node* n, int edge) {
  return BindEdge(v, n, edge, &Node::SetMargin, true);
}
StyleBinding StyleBinding_Padding(const YGValue* v, Node* n, int edge) {
  return BindEdge(v, n, edge, &Node::SetPadding, false);
}

void UILayer_ApplyContainerStyle(const UILayerContainerStyle& s, Node* node) {
  node->SetAlignItems(uint8_t(s.alignItems));
  node->SetFlexDirection(uint8_t(s.flexDirection));
  node->SetFlexWrap(uint8_t(s.flexWrap));
  node->SetAlignContent(uint8_t(s.alignContent));
  node->SetGap(flexbox::kGutterRow, s.rowGap);
  node->SetGap(flexbox::kGutterColumn, s.columnGap);
  // The returned binding is a temporary that dies at the end of its statement, and only then is
  // the padding set. An undefined or auto padding leaves the node's earlier one in place.
  StyleBinding_Padding(&s.paddingLeft, node, flexbox::kEdgeLeft);
  StyleBinding_Padding(&s.paddingRight, node, flexbox::kEdgeRight);
  StyleBinding_Padding(&s.paddingTop, node, flexbox::kEdgeTop);
  StyleBinding_Padding(&s.paddingBottom, node, flexbox::kEdgeBottom);
  node->SetJustifyContent(uint8_t(s.justifyContent));
  node->SetDirection(uint8_t(s.direction));
}
