// Effect layers: definitions from info texts and FEDS, instances and hosts with their parameters,
// the per-frame step, the temporary-surface pool and the filter pass on an offscreen device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "gfx/device/shader.h"
#include "room/effects.h"
#include "room/effects_internal.h"
#include "vm/builtins.h"
#include "vm/services.h"
#include "room/room.h"
#include "room/room_draw_fixture.h"
#include "shader_writer.h"
#include "value/gc.h"
#include "value/struct_members.h"
#include "vm/arrays.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

using room_draw_test::RoomDrawTest;

// The runner's text output, mirrored here.
struct Console : DebugSink {
  std::string text;
  // Appends to text, so a test can search everything printed since SetUp. One call keeps at most
  // 4095 characters; vsnprintf cuts off the rest.
  void Output(const char* format, ...) override {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
};

// Gives each test an empty definition map, instance ids counting from 0 and an empty console. The
// helpers build shaders, layers and surfaces that TearDown releases, so a test may stop at a
// failed ASSERT without cleaning up.
class EffectsTest : public RoomDrawTest {
 protected:
  void SetUp() override {
    RoomDrawTest::SetUp();
    vm::Variables_InstallHooks();
    // Shared prototypes of earlier tests may be gone with their collector state.
    vm::StructRuntime_Reset();
    // The manager's remembered prototype belongs to the struct state that was just reset, so both
    // are dropped together, here and in TearDown.
    EffectsManager_ForgetPrototype();
    GC_CreateKeepAliveRoot();
    EffectInfo_ClearMap();
    EffectInstance_SetIdCounter(0);
    console_.text.clear();
    LogConsole_SetMirrorSink(&console_);
  }
  void TearDown() override {
    // The sink points into this fixture, so it is taken out before anything else is torn down.
    LogConsole_SetMirrorSink(nullptr);
    // The layers must let go of their instances before the collection below, since an instance
    // held by a layer keeps its host alive.
    EffectLayers_ClearRoom(&room);
    TempSurface_FreeAll();
    for (int32_t s : surfaces_) Surface_Delete(s, true);
    Shader_FreeAll();
    GC_Collect(4);
    vm::StructRuntime_Reset();
    EffectsManager_ForgetPrototype();
    EffectInfo_ClearMap();
    RoomDrawTest::TearDown();
  }

  static EffectInfo* Define(const char* name, const char* text) { return EffectInfo_Register(name, text); }
  std::string Out() const { return console_.text; }

  // SHDR from filter shaders; the image stays with the test.
  void LoadShaders(const std::vector<tools::ShaderEntrySpec>& entries) {
    // The shader chunk is written first because the code below reads its length at byte 12 and its
    // data from byte 16 of the file.
    tools::DataFileWriter w;
    tools::WriteShdrChunk(w, entries);
    w.WriteStringChunk();
    tools::DataFileResult r = w.Finish();
    // A failed ASSERT in a helper returns from the helper only; the test that called it goes on.
    ASSERT_TRUE(r) << r.error;
    shaderImage_ = r.bytes;
    uint32_t length;
    std::memcpy(&length, shaderImage_.data() + 12, 4);
    std::string error;
    ASSERT_TRUE(Shader_LoadChunk(shaderImage_.data(), shaderImage_.size(), shaderImage_.data() + 16, length, &error))
        << error;
  }
  // A filter "fx" with the built-in uniforms and one float "amount" (time-modulated by `m`).
  void FilterWithAmount(float m = 0) {
    // The shader multiplies the colour by amount, so all three uniforms sit in one program and
    // WatchUniforms can read them from a single draw.
    LoadShaders({tools::FilterShaderEntry(
        "fx_shader", {"amount", "lc_vTime", "lc_pPreMultiplyAlpha"},
        "out_Colour = c * amount;")});
    const std::string info = R"({"name": "fx", "type": "filter", "parameters": [{"name": "amount", "type": "float",)"
                             R"( "elements": 1, "default": 0.5, "convertValueToTimeModulated": )" +
                             std::to_string(m) + "}]}";
    Define("fx", info.c_str());
  }
  // Remembers the handle so that TearDown deletes the surface, whichever way the test ends.
  int32_t Surface(int w, int h) {
    const int32_t s = Surface_Create(w, h, -1, 6);
    surfaces_.push_back(s);
    return s;
  }
  // Creates an instance of the type and puts it on the layer, then enters the layer in the room's
  // list of effect layers. Returns null and leaves the layer as it was when no instance can be
  // made, for example because the shader is missing.
  EffectInstance* OnLayer(CLayer* layer, const char* type) {
    EffectInstance* inst = EffectInstance_Create(EffectInfo_Map(), type);
    if (!inst) return nullptr;
    RValue v;
    v.obj = inst, v.flags = 0, v.kind = VALUE_OBJECT;
    Layer_SetEffect(layer, &v);
    Room_AddEffectLayerId(&room, uint32_t(layer->id));
    return inst;
  }
  // The filter's uniform floats as the last draw with its program saw them.
  static std::vector<float>& Seen() {
    // Static because the batch capture is a lambda without captures and can only reach data that
    // needs no object.
    static std::vector<float> v;
    return v;
  }
  // Installs a callback that copies the uniforms at each draw. Draws without a program or without
  // uniforms are ignored, so a plain copy after the filter pass does not wipe the filter's values.
  static void WatchUniforms() {
    Seen().clear();
    Graphics_SetBatchCapture([](int, GRTexture*, uint32_t, const void*, int) {
      const GRShader* s = Shader_CurrentDevice();
      if (!s || s->uniforms.empty()) return;
      Seen().clear();
      for (const UniformSlot& u : s->uniforms) {
        // Two floats are kept per uniform, whatever its size, so the uniform with handle h is
        // found at 2 * h and 2 * h + 1.
        float f[2];
        std::memcpy(f, u.data, 8);
        Seen().push_back(f[0]);
        Seen().push_back(f[1]);
      }
    });
  }
  // The uniform (first component) of the filter shader by name in Seen().
  static float SeenValue(const char* name, int component = 0) {
    // Looks only at shader 0, so the filter under test has to be the first entry of the loaded
    // chunk.
    const CShader* c = Shader_Get(0);
    const GRShader* s = c ? GRShader_Get(c->deviceShader) : nullptr;
    const int h = c ? Shader_GetUniformHandle(c, name) : -1;
    // NAN fails every comparison, so a missing shader, an unknown name or a draw that never came
    // shows up as a test failure and not as a plausible 0.
    if (!s || h < 0 || size_t(2 * h + 1) >= Seen().size()) return NAN;
    return Seen()[size_t(2 * h + component)];
  }
  // Runs "layer_begin" and "layer_end" of the layer as the Draw event would.
  static void DrawLayer(CLayer* layer) {
    // The last argument is the Draw subtype; the layer methods act only for 0.
    EffectLayers_LayerMethod(layer, "layer_begin", 0);
    EffectLayers_LayerMethod(layer, "layer_end", 0);
  }

