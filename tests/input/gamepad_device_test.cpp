// The back-end on SDL's virtual joysticks, and the Gamepad.. built-ins over it.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "input/gamepad/gamepad.h"
#include "input/input_state.h"
#include "support/sandbox_fixture.h"
#include "vm/builtins.h"
#include "vm/errors.h"

// Drives the gamepad back-end with SDL virtual joysticks and reads it back through the script
// built-ins. A test attaches devices, calls Init, changes a device through the handle from Attach,
// then runs Frame, which updates SDL before polling so that the poll sees the change. Controllers
// fill slots 0 to 3 and other joysticks the slots from 4. Call runs a built-in by name; Num, Str
// and Error turn its outcome into a number, a text or a raised error. Each check of
// PostedPadEvents expects just the events since the previous one.
std::vector<std::string> PostedPadEvents();  // gamepad_test.cpp

namespace {

struct Rumble {
  int calls = 0;
  uint16_t low = 0, high = 0;
};

// SDL hands back the userdata pointer given to Attach. It is used without a null check, so a test
// that turns on vibration must pass a Rumble. Returning 0 reports success to SDL.
int SDLCALL OnRumble(void* user, Uint16 low, Uint16 high) {
  auto* r = static_cast<Rumble*>(user);
  ++r->calls;
  r->low = low, r->high = high;
  return 0;
}

class PadDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    LogConsole_SetMirrorSink(&console);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    IO_SetHooks(InputHooks{});
    vm::Builtin_Reset();
    Gamepad_RegisterBuiltins();
    // Throwing ends the built-in at the point of the error and carries the message to Error, which
    // catches it.
    previous = vm::RuntimeError_SetHandler([](const char* text) { throw std::runtime_error(text); });
  }
  void TearDown() override {
    vm::RuntimeError_SetHandler(previous);
    // The back-end lets go of its devices before the test closes its own handles and detaches
    // them, and SDL's subsystem stays up until all of that is done.
    Gamepad_Quit();
    for (SDL_Joystick* j : handles) SDL_JoystickClose(j);
    while (SDL_NumJoysticks() > 0 && SDL_JoystickIsVirtual(0)) SDL_JoystickDetachVirtual(0);
    GamepadMapping_Clear();
    vm::Builtin_Reset();
    Async_FreeAll();
    DS_FreeAll();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    LogConsole_SetMirrorSink(nullptr);
  }

  // Attaches a virtual device and opens the test's own handle to drive it.
  SDL_Joystick* Attach(bool controller, uint16_t product = 0x5678, Rumble* rumble = nullptr) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.vendor_id = 0x1234;
    d.product_id = product;
    if (controller) {
      d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
      d.naxes = SDL_CONTROLLER_AXIS_MAX;
      d.nbuttons = 15;
      // Bit n of a mask tells SDL that standard control n exists: 15 buttons give 32767, and the
      // six axes give 63.
      d.button_mask = (1u << 15) - 1;
      d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
      d.name = "Virtual Pad";
    } else {
      // Without the controller type the device is read as a raw joystick, and so lands in a slot
      // from 4 on.
      d.type = SDL_JOYSTICK_TYPE_UNKNOWN;
      d.naxes = 2;
      d.nbuttons = 4;
      d.nhats = 1;
      d.name = "Virtual Stick";
    }
    d.Rumble = OnRumble;
    d.userdata = rumble;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    // The attach call returns a device index, which can shift as devices come and go; the opened
    // handle stays bound to this device.
    SDL_Joystick* j = SDL_JoystickOpen(index);
    handles.push_back(j);
    return j;
  }
  void Detach(SDL_Joystick* j) {
    // Looks the device up by its instance id, since its index may have changed after it was
    // attached.
    const SDL_JoystickID id = SDL_JoystickInstanceID(j);
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  }
  static void Frame() {
    SDL_JoystickUpdate();
    Gamepad_Poll();
  }
  // Passing true leaves the four standard slots alone, without the eight raw ones.
  static void Init(bool noDirectInput = false) {
    GamepadInitOptions o;
    o.noDirectInput = noDirectInput;
    Gamepad_Init(o);
  }

  static RValue Call(const char* name, std::vector<RValue> args) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    RValue r;
    // An unlikely number, so a built-in that forgets to set its result does not pass for one that
    // returned 0.
    RValue_SetReal(&r, -12345);
    if (id < 0) return r;
    // The built-in can leave by exception through the error handler, so a destructor frees the
    // arguments on both ways out.
    struct FreeArgs {
      std::vector<RValue>& a;
      ~FreeArgs() {
        for (RValue& v : a) RValue_Free(&v);
      }
    } freeArgs{args};
    const vm::BuiltinFunction* f = vm::Builtin_Get(id);
    f->function(r, nullptr, nullptr, int32_t(args.size()), args.data());
    return r;
  }
  static RValue N(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  static RValue S(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    SetValueString(&v, text);
    return v;
  }
  // Reads the number without checking the kind, so it suits only built-ins that return a real or a
  // bool.
  static double Num(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
  // The text is copied before the result that owns it is freed; any other kind gives a mark that
  // matches no expected text.
  static std::string Str(const char* name, std::vector<RValue> args) {
    RValue r = Call(name, std::move(args));
    std::string s = RValue_GetKind(&r) == VALUE_STRING ? RValue_GetStringText(&r) : "<not a string>";
    RValue_Free(&r);
    return s;
  }
  static std::string Error(const char* name, std::vector<RValue> args) {
    try {
      Call(name, std::move(args));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<no error>";
  }

  std::vector<SDL_Joystick*> handles;
  CapturedConsole console;
  vm::RuntimeErrorHandler previous = nullptr;
};

TEST_F(PadDevices, NoDevices) {
  Init();
  EXPECT_EQ(Num("gamepad_get_device_count", {}), 12);
  EXPECT_EQ(Num("gamepad_is_supported", {}), 1);
  // An index past the 12 slots gets a different answer from slot 0, which exists but holds no
  // device.
  EXPECT_EQ(Str("gamepad_get_guid", {N(99)}), "device index out of range");
  EXPECT_EQ(Str("gamepad_get_guid", {N(0)}), "none");
  EXPECT_EQ(Str("gamepad_get_mapping", {N(0)}), "no mapping");
  EXPECT_EQ(Str("gamepad_get_mapping", {N(-1)}), "device index out of range");
  EXPECT_EQ(Num("gamepad_is_connected", {N(99)}), 0);
  EXPECT_EQ(Str("gamepad_get_description", {N(99)}), "");
  EXPECT_EQ(Error("gamepad_set_button_threshold", {N(0), N(1.5)}), "Button threshold is outside the accepted range");
  // The upper end of the range is included: 1 is accepted where 1.5 was refused.
  EXPECT_EQ(Error("gamepad_set_button_threshold", {N(0), N(1)}), "<no error>");
  EXPECT_EQ(Num("gamepad_get_button_threshold", {N(0)}), 1);
  EXPECT_EQ(Error("gamepad_set_axis_deadzone", {N(0), N(2)}), "Axis dead zone is outside the accepted range");
  // NaN compares false with both limits, so a test for "below 0 or above 1" alone would let it
  // through.
  EXPECT_EQ(Error("gamepad_set_axis_deadzone", {N(0), N(NAN)}), "Axis dead zone is outside the accepted range");
  EXPECT_EQ(Num("gamepad_get_axis_deadzone", {N(0)}), 0);
  // Cleared so that the exact comparison below sees just the messages of the two option calls.
  console.lines.clear();
  RValue r = Call("gamepad_set_option", {N(0), S("x"), N(1)});
  EXPECT_EQ(r.kind, uint32_t(VALUE_BOOL));
  EXPECT_EQ(r.val, 0);
  r = Call("gamepad_get_option", {N(0), S("x")});
  EXPECT_EQ(r.kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(console.lines, "Failed to set option 'x' for gamepad 0.\nCould not get option 'x' for gamepad 0.\n");
  EXPECT_EQ(Num("gamepad_button_check", {N(0), N(32769)}), 0);
  EXPECT_EQ(Num("gamepad_hat_value", {N(4), N(0)}), 0);
  // Values are clamped to 0..1 and stored even with no device in the slot: 2 becomes 1 and -1
  // becomes 0.
  Call("gamepad_set_vibration", {N(0), N(2), N(-1)});
  EXPECT_EQ(Gamepad_Get(0)->leftVibration, 1.0f);
  EXPECT_EQ(Gamepad_Get(0)->rightVibration, 0.0f);
  Init(true);
  EXPECT_EQ(Num("gamepad_get_device_count", {}), 4);
  // The database newest first, a line each; SDL's own list at the end.
  Call("gamepad_add_hardware_mapping_from_string", {S("0300ff,Newest,a:b1")});
  const std::string all = Str("gamepad_get_hardware_mappings", {});
  // rfind from position 0 tests for a prefix, so this also proves that the newest entry comes
  // first. The stored line gains the platform field and a closing comma.
  EXPECT_EQ(all.rfind("0300ff,Newest,platform:linux,a:b1,\n", 0), 0u) << all.substr(0, 200);
  EXPECT_EQ(all.back(), '\n');
  EXPECT_GT(std::count(all.begin(), all.end(), '\n'), 100);
}

TEST_F(PadDevices, StandardControllerLifecycle) {
  Rumble rumble;
  SDL_Joystick* pad = Attach(true, 0x5678, &rumble);
  Init();
  // A controller is announced by Init itself, before any poll.
  EXPECT_EQ(PostedPadEvents(), std::vector<std::string>{"gamepad discovered 0"});
  EXPECT_EQ(Str("gamepad_get_description", {N(0)}), "XInput STANDARD GAMEPAD");
  EXPECT_EQ(Str("gamepad_get_guid", {N(0)}), "none");
  Frame();
  EXPECT_EQ(Num("gamepad_button_count", {N(0)}), 16);
  // At rest a stick reads just above 0.
  EXPECT_NEAR(Num("gamepad_axis_value", {N(0), N(32785)}), 1.0 / 65535, 1e-7);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // pushed up
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  Frame();
  EXPECT_EQ(Num("gamepad_button_check_pressed", {N(0), N(32769)}), 1);
  EXPECT_EQ(Num("gamepad_button_check", {N(0), N(32781)}), 1);
  // The raw range -32768..32767 is stretched onto -1..1: the minimum gives exactly -1, while raw 0
  // gives 65536 / 65535 - 1 = 1 / 65535, the rest value checked above.
  EXPECT_EQ(Num("gamepad_axis_value", {N(0), N(32786)}), -1);
  // The left trigger is an axis in SDL but can also be read as a button here, with full travel
  // giving 1.
  EXPECT_EQ(Num("gamepad_button_value", {N(0), N(32775)}), 1);
  // Nothing changes before this poll, so "pressed" drops after its single frame while the button
  // still counts as held.
  Frame();
  EXPECT_EQ(Num("gamepad_button_check_pressed", {N(0), N(32769)}), 0);
  EXPECT_EQ(Num("gamepad_button_check", {N(0), N(32769)}), 1);
  // Vibration goes out with every poll.
  Call("gamepad_set_vibration", {N(0), N(0.5), N(1)});
  Frame();
  // 0.5 * 65535 = 32767.5 is cut down to 32767.
  EXPECT_EQ(rumble.low, 32767);
  EXPECT_EQ(rumble.high, 65535);
  Call("gamepad_set_vibration", {N(0), N(0), N(0)});
  Frame();
  EXPECT_EQ(rumble.low + rumble.high, 0);  // the motors are stopped, not left to run out
  // Without the focus the values stay as they were.
  InputHooks hooks;
  hooks.hasFocus = [] { return false; };
  IO_SetHooks(hooks);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 0);
  Frame();
  EXPECT_EQ(Num("gamepad_button_check", {N(0), N(32769)}), 1);
  IO_SetHooks(InputHooks{});
  // The button went up while the focus was away; the first poll with focus compares against the
  // kept values and reports the release now.
  Frame();
  EXPECT_EQ(Num("gamepad_button_check_released", {N(0), N(32769)}), 1);
  Detach(pad);
  Frame();
  EXPECT_EQ(PostedPadEvents(), std::vector<std::string>{"gamepad lost 0"});
  EXPECT_EQ(Num("gamepad_is_connected", {N(0)}), 0);
  // The d-pad was still held when the device went, so 0 shows that the slot was cleared.
  EXPECT_EQ(Num("gamepad_button_check", {N(0), N(32781)}), 0);
  EXPECT_EQ(Str("gamepad_get_description", {N(0)}), "");
  // The next controller takes the free slot.
  Attach(true);
  // The rescan finds the new device at once, without a Frame.
  Gamepad_OnDeviceChange();
  EXPECT_EQ(PostedPadEvents(), std::vector<std::string>{"gamepad discovered 0"});
}

TEST_F(PadDevices, RawJoystickMappedAndReused) {
  SDL_Joystick* stick = Attach(false);
  Init();
  // Room for 32 hex digits and the terminating zero.
  char guid[33];
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(stick), guid, sizeof guid);
  EXPECT_EQ(Str("gamepad_get_guid", {N(4)}), guid);
  EXPECT_EQ(Str("gamepad_get_description", {N(4)}), "Virtual Stick");
  EXPECT_NE(console.lines.find(std::string("No gamepad mapping found for GUID ") + guid), std::string::npos);
  // Unlike a controller, a raw joystick is not announced by Init; its event comes with the first
  // poll.
  EXPECT_EQ(PostedPadEvents(), std::vector<std::string>{});
  SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_RIGHTDOWN);
  SDL_JoystickSetVirtualButton(stick, 3, 1);
  SDL_JoystickSetVirtualAxis(stick, 1, -32768);
  Frame();
  EXPECT_EQ(PostedPadEvents(), std::vector<std::string>{"gamepad discovered 4"});
  EXPECT_EQ(Num("gamepad_hat_count", {N(4)}), 1);
  // The hat value is a sum of direction bits: right 2 plus down 4 gives 6.
  EXPECT_EQ(Num("gamepad_hat_value", {N(4), N(0)}), 6);
  EXPECT_EQ(Num("gamepad_hat_value", {N(4), N(1)}), 0);
  EXPECT_EQ(Num("gamepad_button_check", {N(4), N(3)}), 1);
  EXPECT_EQ(Num("gamepad_axis_value", {N(4), N(1)}), -1);
  SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_CENTERED);
  Frame();
  EXPECT_EQ(Num("gamepad_hat_value", {N(4), N(0)}), 0);
  // A tested mapping: 28 standard buttons, then the 2 raw ones it leaves; hats are not stored.
  const std::string mapping = std::string(guid) + ",Mapped,a:b3,b:b1,dpup:h0.1,leftx:a1";
  Call("gamepad_test_mapping", {N(4), S(mapping.c_str())});
  Frame();
  EXPECT_EQ(Num("gamepad_button_count", {N(4)}), 30);
  // Four standard axes plus the raw axis the mapping leaves unused; leftx takes the other one.
  EXPECT_EQ(Num("gamepad_axis_count", {N(4)}), 5);
  // Raw button 3 is still held and now feeds A; likewise raw axis 1, still at its minimum, feeds
  // leftx.
  EXPECT_EQ(Num("gamepad_button_check", {N(4), N(32769)}), 1);
  EXPECT_EQ(Num("gamepad_axis_value", {N(4), N(32785)}), -1);
  EXPECT_EQ(Str("gamepad_get_mapping", {N(4)}),
            std::string(guid) + ",Mapped,platform:linux,a:b3,b:b1,dpup:h0.1,leftx:a1,");
  // A replacing mapping (maybe at the same address) is applied afresh.
  Call("gamepad_test_mapping", {N(4), S((std::string(guid) + ",Other,a:b3").c_str())});
  Frame();
  // This mapping uses just one button and no axis, so 28 + 3 = 31 buttons and 4 + 2 = 6 axes
  // remain.
  EXPECT_EQ(Num("gamepad_button_count", {N(4)}), 31);
  EXPECT_EQ(Num("gamepad_axis_count", {N(4)}), 6);
  Call("gamepad_remove_mapping", {N(4)});
  Frame();
  EXPECT_EQ(Num("gamepad_button_count", {N(4)}), 4);
  // A database mapping added by the script applies to the next device with that GUID.
  Call("gamepad_add_hardware_mapping_from_string", {S(mapping.c_str())});
  Detach(stick);
  Frame();
  EXPECT_EQ(PostedPadEvents(), std::vector<std::string>{"gamepad lost 4"});
  // The default product number gives the same GUID as before, so the mapping just added fits this
  // device and its name replaces "Virtual Stick".
  Attach(false);
  Frame();
  EXPECT_EQ(PostedPadEvents(), std::vector<std::string>{"gamepad discovered 4"});
  EXPECT_EQ(Str("gamepad_get_description", {N(4)}), "Mapped");
  EXPECT_EQ(Num("gamepad_button_count", {N(4)}), 30);
}

