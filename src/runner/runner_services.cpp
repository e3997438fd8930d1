// The graphics-device check, system async events and the run-state reset (see runner_services_internal.h).
#include "core/log_console.h"
#include "ds/ds.h"
#include "gfx/graphics.h"
#include "ds/async.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "runner/datafile.h"
#include "platform/window/window.h"
#include "runner/runner_internal.h"
#include "runner/runner_services_internal.h"

#include "runner/shared_block.h"

bool Graphics_DeviceExists() { return Graphics_HasDevice(); }

void Async_PostSystemEvent(const AsyncSystemEvent& event) {
  std::vector<DsMapInit> pairs;
  for (const auto& [key, value] : event) pairs.push_back({key.c_str(), 0.0, value.c_str()});
  Async_PostEvent(CreateDsMap(int(pairs.size()), pairs.data()), 75);
}

void Run_InitState() {
  Run().QuitRequested = false;
  // A game that ended leaves its end request behind: the next game in this process starts clean.
  Room_PendingIndex() = -1;
}
