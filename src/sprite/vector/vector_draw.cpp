// Vector shape drawing: transformed fill and stroke meshes, colour transforms, gradient and bitmap
// texturing and the anti-aliasing fringe, straight into the renderer's batch through a fixed
// scratch (no allocation per draw). Main thread only: the scratch is shared.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log_console.h"
#include "gfx/device/batch.h"
#include "gfx/device/state_block.h"
#include "gfx/device/textures.h"
#include "gfx/draw_state.h"
#include "gfx/render_state.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"
#include "sprite/vector/vector_internal.h"

namespace vector_detail {

namespace {

constexpr int kTriangleList = 4;
// Each limit holds whole primitives, three vertices per triangle and six per edge, so a split
// between batches never cuts a triangle or the pair of triangles made from one edge.
constexpr int kTrisPerBatch = 5461;   // 16,383 vertices
constexpr int kEdgesPerBatch = 2730;  // 16,380 vertices
constexpr uint32_t kAddressWrap = 0, kAddressClamp = 1;  // the render-state manager's address values

// Positions are x, y pairs, hence twice the vertex limit. The two colour arrays serve both the
// fill and the line of a subshape: the line may overwrite them because the fill's colours have
// been copied into batch vertices by then.
struct Scratch {
  float fill[kMaxSubshapeVerts * 2];
  float fillFringe[kMaxSubshapeVerts * 2];
  float line[kMaxSubshapeVerts * 2];
  float lineFringe[kMaxSubshapeVerts * 2];
  uint32_t main[kMaxSubshapeVerts];
  uint32_t fringe[kMaxSubshapeVerts];
};
Scratch& S() {
  // Scratch reused by each draw; holds no game state.
  static Scratch s;
  return s;
}

// Counts for tests over the whole process.
VectorStats g_Stats;

// Takes 64 bits so that an out-of-range sum saturates before it is narrowed.
inline int32_t Clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : int32_t(v); }

// add + floor(v' x multiplier / 256); v' is the tint for a uniform colour, else channel x tint / 256.
inline uint32_t TransformColour(uint32_t colour, const int32_t tint[4], const int32_t mul[4], const int32_t add[4],
                                bool uniform) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    // A uniform colour ignores the `colour` argument. Otherwise a tint of 256 leaves the channel
    // as it is, and 128 halves it: 200 x 128 / 256 = 100.
    const int64_t v = uniform ? tint[c] : (int64_t((colour >> (8 * c)) & 0xFF) * tint[c]) / 256;
    const int64_t scaled = v * mul[c];
    // Integer division truncates towards zero, so negative products are rounded by hand to get a
    // true floor: -300 gives -((300 + 255) / 256) = -2, where plain division would give -1.
    const int64_t floored = scaled >= 0 ? scaled / 256 : -((-scaled + 255) / 256);
    out |= uint32_t(Clamp255(add[c] + floored)) << (8 * c);
  }
  return out;
}

// Points are row vectors, with the translation in matrix row 3. There is no bound check here: the
// caller keeps `n` within the scratch arrays.
inline void TransformPoints(const float* in, int32_t n, const Matrix& m, float* out) {
  const float a = m.at(0, 0), b = m.at(0, 1), c = m.at(1, 0), d = m.at(1, 1), tx = m.at(3, 0), ty = m.at(3, 1);
  for (int32_t i = 0; i < n; ++i) {
    const float x = in[2 * i], y = in[2 * i + 1];
    out[2 * i] = x * a + y * c + tx;
    out[2 * i + 1] = x * b + y * d + ty;
  }
}

