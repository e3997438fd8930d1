// Gamepads: the pad table and its pads, the control-code translation, the mapping database and
// the back-end over the platform's device layer.
//
// Slots 0-3 are standard controllers (16 buttons in the XInput bit order, 4 stick axes, no GUID
// or mapping); slots 4-11 are lent from a pool of 8 pads to other joysticks (and to controllers
// past the fourth), read raw or through the mapping of their GUID. A slot's pad object lives from
// Gamepad_Init to Gamepad_Quit; connection changes only switch its connected flag and post the
// "gamepad discovered" / "gamepad lost" system events. Pressed and released compare with the
// values of the previous update, so each change shows for exactly one frame.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GamepadMapping;
struct RValue;

class CGamepad {
 public:
  CGamepad(int32_t buttons, int32_t axes);
  ~CGamepad();
  CGamepad(const CGamepad&) = delete;
  CGamepad& operator=(const CGamepad&) = delete;

  // Counts that differ get new arrays (their contents are not cleared).
  void SetCounts(int32_t buttons, int32_t axes);
  void SetCounts(int32_t buttons, int32_t axes, int32_t hats);
  // Zeroes every value, current and previous.
  void Reset();
  // Previous <- current, then current <- the new values where given.
  void Update(const float* buttons, const float* axes, const int32_t* hats = nullptr);
  // A change posts the system event; leaving the connected state resets the values.
  void SetConnected(bool connected);
  void SetDescription(const char* text);  // at most 511 bytes kept
  // Stores the GUID text (lower-cased) and takes the database's mapping for it (or none).
  void SetGUID(const char* guidText);
  // Replaces the mapping by a parse of `text` owned by the pad (none when it does not parse).
  void SetMapping(const char* text);
  void RemoveMapping();

  bool ButtonCheck(int32_t code) const;
  bool ButtonPressed(int32_t code) const;
  bool ButtonReleased(int32_t code) const;
  float ButtonValue(int32_t code) const;
  float AxisValue(int32_t code) const;
  // Pads of this platform declare no options: the key is never found.
  bool SetOption(const char* key, const RValue* value);
  bool FindOption(const char* key) const;

  bool connected = false;
  int32_t buttonCount = 0, axisCount = 0, hatCount = 0;
  std::vector<float> prevButtons, buttons, axes, prevAxes;
  std::vector<int32_t> hats, prevHats;
  GamepadMapping* mapping = nullptr;  // owned unless it is a database record
  std::string guid;                   // "" when none
  float buttonThreshold = 0.5f;
  float axisDeadZone = 0.0f;
  float leftVibration = 0.0f, rightVibration = 0.0f;
  std::string description;

 private:
  float CodeValue(int32_t code, bool previous) const;
};

// --- the pad table -------------------------------------------------------------------------------
int32_t Gamepad_Count();
CGamepad* Gamepad_Get(int32_t slot);  // null outside the table
// Prints "Attempting to set gamepadcount to %d\n"; new slots are empty.
void Gamepad_SetCount(int32_t n);
// The back-end puts its pads into the table; the table never owns them.
void Gamepad_SetSlot(int32_t slot, CGamepad* pad);
int32_t Gamepad_SlotOf(const CGamepad* pad);  // -1 when not in the table
void Gamepad_LoseAll();
// Posts "gamepad discovered" for every connected pad, in slot order (a restart).
void Gamepad_AnnounceAll();
// Control codes (32769 and up) to the slot's own button or axis code.
int32_t Gamepad_MapButton(int32_t slot, int32_t code);
int32_t Gamepad_MapAxis(int32_t slot, int32_t code);
// Posts Other 75 {"event_type": type, "pad_index": slot}.
void Gamepad_PostEvent(const char* type, int32_t slot);

