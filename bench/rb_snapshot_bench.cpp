// Rollback game states of 1,000 managed instances with 10 variables each (reals, strings and one
// array shared by all), saved and loaded as a rollback does every frame, against plain loops over
// plain structs that write and read the same bytes with memcpy. Targets: save within 2x of the
// plain write, load within 3x of the plain read; CompressGameState of 200 KB within 1.1x of
// zlib's compress2 at the default level.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "rollback/game/rollback_game.h"
#include "room/layer_pools.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room.h"
#include "runner/rollback_frame.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

namespace {

constexpr int kInstances = 1000;
const char* const kNames[10] = {"hp", "mp", "speed_x", "speed_y", "name", "team", "state", "weapon", "score",
                                "path_nodes"};

struct World {
  CRoom room;
  CLayer* layer = nullptr;
  std::vector<uint8_t> state, ids;
};

// Built on the first call and kept for the life of the process, so the save, load and compress
// benchmarks share one set of instances. The set-up ends with one SaveGameState whose two buffers
// become the snapshot that BM_LoadGameState loads and State200K repeats.
World& TheWorld() {
  static World* w = [] {
    MemoryManager::Init();
    auto* world = new World;
    vm::RuntimeError_SetHandler([](const char*) {});
    Rollback_InstallFrameDriver();
    vm::Variable_BuiltIn_Init();
    LifecycleRoomHooks hooks{};
    hooks.idCounter = [] { return &Room_Globals().nextInstanceId; };
    hooks.markedCounter = [] { return &Room_Globals().markedInstanceCount; };
    hooks.timedDestroyCounter = [] { return &Room_Globals().timedDestroyCount; };
    Lifecycle_SetRoomHooks(hooks);
    Object_Define(0, "oPlayer")->flags |= kObjManaged;
    Object_CreateInternal();
    Object_LinkParentsAndEvents();
    Room_Current() = &world->room;
    Layer_SetIdCounters(0, 0, 0);
    LayerPools_Init();
    world->layer = Room_CreateLayer(&world->room, 0, "Instances", kLayerKindRoom);
    Rollback_State().previous_inputs.assign(8, 0);
    // One array holding the reals 0 to 9. The same RValue goes into the last variable of each
    // instance, so it has to stay alive through the whole instance loop and is released once after
    // it.
    RValue shared{};
    shared.flags = 0;
    vm::Array_MakeEmpty(&shared);
    for (int i = 0; i < 10; ++i) {
      RValue n{};
      RValue_SetReal(&n, i);
      vm::Array_SetElement(&shared, &n, nullptr, i);
    }
    for (int i = 0; i < kInstances; ++i) {
      CInstance* inst = Room_AddInstanceOnLayer(world->layer, 0, float(i), float(i * 2));
      for (int v = 0; v < 10; ++v) {
        const int32_t slot = vm::Variable_GetOrAddSlot(kNames[v]);
        RValue value{};
        value.flags = 0;
        if (v == 9) {
          inst->SetVarById(slot, &shared);
          continue;
        }
        // Variables 4 to 7 are strings, 0 to 3 and 8 are reals. Instance 3 gets "text_34" in
        // variable 4 and 3 * 0.5 + 2 = 3.5 in variable 2. Plain() uses the same split and
        // formulas, so both must change together.
        if (v == 4 || v == 5 || v == 6 || v == 7) {
          InitValueString(&value, (std::string("text_") + std::to_string(i * 10 + v)).c_str());
        } else {
          RValue_SetReal(&value, i * 0.5 + v);
        }
        inst->SetVarById(slot, &value);
        RValue_Free(&value);
      }
    }
    RValue_Free(&shared);
    uint8_t *b, *ids;
    int32_t n, m;
    SaveGameState(&b, &n, &ids, &m);
    // Copied into vectors because the buffers go back through FreeGameStateBuffer right after.
    world->state.assign(b, b + n);
    world->ids.assign(ids, ids + m);
    FreeGameStateBuffer(b);
    FreeGameStateBuffer(ids);
    return world;
  }();
  return *w;
}

// The same content as plain structs.
struct PlainVar {
  std::string name;
  // 1 means text; 0 covers both a real and the shared array. The array is told apart only by being
  // the last entry of vars, so a variable added after it would break both the writer and the
  // reader.
  uint32_t kind = 0;
  double real = 0;
  std::string text;
};
struct PlainInstance {
  // Written field by field, these come to 4 + 12 + 112 + 56 + 2 + 4 = 190 bytes, without the
  // padding a memcpy of the whole struct would include.
  uint32_t flags = 0;
  int32_t ints[3] = {};
  float floats[28] = {};
  int32_t alarms[14] = {};
  int16_t mouse = 2;
  float last = -1;
  std::vector<PlainVar> vars;
};

std::vector<PlainInstance>& Plain() {
  static std::vector<PlainInstance> list = [] {
    std::vector<PlainInstance> l(kInstances);
    for (int i = 0; i < kInstances; ++i)
      for (int v = 0; v < 10; ++v) {
        PlainVar pv;
        pv.name = kNames[v];
        if (v == 4 || v == 5 || v == 6 || v == 7) {
          pv.kind = 1;
          pv.text = "text_" + std::to_string(i * 10 + v);
        } else {
          // Variable 9 lands here too, but its real is not written: the writers take the array
          // branch for the last entry.
          pv.real = i * 0.5 + v;
        }
        l[size_t(i)].vars.push_back(pv);
      }
    return l;
  }();
  return list;
}

// Appends the raw bytes of v in host byte order. The memcpy is needed because fields follow each
// other without alignment.
template <typename T>
inline void Put(std::vector<uint8_t>& out, const T& v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(&out[at], &v, sizeof(T));
}
// The terminator is written as well, since GetText finds the end of the text by it: "text_34"
// takes 8 bytes.
inline void PutText(std::vector<uint8_t>& out, const std::string& s) {
  const size_t at = out.size();
  out.resize(at + s.size() + 1);
  std::memcpy(&out[at], s.c_str(), s.size() + 1);
}

void BM_SaveGameState(benchmark::State& state) {
  // Called before the loop so that building the world is not timed.
  TheWorld();
  for (auto _ : state) {
    uint8_t *b, *ids;
    int32_t n, m;
    SaveGameState(&b, &n, &ids, &m);
    benchmark::DoNotOptimize(b);
    // Releasing both buffers is part of the timed work, and without it each pass would leave them
    // behind.
    FreeGameStateBuffer(b);
    FreeGameStateBuffer(ids);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TheWorld().state.size()));
}
BENCHMARK(BM_SaveGameState)->Unit(benchmark::kMicrosecond);

