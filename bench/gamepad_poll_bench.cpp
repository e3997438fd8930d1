// One frame's gamepad poll with 4 controllers in the standard slots and 4 mapped joysticks (12
// buttons, 4 axes, 1 hat each), all SDL virtual devices. Anchor: the same reads straight through
// SDL (controller buttons and axes, joystick buttons, axes and hats). Target: the poll within 2x
// the anchor. Counter: allocations per poll (expected 0).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "input/gamepad/gamepad.h"

#include "alloc_count.h"

namespace {

// The mapping string in Attach names buttons b0 to b11, axes a0 to a3 and hat h0, so these counts
// and that string must change together.
constexpr int kButtons = 12, kAxes = 4, kHats = 1;

struct Devices {
  std::vector<SDL_GameController*> controllers;
  std::vector<SDL_Joystick*> sticks;
};

// Both benchmarks share one set of devices: the first call attaches and opens them, later calls
// return the same handles, which stay open until the process ends.
Devices& Attach() {
  static Devices d;
  if (!d.controllers.empty()) return d;
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  for (int i = 0; i < 8; ++i) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.vendor_id = 0x1234;
    // A product number per device makes the GUIDs differ, so each stick gets a mapping entry of
    // its own.
    desc.product_id = uint16_t(0x100 + i);
    if (i < 4) {
      desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
      desc.naxes = SDL_CONTROLLER_AXIS_MAX;
      desc.nbuttons = 15;
      // One bit per button or axis present: 15 buttons give 0x7FFF.
      desc.button_mask = (1u << 15) - 1;
      desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
      desc.name = "Bench Pad";
    } else {
      desc.naxes = kAxes;
      desc.nbuttons = kButtons;
      desc.nhats = kHats;
      desc.name = "Bench Stick";
    }
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (i < 4) {
      d.controllers.push_back(SDL_GameControllerOpen(index));
    } else {
      SDL_Joystick* j = SDL_JoystickOpen(index);
      d.sticks.push_back(j);
      // 32 hex digits and the closing null.
      char guid[33];
      SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), guid, sizeof guid);
      // The hat bits are 1 up, 2 right, 4 down and 8 left. The triggers come from plain buttons,
      // b6 and b7.
      GamepadMapping_AddString((std::string(guid) +
                                ",Bench Stick,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,back:b8,"
                                "start:b9,leftstick:b10,rightstick:b11,lefttrigger:b6,righttrigger:b7,"
                                "dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a2,righty:a3")
                                   .c_str());
    }
  }
  // Something to read: a button down and the sticks off centre.
  for (SDL_GameController* c : d.controllers) {
    SDL_Joystick* j = SDL_GameControllerGetJoystick(c);
    SDL_JoystickSetVirtualButton(j, 0, 1);
    SDL_JoystickSetVirtualAxis(j, 0, 12000);
  }
  for (SDL_Joystick* j : d.sticks) {
    SDL_JoystickSetVirtualButton(j, 3, 1);
    SDL_JoystickSetVirtualAxis(j, 1, -20000);
    SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_RIGHTUP);
  }
  // SDL only stores the virtual values set above; this update makes them visible to reads.
  SDL_JoystickUpdate();
  return d;
}

// The devices must be attached before Gamepad_Init and the first poll, which is left out of both
// the time and the allocation count.
void BM_GamepadPoll(benchmark::State& state) {
  Attach();
  Gamepad_Init(GamepadInitOptions{});
  Gamepad_Poll();  // pads connect; counts settle
  const long before = g_BenchAllocations.load();
  for (auto _ : state) {
    Gamepad_Poll();
    benchmark::DoNotOptimize(Gamepad_Get(4)->buttons.data());
  }
  state.counters["allocs_per_poll"] =
      benchmark::Counter(double(g_BenchAllocations.load() - before) / double(state.iterations()));
  // Reads 2 when the first and last of the eight slots are both connected, a check that the poll
  // had real work.
  state.counters["connected"] = double(Gamepad_Get(0)->connected + Gamepad_Get(7)->connected);
  Gamepad_Quit();
}
BENCHMARK(BM_GamepadPoll);

// Each pass makes 4 x (15 + 6) + 4 x (12 + 4 + 1) = 152 reads. It reads the state SDL already
// holds and runs no update in the loop.
void BM_AnchorSdlReads(benchmark::State& state) {
  Devices& d = Attach();
  float sink = 0;
  for (auto _ : state) {
    for (SDL_GameController* c : d.controllers) {
      for (int b = 0; b < 15; ++b) sink += float(SDL_GameControllerGetButton(c, SDL_GameControllerButton(b)));
      for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) sink += float(SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(a)));
    }
    for (SDL_Joystick* j : d.sticks) {
      for (int b = 0; b < kButtons; ++b) sink += float(SDL_JoystickGetButton(j, b));
      for (int a = 0; a < kAxes; ++a) sink += float(SDL_JoystickGetAxis(j, a));
      for (int h = 0; h < kHats; ++h) sink += float(SDL_JoystickGetHat(j, h));
    }
    // Summing into sink and handing it over here keeps the compiler from dropping the results.
    benchmark::DoNotOptimize(sink);
  }
}
BENCHMARK(BM_AnchorSdlReads);

}  // namespace

BENCHMARK_MAIN();
