// The profiler's call tree, its frame bookkeeping, the report and the dump file.
#include "profile/profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/debug_output.h"
#include "core/timing.h"


namespace {
// Set by the debugger link, whose shutdown puts them back before the next game.
bool g_ProfilerRequested = false;
// Kept apart from the request, so lifting a suspension lets profiling resume at the next
// Profiler_FrameBegin without a new request.
bool g_ProfilerSuspended = false;
}  // namespace

// Granting the request leaves the active flag alone: Profiler_FrameBegin raises it, so recording
// starts on a frame boundary instead of inside open sections. Withdrawing lowers it at once, and
// entries still on the stack are dropped when the next profiled frame begins.
void Profiler_SetRequested(bool requested) {
  g_ProfilerRequested = requested;
  if (!requested) profiler_detail::Active() = false;
}
bool Profiler_Requested() { return g_ProfilerRequested; }
void Profiler_SetSuspended(bool suspended) {
  g_ProfilerSuspended = suspended;
  if (suspended) profiler_detail::Active() = false;
}
bool Profiler_Suspended() { return g_ProfilerSuspended; }

namespace {

// Indexed by ProfileSection, so the order must follow the enum. A surplus name fails to compile,
// but a forgotten one would leave a null pointer at the end.
constexpr const char* kSectionNames[ePS_Count] = {
    "HandleCollision",   "Collision_Instance", "Compute_BoundingBox", "PreciseCollision",
    "HandleStep",        "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists",
    "HandleAlarm",       "HandleMouse",        "HandleOther",         "ParticleSystem_UpdateAll",
    "DrawRoom",          "DrawTheRoom",        "GraphicsFlush",       "SpriteDraw",
    "SpriteDrawSimple",  "SoundTick",          "ProcessMessages",     "Mainloop_Process",
    "RoomSpeedSync",     "DoAStep",            "RoundTrip",           "ProfileCode",
    "TickDebugger",      "Start_Frame",        "End_Frame"};

struct StackEntry {
  uint32_t kind, id;
  int32_t node;
  int64_t start;
};

// (parent node, key) -> child node, so a wide sibling list costs one probe instead of a walk.
class ChildIndex {
 public:
  // The slot count must stay a power of two, because the probes wrap with size - 1 as a bit mask.
  void Clear() {
    slots_.assign(256, Slot{});
    count_ = 0;
  }
  // Linear probing: a free slot ends the search as a miss. Add keeps at least half the slots free,
  // so the loop is sure to stop.
  int32_t Find(uint64_t k) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash(k) & mask;; i = (i + 1) & mask) {
      if (slots_[i].node < 0) return -1;
      if (slots_[i].k == k) return slots_[i].node;
    }
  }
  // Duplicates aren't checked, so the caller must have missed in Find first. With 256 slots the
  // 128th entry still fits; the 129th doubles the table to 512 before it goes in.
  void Add(uint64_t k, int32_t node) {
    if (slots_.empty()) Clear();
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Put(k, node);
    ++count_;
  }

 private:
  struct Slot {
    uint64_t k = 0;
    int32_t node = -1;
  };
  static size_t Hash(uint64_t k) { return size_t((k * 0x9E3779B97F4A7C15ull) >> 20); }
  void Put(uint64_t k, int32_t node) {
    const size_t mask = slots_.size() - 1;
    size_t i = Hash(k) & mask;
    while (slots_[i].node >= 0) i = (i + 1) & mask;
    slots_[i] = Slot{k, node};
  }
  // Doubling changes the mask, so the entries have to be placed anew. Put leaves count_ alone,
  // which keeps the count right here.
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.node >= 0) Put(s.k, s.node);
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// nodes and lastChild run in parallel and must grow together. Node 0 is the root, and nodes are
// referred to by index because a growing vector moves its elements.
struct ProfilerState {
  ChildIndex children;
  std::vector<int32_t> lastChild;  // per node, for appending a sibling
  // Microseconds spent inside Profiler_Begin since the frame began. Subtracting it from a clock
  // reading gives a clock that stands still during that bookkeeping.
  int64_t overhead = 0;
  int64_t previousOverhead = 0;
  std::vector<StackEntry> stack;
  std::vector<ProfilerNode> nodes;
  int32_t current = 0;
  bool enabled = false;
  bool inFrame = false;
  bool dumpToFile = false;
  std::string dumpPath;
  int32_t dumpInterval = 0;
  int64_t lastDumpTime = 0;
  std::vector<std::string> codeNames;
  bool codeNamesMade = false;
  int32_t frames = 0;
  int64_t frameTime = 0, frameToFrame = 0;
  int64_t stepStart = 0, lastStepTime = 0, stepTime = 0;
  int64_t frameStart = 0;
  ProfilerNames names;
};
ProfilerState g_P;

