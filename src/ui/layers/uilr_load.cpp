// The UILR chunk: UI layers and their trees read from the data file, the list of layers, the room
// layers made for them at the first room start, and the debugger's list of their instances.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <unordered_set>

#include "buffer/buffer.h"
#include "buffer/debug_wire.h"
#include "core/byte_reader.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room_draw.h"
#include "room/room_seams.h"
#include "ui/layers/ui_layers_internal.h"
#include "ui/style_binding.h"
#include "vm/code.h"
#include "vm/errors.h"
#include "vm/vm.h"

namespace {

// Turns the chunk's records into UI layers, then serves that list to room start, the draw passes,
// name lookup and the debugger. UILayers_Load checks the offset table and hands each record of
// type 0 to ReadLayer, which makes the layer and lets ReadTree fill in its flex nodes and
// elements. One State object holds the layers in load order, the chunk's location and the
// room-layer flag. UILayers_CreateRoomLayers then acts once, until UILayers_Reset clears
// everything. The debugger list does not use the built trees: it walks the image again and matches
// instance records by offset to the code entries noted during loading.
struct State {
  std::vector<UILayer*> layers;  // owned through their kit nodes
  UILayerChunkInfo chunk;
  bool roomLayersMade = false;
};
State& S() {
  static State s;
  return s;
}


// The UILR fields over the checked byte reader; the first failure names the chunk and the field.
class Reader : public ByteReader {
 public:
  Reader(const uint8_t* image, uint64_t size, std::string* error) : ByteReader(image, size, error) { context = "UILR"; }

