// The gpu_* built-ins over a started device: counts and messages, single and composite states,
// the stack, the state as a ds_map, the scissor and the flushes.
#include <chrono>
#include <cmath>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "draw_fixture.h"
#include "ds/ds.h"
#include "profile/debugger_events.h"
#include "texture_blob_builder.h"
#include "gfx/draw_state.h"
#include "gfx/matrix_stack.h"
#include "gfx/surface.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

namespace draw_test {
namespace {

using namespace RenderStateManager;

// Thrown by the error handler when g_Throw is set, so that raising an error leaves the built-in at
// that point. Call catches this type alone; another exception would pass through it and fail the
// test.
struct Unwound : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Messages in the order they were raised. LastError reads the newest, so a test that expects the
// same message twice clears the list in between.
std::vector<std::string> g_Errors;
// While false, the handler returns and the built-in runs on to its own return, which lets a test
// check the value left in the result. While true, the stack unwinds out of the built-in instead.
bool g_Throw = false;

// A value cell that frees itself.
struct V {
  RValue v;
  V() { RValue_SetUndefined(&v); }
  V(double d) { RValue_SetReal(&v, d); }  // NOLINT: numbers read naturally in calls
  // Copies through RValue_Assign, because both cells will later run RValue_Free. The cell is made
  // undefined first so that the assignment does not meet uninitialised contents. Declaring this
  // constructor also removes the implicit move, so vectors and by-value arguments copy this way
  // too.
  V(const V& o) {
    RValue_SetUndefined(&v);
    RValue_Assign(&v, &o.v);
  }
  // The implicit assignment would copy the cell member by member, leaving two destructors to free
  // the same contents.
  V& operator=(const V&) = delete;
  ~V() { RValue_Free(&v); }
  // Anything but an array yields an empty vector, so a comparison with an expected list fails
  // instead of reading through a wrong pointer. Elements are read as reals without a look at their
  // kind.
  std::vector<double> Items() const {
    std::vector<double> out;
    if (RValue_GetKind(&v) == VALUE_ARRAY && v.arr)
      for (int32_t i = 0; i < v.arr->length; ++i) out.push_back(v.arr->items[i].val);
    return out;
  }
};
V Text(const char* s) {
  V r;
  SetValueString(&r.v, s);
  return r;
}
// Builds a script array by storing reals at indices 0, 1, 2 and so on. The temporary cell is a
// plain number, so it needs no RValue_Free.
V Array(std::vector<double> items) {
  V r;
  vm::Array_MakeEmpty(&r.v);
  for (size_t i = 0; i < items.size(); ++i) {
    RValue c;
    RValue_SetReal(&c, items[i]);
    vm::Array_SetElement(&r.v, &c, nullptr, int32_t(i));
  }
  return r;
}

class GpuBuiltinsTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    g_Errors.clear();
    g_Throw = false;
    // The handler is a lambda without captures, since it has to convert to a plain function
    // pointer. That is why the messages and the throw switch are globals and not members. The
    // handler it replaces is kept for TearDown.
    previous_ = vm::RuntimeError_SetHandler([](const char* m) {
      g_Errors.emplace_back(m);
      if (g_Throw) throw Unwound(m);
    });
    // The reset has to precede the registration, because Call looks built-ins up by name in the
    // table that is filled here.
    vm::Builtin_Reset();
    MatrixFunctions_Register();
    // The stack count, the depth and the cull flag are set by hand here and again in TearDown, so
    // that a test that changes them cannot influence the next one.
    State().stackCount = 0;
    Draw_Settings().depth = 0;
    Surface_SetNoSpriteCull(false);
  }
  void TearDown() override {
    DS_FreeAll();
    ResetToDefaults();
    State().stackCount = 0;
    Draw_Settings().depth = 0;
    Surface_SetNoSpriteCull(false);
    vm::Builtin_Reset();
    // The earlier handler goes back before the base class shuts down, so errors raised from there
    // on no longer land in g_Errors.
    vm::RuntimeError_SetHandler(previous_);
    DrawTest::TearDown();
  }

