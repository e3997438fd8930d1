// The sound built-ins' registration and the play requests they hand to the facade.
#include <gtest/gtest.h>

#include <chrono>
#include <cfloat>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "audio/frontend/sound_builtins.h"
#include "chunk_writers.h"
#include "support/sandbox_fixture.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/bytecode.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"
#include "vm/variables.h"
#include "support/temp_dir.h"

namespace {

RValue Real(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue Undef() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}
// The type goes in the upper 32 bits and the index in the lower. Casting the index to uint32_t
// first keeps a negative one from sign-extending over the type.
RValue SoundRef(int32_t index, int32_t type = vm::kRefSound) {
  RValue v;
  v.v64 = int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(index));
  v.flags = 0;
  v.kind = VALUE_REF;
  return v;
}

// Struct members by name go through the VM's name table, as in the runner, for the whole
// program: bus and effect prototypes made by earlier tests keep the ids they got.
struct VmNames : testing::Environment {
  void SetUp() override { vm::Variables_InstallHooks(); }
};
// Registration happens while statics are initialised, before any test runs. googletest owns and
// deletes the environment; the pointer exists only to give the call a place at namespace scope.
[[maybe_unused]] testing::Environment* const g_VmNames = testing::AddGlobalTestEnvironment(new VmNames);

// The error handler is a plain function pointer, so its lambda can capture nothing; the messages
// go to this function-local static instead.
std::vector<std::string>& Errors() {
  static std::vector<std::string> e;
  return e;
}

// Ids follow the order of registration. The entry added first takes id 0, so the sound functions
// must append at 1 to 117, which makes 118 in all.
TEST(SoundBuiltins, RegisteredInOrderWithTheirCounts) {
  vm::Builtin_Reset();
  vm::FunctionAdd("something_before", nullptr, 0);
  Function_Sound_Init();
  ASSERT_EQ(vm::Builtin_Count(), 118);
  struct Row {
    int32_t id;
    const char* name;
    int32_t count;
  };
  // A count of -1 marks calls of varying length, such as audio_play_sound, which is given from 3
  // to 8 arguments further down. The ids are spread over the table so that an entry added or
  // dropped in between shifts a later row.
  const Row rows[] = {{1, "audio_listener_position", 3},   {24, "audio_system", 0},
                      {25, "audio_play_sound", -1},        {26, "audio_play_sound_on", -1},
                      {27, "audio_play_sound_at", -1},     {28, "audio_play_sound_ext", 1},
                      {56, "audio_listener_set_orientation", 7}, {82, "audio_create_buffer_sound", 6},
                      {99, "audio_play_in_sync_group", 4}, {111, "audio_effect_create", -1},
                      {117, "db_to_lin", 1}};
  for (const Row& r : rows) {
    const vm::BuiltinFunction* f = vm::Builtin_Get(r.id);
    ASSERT_NE(f, nullptr) << r.name;
    EXPECT_STREQ(f->name, r.name);
    EXPECT_EQ(f->argCount, r.count) << r.name;
  }
  // Every name once: a repeated name would hide the later entry from look-ups.
  for (int32_t i = 1; i <= 117; ++i) {
    int32_t id = -1;
    ASSERT_TRUE(vm::FunctionFind(vm::Builtin_Get(i)->name, &id));
    EXPECT_EQ(id, i) << vm::Builtin_Get(i)->name;
  }
  // The table is global, so it is emptied again rather than left filled for whichever test runs
  // next.
  vm::Builtin_Reset();
}

