// Secure map files and buffers: the machine key, then the Base64 of the map's JSON text.
#include <cstdio>
#include <cstring>
#include <string>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/hashes.h"
#include "core/memory_manager.h"
#include "core/text_utils.h"
#include "ds/ds.h"
#include "ds/ds_builtins.h"
#include "ds/ds_builtins_internal.h"
#include "ds/json.h"
#include "file/loadsave.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace {

// Fixed for good: every stored file carries a key made with them.
constexpr int kKeyCharIndex = 7;
constexpr unsigned kMaskEven = 0x3C;
constexpr unsigned kMaskOdd = 0x6B;
// Five rounds of two eight-digit hex words: 5 * 16 = 80 characters in front of the Base64 text.
constexpr size_t kKeyLength = 80;

// Process-wide: the machine id source is installed once at start-up.
std::string (*g_MachineId)() = nullptr;

void Digest(const void* bytes, size_t n, uint32_t out[5]) {
  SHA1Context c;
  SHA1_Reset(&c);
  SHA1_Input(&c, static_cast<const uint8_t*>(bytes), uint32_t(n));
  SHA1_Result(&c);
  std::memcpy(out, c.message_digest, 5 * sizeof(uint32_t));
}

// The map's secure text: key and Base64 of the JSON text with its zero byte.
std::string SecureText(int32_t mapId) {
  std::string text = DsMap_SecureKey();
  char* json = nullptr;
  // A map that yields no JSON is stored as an empty object. That text comes from MemoryManager
  // too, since the one Free below releases either; its 4 bytes are three characters and the zero.
  if (!Json_DsMapToText(mapId, &json) || !json) {
    if (json) MemoryManager::Free(json);
    json = static_cast<char*>(MemoryManager::Alloc(4, __FILE__, __LINE__, false));
    std::memcpy(json, "{ }", 4);
  }
  const size_t n = std::strlen(json) + 1;
  std::string b64(base64_encoded_size(n) + 1, '\0');
  base64_encode(json, n, b64.data(), b64.size());
  MemoryManager::Free(json);
  b64.resize(std::strlen(b64.c_str()));
  return text + b64;
}

// A new map from secure bytes, or -1.
int32_t LoadSecure(const uint8_t* data, size_t size) {
  // One byte more than the key and zero-filled, so the copy ends in a zero even when the input is
  // shorter; a short key then fails to match.
  char key[kKeyLength + 1] = {};
  std::memcpy(key, data, size < kKeyLength ? size : kKeyLength);
  if (!DsMap_SecureKeyMatches(key)) return -1;
  // The key alone, with no text behind it, gives no map.
  if (size <= kKeyLength) return -1;
  const size_t rest = size - kKeyLength;
  std::string b64(reinterpret_cast<const char*>(data) + kKeyLength, rest);
  b64.resize(std::strlen(b64.c_str()));  // text ends at its first zero byte
  // Four Base64 characters carry three bytes: 400 of them need 300 bytes and get 304.
  std::string json(rest * 3 / 4 + 4, '\0');
  base64_decode(b64.c_str(), json.size(), json.data(), true);
  return Json_TextToDsMap(json.c_str());
}

}  // namespace

void DsMap_SetMachineIdSource(std::string (*source)()) { g_MachineId = source; }

// Inserts three digits, taken from one byte of the machine id, into the id, then prints SHA-1
// words of the result and of the digits in turn. For the id "abc": 7 % 3 picks 'b' (98), 98 % 3
// gives p = 2, 'c' (99) ^ 0x3C is 95, and derived becomes "ab095c".
std::string DsMap_SecureKey() {
  std::string id = g_MachineId ? g_MachineId() : std::string();
  if (id.empty()) id = "NOT SUPPORTED";
  const size_t l = id.size();
  const size_t p = size_t(static_cast<unsigned char>(id[size_t(kKeyCharIndex) % l])) % l;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d",
                int(static_cast<unsigned char>(id[p]) ^ ((p & 1) ? kMaskOdd : kMaskEven)));
  const std::string derived = id.substr(0, p) + digits + id.substr(p);
  uint32_t a[5], b[5];
  // Both digests cover the closing zero byte (three digits and a zero make the 4). Leaving it out
  // would change the key, and stored files would no longer match.
  Digest(derived.c_str(), derived.size() + 1, a);
  Digest(digits, 4, b);
  char out[kKeyLength + 1];
  // 17 is sixteen digits and a zero; the next round writes over that zero, and the last one falls
  // on out[80].
  for (int i = 0; i < 5; ++i) std::snprintf(out + i * 16, 17, "%08x%08x", a[i], b[i]);
  return std::string(out, kKeyLength);
}

bool DsMap_SecureKeyMatches(const char* text) {
  const std::string key = DsMap_SecureKey();
  return text && std::strncmp(text, key.c_str(), kKeyLength) == 0 && std::strlen(text) >= kKeyLength;
}

namespace ds_builtins {

void F_DsMapSecureSave(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  const int32_t id = vm::GetArgRef(args, 0, kRefDsMap, false);
  if (!DS_MapPool().Exists(id)) {
    ReportBadId(0, "ds_map", id, DS_MapPool().count);
    return;
  }
  const char* name = vm::GetArgString(args, 1);
  const std::string text = SecureText(id);
  // A failed write says so (-1) rather than passing for a save.
  if (!name || !LoadSave_WriteFile(name, text.data(), text.size())) SetReal(result, -1);
}

void F_DsMapSecureSaveBuffer(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  const int32_t id = vm::GetArgRef(args, 0, kRefDsMap, false);
  if (!DS_MapPool().Exists(id)) {
    ReportBadId(0, "ds_map", id, DS_MapPool().count);
    return;
  }
  const int32_t buffer = vm::GetArgInt32(args, 1);
  RValue text;
  InitValueString(&text, SecureText(id).c_str());
  IBuffer* b = Buffer_Get(buffer);
  if (!b) {
    // Freed, and the result set, before the error is reported, so neither depends on RuntimeError
    // returning.
    RValue_Free(&text);
    SetReal(result, -1);
    vm::RuntimeError("Illegal Buffer Index %d", buffer);
    return;
  }
  SetReal(result, b->Write(eBuffer_Text, &text));
  RValue_Free(&text);
}

void F_DsMapSecureLoad(RValue& result, void*, void*, int32_t, RValue* args) {
  SetRef(result, kRefDsMap, -1);
  const char* name = vm::GetArgString(args, 0);
  if (!name) return;
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadSaveFile(name, &size);
  if (!data) return;
  const int32_t id = LoadSecure(data, size);
  // LoadSecure has copied what it needs, so the file's bytes can go whatever it answered.
  MemoryManager::Free(data);
  SetRef(result, kRefDsMap, id);
}

void F_DsMapSecureLoadBuffer(RValue& result, void*, void*, int32_t, RValue* args) {
  SetRef(result, kRefDsMap, -1);
  const int32_t buffer = vm::GetArgRef(args, 0, kBufferRefType, false);
  IBuffer* b = Buffer_Get(buffer);
  if (!b) return;
  // Reads from the buffer's current position up to its capacity. What follows the text is ignored,
  // since LoadSecure ends the Base64 at the first zero byte.
  const int32_t left = b->capacity - b->position;
  if (left <= 0) return;
  std::string bytes(size_t(left), '\0');
  const int32_t n = b->ReadBytes(bytes.data(), left);
  if (n <= 0) return;
  SetRef(result, kRefDsMap, LoadSecure(reinterpret_cast<const uint8_t*>(bytes.data()), size_t(n)));
}

}  // namespace ds_builtins
