// Time sources through their built-ins: indices, the configuration checks, the state operations
// over a tree, the tick with fixed deltas, what callbacks may do to the tree, the built-in table
// and the collector's hold on a method callback and its arguments.
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <functional>
#include <map>

#include "builtins/builtins_test_util.h"
#include "builtins/handles.h"
#include "core/log_console.h"
#include "runner/time_source.h"
#include "value/gc.h"
#include "vm/args.h"
#include "vm/variables.h"

namespace {

using namespace btest;

class Console : public DebugSink {
 public:
  void Output(const char* format, ...) override {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
  std::string Take() {
    std::string t;
    t.swap(text);
    return t;
  }
  std::string text;
};

// The test callback: records its arguments as one tag ("a" or "a,1"), then runs the tag's action.
std::vector<std::string> g_Fired;
std::map<std::string, std::function<void()>> g_Actions;

void F_Callback(RValue&, void*, void*, int32_t argc, RValue* args) {
  std::string tag;
  for (int32_t i = 0; i < argc; ++i) tag += (i ? "," : "") + vm::ValueToText(&args[i]);
  g_Fired.push_back(tag);
  auto it = g_Actions.find(tag);
  if (it != g_Actions.end()) it->second();
}

Val Index(uint32_t index) { return Num(double(int32_t(index))); }

class TimeSourceTest : public BuiltinsTest {
 protected:
  void SetUp() override {
    BuiltinsTest::SetUp();
    TimeSource_DestroyAll();
    TimeSource_NextIndex() = 3;
    static_cast<CStatefulTimeSource*>(TimeSource_Root(1))->state = kTSActive;
    vm::FunctionAdd("ts_cb", F_Callback, -1);
    cb_ = Id("ts_cb");
    g_Fired.clear();
    g_Actions.clear();
    LogConsole_SetMirrorSink(&console_);
  }
  void TearDown() override {
    LogConsole_SetMirrorSink(nullptr);
    TimeSource_DestroyAll();
    g_Actions.clear();
    BuiltinsTest::TearDown();
  }
  // A source under `parent` whose callback gets the argument array [tag]; started unless asked.
  uint32_t Make(uint32_t parent, double period, int units, const char* tag, int64_t reps = 1, bool start = true) {
    Val r = Call("time_source_create",
                 {Index(parent), Num(period), Num(units), Num(cb_), Arr({Str(tag)}), Num(double(reps))});
    const uint32_t index = uint32_t(r.v.v32);
    if (start) Call("time_source_start", {Index(index)});
    return index;
  }
  Val Get(const char* getter, uint32_t index) { return Call(getter, {Index(index)}); }
  int32_t State(uint32_t index) {
    auto* s = static_cast<CStatefulTimeSource*>(TimeSource_Find(index));
    return s ? int32_t(s->state) : -1;
  }
  std::vector<std::string> Children(uint32_t index) { return Items(Get("time_source_get_children", index)); }
  bool Exists(const Val& v) { return Call("time_source_exists", {v}).real() != 0; }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) TimeSources_UpdateWith(0);
  }
  std::vector<std::string> TakeFired() {
    std::vector<std::string> f;
    f.swap(g_Fired);
    return f;
  }

  Console console_;
  int32_t cb_ = -1;
};