  Console console_;
  std::vector<uint8_t> shaderImage_;
  std::vector<int32_t> surfaces_;
};

// ---- definitions ------------------------------------------------------------------------------------

TEST_F(EffectsTest, ParametersFromInfoTexts) {
  // One parameter per rule: a scalar default on one element, the same on four, a list shorter than
  // the element count, a sampler with options, options on a float, and limits on an array.
  const EffectInfo* d = Define("t", R"({"name": "t", "type": "filter", "parameters": [
      {"name": "a", "type": "float", "default": 0.5, "elements": 1},
      {"name": "b", "type": "float", "elements": 4, "default": 0.5},
      {"name": "c", "type": "float", "elements": 4, "defaults": [1, 2]},
      {"name": "s", "type": "sampler", "elements": 1, "options": "filter|repeat", "default": "spr"},
      {"name": "f", "type": "float", "elements": 1, "options": "repeat"},
      {"name": "k", "type": "int", "elements": 2, "arraysize": 3, "min": [1], "max": 9}]})");
  ASSERT_EQ(d->paramCount, 6);
  const EffectParam* p = d->params;
  EXPECT_STREQ(d->target, "t_shader");
  EXPECT_EQ(p[0].type, kEffectParamFloat);
  ASSERT_NE(p[0].defaults, nullptr);
  EXPECT_FLOAT_EQ(*static_cast<float*>(p[0].defaults), 0.5f);
  EXPECT_EQ(p[1].defaults, nullptr);  // a scalar "default" on four elements gives none
  ASSERT_NE(p[2].defaults, nullptr);
  const float* c = static_cast<float*>(p[2].defaults);
  // A list shorter than the element count is filled up with zeros: [1, 2] on four elements gives
  // 1, 2, 0, 0.
  EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{1, 2, 0, 0}));
  EXPECT_TRUE(p[3].repeat && p[3].filter);
  // A sampler's default is stored as an array of texts, so the pointer has to be followed once
  // more than for a float.
  EXPECT_STREQ(*static_cast<char**>(p[3].defaults), "spr");
  EXPECT_FALSE(p[4].repeat);  // options only for samplers
  // The value count is elements times array size: 2 * 3 = 6.
  EXPECT_EQ(EffectParam_ValueCount(&p[5]), 6);
  ASSERT_NE(p[5].minimum, nullptr);
  EXPECT_EQ(static_cast<int32_t*>(p[5].minimum)[0], 1);
  EXPECT_EQ(p[5].maximum, nullptr);  // a scalar "max" only fits one element
}

