// Game controllers and joysticks, on SDL2's joystick and game-controller subsystems.
//
// Devices are listed by index (0 .. GamepadDevices_Count() - 1, SDL's order, which changes as
// devices come and go) and named for life by an instance id. An opened device is read either as a
// standard controller (buttons in the XInput word layout, sticks and triggers) or raw (buttons,
// axes and hats as the device reports them). No display is needed: device events are taken in the
// background, and SDL's virtual joysticks count as devices like any other.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

struct GamepadDevice;  // an opened device

// SDL's joystick types, in our own numbering.
enum class GamepadDeviceType : int32_t {
  Unknown, GameController, Wheel, ArcadeStick, FlightStick, DancePad, Guitar, DrumKit, ArcadePad, Throttle
};

struct GamepadDeviceInfo {
  int32_t instanceId = -1;
  bool controller = false;  // SDL knows a controller mapping for it
  uint16_t vendor = 0, product = 0;
  GamepadDeviceType type = GamepadDeviceType::Unknown;
  char guid[33] = {};  // SDL's GUID text, 32 lower-case hexadecimal digits
  char name[128] = {};
};

// Starts the subsystems (idempotent); false when SDL's game-controller support cannot start.
bool GamepadDevices_Start();
void GamepadDevices_Stop();
bool GamepadDevices_Started();
// Brings SDL's device list and values up to date (the window's event pump also does this).
void GamepadDevices_Update();
int32_t GamepadDevices_Count();
bool GamepadDevices_Describe(int32_t index, GamepadDeviceInfo* info);
// SDL's own controller mappings for this platform, one per line.
std::string GamepadDevices_BuiltinMappings();

// Opens the device at `index`, as a standard controller or raw; null on failure.
GamepadDevice* GamepadDevice_Open(int32_t index, bool asController);
void GamepadDevice_Close(GamepadDevice* device);
bool GamepadDevice_Attached(const GamepadDevice* device);

// Bits of the standard button word: the XInput layout (10 and 11 unused).
enum : uint16_t {
  kPadDpadUp = 1u << 0, kPadDpadDown = 1u << 1, kPadDpadLeft = 1u << 2, kPadDpadRight = 1u << 3,
  kPadStart = 1u << 4, kPadBack = 1u << 5, kPadLeftStick = 1u << 6, kPadRightStick = 1u << 7,
  kPadLeftShoulder = 1u << 8, kPadRightShoulder = 1u << 9, kPadA = 1u << 12, kPadB = 1u << 13,
  kPadX = 1u << 14, kPadY = 1u << 15,
};
struct GamepadStandardState {
  uint16_t buttons = 0;
  int16_t leftTrigger = 0, rightTrigger = 0;  // 0 .. 32767
  int16_t leftX = 0, leftY = 0, rightX = 0, rightY = 0;  // SDL's sense: down is positive
};
// False when the device is not a controller or is gone.
bool GamepadDevice_ReadStandard(GamepadDevice* device, GamepadStandardState* state);

// Raw reads (a controller is read through its joystick). Hats are masks: 1 up, 2 right, 4 down,
// 8 left. Indices out of range read 0.
void GamepadDevice_RawCounts(const GamepadDevice* device, int32_t* buttons, int32_t* axes, int32_t* hats);
int16_t GamepadDevice_RawAxis(GamepadDevice* device, int32_t index);
bool GamepadDevice_RawButton(GamepadDevice* device, int32_t index);
uint8_t GamepadDevice_RawHat(GamepadDevice* device, int32_t index);

// Motor speeds; the effect lasts a second unless sent again.
bool GamepadDevice_Rumble(GamepadDevice* device, uint16_t low, uint16_t high);
