// UI layers below the runner: the UILR reader on written and damaged chunks, room layers and live
// elements in a running room, the layout passes (with a recording element standing in where only
// rectangles matter), element measuring and placing, and the debugger list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "core/log_console.h"
#include "datafile_writer.h"
#include "gfx/camera.h"
#include "instance/instance_fixture.h"
#include "font/font.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_seams.h"
#include "sprite/sprite.h"
#include "ui/layers/ui_layers_internal.h"
#include "uilr_writer.h"
#include "value/script_object.h"
#include "vm/struct_runtime.h"
#include "vm/code.h"

namespace {

// The onDetached hook fills this list. TearDown frees the instances once the room is gone and then
// empties the list, so no stale pointer reaches the next test.
std::vector<CInstance*> g_Detached;
void Collected(CInstance* inst) { g_Detached.push_back(inst); }

// Every text of the consoles, joined.
class Console : public DebugSink {
 public:
  // A message longer than 2047 characters is cut by the buffer. Messages are appended without a
  // separator, so tests look for a passage with find instead of comparing the whole text.
  void Output(const char* format, ...) override {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
  std::string text;
};

// Records the rectangles it is placed in; measures as told.
struct Probe final : UILayerElement {
  // A width or height may be NaN, which the measuring test uses to see how such a size combines
  // with others.
  float w = 0, h = 0;
  float rect[4] = {}, clip[4] = {};
  bool clipOn = false;
  int placed = 0, measured = 0;
  Probe(float width, float height) : w(width), h(height) {}
  // Nothing is made in the room, so a probe can sit on a hand-built layer without any room element
  // behind it.
  void Create(CLayer*, bool) override {}
  // Ignores the constraints it is given. The counter lets a test tell a fresh measurement from a
  // remembered one.
  flexbox::Size GetSize(flexbox::Node*, float, float) override { return ++measured, flexbox::Size{w, h}; }
  // The parameters are really pointers, so the copied size has to come from the member arrays:
  // four floats, 16 bytes. The values are copied because the caller's arrays need not outlive the
  // call.
  void Layout(const float r[4], const float c[4], bool on) override {
    std::memcpy(rect, r, sizeof rect);
    std::memcpy(clip, c, sizeof clip);
    clipOn = on;
    ++placed;
  }
  void ToStruct(RValue*) override {}
  UIElementKind Kind() const override { return UIElementKind::kSprite; }
  const FlexProperties& Flex() const override { return flex; }
  FlexProperties flex;
};

class UILayersTest : public InstanceTest {
 protected:
  // The file bytes of the last Load, held by the fixture so that they last as long as the loaded
  // layers. A second Load in the same test replaces them.
  std::vector<uint8_t> image_;
  CRoom* room_ = nullptr;
  Console console_;

  // The base fixture comes first. The globals are reset before the hook is installed, and the id
  // counters start from zero so that ids don't depend on which tests ran earlier.
  void SetUp() override {
    InstanceTest::SetUp();
    Room_ResetGlobals(true);
    Room_Globals().onDetached = Collected;
    LayerPools_Init();
    Layer_SetIdCounters(0, 0, 0);
    room_ = new CRoom;
    Room_Init(room_);
    room_->width = 800;
    room_->height = 600;
    Room_Current() = room_;
    LogConsole_SetMirrorSink(&console_);
  }
  // Undoes SetUp in an order that matters. The console is unhooked first because it is a member of
  // this fixture, the UI layers go while their room still exists, and the room is cleared while
  // onDetached is still set, so instances handed over at that point still reach the list freed
  // below.
  void TearDown() override {
    LogConsole_SetMirrorSink(nullptr);
    UILayers_Reset();
    FlexPanel_ResetTable();
    Room_Clear(room_);
    RoomSeam_Forget(room_);
    delete room_;
    Room_Current() = nullptr;
    for (CInstance* i : g_Detached) i->Free(false);
    g_Detached.clear();
    Room_Globals().onDetached = nullptr;
    Room_ResetGlobals(true);
    RoomSeam_Reset();
    Sprite_FreeAll();
    vm::Code_TableFree();
    InstanceTest::TearDown();
  }

  // Writes the layers and reads the chunk back; false with the reader's error.
  bool Load(const std::vector<tools::UilrLayer>& layers, std::string* error = nullptr,
            void (*damage)(std::vector<uint8_t>&, uint64_t body) = nullptr) {
    tools::DataFileWriter w;
    tools::WriteUilrChunk(w, layers);
    w.WriteStringChunk();
    tools::DataFileResult r = w.Finish();
    EXPECT_TRUE(r) << r.error;
    image_ = r.bytes;
    // Eight bytes of file header and eight of chunk header put the body at offset 16. The chunk's
    // length is the second half of its header, hence the read at 12.
    uint64_t body = 8 + 8;  // the UILR chunk comes first
    uint32_t length;
    std::memcpy(&length, &image_[12], 4);
    // Runs after the length has been read, so damage changes what the body says but not the length
    // passed to the loader.
    if (damage) damage(image_, body);
    std::string e;
    return UILayers_Load(image_.data(), image_.size(), &image_[body], length, error ? error : &e);
  }

