// Skeleton drawing: the entry points that pose a state and hand it to DrawSkeleton, which turns
// the posed slots into textured triangles in the shared batch (clipping, slot blend modes, the
// tint-black shader constant), and the outline lines of bounds.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "gfx/device/batch.h"
#include "gfx/device/shader.h"
#include "gfx/device/state_block.h"
#include "gfx/draw_state.h"
#include "gfx/render_state.h"
#include "gfx/texture_table.h"
#include "instance/instance.h"
#include "skeleton/skel_clipper.h"
#include "skeleton/skeleton_internal.h"
#include "sprite/sprite.h"

namespace {

struct DrawGlobals {
  bool blendModes = false;
  float* scratch = nullptr;
  size_t scratchCapacity = 0;  // floats
  const CShader* lastShader = nullptr;
  int tintHandle = -1;
  bool resendTint = true;
  float lastTint[4] = {0, 0, 0, 0};
  bool haveAngle = false, noTurn = true;
  uint32_t angleBits = 0;
  float cs = 1, sn = 0;
};
DrawGlobals g_Draw;

const uint16_t kQuadTriangles[6] = {0, 1, 2, 2, 3, 0};

// A colour channel product as a byte: truncated, masked to 8 bits; NaN and negatives give 0.
inline uint32_t Byte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return 0xFF;
  return uint32_t(v) & 0xFFu;
}

// Four colour channel products (r, g, b, a) as packed bytes, lane by lane as Byte does: cvttps2dq
// agrees with the truncation below 2^31, and from 2^31 to 2^32 every float is a multiple of 256.
inline uint32_t PackBytes(__m128 v) {
  const __m128i t = _mm_cvttps_epi32(v);
  const __m128i positive = _mm_castps_si128(_mm_cmpgt_ps(v, _mm_setzero_ps()));
  const __m128i huge = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(4294967295.0f)));
  __m128i bytes = _mm_and_si128(_mm_and_si128(t, positive), _mm_set1_epi32(0xFF));
  bytes = _mm_or_si128(_mm_andnot_si128(huge, bytes), _mm_and_si128(huge, _mm_set1_epi32(0xFF)));
  bytes = _mm_packs_epi32(bytes, bytes);
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(bytes, bytes)));
}

void FreeClipper(void* c) { delete static_cast<skel::SkeletonClipper*>(c); }

// The engine texture behind an attachment's region page, null when it has none.
inline GRTexture* PageTexture(const skel::AtlasRegion* region) {
  if (!region || !region->page) return nullptr;
  const auto* rec = static_cast<const SpinePageTexture*>(region->page->rendererObject);
  if (!rec) return nullptr;
  TextureEntry* e = Texture_Get(rec->pageEntry ? int32_t(rec->pageEntry->texture) : rec->textureId);
  return e ? e->device : nullptr;
}

// The turn of output vertices about the skeleton position.
struct Turn {
  float cs = 1, sn = 0, cx = 0, cy = 0;
  bool none = true;
  inline void Apply(float px, float py, float* x, float* y) const {
    if (none) {
      *x = px, *y = py;
      return;
    }
    const float dx = px - cx, dy = py - cy;
    *x = cs * dx - sn * dy + cx;
    *y = sn * dx + cs * dy + cy;
  }
};

// Turns `floats` / 2 positions in place.
void TurnAll(float* xy, int32_t floats, const Turn& t) {
  if (t.none) return;
  for (int32_t i = 0; i + 1 < floats; i += 2) t.Apply(xy[i], xy[i + 1], &xy[i], &xy[i + 1]);
}

// Writes one textured vertex per index from turned positions.
void Emit(GRTexture* texture, const float* xy, const float* uvs, const uint16_t* indices, int32_t count,
          uint32_t colour) {
  if (count <= 0 || !texture) return;
  auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, texture, kFormatTextured, count));
  const float z = Draw_Settings().depth;
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t i = indices[k];
    v[k] = {uvs[i * 2], uvs[i * 2 + 1], colour, xy[i * 2], xy[i * 2 + 1], z};
  }
}

