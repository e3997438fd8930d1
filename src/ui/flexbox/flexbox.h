// Our own flexbox layout kit: nodes with a style, an ordered child list, a context pointer and an
// optional measure function, laid out by CalculateLayout. Enum, edge, gutter and unit numbers are
// the ones flexpanel structs and built-ins carry, so they pass through unchanged.
//
// Invariants: a style setter marks the node and its ancestors dirty only when the stored value
// changes; a node is in at most one child list; lengths are border-box sizes; computed results are
// rounded to whole pixels (point scale 1) after every layout. Non-finite values are stored as
// undefined, and an infinite owner size constrains nothing. Trees deeper than kMaxLayoutDepth are not laid out (CalculateLayout says false);
// every other walk here is iterative, so deep trees never exhaust the stack.
//
// Threading: none; a tree belongs to one thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

enum YGUnit : uint32_t { YGUnitUndefined = 0, YGUnitPoint = 1, YGUnitPercent = 2, YGUnitAuto = 3 };

struct YGValue {
  float value;
  uint32_t unit;  // a YGUnit
};

namespace flexbox {

inline constexpr float kUndefined = NAN;
inline constexpr int kMaxLayoutDepth = 400;

enum Edge : int { kEdgeLeft, kEdgeTop, kEdgeRight, kEdgeBottom, kEdgeStart, kEdgeEnd, kEdgeHorizontal, kEdgeVertical, kEdgeAll, kEdgeCount };
enum Gutter : int { kGutterColumn, kGutterRow, kGutterAll, kGutterCount };
enum Direction : uint8_t { kDirectionInherit, kDirectionLTR, kDirectionRTL };
enum FlexDirection : uint8_t { kColumn, kColumnReverse, kRow, kRowReverse };
enum Justify : uint8_t { kJustifyFlexStart, kJustifyCenter, kJustifyFlexEnd, kJustifySpaceBetween, kJustifySpaceAround, kJustifySpaceEvenly };
enum Align : uint8_t {
  kAlignAuto, kAlignFlexStart, kAlignCenter, kAlignFlexEnd, kAlignStretch, kAlignBaseline,
  kAlignSpaceBetween, kAlignSpaceAround, kAlignSpaceEvenly
};
enum Wrap : uint8_t { kNoWrap, kWrap, kWrapReverse };
enum Display : uint8_t { kDisplayFlex, kDisplayNone };
enum PositionType : uint8_t { kPositionStatic, kPositionRelative, kPositionAbsolute };
enum MeasureMode : int { kMeasureUndefined = 0, kMeasureExactly = 1, kMeasureAtMost = 2 };
enum NodeType : uint8_t { kNodeTypeDefault, kNodeTypeText };

// Highest value each enum takes; setters ignore anything above.
inline constexpr uint8_t kMaxDirection = 2, kMaxFlexDirection = 3, kMaxJustify = 5, kMaxAlign = 8, kMaxWrap = 2,
                         kMaxDisplay = 1, kMaxPositionType = 2;

inline constexpr YGValue kValueUndefined{NAN, YGUnitUndefined};
inline constexpr YGValue kValueAuto{NAN, YGUnitAuto};

struct Size {
  float width, height;
};

class Node;
using MeasureFunc = Size (*)(Node* node, float width, MeasureMode widthMode, float height, MeasureMode heightMode);

struct Style {
  uint8_t direction = kDirectionInherit;
  uint8_t flexDirection = kColumn;
  uint8_t justifyContent = kJustifyFlexStart;
  uint8_t alignContent = kAlignFlexStart;
  uint8_t alignItems = kAlignStretch;
  uint8_t alignSelf = kAlignAuto;
  uint8_t positionType = kPositionRelative;
  uint8_t flexWrap = kNoWrap;
  uint8_t display = kDisplayFlex;
  float flex = NAN, flexGrow = NAN, flexShrink = NAN, aspectRatio = NAN;
  YGValue flexBasis = kValueAuto;
  // The lengths every pass reads come before the edge arrays, which mostly live in a node's box.
  YGValue dimension[2] = {kValueAuto, kValueAuto};  // width, height
  YGValue minDimension[2] = {kValueUndefined, kValueUndefined};
  YGValue maxDimension[2] = {kValueUndefined, kValueUndefined};
  YGValue margin[kEdgeCount] = {kValueUndefined, kValueUndefined, kValueUndefined, kValueUndefined, kValueUndefined,
                                kValueUndefined, kValueUndefined, kValueUndefined, kValueUndefined};
  YGValue position[kEdgeCount] = {kValueUndefined, kValueUndefined, kValueUndefined, kValueUndefined, kValueUndefined,
                                  kValueUndefined, kValueUndefined, kValueUndefined, kValueUndefined};
  YGValue padding[kEdgeCount] = {kValueUndefined, kValueUndefined, kValueUndefined, kValueUndefined, kValueUndefined,
                                 kValueUndefined, kValueUndefined, kValueUndefined, kValueUndefined};
  YGValue border[kEdgeCount] = {kValueUndefined, kValueUndefined, kValueUndefined, kValueUndefined, kValueUndefined,
                                kValueUndefined, kValueUndefined, kValueUndefined, kValueUndefined};
  YGValue gap[kGutterCount] = {kValueUndefined, kValueUndefined, kValueUndefined};
};

// Computed results: physical edges 0 left, 1 top, 2 right, 3 bottom, relative to the parent.
struct Layout {
  float position[4] = {0, 0, 0, 0};
  float dimension[2] = {NAN, NAN};
  float margin[4] = {0, 0, 0, 0};
  float border[4] = {0, 0, 0, 0};
  float padding[4] = {0, 0, 0, 0};
  uint8_t direction = kDirectionInherit;
  bool hadOverflow = false;
};

class alignas(64) Node {
 public:
  Node() = default;
  // Detaches from the parent and leaves the children parentless.
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  void* context = nullptr;

