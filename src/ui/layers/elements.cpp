// UI-layer elements: their live room elements (instances, sequence, sprite and text layer
// elements), natural sizes, placing inside their node's rectangle, and the anchor rule.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory_manager.h"
#include "core/saturate.h"
#include "font/font.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "room/layer_pools.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_seams.h"
#include "sequence/sequence.h"
#include "sprite/sprite.h"
#include "ui/layers/ui_layers_internal.h"
#include "value/gc.h"
#include "vm/code.h"
#include "vm/errors.h"
#include "vm/services.h"

namespace {

// False for NaN and for both infinities, so one test catches a bad divide as well as an overflow.
bool Finite(float v) { return std::isfinite(v); }

// Splits a packed colour: the low 24 bits become the blend and the top byte becomes alpha as a
// fraction of 255. 0x80FFFFFF gives blend 0xFFFFFF and an alpha of about 0.502.
void SetColour(uint32_t colour, uint32_t* blend, float* alpha) {
  *blend = colour & 0xFFFFFF;
  *alpha = float(colour >> 24) / 255.0f;
}

bool Stretches(const FlexProperties& f) { return f.stretchWidth || f.stretchHeight; }

// The stretched target size of content w by h in a rectangle wr by hr.
void TargetSize(const FlexProperties& f, float w, float h, float wr, float hr, float* tw, float* th) {
  *tw = f.stretchWidth ? wr : w;
  *th = f.stretchHeight ? hr : h;
  // Without keep-aspect the axes are independent: a stretched one takes the rectangle's size, the
  // other keeps the content's.
  if (!f.stretchKeepAspect) return;
  const float aspect = w / h;
  // One stretched axis drives the other through the aspect. Content 200 by 100 stretched to a
  // width of 300 gets a height of 150, even where that is taller than the rectangle.
  if (f.stretchWidth && !f.stretchHeight) {
    *th = *tw / aspect;
  } else if (f.stretchHeight && !f.stretchWidth) {
    *tw = *th * aspect;
  } else if (f.stretchWidth && f.stretchHeight) {
    // With both axes stretched the content is fitted inside. For 200 by 100 in a 300 by 300
    // rectangle the aspect is 2; 300 * 2 is not below 300, so the width stays 300 and the height
    // drops to 150.
    if (*th * aspect < *tw) *tw = *th * aspect;
    else *th = *tw / aspect;
  }
}

// A scale from a size over a divisor; false (the old scale stays) when it would not be finite.
bool ScaleOf(float size, float divisor, float* out) {
  if (divisor == 0 || !Finite(divisor)) return false;
  const float s = size / divisor;
  // Catches a NaN or infinite size and an overflowing quotient. *out is still untouched here,
  // which is what lets callers pass a live scale field directly.
  if (!Finite(s)) return false;
  *out = s;
  return true;
}

// An index with no sprite behind it becomes null, so callers have a single thing to test.
CSprite* SpriteOf(int32_t index) { return Sprite_Exists(index) ? Sprite_Data(index) : nullptr; }

// Finds the element that holds an instance by walking the layer's list. A null layer and a missing
// instance both give -1, the value liveElementId uses for "no element".
int32_t InstanceElementIdOf(CLayer* layer, int32_t instanceId) {
  if (layer == nullptr) return -1;
  for (CLayerElement* e = layer->elements.head; e != nullptr; e = e->next)
    if (e->type == kElementInstance && static_cast<CLayerInstanceElement*>(e)->instanceId == instanceId) return e->id;
  return -1;
}

}  // namespace

// ---- anchor

void FlexAnchor_GetPoint(const float r[4], const FlexProperties& flex, float dx, float dy, float* x, float* y) {
  // Anchors below the custom one count through a grid of three columns, row by row: 5 gives column
  // 2 and row 1, the middle of the right edge.
  const uint32_t a = flex.anchor;
  // The offsets are returned unchanged for a custom anchor; the rectangle plays no part.
  if (a >= kAnchorCustom) {
    *x = dx;
    *y = dy;
    return;
  }
  const uint32_t column = a % 3, row = a / 3;
  // The edges in r are inclusive, hence the + 1 in the middle case. With r[0] = 10 and r[2] = 109
  // the width is 100 and the middle 60, while the right anchor is 109 itself.
  const float ax = column == 0 ? r[0] : column == 1 ? r[0] + (r[2] - r[0] + 1) * 0.5f : r[2];
  const float ay = row == 0 ? r[1] : row == 1 ? r[1] + (r[3] - r[1] + 1) * 0.5f : r[3];
  *x = ax + dx;
  *y = ay + dy;
}

