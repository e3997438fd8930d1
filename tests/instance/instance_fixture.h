// Shared fixture: a fresh world, id map and built-in table for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "vm/builtin_variables.h"
#include "vm/errors.h"

// Tests derive from this to get error capture and instances that are cleaned up for them. A
// subclass with its own SetUp or TearDown must call these, or state leaks into the next test.
class InstanceTest : public ::testing::Test {
 protected:
  static inline std::vector<std::string> errors;
  // Static because the handler is installed as a plain function pointer; the messages therefore
  // live in a static vector that SetUp clears.
  static void Collect(const char* m) { errors.push_back(m); }
  vm::RuntimeErrorHandler old_ = nullptr;
  std::vector<CInstance*> made_;

  void SetUp() override {
    errors.clear();
    old_ = vm::RuntimeError_SetHandler(&Collect);
    World_Reset();
    vm::Variable_BuiltIn_Init();
    Instance_InstallHooks();
    GameState_Reset();
  }
  void TearDown() override {
    for (CInstance* i : made_) {
      // The id map entry goes first, so the map never points at a freed instance.
      CInstance::RemoveFromIdMap(i);
      i->Free(false);
    }
    made_.clear();
    Instance_ResetAll();
    World_Reset();
    GameState_Free();
    vm::Variable_BuiltIn_Free();
    vm::RuntimeError_SetHandler(old_);
  }
  // TearDown frees the instance, so tests must not. A room given here holds only a plain pointer.
  CInstance* Make(int32_t id, int32_t object = -1, float x = 0, float y = 0, CRoom* room = nullptr) {
    CInstance* i = CInstance::Create(id, object, true, x, y);
    CInstance::AddToIdMap(i);
    if (room) room->active.push_back(i);
    made_.push_back(i);
    return i;
  }
};
