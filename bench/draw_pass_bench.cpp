// The whole Draw phase (Run_Draw) of a room with 8 visible views, each with a camera, 200 layers
// and 10,000 instances of which 100 have Draw events that draw nothing. The others are visible
// but have no sprite, so they draw nothing either. Anchor: the same scene holding only the 100
// instances with events. Target: at most 2x (cost follows the instances with events).
//
// An offscreen 64 x 64 device is started so the application surface, viewports and the copy to the
// back buffer run as in a game while device work stays negligible.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench_device.h"
#include "builtins/graphics/graphics_builtins.h"
#include "gfx/camera.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "gfx/surface.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room_draw.h"
#include "room/room_seams.h"
#include "runner/draw_pass.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"

namespace {

constexpr int kLayers = 200, kInstances = 10000, kWithEvents = 100, kViews = 8;

bool NoCode(CInstance*, CInstance*, vm::CCode*) { return true; }

struct DrawScene {
  CRoom room;
  std::vector<CInstance*> made;

  // `plain` instances without events beside the ones with a Draw event, all spread over the layers.
  explicit DrawScene(int plain) {
    bench_device::StartSmall();
    World_Reset();
    Event_SetObserver(nullptr);  // the test world records every event; a benchmark keeps none
    vm::Variable_BuiltIn_Init();
    Instance_InstallHooks();
    GameState_Reset();
    Event_SetCodeRunner(&NoCode);
    RoomSeam_Reset();
    Room_Current() = &room;
    Room_PendingIndex() = -1;
    room.width = room.height = 64;
    LayerPools_Init();
    RoomDraw_Reset();
    DrawPass_Reset();
    Graphics_ResetDisplayState();
    Object_Define(0, "drawer")->AddEvent(EventType_Draw, kDrawEventDraw, vm::CCode_Create(uint32_t(-1)));
    Object_Define(1, "plain");
    Object_LinkParentsAndEvents();
    EventObjectLists_Build(0);

    std::vector<CLayer*> layers;
    for (int i = 0; i < kLayers; ++i) layers.push_back(Room_CreateLayer(&room, i, nullptr, kLayerKindRoom));
    const int total = kWithEvents + plain;
    const int every = total / kWithEvents;
    int withEvents = 0;
    for (int i = 0; i < total; ++i) {
      const bool drawer = withEvents < kWithEvents && i % every == 0;
      withEvents += drawer;
      CInstance* inst = CInstance::Create(100000 + i, drawer ? 0 : 1, true, float(i % 64), float(i / 64 % 64));
      CInstance::AddToIdMap(inst);
      inst->iflags |= kInstVisible;
      room.active.push_back(inst);
      Layer_AddInstance(&room, layers[size_t(i) * layers.size() / size_t(total)], inst, 0);
      made.push_back(inst);
    }

    room.viewsEnabled = true;
    for (int v = 0; v < kViews; ++v) {
      CView& view = room.views[v];
      view.visible = true;
      view.xport = (v % 4) * 16, view.yport = (v / 4) * 32;
      view.wport = 16, view.hport = 32;
      CCamera* cam = Cameras().CreateCamera();
      cam->SetViewArea(float(v * 8), 0, 16, 32, 0);
      view.camera = cam->id;
    }
  }
  ~DrawScene() {
    Graphics_FlushBatch();
    for (int v = 0; v < kViews; ++v) Cameras().DestroyCamera(room.views[v].camera);
    for (CInstance* i : made) {
      if (i->listed_object) i->listed_object->RemoveInstance(i);
      CInstance::RemoveFromIdMap(i);
      i->Free(false);
    }
    room.active.clear();
    RoomSeam_Reset();
    Object_FreeAll();
    EventObjectLists_Free();
    Surface_FreeAll();
    Surface_SetApplicationSurface(-1);
    DrawPass_Reset();
    Room_Current() = nullptr;
    Instance_ResetAll();
    World_Reset();
    GameState_Free();
    vm::Variable_BuiltIn_Free();
  }
};

void BM_RunDraw(benchmark::State& state) {
  DrawScene scene(int(state.range(0)));
  Run_Draw();  // makes the application surface
  for (auto _ : state) {
    Run_Draw();
    Graphics_EndBatchFrame();  // as each frame's end does: the vertex ring is reused, not grown
  }
  state.SetLabel(state.range(0) ? "10k instances" : "only the 100 with events");
}
BENCHMARK(BM_RunDraw)->Arg(kInstances - kWithEvents)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
