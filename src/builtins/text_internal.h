// Value text shared by the text and debug built-ins.
#pragma once

#include <cstdint>
#include <string>

#include "value/value.h"

namespace builtins {

// Appends the text form of a value (ValueToString) to out.
void AppendValueText(std::string& out, const RValue* value);
// The text of argument n for formatting: a string's own text, the text form of numbers, arrays,
// pointers, undefined, objects, int32, int64, bools and references; other kinds raise
// "%s argument %d incorrect type (%s) expecting a String (RKGS)" and give "".
void ArgText(std::string& out, const RValue* args, int32_t n);
// Formats `format` with the texts of `count` values (each as ArgText converts it).
std::string FormatValues(const char* format, const RValue* values, int32_t count);

}  // namespace builtins
