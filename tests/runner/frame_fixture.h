// Fixture for the frame-loop tests: a current stand-in room, objects built in code whose event
// bodies are test lambdas, fresh input and async list, and the frame's hooks restored.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ds/async.h"
#include "input/input_state.h"
#include "instance/path.h"
#include "instance/path_follow.h"
#include "instance/timeline.h"
#include "lifecycle_fixture.h"
#include "runner/frame_internal.h"
#include "sprite/sprite.h"

class FrameTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    IO_Reset();
    Async_FreeAll();
    Room_PendingIndex() = -1;
    room_.width = 640;
    room_.height = 480;
    Event_ResetJoystickCache();
  }
  void TearDown() override {
    Async_FreeAll();
    Run_SetFrameHook(nullptr);
    Run_SetFrameServices(FrameServices{});
    Room_PendingIndex() = -1;
    Sprite_FreeAll();
    Path_FreeAll();
    TimeLine_FreeAll();
    IO_Reset();
    LifecycleTest::TearDown();
  }
  void Link() {
    Object_LinkParentsAndEvents();
    testing::internal::CaptureStdout();
    EventObjectLists_Build(0);
    testing::internal::GetCapturedStdout();
  }
  // As the base's, defining the object first when it does not exist yet.
  void Recorded(int32_t object, int32_t type, int32_t subtype) {
    if (Object_Find(object) == nullptr) Object_Define(object, "obj");
    LifecycleTest::Recorded(object, type, subtype);
  }
  CInstance* New(int32_t object, float x = 0, float y = 0) {
    return Instance_CreateAtDepth(object, 0, nullptr, nullptr, x, y);
  }
  // The events that ran, as type * 1000 + subtype, in order.
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> out;
    for (const auto& r : ran_) out.push_back(r.second);
    return out;
  }
  // How often the event ran for the instance.
  int32_t Count(const CInstance* inst, int32_t code) const {
    int32_t n = 0;
    for (const auto& r : ran_) n += (r.first == inst->id && r.second == code) ? 1 : 0;
    return n;
  }
  // One frame of input and Update.
  void Frame() {
    Run_ProcessIO();
    Run_Update();
  }
};
