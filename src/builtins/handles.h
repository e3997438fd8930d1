// Whether a reference value names something that exists (behind the handle built-ins and
// handle_parse), and the hooks through which the owners of tables answer it; the
// runner fills them at start.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

// Whether a reference of this type and index names something that exists.
bool Handle_Exists(int32_t type, int32_t index);
// What Handle_Exists and handle_parse ask of the owners of tables; null hooks take the defaults
// (asset names through the VM's asset look-up, everything else exists).
struct HandleServices {
  int32_t (*tableCount)(int32_t type) = nullptr;                // -1: no table of this type
  bool (*dsExists)(int32_t dsKind, int32_t index) = nullptr;    // 1 map, 2 list, 3 stack, ...
  int32_t (*nextInstanceId)() = nullptr;
  bool (*assetExists)(int32_t assetKind, int32_t index) = nullptr;
  bool (*timeSourceExists)(int32_t index) = nullptr;
  int32_t (*findAsset)(int32_t assetKind, const char* name) = nullptr;  // -1 when none
};
HandleServices& Handle_Services();
