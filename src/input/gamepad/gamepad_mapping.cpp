// The mapping database: the controller-mapping text format, the records and the mapped values.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "input/gamepad/gamepad.h"
#include "platform/gamepad/gamepad_device.h"

namespace {

// A key's position here is its slot number, the index into a mapping's entries. FullStick,
// NegativeHalf, kButtonSlots and kAxisSlots hold these numbers as literals, so a key that moves
// must be changed there too: "leftx" is 16, "+leftx" 17, "-leftx" 18. Keys stay lower case,
// because SlotOfKey compares a lowered first character with them.
constexpr const char* kMappingSlotKeys[kMappingSlots] = {
    "a",      "b",       "x",       "y",        "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide",  "start",   "leftstick", "rightstick", "dpup",     "dpdown",        "dpleft",      "dpright",
    "leftx",  "+leftx",  "-leftx",  "lefty",    "+lefty",       "-lefty",        "rightx",      "+rightx",
    "-rightx", "righty", "+righty", "-righty",  "back",         "misc1",         "misc2",       "misc3",
    "misc4",  "paddle1", "paddle2", "paddle3",  "paddle4",      "touchpad",      "misc5",       "misc6",
};

using std::string_view;

GamepadMapping*& Head() {
  // Cleared and filled with the defaults by the registration every start-up runs.
  static GamepadMapping* head = nullptr;
  return head;
}

// Views carry no terminating NUL, so the lengths must agree before strncasecmp reads a.size()
// characters of both.
bool EqualNoCase(string_view a, string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int32_t SlotOfKey(string_view key) {
  static const auto kLengths = [] {
    std::array<uint8_t, kMappingSlots> lengths{};
    for (int32_t s = 0; s < kMappingSlots; ++s) lengths[size_t(s)] = uint8_t(std::strlen(kMappingSlotKeys[s]));
    return lengths;
  }();
  if (key.empty()) return -1;
  // The cast keeps bytes above 127 from reaching tolower as negative values. A '+' or '-' comes
  // back unchanged, so half-axis keys pass the same test.
  const char first = char(std::tolower(static_cast<unsigned char>(key[0])));
  for (int32_t s = 0; s < kMappingSlots; ++s)
    if (kLengths[size_t(s)] == key.size() && kMappingSlotKeys[s][0] == first &&
        strncasecmp(key.data(), kMappingSlotKeys[s], key.size()) == 0)
      return s;
  return -1;
}

// A decimal index of 0 to 65535 at the front of `s`, taken off it.
bool TakeIndex(string_view& s, int32_t* out) {
  size_t i = 0;
  uint32_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Adding stops once v has passed 65535, so a long run of digits cannot overflow it: 655359 is
    // the largest value it can reach. "70000" ends as 70000 and is refused below.
    if (v <= 65535) v = v * 10 + uint32_t(s[i] - '0');
    ++i;
  }
  if (i == 0 || v > 65535) return false;
  s.remove_prefix(i);
  *out = int32_t(v);
  return true;
}

// Reads an optional sign, a kind letter and its numbers: "-a2" is the negative half of axis 2,
// "b3" button 3, "h0.4" hat 0 with mask 4. The result is built in `r` and copied out last, so a
// refused value leaves `*e` as it was. Text after a complete value is ignored.
bool ParseValue(string_view value, GamepadMappingEntry* e) {
  GamepadMappingEntry r;
  if (!value.empty() && value[0] == '+') r.flags |= kMapPositive, value.remove_prefix(1);
  else if (!value.empty() && value[0] == '-') r.flags |= kMapNegative, value.remove_prefix(1);
  if (value.empty()) return false;
  const char kind = value[0];
  value.remove_prefix(1);
  if (kind == 'a') {
    if (!TakeIndex(value, &r.index)) return false;
    if (!value.empty() && value[0] == '~') r.flags |= kMapInverted;
    r.kind = kMapAxis;
  } else if (kind == 'b') {
    if (!TakeIndex(value, &r.index)) return false;
    r.kind = kMapButton;
  } else if (kind == 'h') {
    // The empty test must come before value[0], since the index may have used up the text. A hat
    // without its mask is refused.
    if (!TakeIndex(value, &r.index) || value.empty() || value[0] != '.') return false;
    value.remove_prefix(1);
    if (!TakeIndex(value, &r.hatMask)) return false;
    r.kind = kMapHat;
  } else {
    return false;
  }
  *e = r;
  return true;
}

// Names other than the three tested read as Windows, and PlatformName then writes them back as
// "Windows".
int32_t PlatformOf(string_view v) {
  if (EqualNoCase(v, "mac os x")) return kPlatformMac;
  if (EqualNoCase(v, "linux")) return kPlatformLinux;
  if (EqualNoCase(v, "android")) return kPlatformAndroid;
  return kPlatformWindows;  // "windows" and anything unknown
}

const char* PlatformName(int32_t p) {
  switch (p) {
    case kPlatformMac: return "Mac OS X";
    case kPlatformAndroid: return "android";
    case kPlatformLinux: return "linux";
    default: return "Windows";
  }
}

// Hands the record to the list, which deletes it in GamepadMapping_Clear; the flag tells pads not
// to. Adding at the front makes the newest record the first that GamepadMapping_Find meets.
void Push(GamepadMapping* m) {
  m->databaseOwned = true;
  m->next = Head();
  Head() = m;
}

bool FullStick(int32_t slot) { return slot == 16 || slot == 19 || slot == 22 || slot == 25; }
bool NegativeHalf(int32_t slot) { return slot == 18 || slot == 21 || slot == 24 || slot == 27; }

}  // namespace

