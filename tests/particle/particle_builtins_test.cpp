// The "Particle.." group's built-ins called as the VM calls them, on a current room: type and
// system life, direct particles and emitters, the reference checks and their texts, the
// information structs, and the built-in effects with their time scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "builtins/builtins_test_util.h"
#include "core/timing.h"
#include "instance/game_state.h"
#include "particle/particle_builtins.h"
#include "particle_fixture.h"
#include "value/script_object.h"
#include "vm/args.h"

namespace particle_test {
namespace {

using btest::Bool;
using btest::Call;
using btest::Num;
using btest::Str;
using btest::Undef;
using btest::Val;

// Calls the particle built-ins by name through btest::Call and checks both the returned values and
// the native tables behind them. The fixture registers the built-ins into an emptied table and
// swaps in an error handler that collects texts without throwing, so a test runs on past a failed
// check and can inspect what the built-in left behind. Tests share the collected errors, the two
// effect system indices, the frame rate settings and the current room, which is why set-up and
// tear-down put these back. The three constants are the type halves of references to systems,
// emitters and particle types.
constexpr int32_t kRefSystem = 0x4000004, kRefEmitter = 0x4000008, kRefType = 0x4000010;

class ParticleBuiltinsTest : public ParticleTest {
 protected:
  // The base set-up runs first because it empties the particle tables. The effect system indices
  // then go back to -1, the "not made yet" mark; an index kept from an earlier test would name a
  // system that is gone, or an unrelated one that took its slot.
  void SetUp() override {
    ParticleTest::SetUp();
    old_ = vm::RuntimeError_SetHandler(&btest::CollectError);
    btest::g_Errors.clear();
    btest::g_ThrowErrors = false;
    vm::Builtin_Reset();
    ParticleBuiltins_Register();
    EffectBelowSystem() = EffectAboveSystem() = -1;
  }
  // Clears both rates so that the next test starts with no timing, then undoes the set-up in
  // reverse: built-ins and error handler first, the base fixture last.
  void TearDown() override {
    Timing_SetFixedFrameRate(0);
    Game_State().fps = 0;
    vm::Builtin_Reset();
    vm::RuntimeError_SetHandler(old_);
    ParticleTest::TearDown();
  }
  // Gives the newest text, or an empty string when nothing was raised. One call may raise several
  // errors, so tests that care about an earlier one look into g_Errors directly.
  static std::string LastError() { return btest::g_Errors.empty() ? "" : btest::g_Errors.back(); }
  // Packs a reference by hand: type in the high 32 bits, index in the low 32. Ref(kRefEmitter, 1)
  // becomes 0x0400000800000001. Both halves pass through uint32_t, since a negative index widened
  // with its sign would overwrite the type half.
  static Val Ref(int32_t type, int32_t index) {
    RValue r;
    r.v64 = int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(index));
    r.flags = 0;
    r.kind = VALUE_REF;
    return Val(r);
  }
  static int32_t Index(const Val& v) { return v.v.v32; }
  // Asks the built-in rather than the tables, so the figure spans all emitters of the system,
  // disabled ones included.
  static double Count(const Val& ps) { return Call("part_particles_count", {ps}).real(); }
  // A member of a struct value by name.
  static const RValue* Member(const RValue& s, const char* key) {
    // A value that is no object gives nullptr instead of a bad read, so a caller can assert on the
    // member before using it.
    return s.kind == VALUE_OBJECT && s.obj ? s.obj->FindVarByName(key) : nullptr;
  }

