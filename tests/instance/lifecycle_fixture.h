// Fixture for the lifecycle, event-list and collision-pass tests: a current stand-in room, objects
// built in code with fake event code whose bodies are test lambdas, and teardown that frees every
// instance the room still lists.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "instance/collision_pass.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "geometry_fixture.h"
#include "value/gc.h"
#include "vm/code.h"

class LifecycleTest : public GeometryTest {
 protected:
  static inline std::map<vm::CCode*, std::function<void(CInstance*, CInstance*)>> bodies;
  static bool RunBody(CInstance* self, CInstance* other, vm::CCode* code) {
    auto it = bodies.find(code);
    if (it != bodies.end()) it->second(self, other);
    return true;
  }
  EventCodeRunner oldRunner_ = nullptr;
  CRoom room_;
  // (instance id, type, subtype) of every event body that ran.
  std::vector<std::pair<int32_t, int32_t>> ran_;

  void SetUp() override {
    GeometryTest::SetUp();
    oldRunner_ = Event_SetCodeRunner(&RunBody);
    Room_Current() = &room_;
    Lifecycle_Reset();
  }
  void TearDown() override {
    for (std::vector<CInstance*>* list : {&room_.active, &room_.deactivated})
      for (CInstance* i : *list) {
        if (i->listed_object) i->listed_object->RemoveInstance(i);
        CInstance::RemoveFromIdMap(i);
        GC_RemoveKeepAlive(i);
        made_.push_back(i);
      }
    room_.active.clear();
    room_.deactivated.clear();
    Object_FreeAll();
    EventObjectLists_Free();
    bodies.clear();
    Event_SetCodeRunner(oldRunner_);
    Room_Current() = nullptr;
    Lifecycle_Reset();
    CollisionTree_Clear();
    GeometryTest::TearDown();
  }
  // A fake code record running body.
  vm::CCode* Code(std::function<void(CInstance*, CInstance*)> body) {
    auto* c = vm::CCode_Create(uint32_t(-1));
    bodies[c] = std::move(body);
    return c;
  }
  // An event whose body records (self id, type * 1000 + subtype).
  void Recorded(int32_t object, int32_t type, int32_t subtype) {
    Object_Find(object)->AddEvent(type, subtype, Code([this, type, subtype](CInstance* self, CInstance*) {
                                    ran_.push_back({self->id, type * 1000 + subtype});
                                  }));
  }
};
