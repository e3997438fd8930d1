// Keyframes and keyframe stores: channel maps, the script faces, searches by time, crossing
// queries, sorted insertion, change stamps and marking.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "sequence/slab_pool_internal.h"
#include "sequence_test_util.h"

namespace seqtest {
namespace {

struct Keys : SequenceTest {
  struct K {
    float frame, length;
    bool stretch = false;
  };
  // A store whose keys are added in the given order through AddKeyframe.
  static CSequenceKeyframeStore* Store(std::vector<K> keys, int32_t type = kKeyframeReal) {
    CSequenceKeyframeStore* s = KeyframeStore_Create(type);
    for (const K& k : keys) EXPECT_TRUE(s->AddKeyframe(k.stretch, nullptr, k.frame, k.length)) << k.frame;
    return s;
  }
  static std::vector<float> Frames(const CSequenceKeyframeStore* s) {
    std::vector<float> f;
    for (int32_t i = 0; i < s->count; ++i) f.push_back(s->keyframes[i]->frame);
    return f;
  }
  static CSequenceKeyframeData* Data(int32_t type, int32_t channel) {
    CSequenceKeyframeData* d = KeyframeData_Create(type);
    d->channel = channel;
    return d;
  }
};

TEST_F(Keys, ChannelsProperty) {
  CSequenceKeyframe* k = Keyframe_Create(kKeyframeGraphic);
  EXPECT_EQ(GetReal(k, "frame"), 0);
  EXPECT_EQ(GetReal(k, "stretch"), 0);
  EXPECT_TRUE(GetObjects(k, "channels").empty());
  CSequenceKeyframeData *d5 = Data(1, 5), *d2 = Data(1, 2), *d9 = Data(1, 9);
  Set(k, "channels", Objects({d5, d2, d9}));
  EXPECT_EQ(GetObjects(k, "channels"), (std::vector<CScriptObject*>{d2, d5, d9}));
  int32_t first = -1;
  EXPECT_EQ(Get(k, "channels", 0).obj, k->GetFirstChannel(&first)) << "an element read takes the map's order";
  EXPECT_EQ(k->FindChannel(first), Get(k, "channels", 0).obj);

  CSequenceKeyframeData* again = Data(1, 5);
  Set(k, "channels", Objects({d5, again}));
  EXPECT_EQ(GetObjects(k, "channels"), (std::vector<CScriptObject*>{again}));
  // The data keeps the channel it was put under.
  again->channel = 7;
  EXPECT_EQ(k->FindChannel(5), again);

  struct Bad {
    std::vector<CScriptObject*> entries;
    const char* error;
  } bad[] = {
      {{d2, d5, d9, Keyframe_Create(1)}, "Entry 3 in array passed to channels property is not an keyframe channel"},
      {{Data(kKeyframeReal, 0)}, "Entry 0 in array passed to channels property is not an keyframe channel"},
  };
  for (const Bad& b : bad) {
    Set(k, "channels", Objects(b.entries));
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{b.error});
    EXPECT_EQ(GetObjects(k, "channels"), (std::vector<CScriptObject*>{again}));
  }
  Set(k, "channels", Real(3));
  EXPECT_EQ(k->channels.count(), 1);
  Set(k, "channels", Objects({}));
  EXPECT_EQ(k->channels.count(), 0);
  EXPECT_TRUE(TakeErrors().empty());
  // Keys made without channels start alike; filling one leaves the others empty.
  CSequenceKeyframe *e1 = Keyframe_Create(kKeyframeGraphic), *e2 = Keyframe_Create(kKeyframeGraphic);
  ASSERT_TRUE(e1->SetChannel(Data(1, 4)));
  Set(e2, "channels", Objects({}));
  EXPECT_EQ(e1->channels.count(), 1);
  EXPECT_EQ(e2->channels.count(), 0);
  EXPECT_TRUE(GetObjects(Keyframe_Create(kKeyframeGraphic), "channels").empty());

