// Sources: names, the play state machine, buffer queues and parameters.
#include <cmath>
#include <cstring>

#include "audio/mixer/buffer_queue.h"
#include "audio/mixer/mixer_internal.h"

// Keeps the mixer's sources: their ids, play states, buffer queues and tunable parameters. The
// public calls take the current context, hold its lock, turn an id into an ALsource through
// sourceById and change or read that object. Play on an idle source only marks it pending;
// BufferNewData, run by the mixing thread, moves queued descriptors into the source's buffer list
// and starts it once it has a current buffer. Sources joined by a leader wait there until the
// whole group has data. StopSource is the common way out: it hands streaming buffers back,
// dissolves the links to followers and records the id as stopped.
int64_t TickTime();

// Ids index the table directly, so the size test must come first. An id past the end and a slot
// cleared by deletion both give nullptr, and callers need not tell them apart.
ALsource* FindSource(ALCcontext* ctx, uint32_t id) {
  return id < ctx->sourceById.size() ? ctx->sourceById[id] : nullptr;
}

ALsource* rkalFindSourceForTesting(uint32_t id) {
  ALCcontext* ctx = CurrentContext();
  return ctx != nullptr ? FindSource(ctx, id) : nullptr;
}

// The active flag mirrors membership in activeSources, so a second call cannot list the same
// source twice.
void ActivateSource(ALCcontext* ctx, ALsource* s) {
  if (s->active) return;
  s->active = true;
  ctx->activeSources.push_back(s);
}

void DeactivateSource(ALCcontext* ctx, ALsource* s) {
  if (!s->active) return;
  s->active = false;
  auto& v = ctx->activeSources;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == s) {
      // The last entry fills the gap, so removal does not keep the order: taking A out of [A, B,
      // C] leaves [C, B]. A loop over activeSources that deactivates its current entry must look
      // at the same index again.
      v[i] = v.back();
      v.pop_back();
      break;
    }
  }
}

namespace {

// Takes the head buffer out of the source's queue.
ALbuffer* PopQueueHead(ALsource* s) {
  ALbuffer* b = s->queueHead;
  if (b == nullptr) return nullptr;
  s->queueHead = b->queueNext;
  if (s->queueHead != nullptr) s->queueHead->queuePrev = nullptr;
  else s->queueTail = nullptr;
  b->queueNext = b->queuePrev = nullptr;
  // currentBuffer must not outlive the buffer's place in the queue. Leaving it null lets the next
  // QueueBuffers call pick the new head.
  if (s->currentBuffer == b) s->currentBuffer = nullptr;
  if (s->queued > 0) --s->queued;
  return b;
}

// Expects a buffer that is in no list, since both links are overwritten; QueueBuffers makes that
// check beforehand.
void AppendToQueue(ALsource* s, ALbuffer* b) {
  b->queueNext = nullptr;
  b->queuePrev = s->queueTail;
  if (s->queueTail != nullptr) s->queueTail->queueNext = b;
  else s->queueHead = b;
  s->queueTail = b;
  ++s->queued;
}

}  // namespace

// The processed count covers buffers at the head of the queue, so popping that many from the front
// removes exactly the finished ones. Each goes back to the stream's BufferQueue by id and, if
// notifyProcessed is set, is also logged for rkalTakeProcessedBufferEvents.
void ReleaseProcessed(ALCcontext* ctx, ALsource* s) {
  while (s->processed > 0) {
    ALbuffer* b = PopQueueHead(s);
    --s->processed;
    if (b == nullptr) {
      // The queue ran out before the count did, so the count is reset to agree with the empty
      // list.
      s->processed = 0;
      break;
    }
    if (s->bufferQueue != nullptr) s->bufferQueue->ReturnByName(b->id);
    if (s->notifyProcessed) ctx->processedBufferEvents[s->id].push_back(b->id);
  }
}

