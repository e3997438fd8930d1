// Value records: one script value as a self-describing binary record inside a byte buffer (saved
// games: the global variables, each instance's variables, what game_save puts in its buffer), and
// the saved-game block of global variables.
//
// A record is the value's whole 32-bit kind word (u32), then a payload chosen by it: a double for
// numbers and bools, the text and a zero byte for strings (0x04 for a string without text), the
// count (s32) and one record per element for arrays, 64 bits for pointers, int64s and references,
// an s32 for int32s, nothing for the rest. Structs, methods, vectors, accessors and iterators
// keep only their kind word and read back as undefined. Every item goes through the buffer's
// typed write, so each lands at the buffer's next aligned position.
//
// Errors: a record that does not fit answers false (the buffer's own rule: a grow buffer grows, a
// wrap buffer wraps, others refuse); an array that contains itself is refused. The reader checks
// every item against the end of the data and every count against the bytes left, and nesting is
// limited to kValueRecordMaxDepth both ways; it answers false and leaves a valid (undefined) cell.
//
// Threading: the buffer's scratch cell carries every item, so one buffer is used by one thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "value/value.h"

class IBuffer;

inline constexpr int32_t kValueRecordMaxDepth = 1024;

// Appends the value's record at the write position.
bool Value_Serialise(const RValue* value, IBuffer* buffer);
// Reads one record into target, which must hold nothing (a fresh or released cell); the flags word
// is left as it was.
bool Value_Deserialise(RValue* target, IBuffer* buffer);

// s32 and 64-bit items through the buffer's typed write.
bool Buffer_WriteInt32(IBuffer* buffer, int32_t n);
bool Buffer_WriteUInt64(IBuffer* buffer, uint64_t n);
bool Buffer_WriteBool(IBuffer* buffer, bool b);

// The data file's global variable count, which the saved-game block starts with.
void Variable_Global_SetCount(int32_t count);
int32_t Variable_Global_GetCount();
// The global-variable block of a saved game. Load refuses ("Save game format has changed") a
// block of another global count, and answers false on a block cut short.
bool Variable_Global_Save(IBuffer* buffer);
bool Variable_Global_Load(IBuffer* buffer);

// The same block in two steps, for loads that must read everything before changing anything:
// Read changes nothing of the game (false on a block cut short, damaged, or of another global
// count, which sets formatChanged); Apply assigns what was read.
struct SavedGlobals {
  std::vector<RValue> slots;
  std::vector<uint8_t> declared;
  std::vector<std::pair<int32_t, RValue>> named;
  bool formatChanged = false;     // the global count differs from the game's
  bool namedCountChanged = false; // the named-global count differs (the block still loads)
  SavedGlobals() = default;
  SavedGlobals(const SavedGlobals&) = delete;
  SavedGlobals& operator=(const SavedGlobals&) = delete;
  ~SavedGlobals();
};
bool Variable_Global_Read(IBuffer* buffer, SavedGlobals* out);
void Variable_Global_Apply(const SavedGlobals& saved);
