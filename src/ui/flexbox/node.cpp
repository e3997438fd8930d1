// Node storage: the child list, dirty marking and the style stores.
#include <algorithm>

#include "ui/flexbox/flexbox.h"

namespace flexbox {

namespace {
// NaN marks an unset float and compares unequal to itself, so a plain == would treat writing unset
// over unset as a change and dirty the tree for nothing.
bool SameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
}  // namespace

// Links are cut on both sides but no child is deleted: the children live on as roots, and the
// former parent is marked dirty by RemoveChild.
Node::~Node() {
  if (parent_) parent_->RemoveChild(this);
  for (Node* c : children_) c->parent_ = nullptr;
}

void Node::InsertChild(Node* child, size_t index) {
  // Catches direct self-insertion but not a deeper cycle; F_InsertChild tests the ancestors before
  // it calls this.
  if (!child || child == this || child->parent_) return;
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + ptrdiff_t(index), child);
  child->parent_ = this;
  MarkDirty();
}

bool Node::RemoveChild(Node* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return false;
  children_.erase(it);
  child->parent_ = nullptr;
  MarkDirty();
  return true;
}

void Node::RemoveAllChildren() {
  if (children_.empty()) return;
  for (Node* c : children_) c->parent_ = nullptr;
  children_.clear();
  MarkDirty();
}

void Node::SetMeasureFunc(MeasureFunc fn) {
  // Runs before the equality test, so passing null resets the node type even when no function was
  // set.
  if (!fn) nodeType_ = kNodeTypeDefault;
  if (measure_ == fn) return;
  measure_ = fn;
  MarkDirty();
}

void Node::MarkDirty() {
  // Iterative: parent chains may be very long.
  // A dirty node with nothing cached has dirty ancestors already (layout cleans top-down and every
  // new parent link marks upwards), so the walk may stop there.
  for (Node* n = this; n; n = n->parent_) {
    if (n != this && n->dirty_ && n->cacheCount_ == 0 && !n->haveLayoutCache_) break;
    n->dirty_ = true;
    n->ClearCache();
  }
}

void Node::ResolveFlexFactors() {
  const Style& s = style_;
  // An explicit flexGrow or flexShrink wins over flex. With flex alone, 2 gives grow 2, shrink 0
  // and basis 0 points, while -3 gives grow 0, shrink 3 and an auto basis.
  grow_ = !std::isnan(s.flexGrow) ? s.flexGrow : !std::isnan(s.flex) && s.flex > 0 ? s.flex : 0;
  shrink_ = !std::isnan(s.flexShrink) ? s.flexShrink : !std::isnan(s.flex) && s.flex < 0 ? -s.flex : 0;
  if (s.flexBasis.unit == YGUnitPoint || s.flexBasis.unit == YGUnitPercent) basisValue_ = s.flexBasis;
  else if (!std::isnan(s.flex) && s.flex > 0) basisValue_ = YGValue{0, YGUnitPoint};
  else basisValue_ = kValueAuto;
  hasRatio_ = s.aspectRatio > 0;
  percentDims_ = 0;
  // Bit 0 stands for width and bit 1 for height; a percent flex basis sets both, as its test does
  // not depend on d.
  for (int d = 0; d < 2; ++d)
    if (s.dimension[d].unit == YGUnitPercent || s.minDimension[d].unit == YGUnitPercent ||
        s.maxDimension[d].unit == YGUnitPercent || s.flexBasis.unit == YGUnitPercent)
      percentDims_ |= uint8_t(1 << d);
}

void Node::SetFloat(float& field, float v) {
  if (!std::isfinite(v)) v = NAN;  // unset, as for lengths
  if (SameFloat(field, v)) return;
  field = v;
  StyleChanged();
}

void Node::SetValue(YGValue& field, YGValue v) {
  // A NaN or infinite length becomes undefined first, so the next line also clears its number and
  // equal unset values compare as the same.
  if ((v.unit == YGUnitPoint || v.unit == YGUnitPercent) && !std::isfinite(v.value)) v = kValueUndefined;
  if (v.unit == YGUnitUndefined || v.unit == YGUnitAuto) v.value = NAN;
  if (v.unit > YGUnitAuto) return;
  if (field.unit == v.unit && SameFloat(field.value, v.value)) return;
  field = v;
  StyleChanged();
}

}  // namespace flexbox