// Deactivation happens for any state, but the rest runs only for a source that is playing, paused,
// pending or stopping. Stopping an idle source therefore adds no second entry to stoppedSourceIds.
void StopSource(ALCcontext* ctx, ALsource* s) {
  DeactivateSource(ctx, s);
  if (s->state != RKAL_PLAYING && s->state != RKAL_PAUSED && s->state != RKAL_PENDING &&
      s->state != RKAL_STOPPING)
    return;
  if (s->type == RKAL_STREAMING) {
    // Counting the whole queue as processed makes ReleaseProcessed return the unplayed buffers
    // too. This has to come before bufferQueue is dropped below, because the buffers go back
    // through it.
    s->processed = s->queued;
    ReleaseProcessed(ctx, s);
    if (s->bufferQueue != nullptr) {
      BufferQueue* q = s->bufferQueue;
      // The pointer is cleared before Release because the queue may be gone once this reference is
      // given up.
      s->bufferQueue = nullptr;
      q->Release();
    }
  } else {
    s->currentBuffer = nullptr;
  }
  s->state = RKAL_STOPPED;
  s->targetState = 0;
  s->sampleOffset = 0;
  s->fraction = 0;
  // The type is forgotten on stop, so a streaming source has to be given its type and its buffer
  // queue again before it is reused as a stream.
  s->type = RKAL_UNDETERMINED;
  s->bus = nullptr;
  s->leader = nullptr;
  // Followers lose their leader here, which lets BufferNewData start each of them alone instead of
  // waiting for a stopped group.
  for (ALsource* f : s->followers) f->leader = nullptr;
  s->followers.clear();
  ctx->stoppedSourceIds.push_back(s->id);
}

// ---- Names ----

void rkalGenSources(int32_t n, uint32_t* ids) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  if (n > 0 && ids == nullptr) return RaiseError(ctx, RKAL_INVALID_VALUE);
  for (int32_t i = 0; i < n; ++i) {
    ALsource* s;
    // A recycled object keeps the id it was first given, so nextSourceId grows only when no freed
    // source is left.
    if (!ctx->freeSources.empty()) {
      s = ctx->freeSources.back();
      ctx->freeSources.pop_back();
    } else {
      s = new ALsource;
      s->id = ctx->nextSourceId++;
    }
    ctx->sources.push_back(s);
    // The table grows to cover the new id, with nullptr in the gaps: with size 4 and id 6 it
    // becomes 7 long and slots 4 and 5 stay empty.
    if (s->id >= ctx->sourceById.size()) ctx->sourceById.resize(size_t(s->id) + 1, nullptr);
    ctx->sourceById[s->id] = s;
    ids[i] = s->id;
  }
}

void rkalDeleteSources(int32_t n, const uint32_t* ids) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr || n <= 0 || ids == nullptr) return;
  AudioLock hold(ctx->lock);
  int32_t moved = 0;
  auto& v = ctx->sources;
  // The index stays put after an erase because the next element has moved into that position.
  // Unknown ids are ignored, and a repeated id just means moved never reaches n, so the scan runs
  // to the end of the list.
  for (size_t i = 0; i < v.size() && moved < n;) {
    bool listed = false;
    for (int32_t k = 0; k < n && !listed; ++k) listed = ids[k] == v[i]->id;
    if (listed) {
      ctx->sourceById[v[i]->id] = nullptr;
      ctx->freeSources.push_back(v[i]);
      v.erase(v.begin() + ptrdiff_t(i));
      ++moved;
    } else {
      ++i;
    }
  }
}

bool rkalIsSource(uint32_t id) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return false;
  AudioLock hold(ctx->lock);
  return FindSource(ctx, id) != nullptr;
}

// ---- Playback ----

