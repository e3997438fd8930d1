// Room table and the ROOM chunk reader.
#include "room/room_table.h"
#include "core/asset_names.h"
#include "core/byte_reader.h"
#include "core/saturate.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "gfx/camera.h"
#include "instance/instance.h"
#include "physics/physics.h"
#include "room/room.h"
#include "room/room_internal.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "vm/code.h"
#include "vm/errors.h"

namespace {

// Keeps the room resources, their names and the kept room states in one process-wide table, and
// fills it from the ROOM chunk. Room_ReadChunk checks the count and the offset list, then has a
// Reader build one record per non-zero offset; a refused entry empties the whole table. Rooms made
// at run time go through AppendRoom, which keeps names and rooms the same length. Records are
// owned by raw pointer and go through DeleteRoom, except that one replaced by Room_Assign waits in
// the retired list until RoomTable_Free. Creation-code records are shared between copies, so the
// table destroys them itself, after the rooms.
struct RoomTableState {
  std::vector<CRoom*> rooms;        // Rooms
  std::vector<std::string> names;   // RoomNames ("" for an empty slot)
  std::vector<CRoom*> states;       // RoomStates
  std::vector<CRoom*> retired;      // records room_assign replaced (still referenced, freed at exit)
  std::vector<vm::CCode*> codes;        // creation-code records the reader made (copies share them)
  int32_t firstRoom = -1;
};

// Inlined: the room built-ins reach the table on every call.
[[gnu::always_inline]] inline RoomTableState& T() {
  // Built on the first call, so it does not depend on the order in which static objects of other
  // files are set up.
  static RoomTableState s;
  return s;
}

// A code index outside the code chunk names no code.
int32_t CodeIndex(int32_t index) {
  return index >= 0 && size_t(index) < vm::Code_GetChunk().entries.size() ? index : -1;
}

// Freed even when a CleanUp event ends the program: the clear leaves the record whole first.
void DeleteRoom(CRoom* room) {
  if (!room) return;
  std::unique_ptr<CRoom> owned(room);
  Room_Clear(room);
}

// Turns one chunk entry at a time into a CRoom. Offsets inside an entry count from the start of
// the image, not from the chunk.
struct Reader {
  ByteReader img;
  const RoomLoadInfo& info;
  std::string* error;
  uint64_t chunkEnd;  // packed tile data lies before it
  uint32_t roomIndex = 0;

