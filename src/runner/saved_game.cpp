#include "runner/saved_game.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "builtins/builtins.h"
#include "builtins/graphics/graphics_builtins.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/saturate.h"
#include "file/loadsave.h"
#include "gfx/camera.h"
#include "gfx/saved_record.h"
#include "input/input_replay.h"
#include "instance/collision_pass.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "profile/debugger_events.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_draw.h"
#include "room/room_table.h"
#include "runner/draw_pass.h"
#include "runner/game_data.h"
#include "runner/game_life.h"
#include "value/gc.h"
#include "vm/args.h"
#include "buffer/value_record.h"

namespace {

constexpr size_t kPathMax = 4096;

struct PendingLoad {
  int32_t slot = -1;               // g_PendingLoadBuffer
  std::unique_ptr<IBuffer> copy;   // game_load_buffer's buffer as it was when queued
  int32_t tempSlot = -1;           // g_LoadTempBuffer
};
PendingLoad g_Load;

// The load reads a copy: games delete the buffer right after queuing it (or reuse its slot), and
// the load must still read what they queued. Null when the copy cannot be had.
std::unique_ptr<IBuffer> CopyOf(const IBuffer& b) {
  auto copy = std::make_unique<CBuffer>(b.capacity, b.kind == eBuffer_Fast ? eBuffer_Fixed : b.kind, 1);
  if (b.capacity > 0) {
    if (copy->data == nullptr) return nullptr;
    std::memcpy(copy->data, b.data, size_t(b.capacity));
  }
  copy->usedSize = b.usedSize;
  return copy;
}

LogConsole* Out() { return DebugOutputConsole(); }

void PutF64(IBuffer* b, double v) {
  RValue_Free(&b->scratch);
  RValue_SetReal(&b->scratch, v);
  b->Write(eBuffer_F64, &b->scratch);
  RValue_SetUndefined(&b->scratch);
}

double ReadF64(SaveReader& r) {
  if (!r.ok) return 0;
  RValue cell;
  RValue_SetUndefined(&cell);
  if (r.buffer->Read(eBuffer_F64, &cell) != kBufferOk || RValue_GetKind(&cell) == VALUE_UNDEFINED) {
    RValue_Free(&cell);
    r.ok = false;
    return 0;
  }
  const double v = vm::GetArgReal(&cell, 0);
  RValue_Free(&cell);
  return v;
}

int64_t BytesLeft(const IBuffer* b) { return int64_t(b->capacity) - b->position; }

const char* CaptionText(const RefString* s) { return s && s->text ? s->text : ""; }

void SetCaption(RefString*& slot, const std::string& text) {
  RefString* fresh = RefString_New(text.c_str());
  if (slot) RefString_Release(slot);
  slot = fresh;
}

bool DebugOn() { return Game_State().debugDisabled == 0; }

// ---- what a load reads before anything changes

struct RunnerState {
  int32_t gameId = 0, room = -1, pending = -1, transition = 0, score = 0;
  bool showScore = false, showScoreWritten = false, showLives = false, showHealth = false;
  std::string captionScore, captionLives, captionHealth;
  int32_t lives = 0, cursor = -1, frameCounter = 0;
  double health = 0;
  bool drawEvents = true;
};

// Frees a room that never went live. Its instances were never registered anywhere (id map,
// object lists, layers): they only leave the keep-alive root, without events.
void DiscardRoom(CRoom* room) {
  if (!room) return;
  for (auto* list : {&room->active, &room->deactivated}) {
    std::vector<CInstance*> instances = std::move(*list);
    list->clear();
    for (CInstance* inst : instances) {
      if (inst->listed_object) inst->listed_object->RemoveInstance(inst);
      inst->object = nullptr;
      inst->iflags &= ~uint32_t(kInstOnLayer);
      GC_RemoveKeepAlive(inst);  // the collector frees it, as it frees every instance a room lets go
    }
  }
  // The clear detaches carried instances from the room it clears; these were never in this one.
  std::vector<CInstance*> carried = std::move(Room_Globals().persistentInstances);
  Room_Globals().persistentInstances.clear();
  Room_Clear(room);
  Room_Globals().persistentInstances = std::move(carried);
  delete room;
}

struct LoadedGame {
  RunnerState runner;
  SavedGlobals globals;
  std::vector<std::unique_ptr<CCamera>> cameras;
  int32_t cameraSlots = 0;
  int32_t lastInstanceId = 0, lastTileId = 0;
  std::vector<CRoom*> rooms;
  SavedVirtualKeys keys;