// Collects runtime errors and brings the audio state back to its beginning after each test. Tests
// that need a running library call Start themselves; argument parsing also works without it.
class PlayRequests : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    Errors().clear();
    old_ = vm::RuntimeError_SetHandler([](const char* m) { Errors().push_back(m); });
  }
  void TearDown() override {
    // 1 is the state Start expects after Audio_Init. A test that never started has nothing to
    // quit, but still gets the reset below.
    if (Audio_State().state == 1) Audio_Quit();
    Audio_ResetForRelaunch();
    unsetenv("SDL_AUDIODRIVER");
    vm::RuntimeError_SetHandler(old_);
    SandboxTest::TearDown();
  }
  // Loads one group and one sound and then starts the library, so that sound 0 is valid. Groups,
  // sounds and data are loaded before Audio_Init.
  void Start() {
    // SDL knows no driver of this name, so no real device is opened and the tests need no sound
    // hardware. Audio_Init must still reach state 1.
    setenv("SDL_AUDIODRIVER", "nonexistent", 1);
    wave_ = tools::MakeWaveImage(4800);
    // An entry is a 4-byte length in native byte order followed by the wave image. Both vectors
    // are members, so the bytes handed to Audio_DataLoad stay in place until the test ends.
    entry_.resize(4 + wave_.size());
    const uint32_t n = uint32_t(wave_.size());
    std::memcpy(entry_.data(), &n, 4);
    std::memcpy(entry_.data() + 4, wave_.data(), wave_.size());
    const char* groups[] = {"audiogroup_default"};
    ASSERT_TRUE(Audio_GroupsLoad(groups, 1));
    AudioAssetDesc sound;
    sound.name = "snd";
    ASSERT_TRUE(Audio_SoundsLoad(&sound, 1));
    const uint8_t* data[] = {entry_.data()};
    ASSERT_TRUE(Audio_DataLoad(data, 1));
    Audio_Init();
    ASSERT_EQ(Audio_State().state, 1u);
    // Start-up output is dropped, so a test that compares console lines sees only its own.
    console.lines.clear();
  }
  std::vector<uint8_t> wave_, entry_;
  vm::RuntimeErrorHandler old_ = nullptr;
};

// After sound, priority and loop come gain, offset, pitch and listener mask. Left out, they are 1,
// -1, 1 and 1, as the row with 8 arguments shows.
TEST_F(PlayRequests, OptionalArgumentsAreLimitedAndReadOnlyInTheirRange) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::vector<RValue> args;
    double gain, offset, pitch;
    uint32_t mask;
  };
  // In the first row gain -3 rises to 0, offset -7 to 0 and pitch 0 to DBL_MIN, so pitch stays
  // above zero. NaN ends at the same lower limits, while infinity passes because there is no upper
  // one. Offset -1 is exempt, being the value of an offset not given. A mask of -1 sets all 32
  // bits.
  const Case cases[] = {
      {"limits", {Real(0), Real(0), Real(0), Real(-3), Real(-7), Real(0)}, 0, 0, DBL_MIN, 1},
      {"undefined keeps the field", {Real(0), Real(0), Real(0), Undef(), Real(2.5)}, 1, 2.5, 1, 1},
      {"offset -1 stays", {Real(0), Real(0), Real(0), Real(0.5), Real(-1), Real(2), Real(-1)}, 0.5, -1, 2, 0xFFFFFFFF},
      {"NaN", {Real(0), Real(0), Real(0), Real(nan), Real(nan), Real(nan)}, 0, 0, DBL_MIN, 1},
      {"infinity", {Real(0), Real(0), Real(0), Real(INFINITY), Real(-INFINITY), Real(INFINITY)}, INFINITY, 0, INFINITY, 1},
      {"8 arguments read none", {Real(0), Real(0), Real(0), Real(5), Real(5), Real(5), Real(5), Real(5)}, 1, -1, 1, 1},
  };
  for (const Case& c : cases) {
    // The cases are const and the call takes a mutable argument array, so each run works on a
    // copy.
    std::vector<RValue> args = c.args;
    AudioPlayDesc d;
    ASSERT_TRUE(AudioPlay_FromArgs(AudioPlayForm::Plain, int32_t(args.size()), args.data(), &d)) << c.what;
    // Kind 0 is a play with neither position nor emitter; 1 means a position and 2 an emitter.
    EXPECT_EQ(d.kind, 0u);
    EXPECT_EQ(d.gain, c.gain) << c.what;
    EXPECT_EQ(d.offset, c.offset) << c.what;
    EXPECT_EQ(d.pitch, c.pitch) << c.what;
    EXPECT_EQ(d.listenerMask, c.mask) << c.what;
  }
  EXPECT_TRUE(Errors().empty());
}

