// The room table: the room resources by index (from the ROOM chunk, room_add, room_duplicate,
// room_assign), their names, and the kept states of persistent rooms.
//
// ROOM chunk: u32 count, then a u32 file offset per room (0: no room); every offset, record and
// list the reader follows is checked against the data-file image, and a chunk that points outside
// it is refused whole with a message naming what was wrong.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

struct CRoom;

struct RoomLoadInfo {
  const uint8_t* image = nullptr;  // the whole data file; offsets count from its first byte
  uint64_t imageSize = 0;
  int32_t formatVersion = 0;  // data-file format version (physics fields from 6)
  bool hasCode = false;       // the game carries code (creation-code records)
};

// Reads the chunk into the table. False, with `error` set, when the chunk is refused; the table is
// then empty.
bool Room_ReadChunk(const uint8_t* body, uint32_t length, const RoomLoadInfo& info, std::string* error);

int32_t RoomTable_Count();
bool Room_Exists(int32_t index);
// "<undefined>" for an index out of range or an empty slot.
const char* Room_GetName(int32_t index);
int32_t Room_Add();
int32_t Room_Duplicate(int32_t index);
bool Room_Assign(int32_t destination, int32_t source);
// Appends an instance record to a room resource; answers the new instance id. A room changes only
// a list it owns (a shared list is copied first).
int32_t Room_AddInstanceRecord(CRoom* room, int32_t objectIndex, double x, double y);
// The room creates no instances when it starts; a list other rooms share stays theirs.
void Room_ClearInstanceRecords(CRoom* room);
// The resource at an index, null for an empty slot or an index outside the table.
CRoom* RoomTable_GetRoom(int32_t index);
// The first room of the room order (its resource collects room_instance_add ids before any copy).
void RoomTable_SetFirstRoom(int32_t index);

// Kept states of persistent rooms by index (room switching fills them); the table owns them.
void RoomStateTable_Set(int32_t index, CRoom* state);
CRoom* RoomStateTable_Get(int32_t index);
// Slots of the state table (empty ones included).
int32_t RoomStateTable_Count();

// Clears and frees every resource and state (data-file reload, exit, tests).
void RoomTable_Free();

// A zeroed run-time resource header (108 bytes) with its speed field set; delete[] frees it.
uint8_t* RoomTable_MakeHeader(int32_t speed);