TEST_F(EffectsTest, MalformedParametersAreSkippedAndLaterOnesMoveUp) {
  // Three entries are refused: a bare number, a negative element count, and 100000 * 100000
  // values, which is 10^10 and does not fit 32 bits. The remaining one therefore becomes
  // params[0].
  const EffectInfo* d = Define("m", R"({"name": "m", "type": "filter", "parameters": [
      3, {"name": "neg", "type": "float", "elements": -1},
      {"name": "huge", "type": "float", "elements": 100000, "arraysize": 100000},
      {"name": "ok", "type": "float", "elements": 1, "default": "text"}]})");
  ASSERT_EQ(d->paramCount, 1);
  EXPECT_STREQ(d->params[0].name, "ok");
  EXPECT_FLOAT_EQ(*static_cast<float*>(d->params[0].defaults), 0.0f);  // a string is no number
  size_t n = 0;
  // The search restarts one character after each hit, so n counts every warning printed, one for
  // each refused entry.
  for (size_t at = 0; (at = Out().find("Malformed parameter in filter/effect m\n", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 3u) << Out();
}

TEST_F(EffectsTest, DefinitionsWithoutTextsOrWithBrokenOnes) {
  EffectInfoMap* map = EffectInfo_Map();
  const EffectInfo* e = EffectInfo_FindOrCreate(map, "effect_x");
  // Without an info text the type comes from the name's beginning. An effect uses the name itself
  // as target, while a filter adds "_shader".
  EXPECT_EQ(e->type, kEffectTypeEffect);
  EXPECT_STREQ(e->target, "effect_x");
  const EffectInfo* f = EffectInfo_FindOrCreate(map, "filter_x");
  EXPECT_EQ(f->type, kEffectTypeFilter);
  EXPECT_STREQ(f->target, "filter_x_shader");
  // A second lookup returns the same record, which is what lets instances share a definition by
  // pointer.
  EXPECT_EQ(EffectInfo_FindOrCreate(map, "filter_x"), f);

  // No "name": the key names it, so there is a shader name.
  EXPECT_STREQ(Define("keyed", R"({"type": "filter"})")->target, "keyed_shader");
  // Not JSON: the error, and the zeroed record stays registered.
  EXPECT_TRUE(errors.empty());
  const EffectInfo* bad = Define("bad", "{not json");
  ASSERT_EQ(errors.size(), 1u);
  // The message is checked only in part, since the rest of it depends on the JSON reader.
  EXPECT_NE(errors[0].find("JSON parse error"), std::string::npos);
  EXPECT_EQ(bad->target, nullptr);
  EXPECT_EQ(EffectInfo_FindOrCreate(map, "bad"), bad);
  EXPECT_EQ(EffectInstance_Create(map, "bad"), nullptr);
  // JSON that is not an object defines nothing more.
  EXPECT_EQ(Define("arr", "[1, 2]")->type, kEffectTypeNone);
}

TEST_F(EffectsTest, InfoGlobalIsReadOncePrinted) {
  // A global variable called like the effect with "_info" added supplies its text. It has to be
  // set before the first lookup, because the definition made then is kept.
  const int32_t slot = vm::Variable_GetOrAddSlot("glow_info");
  RValue text;
  InitValueString(&text, R"({"name": "glow", "type": "effect", "scriptname": "scr_glow"})");
  vm::Global_Object()->SetVarById(slot, &text);
  RValue_Free(&text);
  const EffectInfo* d = EffectInfo_FindOrCreate(EffectInfo_Map(), "glow");
  EXPECT_EQ(d->type, kEffectTypeEffect);
  EXPECT_STREQ(d->target, "scr_glow");
  EffectInfo_FindOrCreate(EffectInfo_Map(), "glow");
  const std::string line = "Info string found for filter/effect \"glow\":\n";
  // The first and last occurrence being the same means the line was printed at most once; the next
  // check rules out that it is absent, where both searches would return npos.
  EXPECT_EQ(Out().find(line), Out().rfind(line));
  EXPECT_NE(Out().find(line), std::string::npos) << Out();
}

TEST_F(EffectsTest, FedsChunkIsCheckedAgainstTheFile) {
  // One entry brings an info text and the other an empty one, so the intact file covers both ways
  // to a target before copies of it are damaged.
  tools::DataFileWriter w;
  tools::WriteFedsChunk(w, {{"one", R"({"name": "one", "type": "filter"})"}, {"bare", ""}});
  w.WriteStringChunk();
  tools::DataFileResult r = w.Finish();
  ASSERT_TRUE(r) << r.error;
  std::vector<uint8_t> image = r.bytes;
  uint32_t length;
  std::memcpy(&length, image.data() + 12, 4);
  const char* error = nullptr;
  ASSERT_TRUE(EffectInfo_LoadChunk(image.data(), image.size(), image.data() + 16, length, &error));
  EXPECT_STREQ((*EffectInfo_Map()->FindValue("one"))->target, "one_shader");
  EXPECT_STREQ((*EffectInfo_Map()->FindValue("bare"))->target, "bare_shader");  // no text: from its name

  uint32_t entry;
  // The chunk data holds the entry count at byte 4 and the first entry's offset at byte 8. Offsets
  // count from the start of the file, so entry can index the image directly.
  std::memcpy(&entry, image.data() + 16 + 8, 4);
  // The image size is the smallest offset that lies outside the file, so it tests the exact limit.
  const uint32_t outside = uint32_t(image.size());
  std::vector<uint8_t> broken = image;
  std::memcpy(broken.data() + entry, &outside, 4);  // the name past the end
  EXPECT_FALSE(EffectInfo_LoadChunk(broken.data(), broken.size(), broken.data() + 16, length, &error));
  // Each case starts from the intact image, so a refusal can only come from the one field changed.
  broken = image;
  std::memcpy(broken.data() + 16 + 8, &outside, 4);  // the entry past the end
  EXPECT_FALSE(EffectInfo_LoadChunk(broken.data(), broken.size(), broken.data() + 16, length, &error));
  // At four bytes an offset, 0x40000000 entries need 2^32 bytes, which would wrap to 0 in 32 bits.
  // The count has to be refused without trusting such a product.
  const uint32_t many = 0x40000000;
  broken = image;
  std::memcpy(broken.data() + 16 + 4, &many, 4);
  EXPECT_FALSE(EffectInfo_LoadChunk(broken.data(), broken.size(), broken.data() + 16, length, &error));
}

// ---- instances and parameters --------------------------------------------------------------------------

TEST_F(EffectsTest, LayersOfOneTypeShareDefinitionAndShader) {
  FilterWithAmount();
  CLayer* a = Layer(10);
  CLayer* b = Layer(20);
  // Zeroed memory leaves appliesToLayer at 0 for this layer; only the other one asks for the
  // single-layer mode.
  a->effectInfo = static_cast<LayerEffectInfo*>(std::calloc(1, sizeof(LayerEffectInfo)));
  a->effectInfo->typeName = MemoryManager::StrDup("fx");
  b->effectInfo = static_cast<LayerEffectInfo*>(std::calloc(1, sizeof(LayerEffectInfo)));
  b->effectInfo->typeName = MemoryManager::StrDup("fx");
  b->effectInfo->appliesToLayer = 1;
  // Turns each layer's type name into an instance and lists the layer in the room.
  EffectLayers_SetupRoom(EffectInfo_Map(), &room);
  EffectInstance* ia = EffectInstance_FromValue(&a->effectValue);
  EffectInstance* ib = EffectInstance_FromValue(&b->effectValue);
  ASSERT_TRUE(ia && ib);
  // Ids and hosts are separate for each layer, so parameters can differ, while the definition and
  // the shader are shared.
  EXPECT_NE(ia->id, ib->id);
  EXPECT_NE(ia->host, ib->host);
  EXPECT_EQ(ia->definition, ib->definition);
  EXPECT_EQ(static_cast<FilterHost*>(ia->host)->shader, static_cast<FilterHost*>(ib->host)->shader);
  EXPECT_EQ(room.effectLayerIds.size(), 2u);
  // Starts at -1 so that a member that was never set cannot pass for a value.
  int32_t single = -1;
  Struct_GetMemberIfSet_Int32(ib->host, "lcAffectsSingleLayerOnly", &single);
  EXPECT_EQ(single, 1);
  double amount = 0;
  EXPECT_TRUE(Value_AsNumber(Struct_GetMemberIfSet(ia->host, "amount"), &amount));
  EXPECT_DOUBLE_EQ(amount, 0.5);
  // The test allocated these records, so it deletes them itself and clears the pointers so that no
  // later teardown finds them.
  LayerEffectInfo_Delete(a->effectInfo), a->effectInfo = nullptr;
  LayerEffectInfo_Delete(b->effectInfo), b->effectInfo = nullptr;
}

TEST_F(EffectsTest, NamedFilterLayersAndMissingShaders) {
  // A layer without effect info can name a filter by its own name: "filter_blur" leads to the
  // definition "_filter_blur" and so to the shader "_filter_blur_shader".
  LoadShaders({tools::FilterShaderEntry("_filter_blur_shader", {}, "out_Colour = c;")});
  CLayer* named = Layer(10);
  named->name = MemoryManager::StrDup("filter_blur");
  CLayer* missing = Layer(20);
  missing->name = MemoryManager::StrDup("filter_none");
  EffectLayers_SetupRoom(EffectInfo_Map(), &room);
  EffectInstance* inst = EffectInstance_FromValue(&named->effectValue);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(static_cast<FilterHost*>(inst->host)->shader, Shader_Get(0));
  EXPECT_EQ(EffectInstance_FromValue(&missing->effectValue), nullptr);
  EXPECT_NE(EffectInfo_Map()->FindValue("_filter_none"), nullptr);  // the definition stays
  EXPECT_EQ(EffectInstance_GetParameters(inst), nullptr);         // no parameters: null
  RValue names;
  // The 7 is a marker: if the call wrote anything for a filter without parameters, the kind would
  // no longer be real.
  RValue_SetReal(&names, 7);
  EffectInstance_GetParameterNames(inst, &names);
  EXPECT_EQ(RValue_GetKind(&names), VALUE_REAL);  // left as it was
}

TEST_F(EffectsTest, IdsWrapToZero) {
  LoadShaders({tools::FilterShaderEntry("w_shader", {}, "out_Colour = c;")});
  // The counter is raised before it is used, so the first instance gets 2147483647. The next would
  // overflow a signed 32-bit number and gets 0 instead of a negative id.
  EffectInstance_SetIdCounter(2147483646);
  EffectInstance* a = EffectInstance_Create(EffectInfo_Map(), "w");
  EffectInstance* b = EffectInstance_Create(EffectInfo_Map(), "w");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, 2147483647);
  EXPECT_EQ(b->id, 0);
}