namespace {

// Runs on each start or resume, not only the first. The listener mask is replaced by the context's
// pending one, so a mask meant for a single source has to be set after the play call.
void StartFields(ALCcontext* ctx, ALsource* s) {
  s->listenerMask = ctx->pendingListenerMask;
  s->playTime = TickTime();
  s->firstBlock = 1;
  s->startFrames = 0;
}

// An idle source becomes pending and is not yet active; BufferNewData moves it to targetState when
// data is there. A paused source resumes directly. Calls on a playing or stopping source change
// nothing, so play does not cancel a fade.
void Play(ALCcontext* ctx, ALsource* s) {
  switch (s->state) {
    case RKAL_INITIAL:
    case RKAL_STOPPED:
      s->state = RKAL_PENDING;
      s->targetState = RKAL_PLAYING;
      StartFields(ctx, s);
      break;
    case RKAL_PAUSED:
      s->state = RKAL_PLAYING;
      StartFields(ctx, s);
      ActivateSource(ctx, s);
      break;
    case RKAL_PENDING: s->targetState = RKAL_PLAYING; break;
    default: break;
  }
}

void Pause(ALCcontext* ctx, ALsource* s) {
  DeactivateSource(ctx, s);
  if (s->state == RKAL_PLAYING) s->state = RKAL_PAUSED;
  else if (s->state == RKAL_PENDING) s->targetState = RKAL_PAUSED;
}

// Answers 1 when stopped at once, 0 when fading, -1 when the state takes no fading stop.
int StopFade(ALCcontext* ctx, ALsource* s) {
  // A fade makes sense only while something is audible. With an applied gain of zero the source is
  // stopped at once by the branch below, as are paused and pending ones.
  if (s->state == RKAL_PLAYING && s->appliedGain != 0.0f) {
    s->gain = 0.0f;
    s->state = RKAL_STOPPING;
    return 0;
  }
  if (s->state == RKAL_PLAYING || s->state == RKAL_PAUSED || s->state == RKAL_PENDING) {
    StopSource(ctx, s);
    return 1;
  }
  return -1;
}

// Takes the lock once for the whole batch, so the sources in one call change together as seen by
// other holders of the lock. Ids with no source are skipped without an error, and fn receives the
// index in ids so results can be written to the matching slot.
template <class Fn>
void ForEachId(int32_t n, const uint32_t* ids, Fn fn) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr || n <= 0 || ids == nullptr) return;
  AudioLock hold(ctx->lock);
  for (int32_t i = 0; i < n; ++i)
    if (ALsource* s = FindSource(ctx, ids[i])) fn(ctx, s, i);
}

}  // namespace

void rkalSourcePlayv(int32_t n, const uint32_t* ids) {
  ForEachId(n, ids, [](ALCcontext* c, ALsource* s, int32_t) { Play(c, s); });
}
void rkalSourcePlay(uint32_t id) { rkalSourcePlayv(1, &id); }

void rkalSourcePausev(int32_t n, const uint32_t* ids) {
  ForEachId(n, ids, [](ALCcontext* c, ALsource* s, int32_t) { Pause(c, s); });
}
void rkalSourcePause(uint32_t id) { rkalSourcePausev(1, &id); }

void rkalSourceStopv(int32_t n, const uint32_t* ids) {
  ForEachId(n, ids, [](ALCcontext* c, ALsource* s, int32_t) { StopSource(c, s); });
}
void rkalSourceStop(uint32_t id) { rkalSourceStopv(1, &id); }

void rkalSourceStopFadev(int32_t n, const uint32_t* ids, uint8_t* dones) {
  ForEachId(n, ids, [dones](ALCcontext* c, ALsource* s, int32_t i) {
    int done = StopFade(c, s);
    // The slot is left untouched for an unknown id or a source that takes no fading stop, so the
    // caller should fill the array beforehand if it needs to recognise those.
    if (done >= 0 && dones != nullptr) dones[i] = uint8_t(done);
  });
}
void rkalSourceStopFade(uint32_t id, uint8_t* done) { rkalSourceStopFadev(1, &id, done); }

void rkalSourceRewind(uint32_t id) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  ALsource* s = FindSource(ctx, id);
  if (s == nullptr) return RaiseError(ctx, RKAL_INVALID_NAME);
  // Waiting descriptors are flushed first, then the buffers already attached are all counted as
  // processed and returned, so no old stream data is left to play after the rewind.
  if (s->bufferQueue != nullptr) s->bufferQueue->FlushQueued();
  s->processed = s->queued;
  ReleaseProcessed(ctx, s);
  s->sampleOffset = 0;
  s->fraction = 0;
  if (s->state != RKAL_PENDING) {
    DeactivateSource(ctx, s);
    // The old state becomes the goal: a playing source turns pending and plays again when new data
    // arrives, while a paused one returns to paused. A source that was already pending keeps the
    // goal it had.
    s->targetState = s->state;
    s->state = RKAL_PENDING;
  }
}

void rkalSourceSetListenerMask(uint32_t id, uint32_t mask) {
  ForEachId(1, &id, [mask](ALCcontext*, ALsource* s, int32_t) { s->listenerMask = mask; });
}