// Fringe vertex i = transformed vertex i + the offset through the matrix's linear part.
inline void FringePoints(const float* v, const float* offsets, int32_t n, float s, const Matrix& m, float* out) {
  // The scale is folded into the linear part once. Translation is left out because `v` already
  // contains it, so TransformPoints must have filled `v` first.
  const float a = m.at(0, 0) * s, b = m.at(0, 1) * s, c = m.at(1, 0) * s, d = m.at(1, 1) * s;
  for (int32_t i = 0; i < n; ++i) {
    const float ox = offsets[2 * i], oy = offsets[2 * i + 1];
    out[2 * i] = v[2 * i] + ox * a + oy * c;
    out[2 * i + 1] = v[2 * i + 1] + ox * b + oy * d;
  }
}

// The mode is a template argument of the emitters, so the choice of vertex format and texture
// coordinates costs nothing per vertex. kColourShader uses the textured format with one fixed
// coordinate; kTextured computes a coordinate for each vertex.
enum Mode { kColour, kColourShader, kTextured };

// How the vertices of one part are coloured and textured.
struct Paint {
  // Paint owns nothing: its pointers refer to the scratch, the subshape or a texture, and must
  // stay valid until Triangles and Fringe return.
  Mode mode = kColour;
  GRTexture* texture = nullptr;
  const uint32_t* main = nullptr;    // colours, one per vertex unless `single`
  const uint32_t* fringe = nullptr;
  // When set, vertices read element 0 of both colour arrays, so only that element has to be
  // filled.
  bool single = false;
  float su = 0, sv = 0;              // colour mode through the shader texture
  Matrix uv{};                       // textured: applied to the untransformed vertex
  const float* source = nullptr;     // untransformed vertices
  const float* offsets = nullptr;    // untransformed offsets
  float aaScale = 1;
};

// Uses the same row-vector layout as TransformPoints, but on shape-space points, so the texture
// stays fixed to the shape however the draw matrix moves it.
inline void UV(const Paint& p, float x, float y, float* u, float* v) {
  *u = x * p.uv.at(0, 0) + y * p.uv.at(1, 0) + p.uv.at(3, 0);
  *v = x * p.uv.at(0, 1) + y * p.uv.at(1, 1) + p.uv.at(3, 1);
}

// Expands the indices into a plain triangle list, in chunks: 6,000 triangles become one batch of
// 5,461 and one of 539.
template <Mode M>
void EmitTriangles(const Paint& p, const uint16_t* idx, int32_t triangles, const float* V, float z) {
  const uint32_t format = M == kColour ? kFormatColour : kFormatTextured;
  for (int32_t first = 0; first < triangles; first += kTrisPerBatch) {
    const int32_t n = std::min(kTrisPerBatch, triangles - first);
    void* out = Graphics_AllocVertices(kTriangleList, p.texture, format, n * 3);
    // A failed allocation abandons the rest of this part; chunks already written stay in the
    // batch.
    if (!out) return;
    const uint16_t* k = idx + size_t(first) * 3;
    if constexpr (M == kColour) {
      auto* w = static_cast<VertexColour*>(out);
      for (int32_t i = 0; i < n * 3; ++i) {
        const uint32_t at = k[i];
        w[i] = VertexColour{V[2 * at], V[2 * at + 1], z, p.main[p.single ? 0 : at]};
      }
    } else {
      auto* w = static_cast<VertexTextured*>(out);
      for (int32_t i = 0; i < n * 3; ++i) {
        const uint32_t at = k[i];
        float u = p.su, v = p.sv;
        if constexpr (M == kTextured) UV(p, p.source[2 * at], p.source[2 * at + 1], &u, &v);
        w[i] = VertexTextured{u, v, p.main[p.single ? 0 : at], V[2 * at], V[2 * at + 1], z};
      }
    }
  }
}