TEST_F(EffectsTest, ParameterValuesByType) {
  LoadShaders({tools::FilterShaderEntry("p_shader", {}, "out_Colour = c;")});
  const int32_t sprite = MakeSprite();
  Sprite_Data(sprite)->name = "spr_here";
  Define("p", R"({"name": "p", "type": "filter", "parameters": [
      {"name": "gone", "type": "sampler", "elements": 1, "default": "spr_missing"},
      {"name": "here", "type": "sampler", "elements": 1, "default": "spr_here"},
      {"name": "flags", "type": "bool", "elements": 3, "defaults": [true, false, 5]},
      {"name": "n", "type": "int", "elements": 1, "default": 7},
      {"name": "vec", "type": "float", "elements": 4}]})");
  EffectInstance* inst = EffectInstance_Create(EffectInfo_Map(), "p");
  ASSERT_NE(inst, nullptr);
  CScriptObject* h = inst->host;
  // No default: reading it adds it as undefined, on the host and in the parameter struct.
  const RValue* vec = EffectInstance_GetParameterSlot(inst, "vec");
  ASSERT_NE(vec, nullptr);
  EXPECT_EQ(RValue_GetKind(vec), VALUE_UNDEFINED);
  // The struct is requested after the slot was read, so it must show the new member too.
  CScriptObject* fresh = EffectInstance_GetParameters(inst);
  ASSERT_NE(fresh, nullptr);
  for (CScriptObject* o : {h, fresh}) {
    const RValue* member = Struct_GetMemberIfSet(o, "vec");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(RValue_GetKind(member), VALUE_UNDEFINED);
  }
  const RValue* gone = Struct_GetMemberIfSet(h, "gone");
  ASSERT_EQ(RValue_GetKind(gone), VALUE_INT32);
  // A sampler default is turned from a sprite name into the sprite's index when the instance is
  // made; an unknown name gives -1.
  EXPECT_EQ(gone->v32, -1);
  EXPECT_EQ(Struct_GetMemberIfSet(h, "here")->v32, Sprite_Find("spr_here"));
  RefArray* flags = Struct_GetMemberIfSet_Array(h, "flags");
  ASSERT_NE(flags, nullptr);
  ASSERT_EQ(flags->length, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(RValue_GetKind(&flags->items[k]), VALUE_INT32);
    // Bools are stored as the integers 0 and 1: true, false, 5 becomes 1, 0, 1.
    EXPECT_EQ(flags->items[k].v32, k == 1 ? 0 : 1);
  }
  // Setting by name: only the definition's names; no conversion until the upload.
  RValue text;
  InitValueString(&text, "0.25");
  // Returns 1 when the definition knows the name and the value was set, and 0 otherwise, without
  // adding a member to the host.
  EXPECT_EQ(EffectInstance_FindParameter(inst, "n", &text), 1);
  EXPECT_EQ(EffectInstance_FindParameter(inst, "other", &text), 0);
  RValue_Free(&text);
  // The parameter is declared int, yet the host holds the text just as it was given.
  EXPECT_STREQ(Struct_GetMemberIfSet_String(h, "n"), "0.25");
  EXPECT_EQ(Struct_GetMemberIfSet(h, "other"), nullptr);
  CScriptObject* params = EffectInstance_GetParameters(inst);
  ASSERT_NE(params, nullptr);
  EXPECT_STREQ(params->className, "EffectParameterObject");
  ASSERT_NE(params->prototype, nullptr);
  EXPECT_STREQ(params->prototype->className, "[[EffectParameterObject]]");
  EXPECT_NE(Struct_GetMemberIfSet_Method(params->prototype, "toString"), nullptr);
  EXPECT_STREQ(Struct_GetMemberIfSet_String(params, "n"), "0.25");
  // Resetting writes the definition's defaults over the host's values, so the text gives way to 7.
  EffectInstance_ResetParameters(inst);
  EXPECT_EQ(Struct_GetMemberIfSet(h, "n")->v32, 7);
  RValue names;
  RValue_SetUndefined(&names);
  EffectInstance_GetParameterNames(inst, &names);
  ASSERT_EQ(RValue_GetKind(&names), VALUE_ARRAY);
  // The list follows the definition's order and includes "vec", which has no default; index 3 is
  // the fourth parameter, "n".
  EXPECT_EQ(names.arr->length, 5);
  EXPECT_STREQ(RValue_GetStringText(&names.arr->items[3]), "n");
  RValue_Free(&names);
}