  // Calls a built-in as the VM does, with the result cell arriving undefined.
  static V Call(const char* name, std::vector<V> args = {}) {
    // Stays -1 when the name is unknown. The expectation then records a failure and the caller
    // gets an undefined result, so the test carries on.
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    V result;
    if (id < 0) return result;
    // These are bitwise copies without ownership. The argument vector keeps the contents alive
    // until the call is over, so the cells must not be freed.
    std::vector<RValue> cells;
    for (const V& a : args) cells.push_back(a.v);  // borrowed
    const vm::BuiltinFunction* e = vm::Builtin_Get(id);
    vm::Builtin_SetCurrent(e);
    // Catching here, and not in the test, means the current built-in is cleared on the unwinding
    // path as well. The result cell then holds whatever had been written before the throw.
    try {
      e->function(result.v, nullptr, nullptr, int32_t(cells.size()), cells.data());
    } catch (const Unwound&) {
    }
    vm::Builtin_SetCurrent(nullptr);
    return result;
  }
  // Reads the number field without checking the kind, so it suits built-ins that answer with a
  // real. Array results go through Items instead.
  static double Num(const char* name, std::vector<V> args = {}) { return Call(name, std::move(args)).v.val; }
  static std::string LastError() { return g_Errors.empty() ? "" : g_Errors.back(); }

  // Every requested value and the two values outside the manager.
  struct Snapshot {
    uint32_t states[kRenderStateCount];
    uint32_t samplers[kSamplerStages][kSamplerValues];
    float depth;
    bool noCull;
    // Compares member by member because the bool at the end leaves padding in the struct, and a
    // memcmp over the whole would compare those undefined bytes too.
    bool operator==(const Snapshot& o) const {
      return memcmp(states, o.states, sizeof states) == 0 && memcmp(samplers, o.samplers, sizeof samplers) == 0 &&
             depth == o.depth && noCull == o.noCull;
    }
  };
  static Snapshot Take() {
    Snapshot s;
    memcpy(s.states, State().requested, sizeof s.states);
    memcpy(s.samplers, State().requestedSampler, sizeof s.samplers);
    s.depth = Draw_Settings().depth;
    s.noCull = Surface_NoSpriteCull();
    return s;
  }

 private:
  vm::RuntimeErrorHandler previous_ = nullptr;
};

