// The companion link: connect, framed sends with a queue, the ping and the receive loop.
#include "extension/wallpaper/network_manager.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>
#include <charconv>

#include "core/log_console.h"
#include "core/timing.h"
#include "ds/json.h"
#include "extension/wallpaper/wallpaper.h"
#include "platform/net/net_os.h"
#include "value/script_object.h"
#include "vm/errors.h"
#include "vm/guard.h"
#include "vm/variable_names.h"

namespace {

// Process-wide: only a test sets it.
int64_t (*g_Clock)() = nullptr;
std::unique_ptr<NetworkManager> g_NetworkManager;

int64_t Now() { return g_Clock ? g_Clock() : Timing_GetTime(); }

// A receive loop reads at most this many times per frame, so a companion that never stops
// sending cannot hold the frame.
constexpr int kMaxReceivesPerFrame = 256;

bool IsWouldBlock(int32_t err) {
  return err == netos::kErrWouldBlock || err == netos::kErrInProgress || err == netos::kErrNotConnected ||
         err == netos::kErrAlready;
}

}  // namespace

void NetworkManager::SetClock(int64_t (*clock)()) { g_Clock = clock; }

NetworkManager::NetworkManager(const char* host, int32_t port) : host_(host ? host : "127.0.0.1"), port_(port) {
  Connect();
}

NetworkManager::~NetworkManager() { Disconnect(); }

void NetworkManager::Connect() {
  if (socket_ >= 0) return;
  pending_.clear();
  queue_.clear();
  queueAt_ = 0;
  const int s = netos::Open(netos::Type::Stream);
  if (s == netos::kNoHandle) {
    DebugOutputConsole()->Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", host_.c_str(),
                                 port_, -1, errno);
    return;
  }
  netos::SetNonBlocking(s, true);
  netos::SetNoDelay(s, true);
  netos::SetV6Only(s, false);
  DebugOutputConsole()->Output("Connecting to %s:%i...\n", host_.c_str(), port_);
  netos::Address a{};
  int32_t result = netos::Resolve(host_.c_str(), &a) == 0 ? 0 : -1;
  if (result == 0) {
    netos::SetPort(&a, port_);
    const int32_t err = netos::Connect(s, a);
    if (err != 0 && !IsWouldBlock(err)) result = -1;
  }
  if (result < 0) {
    DebugOutputConsole()->Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", host_.c_str(),
                                 port_, result, errno);
    netos::Close(s);
    return;
  }
  socket_ = s;
}

void NetworkManager::Disconnect() {
  if (socket_ >= 0) netos::Close(socket_);
  socket_ = -1;
  pending_.clear();
  queue_.clear();
  queueAt_ = 0;
}

// Sends what waits in the queue; false on a hard error.
bool NetworkManager::Flush() {
  bool ok = true;
  while (queueAt_ < queue_.size()) {
    const int64_t n = netos::Send(socket_, queue_.data() + queueAt_, queue_.size() - queueAt_);
    if (n <= 0) {
      ok = n == 0 || IsWouldBlock(netos::LastError());
      break;
    }
    queueAt_ += size_t(n);
  }
  // Sent bytes leave the front once they are half the block, not on every partial send.
  if (queueAt_ == queue_.size()) {
    queue_.clear();
    queueAt_ = 0;
  } else if (queueAt_ > queue_.size() / 2) {
    queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(queueAt_));
    queueAt_ = 0;
  }
  return ok;
}