  // The bounding box has inclusive edges: a sprite 20 wide gets left 0 and right 19. A width of 0
  // gives a right edge of -1, which is an empty box.
  static int32_t AddSprite(int32_t w, int32_t h, int32_t ox = 0, int32_t oy = 0) {
    const int32_t index = Sprite_AddNew();
    CSprite* s = Sprite_Data(index);
    s->width = w, s->height = h, s->xorigin = ox, s->yorigin = oy;
    s->bboxLeft = 0, s->bboxTop = 0, s->bboxRight = float(w - 1), s->bboxBottom = float(h - 1);
    return index;
  }

};

// Lists the elements held directly by this node. Those of nested flex nodes are not included and
// are reached through ChildNode.
std::vector<int32_t> Orders(const UILayerNode* n) {
  std::vector<int32_t> v;
  for (const auto& e : n->elements) v.push_back(e->order);
  return v;
}

// Flex children exist as kit nodes, and the context of a kit node leads back to its UI node. The
// index counts flex children, not elements, and must be below ChildCount.
UILayerNode* ChildNode(const UILayerNode* n, size_t i) {
  return static_cast<UILayerNode*>(FlexPanel_Context(n->kitNode->Child(i))->owner);
}

// ---- reading

TEST_F(UILayersTest, ReadsTreesInDocumentOrder) {
  tools::UilrLayer ui;
  ui.name = "UI";
  tools::UilrNode bogus;
  bogus.type = 2;
  tools::UilrNode instance = tools::UilrInstance(3);
  instance.creationCode = -1;
  instance.flex.anchor = 12;  // above the last name
  // Numbers are handed out in document order through the whole tree: the instance takes 10, the
  // sprite inside the flex node 20 and the text 30. The unknown node is dropped without using up a
  // number.
  ui.children = {instance, tools::UilrFlexNode({tools::UilrSprite(0)}), bogus, tools::UilrText(-1, "t")};
  tools::UilrLayer notALayer;
  notALayer.recordType = 5;
  tools::UilrLayer second;
  second.name = "UI";
  second.kind = 2;
  second.visible = false;
  second.children = {tools::UilrSprite(0)};
  tools::UilrLayer zeroKind;
  zeroKind.name = "none";
  zeroKind.kind = 0;
  tools::UilrLayer omitted;
  omitted.omitted = true;
  // Taken before loading, so the checks can measure how many code entries the one instance adds.
  const int32_t codeEntries = vm::Code_TableCount();
  ASSERT_TRUE(Load({ui, notALayer, omitted, second, zeroKind}));
  EXPECT_NE(console_.text.find("Unexpected node type 2 in UILR chunk\n"), std::string::npos) << console_.text;

  // Five records are written and two survive. The one with record type 5, the omitted one and the
  // one of kind 0 make no layer, and the load still succeeds.
  ASSERT_EQ(UILayers_Count(), 2);
  UILayer* a = UILayers_At(0);
  EXPECT_EQ(Orders(a), (std::vector<int32_t>{10, 30}));
  // Flex nodes become kit children while sprites, texts and instances go into the element list, so
  // four document children leave a single kit child.
  ASSERT_EQ(a->kitNode->ChildCount(), 1u);
  EXPECT_EQ(Orders(ChildNode(a, 0)), std::vector<int32_t>{20});
  EXPECT_EQ(Orders(UILayers_At(1)), std::vector<int32_t>{10}) << "every layer numbers from 10";
  EXPECT_EQ(UILayers_At(1)->kind, 2u);
  EXPECT_FALSE(UILayers_At(1)->visible);

  auto* inst = static_cast<UILayerInstanceElement*>(a->elements[0].get());
  EXPECT_EQ(inst->data.flex.anchor, uint32_t(kAnchorCustom)) << "anchors above 9 place as Custom";
  EXPECT_EQ(vm::Code_TableCount(), codeEntries + 2) << "one entry for creation, one for pre-creation code";
  EXPECT_EQ(inst->data.creationCode, codeEntries);
  EXPECT_EQ(vm::Code_TableGet(inst->data.creationCode), nullptr) << "the entry of code -1 holds no code";

  EXPECT_EQ(UILayer_FindByName("UI"), a) << "the first of two";
  EXPECT_EQ(UILayer_FindByName("ui"), nullptr);
}

// Each case overwrites one or two fields of a good chunk and expects loading to fail with an error
// that names the part being read. The body starts with the entry count, followed by the record
// offsets. In a layer record the child count is at 8 and the first child offset at 12. Offsets
// count from the start of the image.
TEST_F(UILayersTest, DamagedChunksFailNamingTheChunk) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&, uint64_t body);
    const char* error;
  };
  const Case cases[] = {
      {"entry offset past the end",
       [](std::vector<uint8_t>& img, uint64_t body) {
         const uint32_t v = uint32_t(img.size()) + 4;
         std::memcpy(&img[body + 4], &v, 4);
       },
       "UILR: UI-layer record"},
      {"huge entry count",
       [](std::vector<uint8_t>& img, uint64_t body) {
         // At four bytes an entry this count asks for exactly 2^32 bytes, which is 0 in 32-bit
         // arithmetic. A size check done in 32 bits would let it through.
         const uint32_t v = 0x40000000;
         std::memcpy(&img[body], &v, 4);
       },
       "UILR: 1073741824 entries"},
      {"huge child count",
       [](std::vector<uint8_t>& img, uint64_t body) {
         uint32_t rec;
         std::memcpy(&rec, &img[body + 4], 4);
         // Times four this wraps in 32 bits to 0xFFFFFFFC, or -4 when signed, so it too catches a
         // size check that is too narrow.
         const uint32_t v = 0x7FFFFFFF;
         std::memcpy(&img[rec + 8], &v, 4);
       },
       "UILR: UI-layer child table"},
      {"child past the end",
       [](std::vector<uint8_t>& img, uint64_t body) {
         uint32_t rec;
         std::memcpy(&rec, &img[body + 4], 4);
         // Only two bytes remain at this offset, so not even the four-byte node type fits.
         const uint32_t v = uint32_t(img.size()) - 2;
         std::memcpy(&img[rec + 12], &v, 4);
       },
       "UILR: node record"},
      {"element cut by the end",
       [](std::vector<uint8_t>& img, uint64_t body) {
         uint32_t rec;
         std::memcpy(&rec, &img[body + 4], 4);
         // Eight bytes remain: the type can be read in full and says text, but the element's own
         // fields run past the end. The failure therefore comes from the element reader and not
         // from the node reader.
         const uint32_t v = uint32_t(img.size()) - 8;
         std::memcpy(&img[rec + 12], &v, 4);
         const uint32_t type = 6;
         std::memcpy(&img[img.size() - 8], &type, 4);
       },
       "UILR: text element"},
  };
  for (const Case& c : cases) {
    tools::UilrLayer ui;
    ui.name = "UI";
    ui.children = {tools::UilrSprite(0)};
    std::string error;
    EXPECT_FALSE(Load({ui}, &error, c.damage)) << c.what;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // error begins with the expected text.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
    // The layer list is shared, so whatever a failed load left behind must not reach the next
    // case.
    UILayers_Reset();
  }
}

