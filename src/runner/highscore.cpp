/*
 * Keeps a table of names and scores in memory and converts it to and from a small binary file
 * image. Adding inserts by score and marks the table as changed, and saving does nothing without
 * that mark. Loading overwrites entries in place, so it must happen before the first addition; the
 * built-ins see to this with a loaded flag that they check on entry. The clearing built-in sets
 * that flag without reading, since the file's contents are no longer wanted.
 */
#include "runner/highscore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "font/font.h"
#include "vm/args.h"
#include "value/value.h"
#include "vm/builtins.h"

namespace {

constexpr const char* kFileName = "hiscore.dat";
constexpr const char* kDefaultName = "<nobody>";
constexpr uint32_t kMaxNameLength = 256;

// hasName keeps a missing name apart from an empty one, though both read back as "" and are saved
// alike.
struct HighscoreEntry {
  bool hasName = true;
  std::string name = kDefaultName;
  int32_t value = 0;
};

// Back to the defaults by every start-up (Highscore_Reset); the game's file is read when a
// built-in first uses the table.
HighscoreEntry g_Table[kHighscorePlaces];
bool g_HighscoreDirty = false;
bool g_HighscoreLoaded = false;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// The caller must have checked that four bytes are there.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void Highscore_Clear() {
  for (HighscoreEntry& e : g_Table) e = HighscoreEntry{};
}

void Highscore_Reset() {
  Highscore_Clear();
  g_HighscoreDirty = false;
  g_HighscoreLoaded = false;
}

void Highscore_Add(const char* name, int32_t value) {
  // Finds the first entry with a lower score, so a tie goes behind the older one: 50 added to 80,
  // 50, 50, 0 lands at index 3. A score no higher than the last entry's is dropped.
  int32_t p = 0;
  while (p < kHighscorePlaces && g_Table[p].value >= value) ++p;
  if (p == kHighscorePlaces) return;
  // Runs from the bottom up so that each entry is moved on before its slot is overwritten; the
  // last one falls out.
  for (int32_t i = kHighscorePlaces - 1; i > p; --i) g_Table[i] = std::move(g_Table[i - 1]);
  g_Table[p] = HighscoreEntry{name != nullptr, name ? name : "", value};
  g_HighscoreDirty = true;
}

void Highscore_SetName(int32_t place, const char* name) {
  if (place < 1 || place > kHighscorePlaces) return;
  g_Table[place - 1] = HighscoreEntry{true, name ? name : "", 0};
}

void Highscore_LoadBytes(const uint8_t* data, size_t size) {
  g_HighscoreDirty = false;
  // The size test stands first because the two reads after it need eight bytes. A refused image
  // leaves the entries as they were.
  if (data == nullptr || size < 8 || std::memcmp(data, "HISC", 4) != 0 || GetU32(data + 4) > size) return;
  // Each field is read only within the bytes there; an entry cut short keeps what it had.
  size_t at = 8;
  for (HighscoreEntry& e : g_Table) {
    // at never passes size, since each advance below is checked beforehand, so this unsigned
    // subtraction cannot wrap.
    if (size - at < 4) break;
    const uint32_t length = GetU32(data + at);
    if (length > kMaxNameLength) {  // also a negative length read as unsigned
      e.hasName = false;  // its name was let go before the length was read
      e.name.clear();
      break;
    }
    // Names are padded to a multiple of four: a length of 5 takes 8 bytes, a length of 8 takes 8.
    const size_t padded = (size_t(length) + 3) & ~size_t(3);
    if (size - at - 4 < padded + 4) break;
    at += 4;
    e.hasName = length != 0;
    e.name.assign(reinterpret_cast<const char*>(data + at), length);
    at += padded;
    e.value = int32_t(GetU32(data + at));
    at += 4;
  }
}

void Highscore_LoadFrom(const char* name) {
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadSaveFile(name, &size);
  Highscore_LoadBytes(data, data ? size : 0);
  if (data) MemoryManager::Free(data);
}

void Highscore_Load() { Highscore_LoadFrom(kFileName); }