  // Eight bytes in the file: the float number first, then its unit as a 32-bit word.
  YGValue Value(uint64_t offset) const { return YGValue{F32At(offset), U32At(offset + 4)}; }
};

// A code index outside the code chunk names no code.
int32_t CodeIndex(int32_t index) {
  // With 10 entries, index 9 stays while 10 and -5 become -1. The code chunk has to be read before
  // this one: with an empty table every index would turn into -1.
  return index >= 0 && size_t(index) < vm::Code_GetChunk().entries.size() ? index : -1;
}

// Reads seven 32-bit words, 28 bytes, without a range check of its own. The element sizes in
// ReadElement include them: 60 + 28 = 88 for an instance, 56 + 28 = 84 for a sequence or sprite,
// 80 + 28 = 108 for a text.
FlexProperties ReadFlex(const Reader& r, uint64_t at) {
  FlexProperties f;
  f.visible = r.U32At(at) != 0;
  f.anchor = r.U32At(at + 4);
  if (f.anchor > kAnchorCustom) f.anchor = kAnchorCustom;  // only names up to 9 exist; 9 places the same way
  f.stretchWidth = r.U32At(at + 8) != 0;
  f.stretchHeight = r.U32At(at + 12) != 0;
  f.tileHorizontal = r.U32At(at + 16) != 0;
  f.tileVertical = r.U32At(at + 20) != 0;
  f.stretchKeepAspect = r.U32At(at + 24) != 0;
  return f;
}

// Copies the bytes straight over the struct, so its layout must match the file's field for field.
// Nothing is checked here; the callers' blocks leave 64 bytes from at (200 - 136 in a flex node,
// 76 - 12 in a layer), and the struct must not outgrow that.
UILayerContainerStyle ReadStyle(const Reader& r, uint64_t at) {
  UILayerContainerStyle s;
  std::memcpy(&s, r.Image() + at, sizeof s);
  return s;
}

// One element record into its element; null (after the failure) when it does not fit.
bool ReadElement(Reader& r, uint64_t rec, uint32_t type, int32_t order, std::unique_ptr<UILayerElement>* out) {
  switch (type) {
    case 3: {
      // This one check covers every fixed offset read below, including the flex words at the end.
      // A field added past it needs a larger size here.
      if (!r.Block(rec, 88, "instance element")) return false;
      InstanceElementData d;
      d.order = order;
      // Positions are stored as integers and converted, while scales, speed and angle are stored
      // as floats; reading one with the other's accessor would reinterpret its bits.
      d.x = float(r.I32At(rec + 12));
      d.y = float(r.I32At(rec + 16));
      d.objectIndex = r.I32At(rec + 20);
      d.instanceId = r.I32At(rec + 24);
      // Keeps a running maximum over all layers. It starts at -1, so a chunk without instance
      // elements still reports -1.
      S().chunk.highestInstanceId = std::max(S().chunk.highestInstanceId, d.instanceId);
      // The code entries go into our own table; the image stays as the file has it.
      d.creationCode = vm::Code_AddEntry(CodeIndex(r.I32At(rec + 28)));
      d.preCreateCode = vm::Code_AddEntry(CodeIndex(r.I32At(rec + 56)));
      // The record's offset is the key by which CreationEntryOf finds this entry again when the
      // debugger list is written. Only the creation code is noted, not the pre-create code.
      S().chunk.creationCodeEntries.emplace_back(rec, d.creationCode);
      d.scaleX = r.F32At(rec + 32);
      d.scaleY = r.F32At(rec + 36);
      d.imageSpeed = r.F32At(rec + 40);
      d.imageIndex = float(r.I32At(rec + 44));
      d.colour = r.U32At(rec + 48);
      d.angle = r.F32At(rec + 52);
      d.flex = ReadFlex(r, rec + 60);
      *out = std::make_unique<UILayerInstanceElement>(d);
      return true;
    }
    case 4:
    case 5: {
      if (!r.Block(rec, 84, type == 4 ? "sequence element" : "sprite element")) return false;
      AssetElementData d;
      d.order = order;
      // The name is kept as a pointer into the image, so the image must outlive the element. A
      // text element's string, by contrast, is copied into its own std::string.
      if (!r.TextFieldAt(rec + 12, "element name", &d.name)) return false;
      d.assetIndex = r.I32At(rec + 16);
      d.x = float(r.I32At(rec + 20));
      d.y = float(r.I32At(rec + 24));
      d.scaleX = r.F32At(rec + 28);
      d.scaleY = r.F32At(rec + 32);
      d.colour = r.U32At(rec + 36);
      d.imageSpeed = r.F32At(rec + 40);
      d.speedType = r.I32At(rec + 44);
      d.position = r.F32At(rec + 48);
      d.angle = r.F32At(rec + 52);
      d.flex = ReadFlex(r, rec + 56);
      *out = std::make_unique<UILayerAssetElement>(type == 4 ? UIElementKind::kSequence : UIElementKind::kSprite, d);
      return true;
    }
    case 6: {
      if (!r.Block(rec, 108, "text element")) return false;
      TextElementData d;
      d.order = order;
      const char* text = nullptr;
      if (!r.TextFieldAt(rec + 12, "element name", &d.name) || !r.TextFieldAt(rec + 52, "element text", &text)) return false;
      d.x = float(r.I32At(rec + 16));
      d.y = float(r.I32At(rec + 20));
      d.fontIndex = r.I32At(rec + 24);
      d.scaleX = r.F32At(rec + 28);
      d.scaleY = r.F32At(rec + 32);
      d.angle = r.F32At(rec + 36);
      d.colour = r.U32At(rec + 40);
      d.originX = r.F32At(rec + 44);
      d.originY = r.F32At(rec + 48);
      d.text = text ? text : "";
      d.alignment = r.I32At(rec + 56);
      d.characterSpacing = r.F32At(rec + 60);
      d.lineSpacing = r.F32At(rec + 64);
      d.frameWidth = r.F32At(rec + 68);
      d.frameHeight = r.F32At(rec + 72);
      d.wrap = r.U32At(rec + 76) != 0;
      d.flex = ReadFlex(r, rec + 80);
      *out = std::make_unique<UILayerTextElement>(d);
      return true;
    }
    // ReadTree passes only types 3 to 6, so this is not reached from there. It returns false
    // without setting an error text.
    default: return false;
  }
}

// The properties of a flex node record (200 bytes at props) applied to its node.
bool ApplyFlexProperties(Reader& r, uint64_t props, UILayerFlexNode* n) {
  // Offset 0 stands for an absent record, so it is refused before the range check, which would be
  // testing the start of the image instead.
  if (props == 0) return r.Fail("flex node has no properties");
  if (!r.Block(props, 200, "flex node properties")) return false;
  const char* name = nullptr;
  if (!r.TextFieldAt(props, "flex node name", &name)) return false;
  flexbox::Node* kit = n->kitNode;
  UILayer_ApplyContainerStyle(ReadStyle(r, props + 136), kit);
  // A node without a name in the file is left as FlexPanel_CreateNode made it.
  if (name) FlexPanel_SetName(FlexPanel_Context(kit), name);
  n->width = r.Value(props + 4);
  n->height = r.Value(props + 12);
  n->minWidth = r.Value(props + 20);
  n->minHeight = r.Value(props + 28);
  n->maxWidth = r.Value(props + 36);
  n->maxHeight = r.Value(props + 44);
  n->left = r.Value(props + 52);
  n->right = r.Value(props + 60);
  n->top = r.Value(props + 68);
  n->bottom = r.Value(props + 76);
  n->clipContent = r.U32At(props + 84) != 0;
  n->positionType = r.U32At(props + 88);
  n->alignSelf = r.U32At(props + 92);
  n->marginLeft = r.Value(props + 96);
  n->marginRight = r.Value(props + 104);
  n->marginTop = r.Value(props + 112);
  n->marginBottom = r.Value(props + 120);
  n->flexGrow = r.F32At(props + 128);
  n->flexShrink = r.F32At(props + 132);
  {
    // The bindings point at n's fields, so all of them must be filled in before this block. The
    // block's end is what makes the values reach the kit node, ahead of the setters below; C++
    // destroys array elements last to first.
    StyleBinding b[] = {StyleBinding_Width(&n->width, kit),       StyleBinding_Height(&n->height, kit),
                        StyleBinding_MinWidth(&n->minWidth, kit), StyleBinding_MinHeight(&n->minHeight, kit),
                        StyleBinding_MaxWidth(&n->maxWidth, kit), StyleBinding_MaxHeight(&n->maxHeight, kit),
                        StyleBinding_Position(&n->left, kit, flexbox::kEdgeLeft),
                        StyleBinding_Position(&n->right, kit, flexbox::kEdgeRight),
                        StyleBinding_Position(&n->top, kit, flexbox::kEdgeTop),
                        StyleBinding_Position(&n->bottom, kit, flexbox::kEdgeBottom)};
    (void)b;  // each applies itself when the block ends, in order
  }
  // The kit takes one byte, so only the low 8 bits reach it: 257 would arrive as 1. The node's own
  // field keeps the full 32-bit value.
  kit->SetPositionType(uint8_t(n->positionType));
  kit->SetAlignSelf(uint8_t(n->alignSelf));
  {
    StyleBinding b[] = {StyleBinding_Margin(&n->marginLeft, kit, flexbox::kEdgeLeft),
                        StyleBinding_Margin(&n->marginRight, kit, flexbox::kEdgeRight),
                        StyleBinding_Margin(&n->marginTop, kit, flexbox::kEdgeTop),
                        StyleBinding_Margin(&n->marginBottom, kit, flexbox::kEdgeBottom)};
    (void)b;
  }
  kit->SetFlexGrow(n->flexGrow);
  kit->SetFlexShrink(n->flexShrink);
  return true;
}

// Reads the children of the layer record depth first, in document order, without recursion. A
// record met twice in one tree (a child pointing back up) is skipped.
bool ReadTree(Reader& r, UILayer* layer, uint64_t layerRecord, int32_t* order) {
  struct Frame {
    UILayerNode* node;
    uint64_t table;  // first child offset
    uint32_t count, next;
  };
  // Starts with the layer's own record, so a child entry that points back at the layer is skipped
  // like any other repeat.
  std::unordered_set<uint64_t> seen{layerRecord};
  // ReadLayer has already checked the layer's header and child table, so the first frame needs no
  // check here. Flex nodes get theirs before they are pushed.
  std::vector<Frame> stack{{layer, layerRecord + 12, r.U32At(layerRecord + 8), 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.count) {
      stack.pop_back();
      continue;
    }
    // The index moves on before any of the skips below, so an empty or repeated entry is not read
    // again. The multiplication is 64-bit.
    const uint64_t rec = r.U32At(f.table + 4ull * f.next++);
    // Copied out of the frame because the push_back further down may move the stack's storage and
    // leave f dangling.
    UILayerNode* parent = f.node;
    if (rec == 0) continue;
    if (!r.Block(rec, 4, "node record")) return false;
    if (!seen.insert(rec).second) {
      vm::DebugPrintf("UILR: node record at offset %" PRIu64 " met twice in one tree, skipped\n", rec);
      continue;
    }
    const uint32_t type = r.U32At(rec);
    if (type == 1) {
      if (!r.Block(rec, 12, "flex node")) return false;
      const uint32_t count = r.U32At(rec + 8);
      // Without the 64-bit factor, a count of 0x40000000 would multiply to 0 and pass the check
      // with no table behind it.
      if (!r.Block(rec + 12, 4ull * count, "flex node child table")) return false;
      auto* n = new UILayerFlexNode();
      n->kitNode = FlexPanel_CreateNode(n);
      // Linked under the parent before its properties are read, so a failure there leaves the node
      // in the layer's tree and not loose. Adding at the end keeps document order.
      parent->kitNode->InsertChild(n->kitNode, parent->kitNode->ChildCount());
      if (!ApplyFlexProperties(r, r.U32At(rec + 4), n)) return false;
      // The new frame is on top, so this node's children are read before its next sibling. That
      // gives the depth-first order the element numbers follow.
      stack.push_back(Frame{n, rec + 12, count, 0});
    } else if (type >= 3 && type <= 6) {
      std::unique_ptr<UILayerElement> e;
      if (!ReadElement(r, rec, type, *order, &e)) return false;
      // The order counter is shared by the whole layer, not restarted per node: two elements in
      // one flex node and one in the next get 10, 20 and 30.
      parent->elements.push_back(std::move(e));
      *order += 10;
    } else {
      vm::DebugPrintf("Unexpected node type %d in UILR chunk\n", int32_t(type));
    }
  }
  return true;
}

// Everything that can fail in the layer's own record is checked before the layer is made, so those
// failures add nothing to the list.
bool ReadLayer(Reader& r, uint64_t rec) {
  if (!r.Block(rec, 12, "UI-layer record")) return false;
  const uint32_t count = r.U32At(rec + 8);
  if (!r.Block(rec + 12, 4ull * count, "UI-layer child table")) return false;
  const uint64_t props = r.U32At(rec + 4);
  if (props == 0) return r.Fail("UI-layer record at offset %" PRIu64 " has no properties", rec);
  if (!r.Block(props, 76, "UI-layer properties")) return false;
  const char* name = nullptr;
  if (!r.TextFieldAt(props, "UI-layer name", &name)) return false;
  const uint32_t kind = r.U32At(props + 4);
  if (kind == 0) {
    vm::DebugPrintf("UILR: UI layer \"%s\" has no kind, skipped\n", name ? name : "");
    // Returning true lets UILayers_Load go on with the next entry; the layer's tree is not read,
    // so its instances get no code entries.
    return true;
  }
  auto* layer = new UILayer();
  layer->kitNode = FlexPanel_CreateNode(layer);
  // Listed before the tree is read, so a layer whose tree fails halfway stays reachable and
  // UILayers_Reset can destroy it.
  S().layers.push_back(layer);
  layer->style = ReadStyle(r, props + 12);
  UILayer_ApplyContainerStyle(layer->style, layer->kitNode);
  layer->name = name ? name : "";
  layer->kind = kind;
  layer->visible = r.U32At(props + 8) != 0;
  FlexPanel_SetName(FlexPanel_Context(layer->kitNode), layer->name.c_str());
  int32_t order = 10;
  return ReadTree(r, layer, rec, &order);
}

}  // namespace