TEST_F(UILayersTest, ARecordMetTwiceInATreeIsSkipped) {
  tools::UilrLayer ui;
  ui.name = "UI";
  tools::UilrNode back;
  // This child's offset leads back to the layer's own record. Following it would descend into the
  // same tree without end, so the reader has to notice a record it has already met.
  back.pointsToLayer = true;
  tools::UilrNode none;
  // A child offset of 0 yields neither a node nor an error.
  none.rawOffset = 0;
  ui.children = {tools::UilrFlexNode({back, tools::UilrSprite(0)}), none, back, tools::UilrSprite(0)};
  ASSERT_TRUE(Load({ui}));
  UILayer* l = UILayers_At(0);
  EXPECT_EQ(l->kitNode->ChildCount(), 1u);
  // Skipped children use up no number: the nested sprite gets 10 although a back reference
  // precedes it, and the outer sprite gets 20 although two skipped entries stand between them.
  EXPECT_EQ(Orders(ChildNode(l, 0)), std::vector<int32_t>{10});
  EXPECT_EQ(Orders(l), std::vector<int32_t>{20});
}

// ---- room layers and elements

TEST_F(UILayersTest, FirstRoomStartMakesRoomLayersOnce) {
  const int32_t dot = AddSprite(4, 4);
  tools::UilrLayer gui, view, hidden;
  gui.name = "Gui";
  gui.children = {tools::UilrSprite(dot)};
  view.name = "View";
  view.kind = 2;
  hidden.name = "Hidden";
  hidden.visible = false;
  hidden.children = {tools::UilrSprite(dot)};
  ASSERT_TRUE(Load({gui, view, hidden}));
  UILayers_CreateRoomLayers();
  // Depth follows load order, starting at 1. A UI layer of kind 2 gets a room layer of kind 2, the
  // other two get kind 4.
  const int32_t depths[] = {1, 2, 3}, kinds[] = {4, 2, 4};
  for (int i = 0; i < 3; ++i) {
    CLayer* l = UILayers_At(i)->roomLayer;
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->depth, depths[i]);
    EXPECT_EQ(l->kind, kinds[i]);
  }
  EXPECT_EQ(UILayers_At(2)->roomLayer->visible, 0);
  EXPECT_NE(UILayers_At(2)->elements[0]->liveElementId, -1) << "an invisible layer's elements are made";
  CLayer* first = UILayers_At(0)->roomLayer;
  // A second call must keep the existing room layers, since the live elements already hang on
  // them.
  UILayers_CreateRoomLayers();
  EXPECT_EQ(UILayers_At(0)->roomLayer, first);
  // Creating again makes no second live element.
  const int32_t id = UILayers_At(0)->elements[0]->liveElementId;
  UILayers_At(0)->elements[0]->Create(first, false);
  EXPECT_EQ(UILayers_At(0)->elements[0]->liveElementId, id);
  // Counting the room layer's own list catches a duplicate that the unchanged id alone would not
  // show.
  int count = 0;
  for (CLayerElement* e = first->elements.head; e; e = e->next) ++count;
  EXPECT_EQ(count, 1);
}

TEST_F(UILayersTest, InstanceElementsTakeTheirRecord) {
  tools::UilrLayer ui;
  ui.name = "UI";
  tools::UilrNode fresh = tools::UilrInstance(-1), fixed = tools::UilrInstance(-1);
  // The top byte is the alpha and the lower three the blend colour: 0x80 is 128, so the alpha
  // becomes 128/255, about 0.502, and the blend 0xFF0000.
  fresh.colour = 0x80FF0000;
  fresh.angle = 45;
  fresh.flex.stretchHeight = true;
  // A record that brings its own instance id keeps it and takes nothing from the counter. The
  // other instance draws a new id, so after both the counter has risen by one.
  fixed.instanceId = 123456;
  ui.children = {fresh, fixed, tools::UilrText(-1, "t")};
  ui.children[2].angle = 30;
  ui.children[2].flex.stretchWidth = true;
  ASSERT_TRUE(Load({ui}));
  // Must be read before the room layers are made, because that is when ids are drawn.
  const int32_t next = Room_Globals().nextInstanceId;
  UILayers_CreateRoomLayers();
  auto* a = static_cast<UILayerInstanceElement*>(UILayers_At(0)->elements[0].get());
  auto* b = static_cast<UILayerInstanceElement*>(UILayers_At(0)->elements[1].get());
  EXPECT_EQ(a->liveInstanceId, next + 1);
  EXPECT_EQ(b->liveInstanceId, 123456);
  EXPECT_EQ(Room_Globals().nextInstanceId, next + 1);
  CInstance* inst = Instance_Find(a->liveInstanceId);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->image_blend, 0xFF0000u);
  EXPECT_FLOAT_EQ(inst->image_alpha, 128.0f / 255.0f);
  EXPECT_EQ(inst->image_angle, 0.0f) << "stretched instances are not rotated";
  EXPECT_NE(a->liveElementId, -1);
  auto* text = static_cast<CLayerTextElement*>(Room_FindElement(room_, UILayers_At(0)->elements[2]->liveElementId, nullptr));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->angle, 30.0f) << "texts keep their angle";
}

