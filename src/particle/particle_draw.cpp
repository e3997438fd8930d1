// Drawing particle systems, and the built-in shape textures.
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "gfx/texture_draw.h"
#include "gfx/texture_table.h"
#include "particle/particle.h"
#include "particle/particle_internal.h"
#include "room/layer_types.h"
#include "sprite/sprite.h"

extern const uint32_t kParticleShapeBlockSize;
extern const uint8_t kParticleShapeBlock[];

namespace {

constexpr const char* kShapeNames[14] = {
    "pt_shape_pixel",  "pt_shape_disk", "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring", "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"};

// The blend factors of the four blend states (colour source, colour destination, alpha source,
// alpha destination) and the values of additive drawing.
constexpr int kBlendStates[4] = {6, 7, 34, 35};
constexpr uint32_t kAdditive[4] = {5, 2, 5, 2};

struct Shapes {
  TexturePageEntry* images[14] = {};  // from the data file's embedded images
  int32_t textures[14] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

Shapes& Sh() {
  static Shapes s;
  return s;
}

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// 0 -> 2 -> 0 over the period.
inline float Fold(float v) { return v > 2.0f ? 4.0f - v : v; }

void WorldPush(Matrix* saved, const Matrix& world) {
  *saved = Graphics_GetMatrices()[kMatrixWorld];
  Graphics_FlushBatch();
  Graphics_SetMatrix(kMatrixWorld, world.m);
}

void WorldPop(const Matrix& saved) {
  Graphics_FlushBatch();
  Graphics_SetMatrix(kMatrixWorld, saved.m);
}

// Draws with the world set to m × the world in force, which the system keeps for creation in
// global space.
void DrawTransformed(int32_t index, const Matrix& m, uint32_t colour, float alpha) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  Matrix saved = Graphics_GetMatrices()[kMatrixWorld];
  const Matrix world = Matrix_Product(m, saved);
  WorldPush(&saved, world);
  ps->matrix = world;
  ParticleSystem_Draw(index, colour, alpha);
  WorldPop(saved);
}

// T(-x, -y) × S × R × T(x + ox, y + oy), row vectors.
Matrix SystemTransform(const CParticleSystem* ps, float xscale, float yscale, float degrees, float ox, float oy) {
  const float a = degrees * 0.017453292f;
  const float c = std::cos(a), s = std::sin(a);
  Matrix m = Matrix_Identity();
  m.m[0] = xscale * c, m.m[1] = -xscale * s;
  m.m[4] = yscale * s, m.m[5] = yscale * c;
  m.m[12] = -ps->x * m.m[0] - ps->y * m.m[4] + ps->x + ox;
  m.m[13] = -ps->x * m.m[1] - ps->y * m.m[5] + ps->y + oy;
  return m;
}

inline uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

}  // namespace

const uint8_t* ParticleShapes_ImageBlock(uint32_t* size) {
  if (size) *size = kParticleShapeBlockSize;
  return kParticleShapeBlock;
}

const uint8_t* ParticleShapes_Image(int32_t i, uint32_t* size) {
  *size = 0;
  const uint32_t count = U32(kParticleShapeBlock);
  if (i < 0 || uint32_t(i) >= count || 4 + 8ull * (uint32_t(i) + 1) > kParticleShapeBlockSize) return nullptr;
  const uint8_t* entry = kParticleShapeBlock + 4 + 8 * i;
  const uint32_t n = U32(entry), offset = U32(entry + 4);
  if (n == 0 || uint64_t(offset) + n > kParticleShapeBlockSize) return nullptr;
  *size = n;
  return kParticleShapeBlock + offset;
}

void ParticleShapes_CreateTextures() {
  ParticleShapes_ReleaseTextures();
  // The images stay ours: the texture records must never free them.
  Graphics_AddStaticBlobRange(kParticleShapeBlock, kParticleShapeBlockSize);
  const uint32_t count = U32(kParticleShapeBlock);
  for (int32_t i = 0; i < 14; ++i) {
    uint32_t size = 0;
    const uint8_t* image = count > uint32_t(i) + 1 ? ParticleShapes_Image(i + 1, &size) : nullptr;
    Sh().textures[i] = image != nullptr ? Texture_CreateFromImage(image, size) : -1;
  }
}