// A reference must carry the sound type as well as an index. The sprite reference has the same
// index 3, yet gives sound -1 and one error.
TEST_F(PlayRequests, SoundArgumentTakesSoundReferencesOnly) {
  std::vector<RValue> args = {SoundRef(3), Real(0), Real(0)};
  AudioPlayDesc d;
  ASSERT_TRUE(AudioPlay_FromArgs(AudioPlayForm::Plain, 3, args.data(), &d));
  EXPECT_EQ(d.soundId, 3);
  EXPECT_TRUE(Errors().empty());
  args[0] = SoundRef(3, vm::kRefSprite);
  // A wrong type is reported but parsing goes on and answers true. Only a short argument list
  // makes the call answer false.
  ASSERT_TRUE(AudioPlay_FromArgs(AudioPlayForm::Plain, 3, args.data(), &d));
  EXPECT_EQ(d.soundId, -1);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("argument 1 incorrect type"), std::string::npos) << Errors()[0];
  // Too few: the error, and no argument is read.
  Errors().clear();
  EXPECT_FALSE(AudioPlay_FromArgs(AudioPlayForm::At, 8, args.data(), &d));
  EXPECT_EQ(Errors(), std::vector<std::string>{"audio_play_sound_at requires at least 9 arguments"});
}

TEST_F(PlayRequests, PositionAndEmitterForms) {
  Start();
  // A new emitter gets mask 6, which differs from the default 1, so the source of the mask in the
  // request can be told apart.
  const int32_t e = Audio_EmitterCreate();
  ASSERT_GE(e, 0);
  Audio_EmitterSetListenerMask(e, 6);
  // The emitter comes first and moves everything else up by one place: optional arguments begin at
  // index 4 and the mask sits at index 7.
  std::vector<RValue> on = {Real(e), Real(0), Real(0), Real(0)};
  AudioPlayDesc d;
  ASSERT_TRUE(AudioPlay_FromArgs(AudioPlayForm::OnEmitter, 4, on.data(), &d));
  EXPECT_EQ(d.kind, 2u);
  EXPECT_EQ(d.emitter, e);
  EXPECT_EQ(d.listenerMask, 6u) << "the emitter's mask";
  // Three undefined values skip gain, offset and pitch to reach the mask at index 7.
  on.insert(on.end(), {Undef(), Undef(), Undef(), Real(2)});
  ASSERT_TRUE(AudioPlay_FromArgs(AudioPlayForm::OnEmitter, 8, on.data(), &d));
  EXPECT_EQ(d.listenerMask, 2u) << "the argument wins";

  // The order is sound, x, y, z, reference distance, maximum distance, falloff factor, loop,
  // priority. All the numbers differ except the loop flag and the sound, so most swapped fields
  // would show.
  std::vector<RValue> at = {Real(0), Real(1.5), Real(2), Real(3), Real(4), Real(5), Real(6), Real(1), Real(7)};
  ASSERT_TRUE(AudioPlay_FromArgs(AudioPlayForm::At, 9, at.data(), &d));
  EXPECT_EQ(d.kind, 1u);
  // Positions and falloffs are narrowed to float. These values are exact in float, so plain
  // equality holds.
  EXPECT_EQ(d.position[0], 1.5f);
  EXPECT_EQ(d.position[2], 3.0f);
  EXPECT_EQ(d.falloffRef, 4.0f);
  EXPECT_EQ(d.falloffMax, 5.0f);
  EXPECT_EQ(d.falloffFactor, 6.0f);
  EXPECT_EQ(d.loop, 1);
  EXPECT_EQ(d.priority, 7.0);

  // The struct form: "emitter" beats "position"; falloff members belong to the position struct.
  RValue params, position;
  vm::JS_NewObject(&params);
  vm::JS_NewObject(&position);
  position.obj->AddReal("x", 1);
  position.obj->AddReal("y", 2);
  position.obj->AddReal("z", 3);
  position.obj->AddReal("falloff_max", 50);
  params.obj->AddReal("sound", 0);
  params.obj->AddReal("falloff_max", 99);
  params.obj->AddObject("position", position.obj, kValueEnumerable | kValueWritable | kValueConfigurable);
  AudioPlay_FromStruct(params.obj, &d);
  EXPECT_EQ(d.kind, 1u);
  EXPECT_EQ(d.position[0], 1.0f);
  EXPECT_EQ(d.position[1], 2.0f);
  EXPECT_EQ(d.position[2], 3.0f);
  // Falloff members missing from the position struct become 0 for the reference distance and 1 for
  // the factor.
  EXPECT_EQ(d.falloffRef, 0.0f);
  EXPECT_EQ(d.falloffMax, 50.0f);
  EXPECT_EQ(d.falloffFactor, 1.0f);
  // The struct still holds "position", so this call sees both members at once.
  params.obj->AddReal("emitter", e);
  AudioPlay_FromStruct(params.obj, &d);
  EXPECT_EQ(d.kind, 2u);
  EXPECT_EQ(d.emitter, e);
  EXPECT_EQ(d.listenerMask, 6u);
  // The request came in holding x = 1 from the previous call, so 0 also shows that the old
  // contents are cleared before parsing.
  EXPECT_EQ(d.position[0], 0.0f) << "no position read";
  // A position that is no struct places nothing.
  RValue bare;
  vm::JS_NewObject(&bare);
  bare.obj->AddReal("position", 4);
  // The struct form applies the same lower limit to gain as the argument form: -2 becomes 0.
  bare.obj->AddReal("gain", -2);
  AudioPlay_FromStruct(bare.obj, &d);
  EXPECT_EQ(d.kind, 0u);
  EXPECT_EQ(d.gain, 0.0);
  EXPECT_TRUE(Errors().empty());
}