TEST_F(TimeSourceTest, IndicesComeFromOneCounterThatNothingResets) {
  const Val a = Call("time_source_create", {Num(1), Num(1), Num(1), Num(cb_)});
  ASSERT_EQ(a.kind(), VALUE_REF);
  EXPECT_EQ(uint64_t(a.v.v64) >> 32, 0x8000005u);
  EXPECT_EQ(a.v.v32, 3);
  EXPECT_EQ(Children(1), std::vector<std::string>{"3"});
  const Val later = Call("call_later", {Num(1), Num(1), Num(cb_)});
  EXPECT_EQ(later.v.v32, 4);
  TimeSource_DestroyCallLaters();  // what the game end does
  EXPECT_EQ(Make(1, 1, 1, "c"), 5u);
  EXPECT_TRUE(Exists(Num(0)));
  EXPECT_TRUE(Exists(Num(1)));
  EXPECT_TRUE(Exists(a));
  EXPECT_FALSE(Exists(Num(2)));
  EXPECT_FALSE(Exists(Val(later.v)));
  EXPECT_FALSE(Exists(Undef()));

  // Root 2 and call-later sources are no parents.
  console_.Take();
  const Val bad = Call("time_source_create", {Num(2), Num(1), Num(1), Num(cb_)});
  EXPECT_EQ(console_.Take(), "Error: Index 2 does not correspond to an existing time source\n");
  EXPECT_EQ(bad.v.v32, -1);
  EXPECT_FALSE(Exists(bad));
  const Val later2 = Call("call_later", {Num(1), Num(1), Num(cb_)});
  EXPECT_EQ(later2.v.v32, 6);
  Call("time_source_create", {Val(later2.v), Num(1), Num(1), Num(cb_)});
  EXPECT_EQ(console_.Take(), "Error: Index 6 does not correspond to an existing time source\n");
  EXPECT_EQ(TimeSource_NextIndex(), 7u);

  // A creation that fails its configuration still used its index.
  g_ThrowErrors = true;
  Call("time_source_create", {Num(1), Num(1), Num(2), Num(cb_)});
  g_ThrowErrors = false;
  EXPECT_EQ(Make(1, 1, 1, "d"), 8u);
  EXPECT_EQ(Children(1), (std::vector<std::string>{"3", "5", "8"}));

  // The counter's last value is the failure index: no wrap-around onto live indices.
  TimeSource_NextIndex() = 0xFFFFFFFEu;
  EXPECT_EQ(Make(1, 1, 1, "e"), 0xFFFFFFFEu);
  console_.Take();
  EXPECT_EQ(Call("time_source_create", {Num(1), Num(1), Num(1), Num(cb_)}).v.v32, -1);
  EXPECT_EQ(Call("call_later", {Num(1), Num(1), Num(cb_)}).v.v32, -1);
  EXPECT_EQ(console_.Take(), "Error: Failed to create the time source\nError: Failed to create the time source\n");
  EXPECT_EQ(TimeSource_LiveCount(), 5);  // four registered, one call-later
}

TEST_F(TimeSourceTest, ConfigurationIsCheckedInOrderAndPeriodsCorrected) {
  struct Case {
    std::vector<Val> args;
    const char* error;    // "" none
    const char* console;  // what the debug console gets
    double period;        // time_source_get_period when made
  };
  const char* kSecondsLow = "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n";
  const char* kFramesLow = "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n";
  const char* kNonIntegral = "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n";
  const Val cb = Num(cb_);
  const Case cases[] = {
      {{Num(1), Num(1), Num(1)}, "time_source_create: 4-7 arguments are required", "", 0},
      {{Num(1), Num(1), Num(1), cb, Arr({}), Num(1), Num(1), Num(1)}, "time_source_create: 4-7 arguments are required", "", 0},
      {{Num(1), Num(1), Num(1), cb, Undef(), Num(2)}, "Time source callback arguments must be an array", "", 0},
      {{Num(1), Num(1), Num(2), cb}, "Illegal time source unit type: 2", "", 0},
      {{Num(1), Num(1), Num(1), Num(99999)}, "Time source callback must be a method or function", "", 0},
      {{Num(1), Num(1), Num(1), Str("ts_cb")}, "Time source callback must be a method or function", "", 0},
      {{Num(1), Num(1), Num(1), cb, Arr({}), Num(0)}, "Illegal time source repetition value: 0", "", 0},
      {{Num(1), Num(1), Num(1), cb, Arr({}), Num(-2)}, "Illegal time source repetition value: -2", "", 0},
      {{Num(1), Num(1), Num(1), cb, Arr({}), Num(1), Num(2)}, "Illegal time source expiry type: 2", "", 0},
      {{Undef(), Num(1), Num(1), cb}, "time_source_create argument 1 incorrect type (undefined) expecting a time_source", "", 0},
      {{Num(1), Num(0.0000001), Num(0), cb}, "", kSecondsLow, 0.000001},
      {{Num(1), Num(NAN), Num(0), cb}, "", kSecondsLow, 0.000001},
      {{Num(1), Num(-3), Num(0), cb}, "", kSecondsLow, 0.000001},
      {{Num(1), Num(0.5), Num(0), cb}, "", "", 0.5},
      {{Num(1), Num(1e300), Num(0), cb}, "", "", double(0x7FFFFFFFFFFFFC00) / 1000000.0},
      {{Num(1), Num(0.5), Num(1), cb}, "", kFramesLow, 1},
      {{Num(1), Num(2.7), Num(1), cb}, "", kNonIntegral, 2},
      {{Num(1), Num(3.0), Num(1), cb}, "", "", 3},
      {{Num(1), Num(INFINITY), Num(1), cb}, "", "", double(0x7FFFFFFFFFFFFC00)},
      {{Num(1), Num(-INFINITY), Num(1), cb}, "", kFramesLow, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.error) + c.console + std::to_string(c.period));
    g_Errors.clear();
    g_ThrowErrors = true;
    const Val r = Call("time_source_create", c.args);
    g_ThrowErrors = false;
    EXPECT_EQ(LastError(), c.error);
    EXPECT_EQ(console_.Take(), c.console);
    if (*c.error) {
      EXPECT_TRUE(Children(1).empty());
      continue;
    }
    EXPECT_DOUBLE_EQ(Get("time_source_get_period", uint32_t(r.v.v32)).real(), c.period);
    Call("time_source_destroy", {r});
  }
  // The count error answers -1 when it returns; invalid units, errors suppressed, warn between two reports.
  EXPECT_EQ(Call("time_source_create", {Num(1)}).real(), -1);
  g_Errors.clear();
  const Val odd = Call("time_source_create", {Num(1), Num(2.5), Num(7), Num(cb_)});
  EXPECT_EQ(g_Errors, (std::vector<std::string>{"Illegal time source unit type: 7", "Illegal time source unit type: 7"}));
  EXPECT_EQ(console_.Take(), "Error: Time source units were invalid and so the period could not be validated.\n");
  EXPECT_EQ(Get("time_source_get_units", uint32_t(odd.v.v32)).real(), 7);
  EXPECT_EQ(Get("time_source_get_period", uint32_t(odd.v.v32)).real(), 2);
  g_Errors.clear();
  Call("time_source_reconfigure", {odd, Num(1), Num(1)});
  EXPECT_EQ(LastError(), "time_source_reconfigure: 4-7 arguments are required");
}

