// The data file's particle-system assets: emitter assets (PSEM, each with its own particle type)
// and system assets (PSYS, named lists of emitter assets), and running systems made from them.
//
// Both chunk bodies: u32 (unread), i32 N, then N u32 entry offsets (0: an empty slot). Offsets
// count from the data file's first byte. A PSEM entry is 236 bytes of 4-byte fields (see
// ReadEmitter); a PSYS entry is name, x and y origin, draw order, global space, i32 M and M
// emitter indices. Every offset, count, name and index is checked against the file.
#include <cinttypes>
#include <cstring>

#include "core/byte_reader.h"
#include "core/bytes.h"
#include "core/log_console.h"
#include "particle/particle.h"
#include "particle/particle_internal.h"

namespace {

// Turns the data file's emitter and system chunks into tables of heap-allocated assets, and makes
// running systems or one-off bursts from those tables. The emitter loader has to run before the
// system loader, which checks its emitter indices against the size of the emitter table. Both
// loaders check an entry's offset, size and name before allocating for it, and stop at the first
// bad entry with the earlier ones still in the table. Systems name their emitters by index, and a
// named slot may be empty, so creation and bursting test the looked-up template for null.
constexpr uint64_t kEmitterEntrySize = 236;
// Six 4-byte fields come before the emitter indices. An entry with M = 3 therefore takes 24 + 12 =
// 36 bytes.
constexpr uint64_t kSystemEntryHead = 0x18;

struct AssetTables {
  // The tables own their records. An emitter's position is its index in the file, so an empty slot
  // is kept as null; dropping it would shift the indices that systems store.
  std::vector<CParticleEmitter*> emitters;
  std::vector<CParticleSystemAsset*> systems;
};

AssetTables& A() {
  static AssetTables a;
  return a;
}

using bytes::F32;
using bytes::U32;
int32_t I32(const uint8_t* p) { return int32_t(U32(p)); }

// The body's entry list: N and the table of N offsets, all inside the body.
bool EntryList(const char* what, ByteReader& chunk, int32_t* count) {
  const auto length = unsigned(chunk.ChunkSize());
  if (!chunk.Fits(0, 8)) return chunk.Fail("the %s list is shorter than its 8-byte head (%u bytes)", what, length);
  const int32_t n = chunk.I32At(4);
  *count = n > 0 ? n : 0;
  // The count is widened to 64 bits before the multiplication, so 0x40000000 entries ask for 4 GiB
  // instead of wrapping to 0. A negative N has become 0 by now and gives an empty list, not an
  // error.
  if (!chunk.Fits(8, uint64_t(*count) * 4))
    return chunk.Fail("%s count %d does not fit in the chunk (%u bytes)", what, n, length);
  return true;
}

// Returns a new[] buffer even for null (a lone terminator), so the caller owns the result and
// releases it with delete[].
char* CopyText(const char* text) {
  const size_t n = text != nullptr ? std::strlen(text) : 0;
  auto* copy = new char[n + 1];
  if (n) std::memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

// Splits one entry between the emitter and its type; the caller sets name and parttype. The word
// at 0x44 is not read, and the last field, at 0xE8, ends at 0xEC = 236, the size checked by the
// caller.
void FillFromEntry(const uint8_t* e, CParticleEmitter* em, CParticleType* t) {
  em->enabled = U32(e + 0x04) != 0;
  em->mode = I32(e + 0x08);
  em->number = F32(e + 0x0C);
  em->relative = U32(e + 0x10) != 0;
  em->delay_min = F32(e + 0x14);
  em->delay_max = F32(e + 0x18);
  em->delay_unit = I32(e + 0x1C);
  em->interval_min = F32(e + 0x20);
  em->interval_max = F32(e + 0x24);
  em->interval_unit = I32(e + 0x28);
  em->distribution = I32(e + 0x2C);
  em->shape = I32(e + 0x30);
  // The file holds a centre and a size, the emitter holds edges: cx = 100 and w = 40 give xmin =
  // 80 and xmax = 120.
  const float cx = F32(e + 0x34), cy = F32(e + 0x38), w = F32(e + 0x3C), h = F32(e + 0x40);
  em->xmin = cx - w * 0.5f;
  em->xmax = cx + w * 0.5f;
  em->ymin = cy - h * 0.5f;
  em->ymax = cy + h * 0.5f;
  t->sprite = I32(e + 0x48);
  t->shape = I32(e + 0x4C);
  t->frame = Particle_ToInt(F32(e + 0x50));
  t->animate = U32(e + 0x54) != 0;
  t->stretch = U32(e + 0x58) != 0;
  t->random = U32(e + 0x5C) != 0;
  // The same mode that the three-colour script setter stores, matching the three words read below.
  t->color_mode = 2;
  // The top byte of each colour word also becomes that stage's alpha: 0x80FFFFFF gives 128 / 255,
  // about 0.5.
  float* alphas[3] = {&t->alpha1, &t->alpha2, &t->alpha3};
  for (int k = 0; k < 3; ++k) {
    t->color_params[k] = U32(e + 0x60 + 4 * k);  // the whole word, alpha byte included
    *alphas[k] = float(t->color_params[k] >> 24) / 255.0f;
  }
  t->additive = U32(e + 0x6C) != 0;
  t->life_min = Particle_ToInt(F32(e + 0x70));
  t->life_max = Particle_ToInt(F32(e + 0x74));
  t->xscale = F32(e + 0x78);
  t->yscale = F32(e + 0x7C);
  t->size_xmin = F32(e + 0x80);
  t->size_xmax = F32(e + 0x84);
  t->size_ymin = F32(e + 0x88);
  t->size_ymax = F32(e + 0x8C);
  t->size_xincr = F32(e + 0x90);
  t->size_yincr = F32(e + 0x94);
  t->size_xwiggle = F32(e + 0x98);
  t->size_ywiggle = F32(e + 0x9C);
  t->speed_min = F32(e + 0xA0);
  t->speed_max = F32(e + 0xA4);
  t->speed_incr = F32(e + 0xA8);
  t->speed_wiggle = F32(e + 0xAC);
  t->grav_amount = F32(e + 0xB0);
  t->grav_dir = F32(e + 0xB4);
  t->dir_min = F32(e + 0xB8);
  t->dir_max = F32(e + 0xBC);
  t->dir_incr = F32(e + 0xC0);
  t->dir_wiggle = F32(e + 0xC4);
  t->ang_min = F32(e + 0xC8);
  t->ang_max = F32(e + 0xCC);
  t->ang_incr = F32(e + 0xD0);
  t->ang_wiggle = F32(e + 0xD4);
  t->ang_relative = U32(e + 0xD8) != 0;
  t->death_type = I32(e + 0xDC);
  t->death_number = I32(e + 0xE0);
  t->step_type = I32(e + 0xE4);
  t->step_number = I32(e + 0xE8);
}

}  // namespace

std::vector<CParticleEmitter*>& ParticleEmitterAssets() { return A().emitters; }
std::vector<CParticleSystemAsset*>& ParticleSystemAssets() { return A().systems; }

CParticleSystemAsset* ParticleSystemAsset_Get(int32_t index) {
  const auto& t = A().systems;
  return index >= 0 && size_t(index) < t.size() ? t[size_t(index)] : nullptr;
}

bool ParticleEmitterAssets_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint64_t imageSize,
                                std::string* error) {
  ByteReader chunk(body, length, error);
  ByteReader img(image, imageSize, error);
  int32_t count = 0;
  if (!EntryList("entry", chunk, &count)) return false;
  auto& assets = A().emitters;
  // The old table is released only after the new list's head has passed its checks, so a malformed
  // list leaves the earlier assets in place.
  for (CParticleEmitter* e : assets) {
    if (e != nullptr) delete[] e->name;
    delete e;
  }
  // Slots start as null, so a failure part way through leaves nulls in the rest, not pointers to
  // the records just deleted.
  assets.assign(size_t(count), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = chunk.U32At(8 + 4ull * uint32_t(i));
    if (at == 0) continue;
    if (!img.InImage(at, kEmitterEntrySize))
      return img.Fail("entry %d: offset 0x%X leaves no room for its 236 bytes in the file (%" PRIu64 " bytes)", i,
                   at, imageSize);
    const uint8_t* e = image + at;
    // A name offset of 0 gives an empty name.
    const char* name = img.TextAt(U32(e));
    if (U32(e) != 0 && name == nullptr)
      return img.Fail("entry %d: name offset 0x%X lies outside the file or is not terminated", i, U32(e));
    const int32_t type = ParticleType_Create();
    auto* em = new CParticleEmitter;
    // FillFromEntry sets only the fields kept in the file; running state such as particle_count
    // and delay_left has to start at zero.
    std::memset(static_cast<void*>(em), 0, sizeof *em);
    em->name = CopyText(name);
    FillFromEntry(e, em, ParticleType_Get(type));
    em->parttype = type;
    assets[size_t(i)] = em;
  }
  return true;
}

