// The one back-end over the device layer: standard controllers in slots 0-3, every other joystick
// (and controllers past the fourth) in slots 4-11 with a pad lent from the pool of 8.
#include <algorithm>
#include <cstring>

#include "core/log_console.h"
#include "input/gamepad/gamepad.h"
#include "input/input_state.h"
#include "platform/gamepad/gamepad_device.h"

namespace {

// Keeps a list of open devices and copies their state into CGamepad objects once per frame.
// Gamepad_Init creates the pads, fills the table and scans; later scans come from
// Gamepad_OnDeviceChange, or from Gamepad_Poll when it notices a difference, and pass lost devices
// to Drop and new ones to AddDevice. Gamepad_Poll then reads raw devices with PollRaw and standard
// ones with PollStandard. All of this shares the one Backend that B() returns, and no device is
// read before Gamepad_Init has run.
constexpr int32_t kStandardSlots = 4, kPoolSize = 8;
constexpr int32_t kStandardButtons = 16, kStandardAxes = 4;
constexpr int32_t kPoolButtons = 128, kPoolAxes = 40, kMaxHats = 16;

// The handle stays open until Drop or Gamepad_Quit closes it, while the pad is only borrowed from
// the pool. A null device marks a record that Rescan is about to erase.
struct OpenDevice {
  GamepadDevice* device = nullptr;
  int32_t instanceId = -1;
  int32_t standardSlot = -1;  // 0-3 for a standard controller
  CGamepad* pad = nullptr;    // null for a standard device (see standardSlot) or a raw one without a pad
  std::string name;
  int32_t buttons = 0, axes = 0, hats = 0;
  // Scratch for the raw and mapped values, sized once at discovery.
  std::vector<float> rawButtons, rawAxes, outButtons, outAxes;
  std::vector<int32_t> rawHats;
  // The raw inputs the pad's mapping leaves unused, listed for the mapping `unusedFor` names.
  uint64_t unusedFor = 0;  // the mapping's serial
  std::vector<int32_t> unusedButtons, unusedAxes;
};

// Pads are allocated in Gamepad_Init and deleted in Gamepad_Quit; freePads and OpenDevice::pad
// only point at pool entries. standardDevice repeats the handle of the matching devices record,
// and null there means the slot is free.
struct Backend {
  bool initialised = false;
  bool warned = false;
  GamepadInitOptions options;
  CGamepad* standard[kStandardSlots] = {};
  GamepadDevice* standardDevice[kStandardSlots] = {};
  uint32_t sentRumble[kStandardSlots] = {};  // the motor speeds last sent (low | high << 16)
  CGamepad* pool[kPoolSize] = {};
  std::vector<CGamepad*> freePads;  // taken from the back
  std::vector<OpenDevice> devices;  // discovery order
  // The device count at the last scan, compared by Gamepad_Poll to notice arrivals without
  // describing the devices each frame.
  int32_t knownCount = 0;
};

Backend& B() {
  // Process-wide: the devices stay connected; each start-up announces them again.
  static Backend b;
  return b;
}

const char* Description(GamepadDeviceType t) {
  switch (t) {
    case GamepadDeviceType::GameController: return "XInput STANDARD GAMEPAD";
    case GamepadDeviceType::Wheel: return "XInput WHEEL";
    case GamepadDeviceType::ArcadeStick: return "XInput ARCADE STICK";
    case GamepadDeviceType::FlightStick: return "XInput FLIGHT STICK";
    case GamepadDeviceType::DancePad: return "XInput DANCE PAD";
    case GamepadDeviceType::Guitar: return "XInput GUITAR";
    case GamepadDeviceType::DrumKit: return "XInput DRUM KIT";
    case GamepadDeviceType::ArcadePad: return "XInput ARCADE PAD";
    default: return "XInput device";
  }
}

// Two Nintendo controllers the raw range leaves alone.
bool Skipped(const GamepadDeviceInfo& info) {
  // Tested only on the raw path, so such a device can still take a free standard slot when it is
  // reported as a controller.
  return info.vendor == 0x057E && (info.product == 0x2009 || info.product == 0x200E);
}

// Maps -32768..32767 onto -1..1: -32768 gives 0 / 65535, so -1, and 32767 gives 65535 / 65535, so
// 1. A centred 0 comes out as about 0.000015, not exactly zero.
float StickValue(int32_t v) { return (float(v + 32768) / 65535.0f - 0.5f) * 2.0f; }
// SDL's vertical axes point down; the pads' point up.
int32_t Flip(int16_t v) { return v == -32768 ? 32767 : -int32_t(v); }

// Leaves a null handle behind, so the caller must erase the record. A lent pad returns to the back
// of the free list, so the slot lost last is the first one lent again.
void Drop(OpenDevice& d) {
  Backend& b = B();
  if (d.standardSlot >= 0) {
    CGamepad* pad = b.standard[d.standardSlot];
    pad->description.clear();
    pad->SetConnected(false);
    b.standardDevice[d.standardSlot] = nullptr;
  } else if (d.pad) {
    d.pad->SetConnected(false);
    d.pad->Reset();
    d.pad->description.clear();
    b.freePads.push_back(d.pad);
  }
  GamepadDevice_Close(d.device);
  d.device = nullptr;
}

// Opens a newly seen device as a standard controller or a raw joystick. When opening fails no
// record is kept, so the next scan takes the device for new and tries again.
void AddDevice(int32_t index, const GamepadDeviceInfo& info) {
  Backend& b = B();
  int32_t slot = -1;
  if (info.controller && b.options.standardPadsUsed) {
    for (int32_t s = 0; s < kStandardSlots && slot < 0; ++s)
      if (!b.standardDevice[s]) slot = s;
  }
  if (slot >= 0) {
    GamepadDevice* device = GamepadDevice_Open(index, true);
    if (!device) return;
    OpenDevice d;
    d.device = device;
    d.instanceId = info.instanceId;
    d.standardSlot = slot;
    d.name = info.name;
    b.standardDevice[slot] = device;
    // Speeds left by the slot's previous device must not count as sent to this one.
    b.sentRumble[slot] = 0;
    b.devices.push_back(std::move(d));
    CGamepad* pad = b.standard[slot];
    if (!pad->connected) {
      pad->SetConnected(true);
      pad->SetDescription(Description(info.type));
    }
    return;
  }
  // A controller the standard slots do not take is read raw like any other joystick.
  if (b.options.noDirectInput || (info.controller && !b.options.standardPadsUsed) || Skipped(info)) return;
  GamepadDevice* device = GamepadDevice_Open(index, false);
  if (!device) return;
  OpenDevice d;
  d.device = device;
  d.instanceId = info.instanceId;
  d.name = info.name;
  GamepadDevice_RawCounts(device, &d.buttons, &d.axes, &d.hats);
  // These limits bound the arrays below and the loops in PollRaw: a device reporting 200 buttons
  // is read as 128.
  d.buttons = std::min(d.buttons, kPoolButtons);
  d.axes = std::min(d.axes, kPoolAxes);
  d.hats = std::min(d.hats, kMaxHats);
  d.rawButtons.assign(size_t(d.buttons), 0.0f);
  d.rawAxes.assign(size_t(d.axes), 0.0f);
  d.rawHats.assign(size_t(d.hats), 0);
  d.outButtons.assign(size_t(28 + d.buttons), 0.0f);
  d.outAxes.assign(size_t(4 + d.axes), 0.0f);
  // With all 8 pads lent, the device stays listed without one and no slot shows it. Pads are lent
  // only here, so one freed later goes to a later arrival.
  if (!b.freePads.empty()) {
    d.pad = b.freePads.back();
    b.freePads.pop_back();
    // SetGUID comes first because it picks the mapping whose name the description uses. The pad is
    // not marked connected yet; PollRaw does that.
    d.pad->SetGUID(info.guid);
    d.pad->SetDescription(d.pad->mapping ? d.pad->mapping->name.c_str() : info.name);
  }
  b.devices.push_back(std::move(d));
}

void Rescan() {
  Backend& b = B();
  if (!b.initialised || !GamepadDevices_Started()) return;
  // Lost devices go first, so their slots and pads are free for arrivals found in the same scan.
  for (OpenDevice& d : b.devices)
    if (!GamepadDevice_Attached(d.device)) Drop(d);
  b.devices.erase(std::remove_if(b.devices.begin(), b.devices.end(), [](const OpenDevice& d) { return !d.device; }),
                  b.devices.end());
  const int32_t count = GamepadDevices_Count();
  for (int32_t i = 0; i < count; ++i) {
    GamepadDeviceInfo info;
    if (!GamepadDevices_Describe(i, &info)) continue;
    // An index can name another device after a change, so open devices are recognised by instance
    // id.
    const bool known = std::any_of(b.devices.begin(), b.devices.end(),
                                   [&](const OpenDevice& d) { return d.instanceId == info.instanceId; });
    if (!known) AddDevice(i, info);
  }
  b.knownCount = count;
}

void PollRaw(OpenDevice& d) {
  GamepadDevice* dev = d.device;
  for (int32_t i = 0; i < d.buttons; ++i) d.rawButtons[size_t(i)] = GamepadDevice_RawButton(dev, i) ? 1.0f : 0.0f;
  // -32768 / 32767 falls slightly below -1, hence the lower clamp.
  for (int32_t i = 0; i < d.axes; ++i)
    d.rawAxes[size_t(i)] = std::max(-1.0f, float(GamepadDevice_RawAxis(dev, i)) * (1.0f / 32767.0f));
  for (int32_t i = 0; i < d.hats; ++i) d.rawHats[size_t(i)] = GamepadDevice_RawHat(dev, i);
  CGamepad* pad = d.pad;
  if (!pad) return;
  if (pad->mapping) {
    // The lists depend only on the mapping and the device's fixed counts, so they are rebuilt just
    // when the mapping changes. Serials are compared because a new mapping may be allocated at the
    // address of a freed one.
    if (d.unusedFor != pad->mapping->serial) {
      d.unusedFor = pad->mapping->serial;
      Gamepad_UnusedInputs(pad->mapping, d.buttons, d.axes, &d.unusedButtons, &d.unusedAxes);
    }
    Gamepad_ApplyMappingWith(pad, pad->mapping, d.rawAxes.data(), d.axes, d.rawButtons.data(), d.buttons,
                             d.rawHats.data(), d.hats, d.unusedButtons.data(), int32_t(d.unusedButtons.size()),
                             d.unusedAxes.data(), int32_t(d.unusedAxes.size()), d.outButtons.data(),
                             d.outAxes.data());
  } else {
    // Update takes no lengths, so the pad's counts must match the raw arrays before it runs.
    pad->SetCounts(d.buttons, d.axes, d.hats);
    pad->Update(d.rawButtons.data(), d.rawAxes.data(), d.rawHats.data());
  }
  // Done last, so the pad already holds this poll's values when the discovery event is posted.
  if (!pad->connected) pad->SetConnected(true);
}

void PollStandard(int32_t slot) {
  Backend& b = B();
  CGamepad* pad = b.standard[slot];
  GamepadStandardState s;
  // After a failed read the device keeps its slot until a scan drops it; Gamepad_Poll passes over
  // the disconnected pad meanwhile.
  if (!GamepadDevice_ReadStandard(b.standardDevice[slot], &s)) {
    pad->description.clear();
    pad->SetConnected(false);
    return;
  }
  float buttons[kStandardButtons];
  for (int32_t i = 0; i < kStandardButtons; ++i) buttons[i] = (s.buttons >> i) & 1u ? 1.0f : 0.0f;
  // The triggers replace entries 10 and 11 of the bit-derived buttons with analogue values: 16383
  // gives about 0.5.
  buttons[10] = float(s.leftTrigger) / 32767.0f;
  buttons[11] = float(s.rightTrigger) / 32767.0f;
  // Flip turns -32768 into 32767, since a plain negation would give 32768 and push StickValue just
  // above 1.
  const float axes[kStandardAxes] = {StickValue(s.leftX), StickValue(Flip(s.leftY)), StickValue(s.rightX),
                                     StickValue(Flip(s.rightY))};
  pad->Update(buttons, axes);
  // Sent every poll (SDL lets an effect run out) unless the motors are and were still.
  const uint16_t low = uint16_t(pad->leftVibration * 65535.0f), high = uint16_t(pad->rightVibration * 65535.0f);
  // Left 0.5 gives 32767 and right 1.0 gives 65535, packed as 0xFFFF7FFF. When both fall to 0 the
  // stored value is still non-zero for one poll, so the stop is sent once.
  const uint32_t speeds = low | uint32_t(high) << 16;
  if (speeds != 0 || b.sentRumble[slot] != 0) GamepadDevice_Rumble(b.standardDevice[slot], low, high);
  b.sentRumble[slot] = speeds;
}

}  // namespace

