// The gamepad device layer on SDL2.
#include <SDL2/SDL.h>

#include <cstdio>

#include "platform/gamepad/gamepad_device.h"

// When opened as a controller, joystick is borrowed from controller and must not be closed by
// itself; when opened raw, the device owns joystick. GamepadDevice_Open hands out no device with a
// null joystick, so the other functions test only the device pointer before using it.
struct GamepadDevice {
  SDL_Joystick* joystick = nullptr;
  SDL_GameController* controller = nullptr;  // null when opened raw
};

namespace {

// Process-wide: the subsystem stays up for every game.
bool g_started = false;

// SDL_Quit elsewhere (the window layer's shutdown) ends the subsystem under us.
bool Up() { return g_started && SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0; }

// Translating value by value keeps the public numbering independent of SDL's; a type without a
// case becomes Unknown.
GamepadDeviceType TypeOf(SDL_JoystickType t) {
  switch (t) {
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER: return GamepadDeviceType::GameController;
    case SDL_JOYSTICK_TYPE_WHEEL: return GamepadDeviceType::Wheel;
    case SDL_JOYSTICK_TYPE_ARCADE_STICK: return GamepadDeviceType::ArcadeStick;
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK: return GamepadDeviceType::FlightStick;
    case SDL_JOYSTICK_TYPE_DANCE_PAD: return GamepadDeviceType::DancePad;
    case SDL_JOYSTICK_TYPE_GUITAR: return GamepadDeviceType::Guitar;
    case SDL_JOYSTICK_TYPE_DRUM_KIT: return GamepadDeviceType::DrumKit;
    case SDL_JOYSTICK_TYPE_ARCADE_PAD: return GamepadDeviceType::ArcadePad;
    case SDL_JOYSTICK_TYPE_THROTTLE: return GamepadDeviceType::Throttle;
    default: return GamepadDeviceType::Unknown;
  }
}

struct ButtonBit {
  SDL_GameControllerButton button;
  uint16_t bit;
};
// A button without an entry, such as the guide button, never reaches the word. With A and d-pad up
// held, the word is 0x1000 | 0x0001 = 0x1001.
constexpr ButtonBit kButtonBits[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadDpadUp},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadDpadLeft},   {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadDpadRight},
    {SDL_CONTROLLER_BUTTON_START, kPadStart},          {SDL_CONTROLLER_BUTTON_BACK, kPadBack},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftStick},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightStick},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder},
    {SDL_CONTROLLER_BUTTON_A, kPadA}, {SDL_CONTROLLER_BUTTON_B, kPadB},
    {SDL_CONTROLLER_BUTTON_X, kPadX}, {SDL_CONTROLLER_BUTTON_Y, kPadY},
};

}  // namespace

bool GamepadDevices_Start() {
  if (Up()) return true;
  // Pads keep working while another window has the focus; the runner decides what to read.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // SDL counts subsystem starts, and the early return above keeps this to one start for the one
  // quit in GamepadDevices_Stop. After an SDL_Quit elsewhere Up() is false, so calling again
  // starts the subsystem afresh.
  g_started = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  return g_started;
}

void GamepadDevices_Stop() {
  // Quitting only while the subsystem is up keeps SDL's start count balanced, and makes a second
  // stop harmless.
  if (Up()) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  g_started = false;
}

bool GamepadDevices_Started() { return Up(); }

void GamepadDevices_Update() {
  // Controllers take their values from the joystick beneath them, so this one update serves both
  // kinds of device.
  if (Up()) SDL_JoystickUpdate();
}

int32_t GamepadDevices_Count() {
  if (!Up()) return 0;
  const int n = SDL_NumJoysticks();
  // SDL reports an error as a negative number; callers see it as no devices.
  return n < 0 ? 0 : n;
}

bool GamepadDevices_Describe(int32_t index, GamepadDeviceInfo* info) {
  // A bad index leaves *info untouched, while a failure after the reset below leaves it at its
  // defaults with a negative instanceId.
  if (!Up() || index < 0 || index >= GamepadDevices_Count()) return false;
  *info = GamepadDeviceInfo{};
  info->instanceId = SDL_JoystickGetDeviceInstanceID(index);
  if (info->instanceId < 0) return false;
  info->controller = SDL_IsGameController(index) == SDL_TRUE;
  info->vendor = SDL_JoystickGetDeviceVendor(index);
  info->product = SDL_JoystickGetDeviceProduct(index);
  info->type = TypeOf(SDL_JoystickGetDeviceType(index));
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), info->guid, sizeof info->guid);
  const char* name = SDL_JoystickNameForIndex(index);
  // A name longer than 127 bytes is cut to leave room for the terminating zero, and a missing name
  // becomes empty.
  std::snprintf(info->name, sizeof info->name, "%s", name ? name : "");
  return true;
}