bool ParticleSystemAssets_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint64_t imageSize,
                               std::string* error) {
  ByteReader chunk(body, length, error);
  ByteReader img(image, imageSize, error);
  int32_t count = 0;
  if (!EntryList("entry", chunk, &count)) return false;
  // Unlike the emitter loader, this one appends: assets already in the table stay and keep their
  // indices.
  auto& assets = A().systems;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = chunk.U32At(8 + 4ull * uint32_t(i));
    if (at == 0) {
      assets.push_back(nullptr);
      continue;
    }
    if (!img.InImage(at, kSystemEntryHead))
      return img.Fail("entry %d: offset 0x%X lies outside the file (%" PRIu64 " bytes)", i, at, imageSize);
    const uint8_t* e = image + at;
    const char* name = img.TextAt(U32(e));
    if (U32(e) != 0 && name == nullptr)
      return img.Fail("entry %d: name offset 0x%X lies outside the file or is not terminated", i, U32(e));
    const int32_t m = I32(e + 0x14);
    // The sum is 64-bit because kSystemEntryHead is, so an offset near 4 GiB cannot wrap back into
    // the file.
    if (m < 0 || !img.InImage(at + kSystemEntryHead, uint64_t(m) * 4))
      return img.Fail("entry %d: emitter count %d does not fit in the file", i, m);
    const int32_t emitterAssets = int32_t(A().emitters.size());
    // The indices are checked before the asset is allocated, so a failure leaves nothing half
    // built. An index may still name an empty emitter slot.
    for (int32_t k = 0; k < m; ++k) {
      const int32_t index = I32(e + kSystemEntryHead + 4ull * uint32_t(k));
      if (index < 0 || index >= emitterAssets)
        return img.Fail("entry %d: emitter %d names emitter asset %d of %d", i, k, index, emitterAssets);
    }
    auto* asset = new CParticleSystemAsset;
    // A missing name stays null here, and ParticleSystemAsset_Find passes over such assets.
    asset->name = name != nullptr ? CopyText(name) : nullptr;
    asset->xorigin = I32(e + 0x04);
    asset->yorigin = I32(e + 0x08);
    asset->draw_order = U32(e + 0x0C);
    asset->global_space = U32(e + 0x10) != 0 ? 1 : 0;
    // Taken before the push, so it equals the slot the asset is about to fill.
    asset->index = int32_t(assets.size());
    asset->emitters.reserve(size_t(m));
    for (int32_t k = 0; k < m; ++k) asset->emitters.push_back(I32(e + kSystemEntryHead + 4ull * uint32_t(k)));
    assets.push_back(asset);
  }
  return true;
}

