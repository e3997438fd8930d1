// The debugger's records against plain appends of the same bytes.
// State: the paused-state record with flags 0x7F over a room of 10,000 instances of 10 variables
// each, against appending the same field values (4-byte memcpy each, from a prepared array) to a
// reserved std::vector<uint8_t>. Target: within 3x.
// Description: the code list and the variable names of 20,000 code records and 50,000 names,
// against appending the same length-prefixed strings with memcpy. Target: within 2x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "debug/link/debug_link.h"
#include "debug/records/debug_records.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "value/name_table.h"
#include "value/value.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/variable_names.h"

namespace {

constexpr int kInstances = 10'000;
constexpr int kVariables = 10;
constexpr int kCodes = 20'000;
constexpr int kNames = 50'000;

// The constructor stores the address of its own member through Room_Current, so the object must
// stay alive and in place for as long as a state record may be written.
struct Room {
  CRoom room;
  std::vector<CInstance*> made;
  Room() {
    vm::Variable_BuiltIn_Init();
    vm::VariableNames_Resize(16);
    std::vector<int32_t> slots;
    for (int v = 0; v < kVariables; ++v) slots.push_back(vm::Variable_GetOrAddSlot(("v" + std::to_string(v)).c_str()));
    for (int i = 0; i < kInstances; ++i) {
      CInstance* inst = CInstance::Create(100000 + i, 0, false, float(i), 0);
      for (int32_t slot : slots) {
        RValue value{};
        RValue_SetReal(&value, i);
        *inst->GetOrAddVar(slot) = value;
      }
      room.active.push_back(inst);
      made.push_back(inst);
    }
    Room_Current() = &room;
  }
};

void StateRecord(benchmark::State& state) {
  // Static because the benchmark library may call this function several times with growing
  // iteration counts: the instances are built once, and the current-room pointer stays valid
  // between calls.
  static Room room;
  CBuffer out(1 << 20, eBuffer_Grow, 1);
  for (auto _ : state) {
    // Rewinding makes each pass overwrite the previous record, so out.position after the loop is
    // the length of one record and not of all passes together.
    out.Seek(0, 0);
    DebugSerialise_VMState(&out, 0x7F);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * out.position);
}
BENCHMARK(StateRecord)->Unit(benchmark::kMicrosecond);

void StateAppend(benchmark::State& state) {
  std::vector<uint32_t> fields;
  // Two words per instance, its id and a zero, give 20,000 fields or 80,000 bytes a pass.
  for (int i = 0; i < kInstances; ++i) fields.push_back(uint32_t(100000 + i)), fields.push_back(0);
  std::vector<uint8_t> out;
  // 84,096 bytes cover the whole pass, and clear keeps the capacity, so the resize calls below
  // never reallocate.
  out.reserve(fields.size() * 4 + 4096);
  for (auto _ : state) {
    out.clear();
    for (uint32_t f : fields) {
      const size_t at = out.size();
      out.resize(at + 4);
      std::memcpy(out.data() + at, &f, 4);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(StateAppend)->Unit(benchmark::kMicrosecond);

// 20,000 code records over one image, and the name table.
struct Game {
  std::vector<uint8_t> image;
  std::vector<std::string> names;
  Game() {
    // Four leading bytes put the first entry at offset 4, so no entry has offset 0.
    image.assign(4, 0);
    vm::CodeChunk chunk;
    for (int i = 0; i < kCodes; ++i) {
      const std::string name = "gml_Object_obj_" + std::to_string(i) + "_Step_0";
      const uint32_t entry = uint32_t(image.size());
      chunk.entries.push_back(entry);
      // An entry is five words followed by its NUL-terminated name, and the first word is the
      // name's offset. Entry 0 starts at 4, its 23-character name at 24, and entry 1 at 48.
      const uint32_t words[5] = {entry + 20, 0, 0, 0, 0};
      image.insert(image.end(), reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words + 5));
      image.insert(image.end(), name.begin(), name.end());
      image.push_back(0);
      names.push_back(name);
    }
    // The address is taken only after the loop, because growing the image can move its bytes. The
    // entries are offsets and survive such moves. The image must not change size once the chunk is
    // set.
    chunk.file = image.data();
    chunk.fileSize = image.size();
    vm::Code_SetChunk(chunk);
    for (int i = 0; i < kCodes; ++i) vm::CCode_Create(uint32_t(i));
    vm::VariableNames_Resize(kNames);
    for (int i = 0; i < kNames; ++i) {
      const std::string n = "variable_" + std::to_string(i);
      vm::Variable_GetOrAddSlot(n.c_str());
      names.push_back(n);
    }
  }
};

void DescriptionRecords(benchmark::State& state) {
  static Game game;
  CBuffer out(1 << 22, eBuffer_Grow, 1);
  for (auto _ : state) {
    out.Seek(0, 0);
    DebugSerialise_CodeList(&out);
    DebugSerialise_FunctionsAndVariables(&out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * out.position);
}
BENCHMARK(DescriptionRecords)->Unit(benchmark::kMicrosecond);

void DescriptionAppend(benchmark::State& state) {
  static Game game;
  std::vector<uint8_t> out;
  // One pass appends 1,567,780 bytes, well under the 4 MiB reserved, so no reallocation enters the
  // timing.
  out.reserve(1 << 22);
  for (auto _ : state) {
    out.clear();
    for (const std::string& s : game.names) {
      // The length counts the terminating NUL, which c_str() guarantees is there to copy:
      // "variable_0" has n = 11 and takes 15 bytes with its prefix.
      const uint32_t n = uint32_t(s.size() + 1);
      const size_t at = out.size();
      out.resize(at + 4 + n);
      std::memcpy(out.data() + at, &n, 4);
      std::memcpy(out.data() + at + 4, s.c_str(), n);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(DescriptionAppend)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
