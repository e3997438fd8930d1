// Array search, higher-order, reorder and set built-ins. Callbacks may resize or refill the array
// being walked: every walk re-checks the current length before it touches a cell, and sorting
// works on a snapshot that is written back afterwards.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "core/random.h"
#include "value/held_cells.h"
#include "vm/args.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/value_compare.h"
#include "vm/vm.h"

namespace builtins {
namespace {

// Cells owned by a built-in while script code runs, released on every way out.
using Held = HeldCellList;

// The test to repeat after script code has run, since the length read before a callback may no
// longer hold.
inline bool InArray(const RefArray* a, int32_t i) { return a && i >= 0 && i < a->length; }

// Calls the callback with (copy of element i, i); false when the element is gone.
bool CallOnElement(CMethodObject* m, void* self, void* other, const RefArray* a, int32_t i, RValue* out) {
  if (!InArray(a, i)) return false;
  // The callback gets its own copy of the element, so it stays valid even if the script overwrites
  // or removes the original.
  Held args(2);
  RValue_Assign(&args.cells[0], &a->items[i]);
  RValue_SetReal(&args.cells[1], i);
  // The previous answer is released first, so a loop can pass the same out cell every round. It
  // must therefore be a valid cell on entry.
  RValue_Free(out);
  RValue_SetUndefined(out);
  return CallCallback(m, self, other, out, 2, args.cells.data());
}

// ok: false when the element is gone or the callback unwound.
bool Predicate(CMethodObject* m, void* self, void* other, const RefArray* a, int32_t i, bool* ok) {
  Held r(1);
  *ok = CallOnElement(m, self, other, a, i, &r.cells[0]);
  // A failed call also answers false, so callers have to look at ok to tell "the predicate said
  // no" from "stop the walk".
  return *ok && vm::ValueToBool(&r.cells[0]);
}

// The array and the callback of the callback built-ins; a bad array still gets its callback read.
bool ArrayAndCallback(RValue* args, int32_t argc, void* self, void* other, RefArray** a, CMethodObject** m) {
  // Leaves a unset when there is no first argument, which is why the last line tests isArray
  // before it looks at the record.
  const bool isArray = argc >= 1 && ArgArray(args, 0, a);
  *m = argc >= 2 ? ArgCallback(args, 1, self, other) : nullptr;
  // Raised only when the array was good, so a call that is wrong in both arguments is not reported
  // twice from here.
  if (argc < 2 && isArray) vm::RuntimeError("%s :: argument 1 is neither a method or a function", CurrentName());
  return isArray && *a && *m;
}

// Numbers within the script epsilon match here. KeySet goes by hash instead, so searching and the
// set built-ins need not agree on nearly equal numbers.
bool Equal(const RValue* x, const RValue* y) { return vm::RValue_Compare(x, y, vm::Compare_Epsilon()) == 0; }

// Value keys: the 64-bit key, with strings confirmed byte by byte.
struct KeySet {
  // The lists borrow pointers to the callers' cells. The arrays behind them must not be resized or
  // rewritten while the set is still being asked.
  std::unordered_map<int64_t, std::vector<const RValue*>> map;
  // Called for two values with the same key. Two non-strings are then equal by the key alone, a
  // string never equals a non-string, and a string without text equals an empty one.
  static bool Same(const RValue* a, const RValue* b) {
    const bool sa = RValue_GetKind(a) == VALUE_STRING, sb = RValue_GetKind(b) == VALUE_STRING;
    if (!sa && !sb) return true;
    if (sa != sb) return false;
    const char* ta = RValue_GetStringText(a);
    const char* tb = RValue_GetStringText(b);
    return std::strcmp(ta ? ta : "", tb ? tb : "") == 0;
  }
  // Adds v unless an equal key is there; true when added.
  bool Add(const RValue* v) {
    auto& list = map[vm::ValueToHash(v)];
    for (const RValue* seen : list)
      if (Same(seen, v)) return false;
    list.push_back(v);
    return true;
  }
};

// ---- Sorting ------------------------------------------------------------------------------------

struct SortContext {
  CMethodObject* callback;
  void* self;
  void* other;
};
// Scratch for the comparators while a sort runs; empty between calls, so it holds no game state.
std::vector<SortContext> g_SortStack;

// Keeps one sort's callback on the stack for as long as the sort runs. Being a stack, it lets a
// comparator start a sort of its own and finds the outer context again afterwards.
struct SortScope {
  explicit SortScope(const SortContext& c) { g_SortStack.push_back(c); }
  ~SortScope() { g_SortStack.pop_back(); }
};

int CompareByCallback(const RValue* x, const RValue* y) {
  // This refers into a vector that a nested sort may grow and so move. It must not be used once
  // the callback has been called.
  const SortContext& c = g_SortStack.back();
  // Cells on the stack: a comparison runs n log n times.
  HeldCells<3> cells;
  // A comparator that failed is called no more; its answer is "equal" while the sort winds down.
  if (vm::Exception_Unwinding()) return 0;
  RValue_Assign(&cells.v[0], x);
  RValue_Assign(&cells.v[1], y);
  // The callback's answer lands in the third cell. A failed call counts as "equal", so the sort
  // can finish without another script call.
  if (!CallCallback(c.callback, c.self, c.other, &cells.v[2], 2, cells.v)) return 0;
  const RValue* r = &cells.v[2];
  // The answer is cut to a whole number before its sign is taken: -2.7 becomes -2 and sorts
  // before, while -0.5 becomes 0 and counts as equal.
  const int32_t n = r->kind == VALUE_REAL ? vm::TruncToInt32(r->val) : vm::ValueToInt32(r);
  return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

// Bottom-up merge sort of cells moved bitwise. Whatever the comparator answers, every index stays
// inside the buffers.
template <typename Less>
void MergeSort(RValue* items, size_t n, Less less) {
  if (n < 2) return;
  constexpr size_t kRun = 2;  // short runs: comparisons may be script calls, moves are cheap
  for (size_t lo = 0; lo < n; lo += kRun) {
    const size_t hi = std::min(n, lo + kRun);
    for (size_t i = lo + 1; i < hi; ++i) {
      RValue v = items[i];
      size_t j = i;
      // Moves a cell only past one that is strictly greater, so equal elements keep their order.
      while (j > lo && less(&v, &items[j - 1])) {
        items[j] = items[j - 1];
        --j;
      }
      items[j] = v;
    }
  }
  // The buffer holds bitwise duplicates and owns nothing, so it is dropped without releasing any
  // cell.
  std::vector<RValue> buffer(n);
  RValue* from = items;
  RValue* to = buffer.data();
  // Each pass merges pairs of sorted runs into the other buffer and doubles the width. With n = 5,
  // width 2 merges cells 0-1 with 2-3 and carries cell 4 over; width 4 then merges 0-3 with 4.
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Clamping to n makes a last run without a partner an empty right half, which is simply
      // copied across. On a tie the merge takes the left cell, which keeps the sort stable.
      const size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = less(&from[j], &from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  // After an odd number of passes the sorted cells are in the buffer: n = 3 takes one pass and
  // needs this copy, n = 5 takes two and does not.
  if (from != items) std::memcpy(static_cast<void*>(items), from, n * sizeof(RValue));
}

void SortByFlag(RefArray* a, bool ascending) {
  const int32_t n = a->length;
  // An array of nothing but real numbers is sorted as bare doubles. A NaN rules this out, because
  // it breaks the ordering std::sort relies on.
  bool plain = true;
  for (int32_t i = 0; i < n && plain; ++i)
    plain = a->items[i].kind == VALUE_REAL && !std::isnan(a->items[i].val);
  if (plain) {
    std::vector<double> values(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) values[size_t(i)] = a->items[i].val;
    if (ascending) std::sort(values.begin(), values.end());
    else std::sort(values.begin(), values.end(), [](double x, double y) { return x > y; });
    // Only the number is written back, since every cell is already known to be a real.
    for (int32_t i = 0; i < n; ++i) a->items[i].val = values[size_t(i)];
    return;
  }
  // A snapshot of bitwise cells: no script code runs, but a comparison may raise.
  std::vector<RValue> snapshot(a->items, a->items + n);
  MergeSort(snapshot.data(), snapshot.size(), [ascending](const RValue* x, const RValue* y) {
    // Only -1 and 1 count as an order; any other answer from the comparison leaves the two cells
    // as equals.
    const int c = vm::RValue_Compare(x, y, vm::Compare_Epsilon());
    return ascending ? c == -1 : c == 1;
  });
  // The snapshot has the same cells in a new order, so copying the bits back changes no ownership.
  // That holds only while the array still has the length it was taken at.
  if (a->length == n) std::memcpy(static_cast<void*>(a->items), snapshot.data(), snapshot.size() * sizeof(RValue));
}

void SortByCallback(RefArray* a, CMethodObject* m, void* self, void* other) {
  SortScope scope({m, self, other});
  const int32_t n = a->length;
  // These are assigned copies, not bitwise ones, because the comparator is script code and may
  // change or release the array's own cells during the sort.
  Held snapshot(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) RValue_Assign(&snapshot.cells[size_t(i)], &a->items[i]);
  MergeSort(snapshot.cells.data(), snapshot.cells.size(),
            [](const RValue* x, const RValue* y) { return CompareByCallback(x, y) < 0; });
  if (vm::Exception_Unwinding()) return;  // the array stays as it was
  // The comparator may have resized the array: write back what still fits.
  const int32_t keep = std::min(n, a->length);
  for (int32_t i = 0; i < keep; ++i) ArrayStore(a, i, &snapshot.cells[size_t(i)]);
}

void Shuffle(RValue* items, int32_t count) {
  // Also keeps the remainders below from dividing by zero.
  if (count < 1) return;
  // Makes eight swaps per element at two draws each, so 5 elements use up 80 random numbers.
  // Changing this would shift every later result of the same random sequence. The counter is
  // 64-bit so that count * 8 cannot overflow.
  for (int64_t k = 0; k < int64_t(count) * 8; ++k) {
    // The draws are separate statements because the order of evaluation inside a single call would
    // not be fixed.
    const uint32_t r1 = Random_Next32();
    const uint32_t r2 = Random_Next32();
    std::swap(items[r1 % uint32_t(count)], items[r2 % uint32_t(count)]);
  }
}

}  // namespace

// ---- Search and predicates ----------------------------------------------------------------------

void F_ArrayFindIndex(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  // Set first, so each early return below answers -1.
  SetReal(result, -1);
  RefArray* a;
  CMethodObject* m;
  if (!ArrayAndCallback(args, argc, self, other, &a, &m)) return;
  // The range is worked out once, from the length at the start. Elements the callback appends are
  // not visited, and ones it removes end the walk.
  const Range r = ArgRange(a->length, argc, args, 2, 3);
  for (int32_t k = 0; k < r.count; ++k) {
    bool ok;
    if (Predicate(m, self, other, a, r.At(k), &ok)) {
      SetReal(result, r.At(k));
      return;
    }
    // The element is gone or the callback failed; the answer stays "not found".
    if (!ok) return;
  }
}

namespace {
// The first index in range whose element equals the value, or -1.
int32_t FindValue(RValue* args, int32_t argc, bool* isArray) {
  RefArray* a;
  *isArray = argc >= 1 && ArgArray(args, 0, &a) && a;
  // Without an array or a value to look for, the answer is the same -1 as for a value that is
  // absent.
  if (!*isArray || argc < 2) return -1;
  const Range r = ArgRange(a->length, argc, args, 2, 3);
  for (int32_t k = 0; k < r.count; ++k) {
    const int32_t i = r.At(k);
    if (!InArray(a, i)) return -1;
    if (Equal(&a->items[i], &args[1])) return i;
  }
  return -1;
}
}  // namespace

void F_ArrayGetIndex(RValue& result, void*, void*, int32_t argc, RValue* args) {
  bool isArray;
  SetReal(result, FindValue(args, argc, &isArray));
}

void F_ArrayContains(RValue& result, void*, void*, int32_t argc, RValue* args) {
  bool isArray;
  // A bad array argument gives index -1 and therefore false here.
  SetBool(result, FindValue(args, argc, &isArray) >= 0);
}

void F_ArrayContainsExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetBool(result, false);
  RefArray *a = nullptr, *values = nullptr;
  const bool okA = argc >= 1 && ArgArray(args, 0, &a);
  const bool okV = argc >= 2 && ArgArray(args, 1, &values);
  if (!okA || !okV || !a || !values) return;
  // An empty list of values is contained in any array, an empty one included, whatever the other
  // arguments say.
  if (values->length == 0) {
    SetBool(result, true);
    return;
  }
  const bool all = argc >= 3 && vm::GetArgBool(args, 2);
  const Range r = ArgRange(a->length, argc, args, 3, 4);
  int64_t matches = 0;
  for (int32_t k = 0; k < r.count; ++k) {
    const int32_t i = r.At(k);
    if (!InArray(a, i)) break;
    for (int32_t v = 0; v < values->length; ++v) {
      if (Equal(&a->items[i], &values->items[v])) {
        ++matches;
        if (!all) {
          SetBool(result, true);
          return;
        }
        break;
      }
    }
  }
  if (all) SetBool(result, matches == values->length);
}

void F_ArrayAny(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  SetBool(result, false);
  RefArray* a;
  CMethodObject* m;
  if (!ArrayAndCallback(args, argc, self, other, &a, &m)) return;
  const Range r = ArgRange(a->length, argc, args, 2, 3);
  for (int32_t k = 0; k < r.count; ++k) {
    bool ok;
    if (Predicate(m, self, other, a, r.At(k), &ok)) {
      SetBool(result, true);
      return;
    }
    // A walk cut short keeps the false set at the top.
    if (!ok) return;
  }
}

void F_ArrayAll(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  // True stands unless some element fails, so an empty range answers true, and so does a call
  // whose array or callback is unusable.
  SetBool(result, true);
  RefArray* a;
  CMethodObject* m;
  if (!ArrayAndCallback(args, argc, self, other, &a, &m)) return;
  const Range r = ArgRange(a->length, argc, args, 2, 3);
  for (int32_t k = 0; k < r.count; ++k) {
    bool ok;
    if (!Predicate(m, self, other, a, r.At(k), &ok)) {
      // Only a real "no" from the predicate makes the answer false; a vanished element or a failed
      // callback just ends the walk.
      if (ok) SetBool(result, false);
      return;
    }
  }
}

void F_ArrayForeach(RValue&, void* self, void* other, int32_t argc, RValue* args) {
  RefArray* a;
  CMethodObject* m;
  if (!ArrayAndCallback(args, argc, self, other, &a, &m)) return;
  const Range r = ArgRange(a->length, argc, args, 2, 3);
  // One cell takes every return value. CallOnElement releases the last one before each call, and
  // Held releases the final one.
  Held out(1);
  for (int32_t k = 0; k < r.count; ++k)
    if (!CallOnElement(m, self, other, a, r.At(k), &out.cells[0])) return;
}

void F_ArrayReduce(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RefArray* a;
  CMethodObject* m;
  if (!ArrayAndCallback(args, argc, self, other, &a, &m)) return;
  // The range arguments sit one place later than in the other walks, because argument 2 is the
  // initial value.
  const Range r = ArgRange(a->length, argc, args, 3, 4);
  Held acc(1);
  int32_t k = 0;
  if (argc < 3) {
    if (r.count == 0) {
      vm::RuntimeError("array_reduce :: called with both empty array and no initial value");
      return;
    }
    // Without an initial value the first element in range takes its place and the walk starts at
    // the second. For [5, 6, 7] and a summing callback the calls are (5, 6, 1) and (11, 7, 2), and
    // the result is 18.
    RValue_Assign(&acc.cells[0], &a->items[r.At(0)]);
    k = 1;
  } else {
    RValue_Assign(&acc.cells[0], &args[2]);
  }
  for (; k < r.count; ++k) {
    const int32_t i = r.At(k);
    if (!InArray(a, i)) break;
    Held call(3);
    RValue_Assign(&call.cells[0], &acc.cells[0]);
    RValue_Assign(&call.cells[1], &a->items[i]);
    RValue_SetReal(&call.cells[2], i);
    Held out(1);
    // A failed callback returns before the result is set; an element that has gone only ends the
    // loop, and what was accumulated so far is still the answer.
    if (!CallCallback(m, self, other, &out.cells[0], 3, call.cells.data())) return;
    // The new value becomes the accumulator and the old one moves to out, which releases it at the
    // end of the round.
    std::swap(acc.cells[0], out.cells[0]);
  }
  SetCopy(result, &acc.cells[0]);
}

// ---- New arrays from a walk --------------------------------------------------------------------

namespace {

// What happens with each callback answer: keep the element if true, keep the answer itself, or
// keep elements up to the first false.
enum class Collect { Filter, Map, CopyWhile };

void CollectWalk(RValue& result, void* self, void* other, int32_t argc, RValue* args, Collect mode) {
  RefArray* out = NewArray(0);
  SetArray(result, out);
  if (mode == Collect::Map && argc < 2) {
    vm::RuntimeError("array_map : requires at least 2 arguments");
    return;
  }
  RefArray* a;
  CMethodObject* m;
  if (!ArrayAndCallback(args, argc, self, other, &a, &m)) return;
  const Range r = ArgRange(a->length, argc, args, 2, 3);
  // Sized once for the largest possible outcome and cut down to the kept count at the end, so
  // storing never has to grow the array.
  if (!ArrayResize(out, r.count)) return;
  int32_t kept = 0;
  for (int32_t k = 0; k < r.count; ++k) {
    const int32_t i = r.At(k);
    if (!InArray(a, i)) break;
    // Copied before the callback runs, so that what is kept is the value that was tested, even if
    // the script changes the cell meanwhile.
    Held element(1);
    RValue_Assign(&element.cells[0], &a->items[i]);
    Held res(1);
    if (!CallOnElement(m, self, other, a, i, &res.cells[0])) break;
    if (mode == Collect::Map) {
      ArrayStore(out, k, &res.cells[0]);
      // Tracks how far the mapping got, so a walk that stops early answers just the elements
      // already mapped.
      kept = k + 1;
      continue;
    }
    // For [1, 2, 3, 1] and the test "less than 3", the filter keeps [1, 2, 1], while the
    // copy-while form stops at the 3 with [1, 2].
    if (vm::ValueToBool(&res.cells[0])) {
      ArrayStore(out, kept++, &element.cells[0]);
    } else if (mode == Collect::CopyWhile) {
      break;
    }
  }
  ArrayResize(out, kept);
}

}  // namespace

void F_ArrayFilter(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  CollectWalk(result, self, other, argc, args, Collect::Filter);
}
void F_ArrayMap(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  CollectWalk(result, self, other, argc, args, Collect::Map);
}
void F_ArrayCopyWhile(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  CollectWalk(result, self, other, argc, args, Collect::CopyWhile);
}

void F_ArrayFilterExt(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  SetReal(result, 0);
  RefArray* a;
  CMethodObject* m;
  const bool isArray = argc >= 1 && ArgMutableArray(args, 0, &a);
  m = argc >= 2 ? ArgCallback(args, 1, self, other) : nullptr;
  if (!isArray || !a || !m) return;
  const Range r = ArgRange(a->length, argc, args, 2, 3);
  int32_t kept = 0;
  for (int32_t k = 0; k < r.count; ++k) {
    const int32_t i = r.At(k);
    Held element(1);
    if (!InArray(a, i)) break;
    RValue_Assign(&element.cells[0], &a->items[i]);
    bool ok;
    const bool keep = Predicate(m, self, other, a, i, &ok);
    if (!ok) break;
    if (keep) {
      // At most k elements were kept before this one, so the write goes to a position already
      // read. Keeping the even numbers of [1, 2, 3, 4] leaves [2, 4, 3, 4] and answers 2; the
      // array is not shortened.
      const int32_t at = r.At(kept++);
      if (InArray(a, at)) ArrayStore(a, at, &element.cells[0]);
    }
  }
  SetReal(result, kept);
}

void F_ArrayMapExt(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  SetReal(result, 0);
  RefArray* a;
  CMethodObject* m;
  const bool isArray = argc >= 1 && ArgMutableArray(args, 0, &a);
  m = argc >= 2 ? ArgCallback(args, 1, self, other) : nullptr;
  if (!isArray || !a || !m) return;
  const Range r = ArgRange(a->length, argc, args, 2, 3);
  for (int32_t k = 0; k < r.count; ++k) {
    const int32_t i = r.At(k);
    Held res(1);
    if (!CallOnElement(m, self, other, a, i, &res.cells[0])) break;
    // The callback ran since the last check, so the slot is tested again before it is written.
    if (InArray(a, i)) ArrayStore(a, i, &res.cells[0]);
  }
  SetReal(result, r.count);
}

// ---- Unique, reverse, shuffle ------------------------------------------------------------------

void F_ArrayUnique(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RefArray* out = NewArray(0);
  SetArray(result, out);
  RefArray* a;
  if (argc < 1 || !ArgArray(args, 0, &a) || !a) return;
  const Range r = ArgRange(a->length, argc, args, 1, 2);
  // The set points into the source array, which stays untouched because the values are copied to a
  // new array.
  KeySet seen;
  std::vector<int32_t> firsts;
  for (int32_t k = 0; k < r.count; ++k)
    if (seen.Add(&a->items[r.At(k)])) firsts.push_back(r.At(k));
  if (!ArrayResize(out, int32_t(firsts.size()))) return;
  for (size_t k = 0; k < firsts.size(); ++k) ArrayStore(out, int32_t(k), &a->items[firsts[k]]);
}

void F_ArrayUniqueExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  RefArray* a;
  if (argc < 1 || !ArgMutableArray(args, 0, &a) || !a) return;
  const Range r = ArgRange(a->length, argc, args, 1, 2);
  KeySet seen;
  // Two passes: the first counts the distinct values and prepares a cell for each, and the second
  // fills those cells. The write-back then needs no pointer into the array being changed.
  Held firsts;
  for (int32_t k = 0; k < r.count; ++k) {
    if (!seen.Add(&a->items[r.At(k)])) continue;
    firsts.cells.emplace_back();
    RValue_SetUndefined(&firsts.cells.back());
  }
  // Copy before writing back: the cells written may be ones still to be read.
  size_t n = 0;
  // The second pass needs a fresh set, as the first one already holds every key and would refuse
  // them all.
  KeySet again;
  for (int32_t k = 0; k < r.count && n < firsts.cells.size(); ++k)
    if (again.Add(&a->items[r.At(k)])) RValue_Assign(&firsts.cells[n++], &a->items[r.At(k)]);
  // The distinct values go to the front of the range and the rest stays as it was: [1, 2, 1, 3]
  // becomes [1, 2, 3, 3] with the answer 3.
  for (size_t k = 0; k < n; ++k) ArrayStore(a, r.At(int32_t(k)), &firsts.cells[k]);
  SetReal(result, double(n));
}

void F_ArrayReverse(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RefArray* out = NewArray(0);
  SetArray(result, out);
  RefArray* a;
  if (argc < 1 || !ArgArray(args, 0, &a) || !a) return;
  const Range r = ArgRange(a->length, argc, args, 1, 2);
  if (!ArrayResize(out, r.count)) return;
  for (int32_t k = 0; k < r.count; ++k) ArrayStore(out, r.count - 1 - k, &a->items[r.At(k)]);
}

void F_ArrayReverseExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  RefArray* a;
  if (argc < 1 || !ArgMutableArray(args, 0, &a) || !a) return;
  const Range r = ArgRange(a->length, argc, args, 1, 2);
  // Swaps from both ends towards the middle. With 5 elements there are two swaps, and the middle
  // one stays.
  for (int32_t k = 0; k < r.count / 2; ++k) std::swap(a->items[r.At(k)], a->items[r.At(r.count - 1 - k)]);
  SetReal(result, r.count);
}

