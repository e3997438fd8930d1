// debug_event: the developer commands (settings switches, memory statistics, resource counts,
// the instance list, process memory and the deliberate crash).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffer/buffer_table.h"
#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "builtins/runtime_hooks.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "profile/debugger_events.h"
#include "value/gc.h"
#include "vm/args.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/variables.h"

namespace builtins {
namespace {

// Runs one developer command given by name and returns a struct that the reporting commands fill
// with their figures. F_DebugEvent picks the branch by prefix; the other branches change switches
// in the VM, the collector, the console or the error settings. For resource counts, each pool is
// summed up in a PoolStats, which starts as an empty pool with a highest index of -1, and
// StorePool writes it to the struct and, unless quiet, to the debug output. Figures owned by other
// subsystems come through optional hooks and keep their defaults when a hook is unset.
struct PoolStats {
  int32_t count = 0;
  int32_t maxIndex = -1;
  int32_t allocated = 0;
};

// Counts the occupied slots below pool.count, while the allocated size is the pool's capacity.
// Slots holding A, null, C in a pool of capacity 8 give count 2, highest index 2 and allocated 8.
template <class T>
PoolStats DsStats(const DSPool<T>& pool) {
  PoolStats s;
  s.allocated = pool.capacity;
  for (int32_t i = 0; i < pool.count; ++i)
    if (pool.slots[i]) ++s.count, s.maxIndex = i;
  return s;
}

// The table size serves both as the scan limit and as the allocated size, and a null entry is a
// free index.
PoolStats BufferStats() {
  PoolStats s;
  s.allocated = Buffer_Count();
  for (int32_t i = 0; i < s.allocated; ++i)
    if (Buffer_Get(i)) ++s.count, s.maxIndex = i;
  return s;
}

// The hook writes straight into the three fields. Without one the pool reads as empty: 0, -1, 0.
PoolStats HookStats(DebugPool pool) {
  PoolStats s;
  if (auto* hook = RuntimeBuiltin_Hooks().poolStats) hook(pool, &s.count, &s.maxIndex, &s.allocated);
  return s;
}

int32_t HookCount(DebugCount what) {
  auto* hook = RuntimeBuiltin_Hooks().tableCount;
  return hook ? hook(what) : 0;
}

// Builds three member names from the prefix, so "list" gives listCount, listMaxIndex and
// listArrayAllocatedSize. The line is used as a printf format and must take exactly three ints, in
// the order count, highest index, allocated size. The members are stored even when quiet is set.
void StorePool(CScriptObject* o, bool quiet, const char* prefix, const char* line, const PoolStats& s) {
  char name[64];
  std::snprintf(name, sizeof name, "%sCount", prefix);
  o->AddInt(name, s.count, 0);
  std::snprintf(name, sizeof name, "%sMaxIndex", prefix);
  o->AddInt(name, s.maxIndex, 0);
  std::snprintf(name, sizeof name, "%sArrayAllocatedSize", prefix);
  o->AddInt(name, s.allocated, 0);
  if (!quiet) vm::DebugPrintf(line, s.count, s.maxIndex, s.allocated);
}

void ResourceCounts(CScriptObject* o, bool quiet) {
  if (!quiet) vm::DebugPrintf("Resource Counts\n");
  StorePool(o, quiet, "list", "DS Lists: %d (Max Index %d Allocated Size %d)\n", DsStats(DS_ListPool()));
  StorePool(o, quiet, "map", "DS Maps: %d (Max Index %d Allocated Size %d)\n", DsStats(DS_MapPool()));
  StorePool(o, quiet, "queue", "DS Queues: %d (Max Index %d Allocated Size %d)\n", DsStats(DS_QueuePool()));
  StorePool(o, quiet, "grid", "DS Grids: %d (Max Index %d Allocated Size %d)\n", DsStats(DS_GridPool()));
  StorePool(o, quiet, "priority", "DS Priority: %d (Max Index %d Allocated Size %d)\n", DsStats(DS_PriorityPool()));
  StorePool(o, quiet, "stack", "DS Stacks: %d (Max Index %d Allocated Size %d)\n", DsStats(DS_StackPool()));
  StorePool(o, quiet, "mpGrid", "MPGrids : %d (Max Index %d Allocated Size %d)\n", HookStats(DebugPool::MpGrids));
  StorePool(o, quiet, "buffer", "Buffers : %d (Max Index %d Allocated Size %d)\n", BufferStats());
  StorePool(o, quiet, "vertexBuffer", "VertexBuffers : %d (Max Index %d Allocated Size %d)\n",
            HookStats(DebugPool::VertexBuffers));
  // Single counts are read once into locals and stored here, but printed further down, after all
  // the pool lines. The struct and the printout therefore show the same number.
  const int32_t surfaces = HookCount(DebugCount::Surfaces);
  o->AddInt("surfaceCount", surfaces, 0);
  StorePool(o, quiet, "audioEmitter", "Audio Emitters : %d (Max Index %d Allocated Size %d)\n",
            HookStats(DebugPool::AudioEmitters));
  StorePool(o, quiet, "partSystem", "Particle Systems : %d (Max Index %d Allocated Size %d)\n",
            HookStats(DebugPool::ParticleSystems));
  const int32_t emitters = HookCount(DebugCount::ParticleEmitters);
  o->AddInt("partEmitterCount", emitters, 0);
  StorePool(o, quiet, "partType", "Particle Types : %d (Max Index %d Allocated Size %d)\n",
            HookStats(DebugPool::ParticleTypes));
  const int32_t timeSources = HookCount(DebugCount::TimeSources);
  o->AddInt("timeSourceCount", timeSources, 0);
  struct Named {
    const char* member;
    const char* line;
    int32_t value;
  };
  // The hooks are called while this table is built, so the two loops over it store and print the
  // same values.
  const Named tables[] = {
      {"spriteCount", "Sprites: %d\n", HookCount(DebugCount::Sprites)},
      {"pathCount", "Paths: %d\n", HookCount(DebugCount::Paths)},
      {"fontCount", "Fonts: %d\n", HookCount(DebugCount::Fonts)},
      {"roomCount", "Rooms: %d\n", HookCount(DebugCount::Rooms)},
      {"timelineCount", "Timelines: %d\n", HookCount(DebugCount::Timelines)},
  };
  for (const Named& t : tables) o->AddInt(t.member, t.value, 0);
  if (!quiet) {
    vm::DebugPrintf("Surfaces: %d\n", surfaces);
    vm::DebugPrintf("Particle Emitters: %d\n", emitters);
    vm::DebugPrintf("Time Sources: %d\n", timeSources);
    for (const Named& t : tables) vm::DebugPrintf(t.line, t.value);
  }
  // Without a hook, or when it answers false, instanceCount is not added at all, which differs
  // from a count of 0.
  std::vector<CScriptObject*> active;
  auto* roomActive = vm::Instance_Services().roomActive;
  if (roomActive && roomActive(&active)) {
    o->AddInt("instanceCount", int32_t(active.size()), 0);
    if (!quiet) vm::DebugPrintf("Instances: %d\n", int32_t(active.size()));
  }
}

void DumpInstances() {
  std::vector<CScriptObject*> active;
  auto* roomActive = vm::Instance_Services().roomActive;
  if (!roomActive || !roomActive(&active)) return;
  // The number printed is the position in the active list, not an instance id. It also advances
  // for null entries and for objects that are not instances, which print as unknown type.
  int32_t n = 0;
  for (CScriptObject* o : active) {
    // The kind must be checked before the downcast, since the list holds plain script objects.
    const CObjectDef* def = o && o->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o)->object : nullptr;
    if (def) vm::DebugPrintf("Instance %d of type %s\n", n, def->name.c_str());
    else vm::DebugPrintf("Instance %d of unknown type \n", n);
    ++n;
  }
}

// Private (clean and dirty) bytes of the process, -1 when the kernel does not say.
int64_t PrivateBytes() {
  // This is the Linux kernel's summary of all mappings, so each field looked for stands on one
  // line of its own.
  FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
  if (!f) return -1;
  char line[256];
  int64_t kb = 0;
  int found = 0;
  while (std::fgets(line, sizeof line, f)) {
    long long v = 0;
    if (std::sscanf(line, "Private_Clean: %lld kB", &v) == 1 || std::sscanf(line, "Private_Dirty: %lld kB", &v) == 1) {
      kb += v;
      ++found;
    }
  }
  std::fclose(f);
  // Both lines must have been read, otherwise the sum would be partial. 120 kB clean and 3400 kB
  // dirty give 3520 * 1024 = 3604480 bytes.
  return found == 2 ? kb * 1024 : -1;
}

// Callback for MemoryManager::DumpMemory; the context must be the result struct passed along with
// it. Statistics are dropped when the object is not extensible.
void StoreStat(void* context, const char* key, int64_t value) {
  auto* o = static_cast<CScriptObject*>(context);
  if (o->flags & kObjectExtensible) o->AddInt64(key, value);
}

// Case-sensitive test of the first n characters only. With n = 6, "DumpMe" already selects
// DumpMemory, and anything after the prefix is ignored. A new command needs an n long enough to
// tell it from the earlier branches, because the first match wins.
bool Matches(const char* command, const char* name, size_t n) {
  return std::strlen(command) >= n && std::strncmp(command, name, n) == 0;
}

}  // namespace