// A region's quad: four turned corners written as triangles (0, 1, 2) and (2, 3, 0).
inline void EmitQuad(GRTexture* texture, const float* xy, const float* uvs, uint32_t colour) {
  auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, texture, kFormatTextured, 6));
  const float z = Draw_Settings().depth;
  const VertexTextured c0{uvs[0], uvs[1], colour, xy[0], xy[1], z};
  const VertexTextured c2{uvs[4], uvs[5], colour, xy[4], xy[5], z};
  v[0] = c0;
  v[1] = {uvs[2], uvs[3], colour, xy[2], xy[3], z};
  v[2] = c2;
  v[3] = c2;
  v[4] = {uvs[6], uvs[7], colour, xy[6], xy[7], z};
  v[5] = c0;
}

// A region's quad straight into the batch: corners through the (turned) bone matrix, four at a
// time, written as triangles (0, 1, 2) and (2, 3, 0) with one 16-byte and one 8-byte store each.
// `m` is the matrix (a, b, c, d), `t` the translation (x, y) in its low lanes; `col` and `zz` hold
// the colour bits and the depth in every lane.
inline void EmitRegion(VertexTextured* v, const float* offset, const float* uvs, __m128 m, __m128 t, __m128 col,
                       __m128 zz) {
  const __m128 o01 = _mm_loadu_ps(offset), o23 = _mm_loadu_ps(offset + 4);
  const __m128 ox = _mm_shuffle_ps(o01, o23, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 oy = _mm_shuffle_ps(o01, o23, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 a = _mm_shuffle_ps(m, m, 0x00), b = _mm_shuffle_ps(m, m, 0x55);
  const __m128 c = _mm_shuffle_ps(m, m, 0xAA), d = _mm_shuffle_ps(m, m, 0xFF);
  const __m128 tx = _mm_shuffle_ps(t, t, 0x00), ty = _mm_shuffle_ps(t, t, 0x55);
  // Same operation order as the scalar corner transform: (ox * a + oy * b) + tx.
  const __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ox, a), _mm_mul_ps(oy, b)), tx);
  const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ox, c), _mm_mul_ps(oy, d)), ty);
  const __m128 uv01 = _mm_loadu_ps(uvs), uv23 = _mm_loadu_ps(uvs + 4);
  const __m128 cx01 = _mm_unpacklo_ps(col, x), cx23 = _mm_unpackhi_ps(col, x);  // col x0 col x1 | col x2 col x3
  const __m128 yz01 = _mm_unpacklo_ps(y, zz), yz23 = _mm_unpackhi_ps(y, zz);    // y0 z y1 z | y2 z y3 z
  const __m128 lo0 = _mm_movelh_ps(uv01, cx01);
  const __m128 lo1 = _mm_shuffle_ps(uv01, cx01, _MM_SHUFFLE(3, 2, 3, 2));
  const __m128 lo2 = _mm_movelh_ps(uv23, cx23);
  const __m128 lo3 = _mm_shuffle_ps(uv23, cx23, _MM_SHUFFLE(3, 2, 3, 2));
  float* f = reinterpret_cast<float*>(v);
  auto put = [&](int k, __m128 lo, __m128 yz, bool high) {
    _mm_storeu_ps(f + k * 6, lo);
    if (high) _mm_storeh_pi(reinterpret_cast<__m64*>(f + k * 6 + 4), yz);
    else _mm_storel_pi(reinterpret_cast<__m64*>(f + k * 6 + 4), yz);
  };
  put(0, lo0, yz01, false);
  put(1, lo1, yz01, true);
  put(2, lo2, yz23, false);
  put(3, lo2, yz23, false);
  put(4, lo3, yz23, true);
  put(5, lo0, yz01, false);
}

// The most quads one shared reservation holds: keeps it small beside the batch.
constexpr size_t kMostRunQuads = 64;

// Region output through one DrawSkeleton: the turn, the colours, the page looked up last and the
// shared reservation being filled.
struct RegionWriter {
  __m128 turnCos, turnSin, turnSinXY, turnCentre;
  __m128 skeletonColour, tintAlpha;
  __m128 lastSlotColour, lastAttColour;
  __m128 colourBits;  // the bytes of the last colours in every lane
  __m128 depth;       // in every lane
  const skel::AtlasPage* lastPage = nullptr;
  GRTexture* lastTexture = nullptr;
  VertexTextured* runAt = nullptr;
  GRTexture* runTexture = nullptr;
  size_t slotCount = 0;
  int runLeft = 0;  // reserved vertices not written yet
  bool turned = false;
  bool direct = false;  // no state to change between attachments: runs share a reservation

