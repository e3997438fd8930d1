// The http_* built-ins and the client behind them, against the loopback server.
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file/file_script_util.h"
#include "support/http_test_server.h"
#include "support/tls_files.h"

namespace {

using filetest::Event;
using filetest::FileScriptTest;
using testsupport::HttpTestServer;

// googletest builds a new fixture object for each test, so every test gets its own server and an
// empty list of seen requests. That is what lets the tests index `Seen()` from 0 and compare its
// exact size.
class Http : public FileScriptTest {
 protected:
  // The type tag sits in the upper 32 bits of `v64` and the map id in the lower 32. The id passes
  // through `uint32_t` first so that a negative one cannot sign-extend over the tag: -1 becomes
  // 0xFFFFFFFF in the lower half and leaves the upper half as it was.
  static RValue MapRef(int32_t id) {
    RValue v;
    v.v64 = int64_t((uint64_t(uint32_t(kRefDsMap)) << 32) | uint32_t(id));
    v.flags = 0;
    v.kind = VALUE_REF;
    return v;
  }
  static RValue BufferRef(int32_t id) {
    RValue v;
    RValue_SetUndefined(&v);
    Buffer_SetReference(&v, id);
    return v;
  }
  // The map is created before the lock is taken; the lock then covers each pool lookup and insert.
  // Callers never destroy the map: the base fixture's TearDown releases it with `DS_FreeAll`.
  static int32_t HeaderMap(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    const int32_t id = DsMap_Create();
    DSLockGuard ds;
    for (const auto& [k, v] : pairs) DS_MapPool().Get(id)->AddPair(k, v, 0);
    return id;
  }
  static std::string HeaderOf(const std::string& headers, const std::string& name) {
    const size_t at = headers.find(name + ": ");
    if (at == std::string::npos) return "<none>";
    const size_t from = at + name.size() + 2;
    return headers.substr(from, headers.find("\r\n", from) - from);
  }
  // TearDown runs before members are destroyed, so `Http_Shutdown` ends the client while this
  // server still exists.
  HttpTestServer server;
};

TEST_F(Http, GetDeliversBodyStatusAndHeaders) {
  const double id = Num("http_get", {Text(server.Url("/status/200").c_str())});
  const double second = Num("http_get", {Text(server.Url("/status/404").c_str())});
  ASSERT_GE(id, 0);
  EXPECT_EQ(second, id + 1);
  Event e = WaitFor(id);
  EXPECT_EQ(e.subtype, 62);
  EXPECT_EQ(e.map.at("url"), server.Url("/status/200"));
  EXPECT_EQ(e.map.at("result"), "status 200");
  EXPECT_EQ(e.map.at("http_status"), "200");
  EXPECT_EQ(e.map.at("status"), "0");
  EXPECT_TRUE(e.map.count("response_headers"));
  // This event may already have arrived during the first wait; WaitFor keeps such events in
  // `Pending()`, so the order of waiting need not match the order of completion. A 404 is a
  // completed transfer: `status` is 0 and only `http_status` tells it from a success.
  Event nf = WaitFor(second);
  EXPECT_EQ(nf.map.at("status"), "0");
  EXPECT_EQ(nf.map.at("http_status"), "404");
  EXPECT_EQ(nf.map.at("result"), "status 404");
  // Both requests are started before either is waited for, so `seen[0]` may be either one. Only a
  // header that does not depend on the path is checked on it.
  const auto seen = server.Seen();
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(HeaderOf(seen[0].headers, "User-Agent"), "Loomcraft HTTP");
}

TEST_F(Http, ResponseHeadersReachTheRequestMapWhileTheEventRuns) {
  const double id = Num("http_get", {Text(server.Url("/status/200").c_str())});
  std::string seenHeader;
  // WaitFor would return only copied text after the walk has ended, so this test walks by hand and
  // opens the nested header map inside the callback. `response_headers` holds that map's id as
  // text, hence the `stoi`. The loop gives up after 5000 rounds of 2 ms, about 10 seconds.
  for (int i = 0; i < 5000 && seenHeader.empty(); ++i) {
    Http_PollThreads();
    Async_WalkRequests([](int32_t, void* c) {
      const auto map = filetest::MapContents(Async_LoadMapId());
      if (map.count("response_headers") == 0 || map.at("status") == "1") return;
      *static_cast<std::string*>(c) = filetest::MapContents(std::stoi(map.at("response_headers")))["X-Test-Server"];
    }, &seenHeader);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(seenHeader, "loopback");
  (void)id;
}

TEST_F(Http, SchemesTimeoutsAndFailures) {
  // The port is the live server's, so the -1 comes from the upper-case scheme being refused and
  // not from a failed connection. Num gives -1000 for a result that is not a number, so -1 here is
  // a value the built-in returned.
  EXPECT_EQ(Num("http_get", {Text(("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/").c_str())}), -1);
  EXPECT_EQ(Num("http_get", {Text("ftp://127.0.0.1/")}), -1);
  EXPECT_EQ(Num("http_get_connect_timeout"), 60000);
  // The timeout is clamped to 1..600000 and not rejected: 0 is stored as 1, and 1000000 as 600000.
  Do("http_set_connect_timeout", {Real(0)});
  EXPECT_EQ(Num("http_get_connect_timeout"), 1);
  Do("http_set_connect_timeout", {Real(1000000)});
  EXPECT_EQ(Num("http_get_connect_timeout"), 600000);
  EXPECT_EQ(Str("http_get_request_crossorigin"), "");

  // A port nobody listens on: refused at once.
  const double refused = Num("http_get", {Text("http://127.0.0.1:1/")});
  Event r = WaitFor(refused);
  EXPECT_EQ(r.map.at("status"), "-1");
  EXPECT_NE(console.lines.find("HttpError:"), std::string::npos);
  // `/redirect/3` shows that a short chain is followed to its end, while `/loop` must end as a
  // failure. The `/lie` case fails too, yet the ten bytes that did arrive stay in `result`, so a
  // failed status does not imply an empty result.
  const struct {
    const char* path;
    const char* status;
  } cases[] = {{"/nothing", "-1"}, {"/loop", "-1"}, {"/lie/1000/10", "-1"}, {"/redirect/3", "0"}};
  for (const auto& c : cases) {
    const double id = Num("http_get", {Text(server.Url(c.path).c_str())});
    Event e = WaitFor(id);
    EXPECT_EQ(e.map["status"], c.status) << c.path;
    if (std::string(c.path) == "/redirect/3") {
      EXPECT_EQ(e.map["result"], "landed");
    }
    if (std::string(c.path) == "/lie/1000/10") {
      EXPECT_EQ(e.map["result"], "0123456789");  // kept
    }
  }
}

TEST_F(Http, SlowBodiesReportProgressFirst) {
  const double id = Num("http_get", {Text(server.Url("/slow/20000/30").c_str())});
  std::vector<Event> progress;
  Event e = WaitFor(id, &progress);
  EXPECT_EQ(e.map["status"], "0");
  EXPECT_EQ(e.map["result"].size(), 20000u);
  // An assertion and not an expectation, because the lines below index `progress[0]`. That is the
  // earliest progress event, so its byte count must still be below the full 20000.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress[0].map.at("contentLength"), "20000");
  EXPECT_EQ(progress[0].map.at("url"), server.Url("/slow/20000/30"));
  EXPECT_LT(std::stoi(progress[0].map.at("sizeDownloaded")), 20000);
}

TEST_F(Http, NineRequestsRunEightAtOnce) {
  std::vector<double> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(Num("http_get", {Text(server.Url("/delay/300").c_str())}));
  // The counts are read straight after the ninth start and before any poll, while the delayed
  // answers are outstanding: eight run and one waits in the queue. The server's own maximum is
  // checked with "at most" because how many requests overlap there depends on timing.
  EXPECT_EQ(Http_RunningCount(), 8);
  EXPECT_EQ(Http_QueuedCount(), 1);
  for (double id : ids) EXPECT_EQ(WaitFor(id).map["result"], "ok");
  EXPECT_EQ(Http_QueuedCount(), 0);
  EXPECT_LE(server.MaxConcurrent(), 8);
}

TEST_F(Http, PostAndCustomRequestsSendTheirBodies) {
  const double post = Num("http_post_string", {Text(server.Url("/echo").c_str()), Text("a=1&b=2")});
  // Each request is waited for before the next is sent, which fixes the order in `Seen()` that the
  // indexes below rely on.
  EXPECT_EQ(WaitFor(post).map["status"], "0");
  const int32_t tenBytes = CreateBuffer(10, eBuffer_Grow, 1);
  std::memcpy(Buffer_Get(tenBytes)->data, "0123456789", 10);
  // The `memcpy` above goes past the buffer functions, so the used size has to be set by hand.
  Buffer_Get(tenBytes)->usedSize = 10;
  const int32_t five = HeaderMap({{"Content-Length", "5"}, {"X-Game", "g"}});
  const int32_t twenty = HeaderMap({{"Content-Length", "20"}});
  // The body length is the smaller of the `Content-Length` given and the bytes the buffer holds.
  // With 10 bytes, a header of 5 sends "01234", while a header of 20 sends all ten and goes out
  // corrected to 10.
  const double put5 = Num("http_request", {Text(server.Url("/echo").c_str()), Text("PUT"), MapRef(five), BufferRef(tenBytes)});
  EXPECT_EQ(WaitFor(put5).map["status"], "0");
  const double put20 = Num("http_request", {Text(server.Url("/echo").c_str()), Text("PUT"), MapRef(twenty), BufferRef(tenBytes)});
  EXPECT_EQ(WaitFor(put20).map["status"], "0");
  auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "a=1&b=2");
  EXPECT_EQ(HeaderOf(seen[0].headers, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].body, "01234");
  EXPECT_EQ(HeaderOf(seen[1].headers, "Content-Length"), "5");
  EXPECT_EQ(HeaderOf(seen[1].headers, "X-Game"), "g");
  EXPECT_EQ(seen[2].body, "0123456789");
  EXPECT_EQ(HeaderOf(seen[2].headers, "Content-Length"), "10");
}

TEST_F(Http, CookiesAreSharedUnlessTheGameSendsItsOwn) {
  // This wait must finish before the next request starts, or the second request could leave before
  // the cookie has been stored.
  EXPECT_EQ(WaitFor(Num("http_get", {Text(server.Url("/setcookie").c_str())})).map["status"], "0");
  EXPECT_EQ(WaitFor(Num("http_get", {Text(server.Url("/echo").c_str())})).map["status"], "0");
  // The lower-case name shows that the client recognises a cookie header whatever its case. It is
  // sent as spelled and replaces the shared cookie instead of joining it.
  const int32_t own = HeaderMap({{"cookie", "mine=1"}});
  const double withOwn = Num("http_request", {Text(server.Url("/echo").c_str()), Text("GET"), MapRef(own), Text("")});
  EXPECT_EQ(WaitFor(withOwn).map["status"], "0");
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(HeaderOf(seen[1].headers, "Cookie"), "session=abc");
  EXPECT_EQ(HeaderOf(seen[2].headers, "cookie"), "mine=1");
  EXPECT_EQ(seen[2].headers.find("session=abc"), std::string::npos);
}

TEST_F(Http, ResponsesIntoBuffersAndFiles) {
  const int32_t empty = CreateBuffer(0, eBuffer_Grow, 1);
  const double id = Num("http_request", {Text(server.Url("/bytes/1000").c_str()), Text("GET"), Real(-1), BufferRef(empty)});
  // The request holds a use count on the buffer from the start until its event is delivered, when
  // the count returns to 0. With a buffer as target, `result` carries the byte count, "1000", and
  // not the body.
  EXPECT_EQ(Buffer_Get(empty)->useCount, 1);
  Event e = WaitFor(id);
  EXPECT_EQ(e.map["status"], "0");
  EXPECT_EQ(e.map["result"], "1000");
  EXPECT_EQ(Buffer_Get(empty)->useCount, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(empty)->data), 10), "0123456789");

  const double file = Num("http_get_file", {Text(server.Url("/bytes/300").c_str()), Text("dl/x.bin")});
  Event f = WaitFor(file);
  EXPECT_EQ(f.map["status"], "0");
  EXPECT_EQ(f.map["result"], save + "dl/x.bin");
  EXPECT_EQ(Get(save + "dl/x.bin").size(), 300u);
  // A failed download is reported as failed, whatever bytes it left.
  const double failed = Num("http_get_file", {Text("http://127.0.0.1:1/"), Text("dl/y.bin")});
  EXPECT_EQ(WaitFor(failed).map["status"], "-1");
  EXPECT_FALSE(os::FileExists(save + "dl/y.bin"));
}

