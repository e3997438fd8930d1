// The UI-layer objects: elements and their data records, flex properties, the node classes, and
// the struct readers the element data of flexpanel structs goes through.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/flexpanel.h"
#include "ui/layers/ui_layers.h"

struct CLayer;
struct CLayerElement;
struct CScriptObject;

// ---- flex properties

enum FlexAnchor : uint32_t {
  kAnchorTopLeft, kAnchorTopCentre, kAnchorTopRight, kAnchorMiddleLeft, kAnchorMiddleCentre, kAnchorMiddleRight,
  kAnchorBottomLeft, kAnchorBottomCentre, kAnchorBottomRight, kAnchorCustom,
};

struct FlexProperties {
  bool visible = true;  // carried, never consulted
  uint32_t anchor = kAnchorTopLeft;
  bool stretchWidth = false, stretchHeight = false;
  bool tileHorizontal = false, tileVertical = false;
  bool stretchKeepAspect = false;
};

using FlexStruct_UsedKeys = std::set<std::string>;

// The anchor's name; "Custom" for values above 9 (the loader stores those as 9).
const char* FlexAnchor_ToName(uint32_t value);
// The value of an anchor name, or -1.
int32_t FlexAnchor_FromName(const char* name);
// The element's position: the anchor point of the inclusive rectangle plus the offsets.
void FlexAnchor_GetPoint(const float rect[4], const FlexProperties& flex, float dx, float dy, float* x, float* y);

// ---- struct readers (each returns false after the runtime error when the value cannot be had)

bool FlexStruct_ReadString(CScriptObject* s, FlexStruct_UsedKeys& used, const char* key, std::string* out);
int32_t FlexStruct_ReadInt(CScriptObject* s, FlexStruct_UsedKeys& used, const char* key, int32_t def);
double FlexStruct_ReadReal(CScriptObject* s, FlexStruct_UsedKeys& used, const char* key, double def);
bool FlexStruct_ReadBool(CScriptObject* s, FlexStruct_UsedKeys& used, const char* key, bool def);
// An asset reference of the type (0x1000000 object, 0x1000001 sprite, 0x1000006 font, 0x1000009
// sequence) that must name a loaded asset.
bool FlexStruct_ReadAsset(CScriptObject* s, FlexStruct_UsedKeys& used, const char* key, int32_t refType,
                          int32_t* out);
// "flexAnchor" and the six flags.
bool FlexProperties_FromStruct(FlexProperties* flex, CScriptObject* s, FlexStruct_UsedKeys& used);
void FlexProperties_ToStruct(const FlexProperties& flex, CScriptObject* s);

// ---- element data records

struct InstanceElementData {
  int32_t order = 0;
  int32_t objectIndex = -1;
  int32_t instanceId = -1;
  CScriptObject* variables = nullptr;  // kept alive while held
  int32_t preCreateCode = -1, creationCode = -1;  // code-table indices
  float x = 0, y = 0, scaleX = 1, scaleY = 1, imageSpeed = 1, imageIndex = 1;
  uint32_t colour = 0;
  float angle = 0;
  FlexProperties flex;
  InstanceElementData() = default;
  InstanceElementData(const InstanceElementData&) = delete;
  InstanceElementData& operator=(const InstanceElementData&) = delete;
  ~InstanceElementData();
};

// Sequence and sprite elements share one shape.
struct AssetElementData {
  int32_t order = 0;
  const char* name = nullptr;  // into the data file; null from struct data
  int32_t assetIndex = -1;
  float x = 0, y = 0, scaleX = 1, scaleY = 1;
  uint32_t colour = 0;
  float imageSpeed = 1;
  int32_t speedType = 0;
  float position = 0;  // head position, or image index
  float angle = 0;
  FlexProperties flex;
};

struct TextElementData {
  int32_t order = 0;
  const char* name = nullptr;
  float x = 0, y = 0;
  int32_t fontIndex = -1;
  float scaleX = 1, scaleY = 1, angle = 0;
  uint32_t colour = 0;
  float originX = 0, originY = 0;
  std::string text;
  int32_t alignment = 0;
  float characterSpacing = 0, lineSpacing = 0, frameWidth = 0, frameHeight = 0;
  bool wrap = false;
  FlexProperties flex;
};

// ---- elements

enum class UIElementKind { kInstance, kSequence, kSprite, kText };

class UILayerElement {
 public:
  virtual ~UILayerElement();
  // Makes the live element on the layer of the current room (once).
  virtual void Create(CLayer* layer, bool runEvents) = 0;
  // Natural size; node and the proposals serve texts only.
  virtual flexbox::Size GetSize(flexbox::Node* node, float width, float height) = 0;
  // Places the live element in the inclusive rectangle.
  virtual void Layout(const float rect[4], const float clip[4], bool clipOn) = 0;
  virtual void ToStruct(RValue* out) = 0;
  virtual UIElementKind Kind() const = 0;
  virtual const FlexProperties& Flex() const = 0;

  int32_t order = 0;
  int32_t liveElementId = -1;

 protected:
  // The live element in the current room, or null.
  CLayerElement* Live() const;
  // Copies clip into the live element's own clip rectangle (made on first use, freed with it).
  static void SetClip(CLayerElement* e, const float clip[4]);
};

