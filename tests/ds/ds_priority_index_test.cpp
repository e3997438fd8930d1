// Priority queues answer through their index as the scans over their arrays do: random runs of
// every operation against a model that scans, over ties, numbers within the precision of one
// another, strings, mixed kinds and special numbers, with the precision changed on the way.
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ds/ds_internal.h"
#include "ds_test_util.h"

using namespace dstest;

namespace {

// The scans, as the queue made them before it had an index.
struct ScanQueue {
  std::vector<RValue> values, priorities;

  static RValue Copy(const RValue& src) {
    RValue c;
    c.v64 = src.v64;
    RValue_Copy(&c, &src);
    c.flags = src.flags;
    c.kind = src.kind;
    return c;
  }
  ~ScanQueue() {
    for (RValue& v : values) RValue_Free(&v);
    for (RValue& v : priorities) RValue_Free(&v);
  }
  void Add(const RValue& v, const RValue& p) {
    values.push_back(Copy(v));
    priorities.push_back(Copy(p));
  }
  int Find(const RValue& v) const {
    for (size_t i = 0; i < values.size(); ++i)
      if (DS_Compare(&values[i], &v) == 0) return int(i);
    return -1;
  }
  int Choose(bool max) const {
    int best = 0;
    for (size_t i = 1; i < priorities.size(); ++i) {
      const int c = DS_Compare(&priorities[i], &priorities[size_t(best)]);
      if (max ? c >= 1 : c < 0) best = int(i);
    }
    return best;
  }
  void RemoveAt(int i) {
    RValue_Free(&values[size_t(i)]);
    RValue_Free(&priorities[size_t(i)]);
    values[size_t(i)] = values.back();
    priorities[size_t(i)] = priorities.back();
    values.pop_back();
    priorities.pop_back();
  }
};

bool Same(const RValue* a, const RValue* b) {
  if (!a || !b) return a == b;
  if (RValue_GetKind(a) != RValue_GetKind(b)) return false;
  if (RValue_GetKind(a) == VALUE_STRING) return Text(a) == Text(b);
  return a->v64 == b->v64;
}

std::string Show(const RValue* v) {
  if (!v) return "none";
  if (RValue_GetKind(v) == VALUE_STRING) return "\"" + Text(v) + "\"";
  return std::to_string(RValue_GetKind(v)) + ":" + std::to_string(v->val);
}

using Maker = std::function<RValue(std::mt19937&)>;

// A cell drawn from a list (strings made fresh: the caller frees the cell).
Maker OneOf(std::vector<std::function<RValue()>> makers) {
  return [makers](std::mt19937& rng) { return makers[rng() % makers.size()](); };
}

class PriorityIndexTest : public DsTest {
 protected:
  void TearDown() override {
    g_DSPrecision = 1e-8;
    DsTest::TearDown();
  }