// ---- common

UILayerElement::~UILayerElement() {
  // The live element is reached through the current room by its id, so without a room there is
  // nothing to remove it from.
  if (liveElementId == -1) return;
  if (CRoom* room = Room_GetCurrent()) Room_RemoveElement(room, liveElementId, false, true);
}

// Looks the element up by id on every call instead of keeping a pointer, which could dangle once
// the room drops the element. Callers must be ready for null.
CLayerElement* UILayerElement::Live() const {
  if (liveElementId == -1) return nullptr;
  CRoom* room = Room_GetCurrent();
  return room ? Room_FindElement(room, liveElementId, nullptr) : nullptr;
}

void UILayerElement::SetClip(CLayerElement* e, const float clip[4]) {
  // Only the first clip allocates; later passes overwrite the same four floats in place. If the
  // allocation fails, the element simply goes on without a clip.
  if (e->clipRect == nullptr) {
    if (e->ownedData != nullptr) return;  // the record's one owned block is taken
    auto* r = static_cast<float*>(MemoryManager::Alloc(4 * sizeof(float), __FILE__, __LINE__));
    if (r == nullptr) return;
    e->ownedData = r;  // freed with the element
    e->clipRect = r;
  }
  std::memcpy(const_cast<float*>(e->clipRect), clip, 4 * sizeof(float));
}

// The order is held twice, in the base class and in the data of the concrete type, and both must
// agree. A room element that already exists is not touched. The index must lie within the list.
void UILayerNode::SetElementOrder(int32_t i, int32_t order) {
  UILayerElement* e = elements[size_t(i)].get();
  e->order = order;
  if (auto* in = dynamic_cast<UILayerInstanceElement*>(e)) in->data.order = order;
  else if (auto* a = dynamic_cast<UILayerAssetElement*>(e)) a->data.order = order;
  else if (auto* t = dynamic_cast<UILayerTextElement*>(e)) t->data.order = order;
}

// ---- instances

InstanceElementData::~InstanceElementData() {
  // The data keeps its variables alive for as long as it points at them, and lets go exactly once,
  // here.
  if (variables) GC_RemoveKeepAlive(variables);
}

// Takes the loaded data over: plain fields are copied, while the variables change owner and leave
// d without them.
UILayerInstanceElement::UILayerInstanceElement(InstanceElementData& d) {
  order = d.order;
  data.order = d.order;
  data.objectIndex = d.objectIndex;
  data.instanceId = d.instanceId;
  data.variables = d.variables;
  // The keep-alive moves with the pointer. If d still held it, d's destructor would remove the
  // protection that this element now relies on.
  d.variables = nullptr;
  data.preCreateCode = d.preCreateCode;
  data.creationCode = d.creationCode;
  data.x = d.x, data.y = d.y, data.scaleX = d.scaleX, data.scaleY = d.scaleY;
  data.imageSpeed = d.imageSpeed, data.imageIndex = d.imageIndex;
  data.colour = d.colour, data.angle = d.angle, data.flex = d.flex;
}

UILayerInstanceElement::~UILayerInstanceElement() = default;

