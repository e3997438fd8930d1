// A game on a UDP socket, played by the real runner: a Python peer's datagram arrives as one
// network event (Other 68), and "-networkdebug" dumps it.
#include <sys/socket.h>

#include <memory>

#include "e2e/e2e_harness.h"
#include "platform/net/net_os.h"
#include "peer.h"

namespace {

int FreeUdpPort() {
  const netos::Handle h = netos::Open(netos::Type::Datagram);
  netos::Bind(h, netos::AnyAddress(0));
  const int port = netos::LocalPort(h);
  netos::Close(h);
  return port;
}

TEST(NetworkGame, DatagramArrivesAsOneNetworkEvent) {
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  const std::string kGameEnd = "call.i game_end, 0\npopz.v\n";
  const std::string create = "push.d 0\npop.v.d global.f\npush.d " + std::to_string(port) +
                             "\nconv.d.v\npush.d 1\nconv.d.v\ncall.i network_create_socket_ext, 2\npop.v.v global.s\n" +
                             e2e::PrintText("ready") + "exit.i\n";
  const std::string step =
      "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n"
      "push.v global.f\npush.d 300\nconv.d.v\nset.eq.v.v\nbf done\n" +
      kGameEnd + "done:\nexit.i\n";
  tools::GameSpec spec;
  tools::GameObject obj;
  obj.name = "obj_net";
  obj.events = {e2e::Event("create", create), e2e::Event("step", step),
                e2e::Event("other:68", e2e::PrintText("net event") + kGameEnd + "exit.i\n")};
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_net", 0, 0, {}}};
  spec.rooms = {room};

  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  std::unique_ptr<net_test::Peer> peer;
  e2e::Sandbox::Options options;
  options.limit_seconds = 30;
  options.watch = [&](pid_t, const std::string& out) {
    if (!peer && out.find("ready") != std::string::npos) {
      peer = std::make_unique<net_test::Peer>(std::vector<std::string>{"udp-send", std::to_string(port), "100"});
    }
  };
  const e2e::RunResult r = box.RunProgram(
      e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors", "-networkdebug"}, options);
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(r.LinesWith("net event").size(), 1u) << r.Describe();
  EXPECT_TRUE(r.Has("RCV : 00000000 ::  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\t . . . . . . . . . . . . . . . .\n"))
      << r.Describe();
  EXPECT_TRUE(r.Has("00000060 ::  60 61 62 63\t . a b c\n")) << r.Describe();
}

}  // namespace
