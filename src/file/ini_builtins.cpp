// The one open INI file of the ini_* built-ins. Nothing reaches the disk before the INI is closed
// (or another opened), apart from the flush command of IniFile::WriteString.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/ini_file.h"
#include "core/memory_manager.h"
#include "file/file_internal.h"
#include "file/loadsave.h"
#include "vm/args.h"
#include "vm/errors.h"
#include "vm/value_text.h"

namespace {

// The object itself stays unnamed: its file goes through the sandbox mappings here, read from the
// save area or the program folder and written to the save area.
std::unique_ptr<IniFile> g_Ini;
std::string g_IniName;  // as the game gave it; "" for an INI made from a text

std::string Serialise(bool save) {
  size_t length = 0;
  const bool changed = g_Ini->dirty();
  char* text = g_Ini->Serialise(&length);
  std::string out = text != nullptr ? std::string(text, length) : std::string();
  MemoryManager::Free(text);
  if (save && changed && !g_IniName.empty() && !LoadSave_WriteFile(g_IniName.c_str(), out.data(), out.size()))
    LoadSave_WarnWriteFailed("INI save", g_IniName.c_str());
  return out;
}

// Serialises (saving a changed, named file) and frees the open INI; answers its text.
std::string CloseIni() {
  if (!g_Ini) return "";
  std::string out = Serialise(true);
  g_Ini.reset();
  g_IniName.clear();
  return out;
}

IniFile* Open(const char* error) {
  if (!g_Ini) vm::RuntimeError("%s", error);
  return g_Ini.get();
}

constexpr const char* kReadError = "Trying to read from undefined INI file";
constexpr const char* kWriteError = "Trying to write to undefined INI file";
constexpr const char* kChangeError = "Trying to change undefined INI file";

}  // namespace

namespace files {
void ResetIni() {
  g_Ini.reset();
  g_IniName.clear();
}
}  // namespace files

void F_IniOpen(RValue&, void*, void*, int32_t, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  if (name == nullptr || name[0] == '\0') return;
  CloseIni();
  g_Ini = std::make_unique<IniFile>();
  g_IniName = name;
  const std::string path = files::ExistingPath(name);
  uint32_t size = 0;
  uint8_t* bytes = path.empty() ? nullptr : LoadSave_ReadFile(path.c_str(), &size);
  g_Ini->SetText(bytes != nullptr ? reinterpret_cast<const char*>(bytes) : "", size);
  MemoryManager::Free(bytes);
}

void F_IniOpenFromString(RValue&, void*, void*, int32_t, RValue* args) {
  const char* text = vm::GetArgString(args, 0);
  if (text == nullptr) text = "";
  CloseIni();
  g_Ini = std::make_unique<IniFile>();
  g_Ini->SetText(text, std::strlen(text));
}

void F_IniClose(RValue& result, void*, void*, int32_t, RValue*) {
  const std::string text = CloseIni();
  files::SetString(result, text.c_str());
}

void F_IniReadString(RValue& result, void*, void*, int32_t, RValue* args) {
  IniFile* ini = Open(kReadError);
  if (ini == nullptr) return;
  IniFile::Key* key = ini->ReadString(vm::GetArgString(args, 0), vm::GetArgString(args, 1));
  if (key != nullptr) return files::SetString(result, key->value.c_str());
  files::SetString(result, vm::ValueToText(&args[2]).c_str());
}

void F_IniReadReal(RValue& result, void*, void*, int32_t, RValue* args) {
  const double fallback = vm::GetArgReal(args, 2);
  files::SetReal(result, fallback);
  IniFile* ini = Open(kReadError);
  if (ini == nullptr) return;
  IniFile::Key* key = ini->ReadString(vm::GetArgString(args, 0), vm::GetArgString(args, 1));
  if (key == nullptr) return;
  files::SetReal(result, files::ParseRealC(key->value.c_str()));
}

void F_IniWriteString(RValue&, void*, void*, int32_t, RValue* args) {
  IniFile* ini = Open(kWriteError);
  if (ini == nullptr) return;
  const char* section = vm::GetArgString(args, 0);
  const char* key = vm::GetArgString(args, 1);
  const char* value = vm::GetArgString(args, 2);
  ini->WriteString(section, key, value);
  if (section != nullptr && key != nullptr && value != nullptr && std::strcmp(section, "SYSTEM_COMMAND") == 0 &&
      std::strcmp(key, "INI_FILE_FLUSH") == 0 && std::strcmp(value, "NOW") == 0) {
    Serialise(true);  // the flush command writes the file at once
  }
}

void F_IniWriteReal(RValue&, void*, void*, int32_t, RValue* args) {
  IniFile* ini = Open(kWriteError);
  if (ini == nullptr) return;
  char text[256];
  files::FormatC(text, sizeof text, "%f", vm::GetArgReal(args, 2));
  ini->WriteString(vm::GetArgString(args, 0), vm::GetArgString(args, 1), text);
}

void F_IniKeyExists(RValue& result, void*, void*, int32_t, RValue* args) {
  IniFile* ini = Open(kReadError);
  if (ini == nullptr) return;
  files::SetReal(result, ini->ReadString(vm::GetArgString(args, 0), vm::GetArgString(args, 1)) != nullptr ? 1 : 0);
}

void F_IniSectionExists(RValue& result, void*, void*, int32_t, RValue* args) {
  IniFile* ini = Open(kReadError);
  if (ini == nullptr) return;
  files::SetReal(result, ini->FindSection(vm::GetArgString(args, 0)) != nullptr ? 1 : 0);
}

void F_IniKeyDelete(RValue&, void*, void*, int32_t, RValue* args) {
  IniFile* ini = Open(kChangeError);
  if (ini == nullptr) return;
  const char* section = vm::GetArgString(args, 0);
  if (section == nullptr || ini->FindSection(section) == nullptr) return;
  // A key that is not there changes nothing, so nothing is rewritten for it.
  ini->DeleteKey(section, vm::GetArgString(args, 1));
}

void F_IniSectionDelete(RValue&, void*, void*, int32_t, RValue* args) {
  IniFile* ini = Open(kChangeError);
  if (ini == nullptr) return;
  const char* section = vm::GetArgString(args, 0);
  if (section == nullptr || ini->FindSection(section) == nullptr) return;
  ini->DeleteSection(section);
}