// Builds the instance in a fixed order: stored properties first, then the layer, then the
// variables, and the events last, so event code sees a finished instance. A second call does
// nothing while a live element is recorded.
void UILayerInstanceElement::Create(CLayer* layer, bool runEvents) {
  if (liveElementId != -1) return;
  CRoom* room = Room_GetCurrent();
  if (room == nullptr || layer == nullptr) return;  // instances live only in a running room
  int32_t id = data.instanceId;
  // A stored id is used only when it is not negative and not taken. A negative one quietly gets a
  // fresh id, a clash is also reported. data.instanceId keeps the stored value; the id really in
  // use goes to liveInstanceId.
  if (id < 0 || Instance_Find(id) != nullptr) {
    if (id >= 0) vm::DebugPrintf("UI layer instance id %d is already in use, a new id is taken\n", id);
    id = Instance_TakeId(Room_Globals().nextInstanceId);
    if (id < 0) return;
  }
  CInstance* inst = CInstance::Create(id, data.objectIndex, true, data.x, data.y);
  if (inst == nullptr) return;
  inst->SetCreationCodes(reinterpret_cast<CCode*>(vm::Code_TableGet(data.creationCode)),
                         reinterpret_cast<CCode*>(vm::Code_TableGet(data.preCreateCode)));
  inst->SetImageXScale(data.scaleX);
  inst->SetImageYScale(data.scaleY);
  inst->image_speed = data.imageSpeed;
  inst->SetImageIndex(data.imageIndex);
  SetColour(data.colour, &inst->image_blend, &inst->image_alpha);
  inst->UpdatePlainTransform();
  inst->SetImageAngle(data.angle);
  vm::Event_State().objectIndex = data.objectIndex;
  inst->CreatePhysicsFixture(room);
  // Stretching scales the unrotated box onto the rectangle, so the angle is dropped. This comes
  // after the fixture, which is therefore made while the instance still has its stored angle.
  if (Stretches(data.flex)) inst->SetImageAngle(0);
  Layer_AddInstance(room, layer, inst, order);
  // The element's id is read back from the layer's list. If it is not found there this stays -1,
  // and Layout searches again.
  liveElementId = InstanceElementIdOf(layer, inst->id);
  liveInstanceId = inst->id;
  Room_AddCopiedInstance(inst);
  // Copied before the events run, so PreCreate and Create code can read these values and overwrite
  // them.
  if (data.variables) inst->CopyVarsFrom(data.variables, true);
  if (runEvents) {
    // The current room is asked for afresh before each event, so Create is skipped when PreCreate
    // leaves no room behind.
    if (Room_GetCurrent()) PerformEvent_Safe(inst, inst, EventType_PreCreate, 0);
    inst->iflags |= kInstCreating;
    if (Room_GetCurrent()) PerformEvent_Safe(inst, inst, EventType_Create, 0);
  }
  // Deactivation waits until after the events, so an instance on a hidden layer still gets them
  // when runEvents is set.
  if (!layer->visible) CInstance::Deactivate(inst);
}

// Divides the live scale out of the bounding box and applies the stored scale instead, so a
// stretch made by an earlier Layout does not feed back into the measurement. A box 200 wide at
// live scale 4 with a stored scale of 1 measures 50.
flexbox::Size UILayerInstanceElement::GetSize(flexbox::Node*, float, float) {
  CInstance* inst = Instance_Find(liveInstanceId);
  if (inst == nullptr) return {0, 0};
  inst->UpdateBoundingBox();
  float w = 0, h = 0;
  // An axis whose live scale is 0 cannot be divided out and measures 0.
  if (!ScaleOf(inst->bbox_right - inst->bbox_left, inst->image_xscale, &w)) w = 0;
  if (!ScaleOf(inst->bbox_bottom - inst->bbox_top, inst->image_yscale, &h)) h = 0;
  return {w * data.scaleX, h * data.scaleY};
}