  // An unclipped region, the bulk of sprite skeletons: corners turned with the bone's matrix in
  // one step and written straight into the batch.
  [[gnu::always_inline]] inline void Write(const skel::Slot* slot, const skel::RegionAttachment* ra, size_t si) {
    const skel::Bone& bone = *slot->bone;
    __m128 m = _mm_loadu_ps(&bone.a);  // a, b, c, d
    __m128 t = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&bone.worldX)));
    if (turned) {
      // a' = cs a - sn c, b' = cs b - sn d, c' = cs c + sn a, d' = cs d + sn b; the translation
      // turns about the centre the same way. Each lane rounds as the scalar form would.
      const __m128 swapped = _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2));
      m = _mm_add_ps(_mm_mul_ps(turnCos, m), _mm_mul_ps(turnSin, swapped));
      const __m128 dxy = _mm_sub_ps(t, turnCentre);
      const __m128 dyx = _mm_shuffle_ps(dxy, dxy, _MM_SHUFFLE(2, 3, 0, 1));
      t = _mm_add_ps(_mm_add_ps(_mm_mul_ps(turnCos, dxy), _mm_mul_ps(turnSinXY, dyx)), turnCentre);
    }
    const skel::AtlasRegion* region = ra->region;
    GRTexture* texture;
    if (region && region->page == lastPage) {
      texture = lastTexture;
    } else {
      texture = PageTexture(region);
      lastPage = region ? region->page : nullptr;
      lastTexture = texture;
    }
    if (!texture) return;
    // Slots mostly repeat the colours before them: the bytes are made again only on a change
    // (equal inputs give equal bytes; a NaN never compares equal).
    const __m128 slotColour = _mm_loadu_ps(&slot->color.r), attColour = _mm_loadu_ps(&ra->color.r);
    if (_mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(slotColour, lastSlotColour), _mm_cmpeq_ps(attColour, lastAttColour))) !=
        0xF) {
      lastSlotColour = slotColour, lastAttColour = attColour;
      const __m128 product =
          _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(skeletonColour, slotColour), attColour), tintAlpha),
                     _mm_set1_ps(255.0f));
      colourBits = _mm_castsi128_ps(_mm_set1_epi32(int(PackBytes(product))));
    }
    VertexTextured* v;
    if (!direct) {
      v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, texture, kFormatTextured, 6));
    } else {
      if (!runLeft || texture != runTexture) {
        if (runLeft) Graphics_ReturnVertices(runLeft);
        const size_t slotsLeft = slotCount - si;
        runLeft = int(slotsLeft < kMostRunQuads ? slotsLeft : kMostRunQuads) * 6;
        runAt = static_cast<VertexTextured*>(Graphics_AllocVertices(4, texture, kFormatTextured, runLeft));
        runTexture = texture;
      }
      v = runAt;
      runAt += 6, runLeft -= 6;
    }
    EmitRegion(v, ra->offset, ra->uvs, m, t, colourBits, depth);
  }
};

// Slots and bones of many skeletons are scattered: slots are fetched four ahead (both lines a
// slot can span: its bone and colour, its attachment), bones two ahead from slots already here.
inline void Prefetch(skel::Slot* const* order, size_t si, size_t count) {
  if (si + 4 < count) {
    const char* slot = reinterpret_cast<const char*>(order[si + 4]);
    __builtin_prefetch(slot);
    __builtin_prefetch(slot + sizeof(skel::Slot) - 1);
  }
  if (si + 2 < count) __builtin_prefetch(order[si + 2]->bone);
}

// Plain regions one after another from `si`, with nothing to check between them; the index of the
// first slot that is something else. The writer is worked on as a local copy, kept in registers.
[[gnu::always_inline]] inline size_t PlainRegionsBody(RegionWriter* writer, skel::Slot* const* order, size_t si,
                                                      size_t count) {
  RegionWriter w = *writer;
  for (; si < count; ++si) {
    const skel::Slot* slot = order[si];
    Prefetch(order, si, count);
    const skel::Attachment* att = slot->attachment;
    if (!att || att->type != skel::AttachmentType::Region) break;
    w.Write(slot, static_cast<const skel::RegionAttachment*>(att), si);
  }
  *writer = w;
  return si;
}

