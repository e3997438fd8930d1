/*
 * Formats error messages into one static buffer through RKAL_SetError, which the fixed-message
 * setters call with their own code, and hands that same buffer out to readers.
 */
#include "audio/library/audio_result.h"

#include <cstdarg>
#include <cstdio>

namespace {
// Overwritten by each error; holds no game state, so it may outlive a game.
char g_rkalLastError[kRkalLastErrorSize];
}

uint32_t RKAL_SetError(uint32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_rkalLastError, sizeof g_rkalLastError, format, args);
  va_end(args);
  return code;
}

uint32_t RKAL_SetIndexError(const char* message) {
  // Passed through "%s" so that a percent sign in the message is not read as a format.
  return RKAL_SetError(RKAL_RESULT_NO_SUCH_INDEX, "%s", message);
}

uint32_t RKAL_SetVoiceIndexError() {
  return RKAL_SetError(RKAL_RESULT_NO_SUCH_INSTANCE,
                       "Index did not map to an existing sound instance\n");
}

uint32_t RKAL_SetNullParameterError() {
  return RKAL_SetError(RKAL_RESULT_NULL_POINTER, "A given parameter was nullptr\n");
}

// Points at the live buffer: the next error changes the text under the caller.
const char* RKAL_GetLastErrorMessage() { return g_rkalLastError; }