  Node* Parent() const { return parent_; }
  size_t ChildCount() const { return children_.size(); }
  Node* Child(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
  const std::vector<Node*>& Children() const { return children_; }
  // The caller keeps the tree acyclic and the child parentless; index is clamped to the count.
  void InsertChild(Node* child, size_t index);
  bool RemoveChild(Node* child);
  void RemoveAllChildren();

  void SetMeasureFunc(MeasureFunc fn);
  MeasureFunc GetMeasureFunc() const { return measure_; }
  void SetNodeType(NodeType t) { nodeType_ = t; }
  NodeType GetNodeType() const { return nodeType_; }

  // Marks this node and its ancestors for a new layout.
  void MarkDirty();
  bool IsDirty() const { return dirty_; }

  const Style& GetStyle() const { return style_; }
  const Layout& GetLayout() const { return layout_; }

  // Style setters: each stores and dirties only when the value changes.
  void SetDirection(uint8_t v) { SetEnum(style_.direction, v, kMaxDirection); }
  void SetFlexDirection(uint8_t v) { SetEnum(style_.flexDirection, v, kMaxFlexDirection); }
  void SetJustifyContent(uint8_t v) { SetEnum(style_.justifyContent, v, kMaxJustify); }
  void SetAlignContent(uint8_t v) { SetEnum(style_.alignContent, v, kMaxAlign); }
  void SetAlignItems(uint8_t v) { SetEnum(style_.alignItems, v, kMaxAlign); }
  void SetAlignSelf(uint8_t v) { SetEnum(style_.alignSelf, v, kMaxAlign); }
  void SetPositionType(uint8_t v) { SetEnum(style_.positionType, v, kMaxPositionType); }
  void SetFlexWrap(uint8_t v) { SetEnum(style_.flexWrap, v, kMaxWrap); }
  void SetDisplay(uint8_t v) { SetEnum(style_.display, v, kMaxDisplay); }
  void SetFlex(float v) { SetFloat(style_.flex, v); }
  void SetFlexGrow(float v) { SetFloat(style_.flexGrow, v); }
  void SetFlexShrink(float v) { SetFloat(style_.flexShrink, v); }
  void SetAspectRatio(float v) { SetFloat(style_.aspectRatio, v); }
  void SetFlexBasis(YGValue v) { SetValue(style_.flexBasis, v); }
  void SetWidth(YGValue v) { SetValue(style_.dimension[0], v); }
  void SetHeight(YGValue v) { SetValue(style_.dimension[1], v); }
  void SetMinWidth(YGValue v) { SetValue(style_.minDimension[0], v); }
  void SetMinHeight(YGValue v) { SetValue(style_.minDimension[1], v); }
  void SetMaxWidth(YGValue v) { SetValue(style_.maxDimension[0], v); }
  void SetMaxHeight(YGValue v) { SetValue(style_.maxDimension[1], v); }
  // Out-of-range edges and gutters are ignored.
  void SetMargin(int edge, YGValue v) { if (ValidEdge(edge)) SetValue(style_.margin[edge], v); }
  void SetPadding(int edge, YGValue v) { if (ValidEdge(edge)) SetValue(style_.padding[edge], v); }
  void SetPosition(int edge, YGValue v) { if (ValidEdge(edge)) SetValue(style_.position[edge], v); }
  void SetBorder(int edge, float v) { if (ValidEdge(edge)) SetValue(style_.border[edge], Points(v)); }
  void SetGap(int gutter, float v) {
    if (gutter >= 0 && gutter < kGutterCount) SetValue(style_.gap[gutter], Points(v));
  }

  // Value constructors with the kit's normalisation: non-finite numbers are undefined.
  static YGValue Points(float v) { return std::isfinite(v) ? YGValue{v, YGUnitPoint} : kValueUndefined; }
  static YGValue Percent(float v) { return std::isfinite(v) ? YGValue{v, YGUnitPercent} : kValueUndefined; }
  static YGValue Auto() { return kValueAuto; }
  static bool ValidEdge(int edge) { return edge >= 0 && edge < kEdgeCount; }

 private:
  friend struct LayoutPass;

  void SetEnum(uint8_t& field, uint8_t v, uint8_t max) {
    if (v <= max && field != v) field = v, StyleChanged();
  }
  void SetFloat(float& field, float v);
  void SetValue(YGValue& field, YGValue v);
  // A box that does not depend on the owner width stays valid until a style change.
  void ClearCache() {
    cacheCount_ = 0, cacheNext_ = 0, haveLayoutCache_ = false;
    haveBox_ = haveBox_ && !boxUsesOwner_;
  }
  void StyleChanged() {
    haveBox_ = false;
    ResolveFlexFactors();
    MarkDirty();
  }
  // grow_, shrink_, basisValue_ and percentDims_ from the style.
  void ResolveFlexFactors();

  struct Cached {
    float availW, availH, ownerW, ownerH;
    int wMode, hMode;
    uint8_t direction;
    // The main dimension when every line of the result took the whole inner main size offered
    // at most: an exact request of that same size then gives the same result. -1 otherwise.
    int8_t fillDim;
    // The main dimension when no item's basis depended on the cross size: the main result then
    // answers any request with the same main size and an exact cross size. -1 otherwise.
    int8_t crossFreeDim;
    // The main dimension when the result was sized by content that no inner main size shapes:
    // an exact request of the measured main size then gives the same result. -1 otherwise.
    int8_t contentDim;
    // The main dimension when the result was one line of plain leaves, whose cross sizes do not
    // depend on their main sizes: the cross result then answers any request with an exact main
    // size and the same cross request. -1 otherwise.
    int8_t crossOnlyDim;
    float width, height;
    uint32_t gen;  // the layout it was made in
  };

  Node* parent_ = nullptr;
  std::vector<Node*> children_;
  MeasureFunc measure_ = nullptr;
  // Per-pass state first, so that a visit touches few cache lines: unrounded results of the
  // last pass (left, top, width, height), the last measurement, flags and the resolved box.
  float raw_[4] = {0, 0, NAN, NAN};
  float measured_[2] = {NAN, NAN};
  // The flex basis found first in layout basisGen_: a basis given in the style keeps it for the
  // rest of that layout even once the main size it needed becomes known (so yoga-layout does).
  float basis_ = 0;
  uint32_t basisGen_ = 0;
  int lineIndex_ = 0;
  // The grow and shrink factors and the basis the style resolves to, kept with the style.
  float grow_ = 0, shrink_ = 0;
  YGValue basisValue_ = kValueAuto;
  // Per dimension (bit 0 width, bit 1 height), whether its size, min or max, or the flex basis,
  // is a percentage.
  uint8_t percentDims_ = 0;
  bool hasRatio_ = false;  // an aspect ratio is set
  NodeType nodeType_ = kNodeTypeDefault;
  bool dirty_ = true;
  bool haveLayoutCache_ = false;
  int8_t fillDim_ = -1, crossFreeDim_ = -1, contentDim_ = -1, crossOnlyDim_ = -1;  // of the last Impl, for its cache entry
  // Margins, paddings and borders resolved for one owner width and direction.
  uint8_t boxDir_ = 0;
  bool haveBox_ = false;
  bool boxUsesOwner_ = true;
  float boxOwnerW_ = NAN;
  alignas(4) unsigned char box_[80];
  // The results, then the style, whose first fields are the ones every pass reads: with the
  // fields above a visit of a leaf touches one run of cache lines.
  Layout layout_;
  Style style_;
  // The measurement cache.
  Cached layoutCache_;
  int cacheCount_ = 0, cacheNext_ = 0;
  Cached cache_[8];
};

// Lays the tree out within the owner size (NaN: unconstrained); false when it is too deep.
bool CalculateLayout(Node* root, float ownerWidth, float ownerHeight, uint8_t direction);

}  // namespace flexbox