// Turns each edge (i, j) into a quad of two triangles between the shape's outline V and the
// displaced outline F. The main colour sits on the V side and the fringe colour on the F side, so
// the colour blends across the strip.
template <Mode M>
void EmitFringe(const Paint& p, const uint16_t* edges, int32_t count, const float* V, const float* F, float z) {
  const uint32_t format = M == kColour ? kFormatColour : kFormatTextured;
  for (int32_t first = 0; first < count; first += kEdgesPerBatch) {
    const int32_t n = std::min(kEdgesPerBatch, count - first);
    void* out = Graphics_AllocVertices(kTriangleList, p.texture, format, n * 6);
    if (!out) return;
    const uint16_t* e = edges + size_t(first) * 2;
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t i = e[2 * k], j = e[2 * k + 1];
      const uint32_t vi = p.main[p.single ? 0 : i], vj = p.main[p.single ? 0 : j];
      const uint32_t fi = p.fringe[p.single ? 0 : i], fj = p.fringe[p.single ? 0 : j];
      // (Vi, Vj, Fi), (Fi, Vj, Fj)
      const float px[6] = {V[2 * i], V[2 * j], F[2 * i], F[2 * i], V[2 * j], F[2 * j]};
      const float py[6] = {V[2 * i + 1], V[2 * j + 1], F[2 * i + 1], F[2 * i + 1], V[2 * j + 1], F[2 * j + 1]};
      const uint32_t col[6] = {vi, vj, fi, fi, vj, fj};
      if constexpr (M == kColour) {
        auto* w = static_cast<VertexColour*>(out) + 6 * k;
        for (int c = 0; c < 6; ++c) w[c] = VertexColour{px[c], py[c], z, col[c]};
      } else {
        float u[6], v[6];
        // The fixed coordinate is the whole answer for kColourShader; kTextured overwrites all six
        // below.
        for (int c = 0; c < 6; ++c) u[c] = p.su, v[c] = p.sv;
        if constexpr (M == kTextured) {
          const float s = p.aaScale;
          const float* P = p.source;
          const float* O = p.offsets;
          UV(p, P[2 * i], P[2 * i + 1], &u[0], &v[0]);
          UV(p, P[2 * j], P[2 * j + 1], &u[1], &v[1]);
          // The outer corners move by the scaled offset in shape space before mapping. This
          // mirrors what FringePoints does to the positions, so the texture continues across the
          // fringe without a jump.
          UV(p, P[2 * i] + s * O[2 * i], P[2 * i + 1] + s * O[2 * i + 1], &u[2], &v[2]);
          // Corners 3 and 4 repeat corners 2 and 1, the diagonal shared by the two triangles, so
          // their coordinates are copied.
          u[3] = u[2], v[3] = v[2];
          u[4] = u[1], v[4] = v[1];
          UV(p, P[2 * j] + s * O[2 * j], P[2 * j + 1] + s * O[2 * j + 1], &u[5], &v[5]);
        }
        auto* w = static_cast<VertexTextured*>(out) + 6 * k;
        for (int c = 0; c < 6; ++c) w[c] = VertexTextured{u[c], v[c], col[c], px[c], py[c], z};
      }
    }
  }
}

// Turns the run-time mode into the matching template instance; an empty list allocates nothing.
void Triangles(const Paint& p, const uint16_t* idx, int32_t triangles, const float* V, float z) {
  if (triangles <= 0) return;
  if (p.mode == kColour) EmitTriangles<kColour>(p, idx, triangles, V, z);
  else if (p.mode == kColourShader) EmitTriangles<kColourShader>(p, idx, triangles, V, z);
  else EmitTriangles<kTextured>(p, idx, triangles, V, z);
}

void Fringe(const Paint& p, const uint16_t* edges, int32_t count, const float* V, const float* F, float z) {
  if (count <= 0) return;
  if (p.mode == kColour) EmitFringe<kColour>(p, edges, count, V, F, z);
  else if (p.mode == kColourShader) EmitFringe<kColourShader>(p, edges, count, V, F, z);
  else EmitFringe<kTextured>(p, edges, count, V, F, z);
}

Matrix Scaling(float x, float y) {
  Matrix m = Matrix_Identity();
  m.at(0, 0) = x, m.at(1, 1) = y;
  return m;
}
Matrix Translation(float x, float y) {
  Matrix m = Matrix_Identity();
  m.at(3, 0) = x, m.at(3, 1) = y;
  return m;
}