// Start is left out on purpose of the setup here. Parsing asks whether the emitter exists and
// gives the first warning, yet still answers true; playing then gives the second and returns -1.
// Comparing the whole console text fixes their order and rules out other output.
TEST_F(PlayRequests, NotStartedPlayOnWarnsTwice) {
  std::vector<RValue> on = {Real(0), Real(0), Real(0), Real(0)};
  AudioPlayDesc d;
  ASSERT_TRUE(AudioPlay_FromArgs(AudioPlayForm::OnEmitter, 4, on.data(), &d));
  EXPECT_EQ(Audio_SoundPlay(d), -1);
  EXPECT_EQ(console.lines,
            "Warning: Prevented call into an uninitialised rkal from Audio_EmitterExists\n"
            "Warning: Prevented call into an uninitialised rkal from Audio_SoundPlay\n");
}

// Reads or writes a bound property of a struct the way the VM does.
RValue PropGet(CScriptObject* o, const char* name, int32_t index = vm::kNoArrayIndex) {
  RValue cell, out;
  // This fetches the cell that stands for the property. Property_Get below then turns it into a
  // value, using the owner and the index.
  vm::JS_GetProperty(o, &cell, name);
  // Set beforehand, so that if the read writes nothing the caller gets undefined and not an
  // uninitialised value.
  RValue_SetUndefined(&out);
  vm::Property_Get(&out, &cell, o, index);
  return out;
}
// Without an index the assignment is aimed at the property as a whole, with one at a single
// element. The bus reports the two differently.
void PropSet(CScriptObject* o, const char* name, RValue value, int32_t index = vm::kNoArrayIndex) {
  RValue cell;
  vm::JS_GetProperty(o, &cell, name);
  vm::Property_Set(&cell, &value, o, index);
}
// Wraps the bare pointer in a value cell without going through any reference call.
RValue Obj(CScriptObject* o) {
  RValue v;
  v.obj = o;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  return v;
}