// Seeds the root, so index 0 is valid as the parent of top-level sections. The stack and child
// index must go with the nodes, as both hold indices into the old tree.
void ResetTree() {
  g_P.stack.clear();
  g_P.nodes.clear();
  g_P.nodes.reserve(128);
  g_P.nodes.push_back(ProfilerNode{});
  g_P.lastChild.assign(1, -1);
  g_P.children.Clear();
  g_P.current = 0;
}

// Engine section 21 (ePS_DoAStep) gives 6 << 28 | 21 = 0x60000015. Ids keep their low 28 bits.
inline uint32_t Key(uint32_t kind, uint32_t id) { return kind << 28 | (id & 0x0FFFFFFFu); }

// One line of the dump: formatted into 1,024 bytes, then a line break.
void DumpLine(std::FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DumpLine(std::FILE* f, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) line[0] = '\0';
  std::fputs(line, f);
  std::fputc('\n', f);
}

// Code names come from the table Profiler_Dump fills; an id past a table, an empty name or a null
// one falls through to the placeholder.
std::string NodeName(uint32_t key) {
  const uint32_t kind = key >> 28, id = key & 0x0FFFFFFFu;
  if (kind == kProfileKindEngine) {
    char name[256];
    std::snprintf(name, sizeof name, "[%s]", Profiler_SectionName(id));
    return name;
  }
  if (kind == kProfileKindCode && id < g_P.codeNames.size() && !g_P.codeNames[id].empty()) return g_P.codeNames[id];
  if (kind == kProfileKindBuiltin && g_P.names.builtinCount && g_P.names.builtinName &&
      int64_t(id) < g_P.names.builtinCount()) {
    if (const char* n = g_P.names.builtinName(int32_t(id))) return n;
  }
  return "<?>";
}

}  // namespace

const char* Profiler_SectionName(uint32_t id) { return id < ePS_Count ? kSectionNames[id] : "?"; }

void Profiler_SetNames(const ProfilerNames& names) { g_P.names = names; }

// Profiler_SetNames has to run first if a bare file name is to reach the save area, since
// saveFilePath is called here. Without a dump path, profiling waits for Profiler_SetRequested.
void Profiler_Init(const char* dumpPath, int32_t dumpIntervalSeconds) {
  g_P.enabled = true;
  g_ProfilerRequested = false;
  g_ProfilerSuspended = false;
  profiler_detail::Active() = false;
  g_P.inFrame = false;
  g_P.stack.clear();
  g_P.stack.reserve(10);
  ResetTree();
  g_P.overhead = g_P.previousOverhead = 0;
  g_P.frames = 0;
  g_P.frameTime = g_P.frameToFrame = g_P.stepTime = g_P.stepStart = g_P.lastStepTime = 0;
  g_P.frameStart = 0;
  g_P.lastDumpTime = 0;
  g_P.codeNames.clear();
  g_P.codeNamesMade = false;
  g_P.dumpToFile = false;
  g_P.dumpPath.clear();
  g_P.dumpInterval = dumpIntervalSeconds;
  if (dumpPath != nullptr) {
    g_P.dumpToFile = true;
    g_ProfilerRequested = true;
    const bool hasDir = std::strchr(dumpPath, '/') != nullptr || std::strchr(dumpPath, '\\') != nullptr;
    g_P.dumpPath = hasDir || g_P.names.saveFilePath == nullptr ? std::string(dumpPath) : g_P.names.saveFilePath(dumpPath);
  }
}

void Profiler_Shutdown() {
  if (!g_P.enabled) return;
  g_P.enabled = false;
  g_ProfilerRequested = false;
  profiler_detail::Active() = false;
  g_P.stack = {};
  g_P.nodes = {};
  g_P.lastChild = {};
  g_P.children = ChildIndex();
  g_P.codeNames = {};
  g_P.codeNamesMade = false;
  g_P.dumpPath.clear();
  g_P.dumpToFile = false;
}

bool Profiler_Enabled() { return g_P.enabled; }
bool Profiler_DumpMode() { return g_P.dumpToFile; }
const std::string& Profiler_DumpPath() { return g_P.dumpPath; }
int64_t Profiler_PreviousOverhead() { return g_P.previousOverhead; }