// A texture-page entry of the sprite by index, or null.
const TexturePageEntry* PageEntry(const CSprite* sprite, int32_t index) {
  // The result can be null even for a valid index, because the sprite reader leaves a null element
  // where the file stores a zero offset.
  if (!sprite || index < 0 || size_t(index) >= sprite->pageEntries.size()) return nullptr;
  return sprite->pageEntries[size_t(index)];
}

// kNone drops only the fill, and the subshape's line is still drawn. kEndGroup also drops that
// line and the group's remaining subshapes.
enum class FillSetup { kNone, kColour, kTextured, kEndGroup };

// Picks the texture and texture matrix of a textured fill.
FillSetup SetUpFill(const ShapeDraw& d, const Subshape& sub, const FillStyle* fs, Paint* paint,
                    const uint32_t** list, bool* single) {
  if (!fs) return FillSetup::kNone;
  // `list` points into the style itself, so the style must outlive the colour transform in
  // DrawVectorShape.
  if (fs->type == kFillSolid) {
    *list = &fs->colour;
    *single = true;
    return FillSetup::kColour;
  }
  if (fs->type == kFillGradient) {
    // Colours stored per vertex take precedence over a gradient texture, and the fill is then
    // drawn as plain colour.
    if (!sub.colours.empty()) {
      *list = sub.colours.data();
      *single = false;
      return FillSetup::kColour;
    }
    if (fs->pageIndex >= 0) {
      const TexturePageEntry* e = PageEntry(d.sprite, fs->pageIndex);
      if (!e) return FillSetup::kNone;
      TextureEntry* t = Texture_Get(e->texture);
      if (!t || !t->device) return FillSetup::kEndGroup;
      const float W = float(t->width), H = float(t->height);
      // Maps 0..1 onto the entry's rectangle within its page, using size - 1 so that 1 does not
      // reach the neighbouring texel. With a 256-wide entry at x 512 on a 1024-wide page, 0 maps
      // to 0.5 and 1 to (255 + 512) / 1024, about 0.749.
      Matrix P = Scaling(float(e->sourceWidth - 1) / W, float(e->sourceHeight - 1) / H);
      Matrix_Multiply(&P, P, Translation(float(e->sourceX) / W, float(e->sourceY) / H));
      // The order matters: the style's matrix first, then the gradient square, and the page
      // placement last.
      Matrix_Multiply(&paint->uv, fs->matrix, d.gradientSquare);
      Matrix_Multiply(&paint->uv, paint->uv, P);
      paint->texture = t->device;
    } else {
      // A gradient with its own texture fills it completely, so no page placement is added.
      if (!fs->device) return FillSetup::kNone;
      Matrix_Multiply(&paint->uv, fs->matrix, d.gradientSquare);
      paint->texture = fs->device;
    }
    RenderStateManager::SetSamplerState(0, kSamplerAddressU, kAddressClamp);
    RenderStateManager::SetSamplerState(0, kSamplerAddressV, kAddressClamp);
    return FillSetup::kTextured;
  }
  if (fs->type == kFillBitmap) {
    const std::vector<VectorItem>* items = d.sprite && d.sprite->vectorData ? &d.sprite->vectorData->items : nullptr;
    if (!items || fs->bitmapItem < 0 || size_t(fs->bitmapItem) >= items->size()) return FillSetup::kNone;
    const VectorItem& item = (*items)[size_t(fs->bitmapItem)];
    if (item.type != 2) return FillSetup::kNone;
    if (item.pageIndex >= 0) {
      const TexturePageEntry* e = PageEntry(d.sprite, item.pageIndex);
      if (!e) return FillSetup::kNone;
      TextureEntry* t = Texture_Get(e->texture);
      if (!t || !t->device) return FillSetup::kEndGroup;
      // The sizes are divisors in the ratios below, directly or through the offset, so a zero in
      // any of them drops the fill.
      if (e->frameWidth == 0 || e->frameHeight == 0 || e->sourceWidth == 0 || e->sourceHeight == 0)
        return FillSetup::kNone;
      const float fx = float(e->sourceWidth) / float(e->frameWidth), fy = float(e->sourceHeight) / float(e->frameHeight);
      const float W = float(t->width), H = float(t->height);
      // The offset is divided by the ratio because the scaling that follows multiplies it back.
      // For a 200-wide frame stored 100 wide at x 300, fx is 0.5 and x = 50 gives (50 + 600) x 0.5
      // = 325, which is 300 + 25 texels.
      Matrix_Multiply(&paint->uv, fs->matrix, Translation(float(e->sourceX) / fx, float(e->sourceY) / fy));
      Matrix_Multiply(&paint->uv, paint->uv, Scaling(fx / W, fy / H));
      paint->texture = t->device;
    } else {
      if (!item.device || item.device->width <= 0 || item.device->height <= 0) return FillSetup::kNone;
      // Bitmap coordinates are in pixels here, so dividing by the texture size brings them to
      // 0..1.
      Matrix_Multiply(&paint->uv, fs->matrix,
                      Scaling(1.0f / float(item.device->width), 1.0f / float(item.device->height)));
      paint->texture = item.device;
    }
    // Modes 0 and 2 repeat the texture; other values hold its edge.
    const uint32_t address = (fs->mode == 0 || fs->mode == 2) ? kAddressWrap : kAddressClamp;
    RenderStateManager::SetSamplerState(0, kSamplerAddressU, address);
    RenderStateManager::SetSamplerState(0, kSamplerAddressV, address);
    return FillSetup::kTextured;
  }
  return FillSetup::kNone;
}