const UILayerChunkInfo& UILayers_ChunkInfo() { return S().chunk; }

bool UILayers_Load(const uint8_t* image, uint64_t imageSize, const uint8_t* body, uint32_t length,
                   std::string* error) {
  State& s = S();
  Reader r(image, imageSize, error);
  const uint64_t base = uint64_t(body - image);
  // If body lay before image, base would have wrapped to a huge number; the comparison comes first
  // so that it is not used then.
  if (body < image || !r.Block(base, length, "chunk body")) return false;
  if (length < 4) return r.Fail("chunk body of %u bytes has no count", length);
  const uint32_t n = r.U32At(base);
  // The check above keeps length - 4 from wrapping. A 16-byte body has room for (16 - 4) / 4 = 3
  // entries, so a count of 4 fails with 16 > 12.
  if (uint64_t(n) * 4 > length - 4) return r.Fail("%u entries do not fit a body of %u bytes", n, length);
  // Only pointers are stored, so the image must stay in memory until UILayers_Reset. They are set
  // once the offset table is known to fit, which UILayers_WriteDebugData relies on, and before the
  // layers are read, so a later failure still leaves them set.
  s.chunk.image = image;
  s.chunk.imageSize = imageSize;
  s.chunk.body = body;
  s.chunk.length = length;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t rec = r.U32At(base + 4 + 4ull * i);
    if (rec == 0) continue;
    if (!r.Block(rec, 4, "UI-layer record")) return false;
    // Only type 0 is a UI layer at this level; other records are passed over without an error.
    if (r.U32At(rec) != 0) continue;
    if (!ReadLayer(r, rec)) return false;
  }
  return true;
}