void BM_PlainWrite(benchmark::State& state) {
  const std::vector<PlainInstance>& list = Plain();
  // Lives outside the loop: clear() keeps the capacity, so later passes no longer pay for growing
  // it.
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    Put<uint64_t>(out, 5);
    Put<int32_t>(out, 0);
    Put<int32_t>(out, kInstances);
    // Starts false on each pass, so the first instance writes flag, index and ten doubles (85
    // bytes) and each later one only flag and index (5 bytes).
    bool arrayWritten = false;
    for (const PlainInstance& p : list) {
      Put(out, p.flags);
      for (int32_t v : p.ints) Put(out, v);
      for (float f : p.floats) Put(out, f);
      for (int32_t a : p.alarms) Put(out, a);
      Put(out, p.mouse);
      Put(out, p.last);
      Put<int32_t>(out, int32_t(p.vars.size()));
      for (const PlainVar& v : p.vars) {
        PutText(out, v.name);
        Put(out, v.kind);
        if (v.kind == 1) {
          // Compares addresses, which works only because the loop takes v by reference; a copy
          // would never match.
          PutText(out, v.text);
        } else if (&v == &p.vars.back()) {
          Put<uint8_t>(out, arrayWritten ? 1 : 0);
          Put<int32_t>(out, 0);
          if (!arrayWritten)
            for (int i = 0; i < 10; ++i) Put<double>(out, i);
          arrayWritten = true;
        } else {
          Put(out, v.real);
        }
      }
    }
    out.resize(out.size() + 8 + 72);
    std::vector<uint8_t> copy(out);  // the state handed over is a block of its own
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMicrosecond);

void BM_LoadGameState(benchmark::State& state) {
  World& w = TheWorld();
  // The same snapshot is loaded over and over, so each pass after the first starts from the world
  // the previous load left.
  for (auto _ : state)
    LoadGameState(w.state.data(), int32_t(w.state.size()), w.ids.data(), int32_t(w.ids.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.state.size()));
}
BENCHMARK(BM_LoadGameState)->Unit(benchmark::kMicrosecond);

// Reads one value and moves pos past it. Nothing in the bytes marks types or bounds, so the calls
// must follow the order and types of the Put calls exactly.
template <typename T>
inline T Get(const uint8_t* data, size_t& pos) {
  T v;
  std::memcpy(&v, data + pos, sizeof(T));
  pos += sizeof(T);
  return v;
}
inline void GetText(const uint8_t* data, size_t& pos, std::string* out) {
  const char* s = reinterpret_cast<const char*>(data + pos);
  const size_t n = std::strlen(s);
  out->assign(s, n);
  pos += n + 1;
}

