// Matrices, the 2-D projection, cameras, the camera manager and the camera / view built-ins, with
// no device: matrices are checked on the records that would be loaded.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "gfx/camera.h"
#include "gfx/matrix_stack.h"
#include "gfx/projection.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

// Runs the camera, matrix and view built-ins by name and also drives the classes behind them
// directly. The fixture registers the built-ins and installs a handler that turns a runtime error
// into a ScriptError; Call catches it and hands back its text, so a test compares against an empty
// string for success or against the exact message. The cameras, the current room, the matrix stack
// and the view area cache are shared state, so SetUp puts them back to a known start, and the
// tests count ids, cache hits and stack positions from there.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

RValue Real(double v) {
  RValue r;
  RValue_SetReal(&r, v);
  return r;
}

class CameraTest : public ::testing::Test {
 protected:
  vm::RuntimeErrorHandler previous_ = nullptr;
  std::vector<RValue> arrays_;

  void SetUp() override {
    vm::Builtin_Reset();
    MatrixFunctions_Register();
    Camera_RegisterBuiltins();
    previous_ = vm::RuntimeError_SetHandler([](const char* m) { throw ScriptError(m); });
    Cameras().DestroyAll();
    // The tests expect the first camera to get id 0, so the search for a free slot has to start
    // there again.
    Cameras().firstFreeSearch = 0;
    ViewAreaCache_Clear();
    MatrixStack_Reset();
    World_Reset();
  }
  void TearDown() override {
    for (RValue& a : arrays_) RValue_Free(&a);
    Cameras().DestroyAll();
    // Tests point this at a CRoom local to their own body, which no longer exists here, so the
    // pointer is cleared before another test can follow it.
    Room_Current() = nullptr;
    World_Reset();
    vm::RuntimeError_SetHandler(previous_);
    vm::Builtin_Reset();
  }
  // Calls a built-in; answers the error text, or "" with the result in *out.
  std::string Call(const char* name, std::vector<RValue> args, RValue* out = nullptr) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    RValue result;
    RValue_SetUndefined(&result);
    std::string error;
    try {
      // The handler throws out of the built-in, so result keeps whatever was written before the
      // error. It is still passed on, and CameraBuiltins checks such a value.
      vm::Builtin_Get(id)->function(result, nullptr, nullptr, int32_t(args.size()), args.data());
    } catch (const ScriptError& e) {
      error = e.what();
    }
    // With out given, the caller takes over the result and has to free an array it receives;
    // without it the result is freed here.
    if (out) *out = result;
    else RValue_Free(&result);
    return error;
  }
  // The array stays in arrays_ until TearDown frees it, so a test passes the returned value
  // straight into Call and must not free it.
  RValue Array(const Matrix& m) {
    RValue a;
    Matrix_ToArrayResult(a, m);
    arrays_.push_back(a);
    return a;
  }
  // An array shorter than 16 leaves the remaining elements 0 instead of being read past its end.
  static Matrix Read(const RValue& a) {
    Matrix m{};
    EXPECT_EQ(RValue_GetKind(&a), uint32_t(VALUE_ARRAY));
    for (int i = 0; i < 16 && i < a.arr->length; ++i) m.m[i] = float(a.arr->items[i].val);
    return m;
  }
  Matrix CallMatrix(const char* name, std::vector<RValue> args) {
    RValue r;
    EXPECT_EQ(Call(name, std::move(args), &r), "");
    const Matrix m = Read(r);
    RValue_Free(&r);
    return m;
  }
};

void ExpectMatrix(const Matrix& a, const Matrix& b) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-5) << "element " << i;
}

TEST_F(CameraTest, MatrixBuildScalesColumns) {
  const Matrix m = CallMatrix("matrix_build", {Real(0), Real(0), Real(0), Real(0), Real(0), Real(90), Real(1), Real(2),
                                               Real(1)});
  // Turning by 90 degrees alone gives the rows (0, -1, 0) and (1, 0, 0). The y scale of 2 belongs
  // to column 1, so the -1 becomes -2; scaling rows would have given (2, 0, 0) in row 1 instead.
  const float row0[4] = {0, -2, 0, 0}, row1[4] = {1, 0, 0, 0};
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(m.at(0, c), row0[c], 1e-6);
    EXPECT_NEAR(m.at(1, c), row1[c], 1e-6);
  }
  EXPECT_EQ(Call("matrix_build", {Real(0)}), "Illegal argument count or type");
}