 private:
  vm::RuntimeErrorHandler old_ = nullptr;
};

TEST_F(ParticleBuiltinsTest, TypesAndSystemsLiveAndDie) {
  const Val t0 = Call("part_type_create");
  EXPECT_EQ(t0.kind(), uint32_t(VALUE_REF));
  EXPECT_EQ(Index(t0), 0) << "no emitter assets: the first type is 0";
  const Val t1 = Call("part_type_create"), t2 = Call("part_type_create");
  Call("part_type_destroy", {t0});
  // Slots 1 and 2 are still taken here, so getting 0 shows that the search starts from the bottom
  // and does not append.
  EXPECT_EQ(Index(Call("part_type_create")), 0) << "the lowest free slot again";
  EXPECT_EQ(Call("part_type_exists", {t1}).real(), 1);
  EXPECT_EQ(Call("part_type_exists", {Num(-1)}).real(), 0);
  EXPECT_EQ(Call("part_type_exists", {Undef()}).real(), 0);
  const Val ps = Call("part_system_create");
  EXPECT_EQ(ps.kind(), uint32_t(VALUE_REF));
  EXPECT_EQ(Call("part_system_exists", {ps}).real(), 1);
  EXPECT_EQ(Call("part_system_exists", {t1}).real(), 0) << "a type reference is no system";
  EXPECT_EQ(Call("part_system_exists", {Num(-1)}).real(), 0);
  // The existence queries above were given -1, undefined and a reference of another type. They
  // must answer 0 without raising anything, so scripts can use them as a guard.
  EXPECT_TRUE(btest::g_Errors.empty()) << LastError();
  // Colour and alpha setters.
  Call("part_type_color_rgb", {t1, Num(1), Num(2), Num(3), Num(4), Num(5), Num(6)});
  // Points straight at the table's record, so each setter below can be checked through it without
  // another lookup.
  const CParticleType* t = ParticleType_Get(Index(t1));
  // Mode 3 goes with the six-number RGB form; the parameters are stored in argument order, so
  // index 5 holds the last one, 6.
  EXPECT_EQ(t->color_mode, 3);
  EXPECT_EQ(t->color_params[5], 6u);
  Call("part_type_alpha2", {t1, Num(1), Num(0)});
  // Two alphas fill a three-point curve: the middle point is their mean, (1 + 0) / 2 = 0.5.
  EXPECT_FLOAT_EQ(t->alpha2, 0.5f);
  Call("part_type_sprite", {t1, Num(-1), Bool(true), Bool(true), Bool(true)});
  EXPECT_NE(LastError().find("part_type_sprite argument 2 invalid reference to (sprite) - requested -1"),
            std::string::npos)
      << LastError();
  EXPECT_EQ(t->sprite, -1) << "nothing changes after a failed check";
  // A step type may name a type that does not exist yet, so the setter takes 999 as it is. The
  // lookup is left to the update.
  Call("part_type_step", {t1, Num(1), Num(999)});
  EXPECT_EQ(t->step_type, 999) << "stored unchecked";
  Call("part_system_destroy", {Num(12345)});  // silent
  Call("part_system_destroy", {ps});
  EXPECT_EQ(Call("part_system_exists", {ps}).real(), 0);
}

TEST_F(ParticleBuiltinsTest, ParticlesAndEmitters) {
  const Val pt = Call("part_type_create");
  const Val ps = Call("part_system_create");
  Call("part_type_life", {pt, Num(1), Num(1)});
  // The system has no emitter yet, so direct creation makes one to hold the particles. That takes
  // slot 0, and the explicit creation below gets 1.
  Call("part_particles_create", {ps, Num(10), Num(10), pt, Num(10)});
  EXPECT_EQ(Count(ps), 10);
  EXPECT_EQ(Index(Call("part_emitter_create", {ps})), 1) << "creation made emitter 0";
  Call("part_system_update", {ps});
  EXPECT_EQ(Count(ps), 0) << "a life of one step";

  const Val em = Ref(kRefEmitter, 1);
  Call("part_emitter_region", {ps, em, Num(0), Num(10), Num(0), Num(10), Num(0), Num(0)});
  // The longer life keeps the burst's particles through the counts that follow; with the life of
  // one step set earlier, a single update would remove them.
  Call("part_type_life", {pt, Num(100), Num(100)});
  // ParticleEmitter_Burst itself treats a fraction as a chance of one more particle, so 2.9 passed
  // on whole would give 2 or 3. The built-in cuts it to 2 first, and the count is exact.
  Call("part_emitter_burst", {ps, em, pt, Num(2.9)});
  EXPECT_EQ(Count(ps), 2) << "the number is truncated before the burst";
  Call("part_emitter_stream", {ps, em, pt, Num(0.5)});
  // A stream number is cut in the same way: 0.5 is stored as 0.
  EXPECT_EQ(ParticleSystem_Get(Index(ps))->emitters[1]->number, 0);
  Call("part_emitter_enable", {ps, em, Bool(false)});
  EXPECT_EQ(Count(ps), 2) << "disabled emitters still count";
  Call("part_emitter_destroy", {ps, em});
  // The emitter still holds two particles, yet it stops existing for scripts at once; its record
  // stays in the list, which is why the check further down can read it.
  EXPECT_EQ(Call("part_emitter_exists", {ps, em}).real(), 0);
  Call("part_emitter_destroy", {ps, em});  // again: nothing
  Call("part_emitter_destroy", {ps, Num(77)});
  Call("part_emitter_enable", {ps, em, Bool(true)});
  EXPECT_FALSE(ParticleSystem_Get(Index(ps))->emitters[1]->enabled) << "a destroyed emitter's record";
  EXPECT_EQ(Call("part_emitter_exists", {Undef(), em}).real(), 0);
  // Destroying twice, an unknown index and an undefined system all passed without an error.
  EXPECT_TRUE(btest::g_Errors.empty()) << LastError();
}

TEST_F(ParticleBuiltinsTest, ReferenceAndArgumentErrors) {
  const Val pt = Call("part_type_create");
  const Val ps = Call("part_system_create");
  const Val em = Call("part_emitter_create", {ps});
  // Unit 2 is neither seconds (0) nor steps (1). The collecting handler returns, so the built-in
  // runs on after reporting.
  Call("part_emitter_delay", {ps, em, Num(1), Num(2), Num(2)});
  EXPECT_EQ(LastError(), "part_emitter_delay invalid argument 5 expecting a time source unit");
  // Errors returning: the delay is stored and counted in seconds.
  EXPECT_EQ(ParticleSystem_Get(Index(ps))->emitters[size_t(Index(em))]->delay_unit, 2);
  btest::g_Errors.clear();
  const Val none = Call("part_system_create", {Num(99)});
  // No system asset was loaded, so 99 names nothing. The result is index -1, and the table still
  // holds just the system made above.
  EXPECT_EQ(LastError(), "part_system_create particle system resource 99 does not exist");
  EXPECT_EQ(Index(none), -1);
  EXPECT_EQ(ParticleSystems().size(), 1u) << "nothing made";
  // Two reports come from one call: the reference check raises an error giving the table size as
  // its maximum, and the missing system is then logged to the console.
  Call("part_particles_create", {Num(5), Num(0), Num(0), pt, Num(1)});
  EXPECT_EQ(LastError(), "part_particles_create argument 1 invalid reference to (particle_system_instance) - "
                         "requested 5 max is 1");
  EXPECT_NE(console.text.find("part_particles_create :: particle system does not exist!"), std::string::npos);
  // Searches the whole list, because a call that carries on after a failed type check may raise
  // further errors, and the wanted text need not be the last.
  const auto raised = [](const std::string& text) {
    return std::find(btest::g_Errors.begin(), btest::g_Errors.end(), text) != btest::g_Errors.end();
  };
  Call("part_system_position", {pt, Num(1), Num(2)});
  EXPECT_TRUE(raised("part_system_position argument 1 incorrect type (particle_type) expecting a "
                         "particle_system_instance"));
  Call("part_type_shape", {Undef(), Num(1)});
  EXPECT_TRUE(raised("part_type_shape argument 1 incorrect type (undefined) expecting a particle_type"));
  Call("effect_create_layer", {Str("nolayer"), Num(0), Num(0), Num(0), Num(0), Num(0)});
  // The missing layer is reported twice, first by the built-in with the layer's name and then in
  // general terms, so the order of the last two texts is checked.
  EXPECT_EQ(btest::g_Errors[btest::g_Errors.size() - 2],
            "effect_create_layer invalid argument 1 layer name (nolayer) does not exist");
  EXPECT_EQ(LastError(), "Specified layer does not exist");
  EXPECT_EQ(ParticleSystems().size(), 1u) << "no effect system made";
}

TEST_F(ParticleBuiltinsTest, InformationStructs) {
  // Emitter assets A, B, C listed by one system asset.
  for (const char* name : {"A", "B", "C"}) {
    // The records and their names are allocated on the heap and handed to the asset tables. The
    // fixture's tear-down calls ParticleAssets_Free, so the test must not delete them itself.
    auto* e = new CParticleEmitter{};
    e->name = new char[2]{name[0], 0};
    e->exists = e->enabled = true;
    e->parttype = -1;
    ParticleEmitterAssets().push_back(e);
  }
  auto* a = new CParticleSystemAsset{};
  a->name = new char[4]{'p', 's', '1', 0};
  a->emitters = {0, 1, 2, 7};  // 7: no such emitter, skipped
  ParticleSystemAssets().push_back(a);
  const Val info = Call("particle_get_info", {Num(0)});
  const RValue* emitters = Member(info.v, "emitters");
  ASSERT_NE(emitters, nullptr);
  ASSERT_EQ(emitters->arr->length, 3);
  // The list runs backwards through the asset's emitters, but "ind" follows the position in the
  // list: C is asset 2, comes first and gets index 0.
  const char* order[3] = {"C", "B", "A"};
  for (int i = 0; i < 3; ++i) {
    const RValue& e = emitters->arr->items[i];
    EXPECT_EQ(std::string(RValue_GetStringText(Member(e, "name"))), order[i]);
    EXPECT_EQ(Member(e, "ind")->v64, int64_t((uint64_t(uint32_t(kRefEmitter)) << 32) | uint32_t(i)));
    EXPECT_EQ(RValue_GetKind(Member(e, "parttype")), uint32_t(VALUE_UNDEFINED)) << "type -1 names none";
    EXPECT_EQ(RValue_GetKind(Member(e, "enabled")), uint32_t(VALUE_BOOL));
  }
  // Key order of the top level, as the struct prints.
  const std::string text = info.text();
  // Each search starts where the previous key was found, so a key printed too early is missed.
  // After a failure the position stays put and the remaining keys are still tested.
  size_t at = 0;
  for (const char* key : {"name", "xorigin", "yorigin", "oldtonew", "global_space", "emitters"}) {
    const size_t found = text.find(std::string(key) + " :", at);
    EXPECT_NE(found, std::string::npos) << key << " in " << text;
    if (found != std::string::npos) at = found;
  }

  // A running system made by script, with a destroyed emitter still listed.
  const Val pt = Call("part_type_create");
  Call("part_type_color3", {pt, Num(0x112233), Num(0x445566), Num(0x778899)});
  const Val ps = Call("part_system_create");
  const Val em = Call("part_emitter_create", {ps});
  // Streaming ties the type to the emitter, which makes the information struct nest the type's own
  // struct under "parttype".
  Call("part_emitter_stream", {ps, em, pt, Num(1)});
  Call("part_emitter_create", {ps});
  Call("part_emitter_destroy", {ps, em});
  const Val running = Call("part_system_get_info", {ps});
  // A system made by script comes from no asset, so its name is empty.
  EXPECT_EQ(std::string(RValue_GetStringText(Member(running.v, "name"))), "");
  const RValue* list = Member(running.v, "emitters");
  ASSERT_EQ(list->arr->length, 2);
  const RValue* type = Member(list->arr->items[0], "parttype");
  ASSERT_EQ(RValue_GetKind(type), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(Member(*type, "color2")->val, double(0x445566));
  EXPECT_EQ(Member(*type, "ind")->v64, int64_t((uint64_t(uint32_t(kRefType)) << 32) | uint32_t(Index(pt))));
  EXPECT_EQ(Call("particle_get_info", {ps}).kind(), uint32_t(VALUE_OBJECT)) << "a system reference";

  EXPECT_EQ(Call("particle_exists", {Num(0)}).real(), 1);
  // Index 0 does exist as a particle asset, so the sprite reference with index 0 can fail on its
  // type alone. Num(1) is one past the single asset.
  for (const Val& v : {Num(-1), Num(1), Undef(), Ref(vm::kRefSprite, 0)}) {
    const Val r = Call("particle_exists", {v});
    EXPECT_EQ(r.kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(r.real(), 0);
  }
  EXPECT_TRUE(btest::g_Errors.empty()) << LastError();
}

TEST_F(ParticleBuiltinsTest, EffectsMakeTheirSystemsTypesAndParticles) {
  // The first effect makes both shared systems and the whole set of effect types, although this
  // call needs the upper system alone.
  Call("effect_create_above", {Num(0), Num(20), Num(30), Num(0), Num(0x00FF00)});
  EXPECT_EQ(EffectBelowSystem(), 0);
  EXPECT_EQ(EffectAboveSystem(), 1);
  EXPECT_EQ(ParticleSystem_Get(0)->depth, 50);
  EXPECT_EQ(ParticleSystem_Get(1)->depth, -15000);
  EXPECT_EQ(ParticleTypes().size(), 35u);
  EXPECT_EQ(Count(Ref(kRefSystem, 1)), 21);
  int coloured = 0, black = 0;
  // Sums over every emitter, since the effect may spread its types over several. The 21 particles
  // are 20 in the requested colour and one that stays black.
  for (const CParticleEmitter* e : ParticleSystem_Get(1)->emitters)
    for (int32_t i = 0; i < e->particle_count; ++i) (e->particles[i].color == 0x00FF00 ? coloured : black) += 1;
  EXPECT_EQ(coloured, 20);
  EXPECT_EQ(black, 1);
  // Sizes 1, 7 and -1 are the medium ring: each time the same settings, one particle.
  for (int size : {1, 7, -1}) {
    Call("effect_create_below", {Num(1), Num(0), Num(0), Num(size), Num(0)});
    EXPECT_FLOAT_EQ(ParticleType_Get(EffectTypes()[7])->size_xincr, 0.25f);
  }
  EXPECT_EQ(Count(Ref(kRefSystem, 0)), 3);
  // Kinds outside 0..11: nothing, silently.
  Call("effect_create_below", {Num(12), Num(0), Num(0), Num(1), Num(0)});
  Call("effect_create_below", {Num(-1), Num(0), Num(0), Num(1), Num(0)});
  EXPECT_EQ(Count(Ref(kRefSystem, 0)), 3);
  // Smoke scattered into the depth system; effect_clear leaves it alone.
  Call("effect_create_depth", {Num(100), Num(4), Num(50), Num(50), Num(0), Num(0)});
  // The depth effect creates its layer on demand and notes its system there, apart from the two
  // shared ones. This is why effect_clear does not reach it.
  CLayer* layer = Room_FindLayerByDepth(&room, 100, true);
  ASSERT_NE(layer, nullptr);
  ASSERT_GE(layer->effectSystem, 0);
  EXPECT_EQ(Count(Ref(kRefSystem, layer->effectSystem)), 6);
  Call("effect_clear");
  EXPECT_EQ(Count(Ref(kRefSystem, 0)) + Count(Ref(kRefSystem, 1)), 0);
  EXPECT_EQ(Count(Ref(kRefSystem, layer->effectSystem)), 6);
  // Rain without a room makes nothing.
  Room_Current() = nullptr;
  Call("effect_create_below", {Num(10), Num(0), Num(0), Num(2), Num(0)});
  EXPECT_EQ(Count(Ref(kRefSystem, 0)), 0);
  Room_Current() = &room;
  // The given x of -500 would put the drops left of the room if it were used; all nine must start
  // at 0 or beyond.
  Call("effect_create_below", {Num(10), Num(-500), Num(-500), Num(2), Num(0)});
  EXPECT_EQ(Count(Ref(kRefSystem, 0)), 9);
  for (const CParticleEmitter* e : ParticleSystem_Get(0)->emitters)
    for (int32_t i = 0; i < e->particle_count; ++i) EXPECT_GE(e->particles[i].x, 0) << "x is ignored";
  // Destroyed effect types are skipped, not remade.
  ParticleType_Destroy(EffectTypes()[7]);
  Call("effect_create_below", {Num(1), Num(0), Num(0), Num(1), Num(0)});
  EXPECT_EQ(ParticleType_Get(EffectTypes()[7]), nullptr);
  EXPECT_TRUE(btest::g_Errors.empty()) << LastError();
}

TEST_F(ParticleBuiltinsTest, EffectTimeScale) {
  EXPECT_EQ(EffectTimeScale(), 1.0f) << "no timing yet";
  Timing_SetFixedFrameRate(60);
  Game_State().fps = 60;
  // The scale is 30 divided by the game's fps: 30 / 60 = 0.5. With no fps set, as above, there is
  // nothing to divide by and it is 1.
  EXPECT_EQ(EffectTimeScale(), 0.5f);
  Call("effect_create_below", {Num(1), Num(0), Num(0), Num(1), Num(0)});
  const CParticleType* ring = ParticleType_Get(EffectTypes()[7]);
  EXPECT_EQ(ring->life_min, 26);
  EXPECT_EQ(ring->life_max, 30);
  // At half scale the ring grows half as much per step, 0.25 * 0.5 = 0.125, and its life in steps
  // is set to match.
  EXPECT_FLOAT_EQ(ring->size_xincr, 0.125f);
  Timing_SetFixedFrameRate(45);
  Game_State().fps = 31;
  // The measured fps counts here, not the fixed rate: 30 / 31, where the rate of 45 would give 30
  // / 45.
  EXPECT_FLOAT_EQ(EffectTimeScale(), 30.0f / 31.0f);
  Game_State().fps = 20;
  // 30 / 20 would be 1.5, but the scale is capped at 1, so a slow game does not get faster
  // effects.
  EXPECT_EQ(EffectTimeScale(), 1.0f);
}

}  // namespace
}  // namespace particle_test