// ---- Buffers ----

namespace {
void QueueBuffers(ALCcontext* ctx, ALsource* s, int32_t n, const uint32_t* bufferIds) {
  for (int32_t i = 0; i < n; ++i) {
    if (bufferIds[i] == 0) continue;
    ALbuffer* b = FindBuffer(ctx, bufferIds[i]);
    // A buffer lives in at most one queue; queueing it twice would tie the list in a knot.
    if (b == nullptr || b->queuePrev != nullptr || b->queueNext != nullptr || s->queueHead == b)
      continue;
    AppendToQueue(s, b);
  }
  // An existing current buffer is kept, so appending while playing does not disturb the position;
  // only a source without one moves to the head of its queue.
  if (s->currentBuffer == nullptr) s->currentBuffer = s->queueHead;
}
}  // namespace

void rkalSourceQueueBuffers(uint32_t id, int32_t n, const uint32_t* bufferIds) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr || n <= 0 || bufferIds == nullptr) return;
  AudioLock hold(ctx->lock);
  ALsource* s = FindSource(ctx, id);
  if (s == nullptr) return RaiseError(ctx, RKAL_INVALID_NAME);
  QueueBuffers(ctx, s, n, bufferIds);
}

void rkalSourceUnqueueBuffers(uint32_t id, int32_t n, uint32_t* bufferIds) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  ALsource* s = FindSource(ctx, id);
  if (s == nullptr) return RaiseError(ctx, RKAL_INVALID_NAME);
  if (n < 1) return;
  // All or nothing: asking for more than the processed count raises an error and takes no buffer.
  // The n < 1 test above must stay ahead of this, since a negative n would turn into a huge
  // unsigned number.
  if (uint32_t(n) > s->processed || bufferIds == nullptr) return RaiseError(ctx, RKAL_INVALID_VALUE);
  for (int32_t i = 0; i < n; ++i) {
    ALbuffer* b = PopQueueHead(s);
    --s->processed;
    bufferIds[i] = b != nullptr ? b->id : 0;
  }
}

// Appends to out without clearing it, then erases the stored list, so each event is delivered
// once.
void rkalTakeProcessedBufferEvents(uint32_t id, std::vector<uint32_t>* out) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr || out == nullptr) return;
  AudioLock hold(ctx->lock);
  auto it = ctx->processedBufferEvents.find(id);
  if (it == ctx->processedBufferEvents.end()) return;
  out->insert(out->end(), it->second.begin(), it->second.end());
  ctx->processedBufferEvents.erase(it);
}

// ---- Stream intake (mixing thread, context lock held) ----

void BufferNewData(ALCcontext* ctx, ALsource* s) {
  // Drains every waiting descriptor. The data is loaded before the buffer is queued, so a buffer
  // that becomes current already has its contents.
  while (s->bufferQueue != nullptr) {
    BufferDataDesc* desc = s->bufferQueue->PopQueued();
    if (desc == nullptr) break;
    rkalBufferDataFromDesc(*desc);
    Audio_CheckALError("Buffering data", "audio/mixer/source", "BufferNewData", __LINE__);
    QueueBuffers(ctx, s, 1, &desc->bufferId);
    Audio_CheckALError("Queueing buffer", "audio/mixer/source", "BufferNewData", __LINE__);
  }
  // Only a pending source with a buffer can start; for a playing source the work ends with the
  // queueing above.
  if (s->state != RKAL_PENDING || s->currentBuffer == nullptr) return;
  if (s->leader == nullptr && s->followers.empty()) {
    s->state = s->targetState;
    s->targetState = 0;
    if (s->state == RKAL_PLAYING) ActivateSource(ctx, s);
    return;
  }
  ALsource* leader = s->leader;
  if (leader == nullptr) return;  // a leader never starts the group itself
  auto ready = [](const ALsource* x) { return x->state == RKAL_PENDING && x->currentBuffer != nullptr; };
  if (!ready(leader)) return;
  // The group starts on the call for whichever follower completes it. With leader L and followers
  // A and B, A's call returns while B has no buffer; B's later call finds all three ready and
  // starts them together. Each member takes its own targetState, so one that was paused while
  // pending does not become active.
  for (ALsource* f : leader->followers)
    if (!ready(f)) return;
  auto start = [ctx](ALsource* x) {
    x->state = x->targetState;
    x->targetState = 0;
    if (x->state == RKAL_PLAYING) ActivateSource(ctx, x);
  };
  start(leader);
  for (ALsource* f : leader->followers) start(f);
}