TEST_F(CameraTest, ProjectionBuilders) {
  // A width of 0 quietly gives the identity here, while the perspective builders below raise an
  // error for their zero argument.
  ExpectMatrix(CallMatrix("matrix_build_projection_ortho", {Real(0), Real(480), Real(0), Real(1)}), Matrix_Identity());
  EXPECT_EQ(Call("matrix_build_projection_perspective", {Real(0), Real(1), Real(1), Real(2)}),
            "matrix_build_projection_perspective() - can't have width or height of zero");
  EXPECT_EQ(Call("matrix_build_projection_perspective_fov", {Real(0), Real(1), Real(1), Real(2)}),
            "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
}

TEST_F(CameraTest, InverseAndTransform) {
  RValue r;
  // An all-zero matrix has no inverse, and the answer is undefined rather than an error, so a
  // script has to test the result.
  EXPECT_EQ(Call("matrix_inverse", {Array(Matrix{})}, &r), "");
  EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_UNDEFINED));
  Matrix t = Matrix_Identity();
  t.m[12] = 5;
  t.m[0] = 2;
  const Matrix inv = CallMatrix("matrix_inverse", {Array(t)});
  ExpectMatrix(Matrix_Product(t, inv), Matrix_Identity());
  // w = 0 ignores the translation.
  EXPECT_EQ(Call("matrix_transform_vertex", {Array(t), Real(1), Real(1), Real(1), Real(0)}, &r), "");
  ASSERT_EQ(r.arr->length, 4);
  // x is 1 * 2 + 0 * 5 = 2; with w = 1 it would be 7.
  EXPECT_EQ(r.arr->items[0].val, 2);
  RValue_Free(&r);
  // A short array is refused instead of read past its end.
  RValue shortArray;
  shortArray.kind = VALUE_UNDEFINED;
  // This fills shortArray with the stack's top matrix. The array that is too short is r, which
  // gets a single element below.
  EXPECT_EQ(Call("matrix_stack_top", {}, &shortArray), "");
  RValue first = Real(1);
  vm::Array_MakeEmpty(&r);
  vm::Array_SetElement(&r, &first, nullptr, 0);
  arrays_.push_back(r);
  arrays_.push_back(shortArray);
  EXPECT_EQ(Call("matrix_transform_vertex", {r, Real(1), Real(1), Real(1)}), "Illegal matrix");
}

TEST_F(CameraTest, MatrixStack) {
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Call("matrix_stack_push", {}), "") << i;
  EXPECT_EQ(Call("matrix_stack_push", {}), "matrix_stack_push() - stack is full");
  EXPECT_EQ(Call("matrix_stack_clear", {}), "");
  Matrix rotation = Matrix_Identity();
  Matrix_RotationZ(&rotation, 90);
  Matrix translation = Matrix_Identity();
  translation.m[12] = 10;
  EXPECT_EQ(Call("matrix_stack_set", {Array(rotation)}), "");
  EXPECT_EQ(Call("matrix_stack_push", {Array(translation)}), "");
  // The pushed matrix goes on the left of the product. With translations in elements 12 to 14,
  // that applies it to a vertex before the matrices already on the stack.
  ExpectMatrix(CallMatrix("matrix_stack_top", {}), Matrix_Product(translation, rotation));
  // The index stays raised after a bad argument.
  EXPECT_EQ(Call("matrix_stack_push", {Real(3)}), "matrix_stack_push() - argument must be matrix");
  // The set wrote to index 0, the good push made it 1 and the refused push 2.
  EXPECT_EQ(MatrixStack_Top(), 2);
  // Four pops from index 2 go past the bottom: the index stops at 0, and entry 0 ends as the
  // identity, not as the rotation stored there earlier.
  for (int i = 0; i < 4; ++i) Call("matrix_stack_pop", {});
  EXPECT_EQ(MatrixStack_Top(), 0);
  ExpectMatrix(MatrixStack_Entry(0), Matrix_Identity());
  RValue r;
  Call("matrix_stack_is_empty", {}, &r);
  EXPECT_EQ(r.val, 1);
}

