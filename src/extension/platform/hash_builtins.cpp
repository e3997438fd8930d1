// md5_* / sha1_* digests of texts and files as lowercase hex, and Base64 of texts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/hashes.h"
#include "core/text_utils.h"
#include "extension/platform/platform_internal.h"
#include "file/loadsave.h"
#include "vm/args.h"

namespace {

// The 16-bit unit form: every code point below 0x10000 is one unit; a larger one is its 32-bit
// little-endian value as two units (not a surrogate pair). Continuation bytes are taken as they
// come, but never past the terminator.
std::vector<uint8_t> UnitBytes(const char* text) {
  std::vector<uint8_t> out;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  out.reserve(std::strlen(text) * 2);
  auto unit = [&](uint32_t u) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  };
  while (*p != 0) {
    const uint8_t lead = *p++;
    int extra;
    uint32_t cp;
    if (lead < 0x80) {
      extra = 0, cp = lead;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07;
    } else if ((lead & 0x20) == 0) {
      extra = 1, cp = lead & 0x1F;
    } else {
      extra = 2, cp = lead & 0x0F;
    }
    for (; extra > 0 && *p != 0; --extra) cp = (cp << 6) | (*p++ & 0x3F);
    if (cp == 0) break;
    if (cp < 0x10000) {
      unit(cp);
    } else {
      unit(cp & 0xFFFF);
      unit(cp >> 16);
    }
  }
  return out;
}

struct MD5Digest {
  MD5Context c;
  MD5Digest() { MD5_Init(&c); }
  void Add(const uint8_t* bytes, size_t n) {
    while (n > 0) {  // the context counts in 32-bit pieces
      const uint32_t piece = n > 0x40000000u ? 0x40000000u : uint32_t(n);
      MD5_Update(&c, bytes, piece);
      bytes += piece, n -= piece;
    }
  }
  std::string Hex() {
    MD5_Final(&c);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", c.digest[i]);
    return text;
  }
};

struct SHA1Digest {
  SHA1Context c;
  SHA1Digest() { SHA1_Reset(&c); }
  void Add(const uint8_t* bytes, size_t n) {
    while (n > 0) {
      const uint32_t piece = n > 0x40000000u ? 0x40000000u : uint32_t(n);
      SHA1_Input(&c, bytes, piece);
      bytes += piece, n -= piece;
    }
  }
  std::string Hex() {
    SHA1_Result(&c);
    char text[41];
    for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08x", c.message_digest[i]);
    return text;
  }
};

template <class Digest>
void HashText(RValue& result, const char* text) {
  Digest d;
  d.Add(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  SetValueString(&result, d.Hex().c_str());
}

template <class Digest>
void HashUnits(RValue& result, const char* text) {
  const std::vector<uint8_t> bytes = UnitBytes(text);
  Digest d;
  d.Add(bytes.data(), bytes.size());
  SetValueString(&result, d.Hex().c_str());
}

// Streams a file into the digest; false when it cannot be opened or read as a whole (a folder,
// an unreadable file).
template <class Digest>
bool HashPath(Digest& d, const char* path) {
  FILE* f = LoadSave_OpenFile(path, "rb");
  if (f == nullptr) return false;
  // Scratch reused between calls; holds no game state.
  static thread_local std::vector<uint8_t> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
    d.Add(buffer.data(), got);
    if (got < buffer.size()) {
      ok = std::ferror(f) == 0;
      break;
    }
  }
  std::fclose(f);
  return ok;
}

// The save-area file wins over the bundle's; neither, or a file that cannot be read: "".
template <class Digest>
void HashFile(RValue& result, const char* name) {
  char savePath[kLoadSavePathMax], bundlePath[kLoadSavePathMax];
  savePath[0] = bundlePath[0] = 0;
  LoadSave_GetSaveFileName(savePath, sizeof savePath, name);
  LoadSave_GetBundleFileName(bundlePath, sizeof bundlePath, name);
  const char* path = nullptr;
  if (savePath[0] != 0 && LoadSave_FileExists(savePath)) {
    path = savePath;
  } else if (bundlePath[0] != 0 && LoadSave_FileExists(bundlePath)) {
    path = bundlePath;
  }
  Digest d;
  SetValueString(&result, path != nullptr && HashPath(d, path) ? d.Hex().c_str() : "");
}

// Never null: a missing text reads as "".
const char* TextArg(RValue* args) {
  const char* text = vm::GetArgString(args, 0);
  return text != nullptr ? text : "";
}

}  // namespace

void F_MD5StringUTF8(RValue& result, void*, void*, int32_t, RValue* args) {
  HashText<MD5Digest>(result, TextArg(args));
}
void F_MD5StringUnicode(RValue& result, void*, void*, int32_t, RValue* args) {
  HashUnits<MD5Digest>(result, TextArg(args));
}
void F_MD5File(RValue& result, void*, void*, int32_t, RValue* args) {
  HashFile<MD5Digest>(result, TextArg(args));
}
void F_SHA1StringUTF8(RValue& result, void*, void*, int32_t, RValue* args) {
  HashText<SHA1Digest>(result, TextArg(args));
}
void F_SHA1StringUnicode(RValue& result, void*, void*, int32_t, RValue* args) {
  HashUnits<SHA1Digest>(result, TextArg(args));
}
void F_SHA1File(RValue& result, void*, void*, int32_t, RValue* args) {
  HashFile<SHA1Digest>(result, TextArg(args));
}

void F_Base64Encode(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* text = TextArg(args);
  const size_t n = std::strlen(text);
  std::string out(base64_encoded_size(n) + 1, '\0');
  base64_encode(text, n, out.data(), out.size());
  SetValueString(&result, out.c_str());
}

// The decoded bytes up to the first 0 byte; decoding stops at "=" or a character outside the
// alphabet.
void F_Base64Decode(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* text = TextArg(args);
  std::string out(std::strlen(text) * 3 / 4 + 4, '\0');
  base64_decode(text, out.size(), out.data(), true);
  SetValueString(&result, out.c_str());
}