void Profiler_FrameBegin() {
  if (g_P.enabled && g_ProfilerRequested && !g_ProfilerSuspended) {
    profiler_detail::Active() = true;
    g_P.inFrame = true;
    g_P.previousOverhead = g_P.overhead;
    g_P.overhead = 0;
    g_P.stack.clear();
    g_P.current = 0;
    const int64_t now = Timing_GetTime();
    // Measures begin to begin, so time between frames counts: begins at 1,000,000 and 1,016,667
    // add 16,667. A zero frameStart marks the first frame after a gap, and the gap is left out.
    if (g_P.frameStart != 0) g_P.frameToFrame += now - g_P.frameStart;
    g_P.frameStart = now;
  } else {
    profiler_detail::Active() = false;
    g_P.inFrame = false;
    g_P.frameStart = 0;
  }
}

// inFrame drops before the active test, so a report can be taken even if profiling was withdrawn
// mid-frame; such a frame isn't counted.
void Profiler_FrameEnd() {
  g_P.inFrame = false;
  if (!profiler_detail::Active()) return;
  const int64_t now = Timing_GetTime();
  ++g_P.frames;
  // With a start of 1,000, an end of 17,700 and 700 of overhead, the frame adds 16,000.
  g_P.frameTime += (now - g_P.overhead) - g_P.frameStart;
  if (g_P.dumpToFile && g_P.dumpInterval > 0) {
    // The first profiled frame end starts the interval instead of dumping at once.
    if (g_P.lastDumpTime == 0) g_P.lastDumpTime = now;
    if (now - g_P.lastDumpTime > int64_t(g_P.dumpInterval) * 1000000) {
      Profiler_Dump();
      g_P.lastDumpTime = now;
    }
  }
}

void Profiler_Begin(uint32_t kind, uint32_t id) {
  const int64_t t0 = Timing_GetTime();
  if (g_P.nodes.empty()) ResetTree();  // never initialised: a tree of its own
  const uint32_t key = Key(kind, id);
  std::vector<ProfilerNode>& nodes = g_P.nodes;
  // The parent's index fills the upper half, so one section called from two places gets two nodes.
  // Parent 3 with key 0x60000015 gives 0x360000015.
  const uint64_t k = uint64_t(uint32_t(g_P.current)) << 32 | key;
  int32_t found = g_P.children.Find(k);
  if (found < 0) {
    found = int32_t(nodes.size());
    nodes.push_back(ProfilerNode{key, 0, 0, -1, -1});
    g_P.lastChild.push_back(-1);
    // Remembering the last child appends a sibling without walking the list, and keeps siblings in
    // order of first call.
    const int32_t last = g_P.lastChild[size_t(g_P.current)];
    if (last < 0) nodes[size_t(g_P.current)].firstChild = found;
    else nodes[size_t(last)].nextSibling = found;
    g_P.lastChild[size_t(g_P.current)] = found;
    g_P.children.Add(k, found);
  }
  g_P.current = found;
  g_P.stack.push_back(StackEntry{kind, id, found, 0});
  const int64_t t1 = Timing_GetTime();
  g_P.overhead += t1 - t0;
  // The start lies on the overhead-free clock, so nested begins cancel out. Entering at 100 and
  // leaving at 103 stores 100; if a nested begin costs 2 and the end reads 150, the total is 150 -
  // 5 - 100 = 45.
  g_P.stack.back().start = t1 - g_P.overhead;
}

void Profiler_End() {
  if (g_P.stack.empty()) return;  // nothing open: unbalanced callers change nothing
  const int64_t t = Timing_GetTime() - g_P.overhead;
  const StackEntry e = g_P.stack.back();
  g_P.stack.pop_back();
  ProfilerNode& n = g_P.nodes[size_t(e.node)];
  ++n.calls;
  // Totals include nested sections. The clamp keeps a negative difference from wrapping to a huge
  // unsigned value.
  n.total += uint64_t(std::max<int64_t>(0, t - e.start));
  g_P.current = g_P.stack.empty() ? 0 : g_P.stack.back().node;
}

// stepStart is read before the marker opens, yet the marker's cost cancels out because
// Profiler_StepEnd subtracts the overhead grown since.
void Profiler_StepBegin() {
  g_P.stepStart = Timing_GetTime() - g_P.overhead;
  g_P.lastStepTime = 0;
  Profiler_Begin(kProfileKindEngine, ePS_DoAStep);
}

