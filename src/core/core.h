// Runtime foundation: the prelude of basic types shared by every folder.
#pragma once

#include <cstddef>
#include <cstdint>