TEST_F(EffectsTest, HostLivesWhileALayerHoldsItsInstance) {
  LoadShaders({tools::FilterShaderEntry("g_shader", {}, "out_Colour = c;")});
  CLayer* layer = Layer(10);
  EffectInstance* inst = OnLayer(layer, "g");
  ASSERT_NE(inst, nullptr);
  // The slot number is read while the host is alive. After the collection the old pointer is only
  // compared, never followed.
  const int32_t hostSlot = inst->host->slot;
  CScriptObject* host = inst->host;
  GC_Collect(4);
  GC_Collect(4);
  EXPECT_EQ(GC_SlotObject(hostSlot), host);
  EXPECT_EQ(EffectInstance_FromValue(&layer->effectValue), inst);
  // Clearing the room drops the layer's hold on the instance, the only one left in this test.
  EffectLayers_ClearRoom(&room);
  GC_Collect(4);
  GC_Collect(4);
  // The slot may be empty or reused by then, so the check is only that the old host is no longer
  // in it.
  EXPECT_NE(GC_SlotObject(hostSlot), host);
}

// ---- per frame ------------------------------------------------------------------------------------------

TEST_F(EffectsTest, StepRunsOncePerInstanceAndOnlyWithARoom) {
  LoadShaders({tools::FilterShaderEntry("s_shader", {}, "out_Colour = c;")});
  CLayer* a = Layer(10);
  CLayer* b = Layer(20);
  EffectInstance* inst = OnLayer(a, "s");
  ASSERT_NE(inst, nullptr);
  RValue v;
  v.obj = inst, v.flags = 0, v.kind = VALUE_OBJECT;
  // Two listed layers now hold one instance, which a step per layer would advance twice.
  Layer_SetEffect(b, &v);
  Room_AddEffectLayerId(&room, uint32_t(b->id));
  a->effectEnabled = b->effectEnabled = 1;
  auto* host = static_cast<FilterHost*>(inst->host);
  const int32_t counter = EffectLayers_FrameCounter();
  EffectLayers_Step();
  // The instance notes the counter's value during the step, and the counter rises by one once per
  // step, not per layer.
  EXPECT_EQ(inst->lastStepFrame, counter);
  EXPECT_NE(host->startTime, -1);
  EXPECT_EQ(EffectLayers_FrameCounter(), counter + 1);
  // The step copies the requested state into the applied one on both layers, although the instance
  // itself runs once.
  EXPECT_TRUE(a->effectEnabledApplied && b->effectEnabledApplied);

  // Without a room: nothing steps and the pool does not age.
  Room_Current() = nullptr;
  // With a room, three steps would free this released surface. Here both the pool and the frame
  // counter must stay as they are.
  const int32_t s = TempSurface_Acquire(4, 4);
  TempSurface_Release(s);
  for (int k = 0; k < 3; ++k) EffectLayers_Step();
  EXPECT_EQ(EffectLayers_FrameCounter(), counter + 1);
  EXPECT_EQ(TempSurface_Count(), 1);
  // The fixture's own teardown works on the room, so it is made current again.
  Room_Current() = &room;
}