void F_ArrayShuffle(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RefArray* a;
  if (argc < 1 || !ArgArray(args, 0, &a) || !a) return;
  const Range r = ArgRange(a->length, argc, args, 1, 2);
  RefArray* out = NewArray(0);
  SetArray(result, out);
  if (!ArrayResize(out, r.count)) return;
  // Copies upwards from the lowest index whatever way the range runs, so the same cells and random
  // sequence give the same shuffle.
  const int32_t low = r.Lowest();
  for (int32_t k = 0; k < r.count; ++k) ArrayStore(out, k, &a->items[low + k]);
  Shuffle(out->items, r.count);
}

void F_ArrayShuffleExt(RValue&, void*, void*, int32_t argc, RValue* args) {
  RefArray* a;
  if (argc < 1 || !ArgMutableArray(args, 0, &a) || !a) return;
  const Range r = ArgRange(a->length, argc, args, 1, 2);
  // Relies on the range being one unbroken block, which starts at its lowest index.
  Shuffle(a->items + r.Lowest(), r.count);
}

void F_ArraySort(RValue&, void* self, void* other, int32_t argc, RValue* args) {
  RefArray* a;
  if (argc < 1 || !ArgMutableArray(args, 0, &a) || !a) return;
  // Only a value of bool kind is taken as the direction flag, true meaning ascending. A plain
  // number 1 goes on to be read as a callback.
  if (argc >= 2 && args[1].kind == VALUE_BOOL) {
    SortByFlag(a, args[1].val != 0.0);
    return;
  }
  CMethodObject* m = argc >= 2 ? ArgCallback(args, 1, self, other) : nullptr;
  if (argc < 2) vm::RuntimeError("%s :: argument 1 is neither a method or a function", CurrentName());
  if (!m) return;
  SortByCallback(a, m, self, other);
}

