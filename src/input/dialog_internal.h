// The dialog built-ins, bound in the interaction table.
#pragma once

#include <cstdint>

#include "value/value.h"

// Declares the dialog built-ins through one macro, so they all share a signature in which the
// answer is written to result. The macro is undefined after the last declaration, keeping its name
// out of including files.
#define DIALOG_BUILTIN(name) void name(RValue& result, void* self, void* other, int32_t argc, RValue* args)
DIALOG_BUILTIN(F_ShowMessage);
DIALOG_BUILTIN(F_ShowQuestion);
DIALOG_BUILTIN(F_ShowMessageAsync);
DIALOG_BUILTIN(F_ShowQuestionAsync);
DIALOG_BUILTIN(F_ShowError);
DIALOG_BUILTIN(F_ShowInfo);
DIALOG_BUILTIN(F_LoadInfo);
DIALOG_BUILTIN(F_GetInteger);
DIALOG_BUILTIN(F_GetString);
DIALOG_BUILTIN(F_GetStringAsync);
DIALOG_BUILTIN(F_GetLoginAsync);
DIALOG_BUILTIN(F_GetOpenFilename);
DIALOG_BUILTIN(F_GetSaveFilename);
DIALOG_BUILTIN(F_GetOpenFilenameExt);
DIALOG_BUILTIN(F_GetSaveFilenameExt);
#undef DIALOG_BUILTIN
