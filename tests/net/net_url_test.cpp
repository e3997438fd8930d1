// WebSocket URLs: what parses, into which parts, and what is refused.
#include <stdexcept>

#include "net/websocket.h"

namespace {

using net::WebSocketUrl;

// Runs WebSocketUrl::Parse over a table of accepted texts and a list of refused ones, then checks
// what ToString writes back. Each accepted row holds the secure default handed to Parse beside the
// parts expected from it, so a wss scheme is seen to override the default and a bare host to
// inherit it.
struct Good {
  const char* text;
  uint32_t defaultSecure;
  uint32_t secure;
  const char* host;
  int port;
  const char* path;
};

TEST(WebSocketUrl, ParsesIntoItsParts) {
  const Good cases[] = {
      {"ws://gamehost", 0, 0, "gamehost", 80, "/"},
      {"wss://gamehost:8443/chat?room=1", 0, 1, "gamehost", 8443, "/chat?room=1"},
      {"ws://gamehost:8080", 0, 0, "gamehost", 8080, "/"},
      {"gamehost:9000", 1, 1, "gamehost", 9000, "/"},
      {"gamehost", 1, 1, "gamehost", 443, "/"},
      {"ws:///gamehost/x", 0, 0, "gamehost", 80, "/x"},
      {"ws://h?x=1", 0, 0, "h?x=1", 80, "/"},
      {"ws://user@h/", 0, 0, "user@h", 80, "/"},
      {"ws://h:0", 0, 0, "h", 0, "/"},
      {"ws://h:65535/", 0, 0, "h", 65535, "/"},
      {"wss://h:443/a", 0, 1, "h", 443, "/a"},
      {"h", 0, 0, "h", 80, "/"},
  };
  // The default port follows the resolved secure flag: "gamehost" with default 1 gets 443, "h"
  // with default 0 gets 80. Only a slash starts the path, so "h?x=1" stays whole as the host.
  for (const Good& c : cases) {
    SCOPED_TRACE(c.text);
    const WebSocketUrl u = WebSocketUrl::Parse(c.text, c.defaultSecure);
    EXPECT_EQ(u.secure, c.secure);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.path, c.path);
  }
}

TEST(WebSocketUrl, RefusesWithTheWholeText) {
  const char* bad[] = {"WS://h",        "tcp://gamehost", "://gamehost", "ws://",        "ws:///",
                       "ws://:80/",     "ws://h:",        "ws://h:/x",   "ws://h:65536", "ws://h:99999999999999999999",
                       "ws://h:80abc",  "ws://[::1]:80/", ""};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    try {
      WebSocketUrl::Parse(text, 0);
      ADD_FAILURE() << "parsed";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid WebSocket URL '") + text + "'");
    }
  }
}

TEST(WebSocketUrl, WritesBackWithoutTheDefaultPort) {
  EXPECT_EQ(WebSocketUrl::Parse("wss://h:443/a", 0).ToString(), "wss://h/a");
  EXPECT_EQ(WebSocketUrl::Parse("ws://gamehost:8080", 0).ToString(), "ws://gamehost:8080/");
  // Port 443 is dropped only for wss; on ws the default is 80, so it must be written.
  EXPECT_EQ(WebSocketUrl::Parse("ws://h:443/", 0).ToString(), "ws://h:443/");
}

}  // namespace