// --- mapping database ----------------------------------------------------------------------------
enum GamepadSourceKind : int32_t { kMapNone = 0, kMapAxis = 1, kMapButton = 2, kMapHat = 3 };
enum : uint32_t { kMapPositive = 1, kMapNegative = 2, kMapInverted = 4 };
inline constexpr int32_t kMappingSlots = 40;
struct GamepadMappingEntry {
  int32_t kind = kMapNone;
  int32_t index = -1;
  int32_t hatMask = -1;
  uint32_t flags = 0;
};
enum : int32_t { kPlatformWindows = 0, kPlatformMac = 1, kPlatformAndroid = 4, kPlatformLinux = 6 };
uint64_t GamepadMapping_NextSerial();
struct GamepadMapping {
  GamepadMapping* next = nullptr;
  uint64_t serial = GamepadMapping_NextSerial();  // tells records apart, whatever their address
  std::string guid, name;
  int32_t platform = kPlatformLinux;  // a line without "platform:" is this platform's
  bool databaseOwned = false;
  GamepadMappingEntry entries[kMappingSlots];
};
// Null when the text has fewer than two commas.
GamepadMapping* GamepadMapping_Parse(const char* text, size_t length);
GamepadMapping* GamepadMapping_Parse(const char* text);
// Lines split at CR / LF, "#" comments skipped, each added; answers the number added.
int32_t GamepadMapping_AddText(const char* text, size_t length);
bool GamepadMapping_AddString(const char* text);
// The save area's file first, else the program folder's; 0 when neither exists.
int32_t GamepadMapping_AddFile(const char* name);
// Newest first: the first record for this platform whose GUID equals `guid` ignoring case.
GamepadMapping* GamepadMapping_Find(const char* guid);
std::string GamepadMapping_ToString(const GamepadMapping* mapping);
GamepadMapping* GamepadMapping_Head();
// Frees every record (pads drop the ones they point at).
void GamepadMapping_Clear();
// The database at start: SDL's own list, "gamecontrollerdb.txt", SDL_GAMECONTROLLERCONFIG.
void GamepadMapping_LoadDefaults();
void GamepadMapping_MarkUsedAxes(const GamepadMapping* mapping, bool* used, int32_t count);
void GamepadMapping_MarkUsedButtons(const GamepadMapping* mapping, bool* used, int32_t count);
float getMappedPadValueForMappingInput(const GamepadMapping* mapping, int32_t slot, const float* axes,
                                       int32_t axisCount, const float* buttons, int32_t buttonCount,
                                       const int32_t* hats, int32_t hatCount);
// Computes the mapped values (28 standard buttons then the unused raw ones; 4 sticks then the
// unused raw axes) into the pad and updates it. The output arrays are scratch of at least
// 28 + buttonCount and 4 + axisCount entries.
void Gamepad_ApplyMapping(CGamepad* pad, const GamepadMapping* mapping, const float* axes, int32_t axisCount,
                          const float* buttons, int32_t buttonCount, const int32_t* hats, int32_t hatCount,
                          float* outButtons, float* outAxes);

// The same with the raw inputs the mapping leaves unused listed beforehand (Gamepad_UnusedInputs),
// as a poll does once per device and mapping.
void Gamepad_UnusedInputs(const GamepadMapping* mapping, int32_t buttonCount, int32_t axisCount,
                          std::vector<int32_t>* unusedButtons, std::vector<int32_t>* unusedAxes);
void Gamepad_ApplyMappingWith(CGamepad* pad, const GamepadMapping* mapping, const float* axes, int32_t axisCount,
                              const float* buttons, int32_t buttonCount, const int32_t* hats, int32_t hatCount,
                              const int32_t* unusedButtons, int32_t unusedButtonCount, const int32_t* unusedAxes,
                              int32_t unusedAxisCount, float* outButtons, float* outAxes);

// --- back-end --------------------------------------------------------------------------------------
struct GamepadInitOptions {
  bool noDirectInput = false;  // "-nodirectinput": slots 0-3 only
  bool standardPadsUsed = true;  // the game's code uses the gamepad family
};
// Builds the table (12 slots, or 4) and discovers the attached devices.
void Gamepad_Init(const GamepadInitOptions& options);
void Gamepad_Quit();
// Once per frame from the input pass.
void Gamepad_Poll();
// A device came or went.
void Gamepad_OnDeviceChange();
// Whether the device layer started; the first gamepad built-in that reads pads warns once if not.
bool Gamepad_IsSupported();
void Gamepad_WarnUnsupported();
// The two legacy joysticks (0, 1): the first two devices, axes 0..65535, buttons as a mask.
struct LegacyJoystick {
  int32_t x = 32768, y = 32768;
  uint32_t buttons = 0;
};
bool Gamepad_ReadLegacyJoystick(int32_t which, LegacyJoystick* out);

// --- built-ins -------------------------------------------------------------------------------------
// The "Gamepad.." group's 30 built-ins, then the mapping database's defaults.
void Gamepad_RegisterBuiltins();