TEST_F(UILayersTest, InstancesOnAnInvisibleLayerAreDeactivated) {
  tools::UilrLayer ui;
  ui.name = "UI";
  ui.visible = false;
  ui.children = {tools::UilrInstance(-1)};
  ASSERT_TRUE(Load({ui}));
  UILayers_CreateRoomLayers();
  auto* e = static_cast<UILayerInstanceElement*>(UILayers_At(0)->elements[0].get());
  // Lookup by id still finds a deactivated instance, so the flag can be checked on the object
  // itself.
  CInstance* inst = Instance_Find(e->liveInstanceId);
  ASSERT_NE(inst, nullptr);
  EXPECT_TRUE(inst->iflags & kInstDeactivated);
}

TEST_F(UILayersTest, SpriteElementWithoutARoomSaysSo) {
  AssetElementData d;
  d.assetIndex = 0;
  UILayerAssetElement e(UIElementKind::kSprite, d);
  // Takes the current room away just for the Create call and puts it back before the checks, so
  // TearDown meets the usual state.
  Room_Current() = nullptr;
  e.Create(nullptr, false);
  Room_Current() = room_;
  EXPECT_EQ(e.liveElementId, -1);
  EXPECT_NE(console_.text.find("Attempting to add a sprite element with an index of -1\n"), std::string::npos);
}

// ---- layout

// A UI layer built by hand on a room layer of the given kind, with flex nodes under it.
struct HandLayer {
  UILayer* layer;
  CLayer* roomLayer;
  // Pairs the kinds as the loader's layers do: room kind 4 goes with UI kind 1, otherwise the UI
  // kind is 2. The layer is the context of its own kit node, which makes it the root of the tree.
  HandLayer(int32_t roomKind) {
    layer = new UILayer();
    layer->kitNode = FlexPanel_CreateNode(layer);
    layer->kind = roomKind == 4 ? 1 : 2;
    roomLayer = Layer_Alloc();
    roomLayer->kind = roomKind;
    roomLayer->visible = 1;
    layer->roomLayer = roomLayer;
  }
  // The node tree goes first, because the UI layer still points at the room layer until then.
  ~HandLayer() {
    FlexPanel_DeleteNode(layer->kitNode, true);
    Layer_Release(roomLayer);
  }
  // Appends a flex node as the last child. NaN means that no size is set, leaving that dimension
  // to layout. It has to be tested with isnan because NaN compares unequal even to itself.
  static UILayerFlexNode* Add(UILayerNode* parent, float w = NAN, float h = NAN) {
    auto* n = new UILayerFlexNode();
    n->kitNode = FlexPanel_CreateNode(n);
    parent->kitNode->InsertChild(n->kitNode, parent->kitNode->ChildCount());
    if (!std::isnan(w)) n->kitNode->SetWidth(flexbox::Node::Points(w));
    if (!std::isnan(h)) n->kitNode->SetHeight(flexbox::Node::Points(h));
    return n;
  }
  // The node owns the probe. The returned pointer stays valid when the vector grows, since only
  // the unique_ptr moves and the probe stays where it is.
  static Probe* Put(UILayerNode* n, float w, float h) {
    auto p = std::make_unique<Probe>(w, h);
    Probe* raw = p.get();
    n->elements.push_back(std::move(p));
    return raw;
  }
};

TEST_F(UILayersTest, LayersAreLaidOutOnlyInTheirOwnVisiblePass) {
  HandLayer gui(4), view(2);
  Probe* g = HandLayer::Put(HandLayer::Add(gui.layer, 10, 10), 1, 1);
  Probe* v = HandLayer::Put(HandLayer::Add(view.layer, 10, 10), 1, 1);
  const float rect[4] = {0, 0, 100, 100};
  // The second argument names the pass by room layer kind. Both layers are first given the other's
  // pass and must place nothing, then their own.
  gui.layer->Layout(rect, 2);
  view.layer->Layout(rect, 4);
  EXPECT_EQ(g->placed + v->placed, 0);
  gui.layer->Layout(rect, 4);
  view.layer->Layout(rect, 2);
  EXPECT_EQ(g->placed, 1);
  EXPECT_EQ(v->placed, 1);
  view.roomLayer->visible = 0;
  view.layer->Layout(rect, 2);
  EXPECT_EQ(v->placed, 1) << "an invisible layer is not laid out";
}

TEST_F(UILayersTest, OffsetsShiftEveryRectangleAndTheRootClip) {
  HandLayer gui(4);
  UILayerFlexNode* a = HandLayer::Add(gui.layer, 100, 50);
  Probe* pa = HandLayer::Put(a, 1, 1);
  Probe* root = HandLayer::Put(gui.layer, 1, 1);
  gui.layer->offsetX = 10, gui.layer->offsetY = 20;
  const float rect[4] = {0, 0, 1280, 720};
  gui.layer->Layout(rect, 4);
  // Element rectangles have inclusive edges: a node 100 by 50 shifted by (10, 20) ends at 10 + 100
  // - 1 = 109 and 20 + 50 - 1 = 69.
  EXPECT_EQ(std::vector<float>(pa->rect, pa->rect + 4), (std::vector<float>{10, 20, 109, 69}));
  EXPECT_EQ(std::vector<float>(root->rect, root->rect + 4), (std::vector<float>{10, 20, 1289, 739}));
  // The clip handed down from the root is the display rectangle moved by the offsets, without
  // taking one off: 1280 + 10 = 1290 and 720 + 20 = 740. It comes with the flag off because no
  // node here clips.
  EXPECT_EQ(std::vector<float>(pa->clip, pa->clip + 4), (std::vector<float>{10, 20, 1290, 740}));
  EXPECT_FALSE(pa->clipOn);
}