TEST_F(CameraTest, OrthoProjectionAndBounds) {
  Graphics_SetProjectionOrtho(0, 0, 640, 480, 0);
  // rect points into the shared view state, so the later checks read the new bounds through the
  // same pointer.
  const float* rect = Graphics_View().viewRect;
  EXPECT_FLOAT_EQ(rect[0], -0.999f);
  EXPECT_FLOAT_EQ(rect[1], -0.999f);
  EXPECT_FLOAT_EQ(rect[2], 640.999f);
  EXPECT_FLOAT_EQ(rect[3], 480.999f);
  Matrix v, p;
  Graphics_BuildProjectionOrtho(0, 0, 640, 480, 0, &v, &p);
  EXPECT_NEAR(v.m[12], -320, 1e-3);
  EXPECT_NEAR(v.m[13], -240, 1e-3);
  EXPECT_NEAR(v.m[14], 16000, 1e-3);
  EXPECT_FLOAT_EQ(p.m[0], 2.0f / 640);
  EXPECT_FLOAT_EQ(p.m[5], -2.0f / 480);
  // Depth runs from 1 to 32000, which makes the scale 1 / (32000 - 1) and the offset -1 / 31999.
  EXPECT_FLOAT_EQ(p.m[10], 1.0f / 31999);
  EXPECT_FLOAT_EQ(p.m[14], -1.0f / 31999);
  Graphics_SetViewBounds(0, 0, 100, 50, 0.0005f);  // counts as unrotated
  EXPECT_FLOAT_EQ(rect[0], -0.999f);
  Graphics_SetViewBounds(0, 0, 100, 50, 90);  // width and height swap
  // The turned view measures exactly 50 across; the 0.999 margin on each side, which the unrotated
  // case gets, would make it 51.998.
  EXPECT_NEAR(rect[2] - rect[0], 50, 1e-3);
  EXPECT_NEAR(rect[3] - rect[1], 100, 1e-3);
  // The view area comes back from the matrices.
  Graphics_UpdateViewFromMatrices(v, p, nullptr, nullptr);
  // The pair built above has its centre at (320, 240) and an extent of 640 by 480, so the left
  // edge must come back as 0.
  const float* area = Graphics_View().viewArea;
  EXPECT_NEAR(area[0], 0, 1e-2);
  EXPECT_NEAR(area[2], 640, 1e-2);
  EXPECT_NEAR(area[3], 480, 1e-2);
}

TEST_F(CameraTest, FollowBordersClampAndSpeed) {
  CRoom room;
  room.width = 1000;
  room.height = 1000;
  Room_Current() = &room;
  CInstance* inst = CInstance::Create(100005, -1, true, 500, 500);
  // The camera names its target by id, so the instance has to be in the id map before Update runs,
  // and it leaves the map before it is freed.
  CInstance::AddToIdMap(inst);
  // With the instance at 500, a view 200 wide and a border of 10, the view must start at 500 + 10
  // - 200 = 310. A speed of 50 stops it at 50 on the way, and -1 means no limit. The last case
  // gives 1000 - 1200 = -200.
  struct Case {
    float viewW, border, speed, startX, instX;
    float wantX;
  } cases[] = {
      {200, 100, -1, 0, 500, 400},   // border of half the view: centred
      {200, 10, -1, 0, 500, 310},    // moves at once to keep the border
      {200, 10, 0, 0, 500, 0},       // speed 0 never moves
      {200, 10, 50, 0, 500, 50},     // at most the speed
      {1200, 10, -1, 0, 500, -200},  // wider than the room: right edge on the room's
  };
  for (const Case& c : cases) {
    CCamera* cam = Cameras().CreateCamera();
    cam->viewWidth = c.viewW;
    cam->viewHeight = 100;
    cam->viewX = c.startX;
    cam->borderX = c.border;
    cam->borderY = c.border;
    cam->speedX = c.speed;
    cam->speedY = c.speed;
    cam->target = 100005;
    inst->x = c.instX;
    cam->Update();
    EXPECT_FLOAT_EQ(cam->viewX, c.wantX) << c.viewW << " " << c.border << " " << c.speed;
    Cameras().DestroyCamera(cam->id);
  }
  CInstance::RemoveFromIdMap(inst);
  inst->Free(false);
}

TEST_F(CameraTest, ViewAreaCache) {
  CCamera* cam = Cameras().CreateCamera();
  cam->SetViewArea(0, 0, 640, 480, 0);
  cam->SetViewArea(0, 0, 640, 480, 0);
  EXPECT_EQ(ViewAreaCache_Stats().hits, 1);
  // Even a shift of 0.00002 counts as a different view, so this is the second miss after the one
  // from the first call.
  cam->SetViewArea(0.00002f, 0, 640, 480, 0);
  EXPECT_EQ(ViewAreaCache_Stats().misses, 2);
  EXPECT_FLOAT_EQ(cam->viewWidth, 640);
}

TEST_F(CameraTest, ScriptValues) {
  CCamera* cam = Cameras().CreateCamera();
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  RValue v;
  // v borrows s without taking a reference, so the one release below is enough and v is not freed.
  v.obj = s;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  try {
    cam->SetBeginScript(v);
    FAIL();
  } catch (const ScriptError& e) {
    EXPECT_STREQ(e.what(), "camera_set_begin_script :: invalid script reference");
  }
  ScriptObject_Release(s);
  // A value of -1 names no script: the call answers false, and an error raised here would fail the
  // test.
  EXPECT_FALSE(cam->RunScript(Real(-1)));
}