size_t PlainRegions(RegionWriter* w, skel::Slot* const* order, size_t si, size_t count) {
  return PlainRegionsBody(w, order, si, count);
}

// The same with VEX encoding (three-operand forms, broadcasts from memory): the arithmetic is the
// same operations in the same order, so the vertices are the same bytes.
[[gnu::target("avx2")]] size_t PlainRegionsAvx2(RegionWriter* w, skel::Slot* const* order, size_t si, size_t count) {
  return PlainRegionsBody(w, order, si, count);
}

const bool g_HasAvx2 = __builtin_cpu_supports("avx2");
// Process-wide: follows the CPU; only a test turns it off.
bool g_WideLoop = g_HasAvx2;

void SetFactor(int state, uint32_t value) {
  if (RenderStateManager::GetRenderState(state) != value) RenderStateManager::SetRenderState(state, value);
}

// Looks the tint-black constant up again when the shader changed since the last skeleton draw.
void TrackShader() {
  const CShader* shader = Shader_Current();
  if (shader == g_Draw.lastShader) return;
  g_Draw.lastShader = shader;
  g_Draw.resendTint = true;
  g_Draw.tintHandle = shader ? Shader_GetUniformHandle(shader, "lc_SpineTintBlackColour") : -1;
}

}  // namespace

void SkeletonDraw_SetBlendModes(bool on) { g_Draw.blendModes = on; }
bool SkeletonDraw_SetWideLoop(bool on) {
  const bool before = g_WideLoop;
  g_WideLoop = on && g_HasAvx2;
  return before;
}
bool SkeletonDraw_BlendModes() { return g_Draw.blendModes; }

void SkeletonDraw_Reset() {
  std::free(g_Draw.scratch);
  g_Draw = DrawGlobals{};
  Skeleton_SetCurrentDrawInstance(nullptr);
}

float* SkeletonDraw_VertexScratch(size_t floats) {
  if (floats <= g_Draw.scratchCapacity) return g_Draw.scratch;
  size_t cap = 64;
  while (cap < floats) {
    if (cap > (size_t(1) << 40)) return nullptr;
    cap <<= 1;
  }
  auto* grown = static_cast<float*>(std::aligned_alloc(128, cap * sizeof(float)));
  if (!grown) return nullptr;
  std::free(g_Draw.scratch);
  g_Draw.scratch = grown;
  g_Draw.scratchCapacity = cap;
  return grown;
}

size_t SkeletonDraw_VertexScratchCapacity() { return g_Draw.scratchCapacity; }

// --- the triangle output ----------------------------------------------------------------------------