void UILayerInstanceElement::Layout(const float r[4], const float clip[4], bool clipOn) {
  CRoom* room = Room_GetCurrent();
  if (room == nullptr) return;
  CLayerElement* le = Live();
  // The recorded element may be gone while the instance lives on in another one. The room tells
  // which layer holds the instance, and that layer's list gives the new element id to remember.
  if (le == nullptr) {
    CLayer* layer = nullptr;
    const int32_t layerId = Room_GetInstanceLayerId(room, liveInstanceId);
    if (layerId >= 0) layer = Room_FindLayer(room, layerId);
    const int32_t id = InstanceElementIdOf(layer, liveInstanceId);
    if (id == -1) return;
    liveElementId = id;
    le = Live();
    if (le == nullptr) return;
  }
  CInstance* inst = static_cast<CLayerInstanceElement*>(le)->instance;
  if (inst == nullptr) return;
  const FlexProperties& f = data.flex;
  const float wr = r[2] - r[0] + 1, hr = r[3] - r[1] + 1;
  // A mask, when set, takes the place of the drawn sprite, so it is the mask's box that gets
  // fitted to the rectangle.
  const int32_t spriteIndex = inst->mask_index >= 0 ? inst->mask_index : inst->sprite_index;
  const CSprite* sprite = SpriteOf(spriteIndex);
  float px = 0, py = 0;
  // Stays false without a sprite, without stretching, or when a scale is not finite; the stored
  // offsets and the anchor then decide the position.
  bool placed = false;
  if (sprite != nullptr && Stretches(f)) {
    // The stretch works on the sprite's bounding box, not on its full image. The box edges are
    // inclusive: left 2 and right 17 make a width of 16.
    const float sw = sprite->bboxRight - sprite->bboxLeft + 1, sh = sprite->bboxBottom - sprite->bboxTop + 1;
    const float ox = float(sprite->xorigin), oy = float(sprite->yorigin);
    float sx = inst->image_xscale, sy = inst->image_yscale;
    if (f.stretchWidth && f.stretchHeight) {
      float tw = wr, th = hr;
      if (f.stretchKeepAspect) {
        // Fits the box inside the rectangle. A 32 by 16 box in 100 by 100 has aspect 2; 100 * 2 is
        // not below 100, so the width stays 100 and the height becomes 50.
        const float aspect = sw / sh;
        if (hr * aspect < wr) tw = th * aspect;
        else th = wr / aspect;
      }
      // Both scales must come out before either is applied, so a failure cannot leave the instance
      // stretched along one axis only.
      const bool ok = ScaleOf(tw, sw, &sx) && ScaleOf(th, sh, &sy);
      if (ok) {
        inst->SetImageXScale(sx);
        inst->SetImageYScale(sy);
        // An instance's position is where its sprite's origin lies, so the corner is moved by the
        // scaled origin: an origin of 8 at scale 2 puts x at r[0] + 16.
        float dx = ox * sx, dy = oy * sy;
        // Shares the spare room out evenly. With th = 50 in hr = 100, dy grows by 25.
        if (f.stretchKeepAspect) dx -= (tw - wr) * 0.5f, dy -= (th - hr) * 0.5f;
        px = r[0] + dx, py = r[1] + dy;
        placed = true;
      }
    } else if (f.stretchWidth) {
      if (ScaleOf(wr, sw, &sx)) {
        inst->SetImageXScale(sx);
        const float dx = ox * sx;
        float dy = data.y;
        if (f.stretchKeepAspect) {
          // The width's scale serves both axes, and y moves by half the spare height: a scaled
          // height of 60 in hr = 100 adds 20 to the scaled origin.
          inst->SetImageYScale(sx);
          dy = oy * sx - (sh * sx - hr) * 0.5f;
        }
        float ax, ay;
        // Only the vertical result is used. The width fills the rectangle, so x starts from the
        // left edge whatever column the anchor names.
        FlexAnchor_GetPoint(r, f, dx, dy, &ax, &ay);
        px = r[0] + dx, py = ay;
        placed = true;
      }
    } else {
      // The width case with its axes swapped: y starts from the top edge and x comes from the
      // anchor.
      if (ScaleOf(hr, sh, &sy)) {
        inst->SetImageYScale(sy);
        const float dy = oy * sy;
        float dx = data.x;
        if (f.stretchKeepAspect) {
          inst->SetImageXScale(sy);
          dx = ox * sy - (sw * sy - wr) * 0.5f;
        }
        float ax, ay;
        FlexAnchor_GetPoint(r, f, dx, dy, &ax, &ay);
        px = ax, py = r[1] + dy;
        placed = true;
      }
    }
  }
  if (!placed) FlexAnchor_GetPoint(r, f, data.x, data.y, &px, &py);
  // Moving marks the bounding box and collision data dirty, so an unchanged position is skipped,
  // except for skeleton instances, which are marked on every pass. A point that is not finite
  // leaves the instance where it was.
  if (Finite(px) && Finite(py) && (inst->GetSkeletonInstance() != nullptr || inst->x != px || inst->y != py)) {
    inst->x = px;
    inst->y = py;
    inst->iflags |= kInstBBoxDirty;
    inst->MarkCollisionDirty();
  }
  if (clipOn) SetClip(le, clip);
}

// ---- sequences and sprites