void Profiler_StepEnd() {
  Profiler_End();
  g_P.lastStepTime = (Timing_GetTime() - g_P.overhead) - g_P.stepStart;
  g_P.stepTime += g_P.lastStepTime;
}

// Clears the figures and the tree but keeps the request, the dump settings and frameStart, so
// profiling carries on with the next frame.
void Profiler_Reset() {
  g_P.frames = 0;
  g_P.frameTime = g_P.stepTime = g_P.frameToFrame = 0;
  ResetTree();
}

bool Profiler_TakeReport(ProfilerReport* out) {
  if (g_P.inFrame || g_P.frames == 0) return false;
  out->frames = g_P.frames;
  out->frameTime = g_P.frameTime;
  out->stepTime = g_P.stepTime;
  out->frameToFrame = g_P.frameToFrame;
  // Links between nodes are indices, so the copy stays valid after the reset below.
  out->nodes = g_P.nodes;
  Profiler_Reset();
  return true;
}

// Each dump replaces the file and leaves the tree as it is, so later dumps cover all frames since
// the last reset.
void Profiler_Dump() {
  if (!g_P.enabled || !g_P.dumpToFile || g_P.dumpPath.empty()) return;
  CORE_DEBUG("Dumping profile data to %s\n", g_P.dumpPath.c_str());
  std::FILE* f = std::fopen(g_P.dumpPath.c_str(), "w");
  if (f == nullptr) {
    CORE_DEBUG("...FAILED to open file\n");
    return;
  }
  if (!g_P.codeNamesMade) {
    // Code names are fetched once; Profiler_Init or Profiler_Shutdown makes the next dump ask
    // again.
    g_P.codeNamesMade = true;
    const int32_t count = g_P.names.codeCount ? g_P.names.codeCount() : 0;
    g_P.codeNames.assign(size_t(std::max(count, 0)), std::string());
    for (int32_t i = 0; i < count && g_P.names.codeName; ++i)
      if (const char* n = g_P.names.codeName(i)) g_P.codeNames[size_t(i)] = n;
  }
  struct Entry {
    uint32_t key;
    uint64_t calls, total;
  };
  std::vector<Entry> list;
  // Starts past the root and merges nodes by key: a section with 300 under one parent and 200
  // under another becomes one row of 500. Nested time is counted in its callers' rows too, so rows
  // don't add up to the frame time.
  for (size_t i = 1; i < g_P.nodes.size(); ++i) {
    const ProfilerNode& n = g_P.nodes[i];
    auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.key == n.key; });
    if (it != list.end()) {
      it->calls += n.calls;
      it->total += n.total;
    } else {
      list.push_back(Entry{n.key, n.calls, n.total});
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.total > b.total; });

  const int32_t frames = g_P.frames;
  const std::string program = g_P.names.programPath ? g_P.names.programPath() : std::string();
  // The format's own line break plus DumpLine's leaves a blank line below the heading.
  DumpLine(f, "%s (%s)\n", program.c_str(), "Win32");
  DumpLine(f, "%-30s %d", "Frame Count:", frames);
  const float frameMs = float(double(g_P.frameTime) / 1000.0);
  const float stepMs = float(double(g_P.stepTime) / 1000.0);
  DumpLine(f, "%-30s %d", "Frame total ms:", int(frameMs));
  // No profiled frame: the averages are 0 rather than a division by zero.
  DumpLine(f, "%-30s %.2f", "Average frame time(ms):", frames > 0 ? double(frameMs / float(frames)) : 0.0);
  DumpLine(f, "%-30s %.2f", "Average step time(ms):", frames > 0 ? double(stepMs / float(frames)) : 0.0);
  DumpLine(f, "%s", "");
  DumpLine(f, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
  for (const Entry& e : list) {
    // A total of 50,000 microseconds in 200 calls over 10 frames prints 5.000 ms per frame, 0.250
    // ms per call and 20.000 calls per frame.
    const float perFrame = frames > 0 ? float(double(e.total) / frames) * 0.001f : 0.0f;
    const float perCall = e.calls > 0 ? float(double(e.total) / double(e.calls)) * 0.001f : 0.0f;
    const float callsPerFrame = frames > 0 ? float(double(e.calls) / frames) : 0.0f;
    DumpLine(f, "%-50s %-12.3f %-12.3f %.3f", NodeName(e.key).c_str(), double(perFrame), double(perCall),
             double(callsPerFrame));
  }
  std::fclose(f);
}
