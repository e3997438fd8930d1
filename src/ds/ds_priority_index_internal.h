// The lookup structures beside a priority queue's two arrays, so that its queries need not scan
// them: a min heap and a max heap of positions ordered by (priority, position), and a hash table
// of positions by value. The arrays stay the queue's own, in their own order (the ds text, copies
// and the debugger show it); the index only finds positions in them.
//
// The scans pick the first position among equal priorities, with ds_set_precision's epsilon, over
// values of any kinds. The index answers only where its order is exactly that comparison: every
// priority a number (real or bool, not NaN) or every one a string with text, and, for values, a
// query of the same class as every value. Numbers within the epsilon of one another but unequal
// make the scan's answer depend on the order of the array; the index then hands back to the scan
// too. Each structure is built at the first query that wants it and kept up to date afterwards.
//
// Threading: main thread, with the queue.
#pragma once

#include <cstdint>
#include <vector>

#include "value/value.h"

class CDS_Priority;

namespace ds_internal {

class PriorityIndex {
 public:
  explicit PriorityIndex(const CDS_Priority* owner);
  PriorityIndex(const PriorityIndex&) = delete;
  PriorityIndex& operator=(const PriorityIndex&) = delete;

  // The owner's arrays already hold the entry at `pos` (added at the end, or changed in place).
  void Added(int32_t pos);
  // Before the entry at `pos` leaves (its cells still in place).
  void Removing(int32_t pos);
  // After the entry at `from` (the last) moved into `to`.
  void Moved(int32_t from, int32_t to);
  // Before and after the priority at `pos` changes.
  void PriorityChanging(int32_t pos);
  void PriorityChanged(int32_t pos);

  // The position the scan of the priorities would choose; -1: scan.
  int32_t Choose(bool max);
  // The first position whose value compares equal to `value`; -1 none; -2: scan.
  int32_t FindValue(const RValue* value);

 private:
  enum Class : uint8_t { kOther, kNumber, kString };
  struct Heap {
    bool built = false;
    bool max = false;
    Class cls = kOther;  // of every priority when built
    std::vector<int32_t> slots;  // positions in heap order
    std::vector<int32_t> where;  // position -> slot
  };

  static Class ClassOf(const RValue* v);
  Class PriorityClass() const;
  Class ValueClass() const;
  void Count(int32_t pos, int32_t delta);
  void CountPriority(int32_t pos, int32_t delta);

  bool Before(const Heap& h, int32_t a, int32_t b) const;
  void BuildHeap(Heap& h, bool max);
  void DropHeap(Heap& h);
  void Place(Heap& h, int32_t slot, int32_t pos);
  void SiftUp(Heap& h, int32_t slot);
  void SiftDown(Heap& h, int32_t slot);
  void Resift(Heap& h, int32_t pos);
  // The nearest priority other than the top's (below it for max), false when there is none.
  bool NextDistinct(const Heap& h, double* out) const;

  uint64_t HashOf(const RValue* v) const;
  uint32_t Bucket(uint64_t hash) const { return uint32_t(hash) & uint32_t(heads_.size() - 1); }
  void BuildTable();
  void TableInsert(int32_t pos);
  void TableRemove(int32_t pos);
  // The link (bucket head or next) that holds pos in the bucket of value, or null.
  int32_t* LinkTo(int32_t pos, const RValue* value);
  void DropTable();

  const CDS_Priority* owner_;
  int32_t count_ = 0;  // entries the structures know
  int32_t priorityNumbers_ = 0;
  int32_t priorityStrings_ = 0;
  int32_t priorityFractions_ = 0;  // numbers that are not whole (or not finite)
  int32_t valueNumbers_ = 0;
  int32_t valueStrings_ = 0;
  Heap min_;
  Heap max_;
  bool tableBuilt_ = false;
  Class tableClass_ = kOther;
  double scale_ = 1;  // numbers: buckets of 1 / scale, at least four epsilons wide
  std::vector<int32_t> heads_;  // bucket -> first position, -1 none
  std::vector<int32_t> next_;   // position -> next in its bucket
};

}  // namespace ds_internal