UILayer* UILayer_FindByName(const char* name) {
  // Comparing a std::string with a null pointer is undefined, so null has to be caught before the
  // loop.
  if (name == nullptr) return nullptr;
  for (UILayer* l : S().layers)
    if (l->name == name) return l;
  return nullptr;
}

int32_t UILayers_Count() { return int32_t(S().layers.size()); }
// Indices follow load order, and those after a destroyed layer move down by one.
UILayer* UILayers_At(int32_t index) {
  return index >= 0 && size_t(index) < S().layers.size() ? S().layers[size_t(index)] : nullptr;
}

// Takes the layer out of the shared list however it is destroyed, so that the list holds no
// dangling pointer. UILayers_Reset counts on this to make progress.
UILayer::~UILayer() {
  std::vector<UILayer*>& list = S().layers;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == this) {
      list.erase(list.begin() + ptrdiff_t(i));
      break;
    }
  }
}

void UILayer::CreateRoomLayer(int32_t depth) {
  // The file's kind and the room layer's kind are different numberings: 1 maps to the GUI kind, 2
  // to the UI kind and any other value to an ordinary room layer.
  const int32_t roomKind = kind == 1 ? kLayerKindGUI : kind == 2 ? kLayerKindUI : kLayerKindRoom;
  roomLayer = Room_CreateLayer(Room_GetCurrent(), depth, name.c_str(), roomKind);
  // Without a room layer there is nowhere to put live elements, so none are made and roomLayer
  // stays null.
  if (roomLayer == nullptr) return;
  roomLayer->visible = visible ? 1 : 0;
  CreateElementsOn(roomLayer, false);
}

