// Result codes and the last-error text of the audio library.
//
// Every RKAL_ operation answers one of the codes below; codes 1-7 always come with a message in the
// 1,024-byte last-error text, which keeps the last message until the next error (a success leaves
// it). The setters return the code they were given so that callers can write
// `return RKAL_SetError(...)`. The text is written and read on the game's main thread only.
#pragma once

#include <cstdint>

enum RkalResult : uint32_t {
  RKAL_RESULT_OK = 0,
  RKAL_RESULT_FAILED = 1,
  RKAL_RESULT_NOT_INITIALISED = 2,
  RKAL_RESULT_NULL_POINTER = 3,
  RKAL_RESULT_NOT_ALLOWED = 4,
  RKAL_RESULT_NO_SUCH_INDEX = 5,
  RKAL_RESULT_NO_SUCH_INSTANCE = 6,
  RKAL_RESULT_BAD_VALUE = 7,
  RKAL_RESULT_NOTHING_PENDING = 8,
};

constexpr int kRkalLastErrorSize = 1024;

// Formats into the last-error text (cut at 1,023 characters, always terminated); returns `code`.
uint32_t RKAL_SetError(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
uint32_t RKAL_SetIndexError(const char* message);  // code 5 with `message`
uint32_t RKAL_SetVoiceIndexError();                // code 6
uint32_t RKAL_SetNullParameterError();             // code 3
const char* RKAL_GetLastErrorMessage();
