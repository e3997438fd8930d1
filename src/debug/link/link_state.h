// State shared by the link's files (not a public header).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug/link/debug_link.h"

struct rkServer;

namespace dbglink {

struct StepStart;

struct LinkState {
  DebugLinkServices services;
  rkServer* server = nullptr;  // the debug server; null when none runs
  bool connected = false;
  bool waiting = false;
  bool quitRequested = false;
  bool listenAll = false;
  int64_t lastService = 0;
  std::string pingAddress;
  bool hasPingAddress = false;
  int32_t pingPort = 0;
  int32_t pingSocket = -1;
  bool pingActive = false;
  int64_t pingLast = 0;
  std::vector<float> frameRates;  // at most 128 until the next report
  // Packets and hold.
  bool paused = false;
  int32_t pickedInstance = -1;
  bool pickButtonDown = false;
  bool restartRequested = false;
  bool breakpointsReceived = false;
  bool framePacing = true;
  bool inBreakLoop = false;
};
LinkState& S();

}  // namespace dbglink