TEST_F(UILayersTest, ClipsIntersectDownTheTree) {
  HandLayer gui(4);
  UILayerFlexNode* outer = HandLayer::Add(gui.layer, 100, 100);
  outer->clipContent = true;
  // The padding pushes the inner node to x 50. It keeps its width of 100, so it reaches to 149 and
  // sticks out of the outer box, which ends at 99.
  outer->kitNode->SetPadding(flexbox::kEdgeLeft, flexbox::Node::Points(50));
  UILayerFlexNode* inner = HandLayer::Add(outer, 100, 40);
  inner->clipContent = true;
  UILayerFlexNode* plain = HandLayer::Add(inner, 10, 10);
  Probe* pi = HandLayer::Put(inner, 1, 1);
  Probe* pp = HandLayer::Put(plain, 1, 1);
  const float rect[4] = {0, 0, 640, 480};
  gui.layer->Layout(rect, 4);
  EXPECT_EQ(std::vector<float>(pi->rect, pi->rect + 4), (std::vector<float>{50, 0, 149, 39}));
  // The intersection of the outer box 0 to 99 and the inner box 50 to 149 is 50 to 99. Downwards
  // the inner edge 39 is the smaller. A clipping node's own elements already get the narrowed
  // clip, not just its children.
  EXPECT_EQ(std::vector<float>(pi->clip, pi->clip + 4), (std::vector<float>{50, 0, 99, 39}));
  EXPECT_TRUE(pi->clipOn);
  EXPECT_EQ(std::vector<float>(pp->clip, pp->clip + 4), (std::vector<float>{50, 0, 99, 39}))
      << "a node that does not clip passes its parent's clip on";
  EXPECT_TRUE(pp->clipOn);
}

TEST_F(UILayersTest, LeavesAreMeasuredByTheirElementsInEveryPass) {
  HandLayer gui(4);
  // Without this, children would be stretched across the root and the leaf would come out 640 wide
  // instead of at its measured 32.
  gui.layer->kitNode->SetAlignItems(flexbox::kAlignFlexStart);
  UILayerFlexNode* leaf = HandLayer::Add(gui.layer);
  Probe* big = HandLayer::Put(leaf, 32, 16);
  HandLayer::Put(leaf, 20, NAN);  // a NaN size leaves the maximum
  // A set width wins over the measured 32, while the height, left open, still comes from the
  // element.
  UILayerFlexNode* fixed = HandLayer::Add(gui.layer, 100);
  HandLayer::Put(fixed, 32, 16);
  // A leaf without elements takes no height.
  UILayerFlexNode* empty = HandLayer::Add(gui.layer);
  const float rect[4] = {0, 0, 640, 480};
  gui.layer->Layout(rect, 4);
  const flexbox::Layout& l = leaf->kitNode->GetLayout();
  EXPECT_EQ(l.dimension[0], 32);
  EXPECT_EQ(l.dimension[1], 16);
  EXPECT_EQ(fixed->kitNode->GetLayout().dimension[0], 100);
  EXPECT_EQ(fixed->kitNode->GetLayout().dimension[1], 16);
  EXPECT_EQ(empty->kitNode->GetLayout().dimension[1], 0);
  const int before = big->measured;
  gui.layer->Layout(rect, 4);
  EXPECT_GT(big->measured, before) << "nothing is cached between passes";
  // The root has children and carries no measure function; the leaf, whose size depends on its
  // elements, does.
  EXPECT_EQ(gui.layer->kitNode->GetMeasureFunc(), nullptr);
  EXPECT_EQ(leaf->kitNode->GetMeasureFunc(), &UILayerNode_Measure);
}

TEST_F(UILayersTest, DisplayRectangleFollowsTheFirstVisibleView) {
  float r[4];
  UILayer_GetDisplayRect(r);
  EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{0, 0, 800, 600})) << "views off: the room";
  room_->viewsEnabled = true;
  UILayer_GetDisplayRect(r);
  EXPECT_EQ(r[2], 800) << "no visible view: the room";
  room_->views[0].visible = false;
  room_->views[1].visible = true;
  // View 0 is hidden, so view 1 decides, and its port size gives the rectangle as long as it has
  // no camera.
  room_->views[1].wport = 320, room_->views[1].hport = 240;
  UILayer_GetDisplayRect(r);
  EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{0, 0, 320, 240}));
  CCamera* cam = Cameras().CreateCamera();
  ASSERT_NE(cam, nullptr);
  cam->viewWidth = 160, cam->viewHeight = 90;
  room_->views[1].camera = cam->id;
  UILayer_GetDisplayRect(r);
  EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{0, 0, 160, 90})) << "the camera's view size wins";
  Cameras().DestroyAll();
}

// ---- measuring and placing

TEST_F(UILayersTest, AnchorPointsOfARectangle) {
  // The edges are inclusive, so this is 100 by 50. Right and bottom anchors start from the edges
  // 99 and 49, giving 102 and 53 with the offset (3, 4). The centre starts from half the size, 50
  // and 25, giving 53 and 29. Custom and the unknown anchor 12 both work like top left.
  const float r[4] = {0, 0, 99, 49};
  const struct {
    uint32_t anchor;
    float x, y;
  } cases[] = {{kAnchorTopLeft, 3, 4}, {kAnchorMiddleCentre, 53, 29}, {kAnchorBottomRight, 102, 53},
               {kAnchorTopRight, 102, 4}, {kAnchorCustom, 3, 4}, {12, 3, 4}};
  for (const auto& c : cases) {
    FlexProperties f;
    f.anchor = c.anchor;
    float x, y;
    FlexAnchor_GetPoint(r, f, 3, 4, &x, &y);
    EXPECT_EQ(x, c.x) << c.anchor;
    EXPECT_EQ(y, c.y) << c.anchor;
  }
}