TEST_F(CameraTest, ManagerIdsAndInsert) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Cameras().CreateCamera()->id, i);
  Cameras().DestroyCamera(3);
  // The freed id 3 is given out again instead of moving on to 4.
  EXPECT_EQ(Cameras().CreateCamera()->id, 3);
  Cameras().DestroyAll();
  while (Cameras().capacity < 8) Cameras().CreateCamera();
  ASSERT_EQ(Cameras().capacity, 8);
  auto* cam = new CCamera;
  // On success the manager owns the camera and destroys it with the rest. On failure, as with far
  // below, ownership stays with the caller, who has to delete it.
  ASSERT_TRUE(Cameras().InsertAt(cam, 40));
  EXPECT_EQ(Cameras().capacity, 56);
  EXPECT_EQ(Cameras().GetCamera(40), cam);
  auto* far = new CCamera;
  EXPECT_FALSE(Cameras().InsertAt(far, 1 << 30));  // a hostile id asks for gigabytes
  delete far;
}

TEST_F(CameraTest, CameraStateRoundTrip) {
  Cameras().CreateCamera();
  Cameras().CreateCamera();
  CCamera* two = Cameras().CreateCamera();
  two->viewX = 12.5f;
  Cameras().DestroyCamera(1);
  CBuffer buffer(64, 1, 1);
  Cameras().Serialise(&buffer);
  Cameras().DestroyAll();
  // Writing left the position at the end, so it goes back to the start before reading.
  buffer.Seek(0, 0);
  ASSERT_TRUE(Cameras().Deserialize(&buffer));
  ASSERT_NE(Cameras().GetCamera(0), nullptr);
  // The destroyed slot must stay empty, or camera 2 would come back under another id.
  EXPECT_EQ(Cameras().GetCamera(1), nullptr);
  ASSERT_NE(Cameras().GetCamera(2), nullptr);
  EXPECT_EQ(Cameras().GetCamera(2)->viewX, 12.5f);
  // Truncated or hostile states stop with an error.
  CBuffer huge(8, 1, 1);
  // The state opens with a huge number and nothing behind it, so it must be refused.
  RValue n = Real(1 << 30);
  huge.Write(eBuffer_S32, &n);
  huge.Seek(0, 0);
  EXPECT_FALSE(Cameras().Deserialize(&huge));
  CBuffer cut(20, 0, 1);
  buffer.Copy(0, 20, &cut, 0, false);
  EXPECT_FALSE(Cameras().Deserialize(&cut));
}

TEST_F(CameraTest, CameraBuiltins) {
  RValue r;
  EXPECT_EQ(Call("camera_create", {Real(1)}, &r), "camera_create() - doesn't take any arguments");
  // The -1 was written before the error was raised.
  EXPECT_EQ(r.val, -1);
  EXPECT_EQ(Call("camera_create_view", {Real(0), Real(0), Real(320), Real(240)}, &r), "");
  CCamera* cam = Cameras().GetCamera(int32_t(r.val));
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->angle, 0);
  EXPECT_EQ(cam->target, -1);
  EXPECT_EQ(cam->speedX, -1);
  EXPECT_EQ(cam->speedY, -1);
  EXPECT_EQ(cam->borderX, 0);
  EXPECT_EQ(Call("camera_get_view_target", {Real(cam->id)}, &r), "");
  EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_REAL));
  EXPECT_EQ(r.val, -1);
  cam->target = 100005;
  EXPECT_EQ(Call("camera_get_view_target", {Real(cam->id)}, &r), "");
  EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_REF));
  EXPECT_EQ(r.v32, 100005);
  // A real target comes back as a reference: the id in the low 32 bits and 0x4000001 in the high
  // 32, while no target stays the plain number -1.
  EXPECT_EQ(int32_t(uint64_t(r.v64) >> 32), 0x4000001);
  EXPECT_EQ(Call("camera_set_view_pos", {Real(cam->id)}), "camera_set_view_pos() - wrong number of arguments");
  EXPECT_EQ(Call("camera_copy_transforms", {Real(cam->id), Real(cam->id)}),
            "camera_copy_transforms() - source and destination cameras are the same");
}

TEST_F(CameraTest, ViewBuiltins) {
  RValue r;
  EXPECT_EQ(Call("view_get_visible", {Real(0)}, &r), "");
  EXPECT_EQ(r.val, -1);  // no room
  CRoom room;
  Room_Current() = &room;
  room.views[0].visible = true;
  // Index 8 answers from view 0, the one made visible above.
  EXPECT_EQ(Call("view_get_visible", {Real(8)}, &r), "");
  EXPECT_EQ(r.val, 1);
  // Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
  Call("view_set_xport", {Real(0), Real(2.5)});
  EXPECT_EQ(room.views[0].xport, 2);
  Call("view_set_xport", {Real(0), Real(3.5)});
  EXPECT_EQ(room.views[0].xport, 4);
  // Surface ids are cut towards zero instead: -2.7 gives -2, where rounding would give -3.
  Call("view_set_surface_id", {Real(1), Real(-2.7)});
  EXPECT_EQ(room.views[1].surface, -2);
}

}  // namespace
