// The pad record, the pad table, control codes and connection events.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "core/log_console.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "input/gamepad/gamepad.h"

namespace {

std::vector<CGamepad*>& Table() {
  // Process-wide, like the devices it stands for; Gamepad_Quit empties the count.
  static std::vector<CGamepad*> table;
  return table;
}

// Flag bits above the input's number. kAxisCode means "the other sort of input": an axis in
// CodeValue, but a button in AxisValue.
constexpr int32_t kAxisCode = 0x1000, kNegativeHalf = 0x2000, kIgnoredBit = 0x4000, kInvert = 0x8000;
constexpr int32_t kFirstControl = 32769;

// The standard pad's button bit for 32769..32784.
constexpr int32_t kStandardButtons[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};

}  // namespace

CGamepad::CGamepad(int32_t buttonCountIn, int32_t axisCountIn) {
  SetCounts(buttonCountIn, axisCountIn, 0);
  Reset();
}

CGamepad::~CGamepad() { RemoveMapping(); }

void CGamepad::SetCounts(int32_t b, int32_t a) { SetCounts(b, a, hatCount); }

// Keeps each count equal to the length of its current and previous arrays, which CodeValue relies
// on when it checks one bound for both. Resizing keeps the values that still fit and adds zeros.
void CGamepad::SetCounts(int32_t b, int32_t a, int32_t h) {
  b = std::max(b, 0), a = std::max(a, 0), h = std::max(h, 0);
  if (b != buttonCount || buttons.size() != size_t(b)) {
    buttonCount = b;
    buttons.resize(size_t(b));
    prevButtons.resize(size_t(b));
  }
  if (a != axisCount || axes.size() != size_t(a)) {
    axisCount = a;
    axes.resize(size_t(a));
    prevAxes.resize(size_t(a));
  }
  if (h != hatCount || hats.size() != size_t(h)) {
    hatCount = h;
    hats.resize(size_t(h));
    prevHats.resize(size_t(h));
  }
}

void CGamepad::Reset() {
  std::fill(buttons.begin(), buttons.end(), 0.0f);
  std::fill(prevButtons.begin(), prevButtons.end(), 0.0f);
  std::fill(axes.begin(), axes.end(), 0.0f);
  std::fill(prevAxes.begin(), prevAxes.end(), 0.0f);
  std::fill(hats.begin(), hats.end(), 0);
  std::fill(prevHats.begin(), prevHats.end(), 0);
}

// A null array leaves its values as they are but still copies them to the previous ones, so a
// press or release is reported for one update only. Other arrays must hold as many values as the
// pad's counts.
void CGamepad::Update(const float* newButtons, const float* newAxes, const int32_t* newHats) {
  prevButtons = buttons;
  prevAxes = axes;
  prevHats = hats;
  if (newButtons) std::copy(newButtons, newButtons + buttonCount, buttons.begin());
  if (newAxes) std::copy(newAxes, newAxes + axisCount, axes.begin());
  if (newHats) std::copy(newHats, newHats + hatCount, hats.begin());
}

// An event is posted on a change alone. The reset also clears the previous values, so losing a pad
// with a button held gives no release.
void CGamepad::SetConnected(bool flag) {
  if (flag != connected) {
    connected = flag;
    Gamepad_PostEvent(flag ? "gamepad discovered" : "gamepad lost", Gamepad_SlotOf(this));
  }
  if (!connected) Reset();
}

void CGamepad::SetDescription(const char* text) {
  if (!text) return;
  description.assign(text, strnlen(text, 511));
}

// Deletes a mapping the pad owns, then borrows one from the database or ends up with none.
// SetMapping, in contrast, gives the pad a mapping of its own.
void CGamepad::SetGUID(const char* guidText) {
  if (mapping && !mapping->databaseOwned) delete mapping;
  mapping = nullptr;
  guid = guidText ? guidText : "";
  for (char& c : guid) c = char(std::tolower(static_cast<unsigned char>(c)));
  mapping = GamepadMapping_Find(guid.c_str());
  if (!mapping) DebugOutputConsole()->Output("No gamepad mapping found for GUID %s\n", guid.c_str());
}

void CGamepad::SetMapping(const char* text) {
  RemoveMapping();
  if (text) mapping = GamepadMapping_Parse(text);
}

void CGamepad::RemoveMapping() {
  if (mapping && !mapping->databaseOwned) delete mapping;
  mapping = nullptr;
}

float CGamepad::CodeValue(int32_t code, bool previous) const {
  if (code < 0) return 0.0f;
  if (!(code & kAxisCode)) {
    if (code >= buttonCount) return 0.0f;
    return previous ? prevButtons[size_t(code)] : buttons[size_t(code)];
  }
  code &= ~(kAxisCode | kIgnoredBit);
  const bool negative = (code & kNegativeHalf) != 0;
  code &= ~kNegativeHalf;
  if (code >= axisCount) return 0.0f;
  const float v = previous ? prevAxes[size_t(code)] : axes[size_t(code)];
  // The negative half reads as a positive amount: with a dead zone of 0.2, -0.8 gives 0.8 and -0.1
  // gives 0.
  if (negative) return v < -axisDeadZone ? std::fabs(v) : 0.0f;
  return v <= -axisDeadZone ? 0.0f : v;
}