// Shared by untextured fills and by lines. With a shader texture, flat colour goes out in the
// textured format, all vertices sampling the same point.
void ColourPaint(const ShapeDraw& d, Paint* p) {
  if (d.shaderTexture) {
    p->mode = kColourShader;
    p->texture = d.shaderTex;
    p->su = d.su, p->sv = d.sv;
  } else {
    p->mode = kColour;
    p->texture = nullptr;
  }
}

}  // namespace

// Returns the live counters, not a copy, so changes made through the reference persist.
VectorStats& Vector_Stats() { return g_Stats; }

// Subshapes are emitted in stored order, each one's fill before its line, so later parts are
// submitted after earlier ones. All share one depth, read once at the start.
void DrawVectorShape(const ShapeDraw& d) {
  if (!d.groups) return;
  Scratch& s = S();
  const float z = Draw_Settings().depth;
  const ColourTerms& ct = d.colours;
  for (const SubshapeGroup& group : *d.groups) {
    for (const Subshape& sub : group.subshapes) {
      if (!sub.usable) {
        ++g_Stats.skippedSubshapes;
        continue;
      }
      bool endGroup = false;
      if (sub.fillStyle >= 0 && !sub.fillTris.empty()) {
        const int32_t fv = sub.FillVertCount();
        // The check comes before any write to the scratch. Skipping here leaves out the subshape's
        // line as well as its fill.
        if (fv > kMaxSubshapeVerts) {
          OutputConsole()->Output("SWF/Vector subshape has too many verts!!");
          ++g_Stats.skippedSubshapes;
          continue;
        }
        TransformPoints(sub.fillVerts.data(), fv, d.matrix, s.fill);
        const bool fringe = d.antiAlias && !sub.fillOffsets.empty();
        if (fringe) {
          // Offsets have a count of their own and are checked separately, since that count decides
          // how much of the fringe array is written.
          const int32_t offsets = int32_t(sub.fillOffsets.size() / 2);
          if (offsets > kMaxSubshapeVerts) {
            OutputConsole()->Output("SWF/Vector subshape has too many aa verts!!");
            ++g_Stats.skippedSubshapes;
            continue;
          }
          FringePoints(s.fill, sub.fillOffsets.data(), offsets, d.aaScale, d.matrix, s.fillFringe);
        }
        // A style index past the group's list becomes null, which SetUpFill answers with kNone.
        const FillStyle* fs =
            size_t(sub.fillStyle) < group.fills.size() ? group.fills[size_t(sub.fillStyle)].get() : nullptr;
        Paint paint;
        const uint32_t* list = nullptr;
        bool single = true;
        const FillSetup setup = SetUpFill(d, sub, fs, &paint, &list, &single);
        if (setup == FillSetup::kEndGroup) {
          endGroup = true;
        } else if (setup != FillSetup::kNone) {
          if (setup == FillSetup::kTextured) {
            paint.mode = kTextured;
            // The texture supplies the colour, so the vertices carry only the tint after the
            // multiply and add terms; the 0 passed as colour is ignored.
            s.main[0] = TransformColour(0, ct.tint, ct.mul, ct.add, true);
            s.fringe[0] = TransformColour(0, ct.fringeTint, ct.mul, ct.add, true);
            paint.single = true;
            // Texture coordinates need the untransformed vertices, not the transformed ones in the
            // scratch.
            paint.source = sub.fillVerts.data();
            paint.offsets = sub.fillOffsets.data();
            paint.aaScale = d.aaScale;
          } else {
            ColourPaint(d, &paint);
            // A single colour is transformed once. Otherwise one entry is read for each fill
            // vertex, so the list must be at least that long.
            const int32_t n = single ? 1 : fv;
            for (int32_t i = 0; i < n; ++i) s.main[i] = TransformColour(list[i], ct.tint, ct.mul, ct.add, false);
            if (fringe)
              for (int32_t i = 0; i < n; ++i)
                s.fringe[i] = TransformColour(list[i], ct.fringeTint, ct.mul, ct.add, false);
            paint.single = single;
          }
          paint.main = s.main;
          paint.fringe = s.fringe;
          // The fringe goes in ahead of the body, so the body is submitted over the inner side of
          // the strip.
          if (fringe && !sub.fillEdges.empty())
            Fringe(paint, sub.fillEdges.data(), int32_t(sub.fillEdges.size() / 2), s.fill, s.fillFringe, z);
          Triangles(paint, sub.fillTris.data(), int32_t(sub.fillTris.size() / 3), s.fill, z);
        }
      }
      // Leaves only the subshape loop; the next group is still drawn.
      if (endGroup) break;

      if (sub.lineStyle >= 0 && !sub.lineTris.empty() && size_t(sub.lineStyle) < group.lineColours.size()) {
        const int32_t lv = std::min(sub.LineVertCount(), kMaxSubshapeVerts);
        TransformPoints(sub.lineVerts.data(), lv, d.matrix, s.line);
        const bool fringe = d.antiAlias && !sub.lineOffsets.empty();
        if (fringe)
          FringePoints(s.line, sub.lineOffsets.data(), std::min(int32_t(sub.lineOffsets.size() / 2), kMaxSubshapeVerts),
                       d.aaScale, d.matrix, s.lineFringe);
        const uint32_t colour = group.lineColours[size_t(sub.lineStyle)];
        Paint paint;
        ColourPaint(d, &paint);
        // A line has one colour, so element 0 is enough. The fringe differs only in its tint,
        // while the multiply and add terms are the same.
        s.main[0] = TransformColour(colour, ct.tint, ct.mul, ct.add, false);
        s.fringe[0] = TransformColour(colour, ct.fringeTint, ct.mul, ct.add, false);
        paint.single = true;
        paint.main = s.main;
        paint.fringe = s.fringe;
        if (fringe && !sub.lineEdges.empty())
          Fringe(paint, sub.lineEdges.data(), int32_t(sub.lineEdges.size() / 2), s.line, s.lineFringe, z);
        Triangles(paint, sub.lineTris.data(), int32_t(sub.lineTris.size() / 3), s.line, z);
      }
    }
  }
}

}  // namespace vector_detail