void CSkeletonSprite::DrawSkeleton(skel::Skeleton* sk, int32_t colour, float alpha, float angle, float cx, float cy) {
  if (!sk) return;
  const bool blend = g_Draw.blendModes;
  uint32_t saved[4] = {};
  const int factors[4] = {kRSSrcBlend, kRSDestBlend, kRSSrcBlendAlpha, kRSDestBlendAlpha};
  if (blend)
    for (int i = 0; i < 4; ++i) saved[i] = RenderStateManager::GetRenderState(factors[i]);
  const float r = float(colour & 0xFF) / 255.0f, g = float((colour >> 8) & 0xFF) / 255.0f,
              b = float((colour >> 16) & 0xFF) / 255.0f;
  TrackShader();
  // Instances mostly share an angle: the turn's cosine and sine are kept for the last one.
  uint32_t angleBits;
  std::memcpy(&angleBits, &angle, sizeof angleBits);
  if (!g_Draw.haveAngle || angleBits != g_Draw.angleBits) {
    double theta = -double(angle) * 3.1415927410125732 / 180.0;
    if (!std::isfinite(theta)) theta = 0;
    g_Draw.haveAngle = true, g_Draw.angleBits = angleBits;
    g_Draw.cs = float(std::cos(theta)), g_Draw.sn = float(std::sin(theta)), g_Draw.noTurn = theta == 0;
  }
  Turn turn;
  turn.cs = g_Draw.cs, turn.sn = g_Draw.sn, turn.cx = cx, turn.cy = cy;
  turn.none = g_Draw.noTurn;
  auto* clipper = static_cast<skel::SkeletonClipper*>(this->clipper);
  float* quadScratch = SkeletonDraw_VertexScratch(8);  // followed when a mesh grows the scratch
  static_assert(sizeof(skel::Color) == 4 * sizeof(float));
  static_assert(offsetof(skel::Bone, d) == offsetof(skel::Bone, a) + 3 * sizeof(float) &&
                offsetof(skel::Bone, worldY) == offsetof(skel::Bone, a) + 5 * sizeof(float));
  RegionWriter w;
  w.turned = !turn.none;
  w.turnCos = _mm_set1_ps(turn.cs), w.turnSin = _mm_setr_ps(-turn.sn, -turn.sn, turn.sn, turn.sn);
  w.turnSinXY = _mm_setr_ps(-turn.sn, turn.sn, 0, 0), w.turnCentre = _mm_setr_ps(cx, cy, 0, 0);
  w.skeletonColour = _mm_loadu_ps(&sk->color.r);
  w.tintAlpha = _mm_setr_ps(r, g, b, alpha);
  w.lastSlotColour = w.lastAttColour = _mm_set1_ps(NAN);
  w.colourBits = _mm_setzero_ps();
  w.depth = _mm_set1_ps(Draw_Settings().depth);
  const size_t slotCount = sk->drawOrder.size();
  w.slotCount = slotCount;
  // With no state to change between attachments, a run of regions on one page shares one
  // reservation (what is left unwritten is given back before anything else reaches the batcher).
  w.direct = !blend && !(g_Draw.tintHandle >= 0 && g_Draw.lastShader);
  skel::Slot* const* order = sk->drawOrder.data();

  for (size_t si = 0; si < 4 && si < slotCount; ++si) {
    const char* slot = reinterpret_cast<const char*>(order[si]);
    __builtin_prefetch(slot);
    __builtin_prefetch(slot + sizeof(skel::Slot) - 1);
  }
  for (size_t si = 0; si < slotCount; ++si) {
    if (w.direct && !clipper) {
      // Nothing to check between plain regions: take them in a tight loop until something else.
      si = g_WideLoop ? PlainRegionsAvx2(&w, order, si, slotCount) : PlainRegions(&w, order, si, slotCount);
      if (si == slotCount) break;
    }
    skel::Slot* slot = order[si];
    Prefetch(order, si, slotCount);
    skel::Attachment* att = slot->attachment;
    if (!att) {
      if (clipper) clipper->ClipEndWithSlot(*slot);
      continue;
    }
    if (blend) {
      uint32_t src = 5, dst = 6;
      switch (slot->data->blendMode) {
        case skel::BlendMode::Additive: src = 5, dst = 2; break;
        case skel::BlendMode::Multiply: src = 9, dst = 6; break;
        case skel::BlendMode::Screen: src = 2, dst = 4; break;
        default: break;
      }
      SetFactor(kRSSrcBlend, src);
      SetFactor(kRSDestBlend, dst);
      SetFactor(kRSSrcBlendAlpha, src);
      SetFactor(kRSDestBlendAlpha, dst);
    }
    if (g_Draw.tintHandle >= 0 && g_Draw.lastShader) {
      const skel::Color dark = slot->hasDarkColor ? slot->darkColor : skel::Color{0, 0, 0, 0};
      const float value[4] = {dark.r * r, dark.g * g, dark.b * b, alpha};
      if (g_Draw.resendTint || std::memcmp(value, g_Draw.lastTint, sizeof value) != 0) {
        Graphics_FlushBatch();
        std::memcpy(g_Draw.lastTint, value, sizeof value);
        g_Draw.resendTint = false;
        Shader_SetUniformFArray(g_Draw.tintHandle, 4, value);
      }
    }

    if (att->type == skel::AttachmentType::Region && !(clipper && clipper->IsClipping())) {
      w.Write(slot, static_cast<skel::RegionAttachment*>(att), si);
      if (clipper) clipper->ClipEndWithSlot(*slot);
      continue;
    }

    if (w.runLeft) Graphics_ReturnVertices(w.runLeft);
    w.runLeft = 0;
    skel::Color ac;
    if (att->type == skel::AttachmentType::Region) ac = static_cast<skel::RegionAttachment*>(att)->color;
    else if (att->type == skel::AttachmentType::Mesh || att->type == skel::AttachmentType::LinkedMesh)
      ac = static_cast<skel::MeshAttachment*>(att)->color;

    bool turned = false;
    const float* xy = nullptr;
    const float* uvs = nullptr;
    const uint16_t* tris = nullptr;
    int32_t indexCount = 0, vertexFloats = 0;
    const skel::AtlasRegion* region = nullptr;
    switch (att->type) {
      case skel::AttachmentType::Region: {
        auto* ra = static_cast<skel::RegionAttachment*>(att);
        float* out = quadScratch;
        if (!out) break;
        // The runtime's corner transform, inline: this is the hot path of every sprite skeleton.
        const skel::Bone& bone = *slot->bone;
        float a = bone.a, b = bone.b, c = bone.c, d = bone.d, tx = bone.worldX, ty = bone.worldY;
        if (!turn.none && !(clipper && clipper->IsClipping())) {
          // Unclipped corners are turned with the bone's matrix in one step.
          const float dx = tx - turn.cx, dy = ty - turn.cy;
          a = turn.cs * bone.a - turn.sn * bone.c, c = turn.sn * bone.a + turn.cs * bone.c;
          b = turn.cs * bone.b - turn.sn * bone.d, d = turn.sn * bone.b + turn.cs * bone.d;
          tx = turn.cs * dx - turn.sn * dy + turn.cx, ty = turn.sn * dx + turn.cs * dy + turn.cy;
          turned = true;
        }
        for (int i = 0; i < 4; ++i) {
          const float ox = ra->offset[i * 2], oy = ra->offset[i * 2 + 1];
          out[i * 2] = ox * a + oy * b + tx;
          out[i * 2 + 1] = ox * c + oy * d + ty;
        }
        xy = out, uvs = ra->uvs, tris = kQuadTriangles, indexCount = 6, vertexFloats = 8;
        region = ra->region;
        break;
      }
      case skel::AttachmentType::Mesh:
      case skel::AttachmentType::LinkedMesh: {
        auto* ma = static_cast<skel::MeshAttachment*>(att);
        const int32_t n = ma->worldVerticesLength;
        if (n <= 0 || size_t(n) > ma->uvs.size()) break;  // no usable vertices
        float* out = SkeletonDraw_VertexScratch(size_t(n));
        if (!out) break;
        quadScratch = out;
        ma->ComputeWorldVertices(*slot, 0, n, out, 0, 2);
        xy = out, uvs = ma->uvs.data(), tris = ma->triangles.data(), indexCount = int32_t(ma->triangles.size());
        vertexFloats = n;
        region = ma->region;
        break;
      }
      case skel::AttachmentType::Clipping: {
        if (!clipper) {
          clipper = new skel::SkeletonClipper();
          this->clipper = clipper;
          clipperFree = &FreeClipper;
        }
        if (!clipper->IsClipping()) clipper->ClipStart(*slot, static_cast<skel::ClippingAttachment*>(att));
        continue;
      }
      default:
        break;
    }

    if (xy && vertexFloats > 0) {
      GRTexture* texture;
      if (region && region->page == w.lastPage) {
        texture = w.lastTexture;
      } else {
        texture = PageTexture(region);
        w.lastPage = region ? region->page : nullptr;
        w.lastTexture = texture;
      }
      if (clipper && clipper->IsClipping()) {
        clipper->ClipTriangles(xy, tris, indexCount, uvs);
        xy = clipper->clippedVertices.data(), uvs = clipper->clippedUVs.data();
        tris = clipper->clippedTriangles.data(), indexCount = int32_t(clipper->clippedTriangles.size());
        vertexFloats = int32_t(clipper->clippedVertices.size());
      }
      if (vertexFloats > 0 && texture) {
        const skel::Color& sc = sk->color;
        const skel::Color& lc = slot->color;
        const uint32_t c = Byte(sc.r * lc.r * ac.r * r * 255.0f) | Byte(sc.g * lc.g * ac.g * g * 255.0f) << 8 |
                           Byte(sc.b * lc.b * ac.b * b * 255.0f) << 16 |
                           Byte(sc.a * lc.a * ac.a * alpha * 255.0f) << 24;
        // The positions are ours to turn: the scratch, or the clipper's output.
        if (!turned) TurnAll(const_cast<float*>(xy), vertexFloats, turn);
        if (tris == kQuadTriangles)
          EmitQuad(texture, xy, uvs, c);
        else
          Emit(texture, xy, uvs, tris, indexCount, c);
      }
    }
    if (clipper) clipper->ClipEndWithSlot(*slot);
  }
  if (w.runLeft) Graphics_ReturnVertices(w.runLeft);
  if (clipper && clipper->IsClipping()) clipper->ClipEnd();
  if (blend)
    for (int i = 0; i < 4; ++i) SetFactor(factors[i], saved[i]);
}

