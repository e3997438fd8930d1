// Shared pieces of the "File.." built-ins: result setters, the two mappings as std::string, and the
// built-in bodies each topic file defines for the registration table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "file/file_builtins.h"
#include "value/value.h"
#include "vm/args.h"

namespace files {

using vm::SetReal;
void SetString(RValue& result, const char* text);
// The mapped paths ("" when refused).
std::string SavePath(const char* name);
std::string BundlePath(const char* name);
// The path of an existing file: the save area first, then the program folder; "" for none.
std::string ExistingPath(const char* name);
const FilesHooks& Hooks();
// snprintf of one real in the "C" locale, whatever the process locale is.
void FormatC(char* out, size_t size, const char* format, double value);
// atof in the "C" locale: leading white space skipped, the longest number prefix, else 0.
double ParseRealC(const char* text);
// The wallpaper refusal of the HTTP built-ins: true (after the runtime error) when refused.
bool RefusedInWallpaper(const char* builtin);

// Per-topic resets (Files_Reset).
void ResetFileTables();
void ResetFind();
void ResetIni();
void ResetZip();

}  // namespace files

#define FILES_BUILTIN(name) void name(RValue& result, void* self, void* other, int32_t argc, RValue* args)

// 11.121
FILES_BUILTIN(F_FileBinOpen);
FILES_BUILTIN(F_FileBinRewrite);
FILES_BUILTIN(F_FileBinClose);
FILES_BUILTIN(F_FileBinPosition);
FILES_BUILTIN(F_FileBinSize);
FILES_BUILTIN(F_FileBinSeek);
FILES_BUILTIN(F_FileBinReadByte);
FILES_BUILTIN(F_FileBinWriteByte);
FILES_BUILTIN(F_FileTextOpenFromString);
FILES_BUILTIN(F_FileTextOpenRead);
FILES_BUILTIN(F_FileTextOpenWrite);
FILES_BUILTIN(F_FileTextOpenAppend);
FILES_BUILTIN(F_FileTextClose);
FILES_BUILTIN(F_FileTextReadString);
FILES_BUILTIN(F_FileTextReadReal);
FILES_BUILTIN(F_FileTextReadln);
FILES_BUILTIN(F_FileTextEof);
FILES_BUILTIN(F_FileTextEoln);
FILES_BUILTIN(F_FileTextWriteString);
FILES_BUILTIN(F_FileTextWriteReal);
FILES_BUILTIN(F_FileTextWriteln);
// 11.122
FILES_BUILTIN(F_FileExists);
FILES_BUILTIN(F_FileDelete);
FILES_BUILTIN(F_FileRename);
FILES_BUILTIN(F_FileCopy);
FILES_BUILTIN(F_DirectoryExists);
FILES_BUILTIN(F_DirectoryCreate);
FILES_BUILTIN(F_DirectoryDestroy);
FILES_BUILTIN(F_FileFindFirst);
FILES_BUILTIN(F_FileFindNext);
FILES_BUILTIN(F_FileFindClose);
FILES_BUILTIN(F_FileAttributes);
FILES_BUILTIN(F_FilenameName);
FILES_BUILTIN(F_FilenamePath);
FILES_BUILTIN(F_FilenameDir);
FILES_BUILTIN(F_FilenameDrive);
FILES_BUILTIN(F_FilenameExt);
FILES_BUILTIN(F_FilenameChangeExt);
FILES_BUILTIN(F_ParameterCount);
FILES_BUILTIN(F_ParameterString);
FILES_BUILTIN(F_EnvironmentGetVariable);
// 11.123
FILES_BUILTIN(F_IniOpenFromString);
FILES_BUILTIN(F_IniOpen);
FILES_BUILTIN(F_IniClose);
FILES_BUILTIN(F_IniReadString);
FILES_BUILTIN(F_IniReadReal);
FILES_BUILTIN(F_IniWriteString);
FILES_BUILTIN(F_IniWriteReal);
FILES_BUILTIN(F_IniKeyExists);
FILES_BUILTIN(F_IniSectionExists);
FILES_BUILTIN(F_IniKeyDelete);
FILES_BUILTIN(F_IniSectionDelete);
// 11.124
FILES_BUILTIN(F_HttpPostString);
FILES_BUILTIN(F_HttpGet);
FILES_BUILTIN(F_HttpGetFile);
FILES_BUILTIN(F_HttpRequest);
FILES_BUILTIN(F_HttpGetRequestCrossOrigin);
FILES_BUILTIN(F_HttpSetRequestCrossOrigin);
FILES_BUILTIN(F_HttpGetConnectTimeout);
FILES_BUILTIN(F_HttpSetConnectTimeout);
// 11.127, 11.128
FILES_BUILTIN(F_ZipUnzip);
FILES_BUILTIN(F_ZipUnzipAsync);
FILES_BUILTIN(F_ZipCreate);
FILES_BUILTIN(F_ZipAddFile);
FILES_BUILTIN(F_ZipSave);
FILES_BUILTIN(F_LoadCsv);