class UILayerInstanceElement final : public UILayerElement {
 public:
  explicit UILayerInstanceElement(InstanceElementData& d);  // takes the variables over
  ~UILayerInstanceElement() override;
  void Create(CLayer* layer, bool runEvents) override;
  flexbox::Size GetSize(flexbox::Node* node, float width, float height) override;
  void Layout(const float rect[4], const float clip[4], bool clipOn) override;
  void ToStruct(RValue* out) override;
  UIElementKind Kind() const override { return UIElementKind::kInstance; }
  const FlexProperties& Flex() const override { return data.flex; }

  InstanceElementData data;
  int32_t liveInstanceId = -1;
};

class UILayerAssetElement final : public UILayerElement {
 public:
  UILayerAssetElement(UIElementKind kind, const AssetElementData& d) : data(d), kind_(kind) { order = d.order; }
  void Create(CLayer* layer, bool runEvents) override;
  flexbox::Size GetSize(flexbox::Node* node, float width, float height) override;
  void Layout(const float rect[4], const float clip[4], bool clipOn) override;
  void ToStruct(RValue* out) override;
  UIElementKind Kind() const override { return kind_; }
  const FlexProperties& Flex() const override { return data.flex; }

  AssetElementData data;

 private:
  UIElementKind kind_;
};

class UILayerTextElement final : public UILayerElement {
 public:
  explicit UILayerTextElement(const TextElementData& d) : data(d) { order = d.order; }
  void Create(CLayer* layer, bool runEvents) override;
  flexbox::Size GetSize(flexbox::Node* node, float width, float height) override;
  void Layout(const float rect[4], const float clip[4], bool clipOn) override;
  void ToStruct(RValue* out) override;
  UIElementKind Kind() const override { return UIElementKind::kText; }
  const FlexProperties& Flex() const override { return data.flex; }
  // Width and height of the live text (0 by 0 without one).
  flexbox::Size Measure();

  TextElementData data;
};

// Reads one "layerElements" item into a new element (null after the runtime error); used collects
// the keys read.
std::unique_ptr<UILayerElement> UILayerElement_FromStruct(const RValue* item, FlexStruct_UsedKeys& used);
// "Unknown property" for every key of the item that no reader took.
void FlexStruct_ReportUnknownKeys(const RValue* item, const FlexStruct_UsedKeys& used);

// ---- nodes

class UILayer;

class UILayerNode : public FlexPanelNodeOwner {
 public:
  ~UILayerNode() override = default;
  bool IsUILayerRoot() const override { return false; }
  int32_t ElementCount() const override { return int32_t(elements.size()); }
  int32_t ElementOrder(int32_t i) const override { return elements[size_t(i)]->order; }
  void SetElementOrder(int32_t i, int32_t order) override;
  void ElementToStruct(int32_t i, RValue* out) override { elements[size_t(i)]->ToStruct(out); }
  bool ClipContent() const override { return clipContent; }
  void UpdateMeasureFuncs() override;
  void CreateElements(FlexPanelNodeOwner* layer, bool runEvents) override;

  // Creates the live elements of this node's subtree on roomLayer, child nodes first.
  void CreateElementsOn(CLayer* roomLayer, bool runEvents);
  // Places the subtree's elements from the kit's last layout.
  void ApplyLayout(float originX, float originY, const float clip[4], bool clipOn);

  std::vector<std::unique_ptr<UILayerElement>> elements;
  flexbox::Node* kitNode = nullptr;  // owns this node through its context
  bool clipContent = false;
};

class UILayerFlexNode final : public UILayerNode {
 public:
  YGValue width{}, height{}, minWidth{}, minHeight{}, maxWidth{}, maxHeight{};
  YGValue left{}, right{}, top{}, bottom{};
  uint32_t positionType = 0, alignSelf = 0;
  YGValue marginLeft{}, marginRight{}, marginTop{}, marginBottom{};
  float flexGrow = 0, flexShrink = 0;
};

class UILayer final : public UILayerNode {
 public:
  ~UILayer() override;
  bool IsUILayerRoot() const override { return true; }
  int32_t LayerKind() const override { return int32_t(kind); }
  void LayoutLayer(float x, float y, float w, float h, int32_t roomLayerKind) override;

  void CreateRoomLayer(int32_t depth);
  // Lays the tree out in rect (left, top, right, bottom) when the room layer has the kind.
  void Layout(const float rect[4], int32_t kind);
  // Lays out in the GUI or the display rectangle, as its room layer's kind asks.
  void Relayout();

  UILayerContainerStyle style{};
  std::string name;
  uint32_t kind = 0;
  bool visible = true;
  CLayer* roomLayer = nullptr;
  float offsetX = 0, offsetY = 0;
};

// UILayerFlexNode_FromElementData: a node owner for an existing kit node from a "layerElements"
// array (null: none). Null after a runtime error, with nothing left behind.
UILayerFlexNode* UILayerFlexNode_FromElementData(flexbox::Node* node, const RValue* elements, bool clip);

// Measure callback installed on leaf nodes.
flexbox::Size UILayerNode_Measure(flexbox::Node* node, float width, flexbox::MeasureMode widthMode, float height,
                                  flexbox::MeasureMode heightMode);

// ---- shared state

// The chunk as loaded, for the debugger list; the code entry of each instance record, by record.
struct UILayerChunkInfo {
  const uint8_t* image = nullptr;
  uint64_t imageSize = 0;
  const uint8_t* body = nullptr;
  uint32_t length = 0;
  std::vector<std::pair<uint64_t, int32_t>> creationCodeEntries;  // record offset, code-table index
  int32_t highestInstanceId = -1;  // of the instance elements read
};
const UILayerChunkInfo& UILayers_ChunkInfo();
