/*
 * Finds the extreme priority and the first position of a value through a min heap, a max heap and
 * a hash table of positions into the owner's arrays. Counters per class decide first whether an
 * answer is possible; if not, a negative result (-1 from Choose, -2 from FindValue) sends the
 * caller to its own scan. A query builds the structure it needs, and the owner's calls then patch
 * it. Those calls read the owner's cells, so their timing matters: Removing comes before the cell
 * is overwritten, Moved after the last entry has been copied down.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/hashes.h"
#include "ds/ds.h"
#include "ds/ds_internal.h"
#include "ds/ds_priority_index_internal.h"

namespace ds_internal {

namespace {

// Whole numbers a double holds exactly lie at least 1 apart.
bool IsWhole(double v) { return std::fabs(v) < 9007199254740992.0 && v == std::floor(v); }

// Bucket keeps just the low bits of a hash, yet small whole doubles such as 1, 2 and 3 differ only
// in their high bits. The shifts carry those down; without them such numbers would share one
// bucket.
uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t HashKey(double key) {
  if (key == 0) key = 0;  // -0 and 0 share a bucket
  uint64_t bits;
  std::memcpy(&bits, &key, sizeof bits);
  return Mix(bits);
}

}  // namespace

PriorityIndex::PriorityIndex(const CDS_Priority* owner) : owner_(owner) {
  for (int32_t i = 0; i < owner_->m_count; ++i) Count(i, 1);
  count_ = owner_->m_count;
}

PriorityIndex::Class PriorityIndex::ClassOf(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: case VALUE_BOOL: return std::isnan(v->val) ? kOther : kNumber;
    case VALUE_STRING: return v->str && v->str->text ? kString : kOther;
    default: return kOther;
  }
}

PriorityIndex::Class PriorityIndex::PriorityClass() const {
  if (count_ > 0 && priorityNumbers_ == count_) return kNumber;
  if (count_ > 0 && priorityStrings_ == count_) return kString;
  return kOther;
}

PriorityIndex::Class PriorityIndex::ValueClass() const {
  if (count_ > 0 && valueNumbers_ == count_) return kNumber;
  if (count_ > 0 && valueStrings_ == count_) return kString;
  return kOther;
}

// The cell at pos must hold the same priority for the -1 as it did for the +1, or the wrong
// counter goes down and PriorityClass misjudges the queue from then on.
void PriorityIndex::CountPriority(int32_t pos, int32_t delta) {
  const RValue* p = &owner_->m_priorities[pos];
  const Class c = ClassOf(p);
  if (c == kNumber) {
    priorityNumbers_ += delta;
    if (!IsWhole(p->val)) priorityFractions_ += delta;
  } else if (c == kString) {
    priorityStrings_ += delta;
  }
}

void PriorityIndex::Count(int32_t pos, int32_t delta) {
  CountPriority(pos, delta);
  const Class c = ClassOf(&owner_->m_values[pos]);
  if (c == kNumber) valueNumbers_ += delta;
  else if (c == kString) valueStrings_ += delta;
}

// ---- heaps

bool PriorityIndex::Before(const Heap& h, int32_t a, int32_t b) const {
  const RValue* pa = &owner_->m_priorities[a];
  const RValue* pb = &owner_->m_priorities[b];
  if (h.cls == kNumber) {
    // Equal numbers (0 and -0, infinities of one sign) are equal to the comparison too.
    if (pa->val != pb->val) return h.max ? pa->val > pb->val : pa->val < pb->val;
  } else {
    const int c = std::strcmp(pa->str->text, pb->str->text);
    if (c != 0) return h.max ? c > 0 : c < 0;
  }
  return a < b;  // the scan keeps the first of equals
}

void PriorityIndex::Place(Heap& h, int32_t slot, int32_t pos) {
  h.slots[size_t(slot)] = pos;
  h.where[size_t(pos)] = slot;
}

void PriorityIndex::SiftUp(Heap& h, int32_t slot) {
  const int32_t pos = h.slots[size_t(slot)];
  while (slot > 0) {
    const int32_t parent = (slot - 1) / 2;
    if (!Before(h, pos, h.slots[size_t(parent)])) break;
    Place(h, slot, h.slots[size_t(parent)]);
    slot = parent;
  }
  Place(h, slot, pos);
}

void PriorityIndex::SiftDown(Heap& h, int32_t slot) {
  const int32_t n = int32_t(h.slots.size());
  const int32_t pos = h.slots[size_t(slot)];
  for (;;) {
    int32_t child = 2 * slot + 1;
    if (child >= n) break;
    if (child + 1 < n && Before(h, h.slots[size_t(child + 1)], h.slots[size_t(child)])) ++child;
    if (!Before(h, h.slots[size_t(child)], pos)) break;
    Place(h, slot, h.slots[size_t(child)]);
    slot = child;
  }
  Place(h, slot, pos);
}

void PriorityIndex::Resift(Heap& h, int32_t pos) {
  const int32_t slot = h.where[size_t(pos)];
  SiftUp(h, slot);
  // The slot is read again because SiftUp may have moved the entry. At most one of the two passes
  // moves it.
  SiftDown(h, h.where[size_t(pos)]);
}

void PriorityIndex::BuildHeap(Heap& h, bool max) {
  h.max = max;
  h.cls = PriorityClass();
  h.slots.resize(size_t(count_));
  h.where.resize(size_t(count_));
  for (int32_t i = 0; i < count_; ++i) h.slots[size_t(i)] = h.where[size_t(i)] = i;
  // Slots from count_ / 2 on have no children, so sifting starts at the last parent: with 5
  // entries at slot 1, then 0. Before reads h.max and h.cls, which is why they are set first.
  for (int32_t s = count_ / 2 - 1; s >= 0; --s) SiftDown(h, s);
  h.built = true;
}

void PriorityIndex::DropHeap(Heap& h) {
  h.built = false;
  std::vector<int32_t>().swap(h.slots);
  std::vector<int32_t>().swap(h.where);
}

bool PriorityIndex::NextDistinct(const Heap& h, double* out) const {
  // Entries equal to the top form a subtree at the root; the nearest other priority is among
  // the children along its edge.
  const RValue* p = owner_->m_priorities;
  const double top = p[h.slots[0]].val;
  const int32_t n = int32_t(h.slots.size());
  bool found = false;
  std::vector<int32_t> stack{0};
  while (!stack.empty()) {
    const int32_t s = stack.back();
    stack.pop_back();
    const double v = p[h.slots[size_t(s)]].val;
    if (v != top) {
      // For a max heap 9, 9, 5, 7, 4 the walk notes 5, goes through the second 9, passes over 4
      // and ends with 7.
      if (!found || (h.max ? v > *out : v < *out)) *out = v;
      found = true;
      continue;
    }
    if (2 * s + 1 < n) stack.push_back(2 * s + 1);
    if (2 * s + 2 < n) stack.push_back(2 * s + 2);
  }
  return found;
}

int32_t PriorityIndex::Choose(bool max) {
  const Class cls = PriorityClass();
  if (cls == kOther) return -1;
  Heap& h = max ? max_ : min_;
  if (!h.built) BuildHeap(h, max);
  const int32_t top = h.slots[0];
  if (cls == kNumber) {
    const double eps = g_DSPrecision;
    // A negative epsilon makes equal numbers unequal: only the scan knows that order.
    if (!(eps >= 0)) return -1;
    // Distinct whole priorities differ by at least 1, so with an epsilon below 1 no other one can
    // count as equal to the top and the walk is skipped.
    if (priorityFractions_ > 0 || !(eps < 1)) {
      // The scan takes the first of the equal extremes only when no other priority lies within
      // the epsilon of them; otherwise its answer depends on the order of the array.
      double next;
      if (NextDistinct(h, &next)) {
        const double t = owner_->m_priorities[top].val;
        const double gap = max ? t - next : next - t;
        // With an epsilon of 0.01, priorities 2.005 and 2 leave a gap of about 0.005 and go to the
        // scan, while 2.5 and 2 are settled here.
        if (!(gap > eps)) return -1;
      }
    }
  }
  return top;
}

// ---- table of values

uint64_t PriorityIndex::HashOf(const RValue* v) const {
  if (tableClass_ == kNumber) return HashKey(std::floor(v->val * scale_));
  return Mix(MurmurHash3_String(v->str->text));
}

void PriorityIndex::BuildTable() {
  tableClass_ = ValueClass();
  const double eps = std::max(g_DSPrecision, 1e-12);
  // Buckets at least four epsilons wide: a value equal to a query lies in its bucket or a
  // neighbour.
  const int e = std::clamp(int(std::floor(std::log2(0.25 / eps))), -60, 60);
  // An epsilon of 0.00001 gives 25000, whose log2 is about 14.6, so e is 14 and a bucket is
  // 1/16384 wide, about 0.00006.
  scale_ = std::ldexp(1.0, e);
  // Bucket masks with size - 1, so the size has to be a power of two: 100 entries get 128 buckets.
  size_t size = 16;
  while (size < size_t(count_)) size *= 2;
  heads_.assign(size, -1);
  next_.assign(size_t(count_), -1);
  tableBuilt_ = true;
  for (int32_t i = 0; i < count_; ++i) {
    const uint32_t b = Bucket(HashOf(&owner_->m_values[i]));
    next_[size_t(i)] = heads_[b];
    heads_[b] = i;
  }
}

void PriorityIndex::DropTable() {
  tableBuilt_ = false;
  std::vector<int32_t>().swap(heads_);
  std::vector<int32_t>().swap(next_);
}

void PriorityIndex::TableInsert(int32_t pos) {
  if (size_t(count_) > heads_.size()) {
    BuildTable();  // the new entry included
    return;
  }
  if (next_.size() <= size_t(pos)) next_.resize(size_t(pos) + 1, -1);
  const uint32_t b = Bucket(HashOf(&owner_->m_values[pos]));
  next_[size_t(pos)] = heads_[b];
  heads_[b] = pos;
}

// The value has to hash as it did when pos was inserted, or the search runs down the wrong chain.
// Returning the link itself lets callers unlink or rename an entry at the head and in the middle
// alike.
int32_t* PriorityIndex::LinkTo(int32_t pos, const RValue* value) {
  int32_t* link = &heads_[Bucket(HashOf(value))];
  while (*link != -1 && *link != pos) link = &next_[size_t(*link)];
  return *link == pos ? link : nullptr;
}

void PriorityIndex::TableRemove(int32_t pos) {
  if (int32_t* link = LinkTo(pos, &owner_->m_values[pos])) *link = next_[size_t(pos)];
}

int32_t PriorityIndex::FindValue(const RValue* value) {
  const double eps = g_DSPrecision;
  if (!(eps >= 0)) return -2;
  const Class cls = ValueClass();
  if (cls == kOther || ClassOf(value) != cls) return -2;
  // An epsilon raised since the build could reach past the neighbouring buckets, so the table is
  // rebuilt with wider ones. A smaller epsilon still fits the old ones.
  if (!tableBuilt_ || (cls == kNumber && eps > 0.25 / scale_)) BuildTable();
  uint32_t buckets[3];
  int n = 0;
  if (cls == kNumber) {
    const double k = std::floor(value->val * scale_);
    for (const double key : {k - 1, k, k + 1}) {
      const uint32_t b = Bucket(HashKey(key));
      if (std::find(buckets, buckets + n, b) == buckets + n) buckets[n++] = b;
    }
  } else {
    buckets[n++] = Bucket(HashOf(value));
  }
  int32_t best = -1;
  for (int k = 0; k < n; ++k) {
    for (int32_t i = heads_[buckets[k]]; i != -1; i = next_[size_t(i)]) {
      // Chains are not in order of position, so the whole chain is read and the lowest match kept;
      // positions above the best so far skip the comparison.
      if ((best < 0 || i < best) && DS_Compare(&owner_->m_values[i], value) == 0) best = i;
    }
  }
  return best;
}

// ---- changes

void PriorityIndex::Added(int32_t pos) {
  Count(pos, 1);
  ++count_;
  for (Heap* h : {&min_, &max_}) {
    if (!h->built) continue;
    if (PriorityClass() != h->cls) {
      DropHeap(*h);
      continue;
    }
    if (h->where.size() <= size_t(pos)) h->where.resize(size_t(pos) + 1);
    h->slots.push_back(pos);
    h->where[size_t(pos)] = int32_t(h->slots.size()) - 1;
    SiftUp(*h, int32_t(h->slots.size()) - 1);
  }
  if (tableBuilt_) {
    if (ValueClass() != tableClass_) DropTable();
    else TableInsert(pos);
  }
}

void PriorityIndex::Removing(int32_t pos) {
  Count(pos, -1);
  --count_;
  for (Heap* h : {&min_, &max_}) {
    if (!h->built) continue;
    if (PriorityClass() != h->cls) {
      DropHeap(*h);
      continue;
    }
    const int32_t slot = h->where[size_t(pos)];
    const int32_t last = h->slots.back();
    h->slots.pop_back();
    // The last leaf fills the hole. It can come from another branch and so belong above or below
    // this slot, hence Resift.
    if (last != pos) {
      Place(*h, slot, last);
      Resift(*h, last);
    }
  }
  if (tableBuilt_) {
    if (ValueClass() != tableClass_) DropTable();
    else TableRemove(pos);
  }
}

void PriorityIndex::Moved(int32_t from, int32_t to) {
  for (Heap* h : {&min_, &max_}) {
    if (!h->built) continue;
    Place(*h, h->where[size_t(from)], to);
    // By now from equals count_, so the shrink cuts its cell and has to follow the read of
    // where[from].
    h->where.resize(size_t(count_));
    Resift(*h, to);  // its position, the tie-break, went down
  }
  if (tableBuilt_) {
    // The value already lies at to, while the chain still lists it as from.
    if (int32_t* link = LinkTo(from, &owner_->m_values[to])) {
      *link = to;
      next_[size_t(to)] = next_[size_t(from)];
    }
    next_.resize(size_t(count_));
  }
}

void PriorityIndex::PriorityChanging(int32_t pos) { CountPriority(pos, -1); }

void PriorityIndex::PriorityChanged(int32_t pos) {
  CountPriority(pos, 1);
  for (Heap* h : {&min_, &max_}) {
    if (!h->built) continue;
    if (PriorityClass() != h->cls) DropHeap(*h);
    else Resift(*h, pos);
  }
}

}  // namespace ds_internal