bool CGamepad::ButtonCheck(int32_t code) const { return CodeValue(code, false) >= buttonThreshold; }
bool CGamepad::ButtonPressed(int32_t code) const {
  return CodeValue(code, false) >= buttonThreshold && CodeValue(code, true) < buttonThreshold;
}
bool CGamepad::ButtonReleased(int32_t code) const {
  return CodeValue(code, true) >= buttonThreshold && CodeValue(code, false) < buttonThreshold;
}
float CGamepad::ButtonValue(int32_t code) const { return CodeValue(code, false); }

float CGamepad::AxisValue(int32_t code) const {
  if (code < 0) return 0.0f;
  if (code & kAxisCode) {
    code &= ~kAxisCode;
    return code < buttonCount ? buttons[size_t(code)] : 0.0f;
  }
  float sign = 1.0f;
  if (code & kInvert) code &= ~kInvert, sign = -1.0f;
  if (code >= axisCount) return 0.0f;
  const float v = axes[size_t(code)], d = axisDeadZone;
  float r = v;
  if (d > 0) {
    if (std::fabs(v) < d) {
      r = 0;
    } else if (d < 1) {
      // Rescales what lies beyond the dead zone so the value starts from 0 at its edge: 0.6 with a
      // dead zone of 0.2 gives 0.4 / 0.8 = 0.5. The d < 1 test keeps the divisor above zero.
      r = std::copysign((std::fabs(v) - d) / (1 - d), v);
    } else {
      r = std::copysign(1.0f, v);
    }
  }
  return r * sign;
}

bool CGamepad::SetOption(const char*, const RValue*) { return false; }
bool CGamepad::FindOption(const char*) const { return false; }

int32_t Gamepad_Count() { return int32_t(Table().size()); }

CGamepad* Gamepad_Get(int32_t slot) {
  return slot >= 0 && slot < Gamepad_Count() ? Table()[size_t(slot)] : nullptr;
}

// New slots start out null. Shrinking drops the pointers without deleting the pads.
void Gamepad_SetCount(int32_t n) {
  DebugOutputConsole()->Output("Attempting to set gamepadcount to %d\n", n);
  if (n < 0) n = 0;
  Table().resize(size_t(n), nullptr);
}

void Gamepad_SetSlot(int32_t slot, CGamepad* pad) {
  if (slot >= 0 && slot < Gamepad_Count()) Table()[size_t(slot)] = pad;
}

int32_t Gamepad_SlotOf(const CGamepad* pad) {
  const auto& t = Table();
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == pad) return int32_t(i);
  return -1;
}

void Gamepad_PostEvent(const char* type, int32_t slot) {
  const DsMapInit pairs[] = {{"event_type", 0.0, type}, {"pad_index", double(slot), nullptr}};
  Async_PostEvent(CreateDsMap(2, pairs), 75);
}

void Gamepad_LoseAll() {
  for (CGamepad* pad : Table())
    if (pad) pad->SetConnected(false);
}

// Posts directly, because SetConnected stays silent for a pad whose flag does not change.
void Gamepad_AnnounceAll() {
  const auto& t = Table();
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] && t[i]->connected) Gamepad_PostEvent("gamepad discovered", int32_t(i));
}

// Codes below 32768 are raw numbers and pass through. In slots 0 to 3, 32769 becomes 12 and
// unknown codes give -1. In other slots, 32769 becomes 0 and 32799 becomes 16, which covers the 28
// mapped outputs of Gamepad_ApplyMappingWith, and unknown codes come back unchanged.
int32_t Gamepad_MapButton(int32_t slot, int32_t code) {
  if (code < 32768) return code;
  if (slot >= 0 && slot < 4) {
    return code >= kFirstControl && code <= 32784 ? kStandardButtons[code - kFirstControl] : -1;
  }
  if (code >= kFirstControl && code <= 32784) return code - kFirstControl;
  if (code >= 32799 && code <= 32810) return code - 32799 + 16;
  return code;
}

// The invert flag travels inside the returned number for AxisValue to take off: 32786 in slot 0
// gives axis 1 with its sign turned. Other slots get plain axis numbers.
int32_t Gamepad_MapAxis(int32_t slot, int32_t code) {
  if (code < 32768) return code;
  const bool known = code >= 32785 && code <= 32788;
  if (slot >= 0 && slot < 4) {
    // Vertical sticks read inverted, so that down is positive.
    static constexpr int32_t kStandardAxes[4] = {0, kInvert | 1, 2, kInvert | 3};
    return known ? kStandardAxes[code - 32785] : -1;
  }
  return known ? code - 32785 : code;
}