// Covers a bus as scripts see it: bad indexes, bad elements, the limits on gain and bypass, and
// one effect shared by two buses.
TEST_F(PlayRequests, AudioBusProperties) {
  Start();
  CAudioBus* bus = Audio_BusCreate();
  CAudioBus* other = Audio_BusCreate();
  ASSERT_NE(bus, nullptr);
  EXPECT_STREQ(bus->className, "AudioBus");
  ASSERT_NE(bus->prototype, nullptr);
  EXPECT_STREQ(bus->prototype->className, "AudioBusPrototype");

  // An index of 8 is one past the last slot. Reading and writing there report the same text, which
  // is why it is expected twice.
  const std::string badIndex = "Invalid index 8 for array of size 8.";
  PropGet(bus, "effects", 8);
  PropSet(bus, "effects", Undef(), 8);
  RValue empty;
  vm::JS_NewObject(&empty);
  // No index is passed, so this tries to replace the whole array and is refused.
  PropSet(bus, "effects", Undef());
  // A number, a struct that is no effect and, below, null are each refused. Only undefined empties
  // a slot, so null must not be treated as its equal.
  for (RValue wrong : {Real(5), empty}) PropSet(bus, "effects", wrong, 0);
  RValue null;
  null.v64 = 0;
  null.flags = 0;
  null.kind = VALUE_NULL;
  PropSet(bus, "effects", null, 0);
  const std::string badElement = "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.";
  EXPECT_EQ(Errors(), (std::vector<std::string>{badIndex, badIndex,
                                                "Cannot overwrite Struct.AudioBus.effects - access elements by index.",
                                                badElement, badElement, badElement}));
  Errors().clear();
  // Index -1 is handled unlike 8: the read gives undefined, the write does nothing, and neither
  // reports an error.
  RValue v = PropGet(bus, "effects", -1);
  EXPECT_EQ(RValue_GetKind(&v), VALUE_UNDEFINED);
  PropSet(bus, "effects", Undef(), -1);  // ignored
  EXPECT_TRUE(Errors().empty());

  struct GainCase {
    double written, read;
  };
  // Gain has a floor of 0, which NaN also falls to, but no ceiling at 1: 2.5 is kept.
  for (GainCase c : {GainCase{-1, 0}, GainCase{std::nan(""), 0}, GainCase{2.5, 2.5}}) {
    PropSet(bus, "gain", Real(c.written));
    v = PropGet(bus, "gain");
    EXPECT_EQ(v.val, c.read) << c.written;
  }
  // Any such number is turned into a boolean, so 0.7 reads back as true with 1.0 in the cell.
  PropSet(bus, "bypass", Real(0.7));
  v = PropGet(bus, "bypass");
  EXPECT_EQ(RValue_GetKind(&v), VALUE_BOOL);
  EXPECT_EQ(v.val, 1.0);

  // One effect on two buses: two library instances; emptying one slot frees only its own.
  CAudioEffectStruct* delay = Audio_EffectStructCreate(1, nullptr);
  ASSERT_NE(delay, nullptr);
  PropSet(bus, "effects", Obj(delay), 0);
  PropSet(other, "effects", Obj(delay), 0);
  ASSERT_EQ(delay->libraryEffects.size(), 2u);
  // Instances are listed in order of placement, so the second belongs to the other bus and must
  // survive when the first bus empties its slot.
  const int32_t kept = delay->libraryEffects[1];
  v = PropGet(bus, "effects", 0);
  EXPECT_EQ(v.obj, delay);
  PropSet(bus, "effects", Undef(), 0);
  EXPECT_EQ(delay->libraryEffects, std::vector<int32_t>{kept});
  // Read without an index, the property gives an array of all 8 slots, with the effect struct
  // itself in the first.
  v = PropGet(other, "effects");
  ASSERT_EQ(RValue_GetKind(&v), VALUE_ARRAY);
  EXPECT_EQ(v.arr->length, 8);
  EXPECT_EQ(v.arr->items[0].obj, delay);
  // googletest evaluates the streamed message only when the check fails, so Errors()[0] is never
  // read from an empty list.
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
}