TEST_F(EffectsTest, TemporarySurfacesArePooledBySize) {
  const int32_t a = TempSurface_Acquire(16, 8);
  TempSurface_Release(a);
  EffectLayers_Step();
  EXPECT_EQ(TempSurface_Acquire(16, 8), a);  // released last frame, same size: the same surface
  const int32_t b = TempSurface_Acquire(16, 8);
  EXPECT_NE(b, a);  // in use
  TempSurface_Release(a);
  TempSurface_Release(b);
  // The second release of the same surface is the one that has to print the warning.
  TempSurface_Release(b);
  EXPECT_NE(Out().find("Warning: releasing temporary surface " + std::to_string(b) + " that is not in use"),
            std::string::npos);
  // A surface released before the first of these steps outlives two of them and goes in the third.
  // That margin is what lets a filter that runs every frame reuse its surface.
  EffectLayers_Step();
  EffectLayers_Step();
  EXPECT_TRUE(Surface_Exists(a));
  EffectLayers_Step();  // idle for two whole steps: freed by the next collection
  EXPECT_FALSE(Surface_Exists(a));
  EXPECT_FALSE(Surface_Exists(b));
  EXPECT_EQ(TempSurface_Count(), 0);
}

TEST_F(EffectsTest, TimeModulatedFloatsAndBuiltinUniforms) {
  // The sign of the value sets the direction: a negative one runs through the same period with a
  // negative result.
  for (float value : {0.5f, -0.5f}) {
    SCOPED_TRACE(value);
    // Everything is loaded afresh for each value and cleared at the end of the round, because
    // SeenValue reads shader 0 and the definition is registered under the same name.
    FilterWithAmount(2.0f);
    CLayer* layer = Layer(10);
    EffectInstance* inst = OnLayer(layer, "fx");
    ASSERT_NE(inst, nullptr);
    auto* host = static_cast<FilterHost*>(inst->host);
    RValue v;
    RValue_SetReal(&v, value);
    EffectInstance_FindParameter(inst, "amount", &v);
    const int32_t target = Surface(32, 16);
    ASSERT_TRUE(Surface_SetTarget(0, target, -1));
    WatchUniforms();
    // 4 s a period: at 1 s a quarter, at 5 s a quarter again.
    for (double t : {1.0, 5.0, 3.0}) {
      host->startTime = 0;
      // Elapsed time is in microseconds. Writing it directly gives an exact time without waiting
      // or stepping.
      host->elapsed = int64_t(t * 1000000);
      DrawLayer(layer);
      // At 5 s the remainder is 1, and 1 / 4 = 0.25; at 3 s it is 0.75. A negative value gives
      // -0.25 and -0.75.
      const double expected = std::fmod(t, 4.0) / 4.0 * (value > 0 ? 1 : -1);
      EXPECT_NEAR(SeenValue("amount"), expected, 1e-5) << t;
      // The time uniform is the plain number of seconds and is not folded into the period: at 5 s
      // it reads 5, while amount is back at a quarter.
      EXPECT_NEAR(SeenValue("lc_vTime"), t, 1e-5);
    }
    EXPECT_FLOAT_EQ(SeenValue("lc_pPreMultiplyAlpha"), 0.0f);  // full screen
    Surface_ResetTarget();
    EffectLayers_ClearRoom(&room);
    Shader_FreeAll();
    EffectInfo_ClearMap();
  }
}