uint64_t GamepadMapping_NextSerial() {
  // Serials only need to be unique; they go on across games.
  static uint64_t serial = 0;
  return ++serial;
}

GamepadMapping* GamepadMapping_Parse(const char* text) {
  return text ? GamepadMapping_Parse(text, std::strlen(text)) : nullptr;
}

// Reads "guid,name,key:value,..." into a new record that the caller owns. Null text or fewer than
// two commas gives null. Unknown keys are skipped, and for a repeated key the last non-empty value
// decides the slot.
GamepadMapping* GamepadMapping_Parse(const char* text, size_t length) {
  if (!text) return nullptr;
  string_view s(text, length);
  s = s.substr(0, s.find('\0'));
  const size_t c1 = s.find(',');
  if (c1 == string_view::npos) return nullptr;
  const size_t c2 = s.find(',', c1 + 1);
  if (c2 == string_view::npos) return nullptr;
  auto* m = new GamepadMapping;
  m->guid.assign(s.substr(0, c1));
  m->name.assign(s.substr(c1 + 1, c2 - c1 - 1));
  string_view rest = s.substr(c2 + 1);
  for (;;) {
    const size_t comma = rest.find(',');
    const string_view field = rest.substr(0, comma);
    const size_t colon = field.find(':');
    // A field without a colon ends the parse and keeps what was read so far. The empty field after
    // a trailing comma stops the loop this way.
    if (colon == string_view::npos) break;
    const string_view key = field.substr(0, colon), value = field.substr(colon + 1);
    if (EqualNoCase(key, "platform")) {
      m->platform = PlatformOf(value);
    } else if (!value.empty()) {
      const int32_t slot = SlotOfKey(key);
      if (slot >= 0 && !ParseValue(value, &m->entries[slot])) {
        DebugOutputConsole()->Output("Unable to parse gamepad mapping value - %.*s\n", int(value.size()),
                                     value.data());
        // An unreadable value leaves the slot unmapped, even if an earlier field had filled it.
        m->entries[slot] = GamepadMappingEntry{};
      }
    }
    if (comma == string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return m;
}

bool GamepadMapping_AddString(const char* text) {
  GamepadMapping* m = GamepadMapping_Parse(text);
  if (!m) {
    DebugOutputConsole()->Output("Unable to parse mapping string - %s\n", text ? text : "");
    return false;
  }
  Push(m);
  return true;
}

namespace {

// Each mapping of the text's lines, parsed, in order (CR / LF split, "#" comments skipped).
template <typename F>
void ForEachLine(const char* text, size_t length, F&& take) {
  // `take` becomes the owner of each record and must keep or delete it.
  size_t i = 0;
  while (i < length) {
    while (i < length && (text[i] == '\r' || text[i] == '\n')) ++i;
    size_t end = i;
    while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
    if (end > i && text[i] != '#') {
      // A line is read up to any NUL in it, as a C string would be.
      string_view line(text + i, end - i);
      line = line.substr(0, line.find('\0'));
      if (GamepadMapping* m = GamepadMapping_Parse(line.data(), line.size())) {
        take(m);
      } else {
        DebugOutputConsole()->Output("Unable to parse mapping string - %.*s\n", int(line.size()), line.data());
      }
    }
    i = end;
  }
}

}  // namespace

// Returns how many lines gave a mapping. Later lines land nearer the head, so they win over
// earlier ones with the same GUID.
int32_t GamepadMapping_AddText(const char* text, size_t length) {
  if (!text) return 0;
  int32_t added = 0;
  ForEachLine(text, length, [&](GamepadMapping* m) {
    Push(m);
    ++added;
  });
  return added;
}

// A save file hides a bundle file of the same name: the bundle is tried when the first read gives
// nothing.
int32_t GamepadMapping_AddFile(const char* name) {
  if (!name || !*name) return 0;
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadSaveFile(name, &size);
  if (!data) data = LoadSave_ReadBundleFile(name, &size);
  if (!data) return 0;
  const int32_t added = GamepadMapping_AddText(reinterpret_cast<const char*>(data), size);
  // The records hold their own copies of the GUID and name, so the buffer can go once the text is
  // parsed.
  MemoryManager::Free(data);
  return added;
}

// Considers Linux records alone. The list still owns the result, which is valid until
// GamepadMapping_Clear.
GamepadMapping* GamepadMapping_Find(const char* guid) {
  if (!guid) return nullptr;
  const string_view g(guid);
  for (GamepadMapping* m = Head(); m; m = m->next)
    if (m->platform == kPlatformLinux && EqualNoCase(m->guid, g)) return m;
  return nullptr;
}

GamepadMapping* GamepadMapping_Head() { return Head(); }

// Pads drop their pointers into the list before its records are deleted, or they would point at
// freed memory. A mapping that a pad owns itself stays.
void GamepadMapping_Clear() {
  for (int32_t s = 0; s < Gamepad_Count(); ++s)
    if (CGamepad* pad = Gamepad_Get(s); pad && pad->mapping && pad->mapping->databaseOwned) pad->mapping = nullptr;
  GamepadMapping* m = Head();
  Head() = nullptr;
  while (m) {
    GamepadMapping* next = m->next;
    delete m;
    m = next;
  }
}

// Loads three sources in rising priority: SDL's list, the file, then the environment variable.
// Each goes in front of the one before, so a line of the variable is found first. Nothing is
// cleared here: a second call without GamepadMapping_Clear would list the records twice.
void GamepadMapping_LoadDefaults() {
  GamepadDevices_Start();  // SDL's list exists once its controller support runs
  // SDL's own list is the same all through the process (the runner adds nothing to it): parsed at
  // the first start and copied at later ones, as the parse was most of a data file's header load.
  static const std::vector<GamepadMapping> parsed = [] {
    std::vector<GamepadMapping> list;
    const std::string builtin = GamepadDevices_BuiltinMappings();
    ForEachLine(builtin.data(), builtin.size(), [&](GamepadMapping* m) {
      list.push_back(*m);
      delete m;
    });
    return list;
  }();
  for (const GamepadMapping& m : parsed) {
    // The list needs heap copies of its own, since GamepadMapping_Clear deletes its records while
    // `parsed` stays for the next load.
    auto* copy = new GamepadMapping(m);
    // Copying brings the stored record's serial along, so each copy is given a new one.
    copy->serial = GamepadMapping_NextSerial();
    Push(copy);
  }
  GamepadMapping_AddFile("gamecontrollerdb.txt");
  // Every line of the variable counts, as SDL reads it.
  if (const char* env = std::getenv("SDL_GAMECONTROLLERCONFIG")) GamepadMapping_AddText(env, std::strlen(env));
}

// Writes the form that GamepadMapping_Parse reads, with fields such as "leftx:a0,". The closing
// comma is harmless there. Null gives an empty string.
std::string GamepadMapping_ToString(const GamepadMapping* m) {
  std::string s;
  if (!m) return s;
  s.reserve(m->guid.size() + m->name.size() + 400);
  s += m->guid;
  s += ',';
  s += m->name;
  s += ",platform:";
  s += PlatformName(m->platform);
  s += ',';
  for (int32_t slot = 0; slot < kMappingSlots; ++slot) {
    const GamepadMappingEntry& e = m->entries[slot];
    if (e.kind == kMapNone) continue;
    s += kMappingSlotKeys[slot];
    s += ':';
    if (e.kind == kMapAxis) {
      if (e.flags & kMapPositive) s += '+';
      else if (e.flags & kMapNegative) s += '-';
      s += 'a';
      s += std::to_string(e.index);
      if (e.flags & kMapInverted) s += '~';
    } else if (e.kind == kMapButton) {
      s += 'b';
      s += std::to_string(e.index);
    } else {
      s += 'h';
      s += std::to_string(e.index);
      s += '.';
      s += std::to_string(e.hatMask);
    }
    s += ',';
  }
  return s;
}

// `used` must hold `count` flags. The kind is tested because all kinds share the index field:
// button 2 must not mark axis 2. Axes the device lacks are passed over.
void GamepadMapping_MarkUsedAxes(const GamepadMapping* m, bool* used, int32_t count) {
  for (int32_t i = 0; i < count; ++i) used[i] = false;
  for (const GamepadMappingEntry& e : m->entries)
    if (e.kind == kMapAxis && e.index < count) used[e.index] = true;
}

void GamepadMapping_MarkUsedButtons(const GamepadMapping* m, bool* used, int32_t count) {
  for (int32_t i = 0; i < count; ++i) used[i] = false;
  for (const GamepadMappingEntry& e : m->entries)
    if (e.kind == kMapButton && e.index < count) used[e.index] = true;
}

namespace {

// The magnitude of one source; false when it is unmapped or its half of the axis does not hold.
inline bool SourceMagnitude(const GamepadMappingEntry& e, const float* axes, int32_t axisCount, const float* buttons,
                            int32_t buttonCount, const int32_t* hats, int32_t hatCount, float* magnitude) {
  // Buttons and hats report true even when not held, so a caller choosing between sources must
  // look at the magnitude too. An index past the device's count reads as 0.
  switch (e.kind) {
    case kMapButton:
      *magnitude = e.index < buttonCount ? buttons[e.index] : 0.0f;
      return true;
    case kMapHat:
      *magnitude = e.index < hatCount && (hats[e.index] & e.hatMask) ? 1.0f : 0.0f;
      return true;
    case kMapAxis: {
      const float r = e.index < axisCount ? axes[e.index] : 0.0f;
      // At rest, with r at 0, both halves hold. An r of -0.4 under kMapPositive writes -0.4 but
      // returns false, so the magnitude means nothing without the result.
      if (e.flags & kMapPositive) {
        *magnitude = r;
        return r >= 0;
      }
      if (e.flags & kMapNegative) {
        *magnitude = -r;
        return r <= 0;
      }
      *magnitude = (r + 1) / 2;
      return true;
    }
    default: return false;
  }
}

// A full stick axis: its positive half, then its negative half, then the whole axis.
inline float StickValue(const GamepadMapping* m, int32_t slot, const float* axes, int32_t axisCount,
                        const float* buttons, int32_t buttonCount, const int32_t* hats, int32_t hatCount) {
  const GamepadMappingEntry& plus = m->entries[slot + 1];
  const GamepadMappingEntry& minus = m->entries[slot + 2];
  float mag = 0;
  // A stick built from two half sources (buttons or hat directions) reads the one held.
  if (SourceMagnitude(plus, axes, axisCount, buttons, buttonCount, hats, hatCount, &mag) &&
      (plus.kind == kMapAxis || mag != 0))
    return mag;
  // Reached when the positive half is unmapped, on its other side, or a button or hat not held.
  // The zero test above is what lets a held "-leftx" button give -1.
  if (SourceMagnitude(minus, axes, axisCount, buttons, buttonCount, hats, hatCount, &mag) &&
      (minus.kind == kMapAxis || mag != 0))
    return -mag;
  // Undoes the 0 to 1 scaling of a whole axis: a raw 0.5 became 0.75, and -1 + 1.5 gives 0.5
  // again.
  if (SourceMagnitude(m->entries[slot], axes, axisCount, buttons, buttonCount, hats, hatCount, &mag))
    return -1 + 2 * mag;
  return 0.0f;
}

}  // namespace

// Whole-stick slots give a signed value and negative halves a negated magnitude. A null mapping or
// a slot outside the table gives 0.
float getMappedPadValueForMappingInput(const GamepadMapping* m, int32_t slot, const float* axes, int32_t axisCount,
                                       const float* buttons, int32_t buttonCount, const int32_t* hats,
                                       int32_t hatCount) {
  if (!m || slot < 0 || slot >= kMappingSlots) return 0.0f;
  if (FullStick(slot)) return StickValue(m, slot, axes, axisCount, buttons, buttonCount, hats, hatCount);
  float mag = 0;
  if (!SourceMagnitude(m->entries[slot], axes, axisCount, buttons, buttonCount, hats, hatCount, &mag)) return 0.0f;
  return NegativeHalf(slot) ? -mag : mag;
}

// Works out the unused inputs on each call. A caller that keeps those lists for the same mapping
// and counts can use Gamepad_ApplyMappingWith directly.
void Gamepad_ApplyMapping(CGamepad* pad, const GamepadMapping* m, const float* axes, int32_t axisCount,
                          const float* buttons, int32_t buttonCount, const int32_t* hats, int32_t hatCount,
                          float* outButtons, float* outAxes) {
  std::vector<int32_t> unusedButtons, unusedAxes;
  Gamepad_UnusedInputs(m, buttonCount, axisCount, &unusedButtons, &unusedAxes);
  Gamepad_ApplyMappingWith(pad, m, axes, axisCount, buttons, buttonCount, hats, hatCount, unusedButtons.data(),
                           int32_t(unusedButtons.size()), unusedAxes.data(), int32_t(unusedAxes.size()), outButtons,
                           outAxes);
}

void Gamepad_UnusedInputs(const GamepadMapping* m, int32_t buttonCount, int32_t axisCount,
                          std::vector<int32_t>* unusedButtons, std::vector<int32_t>* unusedAxes) {
  unusedButtons->clear();
  unusedAxes->clear();
  std::vector<bool> used(size_t(std::max(buttonCount, axisCount)));
  if (buttonCount > 0) {
    for (int32_t b = 0; b < buttonCount; ++b) used[size_t(b)] = false;
    for (const GamepadMappingEntry& e : m->entries)
      if (e.kind == kMapButton && e.index < buttonCount) used[size_t(e.index)] = true;
    for (int32_t b = 0; b < buttonCount; ++b)
      if (!used[size_t(b)]) unusedButtons->push_back(b);
  }
  if (axisCount > 0) {
    // The button pass left its marks in the shared flags, so they are cleared before the axis
    // pass.
    for (int32_t a = 0; a < axisCount; ++a) used[size_t(a)] = false;
    for (const GamepadMappingEntry& e : m->entries)
      if (e.kind == kMapAxis && e.index < axisCount) used[size_t(e.index)] = true;
    for (int32_t a = 0; a < axisCount; ++a)
      if (!used[size_t(a)]) unusedAxes->push_back(a);
  }
}

// outButtons needs room for 28 + unusedButtonCount values and outAxes for 4 + unusedAxisCount.
void Gamepad_ApplyMappingWith(CGamepad* pad, const GamepadMapping* m, const float* axes, int32_t axisCount,
                              const float* buttons, int32_t buttonCount, const int32_t* hats, int32_t hatCount,
                              const int32_t* unusedButtons, int32_t unusedButtonCount, const int32_t* unusedAxes,
                              int32_t unusedAxisCount, float* outButtons, float* outAxes) {
  // The position here is the output button and the value is the slot it reads: output 8 is slot
  // 28, "back", and output 16 is slot 8, "guide". The stick slots 16 to 27 are left out.
  static constexpr int32_t kButtonSlots[28] = {0,  1,  2,  3,  4,  5,  6,  7,  28, 9,  10, 11, 12, 13,
                                               14, 15, 8,  29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
  static constexpr int32_t kAxisSlots[4] = {16, 19, 22, 25};
  int32_t nb = 0, na = 0;
  for (int32_t slot : kButtonSlots) {
    float mag = 0;
    outButtons[nb++] =
        SourceMagnitude(m->entries[slot], axes, axisCount, buttons, buttonCount, hats, hatCount, &mag) ? mag : 0.0f;
  }
  for (int32_t slot : kAxisSlots)
    outAxes[na++] = StickValue(m, slot, axes, axisCount, buttons, buttonCount, hats, hatCount);
  // Raw inputs the mapping does not name follow in raw order.
  for (int32_t i = 0; i < unusedButtonCount; ++i) outButtons[nb++] = buttons[unusedButtons[i]];
  for (int32_t i = 0; i < unusedAxisCount; ++i) outAxes[na++] = axes[unusedAxes[i]];
  // The counts must come first, as CGamepad::Update copies as many values as they say: 31 buttons
  // when three are unused.
  pad->SetCounts(nb, na);
  pad->Update(outButtons, outAxes);
}