  // Returns false as soon as a block or list does not check out, leaving the room half filled for
  // the caller to delete.
  bool LoadEntry(CRoom* room, uint32_t index, uint32_t e) {
    roomIndex = index;
    // The version sits in the upper half of the flags word and decides how long the entry is, so
    // it is read before the length check. Flags of 0x00030001 give version 3 and 100 bytes. An
    // entry too near the image end reads as version 0 and is left to the check below.
    const int16_t versionPeek = img.InImage(e, 40) ? int16_t(img.U32At(e + 36) >> 16) : 0;
    const uint64_t need = versionPeek >= 3 ? 100 : (versionPeek >= 2 ? 96 : 92);
    if (!img.Block(e, need, "entry")) return false;
    Room_Reset(room);
    // Points into the image rather than at a copy, so the image must stay in memory as long as the
    // room uses it.
    room->resourceEntry = img.Image() + e;
    const char* name = nullptr;
    if (!img.Text(img.U32At(e), "name", &name)) return false;
    room->name = name ? name : "";
    const char* caption = img.TextAt(img.U32At(e + 4));
    room->caption = caption ? caption : "";
    room->width = img.I32At(e + 8);
    room->height = img.I32At(e + 12);
    room->speed = img.I32At(e + 16);
    room->persistent = img.U32At(e + 20) != 0;
    if (info.hasCode) {
      room->hasCreationCodeName = true;
      const int32_t code = CodeIndex(img.I32At(e + 32));
      room->creationCode = code == -1 ? nullptr : vm::CCode_Create(uint32_t(code));
      // The room only borrows the record; this list is what lets RoomTable_Free destroy it once.
      if (room->creationCode) T().codes.push_back(room->creationCode);
    }
    const uint32_t flags = img.U32At(e + 36);
    room->viewsEnabled = flags & 1;
    room->showColour = (flags & 2) != 0;
    // This bit is inverted: set means do not clear. Flags of 0x00020003 give views on, colour
    // shown, buffer cleared and version 2.
    room->clearDisplayBuffer = !(flags & 4);
    const int32_t version = int16_t(flags >> 16);
    if (info.formatVersion >= 6) {
      room->physicsEnabled = img.U32At(e + 60) != 0;
      // Whole numbers; a value no int holds (a hostile file) reads as 0.
      auto whole = [](float v) { return std::fabs(v) < 2.0e9f ? int32_t(v) : 0; };
      // The fraction is cut off, so 9.8 becomes 9. NaN fails the comparison in the lambda and also
      // gives 0.
      room->gravityX = whole(img.F32At(e + 80));
      room->gravityY = whole(img.F32At(e + 84));
      room->pixelsToMetres = img.F32At(e + 88);
      if (room->physicsEnabled) room->world = Physics_CreateRoomWorld(room->pixelsToMetres, room->gravityX, room->gravityY);
    }
    uint32_t count = 0;
    if (!img.PointerList(img.U32At(e + 40), "backgrounds list", &count)) return false;
    if (count != 0) vm::RuntimeError("Background found");
    if (!img.PointerList(img.U32At(e + 44), "views list", &count)) return false;
    // Views past the eighth are ignored. A list starts with its count, so the offset of view 2 is
    // at list + 4 + 8.
    for (uint32_t i = 0; i < count && i < 8; ++i) {
      const uint32_t v = img.U32At(img.U32At(e + 44) + 4 + 4 * i);
      if (!img.Block(v, 56, "view")) return false;
      CView& view = room->views[i];
      view.visible = img.U32At(v) != 0;
      view.xview = float(img.I32At(v + 4));
      view.yview = float(img.I32At(v + 8));
      view.wview = float(img.I32At(v + 12));
      view.hview = float(img.I32At(v + 16));
      view.xport = img.I32At(v + 20);
      view.yport = img.I32At(v + 24);
      view.wport = img.I32At(v + 28);
      view.hport = img.I32At(v + 32);
      view.angle = 0;
      view.hborder = img.I32At(v + 36);
      view.vborder = img.I32At(v + 40);
      view.hspeed = img.I32At(v + 44);
      view.vspeed = img.I32At(v + 48);
      view.object = img.I32At(v + 52);
      if (CCamera* cam = Cameras().CreateCamera()) {
        cam->viewX = view.xview, cam->viewY = view.yview, cam->viewWidth = view.wview, cam->viewHeight = view.hview;
        cam->speedX = float(view.hspeed), cam->speedY = float(view.vspeed);
        cam->borderX = float(view.hborder), cam->borderY = float(view.vborder);
        cam->angle = 0;
        cam->target = view.object;
        // Takes the centre of the view, not its corner: x 100 with width 640 gives 420.
        cam->BuildViewOrtho(view.xview + view.wview * 0.5f, view.yview + view.hview * 0.5f);
        view.camera = cam->id;
      }
    }
    const uint32_t instList = img.U32At(e + 48);
    if (!img.PointerList(instList, "instances list", &count)) return false;
    if (count != 0) {
      auto* recs = new RoomInstanceRecords;
      // Handed to the room before the loop, so that a bad record halfway leaves the list with the
      // room the caller deletes.
      room->instanceRecords = recs;
      room->ownsInstanceRecords = true;
      recs->records.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t r = img.U32At(instList + 4 + 4 * i);
        if (!img.Block(r, sizeof(RoomInstanceRecord), "instance record")) return false;
        RoomInstanceRecord rec;
        // Copied bytewise, since an offset from the file need not be aligned for the struct.
        std::memcpy(&rec, img.Image() + r, sizeof rec);
        // Both code fields change meaning here: from an index in the file to the value
        // Code_AddEntry answers. An index outside the code chunk goes in as -1.
        rec.creationCode = vm::Code_AddEntry(CodeIndex(rec.creationCode));
        rec.preCreateCode = vm::Code_AddEntry(CodeIndex(rec.preCreateCode));
        recs->records.push_back(rec);
      }
    }
    if (!img.PointerList(img.U32At(e + 52), "tiles list", &count)) return false;
    if (count != 0) vm::RuntimeError("Room tiles found\n");
    if (version >= 4) {
      const uint32_t order = img.U32At(e + 56);
      if (!img.PointerList(order, "creation order", &count)) return false;
      for (uint32_t i = 0; i < count; ++i) Room_AddCreationOrderId(room, img.U32At(order + 4 + 4 * i), int32_t(count));
    }
    // Older entries end before offset 92, so the layer field may be read only from version 2, and
    // the sequence field at 96 only from version 3.
    if (version < 2) return true;
    if (!img.PointerList(img.U32At(e + 92), "layers list", &count)) return false;
    RoomLayerSource source{img.Image(), img.ImageSize(), chunkEnd, index};
    if (!Room_LoadLayersFromData(room, source, img.U32At(e + 92), error)) return false;
    if (version < 3) return true;
    // The list is only checked; nothing from it is kept in the room.
    if (!img.PointerList(img.U32At(e + 96), "sequences list", &count)) return false;
    return true;
  }
};

}  // namespace