TEST_F(EffectsTest, SingleLayerDrawsThroughItsOwnSurface) {
  FilterWithAmount();
  CLayer* layer = Layer(10);
  EffectInstance* inst = OnLayer(layer, "fx");
  ASSERT_NE(inst, nullptr);
  // Set on the host, where the draw code looks for it, and before layer_begin, which decides
  // whether to redirect the drawing.
  inst->host->AddInt("lcAffectsSingleLayerOnly", 1, 0);
  auto* host = static_cast<FilterHost*>(inst->host);
  const int32_t target = Surface(16, 16);
  ASSERT_TRUE(Surface_SetTarget(0, target, -1));
  // Target, stack depth and blend states are noted before layer_begin, so the checks after
  // layer_end cover the whole pair of calls.
  const int depth = Surface_StackDepth();
  const uint32_t blend[3] = {RenderStateManager::GetRenderState(6), RenderStateManager::GetRenderState(7),
                             RenderStateManager::GetRenderState(33)};
  WatchUniforms();
  EffectLayers_LayerMethod(layer, "layer_begin", 0);
  // layer_begin sends the layer's drawing to a temporary surface, which becomes the target until
  // layer_end draws it back and gives it up.
  ASSERT_NE(host->layerSurface, -1);
  EXPECT_EQ(Surface_GetTarget(0), host->layerSurface);
  EffectLayers_LayerMethod(layer, "layer_end", 0);
  EXPECT_EQ(host->layerSurface, -1);
  // The uniform tells the shader which mode it runs in: 1 for a layer drawn to its own surface, 0
  // for the full screen.
  EXPECT_FLOAT_EQ(SeenValue("lc_pPreMultiplyAlpha"), 1.0f);
  // Everything is back: target, blend states, shader.
  EXPECT_EQ(Surface_GetTarget(0), target);
  EXPECT_EQ(Surface_StackDepth(), depth);
  EXPECT_EQ(RenderStateManager::GetRenderState(6), blend[0]);
  EXPECT_EQ(RenderStateManager::GetRenderState(7), blend[1]);
  EXPECT_EQ(RenderStateManager::GetRenderState(33), blend[2]);
  EXPECT_EQ(Shader_Current(), nullptr);

  // Another frame of the running filter makes no surface.
  const int32_t pooled = TempSurface_Count();
  // A step before each draw ages the pool as a real frame does, so the equal count shows that the
  // surfaces are taken from it again.
  EffectLayers_Step();
  DrawLayer(layer);
  EffectLayers_Step();
  DrawLayer(layer);
  EXPECT_EQ(TempSurface_Count(), pooled);

  // Outside Draw subtype 0 nothing happens.
  EffectLayers_LayerMethod(layer, "layer_begin", 64);
  // A skipped layer_begin leaves no surface behind, so no layer_end is needed here.
  EXPECT_EQ(host->layerSurface, -1);
  Surface_ResetTarget();
}

// A global, because the error handler is a lambda without captures.
int g_ShaderFailures = 0;

TEST_F(EffectsTest, FailedShaderStillDrawsAndRestoresEverything) {
  tools::ShaderEntrySpec foreign = tools::FilterShaderEntry("bad_shader", {}, "out_Colour = c;");
  tools::ShaderBlobSpec p;
  p.code = "DXBC";  // built for another device
  foreign.pixel = tools::BuildShaderBlob(p);
  LoadShaders({foreign});
  g_ShaderFailures = 0;
  Shader_SetErrorHandler([](const char*, bool, const char*) { ++g_ShaderFailures; });
  CLayer* layer = Layer(10);
  ASSERT_NE(OnLayer(layer, "bad"), nullptr);
  const int32_t target = Surface(8, 8);
  ASSERT_TRUE(Surface_SetTarget(0, target, -1));
  // The depth, state stack and event type are noted first, since the failure happens in the middle
  // of a pass that has changed them.
  const int depth = Surface_StackDepth();
  const int states = RenderStateManager::State().stackCount;
  const int32_t eventType = vm::Event_State().type;
  // Throws away the draws recorded so far, so that the count below covers layer_end alone.
  Take();
  // No layer_begin is needed: in full-screen mode the filter pass runs entirely in layer_end.
  EffectLayers_LayerMethod(layer, "layer_end", 0);
  EXPECT_EQ(g_ShaderFailures, 1);
  EXPECT_GE(Take().size(), 2u);  // both draws happened
  EXPECT_EQ(Surface_StackDepth(), depth);
  EXPECT_EQ(Surface_GetTarget(0), target);
  EXPECT_EQ(RenderStateManager::State().stackCount, states);
  EXPECT_EQ(vm::Event_State().type, eventType);  // the event state is put back too
  // Removed here because the handler is global and would go on counting failures of later tests.
  Shader_SetErrorHandler(nullptr);
  Surface_ResetTarget();
}

TEST_F(EffectsTest, SharedInstanceAppliesAtEachLayer) {
  FilterWithAmount();
  CLayer* a = Layer(10);
  CLayer* b = Layer(20);
  EffectInstance* inst = OnLayer(a, "fx");
  ASSERT_NE(inst, nullptr);
  RValue v;
  v.obj = inst, v.flags = 0, v.kind = VALUE_OBJECT;
  // The layer is not entered in the room's list; DrawLayer is handed the layer itself and does not
  // need it.
  Layer_SetEffect(b, &v);
  const int32_t target = Surface(8, 8);
  ASSERT_TRUE(Surface_SetTarget(0, target, -1));
  Take();
  DrawLayer(a);
  // The number of draws for one layer is the measure for the comparison below, so the test does
  // not depend on how many a pass takes.
  const size_t once = Take().size();
  // There is no step between the two layers, so an instance must not skip its second draw in a
  // frame, unlike its step, which runs once.
  DrawLayer(a);
  DrawLayer(b);
  EXPECT_EQ(Take().size(), 2 * once);
  EXPECT_GE(once, 2u);  // into the temporary surface, and the copy back
  Surface_ResetTarget();
}

}  // namespace

// ---- the fx_* and layer_*_fx built-ins ----------------------------------------------------------------

namespace resource {
vm::BuiltinFn FxBuiltin(const char* name);
}