void UILayerAssetElement::Create(CLayer* layer, bool) {
  if (liveElementId != -1) return;
  CRoom* room = Room_GetCurrent();
  const bool sprite = kind_ == UIElementKind::kSprite;
  if (room != nullptr && layer != nullptr) {
    CLayerElement* le = nullptr;
    // A stretched asset is created unrotated, since its scales map the unrotated size onto the
    // rectangle.
    const float angle = Stretches(data.flex) ? 0.0f : data.angle;
    if (sprite) {
      CLayerSpriteElement* e = LayerElement_AllocSprite();
      if (e != nullptr) {
        e->spriteIndex = data.assetIndex;
        e->imageIndex = data.position;
        e->sequencePosition = data.position;
        e->imageSpeed = data.imageSpeed;
        e->speedType = uint32_t(data.speedType);
        e->xscale = data.scaleX, e->yscale = data.scaleY;
        e->angle = angle;
        SetColour(data.colour, &e->blend, &e->alpha);
        e->x = data.x, e->y = data.y;
        e->htiled = data.flex.tileHorizontal ? 1 : 0;
        e->vtiled = data.flex.tileVertical ? 1 : 0;
        le = e;
      }
    } else {
      CLayerSequenceElement* e = LayerElement_AllocSequence();
      if (e != nullptr) {
        e->sequenceIndex = data.assetIndex;
        e->headPosition = data.position;
        e->imageSpeed = data.imageSpeed;
        e->speedType = uint32_t(data.speedType);
        e->xscale = data.scaleX, e->yscale = data.scaleY;
        e->angle = angle;
        SetColour(data.colour, &e->blend, &e->alpha);
        e->x = data.x, e->y = data.y;
        le = e;
      }
    }
    if (le != nullptr) {
      le->name = data.name;
      le->elementOrder = order;
      // Until the room accepts the element it still belongs to this function, so a negative id
      // means it has to be released here.
      const int32_t id = Room_AddElementToLayer(room, layer, le, true);
      if (id < 0) LayerElement_Release(le);  // back to its pool
      else liveElementId = id;
    }
  }
  // Reached by every way a sprite can end up without a live element: no room, no layer, a failed
  // allocation or a refused add. Sequences fail silently.
  if (sprite && liveElementId == -1) vm::DebugPrintf("Attempting to add a sprite element with an index of -1\n");
}

flexbox::Size UILayerAssetElement::GetSize(flexbox::Node*, float, float) {
  // A sequence reports its own size without the stored scale, the same size that Layout gives to
  // TargetSize.
  if (kind_ == UIElementKind::kSequence) {
    const CSequence* s = Sequence_Get(data.assetIndex);
    return s ? flexbox::Size{s->width, s->height} : flexbox::Size{0, 0};
  }
  const CSprite* s = SpriteOf(data.assetIndex);
  if (s == nullptr) return {0, 0};
  const float w = float(s->width) * data.scaleX, h = float(s->height) * data.scaleY;
  if (double(std::fabs(data.angle)) <= Sprite_MathEpsilon()) return {w, h};
  const float ox = float(s->xorigin) * data.scaleX, oy = float(s->yorigin) * data.scaleY;
  // The sign is flipped because y grows downwards: a positive angle then turns counter-clockwise
  // on screen.
  const double a = -double(data.angle) * 3.1415927410125732 / 180.0;
  const float c = float(std::cos(a)), sn = float(std::sin(a));
  // Turns the four corners about the scaled origin and takes the span of the results plus 1. A 100
  // by 50 sprite turned by 90 degrees measures about 51 by 101.
  const float xs[4] = {0, w, 0, w}, ys[4] = {0, 0, h, h};
  float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    const float x = ox + (xs[i] - ox) * c - (ys[i] - oy) * sn;
    const float y = oy + (xs[i] - ox) * sn + (ys[i] - oy) * c;
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  return {maxX - minX + 1, maxY - minY + 1};
}