void Highscore_SaveTo(const char* name) {
  if (!g_HighscoreDirty) return;
  std::vector<uint8_t> out = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
  for (const HighscoreEntry& e : g_Table) {
    // A nameless entry is written as two zero words, so its score is not kept either.
    if (!e.hasName || e.name.empty()) {
      PutU32(out, 0);
      PutU32(out, 0);
      continue;
    }
    PutU32(out, uint32_t(e.name.size()));
    // The header and each finished record are multiples of four long, so aligning the whole buffer
    // pads just this name, matching the rounding done on load.
    out.insert(out.end(), e.name.begin(), e.name.end());
    while (out.size() % 4 != 0) out.push_back(0xF0);
    PutU32(out, uint32_t(e.value));
  }
  const uint32_t total = uint32_t(out.size());
  std::memcpy(out.data() + 4, &total, 4);  // little-endian host
  g_HighscoreDirty = false;
  // Cleared so that an error left by an earlier call is not reported as the cause of this failure.
  errno = 0;
  if (!LoadSave_WriteFile(name, out.data(), out.size())) {
    DebugOutputConsole()->Output("Highscores not saved: cannot write \"%s\" (%s)\n", name,
                                 errno ? std::strerror(errno) : "refused");
  }
}

void Highscore_Save() { Highscore_SaveTo(kFileName); }

int32_t Highscore_Value(int32_t place) {
  return place >= 1 && place <= kHighscorePlaces ? g_Table[place - 1].value : 0;
}
// The pointer refers to the table's own string, so it holds only until that entry changes.
const char* Highscore_Name(int32_t place) {
  if (place < 1 || place > kHighscorePlaces || !g_Table[place - 1].hasName) return "";
  return g_Table[place - 1].name.c_str();
}
bool Highscore_Changed() { return g_HighscoreDirty; }

void Highscore_EnsureLoaded() {
  if (g_HighscoreLoaded) return;
  Highscore_Load();
  // Set whatever the outcome, so a missing file is not looked for on each call.
  g_HighscoreLoaded = true;
}

namespace {

void F_HighscoreClear(RValue&, void*, void*, int32_t, RValue*) {
  // Without this the next built-in would load the file over the cleared table.
  g_HighscoreLoaded = true;
  Highscore_Clear();
}
void F_HighscoreAdd(RValue&, void*, void*, int32_t, RValue* a) {
  Highscore_EnsureLoaded();
  const char* name = vm::GetArgString(a, 0);
  Highscore_Add(name, vm::GetArgInt32(a, 1));
}
void F_HighscoreValue(RValue& r, void*, void*, int32_t, RValue* a) {
  Highscore_EnsureLoaded();
  RValue_SetReal(&r, Highscore_Value(vm::GetArgInt32(a, 0)));
}
void F_HighscoreName(RValue& r, void*, void*, int32_t, RValue* a) {
  Highscore_EnsureLoaded();
  SetValueString(&r, Highscore_Name(vm::GetArgInt32(a, 0)));
}
void F_DrawHighscore(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t x1 = vm::GetArgInt32(a, 0), y1 = vm::GetArgInt32(a, 1);
  const int32_t x2 = vm::GetArgInt32(a, 2), y2 = vm::GetArgInt32(a, 3);
  Highscore_EnsureLoaded();
  // The subtraction is widened so that far-apart coordinates cannot overflow. The step is
  // truncated: 0 to 105 gives rows at 0, 10 and so on up to 90.
  const int32_t step = int32_t((int64_t(y2) - y1) / kHighscorePlaces);
  int64_t y = y1;
  for (int32_t place = 1; place <= kHighscorePlaces; ++place, y += step) {
    GR_Text_Draw(float(x1), float(y), Highscore_Name(place), -1, -1);
    char score[16];
    std::snprintf(score, sizeof score, "%d", Highscore_Value(place));
    // Shifts the score left by its own width so that it ends at x2.
    GR_Text_Draw(float(int64_t(x2) - GR_Text_Width(score, -1, -1)), float(y), score, -1, -1);
  }
}

}  // namespace

void HighscoreFunctions_Register() {
  struct {
    const char* name;
    vm::BuiltinFn fn;
  } const kEntries[] = {{"highscore_clear", F_HighscoreClear}, {"highscore_add", F_HighscoreAdd},
                        {"highscore_value", F_HighscoreValue}, {"highscore_name", F_HighscoreName},
                        {"draw_highscore", F_DrawHighscore}};
  for (const auto& e : kEntries) {
    int32_t id = -1;
    if (vm::FunctionFind(e.name, &id)) vm::Builtin_SetFunction(id, e.fn);
  }
}
