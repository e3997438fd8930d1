// Writers for the chunks the runner reads itself: GEN8 of any format version, OPTN, CODE with
// its offset table, VARI and FUNC in both code formats (occurrence chains linked from the
// assembler's uses), TXTR and TPAG, GLOB/LCEN/FEAT/EMBI, the audio chunks, LANG and TAGS, plus
// the encoder of old-format opcodes. Each writes one whole chunk into a DataFileWriter; texts go
// through its string pool (write STRG afterwards). Not thread-safe; one writer per file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bcasm.h"
#include "code_entry_writer.h"
#include "datafile_writer.h"
#include "game_files.h"

namespace tools {

// GEN8 in the layout of `fields.format_version` (room order where that version keeps it).
struct Gen8Extra {
  uint64_t function_class_mask = ~0ull;
  uint32_t debugger_port = 6502;
  uint32_t last_instance_id = 100000;
  uint32_t last_tile_id = 10000000;
  bool config_null = false;  // offset 0 for the configuration name
};
void WriteGen8Versioned(DataFileWriter& w, const Gen8Fields& fields, const Gen8Extra& extra = {});

// OPTN in the current format (marker -1).
struct OptnFields {
  uint32_t version = 2;
  uint64_t flags = 0;
  uint32_t window_colour = 0;
  std::vector<std::pair<std::string, std::string>> constants;
};
void WriteOptnChunk(DataFileWriter& w, const OptnFields& fields);

// A code program: assembled source per code entry (new format: one script per entry).
struct CodeProgram {
  std::string name;
  std::string source;  // assembler text; names of variables and functions become chains
  uint16_t args = 0;   // declared arguments (new format's entry only)
};
struct CodeChunksResult {
  bool ok = false;
  std::string error;
};
// Writes CODE, VARI and FUNC for the programs in the chosen format. Variables and functions
// named in the code are linked into occurrence chains; `extra_variables` adds entries with no
// use (occurrence count 0). New-format VARI header counts: globals, instance and locals.
struct VariHeader {
  uint32_t globals = 0;
  uint32_t instance = 0;
  uint32_t locals = 0;
};
CodeChunksResult WriteCodeChunks(DataFileWriter& w, const std::vector<CodeProgram>& programs,
                                 bool new_format, const VariHeader& header = {},
                                 const std::vector<std::string>& extra_variables = {});

// Re-encodes assembled (current) opcodes into the old format; false when a word has no old form
// (push.l/.g/.b/.i, popz) or the code ends inside an operand.
bool EncodeOldFormat(std::vector<uint8_t>& code, std::string* error);

// TPAG entries and TXTR pages.
struct PageEntry {
  int16_t x = 0, y = 0, w = 1, h = 1, xo = 0, yo = 0, dw = 1, dh = 1, ow = 1, oh = 1;
  int16_t page = 0;
};
// Returns labels bound at each entry (usable by EMBI).
std::vector<Label> WriteTpagChunk(DataFileWriter& w, const std::vector<PageEntry>& entries);
struct TexturePage {
  uint32_t flags = 1;
  uint32_t levels = 0;
  uint32_t width = 1, height = 1;
  uint32_t group_number = 0;
  std::vector<uint8_t> blob;  // empty: the page is not in the file
};
void WriteTxtrChunk(DataFileWriter& w, const std::vector<TexturePage>& pages);
// TGIN: texture groups with their TXTR page indices and the resources drawn from them.
struct TextureGroupDesc {
  std::string name, directory, extension;
  uint32_t type = 0;  // 0 default, 1 dynamic
  std::vector<uint32_t> pages, sprites, fonts, tilesets;
};
void WriteTginChunk(DataFileWriter& w, const std::vector<TextureGroupDesc>& groups, uint32_t version = 1);

// SCPT: one slot per script. An empty slot writes offset 0; otherwise {name, code index and
// flag} or, in the text form (no CODE chunk), {name, offset of the script's text}.
struct ScriptDesc {
  bool empty = false;
  std::string name;
  uint32_t code = 0;      // code index (bit 31: constructor)
  bool textForm = false;  // write `text` instead of `code`
  std::string text;
};
void WriteScptChunk(DataFileWriter& w, const std::vector<ScriptDesc>& scripts);

// u32 count then u32 values (GLOB, LCEN).
void WriteU32ListChunk(DataFileWriter& w, const char* tag, const std::vector<uint32_t>& values);
void WriteFeatChunk(DataFileWriter& w, const std::vector<std::string>& names);
// EMBI: (name, texture-page entry label; invalid label = offset 0).
void WriteEmbiChunk(DataFileWriter& w, uint32_t version,
                    const std::vector<std::pair<std::string, Label>>& images);
// SEQN / PSYS / FEDS style: `skip` zero words, then count and offsets of small records; an
// empty record writes offset 0.
void WriteRecordListChunk(DataFileWriter& w, const char* tag, uint32_t skip,
                          const std::vector<std::vector<uint8_t>>& records);

struct SoundEntry {
  bool null_entry = false;
  std::string name;
  uint32_t kind = 0;
  std::string file;
  float volume = 1.0f;
  uint32_t group = 0;
  uint32_t data_index = 0;
  float duration = -1.0f;  // seconds
};
void WriteSondChunk(DataFileWriter& w, const std::vector<SoundEntry>& sounds);
// AGRP: names; an empty name writes offset 0.
void WriteAgrpChunk(DataFileWriter& w, const std::vector<std::string>& groups);
// AUDO: one entry per record (a byte count, then the bytes); records flagged in `absent` write
// offset 0 instead.
void WriteAudoChunk(DataFileWriter& w, const std::vector<std::vector<uint8_t>>& records,
                    const std::vector<bool>& absent = {});

// A mono 16-bit PCM RIFF/WAVE image of `frames` frames (a quiet ramp).
std::vector<uint8_t> MakeWaveImage(uint32_t frames, uint32_t rate = 48000);

// "audiogroup%d.dat": an 8-byte outer header, the "AUDO" tag, the chunk length, the entry count,
// the offset table and the entries (a byte count, then the bytes; an empty entry writes offset 0).
// The damage options break one thing each, for the loader's error paths.
struct AudioGroupFileDamage {
  std::string tag = "AUDO";
  bool zeroLength = false;        // chunk length 0
  int64_t countOverride = -1;     // entry count written instead of the real one
  int64_t offsetOverride = -1;    // first offset written instead of the real one
  int64_t lengthOverride = -1;    // first entry's byte count written instead of the real one
  int64_t truncateTo = -1;        // the file cut to this many bytes
};
std::vector<uint8_t> MakeAudioGroupFile(const std::vector<std::vector<uint8_t>>& entries,
                                        const AudioGroupFileDamage& damage = {});

struct LanguageSpec {
  std::string name, region;
  std::vector<std::string> texts;
};
void WriteLangChunk(DataFileWriter& w, const std::vector<std::string>& keys,
                    const std::vector<LanguageSpec>& languages);

struct TaggedAsset {
  int32_t key;
  std::vector<std::string> tags;
};
void WriteTagsChunk(DataFileWriter& w, uint32_t version, const std::vector<std::string>& names,
                    const std::vector<TaggedAsset>& assets);

}  // namespace tools
