// The draw of each layer element type (tilemaps, text and sequences have files of their own).
#include <algorithm>
#include <cmath>

#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "room/layer_types.h"
#include "room/room_draw.h"
#include "room/room_draw_internal.h"
#include "room/room_seams.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sprite/sprite_instance.h"
#include "vm/errors.h"

namespace {

constexpr uint32_t kInstInSequenceTrack = 0x800000;  // bit 23: placed by a sequence's instance track

// Negative indices stop here, so callers can treat "no sprite" and an index without data alike, as
// null.
CSprite* ValidSprite(int32_t index) { return index < 0 ? nullptr : Sprite_Data(index); }

// Fills the whole target with one colour under identity matrices.
void FillColour(uint32_t blend, float alpha) {
  const float a = alpha * 255.0f;
  // The negated test sends NaN to 0 together with zero and negative alpha, so the conversion to
  // uint32_t sees only values between 0 and 255. The fraction is cut: alpha 0.5 gives 127.5,
  // stored as 127, and with blend 0x0000FF the colour is 0x7F0000FF.
  const uint32_t A = !(a > 0) ? 0u : a >= 255.0f ? 255u : uint32_t(a);
  const uint32_t colour = (A << 24) | (blend & 0xFFFFFF);
  const RoomDrawHooks& h = RoomDraw_Hooks();
  // The hook answers -1 when no game shader is set. With one set, the clear below is skipped,
  // since a clear would not run the shader.
  const bool gameShader = h.shaderCurrent && h.shaderCurrent() != -1;
  // An opaque fill that replaces every pixel is a clear, far cheaper than a blended window-sized quad.
  if (!gameShader && Graphics_FillByClear(colour)) return;
  // Copies, because the matrices are replaced below. They are stored as view, projection, world
  // but SetMatrices takes world first, hence the order 2, 0, 1 when they are put back.
  const Matrix saved[3] = {Graphics_GetMatrices()[kMatrixView], Graphics_GetMatrices()[kMatrixProjection],
                           Graphics_GetMatrices()[kMatrixWorld]};
  const Matrix id = Matrix_Identity();
  Graphics_SetMatrices(id.m, id.m, id.m);
  RenderStateManager::PushState();
  RenderStateManager::SetRenderState(8, 0);   // cull mode
  RenderStateManager::SetRenderState(13, 0);  // fog
  // With identity matrices these corners, from -1 to 1 on both axes, span the whole target
  // whatever the camera shows.
  static const float kCorners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  GRTexture* white = Graphics_WhitePixelTexture();
  // A game shader may sample the base texture, so it gets a white one with coordinates running
  // from 0 to 1: corner -1 maps to 0 and corner 1 to 1. Without that texture the plain coloured
  // quad is used.
  if (gameShader && white) {
    auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(5, white, kFormatTextured, 4));
    for (int k = 0; k < 4; ++k)
      v[k] = {(kCorners[k][0] + 1) * 0.5f, (kCorners[k][1] + 1) * 0.5f, colour, kCorners[k][0], kCorners[k][1], 1.0f};
  } else {
    auto* v = static_cast<VertexColour*>(Graphics_AllocVertices(5, nullptr, kFormatColour, 4));
    for (int k = 0; k < 4; ++k) v[k] = {kCorners[k][0], kCorners[k][1], 1.0f, colour};
  }
  // The quad must be drawn while the identity matrices and the changed states are still in force,
  // so the flush comes before both are restored.
  Graphics_FlushBatch();
  Graphics_SetMatrices(saved[2].m, saved[0].m, saved[1].m);
  RenderStateManager::PopState(false);
}

// A legacy tile, drawn only when its (possibly mirrored) extent meets the view.
void DrawLegacyTile(const float rect[4], const CLayer* layer, int32_t sprite, float x, float y, int32_t left,
                    int32_t top, int32_t w, int32_t h, float xscale, float yscale, uint32_t colour, float alpha) {
  CSprite* s = ValidSprite(sprite);
  if (!s) return;
  // A negative scale puts right to the left of x: x = 100, w = 16 and xscale = -1 give 84. The
  // test below therefore takes the min and max of both edges. A tile that only touches the view's
  // edge is still drawn.
  const float right = x + float(w) * xscale, bottom = y + float(h) * yscale;
  if (std::min(x, right) > rect[2] || std::min(y, bottom) > rect[3] || std::max(x, right) < rect[0] ||
      std::max(y, bottom) < rect[1])
    return;
  s->DrawPart(int32_t(colour), 0, float(left), float(top), float(w), float(h), x + layer->xOffset,
              y + layer->yOffset, xscale, yscale, alpha);
}

}  // namespace