TEST_F(PadDevices, SlotsRunOut) {
  // Five controllers: four standard slots, the fifth read raw. Eight more joysticks: seven pads.
  for (int i = 0; i < 5; ++i) Attach(true, uint16_t(0x100 + i));
  // Thirteen devices now compete for 12 slots, so one joystick is left without a slot.
  for (int i = 0; i < 8; ++i) Attach(false, uint16_t(0x200 + i));
  Init();
  Frame();
  for (int s = 0; s < 12; ++s) EXPECT_EQ(Num("gamepad_is_connected", {N(s)}), 1) << s;
  EXPECT_EQ(Str("gamepad_get_description", {N(4)}), "Virtual Pad");
  LegacyJoystick stick;
  EXPECT_TRUE(Gamepad_ReadLegacyJoystick(1, &stick));
  // The slots are released and the old events dropped, so the count below covers only the second
  // Init.
  Gamepad_Quit();
  PostedPadEvents();
  // With "-nodirectinput" only the standard slots exist.
  Init(true);
  Frame();
  EXPECT_EQ(PostedPadEvents().size(), 4u);
  EXPECT_EQ(Gamepad_Count(), 4);
}

TEST_F(PadDevices, LegacyJoystickReads) {
  SDL_Joystick* stick = Attach(false);
  Init();
  SDL_JoystickSetVirtualAxis(stick, 0, -32768);
  SDL_JoystickSetVirtualButton(stick, 0, 1);
  SDL_JoystickSetVirtualButton(stick, 2, 1);
  // Only SDL is updated, with no Gamepad_Poll: the legacy read does not wait for the slots to be
  // polled.
  SDL_JoystickUpdate();
  LegacyJoystick j;
  ASSERT_TRUE(Gamepad_ReadLegacyJoystick(0, &j));
  // The legacy range starts at 0: raw -32768 becomes 0, and the resting axis becomes 32768.
  EXPECT_EQ(j.x, 0);
  EXPECT_EQ(j.y, 32768);
  // One bit per button: button 0 gives 1 and button 2 gives 4, together 5.
  EXPECT_EQ(j.buttons, 5u);
  EXPECT_FALSE(Gamepad_ReadLegacyJoystick(1, &j));
}

}  // namespace