TEST_F(Http, BodiesWithoutLengthGrowByHalfAndStopAtTheCap) {
  const double id = Num("http_get", {Text(server.Url("/nolength/300000").c_str())});
  Event e = WaitFor(id);
  EXPECT_EQ(e.map["status"], "0");
  EXPECT_EQ(e.map["result"].size(), 300000u);
  // The response buffer itself: 131072, then 196608, 294912 and 442368 bytes.
  static int32_t capacity = 0;
  // The client is called directly because the built-ins do not expose `scratchSize`. The callback
  // has to fill in "id" and "status" itself, since WaitFor finds and judges events by those two
  // keys. `capacity` is static so that a lambda without captures can write it. 294912 is still
  // short of 300000, hence the last step to 442368.
  const int32_t raw = Http_Get(server.Url("/nolength/300000").c_str(), [](CAsyncRequest* r, void*, int32_t* map) {
    capacity = r->scratchSize;
    *map = DsMap_Create();
    DSLockGuard ds;
    DS_MapPool().Get(*map)->AddPair("id", nullptr, r->id);
    DS_MapPool().Get(*map)->AddPair("status", nullptr, r->flag ? 0 : -1);
    return kHttpSubtype;
  }, nullptr, nullptr);
  EXPECT_EQ(WaitFor(raw).map["status"], "0");
  EXPECT_EQ(capacity, 442368);
  // The cap is lowered to 1048576 bytes only after the larger transfers above are done. The
  // endless body must fail on reaching it; the other announces a length far beyond it.
  Http_SetBodyCap(1 << 20);
  const double endless = Num("http_get", {Text(server.Url("/endless").c_str())});
  EXPECT_EQ(WaitFor(endless).map["status"], "-1");
  const double huge = Num("http_get", {Text(server.Url("/lie/100000000000/100").c_str())});
  EXPECT_EQ(WaitFor(huge).map["status"], "-1");
}