  LoadedGame() = default;
  LoadedGame(const LoadedGame&) = delete;
  LoadedGame& operator=(const LoadedGame&) = delete;
  ~LoadedGame() {
    for (CRoom* r : rooms) DiscardRoom(r);
  }
};

enum class ReadResult { kOk, kWrongVersion, kFormatChanged, kDamaged };

bool ReadRunnerState(SaveReader& r, RunnerState* s) {
  s->gameId = r.S32();
  s->room = r.S32();
  s->pending = r.S32();
  s->transition = r.S32();
  s->score = r.S32();
  s->showScore = r.Flag();
  s->showScoreWritten = r.Flag();
  s->captionScore = r.Str();
  s->lives = r.S32();
  s->showLives = r.Flag();
  s->captionLives = r.Str();
  s->health = ReadF64(r);
  s->showHealth = r.Flag();
  s->captionHealth = r.Str();
  s->cursor = r.S32();
  s->frameCounter = r.S32();
  s->drawEvents = r.Flag();
  return r.ok;
}

bool ReadCameras(IBuffer* b, LoadedGame* g) {
  SaveReader r{b};
  int32_t slots = 0;
  // Each slot takes at least its flag.
  if (!r.Count(&slots, kMaxCameraId + 1) || int64_t(slots) * 4 > BytesLeft(b)) return false;
  std::vector<bool> taken;
  for (int32_t i = 0; i < slots; ++i) {
    const bool present = r.Flag();
    if (!r.ok) return false;
    if (!present) continue;
    auto cam = std::make_unique<CCamera>();
    if (!cam->Deserialise(b) || cam->id < 0 || cam->id > kMaxCameraId) return false;
    if (size_t(cam->id) >= taken.size()) taken.resize(size_t(cam->id) + 1);
    if (taken[size_t(cam->id)]) return false;
    taken[size_t(cam->id)] = true;
    g->cameras.push_back(std::move(cam));
  }
  g->cameraSlots = slots;
  return true;
}

bool ReadRooms(IBuffer* b, LoadedGame* g) {
  SaveReader r{b};
  int32_t n = 0;
  if (!r.Count(&n, INT32_MAX) || int64_t(n) * 4 > BytesLeft(b)) return false;
  g->lastInstanceId = r.S32();
  g->lastTileId = r.S32();
  if (!r.ok) return false;
  g->rooms.assign(size_t(n), nullptr);
  for (int32_t i = 0; i < n; ++i) {
    const bool present = r.Flag();
    if (!r.ok) return false;
    if (!present) continue;
    auto* room = new CRoom;
    Room_Init(room);
    room->index = i;
    g->rooms[size_t(i)] = room;
    // Read unregistered: the instances join the id map, the object lists and the layers only
    // once the whole stream has been read.
    if (!Room_Deserialise(room, b, false)) return false;
  }
  return true;
}

// The room fields say where the game goes on: the running room must be one the save holds, and
// a pending request one a game can make (an end, a restart, an abort, or a room the game has or
// the save holds).
bool RoomFieldsHold(const LoadedGame& g) {
  const auto saved = [&g](int32_t room) { return room >= 0 && size_t(room) < g.rooms.size() && g.rooms[size_t(room)]; };
  if (!saved(g.runner.room)) return false;
  const int32_t pending = g.runner.pending;
  return pending == kPendingNone || pending == kPendingEnd || pending == kPendingRestart ||
         pending == kPendingAbort || Room_Exists(pending) || saved(pending);
}

ReadResult ReadAll(IBuffer* b, LoadedGame* g) {
  SaveReader r{b};
  if (r.S32() != kSavedGameVersion || !r.ok) return ReadResult::kWrongVersion;
  if (!ReadRunnerState(r, &g->runner)) return ReadResult::kDamaged;
  if (!Variable_Global_Read(b, &g->globals))
    return g->globals.formatChanged ? ReadResult::kFormatChanged : ReadResult::kDamaged;
  if (!ReadCameras(b, g) || !ReadRooms(b, g) || !IO_ReadVirtualKeys(b, &g->keys)) return ReadResult::kDamaged;
  if (!RoomFieldsHold(*g)) return ReadResult::kDamaged;
  return ReadResult::kOk;
}

// ---- applying a load that read whole

void ApplyRunnerState(const RunnerState& s) {
  GameState& gs = Game_State();
  gs.gameId = s.gameId;
  Room_Table().current = s.room;
  Room_PendingIndex() = s.pending;
  gs.transitionKind = s.transition;
  gs.score = s.score;
  gs.showScore = s.showScore;
  gs.showScoreWritten = s.showScoreWritten;
  SetCaption(gs.captionScore, s.captionScore);
  gs.lives = s.lives;
  gs.showLives = s.showLives;
  SetCaption(gs.captionLives, s.captionLives);
  gs.health = s.health;
  gs.showHealth = s.showHealth;
  SetCaption(gs.captionHealth, s.captionHealth);
  gs.cursorSprite = s.cursor;
  Draw_FrameCounter() = s.frameCounter;
  Graphics_DisplayState().drawEventsEnabled = s.drawEvents;
}

void ApplyCameras(LoadedGame* g) {
  CameraManager& cams = Cameras();
  for (int32_t i = 0; i < cams.capacity; ++i)
    if (cams.cameras[i]) cams.DestroyCamera(cams.cameras[i]->id);
  for (auto& cam : g->cameras) {
    CCamera* c = cam.release();
    if (!cams.InsertAt(c, c->id)) delete c;
  }
  g->cameras.clear();
}

void PlaceOnLayer(CRoom* room, CInstance* inst) {
  if (inst->iflags & kInstOnLayer) return;
  CLayer* layer = inst->layer_id != -1 ? Room_FindLayer(room, inst->layer_id) : nullptr;
  const int32_t depth = SaturateInt32(inst->depth);  // read from the save: any float
  if (!layer) layer = Room_FindLayerByDepth(room, depth, true);
  if (!layer) layer = Room_AddLayerAtDepth(room, depth);
  if (layer) Layer_AddInstance(room, layer, inst, 0);
}

void ApplyRooms(LoadedGame* g, int32_t currentIndex) {
  // The running game's instances go without events.
  if (CRoom* current = Room_Current()) {
    Room_FreeActiveInstances(current);
    Room_FreeDeactivatedInstances(current);
  }
  Object_ClearAllInstanceLists();
  InstanceHash_Clear();
  Room_Current() = nullptr;
  const int32_t n = int32_t(g->rooms.size());
  const int32_t old = RoomStateTable_Count();
  for (int32_t i = 0; i < std::max(n, old); ++i) {
    if (CRoom* room = RoomStateTable_Get(i)) {
      for (CView& v : room->views) v.camera = -1;  // the loaded cameras stay
      RoomStateTable_Set(i, nullptr);
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    RoomStateTable_Set(i, g->rooms[size_t(i)]);
    if (g->rooms[size_t(i)]) GameLife_NoteRunningRoom(i);
  }
  // A counter at or above every id the save and the data file hold: one from another version of
  // the game, or damaged, would hand out the id of an instance that exists.
  int32_t lastId = std::max({g->lastInstanceId, RoomGlobals{}.nextInstanceId, Run_HighestFileInstanceId()});
  for (CRoom* room : g->rooms) {
    if (!room) continue;
    for (const auto* list : {&room->active, &room->deactivated})
      for (const CInstance* inst : *list) lastId = std::max(lastId, inst->id);
  }
  g->rooms.clear();
  Instance_LastId() = lastId;
  Room_Globals().nextInstanceId = lastId;
  Gen8().lastTileId = uint32_t(g->lastTileId);
  CRoom* room = RoomStateTable_Get(currentIndex);
  Room_Current() = room;
  if (!room) return;
  Room_SetWindowSizeFromViews();
  for (auto* list : {&room->active, &room->deactivated}) {
    const bool active = list == &room->active;
    for (CInstance* inst : *list) {
      if (inst->id >= 0 && Instance_Find(inst->id)) continue;
      CInstance::AddToIdMap(inst);
      if (active && inst->object && !(inst->iflags & kInstDeactivated)) inst->object->AddInstance(inst);
      inst->ComputeBoundingBox(false);
      if (active) inst->LinkCollisionEventList();
      PlaceOnLayer(room, inst);
    }
  }
  CollisionTree_Rebuild(false);
}

// Reads the whole stream, then applies it; false (nothing applied) when any part was refused.
bool ReadAndApply(IBuffer* b) {
  LoadedGame g;
  switch (ReadAll(b, &g)) {
    case ReadResult::kOk:
      if (g.globals.namedCountChanged) Out()->Output("Save game format has changed\n");
      ApplyRunnerState(g.runner);
      Variable_Global_Apply(g.globals);
      ApplyCameras(&g);
      ApplyRooms(&g, g.runner.room);
      IO_ApplyVirtualKeys(g.keys);
      return true;
    case ReadResult::kWrongVersion:
      return false;  // not a saved game: nothing, silently
    case ReadResult::kFormatChanged:
      Out()->Output("WARNING: Game load failed, Save game format has changed\n");
      return false;
    case ReadResult::kDamaged:
      Out()->Output("WARNING: Game load failed, the saved game is damaged or cut short\n");
      return false;
  }
  return false;
}

// ---- built-ins

int32_t BufferArg(RValue* args) { return vm::GetArgRef(args, 0, kBufferRefType, false); }

void F_GameSave(RValue&, void*, void*, int32_t, RValue* args) { Game_SaveToFile(vm::GetArgString(args, 0)); }
void F_GameLoad(RValue&, void*, void*, int32_t, RValue* args) { Game_LoadFromFile(vm::GetArgString(args, 0)); }
void F_GameSaveBuffer(RValue&, void*, void*, int32_t, RValue* args) { Game_Save(BufferArg(args)); }
void F_GameLoadBuffer(RValue&, void*, void*, int32_t, RValue* args) { LoadGame_QueueBuffer(BufferArg(args)); }

}  // namespace

void Buffer_WriteDouble(IBuffer* buffer, double number) { PutF64(buffer, number); }

bool SaveGame_WriteRunnerState(IBuffer* b) {
  const GameState& gs = Game_State();
  SaveWriter w{b};
  w.S32(kSavedGameVersion);
  w.S32(gs.gameId);
  w.S32(Room_CurrentIndex());
  w.S32(Room_PendingIndex());
  w.S32(gs.transitionKind);
  w.S32(gs.score);
  w.S32(gs.showScore ? 1 : 0);
  w.S32(gs.showScoreWritten ? 1 : 0);
  w.Str(CaptionText(gs.captionScore));
  w.S32(gs.lives);
  w.S32(gs.showLives ? 1 : 0);
  w.Str(CaptionText(gs.captionLives));
  PutF64(b, gs.health);
  w.S32(gs.showHealth ? 1 : 0);
  w.Str(CaptionText(gs.captionHealth));
  w.S32(gs.cursorSprite);
  w.S32(Draw_FrameCounter());
  w.S32(Graphics_DisplayState().drawEventsEnabled ? 1 : 0);
  return true;
}

bool Game_Save(int32_t slot) {
  IBuffer* b = Buffer_Get(slot);
  if (!b) return false;
  SaveGame_WriteRunnerState(b);
  Variable_Global_Save(b);
  Cameras().Serialise(b);
  SaveWriter w{b};
  const int32_t n = RoomStateTable_Count();
  w.S32(n);
  w.S32(std::max(Instance_LastId(), Room_Globals().nextInstanceId));
  w.S32(int32_t(Gen8().lastTileId));
  for (int32_t i = 0; i < n; ++i) {
    CRoom* room = RoomStateTable_Get(i);
    w.S32(room ? 1 : 0);
    if (room) Room_Serialise(room, b);
  }
  IO_SaveVirtualKeys(b);
  if (DebugOn()) Debugger_LogEvent(2, "Save game");
  return true;
}

void Game_SaveToFile(const char* name) {
  const int32_t slot = CreateBuffer(0x20000, eBuffer_Grow, 1);
  IBuffer* b = Buffer_Get(slot);
  if (!b) return;
  // A room that cannot be saved raises its error in the middle of the stream: the buffer goes
  // all the same, or its slot would shift the game's buffer ids.
  struct FreeOnExit {
    int32_t slot;
    ~FreeOnExit() { Buffer_Free(slot); }
  } release{slot};
  Game_Save(slot);
  // The file goes through a temporary file and a rename: a failed write keeps the old one.
  if (!name) {
    Out()->Output("WARNING: Game save failed, (null) could not be written\n");
  } else if (!LoadSave_WriteFile(name, b->data, size_t(b->position))) {
    LoadSave_WarnWriteFailed("Game save", name);
  }
}

namespace {
bool QueueSlot(int32_t slot, bool copy) {
  if (g_Load.tempSlot != -1) {
    Out()->Output("WARNING: Load game being ignored due to load game already queued\n");
    return false;
  }
  IBuffer* b = Buffer_Get(slot);
  if (!b) {
    Out()->Output("WARNING: No buffer available for %d\n", slot);
    return false;
  }
  std::unique_ptr<IBuffer> held;
  if (copy && !(held = CopyOf(*b))) {
    Out()->Output("WARNING: Game load failed, buffer %d could not be copied\n", slot);
    return false;
  }
  g_Load.slot = slot;
  g_Load.copy = std::move(held);
  if (DebugOn()) Debugger_LogEvent(2, "Load game");
  return true;
}
}  // namespace

bool LoadGame_QueueBuffer(int32_t slot) { return QueueSlot(slot, true); }

void Game_LoadFromFile(const char* name) {
  if (!name) return Out()->Output("WARNING: Game load failed, null filename passed\n");
  const bool inSaveArea = LoadSave_SaveFileExists(name);
  uint32_t size = 0;
  uint8_t* data = nullptr;
  if (inSaveArea || LoadSave_BundleFileExists(name)) {
    if (g_Load.tempSlot != -1) {
      Out()->Output("WARNING: Load game being ignored due to load game already queued\n");
      return;
    }
    // Folders, devices and files of 2 GB or more are no saved games: refused as missing.
    data = inSaveArea ? LoadSave_ReadSaveFile(name, &size) : LoadSave_ReadBundleFile(name, &size);
  }
  if (!data) {
    char path[kPathMax];
    if (LoadSave_GetSaveFileName(path, sizeof path, name) != 0 || path[0] == 0)
      std::snprintf(path, sizeof path, "%s", name);
    Out()->Output("WARNING: Game load failed, %s not found\n", path);
    return;
  }
  const int32_t slot = Buffer_CreateFromMemory(data, int32_t(size), true, eBuffer_Grow, 1);
  if (slot < 0) {
    MemoryManager::Free(data);
    return;
  }
  if (!QueueSlot(slot, false)) {
    Buffer_Free(slot);
    return;
  }
  // Held until the load frees it: a game deleting it by a stale id is refused, where otherwise its
  // next buffer would take the slot, be loaded and then freed by the load.
  ++Buffer_Get(slot)->useCount;
  g_Load.tempSlot = slot;
}

bool LoadGame_ApplyPending() {
  if (g_Load.slot == -1) return false;
  // Taken off the queue first: whatever the load runs may queue another.
  const int32_t slot = g_Load.slot;
  const std::unique_ptr<IBuffer> copy = std::move(g_Load.copy);
  g_Load.slot = -1;
  bool loaded = false;
  if (IBuffer* b = copy ? copy.get() : Buffer_Get(slot)) {
    if (b->position != 0) b->Seek(0, 0);
    // The rooms read build layers and elements, which take ids: a refused load gives them back.
    const int32_t lastLayerId = Layer_LastRunTimeId(), dataLayerId = Layer_HighestDataLayerId();
    const int32_t nextElementId = Layer_NextElementId();
    loaded = ReadAndApply(b);
    if (!loaded) Layer_SetIdCounters(lastLayerId, dataLayerId, nextElementId);
  } else {
    Out()->Output("WARNING: Game load failed, buffer %d no longer exists\n", slot);
  }
  if (g_Load.tempSlot != -1) {
    Buffer_Free(g_Load.tempSlot);
    g_Load.tempSlot = -1;
  }
  return loaded;
}

void LoadGame_Reset() {
  g_Load.copy.reset();
  g_Load.slot = -1;
  if (g_Load.tempSlot != -1 && Buffer_Get(g_Load.tempSlot)) Buffer_Free(g_Load.tempSlot);
  g_Load.tempSlot = -1;
}

vm::BuiltinFn SavedGame_Builtin(const char* name) {
  static constexpr struct {
    const char* name;
    vm::BuiltinFn fn;
  } kEntries[] = {{"game_save", F_GameSave},
                  {"game_load", F_GameLoad},
                  {"game_save_buffer", F_GameSaveBuffer},
                  {"game_load_buffer", F_GameLoadBuffer}};
  for (const auto& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.fn;
  return nullptr;
}