// Messages are matched in full, and the name inside one can differ from the name called:
// gpu_set_tex_filter answers as gpu_set_texfilter.
TEST_F(GpuBuiltinsTest, WrongCountsRaiseTheRowsMessageAndChangeNothing) {
  const struct {
    const char* name;
    int argc;
    // The real that the result holds after a refused call. It is -1 for some built-ins and 0 for
    // others, so each row states its own.
    double preset;
    const char* message;
  } rows[] = {
      {"gpu_set_blendenable", 0, -1, "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)"},
      {"gpu_set_stencil_func", 2, -1, "gpu_set_stencil_func() - should be given a single parameter"},
      {"gpu_set_stencil_depth_fail", 0, -1, "gpu_set_stencil_depth_fail() - should be passed a single parameter"},
      {"gpu_set_depth", 2, -1, "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)"},
      {"gpu_set_sprite_cull", 0, -1, "gpu_set_sprite_cull() - should be given a single parameter"},
      {"gpu_set_tex_filter", 2, -1, "gpu_set_texfilter() - should be passed a single parameter"},
      {"gpu_set_texrepeat_ext", 1, -1, "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
      {"gpu_set_tex_max_aniso_ext", 3, -1,
       "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
      {"gpu_set_fog", 2, -1, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
      {"gpu_set_blendmode_ext", 3, -1, "gpu_set_blendmode_ext() - should be passed two parameters"},
      {"gpu_set_blendequation_sepalpha", 1, -1, "gpu_set_blendequation() - should be passed two parameters"},
      {"gpu_set_colourwriteenable", 2, -1, "gpu_set_colourwriteenable() - should be passed four parameters"},
      {"gpu_set_state", 0, -1, "gpu_set_state() - wrong number of arguments - should take ds_map"},
      {"gpu_get_colorwriteenable", 1, 0, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
      {"gpu_get_stencil_read_mask", 1, 0, "gpu_get_stencil_read_mask() - shouldn't take any arguments"},
      {"gpu_get_tex_filter", 1, 0, "gpu_get_texfilter() - shouldn't take any arguments"},
      {"gpu_get_tex_min_mip", 1, -1, "gpu_get_texminmip() - shouldn't take any parameters"},
      {"gpu_get_tex_max_aniso", 1, -1, "gpu_get_texmaxaniso() - shouldn't take any parameters"},
      {"gpu_get_tex_max_mip_ext", 0, -1, "gpu_get_texmaxmip_ext() - should take stage index"},
      {"gpu_get_texrepeat_ext", 2, 0, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
      {"gpu_get_blendmode", 1, -1, "gpu_get_blendmode() - shouldn't take any arguments"},
      {"gpu_get_blendequation_sepalpha", 1, -1, "gpu_get_blendequation_sepalpha() - shouldn't take any arguments"},
  };
  // One snapshot serves the whole table, so a mismatch at the end says that some row changed
  // state, not which one.
  const Snapshot before = Take();
  for (const auto& r : rows) {
    // Arguments that would change state if they were taken.
    std::vector<V> args;
    for (int i = 0; i < r.argc; ++i) args.emplace_back(i == 0 ? 3.0 : 7.0);
    g_Errors.clear();
    const V result = Call(r.name, args);
    EXPECT_EQ(LastError(), r.message) << r.name;
    EXPECT_EQ(RValue_GetKind(&result.v), uint32_t(VALUE_REAL)) << r.name;
    EXPECT_EQ(result.v.val, r.preset) << r.name;
  }
  EXPECT_TRUE(Take() == before);
}

TEST_F(GpuBuiltinsTest, SingleStates) {
  // These codes lie on either side of the accepted values; 3 is taken further down.
  for (double code : {0.0, 9.0}) {
    Call("gpu_set_stencil_func", {code});
    EXPECT_EQ(LastError(), "Invalid argument cmp_func - should be one of the cmpfunc_* constants");
  }
  Call("gpu_set_stencil_pass", {9});
  EXPECT_EQ(LastError(), "Invalid argument stencil_op - should be one of the stencilop_* constants");
  // States 28 and 29 still read 1 and 8, so the refused codes were not stored.
  EXPECT_EQ(GetRenderState(29), 8u);
  EXPECT_EQ(GetRenderState(28), 1u);
  // An unsigned 32-bit mask with every bit set. It has to come back as 4294967295 and not as -1,
  // which a signed conversion would give.
  EXPECT_EQ(Num("gpu_get_stencil_read_mask"), 4294967295.0);
  Call("gpu_set_stencil_func", {3});
  EXPECT_EQ(Num("gpu_get_stencil_func"), 3);

  // Anisotropy out of range is a note on the runner's output, not an error, and changes nothing.
  g_Errors.clear();
  device_test::Output().clear();
  const Snapshot before = Take();
  // 17 is one past the upper limit. The refusal shows as -1 in the result and a line of output,
  // while g_Errors stays empty.
  EXPECT_EQ(Num("gpu_set_tex_max_aniso", {17}), -1);
  EXPECT_EQ(device_test::Output(), "gpu_set_tex_max_aniso() - value must be between 1 and 16");
  device_test::Output().clear();
  Call("gpu_set_tex_max_aniso_ext", {9, 4});  // a stage past 7: nothing at all
  EXPECT_EQ(device_test::Output(), "");
  EXPECT_TRUE(g_Errors.empty());
  EXPECT_TRUE(Take() == before);
  Call("gpu_set_tex_max_aniso_ext", {3, 4});
  EXPECT_EQ(Num("gpu_get_tex_max_aniso_ext", {3}), 4);
  // Stage 3 now holds 4, yet the getter without a stage still answers 16, so it does not read
  // stage 3.
  EXPECT_EQ(Num("gpu_get_tex_max_aniso"), 16);
  EXPECT_EQ(Num("gpu_get_tex_mip_bias_ext", {8}), -1);

  Call("gpu_set_texrepeat", {V(1)});
  EXPECT_EQ(Num("gpu_get_tex_repeat"), 1);
  // The repeat setter without a stage does not reach stage 7.
  EXPECT_EQ(GetSamplerState(7, 3), 0u);
  Call("gpu_set_tex_filter_ext", {2, 0});
  EXPECT_EQ(Num("gpu_get_texfilter_ext", {2}), 0);
  EXPECT_EQ(Num("gpu_get_texfilter"), 1);
  // Unlike the repeat setter above, this one without a stage also changes stage 5.
  Call("gpu_set_tex_mip_bias", {-0.5});
  EXPECT_EQ(Num("gpu_get_tex_mip_bias_ext", {5}), -0.5);

  // The script value and the stored flag are opposites: culling 0 sets NoSpriteCull to true.
  Call("gpu_set_sprite_cull", {0});
  EXPECT_EQ(Num("gpu_get_sprite_cull"), 0);
  EXPECT_TRUE(Surface_NoSpriteCull());
  // The depth is kept as a float, so 0.1 comes back as the nearest float widened to double, about
  // 0.100000001490116.
  Call("gpu_set_depth", {0.1});
  EXPECT_EQ(Num("gpu_get_depth"), double(0.1f));
  EXPECT_NEAR(Num("gpu_get_depth"), 0.100000001490116, 1e-15);
  EXPECT_TRUE(g_Errors.empty()) << LastError();
}

TEST_F(GpuBuiltinsTest, FogKeepsColourAndRangeWhenTurnedOff) {
  // The colour 0x0000FF is 255 and comes back with the top byte filled: 255 + 0xFF000000 =
  // 4278190335.
  Call("gpu_set_fog", {V(1), V(0x0000FF), V(10), V(20)});
  EXPECT_EQ(Call("gpu_get_fog").Items(), (std::vector<double>{1, 4278190335.0, 10, 20}));
  // With enable 0 the other three values are ignored, so the range stays 10 to 20 and does not
  // become 1 to 2.
  Call("gpu_set_fog", {Array({0, 0, 1, 2})});
  EXPECT_EQ(Call("gpu_get_fog").Items(), (std::vector<double>{0, 4278190335.0, 10, 20}));
  Call("gpu_set_fog", {Array({1, 0, 1})});
  EXPECT_EQ(LastError(), "gpu_set_fog() - invalid array (must be 4 values)");
  // A single argument is taken as the array form, so a lone number gets the same message as an
  // array that is too short.
  Call("gpu_set_fog", {V(5)});
  EXPECT_EQ(LastError(), "gpu_set_fog() - invalid array (must be 4 values)");
  EXPECT_EQ(GetRenderState(13), 0u);
}

TEST_F(GpuBuiltinsTest, BlendModesEquationsAndColourWrites) {
  // mode: source, destination, operation (states 6/34, 7/35, 36/37); what the getter answers.
  const struct {
    int mode;
    uint32_t src, dest, op;
    // The getter works from the factors and not from the operation. Mode 5 stores source 5 and
    // destination 2 as mode 1 does, so it reads back as 1 despite its operation 2. Factors that
    // match no simple mode give -1. The unknown mode 7 stores the same values as mode 0.
    double readBack;
  } modes[] = {{0, 5, 6, 0, 0}, {1, 5, 2, 0, 1}, {2, 5, 4, 0, 2}, {3, 1, 4, 0, 3},
               {4, 2, 2, 3, -1}, {5, 5, 2, 2, 1}, {7, 5, 6, 0, 0}};
  for (const auto& m : modes) {
    // Turned on first, so that the 0 expected below shows gpu_set_blendmode switching separate
    // alpha off and not just a value that was 0 already.
    SetRenderState(33, 1);
    Call("gpu_set_blendmode", {double(m.mode)});
    EXPECT_EQ(GetRenderState(6), m.src) << m.mode;
    EXPECT_EQ(GetRenderState(34), m.src) << m.mode;
    EXPECT_EQ(GetRenderState(7), m.dest) << m.mode;
    EXPECT_EQ(GetRenderState(35), m.dest) << m.mode;
    EXPECT_EQ(GetRenderState(36), m.op) << m.mode;
    EXPECT_EQ(GetRenderState(37), m.op) << m.mode;
    EXPECT_EQ(GetRenderState(33), 0u) << m.mode;
    EXPECT_EQ(Num("gpu_get_blendmode"), m.readBack) << m.mode;
  }
  Call("gpu_set_blendmode_ext_sepalpha", {5, 6, 2, 2});
  EXPECT_EQ(GetRenderState(33), 1u);
  // Source 5 and destination 6 alone would read as mode 0; the separate alpha factors 2 and 2 make
  // it -1.
  EXPECT_EQ(Num("gpu_get_blendmode"), -1);
  EXPECT_EQ(Call("gpu_get_blendmode_ext_sepalpha").Items(), (std::vector<double>{5, 6, 2, 2}));
  Call("gpu_set_blendmode_ext", {Array({9, 10, 11})});  // an array of at least two
  EXPECT_EQ(Call("gpu_get_blendmode_ext").Items(), (std::vector<double>{9, 10}));
  // The two-value form also sets the alpha factors, so the source alpha follows the 9.
  EXPECT_EQ(Num("gpu_get_blendmode_srcalpha"), 9);
  EXPECT_EQ(GetRenderState(33), 0u);
  Call("gpu_set_blendmode_ext", {Array({9})});
  EXPECT_EQ(LastError(), "gpu_set_blendmode_ext() - invalid array (must be 2 values)");

  // Script equations and stored operations are numbered differently: 2 is stored as 4, and 1
  // corresponds to 0. The unknown 9 is stored as 0 and therefore reads back as 1.
  Call("gpu_set_blendequation", {2});
  EXPECT_EQ(GetRenderState(36), 4u);
  EXPECT_EQ(Num("gpu_get_blendequation"), 2);
  Call("gpu_set_blendequation", {9});
  EXPECT_EQ(GetRenderState(36), 0u);
  EXPECT_EQ(Num("gpu_get_blendequation"), 1);
  Call("gpu_set_blendequation_sepalpha", {3, 4});
  EXPECT_EQ(Call("gpu_get_blendequation_sepalpha").Items(), (std::vector<double>{3, 4}));
  EXPECT_EQ(GetRenderState(33), 1u);

  // The four flags become bits 1, 2, 4 and 8, so 1, 0, 1, 0 gives 1 + 4 = 5. In the array form
  // below, 7 counts as true, so 0, 1, 0, 7 gives 2 + 8 = 10.
  Call("gpu_set_colourwriteenable", {1, 0, 1, 0});
  EXPECT_EQ(GetRenderState(24), 5u);
  EXPECT_EQ(Call("gpu_get_colourwriteenable").Items(), (std::vector<double>{1, 0, 1, 0}));
  Call("gpu_set_colorwriteenable", {Array({0, 1, 0, 7})});
  EXPECT_EQ(GetRenderState(24), 10u);
}

TEST_F(GpuBuiltinsTest, StackOverflowUnderflowAndNoTextureRebinding) {
  GRTexture* page = Page();
  SetTexture(1, page);
  // 31 pushes stay silent and the 32nd prints the message.
  for (int i = 0; i < 31; ++i) Call("gpu_push_state");
  EXPECT_EQ(device_test::Output(), "");
  Call("gpu_push_state");
  EXPECT_EQ(device_test::Output(), "GPU state stack has run out of space\n");
  // Unbound after the pushes, so a pop that restored textures would bring the page back.
  SetTexture(1, nullptr);
  while (State().stackCount > 0) Call("gpu_pop_state");
  EXPECT_EQ(GetTexture(1), nullptr) << "gpu_pop_state never re-binds textures";

  // The stack is empty here, so the pop below has nothing to restore. It prints its message and
  // puts the defaults back: the write mask goes from 0 to 15 and the blend mode from 1 to 0.
  Call("gpu_set_blendmode", {1});
  Call("gpu_set_colourwriteenable", {0, 0, 0, 0});
  device_test::Output().clear();
  const V result = Call("gpu_pop_state");
  EXPECT_EQ(device_test::Output(), "Attempting to drop below bottom of GPU state stack\n");
  EXPECT_EQ(RValue_GetKind(&result.v), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(GetRenderState(24), 15u);
  EXPECT_EQ(Num("gpu_get_blendmode"), 0);
  EXPECT_TRUE(g_Errors.empty()) << LastError();
}

// A map of the given (key, value) pairs; numbers as keys when the key text is null.
int32_t MapOf(std::vector<std::pair<V, V>> pairs) {
  // The map lives until DS_FreeAll in TearDown unless the test destroys it itself.
  const int32_t id = DsMap_Create();
  for (auto& [k, v] : pairs) DS_MapPool().Get(id)->Add(&k.v, &v.v);
  return id;
}
double MapValue(int32_t id, const char* key) {
  V k = Text(key);
  const DsMapPair* p = DS_MapPool().Get(id)->Find(&k.v);
  // NaN equals nothing, not even itself, so a missing key fails any equality check.
  return p ? p->value.val : NAN;
}

TEST_F(GpuBuiltinsTest, StateMapHoldsEveryKeyAndRestoresEveryValue) {
  const int32_t id = int32_t(Num("gpu_get_state"));
  CDS_Map* map = DS_MapPool().Get(id);
  ASSERT_NE(map, nullptr);
  // The 26 states checked after the restore leave 80 keys, which makes ten for each of the eight
  // stages.
  EXPECT_EQ(map->Size(), 106);
  EXPECT_EQ(MapValue(id, "fogend"), 1.0);
  EXPECT_EQ(MapValue(id, "stencilreadmask"), 4294967295.0);
  EXPECT_EQ(MapValue(id, "maxaniso3"), 16);
  EXPECT_EQ(MapValue(id, "maxmip7"), 16.0);
  EXPECT_EQ(MapValue(id, "zfunc"), 4);

  // Change everything the map holds, then hand the map back.
  const Snapshot saved = Take();
  // Adding 3 alters zeros as well. The read mask 4294967295 wraps round to 2, which is well
  // defined for unsigned values.
  for (int i = 1; i < kRenderStateCount; ++i) SetRenderState(i, GetRenderState(i) + 3);
  // The step grows with the stage, from 1 at stage 0 to 8 at stage 7, so values restored to the
  // wrong stage would show up.
  for (uint32_t s = 0; s < kSamplerStages; ++s)
    for (uint32_t k = 0; k < kSamplerValues; ++k) SetSamplerState(s, k, GetSamplerState(s, k) + 1 + s);
  Call("gpu_set_state", {double(id)});
  EXPECT_TRUE(g_Errors.empty()) << LastError();
  EXPECT_EQ(memcmp(State().requestedSampler, saved.samplers, sizeof saved.samplers), 0);
  for (int i : {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 17, 18, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35})
    EXPECT_EQ(GetRenderState(i), saved.states[i]) << i;
  EXPECT_EQ(GetRenderState(2), saved.states[2] + 3) << "states without a key are not in the map";

  // Through script values: blendenable 0 in the map comes back as 0.
  V key = Text("blendenable"), zero(0);
  // Replace is used because the key is already in the map from gpu_get_state.
  map->Replace(&key.v, &zero.v);
  Call("gpu_set_state", {double(id)});
  EXPECT_EQ(Num("gpu_get_blendenable"), 0);
}

TEST_F(GpuBuiltinsTest, StateMapKeys) {
  std::string digits(30, '7');
  // A sampler key ends in its stage number, and one without digits means stage 0. The other
  // entries test what must be skipped without an error: a stage past 7, more digits than an
  // integer can hold, a key in the wrong case, an empty key and a numeric key.
  const int32_t id = MapOf({
      {Text("maxaniso3"), V(3)},
      {Text("maxaniso"), V(5)},
      {Text("maxaniso12"), V(7)},
      {Text(("maxaniso" + digits).c_str()), V(9)},
      {Text("ZTESTENABLE"), V(1)},
      {Text(""), V(1)},
      {Text("mipbias"), V(0.25)},
      {V(12), V(1)},
      {Text("fogstart"), Text("2")},
  });
  Call("gpu_set_state", {double(id)});
  EXPECT_TRUE(g_Errors.empty()) << LastError();
  EXPECT_EQ(GetSamplerState(3, 8), 3u);
  EXPECT_EQ(GetSamplerState(0, 8), 5u);
  // The remaining stages keep 16. The 7 under maxaniso12 was therefore neither clamped to stage 7,
  // nor wrapped to stage 4, nor stored at stage 1 from its first digit.
  for (uint32_t s : {1u, 2u, 4u, 5u, 6u, 7u}) EXPECT_EQ(GetSamplerState(s, 8), 16u) << s;
  EXPECT_EQ(Num("gpu_get_ztestenable"), 0);
  EXPECT_EQ(Num("gpu_get_tex_mip_bias"), 0.25);
  EXPECT_EQ(Call("gpu_get_fog").Items()[2], 2.0) << "number texts read as numbers";

  Call("gpu_set_state", {9999});
  EXPECT_EQ(LastError(), "gpu_set_state() - ds_map index is invalid");
  DsMap_DestroyById(id);
  // The message for 9999 is identical, so without this the check on the destroyed map would pass
  // on the old text.
  g_Errors.clear();
  Call("gpu_set_state", {double(id)});
  EXPECT_EQ(LastError(), "gpu_set_state() - ds_map index is invalid");
}

// A value that is no number raises naming argument 1 and unwinds: the ds lock goes with it.
TEST_F(GpuBuiltinsTest, StateMapErrorUnwindingReleasesTheDsLock) {
  V array = Array({1});
  const int32_t id = MapOf({{Text("zfunc"), array}});
  // Set around this one call, so the throw happens while the map is being read and the lock has to
  // be released by unwinding.
  g_Throw = true;
  Call("gpu_set_state", {double(id)});
  g_Throw = false;
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_NE(g_Errors[0].find("argument 1"), std::string::npos) << g_Errors[0];
  // The map is created on another thread because that thread must get the ds lock itself; it
  // cannot finish while this one still holds it.
  auto other = std::async(std::launch::async, [] { return CreateDsMap(0, nullptr); });
  const bool done = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Both get and the destructor of a future from std::async wait for the thread, so without this a
  // held lock would hang the test instead of failing it.
  if (!done) DSLock_Leave();  // let the thread finish before failing
  EXPECT_TRUE(done) << "the ds lock was still held after the error";
  EXPECT_GE(other.get(), 0);
}

TEST_F(GpuBuiltinsTest, ScissorDrawsThePendingBatchFirst) {
  // These points wait in the batch, so the draw count has not yet moved for them. The scissor
  // change must submit them first, or they would be clipped by the new rectangle.
  Points(4, 3);
  const uint64_t before = Draws();
  Call("gpu_set_scissor", {1, 2, 3, 4});
  EXPECT_EQ(Draws(), before + 1);
  V s = Call("gpu_get_scissor");
  ASSERT_EQ(RValue_GetKind(&s.v), uint32_t(VALUE_OBJECT));
  for (auto [name, want] : {std::pair{"x", 1.0}, {"y", 2.0}, {"w", 3.0}, {"h", 4.0}})
    EXPECT_EQ(s.v.obj->FindVarByName(name)->val, want) << name;

  // A struct: all four members or nothing.
  s.v.obj->AddReal("x", 5);
  // The struct from the getter is accepted by the setter, so a script can read the scissor, change
  // one member and hand it back.
  Call("gpu_set_scissor", {s});
  int32_t r[4];
  Graphics_GetScissor(r);
  EXPECT_EQ(r[0], 5);
  V partial;
  // This struct has no h. Had the members been applied one by one, x would now be 0; instead x
  // stays 5 and the height stays 4.
  vm::Struct_Init(&partial.v);
  partial.v.obj->AddReal("x", 0);
  partial.v.obj->AddReal("y", 0);
  partial.v.obj->AddReal("w", 8);
  Call("gpu_set_scissor", {partial});
  Graphics_GetScissor(r);
  EXPECT_EQ(r[0], 5);
  EXPECT_EQ(r[3], 4);
  EXPECT_TRUE(g_Errors.empty()) << LastError();
}

TEST_F(GpuBuiltinsTest, TextureFlushDrawsTheSamePixels) {
  // The target is kept, as surfaces are; the page is freed and rebuilt from its pixels.
  GRTexture* target = Graphics_CreateTexture(2, 2, 1, kCreateRenderTarget | kCreateKeepOnFlush, 6);
  Graphics_SetRenderTarget(0, target, nullptr);
  Graphics_SetViewport(0, 0, 2, 2);
  const std::vector<uint8_t> blob =
      BuildRawBlob(2, 2, 0, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
  // The blob is copied into a MemoryManager block because the vector keeps its own storage. The
  // block is passed to the texture and is not freed in this test.
  auto* owned = static_cast<uint8_t*>(MemoryManager::Alloc(blob.size(), __FILE__, __LINE__, false));
  memcpy(owned, blob.data(), blob.size());
  TextureImageInfo info{};
  GRTexture* texture = Graphics_CreateTextureFromImage(owned, uint32_t(blob.size()), &info, false);
  ASSERT_NE(texture, nullptr);
  TexturedQuad(texture);
  const test_support::Image first = Read(target);
  // The debugger is enabled just around the flush. Taking the events beforehand discards older
  // ones, so exactly one is expected afterwards.
  Builtins_SetDebuggerDisabled(false);
  Debugger_TakeEvents();
  EXPECT_EQ(Num("draw_texture_flush"), 0);
  Builtins_SetDebuggerDisabled(true);
  EXPECT_FALSE(Graphics_TextureResident(texture));
  const std::vector<DebuggerEvent> events = Debugger_TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].category, 4);
  EXPECT_EQ(events[0].text, "Flushed all textures");
  // The target is wiped to opaque black, so matching pixels can come only from the second draw and
  // not from what the first left behind.
  Graphics_Clear(0xFF000000, 0, kClearColour, 1);
  // The same texture handle is drawn although it is no longer resident, so this draw depends on
  // the texture being brought back.
  TexturedQuad(texture);
  EXPECT_EQ(Read(target).pixels, first.pixels);
  EXPECT_EQ(Num("draw_flush"), 0);
}

}  // namespace
}  // namespace draw_test