// ---- Parameters ----

namespace {

bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }  // false for NaN
bool NonNegative(float v) { return v >= 0.0f && v <= 3.4028235e38f; }   // finite, >= 0

// Positions at or past the end pin to the buffer's frame count, which also keeps the conversion to
// uint32_t in range. Callers must already have rejected negative and NaN values.
void SetOffset(ALsource* s, double frames) {
  ALbuffer* b = s->currentBuffer;
  if (b == nullptr) return;
  double limit = double(b->frames);
  uint32_t f = frames >= limit ? b->frames : uint32_t(frames);
  s->sampleOffset = f;
}

// Keeps loopStart below loopEnd in a non-empty buffer. With 48000 frames at 48000 Hz, a start of
// 0.25 s gives 12000; an end of 0.1 s would be 4800, but is raised to 12001. A start of 2 s is cut
// to 47999 if no end is set.
void SetLoopPoint(ALbuffer* b, int32_t code, double seconds) {
  double t = double(b->frequency) * seconds;
  // Out of range or NaN positions pin to the buffer's ends instead of wrapping.
  uint32_t frames = !(t > 0.0) ? 0 : t >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(t);
  if (code == RKAL_LOOP_START) {
    // A loopEnd of zero stands for the end of the buffer. An end position of 0 s is read the same
    // way in the other branch.
    uint32_t e = b->loopEnd != 0 ? b->loopEnd : b->frames;
    uint32_t limit = e > 0 ? e - 1 : 0;
    b->loopStart = std::min(limit, frames);
  } else {
    uint32_t e = frames != 0 ? frames : b->frames;
    uint32_t floor = std::min(b->frames, b->loopStart + 1);
    b->loopEnd = std::min(b->frames, std::max(e, floor));
  }
}

}  // namespace

void rkalSourcef(uint32_t id, int32_t code, float v) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  ALsource* s = FindSource(ctx, id);
  if (s == nullptr) return;
  // The field is written only if the check passed, so a rejected value leaves the old setting in
  // force.
  auto set = [&](float& field, bool ok) {
    if (!ok) return RaiseError(ctx, RKAL_INVALID_VALUE);
    field = v;
  };
  switch (code) {
    case RKAL_CONE_INNER_ANGLE: return set(s->coneInnerAngle, InRange(v, 0, 360));
    case RKAL_CONE_OUTER_ANGLE: return set(s->coneOuterAngle, InRange(v, 0, 360));
    case RKAL_PITCH: return set(s->pitch, NonNegative(v));
    case RKAL_GAIN:
      if (!NonNegative(v)) return RaiseError(ctx, RKAL_INVALID_VALUE);
      // StopFade has set the gain to zero, and a new value here would bring the sound back up in
      // the middle of the fade. The call is dropped without an error, though a bad value is still
      // reported.
      if (s->state != RKAL_STOPPING) s->gain = v;
      return;
    case RKAL_MIN_GAIN: return set(s->minGain, InRange(v, 0, 1));
    case RKAL_MAX_GAIN: return set(s->maxGain, InRange(v, 0, 1));
    case RKAL_REFERENCE_DISTANCE: return set(s->referenceDistance, NonNegative(v));
    case RKAL_ROLLOFF_FACTOR: return set(s->rolloffFactor, NonNegative(v));
    case RKAL_CONE_OUTER_GAIN: return set(s->coneOuterGain, InRange(v, 0, 1));
    case RKAL_MAX_DISTANCE: return set(s->maxDistance, NonNegative(v));
    case RKAL_DOPPLER_SCALE: return set(s->dopplerScale, InRange(v, 0, 1));
    case RKAL_SEC_OFFSET:
    case RKAL_SAMPLE_OFFSET:
      if (!NonNegative(v)) return RaiseError(ctx, RKAL_INVALID_VALUE);
      if (s->currentBuffer == nullptr) return;
      // Seconds are multiplied as double, because a float cannot hold every frame number above
      // 16777216. At 48000 Hz, 0.5 s becomes frame 24000.
      return SetOffset(s, code == RKAL_SEC_OFFSET ? double(v) * s->currentBuffer->frequency : double(v));
    case RKAL_BYTE_OFFSET:
      if (!NonNegative(v)) return RaiseError(ctx, RKAL_INVALID_VALUE);
      // Byte offsets are checked but have no effect, and the getters always report 0 for them.
      return;
    default: return RaiseError(ctx, RKAL_INVALID_ENUM);
  }
}