void UILayers_CreateRoomLayers() {
  State& s = S();
  if (s.roomLayersMade) return;
  const GUIRect g = Graphics_GetGUIMatrices(nullptr, nullptr);
  const float gui[4] = {g.left, g.top, g.right, g.bottom};
  float display[4];
  UILayer_GetDisplayRect(display);
  // A copy: creating elements runs no events here, but stay safe against a list that changes.
  const std::vector<UILayer*> layers = s.layers;
  int32_t depth = 1;
  for (UILayer* l : layers) {
    // Depths are 1, 2, 3 and so on in load order. The layer must exist before the layout below,
    // which places the live elements made here.
    l->CreateRoomLayer(depth++);
    // Only kinds 1 and 2 are laid out at this point, each in its own rectangle; any other kind
    // just gets its room layer and elements.
    if (l->kind == 1) l->Layout(gui, kLayerKindGUI);
    else if (l->kind == 2) l->Layout(display, kLayerKindUI);
  }
  s.roomLayersMade = true;
}

void UILayers_Layout(const float rect[4], int32_t kind) {
  for (UILayer* l : S().layers) l->Layout(rect, kind);
}

int32_t UILayers_HighestInstanceId() { return S().chunk.highestInstanceId; }

void UILayers_Reset() {
  State& s = S();
  while (!s.layers.empty()) {
    UILayer* l = s.layers.back();
    // Deleting the kit node destroys the UILayer it owns, so l must not be dereferenced after this
    // call.
    FlexPanel_DeleteNode(l->kitNode, true);  // the node's owner removes itself from the list
    // Compares the pointer value only. If the entry were still listed, the loop would otherwise
    // pick the same layer again without end.
    if (!s.layers.empty() && s.layers.back() == l) s.layers.pop_back();
  }
  // Also drops the code-entry list and puts the highest instance id back to -1; UILayers_Load
  // clears neither itself, so a new load needs this first.
  s.chunk = UILayerChunkInfo{};
  s.roomLayersMade = false;
}

