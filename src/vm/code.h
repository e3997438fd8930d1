// Code records and the code table.
//
// Every piece of compiled code in the data file (a script function, an event, a creation code)
// becomes one CCode (vm.h) built from one entry of the code chunk. The loader hands the chunk over
// as a CodeChunk view of the data-file image; entries are outside input and are checked against
// the image: an entry, name or bytecode that lies outside it gives a record without bytecode (or
// without a name), never a read outside the image. The image must outlive the records.
//
// Entry layout (offsets from the entry; names are file offsets of the text):
//   new format: 0 name, 4 code length, 8 u16 locals, 10 u16 args (bits 0-12) | flags (13-15),
//               12 i32 offset of the shared bytecode from this field, 16 u32 entry offset in it
//   old format: 0 name, 4 code length, 8 the code itself
//
// Threading: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "value/value.h"
#include "vm/vm.h"

namespace vm {

struct CodeChunk {
  const uint8_t* file = nullptr;   // the whole data-file image
  uint64_t fileSize = 0;
  std::vector<uint32_t> entries;   // file offset of each entry, by code index
  bool oldFormat = false;
  // Debug information by code index (may be shorter than the entries or empty).
  std::vector<const char*> sources;              // source texts
  std::vector<std::vector<uint32_t>> lineTables; // (code offset, source position) pairs, flattened
};

// Installs the chunk the next records are built from (an empty one: the game carries no code).
void Code_SetChunk(CodeChunk chunk);
const CodeChunk& Code_GetChunk();

// Builds a record for the code index; bit 31 of the argument marks a constructor. The record is
// linked into the list of all records when the index is 0 or more.
CCode* CCode_Create(uint32_t codeIndexAndFlag);
// Unlinks (unless detached) and frees a record with its bytecode buffer.
void CCode_Destroy(CCode* code);

// List of all live records.
CCode* Code_ListHead();
int32_t Code_ListCount();

// Appends a record for the code index to the code table (null when the game carries no code or
// the index is -1); returns its table index.
int32_t Code_AddEntry(int32_t codeIndex);
CCode* Code_TableGet(int32_t index);  // null outside the table
int32_t Code_TableCount();
int32_t Code_TableCapacity();
// Destroys every record of the table and empties it (game end).
void Code_TableFree();

// "-oldexec": Code_Execute runs nothing.
void Code_SetOldExec(bool on);

// Runs the record for self and other; code run from inside a script call sees that call's
// arguments. Always true.
bool Code_Execute(void* self, void* other, CCode* code, RValue* result);

// The last line-table pair whose code offset is at or below `offset`, or null.
const uint32_t* Code_LineEntry(const CCode* code, int32_t offset);

}  // namespace vm
