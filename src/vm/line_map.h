// Source line mapping: from a line-table entry (a pair of 32-bit words: code offset, source
// position in characters) to the script line, the script name given by the "#line" markers of the
// source text, and the text of that line.
//
// Each distinct source text (by address) is indexed once, on first use, and kept until the
// process ends. A marker is a line whose text from its second byte on is "#line NAME NUMBER": that
// line is line NUMBER of script NAME and the lines after it count on from there; a marker on the
// first line of a text is not one. Positions outside the text give -1, never a read outside it;
// real lines are 0 or more (a negative NUMBER counts as 0), so -1 always means "no line".
//
// Threading: main thread only (the index cache is not locked).
#pragma once

#include <cstdint>

namespace vm {

// The line of the entry's source position, or -1 for a null entry or a position outside the text.
// When outName is given and the line has a script name, *outName receives a copy (StrFree it).
int32_t Code_ResolveSourceLine(const uint32_t* entry, const char* source, char** outName);

// The same line found by a walk over the text, without the index: for a crash report, which may
// not allocate or lock (async-signal-safe, reads nothing but the entry and the text).
int32_t Code_ResolveSourceLineByWalk(const uint32_t* entry, const char* source);

// The text of the line that holds the entry's source position, in a static 256-byte buffer that
// the next call overwrites (cut before a character that does not fit); "<unknown source line>"
// for a null entry.
const char* Code_SourceLineText(const uint32_t* entry, const char* source);

// Drops the index of a text about to be freed, so that its address can hold another (a new code
// chunk drops its predecessor's texts).
void Code_ForgetSource(const char* source);

// Number of distinct source texts indexed so far (tests).
int32_t Code_SourceIndexCount();

}  // namespace vm