TEST_F(PlayRequests, EffectStructParameters) {
  Start();
  CAudioEffectStruct* delay = Audio_EffectStructCreate(1, nullptr);
  ASSERT_NE(delay, nullptr);
  EXPECT_STREQ(delay->className, "DelayEffect");
  RValue v = PropGet(delay, "mix");
  // The default 0.35 has been through a float, and widened back to double it reads
  // 0.3499999940395355. The exact comparison pins that rounding, as it does for 0.1 below.
  EXPECT_EQ(v.val, 0.3499999940395355);
  v = PropGet(delay, "time");
  EXPECT_EQ(v.val, 0.20000000298023224);
  PropSet(delay, "mix", Real(0.1));
  v = PropGet(delay, "mix");
  EXPECT_EQ(v.val, 0.10000000149011612);
  v = PropGet(delay, "type");
  EXPECT_EQ(RValue_GetKind(&v), VALUE_INT32);
  EXPECT_EQ(v.v32, 1);
  // The type can be read but not assigned; the attempt gives an error.
  PropSet(delay, "type", Real(3));
  EXPECT_EQ(Errors(), std::vector<std::string>{"Unable to set property"});
  Errors().clear();

  CAudioEffectStruct* crusher = Audio_EffectStructCreate(0, nullptr);
  CAudioEffectStruct* hpf = Audio_EffectStructCreate(3, nullptr);
  struct Case {
    CAudioEffectStruct* effect;
    const char* name;
    double written, read;
  };
  // Factor and resolution drop their fraction and are then limited: 3.7 gives 3, 500 gives 100,
  // 20.9 gives 16. Cutoff stays within 10 and 21600, and a NaN q becomes 1. Infinite gain becomes
  // DBL_MAX, a value beyond the range of float, so gain is not narrowed as mix is.
  const Case cases[] = {{crusher, "factor", 3.7, 3},   {crusher, "factor", 500, 100},
                        {crusher, "resolution", 20.9, 16}, {hpf, "cutoff", 30000, 21600},
                        {hpf, "cutoff", 5, 10},         {hpf, "q", std::nan(""), 1},
                        {crusher, "gain", INFINITY, DBL_MAX}};
  for (const Case& c : cases) {
    PropSet(c.effect, c.name, Real(c.written));
    v = PropGet(c.effect, c.name);
    EXPECT_EQ(v.val, c.read) << c.name << " " << c.written;
  }
  // Parameters from a struct; unknown types make nothing.
  RValue params;
  vm::JS_NewObject(&params);
  params.obj->AddReal("mix", 0.5);
  // Members present in the struct replace the defaults one by one: mix is taken from it, while
  // time keeps its 0.2.
  CAudioEffectStruct* fromStruct = Audio_EffectStructCreate(1, params.obj);
  v = PropGet(fromStruct, "mix");
  EXPECT_EQ(v.val, 0.5);
  v = PropGet(fromStruct, "time");
  EXPECT_EQ(v.val, 0.20000000298023224);
  EXPECT_EQ(Audio_EffectStructCreate(12, nullptr), nullptr);
  EXPECT_EQ(Audio_EffectStructCreate(-1, nullptr), nullptr);
  EXPECT_TRUE(Errors().empty());
  // Zero amplitude has no finite level. The next line uses the amplitude rule, 10^(-6/20) =
  // 0.501187.
  EXPECT_EQ(Audio_LinToDb(0), -INFINITY);
  EXPECT_NEAR(Audio_DbToLin(-6), 0.501187, 1e-6);
}

// Band `name` of an EQ, then its parameter `param`.
double Band(CScriptObject* eq, const char* name, const char* param) {
  RValue band = PropGet(eq, name);
  // ASSERT macros need a function returning void, so a missing band is reported here and answered
  // with NaN, which equals nothing and fails the caller's comparison too.
  EXPECT_EQ(RValue_GetKind(&band), VALUE_OBJECT) << name;
  if (RValue_GetKind(&band) != VALUE_OBJECT) return std::nan("");
  RValue v = PropGet(band.obj, param);
  return v.val;
}

