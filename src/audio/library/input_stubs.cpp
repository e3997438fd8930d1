// Recording inputs are not built yet: no device is found and no input is open.
#include "audio/library/library_internal.h"

namespace {
// No handle is ever given out here, so every call that takes one ends in this error.
uint32_t NoInput() { return RKAL_SetIndexError("Handle did not map to an active audio input\n"); }
}  // namespace

uint32_t RKAL_InputGetCount(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = 0;
  return RKAL_RESULT_OK;
}
// The output pointer is not written, whatever the index.
uint32_t RKAL_InputGetName(int32_t, const char**) {
  return RKAL_SetIndexError("Index did not map to an existing audio input device\n");
}
uint32_t RKAL_InputStart(int32_t, uint32_t*) {
  return RKAL_SetIndexError("Index did not map to an existing audio input device\n");
}
uint32_t RKAL_InputStop(uint32_t) { return NoInput(); }
// With no input open there is nothing to pause or resume, so both succeed without doing anything.
uint32_t RKAL_InputPause() { return RKAL_RESULT_OK; }
uint32_t RKAL_InputResume() { return RKAL_RESULT_OK; }
uint32_t RKAL_InputGetNumOpen(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = 0;
  return RKAL_RESULT_OK;
}
// Only the count is checked and written; the handle array may be null and stays untouched.
uint32_t RKAL_InputGetCapturingHandles(uint32_t*, uint32_t, uint32_t* outCount) {
  if (outCount == nullptr) return RKAL_SetNullParameterError();
  *outCount = 0;
  return RKAL_RESULT_OK;
}
uint32_t RKAL_InputGetAvailableBytes(uint32_t, uint32_t*) { return NoInput(); }
uint32_t RKAL_InputGetData(uint32_t, uint8_t*, int32_t) { return NoInput(); }