void ParticleShapes_ReleaseTextures() {
  for (int32_t& id : Sh().textures) {
    if (id >= 0) Texture_Free(id);
    id = -1;
  }
}

void ParticleShapes_ForgetImages() {
  for (TexturePageEntry*& image : Sh().images) image = nullptr;
}

void ParticleShapes_Init() {
  for (int i = 0; i < 14; ++i) Sh().images[i] = EmbeddedImages_Find(kShapeNames[i]);
}

TexturePageEntry* ParticleShapes_EmbeddedImage(int32_t shape) {
  return shape >= 0 && shape < 14 ? Sh().images[shape] : nullptr;
}

int32_t ParticleShapes_Texture(int32_t shape) { return shape >= 0 && shape < 14 ? Sh().textures[shape] : -1; }

void ParticleSystem_Draw(int32_t index, uint32_t colour, float alpha) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  Matrix saved;
  if (ps->global_space) WorldPush(&saved, Matrix_Identity());
  for (size_t i = 0; i < ps->emitters.size(); ++i) {
    CParticleEmitter* e = ps->emitters[i];
    if (!e->enabled) continue;
    if (ps->oldtonew) ParticleEmitter_DrawParticles(ps, e, 0, e->particle_count, 1, colour, alpha);
    else ParticleEmitter_DrawParticles(ps, e, e->particle_count - 1, -1, -1, colour, alpha);
  }
  if (ps->global_space) WorldPop(saved);
}