TEST_F(PlayRequests, EqBandsAndTheirDefaults) {
  Start();
  CAudioEffectStruct* eq = Audio_EffectStructCreate(10, nullptr);
  ASSERT_NE(eq, nullptr);
  EXPECT_STREQ(eq->className, "EQEffect");
  // With no parameter struct three bands do not start flat. As amplitudes, 12 dB is 10^(12/20) =
  // 3.98107, -24 dB is 0.0630957 and 18 dB is 7.94328.
  EXPECT_NEAR(Band(eq, "loshelf", "gain"), 3.98107, 1e-5);
  EXPECT_NEAR(Band(eq, "eq1", "gain"), 0.0630957, 1e-7);
  EXPECT_NEAR(Band(eq, "hishelf", "gain"), 7.94328, 1e-5);
  for (const char* b : {"eq2", "eq3", "eq4"}) EXPECT_EQ(Band(eq, b, "gain"), 1.0) << b;
  EXPECT_EQ(Band(eq, "eq3", "freq"), 2000);
  EXPECT_EQ(Band(eq, "locut", "cutoff"), 10);
  EXPECT_EQ(Band(eq, "locut", "q"), 1);
  EXPECT_EQ(Band(eq, "hicut", "cutoff"), 21600);
  EXPECT_EQ(Band(eq, "hicut", "q"), 1);

  RValue params, eq2;
  vm::JS_NewObject(&params);
  // An empty struct is not the same as none: the bands that start at 12, -24 and 18 dB without one
  // are flat here.
  CAudioEffectStruct* flat = Audio_EffectStructCreate(10, params.obj);
  for (const char* b : {"loshelf", "eq1", "hishelf", "eq2"}) EXPECT_EQ(Band(flat, b, "gain"), 1.0) << b;
  vm::JS_NewObject(&eq2);
  eq2.obj->AddReal("freq", 800);
  params.obj->AddObject("eq2", eq2.obj, kValueEnumerable | kValueWritable | kValueConfigurable);
  params.obj->AddReal("eq3", 5);  // not a struct: the EQ's defaults
  CAudioEffectStruct* custom = Audio_EffectStructCreate(10, params.obj);
  EXPECT_EQ(Band(custom, "eq2", "freq"), 800);
  EXPECT_EQ(Band(custom, "eq2", "q"), 1);
  // A band given its own struct falls back on the band's defaults, not the EQ's. With only freq
  // set, gain becomes 0.01 (-40 dB) rather than 1.
  EXPECT_NEAR(Band(custom, "eq2", "gain"), 0.01, 1e-9);
  EXPECT_EQ(Band(custom, "eq3", "freq"), 2000);
  EXPECT_TRUE(Errors().empty());
  // A band cannot be replaced by assignment, just like an effect's type.
  PropSet(eq, "eq1", Real(1));
  EXPECT_EQ(Errors(), std::vector<std::string>{"Unable to set property"});

  // Every placement runs the bands too; emptying the slot frees only the EQ's own instance.
  CAudioBus* bus = Audio_BusCreate();
  PropSet(bus, "effects", Obj(eq), 0);
  // The cast holds because type 10 creates a CAudioEQEffect.
  CAudioEffectStruct* band = static_cast<CAudioEQEffect*>(eq)->bands[2];
  EXPECT_EQ(eq->libraryEffects.size(), 1u);
  EXPECT_EQ(band->libraryEffects.size(), 1u);
  PropSet(bus, "effects", Undef(), 0);
  EXPECT_TRUE(eq->libraryEffects.empty());
  EXPECT_EQ(band->libraryEffects.size(), 1u);
}

// Through SDL's disk driver (in real time): audio_play_sound_at's position reaches the panner, x = 10 on the
// left only and x = -10 on the right only (the listener looks along +z with +y up).
std::vector<float> HeardAt(double x) {
  // mkdtemp writes the final name over the X characters, so it needs the string's own mutable
  // buffer.
  std::string dir = test_temp::Path("sound_at_XXXXXX");
  EXPECT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = std::string(dir) + "/out.raw";
  // The driver and its output file are read from the environment when the device opens, so both
  // must be set before Audio_Init. The fixture's TearDown clears the driver name.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  Audio_ResetForRelaunch();
  const char* groups[] = {"audiogroup_default"};
  EXPECT_TRUE(Audio_GroupsLoad(groups, 1));
  Audio_Init();
  Audio_Tick();  // the listener's orientation reaches the device's context
  // A constant non-zero level means that a zero in the output comes from panning and not from the
  // signal. The 48000 samples take 96000 bytes, the size passed below.
  std::vector<int16_t> constant(48000, 16384);
  int32_t sound = -1;
  EXPECT_EQ(RKAL_BufferSoundCreate(constant.data(), 1, 0, 48000, 0, 96000, 0, &sound), 0u);
  std::vector<RValue> at = {Real(sound), Real(x), Real(0), Real(0), Real(1), Real(100), Real(1), Real(1), Real(0)};
  AudioPlayDesc d;
  EXPECT_TRUE(AudioPlay_FromArgs(AudioPlayForm::At, 9, at.data(), &d));
  EXPECT_GE(Audio_SoundPlay(d), 400000);
  // The disk driver writes while this thread sleeps. The caller needs more than 4800 stereo frames
  // from this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The library is shut down before the file is opened, so nothing is still being written while it
  // is read.
  Audio_Quit();
  Audio_ResetForRelaunch();
  unsetenv("SDL_DISKAUDIOFILE");
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  rmdir(dir.c_str());
  // The file is raw 4-byte floats without a header. Copying the bytes avoids reading floats
  // through a misaligned pointer, and an incomplete last sample is dropped.
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

TEST_F(PlayRequests, PlayedAtAPositionIsHeardOnOneSide) {
  for (double x : {10.0, -10.0}) {
    SCOPED_TRACE(x);
    const std::vector<float> s = HeardAt(x);
    ASSERT_GT(s.size(), 2u * 4800u);
    size_t heard = 0;
    // Frames are interleaved, left then right. The far side must be exactly zero in each frame,
    // while the near side is only counted, as frames from before the sound starts are silent.
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      const float near = x > 0 ? s[i] : s[i + 1], far = x > 0 ? s[i + 1] : s[i];
      if (near != 0.0f) ++heard;
      ASSERT_EQ(far, 0.0f) << "frame " << i / 2;
    }
    EXPECT_GT(heard, 4000u);
  }
}

