// Timelines: named lists of moments (a step number and an action) and the global timeline table.
//
// An action entry is 0 (none), an odd tagged script reference ((script << 1) | 1, owns nothing) or
// an EventRecord pointer (owned by the moment). times[] is ascending; adding a moment never makes a
// second moment at a step that has one; removing a moment keeps the moment count and leaves the
// last place as an empty moment repeating the last time. Names read from the data file point into
// the image and are never freed; run-time names are owned by the table.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "instance/chunk_input.h"

struct EventRecord;

struct MomentList {
  uint64_t count = 0;
  uint64_t* entries = nullptr;
  // Frees what entry i owns and sets it to 0; false when i is outside the list.
  bool DeleteEntry(uint64_t i);
  // Grows with zero entries or shrinks (dropped entries deleted first).
  void SetCount(uint64_t n);
  void Free();
};

class CTimeLine {
 public:
  CTimeLine();
  virtual ~CTimeLine();
  CTimeLine(const CTimeLine&) = delete;
  CTimeLine& operator=(const CTimeLine&) = delete;

  void Clear();
  void AddMomentScript(int32_t step, int32_t script);
  void AddMoment(int32_t step);
  void RemoveMoment(int32_t step);

  CTimeLine* self;
  MomentList actions;
  int32_t momentCount = 0;
  int32_t* times = nullptr;

 private:
  void InsertAt(int32_t at, int32_t step, uint64_t entry);
};

// Action entries.
inline bool Moment_IsScript(uint64_t entry) { return (entry & 1u) != 0; }
inline EventRecord* Moment_Record(uint64_t entry) {
  return Moment_IsScript(entry) ? nullptr : reinterpret_cast<EventRecord*>(entry);
}

void TimeLine_Init();
// Reads the TMLN chunk; false with *error naming the slot when the chunk is unusable (the table is
// left empty then).
bool TimeLine_Load(const ChunkInput& in, std::string* error);
bool TimeLine_Exists(int32_t id);
const char* TimeLine_GetName(int32_t id);  // "<undefined>" when absent
int32_t TimeLine_Find(const char* name);
void TimeLine_GetAllIds(std::vector<int32_t>* out);
int32_t TimeLine_Add();
int32_t TimeLine_Delete(int32_t id);
void TimeLine_FreeAll();
int32_t TimeLine_Count();           // slots, empty ones included
CTimeLine* TimeLine_Get(int32_t id);  // null for an empty or absent slot
