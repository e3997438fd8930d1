// The game data file: finding it and reading it whole, its chunk walks and the two files beside it
// ("options.ini" and the ".rkdebug" debug file).
//
// Container: "FORM", a u32 length that must equal the file size minus 8, then chunks back to back,
// each {4-letter tag, u32 body length, body}. Before any reader runs, the walk checks the outer
// length and that every chunk header and body lies inside the image; a file that fails either
// check is read by no reader and does not start. Readers get a pointer into the image and keep
// pointers instead of copies: the image stays allocated and unmoved until `FreeGameData`.
// File offsets inside bodies count from the image's first byte (0 = none).
//
// Readers plug into two tag tables, one per walk (`Loader_SetChunkReader`); a tag without a reader
// (a chunk read in the other walk, or one the runner does not use) is accepted unread.
// Threading: main thread, during start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A chunk tag as the loader compares it: the four letters read as one little-endian u32.
constexpr uint32_t ChunkTag(const char (&letters)[5]) {
  return uint32_t(uint8_t(letters[0])) | uint32_t(uint8_t(letters[1])) << 8 |
         uint32_t(uint8_t(letters[2])) << 16 | uint32_t(uint8_t(letters[3])) << 24;
}

// A chunk reader: body inside the image and its length. False when the body is unusable (the
// reader has printed why); the game then does not start.
using ChunkReaderFn = bool (*)(const uint8_t* body, uint32_t length);

enum class LoadWalk { First, Second };

// Replaces the reader of a tag in a walk's table; returns the previous one. A tag not in the
// table is not added (returns null): the tables are fixed lists. A null reader makes the walk
// accept the chunk and read nothing.
ChunkReaderFn Loader_SetChunkReader(LoadWalk walk, uint32_t tag, ChunkReaderFn reader);
// Puts every reader back to the built-in one.
void Loader_ResetChunkReaders();

// Finds the data file, reads the side files and the image. 0 when the image is in memory;
// otherwise the exit code the process must end with (1).
int RunnerLoadGame();
// First walk (strings, header, code, variables, extensions). False when the image failed the
// container checks; nothing was read then.
bool Code_Load();
// Second walk. False when the image failed the checks or an unknown chunk was met.
bool LoadGameData();
// Walks the debug-file image and keeps its tables; true (a broken debug file is only reported).
bool DebugFile_ProcessChunks(uint32_t size);
// Frees the images and forgets every table taken from them.
void FreeGameData();

// Takes ownership of an image allocated with MemoryManager (fuzz targets, benchmarks, tests).
void Loader_SetImage(uint8_t* image, uint32_t size);
void Loader_SetDebugImage(uint8_t* image, uint32_t size);

const uint8_t* Loader_Image();
uint32_t Loader_ImageSize();
// True when p points into the data-file image (from its first byte to one past its end): such
// pointers are never freed by their holder.
bool Loader_InImage(const void* p);
// The NUL-terminated text at a file offset, or null when the offset is 0, outside the image, or
// the text runs past its end.
const char* Loader_TextAt(uint32_t offset);

// What the first walk kept (the second walk's readers go back to these bodies).
struct LoadedChunks {
  const uint8_t* strg = nullptr;
  uint32_t strg_length = 0;
  const uint8_t* code = nullptr;
  uint32_t code_length = 0;
  bool has_code = false;
  const uint8_t* vari = nullptr;
  uint32_t vari_length = 0;
  const uint8_t* gen8 = nullptr;
  uint32_t gen8_length = 0;
};
const LoadedChunks& Loader_Chunks();

// Debug-file tables (all lookups check the debug image's bounds).
struct DebugTables {
  bool has_dbgi = false;
  bool has_scpt = false;
  bool has_inst = false;
  uint32_t dbgi_code_count = 0;  // A: entries of the per-code index
  uint32_t dbgi_record_count = 0;
  uint32_t scpt_count = 0;
  uint32_t inst_count = 0;
  const uint8_t* inst = nullptr;  // INST body + 4
};
const DebugTables& DebugFile_Tables();
// The debug file's whole image (null or size 0 when none was read).
const uint8_t* Loader_DebugImage(uint32_t* size);
// The line values of a code index (count in *count), or null.
const uint32_t* DebugFile_LineInfo(uint32_t code_index, uint32_t* count);
// Entry `index` of the instance-name table (INST: u32 count, then per entry the offset of its
// NUL-terminated name in the debug file), or null.
const char* DebugFile_InstanceName(uint32_t index);
// The source text of a code index, or null.
const char* DebugFile_SourceText(uint32_t code_index);

// Paths the loader settled on.
const std::string& Loader_GamePath();
const std::string& Loader_GameDirectory();
std::string Loader_DebugFilePath(const std::string& game_path);
std::string Loader_OptionsPath(const std::string& game_path);
class IniFile;
// The parsed "options.ini", or null.
const IniFile* Loader_Ini();
// Parses a text as "options.ini" (`name` names it in messages); a text holding a NUL byte is not
// a settings file and leaves none. Null forgets the file.
bool Loader_SetIniText(const char* text, size_t size, const char* name);
// The value of a key in "options.ini", or null (no file, section or key).
const char* Loader_IniValue(const char* section, const char* key);
