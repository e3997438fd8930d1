// Extension packages and the bounds-checked EXTN reader.
#include <cstdio>
#include <cstring>

#include "core/byte_reader.h"
#include "core/random.h"
#include "extension/extension.h"

namespace {

// The chunk's words and texts over the checked byte reader; every offset is absolute within the
// image.
struct Reader : ByteReader {
  // The image holds at most size / 4 words, so that is the allowance for all lists together: a
  // 400-byte image permits 100 list entries in total, however many offsets lead to the same list.
  Reader(const uint8_t* image, uint64_t size, std::string* error)
      : ByteReader(image, size, error), budget(size / 4) {}
  uint64_t budget;  // records still allowed: lists shared between entries must not multiply

  bool Outside(const char* what, uint64_t at) {
    return Fail("%s at offset %llu lies outside the file", what, (unsigned long long)at);
  }
  // On failure *out keeps its old value, which is why callers preset their variables or return at
  // once.
  bool Word(uint64_t at, const char* what, uint32_t* out) {
    if (!InImage(at, 4)) return Outside(what, at);
    *out = U32At(at);
    return true;
  }
  // The word at record is itself an offset to the text. Offset 0 means the text is absent and
  // empties the optional, while an offset to an empty string still gives a present, zero-length
  // text.
  bool Text(uint64_t record, const char* what, ExtText* out) {
    uint32_t at = 0;
    if (!Word(record, what, &at)) return false;
    if (at == 0) {
      out->reset();
      return true;
    }
    const char* text = TextAt(at);
    if (text == nullptr) return Outside(what, at);
    out->emplace(text, std::strlen(text));
    return true;
  }
  // A count followed by that many words, all inside the file.
  bool List(uint64_t at, const char* what, uint32_t* count) {
    if (!Word(at, what, count)) return false;
    // Word has shown that at + 4 is within the image, so the subtraction cannot wrap, and dividing
    // the space avoids overflow in count * 4. With a 100-byte image and a list at 88, (100 - 88 -
    // 4) / 4 allows 2 entries and a count of 3 is refused.
    if ((ImageSize() - at - 4) / 4 < *count || budget < *count) return Outside(what, at);
    budget -= *count;
    return true;
  }
};

bool ReadFunction(Reader& r, uint64_t at, ExtensionFunction* f) {
  uint32_t w = 0;
  if (!r.Text(at, "function name", &f->name)) return false;
  if (!r.Word(at + 4, "function id", &w)) return false;
  f->id = int32_t(w);
  if (!r.Word(at + 8, "call type", &f->callType)) return false;
  if (!r.Word(at + 12, "result type", &f->resultType)) return false;
  if (!r.Text(at + 16, "external name", &f->externalName)) return false;
  if (!r.Word(at + 20, "argument count", &w)) return false;
  // The declared count is kept even above the limit, so a later definition can refuse it. Only the
  // types stored are capped: a count of 20 leaves argCount at 20 with 16 types read.
  f->argCount = int32_t(w);
  const uint32_t kept = w > uint32_t(kExtensionMaxArgs) ? uint32_t(kExtensionMaxArgs) : w;
  for (uint32_t m = 0; m < kept; ++m)
    if (!r.Word(at + 24 + 4ull * m, "argument type", &f->argTypes[m])) return false;
  return true;
}

bool ReadFile(Reader& r, uint64_t at, ExtensionFile* file) {
  if (!r.Text(at, "file name", &file->fileName)) return false;
  if (!r.Text(at + 4, "finalisation name", &file->finalName)) return false;
  if (!r.Text(at + 8, "initialisation name", &file->initName)) return false;
  if (!r.Word(at + 12, "file kind", &file->kind)) return false;
  uint32_t n = 0;
  if (!r.List(at + 16, "function list", &n)) return false;
  file->functions.resize(n);
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t fo = 0;
    // The result can be ignored because List has already proved that these words lie inside the
    // image.
    r.Word(at + 20 + 4ull * k, "function offset", &fo);
    // An entry is created even for offset 0, so FindFunction can dereference each one. Without a
    // name it never matches.
    file->functions[k] = std::make_unique<ExtensionFunction>();
    if (fo != 0 && !ReadFunction(r, fo, file->functions[k].get())) return false;
  }
  return true;
}

