// Drawing particle systems, and the built-in shape textures.
#include <cmath>
#include <cstring>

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

void ParticleEmitter_DrawParticles(CParticleSystem* ps, CParticleEmitter* e, int32_t first, int32_t end, int32_t step,
                                   uint32_t colour, float alpha) {
  const float ox = ps->global_space ? 0.0f : ps->x, oy = ps->global_space ? 0.0f : ps->y;
  uint32_t normal[4];
  for (int k = 0; k < 4; ++k) normal[k] = RenderStateManager::GetRenderState(kBlendStates[k]);
  bool additive = false;
  const uint32_t ar = Channel(colour, 0), ag = Channel(colour, 8), ab = Channel(colour, 16);
  const uint32_t sr = Channel(ps->color, 0), sg = Channel(ps->color, 8), sb = Channel(ps->color, 16);
  const float systemAlpha = ps->alpha * alpha;
  const float depth = Draw_Settings().depth;
  // One type's look is looked up once for a run of its particles.
  int32_t lastType = -2;
  const CParticleType* t = nullptr;
  const CSprite* spr = nullptr;
  TexturePageEntry* image = nullptr;
  int32_t texture = -1;
  for (int32_t i = first; i != end; i += step) {
    if (i < 0 || i >= e->particle_count) break;
    const CParticle* p = &e->particles[i];
    if (p->lifetime <= 0) continue;
    if (p->type != lastType) {
      lastType = p->type;
      t = ParticleType_Get(p->type);
      spr = nullptr, image = nullptr, texture = -1;
      if (t != nullptr) {
        if (t->sprite >= 0 && (spr = Sprite_Data(t->sprite)) != nullptr) {
          if (spr->frameCount < 1) spr = nullptr, t = nullptr;
        } else if (t->shape >= 0 && t->shape < 14) {
          image = Sh().images[t->shape];
          if (image == nullptr) texture = Sh().textures[t->shape];
          if (image == nullptr && texture < 0) t = nullptr;
        } else {
          t = nullptr;
        }
      }
    }
    if (t == nullptr) continue;
    const int64_t s = p->wiggle_seed, age = p->age;
    const float a = Fold(float((age + 2 * s) % 16) * 0.25f);
    const float b = Fold(float((age + s) % 16) * 0.25f);
    float orient = p->angle;
    if (t->ang_relative) orient += p->direction;
    orient += t->ang_wiggle * (a - 1.0f);
    const float sx = (p->size_x + t->size_xwiggle * (b - 1.0f)) * t->xscale;
    const float sy = (p->size_y + t->size_ywiggle * (b - 1.0f)) * t->yscale;
    if (t->additive != additive) {
      additive = t->additive;
      for (int k = 0; k < 4; ++k) RenderStateManager::SetRenderState(kBlendStates[k], additive ? kAdditive[k] : normal[k]);
    }
    const uint32_t pc = p->color;
    const uint32_t r = (Channel(pc, 0) * ar / 255) * sr / 255;
    const uint32_t g = (Channel(pc, 8) * ag / 255) * sg / 255;
    const uint32_t bl = (Channel(pc, 16) * ab / 255) * sb / 255;
    const int32_t c = int32_t(r | g << 8 | bl << 16);
    const float pa = p->alpha * systemAlpha;
    const float x = p->x + ox, y = p->y + oy;
    if (spr != nullptr) {
      spr->Draw(c, p->image_index, x, y, sx, sy, orient, pa);
      continue;
    }
    if (image != nullptr) {
      TexturePageEntry_DrawExt(image, c, 32.0f, 32.0f, x, y, sx, sy, orient * 0.017453292f, pa);
      continue;
    }
    TextureEntry* te = Texture_Get(texture);
    if (te == nullptr || te->device == nullptr) continue;
    const float cx = float(Particle_ToInt(x)), cy = float(Particle_ToInt(y));
    float dx[4] = {-32.0f * sx, 32.0f * sx, 32.0f * sx, -32.0f * sx};
    float dy[4] = {-32.0f * sy, -32.0f * sy, 32.0f * sy, 32.0f * sy};
    if (std::fabs(orient) >= 0.0001f) {
      const float th = orient * 0.017453292f;
      float si, co;
      ::sincosf(th, &si, &co);
      for (int k = 0; k < 4; ++k) {
        const float nx = dx[k] * co + dy[k] * si, ny = -dx[k] * si + dy[k] * co;
        dx[k] = nx, dy[k] = ny;
      }
    }
    const uint32_t* cols = Graphics_QuadColours(c, pa);
    auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, te->device, kFormatTextured, 6));
    if (v == nullptr) continue;
    // (top-left, top-right, bottom-right), (bottom-right, bottom-left, top-left)
    constexpr int kCorner[6] = {0, 1, 2, 2, 3, 0};
    constexpr float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
    for (int k = 0; k < 6; ++k) {
      const int q = kCorner[k];
      v[k] = VertexTextured{kU[q], kV[q], cols[q], cx + dx[q], cy + dy[q], depth};
    }
  }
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
