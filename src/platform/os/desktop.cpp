/*
 * Answers questions about the user's locale, the network, the machine and its graphics card from
 * the environment, the interface list and small system files, and prepares and opens URLs. The
 * queries report failure as an empty string, false or zero instead of an error, so callers need no
 * error path but cannot tell "absent" from "unreadable". The two URL rewriting functions are pure
 * string work, and OpenUrl does not call them: it passes on the text it is given.
 */
#include "platform/os/desktop.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/os/fs.h"
#include "platform/os/process.h"

namespace os {

std::string UserLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> v = GetEnv(name);
    if (v && !v->empty()) return *v;
  }
  return "";
}

void LocaleCodes(const std::string& locale, std::string* language, std::string* region) {
  language->clear();
  region->clear();
  // The prefix test catches names such as "C.UTF-8", which would otherwise yield "C" as a
  // language.
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) return;
  // Cuts the encoding or the modifier, whichever comes first: "sr_RS@latin" leaves "sr_RS". With
  // neither present, end is npos and substr keeps the whole text.
  const size_t end = locale.find_first_of(".@");
  const std::string base = locale.substr(0, end);
  const size_t bar = base.find('_');
  *language = base.substr(0, bar).substr(0, 15);
  if (bar != std::string::npos) *region = base.substr(bar + 1).substr(0, 15);
}

bool NetworkConnected() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool connected = false;
  // A match ends the loop through its condition, not a return, so the list is still freed below.
  for (const ifaddrs* a = list; a != nullptr && !connected; a = a->ifa_next) {
    // An interface without an address is listed with a null ifa_addr, which must be skipped before
    // the family is read.
    if (a->ifa_addr == nullptr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const unsigned flags = a->ifa_flags;
    connected = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return connected;
}

std::string ReadMachineId(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    Result<std::string> text = ReadFile(path);
    if (!text.ok()) continue;
    std::string id = *text;
    // Trimming comes before the empty test, so a file holding only a newline counts as empty and
    // the next path is tried.
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ' || id.back() == '\t'))
      id.pop_back();
    if (!id.empty()) return id;
  }
  return "";
}

const std::vector<std::string>& MachineIdPaths() {
  static const std::vector<std::string> kPaths = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  return kPaths;
}

namespace {
uint32_t ReadHex(const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return 0;
  // Base 16 accepts an optional "0x" prefix. Text without hex digits gives 0, the same as an
  // unreadable file.
  return uint32_t(std::strtoul(text->c_str(), nullptr, 16));
}
}  // namespace

PciIds GraphicsCardIds() {
  PciIds ids;
  DIR* dir = opendir("/sys/class/drm");
  if (dir == nullptr) return ids;
  std::string card;
  while (dirent* e = readdir(dir)) {
    // "card0", not the connectors "card0-HDMI-A-1".
    const std::string name = e->d_name;
    // readdir promises no order, so the smallest name is kept to make the choice repeatable. The
    // comparison is by bytes: "card10" sorts before "card2".
    if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos && (card.empty() || name < card)) card = name;
  }
  closedir(dir);
  if (card.empty()) return ids;
  const std::string base = "/sys/class/drm/" + card + "/device/";
  ids.vendor = ReadHex(base + "vendor");
  ids.device = ReadHex(base + "device");
  ids.subsystem = ReadHex(base + "subsystem_device");
  ids.revision = ReadHex(base + "revision");
  return ids;
}

std::string NormaliseUrlSlashes(const std::string& url) {
  std::string in = url;
  for (char& c : in)
    if (c == '\\') c = '/';
  std::string out;
  out.reserve(in.size() + 1);
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '/') {
      out += in[i++];
      continue;
    }
    size_t run = 0;
    while (i + run < in.size() && in[i + run] == '/') ++run;
    size_t keep = 1;
    if (run >= 2 && i > 0 && in[i - 1] == ':') {
      const bool file = i >= 5 && strncasecmp(in.c_str() + i - 5, "file:", 5) == 0;
      keep = file ? 3 : 2;
    }
    out.append(keep, '/');
    i += run;
  }
  return out;
}

std::string EncodeUrlArgument(const std::string& url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    // '%' is left as it is, so sequences that are already encoded are not encoded twice.
    if (c == ' ') out += "%20";
    else if (c == '"') out += "%22";
    else out += c;
  }
  return out;
}

bool OpenUrl(const std::string& url) {
  SpawnOptions options;
  options.search_path = true;
  Result<Process> child = Process::Spawn("xdg-open", {url}, options);
  if (!child.ok()) return false;
  // xdg-open hands the URL on and exits; one that keeps running has started something.
  const ChildWait w = child->WaitForExit(std::chrono::seconds(5));
  if (w.kind == ChildWait::kTimedOut) return true;
  return w.kind == ChildWait::kExited && w.exit.Exited() && w.exit.code == 0;
}

}  // namespace os
