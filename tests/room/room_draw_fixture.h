// Fixture for the room-draw tests: a started (offscreen) device with every flushed batch captured,
// a current room built with the layer API, objects built in code whose event bodies are test
// lambdas, and sprites made in the sprite table over a solid test page.
#pragma once

#include <functional>
#include <map>
#include <type_traits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gfx/camera.h"
#include "gfx/textures/gfx_fixture.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "room/layers.h"
#include "room/room_layers.h"
#include "room/room_draw.h"
#include "room/room_seams.h"
#include "sprite/sprite.h"
#include "value/gc.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/errors.h"

namespace room_draw_test {

// Routes every event body through one static runner, which finds the lambda to run by its code
// pointer in `bodies`. A test defines its objects with Object, calls Link, then places instances
// on layers with Inst, calls a draw function, and reads `ran`, `errors` or the captured batches.
// Most of the state is global to the engine, so SetUp resets it and TearDown releases it again,
// instances before objects.
class RoomDrawTest : public gfx_test::GfxTest {
 protected:
  // Static because RunBody is static and has no fixture to reach through. TearDown clears it,
  // since the stored lambdas capture the fixture that made them.
  static inline std::map<vm::CCode*, std::function<void(CInstance*)>> bodies;
  static inline std::vector<std::string> errors;
  static bool RunBody(CInstance* self, CInstance*, vm::CCode* code) {
    // Code without an entry here runs nothing and still returns true.
    auto it = bodies.find(code);
    if (it != bodies.end()) it->second(self);
    return true;
  }
  static void Collect(const char* m) { errors.push_back(m); }

  CRoom room;
  EventCodeRunner oldRunner_ = nullptr;
  vm::RuntimeErrorHandler oldError_ = nullptr;
  std::vector<CInstance*> made_;
  // Ids rise in creation order, so sorting `ran` puts an earlier instance before a later one.
  int32_t nextId_ = 100000;
  // (instance id, event subtype) of every event body that ran.
  std::vector<std::pair<int32_t, int32_t>> ran;

  void SetUp() override {
    gfx_test::GfxTest::SetUp();
    errors.clear();
    oldError_ = vm::RuntimeError_SetHandler(&Collect);
    World_Reset();
    vm::Variable_BuiltIn_Init();
    Instance_InstallHooks();
    GameState_Reset();
    oldRunner_ = Event_SetCodeRunner(&RunBody);
    RoomSeam_Reset();
    Room_Current() = &room;
    room.width = 64, room.height = 64;
    Layer_SetIdCounters(0, 0, 0);
    LayerPools_Init();
    RoomDraw_Reset();
    // A default set replaces whatever hooks are installed, so a hook from one test isn't called in
    // the next.
    RoomDraw_Hooks() = RoomDrawHooks();
    Graphics_SetOrtho2D(64, 64);
    Draw_SetTileView(0, 0, 64, 64, true);
    // False keeps sprite culling on; a test that turns it off is undone here by the next SetUp.
    Surface_SetNoSpriteCull(false);
  }
  void TearDown() override {
    Take();
    RoomSeam_Reset();
    // Each instance leaves its object's list and the id map before it is freed, so neither keeps a
    // dangling pointer. This must come before Object_FreeAll, because `listed_object` is
    // dereferenced here.
    for (CInstance* i : made_) {
      if (i->listed_object) i->listed_object->RemoveInstance(i);
      CInstance::RemoveFromIdMap(i);
      i->Free(false);
    }
    made_.clear();
    // The layer script instance isn't in `made_`, so the loop above doesn't free it.
    DropScriptInstance();
    RoomDraw_Reset();
    RoomDraw_Hooks() = RoomDrawHooks();
    room.active.clear();
    Object_FreeAll();
    EventObjectLists_Free();
    bodies.clear();
    Sprite_FreeAll();
    Event_SetCodeRunner(oldRunner_);
    Room_Current() = nullptr;
    Instance_ResetAll();
    World_Reset();
    GameState_Free();
    vm::Variable_BuiltIn_Free();
    vm::RuntimeError_SetHandler(oldError_);
    gfx_test::GfxTest::TearDown();
  }

