// The polling set of a socket server: every member is polled (there is no 64-handle ceiling).
#include <algorithm>

#include "net/net_internal.h"

// Holds a server's sockets and the flags of their last poll in two parallel arrays, which Add and
// Remove change together so that one index means the same socket in both.
bool SocketSet::Add(rkSocket* socket) {
  if (members_.size() >= size_t(kMaxSockets)) return false;
  members_.push_back(socket);
  ready_.push_back(0);
  return true;
}

bool SocketSet::Remove(rkSocket* socket) {
  const auto it = std::find(members_.begin(), members_.end(), socket);
  if (it == members_.end()) return false;
  const size_t i = size_t(it - members_.begin());
  // The last member fills the gap: removing A from A, B, C leaves C, B, so indexes don't outlive a
  // removal.
  members_[i] = members_.back();
  ready_[i] = ready_.back();
  members_.pop_back();
  ready_.pop_back();
  return true;
}

int32_t SocketSet::Poll() {
  handles_.resize(members_.size());
  // Handles are copied afresh each time, as a member's socket can change between polls.
  for (size_t i = 0; i < members_.size(); ++i) handles_[i] = members_[i]->m_Socket;
  ready_.assign(members_.size(), 0);
  if (members_.empty()) return 0;
  return netos::PollReadable(handles_.data(), handles_.size(), ready_.data());
}

bool SocketSet::IsReadableAt(int32_t index) const {
  return index >= 0 && size_t(index) < members_.size() && ready_[size_t(index)] != 0;
}

bool SocketSet::IsReadable(const rkSocket* socket) const {
  for (size_t i = 0; i < members_.size(); ++i)
    if (members_[i] == socket) return ready_[i] != 0;
  return false;
}
