// The particle built-ins through the VM against the engine calls they make. Particles: a script
// calls part_particles_create(ps, x, y, pt, 100) 1,000 times (ps and pt references held in its
// arguments) against ParticleSystem_CreateParticles with the same arguments. Effects: 100 calls of
// effect_create_above(3, x, y, 2, c) (250 particles each) against Effect_Create. Target: each
// at most 1.2x its anchor. Particles are cleared outside the timing after every round.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_code.h"
#include "core/random.h"
#include "particle/particle.h"
#include "particle/particle_builtins.h"
#include "runner/builtin_groups.h"
#include "value/value.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/variables.h"
#include "vm/vm.h"

using namespace vm;

namespace {

constexpr int32_t kI = 100000;
// Variable ids with which PushVar reads argument0 and argument1 of the running script.
constexpr int16_t kArg0 = 2, kArg1 = 3;
constexpr int kCalls = 1000, kEffects = 100;

// Owns the bytecode and the records pointing into it. code points at buf and buf into words, so it
// must not be copied or moved.
struct Record {
  std::vector<uint32_t> words;
  VMBuffer buf;
  CCode code;
  Record(std::vector<uint32_t> w, uint32_t args) : words(std::move(w)) {
    buf.code = reinterpret_cast<const uint8_t*>(words.data());
    buf.length = int32_t(words.size() * 4);
    code.bytecode = &buf;
    code.argCount = args;
    code.localCount = 4;
    code.name = "bench";
  }
  ~Record() { VM_ReleaseBuffer(&buf); }
};

// Gives the function id that goes into a call instruction, or -1 if FunctionFind leaves id
// untouched. Each VM benchmark calls W() before building its loop, so BuiltinGroupsInit has
// already run when a name is looked up.
int32_t Id(const char* name) {
  int32_t id = -1;
  FunctionFind(name, &id);
  return id;
}

// One-time setup shared by the benchmarks: hooks and built-ins first, then an empty particle state
// with one system and one type. Equal life limits leave no spread in the particles' lifetimes.
struct World {
  int32_t ps = -1, pt = -1;
  World() {
    Variables_InstallHooks();
    BuiltinGroupsInit();
    Particle_DeleteAllTypesAndSystems();
    ps = ParticleSystem_Create(-1, true);
    pt = ParticleType_Create();
    ParticleType_Get(pt)->life_min = ParticleType_Get(pt)->life_max = 100;
  }
};

World& W() {
  static World w;
  return w;
}

// Packs a reference cell with the type in the upper 32 bits and the index in the lower 32. The
// index goes through uint32_t so that a negative one cannot sign-extend over the type. Type
// 0x4000004 with index 5 gives 0x0400000400000005.
RValue Ref(int32_t type, int32_t index) {
  RValue r{};
  r.v64 = int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(index));
  r.flags = 0;
  r.kind = VALUE_REF;
  return r;
}

// i = 0; while (i < n) { <call>; i = i + 1 }
template <typename Body>
std::vector<uint32_t> Loop(int n, Body body) {
  bench::Code c;
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Label("top");
  c.PushLocal(kI).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  // body runs once, while the code is being built, and emits the instructions that the script
  // repeats n times. It must leave exactly one value cell, the call's result, for the popz below;
  // otherwise the stack would drift with every pass.
  body(c);
  c.Op(OP_popz, VMT_Variable);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).Op(OP_ret, VMT_Variable);
  return c.Build();
}

void Run(Record& r, RValue* args) {
  RValue result{};
  RValue_SetUndefined(&result);
  // The argument count is fixed at 2, so args must point at two cells even for a script that reads
  // none.
  VMExec(&r.code, nullptr, nullptr, &result, nullptr, 2, args);
  RValue_Free(&result);
}