TEST_F(UILayersTest, RotatedSpritesMeasureTheirBox) {
  AssetElementData d;
  d.assetIndex = AddSprite(20, 10);
  const struct {
    float angle, w, h;
  } cases[] = {{0, 20, 10}, {0.000001f, 20, 10}, {90, 11, 21}};
  // At 90 degrees the sides swap and come out one larger, 11 by 21, because the turned box is
  // counted with inclusive edges. An angle as small as 0.000001 counts as none and gives the plain
  // 20 by 10.
  for (const auto& c : cases) {
    d.angle = c.angle;
    UILayerAssetElement e(UIElementKind::kSprite, d);
    const flexbox::Size s = e.GetSize(nullptr, 0, 0);
    EXPECT_NEAR(s.width, c.w, 1e-3) << c.angle;
    EXPECT_NEAR(s.height, c.h, 1e-3) << c.angle;
  }
  // No sprite has this index, so the element measures as zero wide.
  d.assetIndex = 99;
  UILayerAssetElement none(UIElementKind::kSprite, d);
  EXPECT_EQ(none.GetSize(nullptr, 0, 0).width, 0);
}

TEST_F(UILayersTest, SpritesStretchAndTileInTheirRectangle) {
  CLayer* layer = Room_CreateLayer(room_, 1, "L", 4);
  AssetElementData d;
  d.assetIndex = AddSprite(20, 10);
  d.flex.stretchWidth = d.flex.stretchHeight = d.flex.stretchKeepAspect = true;
  UILayerAssetElement fit(UIElementKind::kSprite, d);
  fit.Create(layer, false);
  // The box is 100 by 100 for a 20 by 10 sprite, which would give scales 5 and 10. Keeping the
  // aspect takes the smaller for both axes.
  const float box[4] = {0, 0, 99, 99}, clip[4] = {0, 0, 50, 200};
  fit.Layout(box, clip, false);
  auto* e = static_cast<CLayerSpriteElement*>(Room_FindElement(room_, fit.liveElementId, nullptr));
  ASSERT_NE(e, nullptr);
  EXPECT_FLOAT_EQ(e->xscale, 5);
  EXPECT_FLOAT_EQ(e->yscale, 5);
  EXPECT_EQ(e->clipRect, nullptr) << "no clip asked, none made";

  AssetElementData t;
  t.assetIndex = d.assetIndex;
  t.flex.tileHorizontal = true;
  UILayerAssetElement tiled(UIElementKind::kSprite, t);
  tiled.Create(layer, false);
  const float area[4] = {10, 10, 109, 59};
  tiled.Layout(area, clip, true);
  e = static_cast<CLayerSpriteElement*>(Room_FindElement(room_, tiled.liveElementId, nullptr));
  ASSERT_NE(e, nullptr);
  // Unlike the rectangle passed in, the tile area is position and size: 109 - 10 + 1 = 100 wide
  // and 59 - 10 + 1 = 50 high.
  EXPECT_EQ(std::vector<float>(e->tileArea, e->tileArea + 4), (std::vector<float>{10, 10, 100, 50}));
  ASSERT_NE(e->clipRect, nullptr);
  // The clip is narrowed only along the tiled axis. Its left edge moves from 0 to 10 while the
  // right stays at 50, and the vertical range 0 to 200 is passed on unchanged.
  EXPECT_EQ(std::vector<float>(e->clipRect, e->clipRect + 4), (std::vector<float>{10, 0, 50, 200}));

  // A zero-sized sprite keeps its scale instead of taking an infinite one.
  AssetElementData z = d;
  z.assetIndex = AddSprite(0, 0);
  UILayerAssetElement zero(UIElementKind::kSprite, z);
  zero.Create(layer, false);
  zero.Layout(box, clip, false);
  e = static_cast<CLayerSpriteElement*>(Room_FindElement(room_, zero.liveElementId, nullptr));
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(std::isfinite(e->xscale) && std::isfinite(e->yscale));
}

TEST_F(UILayersTest, StretchedInstancesScaleToTheirSpriteBox) {
  CLayer* layer = Room_CreateLayer(room_, 1, "L", 4);
  InstanceElementData d;
  d.flex.stretchWidth = d.flex.stretchHeight = true;
  UILayerInstanceElement e(d);
  e.Create(layer, false);
  CInstance* inst = Instance_Find(e.liveInstanceId);
  ASSERT_NE(inst, nullptr);
  // The sprite is assigned after Create, so Layout has to read it from the live instance. Its
  // origin is its centre.
  inst->sprite_index = AddSprite(32, 32, 16, 16);
  const float box[4] = {0, 0, 63, 31}, clip[4] = {0, 0, 63, 31};
  e.Layout(box, clip, false);
  // The box is 64 by 32 against a 32 by 32 sprite, hence 2 and 1. The position is where the scaled
  // origin falls: 0 + 16 * 2 = 32 and 0 + 16 * 1 = 16.
  EXPECT_FLOAT_EQ(inst->image_xscale, 2);
  EXPECT_FLOAT_EQ(inst->image_yscale, 1);
  EXPECT_FLOAT_EQ(inst->x, 32);
  EXPECT_FLOAT_EQ(inst->y, 16);
  // A box of no height keeps the scales it had.
  const float flat[4] = {0, 0, 63, -1};
  // With this the sprite box has no height either, so the vertical scale would be 0 / 0.
  Sprite_Data(inst->sprite_index)->bboxBottom = -1;
  e.Layout(flat, clip, false);
  EXPECT_FLOAT_EQ(inst->image_xscale, 2);
  EXPECT_FLOAT_EQ(inst->image_yscale, 1);
}

