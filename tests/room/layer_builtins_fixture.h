// The layer built-ins called as the VM calls them, on rooms built in code: the shared fixture.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "builtins/graphics/graphics_builtins.h"
#include "core/log_console.h"
#include "instance/instance_fixture.h"
#include "instance/objects.h"
#include "room/layer_builtins.h"
#include "room/layers.h"
#include "room/room_animation.h"
#include "room/room_draw.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "room/room_table.h"
#include "sequence/sequence.h"
#include "value/value.h"
#include "vm/builtins.h"

namespace layer_builtins_test {


// Collects what the log console mirrors to it. Text is appended and kept until a test clears it,
// so a comparison with the whole of text also proves that no earlier call in the test wrote
// anything.
struct Sink : DebugSink {
  std::string text;
  void Output(const char* format, ...) override {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    // Output is bounded by buf: a formatted message longer than 1023 characters is cut, not
    // overrun.
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
};

// A value cell that frees what it holds.
struct V {
  RValue v;
  V() { RValue_SetUndefined(&v); }
  V(double d) { RValue_SetReal(&v, d); }  // NOLINT: numbers read as values
  V(const char* s) {                       // NOLINT
    RValue_SetUndefined(&v);
    SetValueString(&v, s);
  }
  V(const V& o) {
    // The cell must hold a valid kind before RValue_Assign writes over it; the raw member starts
    // with no defined content.
    RValue_SetUndefined(&v);
    RValue_Assign(&v, &o.v);
  }
  // The destructor frees the cell, so a plain memberwise assignment would leave two owners of one
  // string or array.
  V& operator=(const V&) = delete;
  ~V() { RValue_Free(&v); }
  uint32_t kind() const { return RValue_GetKind(&v); }
  double num() const { return v.val; }
  // A reference keeps its type in the high 32 bits of the 64-bit value and its id in the low 32
  // bits, which refId reads through v32.
  int32_t refType() const { return int32_t(uint64_t(v.v64) >> 32); }
  int32_t refId() const { return v.v32; }
  std::string text() const { return kind() == VALUE_STRING ? RValue_GetStringText(&v) : std::string("<not a string>"); }
};

inline V LayerRef(int32_t id) {
  V r;
  Layer_SetRefResult(r.v, kRefLayerType, id);
  return r;
}

struct Unwind : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class LayerBuiltinsTest : public InstanceTest {
 protected:
  CRoom room;
  Sink debug;
  int nextId = 100000;
  static inline bool unwind = false;

  // Installed as the runtime error handler. With unwind off it returns, so the built-in runs on
  // after its error and a test can check both the message and the result; with unwind on it throws
  // and the built-in is left at that point.
  static void Collect(const char* m) {
    errors.push_back(m);
    if (unwind) throw Unwind(m);
  }

  void SetUp() override {
    InstanceTest::SetUp();
    vm::RuntimeError_SetHandler(&Collect);
    unwind = false;
    RoomSeam_Reset();
    Room_Current() = &room;
    // Zeroed counters make the ids of new layers and elements the same in each test.
    Layer_SetIdCounters(0, 0, 0);
    Layer_TargetRoom() = -1;
    LayerPools_Init();
    RoomDraw_Reset();
    LogConsole_SetMirrorSink(&debug);
    // The table is emptied before registration so that the layer built-ins start at index 0, which
    // the registration test relies on.
    vm::Builtin_Reset();
    Layer_RegisterBuiltins();
    GraphicBuiltins_BindLate();
  }
  void TearDown() override {
    // The sink is a member of the fixture, so the console has to let go of it before the fixture
    // is destroyed.
    LogConsole_SetMirrorSink(nullptr);
    Room_SetAnimationSources(RoomAnimationSources{nullptr, nullptr, nullptr});
    RoomSeam_Reset();
    RoomTable_Free();
    SequenceTable_Free();
    vm::Builtin_Reset();
    InstanceTest::TearDown();
  }

  // Looks the built-in up by name and runs it with null for both instance pointers. An unknown
  // name fails the test and yields an undefined value. An Unwind is swallowed here, so the current
  // built-in is still cleared and the result holds whatever was written before the error.
  V Call(const char* name, std::vector<V> args = {}) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    V result;
    if (id < 0) return result;
    const vm::BuiltinFunction* e = vm::Builtin_Get(id);
    std::vector<RValue> cells;
    for (const V& a : args) cells.push_back(a.v);  // borrowed, as on the VM stack
    vm::Builtin_SetCurrent(e);
    try {
      e->function(result.v, nullptr, nullptr, int32_t(cells.size()), cells.data());
    } catch (const Unwind&) {
    }
    vm::Builtin_SetCurrent(nullptr);
    return result;
  }
  std::string LastError() const { return errors.empty() ? std::string() : errors.back(); }

  CLayer* Layer(const char* name, int32_t depth = 0) { return Room_CreateLayer(&room, depth, name, kLayerKindRoom); }
  // Makes an instance with the next free id, counting up from 100000, and puts it on the layer.
  CInstance* OnLayer(CLayer* l, int32_t object = -1) {
    CInstance* i = Make(nextId++, object, 0, 0, &room);
    Layer_AddInstance(&room, l, i, 0);
    return i;
  }
  // Looks in the target room, not always the fixture's own. The cast is unchecked, so the caller
  // must name the element's real type; an unknown id gives null.
  template <class E>
  E* Elem(double id) {
    return static_cast<E*>(Room_FindElement(Layer_GetTargetRoom(), int32_t(id), nullptr));
  }
};

}  // namespace layer_builtins_test