uint8_t* RoomTable_MakeHeader(int32_t speed) {
  auto* h = new uint8_t[108]();
  // Offset 16 is where LoadEntry reads the speed of a file entry, so a made header can stand in
  // for one.
  std::memcpy(h + 16, &speed, 4);
  return h;
}

bool Room_ReadChunk(const uint8_t* body, uint32_t length, const RoomLoadInfo& info, std::string* error) {
  AssetNames_Changed();
  RoomTableState& t = T();
  ByteReader chunk(body, length, error);
  if (!chunk.Fits(0, 4)) return chunk.Fail("ROOM: chunk too short for its room count");
  const uint32_t n = chunk.U32At(0);
  // Multiplied in 64 bits: a count of 0x40000000 would wrap to 0 bytes in 32 bits and pass.
  if (!chunk.Fits(4, uint64_t(n) * 4)) return chunk.Fail("ROOM: room count %u is larger than the chunk", n);
  if (n < t.rooms.size()) {
    // Resizing drops only the pointers, so the rooms past the new count are deleted first. Going
    // from 5 rooms to 3 deletes slots 3 and 4.
    for (size_t i = n; i < t.rooms.size(); ++i) DeleteRoom(t.rooms[i]);
  }
  t.rooms.resize(n, nullptr);
  t.names.resize(n);
  // Texts and packed tiles of layers stay in the image: it tells them apart from owned copies.
  RoomSeam_Controls().dataBegin = info.image;
  RoomSeam_Controls().dataEnd = info.image + info.imageSize;
  const bool bodyInImage = info.image && body >= info.image && body <= info.image + info.imageSize;
  // A chunk at image offset 1000 with length 500 ends at 1500. A body held outside the image has
  // no such place, and the image end serves as the limit.
  const uint64_t chunkEnd = bodyInImage ? uint64_t(body - info.image) + length : info.imageSize;
  Reader reader{ByteReader(info.image, info.imageSize, error), info, error, chunkEnd};
  // The callback captures nothing and finds the room index through this pointer, so the reader
  // must stay where it is while entries load.
  reader.img.owner = &reader;
  reader.img.describe = [](const void* owner, std::string* out) {
    *out = "ROOM: room " + std::to_string(static_cast<const Reader*>(owner)->roomIndex);
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t offset = chunk.U32At(4 + 4ull * i);
    if (offset == 0) continue;
    auto* room = new CRoom;
    Room_Init(room);
    room->index = int32_t(i);
    if (!reader.LoadEntry(room, i, offset)) {
      // The room is not in the table yet, so RoomTable_Free would not reach it.
      DeleteRoom(room);
      RoomTable_Free();
      return false;
    }
    // The earlier record goes only once its replacement has loaded completely.
    DeleteRoom(t.rooms[i]);
    t.rooms[i] = room;
    t.names[i] = room->name;
  }
  Cameras().firstFreeSearch = Cameras().lastFound;
  return true;
}

int32_t RoomTable_Count() { return int32_t(T().rooms.size()); }

CRoom* RoomTable_GetRoom(int32_t index) {
  const auto& r = T().rooms;
  return index >= 0 && size_t(index) < r.size() ? r[size_t(index)] : nullptr;
}

bool Room_Exists(int32_t index) { return RoomTable_GetRoom(index) != nullptr; }

const char* Room_GetName(int32_t index) {
  if (!Room_Exists(index)) return "<undefined>";
  // The pointer goes into the table's own string; do not keep it across a call that adds rooms or
  // frees the table.
  return T().names[size_t(index)].c_str();
}

// Takes ownership of the room and gives it the next index. With 12 slots in use the new room is
// index 12, named "__newroom12".
static int32_t AppendRoom(CRoom* room) {
  AssetNames_Changed();
  RoomTableState& t = T();
  const int32_t index = int32_t(t.names.size());
  char name[32];
  std::snprintf(name, sizeof name, "__newroom%d", index);
  t.names.emplace_back(name);
  room->name = name;
  room->index = index;
  t.rooms.resize(t.names.size(), nullptr);
  t.rooms[size_t(index)] = room;
  return index;
}

static RoomInstanceRecords* OwnRecords(CRoom* room);

int32_t Room_Add() {
  auto* room = new CRoom;
  Room_Init(room);
  room->resourceHeader = RoomTable_MakeHeader(30);
  room->resourceEntry = room->resourceHeader;
  return AppendRoom(room);
}

int32_t Room_Duplicate(int32_t index) {
  CRoom* src = RoomTable_GetRoom(index);
  if (!src) return -1;
  auto* room = new CRoom;
  Room_Init(room);
  room->ownsResourceCopy = true;
  Room_CopyFrom(room, src, false);
  return AppendRoom(room);
}

