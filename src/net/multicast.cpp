// Broadcast and multicast: the interfaces that carry an IPv6 link-local address, the all-nodes
// group FF02::1 joined on each of them by sockets with multicast on, and sends to every host of the
// local network.
#include <atomic>
#include <vector>

#include "core/debug_output.h"
#include "net/net_internal.h"

namespace {

// Process-wide: the machine's interfaces, watched for the whole process.
// Set at start so that the first frame builds the set.
std::atomic<uint8_t> g_InterfaceChanged{1};
// Rebuilt by Network_RefreshInterfaces and read when joining and sending. Only the flag above is
// atomic, so a change notice raises the flag and leaves the set alone.
std::set<uint32_t> g_InterfaceSet;
netos::Handle g_InterfaceWatch = netos::kNoHandle;

}  // namespace

// Several notices before the next refresh cost a single rebuild.
void Network_OnInterfaceChange() { g_InterfaceChanged.store(1, std::memory_order_release); }

const std::set<uint32_t>& Network_InterfaceSet() { return g_InterfaceSet; }

// Repeating a call with the same value changes nothing while the watch is open. If opening fails
// the handle stays empty, so a later call tries again.
void Network_WatchInterfaces(bool on) {
  if (on && g_InterfaceWatch == netos::kNoHandle) {
    g_InterfaceWatch = netos::OpenInterfaceWatch();
    if (g_InterfaceWatch == netos::kNoHandle) {
      CORE_DEBUG("Unable to register for network interface change events (%u)\n", unsigned(netos::LastError()));
    }
    // Whatever happened before the watch began is unseen: look once more.
    Network_OnInterfaceChange();
  } else if (!on && g_InterfaceWatch != netos::kNoHandle) {
    netos::Close(g_InterfaceWatch);
    g_InterfaceWatch = netos::kNoHandle;
  }
}

// True means the set was rebuilt, even if it came out the same.
bool Network_RefreshInterfaces() {
  if (netos::DrainInterfaceWatch(g_InterfaceWatch)) Network_OnInterfaceChange();
  // The flag is cleared before the interfaces are listed, so a change during the listing raises it
  // again and the next call rebuilds.
  if (g_InterfaceChanged.exchange(0, std::memory_order_acq_rel) == 0) return false;
  g_InterfaceSet.clear();
  std::vector<uint32_t> found;
  if (netos::LinkLocalInterfaces(&found)) g_InterfaceSet.insert(found.begin(), found.end());
  return true;
}

// Brings the joined groups in line with wanted, leaving first and then joining. With 2 and 3
// joined and 3 and 5 wanted, it leaves 2, keeps 3 and joins 5.
void rkSocket::UpdateMulticast(const std::set<uint32_t>& wanted) {
  for (auto it = m_JoinedGroups.begin(); it != m_JoinedGroups.end();) {
    const uint32_t index = *it;
    if (wanted.count(index) != 0) {
      ++it;
      continue;
    }
    if (netos::SetAllNodesMembership(m_Socket, index, false) != 0) {
      CORE_DEBUG("[Socket %d] Failed to leave multicast group FF02::1%%%u (error code %u)\n", m_Id, index,
                 unsigned(netos::LastError()));
    }
    // Forgotten even when leaving failed, so the call is not repeated for an interface that may be
    // gone.
    it = m_JoinedGroups.erase(it);
  }
  for (const uint32_t index : wanted) {
    if (m_JoinedGroups.count(index) != 0) continue;
    if (netos::SetAllNodesMembership(m_Socket, index, true) == 0) {
      // Only a join that worked is recorded; a failed one is tried again at the next update.
      m_JoinedGroups.insert(index);
    } else {
      CORE_DEBUG("[Socket %d] Failed to join multicast group FF02::1%%%u (error code %u)\n", m_Id, index,
                 unsigned(netos::LastError()));
    }
  }
}

void rkSocket::SetMulticast(bool on) {
  m_bMulticast = on;
  if (m_Kind != eSocketType_udp) return;
  static const std::set<uint32_t> kNone;
  // The empty set makes the update leave every joined group.
  UpdateMulticast(on ? g_InterfaceSet : kNone);
}

// Sends the bytes as given, without adding a header. 0 means no failure, -1 that the broadcast
// option was refused, -2 a failed send and -3 a short one. Multicast is tried even after a
// broadcast failure, and its own failure then replaces the earlier code.
int32_t rkSocket::SendBroadcast(int32_t port, const uint8_t* data, int32_t size) {
  int32_t result = 0;
  // The option is set on first use and remembered; after a refusal the next call asks again.
  if (!m_bBroadcast) {
    if (netos::SetBroadcast(m_Socket, true) == 0) {
      m_bBroadcast = true;
    } else {
      CORE_DEBUG("Error setting SO_BROADCAST option (%u)\n", unsigned(netos::LastError()));
      result = -1;
    }
  }
  if (m_bBroadcast) {
    const int64_t r = netos::SendTo(m_Socket, data, size_t(size), netos::BroadcastAddress(port));
    if (r < 0) {
      CORE_DEBUG("Error sending broadcast message to 255.255.255.255:%d (%u)\n", port, unsigned(netos::LastError()));
      result = -2;
    } else if (r < size) {
      result = -3;
    }
  }
  if (m_bMulticast) {
    // A link-local group address is tied to one interface, so each interface needs its own send.
    for (const uint32_t index : g_InterfaceSet) {
      if (netos::SendTo(m_Socket, data, size_t(size), netos::AllNodesAddress(port, index)) < 0) {
        CORE_DEBUG("Failed to send multicast message to [FF02::1%%%u]:%d: (%u)\n", index, port,
                   unsigned(netos::LastError()));
        result = -2;
      }
    }
  }
  return result;
}
