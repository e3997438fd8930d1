// Checked unpacking of shader blobs and SHDR entries.
#include "gfx/device/shader_blob.h"

#include <strings.h>

#include <cstring>

#include "core/byte_reader.h"

namespace {

// Turns untrusted bytes into reflection rows and chunk entries, testing each range before it is
// read. ShaderChunk_Parse walks the SHDR entry table and leaves pointers into the file image,
// which must therefore outlive the entries; ShaderReflection_Unpack later takes one such blob and
// copies its names, rows and code out. A failure ends the unpacking of a blob, but in the chunk it
// marks just that entry as bad and the walk goes on. Words are copied with memcpy, so offsets need
// no alignment, and they are taken in the host's byte order, which must be little-endian.
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// A NUL-terminated text at `offset` of a block of `size` bytes; false when it does not end inside.
bool TextAt(const uint8_t* base, size_t size, uint32_t offset, std::string* out) {
  // Offset 0 means no name, which is valid and gives an empty string rather than a failure.
  if (offset == 0) {
    out->clear();
    return true;
  }
  const char* text = ByteReader::TextIn(base, size, offset);
  if (text == nullptr) return false;
  out->assign(text);
  return true;
}

// Divides instead of multiplying so that a huge count cannot wrap. With 100 bytes, offset 52 and
// 20-byte rows, 48 / 20 allows 2 rows. An empty table passes whatever its offset, as no row of it
// is read.
bool Table(size_t available, uint32_t offset, uint32_t count, uint32_t rowBytes) {
  if (count == 0) return true;
  return offset != 0 && offset <= available && count <= (available - offset) / rowBytes;
}

}  // namespace

bool ShaderReflection_Unpack(const uint8_t* blob, size_t available, ShaderReflection* out, std::string* error) {
  *out = ShaderReflection{};
  // On failure *out keeps the rows read so far, so the caller must go by the result and not by the
  // contents.
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  if (!blob || available < 52) return fail("blob shorter than its header");
  // The words at 16 and 40, the fourth table's count and offset, are passed over.
  const uint32_t b = U32(blob + 4), v = U32(blob + 8), s = U32(blob + 12), in = U32(blob + 20);
  const uint32_t codeSize = U32(blob + 24);
  const uint32_t bOff = U32(blob + 28), vOff = U32(blob + 32), sOff = U32(blob + 36), iOff = U32(blob + 44);
  const uint32_t codeOff = U32(blob + 48);
  // These tests must precede the resizes below: they bound each count by the bytes present, so a
  // false count cannot ask for a huge allocation.
  if (!Table(available, bOff, b, 20)) return fail("constant-buffer table outside the blob");
  if (!Table(available, vOff, v, 32)) return fail("variable table outside the blob");
  if (!Table(available, sOff, s, 12)) return fail("sampler table outside the blob");
  if (!Table(available, iOff, in, 20)) return fail("input table outside the blob");
  if (codeSize && (codeOff == 0 || codeOff > available || codeSize > available - codeOff))
    return fail("code outside the blob");
  out->header = U32(blob);
  out->buffers.resize(b);
  for (uint32_t k = 0; k < b; ++k) {
    // The ull suffix makes the row offset 64-bit, so k times the row size cannot wrap.
    const uint8_t* r = blob + bOff + 20ull * k;
    ShaderBufferRow& row = out->buffers[k];
    if (!TextAt(blob, available, U32(r), &row.name)) return fail("constant-buffer name outside the blob");
    row.reg = U32(r + 4), row.word2 = U32(r + 8), row.word3 = U32(r + 12), row.size = int32_t(U32(r + 16));
    // The word is read as signed, so a size with the top bit set shows up as negative and is
    // refused here.
    if (row.size < 0 || row.size > kShaderMaxBufferBytes) return fail("constant-buffer size out of range");
  }
  out->variables.resize(v);
  for (uint32_t k = 0; k < v; ++k) {
    const uint8_t* r = blob + vOff + 32ull * k;
    ShaderVariableRow& row = out->variables[k];
    if (!TextAt(blob, available, U32(r), &row.name)) return fail("variable name outside the blob");
    // These numbers are carried over as read; this loop tests only the name.
    row.buffer = int32_t(U32(r + 4)), row.offset = int32_t(U32(r + 8)), row.size = int32_t(U32(r + 12));
    row.type = U32(r + 16), row.columns = int32_t(U32(r + 20)), row.rows = int32_t(U32(r + 24));
    row.elements = int32_t(U32(r + 28));
  }
  out->samplers.resize(s);
  for (uint32_t k = 0; k < s; ++k) {
    const uint8_t* r = blob + sOff + 12ull * k;
    ShaderSamplerRow& row = out->samplers[k];
    if (!TextAt(blob, available, U32(r), &row.name)) return fail("sampler name outside the blob");
    row.reg = U32(r + 4), row.word2 = U32(r + 8);
  }
  out->inputs.resize(in);
  for (uint32_t k = 0; k < in; ++k) {
    const uint8_t* r = blob + iOff + 20ull * k;
    ShaderInputRow& row = out->inputs[k];
    if (!TextAt(blob, available, U32(r), &row.semantic)) return fail("input name outside the blob");
    row.index = U32(r + 4), row.word2 = U32(r + 8), row.word3 = U32(r + 12), row.word4 = U32(r + 16);
  }
  // The length comes from codeSize, not from a terminator, so the text may hold NUL bytes.
  if (codeSize) out->code.assign(reinterpret_cast<const char*>(blob + codeOff), codeSize);
  return true;
}