int32_t NetworkManager::Send(const char* text, size_t size) {
  if (socket_ < 0) return -1;
  if (size > kMaxFrame) return -1;
  uint8_t header[4];
  const uint32_t n = uint32_t(size);
  header[0] = uint8_t(n), header[1] = uint8_t(n >> 8), header[2] = uint8_t(n >> 16), header[3] = uint8_t(n >> 24);
  const size_t whole = size + 4;
  bool ok = Flush();
  if (ok && QueuedBytes() == 0) {
    // One send of the whole frame; the rest, if any, waits in the queue.
    std::vector<uint8_t> frame(whole);
    std::memcpy(frame.data(), header, 4);
    if (size) std::memcpy(frame.data() + 4, text, size);
    const int64_t sent = netos::Send(socket_, frame.data(), whole);
    if (sent < 0) {
      const int32_t err = netos::LastError();
      if (!IsWouldBlock(err)) {
        DebugOutputConsole()->Output("Error sending packet. Error code: %i!\n", -1);
        Disconnect();
        return -1;
      }
      queue_.assign(frame.begin(), frame.end()), queueAt_ = 0;
    } else if (size_t(sent) < whole) {
      queue_.assign(frame.begin() + sent, frame.end()), queueAt_ = 0;
    }
    return int32_t(whole);
  }
  if (!ok || QueuedBytes() + whole > kMaxQueued) {
    DebugOutputConsole()->Output("Error sending packet. Error code: %i!\n", -1);
    Disconnect();
    return -1;
  }
  queue_.insert(queue_.end(), header, header + 4);
  queue_.insert(queue_.end(), text, text + size);
  return int32_t(whole);
}

void NetworkManager::KeepAlive() {
  const int64_t now = Now();
  if (now - lastPing_ < pingInterval_) return;
  lastPing_ = now;
  // A companion that closed shows as readable with nothing to read: drop it so the connect
  // below starts over.
  if (socket_ >= 0 && netos::WaitReadable(socket_, 0) && netos::BytesAvailable(socket_) == 0) Disconnect();
  Connect();
  if (socket_ >= 0 && Send(kPing, sizeof(kPing) - 1) < 0) Disconnect();
}

bool NetworkManager::TakeFrames(const uint8_t* data, size_t size) {
  pending_.insert(pending_.end(), data, data + size);
  // Handled frames leave the buffer in one step at the end, also when an error reported in a
  // message's events ends the program, so no frame is read twice.
  struct Consumed {
    std::vector<uint8_t>& bytes;
    size_t count = 0;
    ~Consumed() { bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(count, bytes.size()))); }
  } done{pending_};
  // Every complete frame of this read first, so their lines go out in a few writes (the console
  // flushes each write) before the messages are handled in order.
  std::vector<FrameSpan>& frames = frames_;
  frames.clear();
  uint64_t tooLong = 0;
  size_t at = 0;
  while (pending_.size() - at >= 4) {
    const uint8_t* p = pending_.data() + at;
    const uint64_t n = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
    if (n > kMaxFrame) {
      tooLong = n;
      break;
    }
    if (pending_.size() - at < n + 4) break;
    frames.push_back({at + 4, size_t(n)});
    at += size_t(n) + 4;
  }
  std::string& lines = logLines_;
  lines.clear();
  // Each line as Output would format it, "%i bytes: %s.\n" cut to the console's length, built
  // by hand: printf costs as much as a small message's parse.
  static constexpr std::string_view kHead = "NetworkManager::Process, processing message of ";
  constexpr size_t kMaxLine = LogConsole::kBufferSize - 1;
  char line[LogConsole::kBufferSize];
  for (const FrameSpan& f : frames) {
    size_t len = kHead.size();
    std::memcpy(line, kHead.data(), len);
    len = size_t(std::to_chars(line + len, line + 32 + len, int(f.size)).ptr - line);
    std::memcpy(line + len, " bytes: ", 8);
    len += 8;
    const char* body = reinterpret_cast<const char*>(pending_.data() + f.offset);
    const size_t bodyLen = strnlen(body, std::min(f.size, kMaxLine - len));
    std::memcpy(line + len, body, bodyLen);
    len += bodyLen;
    for (const char c : {'.', '\n'})
      if (len < kMaxLine) line[len++] = c;
    if (lines.size() + len > kMaxLine) {
      DebugOutputConsole()->Write(lines.c_str());
      lines.clear();
    }
    lines.append(line, len);
  }
  if (!lines.empty()) DebugOutputConsole()->Write(lines.c_str());
  for (const FrameSpan& f : frames) {
    std::string& text = message_;
    text.assign(reinterpret_cast<const char*>(pending_.data() + f.offset), f.size);
    done.count = f.offset + f.size;
    // A message that is not JSON or not an object is reported, and the link goes on.
    vm::Guard(vm::GuardEntry::WallpaperMessage, [&] { Dispatch(text.c_str()); });
    // A reply that failed to send dropped the link and its unread bytes.
    if (socket_ < 0) {
      done.count = 0;
      return true;
    }
  }
  if (tooLong != 0) {
    DebugOutputConsole()->Output("NetworkManager::Process, message of %llu bytes is too long.\n",
                                 static_cast<unsigned long long>(tooLong));
    done.count = pending_.size();
    return false;
  }
  return true;
}

