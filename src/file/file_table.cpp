// The "File.." group's table and the helpers its topic files share.
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ds/json.h"
#include "file/file_internal.h"
#include "file/loadsave.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace files {

namespace {
// The runner's answers for the file built-ins, set at start-up: functions, not a game's state, so
// they serve every game.
FilesHooks g_Hooks;
}

// The value held by result is released first, so text must not point into that value. Null is
// accepted and stored as an empty string, which lets callers pass on a failed lookup unchecked.
void SetString(RValue& result, const char* text) {
  RValue_Free(&result);
  SetValueString(&result, text != nullptr ? text : "");
}

// Maps a script's name to its path in the save area. An empty answer means there is no usable
// path, and callers test for that before touching the disk.
std::string SavePath(const char* name) {
  char out[kLoadSavePathMax];
  LoadSave_GetSaveFileName(out, sizeof out, name);
  return out;
}

// The program-folder counterpart of SavePath, with the same empty answer for a name that gives no
// path.
std::string BundlePath(const char* name) {
  char out[kLoadSavePathMax];
  LoadSave_GetBundleFileName(out, sizeof out, name);
  return out;
}

// The save area wins over the program folder, so a file the game has written hides the shipped one
// of the same name. Empty means that neither exists.
std::string ExistingPath(const char* name) {
  std::string path = SavePath(name);
  if (!path.empty() && LoadSave_FileExists(path.c_str())) return path;
  path = BundlePath(name);
  if (!path.empty() && LoadSave_FileExists(path.c_str())) return path;
  return "";
}

// Any hook may be null until Files_SetHooks has run, so each caller tests the pointer before
// calling it.
const FilesHooks& Hooks() { return g_Hooks; }

namespace {
// If newlocale fails, the null is kept for the rest of the process, so both users below have a
// fallback for it.
locale_t CLocale() {
  // Process-wide: the "C" locale is made once and never changes.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}
}  // namespace

// Reads a number with "." as the decimal point whatever the user's locale is; under a locale with
// a decimal comma, plain strtod would stop at the point and read "1.5" as 1. Null or text that
// does not start with a number gives 0.
double ParseRealC(const char* text) {
  if (text == nullptr) return 0;
  const locale_t c = CLocale();
  return c != static_cast<locale_t>(nullptr) ? strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
}

// Writes with a "." decimal point, so that ParseRealC can read the text back. The format must take
// exactly one double; output that does not fit in size is cut short but still terminated.
void FormatC(char* out, size_t size, const char* format, double value) {
  const locale_t c = CLocale();
  // uselocale switches the calling thread alone, so other threads keep formatting as before.
  const locale_t old = c != static_cast<locale_t>(nullptr) ? uselocale(c) : static_cast<locale_t>(nullptr);
  std::snprintf(out, size, format, value);
  // The previous locale has to come back, or later printf and strtod calls on this thread would
  // stay in the "C" locale.
  if (old != static_cast<locale_t>(nullptr)) uselocale(old);
}

// True means the call was refused and the error already raised, so the built-in should return at
// once. Without the hook nothing is refused.
bool RefusedInWallpaper(const char* builtin) {
  if (g_Hooks.isLiveWallpaper == nullptr || !g_Hooks.isLiveWallpaper()) return false;
  vm::RuntimeError("Error :: %s invalid in a Live Wallpaper\n", builtin);
  return true;
}

}  // namespace files

// Copies the whole set, so hooks left null in the argument also replace earlier ones.
void Files_SetHooks(const FilesHooks& hooks) { files::g_Hooks = hooks; }