// Trust as curl takes it from the environment: the system store, else CURL_CA_BUNDLE, else
// SSL_CERT_FILE; the host name is checked whatever the store.
TEST_F(Http, TlsTrustFromTheEnvironment) {
  testsupport::TlsFiles tls;
  ASSERT_TRUE(tls.ok());
  HttpTestServer good(tls.Path("good.pem"), tls.Path("good.key"));
  HttpTestServer wrongHost(tls.Path("wronghost.pem"), tls.Path("wronghost.key"));
  // The fourth and fifth rows swap the two files and show that `CURL_CA_BUNDLE` wins outright:
  // with the wrong bundle there, a correct `SSL_CERT_FILE` is not tried. The last row has the
  // right authority but another host name, and still fails.
  const struct {
    const char* bundle;  // CURL_CA_BUNDLE
    const char* file;    // SSL_CERT_FILE
    const HttpTestServer* server;
    const char* status;
  } cases[] = {
      {nullptr, nullptr, &good, "-1"},       {nullptr, "ca.pem", &good, "0"},
      {nullptr, "other.pem", &good, "-1"},   {"ca.pem", "other.pem", &good, "0"},
      {"other.pem", "ca.pem", &good, "-1"},  {nullptr, "ca.pem", &wrongHost, "-1"},
  };
  // The machine's own settings come back after.
  struct Keep {
    const char* name;
    const char* old;
    ~Keep() { old ? setenv(name, old, 1) : unsetenv(name); }
  };
  // The value is copied because the pointer from `getenv` may stop being valid once `setenv` or
  // `unsetenv` changes that variable.
  auto saved = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? strdup(v) : nullptr;
  };
  // These owners must be declared before the Keep objects. Destruction runs in reverse, so each
  // Keep restores its variable while the string it points to is still allocated.
  std::unique_ptr<char, decltype(&free)> bundle(saved("CURL_CA_BUNDLE"), &free), file(saved("SSL_CERT_FILE"), &free);
  Keep keepBundle{"CURL_CA_BUNDLE", bundle.get()}, keepFile{"SSL_CERT_FILE", file.get()};
  for (const auto& c : cases) {
    // Both variables are cleared in each round so that a value left by the previous row, or by the
    // machine, cannot decide this one.
    unsetenv("CURL_CA_BUNDLE");
    unsetenv("SSL_CERT_FILE");
    if (c.bundle) setenv("CURL_CA_BUNDLE", tls.Path(c.bundle).c_str(), 1);
    if (c.file) setenv("SSL_CERT_FILE", tls.Path(c.file).c_str(), 1);
    const double id = Num("http_get", {Text(c.server->Url("/status/200").c_str())});
    EXPECT_EQ(WaitFor(id).map["status"], c.status)
        << (c.bundle ? c.bundle : "-") << " " << (c.file ? c.file : "-") << " " << (c.server == &good);
  }
}

}  // namespace
