// The live wallpaper: the configuration and subscription built-ins called as the VM calls them,
// and the companion link against a loopback companion the test runs (test clock, no waits for
// the ping).
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/json.h"
#include "e2e/e2e_harness.h"
#include "extension/wallpaper/network_manager.h"
#include "extension/wallpaper/wallpaper.h"
#include "value/script_object.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

namespace {

// Checks the live wallpaper at three levels: its built-ins called directly, its link over a real
// loopback socket, and the whole runner started as a process. For the first two the fixture
// installs an error handler, a console sink and a clock that work on the globals below, so tests
// compare g_Errors, search g_Output and move g_Now instead of waiting out the ping interval. Link
// tests usually write bytes from the companion, call Process and then look at the configuration or
// read the reply. Script values go in and come out as JSON text, which keeps the expectations
// readable.
std::vector<std::string> g_Errors;
std::string g_Output;

class Capture : public DebugSink {
 public:
  // Appends rather than replaces, so a test can search everything printed since its last clear.
  // One call contributes at most 8191 characters; vsnprintf cuts the rest.
  void Output(const char* format, ...) override {
    char buf[8192];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    g_Output += buf;
  }
};
Capture g_Capture;

// Counts microseconds: 10'000'000 is the ten seconds of the ping test. It moves only when a test
// sets it, so time stands still between two calls of Process.
int64_t g_Now = 0;
int64_t TestClock() { return g_Now; }

// A script value from JSON text (structs, arrays, strings, numbers, booleans).
RValue Value(const char* json) {
  // The caller owns the result and frees it. JSON numbers arrive as reals, which is why a 5
  // written here reads back as 5.0 in the expectations.
  RValue v;
  RValue_SetUndefined(&v);
  EXPECT_TRUE(Json_ParseToValue(&v, json)) << json;
  return v;
}

// The printed text and the JSON object are released by different means, MemoryManager::Free and
// json_object_put. The text is copied into the string before its buffer goes.
std::string Text(const RValue* v) {
  json_object* o = Json_ValueToObject("", v);
  char* t = Json_Print(o, 0);
  std::string s = t ? t : "null";
  MemoryManager::Free(t);
  json_object_put(o);
  return s;
}

class WallpaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::VariableNames_Resize(0);
    g_Errors.clear();
    g_Output.clear();
    g_Now = 0;
    NetworkManager::SetClock(TestClock);
    LogConsole_SetMirrorSink(&g_Capture);
    // The handler has no context argument, so it can only reach a global. It returns instead of
    // ending the run, which lets a test look at the state a refused call leaves behind. The
    // previous handler is kept for TearDown.
    old_ = vm::RuntimeError_SetHandler([](const char* text) { g_Errors.push_back(text); });
    Wallpaper_Reset();
    Wallpaper_SetLiveMode(false);
  }
  // The wallpaper is reset while the clock, sink and handler are still the test's own; only then
  // are they given back, so nothing of this test reaches the next one.
  void TearDown() override {
    Wallpaper_Reset();
    Wallpaper_SetLiveMode(false);
    NetworkManager::SetClock(nullptr);
    LogConsole_SetMirrorSink(nullptr);
    vm::RuntimeError_SetHandler(old_);
  }

  // Passes one argument, as a script call would, and frees it right after. Whatever the wallpaper
  // keeps must therefore outlive the argument: a later reset rebuilds the configuration from the
  // definition when this value is long gone.
  static void SetConfig(const char* json) {
    RValue arg = Value(json);
    RValue result;
    RValue_SetUndefined(&result);
    F_WallpaperSetConfig(result, nullptr, nullptr, 1, &arg);
    RValue_Free(&arg);
  }
  static void SetSubscriptions(const char* json) {
    RValue arg = Value(json);
    RValue result;
    RValue_SetUndefined(&result);
    F_WallpaperSetSubscriptions(result, nullptr, nullptr, 1, &arg);
    RValue_Free(&arg);
  }
  // The variable's value as JSON text, "<none>" when it has no value.
  static std::string Config() { return Read(Wallpaper_GetConfig); }
  static std::string Subscription() { return Read(Wallpaper_GetSubscriptionData); }
  // The cell starts as VALUE_UNSET, so a getter that has nothing to give can be told from one that
  // gives a value. The getter is expected to return true in both cases. Only a cell that was
  // filled is freed.
  static std::string Read(bool (*getter)(CInstance*, int32_t, RValue*)) {
    RValue cell;
    cell.v64 = 0, cell.flags = 0, cell.kind = VALUE_UNSET;
    EXPECT_TRUE(getter(nullptr, 0, &cell));
    if (RValue_GetKind(&cell) == VALUE_UNSET) return "<none>";
    std::string s = Text(&cell);
    RValue_Free(&cell);
    return s;
  }

  vm::RuntimeErrorHandler old_ = nullptr;
};

