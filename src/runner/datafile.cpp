// The data-file container: reading the image, the checked walk, the two tag tables and the debug
// file.
#include "runner/datafile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "builtins/builtins.h"
#include "core/bytes.h"
#include "core/error_hook.h"
#include "core/ini_file.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "instance/game_state.h"
#include "instance/objects.h"
#include "instance/path.h"
#include "instance/timeline.h"
#include "platform/dialogs/dialogs.h"
#include "platform/os/fs.h"
#include "platform/os/fs_descriptors.h"
#include "room/room_table.h"
#include "runner/runner.h"
#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "runner/script_table.h"
#include "runner/game_data.h"
#include "runner/runner_internal.h"
#include "particle/particle.h"
#include "runner/runner_services_internal.h"
#include "vm/guard.h"

namespace {

// State of the one loaded game. The blocks dataFile and debugFile are owned here and are replaced
// only through Loader_SetImage and Loader_SetDebugImage. The image bounds, the chunk records and
// the debug table pointers point into those blocks, so they must be renewed or cleared whenever a
// block changes.
struct LoaderState {
  uint8_t* dataFile = nullptr;  // g_DataFile
  uint32_t dataFileSize = 0;
  const uint8_t* imageBase = nullptr;  // g_DataImageBase, set by Code_Load
  const uint8_t* imageEnd = nullptr;
  uint8_t* debugFile = nullptr;  // g_DebugFile
  uint32_t debugFileSize = 0;
  DebugTables debug;
  const uint8_t* dbgiIndex = nullptr;    // A i32 values
  const uint8_t* dbgiRecords = nullptr;  // B u32 debug-file offsets
  const uint8_t* scptTable = nullptr;    // SCPT body + 4
  std::string gamePath;                  // g_GamePath
  std::string gameDirectory;             // g_GameDirectory
  bool gameDirectorySet = false;
  bool inBundle = false;
  std::unique_ptr<IniFile> ini;  // g_IniFile
  uint64_t memoryFigure = 0;        // image size + 128, for the debug overlay
  LoadedChunks chunks;
  bool firstWalkFailed = false;  // the game does not start after a failed first walk
};

// Built on the first call, so it is ready even for code that runs during static initialisation.
LoaderState& L() {
  static LoaderState state;
  return state;
}

using bytes::U32;

// Turns a tag into printable text for messages, lowest byte first. Bytes outside printable ASCII
// show as '?', so a damaged file can't put control characters in the log.
struct TagText {
  char text[5];
  explicit TagText(uint32_t tag) {
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = static_cast<unsigned char>(tag >> (8 * i));
      text[i] = (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    }
    text[4] = '\0';
  }
};

// Container check shared by every walk: outer length, then every header and body inside the
// image. Prints nothing; says what failed.
struct ImageCheck {
  enum Kind { kOk, kSizeMismatch, kOverrun } kind = kOk;
  // The length stored in the file's own header. The tag and offset below are filled in only for
  // kOverrun.
  uint32_t outer = 0;
  uint32_t tag = 0;
  uint32_t offset = 0;
};

// An image is an 8-byte header (tag, length) followed by chunks with headers of the same shape. A
// 24-byte image must state an outer length of 16; a chunk at offset 8 may then have a body of at
// most 8 bytes. Walk relies on this check having passed.
ImageCheck CheckImage(const uint8_t* image, uint32_t size) {
  ImageCheck c;
  if (image == nullptr || size < 8) {
    c.kind = ImageCheck::kSizeMismatch;
    c.outer = (image != nullptr && size >= 8) ? U32(image + 4) : 0;
    return c;
  }
  c.outer = U32(image + 4);
  if (c.outer != size - 8) {
    c.kind = ImageCheck::kSizeMismatch;
    return c;
  }
  uint32_t offset = 8;
  while (offset < size) {
    // Leftover bytes too short for a header count as an overrun. Up to four of them are copied as
    // the tag, and the missing ones stay zero.
    if (size - offset < 8) {
      c.kind = ImageCheck::kOverrun;
      c.offset = offset;
      uint8_t tag[4] = {0, 0, 0, 0};
      std::memcpy(tag, image + offset, size - offset < 4 ? size - offset : 4);
      c.tag = U32(tag);
      return c;
    }
    const uint32_t length = U32(image + offset + 4);
    // Compares by subtraction because adding could wrap: at offset 8 a length of 0xFFFFFFF8 would
    // bring offset + 8 + length back to 8 in 32 bits and pass. The test above makes sure the
    // subtraction itself can't go below zero.
    if (length > size - offset - 8) {
      c.kind = ImageCheck::kOverrun;
      c.offset = offset;
      c.tag = U32(image + offset);
      return c;
    }
    offset += 8 + length;
  }
  return c;
}

void ReportOverrun(const ImageCheck& c, const char* what, uint32_t size) {
  DebugOutputConsole()->Output(
      "Error: chunk %s at offset %u runs past the end of the %s (%u bytes)\n", TagText(c.tag).text,
      c.offset, what, size);
}

// Visits every chunk of a checked image: f(tag, body, length).
template <typename F>
void Walk(const uint8_t* image, uint32_t size, F&& f) {
  // No bounds are tested here. CheckImage must have accepted the same image and size, which also
  // guarantees that the last step lands exactly on size. Chunks of length 0 are visited too, so
  // the callbacks deal with them.
  uint32_t offset = 8;
  while (offset < size) {
    const uint32_t tag = U32(image + offset);
    const uint32_t length = U32(image + offset + 4);
    f(tag, image + offset + 8, length);
    offset += 8 + length;
  }
}

// --- First walk -----------------------------------------------------------------------------

bool ReadStrings(const uint8_t* body, uint32_t length) {
  // Recorded before the reader runs, so Loader_Chunks() already shows the chunk while STRG_Load
  // works.
  L().chunks.strg = body;
  L().chunks.strg_length = length;
  return STRG_Load(body, length);
}

// Serves the GEN8, GEN7 and GENL tags alike, so a second header is refused whichever of the three
// it carries.
bool ReadHeader(const uint8_t* body, uint32_t length) {
  LoadedChunks& c = L().chunks;
  // Each header registers every built-in again: a file of thousands of them never finished loading.
  if (c.gen8) return chunks::Reader("GEN8").Fail("a second header chunk");
  c.gen8 = body;
  c.gen8_length = length;
  // The built-in groups are registered only after the header has been read successfully.
  if (!GEN8_FirstWalk(body, length)) return false;
  g_StartupConsole()->Output("InitLCLFunctions\n");
  BuiltinGroupsInit();
  return true;
}

bool ReadCode(const uint8_t* body, uint32_t length) {
  L().chunks.code = body;
  L().chunks.code_length = length;
  L().chunks.has_code = true;
  return CODE_FirstWalk(body, length);
}

bool ReadVariables(const uint8_t* body, uint32_t length) {
  L().chunks.vari = body;
  L().chunks.vari_length = length;
  return VARI_Load(body, length);
}

// One row per known tag. "reader" is what the walks call and may be swapped; "builtin" keeps the
// original so that it can be restored. A null reader means the tag is known but nothing is done
// for it in that walk.
struct Handler {
  uint32_t tag;
  const char* trace;  // written before the reader, or null
  ChunkReaderFn builtin;
  ChunkReaderFn reader;
};

// The readers of both walks. Tests and benches put stubs in (Loader_SetChunkReader) and take them
// out again (Loader_ResetChunkReaders); a game never changes them, so they serve every game.
Handler g_FirstWalk[] = {
    {ChunkTag("STRG"), "ID_STRG\n", ReadStrings, ReadStrings},
    {ChunkTag("GEN8"), "Get Header Information\n", ReadHeader, ReadHeader},
    {ChunkTag("GEN7"), "Get Header Information\n", ReadHeader, ReadHeader},
    {ChunkTag("GENL"), "Get Header Information\n", ReadHeader, ReadHeader},
    {ChunkTag("CODE"), "Code_Load()\n", ReadCode, ReadCode},
    {ChunkTag("VARI"), "VARI_Load()\n", ReadVariables, ReadVariables},
    {ChunkTag("EXTN"), nullptr, EXTN_Load, EXTN_Load},
};

// --- Second walk ----------------------------------------------------------------------------

bool ReadHeaderSecond(const uint8_t* body, uint32_t length) { return GEN8_Load(body, length); }

// Returns true so that a file with this chunk still loads; only the message tells that its content
// was ignored.
bool ReadNineSlice(const uint8_t*, uint32_t) {
  DebugOutputConsole()->Output("Nine-slice resource type not handled yet\n");
  return true;
}

// Makes a row without trace text whose reader starts as the built-in one. Tags that need no work
// in the second walk still get a row with null readers, because LoadGameData fails on a tag it
// can't find.
#define RUNNER_READER(tag, fn) {ChunkTag(tag), nullptr, fn, fn}
// As the first walk's: the same for every game.
Handler g_SecondWalk[] = {
    {ChunkTag("GEN8"), nullptr, ReadHeaderSecond, ReadHeaderSecond},
    RUNNER_READER("OPTN", OPTN_Load), RUNNER_READER("LANG", LANG_Load),
    {ChunkTag("EXTN"), nullptr, nullptr, nullptr},
    RUNNER_READER("SOND", SOND_Load), RUNNER_READER("AGRP", AGRP_Load), RUNNER_READER("SPRT", SPRT_Load),
    RUNNER_READER("BGND", BGND_Load), RUNNER_READER("PATH", PATH_Load), RUNNER_READER("SCPT", Script_Load),
    RUNNER_READER("GLOB", GLOB_Load), RUNNER_READER("SHDR", SHDR_Load), RUNNER_READER("FONT", FONT_Load),
    RUNNER_READER("TMLN", TMLN_Load), RUNNER_READER("OBJT", OBJT_Load), RUNNER_READER("ACRV", ACRV_Load),
    RUNNER_READER("SEQN", SEQN_Load), RUNNER_READER("TAGS", TAGS_Load), RUNNER_READER("ROOM", ROOM_Load),
    RUNNER_READER("TPAG", TPAG_Load), RUNNER_READER("TGIN", TGIN_Load),
    RUNNER_READER("CODE", CODE_SecondWalk), {ChunkTag("VARI"), nullptr, nullptr, nullptr},
    RUNNER_READER("FUNC", FUNC_Load), RUNNER_READER("FEDS", FEDS_Load),
    {ChunkTag("STRG"), nullptr, nullptr, nullptr}, RUNNER_READER("TXTR", TXTR_Load),
    RUNNER_READER("AUDO", AUDO_Load), RUNNER_READER("FEAT", FEAT_Load), RUNNER_READER("PSEM", PSEM_Load),
    RUNNER_READER("PSYS", PSYS_Load), RUNNER_READER("UILR", UILR_Load),
    RUNNER_READER("EMBI", EMBI_Load), RUNNER_READER("LCEN", LCEN_Load),
    {ChunkTag("NINE"), nullptr, ReadNineSlice, ReadNineSlice},
    {ChunkTag("DAFL"), nullptr, nullptr, nullptr}, {ChunkTag("STAT"), nullptr, nullptr, nullptr},
    {ChunkTag("HELP"), nullptr, nullptr, nullptr}, {ChunkTag("RASP"), nullptr, nullptr, nullptr},
    {ChunkTag("PSPS"), nullptr, nullptr, nullptr},
};
#undef RUNNER_READER

// Returns the table row itself, not a copy, so Loader_SetChunkReader can change it in place. Null
// when the tag has no row.
template <size_t N>
Handler* Find(Handler (&table)[N], uint32_t tag) {
  for (Handler& h : table) {
    if (h.tag == tag) return &h;
  }
  return nullptr;
}

// --- Side files -----------------------------------------------------------------------------

// Reads a whole file into one engine block (one read for the common case). Null when it cannot
// be opened, is not a regular file, or is 4 GiB or more.
uint8_t* ReadWhole(const std::string& path, uint32_t* size) {
  // The caller owns the returned block and frees it with MemoryManager::Free, or hands it to
  // Loader_SetImage or Loader_SetDebugImage. On failure *size is left as it was, so callers set it
  // to 0 first.
  const int fd = os::OpenOnce(path.c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat st;
  // The largest accepted size is 0xFFFFFFFE, so both the size and the size plus one fit in 32
  // bits.
  if (!os::Stat(fd, &st) || !S_ISREG(st.st_mode) || uint64_t(st.st_size) >= 0xFFFFFFFFull) {
    os::Close(fd);
    return nullptr;
  }
  const uint64_t want = uint64_t(st.st_size);
  // The extra byte holds a closing zero. It also means that an empty file still asks for one byte
  // and is not a request for zero bytes.
  uint8_t* block = static_cast<uint8_t*>(MemoryManager::Alloc(want + 1, __FILE__, __LINE__));
  if (block == nullptr) {
    os::Close(fd);
    MemoryManager::ReportFailure(want + 1);
    return nullptr;
  }
  uint64_t got = 0;
  // A read may deliver less than asked for, so it goes on until the size from Stat is reached, or
  // until an error or the end of the file.
  while (got < want) {
    const int64_t n = os::Read(fd, block + got, want - got);
    if (n <= 0) break;
    got += uint64_t(n);
  }
  os::Close(fd);
  if (got != want) {  // the file shrank under us
    MemoryManager::Free(block);
    return nullptr;
  }
  // The zero lies past the reported size, so it is not part of the content.
  block[want] = 0;
  *size = static_cast<uint32_t>(want);
  return block;
}

// Text up to and including the last "/" (else the last "\"); empty when neither.
std::string DirectoryOf(const std::string& path) {
  // A backslash counts only when the path has no slash at all. "games/one/data.bin" gives
  // "games/one/", and "data.bin" gives an empty string.
  size_t at = path.rfind('/');
  if (at == std::string::npos) at = path.rfind('\\');
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

// Notes where a table lies and how many entries it has; nothing is copied, so the debug image must
// stay loaded. Tags other than the three named here are ignored.
void KeepDebugTable(uint32_t tag, const uint8_t* body, uint32_t length) {
  LoaderState& s = L();
  DebugTables& t = s.debug;
  if (tag == ChunkTag("DBGI")) {
    if (length < 4) return;
    const uint32_t a = U32(body);
    // DBGI is a count A, A values, a count B, then B offsets. The sums are 64-bit because A =
    // 0x40000000 times 4 would be 0 in 32 bits. With A = 2 the body needs 16 bytes before B is
    // read; B = 3 raises that to 28. A table that doesn't fit is dropped whole.
    if (uint64_t(a) * 4 + 8 > length) return;
    const uint32_t b = U32(body + 4 + 4ull * a);
    if (uint64_t(a) * 4 + 8 + uint64_t(b) * 4 > length) return;
    t.has_dbgi = true;
    t.dbgi_code_count = a;
    t.dbgi_record_count = b;
    s.dbgiIndex = body + 4;
    s.dbgiRecords = body + 8 + 4ull * a;
  } else if (tag == ChunkTag("SCPT")) {
    if (length < 4) return;
    t.has_scpt = true;
    t.scpt_count = U32(body);
    // Unlike DBGI, a count that is too large is cut to what the body holds: a 12-byte body
    // claiming 5 entries keeps 2. INST below is treated the same way.
    if (t.scpt_count > (length - 4) / 4) t.scpt_count = (length - 4) / 4;
    s.scptTable = body + 4;
  } else if (tag == ChunkTag("INST")) {
    if (length < 4) return;
    t.has_inst = true;
    t.inst_count = U32(body);
    if (t.inst_count > (length - 4) / 4) t.inst_count = (length - 4) / 4;
    t.inst = body + 4;
  }
}

// Must run before the debug image is freed or replaced, as these pointers lead into it.
void ForgetDebugTables() {
  LoaderState& s = L();
  s.debug = DebugTables{};
  s.dbgiIndex = s.dbgiRecords = s.scptTable = nullptr;
}

}  // namespace

// --- Public ---------------------------------------------------------------------------------

ChunkReaderFn Loader_SetChunkReader(LoadWalk walk, uint32_t tag, ChunkReaderFn reader) {
  // Returns the previous reader. Null can mean that the walk has no such tag, or that its row had
  // no reader. The change lasts across games until Loader_ResetChunkReaders.
  Handler* h = walk == LoadWalk::First ? Find(g_FirstWalk, tag) : Find(g_SecondWalk, tag);
  if (h == nullptr) return nullptr;
  ChunkReaderFn old = h->reader;
  h->reader = reader;
  return old;
}

void Loader_ResetChunkReaders() {
  for (Handler& h : g_FirstWalk) h.reader = h.builtin;
  for (Handler& h : g_SecondWalk) h.reader = h.builtin;
}

// Takes ownership of the block and frees the previous one, so never pass the image already held.
// Null unloads. Code_Load must follow to set the image bounds and chunk records for the new block.
void Loader_SetImage(uint8_t* image, uint32_t size) {
  MemoryManager::Free(L().dataFile);
  L().dataFile = image;
  L().dataFileSize = image ? size : 0;
}

void Loader_SetDebugImage(uint8_t* image, uint32_t size) {
  // The tables go first because they point into the block freed next. New ones appear only when
  // DebugFile_ProcessChunks runs.
  ForgetDebugTables();
  MemoryManager::Free(L().debugFile);
  L().debugFile = image;
  L().debugFileSize = image ? size : 0;
}

const uint8_t* Loader_Image() { return L().dataFile; }

const uint8_t* Loader_DebugImage(uint32_t* size) {
  *size = L().debugFileSize;
  return L().debugFile;
}
uint32_t Loader_ImageSize() { return L().dataFileSize; }

// False until Code_Load has set the bounds. The end is included, so a pointer just past the last
// byte counts as inside.
bool Loader_InImage(const void* p) {
  const LoaderState& s = L();
  const uint8_t* q = static_cast<const uint8_t*>(p);
  return s.imageBase != nullptr && q >= s.imageBase && q <= s.imageEnd;
}

// The offset counts from the start of the whole image, header included, not from a chunk body.
const char* Loader_TextAt(uint32_t offset) {
  const LoaderState& s = L();
  return ByteReader::TextIn(s.dataFile, s.dataFileSize, offset);
}

const LoadedChunks& Loader_Chunks() { return L().chunks; }
const DebugTables& DebugFile_Tables() { return L().debug; }
const std::string& Loader_GamePath() { return L().gamePath; }
const std::string& Loader_GameDirectory() { return L().gameDirectory; }

// Goes from code index to record number, from there to a file offset, and finds a count followed
// by that many values. Null means no line information, and *count is then untouched. The result
// points into the debug image and ends with it.
const uint32_t* DebugFile_LineInfo(uint32_t code_index, uint32_t* count) {
  const LoaderState& s = L();
  if (!s.debug.has_dbgi || code_index >= s.debug.dbgi_code_count) return nullptr;
  const int32_t record = static_cast<int32_t>(U32(s.dbgiIndex + 4ull * code_index));
  // A negative index value marks code without a record.
  if (record < 0 || uint32_t(record) >= s.debug.dbgi_record_count) return nullptr;
  const uint32_t at = U32(s.dbgiRecords + 4ull * uint32_t(record));
  // The offset must be a multiple of 4 because the values are handed out as a uint32_t pointer,
  // and must lie past the 8-byte file header. For offset 100 with a count of 3, the file needs 116
  // bytes and the result points at 104.
  if (at % 4 != 0 || at < 8 || uint64_t(at) + 4 > s.debugFileSize) return nullptr;
  const uint32_t n = U32(s.debugFile + at);
  if (uint64_t(at) + 4 + uint64_t(n) * 4 > s.debugFileSize) return nullptr;
  *count = n;
  return reinterpret_cast<const uint32_t*>(s.debugFile + at + 4);
}

// Follows two offsets: the table entry leads to a record, and the record's first four bytes lead
// to the text. Zero in either place means there is none. The text stays inside the debug image, so
// it must not be kept after that is replaced.
const char* DebugFile_SourceText(uint32_t code_index) {
  const LoaderState& s = L();
  if (!s.debug.has_scpt || code_index >= s.debug.scpt_count) return nullptr;
  const uint32_t record = U32(s.scptTable + 4ull * code_index);
  if (record == 0 || uint64_t(record) + 4 > s.debugFileSize) return nullptr;
  const uint32_t text = U32(s.debugFile + record);
  if (text == 0 || text >= s.debugFileSize) return nullptr;
  // Text without a closing zero before the end of the file is refused, since callers read it as a
  // C string.
  const void* nul = std::memchr(s.debugFile + text, 0, s.debugFileSize - text);
  return nul ? reinterpret_cast<const char*>(s.debugFile + text) : nullptr;
}

// One step shorter than DebugFile_SourceText: the table entry is itself the offset of the text.
const char* DebugFile_InstanceName(uint32_t index) {
  const LoaderState& s = L();
  if (!s.debug.has_inst || s.debug.inst == nullptr || index >= s.debug.inst_count) return nullptr;
  const uint32_t text = U32(s.debug.inst + 4ull * index);
  if (text == 0 || text >= s.debugFileSize) return nullptr;
  const void* nul = std::memchr(s.debugFile + text, 0, s.debugFileSize - text);
  return nul ? reinterpret_cast<const char*>(s.debugFile + text) : nullptr;
}

// "games/a.win" gives "games/a.rkdebug". A path without a dot gives an empty string, which
// RunnerLoadGame takes as no debug file.
std::string Loader_DebugFilePath(const std::string& game_path) {
  const size_t dot = game_path.rfind('.');
  if (dot == std::string::npos) return std::string();
  return game_path.substr(0, dot) + ".rkdebug";
}

// "games/a.win" gives "games/options.ini". A bare file name gives an empty string, and then no
// settings file is looked for.
std::string Loader_OptionsPath(const std::string& game_path) {
  size_t at = game_path.rfind('/');
  if (at == std::string::npos) at = game_path.rfind('\\');
  if (at == std::string::npos) return std::string();
  return game_path.substr(0, at) + "/options.ini";
}

const IniFile* Loader_Ini() { return L().ini.get(); }

bool Loader_SetIniText(const char* text, size_t size, const char* name) {
  // The old settings go first, so refused text leaves no settings at all, not those of the
  // previous game.
  L().ini.reset();
  if (text == nullptr) return false;
  if (std::memchr(text, 0, size) != nullptr) {
    // A binary file is no settings file: nothing of it is applied.
    DebugOutputConsole()->Output("Warning: %s is not a text file; ignored\n", name);
    return false;
  }
  L().ini = std::make_unique<IniFile>();
  L().ini->SetText(text, size);
  return true;
}

// Null when no settings are loaded or the key is absent. The pointer belongs to the loaded
// settings, so copy the text if it must outlive them.
const char* Loader_IniValue(const char* section, const char* key) {
  if (!L().ini) return nullptr;
  const IniFile::Key* k = L().ini->ReadString(section, key);
  return k ? k->value.c_str() : nullptr;
}

// The debug file is optional, so this returns true on every path; a bad file just leaves the
// tables empty. The size may be smaller than the loaded block but not larger.
bool DebugFile_ProcessChunks(uint32_t size) {
  LoaderState& s = L();
  ForgetDebugTables();
  if (s.debugFile == nullptr || size <= 8 || size > s.debugFileSize) return true;
  const ImageCheck check = CheckImage(s.debugFile, size);
  if (check.kind == ImageCheck::kSizeMismatch) return true;  // kept, no tables, no message
  if (check.kind == ImageCheck::kOverrun) {
    ReportOverrun(check, "debug file", size);
    return true;
  }
  StartupConsole* trace = g_StartupConsole();
  Walk(s.debugFile, size, [&](uint32_t tag, const uint8_t* body, uint32_t length) {
    // Asking first avoids building the text for each chunk when the trace is off.
    if (trace->IsEnabled()) trace->Output("Process Chunk: %s   %d\n", TagText(tag).text, int(length));
    if (length != 0) KeepDebugTable(tag, body, length);
  });
  return true;
}

// Finds the game file and reads it, its settings and its debug file into memory. Returns 0 once
// the image is loaded, and 1 when no file was chosen or it can't be read. Chunks of the game are
// not looked at here: Code_Load and then LoadGameData do that.
int RunnerLoadGame() {
  LoaderState& s = L();
  RunState& run = Run();
  StartupConsole* trace = g_StartupConsole();
  trace->Output("RunnerLoadGame: %s\n", run.DataFilePath ? run.DataFilePath->c_str() : "(null)");

  // The game directory comes from the first path seen.
  auto setDirectory = [&](const std::string& path) {
    // The directory thus comes from the name as given, before it is mapped to a bundle or save
    // path. The later call with the final path matters only when the file came from the dialog.
    // FreeGameData clears the flag for the next game.
    if (s.gameDirectorySet) return;
    s.gameDirectorySet = true;
    s.gameDirectory = DirectoryOf(path);
    if (!s.gameDirectory.empty()) {
      const std::string hashes(73, '#');
      trace->Output("%s\n", hashes.c_str());
      trace->Output("####!!!!$$$$$$ pwd - %s\n", s.gameDirectory.c_str());
      trace->Output("%s\n", hashes.c_str());
    }
  };

  std::string gamePath;
  if (run.DataFilePath && !run.DataFilePath->empty()) {
    const std::string& name = *run.DataFilePath;
    s.gamePath = name;
    setDirectory(name);
    const std::string bundle = Runner_BundleFileName(name);
    if (os::FileExists(bundle)) {
      gamePath = bundle;
      s.inBundle = true;
    } else {
      gamePath = Runner_SaveFileName(name);
      s.inBundle = false;
      trace->Output("not in bundle\n");
    }
  } else {
    // A headless run can't wait for someone to pick a file, so a missing name ends the load here.
    if (Flags().Headless) return 1;
    std::string chosen;
    if (!Dialog_OpenFile("All Files (*.*)", &chosen) || chosen.empty()) return 1;
    gamePath = chosen;
    s.inBundle = true;
    trace->Output("RunnerLoadGame() - %s\n", gamePath.c_str());
  }
  s.gamePath = gamePath;
  // Stores the resolved path back, so later readers of DataFilePath see the file really used.
  run.DataFilePath = gamePath;
  setDirectory(gamePath);
  trace->Output("RKG Game launching. Game file: %s\n", gamePath.c_str());

  const std::string options = Loader_OptionsPath(gamePath);
  // Dropped even if the new game has no options.ini, or the previous game's settings would stay in
  // force.
  s.ini.reset();
  if (!options.empty()) {
    trace->Output("Checking if INIFile exists at %s\n", options.c_str());
    if (os::FileExists(options)) {
      trace->Output("INIFile %s Exists, loading....\n", options.c_str());
      uint32_t size = 0;
      if (uint8_t* text = ReadWhole(options, &size)) {
        Loader_SetIniText(reinterpret_cast<const char*>(text), size, options.c_str());
        MemoryManager::Free(text);
      }
    }
  }
  // Runs with or without a settings file; Loader_IniValue answers null for everything when there
  // is none.
  LoadIniOptions();

  const std::string debugPath = Loader_DebugFilePath(gamePath);
  // Clears the previous debug image first, so a game without a debug file doesn't show another
  // game's names and lines.
  Loader_SetDebugImage(nullptr, 0);
  if (!debugPath.empty() && os::FileExists(debugPath)) {
    uint32_t size = 0;
    if (uint8_t* image = ReadWhole(debugPath, &size)) {
      Loader_SetDebugImage(image, size);
      DebugFile_ProcessChunks(size);
    }
  }

  trace->Output("Reading File %s\n", gamePath.c_str());
  uint32_t size = 0;
  uint8_t* image = ReadWhole(gamePath, &size);
  // Also called when reading failed: the null image then releases the previous game's data.
  Loader_SetImage(image, size);
  if (image == nullptr) {
    OutputConsole()->Output("FAILED to load File %s\n", gamePath.c_str());
  } else {
    trace->Output("Loaded File %s(%d)\n", gamePath.c_str(), int(size));
  }
  s.memoryFigure = uint64_t(size) + 128;

  if (image == nullptr) {
    char text[4200];
    // A path too long for the buffer is cut, not written past its end.
    std::snprintf(text, sizeof text, "Unable to find game!!: %s", gamePath.c_str());
    Dialog_ShowMessage(Game_State().displayName.c_str(), text);
    return 1;
  }
  return 0;
}

// First walk: reads strings, header, code, variables and extensions, which the second walk builds
// on. Readers run in the order of the chunks in the file, not of the table. Call it after
// RunnerLoadGame and before LoadGameData.
bool Code_Load() {
  LoaderState& s = L();
  s.imageBase = s.dataFile;
  s.imageEnd = s.dataFile ? s.dataFile + s.dataFileSize : nullptr;
  s.chunks = LoadedChunks{};
  // Set before any check, so that each early return leaves the load marked as failed and
  // LoadGameData refuses the file.
  s.firstWalkFailed = true;
  Chunks_BeginFirstWalk();
  const ImageCheck check = CheckImage(s.dataFile, s.dataFileSize);
  if (check.kind == ImageCheck::kSizeMismatch) {
    Core_RuntimeError("Error attempting to load wad file with unexpected size %d szFORM %d\n",
                      int(s.dataFileSize), int(check.outer));
    return false;
  }
  if (check.kind == ImageCheck::kOverrun) {
    ReportOverrun(check, "data file", s.dataFileSize);
    return false;
  }
  bool ok = true;
  Walk(s.dataFile, s.dataFileSize, [&](uint32_t tag, const uint8_t* body, uint32_t length) {
    if (length == 0) return;
    Handler* h = Find(g_FirstWalk, tag);
    // Tags without a row are simply passed over here; the second walk is the one that reports
    // unknown chunks.
    if (h == nullptr) return;
    if (h->trace) g_StartupConsole()->Output("%s", h->trace);
    vm::Guard(vm::GuardEntry::ChunkLoad, [&] {
      // A failing reader doesn't stop the walk. The remaining chunks are still read, and ok never
      // goes back to true.
      if (h->reader && !h->reader(body, length)) ok = false;
    });
  });
  s.firstWalkFailed = !ok;
  return ok;
}

// Second walk: clears the particle data of the previous game, then hands each chunk to the module
// that owns it. Returns false if a check, a reader or an unknown tag failed, though the other
// chunks are still read.
bool LoadGameData() {
  LoaderState& s = L();
  StartupConsole* trace = g_StartupConsole();
  trace->Output("initialise everything! %p, %u\n", static_cast<void*>(s.dataFile), s.dataFileSize);
  // Asset tables are reset here by their owners once they exist.
  Particle_DeleteAllTypesAndSystems();
  ParticleAssets_Free();
  Chunks_BeginSecondWalk();

  // The image is checked again because Walk itself tests no bounds.
  if (s.dataFile == nullptr || s.firstWalkFailed ||
      CheckImage(s.dataFile, s.dataFileSize).kind != ImageCheck::kOk) {
    return false;  // a file that failed its checks or its first walk never loads
  }
  bool result = ACRV_Reserve();
  Walk(s.dataFile, s.dataFileSize, [&](uint32_t tag, const uint8_t* body, uint32_t length) {
    if (trace->IsEnabled()) {
      // The length is shown in units of 1048576 bytes: 524288 prints as 0.50MB.
      trace->Output("Process Chunk: %s   %u  (%4.2fMB)\n", TagText(tag).text, length,
                    double(length) * (1.0 / 1048576.0));
    }
    // Tested before the lookup, so an empty chunk with an unknown tag does not fail the load.
    if (length == 0) return;
    Handler* h = Find(g_SecondWalk, tag);
    if (h == nullptr) {
      DebugOutputConsole()->Output("unknown Chunk %s:%d\n", TagText(tag).text, int32_t(tag));
      result = false;
      return;
    }
    // A chunk's owner may raise a runtime error (an audio group the mixer refuses).
    vm::Guard(vm::GuardEntry::ChunkLoad, [&] {
      if (h->reader && !h->reader(body, length)) result = false;
    });
  });
  // Runs even if a reader failed, closing what Chunks_BeginSecondWalk opened.
  Chunks_EndSecondWalk();
  return result;
}

// Releases the game so that another can be loaded. The asset owners are emptied first and the
// images freed after them; the remaining fields then return to their starting values. The chunk
// reader tables are left alone.
void FreeGameData() {
  LoaderState& s = L();
  Object_FreeAll();
  TimeLine_FreeAll();
  Path_FreeAll();
  // Room records point into the image (names, creation code): they go with it.
  RoomTable_Free();
  Loader_SetImage(nullptr, 0);
  Loader_SetDebugImage(nullptr, 0);
  // The block is gone, so from here Loader_InImage answers false for every pointer.
  s.imageBase = s.imageEnd = nullptr;
  s.chunks = LoadedChunks{};
  s.firstWalkFailed = false;
  s.ini.reset();
  s.gamePath.clear();
  s.gameDirectory.clear();
  // Lets the next RunnerLoadGame take its directory from its own first path.
  s.gameDirectorySet = false;
  s.inBundle = false;
}
