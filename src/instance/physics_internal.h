// The physics body wrapper an instance owns (physics/physics.h); destroying it goes through one
// call so the instance does not need its layout.
#pragma once

#include "physics/physics.h"