// Calling it while running first tears the old state down. The device layer has to start before
// the closing Rescan, which otherwise returns at once and leaves a table of unconnected pads.
void Gamepad_Init(const GamepadInitOptions& options) {
  Backend& b = B();
  if (b.initialised) Gamepad_Quit();
  b.options = options;
  b.warned = false;
  GamepadDevices_Start();
  Gamepad_SetCount(options.noDirectInput ? kStandardSlots : kStandardSlots + kPoolSize);
  for (CGamepad*& pad : b.standard) pad = new CGamepad(kStandardButtons, kStandardAxes);
  // The pads exist either way; the first pop gives the pad of slot 4.
  for (int32_t p = 0; p < kPoolSize; ++p) b.pool[p] = new CGamepad(kPoolButtons, kPoolAxes);
  b.freePads.clear();
  if (!options.noDirectInput)
    for (int32_t p = kPoolSize - 1; p >= 0; --p) b.freePads.push_back(b.pool[p]);
  b.initialised = true;
  // The table is filled before any event names a slot.
  for (int32_t s = 0; s < Gamepad_Count(); ++s)
    Gamepad_SetSlot(s, s < kStandardSlots ? b.standard[s] : b.pool[s - kStandardSlots]);
  Rescan();
}

// Closes handles directly instead of through Drop, as the pads are deleted next and need no reset
// or return to the free list. A second call does nothing.
void Gamepad_Quit() {
  Backend& b = B();
  if (!b.initialised) return;
  for (OpenDevice& d : b.devices) GamepadDevice_Close(d.device);
  b.devices.clear();
  for (CGamepad*& pad : b.standard) delete pad, pad = nullptr;
  for (CGamepad*& pad : b.pool) delete pad, pad = nullptr;
  for (GamepadDevice*& d : b.standardDevice) d = nullptr;
  b.freePads.clear();
  Gamepad_SetCount(0);
  b.initialised = false;
  GamepadDevices_Stop();
}

