/*
 * Serialises layer trees depth first through one DataFileWriter. Each layer or flex record is a
 * head with a table of child offsets, then its properties, then the child records themselves.
 * ChildLabels writes the head and hands back labels, and Records later binds them and recurses
 * through Node. The layer's own label travels down the recursion so that a child at any depth can
 * point back to it.
 */
#include "uilr_writer.h"

#include "datafile_writer.h"

namespace tools {

namespace {

void Value(DataFileWriter& w, UilrValue v) {
  w.F32(v.value);
  w.U32(v.unit);
}

void Style(DataFileWriter& w, const UilrStyle& s) {
  w.U32(s.alignItems);
  w.U32(s.flexDirection);
  w.U32(s.flexWrap);
  w.U32(s.alignContent);
  w.F32(s.rowGap);
  w.F32(s.columnGap);
  Value(w, s.paddingLeft);
  Value(w, s.paddingRight);
  Value(w, s.paddingTop);
  Value(w, s.paddingBottom);
  w.U32(s.justifyContent);
  w.U32(s.direction);
}

// The bools widen to full words, so this block is seven words long.
void Flex(DataFileWriter& w, const UilrFlex& f) {
  w.U32(f.visible);
  w.U32(f.anchor);
  w.U32(f.stretchWidth);
  w.U32(f.stretchHeight);
  w.U32(f.tileHorizontal);
  w.U32(f.tileVertical);
  w.U32(f.keepAspect);
}

void OptionalString(DataFileWriter& w, const std::string& s) {
  if (s.empty()) w.Null();
  else w.StringRef(s);
}

// Declared ahead because Node and Records call each other.
void Node(DataFileWriter& w, const UilrNode& n, Label layer);

void Records(DataFileWriter& w, const std::vector<UilrNode>& children, const std::vector<Label>& labels,
             Label layer) {
  for (size_t i = 0; i < children.size(); ++i) {
    // An invalid label marks a child whose offset is already final in the parent's table, so no
    // record is written for it.
    if (!labels[i].valid()) continue;
    w.Bind(labels[i]);
    Node(w, children[i], layer);
  }
}

// Writes the type, the properties offset, the child count and the child offsets. The result runs
// parallel to children: for a raw offset, a layer pointer and an ordinary child it is {invalid,
// invalid, valid}. The caller must bind props and pass the labels to Records, otherwise those
// references have no target.
std::vector<Label> ChildLabels(DataFileWriter& w, uint32_t type, const std::vector<UilrNode>& children, Label props,
                               Label layer) {
  w.U32(type);
  w.Ref(props);
  w.U32(uint32_t(children.size()));
  std::vector<Label> labels;
  for (const UilrNode& c : children) {
    // Tested first, so a raw offset wins over pointsToLayer when both are set.
    if (c.rawOffset) {
      w.U32(*c.rawOffset);
      labels.push_back(Label{});
    } else if (c.pointsToLayer) {
      w.Ref(layer);
      labels.push_back(Label{});
    } else {
      labels.push_back(w.NewLabel());
      w.Ref(labels.back());
    }
  }
  return labels;
}

void Node(DataFileWriter& w, const UilrNode& n, Label layer) {
  switch (n.type) {
    case 1: {
      const Label props = w.NewLabel();
      const std::vector<Label> labels = ChildLabels(w, 1, n.children, props, layer);
      // The properties start right after the child table, which is why the head is written before
      // this bind.
      w.Bind(props);
      OptionalString(w, n.name);
      for (const UilrValue& v : {n.width, n.height, n.minWidth, n.minHeight, n.maxWidth, n.maxHeight, n.left, n.right,
                                 n.top, n.bottom})
        Value(w, v);
      w.U32(n.clipContent);
      w.U32(n.positionType);
      w.U32(n.alignSelf);
      for (const UilrValue& v : {n.marginLeft, n.marginRight, n.marginTop, n.marginBottom}) Value(w, v);
      w.F32(n.flexGrow);
      w.F32(n.flexShrink);
      Style(w, n.style);
      // Children come only after the whole property block; writing them sooner would split this
      // node's fields.
      Records(w, n.children, labels, layer);
      break;
    }
    case 3:
      // Elements keep the same three-word head as flex nodes, with a zero properties offset and no
      // children; their fields follow inline.
      w.U32(3);
      w.U32(0);
      w.U32(0);
      w.I32(n.x);
      w.I32(n.y);
      w.I32(n.objectIndex);
      w.I32(n.instanceId);
      w.I32(n.creationCode);
      w.F32(n.scaleX);
      w.F32(n.scaleY);
      w.F32(n.imageSpeed);
      w.I32(n.imageIndex);
      w.U32(n.colour);
      w.F32(n.angle);
      w.I32(n.preCreateCode);
      Flex(w, n.flex);
      break;
    case 4:
    case 5:
      w.U32(n.type);
      w.U32(0);
      w.U32(0);
      OptionalString(w, n.elementName);
      w.I32(n.assetIndex);
      w.I32(n.x);
      w.I32(n.y);
      w.F32(n.scaleX);
      w.F32(n.scaleY);
      w.U32(n.colour);
      w.F32(n.imageSpeed);
      w.I32(n.speedType);
      w.F32(n.position);
      w.F32(n.angle);
      Flex(w, n.flex);
      break;
    case 6:
      w.U32(6);
      w.U32(0);
      w.U32(0);
      OptionalString(w, n.elementName);
      w.I32(n.x);
      w.I32(n.y);
      w.I32(n.fontIndex);
      w.F32(n.scaleX);
      w.F32(n.scaleY);
      w.F32(n.angle);
      w.U32(n.colour);
      w.F32(n.originX);
      w.F32(n.originY);
      // Unlike elementName, an empty text still gets a string reference rather than a null offset.
      w.StringRef(n.text);
      w.I32(n.alignment);
      w.F32(n.characterSpacing);
      w.F32(n.lineSpacing);
      w.F32(n.frameWidth);
      w.F32(n.frameHeight);
      w.U32(n.wrap);
      Flex(w, n.flex);
      break;
    // Other types consist of the head alone; their remaining fields are ignored.
    default:
      w.U32(n.type);
      w.U32(0);
      w.U32(0);
      break;
  }
}

}  // namespace

UilrNode UilrFlexNode(std::vector<UilrNode> children) {
  UilrNode n;
  n.type = 1;
  n.children = std::move(children);
  return n;
}
UilrNode UilrInstance(int32_t object) {
  UilrNode n;
  n.type = 3;
  n.objectIndex = object;
  return n;
}
UilrNode UilrSprite(int32_t sprite) {
  UilrNode n;
  n.type = 5;
  n.assetIndex = sprite;
  return n;
}
UilrNode UilrSequence(int32_t sequence) {
  UilrNode n;
  n.type = 4;
  n.assetIndex = sequence;
  return n;
}
UilrNode UilrText(int32_t font, std::string text) {
  UilrNode n;
  n.type = 6;
  n.fontIndex = font;
  n.text = std::move(text);
  return n;
}

void WriteUilrChunk(DataFileWriter& w, const std::vector<UilrLayer>& layers) {
  w.BeginChunk("UILR");
  w.U32(uint32_t(layers.size()));
  std::vector<Label> entries;
  for (const UilrLayer& l : layers) {
    if (l.omitted) {
      w.Null();
      // The placeholder keeps entries aligned with layers for the second loop.
      entries.push_back(Label{});
    } else {
      entries.push_back(w.NewLabel());
      w.Ref(entries.back());
    }
  }
  for (size_t i = 0; i < layers.size(); ++i) {
    const UilrLayer& l = layers[i];
    if (!entries[i].valid()) continue;
    w.Bind(entries[i]);
    const Label props = w.NewLabel();
    // The layer's entry label doubles as the target for pointsToLayer children, so the record must
    // already be bound to it, as it is above.
    const std::vector<Label> labels = ChildLabels(w, l.recordType, l.children, props, entries[i]);
    w.Bind(props);
    w.StringRef(l.name);
    w.U32(l.kind);
    w.U32(l.visible);
    Style(w, l.style);
    Records(w, l.children, labels, entries[i]);
  }
  w.EndChunk();
}

}  // namespace tools