namespace {

// float(Particle_ToInt(v)) without going through double for ordinary coordinates.
inline float WholeCoordinate(float v) {
  return v < 2147483648.0f && v > -2147483648.0f ? float(int32_t(v)) : float(Particle_ToInt(v));
}

// 0..15 of a step count; the common non-negative case without a division.
inline int64_t Mod16(int64_t v) { return v >= 0 ? (v & 15) : v % 16; }

// Fold(m * 0.25) - 1 for every m a step count modulo 16 can give (-15..15), worked out once.
struct WiggleTable {
  float at[31];
  WiggleTable() {
    for (int m = -15; m <= 15; ++m) at[m + 15] = Fold(float(m) * 0.25f) - 1.0f;
  }
  float operator()(int64_t m) const { return at[m + 15]; }
};
const WiggleTable kWiggle;

// The particle colour channels scaled by the draw colour and then the system colour, as packed
// bytes per channel value; rebuilt only when either colour changes.
struct ColourTables {
  uint32_t drawColour = 0xFFFFFFFF, systemColour = 0xFFFFFFFF;  // no colour has the top byte set
  uint32_t r[256], g[256], b[256];
  void For(uint32_t colour, uint32_t system) {
    colour &= 0xFFFFFF, system &= 0xFFFFFF;
    if (colour == drawColour && system == systemColour) return;
    drawColour = colour, systemColour = system;
    const uint32_t ar = colour & 0xFF, ag = (colour >> 8) & 0xFF, ab = (colour >> 16) & 0xFF;
    const uint32_t sr = system & 0xFF, sg = (system >> 8) & 0xFF, sb = (system >> 16) & 0xFF;
    for (uint32_t v = 0; v < 256; ++v) {
      r[v] = (v * ar / 255) * sr / 255;
      g[v] = ((v * ag / 255) * sg / 255) << 8;
      b[v] = ((v * ab / 255) * sb / 255) << 16;
    }
  }
};

// A type's look, resolved once per draw.
struct TypeLook {
  int32_t type = -2;
  const CParticleType* t = nullptr;
  const CSprite* spr = nullptr;
  TexturePageEntry* image = nullptr;
  TextureEntry* te = nullptr;
};

void ResolveLook(TypeLook* look, int32_t type) {
  *look = TypeLook{};
  look->type = type;
  const CParticleType* t = ParticleType_Get(type);
  if (t == nullptr) return;
  if (t->sprite >= 0 && (look->spr = Sprite_Data(t->sprite)) != nullptr) {
    if (look->spr->frameCount < 1) look->spr = nullptr, t = nullptr;
  } else if (t->shape >= 0 && t->shape < 14) {
    look->image = Sh().images[t->shape];
    if (look->image == nullptr) {
      const int32_t texture = Sh().textures[t->shape];
      TextureEntry* te = texture >= 0 ? Texture_Get(texture) : nullptr;
      if (te == nullptr || te->device == nullptr) t = nullptr;
      else look->te = te;
    }
  } else {
    t = nullptr;
  }
  look->t = t;
}

// Shape particles are drawn a chunk at a time: their corners' half sizes, centres and colours
// are gathered, the rotations worked out over whole arrays (which the compiler vectorises), and
// the vertices written in one reservation.
struct ShapeChunk {
  static constexpr int kSize = 64;
  GRTexture* device = nullptr;
  float depth = 0.0f;
  bool cornerIds = false;
  int n = 0;
  alignas(32) float orient[kSize] = {};
  alignas(32) float hx[kSize] = {}, hy[kSize] = {};
  alignas(32) float cx[kSize] = {}, cy[kSize] = {};
  alignas(32) float sn[kSize] = {}, cs[kSize] = {};
  alignas(32) uint32_t colour[kSize] = {};
  uint32_t quad[kSize][4] = {};  // corner colours, with corner ids on
};

// Over whole groups of 8 (the arrays are padded), so the loop has no scalar tail. sin and cos
// come from polynomials on [-45, 45] degrees after reducing by quarter turns in degrees, within
// a few float ulps of libm at a fraction of its cost.
[[gnu::always_inline]] inline void ComputeRotationsBody(ShapeChunk* ch, int groups) {
  for (int k = 0; k < groups * 8; ++k) {
    const float o = ch->orient[k];
    // Rounded to the nearest quarter turn by adding and taking away 1.5 * 2^23 (|o| < 1e7).
    const float q = (o * (1.0f / 90.0f) + 12582912.0f) - 12582912.0f;
    const float r = (o - q * 90.0f) * 0.017453292f;
    const float r2 = r * r;
    const float s = r * (1.0f + r2 * (-1.6666667e-1f + r2 * (8.3333333e-3f + r2 * (-1.9841270e-4f + r2 * 2.7557319e-6f))));
    const float c = 1.0f + r2 * (-0.5f + r2 * (4.1666667e-2f + r2 * (-1.3888889e-3f + r2 * 2.4801587e-5f)));
    const int qi = int(q < 1.0e7f && q > -1.0e7f ? q : 0.0f);
    const bool swap = (qi & 1) != 0;
    float si = swap ? c : s, co = swap ? s : c;
    si = (qi & 2) != 0 ? -si : si;
    co = ((qi + 1) & 2) != 0 ? -co : co;
    // Nearly unrotated quads stay axis-aligned.
    const bool flat = o < 0.0001f && o > -0.0001f;
    ch->sn[k] = flat ? 0.0f : si;
    ch->cs[k] = flat ? 1.0f : co;
  }
}

[[gnu::noinline]] void ComputeRotations(ShapeChunk* ch, int groups) { ComputeRotationsBody(ch, groups); }

// The same eight lanes at a time where the CPU has AVX2: the same operations in the same order
// (no FMA), so the same sines and cosines.
[[gnu::noinline, gnu::target("avx2")]] void ComputeRotationsAvx2(ShapeChunk* ch, int groups) {
  ComputeRotationsBody(ch, groups);
}

const bool g_HasAvx2 = __builtin_cpu_supports("avx2");
// Process-wide: follows the CPU; only a test turns it off.
bool g_WideLoop = g_HasAvx2;

[[gnu::always_inline]] inline void FlushShapeChunkBody(ShapeChunk* ch, bool wide) {
  const int n = ch->n;
  ch->n = 0;
  if (wide) ComputeRotationsAvx2(ch, (n + 7) / 8);
  else ComputeRotations(ch, (n + 7) / 8);
  for (int k = 0; k < n; ++k) {
    // Outside the polynomials' range libm answers (such angles are rare).
    const float o = ch->orient[k];
    if (!(o < 1.0e7f && o > -1.0e7f)) ::sincosf(o * 0.017453292f, &ch->sn[k], &ch->cs[k]);
  }
  auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, ch->device, kFormatTextured, 6 * n));
  const bool bulk = v != nullptr;
  const __m128 zz = _mm_set1_ps(ch->depth);
  const __m128 negate0 = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, 0, 0, 0));
  const __m128 negate1 = _mm_castsi128_ps(_mm_setr_epi32(0, INT32_MIN, 0, 0));
  const __m128 lane2 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, 0)), lane3 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
  const __m128 uv01 = _mm_setr_ps(0.0f, 0.0f, 1.0f, 0.0f), uv23 = _mm_setr_ps(1.0f, 1.0f, 0.0f, 1.0f);
  for (int k = 0; k < n; ++k) {
    if (!bulk) {
      v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, ch->device, kFormatTextured, 6));
      if (v == nullptr) continue;
    }
    // (a, b, c, d) = (hx cs, hy sn, hx sn, hy cs)
    const __m128 h = _mm_setr_ps(ch->hx[k], ch->hy[k], ch->hx[k], ch->hy[k]);
    const __m128 abcd = _mm_mul_ps(h, _mm_setr_ps(ch->cs[k], ch->sn[k], ch->sn[k], ch->cs[k]));
    // Corners top-left, top-right, bottom-right, bottom-left as (-h, -h) ... rotated, each term
    // with its operands in the order the scalar form was compiled to, so a NaN keeps its sign bit:
    // x: (-a - b, a - b, a + b, b - a), y: (c - d, -c - d, d - c, c + d).
    const __m128 px = _mm_xor_ps(_mm_shuffle_ps(abcd, abcd, _MM_SHUFFLE(1, 0, 0, 0)), negate0);  // -a a a b
    const __m128 qx = _mm_shuffle_ps(abcd, abcd, _MM_SHUFFLE(0, 1, 1, 1));                       // b b b a
    const __m128 py = _mm_xor_ps(_mm_shuffle_ps(abcd, abcd, _MM_SHUFFLE(2, 3, 2, 2)), negate1);  // c -c d c
    const __m128 qy = _mm_shuffle_ps(abcd, abcd, _MM_SHUFFLE(3, 2, 3, 3));                       // d d c d
    const __m128 ox = _mm_or_ps(_mm_and_ps(lane2, _mm_add_ps(px, qx)), _mm_andnot_ps(lane2, _mm_sub_ps(px, qx)));
    const __m128 oy = _mm_or_ps(_mm_and_ps(lane3, _mm_add_ps(py, qy)), _mm_andnot_ps(lane3, _mm_sub_ps(py, qy)));
    const __m128 x = _mm_add_ps(_mm_set1_ps(ch->cx[k]), ox), y = _mm_add_ps(_mm_set1_ps(ch->cy[k]), oy);
    const __m128 col = ch->cornerIds ? _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ch->quad[k])))
                                     : _mm_castsi128_ps(_mm_set1_epi32(int32_t(ch->colour[k])));
    const __m128 cx01 = _mm_unpacklo_ps(col, x), cx23 = _mm_unpackhi_ps(col, x);  // c0 x0 c1 x1 | c2 x2 c3 x3
    const __m128 yz01 = _mm_unpacklo_ps(y, zz), yz23 = _mm_unpackhi_ps(y, zz);    // y0 z y1 z | y2 z y3 z
    // The triangles (0, 1, 2) and (2, 3, 0): six vertices of six floats in nine 16-byte stores.
    float* f = reinterpret_cast<float*>(v);
    _mm_storeu_ps(f + 0, _mm_movelh_ps(uv01, cx01));                              // u0 v0 c0 x0
    _mm_storeu_ps(f + 4, _mm_shuffle_ps(yz01, uv01, _MM_SHUFFLE(3, 2, 1, 0)));    // y0 z  u1 v1
    _mm_storeu_ps(f + 8, _mm_shuffle_ps(cx01, yz01, _MM_SHUFFLE(3, 2, 3, 2)));    // c1 x1 y1 z
    _mm_storeu_ps(f + 12, _mm_movelh_ps(uv23, cx23));                             // u2 v2 c2 x2
    _mm_storeu_ps(f + 16, _mm_shuffle_ps(yz23, uv23, _MM_SHUFFLE(1, 0, 1, 0)));   // y2 z  u2 v2
    _mm_storeu_ps(f + 20, _mm_shuffle_ps(cx23, yz23, _MM_SHUFFLE(1, 0, 1, 0)));   // c2 x2 y2 z
    _mm_storeu_ps(f + 24, _mm_shuffle_ps(uv23, cx23, _MM_SHUFFLE(3, 2, 3, 2)));   // u3 v3 c3 x3
    _mm_storeu_ps(f + 28, _mm_shuffle_ps(yz23, uv01, _MM_SHUFFLE(1, 0, 3, 2)));   // y3 z  u0 v0
    _mm_storeu_ps(f + 32, _mm_shuffle_ps(cx01, yz01, _MM_SHUFFLE(1, 0, 1, 0)));   // c0 x0 y0 z
    if (bulk) v += 6;
  }
}