// ---- configuration

TEST_F(WallpaperTest, ConfigDefinitionsBuildValuesOrRaise) {
  // Each case runs over an accepted {"keep":1}. A bad item raises its own error and then the
  // general one, while a definition that is no array raises just the first. Failure is all or
  // nothing: the "ok" item ahead of the bad section does not show up in the configuration. Among
  // the accepted cases, items without a string name are skipped, the later of two equal names
  // wins, and a section without a name takes its children with it.
  struct Case {
    const char* definition;
    std::vector<std::string> errors;
    const char* config;  // the configuration after the call (from a previous {"keep":1})
  };
  const Case cases[] = {
      {"5", {"Error in LiveWallpaper config definition. Expected array."}, R"({"keep":1.0})"},
      {"[1]",
       {"Error in LiveWallpaper config definition. Array members should be objects.",
        "Error parsing LiveWallpaper initial config."},
       R"({"keep":1.0})"},
      {R"([{"name":"list","value":[1]}])",
       {"Error in LiveWallpaper config definition. Unsupported value of property 'list' of kind '2'.",
        "Error parsing LiveWallpaper initial config."},
       R"({"keep":1.0})"},
      {R"([{"type":"section","name":"s","children":3}])",
       {"Error in LiveWallpaper config definition. Expected array in children property in section.",
        "Error parsing LiveWallpaper initial config."},
       R"({"keep":1.0})"},
      {R"([{"name":"ok","value":1},{"type":"section","name":"s","children":[{"name":"bad","value":{}}]}])",
       {"Error in LiveWallpaper config definition. Unsupported value of property 'bad' of kind '6'.",
        "Error parsing LiveWallpaper initial config."},
       R"({"keep":1.0})"},
      {R"([{"name":"speed","value":5},{"type":"section","name":"colours","children":[{"name":"sky","value":"blue"}]}])",
       {},
       R"({"speed":5.0,"colours":{"sky":"blue"}})"},
      {R"([{"name":"on","value":true},{"name":"off","value":false}])", {}, R"({"on":1.0,"off":0.0})"},
      {R"([{"value":3},{},{"name":"a","value":1},{"name":"a","value":"two"},{"name":7,"value":1}])", {},
       R"({"a":"two"})"},
      {R"([{"type":"section","name":"empty"},{"type":"section","name":"plain","value":4}])", {}, R"({"plain":4.0})"},
      {R"([{"type":"section","children":[{"name":"x","value":1}]},{"name":"y","value":2}])", {}, R"({"y":2.0})"},
      {"[]", {}, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    Wallpaper_Reset();
    SetConfig(R"([{"name":"keep","value":1}])");
    // Taken after the "keep" definition is accepted and compared only in the failing cases: a
    // refused definition must leave the old text as well as the old values, because a reset builds
    // from the definition.
    const std::string keptDefinition = Wallpaper_DefinitionText();
    g_Errors.clear();
    SetConfig(c.definition);
    EXPECT_EQ(g_Errors, c.errors);
    EXPECT_EQ(Config(), c.config);
    if (!c.errors.empty()) {
      EXPECT_EQ(Wallpaper_DefinitionText(), keptDefinition);
    }
  }
}

TEST_F(WallpaperTest, ConfigTextsAndIntegerKinds) {
  EXPECT_EQ(Config(), "<none>");
  // Integer kinds come from scripts, not from JSON: the item is made by hand.
  CScriptObject* item = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  item->AddString("name", "big");
  // 1 << 40 has 32 zero bits at the bottom, so a value cut to 32 bits on the way would read 0. The
  // kind is checked too, since a real could hold this number exactly and hide a conversion.
  item->AddInt64("value", int64_t(1) << 40);
  CScriptObject* target = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  ASSERT_TRUE(Wallpaper_ParseConfigItem(target, item));
  const RValue* big = target->FindVarByName("big");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(RValue_GetKind(big), uint32_t(VALUE_INT64));
  EXPECT_EQ(big->v64, int64_t(1) << 40);

  SetConfig(R"([{"name":"speed","value":5,"label":"Speed"}])");
  // The definition text keeps extra keys such as "label" for the companion, while the
  // configuration text reduces each item to its name and value.
  EXPECT_EQ(Wallpaper_DefinitionText(),
            R"({"type":"config_definition","value":[{"name":"speed","value":5.0,"label":"Speed"}]})");
  EXPECT_EQ(Wallpaper_ConfigText(), R"({"speed":5.0})");
}

TEST_F(WallpaperTest, UpdatesReplaceTheWholeStructAndResetRestores) {
  // Before any configuration updates are ignored.
  RValue early = Value(R"({"speed":1})");
  // There is no definition yet to update, so the call changes nothing and raises nothing.
  Wallpaper_ApplyConfig(&early);
  EXPECT_EQ(Config(), "<none>");
  EXPECT_TRUE(g_Errors.empty());

  SetConfig(R"([{"name":"speed","value":5},{"type":"section","name":"colours","children":[{"name":"sky","value":"blue"}]}])");
  RValue update = Value(R"({"speed":9})");
  Wallpaper_ApplyConfig(&update);
  // The update names only "speed", and "colours" is gone afterwards: an update is not merged
  // member by member.
  EXPECT_EQ(Config(), R"({"speed":9.0})");

  for (const char* bad : {"3", "[1]", "\"x\""}) {
    g_Errors.clear();
    RValue v = Value(bad);
    Wallpaper_ApplyConfig(&v);
    RValue_Free(&v);
    EXPECT_EQ(g_Errors, std::vector<std::string>{"Error in LiveWallpaper config update. Expected object as argument."});
  }
  g_Errors.clear();
  // A null argument is reported like a value of the wrong type, and the last good configuration,
  // speed 9, stays.
  Wallpaper_ApplyConfig(nullptr);
  EXPECT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(Config(), R"({"speed":9.0})");

  Wallpaper_ResetConfig();
  // The values come from the stored definition, so the section that the update removed is back and
  // speed is 5 again.
  EXPECT_EQ(Config(), R"({"speed":5.0,"colours":{"sky":"blue"}})");

  g_Errors.clear();
  Wallpaper_ApplyConfigText("{nope");
  EXPECT_EQ(g_Errors, std::vector<std::string>{"JSON parse error of LiveWallpaper config update."});
  RValue_Free(&early);
  RValue_Free(&update);
}

// ---- subscriptions

TEST_F(WallpaperTest, SubscriptionsOutsideWallpaperModeDoNothing) {
  SetSubscriptions(R"(["desktop_mouse"])");
  EXPECT_FALSE(Wallpaper_MouseHooked());
  EXPECT_EQ(Wallpaper_SubscriptionsText(), "");
  EXPECT_EQ(Subscription(), "<none>");
  EXPECT_EQ(g_Output, "");
  EXPECT_TRUE(g_Errors.empty());
}

TEST_F(WallpaperTest, SubscriptionsHookTheMouseAndRefuseNonStrings) {
  Wallpaper_SetLiveMode(true);
  // Items take effect as the array is walked. "desktop_mouse" hooks the mouse before the 4 is
  // refused, so the hook stays although no subscription text or data is stored.
  SetSubscriptions(R"(["desktop_mouse", 4])");
  EXPECT_NE(g_Output.find("#######!!!!!####### Hooking Mouse Input\n"), std::string::npos);
  EXPECT_TRUE(Wallpaper_MouseHooked());
  EXPECT_EQ(g_Errors,
            std::vector<std::string>{"Error in LiveWallpaper subscriptions definition. Array members should be strings."});
  EXPECT_EQ(Wallpaper_SubscriptionsText(), "");
  EXPECT_EQ(Subscription(), "<none>");

  // The refused call above left the mouse hooked; without this the next check would pass even if
  // the call hooked nothing.
  Wallpaper_UnhookMouse();
  g_Errors.clear();
  SetSubscriptions(R"(["desktop_mouse"])");
  EXPECT_TRUE(Wallpaper_MouseHooked());
  EXPECT_EQ(Wallpaper_SubscriptionsText(),
            R"({"type":"subscriptions","value":{"subscriber":"win_runner","subscriptions":["desktop_mouse"]}})");
  // Accepted subscriptions give the data variable an empty struct at once, so scripts can read it
  // before the companion has sent anything.
  EXPECT_EQ(Subscription(), "{}");
  // An empty array is a valid subscription to nothing. It unhooks the mouse and still produces a
  // message, so the companion can learn that the list is now empty.
  SetSubscriptions("[]");
  EXPECT_FALSE(Wallpaper_MouseHooked());
  EXPECT_EQ(Wallpaper_SubscriptionsText(), R"({"type":"subscriptions","value":{"subscriber":"win_runner","subscriptions":[]}})");

  // Not an array: refused, nothing changes.
  SetSubscriptions(R"("desktop_mouse")");
  EXPECT_EQ(g_Errors.size(), 1u);
  EXPECT_FALSE(Wallpaper_MouseHooked());

  RValue data = Value(R"({"x":3})");
  Wallpaper_ApplySubscriptionData(&data);
  EXPECT_EQ(Subscription(), R"({"x":3.0})");
  RValue_Free(&data);
}

// ---- the link

std::string Frame(const std::string& text, uint32_t announced) {
  // A frame is a four-byte length, lowest byte first, then the text. The length leaves out its own
  // four bytes: a 10-byte text is announced as 0A 00 00 00 and takes 14 bytes. The announced
  // length is a separate argument so that a test can send one that does not match the text.
  std::string f(4, '\0');
  for (int i = 0; i < 4; ++i) f[i] = char(announced >> (8 * i));
  return f + text;
}
std::string Frame(const std::string& text) { return Frame(text, uint32_t(text.size())); }

// The companion: a listener on 127.0.0.1 (any free port) and the one connection it accepted.
class Companion {
 public:
  // Port 0 lets the system choose, and getsockname then tells which port it was. With a fixed port
  // a failed bind does not stop the constructor, so the caller has to compare port with the one it
  // asked for.
  explicit Companion(int fixedPort = 0) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    const int small = 1 << 20;  // a fixed window (no autotuning), so that large sends have to wait
    // Set on the listener before listen, because accepted connections take their buffer size from
    // it and the window is settled during the handshake.
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in a{};
    a.sin_port = htons(uint16_t(fixedPort));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(listener_, 4);
    socklen_t len = sizeof(a);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Companion() { Close(); }
  void Close() {
    Drop();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }
  // The old connection is dropped only once a new one is waiting, so a call that times out leaves
  // the current one usable. Tests that make the link reconnect call this again on the same
  // listener.
  bool Accept(int ms = 3000) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    Drop();
    conn_ = accept(listener_, nullptr, nullptr);
    return conn_ >= 0;
  }
  bool Pending() {
    pollfd p{listener_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  void Drop() {
    if (conn_ >= 0) close(conn_);
    conn_ = -1;
  }
  // Closes with a reset, so the link's next send fails at once.
  void Reset() {
    // Lingering switched on with a time of zero makes close discard unsent data and send a reset
    // instead of the normal goodbye.
    const linger hard{1, 0};
    setsockopt(conn_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    Drop();
  }
  void Write(const std::string& bytes) { ASSERT_EQ(send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // One frame's text; "<none>" when none arrives within the wait.
  std::string ReadFrame(int ms = 3000) {
    uint8_t h[4];
    if (!ReadExactly(h, 4, ms)) return "<none>";
    const uint32_t n = h[0] | h[1] << 8 | h[2] << 16 | uint32_t(h[3]) << 24;
    std::string text(n, '\0');
    if (n && !ReadExactly(reinterpret_cast<uint8_t*>(&text[0]), n, ms)) return "<short>";
    return text;
  }
  bool ReadExactly(uint8_t* out, size_t n, int ms) {
    size_t got = 0;
    // recv may return fewer bytes than asked for, so the loop gathers them until n are there. A
    // timeout, an error or a closed connection ends it with false.
    for (int i = 0; i < 100000 && got < n; ++i) {
      pollfd p{conn_, POLLIN, 0};
      if (poll(&p, 1, ms) != 1) return false;
      const ssize_t r = recv(conn_, out + got, n - got, 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return got == n;
  }
  int port = 0;

 private:
  int listener_ = -1;
  int conn_ = -1;
};

class WallpaperLinkTest : public WallpaperTest {
 protected:
  // The companion is a member and already listens when this runs, so the link has something to
  // connect to. The link pointer is borrowed from the wallpaper and is not deleted here. A failed
  // assertion in this method keeps the test body from running.
  void SetUp() override {
    WallpaperTest::SetUp();
    Wallpaper_SetLiveMode(true);
    Wallpaper_InitNetworkAt("127.0.0.1", companion.port);
    ASSERT_TRUE(companion.Accept());
    link = Wallpaper_Link();
    ASSERT_NE(link, nullptr);
  }
  // Lets the link run frames until cond holds (bounded).
  template <class F>
  bool RunUntil(F cond) {
    // Runs at least one frame and gives up after 200, which is about one second of sleeping.
    for (int i = 0; i < 200; ++i) {
      link->Process();
      if (cond()) return true;
      usleep(5000);
    }
    return false;
  }
  Companion companion;
  NetworkManager* link = nullptr;
};

TEST_F(WallpaperLinkTest, DeclarationsAndConnectedGoToTheCompanion) {
  EXPECT_NE(g_Output.find("Connecting to 127.0.0.1:" + std::to_string(companion.port) + "...\n"), std::string::npos);
  SetConfig(R"([{"name":"speed","value":5}])");
  EXPECT_EQ(companion.ReadFrame(), R"({"type":"config_definition","value":[{"name":"speed","value":5.0}]})");
  EXPECT_EQ(companion.ReadFrame(), R"({"type":"config","value":{"speed":5.0}})");
  SetSubscriptions(R"(["desktop_mouse"])");
  const std::string subs =
      R"({"type":"subscriptions","value":{"subscriber":"win_runner","subscriptions":["desktop_mouse"]}})";
  EXPECT_EQ(companion.ReadFrame(), subs);

  // One write carries four frames. The unknown type and the missing type are passed over without
  // an error. The subscription data comes last on purpose: once it has landed, the three frames
  // ahead of it have been handled as well.
  companion.Write(Frame(R"({"type":"config_update","value":{"speed":9}})") + Frame(R"({"type":"mystery"})") +
                  Frame(R"({"value":1})") + Frame(R"({"type":"subscription_data","value":{"x":1}})"));
  ASSERT_TRUE(RunUntil([] { return Subscription() == R"({"x":1.0})"; }));
  EXPECT_EQ(Config(), R"({"speed":9.0})");
  EXPECT_TRUE(g_Errors.empty());

  companion.Write(Frame(R"({"type":"config_reset"})"));
  ASSERT_TRUE(RunUntil([] { return Config() == R"({"speed":5.0})"; }));
  // This is the first frame since the subscriptions, which also shows that the config_update above
  // was not echoed; otherwise a frame with speed 9 would be read here. A reset does send the
  // configuration back.
  EXPECT_EQ(companion.ReadFrame(), R"({"type":"config","value":{"speed":5.0}})");

  companion.Write(Frame(R"({"type":"connected","value":{"speed":7}})"));
  ASSERT_TRUE(RunUntil([] { return Config() == R"({"speed":7.0})"; }));
  // "connected" first applies the value it carries and then repeats all declarations in their
  // usual order. The definition still says 5 because it holds the script's original, while the
  // configuration says 7.
  EXPECT_EQ(companion.ReadFrame(), R"({"type":"config_definition","value":[{"name":"speed","value":5.0}]})");
  EXPECT_EQ(companion.ReadFrame(), R"({"type":"config","value":{"speed":7.0}})");
  EXPECT_EQ(companion.ReadFrame(), subs);
}

TEST_F(WallpaperLinkTest, FramesInOneReadAndAcrossReads) {
  // Two frames in one read dispatch in order.
  companion.Write(Frame("") + Frame("[1,2]"));
  ASSERT_TRUE(RunUntil([] { return g_Errors.size() >= 2; }));
  EXPECT_EQ(g_Errors, (std::vector<std::string>{"JSON parse error of packet.", "Unsupported structure of packet."}));
  g_Errors.clear();

  // A frame of 10 bytes arriving as 6, then 4 (its announcement itself split).
  const std::string whole = Frame("[1,2,3,45]");
  ASSERT_EQ(whole.size(), 14u);
  // These two bytes are only half of the length. The next eight complete it and bring 6 bytes of
  // text, so 4 + 6 = 10 bytes are pending; the count includes the length itself.
  companion.Write(whole.substr(0, 2));
  for (int i = 0; i < 5; ++i) link->Process();
  companion.Write(whole.substr(2, 8));
  for (int i = 0; i < 5; ++i) link->Process();
  EXPECT_TRUE(g_Errors.empty());
  EXPECT_EQ(link->PendingBytes(), 10u);
  companion.Write(whole.substr(10));
  ASSERT_TRUE(RunUntil([] { return !g_Errors.empty(); }));
  // Further frames after the dispatch check that the finished message is handled once and leaves
  // nothing in the buffer.
  for (int i = 0; i < 5; ++i) link->Process();
  EXPECT_EQ(g_Errors, std::vector<std::string>{"Unsupported structure of packet."});
  EXPECT_EQ(link->PendingBytes(), 0u);
}

TEST_F(WallpaperLinkTest, ReplyFailingMidReadDropsTheRestOfTheRead) {
  SetConfig(R"([{"name":"speed","value":5}])");
  // The definition and the configuration are read away first, so both are known to have gone out
  // before the connection is reset.
  companion.ReadFrame();
  companion.ReadFrame();
  companion.Reset();
  usleep(20000);
  // "connected" answers at once; the failed send drops the link and every unread byte, so the
  // frame after it is never handled (nor read from the cleared buffer).
  const std::string bytes =
      Frame(R"({"type":"connected"})") + Frame(R"({"type":"config_update","value":{"speed":3}})") + Frame("[1");
  // Hands the bytes over directly, because the connection is gone and all three frames must sit in
  // one read. The result is true even though the link drops on the way.
  EXPECT_TRUE(link->TakeFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_FALSE(link->Connected());
  EXPECT_EQ(link->PendingBytes(), 0u);
  EXPECT_EQ(Config(), R"({"speed":5.0})");
  EXPECT_NE(g_Output.find("Error sending packet. Error code: -1!\n"), std::string::npos);
}

TEST_F(WallpaperLinkTest, PingEveryTenSecondsOfTheClock) {
  // One microsecond short of the interval. The following steps do the same around 20 seconds,
  // which shows that the next ping counts from the last one.
  g_Now = 9'999'999;
  link->Process();
  g_Now = 10'000'000;
  link->Process();
  EXPECT_EQ(companion.ReadFrame(), "{\"type\": \"ping\"}");
  g_Now = 19'999'999;
  link->Process();
  EXPECT_EQ(companion.ReadFrame(200), "<none>");
  g_Now = 20'000'000;
  link->Process();
  EXPECT_EQ(companion.ReadFrame(), "{\"type\": \"ping\"}");
  EXPECT_TRUE(link->Connected());
}

TEST_F(WallpaperLinkTest, OversizedAnnouncementsDropTheLinkUntilTheNextPing) {
  // Lengths that go wrong in 32-bit arithmetic: 0x80000000 is negative as a signed number,
  // 0xFFFFFFFC plus the four length bytes wraps to 0, and 0xFFFFFFFF plus four wraps to 3. Each
  // must drop the link without an error reaching the game, and the next ping time must reconnect
  // and send in the same frame.
  for (uint32_t announced : {0x80000000u, 0xFFFFFFFCu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(announced);
    companion.Write(Frame("{}", announced));
    ASSERT_TRUE(RunUntil([&] { return !link->Connected(); }));
    EXPECT_TRUE(g_Errors.empty());
    g_Now += NetworkManager::kPingInterval;
    link->Process();
    ASSERT_TRUE(link->Connected());
    ASSERT_TRUE(companion.Accept());
    EXPECT_EQ(companion.ReadFrame(), "{\"type\": \"ping\"}");
  }
}

TEST_F(WallpaperLinkTest, CompanionClosingMidFrameIsFoundAtTheNextPing) {
  // Seven bytes are the whole length and three characters of text, so a partial frame is waiting
  // when the connection ends.
  companion.Write(Frame("{\"type\":\"config_update\"}").substr(0, 7));
  for (int i = 0; i < 5; ++i) link->Process();
  companion.Drop();
  usleep(20000);
  for (int i = 0; i < 5; ++i) link->Process();
  // Sending into the closed connection must not raise SIGPIPE.
  EXPECT_GE(link->Send("{}", 2), -1);
  EXPECT_GE(link->Send("{}", 2), -1);
  g_Now += NetworkManager::kPingInterval;
  link->Process();
  if (!companion.Pending()) {  // the first ping may still have gone into the old connection
    g_Now += NetworkManager::kPingInterval;
    link->Process();
  }
  ASSERT_TRUE(companion.Accept());
  EXPECT_EQ(companion.ReadFrame(), "{\"type\": \"ping\"}");
  // The seven bytes belonged to the old connection. Kept, they would be joined to the first bytes
  // of the new one and shift every frame after them.
  EXPECT_EQ(link->PendingBytes(), 0u);
}

TEST_F(WallpaperLinkTest, SendsTheSocketCannotTakeWaitAndGoOutWhole) {
  // Far more than the socket buffers hold while the companion reads nothing.
  std::vector<std::string> texts;
  // Each text is 2 MiB plus four characters, about 12 MiB in all against a receive buffer
  // requested at 1 MiB. Send still reports the full text plus four length bytes, because what the
  // socket does not take is queued.
  for (int i = 0; i < 6; ++i) texts.push_back("[\"" + std::string(2 << 20, char('a' + i)) + "\"]");
  for (const std::string& t : texts) EXPECT_EQ(link->Send(t.data(), t.size()), int32_t(t.size() + 4));
  EXPECT_GT(link->QueuedBytes(), 0u);
  for (const std::string& t : texts) {
    std::string got;
    std::atomic<bool> read{false};
    // Reading and Process have to run side by side: the reader waits for bytes that leave the
    // queue only as Process goes on. The text is looked at after join, so the two threads do not
    // touch it at once.
    std::thread reader([&] {
      got = companion.ReadFrame(5000);
      read = true;
    });
    for (int i = 0; i < 20000 && !read; ++i) {
      link->Process();
      usleep(200);
    }
    reader.join();
    ASSERT_EQ(got.size(), t.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two megabytes of text.
    EXPECT_TRUE(got == t);
  }
  EXPECT_EQ(link->QueuedBytes(), 0u);
  EXPECT_TRUE(link->Connected());
}

TEST_F(WallpaperTest, NoCompanionRetriesEveryPing) {
  int port = 0;
  {
    // Closed at the end of this block; the port number is kept, and connecting to it should then
    // be refused.
    Companion gone;  // a port nobody listens on once it closes
    port = gone.port;
  }
  Wallpaper_SetLiveMode(true);
  Wallpaper_InitNetworkAt("127.0.0.1", port);
  NetworkManager* link = Wallpaper_Link();
  for (int i = 1; i <= 3; ++i) {
    g_Output.clear();
    g_Now = i * NetworkManager::kPingInterval;
    for (int f = 0; f < 3; ++f) link->Process();
    // Which message appears depends on how far the attempt got within these three frames, so one
    // of the three is enough.
    const bool reported = g_Output.find("Error connecting socket to 127.0.0.1:" + std::to_string(port)) != std::string::npos ||
                          g_Output.find("Error sending packet.") != std::string::npos ||
                          g_Output.find("Connecting to 127.0.0.1") != std::string::npos;
    EXPECT_TRUE(reported) << g_Output;
  }
  SetConfig(R"([{"name":"a","value":1}])");  // sends go nowhere, the game goes on
  EXPECT_EQ(Config(), R"({"a":1.0})");
}

TEST_F(WallpaperTest, DispatchOfHostileTexts) {
  Wallpaper_SetLiveMode(true);
  SetConfig(R"([{"name":"a","value":1}])");
  // Dispatch is called directly, so this link needs no connection. The 100000 open brackets must
  // come back as a parse error and not use up the stack. In the broken UTF-8 case, C3 announces a
  // second byte that 28 cannot be. A null error in the table means the errors are not checked,
  // only that the configuration is unchanged.
  NetworkManager link("127.0.0.1", 1);  // nothing listens on port 1
  std::string deep(100000, '[');
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "JSON parse error of packet."},
      {"\xff\xfe{", "JSON parse error of packet."},
      {"{\"type\":\"config_update\",\"value\":\"\xc3\x28\"}", nullptr},
      {deep, "JSON parse error of packet."},
      {"[]", "Unsupported structure of packet."},
      {"{\"type\":\"config_update\",\"value\":5}", "Error in LiveWallpaper config update. Expected object as argument."},
      {"{\"type\":5}", nullptr},
  };
  for (const auto& c : cases) {
    g_Errors.clear();
    link.Dispatch(c.text.c_str());
    if (c.error) {
      EXPECT_EQ(g_Errors, std::vector<std::string>{c.error}) << c.text.substr(0, 40);
    }
    EXPECT_EQ(Config(), R"({"a":1.0})");
  }
}

// ---- through the real runner

bool SameJson(const std::string& a, const std::string& b) {
  // Text that does not parse compares as different, even with itself. Members may come in another
  // order, but array elements may not. json_object_put accepts the null of a failed parse.
  json_object* x = json_tokener_parse(a.c_str());
  json_object* y = json_tokener_parse(b.c_str());
  const bool same = x && y && json_object_equal(x, y);
  json_object_put(x);
  json_object_put(y);
  return same;
}

std::string Quoted(const std::string& text) {
  std::string q;
  for (char c : text) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q;
}
std::string S(const std::string& text) { return "push.s \"" + Quoted(text) + "\"\nconv.s.v\n"; }
// Arguments are emitted last to first, so the first one ends up on top of the stack: for a and b
// the code is b, a, then the call with a count of 2. Each argument is itself code that leaves one
// value, which is how calls nest.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
// Pops the result nobody uses, so each statement leaves the stack as it found it.
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label) + value + "add.v.v\n"}));
}

TEST(WallpaperGame, TalksToItsCompanion) {
  Companion companion(NetworkManager::kDefaultPort);
  // The runner's link has a fixed port: another program holding it is no fault of ours.
  if (companion.port != NetworkManager::kDefaultPort) GTEST_SKIP() << "port " << NetworkManager::kDefaultPort << " is in use";
  const std::string definition =
      R"([{"name":"speed","value":5},{"type":"section","name":"colours","children":[{"name":"sky","value":"blue"}]}])";
  const std::string create = Do(F("wallpaper_set_config", {F("json_parse", {S(definition)})})) +
                             Do(F("wallpaper_set_subscriptions", {F("json_parse", {S(R"(["desktop_mouse"])")})})) +
                             "exit.i\n";
  const std::string config = Print("config ", F("json_stringify", {"push.v builtin.wallpaper_config\n"})) + "exit.i\n";
  const std::string data = Print("data ", F("json_stringify", {"push.v builtin.wallpaper_subscription_data\n"})) +
                           "call.i game_end, 0\npopz.v\nexit.i\n";
  tools::GameSpec spec;
  tools::GameObject obj;
  obj.name = "obj_wall";
  // The first event declares the configuration and the subscription, the second prints the
  // configuration, and the third prints the data and ends the game. The companion therefore
  // decides when the runner stops, by sending subscription data.
  obj.events = {e2e::Event("create", create), e2e::Event("other:79", config), e2e::Event("other:81", data)};
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_wall", 0, 0, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());

  // The companion's side runs beside the runner and gives up on its own.
  std::vector<std::string> received;
  // Every wait in here is bounded, so join returns even if the runner does not connect. The thread
  // alone fills received, and the test reads it only after the join.
  std::thread side([&] {
    if (!companion.Accept(15000)) return;
    auto take = [&](int n) {
      for (int i = 0; i < n; ++i) received.push_back(companion.ReadFrame(5000));
    };
    take(3);  // definition, configuration, subscriptions
    companion.Write(Frame(R"({"type":"config_update","value":{"speed":9}})") + Frame(R"({"type":"config_reset"})"));
    // One frame answers two messages: the update is not echoed, the reset is.
    take(1);  // the configuration sent back
    companion.Write(Frame(R"({"type":"connected"})") + Frame(R"({"type":"whatever"})"));
    take(3);
    // Messages that are not JSON objects are reported; the link goes on with the next one.
    companion.Write(Frame("") + Frame("not json") + Frame("[1,2]") +
                    Frame(R"({"type":"subscription_data","value":{"x":1}})"));
  });
  e2e::Sandbox::Options options;
  options.limit_seconds = 30;
  const e2e::RunResult r =
      box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors", "-wallpaper"}, options);
  side.join();
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_TRUE(r.Has("Connecting to 127.0.0.1:38183...\n")) << r.Describe();
  EXPECT_TRUE(r.Has("#######!!!!!####### Hooking Mouse Input\n")) << r.Describe();
  const std::string def = R"({"type":"config_definition","value":[{"name":"speed","value":5.0},)"
                          R"({"type":"section","name":"colours","children":[{"name":"sky","value":"blue"}]}]})";
  const std::string initial = R"({"type":"config","value":{"speed":5.0,"colours":{"sky":"blue"}}})";
  const std::string subs =
      R"({"type":"subscriptions","value":{"subscriber":"win_runner","subscriptions":["desktop_mouse"]}})";
  // Struct members print in the game's variable order: compare as JSON, member order aside.
  const std::vector<std::string> frames = {def, initial, subs, initial, def, initial, subs};
  ASSERT_EQ(received.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(SameJson(received[i], frames[i])) << i << ": " << received[i];
  const std::vector<std::string> configs = r.LinesWith("config ");
  const char* values[] = {R"({"speed":5.0,"colours":{"sky":"blue"}})", R"({"speed":9.0})",
                          R"({"speed":5.0,"colours":{"sky":"blue"}})"};
  // One line each for the script's own configuration, the update and the reset; the bare
  // "connected" adds none. The substr(7) below skips the label "config ".
  ASSERT_EQ(configs.size(), 3u) << r.Describe();
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(SameJson(configs[i].substr(7), values[i])) << configs[i];
  EXPECT_EQ(r.LinesWith("data "), std::vector<std::string>{R"(data {"x":1.0})"}) << r.Describe();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = r.out.find(text); at != std::string::npos; at = r.out.find(text, at + 1)) ++n;
    return n;
  };
  // The empty text and "not json" fail to parse, and "[1,2]" parses but is no object: 2 + 1 = 3
  // reports.
  EXPECT_EQ(count("ERROR!!! :: "), 3u) << r.Describe();
  EXPECT_EQ(count("JSON parse error of packet.\n"), 2u) << r.Describe();
  EXPECT_EQ(count("Unsupported structure of packet.\n"), 1u) << r.Describe();

#ifdef RUNNER_SANITIZE
  // The test build's probe of the link's guard (it shares the companion's fixed port with the game
  // above): the first message raises, is reported, and the next one still reaches the game.
  companion.Close();
  Companion again(NetworkManager::kDefaultPort);
  if (again.port != NetworkManager::kDefaultPort) GTEST_SKIP() << "port " << NetworkManager::kDefaultPort << " is in use";
  std::thread probeSide([&] {
    if (!again.Accept(15000)) return;
    for (int i = 0; i < 3; ++i) again.ReadFrame(5000);
    again.Write(Frame(R"({"type":"mystery"})") + Frame(R"({"type":"subscription_data","value":{"x":2}})"));
  });
  options.env = {"RUNNER_GUARD_PROBE=wallpaper message"};
  const e2e::RunResult p =
      box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors", "-wallpaper"}, options);
  probeSide.join();
  EXPECT_TRUE(e2e::ExitedWith(p, 0)) << p.Describe();
  // The probe's text is searched from the banner onwards, so it counts only as part of the error
  // report. The data line then shows that the second message still arrived and ended the game.
  const size_t banner = p.out.find("ERROR!!! :: ");
  ASSERT_NE(banner, std::string::npos) << p.Describe();
  EXPECT_NE(p.out.find("guard probe: wallpaper message", banner), std::string::npos) << p.Describe();
  EXPECT_EQ(p.LinesWith("data "), std::vector<std::string>{R"(data {"x":2.0})"}) << p.Describe();
#endif
}

}  // namespace