TEST_F(UILayersTest, TextsMeasureWrappedUnscaledAndUnwrappedScaled) {
  Font_CreateDefault();
  CLayer* layer = Room_CreateLayer(room_, 1, "L", 4);
  const char* text = "several words that wrap inside a narrow frame";
  TextElementData d;
  d.text = text;
  d.scaleX = d.scaleY = 2;
  d.frameWidth = 100;
  d.wrap = true;
  UILayerTextElement wrapped(d);
  d.wrap = false;
  UILayerTextElement plain(d);
  EXPECT_EQ(wrapped.Measure().width, 0) << "no live element yet";
  wrapped.Create(layer, false);
  plain.Create(layer, false);
  // The comparison calls below take no font argument and so depend on the current font. Selecting
  // -1 makes them measure with the default font.
  Font_SetCurrent(-1);
  const flexbox::Size w = wrapped.Measure(), p = plain.Measure();
  // The scale of 2 has no part in the wrapped size, whereas the unwrapped width further down is
  // doubled. The line width 0x7FFFFFFF there is too large for the text to wrap.
  EXPECT_EQ(w.width, float(GR_Text_Width(text, -1, 100)));
  EXPECT_EQ(w.height, float(GR_Text_Height(text, -1, 100)));
  // The unwrapped height carries the scale of 2, so half of it is the unscaled height of the
  // single line.
  EXPECT_GT(w.height, p.height / 2) << "wrapped onto more than one line";
  EXPECT_EQ(p.width, 2.0f * float(GR_Text_Width(text, -1, 0x7FFFFFFF)));
}

// ---- element data in structs

TEST_F(UILayersTest, ElementsRoundTripThroughStructs) {
  AssetElementData a;
  a.assetIndex = AddSprite(4, 4);
  // The numbers differ from the defaults, so a key lost on the way would show, and they are exact
  // as floats, so they can be compared without tolerance.
  a.order = 70, a.x = 3, a.y = -4, a.scaleX = 2, a.scaleY = 0.5f, a.colour = 0xFFFFFFFF, a.imageSpeed = 3;
  a.speedType = 1, a.position = 2, a.angle = 45;
  a.flex.anchor = kAnchorBottomCentre, a.flex.tileVertical = true, a.flex.visible = false;
  TextElementData t;
  t.fontIndex = -1;
  t.text = "round";
  t.wrap = true, t.frameWidth = 80, t.alignment = 2, t.colour = 0x80123456;
  UILayerAssetElement sprite(UIElementKind::kSprite, a);
  UILayerTextElement text(t);
  RValue sv, tv;
  RValue_SetUndefined(&sv);
  RValue_SetUndefined(&tv);
  sprite.ToStruct(&sv);
  text.ToStruct(&tv);
  // The colour goes into the struct as a signed 32-bit number, so 0xFFFFFFFF appears as -1.
  // Reading it back has to restore the unsigned value, which is checked below.
  EXPECT_EQ(sv.obj->FindVarByName("spriteColour")->val, -1);
  EXPECT_EQ(RValue_GetKind(tv.obj->FindVarByName("textWrap")), uint32_t(VALUE_BOOL));
  // Reading notes here which keys it has consumed, and FlexStruct_ReportUnknownKeys compares
  // against that. It is cleared before the next struct is read so that the sprite's keys don't
  // count for the text.
  FlexStruct_UsedKeys used;
  std::unique_ptr<UILayerElement> back = UILayerElement_FromStruct(&sv, used);
  ASSERT_NE(back, nullptr);
  const AssetElementData& b = static_cast<UILayerAssetElement*>(back.get())->data;
  EXPECT_EQ(b.assetIndex, a.assetIndex);
  EXPECT_EQ(b.order, 70);
  EXPECT_EQ(b.colour, 0xFFFFFFFFu);
  EXPECT_EQ(std::vector<float>({b.x, b.y, b.scaleX, b.scaleY, b.imageSpeed, b.position, b.angle}),
            std::vector<float>({3, -4, 2, 0.5f, 3, 2, 45}));
  EXPECT_EQ(b.speedType, 1);
  EXPECT_EQ(b.flex.anchor, uint32_t(kAnchorBottomCentre));
  EXPECT_TRUE(b.flex.tileVertical);
  EXPECT_FALSE(b.flex.visible);
  EXPECT_EQ(b.name, nullptr);
  used.clear();
  // A text names a font that must exist: the default font (-1) is no table font.
  back = UILayerElement_FromStruct(&tv, used);
  EXPECT_EQ(back, nullptr);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("invalid reference to (font) - requested -1"), std::string::npos) << errors.back();
  RValue_Free(&sv);
  RValue_Free(&tv);
}