bool ReadPackage(Reader& r, uint64_t at, ExtensionPackage* p) {
  // Text replaces the name given by the constructor, and offset 0 clears it.
  if (!r.Text(at, "group name", &p->groupName)) return false;
  if (!r.Text(at + 4, "package name", &p->name)) return false;
  if (!r.Text(at + 8, "version", &p->version)) return false;
  if (!r.Text(at + 12, "package text", &p->fourth)) return false;
  uint32_t listAt = 0, n = 0;
  if (!r.Word(at + 16, "file list", &listAt) || !r.List(listAt, "file list", &n)) return false;
  p->files.resize(n);
  for (uint32_t j = 0; j < n; ++j) {
    uint32_t fo = 0;
    r.Word(listAt + 4 + 4ull * j, "file offset", &fo);
    p->files[j] = std::make_unique<ExtensionFile>();
    if (fo != 0 && !ReadFile(r, fo, p->files[j].get())) return false;
  }
  if (!r.Word(at + 20, "option list", &listAt) || !r.List(listAt, "option list", &n)) return false;
  p->record.options.resize(n);
  for (uint32_t j = 0; j < n; ++j) {
    uint32_t oo = 0;
    r.Word(listAt + 4 + 4ull * j, "option offset", &oo);
    // The option keeps its default values and its place, so list positions still match the file.
    if (oo == 0) continue;
    ExtensionOption& o = p->record.options[j];
    ExtText name, value;
    uint32_t kind = 0;
    if (!r.Text(oo, "option name", &name) || !r.Text(oo + 4, "option value", &value) ||
        !r.Word(oo + 8, "option kind", &kind))
      return false;
    o.name = name.value_or("");
    o.value = value.value_or("");
    o.type = int32_t(kind);
  }
  // These pointers borrow the package's own strings. Changing name or version later, or moving the
  // package itself, would leave them dangling; the table holds packages by unique_ptr, so resizing
  // it does not move them.
  p->record.name = p->name ? p->name->c_str() : nullptr;
  p->record.version = p->version ? p->version->c_str() : nullptr;
  return true;
}

}  // namespace

// Each construction draws from Random_Int, even when loading then replaces the name.
ExtensionPackage::ExtensionPackage() {
  char text[32];
  std::snprintf(text, sizeof text, "temp%d", int(Random_Int(999)));
  groupName = text;
}

const ExtensionFunction* ExtensionFile::FindFunction(const char* n) const {
  for (const auto& f : functions)
    if (n && f->name && *f->name == n) return f.get();
  return nullptr;
}

const ExtensionFunction* ExtensionPackage::FindFunction(const char* n) const {
  for (const auto& file : files)
    if (const ExtensionFunction* f = file->FindFunction(n)) return f;
  return nullptr;
}

// The result points into record.options and is valid only until that vector is resized or the
// package goes away.
const ExtensionOption* ExtensionPackage::FindOption(const char* n) const {
  for (const ExtensionOption& o : record.options)
    if (n && o.name == n) return &o;
  return nullptr;
}

ExtensionTable& Extensions() {
  static ExtensionTable table;
  return table;
}

void Extension_Clear() { Extensions().packages.clear(); }

// The table is emptied first and again if a package fails, so a failed load leaves no packages,
// neither old nor half-read.
bool Extension_Load(const uint8_t* image, uint64_t imageSize, const uint8_t* body, uint32_t length,
                    std::string* error) {
  Extension_Clear();
  // The body must lie inside the image; offsets are checked against the image from then on.
  Reader r(image, imageSize, error);
  // The order of the pointers is tested first, as a body before the image would turn the
  // difference into a huge unsigned offset.
  if (!image || body < image || !r.InImage(uint64_t(body - image), length)) return r.Fail("chunk body outside the file");
  const uint64_t base = uint64_t(body - image);
  uint32_t count = 0;
  if (length < 4 || !r.Word(base, "package count", &count)) return r.Outside("package count", base);
  // The package list must fit the body, not just the image: a length of 12 leaves room for 2
  // offsets.
  if ((length - 4) / 4 < count) return r.Outside("package list", base);
  auto& packages = Extensions().packages;
  packages.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = 0;
    r.Word(base + 4 + 4ull * i, "package offset", &at);
    // Unlike files and functions, a package with offset 0 stays a null slot, so loops over the
    // table must test for null.
    if (at == 0) continue;
    packages[i] = std::make_unique<ExtensionPackage>();
    if (!ReadPackage(r, at, packages[i].get())) {
      Extension_Clear();
      return false;
    }
  }
  return true;
}

int32_t Extension_FindFunctionId(const char* name) {
  if (!name) return -1;
  for (const auto& p : Extensions().packages)
    if (p)
      if (const ExtensionFunction* f = p->FindFunction(name)) return f->id;
  return -1;
}