namespace {

// One row of the registration table: the script-visible name, the function behind it and the
// argument count handed to FunctionAdd.
struct FileBuiltin {
  const char* name;
  vm::BuiltinFn fn;
  int32_t argc;
};

// The order is the order of ids.
constexpr FileBuiltin kFileBuiltins[] = {
    {"file_bin_open", F_FileBinOpen, 2},
    {"file_bin_rewrite", F_FileBinRewrite, 1},
    {"file_bin_close", F_FileBinClose, 1},
    {"file_bin_position", F_FileBinPosition, 1},
    {"file_bin_size", F_FileBinSize, 1},
    {"file_bin_seek", F_FileBinSeek, 2},
    {"file_bin_read_byte", F_FileBinReadByte, 1},
    {"file_bin_write_byte", F_FileBinWriteByte, 2},
    {"file_text_open_from_string", F_FileTextOpenFromString, 1},
    {"file_text_open_read", F_FileTextOpenRead, 1},
    {"file_text_open_write", F_FileTextOpenWrite, 1},
    {"file_text_open_append", F_FileTextOpenAppend, 1},
    {"file_text_close", F_FileTextClose, 1},
    {"file_text_read_string", F_FileTextReadString, 1},
    {"file_text_read_real", F_FileTextReadReal, 1},
    {"file_text_readln", F_FileTextReadln, 1},
    {"file_text_eof", F_FileTextEof, 1},
    {"file_text_eoln", F_FileTextEoln, 1},
    {"file_text_write_string", F_FileTextWriteString, 2},
    {"file_text_write_real", F_FileTextWriteReal, 2},
    {"file_text_writeln", F_FileTextWriteln, 1},
    {"file_exists", F_FileExists, 1},
    {"file_delete", F_FileDelete, 1},
    {"file_rename", F_FileRename, 2},
    {"file_copy", F_FileCopy, 2},
    {"directory_exists", F_DirectoryExists, 1},
    {"directory_create", F_DirectoryCreate, 1},
    {"directory_destroy", F_DirectoryDestroy, 1},
    {"file_find_first", F_FileFindFirst, 2},
    {"file_find_next", F_FileFindNext, 0},
    {"file_find_close", F_FileFindClose, 0},
    {"file_attributes", F_FileAttributes, 2},
    {"filename_name", F_FilenameName, 1},
    {"filename_path", F_FilenamePath, 1},
    {"filename_dir", F_FilenameDir, 1},
    {"filename_drive", F_FilenameDrive, 1},
    {"filename_ext", F_FilenameExt, 1},
    {"filename_change_ext", F_FilenameChangeExt, 2},
    {"parameter_count", F_ParameterCount, 0},
    {"parameter_string", F_ParameterString, 1},
    {"environment_get_variable", F_EnvironmentGetVariable, 1},
    {"ini_open_from_string", F_IniOpenFromString, 1},
    {"ini_open", F_IniOpen, 1},
    {"ini_close", F_IniClose, 0},
    {"ini_read_string", F_IniReadString, 3},
    {"ini_read_real", F_IniReadReal, 3},
    {"ini_write_string", F_IniWriteString, 3},
    {"ini_write_real", F_IniWriteReal, 3},
    {"ini_key_exists", F_IniKeyExists, 2},
    {"ini_section_exists", F_IniSectionExists, 1},
    {"ini_key_delete", F_IniKeyDelete, 2},
    {"ini_section_delete", F_IniSectionDelete, 1},
    {"http_post_string", F_HttpPostString, 2},
    {"http_get", F_HttpGet, 1},
    {"http_get_file", F_HttpGetFile, 2},
    {"http_request", F_HttpRequest, 4},
    {"http_get_request_crossorigin", F_HttpGetRequestCrossOrigin, 0},
    {"http_set_request_crossorigin", F_HttpSetRequestCrossOrigin, 1},
    {"http_get_connect_timeout", F_HttpGetConnectTimeout, 0},
    {"http_set_connect_timeout", F_HttpSetConnectTimeout, 1},
    {"json_encode", F_JsonEncode, -1},
    {"json_decode", F_JsonDecode, 1},
    {"json_stringify", F_JsonStringify, -1},
    {"json_parse", F_JsonParse, 1},
    {"zip_unzip", F_ZipUnzip, 2},
    {"zip_unzip_async", F_ZipUnzipAsync, 2},
    {"zip_create", F_ZipCreate, -1},
    {"zip_add_file", F_ZipAddFile, 3},
    {"zip_save", F_ZipSave, 2},
    {"load_csv", F_LoadCsv, 1},
};
// Fails the build when a row is added or lost by accident; a deliberate change to the table has to
// change this number too.
static_assert(sizeof(kFileBuiltins) / sizeof(kFileBuiltins[0]) == 70);

}  // namespace

void Files_Init() {
  files::ResetFileTables();
  // Registers in table order, so moving a row or inserting one in the middle shifts the ids of
  // those after it.
  for (const FileBuiltin& b : kFileBuiltins) vm::FunctionAdd(b.name, b.fn, b.argc);
}

// Clears the state a game leaves behind: file tables, the running search, ini and zip. The
// registered built-ins and the hooks stay, so Files_Init need not run again for them.
void Files_Reset() {
  files::ResetFileTables();
  files::ResetFind();
  files::ResetIni();
  files::ResetZip();
}