uint32_t ShaderSemantic_Usage(const char* name) {
  static const char* const kNames[] = {"POSITION", "COLOR", "NORMAL", "TEXCOORD", "BLENDWEIGHT", "BLENDINDICES",
                                       "PSIZE", "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT", "FOG"};
  if (!name) return 4;
  // The code is the position in the list plus one, so the order of kNames matters: NORMAL at index
  // 2 gives 3. The bound of 12 must follow the length of the list.
  for (uint32_t i = 0; i < 12; ++i)
    if (strcasecmp(name, kNames[i]) == 0) return i + 1;
  return 4;
}

bool ShaderChunk_Parse(const uint8_t* image, size_t imageSize, const uint8_t* body, size_t length,
                       std::vector<ShaderChunkEntry>* out, std::string* error) {
  out->clear();
  if (length < 4) {
    if (error) *error = "SHDR: the entry count passes the chunk";
    return false;
  }
  const uint32_t n = U32(body);
  // A chunk of 12 bytes has room for (12 - 4) / 4 = 2 offsets. Passing this test also keeps the
  // resize below within the chunk's size.
  if (n > (length - 4) / 4) {
    if (error) *error = "SHDR: the entry table passes the chunk";
    return false;
  }
  out->resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    ShaderChunkEntry& e = (*out)[i];
    const uint32_t at = U32(body + 4 + 4ull * i);
    // An empty slot keeps its place in the list, so entry indices match those of the chunk.
    if (at == 0) continue;
    e.present = true;
    auto bad = [&](const char* why) {
      e.bad = true;
      e.problem = why;
    };
    // The first comparison keeps the subtraction from wrapping. An entry has 11 fixed words, 44
    // bytes, before its attribute offsets.
    if (at >= imageSize || imageSize - at < 44) {
      bad("entry outside the file");
      continue;
    }
    const uint8_t* w = image + at;
    if (!TextAt(image, imageSize, U32(w), &e.name)) {
      bad("name outside the file");
      continue;
    }
    // Bit 31 is a flag and not part of the type, so it is masked off here and tested separately
    // below.
    e.type = U32(w + 4) & 0x7FFFFFFFu;
    const uint32_t vOff = U32(w + 32), pOff = U32(w + 36);
    const uint32_t a = U32(w + 40);
    if (a > (imageSize - at - 44) / 4) {
      bad("attribute list outside the file");
      continue;
    }
    e.attributes.resize(a);
    bool ok = true;
    for (uint32_t k = 0; k < a && ok; ++k) ok = TextAt(image, imageSize, U32(w + 44 + 4ull * k), &e.attributes[k]);
    if (!ok) {
      bad("attribute name outside the file");
      continue;
    }
    // The extension block's blobs are for other renderers: checked to lie inside, never read.
    if (U32(w + 4) & 0x80000000u) {
      // The block starts right after the attribute offsets. With an entry at 900 and 4 attributes
      // it starts at 960; the version word ends at 964, and from version 1 the four pairs end at
      // 996.
      const uint64_t ext = uint64_t(at) + 44 + 4ull * a;
      if (ext + 4 > imageSize) {
        bad("extension block outside the file");
        continue;
      }
      if (int32_t(U32(image + ext)) >= 1 && ext + 36 > imageSize) {
        bad("extension block outside the file");
        continue;
      }
    }
    for (int stage = 0; stage < 2; ++stage) {
      // The byte counts set below run to the end of the file, since an entry stores no blob
      // length. If the pixel offset is bad, the vertex pointer is already set, so users must look
      // at the bad flag first.
      const uint32_t off = stage ? pOff : vOff;
      if (off == 0) continue;
      if (off >= imageSize) {
        bad(stage ? "pixel blob outside the file" : "vertex blob outside the file");
        break;
      }
      (stage ? e.pixel : e.vertex) = image + off;
      (stage ? e.pixelBytes : e.vertexBytes) = imageSize - off;
    }
    // A lone stage is an error text: it must end inside the file.
    if (!e.bad && (e.vertex == nullptr) != (e.pixel == nullptr)) {
      const uint8_t* text = e.vertex ? e.vertex : e.pixel;
      const size_t bytes = e.vertex ? e.vertexBytes : e.pixelBytes;
      if (!memchr(text, 0, bytes)) bad("error text outside the file");
    }
  }
  return true;
}
