// The world's particle operations in script units: creation, deletion, groups and their slots,
// particle data into buffers and sprite drawing of the particles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "buffer/buffer.h"
#include "gfx/device/batch.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/texture_table.h"
#include "physics/physics_internal.h"
#include "sprite/sprite.h"
#include "vm/errors.h"

namespace {

// Process-wide: only a test sets it.
void (*g_ReserveObserver)(int32_t) = nullptr;

// The packed colour has red in its lowest byte, then green, then blue; any higher byte is ignored
// and the alpha argument is used instead. Colour 0x0000FF with alpha 0.5 gives r 255, g 0, b 0 and
// a 127.
ParticleColour ColourOf(uint32_t colour, float alpha) {
  ParticleColour c;
  c.r = uint8_t(colour & 0xFF);
  c.g = uint8_t((colour >> 8) & 0xFF);
  c.b = uint8_t((colour >> 16) & 0xFF);
  const float a = alpha * 255.0f;
  c.a = a >= 255.0f ? 255 : a > 0 ? uint8_t(a) : 0;  // truncated; NaN gives 0
  return c;
}

// A particle with no flags has no bit to test, so it passes whatever the mask, even 0. Category 0
// in the request means every category. A spring particle (8) in category 2 passes with mask 8 and
// category 0 or 2, but not with mask 32 or category 1.
bool Selected(const ParticleSystem& ps, size_t i, uint32_t typeMask, int32_t category) {
  const uint32_t f = ps.flags[i];
  return (f == 0 || (f & typeMask) != 0) && (category == 0 || ps.category[i] == category);
}

// The draw calls size their vertex reservations from this count, so it has to use exactly the test
// their loops use.
int32_t CountSelected(const ParticleSystem& ps, uint32_t typeMask, int32_t category) {
  int32_t selected = 0;
  for (size_t i = 0; i < ps.flags.size(); ++i) selected += Selected(ps, i, typeMask, category) ? 1 : 0;
  return selected;
}

// The frame's rectangle and texture: page entries as stored, own textures as whole images.
struct FrameQuad {
  TextureEntry* texture = nullptr;
  float offsetX = 0, offsetY = 0, cropWidth = 1, cropHeight = 1;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

// Fills q and returns true only when the frame has a texture to draw with; on false the caller
// draws nothing.
bool ResolveFrame(const CSprite* sprite, int32_t subImage, FrameQuad* q) {
  if (!sprite || sprite->frameCount <= 0) return false;
  // Wraps the frame number in both directions. The remainder keeps the sign of subImage, so with 4
  // frames 5 becomes 1, while -1 stays -1 and needs the addition to become 3.
  int32_t frame = subImage % sprite->frameCount;
  if (frame < 0) frame += sprite->frameCount;
  if (sprite->hasPageEntries) {
    TexturePageEntry* e = size_t(frame) < sprite->pageEntries.size() ? sprite->pageEntries[size_t(frame)] : nullptr;
    if (!e) return false;
    TextureEntry* t = Texture_Get(e->texture);
    if (!t) return false;
    // A zero crop would collapse the quad. The 1 is written into the page entry itself, so it
    // outlasts this call.
    if (e->cropWidth == 0) e->cropWidth = 1;
    if (e->cropHeight == 0) e->cropHeight = 1;
    q->texture = t;
    q->offsetX = float(e->offsetX), q->offsetY = float(e->offsetY);
    q->cropWidth = float(e->cropWidth), q->cropHeight = float(e->cropHeight);
    // Page coordinates in texels become fractions of the texture: with a texelWidth of 1/1024, a
    // sourceX of 256 gives u0 0.25.
    q->u0 = float(e->sourceX) * t->texelWidth, q->v0 = float(e->sourceY) * t->texelHeight;
    q->u1 = float(e->sourceX + e->sourceWidth) * t->texelWidth;
    q->v1 = float(e->sourceY + e->sourceHeight) * t->texelHeight;
    return true;
  }
  const int32_t id = size_t(frame) < sprite->textureIds.size() ? sprite->textureIds[size_t(frame)] : -1;
  TextureEntry* t = id >= 0 ? Texture_Get(id) : nullptr;
  if (!t) return false;
  q->texture = t;
  q->cropWidth = float(std::max<int32_t>(sprite->width, 1)), q->cropHeight = float(std::max<int32_t>(sprite->height, 1));
  // The image may cover only part of its texture, so the far edge comes from the sprite's size:
  // 100 texels on a texture 128 wide end at about 0.78. Offsets and the near edge keep their zero
  // defaults.
  q->u1 = float(sprite->width) * t->texelWidth, q->v1 = float(sprite->height) * t->texelHeight;
  return true;
}

// Both particle draw calls take their vertices here, so the observer is told the size of every
// reservation, just before it is made.
VertexTextured* Reserve(GRTexture* device, int32_t vertices) {
  if (g_ReserveObserver) g_ReserveObserver(vertices);
  return static_cast<VertexTextured*>(Graphics_AllocVertices(4, device, kFormatTextured, vertices));
}

// Corner colours top-left, top-right, bottom-right, bottom-left of one vertex colour.
inline void Corners(uint32_t c, bool cornerIds, uint32_t out[4]) {
  if (!cornerIds) {
    out[0] = out[1] = out[2] = out[3] = c;
    return;
  }
  // The corner number replaces bits 0 and 16, the lowest bits of red and blue, so either channel
  // shifts by at most one level. For 0xFF0000FF the base is 0xFF0000FE and the last corner
  // 0xFF0100FF.
  const uint32_t base = c & ~0x10001u;
  out[0] = base, out[1] = base | 1, out[2] = base | 0x10000, out[3] = base | 0x10001;
}

// q holds x, y pairs clockwise from the top left, in the same order as the colours in c. The two
// triangles share the diagonal from bottom right to top left, which is why v[2] and v[0] are
// repeated.
inline void WriteQuad(VertexTextured* v, const float q[8], const uint32_t c[4], const FrameQuad& f, float z) {
  v[0] = {f.u0, f.v0, c[0], q[0], q[1], z};
  v[1] = {f.u1, f.v0, c[1], q[2], q[3], z};
  v[2] = {f.u1, f.v1, c[2], q[4], q[5], z};
  v[3] = v[2];
  v[4] = {f.u0, f.v1, c[3], q[6], q[7], z};
  v[5] = v[0];
}

bool FinitePoint(float x, float y) { return Finite(x) && Finite(y); }

}  // namespace

void Physics_SetParticleReserveObserver(void (*observer)(int32_t)) { g_ReserveObserver = observer; }

// Returns the new index, 0 without creating anything while the world is locked, or -1 when the
// values are refused or the system is full.
int32_t CPhysicsWorld::CreateParticle(uint32_t flags, uint32_t colour, int32_t category, float x, float y, float vx,
                                      float vy, float alpha) {
  if (world->IsLocked()) return 0;
  const b2Vec2 p(x * scale, y * scale), v(vx * scale, vy * scale);
  // Tested after scaling, so a finite argument that overflows in the multiplication is refused
  // too.
  if (!FinitePoint(p.x, p.y) || !FinitePoint(v.x, v.y)) {
    Physics_Refuse("b2IsValid(v)", "the particle's position or velocity is not a finite number");
    return -1;
  }
  return parts->particles.CreateParticle(flags, p, v, ColourOf(colour, alpha), category);
}

// Only marks the particle; it keeps its place, and other indices stay valid, until the next step.
// A bad index raises an error only with debug checks on, and a locked world makes the call do
// nothing.
void CPhysicsWorld::DeleteParticle(int32_t index) {
  ParticleSystem& ps = parts->particles;
  if (index < 0 || index >= ps.Count()) {
    if (Physics_DebugChecks()) vm::RuntimeError("%s", "index<m_count && index>0");
    return;
  }
  if (!world->IsLocked()) ps.DestroyParticle(index);
}

// Stores the definition that EndParticleGroup later reads together with the shape set in between;
// no particle is made here. A refused call leaves the previous definition in place.
void CPhysicsWorld::BeginParticleGroup(uint32_t flags, uint32_t groupFlags, uint32_t colour, int32_t category, float x,
                                       float y, float angle, float vx, float vy, float angularVelocity, float alpha,
                                       float strength) {
  ParticleGroupDef d;
  d.flags = flags;
  d.groupFlags = groupFlags;
  d.colour = ColourOf(colour, alpha);
  d.position.Set(x * scale, y * scale);
  // Degrees become radians with the sign turned: 90 gives about -1.571.
  d.angle = -angle * kPhysicsPi / 180.0f;
  d.linearVelocity.Set(vx * scale, vy * scale);
  d.angularVelocity = angularVelocity * kPhysicsPi / 180.0f;
  d.strength = strength;
  d.destroyAutomatically = true;
  d.category = category;
  // Alpha needs no test here, since ColourOf turns every value, NaN included, into a byte.
  if (!FinitePoint(d.position.x, d.position.y) || !FinitePoint(d.linearVelocity.x, d.linearVelocity.y) ||
      !Finite(d.angle) || !Finite(d.angularVelocity) || !Finite(d.strength)) {
    Physics_Refuse("b2IsValid(v)", "the group's placement or motion is not a finite number");
    return;
  }
  parts->groupDef = d;
}

void CPhysicsWorld::SetParticleGroupCircle(float radius) {
  const float r = std::fabs(radius * scale);
  if (!Finite(r)) {
    Physics_Refuse("b2IsValid(radius)", "the circle's radius is not a finite number");
    return;
  }
  parts->groupShape.SetCircle(b2Vec2(0, 0), r);
}

// A half extent of exactly 0 counts as one script unit, replaced before scaling: at a scale of
// 0.1, a halfWidth of 0 gives 0.1 metres.
void CPhysicsWorld::SetParticleGroupBox(float halfWidth, float halfHeight) {
  const float w = (halfWidth == 0 ? 1 : halfWidth) * scale, h = (halfHeight == 0 ? 1 : halfHeight) * scale;
  if (!FinitePoint(w, h)) {
    Physics_Refuse("b2IsValid(v)", "the box's size is not a finite number");
    return;
  }
  parts->groupShape.SetBox(w, h);
}

// Starts a polygon with no points, to be filled by AddParticleGroupPoint. It must come first,
// because points are taken only while the shape is a polygon.
void CPhysicsWorld::SetParticleGroupPolygon() { parts->groupShape.SetPolygon(nullptr, 0); }

void CPhysicsWorld::AddParticleGroupPoint(float x, float y) {
  ParticleShape& s = parts->groupShape;
  // Points past the 32nd, and points sent while the shape is a circle or box, are dropped without
  // an error.
  if (s.kind != ParticleShape::kPolygon || s.points.size() >= size_t(kMaxParticleShapePoints)) return;
  if (!FinitePoint(x * scale, y * scale)) {
    Physics_Refuse("b2IsValid(v)", "a polygon point is not a finite number");
    return;
  }
  // Points are only collected here; the hull is worked out once, in EndParticleGroup.
  s.points.emplace_back(x * scale, y * scale);
}

// Gives the lowest empty slot but does not reserve it: the slot counts as free until the caller
// stores a group there. The table holds plain pointers, while the particle system owns the groups.
int32_t CPhysicsWorld::AllocParticleGroupSlot() {
  for (size_t k = 0; k < particleGroups.size(); ++k)
    if (!particleGroups[k]) return int32_t(k);
  const size_t old = particleGroups.size();
  // Adding 1 before the growth by half lets an empty table grow at all: the sizes run 0, 1, 3, 6,
  // 10. Index old is therefore always inside the resized table.
  particleGroups.resize((old + 1) * 3 / 2, nullptr);
  return int32_t(old);
}

// Builds the group from the stored definition and shape, neither of which is reset afterwards. In
// a locked world no group is made, and the returned slot holds null.
int32_t CPhysicsWorld::EndParticleGroup() {
  ParticleShape& shape = parts->groupShape;
  if (shape.kind == ParticleShape::kPolygon) shape.Finalise();
  ParticleGroup* g = nullptr;
  if (!world->IsLocked()) {
    g = parts->particles.CreateGroup(parts->groupDef, shape);
    if (!g) {
      Physics_Refuse("particle count", "the group's shape is too large to fill with particles");
      return -1;
    }
  }
  // Taken only after CreateGroup has succeeded, so a refused shape uses up no slot.
  const int32_t slot = AllocParticleGroupSlot();
  particleGroups[size_t(slot)] = g;
  if (g) g->slot = slot;
  return slot;
}

// An out-of-range number and an empty slot both give null, so callers need a single test.
ParticleGroup* CPhysicsWorld::ParticleGroupAt(int32_t slot) const {
  return slot >= 0 && size_t(slot) < particleGroups.size() ? particleGroups[size_t(slot)] : nullptr;
}

void CPhysicsWorld::JoinParticleGroups(int32_t a, int32_t b) {
  ParticleGroup* ga = ParticleGroupAt(a);
  ParticleGroup* gb = ParticleGroupAt(b);
  // A group joined with itself would lose its slot and keep its particles: nothing to do.
  if (!ga || !gb || ga == gb) return;
  if (!world->IsLocked()) parts->particles.JoinGroups(ga, gb);
  // JoinGroups has destroyed b by now, so gb must not be read again; the slot is cleared through
  // its number.
  particleGroups[size_t(b)] = nullptr;
}

void CPhysicsWorld::DeleteParticleGroup(int32_t slot) {
  ParticleGroup* g = ParticleGroupAt(slot);
  if (!g) return;
  if (!world->IsLocked()) parts->particles.DestroyGroupParticles(g);
  // The slot may be handed to another group straight away, so this group must stop naming it.
  g->slot = -1;
  particleGroups[size_t(slot)] = nullptr;
}

// The circle is built around its own origin and the transform moves it into place. Particles
// inside are marked and go at the next step; non-finite values or a locked world make the call do
// nothing.
void CPhysicsWorld::DeleteParticlesInCircle(float x, float y, float radius) {
  const b2Vec2 p(x * scale, y * scale);
  const float r = radius * scale;
  if (!FinitePoint(p.x, p.y) || !Finite(r) || world->IsLocked()) return;
  ParticleShape s;
  s.SetCircle(b2Vec2(0, 0), r);
  parts->particles.DestroyInShape(s, b2Transform(p, b2Rot(0)));
}

void CPhysicsWorld::DeleteParticlesInBox(float x, float y, float halfWidth, float halfHeight) {
  const b2Vec2 p(x * scale, y * scale);
  // The absolute value makes negative half extents select the same area as positive ones.
  const float w = std::fabs(halfWidth * scale), h = std::fabs(halfHeight * scale);
  if (!FinitePoint(p.x, p.y) || !FinitePoint(w, h) || world->IsLocked()) return;
  ParticleShape s;
  s.SetBox(w, h);
  parts->particles.DestroyInShape(s, b2Transform(p, b2Rot(0)));
}

// xy holds count pairs of x and y, of which the first 32 are used. One non-finite point among
// those cancels the whole call.
void CPhysicsWorld::DeleteParticlesInPolygon(const float* xy, int32_t count) {
  if (count < 3 || world->IsLocked()) return;
  b2Vec2 ps[kMaxParticleShapePoints];
  const int32_t n = std::min(count, kMaxParticleShapePoints);
  for (int32_t k = 0; k < n; ++k) {
    ps[k].Set(xy[2 * k] * scale, xy[2 * k + 1] * scale);
    if (!FinitePoint(ps[k].x, ps[k].y)) return;
  }
  ParticleShape s;
  s.SetPolygon(ps, n);
  // Points on one line enclose no area, so nothing is deleted.
  if (!s.Finalise()) return;
  // The points are already world positions, hence the identity transform.
  parts->particles.DestroyInShape(s, b2Transform(b2Vec2(0, 0), b2Rot(0)));
}

// Replaces the whole flag word instead of adding bits: giving spring (8) to a viscous particle
// (32) leaves 8, not 40. Category 0 means every particle. Springs and elastic triads are made when
// a group is filled, so setting those bits here creates none.
void CPhysicsWorld::SetParticleCategoryFlags(int32_t category, uint32_t flags) {
  ParticleSystem& ps = parts->particles;
  for (size_t i = 0; i < ps.flags.size(); ++i)
    if (category == 0 || ps.category[i] == category) ps.flags[i] = flags;
}

// Writes particles [start, end) one after another, each with its chosen fields in the order of
// their bits. With all five bits (31) a particle takes 28 bytes: flags 4, position 8, velocity 8,
// colour 4, category 4. An end equal to the count is allowed.
void CPhysicsWorld::WriteParticleData(IBuffer* buffer, uint32_t fields, int32_t start, int32_t end) {
  const ParticleSystem& ps = parts->particles;
  if (!buffer || start < 0 || start >= ps.Count() || start > end || end > ps.Count()) return;
  const int32_t saved = buffer->position;
  const float inv = 1.0f / scale;
  RValue cell;
  // Values pass through a double, which holds every 32-bit integer exactly, so flags and colours
  // arrive unchanged.
  auto put = [&](int32_t type, double v) {
    RValue_SetReal(&cell, v);
    buffer->Write(type, &cell);
  };
  for (int32_t i = start; i < end; ++i) {
    const size_t k = size_t(i);
    if (fields & 1) put(eBuffer_U32, ps.flags[k]);
    if (fields & 2) put(eBuffer_F32, ps.pos[k].x * inv), put(eBuffer_F32, ps.pos[k].y * inv);
    if (fields & 4) put(eBuffer_F32, ps.vel[k].x * inv), put(eBuffer_F32, ps.vel[k].y * inv);
    if (fields & 8) {
      const ParticleColour& c = ps.colour[k];
      // The word is packed as a, r, g, b from the top byte down, unlike the stored byte order:
      // opaque red gives 0xFFFF0000.
      put(eBuffer_U32, double(uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b));
    }
    if (fields & 16) put(eBuffer_S32, ps.category[k]);
  }
  // Puts the buffer's position back where it was before the writes.
  buffer->Seek(0, saved);
}

void CPhysicsWorld::DrawParticles(uint32_t typeMask, int32_t category, const CSprite* sprite, int32_t subImage) {
  FrameQuad f;
  if (!ResolveFrame(sprite, subImage, &f)) return;
  const ParticleSystem& ps = parts->particles;
  const int32_t selected = CountSelected(ps, typeMask, category);
  if (selected == 0) return;
  const float inv = 1.0f / scale, z = Draw_Settings().depth;
  // Shifts the quad so that the sprite's origin lands on the particle: an xorigin of 16 and no
  // offset put the left edge of a particle at x 100 on 84.
  const float dx = f.offsetX - float(sprite->xorigin), dy = f.offsetY - float(sprite->yorigin);
  const bool cornerIds = Graphics_CornerIdEnabled();
  constexpr int32_t kChunk = 2730;  // 16,380 vertices
  // Up to 2730 particles fit one reservation. With 2731 the need is 16,386 vertices, so the work
  // is split into 2730 quads and then 1.
  const int32_t perReservation = selected * 6 <= 16384 ? selected : kChunk;
  const uint32_t* flags = ps.flags.data();
  const int32_t* categories = ps.category.data();
  const b2Vec2* pos = ps.pos.data();
  const ParticleColour* colours = ps.colour.data();
  const float u0 = f.u0, v0 = f.v0, u1 = f.u1, v1 = f.v1, w = f.cropWidth, h = f.cropHeight;
  size_t i = 0;
  for (int32_t left = selected; left > 0;) {
    const int32_t quads = std::min(left, perReservation);
    VertexTextured* v = Reserve(f.texture->device, quads * 6);
    // i moves on at each particle and carries over between reservations, while k counts only the
    // quads written. Nothing here checks i against the particle count; the loop relies on selected
    // being exact.
    for (int32_t k = 0; k < quads; ++i) {
      const uint32_t fl = flags[i];
      // The same test as Selected, written out on the raw arrays. Change both together, or the
      // loop no longer matches the number counted.
      if (!((fl == 0 || (fl & typeMask) != 0) && (category == 0 || categories[i] == category))) continue;
      // The stored bytes r, g, b, a are the vertex colour word as they stand.
      uint32_t c;
      std::memcpy(&c, &colours[i], 4);
      uint32_t cs[4] = {c, c, c, c};
      if (cornerIds) Corners(c, true, cs);
      const float l = pos[i].x * inv + dx, t = pos[i].y * inv + dy;
      const float r = l + w, b = t + h;
      v[0] = {u0, v0, cs[0], l, t, z};
      v[1] = {u1, v0, cs[1], r, t, z};
      v[2] = {u1, v1, cs[2], r, b, z};
      v[3] = {u1, v1, cs[2], r, b, z};
      v[4] = {u0, v1, cs[3], l, b, z};
      v[5] = {u0, v0, cs[0], l, t, z};
      v += 6;
      ++k;
    }
    left -= quads;
  }
}

// Every particle gets the same colour, alpha, scale and turn; the particles' own stored colours
// are not used.
void CPhysicsWorld::DrawParticlesExt(uint32_t typeMask, int32_t category, const CSprite* sprite, int32_t subImage,
                                     float xscale, float yscale, float angle, uint32_t colour, float alpha) {
  FrameQuad f;
  if (!ResolveFrame(sprite, subImage, &f)) return;
  const ParticleSystem& ps = parts->particles;
  const size_t n = ps.flags.size();
  const int32_t selected = CountSelected(ps, typeMask, category);
  if (selected == 0) return;
  const uint32_t* qc = Graphics_QuadColours(int32_t(colour), alpha);
  const uint32_t cs[4] = {qc[0], qc[1], qc[2], qc[3]};
  const float inv = 1.0f / scale, z = Draw_Settings().depth;
  const float l = -(float(sprite->xorigin) - f.offsetX) * xscale, t = -(float(sprite->yorigin) - f.offsetY) * yscale;
  const float r = l + f.cropWidth * xscale, b = t + f.cropHeight * yscale;
  // The scaled and turned corners are worked out once relative to the particle, so the loop below
  // only adds each position.
  float d[8] = {l, t, r, t, r, b, l, b};
  // The angle is in radians; a turn smaller than this is skipped.
  if (std::fabs(angle) >= 0.001f) {
    // Counter-clockwise on screen (y down), as sprite quads turn.
    const float s = std::sin(angle), c = std::cos(angle);
    for (int k = 0; k < 4; ++k) {
      // Both coordinates are copied first because each result needs the two old values. For a
      // quarter turn, (1, 0) becomes (0, -1), which is up on screen.
      const float x = d[2 * k], y = d[2 * k + 1];
      d[2 * k] = x * c + y * s;
      d[2 * k + 1] = -x * s + y * c;
    }
  }
  // One reservation covers the whole selection here, so v must advance exactly selected times.
  VertexTextured* v = Reserve(f.texture->device, selected * 6);
  for (size_t i = 0; i < n; ++i) {
    if (!Selected(ps, i, typeMask, category)) continue;
    const float px = ps.pos[i].x * inv, py = ps.pos[i].y * inv;
    const float q[8] = {px + d[0], py + d[1], px + d[2], py + d[3], px + d[4], py + d[5], px + d[6], py + d[7]};
    WriteQuad(v, q, cs, f, z);
    v += 6;
  }
}
