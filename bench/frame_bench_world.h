// A stand-in room for the frame benchmarks: objects defined in code whose events run nothing, and
// instances made through the lifecycle. Audio is disabled as with -noaudio: the frame's audio
// steps return at once instead of warning that the library was never started.
#pragma once

#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "value/gc.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/hooks.h"

struct FrameBenchWorld {
  CRoom room;
  std::vector<CInstance*> instances;
  EventCodeRunner oldRunner = nullptr;

  // objects x (each with the events in `events`), instances spread over them.
  FrameBenchWorld(int objects, int count, std::initializer_list<std::pair<int, int>> events) {
    Audio_SetDisabled(true);
    vm::Variable_BuiltIn_Init();
    Instance_InstallHooks();
    GameState_Reset();
    GC_Enable(false);
    Room_Current() = &room;
    Lifecycle_Reset();
    oldRunner = Event_SetCodeRunner([](CInstance*, CInstance*, vm::CCode*) { return true; });
    for (int o = 0; o < objects; ++o) {
      CObjectDef* def = Object_Define(o, "obj");
      for (const auto& e : events) def->AddEvent(e.first, e.second, vm::CCode_Create(uint32_t(-1)));
    }
    Object_LinkParentsAndEvents();
    EventObjectLists_Build(0);
    for (int i = 0; i < count; ++i)
      instances.push_back(Instance_CreateAtDepth(i % objects, 0, nullptr, nullptr, float(i % 640), float(i % 480)));
  }
  ~FrameBenchWorld() {
    for (CInstance* i : room.active) {
      if (i->listed_object) i->listed_object->RemoveInstance(i);
      CInstance::RemoveFromIdMap(i);
      GC_RemoveKeepAlive(i);
      i->Free(false);
    }
    room.active.clear();
    Object_FreeAll();
    EventObjectLists_Free();
    Event_SetCodeRunner(oldRunner);
    Room_Current() = nullptr;
    Lifecycle_Reset();
    Instance_ResetAll();
    vm::Variable_BuiltIn_Free();
    Audio_SetDisabled(false);
  }
};