void F_DebugEvent(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const char* command = argc > 0 ? vm::GetArgString(args, 0) : nullptr;
  CScriptObject* o = NewStruct();
  // The result is set before the command is looked at, so a missing or unknown command still
  // returns an empty struct.
  SetObject(result, o);
  if (!command) return;
  // The quiet flag is read only when exactly two arguments are given.
  const bool quiet = argc == 2 && vm::GetArgBool(args, 1);
  if (Matches(command, "DumpMemory", 6)) {
    MemoryManager::DumpMemory(StoreStat, o, quiet);
  } else if (Matches(command, "CrashNow", 8)) {
    // The hook may crash in its own way; if it is unset or returns, abort still ends the process,
    // so this command never reaches the log line at the end.
    if (auto* crash = RuntimeBuiltin_Hooks().crashNow) crash();
    std::abort();
  } else if (Matches(command, "gg_callback", 11) || Matches(command, "glDebug", 7)) {
  } else if (Matches(command, "VMTraceOn", 9)) {
    vm::VM_Hooks().trace = true;
  } else if (Matches(command, "VMTraceOff", 10)) {
    vm::VM_Hooks().trace = false;
  } else if (Matches(command, "VMBadRefsIgnore", 15)) {
    vm::VM_Hooks().badRefsIgnored = true;
  } else if (Matches(command, "VMBadRefsCrash", 14)) {
    vm::VM_Hooks().badRefsIgnored = false;
  } else if (Matches(command, "MultithreadGCOn", 15)) {
    GC_SetMultithreadRequest(true);
  } else if (Matches(command, "MultithreadGCOff", 15)) {
    GC_SetMultithreadRequest(false);
  } else if (Matches(command, "OutputDebugOn", 13)) {
    LogConsole_SetOutputDebugString(true);
  } else if (Matches(command, "OutputDebugOff", 14)) {
    LogConsole_SetOutputDebugString(false);
  } else if (Matches(command, "BreakOnError", 12)) {
    vm::Error_Settings().breakOnError = true;
  } else if (Matches(command, "ResourceCounts", 14)) {
    ResourceCounts(o, quiet);
  } else if (Matches(command, "DumpInstances", 10)) {
    DumpInstances();
  } else if (Matches(command, "GetUsedMem", 10)) {
    const int64_t bytes = PrivateBytes();
    // The member is a 64-bit integer on success and a real -1 when the figure could not be read.
    if (bytes >= 0) o->AddInt64("usedMem", bytes);
    else o->AddReal("usedMem", -1);
  }
  // Logged after the command has run, and also for names that matched nothing.
  if (!Builtins_DebuggerDisabled()) Debugger_LogEvent(1, "%s", command);
}

}  // namespace builtins
