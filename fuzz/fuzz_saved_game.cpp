// Saved-game loads over hostile bytes, applied to a small live game: a current room with two
// instances, a camera and two global slots. A refused load must leave the game as it was; an
// applied one replaces it. Set SAVED_GAME_SEED=<file> to write the live game's own stream there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "gfx/camera.h"
#include "input/input_state.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "room/room.h"
#include "room/room_table.h"
#include "runner/saved_game.h"
#include "value/gc.h"
#include "vm/errors.h"
#include "buffer/value_record.h"

namespace {

void BuildGame() {
  Variable_Global_SetCount(2);
  auto* room = new CRoom;
  Room_Init(room);
  RoomStateTable_Set(0, room);
  Room_Current() = room;
  Room_Table().current = 0;
  for (int32_t i = 0; i < 2; ++i) {
    CInstance* inst = CInstance::Create(100001 + i, -1, false, float(10 * i), 5);
    room->active.push_back(inst);
    CInstance::AddToIdMap(inst);
  }
  Cameras().CreateCamera();
  Game_State().score = 3;
}

void FreeGame() {
  LoadGame_Reset();
  if (CRoom* room = Room_Current()) {
    Room_FreeActiveInstances(room);
    Room_FreeDeactivatedInstances(room);
  }
  Room_Current() = nullptr;
  for (int32_t i = 0; i < RoomStateTable_Count(); ++i) RoomStateTable_Set(i, nullptr);
  InstanceHash_Clear();
  Cameras().DestroyAll();
  GC_CollectAll();  // every instance let go of, loaded or refused
}

std::string State() {
  std::string s = std::to_string(Game_State().score) + "|" + std::to_string(InstanceHash_Count());
  if (CRoom* room = Room_Current())
    for (CInstance* i : room->active) s += "|" + std::to_string(i->id) + "@" + std::to_string(i->x);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    vm::RuntimeError_SetHandler([](const char*) {});
    IO_Init();
    if (const char* seed = std::getenv("SAVED_GAME_SEED")) {
      BuildGame();
      const int32_t slot = CreateBuffer(1024, eBuffer_Grow, 1);
      Game_Save(slot);
      IBuffer* b = Buffer_Get(slot);
      if (FILE* f = std::fopen(seed, "wb")) {
        std::fwrite(b->data, 1, size_t(b->position), f);
        std::fclose(f);
      }
      Buffer_Free(slot);
      FreeGame();
    }
    return true;
  }();
  (void)ready;
  BuildGame();
  const std::string before = State();
  const int32_t slot = CreateBuffer(int32_t(size), eBuffer_Fixed, 1);
  if (IBuffer* b = Buffer_Get(slot)) {
    if (size > 0) std::memcpy(b->data, data, size);
    b->usedSize = int32_t(size);
    LoadGame_QueueBuffer(slot);
    if (!LoadGame_ApplyPending() && State() != before) std::abort();  // a refused load changed the game
    Buffer_Free(slot);
  }
  FreeGame();
  return 0;
}