void BM_VM_PartParticlesCreate(benchmark::State& state) {
  World& w = W();
  // part_particles_create(argument0, 320, 240.5, argument1, 100)
  Record loop(Loop(kCalls,
                   [](bench::Code& c) {
                     // Arguments are pushed last to first: the count 100, the type, y, x, then the
                     // system.
                     c.PushI(100).Op(OP_conv, VMT_Int, VMT_Variable).PushVar(VMI_Argument, kArg1);
                     // The double 240.5 is 0x406E100000000000, written as two words with the low
                     // one first.
                     c.Op(OP_push, VMT_Double).Word(0).Word(0x406E1000).Op(OP_conv, VMT_Double, VMT_Variable);
                     c.PushI(320).Op(OP_conv, VMT_Int, VMT_Variable).PushVar(VMI_Argument, kArg0);
                     // The 5 is the number of arguments on the stack, and the word after the
                     // instruction is the function id.
                     c.Op(OP_call, VMT_Int, 0, 5).Word(uint32_t(Id("part_particles_create")));
                   }),
              2);
  RValue args[2] = {Ref(0x4000004, w.ps), Ref(0x4000010, w.pt)};
  for (auto _ : state) {
    Run(loop, args);
    state.PauseTiming();
    // Clearing outside the timing lets each round start from an empty system, so the particle
    // count does not grow from round to round.
    ParticleSystem_ClearParticles(w.ps);
    state.ResumeTiming();
  }
  // 1,000 calls of 100 particles make 100,000 items per iteration, counted the same way in the
  // anchor.
  state.SetItemsProcessed(state.iterations() * kCalls * 100);
}
BENCHMARK(BM_VM_PartParticlesCreate)->Unit(benchmark::kMillisecond);

void BM_Anchor_CreateParticles(benchmark::State& state) {
  World& w = W();
  for (auto _ : state) {
    // The same system, type, count and position as the script's call, though the count comes
    // before the position here.
    for (int i = 0; i < kCalls; ++i) ParticleSystem_CreateParticles(w.ps, w.pt, 100, 320.0f, 240.5f);
    state.PauseTiming();
    ParticleSystem_ClearParticles(w.ps);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCalls * 100);
}
BENCHMARK(BM_Anchor_CreateParticles)->Unit(benchmark::kMillisecond);

void BM_VM_EffectCreateAbove(benchmark::State& state) {
  W();
  // Called ahead of the loop so that any setup of the effect systems is not charged to the first
  // timed call.
  EffectSystems_Ensure();
  // effect_create_above(3, 320, 200, 2, c_white)
  Record loop(Loop(kEffects,
                   [](bench::Code& c) {
                     // Again last to first: colour, size 2, y 200, x 320, and finally the effect
                     // kind 3.
                     c.PushInt(0xFFFFFF).Op(OP_conv, VMT_Int, VMT_Variable).PushI(2).Op(OP_conv, VMT_Int, VMT_Variable);
                     c.PushI(200).Op(OP_conv, VMT_Int, VMT_Variable).PushI(320).Op(OP_conv, VMT_Int, VMT_Variable);
                     c.PushI(3).Op(OP_conv, VMT_Int, VMT_Variable);
                     c.Op(OP_call, VMT_Int, 0, 5).Word(uint32_t(Id("effect_create_above")));
                   }),
              2);
  RValue args[2]{};
  // This script reads no arguments; the two zeros only fill the cells that Run passes.
  RValue_SetReal(&args[0], 0);
  RValue_SetReal(&args[1], 0);
  for (auto _ : state) {
    Run(loop, args);
    state.PauseTiming();
    EffectSystems_Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEffects * 250);
}
BENCHMARK(BM_VM_EffectCreateAbove)->Unit(benchmark::kMillisecond);

void BM_Anchor_EffectCreate(benchmark::State& state) {
  W();
  EffectSystems_Ensure();
  for (auto _ : state) {
    // Takes the system explicitly, then kind, size, colour and position, matching the values in
    // the script above.
    for (int i = 0; i < kEffects; ++i) Effect_Create(EffectAboveSystem(), 3, 2, 0xFFFFFF, 320.0f, 200.0f);
    state.PauseTiming();
    EffectSystems_Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEffects * 250);
}
BENCHMARK(BM_Anchor_EffectCreate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
