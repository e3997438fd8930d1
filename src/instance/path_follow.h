// Path following: starting an instance on a path and the once-per-step move along it with the
// four end actions (0 stop, 1 restart, 2 continue, 3 reverse). The caller fires End Of Path when
// Instance_UpdatePath reports an end.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct CInstance;

enum PathEndAction : int32_t {
  PathEnd_Stop = 0,
  PathEnd_Restart = 1,
  PathEnd_Continue = 2,
  PathEnd_Reverse = 3,
};

// path_start's core: a negative or missing path, or one of no length, leaves only the index set.
void Instance_StartPath(CInstance* inst, int32_t path, bool relative, int32_t endAction, float speed, float scale,
                        float orientation);
// One step along the path; true when an end was reached with a non-zero speed.
bool Instance_UpdatePath(CInstance* inst);