// Builds a fresh record from the source and puts it in the destination slot. The copy is complete
// before the slot changes, so assigning a room to itself works too. The names list is not touched:
// Room_GetName still answers the destination's name.
bool Room_Assign(int32_t destination, int32_t source) {
  CRoom* dst = RoomTable_GetRoom(destination);
  CRoom* src = RoomTable_GetRoom(source);
  if (!dst || !src) return false;
  auto* room = new CRoom;
  Room_Init(room);
  Room_CopyFrom(room, src, true);
  room->index = destination;
  OwnRecords(room);  // the source may change its list later
  // The replaced record may still be referenced (a running room shares its records): kept.
  T().retired.push_back(dst);
  T().rooms[size_t(destination)] = room;
  return true;
}

// A room changes only a list it owns: a shared one (a copy built from the resource, a room that
// room_assign made) is copied first, so the other holder keeps its list.
static RoomInstanceRecords* OwnRecords(CRoom* room) {
  if (!room->ownsInstanceRecords) {
    auto* recs = new RoomInstanceRecords;
    // The old list is not freed, because its other holder owns it. A room without any list gets an
    // empty one.
    if (room->instanceRecords) recs->records = room->instanceRecords->records;
    room->instanceRecords = recs;
    room->ownsInstanceRecords = true;
  }
  return room->instanceRecords;
}

int32_t Room_AddInstanceRecord(CRoom* room, int32_t objectIndex, double x, double y) {
  if (!room) return -1;
  RoomInstanceRecords* recs = OwnRecords(room);
  RoomInstanceRecord r{};
  r.x = SaturateInt32(x);  // a script's position: any double
  r.y = SaturateInt32(y);
  r.objectIndex = objectIndex;
  RoomGlobals& g = Room_Globals();
  const int32_t id = Instance_TakeId(g.nextInstanceId);
  // Without an id nothing is appended, though the room may already have its own copy of the list.
  if (id < 0) return -1;
  r.id = uint32_t(id);
  r.creationCode = -1;  // no code: index 0 would name another record's code
  r.scaleX = r.scaleY = r.imageSpeed = 1.0f;
  r.colour = 0xFFFFFFFFu;
  r.preCreateCode = -1;
  recs->records.push_back(r);
  // Only the first room's resource, and only until a room has been copied, takes the id into its
  // creation order.
  if (!g.roomCopiedOnce && room == RoomTable_GetRoom(T().firstRoom))
    Room_AddCreationOrderId(room, uint32_t(id), -1);
  return id;
}

void Room_ClearInstanceRecords(CRoom* room) {
  if (!room) return;
  // Emptied in place: a running copy of the room may still point at its own list.
  if (room->ownsInstanceRecords) {
    room->instanceRecords->records.clear();
    return;
  }
  room->instanceRecords = nullptr;
}

void RoomTable_SetFirstRoom(int32_t index) { T().firstRoom = index; }

void RoomStateTable_Set(int32_t index, CRoom* state) {
  auto& s = T().states;
  // A negative index stores nothing, so the state stays with the caller.
  if (index < 0) return;
  if (size_t(index) >= s.size()) s.resize(size_t(index) + 1, nullptr);
  CRoom* old = s[size_t(index)];
  // Setting the same record again must not delete it, or the slot would keep a freed pointer.
  if (old == state) return;
  try {
    DeleteRoom(old);
  } catch (...) {
    // Without this the slot would still name the deleted record, and RoomTable_Free would delete
    // it again.
    s[size_t(index)] = state;  // the old record is gone either way
    throw;
  }
  s[size_t(index)] = state;
}

CRoom* RoomStateTable_Get(int32_t index) {
  const auto& s = T().states;
  return index >= 0 && size_t(index) < s.size() ? s[size_t(index)] : nullptr;
}

int32_t RoomStateTable_Count() { return int32_t(T().states.size()); }

CRoom* RoomStateTable_GetPersistent(int32_t index) {
  CRoom* r = RoomStateTable_Get(index);
  return r && r->persistent ? r : nullptr;
}

void RoomTable_Free() {
  AssetNames_Changed();
  RoomTableState& t = T();
  // A CleanUp event that ends the program still leaves every record freed.
  std::exception_ptr failure;
  for (std::vector<CRoom*>* list : {&t.rooms, &t.states, &t.retired})
    for (CRoom*& r : *list) {
      // The slot is emptied before the delete, so code that runs during the clear finds null there
      // instead of a record being freed.
      CRoom* room = std::exchange(r, nullptr);
      try {
        DeleteRoom(room);
      } catch (...) {
        // Only the first failure is kept; later ones are dropped so the loop can finish.
        if (!failure) failure = std::current_exception();
      }
    }
  // Comes after every room is gone, since rooms and their copies share these records.
  for (vm::CCode* c : t.codes) vm::CCode_Destroy(c);
  // Also sets the first room back to -1, so it must be set again after a reload.
  t = RoomTableState{};
  if (failure) std::rethrow_exception(failure);
}
