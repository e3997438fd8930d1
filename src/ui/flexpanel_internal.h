// Shared between the flexpanel files: the struct key slots and the layer services.
#pragma once

#include <cstdint>

#include "ui/flexpanel.h"

// Keeps the style keys in a single list that expands into the enum ids and into a parallel array
// of names, so an id, its text and its variable slot share one index. The slots start unresolved
// and are filled together before a tree is read or written. Order matters: the reader subtracts
// the Left id of a margin, padding, border or position run and uses the difference as a table
// index, so those runs must stay contiguous and in this order.
#define FLEXPANEL_KEYS(X)                                                                                         \
  X(AlignContent, "alignContent") X(AlignItems, "alignItems") X(AlignSelf, "alignSelf")                           \
  X(AspectRatio, "aspectRatio") X(Display, "display") X(Flex, "flex") X(FlexGrow, "flexGrow")                     \
  X(FlexBasis, "flexBasis") X(FlexShrink, "flexShrink") X(FlexDirection, "flexDirection") X(FlexWrap, "flexWrap") \
  X(GapColumn, "gapColumn") X(GapRow, "gapRow") X(RowGap, "rowGap") X(Gap, "gap")                                 \
  X(JustifyContent, "justifyContent") X(Direction, "direction") X(MarginLeft, "marginLeft")                       \
  X(MarginRight, "marginRight") X(MarginTop, "marginTop") X(MarginBottom, "marginBottom")                         \
  X(MarginStart, "marginStart") X(MarginEnd, "marginEnd") X(MarginHorizontal, "marginHorizontal")                 \
  X(MarginVertical, "marginVertical") X(Margin, "margin") X(MarginInline, "marginInline")                         \
  X(PaddingLeft, "paddingLeft") X(PaddingRight, "paddingRight") X(PaddingTop, "paddingTop")                       \
  X(PaddingBottom, "paddingBottom") X(PaddingStart, "paddingStart") X(PaddingEnd, "paddingEnd")                   \
  X(PaddingHorizontal, "paddingHorizontal") X(PaddingVertical, "paddingVertical") X(Padding, "padding")           \
  X(BorderLeft, "borderLeft") X(BorderRight, "borderRight") X(BorderTop, "borderTop")                             \
  X(BorderBottom, "borderBottom") X(BorderStart, "borderStart") X(BorderEnd, "borderEnd")                         \
  X(BorderHorizontal, "borderHorizontal") X(BorderVertical, "borderVertical") X(Border, "border")                  \
  X(BorderWidth, "borderWidth") X(Left, "left") X(Right, "right") X(Top, "top") X(Bottom, "bottom")               \
  X(Start, "start") X(End, "end") X(Horizontal, "horizontal") X(Vertical, "vertical") X(Position, "position")      \
  X(PositionType, "positionType") X(MinWidth, "minWidth") X(MaxWidth, "maxWidth") X(MinHeight, "minHeight")       \
  X(MaxHeight, "maxHeight") X(Width, "width") X(Height, "height") X(Nodes, "nodes") X(Name, "name")               \
  X(Data, "data") X(HadOverflow, "hadOverflow") X(Value, "value") X(Unit, "unit")                                 \
  X(LayerElements, "layerElements") X(ClipContent, "clipContent")

// Ids count up from 0, so kKeyAlignContent is 0 and kKeyCount equals the number of entries and can
// size arrays indexed by key.
enum FlexPanelKey : int {
#define FLEXPANEL_KEY_ENUM(id, text) kKey##id,
  FLEXPANEL_KEYS(FLEXPANEL_KEY_ENUM)
#undef FLEXPANEL_KEY_ENUM
  kKeyCount
};
// Adding or removing an entry stops the build here until the number is updated too.
static_assert(kKeyCount == 70, "70 flexpanel struct keys");

bool FlexPanel_KeySlotsResolved();
// Gives -1 until the slots have been resolved.
int32_t FlexPanel_KeySlot(FlexPanelKey key);
// The struct reader tests makeOwner before calling it; when it is null, layerElements is only
// checked for being an array.
const FlexPanelLayerServices& FlexPanel_Services();
