// The WebSocket client fed a server's bytes: the first byte picks whether the upgrade is already
// done (frame reader) or still to come (response and body readers); the rest arrives on a
// connected socket that the server end then closes. Every path must end failed or closed.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "core/debug_output.h"
#include "net/ws_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    Output_SetSink([](OutputChannel, const char*) {});
    return true;
  }();
  (void)once;
  if (size < 1 || size > 60000) return 0;
  const bool upgraded = (data[0] & 1) != 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  wsclient::Target target;
  target.maxMessage = 4096;
  auto client = wsclient::Client::AdoptForTest(target, pair[0], upgraded);
  if (size > 1 && ::send(pair[1], data + 1, size - 1, MSG_NOSIGNAL) != ssize_t(size - 1)) abort();
  shutdown(pair[1], SHUT_WR);
  const uint8_t* message = nullptr;
  size_t length = 0;
  bool text = false;
  int state = 0;
  for (int i = 0; i < 1000; ++i) {
    state = client->Poll();
    if (state == 2 || client->IsClosed()) break;
    if (state == 1) {
      while (client->Receive(&message, &length, &text)) {
        if (length > target.maxMessage) abort();
        if (length > 0) (void)message[length - 1];
      }
    }
  }
  if (state != 2 && !client->IsClosed()) abort();  // the server's end closed: the client must see it
  client.reset();
  close(pair[1]);
  return 0;
}