void Gamepad_OnDeviceChange() { Rescan(); }

void Gamepad_Poll() {
  Backend& b = B();
  if (!b.initialised || !GamepadDevices_Started()) return;
  // The count alone would miss one device leaving while another arrives, so each open device is
  // tested too.
  bool changed = GamepadDevices_Count() != b.knownCount;
  for (const OpenDevice& d : b.devices) changed = changed || !GamepadDevice_Attached(d.device);
  if (changed) Rescan();
  if (!b.options.noDirectInput)
    for (OpenDevice& d : b.devices)
      if (d.standardSlot < 0) PollRaw(d);
  if (!b.options.standardPadsUsed) return;
  // Standard pads keep their last values while the game is in the background.
  const InputHooks& hooks = IO_Hooks();
  // Raw devices were already read above, so losing focus holds back only the standard pads. A
  // missing hook counts as having focus.
  if (hooks.hasFocus && !hooks.hasFocus()) return;
  for (int32_t s = 0; s < kStandardSlots; ++s)
    if (b.standardDevice[s] && b.standard[s]->connected) PollStandard(s);
}

bool Gamepad_IsSupported() { return GamepadDevices_Started(); }

void Gamepad_WarnUnsupported() {
  Backend& b = B();
  // Gamepad_Init clears the flag, so the notice can appear once per start-up.
  if (GamepadDevices_Started() || b.warned) return;
  b.warned = true;
  DebugOutputConsole()->Output("!!!!! %s not found. Gamepad support disabled\n", "SDL2 game controller support");
}

// The number indexes the discovery-ordered list, so when the first device leaves, the second
// becomes joystick 0. On false the output is left untouched.
bool Gamepad_ReadLegacyJoystick(int32_t which, LegacyJoystick* out) {
  Backend& b = B();
  if (!b.initialised || which < 0 || size_t(which) >= b.devices.size()) return false;
  GamepadDevice* dev = b.devices[size_t(which)].device;
  if (!GamepadDevice_Attached(dev)) return false;
  // Shifts the signed range up: -32768 becomes 0, a centred 0 becomes 32768 and 32767 becomes
  // 65535.
  out->x = int32_t(GamepadDevice_RawAxis(dev, 0)) + 32768;
  out->y = int32_t(GamepadDevice_RawAxis(dev, 1)) + 32768;
  out->buttons = 0;
  for (int32_t i = 0; i < 8; ++i)
    if (GamepadDevice_RawButton(dev, i)) out->buttons |= 1u << i;
  return true;
}
