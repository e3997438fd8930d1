// asset_get_index of the last of 10,000 objects, sprites, paths, timelines and rooms (cycled),
// through the built-in as scripts call it. Anchor: std::unordered_map<std::string, int>::find of
// the same names. Target: within 3x of the anchor.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "instance/objects.h"
#include "instance/path.h"
#include "instance/timeline.h"
#include "room/room_table.h"
#include "runner/builtin_groups.h"
#include "sprite/sprite.h"
#include "value/value.h"
#include "vm/builtins.h"

namespace {

constexpr int kEach = 10000;

// A running game has its audio library up, so names that are no object or sprite are asked of
// it: 1,000 sounds registered with the library as the data file's reader does.
void RegisterSounds() {
  std::vector<std::string> names;
  for (int32_t i = 0; i < 1000; ++i) names.push_back("snd_" + std::to_string(i));
  std::vector<AudioAssetDesc> sounds(names.size());
  for (size_t i = 0; i < names.size(); ++i) sounds[i].name = names[i].c_str();
  Audio_SoundsLoad(sounds.data(), sounds.size());
}

// The last name of each table.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    BuiltinGroupsInit();
    RegisterSounds();
    Audio_State().state = 1;  // the library answers name look-ups without a device
    std::string object, sprite, path, timeline, room;
    for (int i = 0; i < kEach; ++i) {
      object = "obj_enemy_" + std::to_string(i);
      Object_Define(i, object.c_str());
      sprite = Sprite_GetName(Sprite_AddNew());
      path = Path_GetName(Path_Add());
      timeline = TimeLine_GetName(TimeLine_Add());
      room = Room_GetName(Room_Add());
    }
    return std::vector<std::string>{object, sprite, path, timeline, room};
  }();
  return names;
}

void BM_AssetGetIndex(benchmark::State& state) {
  const std::vector<std::string>& names = Names();
  int32_t id = -1;
  vm::FunctionFind("asset_get_index", &id);
  const vm::BuiltinFunction* f = vm::Builtin_Get(id);
  std::vector<RValue> args(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    RValue_SetUndefined(&args[i]);
    SetValueString(&args[i], names[i].c_str());
  }
  size_t i = 0;
  for (auto _ : state) {
    RValue result{};
    RValue_SetUndefined(&result);
    f->function(result, nullptr, nullptr, 1, &args[i]);
    benchmark::DoNotOptimize(result.v64);
    if (++i == args.size()) i = 0;
  }
  for (RValue& a : args) RValue_Free(&a);
}
BENCHMARK(BM_AssetGetIndex);

void BM_Anchor_UnorderedMapFind(benchmark::State& state) {
  const std::vector<std::string>& names = Names();
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < kEach * 5; ++i) map.emplace("asset_" + std::to_string(i), i);
  for (size_t k = 0; k < names.size(); ++k) map[names[k]] = int(k);
  std::vector<const char*> queries;
  for (const std::string& n : names) queries.push_back(n.c_str());
  size_t i = 0;
  for (auto _ : state) {
    // A lookup by a script's text builds its key, as the engine's does from the argument.
    auto it = map.find(queries[i]);
    benchmark::DoNotOptimize(it);
    if (++i == queries.size()) i = 0;
  }
}
BENCHMARK(BM_Anchor_UnorderedMapFind);

}  // namespace

BENCHMARK_MAIN();