// ---- debugger list

namespace {

using debug_wire::U32;
using debug_wire::U64;

// A record that loading did not turn into an element, for example one after the point where a load
// stopped, gives -1.
int32_t CreationEntryOf(uint64_t rec) {
  for (const auto& [at, entry] : S().chunk.creationCodeEntries)
    if (at == rec) return entry;
  return -1;
}

void WriteNodeRecords(Reader& r, uint64_t rec, IBuffer* b, uint32_t* counter, uint32_t nameBase,
                      const char* (*nameAt)(uint32_t)) {
  std::unordered_set<uint64_t> seen;
  std::vector<uint64_t> pending{rec};  // records still to visit, last first
  while (!pending.empty()) {
    const uint64_t at = pending.back();
    pending.pop_back();
    // A bad record is skipped and the walk goes on, unlike in ReadTree, where it ends the load.
    // The seen set keeps a cycle of child offsets from looping forever.
    if (at == 0 || !r.Block(at, 4, "node record") || !seen.insert(at).second) continue;
    const uint32_t type = r.U32At(at);
    if (type == 1) {
      if (!r.Block(at, 12, "flex node")) continue;
      const uint32_t count = r.U32At(at + 8);
      if (!r.Block(at + 12, 4ull * count, "flex node child table")) continue;
      // Pushed last to first because the stack pops from the back: children A, B, C go in as C, B,
      // A and are visited as A, B, C.
      for (uint32_t i = count; i-- > 0;) pending.push_back(r.U32At(at + 12 + 4ull * i));
    } else if (type == 3) {
      if (!r.Block(at, 88, "instance element")) continue;
      const int32_t object = r.I32At(at + 20);
      const int32_t entry = CreationEntryOf(at);
      vm::CCode* code = vm::Code_TableGet(entry);
      if (object < 0 || code == nullptr || code->codeIndex == -1) continue;
      // The counter moves only for records that are written, so skipped instances use up no name.
      // With nameBase 100 and three instances, the second without code, the first takes name 100
      // and the third 101.
      const char* name = nameAt ? nameAt(nameBase + *counter) : nullptr;
      U32(b, uint32_t(code->codeIndex));
      // The bytecode address goes out as 64 bits whatever the pointer size, and as 0 when the
      // entry has no bytecode.
      U64(b, uint64_t(reinterpret_cast<uintptr_t>(code->bytecode ? code->bytecode->code : nullptr)));
      debug_wire::Text(b, name);
      U32(b, uint32_t(object));
      ++*counter;
    } else if (type < 4 || type > 6) {
      vm::DebugPrintf("WriteUILayerNodeDebugData: Unexpected node type %d\n", int32_t(type));
    }
  }
}

}  // namespace

void UILayers_WriteDebugData(IBuffer* b, uint32_t nameBase, const char* (*nameAt)(uint32_t index)) {
  const UILayerChunkInfo& c = S().chunk;
  if (c.body == nullptr) {
    U32(b, 0);
    return;
  }
  // The number of records is known only after the walk, so a zero holds its place here and is
  // overwritten at the end.
  const int32_t countAt = b->position;
  U32(b, 0);
  uint32_t counter = 0;
  Reader r(c.image, c.imageSize, nullptr);
  const uint64_t base = uint64_t(c.body - c.image);
  // Read without a range check because body is set only after UILayers_Load has checked the count
  // and the offset table.
  const uint32_t n = r.U32At(base);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t rec = r.U32At(base + 4 + 4ull * i);
    // The records are checked again because loading may have stopped before reaching them. The
    // range check has to come before the type is read.
    if (rec == 0 || !r.Block(rec, 12, "UI-layer record") || r.U32At(rec) != 0) continue;
    const uint32_t count = r.U32At(rec + 8);
    if (!r.Block(rec + 12, 4ull * count, "UI-layer child table")) continue;
    for (uint32_t k = 0; k < count; ++k) WriteNodeRecords(r, r.U32At(rec + 12 + 4ull * k), b, &counter, nameBase, nameAt);
  }
  const int32_t end = b->position;
  b->Seek(0, countAt);
  U32(b, counter);
  // Puts the position back behind the last record, so that whatever is written next does not
  // overwrite the list.
  b->Seek(0, end);
}