  Set(k, "stretch", Real(0.4));
  EXPECT_FALSE(k->stretch);
  Set(k, "stretch", Real(0.6));
  EXPECT_TRUE(k->stretch);
  Set(k, "frame", Real(0.1));
  EXPECT_EQ(k->frame, 0.1f);
}

// A channel map keeps one slot inline; every history must leave it as a CHashMap with the same
// history would be (slot order is what the channels property and the track code walk).
TEST_F(Keys, ChannelMapMatchesTheHashMapItStandsFor) {
  struct Op {
    char what;  // 'i' insert, 'r' remove, 'n' Init
    int32_t arg;
  };
  const std::vector<std::vector<Op>> histories = {
      {{'i', 5}},
      {{'n', 1}, {'i', 5}},
      {{'n', 1}, {'i', 5}, {'i', 5}},
      {{'n', 1}, {'i', 5}, {'i', 2}, {'i', 9}},
      {{'n', 1}, {'i', 5}, {'r', 5}, {'i', 2}},
      {{'n', 1}, {'i', 5}, {'r', 7}, {'r', 5}, {'r', 5}},
      {{'n', 0}, {'i', 3}, {'i', 4}, {'n', 1}, {'i', 8}},
      {{'n', 4}, {'i', 1}, {'i', 2}, {'n', 1}, {'i', 6}, {'i', 7}, {'r', 6}},
      {{'r', 5}, {'i', 5}, {'i', 6}},
  };
  CSequenceKeyframeData* values[10];
  for (int32_t c = 0; c < 10; ++c) values[c] = Data(kKeyframeReal, c);
  auto same = [&](const KeyframeChannelMap& map, CHashMap<int32_t, CSequenceKeyframeData*>& plain, size_t h) {
    ASSERT_EQ(map.capacity(), plain.capacity()) << h;
    ASSERT_EQ(map.count(), plain.count()) << h;
    for (int i = 0; i < map.capacity(); ++i) {
      EXPECT_EQ(map.slots()[i].hash, plain.slots()[i].hash) << h << " slot " << i;
      if (plain.slots()[i].hash == 0) continue;
      EXPECT_EQ(map.slots()[i].key, plain.slots()[i].key) << h << " slot " << i;
      EXPECT_EQ(map.slots()[i].value, plain.slots()[i].value) << h << " slot " << i;
    }
    for (int32_t c = 0; c < 10; ++c) {
      EXPECT_EQ(map.FindIndex(c), plain.FindIndex(c)) << h << " channel " << c;
      CSequenceKeyframeData** a = const_cast<KeyframeChannelMap&>(map).FindValue(c);
      CSequenceKeyframeData** b = plain.FindValue(c);
      EXPECT_EQ(a ? *a : nullptr, b ? *b : nullptr) << h << " channel " << c;
    }
  };
  for (size_t h = 0; h < histories.size(); ++h) {
    KeyframeChannelMap map;
    CHashMap<int32_t, CSequenceKeyframeData*> plain;
    same(map, plain, h);  // never made
    for (const Op& op : histories[h]) {
      if (op.what == 'i') {
        map.Insert(op.arg, values[op.arg]);
        plain.Insert(op.arg, values[op.arg]);
      } else if (op.what == 'r') {
        EXPECT_EQ(map.Remove(op.arg), plain.Remove(op.arg)) << h;
      } else {
        map.Init(op.arg);
        plain.Init(op.arg);
      }
      same(map, plain, h);
    }
    // Taken over whole: the other map holds the content, this one is as never made.
    KeyframeChannelMap taker(1);
    taker.TakeFrom(map);
    same(taker, plain, h);
    CHashMap<int32_t, CSequenceKeyframeData*> none;
    same(map, none, h);
  }
  // Started with one channel (a reader's new key): as Init(1) and Insert leave it, and it grows on.
  for (int32_t c : {0, 7}) {
    KeyframeChannelMap map;
    CHashMap<int32_t, CSequenceKeyframeData*> plain(1);
    map.StartWith(c, values[c]);
    plain.Insert(c, values[c]);
    same(map, plain, 100 + size_t(c));
    map.Insert(3, values[3]);
    plain.Insert(3, values[3]);
    same(map, plain, 100 + size_t(c));
  }
}

TEST_F(Keys, KeyframesPropertyKeepsTheGivenOrder) {
  CSequenceKeyframeStore* s = KeyframeStore_Create(kKeyframeGraphic);
  CSequenceKeyframe* k[5];
  for (int i = 0; i < 5; ++i) k[i] = Keyframe_Create(kKeyframeGraphic);
  k[0]->frame = 30;
  k[1]->frame = 10;
  k[2]->frame = 20;
  Set(s, "keyframes", Objects({k[0], k[1], k[2]}));
  EXPECT_EQ(Frames(s), (std::vector<float>{30, 10, 20}));
  EXPECT_EQ(s->capacity, 4);
  CSequenceKeyframeStore* two = KeyframeStore_Create(kKeyframeGraphic);
  Set(two, "keyframes", Objects({k[0], k[1]}));
  EXPECT_EQ(two->capacity, 2);
  Set(two, "keyframes", Objects({k[0], k[1], k[2], k[3], k[4]}));
  EXPECT_EQ(two->capacity, 8);
  EXPECT_EQ(two->count, 5);

  // Keys of another kind, or anything else, are refused whole.
  Set(s, "keyframes", Objects({k[3], Keyframe_Create(kKeyframeReal)}));
  Set(s, "keyframes", Objects({KeyframeData_Create(1)}));
  Set(s, "keyframes", Objects({k[0]}), 0);
  const std::string invalid = "Invalid value found in keyframe array passed to keyframes property";
  EXPECT_EQ(TakeErrors(), (std::vector<std::string>{invalid, invalid,
                                                     "Can't currently set an individual element of the keyframes property"}));
  EXPECT_EQ(s->count, 3);
}

TEST_F(Keys, FindKeyframeIndexAndLength) {
  CSequenceKeyframeStore* a = Store({{0, 10}, {20, 5}});
  CSequenceKeyframeStore* stretched = Store({{0, 1, true}, {10, 1, true}});
  CSequenceKeyframeStore* mixed = Store({{0, 1}, {5, 1}, {10, 1, true}, {20, 5}});
  CSequenceKeyframeStore* empty = Store({});
  const float nan = std::nanf("");
  struct Case {
    CSequenceKeyframeStore* store;
    float time, end;
    int32_t index;
  } cases[] = {
      {a, 0, 25, 0},       {a, 9.5f, 25, 0},     {a, 10, 25, -1},       {a, 15, 25, -1},
      {a, 20, 25, 1},      {a, 24.9f, 25, 1},    {a, 25, 25, 1},        {a, 25, 30, -1},
      {stretched, 9.9f, 30, 0}, {stretched, 10, 30, 1}, {stretched, 1000, 30, 1},
      {mixed, 15, 30, 2},  {mixed, 22, 30, 3},   {mixed, 27, 30, -1},
      {empty, 0, 0, -1},   {a, nan, 25, -1},     {a, -std::numeric_limits<float>::infinity(), 25, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.store->FindKeyframeIndex(c.time, c.end), c.index) << c.time << " end " << c.end;
  EXPECT_EQ(a->FindKeyframe(20, 25), a->keyframes[1]);
  EXPECT_EQ(a->FindKeyframe(15, 25), nullptr);

  CSequenceKeyframeStore* len5 = Store({{0, 5}});
  CSequenceKeyframeStore* last = Store({{10, 1, true}});
  EXPECT_EQ(len5->GetKeyframeLength(0, 30), 5);
  EXPECT_EQ(stretched->GetKeyframeLength(0, 30), 9);
  EXPECT_EQ(last->GetKeyframeLength(0, 30), 19);
  for (int32_t bad : {-1, 1, -2147483647 - 1}) EXPECT_EQ(last->GetKeyframeLength(bad, 30), 0) << bad;
}

// Long ordered stores search through a bucket index over the key frames: on even, crowded and
// stretched keys every time finds the one key that holds it, as a scan of the keys does.
TEST_F(Keys, FindKeyframeIndexOnLongStores) {
  std::vector<K> even, crowded, stretched;
  for (int i = 0; i < 40; ++i) even.push_back({float(i) * 10, 5});
  for (int i = 0; i < 30; ++i) crowded.push_back({float(i) * 0.01f, 0.005f});
  crowded.push_back({500, 1});
  crowded.push_back({1000, 50});
  for (int i = 0; i < 20; ++i) stretched.push_back({float(i * i), 1, i % 3 == 0});
  stretched.push_back({400, 1, true});
  for (const std::vector<K>* keys : {&even, &crowded, &stretched}) {
    CSequenceKeyframeStore* s = Store(*keys);
    const float end = keys->back().frame + keys->back().length;
    auto scan = [&](float t) {
      const int32_t n = s->count;
      for (int32_t i = 0; i < n; ++i) {
        const CSequenceKeyframe* k = s->keyframes[i];
        const bool open = k->stretch && i == n - 1;
        const float spanEnd = k->stretch && i + 1 < n ? s->keyframes[i + 1]->frame : k->frame + k->length;
        if (k->frame <= t && (open || t < spanEnd)) return i;
        if (i == n - 1 && !open && t == end && spanEnd == end) return i;
      }
      return -1;
    };
    std::vector<float> times = {-1, end, end + 1, std::nanf(""), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
    for (const K& k : *keys)
      times.insert(times.end(), {k.frame, std::nextafter(k.frame, -1e9f), k.frame + k.length, k.frame + 0.002f});
    for (float t : times) EXPECT_EQ(s->FindKeyframeIndex(t, end), scan(t)) << t;
  }
}

// The searches read cached key times: overlapping keys keep the bisection's own answers, and a
// key changed through its properties is seen at the next search.
TEST_F(Keys, FindKeyframeIndexFollowsOverlapsAndChanges) {
  CSequenceKeyframeStore* over = Store({{0, 1}, {10, 1}, {20, 80}, {30, 1}, {40, 1}});
  EXPECT_EQ(over->FindKeyframeIndex(35, 100), 2) << "the first key probed that holds the time";
  EXPECT_EQ(over->FindKeyframeIndex(30.5f, 100), 2);
  EXPECT_EQ(over->FindKeyframeIndex(40.5f, 100), 2);

  CSequenceKeyframeStore* s = Store({{0, 5}, {10, 5}, {20, 5}});
  EXPECT_EQ(s->FindKeyframeIndex(7, 100), -1);
  Set(s->keyframes[0], "length", Real(8));
  EXPECT_EQ(s->FindKeyframeIndex(7, 100), 0);
  Set(s->keyframes[2], "frame", Real(40));
  EXPECT_EQ(s->FindKeyframeIndex(42, 100), 2);
  Set(s->keyframes[0], "stretch", Real(1));
  EXPECT_EQ(s->FindKeyframeIndex(9, 100), 0);
  // Insertion keeps the cached times: a key between makes the stretched one end at its frame.
  CSequenceKeyframeStore* t = Store({{0, 1, true}, {20, 1}});
  EXPECT_EQ(t->FindKeyframeIndex(15, 100), 0);
  EXPECT_TRUE(t->AddKeyframe(false, nullptr, 10, 1));
  EXPECT_EQ(t->FindKeyframeIndex(9, 100), 0);
  EXPECT_EQ(t->FindKeyframeIndex(10.5f, 100), 1);
  EXPECT_EQ(t->FindKeyframeIndex(15, 100), -1);
}

TEST_F(Keys, AddKeyframeKeepsFrameOrder) {
  CSequenceKeyframeStore* s = Store({{20, 1}, {10, 1}, {30, 1}});
  EXPECT_EQ(Frames(s), (std::vector<float>{10, 20, 30}));
  EXPECT_EQ(s->capacity, 4);
  const int32_t stamp = s->changeStamp;
  auto* map = new KeyframeChannelMap(1);
  EXPECT_FALSE(s->AddKeyframe(false, map, 20, 1));
  EXPECT_EQ(s->count, 3);
  EXPECT_EQ(s->changeStamp, stamp);
  // The refused map is still the caller's: give it to a new key.
  CSequenceKeyframeData* d = Data(kKeyframeReal, 4);
  map->Insert(4, d);
  EXPECT_TRUE(s->AddKeyframe(true, map, 25, 2));
  EXPECT_EQ(Frames(s), (std::vector<float>{10, 20, 25, 30}));
  CSequenceKeyframe* k = s->keyframes[2];
  EXPECT_TRUE(k->stretch);
  EXPECT_EQ(k->Data<kKeyframeReal>(4), d);
  EXPECT_EQ(k->Data<kKeyframeColour>(4), nullptr);
  EXPECT_GT(s->changeStamp, stamp);
  EXPECT_GT(s->changeStamp, k->changeStamp) << "the key, then the store, take new stamps";
  auto* typed = static_cast<CSequenceKeyframeStoreOf<kKeyframeReal>*>(s);
  EXPECT_EQ(typed->DataAt(2, 4), d);
  EXPECT_EQ(typed->DataAt(4, 4), nullptr);
}

// Keys arriving in any order end up sorted with the doubling capacity, whichever end of the
// array the free room was kept at, and a replaced content starts again from the array's start.
TEST_F(Keys, AddKeyframeInAnyOrder) {
  std::vector<float> mixed;
  for (int i = 0; i < 40; ++i) mixed.push_back(float((i * 17) % 40));
  std::vector<float> zigzag;  // both ends in turn, then the middle
  for (int i = 0; i < 20; ++i) {
    zigzag.push_back(float(100 + i));
    zigzag.push_back(float(99 - i));
  }
  for (int i = 0; i < 10; ++i) zigzag.push_back(float(80 + i) + 0.5f);
  std::vector<float> reverseThenAppend;
  for (int i = 0; i < 33; ++i) reverseThenAppend.push_back(float(100 - i));
  for (int i = 0; i < 40; ++i) reverseThenAppend.push_back(float(101 + i));
  std::vector<float> pastPooled;  // the key array outgrows its pooled slot (128 keys) and the heap block
  for (int i = 0; i < 150; ++i) pastPooled.push_back(float(1000 - i));
  for (int i = 0; i < 150; ++i) pastPooled.push_back(float(1001 + 2 * i));
  const std::vector<float> orders[] = {mixed, zigzag, reverseThenAppend, {5, 5, 4, 4, 6, 5}, pastPooled};
  for (const std::vector<float>& order : orders) {
    CSequenceKeyframeStore* s = KeyframeStore_Create(kKeyframeReal);
    std::vector<float> want;
    for (float f : order) {
      const bool fresh = std::find(want.begin(), want.end(), f) == want.end();
      EXPECT_EQ(s->AddKeyframe(false, nullptr, f, 0.25f), fresh) << f;
      if (fresh) want.push_back(f);
    }
    std::sort(want.begin(), want.end());
    ASSERT_EQ(Frames(s), want);
    int32_t capacity = 1;
    while (capacity < s->count) capacity *= 2;
    EXPECT_EQ(s->capacity, capacity);
    for (int32_t i = 0; i < s->count; ++i) EXPECT_EQ(s->FindKeyframeIndex(want[size_t(i)], 1000), i);

    CSequenceKeyframe* k[3] = {s->keyframes[2], s->keyframes[0], s->keyframes[1]};
    Set(s, "keyframes", Objects({k[0], k[1], k[2]}));
    EXPECT_EQ(Frames(s), (std::vector<float>{want[2], want[0], want[1]}));
    EXPECT_TRUE(s->AddKeyframe(false, nullptr, -1, 0));
    EXPECT_EQ(s->keyframes[0]->frame, -1);
    EXPECT_EQ(s->count, 4);
  }
}

TEST_F(Keys, KeyframesCrossed) {
  struct Case {
    const char* what;
    std::vector<float> frames;  // keys of length 1, sequence length 100
    int32_t mode;
    bool ends, wrapped;
    float inverseStep, from, to, direction;
    bool found;
    int32_t f0, l0, f1, l1;
  } cases[] = {
      {"one-shot: open upper end", {5}, 0, false, false, 1, 4, 5, 1, false, -1, -1, -1, -1},
      {"one-shot: key at the start", {5}, 0, false, false, 1, 5, 6, 1, true, 0, 0, -1, -1},
      {"one-shot: end touches the closed lower end", {5}, 0, false, false, 1, 6, 7, 1, true, 0, 0, -1, -1},
      {"one-shot forward", {10, 20}, 0, false, false, 1, 11, 25, 1, true, 0, 1, -1, -1},
      {"one-shot backward", {10, 20}, 0, false, false, 1, 25, 11, -1, true, 1, 1, -1, -1},
      {"loop forward wrapped", {0, 50, 97}, 1, true, true, 1, 95, 5, 1, true, 2, 2, 0, 0},
      {"loop backward wrapped", {0, 50, 97}, 1, true, true, 1, 5, 95, -1, true, 0, 0, 2, 2},
      {"loop from exactly the end", {0, 50, 99.5f}, 1, true, true, 1, 100, 5, 1, true, -1, -1, 0, 0},
      {"ping-pong short move bounces", {1, 3}, 2, false, false, 1, 3, 3.5f, 1, true, 1, 0, 0, 1},
      {"ping-pong forward", {1, 3}, 2, false, false, 1, 0.5f, 2, 1, true, 0, 0, -1, -1},
      {"ping-pong bounce at the end", {98}, 2, false, true, 1, 97, 96, -1, true, 0, 0, 0, 0},
      {"empty store", {}, 1, true, true, 1, 95, 5, 1, false, -1, -1, -1, -1},
      {"unknown mode", {1}, 3, false, false, 1, 0, 5, 1, false, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    std::vector<K> keys;
    for (float f : c.frames) keys.push_back({f, 1});
    CSequenceKeyframeStore* s = Store(keys);
    int32_t first[2] = {7, 7}, last[2] = {7, 7};
    EXPECT_EQ(s->GetKeyframesCrossed(c.mode, first, last, c.ends, c.wrapped, c.inverseStep, 100, c.from, c.to,
                                     c.direction),
              c.found)
        << c.what;
    EXPECT_EQ((std::vector<int32_t>{first[0], last[0], first[1], last[1]}),
              (std::vector<int32_t>{c.f0, c.l0, c.f1, c.l1}))
        << c.what;
  }
}

// Unsorted, duplicated and not-a-number keys: answers may be odd, but nothing leaves the array.
TEST_F(Keys, SearchesStayInsideOnAnyContent) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  CSequenceKeyframeStore* s = KeyframeStore_Create(kKeyframeReal);
  std::vector<CScriptObject*> keys;
  for (float f : {30.f, 10.f, nan, 10.f, -inf, 20.f, inf}) {
    CSequenceKeyframe* k = Keyframe_Create(kKeyframeReal);
    k->frame = f;
    k->length = f == 20.f ? nan : 3;
    k->stretch = f == 10.f;
    keys.push_back(k);
  }
  for (size_t n = 0; n <= keys.size(); ++n) {
    Set(s, "keyframes", Objects(std::vector<CScriptObject*>(keys.begin(), keys.begin() + long(n))));
    for (float t : {-inf, -1.f, 0.f, 10.f, 15.f, 30.f, 100.f, inf, nan}) {
      const int32_t i = s->FindKeyframeIndex(t, 100);
      EXPECT_TRUE(i >= -1 && i < int32_t(n));
      for (int32_t mode = 0; mode < 3; ++mode) {
        for (bool wrapped : {false, true}) {
          int32_t f[2], l[2];
          s->GetKeyframesCrossed(mode, f, l, true, wrapped, nan, 100, t, 50, 1);
          s->GetKeyframesCrossed(mode, f, l, false, wrapped, 1, 100, 50, t, -1);
          for (int r = 0; r < 2; ++r) EXPECT_TRUE(f[r] >= -1 && f[r] < int32_t(n) && l[r] >= -1 && l[r] < int32_t(n));
        }
      }
    }
    s->AddKeyframe(false, nullptr, nan, 1);
  }
}

TEST_F(Keys, ChangeStamps) {
  // A Real key follows the table curves its data use, not the data.
  CAnimationCurve* curve = AnimationCurve_Create();
  auto* channel = new CAnimationCurveChannel;
  curve->SetChannels({channel});
  CSequenceKeyframe* real = Keyframe_Create(kKeyframeReal);
  auto* value = static_cast<CSequenceRealKeyframeData*>(Data(kKeyframeReal, 0));
  real->SetChannel(value);
  Set(value, "curve", Real(curve->index));
  real->MarkChanged();
  int32_t s = real->changeStamp;
  value->MarkChanged();
  EXPECT_FALSE(real->HasChangedSince(s)) << "its data's own stamp does not count";
  channel->MarkChanged();
  EXPECT_TRUE(real->HasChangedSince(s));

  // A Colour key follows its data, whatever the data's curve.
  CSequenceKeyframe* colour = Keyframe_Create(kKeyframeColour);
  CSequenceKeyframeData* c = Data(kKeyframeColour, 0);
  colour->SetChannel(c);
  Set(c, "curve", Real(curve->index));
  colour->MarkChanged();
  s = colour->changeStamp;
  channel->MarkChanged();
  EXPECT_FALSE(colour->HasChangedSince(s));
  c->MarkChanged();
  EXPECT_TRUE(colour->HasChangedSince(s));

  // The store reports what its keys report.
  CSequenceKeyframeStore* store = KeyframeStore_Create(kKeyframeColour);
  store->SetKeyframes({colour});
  store->MarkChanged();
  s = store->changeStamp;
  EXPECT_FALSE(store->HasChangedSince(s));
  c->MarkChanged();
  EXPECT_TRUE(store->HasChangedSince(s));
}

TEST_F(Keys, MarkingKeepsKeysDataAndCurvesAlive) {
  CSequenceKeyframeStore* store = KeyframeStore_Create(kKeyframeReal);
  auto* loose = new CAnimationCurve;
  auto* channel = new CAnimationCurveChannel;
  auto* point = new CCurvePoint;
  channel->SetPoints({point});
  loose->SetChannels({channel});
  {
    auto* map = new KeyframeChannelMap(1);
    CSequenceKeyframeData* d = Data(kKeyframeReal, 0);
    map->Insert(0, d);
    ASSERT_TRUE(store->AddKeyframe(false, map, 0, 1));
    Set(d, "curve", Obj(loose));
  }
  CSequenceKeyframe* key = store->keyframes[0];
  CSequenceKeyframeData* data = key->FindChannel(0);
  vm::Global_Object()->AddObject("st", store, 0);
  CScriptObject* objects[] = {store, key, data, loose, channel, point};
  for (int round = 0; round < 2; ++round) {
    GC_CollectAll();
    // Compaction may move slots; a released object would fail under ASan here.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(GC_SlotObject(objects[i]->slot), objects[i]) << i;
  }
  EXPECT_EQ(static_cast<CSequenceRealKeyframeData*>(data)->curve.Get(), loose);
}

// A reader's run of keys skips the write barriers to their prototype on the promise that nothing
// collects meanwhile: a debug build stops at the next key made after a collection.
using KeysDeathTest = Keys;
TEST_F(KeysDeathTest, ACollectionDuringAPrototypeRunStopsTheNextKey) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked in debug builds";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  seqprop::PrototypeRun run;
  CSequenceKeyframeStore* store = KeyframeStore_Create(kKeyframeReal);
  vm::Global_Object()->AddObject("st", store, 0);
  KeyframeChannelMap none;
  ASSERT_TRUE(store->AddKeyframeFrom(false, none, 0, 1, &run));
  ASSERT_TRUE(store->AddKeyframeFrom(false, none, 1, 1, &run));  // through the run
  ASSERT_NE(run.prototype, nullptr);
  EXPECT_DEATH(
      {
        GC_CollectAll();
        store->AddKeyframeFrom(false, none, 2, 1, &run);
      },
      "a collection ran while a prototype run was in use");
}

// The slot pool under keys and data: slots freed in any order come back lowest address first
// within a slab, slots freed on another thread come back too, both before new memory is taken, and
// a live slot never does.
TEST(SlotPool, FreedSlotsComeBackInAddressOrderAndLiveOnesStay) {
  constexpr size_t kBytes = 208;  // a size no sequence object uses
  constexpr int kCount = 3000;
  std::vector<char*> kept, freed;
  for (int i = 0; i < kCount; ++i) {
    auto* p = static_cast<char*>(seqpool::Allocate(kBytes));
    std::memset(p, i % 3 == 0 ? 0x5A : 0, kBytes);
    (i % 3 == 0 ? kept : freed).push_back(p);
  }
  char* large = static_cast<char*>(seqpool::Allocate(5000));
  std::memset(large, 1, 5000);
  seqpool::Release(large);
  const std::set<char*> keptSet(kept.begin(), kept.end());
  // Allocates until every released slot is back (or far past): no live slot, none twice.
  auto takeBack = [&](const std::vector<char*>& released, std::vector<char*>& order) {
    std::set<char*> wanted(released.begin(), released.end()), seen;
    for (int i = 0; i < kCount + 4096 && (i < int(released.size()) || !wanted.empty()); ++i) {
      auto* p = static_cast<char*>(seqpool::Allocate(kBytes));
      ASSERT_EQ(keptSet.count(p), 0u) << "a live slot was handed out";
      ASSERT_TRUE(seen.insert(p).second) << "a slot was handed out twice";
      wanted.erase(p);
      order.push_back(p);
    }
#ifndef RUNNER_SANITIZE
    EXPECT_TRUE(wanted.empty()) << wanted.size() << " freed slots never came back";
#endif
  };

  std::shuffle(freed.begin(), freed.end(), std::mt19937(7));
  for (char* p : freed) seqpool::Release(p);
  std::vector<char*> again;
  takeBack(freed, again);
#ifndef RUNNER_SANITIZE
  const auto slab = [](const char* p) { return reinterpret_cast<uintptr_t>(p) >> 16; };
  for (size_t i = 1; i < again.size(); ++i) {
    if (slab(again[i]) == slab(again[i - 1])) {
      EXPECT_GT(again[i], again[i - 1]) << i;
    }
  }
#endif

  std::thread other([&] {
    for (char* p : again) seqpool::Release(p);
  });
  other.join();
  std::vector<char*> third;
  takeBack(again, third);
  for (char* p : kept)
    for (size_t b = 0; b < kBytes; ++b) ASSERT_EQ(p[b], 0x5A);
  for (char* p : third) seqpool::Release(p);
  for (char* p : kept) seqpool::Release(p);
}

}  // namespace
}  // namespace seqtest
