// MemFile: the runner's in-memory form of a stdio stream. Opening reads the whole file into a grow
// buffer; reads, writes and seeks work on that buffer; closing a handle opened for writing saves
// the buffer's used bytes in one piece to the save area (through the never-destroying write).
//
// The file size is the buffer's capacity and its position is the file position; the end is
// reached when the position is not below the capacity. Mode letters as fopen's: r, w, a, + and t
// ("b" is accepted and ignored).
//
// Threading: a handle belongs to one thread at a time; opening and closing may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer/buffer.h"

struct MemFile {
  IBuffer* buffer;  // owned CBuffer of kind grow, alignment 1
  bool text;        // the mode held "t"
  char* fileName;   // owned copy of the name, write modes only
  bool write;       // "w", "a" or "+": the bytes are saved on close
};

// A new handle; null for a read-only mode when the file is in neither root. Reads look in the
// program folder first, then the save area; "t" skips a leading UTF-8 byte-order mark of a file
// of at least 3 bytes.
MemFile* LoadSave_FOpen(const char* name, const char* mode);
// A handle of text bytes that is never saved (no name, no byte-order-mark skip).
MemFile* LoadSave_FOpenFromMemory(const void* bytes, size_t size, bool text);
// True when a write handle's bytes were saved; frees the handle in every case (null: false).
bool LoadSave_FClose(MemFile* file);
// The next byte (0..255), or -1 at the end; the position advances by one either way.
int LoadSave_FGetC(MemFile* file);
// Writes the text with every line feed not preceded by a carriage return written as CR LF;
// answers the bytes written.
int32_t LoadSave_FWriteText(MemFile* file, const char* text);
// whence 0 from the start, 2 from the end; others leave the position. Answers the position.
int32_t LoadSave_FSeek(MemFile* file, int32_t offset, int whence);
int32_t LoadSave_FTell(MemFile* file);
int32_t LoadSave_FSize(MemFile* file);
// Raw bytes at the position (a write grows the buffer); answer the count moved.
int32_t LoadSave_FWrite(MemFile* file, const void* bytes, int32_t count);
int32_t LoadSave_FRead(MemFile* file, void* bytes, int32_t count);
// True at the end, or on a carriage return or line feed.
bool LoadSave_FEoln(MemFile* file);
// Skips white space and parses a real in the "C" locale (whatever the process locale is); answers
// the bytes consumed by the number, 0 (and *out = 0) when there is none.
int32_t LoadSave_FReadReal(MemFile* file, double* out);