  // Random operations on a queue and on the model; every answer and, now and then, both arrays
  // in order must agree. Sizes stay around a hundred, past the size that builds the index.
  void Run(const Maker& value, const Maker& priority, const std::vector<double>& precisions, uint32_t seed) {
    std::mt19937 rng(seed);
    CDS_Priority q;
    ScanQueue m;
    for (int step = 0; step < 4000; ++step) {
      if (step % 500 == 0) g_DSPrecision = precisions[size_t(step / 500) % precisions.size()];
      const uint32_t op = rng() % 16;
      RValue v = value(rng), p = priority(rng);
      // Queries mostly name a value in the queue.
      if (op >= 10 && !m.values.empty() && rng() % 4 != 0) {
        RValue_Free(&v);
        v = ScanQueue::Copy(m.values[rng() % m.values.size()]);
      }
      const bool grow = m.values.size() < 40 || (m.values.size() < 160 && op < 8);
      SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
      if (grow) {
        q.Add(&v, &p);
        m.Add(v, p);
      } else if (op < 10) {
        const bool max = op % 2 == 1;
        if (op < 6) {
          RValue r = Num(-1);
          if (max) q.DeleteMax(&r);
          else q.DeleteMin(&r);
          const int i = m.Choose(max);
          ASSERT_TRUE(Same(&r, &m.values[size_t(i)])) << Show(&r) << " " << Show(&m.values[size_t(i)]);
          m.RemoveAt(i);
          RValue_Free(&r);
        } else {
          const RValue* got = max ? q.FindMax() : q.FindMin();
          ASSERT_TRUE(Same(got, &m.values[size_t(m.Choose(max))]));
        }
      } else if (op < 12) {
        q.ChangePriority(&v, &p);
        const int i = m.Find(v);
        if (i >= 0) {
          RValue_Free(&m.priorities[size_t(i)]);
          m.priorities[size_t(i)] = ScanQueue::Copy(p);
        }
      } else if (op < 14) {
        const int i = m.Find(v);
        ASSERT_TRUE(Same(q.FindPriority(&v), i >= 0 ? &m.priorities[size_t(i)] : nullptr));
      } else {
        q.DeleteValue(&v);
        const int i = m.Find(v);
        if (i >= 0) m.RemoveAt(i);
      }
      RValue_Free(&v);
      RValue_Free(&p);
      ASSERT_EQ(q.m_count, int32_t(m.values.size()));
      if (step % 97 == 0 || step == 3999) {
        for (int32_t i = 0; i < q.m_count; ++i) {
          ASSERT_TRUE(Same(&q.m_values[i], &m.values[size_t(i)])) << i;
          ASSERT_TRUE(Same(&q.m_priorities[i], &m.priorities[size_t(i)])) << i;
        }
      }
    }
    EXPECT_TRUE(Errors().empty());
  }
};

Maker Whole(int span) {
  return [span](std::mt19937& rng) { return Num(double(int(rng() % uint32_t(span)) - span / 3)); };
}

// Steps of 0.6e-8: neighbours equal under the default precision, their neighbours not.
Maker Near() {
  return [](std::mt19937& rng) { return Num(double(rng() % 4) + double(rng() % 4) * 0.6e-8); };
}

Maker Strings() {
  return OneOf({[] { return Str(""); }, [] { return Str("a"); }, [] { return Str("b"); }, [] { return Str("ab"); },
                [] { return Str("B"); }, [] { return Str("10"); }, [] { return Str("9"); }});
}

Maker Mixed() {
  return OneOf({[] { return Num(1); }, [] { return Str("1"); }, [] { return Bool(true); }, [] { return Str("x"); },
                [] { return Num(-0.0); }, [] { return Num(0); }, [] { return Int32(1); }, [] { return Num(2.5); }});
}

Maker Specials() {
  const double inf = std::numeric_limits<double>::infinity();
  return OneOf({[=] { return Num(inf); }, [=] { return Num(-inf); }, [] { return Num(-0.0); }, [] { return Num(0); },
                [] { return Num(std::nan("")); }, [] { return Num(1e300); }, [] { return Num(-1e300); },
                [] { return Bool(false); }, [] { return Num(0.5); }});
}

TEST_F(PriorityIndexTest, WholeNumbersWithManyTies) {
  Run(Whole(60), Whole(6), {1e-8, 0, 0.5, 2}, 1);
}

TEST_F(PriorityIndexTest, NumbersWithinThePrecisionOfEachOther) {
  Run(Near(), Near(), {1e-8, 0, 1e-9, 1e-7}, 2);
}

TEST_F(PriorityIndexTest, RandomRealsAndTheirDuplicates) {
  auto reals = [](std::mt19937& rng) { return Num(double(rng() % 50) / 7.0); };
  Run(reals, reals, {1e-8, 0.1, 0}, 3);
}

TEST_F(PriorityIndexTest, Strings) {
  Run(Strings(), Strings(), {1e-8}, 4);
}

TEST_F(PriorityIndexTest, MixedKinds) {
  Run(Mixed(), Mixed(), {1e-8, 0}, 5);
  // Numbers with a few strings among them: the index hands back to the scans and returns.
  auto mostlyNumbers = [](std::mt19937& rng) { return rng() % 30 == 0 ? Str("3") : Num(double(rng() % 9)); };
  Run(mostlyNumbers, mostlyNumbers, {1e-8}, 6);
}

TEST_F(PriorityIndexTest, InfinitiesZeroesAndNaN) {
  Run(Specials(), Specials(), {1e-8, 0}, 7);
}

TEST_F(PriorityIndexTest, NegativePrecisionMakesEqualsUnequal) {
  Run(Whole(20), Whole(4), {-1, 1e-8}, 8);
}

// Copies and the ds text keep the array order the scans made, index or none.
TEST_F(PriorityIndexTest, CopyAndTextKeepTheOrder) {
  CDS_Priority q;
  for (int i = 0; i < 100; ++i) {
    RValue v = Num(i), p = Num(i % 7);
    q.Add(&v, &p);
  }
  RValue r = Num(0);
  for (int i = 0; i < 30; ++i) q.DeleteMin(&r);
  CDS_Priority copy;
  copy.Assign(&q);
  char* a = nullptr;
  char* b = nullptr;
  q.WriteToString(&a);
  copy.WriteToString(&b);
  EXPECT_STREQ(a, b);
  CDS_Priority read;
  ASSERT_TRUE(read.ReadFromString(a));
  read.DeleteMax(&r);
  q.DeleteMax(&r);
  RValue s = Num(0);
  copy.DeleteMax(&s);
  EXPECT_EQ(r.val, s.val);
  MemoryManager::Free(a);
  MemoryManager::Free(b);
}

}  // namespace
