// The instance state record: an instance's built-in state and its variables as one sequence of
// 4-byte typed values in a buffer (saved games, persistent room state, rollback). The field order
// and widths are a stored format. Its text dump for debugging names the sprite, so it is with
// the sprites' side of instances (sprite/sprite_instance.h).
//
// Reading checks the record before it changes anything: values are read into a scratch record,
// each against the bytes left, slots and the variable count are bounded, and only a complete
// record is applied. A bad record is refused with a line on the debug output and leaves the
// instance as it was.
//
// Threading: main thread only (the buffer's scratch cell carries every value).
#pragma once

class IBuffer;
struct CInstance;

// Writes the record (the bounding box recomputed first when it is dirty).
void CInstance_SaveState(CInstance* inst, IBuffer* buffer);
// Reads a record; joinList puts the instance into its object's lists unless the record says it
// is deactivated. False, with nothing changed, for a bad record.
bool CInstance_LoadState(CInstance* inst, IBuffer* buffer, bool joinList);