// ---- Combining ---------------------------------------------------------------------------------

namespace {
bool NeedTwo(int32_t argc, const char* name) {
  if (argc >= 2) return true;
  vm::RuntimeError("%s :: needs at least 2 arguments to operate on", name);
  return false;
}
// Every argument an array with a record; the first that is not is reported.
bool AllArrays(const RValue* args, int32_t argc) {
  for (int32_t i = 0; i < argc; ++i) {
    RefArray* a;
    if (!ArgArray(args, i, &a)) return false;
    // ArgArray can accept an argument that has no record. Callers use the record directly, so this
    // case is refused here.
    if (!a) {
      vm::RuntimeError("%s :: argument %d is not an array", CurrentName(), i);
      return false;
    }
  }
  return true;
}
}  // namespace

void F_ArrayConcat(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (!NeedTwo(argc, "array_concat")) return;
  RefArray* out = NewArray(0);
  SetArray(result, out);
  // The result is already an empty array at this point, which is what a bad argument leaves
  // behind.
  if (!AllArrays(args, argc)) return;
  int64_t total = 0;
  // Added up in 64 bits, because the lengths together can exceed what an array length can hold.
  for (int32_t i = 0; i < argc; ++i) total += args[i].arr->length;
  if (total > INT32_MAX || !ArrayResize(out, int32_t(total))) return;
  int64_t at = total;
  for (int32_t i = argc - 1; i >= 0; --i) {
    const RefArray* a = args[i].arr;
    // Fills from the end: at starts one past the last slot and is lowered before each store. For
    // lengths 2 and 3 the first store goes to slot 4 and the last to slot 0.
    for (int32_t k = a->length - 1; k >= 0; --k) ArrayStore(out, int32_t(--at), &a->items[k]);
  }
}