  static void DropScriptInstance() {
    // `s` is a reference to the global slot, so setting it to null below empties the slot itself.
    // With no script instance the call does nothing, which lets both tests and TearDown use it.
    if (CInstance*& s = Layer_ScriptInstance()) {
      GC_RemoveKeepAlive(s);
      s->Free(false);
      s = nullptr;
    }
  }
  vm::CCode* Code(std::function<void(CInstance*)> body) {
    auto* c = vm::CCode_Create(uint32_t(-1));
    bodies[c] = std::move(body);
    return c;
  }
  // An object whose events of the given Draw subtypes record themselves (and run `extra`).
  void Object(int32_t index, std::initializer_list<int32_t> subtypes, std::function<void(CInstance*, int32_t)> extra = {}) {
    CObjectDef* def = Object_Define(index, ("obj" + std::to_string(index)).c_str());
    // `s` and `extra` are copied into the lambda because it runs long after this call returns. An
    // empty list gives an object with no Draw event at all.
    for (int32_t s : subtypes)
      def->AddEvent(EventType_Draw, s, Code([this, s, extra](CInstance* self) {
                      ran.push_back({self->id, s});
                      if (extra) extra(self, s);
                    }));
  }
  // Links the objects and builds the event lists; call once all objects exist.
  static void Link() {
    Object_LinkParentsAndEvents();
    EventObjectLists_Build(0);
  }
  CLayer* Layer(int32_t depth, int32_t kind = kLayerKindRoom) {
    return Room_CreateLayer(&room, depth, nullptr, kind);
  }
  // A visible active instance on the layer.
  CInstance* Inst(CLayer* layer, int32_t object = -1, float x = 0, float y = 0) {
    // With the default object of -1 the instance belongs to no object made by Object.
    CInstance* i = CInstance::Create(nextId_++, object, true, x, y);
    CInstance::AddToIdMap(i);
    i->iflags |= kInstVisible;
    room.active.push_back(i);
    // TearDown frees only what is listed here, so an instance created without Inst needs its own
    // cleanup.
    made_.push_back(i);
    Layer_AddInstance(&room, layer, i, 0);
    return i;
  }
  // A sprite of `frames` w x h frames side by side on a fresh solid page.
  int32_t MakeSprite(int w = 8, int h = 8, int frames = 1, uint32_t rgba = 0xFFFFFFFF) {
    // The frames share one page: three 8 x 8 frames need 24 x 8 pixels, and frame 2 starts at
    // sourceX 16.
    const int32_t page = Solid(w * frames, h, rgba);
    const int32_t index = Sprite_AddNew();
    CSprite* s = Sprite_Data(index);
    s->width = w;
    s->height = h;
    s->frameCount = frames;
    s->hasPageEntries = true;
    s->ownsEntries = true;
    for (int k = 0; k < frames; ++k) {
      auto* e = new TexturePageEntry{};
      e->sourceX = int16_t(k * w);
      e->sourceWidth = e->cropWidth = e->frameWidth = int16_t(w);
      e->sourceHeight = e->cropHeight = e->frameHeight = int16_t(h);
      e->texture = int16_t(page);
      s->pageEntries.push_back(e);
    }
    s->ComputeBoundingRadius();
    return index;
  }
  template <typename T>
  static uint32_t Type() {
    // The kind follows from the C++ type, so a caller of Element can't pair a type with the wrong
    // kind. A type that isn't listed falls through to 0.
    if constexpr (std::is_same_v<T, CLayerBackgroundElement>) return kElementBackground;
    if constexpr (std::is_same_v<T, CLayerSpriteElement>) return kElementSprite;
    if constexpr (std::is_same_v<T, CLayerTilemapElement>) return kElementTilemap;
    if constexpr (std::is_same_v<T, CLayerParticleSystemElement>) return kElementParticleSystem;
    if constexpr (std::is_same_v<T, CLayerTileElement>) return kElementTile;
    if constexpr (std::is_same_v<T, CLayerTextElement>) return kElementText;
    if constexpr (std::is_same_v<T, CLayerTileBatchElement>) return kElementTileBatch;
    return 0;
  }
  template <typename T>
  T* Element(CLayer* layer) {
    T* e = static_cast<T*>(LayerElement_Alloc(Type<T>()));
    Room_AddElementToLayer(&room, layer, e, false);
    return e;
  }
  // Textured vertices of every batch since the last call.
  std::vector<VertexTextured> Textured() {
    std::vector<VertexTextured> out;
    // Take empties the capture, so batches of other formats are dropped here too and a second call
    // sees only newer drawing.
    for (const auto& b : Take())
      if (b.format == kFormatTextured) out.insert(out.end(), b.As<VertexTextured>(), b.As<VertexTextured>() + b.count);
    return out;
  }
  static const float* View64() {
    // Static, so the returned pointer stays valid after the call.
    static const float r[4] = {0, 0, 64, 64};
    return r;
  }
};

}  // namespace room_draw_test
