// The id table's growth: its slots, its window and its pool of repeated registrations.
#include "instance/id_index.h"

#include <algorithm>
#include <new>

// Keeps three heap blocks in step: the hashed lines with one slot per id, the window that mirrors
// their answers for a run of ids, and the pool of later registrations. Slots name pool entries by
// index, so either block can move without touching the other. Each growth step allocates before it
// frees, so a failed allocation leaves the old block in use.
void IdIndex::Clear() {
  delete[] lines_;
  delete[] extras_;
  delete[] window_;
  window_ = nullptr;
  base_ = 0;
  windowSize_ = 0;
  reframeIn_ = 0;
  above_ = 0;
  lines_ = nullptr;
  slots_ = nullptr;
  extras_ = nullptr;
  lineCount_ = 0;
  mask_ = 0;
  count_ = 0;
  extraCap_ = 0;
  freeExtra_ = -1;
}

// The added cells start null, which is right only because the caller first checks that above_ is
// 0. With base_ 100 and id 299, the span is 200 and the new size 364.
bool IdIndex::Extend(int32_t id) {
  if (!window_ || int64_t(id) - base_ >= Reach()) return false;
  const int64_t span = int64_t(id) - base_ + 1;
  const int64_t size = span + span / 2 + 64;
  CInstance** fresh = new (std::nothrow) CInstance*[size_t(size)]();
  if (!fresh) return false;
  std::copy(window_, window_ + windowSize_, fresh);
  delete[] window_;
  window_ = fresh;
  windowSize_ = uint32_t(size);
  return true;
}

void IdIndex::Reframe(int32_t top) {
  if (reframeIn_ > 0) {
    --reframeIn_;
    return;
  }
  const int64_t reach = Reach();
  int32_t lo = top;
  for (size_t i = 0, n = Size(); i < n; ++i)
    if (slots_[i].id != kEmpty && slots_[i].id < lo && top - int64_t(slots_[i].id) < reach) lo = slots_[i].id;
  int32_t held = 0;
  for (size_t i = 0, n = Size(); i < n; ++i) held += slots_[i].id >= lo && slots_[i].id <= top;
  const int64_t span = int64_t(top) - lo + 1;
  const int64_t size = span + span / 2 + 64;
  CInstance** fresh = 2 * held >= count_ ? new (std::nothrow) CInstance*[size_t(size)]() : nullptr;
  if (!fresh) {
    reframeIn_ = count_;
    return;
  }
  for (size_t i = 0, n = Size(); i < n; ++i) {
    const int32_t id = slots_[i].id;
    // Ids above top that fall in the spare room are copied too, because Find takes a null window
    // cell as final.
    if (id != kEmpty && id >= lo && int64_t(id) - lo < size) fresh[id - lo] = slots_[i].inst;
  }
  delete[] window_;
  window_ = fresh;
  base_ = lo;
  windowSize_ = uint32_t(size);
  above_ = 0;
  for (size_t i = 0, n = Size(); i < n; ++i) above_ += slots_[i].id != kEmpty && int64_t(slots_[i].id) - lo >= size;
}

int32_t IdIndex::NewExtra(CInstance* inst) {
  if (freeExtra_ < 0) {
    const int32_t cap = extraCap_ ? extraCap_ * 2 : 16;
    Extra* fresh = new (std::nothrow) Extra[size_t(cap)];
    if (!fresh) return -1;
    if (extras_) std::copy(extras_, extras_ + extraCap_, fresh);
    // Linked from the top down: a first pool of 16 hands out entry 0 first, and entry 15 ends the
    // list.
    for (int32_t k = cap - 1; k >= extraCap_; --k) fresh[k] = Extra{nullptr, freeExtra_}, freeExtra_ = k;
    delete[] extras_;
    extras_ = fresh;
    extraCap_ = cap;
  }
  const int32_t e = freeExtra_;
  freeExtra_ = extras_[e].next;
  extras_[e] = Extra{inst, -1};
  return e;
}

bool IdIndex::Grow() {
  const size_t lines = lineCount_ ? lineCount_ * 2 : 256;
  Line* fresh = new (std::nothrow) Line[lines];
  if (!fresh) return false;
  Line* old = lines_;
  const size_t oldCount = lineCount_;
  lines_ = fresh;
  slots_ = fresh[0].s;
  lineCount_ = lines;
  mask_ = lines * 4 - 1;
  // 256 lines give 32 - 8 = 24, so Home's shifted hash picks a line from 0 to 255.
  shift_ = 32 - std::countr_zero(lines);
  // Set counts each id again as it is rehashed.
  count_ = 0;
  for (size_t l = 0; l < oldCount; ++l)
    for (const Slot& s : old[l].s)
      if (s.id != kEmpty) Set(s);
  delete[] old;
  return true;
}
