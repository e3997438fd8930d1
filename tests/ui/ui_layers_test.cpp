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
#include "instance/instance_fixture.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_seams.h"
#include "sprite/sprite.h"
#include "ui/layers/ui_layers_internal.h"
#include "uilr_writer.h"
#include "vm/code.h"

namespace {

std::vector<CInstance*> g_Detached;
void Collected(CInstance* inst) { g_Detached.push_back(inst); }

// Every text of the consoles, joined.
class Console : public DebugSink {
 public:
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
  float w = 0, h = 0;
  float rect[4] = {}, clip[4] = {};
  bool clipOn = false;
  int placed = 0, measured = 0;
  Probe(float width, float height) : w(width), h(height) {}
  void Create(CLayer*, bool) override {}
  flexbox::Size GetSize(flexbox::Node*, float, float) override { return ++measured, flexbox::Size{w, h}; }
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
  std::vector<uint8_t> image_;
  CRoom* room_ = nullptr;
  Console console_;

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
    uint64_t body = 8 + 8;  // the UILR chunk comes first
    uint32_t length;
    std::memcpy(&length, &image_[12], 4);
    if (damage) damage(image_, body);
    std::string e;
    return UILayers_Load(image_.data(), image_.size(), &image_[body], length, error ? error : &e);
  }

  static int32_t AddSprite(int32_t w, int32_t h, int32_t ox = 0, int32_t oy = 0) {
    const int32_t index = Sprite_AddNew();
    CSprite* s = Sprite_Data(index);
    s->width = w, s->height = h, s->xorigin = ox, s->yorigin = oy;
    s->bboxLeft = 0, s->bboxTop = 0, s->bboxRight = float(w - 1), s->bboxBottom = float(h - 1);
    return index;
  }

};

std::vector<int32_t> Orders(const UILayerNode* n) {
  std::vector<int32_t> v;
  for (const auto& e : n->elements) v.push_back(e->order);
  return v;
}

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
  const int32_t codeEntries = vm::Code_TableCount();
  ASSERT_TRUE(Load({ui, notALayer, omitted, second, zeroKind}));
  EXPECT_NE(console_.text.find("Unexpected node type 2 in UILR chunk\n"), std::string::npos) << console_.text;

  ASSERT_EQ(UILayers_Count(), 2);
  UILayer* a = UILayers_At(0);
  EXPECT_EQ(Orders(a), (std::vector<int32_t>{10, 30}));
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
         const uint32_t v = 0x40000000;
         std::memcpy(&img[body], &v, 4);
       },
       "UILR: 1073741824 entries"},
      {"huge child count",
       [](std::vector<uint8_t>& img, uint64_t body) {
         uint32_t rec;
         std::memcpy(&rec, &img[body + 4], 4);
         const uint32_t v = 0x7FFFFFFF;
         std::memcpy(&img[rec + 8], &v, 4);
       },
       "UILR: UI-layer child table"},
      {"child past the end",
       [](std::vector<uint8_t>& img, uint64_t body) {
         uint32_t rec;
         std::memcpy(&rec, &img[body + 4], 4);
         const uint32_t v = uint32_t(img.size()) - 2;
         std::memcpy(&img[rec + 12], &v, 4);
       },
       "UILR: node record"},
      {"element cut by the end",
       [](std::vector<uint8_t>& img, uint64_t body) {
         uint32_t rec;
         std::memcpy(&rec, &img[body + 4], 4);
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
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
    UILayers_Reset();
  }
}

TEST_F(UILayersTest, ARecordMetTwiceInATreeIsSkipped) {
  tools::UilrLayer ui;
  ui.name = "UI";
  tools::UilrNode back;
  back.pointsToLayer = true;
  tools::UilrNode none;
  none.rawOffset = 0;
  ui.children = {tools::UilrFlexNode({back, tools::UilrSprite(0)}), none, back, tools::UilrSprite(0)};
  ASSERT_TRUE(Load({ui}));
  UILayer* l = UILayers_At(0);
  EXPECT_EQ(l->kitNode->ChildCount(), 1u);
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
  UILayers_CreateRoomLayers();
  EXPECT_EQ(UILayers_At(0)->roomLayer, first);
  // Creating again makes no second live element.
  const int32_t id = UILayers_At(0)->elements[0]->liveElementId;
  UILayers_At(0)->elements[0]->Create(first, false);
  EXPECT_EQ(UILayers_At(0)->elements[0]->liveElementId, id);
  int count = 0;
  for (CLayerElement* e = first->elements.head; e; e = e->next) ++count;
  EXPECT_EQ(count, 1);
}

TEST_F(UILayersTest, InstanceElementsTakeTheirRecord) {
  tools::UilrLayer ui;
  ui.name = "UI";
  tools::UilrNode fresh = tools::UilrInstance(-1), fixed = tools::UilrInstance(-1);
  fresh.colour = 0x80FF0000;
  fresh.angle = 45;
  fresh.flex.stretchHeight = true;
  fixed.instanceId = 123456;
  ui.children = {fresh, fixed, tools::UilrText(-1, "t")};
  ui.children[2].angle = 30;
  ui.children[2].flex.stretchWidth = true;
  ASSERT_TRUE(Load({ui}));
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
  CInstance* inst = Instance_Find(e->liveInstanceId);
  ASSERT_NE(inst, nullptr);
  EXPECT_TRUE(inst->iflags & kInstDeactivated);
}

TEST_F(UILayersTest, SpriteElementWithoutARoomSaysSo) {
  AssetElementData d;
  d.assetIndex = 0;
  UILayerAssetElement e(UIElementKind::kSprite, d);
  Room_Current() = nullptr;
  e.Create(nullptr, false);
  Room_Current() = room_;
  EXPECT_EQ(e.liveElementId, -1);
  EXPECT_NE(console_.text.find("Attempting to add a sprite element with an index of -1\n"), std::string::npos);
}

}  // namespace