TEST_F(TimeSourceTest, StateOperationsOverATree) {
  const uint32_t a = Make(1, 1, 1, "a", 2, false);
  const uint32_t b = Make(a, 1, 1, "b", 2, false);
  const uint32_t c = Make(b, 1, 1, "c", 2, false);
  EXPECT_EQ(State(a), kTSInitial);
  Call("time_source_stop", {Index(a)});  // Initial: nothing
  EXPECT_EQ(State(a), kTSInitial);
  Call("time_source_start", {Index(a)});
  EXPECT_EQ((std::vector<int32_t>{State(a), State(b), State(c)}), (std::vector<int32_t>{1, 1, 1}));
  Call("time_source_pause", {Index(b)});
  EXPECT_EQ((std::vector<int32_t>{State(a), State(b), State(c)}), (std::vector<int32_t>{1, 2, 2}));
  Call("time_source_pause", {Num(1)});
  EXPECT_EQ((std::vector<int32_t>{State(1), State(a), State(b)}), (std::vector<int32_t>{2, 2, 2}));
  Call("time_source_resume", {Num(1)});
  EXPECT_EQ((std::vector<int32_t>{State(1), State(a), State(b), State(c)}), (std::vector<int32_t>{1, 1, 1, 1}));
  Frames(1);
  EXPECT_EQ(TakeFired(), (std::vector<std::string>{"a", "b", "c"}));
  Call("time_source_stop", {Index(b)});
  EXPECT_EQ((std::vector<int32_t>{State(a), State(b), State(c)}), (std::vector<int32_t>{1, 3, 3}));
  Call("time_source_reset", {Index(a)});
  EXPECT_EQ((std::vector<int32_t>{State(a), State(b), State(c)}), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(Get("time_source_get_reps_completed", a).real(), 0);
  EXPECT_EQ(Get("time_source_get_reps_remaining", a).real(), 2);
  EXPECT_EQ(Get("time_source_get_reps_completed", b).real(), 1);  // descendants keep their counters

  console_.Take();
  const std::pair<const char*, uint32_t> misuse[] = {{"time_source_destroy", 0},  {"time_source_destroy", 1},
                                                     {"time_source_stop", 1},     {"time_source_reset", 0},
                                                     {"time_source_start", 0},    {"time_source_pause", 0},
                                                     {"time_source_destroy", a},  {"time_source_start", 99}};
  for (const auto& [fn, index] : misuse) Call(fn, {Index(index)});
  EXPECT_EQ(console_.Take(),
            "Error: Cannot destroy a built-in time source\n"
            "Error: Cannot destroy a built-in time source\n"
            "Error: Cannot stop a built-in time source\n"
            "Error: Cannot reset a built-in time source\n"
            "Error: Cannot change the state of a stateless built-in time source\n"
            "Error: Cannot change the state of a stateless built-in time source\n"
            "Error: Cannot destroy the time source (index 3) until its children have been destroyed\n"
            "Error: Index 99 does not correspond to an existing time source\n");
  EXPECT_TRUE(TimeSource_Exists(a));

  // Start after the last repetition resets elapsed and remaining; completed keeps counting.
  const uint32_t once = Make(1, 1, 1, "once", 1);
  Frames(2);
  EXPECT_EQ(State(once), kTSStopped);
  EXPECT_EQ(Get("time_source_get_time_remaining", once).real(), 0);
  Call("time_source_start", {Index(once)});
  EXPECT_EQ(Get("time_source_get_reps_remaining", once).real(), 1);
  EXPECT_EQ(Get("time_source_get_time_remaining", once).real(), 1);
  Frames(1);
  EXPECT_EQ(Get("time_source_get_reps_completed", once).real(), 2);

  // The whole tree of root 0 goes; root 0 stays and takes new sources at once.
  const uint32_t g = Make(0, 1, 1, "g");
  Make(g, 1, 1, "g2");
  Call("time_source_destroy", {Num(0), Bool(true)});
  EXPECT_TRUE(Children(0).empty());
  EXPECT_FALSE(TimeSource_Exists(g));
  EXPECT_TRUE(TimeSource_Exists(0));
  EXPECT_EQ(Children(0), std::vector<std::string>{std::to_string(Make(0, 1, 1, "g3"))});
  Call("time_source_destroy", {Index(a), Bool(true)});
  EXPECT_FALSE(TimeSource_Exists(a) || TimeSource_Exists(b) || TimeSource_Exists(c));
}

TEST_F(TimeSourceTest, TickCountsThenFires) {
  // Seconds under root 1: 35 ms over a 10 ms period is one repetition with 5 ms carried.
  const uint32_t s = Make(1, 0.01, 0, "s", -1);
  TimeSources_UpdateWith(35000);
  EXPECT_EQ(TakeFired(), std::vector<std::string>{"s"});
  EXPECT_DOUBLE_EQ(Get("time_source_get_time_remaining", s).real(), 0.005);
  EXPECT_EQ(Get("time_source_get_reps_remaining", s).kind(), VALUE_UNDEFINED);  // endless: -1
  Call("time_source_destroy", {Index(s)});

  // Frames period 3 fires in the 3rd update and every 3rd after.
  const uint32_t f = Make(1, 3, 1, "f", 3);
  std::vector<int> passes;
  for (int pass = 1; pass <= 12; ++pass) {
    Frames(1);
    if (!TakeFired().empty()) passes.push_back(pass);
  }
  EXPECT_EQ(passes, (std::vector<int>{3, 6, 9}));
  EXPECT_EQ(State(f), kTSStopped);
  EXPECT_EQ(Get("time_source_get_time_remaining", f).real(), 0);
  EXPECT_EQ(Get("time_source_get_reps_remaining", f).real(), 0);
  Call("time_source_destroy", {Index(f)});

  // Counters are final before the callback: the last repetition already reads Stopped.
  const uint32_t last = Make(1, 1, 1, "last", 2);
  std::vector<double> seen;
  g_Actions["last"] = [&] {
    seen.push_back(Get("time_source_get_state", last).real());
    seen.push_back(Get("time_source_get_reps_remaining", last).real());
  };
  Frames(3);
  EXPECT_EQ(TakeFired(), (std::vector<std::string>{"last", "last"}));
  EXPECT_EQ(seen, (std::vector<double>{1, 1, 3, 0}));

  // Wall time reaches roots 0 and 2 only; root 1 only the game delta.
  const uint32_t wall = Make(0, 0.01, 0, "wall", -1);
  const uint32_t game = Make(1, 0.01, 0, "game", -1);
  TimeSource_AddWallTime(20000);
  TimeSources_UpdateWith(0);
  EXPECT_EQ(TakeFired(), std::vector<std::string>{"wall"});
  TimeSources_UpdateWith(10000);
  EXPECT_EQ(TakeFired(), std::vector<std::string>{"game"});
  Call("time_source_destroy", {Index(wall)});
  Call("time_source_destroy", {Index(game)});

  // An Active child of a Paused parent fires; order is root 0's tree, root 2's, root 1's, depth first.
  const uint32_t p = Make(1, 1, 1, "p", -1);
  Make(p, 1, 1, "p.child", -1);
  Call("time_source_pause", {Index(p)});
  Call("time_source_start", {Index(TimeSource_Find(p)->children[0]->index)});
  Make(0, 1, 1, "zero", -1);
  Call("call_later", {Num(1), Num(1), Num(cb_)});
  Frames(1);
  EXPECT_EQ(TakeFired(), (std::vector<std::string>{"zero", "", "p.child"}));
}

TEST_F(TimeSourceTest, CallLaterRunsOnceOrLoopsUntilCancelled) {
  const Val once = Call("call_later", {Num(2), Num(1), Num(cb_)});
  const Val loop = Call("call_later", {Num(1), Num(1), Num(Id("ts_cb")), Bool(true)});
  EXPECT_EQ(TimeSource_LiveCount(), 2);
  Frames(1);
  EXPECT_EQ(TakeFired().size(), 1u);
  Frames(1);
  EXPECT_EQ(TakeFired().size(), 2u);
  EXPECT_EQ(TimeSource_LiveCount(), 1);  // the one-shot left in its pass
  console_.Take();
  EXPECT_EQ(Get("time_source_get_period", uint32_t(loop.v.v32)).kind(), VALUE_UNDEFINED);
  EXPECT_EQ(console_.Take(), "Error: Index 4 does not correspond to an existing time source\n");
  Call("call_cancel", {once});  // already gone
  EXPECT_EQ(console_.Take(), "Error: Index 3 does not correspond to an existing time source\n");
  Call("call_cancel", {Num(2)});
  EXPECT_EQ(console_.Take(), "Error: Cannot destroy a built-in time source\n");
  const uint32_t made = Make(1, 1, 1, "m");
  Call("call_cancel", {Index(made)});
  EXPECT_EQ(console_.Take(), "Error: Index 5 does not correspond to an existing time source\n");
  Call("call_cancel", {loop});
  EXPECT_EQ(TimeSource_LiveCount(), 1);
  Frames(3);
  EXPECT_EQ(TakeFired(), std::vector<std::string>{"m"});
}

// A call_later made by a callback takes time from the next pass on, wherever the callback ran:
// one made in root 0's walk (before root 2's) must not count this pass, nor one made in root 2's
// walk wait an extra pass.
TEST_F(TimeSourceTest, CallLaterMadeInAPassStartsCountingNextPass) {
  Make(0, 1, 1, "zero");
  g_Actions["zero"] = [&] { Call("call_later", {Num(1), Num(1), Num(cb_)}); };
  int chained = 0;
  g_Actions[""] = [&] {
    if (chained++ == 0) Call("call_later", {Num(1), Num(1), Num(cb_)});
  };
  std::vector<std::vector<std::string>> passes;
  for (int pass = 0; pass < 4; ++pass) {
    TimeSource_AddWallTime(1000);
    Frames(1);
    passes.push_back(TakeFired());
  }
  EXPECT_EQ(passes, (std::vector<std::vector<std::string>>{{"zero"}, {""}, {""}, {}}));
  EXPECT_EQ(TimeSource_LiveCount(), 1);  // "zero" alone, Stopped
}

// A looping call_later carries the remainder of its count from firing to firing, in either unit.
TEST_F(TimeSourceTest, LoopingCallLaterKeepsItsPeriod) {
  Call("call_later", {Num(0.002), Num(0), Num(cb_), Bool(true)});
  Call("call_later", {Num(3), Num(1), Num(cb_), Bool(true)});
  std::vector<size_t> fired;
  for (int pass = 0; pass < 6; ++pass) {
    TimeSource_AddWallTime(pass == 0 ? 1500 : 1000);
    Frames(1);
    fired.push_back(TakeFired().size());
  }
  // Seconds: 1.5, 2.5 (fires, 0.5 left), 1.5, 2.5 (fires), 1.5, 2.5 ms (fires); frames: 3rd, 6th.
  EXPECT_EQ(fired, (std::vector<size_t>{0, 1, 1, 1, 0, 2}));
}

TEST_F(TimeSourceTest, CallbacksChangingTheTree) {
  // Destroying itself (twice) deletes it right after its callback, in the same pass.
  const uint32_t self = Make(1, 1, 1, "self", -1);
  g_Actions["self"] = [&] {
    Call("time_source_destroy", {Index(self)});
    Call("time_source_destroy", {Index(self)});
    EXPECT_FALSE(TimeSource_Exists(self));
  };
  console_.Take();
  Frames(1);
  EXPECT_EQ(console_.Take(), "Error: Index 3 does not correspond to an existing time source\n");
  EXPECT_TRUE(Children(1).empty());
  Frames(1);
  EXPECT_EQ(TakeFired(), std::vector<std::string>{"self"});

  // A tree destroyed from its root's callback: no descendant fires.
  const uint32_t top = Make(1, 1, 1, "top", -1);
  const uint32_t mid = Make(top, 1, 1, "mid", -1);
  Make(mid, 1, 1, "leaf", -1);
  g_Actions["top"] = [&] { Call("time_source_destroy", {Index(top), Bool(true)}); };
  Frames(1);
  EXPECT_EQ(TakeFired(), std::vector<std::string>{"top"});
  EXPECT_TRUE(Children(1).empty());
  EXPECT_EQ(TimeSource_LiveCount(), 0);

  // A leaf destroying root 1's tree; a sibling destroyed by an earlier callback is skipped; a
  // source made in a callback first counts in the next pass.
  const uint32_t first = Make(1, 1, 1, "first", -1);
  const uint32_t second = Make(1, 1, 1, "second", -1);
  uint32_t made = 0;
  g_Actions["first"] = [&] {
    Call("time_source_destroy", {Index(second)});
    made = Make(1, 1, 1, "made", -1);
  };
  Frames(1);
  EXPECT_EQ(TakeFired(), std::vector<std::string>{"first"});
  EXPECT_FALSE(TimeSource_Exists(second));
  g_Actions.clear();
  Frames(1);
  EXPECT_EQ(TakeFired(), (std::vector<std::string>{"first", "made"}));
  const uint32_t kid = Make(made, 1, 1, "kid", -1);
  g_Actions["kid"] = [&] { Call("time_source_destroy", {Num(1), Bool(true)}); };
  Frames(1);
  EXPECT_EQ(TakeFired(), (std::vector<std::string>{"first", "made", "kid"}));
  EXPECT_FALSE(TimeSource_Exists(first) || TimeSource_Exists(made) || TimeSource_Exists(kid));
  // "first" was walked before the mark: it goes in the next pass, without firing.
  Frames(1);
  EXPECT_TRUE(TakeFired().empty());
  EXPECT_TRUE(Children(1).empty());

  // Reconfiguring itself from its callback: the new configuration waits for a start.
  const uint32_t re = Make(1, 1, 1, "re", -1);
  g_Actions["re"] = [&] {
    Call("time_source_reconfigure", {Index(re), Num(2), Num(1), Num(cb_), Arr({Str("re2")}), Num(1)});
  };
  Frames(2);
  EXPECT_EQ(TakeFired(), std::vector<std::string>{"re"});
  EXPECT_EQ(State(re), kTSInitial);
  Call("time_source_start", {Index(re)});
  Frames(2);
  EXPECT_EQ(TakeFired(), std::vector<std::string>{"re2"});
  Call("time_source_destroy", {Index(re)});
}

// A callback that throws leaves no flag set: destroying it later deletes it at once.
TEST_F(TimeSourceTest, ThrowingCallbackLeavesTheTreeUsable) {
  const uint32_t bad = Make(1, 1, 1, "bad", -1);
  const uint32_t next = Make(1, 1, 1, "next", -1);
  g_Actions["bad"] = [] { throw ScriptError("thrown"); };
  EXPECT_THROW(Frames(1), ScriptError);
  EXPECT_FALSE(static_cast<CConfigurableTimeSource*>(TimeSource_Find(bad))->inCallback);
  EXPECT_EQ(TimeSource_Root(1)->walking, 0);
  Call("time_source_destroy", {Index(bad)});
  EXPECT_EQ(Children(1), std::vector<std::string>{std::to_string(next)});
  TakeFired();
  Frames(1);
  EXPECT_EQ(TakeFired(), std::vector<std::string>{"next"});
}

// 100,000 sources made and destroyed within one callback, then as many made by a callback and
// destroyed outside any walk: linear work, and the tree is whole after.
TEST_F(TimeSourceTest, ManySourcesMadeAndDestroyedInOneFrame) {
  constexpr int kCount = 100000;
  const uint32_t host = Make(1, 1, 1, "host", 1);
  std::vector<uint32_t> made;
  g_Actions["host"] = [&] {
    for (int i = 0; i < kCount; ++i)
      made.push_back(uint32_t(Call("time_source_create", {Num(1), Num(1), Num(1), Num(cb_)}).v.v32));
    for (int i = 0; i < kCount / 2; ++i) Call("time_source_destroy", {Index(made[size_t(i)])});
  };
  const auto t0 = std::chrono::steady_clock::now();
  Frames(1);
  for (int i = kCount / 2; i < kCount; ++i) Call("time_source_destroy", {Index(made[size_t(i)])});
  EXPECT_EQ(Children(1), std::vector<std::string>{std::to_string(host)});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

// A chain 100,000 deep: started, paused and resumed from its top, ticked, found, marked from its
// deepest callback and deleted by the tick; then deleted outside any walk, and at shutdown.
TEST_F(TimeSourceTest, TreesNestedFarDeeperThanTheCallStack) {
  constexpr int kDepth = 100000;
  auto chain = [&] {
    std::vector<uint32_t> made;
    uint32_t parent = 1;
    for (int i = 0; i < kDepth; ++i)
      made.push_back(parent = uint32_t(Call("time_source_create", {Index(parent), Num(1), Num(1), Num(cb_),
                                                                   Arr({Str(i + 1 == kDepth ? "deep" : "x")}), Num(-1)})
                                           .v.v32));
    return made;
  };
  std::vector<uint32_t> made = chain();
  Call("time_source_start", {Index(made[0])});
  EXPECT_EQ(State(made.back()), kTSActive);
  Call("time_source_pause", {Index(made[0])});
  EXPECT_EQ(State(made.back()), kTSPaused);
  Call("time_source_resume", {Index(made[0])});
  Frames(1);
  std::vector<std::string> fired = TakeFired();
  ASSERT_EQ(fired.size(), size_t(kDepth));
  EXPECT_EQ(fired.back(), "deep");
  g_Actions["deep"] = [&] { Call("time_source_destroy", {Index(made[0]), Bool(true)}); };
  Frames(1);
  EXPECT_EQ(TakeFired().size(), size_t(kDepth));
  EXPECT_FALSE(TimeSource_Exists(made[0]) || TimeSource_Exists(made.back()));
  EXPECT_TRUE(Children(1).empty());
  EXPECT_EQ(TimeSource_LiveCount(), 0);

  made = chain();
  Call("time_source_destroy", {Index(made[0]), Bool(true)});
  EXPECT_EQ(TimeSource_LiveCount(), 0);
  chain();  // left for TearDown
}

TEST_F(TimeSourceTest, BuiltinTableAndAnswers) {
  const std::pair<const char*, int32_t> kTable[] = {
      {"time_source_create", -1}, {"time_source_destroy", -1}, {"time_source_start", 1}, {"time_source_stop", 1},
      {"time_source_pause", 1}, {"time_source_resume", 1}, {"time_source_reset", 1}, {"time_source_reconfigure", -1},
      {"time_source_get_period", 1}, {"time_source_get_reps_completed", 1}, {"time_source_get_reps_remaining", 1},
      {"time_source_get_units", 1}, {"time_source_get_time_remaining", 1}, {"time_source_get_state", 1},
      {"time_source_get_parent", 1}, {"time_source_get_children", 1}, {"time_source_exists", 1},
      {"time_seconds_to_bpm", 1}, {"time_bpm_to_seconds", 1}, {"call_later", -1}, {"call_cancel", 1}};
  const int32_t first = Id("time_source_create");
  // "Time.." follows the last entry of "Misc.." at once.
  EXPECT_STREQ(vm::Builtin_Get(first - 1)->name, "exception_unhandled_handler");
  for (size_t i = 0; i < std::size(kTable); ++i) {
    const vm::BuiltinFunction* e = vm::Builtin_Get(first + int32_t(i));
    EXPECT_STREQ(e->name, kTable[i].first);
    EXPECT_EQ(e->argCount, kTable[i].second) << kTable[i].first;
  }

  EXPECT_EQ(Get("time_source_get_state", 0).kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Get("time_source_get_state", 1).real(), 1);
  const uint32_t s = Make(1, 0.5, 0, "s", 3);
  const Val parent = Get("time_source_get_parent", s);
  EXPECT_EQ(parent.kind(), VALUE_REAL);
  EXPECT_EQ(parent.real(), 1);
  const Val leaf = Get("time_source_get_children", s);
  EXPECT_EQ(leaf.kind(), VALUE_ARRAY);
  EXPECT_TRUE(Items(leaf).empty());
  EXPECT_EQ(Get("time_source_get_units", s).real(), 0);
  EXPECT_EQ(Get("time_source_get_children", 77).kind(), VALUE_UNDEFINED);
  // A reference of another type is a type error; a plain number is the index.
  RValue sprite;
  sprite.v64 = int64_t(uint64_t(0x1000001) << 32 | 3);
  sprite.flags = 0;
  sprite.kind = VALUE_REF;
  Call("time_source_get_state", {Val(sprite)});
  EXPECT_EQ(LastError(), "time_source_get_state argument 1 incorrect type (sprite) expecting a time_source");
  EXPECT_FALSE(Exists(Val(sprite)));
  // Missing arguments are read as undefined, never past the end.
  Call("time_source_destroy", {});
  EXPECT_EQ(LastError(), "time_source_destroy argument 1 incorrect type (undefined) expecting a time_source");
  Call("call_later", {Num(1)});
  EXPECT_EQ(LastError(), "Time source callback must be a method or function");

  for (const char* fn : {"time_seconds_to_bpm", "time_bpm_to_seconds"}) {
    EXPECT_EQ(Call(fn, {Num(0.5)}).real(), 120);
    EXPECT_EQ(Call(fn, {Num(120)}).real(), 0.5);
    EXPECT_EQ(Call(fn, {Num(0)}).real(), INFINITY);
    EXPECT_EQ(Call(fn, {Num(-1)}).real(), INFINITY);
    EXPECT_EQ(Call(fn, {Num(NAN)}).real(), INFINITY);
  }
  // Handle checks of a time_source reference ask the registry.
  EXPECT_TRUE(Handle_Exists(kRefTimeSource, int32_t(s)));
  EXPECT_FALSE(Handle_Exists(kRefTimeSource, 2));
}

// A struct-bound method and its argument array live while the source holds them and go once it
// lets them go (destroy or reconfigure).
TEST_F(TimeSourceTest, CollectorKeepsTheCallbackAndArgumentsWhileHeld) {
  GC_State().allocationGeneration = 4;
  CScriptObject* global = vm::Global_Object();
  GC_State().allocationGeneration = 0;
  GC_CreateKeepAliveRoot();
  // Earlier tests of this program clear the global's variables, the root's link among them.
  if (!global->FindVarByName("@@ObjectContainer@@")) global->AddObject("@@ObjectContainer@@", GC_KeepAliveRoot(), 0);
  // Weak references (kept alive themselves) to the method and to a struct inside the arguments.
  struct Held {
    Val method, inner;
  };
  auto make = [&](uint32_t* index) {
    CScriptObject* bound = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CScriptObject* inner = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Held h;
    const Val m = Call("method", {Obj(bound), Num(cb_)});
    EXPECT_TRUE(vm::Value_IsCallable(&m.v));
    *index = uint32_t(Call("time_source_create", {Num(1), Num(1), Num(1), m, Arr({Str("x"), Obj(inner)}), Num(-1)}).v.v32);
    h.method = Call("weak_ref_create", {m});
    h.inner = Call("weak_ref_create", {Obj(inner)});
    GC_AddKeepAlive(h.method.v.obj);
    GC_AddKeepAlive(h.inner.v.obj);
    return h;
  };
  auto alive = [](const Held& h) {
    return std::pair{Call("weak_ref_alive", {h.method}).real() == 1, Call("weak_ref_alive", {h.inner}).real() == 1};
  };
  auto collect = [] {
    GC_CollectAll();
    GC_WaitForRelease();
  };
  uint32_t a = 0, b = 0;
  Held ha = make(&a), hb = make(&b);
  collect();
  EXPECT_EQ(alive(ha), std::pair(true, true));
  EXPECT_EQ(alive(hb), std::pair(true, true));
  Call("time_source_start", {Index(a)});
  Frames(1);
  const std::vector<std::string> fired = TakeFired();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].substr(0, 2), "x,");

  Call("time_source_destroy", {Index(a)});
  Call("time_source_reconfigure", {Index(b), Num(1), Num(1), Num(cb_)});
  collect();
  EXPECT_EQ(alive(ha), std::pair(false, false));
  EXPECT_EQ(alive(hb), std::pair(false, false));
  for (const Held* h : {&ha, &hb}) {
    GC_RemoveKeepAlive(h->method.v.obj);
    GC_RemoveKeepAlive(h->inner.v.obj);
  }
}

}  // namespace
