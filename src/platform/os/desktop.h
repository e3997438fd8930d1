// What the desktop tells about the user and the machine, and handing a URL to the desktop's
// opener: the locale codes, a network link, the machine identifier, the graphics card's PCI ids.
//
// OpenUrl starts "xdg-open" from PATH with the URL as its single argument (posix_spawnp through
// Process, never a shell), so spaces, quotes, ";" or "$(...)" in a URL cannot change what runs.
//
// Threading: any thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty ("" when none is).
std::string UserLocale();
// "de_DE.UTF-8" gives "de" and "DE"; "C", "POSIX", "" give "" and "". Each code is cut to 15 bytes.
void LocaleCodes(const std::string& locale, std::string* language, std::string* region);

// True when an interface other than loopback is up and running with an IPv4 or IPv6 address.
bool NetworkConnected();

// The first non-empty identifier among the files (trailing white space cut); "" when none has one.
std::string ReadMachineId(const std::vector<std::string>& paths);
// /etc/machine-id, then /var/lib/dbus/machine-id.
const std::vector<std::string>& MachineIdPaths();

// PCI ids of the first graphics card under /sys/class/drm (all 0 when none is listed).
struct PciIds {
  uint32_t vendor = 0, device = 0, subsystem = 0, revision = 0;
};
PciIds GraphicsCardIds();

// Backslashes become '/', every run of slashes one slash, except the run after ':' which becomes
// two ("http:\\a\b" -> "http://a/b"), and three after a "file:" scheme, whose path starts with '/'.
std::string NormaliseUrlSlashes(const std::string& url);
// Spaces and double quotes percent-encoded, so the URL stays one argument for any opener.
std::string EncodeUrlArgument(const std::string& url);
// Runs "xdg-open <url>" and waits a while for it: true when it exited with 0 (or is still running
// after the wait); false when it cannot be started or exits otherwise.
bool OpenUrl(const std::string& url);

}  // namespace os