// --- the entry points ---------------------------------------------------------------------------------

void CSkeletonSprite::Draw(int32_t colour, const CSprite* sprite, float f, float x, float y, float xscale,
                           float yscale, float angle, float alpha) {
  skel::SetYDown(true);
  CInstance* inst = Skeleton_CurrentDrawInstance();
  CSkeletonInstance* st = inst ? inst->GetSkeletonInstance() : nullptr;
  if (st && st->data == data) {
    st->Pose(inst, sprite, f, x, y, xscale, yscale, angle);
    if (st->skeleton) DrawSkeleton(st->skeleton.get(), colour, alpha, angle, st->skeleton->x, st->skeleton->y);
    if (st->drawCollision) SkeletonDraw_Bounds(st->bounds);
    return;
  }
  DrawWithState(nullptr, nullptr, colour, nullptr, sprite, f, x, y, xscale, yscale, angle, alpha);
}

void CSkeletonSprite::DrawWithState(const char* animation, const char* skin, int32_t colour, CInstance* inst,
                                    const CSprite* sprite, float f, float x, float y, float xscale, float yscale,
                                    float angle, float alpha) {
  skel::SetYDown(true);
  CSkeletonInstance* st = inst ? inst->GetSkeletonInstance() : nullptr;
  std::unique_ptr<CSkeletonInstance> temporary;
  if (!st) {
    if (!data) return;
    temporary = std::make_unique<CSkeletonInstance>(data);
    st = temporary.get();
  }
  if (!st->skeleton) return;
  const skel::Animation* before = st->currentAnimation;
  if (animation) {
    const skel::TrackEntry* t0 = st->Track(0);
    const char* current = t0 && t0->animation ? t0->animation->name.c_str() : "";
    if (std::strcmp(animation, current) != 0) st->SetAnimation(animation, 0, true, nullptr);
  } else if (!st->data->animations.empty()) {
    st->SetAnimation(nullptr, 0, true, nullptr);
  }
  if (skin) {
    const char* worn = st->skeleton->skin ? st->skeleton->skin->name.c_str() : "";
    if (std::strcmp(skin, worn) != 0) st->SetSkin(skin);
  } else {
    st->SetSkin(nullptr);
  }
  if (st->currentAnimation != before) st->dirty = true;
  st->Pose(nullptr, sprite, f, x, y, xscale, yscale, angle);
  if (st->skeleton) DrawSkeleton(st->skeleton.get(), colour, alpha, angle, st->skeleton->x, st->skeleton->y);
}