void rkalSourced(uint32_t id, int32_t code, double v) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  ALsource* s = FindSource(ctx, id);
  if (s == nullptr) return;
  if (code != RKAL_LOOP_START && code != RKAL_LOOP_END) return RaiseError(ctx, RKAL_INVALID_ENUM);
  // Loop points are stored in the buffer, not the source, so they stay with it when it is attached
  // elsewhere. Without a current buffer the call does nothing.
  if (s->currentBuffer != nullptr) SetLoopPoint(s->currentBuffer, code, v);
}

void rkalSource3f(uint32_t id, int32_t code, float x, float y, float z) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  ALsource* s = FindSource(ctx, id);
  if (s == nullptr) return;
  float* dst = code == RKAL_POSITION    ? s->position
               : code == RKAL_DIRECTION ? s->direction
               : code == RKAL_VELOCITY  ? s->velocity
                                        : nullptr;
  // An unknown code is caught before any component is written, so the vector is never half
  // updated. The components themselves are stored unchecked.
  if (dst == nullptr) return RaiseError(ctx, RKAL_INVALID_ENUM);
  dst[0] = x;
  dst[1] = y;
  dst[2] = z;
}

void rkalSourcei(uint32_t id, int32_t code, int32_t v) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  ALsource* s = FindSource(ctx, id);
  if (s == nullptr) return;
  auto flag = [&](uint8_t& field) {
    if (v != 0 && v != 1) return RaiseError(ctx, RKAL_INVALID_VALUE);
    field = uint8_t(v);
  };
  switch (code) {
    case RKAL_SOURCE_RELATIVE: return flag(s->relative);
    case RKAL_LOOPING: return flag(s->looping);
    case RKAL_NOTIFY_PROCESSED: return flag(s->notifyProcessed);
    case RKAL_BUFFER:
      // The buffer may be swapped only while the source is idle; a pending, playing, paused or
      // stopping source refuses it.
      if (s->state != RKAL_INITIAL && s->state != RKAL_STOPPED) return RaiseError(ctx, RKAL_INVALID_VALUE);
      // This sets the current buffer without adding it to the queue, so the queued count does not
      // change. An id that FindBuffer does not know detaches the buffer just as zero does.
      s->currentBuffer = v != 0 ? FindBuffer(ctx, uint32_t(v)) : nullptr;
      s->sampleOffset = 0;
      if (s->currentBuffer == nullptr) s->processed = 0;
      return;
    case RKAL_SOURCE_TYPE:
      if (v != int32_t(RKAL_STATIC) && v != int32_t(RKAL_STREAMING) && v != int32_t(RKAL_UNDETERMINED))
        return RaiseError(ctx, RKAL_INVALID_VALUE);
      s->type = uint32_t(v);
      return;
    case RKAL_LEADER: {
      ALsource* leader = FindSource(ctx, uint32_t(v));
      if (leader == nullptr) return RaiseError(ctx, RKAL_INVALID_VALUE);
      // The old group is left before a new one is joined, so a source is never in the follower
      // sets of two leaders through this call. Naming the source itself as leader is the way to
      // leave a group.
      if (s->leader != nullptr) s->leader->followers.erase(s);
      if (leader == s) {
        s->leader = nullptr;
      } else {
        s->leader = leader;
        leader->followers.insert(s);
      }
      return;
    }
    case RKAL_DISTANCE_MODEL: s->distanceModel = uint32_t(v); return;
    // Unlike the flags above, any non-zero value is accepted here and stored as 1.
    case RKAL_NO_SPATIAL: s->noSpatial = v != 0 ? 1 : 0; return;
    default: return RaiseError(ctx, RKAL_INVALID_ENUM);
  }
}

