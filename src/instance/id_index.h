// The instances' id table: Instance_Find's answer for each registered id (instance.cpp keeps the
// one table). Only the instance folder includes it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct CInstance;

// What Instance_Find answers: for each registered id, the instance of its oldest registration.
// Open addressing over a power-of-two array at most half full, so a look-up is one or two reads
// of one flat block. An id registered again (rare: an id copied or changed without the map) keeps
// its later registrations, oldest first, in a pooled list off its slot, so adding and removing a
// registration is O(1) however many instances there are.
//
// Ids are handed out densely upwards, so the run of ids in use is also kept as a window: a flat
// array over the newest ids holding each id's answer (null for an id with none), read with one
// bounds check and one load, a quarter of the table's bytes (it stays in the cache while the
// instances stream through it). An id added above the window extends or moves it (amortised: it
// gets half its span again as room); ids outside it are found in the table.
class IdIndex {
 public:
  static constexpr int32_t kEmpty = -1;
  CInstance* Find(int32_t id) const {
    const uint32_t k = uint32_t(id) - uint32_t(base_);
    if (k < windowSize_) return window_[k];
    return FindInTable(id);
  }
  // Adds a registration (ids are never negative here); false when that needed memory there was
  // none of.
  bool Add(int32_t id, CInstance* inst) {
    if (Slot* s = SlotOf(id)) {
      const int32_t e = NewExtra(inst);
      if (e < 0) return false;
      if (s->more < 0) {
        s->more = e;
      } else {
        int32_t t = s->more;
        while (extras_[t].next >= 0) t = extras_[t].next;
        extras_[t].next = e;
      }
      return true;
    }
    if (size_t(count_ + 1) * 2 > Size() && !Grow() && size_t(count_ + 1) >= Size()) return false;
    Set(Slot{id, -1, inst});
    Added(id, inst);
    return true;
  }
  void Prefetch(int32_t id) const {
    if (slots_) __builtin_prefetch(&slots_[Home(id)], 1);
  }
  // What Find reads for an id, fetched for reading.
  void PrefetchFind(int32_t id) const {
    const uint32_t k = uint32_t(id) - uint32_t(base_);
    if (k < windowSize_) __builtin_prefetch(&window_[k]);
    else if (slots_) __builtin_prefetch(&slots_[Home(id)]);
  }
  // Removes the oldest registration of id that names inst, and no other; false when there is none.
  // Ids can clash (a data file's counter below its rooms' ids), so the id alone does not say whose
  // registration goes.
  bool Remove(int32_t id, const CInstance* inst) {
    Slot* s = SlotOf(id);
    if (!s) return false;
    if (s->inst == inst) {
      if (s->more < 0) {
        Erase(size_t(s - slots_));
        Erased(id);
        return true;
      }
      const int32_t e = s->more;
      s->inst = extras_[e].inst;
      s->more = extras_[e].next;
      FreeExtra(e);
      Changed(id, s->inst);
      return true;
    }
    // A later registration: unlinked from the list; the id's answer stays.
    for (int32_t* link = &s->more; *link >= 0; link = &extras_[*link].next) {
      const int32_t e = *link;
      if (extras_[e].inst != inst) continue;
      *link = extras_[e].next;
      FreeExtra(e);
      return true;
    }
    return false;
  }
  // The slots, for the walks that empty the table: the id in slot i, or kEmpty.
  size_t Size() const { return lineCount_ * 4; }
  int32_t IdAt(size_t i) const { return slots_[i].id; }
  void Clear();