void UILayerAssetElement::Layout(const float r[4], const float clip[4], bool clipOn) {
  CLayerElement* le = Live();
  if (le == nullptr) return;
  const FlexProperties& f = data.flex;
  const float wr = r[2] - r[0] + 1, hr = r[3] - r[1] + 1;
  float px, py;
  FlexAnchor_GetPoint(r, f, data.x, data.y, &px, &py);
  if (le->type == kElementSequence) {
    auto* e = static_cast<CLayerSequenceElement*>(le);
    e->x = px, e->y = py;
    const CSequence* s = Sequence_Get(data.assetIndex);
    if (Stretches(f) && s != nullptr) {
      float tw, th;
      TargetSize(f, s->width, s->height, wr, hr, &tw, &th);
      // Writes straight into the live element; on failure the scale of the previous pass stays.
      ScaleOf(tw, s->width, &e->xscale);
      ScaleOf(th, s->height, &e->yscale);
    }
    if (clipOn) SetClip(le, clip);
    return;
  }
  if (le->type != kElementSprite) return;
  auto* e = static_cast<CLayerSpriteElement*>(le);
  e->x = px, e->y = py;
  const CSprite* s = SpriteOf(data.assetIndex);
  if (Stretches(f) && s != nullptr) {
    float tw, th;
    // The target starts from the scaled size but is divided by the raw one below, so without
    // keep-aspect an unstretched axis comes back to its stored scale: 64 * 1.5 / 64 = 1.5.
    TargetSize(f, float(s->width) * data.scaleX, float(s->height) * data.scaleY, wr, hr, &tw, &th);
    ScaleOf(tw, float(s->width), &e->xscale);
    ScaleOf(th, float(s->height), &e->yscale);
  }
  // The tile area is left, top, width and height, unlike r, which holds four edges.
  e->tileArea[0] = r[0], e->tileArea[1] = r[1], e->tileArea[2] = wr, e->tileArea[3] = hr;
  if (clipOn) {
    float c[4] = {clip[0], clip[1], clip[2], clip[3]};
    // A tiled axis is also cut at the node's own rectangle, which the repeats would otherwise run
    // past; an untiled axis keeps the inherited clip.
    if (e->htiled) c[0] = std::max(clip[0], r[0]), c[2] = std::min(r[2], clip[2]);
    if (e->vtiled) c[1] = std::max(clip[1], r[1]), c[3] = std::min(r[3], clip[3]);
    SetClip(le, c);
  } else if (e->htiled || e->vtiled) {
    // Tiling needs a clip even when none is in force. The untiled axis falls back on the clip
    // passed in, which still holds the layer's rectangle while clipOn is false.
    const float c[4] = {e->htiled ? r[0] : clip[0], e->vtiled ? r[1] : clip[1], e->htiled ? r[2] : clip[2],
                        e->vtiled ? r[3] : clip[3]};
    SetClip(le, c);
  }
}

// ---- texts

void UILayerTextElement::Create(CLayer* layer, bool) {
  if (liveElementId != -1) return;
  CRoom* room = Room_GetCurrent();
  if (room == nullptr || layer == nullptr) return;
  CLayerTextElement* e = LayerElement_AllocText();
  if (e == nullptr) return;
  e->font = data.fontIndex;
  e->xscale = data.scaleX, e->yscale = data.scaleY;
  e->angle = data.angle;  // texts keep their angle even when stretched
  SetColour(data.colour, &e->blend, &e->alpha);
  e->x = data.x, e->y = data.y;
  e->name = data.name;
  e->elementOrder = order;
  e->xorigin = data.originX, e->yorigin = data.originY;
  const size_t n = data.text.size() + 1;
  // The copy includes the closing zero. If the allocation fails the element is still added, and
  // Measure treats its null text as empty.
  e->text = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__));
  if (e->text) std::memcpy(e->text, data.text.c_str(), n);
  e->alignment = uint32_t(data.alignment);
  e->charspacing = data.characterSpacing;
  e->linespacing = data.lineSpacing;
  e->framew = data.frameWidth, e->frameh = data.frameHeight;
  e->wrap = data.wrap ? 1 : 0;
  const int32_t id = Room_AddElementToLayer(room, layer, e, true);
  if (id < 0) LayerElement_Release(e);
  else liveElementId = id;
}