void rkalSourcep(uint32_t id, int32_t code, void* p) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  ALsource* s = FindSource(ctx, id);
  if (s == nullptr) return RaiseError(ctx, RKAL_INVALID_NAME);
  if (code == RKAL_OUTPUT_BUS) {
    s->bus = static_cast<AudioBusNode*>(p);
  } else if (code == RKAL_BUFFER_QUEUE) {
    if (p == nullptr) return RaiseError(ctx, RKAL_INVALID_VALUE);
    auto* q = static_cast<BufferQueue*>(p);
    // Setting the same queue again must not add a reference, since a streaming stop releases only
    // one.
    if (q == s->bufferQueue) return;  // one reference per source
    if (s->bufferQueue != nullptr) s->bufferQueue->Release();
    s->bufferQueue = q;
    q->AddRef();
  } else {
    RaiseError(ctx, RKAL_INVALID_ENUM);
  }
}

namespace {
// Gives the playback position in seconds. For a non-static source, positions pairs a frame in the
// buffer with a stream position, and the last listed entry not past sampleOffset is the base. With
// entries (0, 96000) and (1000, 0), offset 1480 at 48000 Hz gives 1480 - 1000 + 0 = 480 frames, or
// 0.01 s, as after a loop back to the start.
float SecondsOffset(const ALsource& s) {
  const ALbuffer* b = s.currentBuffer;
  if (b == nullptr || b->frequency == 0 || s.state == RKAL_INITIAL || s.state == RKAL_STOPPED ||
      s.state == RKAL_STOPPING)
    return 0.0f;
  if (s.type != RKAL_STATIC && b->positions != nullptr && !b->positions->empty()) {
    const auto* entry = &b->positions->front();
    for (const auto& e : *b->positions)
      if (e.first <= s.sampleOffset) entry = &e;
    // Signed arithmetic matters when the offset lies before the first entry, where the difference
    // is negative and would wrap if unsigned.
    return float(double(int64_t(s.sampleOffset) - int64_t(entry->first) + int64_t(entry->second)) /
                 b->frequency);
  }
  return float(double(s.sampleOffset) / b->frequency);
}
}  // namespace

void rkalGetSourcef(uint32_t id, int32_t code, float* out) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  if (out == nullptr) return RaiseError(ctx, RKAL_INVALID_VALUE);
  ALsource* s = FindSource(ctx, id);
  if (s == nullptr) return RaiseError(ctx, RKAL_INVALID_NAME);
  switch (code) {
    case RKAL_CONE_INNER_ANGLE: *out = s->coneInnerAngle; return;
    case RKAL_CONE_OUTER_ANGLE: *out = s->coneOuterAngle; return;
    case RKAL_PITCH: *out = s->pitch; return;
    // Reads back appliedGain, not the value stored by rkalSourcef, so it can differ from what was
    // last set.
    case RKAL_GAIN: *out = s->appliedGain; return;
    case RKAL_MIN_GAIN: *out = s->minGain; return;
    case RKAL_MAX_GAIN: *out = s->maxGain; return;
    case RKAL_REFERENCE_DISTANCE: *out = s->referenceDistance; return;
    case RKAL_ROLLOFF_FACTOR: *out = s->rolloffFactor; return;
    case RKAL_CONE_OUTER_GAIN: *out = s->coneOuterGain; return;
    case RKAL_MAX_DISTANCE: *out = s->maxDistance; return;
    case RKAL_SEC_OFFSET: *out = SecondsOffset(*s); return;
    // Reported only while playing or paused. A pending source reads 0 here even where
    // RKAL_SEC_OFFSET gives a position.
    case RKAL_SAMPLE_OFFSET:
      *out = (s->state == RKAL_PLAYING || s->state == RKAL_PAUSED) ? float(s->sampleOffset) : 0.0f;
      return;
    case RKAL_BYTE_OFFSET: *out = 0.0f; return;
    case RKAL_DOPPLER_SCALE: *out = s->dopplerScale; return;
    default: return RaiseError(ctx, RKAL_INVALID_ENUM);
  }
}

