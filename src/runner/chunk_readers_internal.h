// The runner's own chunk readers, as the two walks' tag tables call them, and the load-time
// steps around the walks. Each reader checks what it takes against its chunk and the image and
// returns false (after one "Error: chunk ..." line) when the file cannot be used.
//
// Threading: main thread, during start-up.
#pragma once

#include <cstdint>

// First walk.
bool STRG_Load(const uint8_t* body, uint32_t length);
bool GEN8_FirstWalk(const uint8_t* body, uint32_t length);
bool CODE_FirstWalk(const uint8_t* body, uint32_t length);
bool VARI_Load(const uint8_t* body, uint32_t length);

// Second walk.
bool GEN8_Load(const uint8_t* body, uint32_t length);
bool RoomOrder_Load(const uint8_t* body, uint32_t length);
bool OPTN_Load(const uint8_t* body, uint32_t length);
bool CODE_SecondWalk(const uint8_t* body, uint32_t length);
bool FUNC_Load(const uint8_t* body, uint32_t length);
bool TPAG_Load(const uint8_t* body, uint32_t length);
bool TXTR_Load(const uint8_t* body, uint32_t length);
bool TGIN_Load(const uint8_t* body, uint32_t length);
bool GLOB_Load(const uint8_t* body, uint32_t length);
bool LCEN_Load(const uint8_t* body, uint32_t length);
bool FEAT_Load(const uint8_t* body, uint32_t length);
bool EMBI_Load(const uint8_t* body, uint32_t length);
bool SEQN_Load(const uint8_t* body, uint32_t length);
bool PSEM_Load(const uint8_t* body, uint32_t length);
bool ACRV_Load(const uint8_t* body, uint32_t length);
// Before the second walk: the curve table's first slots go to the ACRV entries, ahead of the curves
// that sprite and sequence tracks bring.
bool ACRV_Reserve();
bool PSYS_Load(const uint8_t* body, uint32_t length);
bool UILR_Load(const uint8_t* body, uint32_t length);
bool FEDS_Load(const uint8_t* body, uint32_t length);
bool SHDR_Load(const uint8_t* body, uint32_t length);
bool AGRP_Load(const uint8_t* body, uint32_t length);
bool SOND_Load(const uint8_t* body, uint32_t length);
bool AUDO_Load(const uint8_t* body, uint32_t length);
bool LANG_Load(const uint8_t* body, uint32_t length);
bool TAGS_Load(const uint8_t* body, uint32_t length);
bool OBJT_Load(const uint8_t* body, uint32_t length);
bool TMLN_Load(const uint8_t* body, uint32_t length);
bool PATH_Load(const uint8_t* body, uint32_t length);
bool SPRT_Load(const uint8_t* body, uint32_t length);
bool BGND_Load(const uint8_t* body, uint32_t length);
bool FONT_Load(const uint8_t* body, uint32_t length);
bool ROOM_Load(const uint8_t* body, uint32_t length);

// Before the first walk: forget what an earlier load kept.
void Chunks_BeginFirstWalk();
// Before the second walk: the option defaults and emptied tables.
void Chunks_BeginSecondWalk();
// The sprite table emptied and its collision views installed (before the second walk).
void SpriteChunk_Reset();
// The background table emptied and its tile-set views installed (before the second walk).
void BackgroundChunk_Reset();
// After the second walk: the fallback texture image.
void Chunks_EndSecondWalk();

// The option values the second walk starts from.
void Options_SetLoadDefaults();
// Every option back to its process-start value, in the folders that read them too.
void Options_Reset();
// Empties the string, code and variable tables.
void Code_ResetTables();

// How VARI resolves names: the VM's variable-name tables. `resize` sizes them (global count,
// runtime names), `find` gives the slot of a name (new format: adding it; negative is fatal) and
// `builtinVariable` the built-in variable slot of a name or -1 (old format).
struct VariableNameService {
  void (*resize)(uint32_t globals, uint32_t runtime);
  int32_t (*find)(const char* name);
  int32_t (*builtinVariable)(const char* name);
};
void Chunks_SetVariableNameService(const VariableNameService& service);
void Chunks_ResetVariableNameService();
#include <string>
#include <vector>
// Names of the old format's runtime variables, slot - 100000 = index.
const std::vector<std::string>& Chunks_OldFormatVariableNames();
void TexturePages_Reset();
