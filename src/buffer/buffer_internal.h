// Value encoding shared by the buffer operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/value.h"

namespace buffer_internal {

struct EncodedValue {
  uint8_t bytes[8];     // fixed-width values, little-endian
  const uint8_t* text;  // text types: the argument's bytes (valid until the arena resets), else null
  int32_t width;        // bytes to write
};

bool IsType(int32_t type);
bool IsTextType(int32_t type);
// The value's bytes per the value-type table, through the argument getters (their reports
// included). fillIntegers reads u16 and u32 through the int32 getter, as Fill does. False for an
// unknown type or a text type without text.
bool Encode(int32_t type, const RValue* value, EncodedValue* out, bool fillIntegers);
// Makes the cell the value of a fixed-width type read from p; unknown types give the real 0.
void Decode(int32_t type, const uint8_t* p, RValue* out);
// Releases the cell and makes it a string of length bytes (bytes may be null when length is 0).
void SetString(RValue* out, const uint8_t* bytes, size_t length);

}  // namespace buffer_internal

class IBuffer;
namespace buffer_internal {
// The running built-in's name, "Unknown Function" outside built-ins.
const char* CurrentBuiltinName();
// The buffer argument rule of the buffer built-ins: reports an id outside the table and then
// "Illegal Buffer Index %d" for it or an empty slot; null when there is no buffer.
IBuffer* BufferArgument(const RValue* args, int n);
}  // namespace buffer_internal