void NetworkManager::Process() {
  if (socket_ >= 0 && QueuedBytes() > 0 && !Flush()) {
    DebugOutputConsole()->Output("Error sending packet. Error code: %i!\n", -1);
    Disconnect();
  }
  KeepAlive();
  if (socket_ < 0) return;
  if (netos::BytesAvailable(socket_) <= 0) return;
  receive_.resize(bufferSize_);
  for (int i = 0; i < kMaxReceivesPerFrame && socket_ >= 0; ++i) {
    const int64_t got = netos::Receive(socket_, receive_.data(), receive_.size(), true);
    DebugOutputConsole()->Output("NetworkManager::Process, read %i bytes.\n", int(got));
    if (got <= 0) break;
    if (!TakeFrames(receive_.data(), size_t(got))) {
      Disconnect();
      break;
    }
  }
}

void NetworkManager::Dispatch(const char* text) {
  // Only the message's value becomes a script value, and only for the kinds that use it: the
  // type is read from the parsed tree.
  json_object* root = nullptr;
  if (!Json_ParseText(text, &root)) {
    vm::RuntimeError("JSON parse error of packet.");
    return;
  }
  const std::unique_ptr<json_object, int (*)(json_object*)> hold(root, json_object_put);
  if (!root || !json_object_is_type(root, json_type_object)) {
    vm::RuntimeError("Unsupported structure of packet.");
    return;
  }
  json_object* type = nullptr;
  if (!json_object_object_get_ex(root, "type", &type) || !json_object_is_type(type, json_type_string)) return;
  const std::string_view kind(json_object_get_string(type), size_t(json_object_get_string_len(type)));
  const bool wantsValue = kind == "config_update" || kind == "connected" || kind == "subscription_data";
  if (!wantsValue && kind != "config_reset") return;
  RValue cell;
  RValue_SetUndefined(&cell);
  const RValue* value = nullptr;
  json_object* valueObject = nullptr;
  if (wantsValue && json_object_object_get_ex(root, "value", &valueObject)) {
    Json_ObjectToValue(&cell, "value", valueObject);
    if (RValue_GetKind(&cell) != VALUE_UNSET) value = &cell;
  }
  struct Release {
    RValue& v;
    ~Release() { RValue_Free(&v); }
  } release{cell};
  if (kind == "config_update") {
    Wallpaper_ApplyConfig(value);
  } else if (kind == "config_reset") {
    Wallpaper_ResetConfig();
  } else if (kind == "connected") {
    if (value) Wallpaper_ApplyConfig(value);
    Wallpaper_SendConfigDefinition();
    Wallpaper_SendConfig();
    Wallpaper_SendSubscriptions();
  } else {
    Wallpaper_ApplySubscriptionData(value);
  }
}

NetworkManager* Wallpaper_Link() { return g_NetworkManager.get(); }

void Wallpaper_InitNetworkAt(const char* host, int32_t port) {
  if (!g_NetworkManager) g_NetworkManager = std::make_unique<NetworkManager>(host, port);
}

void Wallpaper_InitNetwork() { Wallpaper_InitNetworkAt(nullptr, NetworkManager::kDefaultPort); }

void Wallpaper_ProcessNetwork() {
  if (g_NetworkManager) g_NetworkManager->Process();
}

void Wallpaper_ResetNetwork() { g_NetworkManager.reset(); }