void F_ArrayUnion(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (!NeedTwo(argc, "array_union")) return;
  RefArray* out = NewArray(0);
  SetArray(result, out);
  if (!AllArrays(args, argc)) return;
  KeySet seen;
  // Points at the first occurrence of each value, in argument order: [1, 2] and [2, 3] give 1, 2,
  // 3. The pointers hold because only the new array is resized.
  std::vector<const RValue*> kept;
  for (int32_t i = 0; i < argc; ++i) {
    const RefArray* a = args[i].arr;
    for (int32_t k = 0; k < a->length; ++k)
      if (seen.Add(&a->items[k])) kept.push_back(&a->items[k]);
  }
  if (!ArrayResize(out, int32_t(kept.size()))) return;
  for (size_t k = 0; k < kept.size(); ++k) ArrayStore(out, int32_t(k), kept[k]);
}

void F_ArrayIntersection(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (!NeedTwo(argc, "array_intersection")) return;
  RefArray* out = NewArray(0);
  SetArray(result, out);
  // The later arguments are checked before the first, so when several are bad the error concerns a
  // later one.
  for (int32_t i = 1; i < argc; ++i) {
    RefArray* a;
    if (!ArgArray(args, i, &a) || !a) return;
  }
  RefArray* first;
  if (!ArgArray(args, 0, &first) || !first) return;
  // Markers by key; string keys are confirmed by their bytes.
  struct Mark {
    const RValue* value;
    // The number of the last argument array that had the value, given that all those between it
    // and argument 0 had it too.
    int32_t marker;
  };
  std::unordered_map<int64_t, std::vector<Mark>> marks;
  auto find = [&](const RValue* v) -> Mark* {
    auto it = marks.find(vm::ValueToHash(v));
    if (it == marks.end()) return nullptr;
    for (Mark& m : it->second)
      if (KeySet::Same(m.value, v)) return &m;
    return nullptr;
  };
  for (int32_t k = 1; k < argc; ++k) {
    const RefArray* a = args[k].arr;
    for (int32_t i = 0; i < a->length; ++i) {
      Mark* m = find(&a->items[i]);
      if (k == 1) {
        // Only array 1 creates marks, since a value missing there cannot be in the intersection.
        if (!m) marks[vm::ValueToHash(&a->items[i])].push_back(Mark{&a->items[i], 1});
      } else if (m && m->marker == k - 1) {
        // Moves on only from the mark of the array just before, so a value that missed one array
        // stays behind for good. For [1, 2], [2, 3] and [2, 4], value 2 reaches marker 2 and is
        // kept, while 3 stops at 1.
        m->marker = k;
      }
    }
  }
  std::vector<const RValue*> kept;
  for (int32_t i = 0; i < first->length; ++i) {
    Mark* m = find(&first->items[i]);
    if (m && m->marker == argc - 1) {
      kept.push_back(&first->items[i]);
      // Spends the mark, so a value that occurs twice in the first array is kept once.
      m->marker = -1;
    }
  }
  if (!ArrayResize(out, int32_t(kept.size()))) return;
  for (size_t k = 0; k < kept.size(); ++k) ArrayStore(out, int32_t(k), kept[k]);
}

}  // namespace builtins
