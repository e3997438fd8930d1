// UILR chunk writer: UI layers as trees of flex nodes and elements (instances, sequences, sprites,
// texts), written as the runner reads them. Records follow the offset table inside the chunk body;
// every offset is a file offset. For loader tests a child may instead be a raw offset or a pointer
// back to its layer's record, and a layer entry may carry another type word or none at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

class DataFileWriter;

struct UilrValue {
  float value = 0;
  uint32_t unit = 0;  // 0 undefined, 1 point, 2 percent, 3 auto
};
inline UilrValue UilrPoints(float v) { return {v, 1}; }
inline UilrValue UilrPercent(float v) { return {v, 2}; }

// The sixteen words of a container style.
struct UilrStyle {
  uint32_t alignItems = 4, flexDirection = 0, flexWrap = 0, alignContent = 1;
  float rowGap = 0, columnGap = 0;
  UilrValue paddingLeft, paddingRight, paddingTop, paddingBottom;
  uint32_t justifyContent = 0, direction = 0;
};

struct UilrFlex {
  bool visible = true;
  uint32_t anchor = 0;
  bool stretchWidth = false, stretchHeight = false, tileHorizontal = false, tileVertical = false,
       keepAspect = false;
};

struct UilrNode {
  uint32_t type = 1;  // 1 flex node, 3 instance, 4 sequence, 5 sprite, 6 text; others: a bare type word
  std::optional<uint32_t> rawOffset;  // written in place of a record
  bool pointsToLayer = false;         // the layer's own record, in place of one
  // Flex nodes.
  std::string name;
  UilrValue width, height, minWidth, minHeight, maxWidth, maxHeight, left, right, top, bottom;
  bool clipContent = false;
  uint32_t positionType = 1, alignSelf = 0;
  UilrValue marginLeft, marginRight, marginTop, marginBottom;
  float flexGrow = 0, flexShrink = 0;
  UilrStyle style;
  std::vector<UilrNode> children;
  // Elements.
  int32_t x = 0, y = 0;
  int32_t objectIndex = 0, instanceId = -1, creationCode = -1, preCreateCode = -1;  // instances
  float scaleX = 1, scaleY = 1, imageSpeed = 1;
  int32_t imageIndex = 0;
  uint32_t colour = 0xFFFFFFFF;
  float angle = 0;
  std::string elementName;  // sequences, sprites, texts
  int32_t assetIndex = 0, speedType = 0;
  float position = 0;
  int32_t fontIndex = -1;  // texts
  float originX = 0, originY = 0;
  std::string text;
  int32_t alignment = 0;
  float characterSpacing = 0, lineSpacing = 0, frameWidth = 0, frameHeight = 0;
  bool wrap = false;
  UilrFlex flex;
};

struct UilrLayer {
  std::string name;
  uint32_t kind = 1;  // 1 GUI, 2 view
  bool visible = true;
  UilrStyle style;
  std::vector<UilrNode> children;
  uint32_t recordType = 0;  // the record's type word (0 for a UI layer)
  bool omitted = false;     // the entry's offset is 0
};

// Builders for the usual children.
UilrNode UilrFlexNode(std::vector<UilrNode> children = {});
UilrNode UilrInstance(int32_t object);
UilrNode UilrSprite(int32_t sprite);
UilrNode UilrSequence(int32_t sequence);
UilrNode UilrText(int32_t font, std::string text);

void WriteUilrChunk(DataFileWriter& w, const std::vector<UilrLayer>& layers);

}  // namespace tools
