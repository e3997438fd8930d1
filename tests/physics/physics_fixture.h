// A current room with a real physics world (scale 0.1, update speed 30 at 30 frames a second),
// the physics built-ins registered, event bodies as C++ functions and debug-console lines kept.
#pragma once

#include <box2d/box2d.h>

#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/timing.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/lifecycle.h"
#include "instance/lifecycle_fixture.h"
#include "instance/objects.h"
#include "physics/physics_internal.h"
#include "vm/builtins.h"

class PhysicsTest : public LifecycleTest {
 protected:
  static inline std::vector<std::string> debugLines;
  static void Sink(OutputChannel channel, const char* text) {
    if (channel == OutputChannel::Debug) debugLines.push_back(text);
  }
  OutputSinkFn oldSink_ = nullptr;

  void SetUp() override {
    LifecycleTest::SetUp();
    Physics_RegisterVariables();
    static bool registered = false;
    if (!registered) Physics_RegisterBuiltins();
    registered = true;
    Physics_InstallWorldLookup();
    Physics_SetDebugChecks(false);
    Timing_SetFixedFrameRate(30);
    debugLines.clear();
    oldSink_ = Output_SetSink(&Sink);
    room_.world = new CPhysicsWorld(30, 0.1f);
  }
  void TearDown() override {
    delete room_.world;
    room_.world = nullptr;
    Output_SetSink(oldSink_);
    Timing_SetFixedFrameRate(0);
    Physics_SetDebugChecks(false);
    LifecycleTest::TearDown();
  }
  CPhysicsWorld* W() { return room_.world; }

  static RValue N(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  RValue Call(const char* name, std::vector<RValue> args, void* self = nullptr, void* other = nullptr) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    RValue result;
    RValue_SetUndefined(&result);
    if (id < 0) return result;
    const vm::BuiltinFunction* f = vm::Builtin_Get(id);
    vm::Builtin_SetCurrent(f);
    f->function(result, self, other, int32_t(args.size()), args.data());
    vm::Builtin_SetCurrent(nullptr);
    return result;
  }
  double Num(const char* name, std::vector<RValue> args, void* self = nullptr) {
    RValue r = Call(name, std::move(args), self);
    EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_REAL)) << name;
    return RValue_GetKind(&r) == VALUE_REAL ? r.val : -12345;
  }
  // A fixture definition through the built-ins: a box of half size (w, h) pixels, or a circle.
  int32_t Box(double w, double h, double density = 1) {
    const int32_t f = int32_t(Num("physics_fixture_create", {}));
    Call("physics_fixture_set_box_shape", {N(f), N(w), N(h)});
    Call("physics_fixture_set_density", {N(f), N(density)});
    return f;
  }
  int32_t Circle(double r, double density = 1) {
    const int32_t f = int32_t(Num("physics_fixture_create", {}));
    Call("physics_fixture_set_circle_shape", {N(f), N(r)});
    Call("physics_fixture_set_density", {N(f), N(density)});
    return f;
  }
  int32_t Polygon(const std::vector<std::pair<double, double>>& points, double density = 1) {
    const int32_t f = int32_t(Num("physics_fixture_create", {}));
    Call("physics_fixture_set_polygon_shape", {N(f)});
    for (auto [x, y] : points) Call("physics_fixture_add_point", {N(f), N(x), N(y)});
    Call("physics_fixture_set_density", {N(f), N(density)});
    return f;
  }
  // An instance of the object at (x, y) in the room, with the fixture bound to it.
  CInstance* Body(int32_t object, float x, float y, int32_t fixture) {
    CInstance* i = Instance_CreateAtDepth(object, 0, nullptr, nullptr, x, y);
    Num("physics_fixture_bind", {N(fixture), N(i->id)}, i);
    return i;
  }
  // Object `a` gets a Collision event with `b` counting into `counter` (objects linked after).
  void CollideCounting(int32_t a, int32_t b, int* counter) {
    Object_Find(a)->AddEvent(EventType_Collision, b, Code([counter](CInstance*, CInstance*) { ++*counter; }));
  }
  void Link() {
    Object_LinkParentsAndEvents();
    EventObjectLists_Build(1ull << 57);
  }
  void Frame(int n = 1) {
    for (int k = 0; k < n; ++k) W()->Update(30, false);
  }
};