void CSkeletonSprite::DrawAtTime(const char* animation, const char* skin, int32_t colour, float time, float x,
                                 float y, float xscale, float yscale, float angle, float alpha) {
  skel::SetYDown(true);
  if (!data) return;
  CSkeletonInstance st(data);
  if (!st.skeleton) return;
  st.SetAnimation(animation, 0, true, nullptr);
  st.SetSkin(skin);
  const float L = st.GetTrackFrameCount(nullptr, 0);
  const float D = st.currentAnimation ? st.currentAnimation->duration : 0.0f;
  float f = D > 0 ? std::floor(time / D * L + 0.5f) : 0.0f;
  if (!std::isfinite(f)) f = 0;
  st.Pose(nullptr, nullptr, f, x, y, xscale, yscale, angle);
  DrawSkeleton(st.skeleton.get(), colour, alpha, angle, st.skeleton->x, st.skeleton->y);
}

void CSkeletonSprite::DrawInstanceCopy(CSkeletonInstance* source, const char* animation, const char* skin,
                                       int32_t colour, float f, float x, float y, float xscale, float yscale,
                                       float angle, float alpha) {
  skel::SetYDown(true);
  if (!source || !source->data || !source->skeleton) return;
  CSkeletonInstance copy(static_cast<skel::SkeletonData*>(nullptr));
  copy.CopyFrom(source);
  if (!copy.skeleton) return;
  copy.SetAnimation(animation, 0, true, nullptr);
  copy.SetSkin(skin);
  copy.Pose(nullptr, nullptr, f, x, y, xscale, yscale, angle);
  for (auto& s : source->skeleton->slots) {
    const char* shown = s->attachment ? s->attachment->name.c_str() : nullptr;
    copy.SetAttachment(s->data->name.c_str(), shown, true);
  }
  DrawSkeleton(copy.skeleton.get(), colour, alpha, angle, copy.skeleton->x, copy.skeleton->y);
}