// Returns true only for an instance that was skipped and is deactivated; one skipped for another
// reason, or drawn, gives false. An instance placed by a sequence track is left out only when it
// is also marked as drawn by the sequence.
bool room_draw::DrawInstance(CInstance* inst, DrawEventMemo& memo) {
  const uint32_t f = inst->iflags;
  if (!Instance_Drawable(inst) || ((f & kInstInSequenceTrack) && (f & kInstDrawnBySequence)))
    return (f & kInstDeactivated) != 0;
  DrawInstanceBody(inst, memo);
  return false;
}

void room_draw::DrawInstanceBody(CInstance* inst, DrawEventMemo& memo) {
  const CObjectDef* object = inst->object;
  // The memo keeps the answer for the last object, so a run of instances of one object asks
  // HasEvent once.
  if (object != memo.object) {
    memo.object = object;
    memo.has = object && object->HasEvent(EventType_Draw, 0);
  }
  if (memo.has) {
    RoomDrawGlobals& g = RoomDraw_Globals();
    // Set only while the Draw event runs.
    g.drawingInstance = inst;
    PerformEvent_Safe(inst, inst, EventType_Draw, 0);
    g.drawingInstance = nullptr;
  } else if (inst->sprite_index >= 0) {
    // The default draw is used only when the object has no Draw event; an object with one has to
    // draw its own sprite.
    SpriteInstance_DefaultDraw(inst);
  }
}

bool LayerInstance_Draw(const float*, CLayer*, CLayerElement* e) {
  CInstance* inst = e ? static_cast<CLayerInstanceElement*>(e)->instance : nullptr;
  // A new memo on each call, so nothing is remembered between elements. Callers that draw many
  // instances gain by passing one memo to DrawInstance themselves.
  room_draw::DrawEventMemo memo;
  return inst && room_draw::DrawInstance(inst, memo);
}

void LayerBackground_Draw(const float rect[4], CLayer* layer, CLayerElement* e) {
  const LayerBackgroundData* bg = static_cast<CLayerBackgroundElement*>(e)->background;
  if (!bg || !bg->visible) return;
  CSprite* s = ValidSprite(bg->spriteIndex);
  if (!s) {
    // A background without a valid sprite is a flat colour over the whole target; its scale,
    // tiling and layer offset play no part.
    FillColour(bg->blend, bg->alpha);
    return;
  }
  float xs = bg->xscale, ys = bg->yscale;
  const CRoom* room = Room_GetCurrent();
  // Stretching replaces the element's own scale with room size over sprite size: a room 1024 wide
  // and a sprite 64 wide give 16. A sprite size of 0 counts as 1 to avoid dividing by zero. With
  // no current room the element's scale is kept.
  if (bg->stretch && room) {
    xs = float(room->width) / float(s->width > 0 ? s->width : 1);
    ys = float(room->height) / float(s->height > 0 ? s->height : 1);
  }
  // Reported, then drawn as a plain tiled frame (the tiled draw itself refuses nine-slice sprites).
  const bool nineSlice = s->nineSlice && s->nineSlice->enabled;
  if (nineSlice) {
    vm::RuntimeError("Background can't draw sprites that have nine-slice drawing enabled\n");
    s->nineSlice->enabled = false;
  }
  // The origin is zeroed so that tiling starts from the sprite's top left corner at the layer
  // offset. These fields, like the nine-slice flag, belong to the sprite itself and not to this
  // background, so they must be put back after the draw or its other users would see the change.
  const int32_t ox = s->xorigin, oy = s->yorigin;
  s->xorigin = s->yorigin = 0;
  s->DrawTiled(bg->htiled != 0, bg->vtiled != 0, int32_t(bg->blend), std::trunc(double(bg->imageIndex)),
               layer->xOffset, layer->yOffset, xs, ys, rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1],
               bg->alpha);
  s->xorigin = ox, s->yorigin = oy;
  if (nineSlice) s->nineSlice->enabled = true;
}

void LayerSprite_Draw(const float*, CLayer* layer, CLayerElement* e) {
  const auto* se = static_cast<CLayerSpriteElement*>(e);
  const CSprite* s = ValidSprite(se->spriteIndex);
  if (!s) return;
  const float x = se->x + layer->xOffset, y = se->y + layer->yOffset;
  // Tiling on one axis is enough to take the second path. That path passes no angle, so a tiled
  // sprite ignores its rotation, and it covers the element's own tileArea, not the view.
  if (!se->htiled && !se->vtiled) {
    s->Draw(int32_t(se->blend), se->imageIndex, x, y, se->xscale, se->yscale, se->angle, se->alpha);
  } else {
    s->DrawTiled(se->htiled != 0, se->vtiled != 0, int32_t(se->blend), se->imageIndex, x, y, se->xscale,
                 se->yscale, se->tileArea[0], se->tileArea[1], se->tileArea[2], se->tileArea[3], se->alpha);
  }
}

