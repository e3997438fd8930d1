// The SEQN and ACRV readers and a sprite's sequence record over hostile bytes: the input is a whole
// data-file image; its first byte picks the reader and its next word where the body starts (modulo
// the size). What loads is then evaluated: parameter channels, sprite frames, the object walk.
#include <cstdint>
#include <cstring>
#include <string>

#include "sequence/sequence.h"
#include "sequence/track.h"
#include "value/gc.h"

namespace {

volatile float g_sink;

void Exercise(const CSequenceTrack* first, int depth) {
  for (const CSequenceTrack* t = first; t && depth < 80; t = t->next) {
    auto* track = const_cast<CSequenceTrack*>(t);
    float v = 0;
    for (int32_t c = 0; c < 3; ++c)
      if (Track_EvaluateLinked(track, c, &v, 5.0f, 60.0f)) g_sink = v;
    g_sink = track->EvaluateSpriteFrames(3.0f);
    Exercise(t->subTracks.head, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16 || size > 0xFFFFFFF0u) return 0;
  uint32_t at = 0;
  std::memcpy(&at, data + 1, 4);
  at %= uint32_t(size);
  const uint8_t* body = data + at;
  const uint32_t length = uint32_t(size - at);
  std::string error;
  bool ok = false;
  switch (data[0] % 3) {
    case 0:
      ok = Sequence_LoadChunk(body, length, data, uint32_t(size), &error);
      break;
    case 1:
      ok = AnimationCurve_ReserveChunk(body, length, &error) &&
           AnimationCurve_LoadChunk(body, length, data, uint32_t(size), &error);
      break;
    default: {
      CSequence* s = nullptr;
      int32_t x = 0, y = 0;
      ok = Sequence_ReadSpriteSequence(data, uint32_t(size), at, &s, &x, &y, &error);
      if (s) {
        Exercise(s->tracks.head, 0);
        GC_RemoveKeepAlive(s);  // a sprite keeps its sequence for the game's life; this one is done
      }
      break;
    }
  }
  if (!ok && error.empty()) __builtin_trap();
  for (CSequence* s : SequenceTable().slots)
    if (s) {
      Exercise(s->tracks.head, 0);
      g_sink = float(s->GetObjectIndices().size());
    }
  for (CAnimationCurve* c : AnimationCurveTable().slots)
    if (c)
      for (CAnimationCurveChannel* ch : c->channels)
        if (ch) g_sink = ch->Evaluate(0.5f);
  Sequences_Reset();
  GC_CollectAll();
  return 0;
}
