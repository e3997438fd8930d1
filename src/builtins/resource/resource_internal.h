// Shared pieces of the resource built-ins: result makers, the three ways an asset argument is
// read, and the services installed from outside.
#pragma once

#include <cstdint>

#include "builtins/resource/resource_builtins.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/builtins.h"

namespace resource {

inline constexpr int32_t kRefObject = 0x1000000;
inline constexpr int32_t kRefSprite = 0x1000001;
inline constexpr int32_t kRefRoom = 0x1000003;
inline constexpr int32_t kRefPath = 0x1000004;
inline constexpr int32_t kRefScript = 0x1000005;
inline constexpr int32_t kRefFont = 0x1000006;
inline constexpr int32_t kRefTimeline = 0x1000007;
inline constexpr int32_t kRefShader = 0x1000008;
inline constexpr int32_t kRefSequence = 0x1000009;
inline constexpr int32_t kRefAnimCurve = 0x100000A;
inline constexpr int32_t kRefTileset = 0x100000D;
inline constexpr int32_t kRefInstance = 0x4000001;
inline constexpr int32_t kRefParticleSystemInstance = 0x4000004;

inline int64_t RefPayload(int32_t type, int32_t index) {
  return int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(index));
}
void SetString(RValue& r, const char* text);

// Quiet reading: undefined, structs and references of another type give -1; nothing is reported.
int32_t ArgQuiet(const RValue* args, int n, int32_t refType);
// Bounded reading: the plain reading, then an index outside 0..count-1 is reported. The index is
// returned either way.
int32_t ArgBounded(const RValue* args, int n, int32_t refType, int32_t count);

const ResourceScriptServices& Scripts();
const ResourceSequenceHooks& SequenceHooks();

using vm::Padded;
using vm::SetReal;
using vm::SetBool;
using vm::SetRef;

// Group parts, registered in their fixed places by registration.cpp.
void F_NoOp(RValue& result, void* self, void* other, int32_t argc, RValue* args);

}  // namespace resource