std::string GamepadDevices_BuiltinMappings() {
  std::string text;
  if (!Up()) return text;
  const int n = SDL_GameControllerNumMappings();
  for (int i = 0; i < n; ++i) {
    // SDL allocates each mapping for the caller, so it is copied into text and then released with
    // SDL_free.
    char* line = SDL_GameControllerMappingForIndex(i);
    if (!line) continue;
    text += line;
    text += '\n';
    SDL_free(line);
  }
  return text;
}

// The index matters only at this moment; afterwards the device is reached by its pointer, so
// changes in SDL's order do not affect it.
GamepadDevice* GamepadDevice_Open(int32_t index, bool asController) {
  if (!Up() || index < 0 || index >= GamepadDevices_Count()) return nullptr;
  auto* device = new GamepadDevice;
  if (asController) {
    device->controller = SDL_GameControllerOpen(index);
    if (device->controller) device->joystick = SDL_GameControllerGetJoystick(device->controller);
  } else {
    device->joystick = SDL_JoystickOpen(index);
  }
  // Failure in either mode shows up as a null joystick. A device without a controller mapping
  // fails when asked for as a controller; it is not opened raw instead.
  if (!device->joystick) {
    if (device->controller) SDL_GameControllerClose(device->controller);
    delete device;
    return nullptr;
  }
  return device;
}

void GamepadDevice_Close(GamepadDevice* device) {
  if (!device) return;
  // SDL may already have shut down (and freed everything) under us.
  if (Up()) {
    // Closing the controller also releases the joystick it opened, so exactly one of the two calls
    // is made; making both would release the joystick twice.
    if (device->controller) {
      SDL_GameControllerClose(device->controller);
    } else {
      SDL_JoystickClose(device->joystick);
    }
  }
  delete device;
}

bool GamepadDevice_Attached(const GamepadDevice* device) {
  return device && Up() && SDL_JoystickGetAttached(device->joystick) == SDL_TRUE;
}

// On false *s is left as it was, so a caller that reuses the struct still holds the previous
// reading.
bool GamepadDevice_ReadStandard(GamepadDevice* device, GamepadStandardState* s) {
  if (!device || !device->controller || !Up() || !SDL_GameControllerGetAttached(device->controller)) return false;
  SDL_GameController* c = device->controller;
  uint16_t word = 0;
  for (const ButtonBit& b : kButtonBits)
    if (SDL_GameControllerGetButton(c, b.button)) word |= b.bit;
  s->buttons = word;
  s->leftTrigger = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  s->rightTrigger = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  s->leftX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
  s->leftY = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
  s->rightX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
  s->rightY = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY);
  return true;
}

void GamepadDevice_RawCounts(const GamepadDevice* device, int32_t* buttons, int32_t* axes, int32_t* hats) {
  *buttons = *axes = *hats = 0;
  if (!device || !Up()) return;
  *buttons = SDL_JoystickNumButtons(device->joystick);
  *axes = SDL_JoystickNumAxes(device->joystick);
  *hats = SDL_JoystickNumHats(device->joystick);
  // A negative count is SDL's error answer; as 0 it makes a caller's loop over the items run zero
  // times.
  if (*buttons < 0) *buttons = 0;
  if (*axes < 0) *axes = 0;
  if (*hats < 0) *hats = 0;
}

// SDL answers 0 for an index out of range, so the index needs no check here; the button and hat
// reads below rely on the same.
int16_t GamepadDevice_RawAxis(GamepadDevice* device, int32_t index) {
  return device ? SDL_JoystickGetAxis(device->joystick, index) : 0;
}

bool GamepadDevice_RawButton(GamepadDevice* device, int32_t index) {
  return device && SDL_JoystickGetButton(device->joystick, index) != 0;
}

// A diagonal sets two direction bits: up and right together read 1 | 2 = 3.
uint8_t GamepadDevice_RawHat(GamepadDevice* device, int32_t index) {
  // SDL's hat bits are the masks the runner uses.
  return device ? uint8_t(SDL_JoystickGetHat(device->joystick, index) & 0x0F) : 0;
}

// Each call replaces the effect in progress, so speeds of 0 stop the motors, and a longer rumble
// must be sent again within the 1000 ms. False also covers a device that cannot rumble.
bool GamepadDevice_Rumble(GamepadDevice* device, uint16_t low, uint16_t high) {
  return device && SDL_JoystickRumble(device->joystick, low, high, 1000) == 0;
}