void BM_PlainRead(benchmark::State& state) {
  // The bytes of the plain write, read back into the plain structs.
  std::vector<PlainInstance> list = Plain();
  std::vector<uint8_t> bytes;
  {
    // Built once, before the timed loop, in the same field order as BM_PlainWrite but without its
    // 80 trailing bytes, as the reader stops after the last instance.
    Put<uint64_t>(bytes, 5);
    Put<int32_t>(bytes, 0);
    Put<int32_t>(bytes, kInstances);
    bool arrayWritten = false;
    for (const PlainInstance& p : list) {
      Put(bytes, p.flags);
      for (int32_t v : p.ints) Put(bytes, v);
      for (float f : p.floats) Put(bytes, f);
      for (int32_t a : p.alarms) Put(bytes, a);
      Put(bytes, p.mouse);
      Put(bytes, p.last);
      Put<int32_t>(bytes, int32_t(p.vars.size()));
      for (const PlainVar& v : p.vars) {
        PutText(bytes, v.name);
        Put(bytes, v.kind);
        if (v.kind == 1) {
          PutText(bytes, v.text);
        } else if (&v == &p.vars.back()) {
          Put<uint8_t>(bytes, arrayWritten ? 1 : 0);
          Put<int32_t>(bytes, 0);
          if (!arrayWritten)
            for (int i = 0; i < 10; ++i) Put<double>(bytes, i);
          arrayWritten = true;
        } else {
          Put(bytes, v.real);
        }
      }
    }
  }
  std::vector<double> array(10);
  for (auto _ : state) {
    // Skips the header of 8 + 4 + 4 bytes.
    size_t pos = 16;
    bool arrayRead = false;
    for (PlainInstance& p : list) {
      p.flags = Get<uint32_t>(bytes.data(), pos);
      for (int32_t& v : p.ints) v = Get<int32_t>(bytes.data(), pos);
      for (float& f : p.floats) f = Get<float>(bytes.data(), pos);
      for (int32_t& a : p.alarms) a = Get<int32_t>(bytes.data(), pos);
      p.mouse = Get<int16_t>(bytes.data(), pos);
      p.last = Get<float>(bytes.data(), pos);
      const int32_t n = Get<int32_t>(bytes.data(), pos);
      for (int32_t i = 0; i < n; ++i) {
        // The list is a copy of Plain(), so its ten variables already exist and the reader
        // overwrites them in place.
        PlainVar& v = p.vars[size_t(i)];
        GetText(bytes.data(), pos, &v.name);
        v.kind = Get<uint32_t>(bytes.data(), pos);
        if (v.kind == 1) {
          GetText(bytes.data(), pos, &v.text);
        } else if (i == n - 1) {
          // Steps over the flag byte and the 4-byte index. The flag is not looked at: arrayRead
          // gives the same answer, as only the first instance carries the elements.
          pos += 5;
          if (!arrayRead)
            for (double& d : array) d = Get<double>(bytes.data(), pos);
          arrayRead = true;
        } else {
          v.real = Get<double>(bytes.data(), pos);
        }
      }
    }
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMicrosecond);

// Repeats the snapshot until it reaches 204,800 bytes and cuts off the rest, so both compressors
// get identical input. The snapshot must not be empty, or the loop would not end.
std::vector<uint8_t> State200K() {
  const std::vector<uint8_t>& s = TheWorld().state;
  std::vector<uint8_t> out;
  while (out.size() < 200 * 1024) out.insert(out.end(), s.begin(), s.end());
  out.resize(200 * 1024);
  return out;
}

void BM_CompressGameState(benchmark::State& state) {
  const std::vector<uint8_t> data = State200K();
  for (auto _ : state) {
    uint8_t* out;
    int32_t n;
    CompressGameState(data.data(), int32_t(data.size()), &out, &n);
    FreeGameStateBuffer(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_CompressGameState)->Unit(benchmark::kMicrosecond);

void BM_Compress2(benchmark::State& state) {
  const std::vector<uint8_t> data = State200K();
  // compressBound gives the worst-case size, so compress2 has room whatever the data.
  std::vector<uint8_t> out(compressBound(uLong(data.size())));
  for (auto _ : state) {
    // Goes in as the room available and comes back as the compressed length, so it is set again on
    // each pass.
    uLongf n = uLongf(out.size());
    compress2(out.data(), &n, data.data(), uLong(data.size()), Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Compress2)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
