// Broadcast and multicast inside a network namespace the test makes (veth pairs whose near ends
// carry link-local addresses): joins on every such interface, what a broadcast puts on each wire,
// its results, and leaving an interface that goes away. Skipped where namespaces are refused.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "net_fixture.h"
#include "peer.h"

namespace {

using net_test::BufRef;
using net_test::Num;

bool Ip(std::initializer_list<const char*> args) {
  std::vector<char*> argv = {const_cast<char*>("ip")};
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Two veth pairs: va1/vb1 and va2/vb2. Only the a ends get link-local addresses (no duplicate
// detection to wait for); va1 also has IPv4 and the default route when asked.
bool MakeLinks(bool linkLocal, bool ipv4Route) {
  bool ok = Ip({"link", "set", "lo", "up"});
  for (const char* pair : {"1", "2"}) {
    const std::string a = std::string("va") + pair, b = std::string("vb") + pair;
    ok = ok && Ip({"link", "add", a.c_str(), "type", "veth", "peer", "name", b.c_str()});
    for (const std::string& dev : {a, b}) {
      ok = ok && Ip({"link", "set", dev.c_str(), "addrgenmode", "none"}) && Ip({"link", "set", dev.c_str(), "up"});
    }
    const std::string address = std::string("fe80::") + pair + "/64";
    if (linkLocal) ok = ok && Ip({"addr", "add", address.c_str(), "dev", a.c_str(), "nodad"});
  }
  ok = ok && Ip({"addr", "add", "10.9.0.1/24", "dev", "va1"});
  if (ipv4Route) ok = ok && Ip({"route", "add", "default", "dev", "va1"});
  return ok;
}

// Counts UDP datagrams to a port arriving on one interface, by family.
struct Wire {
  explicit Wire(const char* dev) {
    h = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ALL);
    a.sll_ifindex = int(if_nametoindex(dev));
    if (h >= 0 && bind(h, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(h);
      h = -1;
    }
  }
  ~Wire() {
    if (h >= 0) close(h);
  }
  // (IPv4, IPv6) datagrams to the port seen within the wait.
  std::pair<int, int> Count(int port, int waitMs = 300) {
    std::pair<int, int> n{0, 0};
    uint8_t buf[2048];
    for (int i = 0; i < waitMs / 10; ++i) {
      for (;;) {
        sockaddr_ll from{};
        socklen_t len = sizeof(from);
        const ssize_t got = recvfrom(h, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0) break;
        const int proto = ntohs(from.sll_protocol);
        if (proto == ETH_P_IP && got >= 28 && buf[9] == 17) {
          const size_t ihl = size_t(buf[0] & 0x0F) * 4;
          if (size_t(got) >= ihl + 4 && (buf[ihl + 2] << 8 | buf[ihl + 3]) == port) ++n.first;
        } else if (proto == ETH_P_IPV6 && got >= 48 && buf[6] == 17 && (buf[42] << 8 | buf[43]) == port) {
          ++n.second;
        }
      }
      usleep(10'000);
    }
    return n;
  }
  int h = -1;
};

bool WriteFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return bool(out);
}

int UsersOfAllNodes(const char* dev) {
  std::ifstream in("/proc/net/igmp6");
  std::string index, name, group;
  int users = 0;
  std::string rest;
  while (in >> index >> name >> group >> users) {
    std::getline(in, rest);
    if (name == dev && group == "ff020000000000000000000000000001") return users;
  }
  return 0;
}

class Multicast : public net_test::NetTest {
 protected:
  // Runs a check in a new namespace; its bits name the failed steps (printed by the child).
  void InNamespace(const std::function<int()>& fn) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const int r = net_test::InIsolatedNetwork([&] {
      // Root of the new namespace, so that `ip` keeps its rights over it.
      if (!WriteFile("/proc/self/setgroups", "deny") || !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return Fail(1, "id maps");
      }
      // Follow this namespace's interfaces, not those of the one the test began in.
      Network_Shutdown();
      g_WinSockReady = false;
      return fn();
    });
    if (r == net_test::kNoNamespace) GTEST_SKIP() << "no network namespace may be made here (unshare refused)";
    EXPECT_EQ(r, 0);
  }
  int Fail(int bit, const char* what) {
    std::fprintf(stderr, "failed: %s\n%s\n", what, net_test::Captured().c_str());
    return bit;
  }
};

constexpr int kPort = 40123;

TEST_F(Multicast, JoinsEveryLinkLocalInterfaceAndBroadcastsOnEach) {
  InNamespace([&]() -> int {
    if (!MakeLinks(true, true)) return Fail(1, "ip set-up");
    const uint32_t va1 = if_nametoindex("va1"), va2 = if_nametoindex("va2");
    const int32_t s = int32_t(CallNum("network_create_socket", {Num(1)}));
    const int32_t plain = int32_t(CallNum("network_create_socket", {Num(1)}));
    Network_ProcessSockets();
    if (Network_InterfaceSet() != std::set<uint32_t>{va1, va2}) return Fail(2, "interface set");
    const int before = UsersOfAllNodes("va1");
    CallNum("network_set_config", {Num(6), Num(s)});
    rkSocket* p = Network_SocketOf(s);
    if (p->m_JoinedGroups != std::set<uint32_t>{va1, va2}) return Fail(4, "joined set");
    if (UsersOfAllNodes("va1") != before + 1 || UsersOfAllNodes("va2") != before + 1) return Fail(8, "igmp6 users");

    Wire w1("vb1"), w2("vb2");
    if (w1.h < 0 || w2.h < 0) return Fail(16, "packet sockets");
    const int32_t buf = Buffer(5);
    if (CallNum("network_send_broadcast", {Num(s), Num(kPort), BufRef(buf), Num(5)}) != 5) return Fail(32, "result");
    if (w1.Count(kPort) != std::pair<int, int>{1, 1} || w2.Count(kPort) != std::pair<int, int>{0, 1}) {
      return Fail(64, "three datagrams");
    }
    // Without multicast only the IPv4 broadcast goes.
    if (CallNum("network_send_broadcast", {Num(plain), Num(kPort), BufRef(buf), Num(5)}) != 5) return Fail(128, "plain");
    if (w1.Count(kPort) != std::pair<int, int>{1, 0} || w2.Count(kPort) != std::pair<int, int>{0, 0}) {
      return Fail(256, "plain datagrams");
    }
    // No IPv4 route: -2, the multicast still goes.
    if (!Ip({"route", "del", "default"})) return Fail(1, "route del");
    if (CallNum("network_send_broadcast", {Num(s), Num(kPort), BufRef(buf), Num(5)}) != -2) return Fail(512, "no route");
    if (w1.Count(kPort) != std::pair<int, int>{0, 1} || w2.Count(kPort) != std::pair<int, int>{0, 1}) {
      return Fail(1024, "multicast without route");
    }
    // An interface that goes away is left on the next frame.
    if (!Ip({"link", "del", "va2"})) return Fail(1, "link del");
    Network_ProcessSockets();
    if (p->m_JoinedGroups != std::set<uint32_t>{va1}) return Fail(2048, "left va2");
    // Multicast off leaves the rest.
    CallNum("network_set_config", {Num(7), Num(s)});
    if (!p->m_JoinedGroups.empty() || UsersOfAllNodes("va1") != before) return Fail(4096, "option 7");
    return 0;
  });
}

TEST_F(Multicast, NoLinkLocalInterfaceJoinsNothing) {
  InNamespace([&]() -> int {
    if (!MakeLinks(false, true)) return Fail(1, "ip set-up");
    const int32_t s = int32_t(CallNum("network_create_socket", {Num(1)}));
    Network_ProcessSockets();
    CallNum("network_set_config", {Num(6), Num(s)});
    if (!Network_SocketOf(s)->m_JoinedGroups.empty()) return Fail(2, "joined");
    Wire w1("vb1");
    const int32_t buf = Buffer(5);
    if (CallNum("network_send_broadcast", {Num(s), Num(kPort), BufRef(buf), Num(5)}) != 5) return Fail(4, "result");
    if (w1.Count(kPort) != std::pair<int, int>{1, 0}) return Fail(8, "only IPv4");
    return 0;
  });
}

}  // namespace