void rkalGetSourcei(uint32_t id, int32_t code, int32_t* out) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  if (out == nullptr) return RaiseError(ctx, RKAL_INVALID_VALUE);
  ALsource* s = FindSource(ctx, id);
  if (s == nullptr) return RaiseError(ctx, RKAL_INVALID_NAME);
  // Float parameters read as whole numbers, saturating (the maximum distance is FLT_MAX).
  auto trunc = [](float v) -> int32_t {
    // Written as a negated comparison so that NaN lands here too and becomes 0. Fractions are cut
    // toward zero, so a doppler scale of 0.5 reads as 0.
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
    if (v >= 2147483648.0f) return INT32_MAX;
    return int32_t(v);
  };
  switch (code) {
    case RKAL_SOURCE_RELATIVE: *out = s->relative; return;
    case RKAL_CONE_INNER_ANGLE: *out = trunc(s->coneInnerAngle); return;
    case RKAL_CONE_OUTER_ANGLE: *out = trunc(s->coneOuterAngle); return;
    case RKAL_LOOPING: *out = s->looping; return;
    // Tells only whether a buffer is attached, as 1 or 0; it is not the buffer's id.
    case RKAL_BUFFER: *out = s->currentBuffer != nullptr ? 1 : 0; return;
    case RKAL_SOURCE_STATE: *out = int32_t(s->state); return;
    case RKAL_BUFFERS_QUEUED: *out = int32_t(s->queued); return;
    case RKAL_BUFFERS_PROCESSED: *out = int32_t(s->processed); return;
    case RKAL_TARGET_STATE: *out = int32_t(s->targetState); return;
    case RKAL_REFERENCE_DISTANCE: *out = trunc(s->referenceDistance); return;
    case RKAL_ROLLOFF_FACTOR: *out = trunc(s->rolloffFactor); return;
    case RKAL_MAX_DISTANCE: *out = trunc(s->maxDistance); return;
    case RKAL_SEC_OFFSET: *out = trunc(SecondsOffset(*s)); return;
    case RKAL_SAMPLE_OFFSET:
      *out = (s->state == RKAL_PLAYING || s->state == RKAL_PAUSED) ? int32_t(s->sampleOffset) : 0;
      return;
    case RKAL_BYTE_OFFSET: *out = 0; return;
    case RKAL_SOURCE_TYPE: *out = int32_t(s->type); return;
    case RKAL_LEADER: *out = s->leader != nullptr ? int32_t(s->leader->id) : -1; return;
    case RKAL_NOTIFY_PROCESSED: *out = s->notifyProcessed; return;
    case RKAL_DOPPLER_SCALE: *out = trunc(s->dopplerScale); return;
    case RKAL_DISTANCE_MODEL: *out = int32_t(s->distanceModel); return;
    default: return RaiseError(ctx, RKAL_INVALID_ENUM);
  }
}

// ---- Debug snapshots ----

int32_t rkalGetNumSources() {
  ALCcontext* ctx = CurrentContext();
  // -1 marks a missing context, to keep it apart from a context with no sources.
  if (ctx == nullptr) return -1;
  AudioLock hold(ctx->lock);
  return int32_t(ctx->sources.size());
}

// Calls fn once per source with the context lock held, so a slow callback holds up everyone
// waiting for that lock. The snapshot is a local that ends with each pass, and its label points
// into the buffer's own string, so fn must copy whatever it wants to keep.
bool rkalSourceSnapshots(void (*fn)(void* user, const RkalSourceSnapshot& s), void* user) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return false;
  AudioLock hold(ctx->lock);
  for (const ALsource* s : ctx->sources) {
    RkalSourceSnapshot snap;
    snap.source = s->id;
    snap.queued = s->queued;
    snap.appliedGain = s->appliedGain;
    snap.pos = s->sampleOffset;
    snap.state = s->state;
    snap.leader = s->leader != nullptr ? int32_t(s->leader->id) : -1;
    // Without a current buffer, the buffer, label and frames fields keep the values a new
    // RkalSourceSnapshot starts with.
    if (const ALbuffer* b = s->currentBuffer) {
      snap.buffer = int32_t(b->id);
      snap.label = b->label.c_str();
      snap.frames = b->frames;
    }
    fn(user, snap);
  }
  return true;
}