flexbox::Size UILayerTextElement::Measure() {
  auto* e = static_cast<CLayerTextElement*>(Live());
  if (e == nullptr || e->type != kElementText) return {0, 0};
  // Text is measured with the global current font, so the caller's font is remembered here and put
  // back before returning.
  const int32_t saved = Font_GetCurrent();
  int32_t separation = -1;
  if (CFont* font = Font_Get(e->font)) {
    Font_SetCurrent(e->font);
    // The scaled line height becomes an integer before the spacing is added, and the sum is
    // converted again. A line height of 20 at font scale 1.5 with spacing 4 gives 30, then 34.
    separation = SaturateInt32(float(font->lineHeight) * font->scaleY);
    separation = SaturateInt32(float(separation) + e->linespacing);
  } else {
    if (Font_Default() == nullptr) Font_CreateDefault();
    Font_SetCurrent(-1);
  }
  const char* text = e->text ? e->text : "";
  flexbox::Size size;
  if (e->wrap) {
    // Wrapped text is measured at the stored frame width and without the element's scale.
    const int32_t wrapWidth = int32_t(data.frameWidth);
    size.width = float(GR_Text_Width(text, separation, wrapWidth));
    size.height = float(GR_Text_Height(text, separation, wrapWidth));
  } else {
    // Unwrapped text has no practical width limit. The stored scale is used rather than the live
    // one, so an earlier stretch does not change the result.
    size.width = data.scaleX * float(GR_Text_Width(text, separation, 0x7FFFFFFF));
    size.height = data.scaleY * float(GR_Text_Height(text, separation, 0x7FFFFFFF));
  }
  // The remembered font may no longer exist; the default font is then made current, and created
  // first if there is none.
  if (Font_Exists(saved)) {
    Font_SetCurrent(saved);
  } else {
    if (Font_Default() == nullptr) Font_CreateDefault();
    Font_SetCurrent(-1);
  }
  return size;
}

flexbox::Size UILayerTextElement::GetSize(flexbox::Node* node, float width, float height) {
  flexbox::Size s = Measure();
  const FlexProperties& f = data.flex;
  if (data.wrap || !f.stretchKeepAspect || !Stretches(f) || node == nullptr) return s;
  const float aspect = s.width / s.height;
  const bool widthAuto = node->GetStyle().dimension[0].unit == YGUnitAuto;
  const bool heightAuto = node->GetStyle().dimension[1].unit == YGUnitAuto;
  // A width that is not auto decides the height: text measuring 200 by 50 has aspect 4, so a width
  // of 100 gives 25. It wins when neither dimension is auto; with both auto the measured size
  // stands.
  if (!widthAuto) s.height = std::fabs(width / aspect);
  else if (!heightAuto) s.width = std::fabs(aspect * height);
  return s;
}

void UILayerTextElement::Layout(const float r[4], const float clip[4], bool clipOn) {
  auto* e = static_cast<CLayerTextElement*>(Live());
  if (e == nullptr || e->type != kElementText) return;
  const FlexProperties& f = data.flex;
  // Wrapped text keeps its stored scale even when stretched; the stretch reaches it through the
  // frame size set below.
  if (data.wrap || !Stretches(f)) {
    e->xscale = data.scaleX, e->yscale = data.scaleY;
  } else {
    const flexbox::Size m = Measure();  // only stretching reads the measured size
    float tw, th;
    TargetSize(f, m.width, m.height, r[2] - r[0] + 1, r[3] - r[1] + 1, &tw, &th);
    if (f.stretchWidth || f.stretchKeepAspect) ScaleOf(tw, m.width, &e->xscale);
    float sy;
    // The measured height already contains data.scaleY, so the quotient is relative to it. A raw
    // height of 20 at scale 2 measures 40; a target of 80 gives sy = 2 and a final scale of 4.
    if ((f.stretchHeight || f.stretchKeepAspect) && ScaleOf(th, m.height, &sy)) e->yscale = data.scaleY * sy;
  }
  FlexAnchor_GetPoint(r, f, data.x, data.y, &e->x, &e->y);
  float fw = data.frameWidth, fh = data.frameHeight;
  // The frame is in units before scaling, so the rectangle is divided by the scale, which must be
  // settled by now: 300 at scale 2 gives a frame width of 150. When the division fails the stored
  // frame size is used.
  if (f.stretchWidth && !ScaleOf(r[2] - r[0] + 1, e->xscale, &fw)) fw = data.frameWidth;
  if (f.stretchHeight && !ScaleOf(r[3] - r[1] + 1, e->yscale, &fh)) fh = data.frameHeight;
  e->framew = fw, e->frameh = fh;
  if (clipOn) SetClip(e, clip);
}