[[gnu::noinline]] void FlushShapeChunkSse2(ShapeChunk* ch) { FlushShapeChunkBody(ch, false); }
// VEX-encoded where the CPU has AVX2 (the same operations, the same bytes).
[[gnu::noinline, gnu::target("avx2")]] void FlushShapeChunkAvx2(ShapeChunk* ch) { FlushShapeChunkBody(ch, true); }

void FlushShapeChunk(ShapeChunk* ch) {
  if (ch->n == 0) return;
  if (g_WideLoop) FlushShapeChunkAvx2(ch);
  else FlushShapeChunkSse2(ch);
}

}  // namespace

bool ParticleDraw_SetWideLoop(bool on) {
  const bool before = g_WideLoop;
  g_WideLoop = on && g_HasAvx2;
  return before;
}

void ParticleEmitter_DrawParticles(CParticleSystem* ps, CParticleEmitter* e, int32_t first, int32_t end, int32_t step,
                                   uint32_t colour, float alpha) {
  const float ox = ps->global_space ? 0.0f : ps->x, oy = ps->global_space ? 0.0f : ps->y;
  uint32_t normal[4];
  for (int k = 0; k < 4; ++k) normal[k] = RenderStateManager::GetRenderState(kBlendStates[k]);
  bool additive = false;
  // Scratch for each draw (as is the chunk below); holds no game state.
  static ColourTables tables;  // main thread only
  tables.For(colour, ps->color);
  const float systemAlpha = ps->alpha * alpha;
  const float depth = Draw_Settings().depth;
  const bool cornerIds = Graphics_CornerIdEnabled();
  // Looks of recently met types: emitters often interleave a few types.
  constexpr int kLooks = 8;
  TypeLook looks[kLooks];
  static ShapeChunk chunk;  // main thread only; large for the stack
  chunk.n = 0;
  chunk.depth = depth;
  chunk.cornerIds = cornerIds;
  for (int32_t i = first; i != end; i += step) {
    if (i < 0 || i >= e->particle_count) break;
    const CParticle* p = &e->particles[i];
    if (p->lifetime <= 0) continue;
    TypeLook& look = looks[uint32_t(p->type) & (kLooks - 1)];
    if (look.type != p->type) ResolveLook(&look, p->type);
    const CParticleType* t = look.t;
    if (t == nullptr) continue;
    if (t->additive != additive) {
      FlushShapeChunk(&chunk);
      additive = t->additive;
      for (int k = 0; k < 4; ++k) RenderStateManager::SetRenderState(kBlendStates[k], additive ? kAdditive[k] : normal[k]);
    }
    const int64_t s = p->wiggle_seed, age = p->age;
    const float wa1 = kWiggle(Mod16(age + 2 * s)), wb1 = kWiggle(Mod16(age + s));  // the folds less 1
    float orient = p->angle;
    if (t->ang_relative) orient += p->direction;
    orient += t->ang_wiggle * wa1;
    const float sx = (p->size_x + t->size_xwiggle * wb1) * t->xscale;
    const float sy = (p->size_y + t->size_ywiggle * wb1) * t->yscale;
    const uint32_t pc = p->color;
    const int32_t c = int32_t(tables.r[Channel(pc, 0)] | tables.g[Channel(pc, 8)] | tables.b[Channel(pc, 16)]);
    const float pa = p->alpha * systemAlpha;
    const float x = p->x + ox, y = p->y + oy;
    if (look.te == nullptr) {
      FlushShapeChunk(&chunk);
      if (look.spr != nullptr) look.spr->Draw(c, p->image_index, x, y, sx, sy, orient, pa);
      else TexturePageEntry_DrawExt(look.image, c, 32.0f, 32.0f, x, y, sx, sy, orient * 0.017453292f, pa);
      continue;
    }
    GRTexture* device = look.te->device;
    if (chunk.n == ShapeChunk::kSize || (chunk.n > 0 && chunk.device != device)) FlushShapeChunk(&chunk);
    chunk.device = device;
    const int k = chunk.n++;
    chunk.orient[k] = orient;
    chunk.hx[k] = 32.0f * sx, chunk.hy[k] = 32.0f * sy;
    chunk.cx[k] = WholeCoordinate(x), chunk.cy[k] = WholeCoordinate(y);
    if (!cornerIds) {
      // Graphics_QuadColours' plain case, without the call: one colour for all four corners.
      const int ai = static_cast<int>(pa * 255.0f);
      const uint32_t A = ai < 0 ? 0u : ai >= 256 ? 255u : uint32_t(ai);
      chunk.colour[k] = (uint32_t(c) & 0xFFFFFF) | (A << 24);
    } else {
      std::memcpy(chunk.quad[k], Graphics_QuadColours(c, pa), 4 * sizeof(uint32_t));
    }
  }
  FlushShapeChunk(&chunk);
  if (additive)
    for (int k = 0; k < 4; ++k) RenderStateManager::SetRenderState(kBlendStates[k], normal[k]);
}