TEST_F(UILayersTest, ElementStructErrors) {
  const int32_t sprite = AddSprite(4, 4);
  struct Case {
    std::vector<std::pair<const char*, RValue>> keys;
    const char* error;
  };
  auto num = [](double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  };
  auto str = [](const char* t) {
    RValue v;
    InitValueString(&v, t);
    return v;
  };
  // Type and anchor names are case-sensitive, and an anchor given as the number 4 is refused as
  // well. The index sprite + 5 lies beyond the one sprite made here, and no object 0 exists in
  // this test.
  const Case cases[] = {
      {{{"type", str("sprite")}}, "Unknown layer element type 'sprite' in flexpanel element data"},
      {{{"type", str("Sprite")}}, "Required key 'spriteIndex' missing in flexpanel struct"},
      {{{"type", str("Sprite")}, {"spriteIndex", num(sprite)}, {"flexAnchor", num(4)}},
       "Invalid enum constant '4' in flexpanel struct"},
      {{{"type", str("Sprite")}, {"spriteIndex", num(sprite)}, {"flexAnchor", str("topleft")}},
       "Invalid enum constant 'topleft' in flexpanel struct"},
      {{{"type", str("Sprite")}, {"spriteIndex", num(sprite + 5)}}, "invalid reference to (sprite)"},
      {{{"type", str("Sprite")}, {"spriteIndex", num(sprite)}, {"extra", num(1)}},
       "Unknown property 'extra' in flexpanel element data"},
      {{{"type", str("Instance")}, {"instanceObjectIndex", num(0)}}, "invalid reference to (object)"},
  };
  for (const Case& c : cases) {
    errors.clear();
    RValue item;
    RValue_SetUndefined(&item);
    vm::Struct_Init(&item);
    for (auto [k, v] : c.keys) {
      item.obj->AddValue(k, &v, 0);
      RValue_Free(&v);
    }
    FlexStruct_UsedKeys used;
    std::unique_ptr<UILayerElement> e = UILayerElement_FromStruct(&item, used);
    // Has to follow the read that fills the used keys. For the case with the extra key, the read
    // itself has nothing to complain about and this call raises the error.
    FlexStruct_ReportUnknownKeys(&item, used);
    ASSERT_FALSE(errors.empty()) << c.error;
    // The first error is the one that counts, because a read that stops early can leave keys
    // unread, which are then reported as unknown too.
    EXPECT_NE(errors.front().find(c.error), std::string::npos) << errors.front();
    RValue_Free(&item);
  }
  // Defaults: an instance's image index is 1, a sprite's 0.
  errors.clear();
  RValue item;
  RValue_SetUndefined(&item);
  vm::Struct_Init(&item);
  RValue type = str("Sprite"), index = num(sprite);
  item.obj->AddValue("type", &type, 0);
  item.obj->AddValue("spriteIndex", &index, 0);
  FlexStruct_UsedKeys used;
  std::unique_ptr<UILayerElement> e = UILayerElement_FromStruct(&item, used);
  ASSERT_NE(e, nullptr);
  const AssetElementData& d = static_cast<UILayerAssetElement*>(e.get())->data;
  // With just the two required keys given, scales and image speed default to 1 and the rest to 0.
  EXPECT_EQ(std::vector<float>({d.x, d.y, d.scaleX, d.scaleY, d.imageSpeed, d.position, d.angle}),
            std::vector<float>({0, 0, 1, 1, 1, 0, 0}));
  EXPECT_EQ(d.colour, 0u);
  EXPECT_TRUE(errors.empty());
  RValue_Free(&type);
  RValue_Free(&item);
}

// ---- debugger list

const char* NameAt(uint32_t index) {
  static const char* names[] = {"a", "b", "c", "d", "e", "inst_five", "inst_six", "h"};
  return index < 8 ? names[index] : nullptr;
}

TEST_F(UILayersTest, DebuggerListsInstancesWithCreationCode) {
  vm::CodeChunk chunk;
  chunk.file = reinterpret_cast<const uint8_t*>("x");
  chunk.fileSize = 1;
  // Four entries make the code numbers 1 to 3 used below valid. The chunk is set before loading so
  // that the instances can refer to it.
  chunk.entries = {0, 0, 0, 0};
  vm::Code_SetChunk(chunk);
  tools::UilrLayer ui;
  ui.name = "UI";
  tools::UilrNode withCode = tools::UilrInstance(7), noCode = tools::UilrInstance(8), noObject = tools::UilrInstance(-1),
                  deep = tools::UilrInstance(9);
  withCode.creationCode = 1;
  noObject.creationCode = 2;
  deep.creationCode = 3;
  tools::UilrLayer sprites;
  sprites.name = "S";
  sprites.children = {tools::UilrSprite(0), tools::UilrText(-1, "t")};
  // The list should hold the first instance and the one two flex levels down. The second has no
  // creation code, and the third has code but no object.
  ui.children = {withCode, noCode, noObject, tools::UilrFlexNode({tools::UilrFlexNode({deep})})};
  ASSERT_TRUE(Load({ui, sprites}));
  CBuffer b(256, eBuffer_Grow, 1);
  // Names are taken from index 5 upwards, one for each instance written. Left-out instances use
  // none, so the nested one gets index 6.
  UILayers_WriteDebugData(&b, 5, &NameAt);
  // Dropped as soon as the data is written, so that the chunk does not outlast this test.
  vm::Code_SetChunk(vm::CodeChunk{});
  uint32_t count;
  std::memcpy(&count, b.data, 4);
  EXPECT_EQ(count, 2u);
  // codeIndex, codeStart, name (length with NUL, text), object.
  uint32_t code, len;
  // Records are packed after the four-byte count. In the first, the code index is at 4, the code
  // start takes the eight bytes from 8, the name length is at 16 and the text at 20.
  std::memcpy(&code, b.data + 4, 4);
  std::memcpy(&len, b.data + 16, 4);
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data + 20)), "inst_five");
  EXPECT_EQ(len, 10u);
  // The length 10 covers the nine letters of inst_five and the NUL. Adding the four bytes of the
  // object puts the second record at 20 + 10 + 4 = 34.
  const uint8_t* second = b.data + 20 + len + 4;
  std::memcpy(&code, second, 4);
  std::memcpy(&len, second + 12, 4);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second + 16)), "inst_six");
  EXPECT_EQ(console_.text.find("WriteUILayerNodeDebugData"), std::string::npos);
}

}  // namespace