 private:
  struct Slot {
    int32_t id = kEmpty;
    int32_t more = -1;  // first later registration in extras_, or -1
    CInstance* inst = nullptr;
  };
  struct alignas(64) Line {
    Slot s[4];
  };
  static_assert(sizeof(Line) == 4 * sizeof(Slot));
  struct Extra {
    CInstance* inst;
    int32_t next;
  };
  CInstance* FindInTable(int32_t id) const {
    if (!slots_) return nullptr;
    for (size_t i = Home(id);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.id == id) return s.inst;
      if (s.id == kEmpty) return nullptr;
    }
  }
  // The window's copy of the table's answers. An id added above the window extends it when no
  // registered id lies above it (the usual: ids handed out upwards), else moves it up.
  bool InWindow(int32_t id) const { return uint32_t(id) - uint32_t(base_) < windowSize_; }
  bool BelowWindow(int32_t id) const { return window_ && id < base_; }
  void Added(int32_t id, CInstance* inst) {
    if (InWindow(id)) {
      window_[id - base_] = inst;
    } else if (!BelowWindow(id)) {
      if (above_ == 0 && Extend(id)) {
        window_[id - base_] = inst;
        return;
      }
      ++above_;
      Reframe(id);
    }
  }
  void Changed(int32_t id, CInstance* inst) {
    if (InWindow(id)) window_[id - base_] = inst;
  }
  void Erased(int32_t id) {
    if (InWindow(id)) window_[id - base_] = nullptr;
    else if (!BelowWindow(id)) --above_;
  }
  // The most ids a window spans: four a registration, plus some slack.
  int64_t Reach() const { return 4 * int64_t(count_) + 1024; }
  // Grows the window up to hold id (half its span again as room), its cells copied; false when
  // that would span more than Reach() or memory ran out.
  bool Extend(int32_t id);
  // A window ending at the id just added and reaching down at most Reach() ids, kept when it holds
  // at least half of the registered ids (ids far from the rest, above or below, stay in the table
  // only). Otherwise the window stays as it is and the next try waits for as many additions as
  // there are ids, so that the scans cost O(1) an addition.
  void Reframe(int32_t top);
  Slot* SlotOf(int32_t id) const {
    if (!slots_) return nullptr;
    for (size_t i = Home(id);; i = (i + 1) & mask_) {
      if (slots_[i].id == id) return &slots_[i];
      if (slots_[i].id == kEmpty) return nullptr;
    }
  }
  void Set(const Slot& slot) {
    size_t i = Home(slot.id);
    while (slots_[i].id != kEmpty) i = (i + 1) & mask_;
    slots_[i] = slot;
    ++count_;
  }
  void Erase(size_t i) {
    // Later members of the run move back so that no look-up stops early at the hole.
    for (size_t j = (i + 1) & mask_; slots_[j].id != kEmpty; j = (j + 1) & mask_) {
      const size_t h = Home(slots_[j].id);
      if (((j - h) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    --count_;
  }
  void FreeExtra(int32_t e) {
    extras_[e] = Extra{nullptr, freeExtra_};
    freeExtra_ = e;
  }
  int32_t NewExtra(CInstance* inst);
  // Ids are handed out in ascending runs: runs of four share a line, and a multiplicative hash
  // spreads the runs (a plain modulo would pile ids far apart onto one stretch of slots).
  size_t Home(int32_t id) const {
    const uint32_t run = (uint32_t(id) >> 2) * 0x9E3779B1u;
    return ((size_t(run >> shift_) << 2) | (uint32_t(id) & 3u)) & mask_;
  }
  bool Grow();
  // Plain storage, so that the table needs no destructor: it outlives every exit-time clean-up.
  Line* lines_ = nullptr;
  Slot* slots_ = nullptr;  // the lines' slots as one array
  Extra* extras_ = nullptr;
  size_t lineCount_ = 0;
  size_t mask_ = 0;
  int32_t shift_ = 32;
  int32_t count_ = 0;  // ids in the slots
  int32_t extraCap_ = 0;
  int32_t freeExtra_ = -1;
  CInstance** window_ = nullptr;  // windowSize_ answers for the ids from base_ up
  int32_t base_ = 0;
  uint32_t windowSize_ = 0;
  int32_t reframeIn_ = 0;  // additions outside the window before the next try at one
  int32_t above_ = 0;      // registered ids above the window (all of them while there is none)
};
static_assert(std::is_trivially_destructible_v<IdIndex>);