namespace {

// Calls a built-in by name as a script would, with null for self and other. It owns its arguments
// and frees them after the call; the result lives as long as the FxCall, so an object read from it
// needs the call kept in a variable.
struct FxCall {
  RValue result;
  explicit FxCall(const char* name, std::vector<RValue> args) {
    RValue_SetUndefined(&result);
    resource::FxBuiltin(name)(result, nullptr, nullptr, int32_t(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
  }
  ~FxCall() { RValue_Free(&result); }
  // A result that is not a number gives NAN, which equals nothing, so a wrong kind fails the
  // comparison.
  double num() const {
    double d = NAN;
    Value_AsNumber(&result, &d);
    return d;
  }
};
RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue Str(const char* s) {
  RValue v;
  InitValueString(&v, s);
  return v;
}
// The source is filled in by hand and owns nothing. Assigning it makes a proper value, which
// FxCall can free without taking a hold away from the caller.
RValue Obj(CScriptObject* o) {
  RValue v;
  RValue_SetUndefined(&v);
  RValue src;
  src.obj = o, src.flags = 0, src.kind = VALUE_OBJECT;
  RValue_Assign(&v, &src);
  return v;
}

TEST_F(EffectsTest, FxBuiltinsReadAndWriteParameters) {
  FilterWithAmount();
  LoadShaders({tools::FilterShaderEntry("fx_shader", {"amount"}, "out_Colour = c;"),
               tools::FilterShaderEntry("bare_shader", {}, "out_Colour = c;")});
  FxCall made("fx_create", {Str("fx")});
  ASSERT_EQ(RValue_GetKind(&made.result), VALUE_OBJECT);
  CScriptObject* fx = made.result.obj;
  // Several numbers after the name are stored together as an array. The parameter is declared with
  // one element, but all four values come back unchanged, since the count is not checked when
  // setting.
  EXPECT_EQ(FxCall("fx_set_parameter", {Obj(fx), Str("amount"), Num(1), Num(0), Num(0), Num(1)}).num(), -1);
  {
    FxCall got("fx_get_parameter", {Obj(fx), Str("amount")});
    ASSERT_EQ(RValue_GetKind(&got.result), VALUE_ARRAY);
    std::vector<double> items;
    for (int32_t k = 0; k < got.result.arr->length; ++k) items.push_back(got.result.arr->items[k].val);
    EXPECT_EQ(items, (std::vector<double>{1, 0, 0, 1}));
  }
  EXPECT_EQ(FxCall("fx_get_parameter", {Obj(fx), Str("Amount")}).num(), -1);  // names match exactly
  EXPECT_EQ(FxCall("fx_get_single_layer", {Obj(fx)}).num(), 0);
  FxCall("fx_set_single_layer", {Obj(fx), Num(1)});
  EXPECT_EQ(FxCall("fx_get_single_layer", {Obj(fx)}).num(), 1);
  FxCall bare("fx_create", {Str("bare")});
  ASSERT_EQ(RValue_GetKind(&bare.result), VALUE_OBJECT);
  // A filter without parameters answers -1 where others return a struct.
  EXPECT_EQ(FxCall("fx_get_parameters", {Obj(bare.result.obj)}).num(), -1);  // no parameters: no struct
  {
    FxCall name("fx_get_name", {Obj(bare.result.obj)});
    EXPECT_STREQ(RValue_GetStringText(&name.result), "bare");
  }
  EXPECT_TRUE(errors.empty());
  // A number in place of an effect raises a script error; the check before it makes sure that none
  // of the earlier calls did.
  FxCall("fx_get_name", {Num(3)});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("fx_get_name() - parameter should be an FX object"), std::string::npos);
}

TEST_F(EffectsTest, FxBuiltinsOnLayers) {
  LoadShaders({tools::FilterShaderEntry("l_shader", {}, "out_Colour = c;")});
  CLayer* layers[3] = {Layer(10), Layer(20), Layer(30)};
  FxCall made("fx_create", {Str("l")});
  ASSERT_EQ(RValue_GetKind(&made.result), VALUE_OBJECT);
  for (CLayer* l : layers) FxCall("layer_set_fx", {Num(l->id), Obj(made.result.obj)});
  // Setting the effect again on a listed layer must not enter its id twice.
  FxCall("layer_set_fx", {Num(layers[0]->id), Obj(made.result.obj)});
  EXPECT_EQ(room.effectLayerIds, (std::vector<uint32_t>{uint32_t(layers[0]->id), uint32_t(layers[1]->id),
                                                        uint32_t(layers[2]->id)}));
  // From ids 0, 1, 2 the list becomes 0, 2, and its order is no promise for longer lists, since
  // the last entry fills the gap.
  FxCall("layer_clear_fx", {Num(layers[1]->id)});  // the last takes the middle's place
  EXPECT_EQ(room.effectLayerIds, (std::vector<uint32_t>{uint32_t(layers[0]->id), uint32_t(layers[2]->id)}));
  // A layer without an effect answers -1, while the other layers keep the shared instance.
  EXPECT_EQ(FxCall("layer_get_fx", {Num(layers[1]->id)}).num(), -1);
  {
    FxCall got("layer_get_fx", {Num(layers[2]->id)});
    EXPECT_EQ(got.result.obj, made.result.obj);
  }
  // An unknown layer reports 1, so a script cannot tell it from a layer whose effect is on.
  EXPECT_EQ(FxCall("layer_fx_is_enabled", {Num(987654)}).num(), 1);  // no such layer
  FxCall("layer_enable_fx", {Num(layers[0]->id), Num(0)});
  EXPECT_EQ(FxCall("layer_fx_is_enabled", {Num(layers[0]->id)}).num(), 0);
}

}  // namespace
