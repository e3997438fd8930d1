// End-of-playback records: one per started voice, released once, in the order ends were noticed.
#include "audio/library/library_internal.h"

namespace {
bool SourceFor(int32_t voiceIndex, uint32_t* source) {
  const RkalState& st = Rkal();
  if (st.sources == nullptr || voiceIndex < 0) return false;
  *source = st.sources[voiceIndex];
  return true;
}
}  // namespace

// A source's entries in order_ never outnumber its records, because both release paths ask this
// first. With two records and one release queued, 1 < 2 allows another; after that 2 < 2 refuses
// it. The caller already holds lock_.
bool EndOfPlaybackQueue::Releasable(uint32_t source) {
  auto it = bySource_.find(source);
  if (it == bySource_.end()) return false;
  auto released = releasedCount_.find(source);
  const uint32_t count = released != releasedCount_.end() ? released->second : 0;
  return count < it->second.size();
}

void EndOfPlaybackQueue::Push(int32_t voiceIndex, uint32_t voiceId, uint32_t assetId) {
  uint32_t source;
  if (!SourceFor(voiceIndex, &source)) return;
  AudioLock hold(lock_);
  bySource_[source].push_back(EndOfPlaybackRecord{voiceId, assetId, 0});
}

void EndOfPlaybackQueue::MarkStopped(int32_t voiceIndex) {
  uint32_t source;
  if (!SourceFor(voiceIndex, &source)) return;
  AudioLock hold(lock_);
  if (!Releasable(source)) return;
  bySource_[source].back().stopped = 1;
  // Only the source id is queued here. The record stays in bySource_ until Dispatch reaches this
  // entry, which keeps the order in which ends were noticed across sources.
  order_.push_back(source);
  ++releasedCount_[source];
  ++echoes_[source];
}

void EndOfPlaybackQueue::ReleaseSources(const uint32_t* ids, uint32_t count) {
  AudioLock hold(lock_);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t source = ids[i];
    auto echo = echoes_.find(source);
    if (echo != echoes_.end() && echo->second > 0) {
      // This report belongs to a stop MarkStopped has already queued, so it uses up one echo and
      // releases nothing.
      if (--echo->second == 0) echoes_.erase(echo);
      continue;
    }
    if (!Releasable(source)) continue;
    order_.push_back(source);
    ++releasedCount_[source];
  }
}

void EndOfPlaybackQueue::Dispatch() {
  AudioLock hold(lock_);
  while (!order_.empty()) {
    // Each entry stands for the oldest record still held for that source, so records of one source
    // leave in the order they were pushed.
    const uint32_t source = order_.front();
    order_.pop_front();
    auto it = bySource_.find(source);
    if (it != bySource_.end() && !it->second.empty()) {
      output_.push_back(it->second.front());
      it->second.pop_front();
    }
    auto released = releasedCount_.find(source);
    // The count drops together with the entry in order_; if the two drifted apart, Releasable
    // would refuse or admit the wrong number of releases.
    if (released != releasedCount_.end() && --released->second == 0) releasedCount_.erase(released);
  }
}

// Every record still held goes out as stopped, source by source rather than in order_ sequence.
// The pending releases are then dropped, since their records are gone.
void EndOfPlaybackQueue::Flush() {
  AudioLock hold(lock_);
  for (auto& [source, records] : bySource_) {
    for (EndOfPlaybackRecord& r : records) {
      r.stopped = 1;
      output_.push_back(r);
    }
  }
  bySource_.clear();
  order_.clear();
  releasedCount_.clear();
}

bool EndOfPlaybackQueue::Pop(EndOfPlaybackRecord* out) {
  // An empty queue leaves the caller's record untouched. Records appear here only after Dispatch
  // or Flush has moved them over.
  if (output_.empty()) return false;
  *out = output_.front();
  output_.pop_front();
  return true;
}

size_t EndOfPlaybackQueue::PendingForTesting() {
  AudioLock hold(lock_);
  size_t n = 0;
  for (auto& [source, records] : bySource_) n += records.size();
  return n;
}
