// The PSEM and PSYS readers over files from the writers, systems made from assets, bursts of
// assets, and systems on room layers over a room change.
#include <gtest/gtest.h>

#include "datafile_writer.h"
#include "particle_fixture.h"
#include "particle_writers.h"

namespace particle_test {
namespace {

struct Loaded {
  std::vector<uint8_t> bytes;
  bool ok = false;
  std::string error;
};

// Builds a file with the two chunks and reads them as the runner does.
Loaded Load(const std::vector<tools::ParticleEmitterSpec>& emitters,
            const std::vector<tools::ParticleSystemSpec>& systems) {
  tools::DataFileWriter w;
  tools::WritePsemChunk(w, emitters);
  tools::WritePsysChunk(w, systems);
  w.WriteStringChunk();
  Loaded l;
  l.bytes = w.Finish().bytes;
  // FORM header, then PSEM's header and body, then PSYS.
  const uint8_t* p = l.bytes.data() + 8;
  uint32_t n1 = 0, n2 = 0;
  std::memcpy(&n1, p + 4, 4);
  const uint8_t* q = p + 8 + n1;
  std::memcpy(&n2, q + 4, 4);
  l.ok = ParticleEmitterAssets_Load(p + 8, n1, l.bytes.data(), l.bytes.size(), &l.error) &&
         ParticleSystemAssets_Load(q + 8, n2, l.bytes.data(), l.bytes.size(), &l.error);
  return l;
}

TEST_F(ParticleTest, EmitterAssetsFillTheirTypes) {
  tools::ParticleEmitterSpec a, b;
  a.name = "a";
  a.colour[0] = 0x80FF0000u;
  a.life_min = 10.9f;
  a.centre_x = 50, a.centre_y = 40, a.width = 20, a.height = 10;
  b.name = "b";
  tools::ParticleEmitterSpec empty;
  empty.empty = true;
  tools::ParticleEmitterSpec nameless;
  nameless.no_name = true;
  const Loaded l = Load({a, empty, b, nameless}, {});
  ASSERT_TRUE(l.ok) << l.error;
  auto& em = ParticleEmitterAssets();
  ASSERT_EQ(em.size(), 4u);
  EXPECT_EQ(em[1], nullptr);
  // Entry i gives type i (the empty slot makes none).
  EXPECT_EQ(em[0]->parttype, 0);
  EXPECT_EQ(em[2]->parttype, 1);
  EXPECT_STREQ(em[3]->name, "") << "name offset 0: an empty name";
  const CParticleType* t = ParticleType_Get(0);
  EXPECT_EQ(t->color_params[0], 0x80FF0000u);
  EXPECT_FLOAT_EQ(t->alpha1, 128.0f / 255.0f);
  EXPECT_EQ(t->color_mode, 2);
  EXPECT_EQ(t->life_min, 10);
  EXPECT_EQ(em[0]->xmin, 40);
  EXPECT_EQ(em[0]->xmax, 60);
  EXPECT_EQ(em[0]->ymin, 35);
  EXPECT_EQ(em[0]->ymax, 45);
}

TEST_F(ParticleTest, SystemsFromAssetsListTheirEmittersReversed) {
  tools::ParticleEmitterSpec a, b, c;
  a.name = "A", b.name = "B", c.name = "C";
  tools::ParticleSystemSpec s;
  s.name = "abc";
  s.emitters = {0, 1, 2};
  s.draw_order = 5;
  const Loaded l = Load({a, b, c}, {s});
  ASSERT_TRUE(l.ok) << l.error;
  const int32_t ps = ParticleSystem_CreateFromAsset(ParticleSystemAsset_Get(0), -1, true, nullptr);
  ASSERT_GE(ps, 0);
  const CParticleSystem* sys = ParticleSystem_Get(ps);
  ASSERT_EQ(sys->emitters.size(), 3u);
  EXPECT_STREQ(sys->emitters[0]->name, "C");
  EXPECT_STREQ(sys->emitters[2]->name, "A");
  EXPECT_FALSE(sys->oldtonew) << "draw-order word 5: newest first";
  EXPECT_EQ(ParticleSystemAsset_Find("abc"), 0);
  EXPECT_EQ(ParticleSystemAsset_Find("x"), -1);
}

TEST_F(ParticleTest, BurstAssetsBurstAtCreationOnlyWithoutDelay) {
  for (float delay : {0.0f, 2.0f}) {
    tools::ParticleEmitterSpec e;
    e.mode = 1;
    e.number = 4;
    e.delay_min = e.delay_max = delay;
    tools::ParticleSystemSpec s;
    s.emitters = {0};
    const Loaded l = Load({e}, {s});
    ASSERT_TRUE(l.ok) << l.error;
    const int32_t ps = ParticleSystem_CreateFromAsset(ParticleSystemAsset_Get(0), -1, true, nullptr);
    EXPECT_EQ(Count(ps, 0), delay == 0 ? 4 : 0) << delay;
    // Burst mode fires once: when its delay runs out, never again.
    for (int i = 0; i < 4; ++i) ParticleSystem_Update(ps);
    EXPECT_EQ(Count(ps, 0), 4) << delay;
    ParticleSystem_BurstAsset(ps, 0, 100, 100);
    EXPECT_EQ(Count(ps, 0), 8);
    Particle_DeleteAllTypesAndSystems();
    ParticleAssets_Free();
  }
}

TEST_F(ParticleTest, BadAssetsAreRefusedNamingEntryAndField) {
  tools::ParticleEmitterSpec e;
  tools::ParticleSystemSpec s;
  s.emitters = {3};
  Loaded l = Load({e}, {s});
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(l.error, "entry 0: emitter 0 names emitter asset 3 of 1");
  ParticleAssets_Free();
  // An entry offset past the file.
  tools::DataFileWriter w;
  w.BeginChunk("PSEM");
  w.U32(0);
  w.U32(1);
  w.U32(0x7FFFFFF0);
  w.EndChunk();
  const std::vector<uint8_t> bytes = w.Finish().bytes;
  std::string error;
  EXPECT_FALSE(ParticleEmitterAssets_Load(bytes.data() + 16, 12, bytes.data(), bytes.size(), &error));
  EXPECT_NE(error.find("entry 0: offset 0x7FFFFFF0"), std::string::npos) << error;
}

TEST_F(ParticleTest, SystemsFollowTheirLayersOverARoomChange) {
  CLayer* effects = Room_CreateLayer(&room, 40, "Effects", kLayerKindRoom);
  const int32_t kept = ParticleSystem_Create(effects->id, true);
  const int32_t lost = ParticleSystem_Create(effects->id, false);
  EXPECT_EQ(ParticleSystem_Get(kept)->depth, 40);
  ParticleSystems_RoomEnd();
  EXPECT_EQ(ParticleSystem_Get(lost), nullptr);
  EXPECT_EQ(ParticleSystem_Get(kept)->element_id, -1);
  // A room without it gets a new "Effects" layer at the system's depth.
  CRoom next;
  Room_Current() = &next;
  ParticleSystems_RoomStart();
  CLayer* on = nullptr;
  ASSERT_NE(Room_FindElement(&next, ParticleSystem_Get(kept)->element_id, &on), nullptr);
  EXPECT_STREQ(on->name, "Effects");
  EXPECT_EQ(on->depth, 40);
  EXPECT_FALSE(on->dynamic);
  // The next room has "effects": the name matches ignoring case.
  ParticleSystems_RoomEnd();
  CRoom third;
  Room_Current() = &third;
  CLayer* lower = Room_CreateLayer(&third, 7, "effects", kLayerKindRoom);
  ParticleSystems_RoomStart();
  ASSERT_NE(Room_FindElement(&third, ParticleSystem_Get(kept)->element_id, &on), nullptr);
  EXPECT_EQ(on, lower);
  ParticleSystem_DestroyAll();
  RoomSeam_Forget(&next);
  RoomSeam_Forget(&third);
  Room_Current() = &room;
}

TEST_F(ParticleTest, DepthChangesAndResetsMoveTheElement) {
  CLayer* deep = Room_CreateLayer(&room, 100, "Deep", kLayerKindRoom);
  const int32_t ps = ParticleSystem_Create(deep->id, true);
  ParticleSystem_SetDepth(ps, 30);
  ParticleSystem_SetDepth(ps, 20);
  EXPECT_EQ(ParticleSystem_PendingDepths().size(), 1u);
  const int32_t before = ParticleSystem_Get(ps)->element_id;
  ParticleSystems_ApplyPendingDepths();
  CLayer* on = nullptr;
  EXPECT_EQ(Room_FindElement(&room, before, nullptr), nullptr);
  ASSERT_NE(Room_FindElement(&room, ParticleSystem_Get(ps)->element_id, &on), nullptr);
  EXPECT_EQ(on->depth, 20);
  EXPECT_TRUE(on->dynamic);
  // Reset with relink: off the depth-100 layer onto the dynamic layer at depth 0.
  ParticleSystem_MoveToLayer(ps, deep->id);
  ParticleEmitter_Create(ps);
  ParticleSystem_Reset(ps, true);
  ASSERT_NE(Room_FindElement(&room, ParticleSystem_Get(ps)->element_id, &on), nullptr);
  EXPECT_EQ(on->depth, 0);
  EXPECT_TRUE(on->dynamic);
  EXPECT_TRUE(ParticleSystem_Get(ps)->emitters.empty());
  // A layer of no room: the current room's dynamic layer at the system's depth.
  ParticleSystem_Get(ps)->depth = 12;
  ParticleSystem_MoveToLayer(ps, 424242);
  ASSERT_NE(Room_FindElement(&room, ParticleSystem_Get(ps)->element_id, &on), nullptr);
  EXPECT_EQ(on->depth, 12);
}

}  // namespace
}  // namespace particle_test