void LayerTileBlocks_Draw(const float rect[4], CLayer* layer, CLayerElement* e) {
  auto* te = static_cast<CLayerTileBatchElement*>(e);
  for (const TileBatchBlock* b = te->blocks.head; b; b = b->next) {
    // At most 32 entries are read from a block, even if used holds a larger number.
    const uint32_t n = std::min<uint32_t>(b->used, 32);
    for (uint32_t i = 0; i < n; ++i) {
      const TileBatchEntry& t = b->entries[i];
      if (!t.visible) continue;
      DrawLegacyTile(rect, layer, t.background, t.x, t.y, t.sourceX, t.sourceY, t.width, t.height, t.xscale,
                     t.yscale, t.colour, t.alpha);
    }
  }
}

void LayerTile_Draw(const float rect[4], CLayer* layer, CLayerElement* e) {
  const auto* t = static_cast<CLayerTileElement*>(e);
  if (!t->visible) return;
  DrawLegacyTile(rect, layer, t->sprite, t->x, t->y, t->left, t->top, t->width, t->height, t->xScale, t->yScale,
                 t->blend, t->alpha);
}

void LayerParticleSystem_Draw(const float*, CLayer*, CLayerElement* e) {
  const auto* pe = static_cast<CLayerParticleSystemElement*>(e);
  const RoomDrawHooks& h = RoomDraw_Hooks();
  ParticleSystemDrawInfo ps;
  // Leaves before any matrix is touched when there is no hook, the system is not found or its
  // automatic drawing is off.
  if (!h.particleSystem || !h.particleSystem(pe->system, &ps) || !ps.automaticDraw) return;
  const Matrix saved = Graphics_GetMatrices()[kMatrixWorld];
  // The two angles add up in degrees and are turned into radians.
  const float a = (pe->angle + ps.angle) * 0.017453292f;
  const float c = std::cos(a), s = std::sin(a);
  // Scale and rotation about the system's place, moved by the element's place, then the world in
  // force. The batch is drawn before and after: its vertices keep their own transform.
  Matrix m = Matrix_Identity();
  m.m[0] = pe->xScale * c, m.m[1] = -pe->xScale * s;
  m.m[4] = pe->yScale * s, m.m[5] = pe->yScale * c;
  // Keeps the system's place as the fixed point: whatever the scale and angle, it lands on the
  // element's place plus its own. With ps.x = 10, pe->x = 5, scale 2 and angle 0 this is -20 + 5 +
  // 10 = -5, and x = 10 maps to 2 * 10 - 5 = 15.
  m.m[12] = -ps.x * m.m[0] - ps.y * m.m[4] + pe->x + ps.x;
  m.m[13] = -ps.x * m.m[1] - ps.y * m.m[5] + pe->y + ps.y;
  const Matrix w = Matrix_Product(m, saved);
  Graphics_FlushBatch();
  Graphics_SetMatrix(kMatrixWorld, w.m);
  if (h.particleSystemDraw) h.particleSystemDraw(pe->system, w, pe->colour, pe->alpha);
  Graphics_FlushBatch();
  Graphics_SetMatrix(kMatrixWorld, saved.m);
}

// Picks the draw by the element's type tag. The functions called cast without checking, so the tag
// must match the real record, and e must not be null.
void LayerElement_Draw(const float rect[4], CLayer* layer, CLayerElement* e) {
  switch (e->type) {
    case kElementBackground: LayerBackground_Draw(rect, layer, e); break;
    // The deactivated result is dropped here.
    case kElementInstance: LayerInstance_Draw(rect, layer, e); break;
    case kElementTileBatch: LayerTileBlocks_Draw(rect, layer, e); break;
    case kElementSprite: LayerSprite_Draw(rect, layer, e); break;
    case kElementTilemap:
      Tilemap_Draw(rect, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0);
      break;
    case kElementParticleSystem: LayerParticleSystem_Draw(rect, layer, e); break;
    case kElementTile: LayerTile_Draw(rect, layer, e); break;
    case kElementSequence: LayerSequence_Draw(rect, layer, e); break;
    case kElementText: LayerText_Draw(rect, layer, e); break;
    // An element of any other type draws nothing.
    default: break;
  }
}