// A game started again in the same process: the library numbers its effects from the start, so
// an effect struct left from the first run must not reach the second run's effects.
TEST_F(PlayRequests, EffectsOfAnEarlierRunLeaveTheNewRunAlone) {
  Start();
  CAudioEffectStruct* old = Audio_EffectStructCreate(2, nullptr);
  AudioBus_SetEffect(Audio_State().mainBus, 0, old);
  ASSERT_EQ(old->libraryEffects.size(), 1u);
  const int32_t oldHandle = old->libraryEffects[0];
  Audio_Quit();
  Audio_ResetForRelaunch();
  Start();
  CAudioEffectStruct* fresh = Audio_EffectStructCreate(2, nullptr);
  AudioBus_SetEffect(Audio_State().mainBus, 0, fresh);
  ASSERT_EQ(fresh->libraryEffects, std::vector<int32_t>{oldHandle}) << "the same number again";
  // The old struct still lists a handle that now names the new run's effect. Setting a parameter
  // must drop that entry instead of passing the value on.
  old->SetParam(1, 0.25);
  EXPECT_TRUE(old->libraryEffects.empty());
  old->Free(false);
  // A result of 0 means the handle is still valid, so freeing the old struct did not release the
  // new run's effect.
  EXPECT_EQ(RKAL_EffectSetParameter(uint32_t(oldHandle), 1, 0.5), 0u) << "the new run's effect is still there";
  EXPECT_TRUE(Errors().empty());
}

// The collector keeps what a bus slot or an EQ holds: a bus held from the global object keeps its
// effect, and the EQ in it keeps its bands.
void FreshCollector() {
  // Roots are released before the collection, so what they held can go too. Only then is the
  // collector's state replaced by a default one.
  GC_ReleaseGlobals();
  GC_CollectAll();
  GC_ResetGenerations();
  GC_State() = GCState{};
  vm::StructRuntime_Reset();  // the shared prototypes went with the collector's roots
}

TEST(AudioStructMarking, BusSlotsAndEqBandsStayAlive) {
  FreshCollector();  // nothing left over from earlier tests
  // The global object alone is allocated in generation 4; the objects made after it start in
  // generation 0.
  GC_State().allocationGeneration = 4;
  CScriptObject* global = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  GC_State().allocationGeneration = 0;
  GC_SetGlobalObject(global, nullptr);
  GC_Enable(true);
  auto* bus = new CAudioBus;
  RValue cell = Obj(bus);
  // The bus hangs from the global object and the EQ from the bus, so the band is reached only
  // through two further steps of marking.
  global->SetVarById(100, &cell);
  CAudioEffectStruct* eq = AudioEffectStruct_Create(10, nullptr);
  AudioBus_SetEffect(bus, 3, eq);
  CAudioEffectStruct* band = static_cast<CAudioEQEffect*>(eq)->bands[7];
  // Slot numbers are read now, because the loose effect may not be touched once the collector has
  // run.
  const int32_t eqSlot = eq->slot, bandSlot = band->slot;
  CAudioEffectStruct* loose = AudioEffectStruct_Create(1, nullptr);
  const int32_t looseSlot = loose->slot;
  // Each round waits for the release to finish, so the slots are checked afterwards.
  for (int i = 0; i < 2; ++i) {
    GC_CollectAll();
    GC_WaitForRelease();
  }
  EXPECT_EQ(GC_SlotObject(eqSlot), eq);
  EXPECT_EQ(GC_SlotObject(bandSlot), band);
  // Reading the high cut's default cutoff shows that the band's contents survived, not just its
  // slot entry.
  EXPECT_EQ(band->params[1], 21600);
  // Only the pointers are compared; the loose effect is not dereferenced.
  EXPECT_NE(GC_SlotObject(looseSlot), loose) << "nothing holds it";
  FreshCollector();
}

}  // namespace
