// Adding SDL's own controller-mapping list for this platform as one text to the mapping database.
// Anchor: SDL_GameControllerAddMappingsFromRW on the same text. Target: within 1.5x the anchor.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <string>

#include "input/gamepad/gamepad.h"

namespace {

const std::string& Text() {
  static std::string text;
  if (text.empty()) {
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    for (int i = 0, n = SDL_GameControllerNumMappings(); i < n; ++i) {
      char* line = SDL_GameControllerMappingForIndex(i);
      text += line;
      // SDL's reader takes a line only when a comma ends its platform field.
      if (text.back() != ',') text += ',';
      text += '\n';
      SDL_free(line);
    }
  }
  return text;
}

void BM_AddText(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    state.PauseTiming();
    GamepadMapping_Clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(GamepadMapping_AddText(text.data(), text.size()));
  }
  state.counters["mappings"] = double(SDL_GameControllerNumMappings());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  GamepadMapping_Clear();
}
BENCHMARK(BM_AddText)->Unit(benchmark::kMicrosecond);

void BM_AnchorSdlAddMappings(benchmark::State& state) {
  const std::string& text = Text();
  int added = 0;
  for (auto _ : state) {
    // The same lines again: SDL replaces each existing mapping in place.
    SDL_RWops* rw = SDL_RWFromConstMem(text.data(), int(text.size()));
    added = SDL_GameControllerAddMappingsFromRW(rw, 1);
  }
  state.counters["added"] = added;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_AnchorSdlAddMappings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