void ParticleSystem_DrawElement(CLayerParticleSystemElement* element) {
  if (element == nullptr) return;
  CParticleSystem* ps = ParticleSystem_Get(element->system);
  if (ps == nullptr || !ps->automatic_draw) return;
  const Matrix m = SystemTransform(ps, element->xScale, element->yScale, element->angle + ps->angle, element->x,
                                   element->y);
  DrawTransformed(element->system, m, element->colour, element->alpha);
}

void ParticleSystem_DrawIt(int32_t index) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  DrawTransformed(index, SystemTransform(ps, 1, 1, ps->angle, 0, 0), 0xFFFFFF, 1.0f);
}

void ParticleSystem_DrawAtDepth(float depth) {
  for (size_t i = 0; i < ParticleSystems().size(); ++i) {
    CParticleSystem* ps = ParticleSystems()[i];
    if (ps != nullptr && ps->automatic_draw && std::fabs(ps->depth - depth) < 0.01f)
      DrawTransformed(int32_t(i), SystemTransform(ps, 1, 1, ps->angle, 0, 0), 0xFFFFFF, 1.0f);
  }
}

void ParticleSystem_DrawWithWorld(int32_t index, const Matrix& world, uint32_t colour, float alpha) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  ps->matrix = world;
  ParticleSystem_Draw(index, colour, alpha);
}
