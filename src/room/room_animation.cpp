// Per-step layer scrolling and element animation of the running room.
#include <cmath>

#include "core/timing.h"
#include "instance/instance.h"
#include "room/layer_types.h"
#include "room/room.h"
#include "room/room_animation.h"
#include "room/room_seams.h"
#include "sequence/eval.h"
#include "sequence/sequence.h"
#include "sequence/sequence_events.h"
#include "sequence/track.h"

namespace {

// Process-wide: the sources are installed once at start-up.
struct AnimationState {
  RoomAnimationSources sources;
};

bool DefaultSprite(int32_t, RoomSpriteTiming*) { return false; }

AnimationState& A() {
  static AnimationState s{RoomAnimationSources{DefaultSprite, nullptr, Timing_GetFps}};
  return s;
}

float Wrap(float index, int32_t n) {
  // One correction per step, not a modulo.
  if (index >= float(n)) return index - float(n);
  if (index < 0) return index + float(n);
  return index;
}

// A sprite element whose sprite carries a sequence: the element's own play head moves by the
// sprite's speed, wraps by the sequence's playback mode, and a sprite-frames first track picks the
// frame shown.
void AnimateSequenceElement(CLayerSpriteElement* s, CSequence* q, const RoomSpriteTiming& t, double fps) {
  const double divisor = t.speedType == 0 ? fps : 1.0;
  if (divisor == 0) return;
  const float from = s->sequencePosition;
  s->sequencePosition += float(t.speed / divisor) * s->sequenceDirection * s->imageSpeed;
  uint8_t finished = 0, endReached = 0;
  Sequence_WrapHeadPosition(q, &s->sequencePosition, &s->sequenceDirection, &finished, &endReached);
  CSequenceTrack* first = q->tracks.head;
  if (first && first->type == kTrackSpriteFrames && first->GetKeyframeCount() > 0)
    s->imageIndex = first->EvaluateSpriteFrames(s->sequencePosition);
  Sequence_CollectMessageEvents(q, s->id, fps, s->imageSpeed, s->sequenceDirection, from, s->sequencePosition);
}

}  // namespace

void Room_SetAnimationSources(const RoomAnimationSources& sources) {
  RoomAnimationSources s = sources;
  if (!s.sprite) s.sprite = DefaultSprite;
  if (!s.fps) s.fps = Timing_GetFps;
  A().sources = s;
}

void Room_SetSpriteTiming(bool (*sprite)(int32_t sprite, RoomSpriteTiming* out)) {
  A().sources.sprite = sprite ? sprite : DefaultSprite;
}

void Room_SetTileSetTiming(bool (*tileSet)(int32_t tileSet, RoomTileSetTiming* out)) { A().sources.tileSet = tileSet; }

int32_t Sprite_GetFrameCount(int32_t sprite) {
  RoomSpriteTiming t;
  return A().sources.sprite(sprite, &t) ? t.frames : 0;
}

void Room_UpdateLayerAnimation() {
  CRoom* room = Room_Current();
  if (!room) return;
  RoomLayers* rl = Room_Layers(room);
  if (!rl || rl->layers.head == nullptr) return;
  const RoomAnimationSources& src = A().sources;
  const double fps = src.fps();
  for (CLayer* layer = rl->layers.head; layer; layer = layer->next) {
    layer->xOffset += layer->hSpeed;
    layer->yOffset += layer->vSpeed;
    // Instance elements animate nothing here: a list of them alone is not walked, and whether it is
    // one is looked at again only after the list changed.
    const uint64_t edit = layer->elements.edit;
    if (edit == 0 || layer->scannedEdit != edit) {
      bool instancesOnly = true;
      for (CLayerElement* e = layer->elements.head; e && instancesOnly; e = e->next)
        instancesOnly = e->type == kElementInstance;
      layer->scannedEdit = edit;
      layer->scannedInstancesOnly = instancesOnly;
    }
    if (layer->scannedInstancesOnly) continue;
    for (CLayerElement* e = layer->elements.head; e; e = e->next) {
      if (e->type == kElementBackground) {
        LayerBackgroundData* b = static_cast<CLayerBackgroundElement*>(e)->background;
        if (!b) continue;
        if (b->speedType == 1) b->imageIndex += b->imageSpeed;
        else if (fps != 0) b->imageIndex += float(b->imageSpeed / fps);
        b->imageIndex = Wrap(b->imageIndex, Sprite_GetFrameCount(b->spriteIndex));
      } else if (e->type == kElementSprite) {
        auto* s = static_cast<CLayerSpriteElement*>(e);
        RoomSpriteTiming t;
        if (!src.sprite(s->spriteIndex, &t)) continue;
        if (t.sequence != nullptr) {
          AnimateSequenceElement(s, t.sequence, t, fps);
          continue;
        }
        if (fps == 0) continue;
        const double divisor = t.speedType == 0 ? fps : 1.0;
        s->imageIndex += float(t.speed / divisor * s->imageSpeed);
        s->imageIndex = Wrap(s->imageIndex, t.frames);
      } else if (e->type == kElementTilemap) {
        auto* tm = static_cast<CLayerTilemapElement*>(e);
        RoomTileSetTiming ts;
        if (!src.tileSet || !src.tileSet(tm->tileset, &ts) || ts.frameLength <= 0 || ts.frames <= 0 || fps == 0)
          continue;
        tm->frame = float(std::fmod(double(tm->frame) + (1000000.0 / double(ts.frameLength)) / fps, double(ts.frames)));
      } else if (e->type == kElementInstance) {
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (inst && (inst->iflags & kInstDeactivated)) break;  // deactivated ones are kept at the tail
      }
    }
  }
}