void CSkeletonSprite::DrawCollision(const char* animation, const CSprite* sprite, float f, float x, float y,
                                    float xscale, float yscale, float angle) {
  skel::SetYDown(true);
  if (!data) return;
  CSkeletonInstance st(data);
  if (!st.skeleton) return;
  st.SetAnimation(animation, 0, true, nullptr);
  st.Pose(nullptr, sprite, f, x, y, xscale, yscale, angle);
  SkeletonDraw_Bounds(st.bounds);
}

// --- lines and single attachments ------------------------------------------------------------------------

void SkeletonDraw_Line(float x1, float y1, float x2, float y2) {
  const uint32_t c = Draw_Settings().colour;
  const float z = Draw_Settings().depth;
  if (!Shader_Current()) {
    auto* v = static_cast<VertexColour*>(Graphics_AllocVertices(2, nullptr, kFormatColour, 2));
    v[0] = {x1 + 1, y1 + 1, z, c};
    v[1] = {x2 + 1, y2 + 1, z, c};
    return;
  }
  auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(2, nullptr, kFormatTextured, 2));
  v[0] = {0, 0, c, x1, y1, z};
  v[1] = {0, 0, c, x2, y2, z};
}

void SkeletonDraw_Bounds(const skel::SkeletonBounds& b) {
  SkeletonDraw_Line(b.minX, b.minY, b.minX, b.maxY);
  SkeletonDraw_Line(b.minX, b.maxY, b.maxX, b.maxY);
  SkeletonDraw_Line(b.maxX, b.maxY, b.maxX, b.minY);
  SkeletonDraw_Line(b.maxX, b.minY, b.minX, b.minY);
  for (int32_t p = 0; p < b.count && size_t(p) < b.polygons.size(); ++p) {
    const std::vector<float>& poly = b.polygons[size_t(p)];
    const size_t n = poly.size() / 2;
    for (size_t i = 0; i < n; ++i) {
      const size_t j = (i + 1) % n;
      SkeletonDraw_Line(poly[i * 2], poly[i * 2 + 1], poly[j * 2], poly[j * 2 + 1]);
    }
  }
}

void SkeletonDraw_RegionQuad(const skel::Slot* slot, uint32_t colour) {
  if (!slot || !slot->attachment || slot->attachment->type != skel::AttachmentType::Region) return;
  const auto* ra = static_cast<const skel::RegionAttachment*>(slot->attachment);
  GRTexture* texture = PageTexture(ra->region);
  float* out = SkeletonDraw_VertexScratch(8);
  if (!texture || !out) return;
  ra->ComputeWorldVertices(*slot->bone, out, 0, 2);
  EmitQuad(texture, out, ra->uvs, colour);
}

void SkeletonDraw_MeshTriangles(const skel::Slot* slot, uint32_t colour) {
  if (!slot || !slot->attachment) return;
  const skel::AttachmentType t = slot->attachment->type;
  if (t != skel::AttachmentType::Mesh && t != skel::AttachmentType::LinkedMesh) return;
  const auto* ma = static_cast<const skel::MeshAttachment*>(slot->attachment);
  const int32_t n = ma->worldVerticesLength;
  GRTexture* texture = PageTexture(ma->region);
  if (!texture || n <= 0 || size_t(n) > ma->uvs.size()) return;
  float* out = SkeletonDraw_VertexScratch(size_t(n));
  if (!out) return;
  ma->ComputeWorldVertices(*slot, 0, n, out, 0, 2);
  Emit(texture, out, ma->uvs.data(), ma->triangles.data(), int32_t(ma->triangles.size()), colour);
}