void ParticleAssets_Free() {
  for (CParticleEmitter* e : A().emitters) {
    if (e != nullptr) delete[] e->name;
    delete e;
  }
  A().emitters.clear();
  for (CParticleSystemAsset* s : A().systems) {
    if (s != nullptr) delete[] s->name;
    delete s;
  }
  A().systems.clear();
}

int32_t ParticleSystem_CreateFromAsset(CParticleSystemAsset* asset, int32_t layerId, bool persistent,
                                       CLayerParticleSystemElement* element) {
  if (asset == nullptr) return -1;
  const int32_t index = element != nullptr ? ParticleSystem_CreateOnElement(-1, persistent, element)
                                           : ParticleSystem_Create(layerId, persistent);
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return -1;
  ps->asset = asset->index;
  ps->oldtonew = asset->draw_order == 0;
  ps->global_space = asset->global_space != 0;
  const auto& templates = A().emitters;
  // Emitters are created from last to first: a list of 3, 7, 9 gives running emitters in the order
  // 9, 7, 3. ParticleInfo_Build and ParticleSystem_BurstAsset walk the list the same way.
  for (size_t k = asset->emitters.size(); k-- > 0;) {
    const int32_t a = asset->emitters[k];
    const CParticleEmitter* src = a >= 0 && size_t(a) < templates.size() ? templates[size_t(a)] : nullptr;
    if (src == nullptr) continue;
    const int32_t ei = ParticleEmitter_Create(index);
    if (ei < 0) continue;
    CParticleEmitter* e = ps->emitters[size_t(ei)];
    // Only the pointer is copied; the text belongs to the template, which frees it on reload and
    // in ParticleAssets_Free.
    e->name = src->name;
    e->enabled = src->enabled;
    e->mode = src->mode;
    e->number = src->number;
    e->relative = src->relative;
    e->distribution = src->distribution;
    e->shape = src->shape;
    e->xmin = src->xmin, e->ymin = src->ymin, e->xmax = src->xmax, e->ymax = src->ymax;
    e->parttype = src->parttype;
    ParticleEmitter_SetDelay(index, ei, float(src->delay_min), float(src->delay_max), src->delay_unit);
    ParticleEmitter_SetInterval(index, ei, float(src->interval_min), float(src->interval_max), src->interval_unit);
    // A disabled emitter is still created with its settings, so it keeps its place and can be
    // enabled later; it just emits nothing now.
    if (!e->enabled) continue;
    // Mode 0 streams. Other modes burst at once, unless the running emitter has a delay left,
    // which is why the delay is set before this test.
    if (src->mode == 0) ParticleEmitter_SetStream(index, ei, src->number, src->parttype);
    else if (!(e->delay_left > 0))
      ParticleEmitter_Burst(ps, e, e->shape, e->distribution, src->parttype, e->xmin, e->ymin, e->xmax - e->xmin,
                            e->ymax - e->ymin, src->number);
  }
  return index;
}

