/*
 * Builds the timeline table from the data file, edits it at run time and looks timelines up by id
 * or name. The table is one static object holding three parallel vectors (lines, names, name
 * ownership), so code that adds, moves or drops a slot has to treat all three alike. Each timeline
 * in turn keeps two parallel arrays, times and action entries, which InsertAt widens together.
 * Loading empties the table first, and empties it again when a record turns out to be unusable.
 */
#include "instance/timeline.h"
#include "core/asset_names.h"

#include <cstring>

#include "core/memory_manager.h"
#include "instance/objects.h"
#include "vm/code.h"

namespace {

// Entry 0 and odd script entries own nothing and are passed over. The code pointer is read out of
// the record, so it has to be destroyed before the record is deleted.
void FreeRecord(uint64_t entry) {
  if (entry == 0 || Moment_IsScript(entry)) return;
  EventRecord* r = Moment_Record(entry);
  if (r->code) vm::CCode_Destroy(r->code);
  delete r;
}

struct TimeLineTable {
  // The index is the timeline id; a null pointer is an empty slot that still counts.
  std::vector<CTimeLine*> lines;
  std::vector<const char*> names;
  std::vector<bool> ownedName;
  const uint8_t* imageBegin = nullptr;  // names inside the image are never freed
  const uint8_t* imageEnd = nullptr;
};

TimeLineTable& T() {
  static TimeLineTable t;
  return t;
}

void ReleaseName(size_t i) {
  TimeLineTable& t = T();
  if (t.ownedName[i]) MemoryManager::Free(const_cast<char*>(t.names[i]));
  // Clearing both fields means a second release of the same slot frees nothing.
  t.names[i] = nullptr;
  t.ownedName[i] = false;
}

char* OwnedName(const char* prefix, int32_t id) {
  const std::string s = prefix + std::to_string(id);
  char* p = static_cast<char*>(MemoryManager::AllocChecked(s.size() + 1, "TimeLine name", __LINE__));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

// ---- MomentList

bool MomentList::DeleteEntry(uint64_t i) {
  if (!entries || i >= count) return false;
  FreeRecord(entries[i]);
  entries[i] = 0;
  return true;
}

void MomentList::SetCount(uint64_t n) {
  // Has to run while count still holds the old value, because DeleteEntry refuses an index at or
  // past count. When the list grows, the loop does not run.
  for (uint64_t i = n; i < count; ++i) DeleteEntry(i);
  if (n == 0) {
    MemoryManager::Free(entries);
    entries = nullptr;
    count = 0;
    return;
  }
  entries = static_cast<uint64_t*>(MemoryManager::ReAlloc(entries, n * sizeof(uint64_t), "MomentList", __LINE__));
  // A later delete reads every counted entry as a possible pointer, so new places are zeroed
  // before count includes them.
  for (uint64_t i = count; i < n; ++i) entries[i] = 0;
  count = n;
}

void MomentList::Free() { SetCount(0); }

// ---- CTimeLine

CTimeLine::CTimeLine() : self(this) {}

CTimeLine::~CTimeLine() { Clear(); }

// Leaves null pointers and zero counts behind, so the destructor may follow an explicit Clear and
// new moments can be added afterwards.
void CTimeLine::Clear() {
  for (uint64_t i = 0; i < actions.count; ++i) {
    if (Moment_IsScript(actions.entries[i])) actions.entries[i] = 0;
  }
  actions.Free();
  MemoryManager::Free(times);
  times = nullptr;
  momentCount = 0;
}

// Needs at in 0..momentCount and takes over the entry. With times {10, 30}, at 1 and step 20, one
// value moves up and the result is {10, 20, 30}; the entries shift the same way.
void CTimeLine::InsertAt(int32_t at, int32_t step, uint64_t entry) {
  times = static_cast<int32_t*>(
      MemoryManager::ReAlloc(times, (size_t(momentCount) + 1) * sizeof(int32_t), "CTimeLine", __LINE__));
  std::memmove(times + at + 1, times + at, size_t(momentCount - at) * sizeof(int32_t));
  times[at] = step;
  // SetCount changes actions.count, so the old length is kept for the move below.
  const uint64_t old = actions.count;
  actions.SetCount(old + 1);
  std::memmove(actions.entries + at + 1, actions.entries + at, size_t(old - uint64_t(at)) * sizeof(uint64_t));
  actions.entries[at] = entry;
  ++momentCount;
}

void CTimeLine::AddMomentScript(int32_t step, int32_t script) {
  for (int32_t i = 0; i < momentCount; ++i)
    if (times[i] == step) return;
  int32_t j = momentCount - 1;
  while (j >= 0 && times[j] > step) --j;
  // The scan from the end stops at the last time not above step: for {10, 20} and step 15, j is 0
  // and the moment goes to place 1. Script 5 is stored as 11; the cast through uint32_t keeps a
  // negative script from filling the upper half.
  InsertAt(j + 1, step, (uint64_t(uint32_t(script)) << 1) | 1u);
}

void CTimeLine::AddMoment(int32_t step) {
  int32_t at = 0;
  while (at < momentCount && times[at] < step) ++at;
  if (at < momentCount && times[at] == step) return;
  InsertAt(at, step, reinterpret_cast<uint64_t>(new EventRecord{nullptr, 0}));
}

void CTimeLine::RemoveMoment(int32_t step) {
  if (momentCount <= 0) return;
  int32_t k = 0;
  while (k < momentCount - 1 && times[k] < step) ++k;
  // k stops at the last moment at the latest, so this read stays in range; a step that has no
  // moment changes nothing.
  if (times[k] != step) return;
  if (Moment_IsScript(actions.entries[k])) actions.entries[k] = 0;
  actions.DeleteEntry(uint64_t(k));
  for (uint64_t i = uint64_t(k); i + 1 < actions.count; ++i) actions.entries[i] = actions.entries[i + 1];
  // Entry k is already freed, so the copies above only move ownership down: {A, B, C} without A
  // becomes {B, C, C}. Zeroing the last place leaves C with one owner.
  if (actions.count > 0) actions.entries[actions.count - 1] = 0;
  for (int32_t i = k; i < momentCount - 1; ++i) times[i] = times[i + 1];
}

// ---- the table

void TimeLine_Init() {
  TimeLine_FreeAll();
}

void TimeLine_FreeAll() {
  AssetNames_Changed();
  TimeLineTable& t = T();
  for (CTimeLine* l : t.lines) delete l;
  // The vectors hold raw pointers, so owned names have to be released before the clears below.
  for (size_t i = 0; i < t.names.size(); ++i) ReleaseName(i);
  t.lines.clear();
  t.names.clear();
  t.ownedName.clear();
}

bool TimeLine_Load(const ChunkInput& in, std::string* error) {
  using namespace chunkin;
  TimeLine_FreeAll();
  uint32_t n = 0;
  if (!SlotTable(in, &n)) {
    *error = "TMLN: slot count past the chunk";
    return false;
  }
  TimeLineTable& t = T();
  t.lines.assign(n, nullptr);
  t.names.assign(n, nullptr);
  t.ownedName.assign(n, false);
  auto fail = [&](uint32_t slot, const char* what) {
    *error = Error("TMLN", slot, what);
    TimeLine_FreeAll();
    return false;
  };
  // Slots sharing one record must not cost more moments than the file has bytes for.
  uint64_t budget = in.imageSize / 8;
  for (uint32_t i = 0; i < n; ++i) {
    // The slot offsets start 4 bytes into the chunk body, one 32-bit word for each slot; the 4ull
    // makes the product 64-bit.
    const uint32_t offset = U32(in.body + 4 + 4ull * i);
    if (offset == 0) continue;
    const uint8_t* rec = At(in, offset, 8);
    if (!rec) return fail(i, "record past the end of the file");
    const char* name = Text(in, U32(rec));
    // Offset 0 is a timeline without a name and is accepted; another offset that yields no text is
    // an error.
    if (U32(rec) != 0 && !name) return fail(i, "name does not end inside the file");
    const uint32_t m = U32(rec + 4);
    if (!At(in, uint64_t(offset) + 8, uint64_t(m) * 8)) return fail(i, "moment count past the end of the file");
    if (m > budget) return fail(i, "more moments than the file can hold");
    // An image of 8000 bytes allows 1000 moments in all. Two slots sharing a 600-moment record
    // fail at the second, with 400 left.
    budget -= m;
    auto* line = new CTimeLine;
    // The line enters the table before its moments are read, so the clean-up in fail also frees a
    // half-read timeline.
    t.lines[i] = line;
    t.names[i] = name;
    if (m > 0) {
      line->times = static_cast<int32_t*>(MemoryManager::AllocChecked(size_t(m) * 4, "CTimeLine", __LINE__));
      line->actions.SetCount(m);
      line->momentCount = int32_t(m);
    }
    for (uint32_t k = 0; k < m; ++k) {
      const uint8_t* mo = rec + 8 + 8ull * k;
      line->times[k] = int32_t(U32(mo));
      auto* record = new EventRecord{nullptr, 0};
      line->actions.entries[k] = reinterpret_cast<uint64_t>(record);
      const uint32_t listOffset = U32(mo + 4);
      if (listOffset == 0) continue;
      const uint8_t* list = At(in, listOffset, 4);
      if (!list) return fail(i, "moment action list past the end of the file");
      if (U32(list) == 0) continue;
      // Only the first action of a moment's list is read; later ones are ignored.
      const uint8_t* first = At(in, uint64_t(listOffset) + 4, 4);
      if (!first) return fail(i, "moment action list past the end of the file");
      const uint32_t actionOffset = U32(first);
      if (actionOffset == 0) continue;
      const uint8_t* action = At(in, actionOffset, 36);
      if (!action) return fail(i, "action record past the end of the file");
      const int32_t code = int32_t(U32(action + 32));
      // The moment keeps its record with a null code, so it still exists at its step but runs
      // nothing from here.
      if (code == -1 || !in.hasCode) continue;
      if (code < 0 || code >= in.codeCount) return fail(i, "code index outside the code table");
      record->code = vm::CCode_Create(uint32_t(code));
    }
  }
  return true;
}

bool TimeLine_Exists(int32_t id) { return TimeLine_Get(id) != nullptr; }

CTimeLine* TimeLine_Get(int32_t id) {
  const auto& l = T().lines;
  return id >= 0 && size_t(id) < l.size() ? l[size_t(id)] : nullptr;
}

int32_t TimeLine_Count() { return int32_t(T().lines.size()); }

const char* TimeLine_GetName(int32_t id) {
  if (!TimeLine_Exists(id)) return "<undefined>";
  const char* n = T().names[size_t(id)];
  return n ? n : "<undefined>";
}

// An exact, case-sensitive match; when names repeat, the lowest id wins.
int32_t TimeLine_Find(const char* name) {
  if (!name) return -1;
  const TimeLineTable& t = T();
  for (size_t i = 0; i < t.lines.size(); ++i)
    if (t.lines[i] && t.names[i] && std::strcmp(t.names[i], name) == 0) return int32_t(i);
  return -1;
}

void TimeLine_GetAllIds(std::vector<int32_t>* out) {
  const TimeLineTable& t = T();
  for (size_t i = 0; i < t.lines.size(); ++i)
    if (t.lines[i]) out->push_back(int32_t(i));
}

int32_t TimeLine_Add() {
  AssetNames_Changed();
  TimeLineTable& t = T();
  // A new timeline goes at the end, even when a delete has left an empty slot. With 3 slots the id
  // is 3 and the name "__newtimeline3".
  const int32_t id = int32_t(t.lines.size());
  t.names.push_back(OwnedName("__newtimeline", id));
  t.ownedName.push_back(true);
  t.lines.push_back(new CTimeLine);
  return id;
}

int32_t TimeLine_Delete(int32_t id) {
  AssetNames_Changed();
  if (!TimeLine_Exists(id)) return 0;
  TimeLineTable& t = T();
  delete t.lines[size_t(id)];
  ReleaseName(size_t(id));
  // Later timelines move down one id while the slot count stays the same. Deleting id 1 of 3 puts
  // old id 2 at 1 and leaves slot 2 empty, so ids held by callers may now name another timeline.
  for (size_t i = size_t(id); i + 1 < t.lines.size(); ++i) {
    t.lines[i] = t.lines[i + 1];
    t.names[i] = t.names[i + 1];
    t.ownedName[i] = t.ownedName[i + 1];
  }
  t.lines.back() = nullptr;
  t.names.back() = nullptr;
  t.ownedName.back() = false;
  return 1;
}
