// Run-time set-up and teardown of layer elements (tile batches, particle systems, sequences,
// instances), element destruction, the audio calls of a sequence's teardown, and layer scripts.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "core/log_console.h"
#include "instance/instance_fixture.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "particle/particle.h"
#include "core/memory_manager.h"
#include "room/layer_pools.h"
#include "value/gc.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "sequence/sequence.h"
#include "vm/args.h"

namespace {

// Runs layer elements through set-up, teardown and destruction against a real room, checking what
// each kind creates, gives back or merely unlinks. Adding an element with a true last argument
// performs its set-up at once and marks it ready; teardown clears that mark and undoes the work.
// The fixture makes its own room the current one and captures console text, while script and
// element errors are read from the errors list. Sequence tests also share the global instance
// table and the room's list of sequence element ids, so the fixture empties them between tests.
class Capture : public DebugSink {
 public:
  void Output(const char* format, ...) override {
    // Text beyond 511 characters is cut off. Calls append, so a test clears the string before the
    // output it wants to compare.
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
  std::string text;
};

class LayerRuntimeTest : public InstanceTest {
 protected:
  CRoom room;
  Capture console;

  void SetUp() override {
    InstanceTest::SetUp();
    Room_Init(&room);
    Room_Current() = &room;
    // Id counters are global; resetting them keeps ids independent of the tests that ran before.
    Layer_SetIdCounters(0, 0, 0);
    LogConsole_SetMirrorSink(&console);
    Particle_InstallRoomHooks();
  }
  void TearDown() override {
    LogConsole_SetMirrorSink(nullptr);
    // The room is cleared while it is still current and the particle hooks are still installed, so
    // elements left on its layers can be torn down normally.
    Room_Clear(&room);
    Room_FreeParkedLayers();
    RoomSeam_Forget(&room);
    Room_Current() = nullptr;
    // Some sequences are registered directly, with no element to remove them, so they are
    // unregistered here before the table is replaced.
    for (CSequenceInstance*& s : SequenceInstanceTable().slots)
      if (s) SequenceInstance_Unregister(s);
    SequenceInstanceTable() = SequenceInstanceTableState{};
    Particle_DeleteAllTypesAndSystems();
    ParticleAssets_Free();
    Layer_ParticleHooks() = LayerParticleHooks{};
    SequenceTable_Free();
    Layer_ScriptInstance() = nullptr;
    RoomSeam_Reset();
    InstanceTest::TearDown();
  }
  CLayer* NewLayer(int32_t kind = kLayerKindRoom) { return Room_CreateLayer(&room, 0, "L", kind); }
  // Looks the element up by instance id in the room's map and gives -1 when the instance is on no
  // layer.
  int32_t ElementIdOf(CInstance* i) {
    auto* e = static_cast<CLayerElement*>(IntHashMap_Find(&Room_Layers(&room)->instanceMap, i->id));
    return e ? e->id : -1;
  }
};

TEST_F(LayerRuntimeTest, TileBatchesGetBlocksOf32AndGiveThemBack) {
  CLayer* layer = NewLayer();
  // 33 is one more than a block holds, giving blocks of 32 and 1; 0 must give no block at all and
  // still count as ready.
  for (int32_t n : {33, 0}) {
    // The vector has its full size from the start, so the pointers collected below stay valid.
    std::vector<LegacyTileRecord> recs(static_cast<size_t>(n));
    std::vector<const LegacyTileRecord*> ptrs;
    for (int32_t i = 0; i < n; ++i) {
      recs[size_t(i)] = LegacyTileRecord{i, 2 * i, 1, 0, 0, 16, 16, 3, 4, 1, 1, 0x80FFFFFFu};
      ptrs.push_back(&recs[size_t(i)]);
    }
    auto* tb = LayerElement_AllocTileBatch();
    tb->tiles = TileBatch_MakeSource(ptrs.data(), n);
    const int32_t freeBefore = LayerPools_Stats(11).freeCount;
    Room_AddElementToLayer(&room, layer, tb, true);
    EXPECT_EQ(tb->runtimeReady, 1);
    EXPECT_EQ(tb->tileCount, n);
    if (n == 33) {
      ASSERT_EQ(tb->blocks.count, 2);
      EXPECT_EQ(tb->blocks.head->used, 32u);
      EXPECT_EQ(tb->blocks.tail->used, 1u);
      // Entry 0 of the second block is record 32, hence x = 32 and y = 2 * 32 = 64. Its alpha is
      // the top byte of the colour, 0x80, so 128 / 255.
      const TileBatchEntry& last = tb->blocks.tail->entries[0];
      EXPECT_EQ(last.x, 32.0f);
      EXPECT_EQ(last.y, 64.0f);
      EXPECT_EQ(last.extra0, 3.0f);
      EXPECT_NEAR(last.alpha, 128 / 255.0f, 1e-6);
      EXPECT_EQ(last.visible, 1u);
    } else {
      EXPECT_EQ(tb->blocks.count, 0);
    }
    // Teardown runs by itself first, so the emptied list and the pool count can be checked while
    // the element still exists.
    Element_TeardownRuntime(&room, tb);
    EXPECT_EQ(tb->blocks.count, 0);
    EXPECT_EQ(LayerPools_Stats(11).freeCount, freeBefore);  // every block back in the pool
    Room_RemoveElement(&room, tb->id, false, false);
  }
}

TEST_F(LayerRuntimeTest, ParticleSystemElementsFromAssets) {
  ParticleSystemAssets() = {new CParticleSystemAsset{nullptr, 0, 0, 0, 0, 0, {}}};
  CLayer* layer = NewLayer();
  auto* ps = LayerElement_AllocParticleSystem();
  ps->asset = 0;
  auto* none = LayerElement_AllocParticleSystem();
  // Asset -1 names no asset: the element becomes ready without a system, and its system index
  // stays -1.
  none->asset = -1;
  Room_AddElementToLayer(&room, layer, ps, true);
  Room_AddElementToLayer(&room, layer, none, true);
  EXPECT_EQ(ps->system, 0);
  EXPECT_EQ(ps->runtimeReady, 1);
  ASSERT_NE(ParticleSystem_Get(0), nullptr);
  EXPECT_EQ(ParticleSystem_Get(0)->element_id, ps->id);
  EXPECT_TRUE(ParticleSystem_Get(0)->destroy_on_room_end);
  EXPECT_EQ(none->system, -1);
  EXPECT_EQ(none->runtimeReady, 1);
  // The element takes its system with it.
  Room_RemoveElement(&room, ps->id, false, false);
  EXPECT_EQ(ParticleSystem_Get(0), nullptr);
}

TEST_F(LayerRuntimeTest, SequenceInstancesTakeTheFirstFreeSlotOfADoublingTable) {
  // Four sequences fill the table's four slots, so the element's own sequence forces growth to
  // eight and lands in slot 4.
  for (int i = 0; i < 4; ++i) SequenceInstance_Register(new CSequenceInstance);
  ASSERT_EQ(SequenceInstanceTable().slots.size(), 4u);
  CLayer* layer = NewLayer();
  auto* e = LayerElement_AllocSequence();
  Room_AddElementToLayer(&room, layer, e, true);
  EXPECT_EQ(SequenceInstanceTable().slots.size(), 8u);
  EXPECT_EQ(e->instanceIndex, 4);
  EXPECT_EQ(SequenceInstanceTable().count, 5);
  EXPECT_EQ(e->runtimeReady, 1);
  EXPECT_EQ(room.sequenceElementIds, (std::vector<int32_t>{e->id}));
}

TEST_F(LayerRuntimeTest, SequenceTeardownDestroysWhatItMadeAndUnlinksTheRest) {
  Object_Define(0, "obj");
  CLayer* layer = NewLayer();
  std::vector<CLayerSequenceElement*> seqs;
  for (int i = 0; i < 3; ++i) {
    auto* e = LayerElement_AllocSequence();
    Room_AddElementToLayer(&room, layer, e, true);
    seqs.push_back(e);
  }
  // The list is written out in a known order because the check after teardown depends on it.
  room.sequenceElementIds = {seqs[0]->id, seqs[1]->id, seqs[2]->id};
  CSequenceInstance* inst = SequenceInstance_Get(seqs[0]->instanceIndex);
  ASSERT_NE(inst, nullptr);
  CInstance* spawnedA = Make(100001, 0);
  CInstance* spawnedB = Make(100002, 0);
  CInstance* driven = Make(100003, 0);
  for (CInstance* i : {spawnedA, spawnedB, driven}) {
    i->SetSequenceInstance(inst);
    i->iflags |= kInstInSequence | 0x800000u;
  }
  // Three key paths: two instances the sequence made, one it was given.
  const int32_t ids[3] = {100001, 100002, 100003};
  for (int k = 0; k < 3; ++k)
    inst->trackInstances[SequenceEvalPath{{&ids[k]}}] = SequenceTrackInstance{nullptr, -1, ids[k], uint8_t(k < 2)};
  Element_TeardownRuntime(&room, seqs[0]);
  // The last id moves into the gap instead of the rest shifting down, so the order of this list is
  // not kept.
  EXPECT_EQ(room.sequenceElementIds, (std::vector<int32_t>{seqs[2]->id, seqs[1]->id}));
  EXPECT_TRUE(spawnedA->iflags & kInstDeleted);
  EXPECT_TRUE(spawnedB->iflags & kInstDeleted);
  EXPECT_FALSE(driven->iflags & kInstDeleted);
  EXPECT_EQ(driven->SequenceInstance(), nullptr);
  // The surviving instance must lose its sequence pointer and both flags, or it would go on
  // looking as if a sequence drove it.
  EXPECT_FALSE(driven->iflags & (kInstInSequence | 0x800000u));
  EXPECT_EQ(SequenceInstanceTable().count, 2);
  EXPECT_EQ(seqs[0]->runtimeReady, 0);
  // A second teardown does nothing: runtimeReady is clear.
  Element_TeardownRuntime(&room, seqs[0]);
  EXPECT_EQ(SequenceInstanceTable().count, 2);
}

TEST_F(LayerRuntimeTest, SequenceAudioIsFreedThroughTheAudioFrontEnd) {
  CSequenceInstance inst;
  struct Case {
    bool disabled, initialised;
    const char* printed;
    bool idsKept;
  } cases[] = {
      {false, false, "Warning: Prevented call into an uninitialised rkal from Audio_EmitterExists\n", true},
      {true, false, "", true},
      {false, true, "", false},
  };
  for (const Case& c : cases) {
    Audio_ResetForRelaunch();
    Audio_SetDisabled(c.disabled);
    int32_t emitter = 7;
    if (c.initialised) {
      AudioAssetDesc d;
      d.name = "snd";
      Audio_SoundsLoad(&d, 1);
      // The dummy driver lets audio start on a machine without a sound device; it must be chosen
      // before the start.
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      Audio_Init();
      emitter = Audio_EmitterCreate();
      ASSERT_TRUE(Audio_EmitterExists(emitter));
    }
    console.text.clear();
    inst.audioStates.clear();
    // This reference is read again after the call, which is valid only because freeing the audio
    // leaves the map entries in place.
    SequenceAudioState& a = inst.audioStates[SequenceEvalPath{{&inst}}];
    a = SequenceAudioState{0, 1, emitter};
    SequenceInstance_FreeAudio(&inst);
    EXPECT_EQ(console.text, c.printed);
    EXPECT_EQ(a.soundInstance, c.idsKept ? 0 : -1);
    EXPECT_EQ(a.emitter, c.idsKept ? emitter : -1);
    EXPECT_EQ(inst.audioStates.size(), 1u) << "the entries stay";
    if (c.initialised) {
      EXPECT_FALSE(Audio_EmitterExists(emitter)) << "freed";
      Audio_Quit();
      unsetenv("SDL_AUDIODRIVER");
    }
  }
  inst.audioStates.clear();
  Audio_SetDisabled(false);
  Audio_ResetForRelaunch();
  // The sequence lives on the stack, so its collector slot is given back by hand, and -1 records
  // that it holds none.
  GC_ReleaseSlot(inst.slot);
  inst.slot = -1;
}

TEST_F(LayerRuntimeTest, RoomEndTearsDownRoomLayersOnly) {
  CInstance* a = Make(100001);
  CLayer* roomLayer = NewLayer();
  CLayer* ui = NewLayer(kLayerKindUI);
  Layer_AddInstance(&room, roomLayer, a, 0);
  auto* seqRoom = LayerElement_AllocSequence();
  auto* seqUI = LayerElement_AllocSequence();
  Room_AddElementToLayer(&room, roomLayer, seqRoom, true);
  Room_AddElementToLayer(&room, ui, seqUI, true);
  ASSERT_EQ(a->layer_id, roomLayer->id);
  Layer_ScriptInstance() = CInstance::Create(0, -1, false, 0, 0);
  made_.push_back(Layer_ScriptInstance());
  // No room is passed in; SetUp has made this one current.
  Room_TeardownLayerElements();
  EXPECT_EQ(a->layer_id, -1);
  // The instance survives, but its layer id and its layer flags are cleared, so it can be put on a
  // layer again.
  EXPECT_EQ(a->iflags & (0x400u | 0x2000000u | 0x4000000u), 0u);
  EXPECT_EQ(seqRoom->runtimeReady, 0);
  EXPECT_EQ(seqUI->runtimeReady, 1);
  // Only the UI layer's sequence stays listed, matching its element, which is still ready.
  EXPECT_EQ(room.sequenceElementIds, (std::vector<int32_t>{seqUI->id}));
  EXPECT_EQ(Layer_ScriptInstance(), nullptr);
}

TEST_F(LayerRuntimeTest, DestroyingElements) {
  Object_Define(0, "obj");
  CLayer* layer = NewLayer();
  CInstance* kept = Make(100001, 0);
  CInstance* gone = Make(100002, 0);
  Layer_AddInstance(&room, layer, kept, 0);
  Layer_AddInstance(&room, layer, gone, 0);
  // The last argument decides the instance's fate: false only takes it off the layer, true also
  // marks it deleted.
  Room_RemoveElement(&room, ElementIdOf(kept), false, false);
  EXPECT_EQ(kept->layer_id, -1);
  EXPECT_FALSE(kept->iflags & kInstDeleted);
  Room_RemoveElement(&room, ElementIdOf(gone), false, true);
  EXPECT_TRUE(gone->iflags & kInstDeleted);
  EXPECT_EQ(layer->elements.count, 0);

  // An element of an unknown type is reported and belongs to no pool.
  auto* odd = static_cast<CLayerElement*>(MemoryManager::AllocChecked(sizeof(CLayerSpriteElement), nullptr, 0, true));
  odd->type = 12;
  odd->id = 77;
  Layer_AddElement(&room, layer, odd, true);
  errors.clear();
  Element_Destroy(&room, layer, odd, false);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Trying to remove layer element of unknown type: 12\n");
  // Despite the error, the element is taken off the layer and can no longer be found by id.
  EXPECT_EQ(Room_FindElement(&room, 77, nullptr), nullptr);
}

TEST_F(LayerRuntimeTest, LayerScriptValues) {
  CLayer* layer = NewLayer();
  auto num = [](double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  };
  RValue text;
  text.str = RefString_New("abc");
  text.flags = 0;
  text.kind = VALUE_STRING;
  errors.clear();
  Layer_SetEndScript(layer, &text);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "layer_script_end :: invalid script reference");
  // An invalid value is reported but not refused, so callers must ask Layer_HasEndScript rather
  // than assume that a stored value can run.
  EXPECT_EQ(RValue_GetKind(&layer->endScript), VALUE_STRING);  // stored all the same
  EXPECT_FALSE(Layer_HasEndScript(layer));
  RValue_Free(&text);

  RValue minus = num(-1), zero = num(0);
  Layer_SetBeginScript(layer, &minus);
  EXPECT_FALSE(Layer_HasBeginScript(layer));
  // Zero is a valid script index; only the negative value means none.
  Layer_SetBeginScript(layer, &zero);
  EXPECT_TRUE(Layer_HasBeginScript(layer));
  RValue ref;
  // A reference packs its kind into the upper 32 bits and the index, here 5, into the lower 32.
  ref.v64 = (int64_t(vm::kRefScript) << 32) | 5;
  ref.flags = 0;
  ref.kind = VALUE_REF;
  errors.clear();
  Layer_SetBeginScript(layer, &ref);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(Layer_HasBeginScript(layer));
  RValue sprite = ref;
  // The index is the same and only the kind differs, so the error shows that the kind is checked.
  sprite.v64 = (int64_t(vm::kRefSprite) << 32) | 5;
  Layer_SetBeginScript(layer, &sprite);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "layer_script_begin :: invalid script reference");
}

}  // namespace
