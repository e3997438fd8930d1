// One UI layer of 300 flex nodes, 100 of them leaves holding a text element, laid out as a frame
// does: once for each of two views and once for a GUI-sized pass (every leaf re-measured each
// time, every element placed). Anchor: GR_Text_Width and GR_Text_Height of the same 100 texts,
// three times. Target: at most 3x the anchor.
//
// Allocation: the text kit's measuring builds a line list per call (the anchor allocates the same
// way), so the text frame reports its count; the same tree holding sprite elements must allocate
// nothing per frame after the first (the walks, the kit and the placing).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "font/font.h"
#include "instance/game_state.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room.h"
#include "sprite/sprite.h"
#include "ui/flexpanel.h"
#include "ui/layers/ui_layers_internal.h"
#include "vm/builtin_variables.h"

namespace {

struct Scene {
  CRoom room;
  UILayer* layer = nullptr;
  std::vector<std::string> texts;

  explicit Scene(bool withTexts) {
    World_Reset();
    vm::Variable_BuiltIn_Init();
    Instance_InstallHooks();
    GameState_Reset();
    LayerPools_Init();
    Room_Init(&room);
    Room_Current() = &room;
    Font_CreateDefault();
    Font_SetCurrent(-1);
    layer = new UILayer();
    layer->kitNode = FlexPanel_CreateNode(layer);
    layer->kind = 2;
    layer->kitNode->SetAlignItems(flexbox::kAlignFlexStart);
    layer->roomLayer = Room_CreateLayer(&room, 1, "UI", 2);
    // 100 panels, each a row holding a label leaf and an icon-sized leaf without elements.
    for (int i = 0; i < 100; ++i) {
      UILayerFlexNode* panel = Add(layer);
      panel->kitNode->SetFlexDirection(flexbox::kRow);
      panel->kitNode->SetPadding(flexbox::kEdgeAll, flexbox::Node::Points(2));
      panel->clipContent = true;
      UILayerFlexNode* label = Add(panel);
      UILayerFlexNode* icon = Add(panel);
      icon->kitNode->SetWidth(flexbox::Node::Points(16));
      icon->kitNode->SetHeight(flexbox::Node::Points(16));
      if (withTexts) {
        TextElementData d;
        d.order = 10 * (i + 1);
        d.text = "Label number " + std::to_string(i) + (i % 3 == 0 ? "\nsecond line" : "");
        d.flex.anchor = kAnchorMiddleLeft;
        texts.push_back(d.text);
        label->elements.push_back(std::make_unique<UILayerTextElement>(d));
      } else {
        AssetElementData d;
        d.order = 10 * (i + 1);
        d.assetIndex = Sprite();
        d.flex.anchor = kAnchorMiddleLeft;
        d.flex.tileHorizontal = i % 2 == 0;
        label->elements.push_back(std::make_unique<UILayerAssetElement>(UIElementKind::kSprite, d));
      }
    }
    layer->CreateElementsOn(layer->roomLayer, false);
  }
  static int32_t Sprite() {
    static const int32_t index = [] {
      const int32_t i = Sprite_AddNew();
      Sprite_Data(i)->width = 24, Sprite_Data(i)->height = 12;
      return i;
    }();
    return index;
  }
  static UILayerFlexNode* Add(UILayerNode* parent) {
    auto* n = new UILayerFlexNode();
    n->kitNode = FlexPanel_CreateNode(n);
    parent->kitNode->InsertChild(n->kitNode, parent->kitNode->ChildCount());
    return n;
  }
  void Frame() {
    static const float view0[4] = {0, 0, 640, 480}, view1[4] = {0, 0, 320, 240}, gui[4] = {0, 0, 1280, 720};
    layer->Layout(view0, 2);
    layer->Layout(view1, 2);
    layer->Layout(gui, 2);
  }
};

// Both scenes share the room; each has its own layer.
Scene& TheScene(bool texts) {
  static Scene withTexts(true);
  static Scene withSprites(false);
  return texts ? withTexts : withSprites;
}

void LayoutFrame(benchmark::State& state) {
  Scene& s = TheScene(true);
  s.Frame();
  const int64_t before = g_BenchAllocations.load();
  for (auto _ : state) s.Frame();
  state.counters["allocs_per_frame"] = double(g_BenchAllocations.load() - before) / double(state.iterations());
}
BENCHMARK(LayoutFrame);

void LayoutFrameSprites(benchmark::State& state) {
  Scene& s = TheScene(false);
  s.Frame();  // the walks' stacks grow once
  const int64_t before = g_BenchAllocations.load();
  for (auto _ : state) s.Frame();
  const int64_t allocations = g_BenchAllocations.load() - before;
  state.counters["allocs_per_frame"] = double(allocations) / double(state.iterations());
  if (allocations != 0) state.SkipWithError("layout allocated after the first frame");
}
BENCHMARK(LayoutFrameSprites);


void MeasureTextsAnchor(benchmark::State& state) {
  Scene& s = TheScene(true);
  for (auto _ : state) {
    for (int pass = 0; pass < 3; ++pass) {
      for (const std::string& t : s.texts) {
        benchmark::DoNotOptimize(GR_Text_Width(t.c_str(), -1, 0x7FFFFFFF));
        benchmark::DoNotOptimize(GR_Text_Height(t.c_str(), -1, 0x7FFFFFFF));
      }
    }
  }
}
BENCHMARK(MeasureTextsAnchor);



}  // namespace

BENCHMARK_MAIN();