int32_t ParticleSystemAsset_Find(const char* name) {
  if (name == nullptr) return -1;
  const auto& t = A().systems;
  // The comparison is case-sensitive, and the lowest index wins when names repeat.
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] != nullptr && t[i]->name != nullptr && std::strcmp(t[i]->name, name) == 0) return int32_t(i);
  return -1;
}

void ParticleSystemAssets_GetIds(std::vector<int32_t>* ids) {
  const auto& t = A().systems;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] != nullptr) ids->push_back(int32_t(i));
}

void ParticleSystem_BurstAsset(int32_t system, int32_t asset, float x, float y) {
  CParticleSystem* ps = ParticleSystem_Get(system);
  if (ps == nullptr) {
    DebugOutputConsole()->Output("part_particles_burst :: particle system does not exist!\n");
    return;
  }
  const CParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
  if (a == nullptr) {
    DebugOutputConsole()->Output("part_particles_burst :: particle system asset does not exist!\n");
    return;
  }
  const size_t n = a->emitters.size();
  std::vector<int32_t> into;
  // Reuses the first n enabled emitters and creates the shortfall. With n = 3 and emitters 0 and 2
  // enabled, one more is created. Indices are kept, not pointers, because creation adds to the
  // system's emitters.
  for (size_t i = 0; i < ps->emitters.size() && into.size() < n; ++i)
    if (ps->emitters[i]->enabled) into.push_back(int32_t(i));
  while (into.size() < n) {
    const int32_t ei = ParticleEmitter_Create(system);
    if (ei < 0) return;
    into.push_back(ei);
  }
  const auto& templates = A().emitters;
  for (size_t j = 0; j < n; ++j) {
    const int32_t ai = a->emitters[n - 1 - j];
    const CParticleEmitter* src = ai >= 0 && size_t(ai) < templates.size() ? templates[size_t(ai)] : nullptr;
    if (src == nullptr || !src->enabled) continue;
    // The template's region is moved by (x, y): edges -20 and 20 with x = 100 start at 80 with
    // width 40. The values go straight to the burst, so the reused emitter keeps its own region
    // and type.
    ParticleEmitter_Burst(ps, ps->emitters[size_t(into[j])], src->shape, src->distribution, src->parttype,
                          x + src->xmin, y + src->ymin, src->xmax - src->xmin, src->ymax - src->ymin, src->number);
  }
}
