// The sprite table and the SPRT chunk reader.
//
// Every offset, count and block of the chunk is checked against the data file before it is used:
// a bad one refuses the file with a message naming SPRT, the entry and the field.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/hash_map.h"
#include "core/asset_names.h"
#include "core/byte_reader.h"
#include "core/log_console.h"
#include "gfx/image_requests.h"
#include "gfx/texture_table.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sprite/sprite_internal.h"

namespace {

struct SpriteTable {
  std::vector<std::unique_ptr<char[]>> names;     // null: no name
  CHashMap<const char*, int32_t> map;
};

}  // namespace

namespace sprite_detail {
namespace {
constinit std::vector<std::unique_ptr<CSprite>> g_Slots;
}  // namespace
std::vector<std::unique_ptr<CSprite>>& Slots() { return g_Slots; }
void SlotsChanged() { View() = {g_Slots.data(), g_Slots.size()}; }
}  // namespace sprite_detail

namespace {
using sprite_detail::Slots;
using sprite_detail::SlotsChanged;

SpriteTable& T() {
  static SpriteTable t;
  return t;
}

char* CopyName(const char* text) {
  const size_t n = std::strlen(text);
  char* out = new char[n + 1];
  std::memcpy(out, text, n + 1);
  return out;
}

// Only Sprite_SetMathEpsilon writes it, and nothing in the runner calls that: constant for the process.
double g_Epsilon = 0.00001;

// Largest sprite side and frame count the reader accepts: larger values are not a real sprite
// and would overflow the sizes derived from them.
constexpr int32_t kMaxSide = 1 << 20;
constexpr uint32_t kMaxFrames = 1u << 24;

// The sequence folder's reader of sprite sequences, set at start-up: a function, the same for every
// game.
SpriteSequenceReader g_SequenceReader = nullptr;

// The data file as one reader, with the sprite entry's own list form added.
class FileView : public ByteReader {
 public:
  FileView(const uint8_t* base, uint32_t size, std::string* error) : ByteReader(base, size, error) {}

  // A list of `count` u32 page-entry offsets at `at`; each non-zero one must hold a whole entry.
  bool PageEntries(uint64_t at, uint32_t count, std::vector<TexturePageEntry*>* out, const char* field) {
    if (count > kMaxFrames) return Fail("%s count %u is not usable", field, count);
    if (!Block(at, uint64_t(count) * 4, field)) return false;
    out->assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t off = U32At(at + 4ull * i);
      if (off == 0) continue;
      if (!Block(off, sizeof(TexturePageEntry), field)) return false;
      (*out)[i] = reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(Image() + off));
    }
    return true;
  }
  const uint8_t* At(uint64_t at) const { return Image() + at; }
  uint32_t Size() const { return uint32_t(ImageSize()); }
};

void SkeletonBanner(const char* spriteName, const std::string& why) {
  static const std::string bang(77, '!');
  LogConsole* out = OutputConsole();
  out->Output("%s\n%s\n", bang.c_str(), bang.c_str());
  out->Output("Spine Error Detected: %s - %s\n", spriteName, why.c_str());
  out->Output("%s\n%s\n", bang.c_str(), bang.c_str());
}

// Fills `s` from the entry at `at`; false with the view's error when the entry cannot be used.
bool LoadEntry(CSprite* s, FileView& f, uint32_t at, const char* name) {
  s->Clear();
  if (!f.Block(at, 0x3C, "entry header")) return false;
  int32_t v[15];
  for (int i = 0; i < 15; ++i) std::memcpy(&v[i], f.At(at + 4ull * i), 4);
  const int32_t width = v[1], height = v[2];
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
    return f.Fail("size %d x %d is not usable", width, height);
  s->width = width;
  s->height = height;
  s->bboxLeft = float(v[3]);
  s->bboxRight = float(v[4]);
  s->bboxBottom = float(v[5]);
  s->bboxTop = float(v[6]);
  s->transparent = v[7] != 0;
  s->smooth = v[8] != 0;
  s->preload = v[9] != 0;
  s->bboxMode = v[10];
  s->collisionKind = v[11];
  s->xorigin = v[12];
  s->yorigin = v[13];
  s->fromDataFile = true;
  int32_t frames = v[14];
  uint64_t body = at + 0x3C;
  uint32_t sequenceAt = 0, nineSliceAt = 0;
  if (frames == -1) {
    int32_t version = 0;
    if (!f.Field(at + 0x3C, &version, "entry version") || !f.Field(at + 0x40, &s->kind, "kind") ||
        !f.Field(at + 0x44, &s->speed, "speed") || !f.Field(at + 0x48, &s->speedType, "speed type"))
      return false;
    body = at + 0x4C;
    if (version >= 2) {
      if (!f.Field(body, &sequenceAt, "sequence offset")) return false;
      body += 4;
    }
    if (version >= 3) {
      if (!f.Field(body, &nineSliceAt, "nine-slice offset")) return false;
      body += 4;
    }
    frames = 0;
  } else if (frames < 0) {
    return f.Fail("frame count %d is not usable", frames);
  }
  // Masks and the precise collision walks are sized by the box: one reaching outside the sprite is
  // clamped into it (a skeleton's box is in its own space). Stored masks are laid out over the box
  // as written, so with them such a box is refused below.
  const int32_t right = std::max(width - 1, 0), bottom = std::max(height - 1, 0);
  auto inside = [](int32_t e, int32_t hi) { return e >= 0 && e <= hi; };
  const bool boxOutside =
      s->kind != 2 && !(inside(v[3], right) && inside(v[4], right) && inside(v[5], bottom) && inside(v[6], bottom));
  if (boxOutside) {
    s->bboxLeft = float(std::clamp(v[3], 0, right));
    s->bboxRight = float(std::clamp(v[4], 0, right));
    s->bboxBottom = float(std::clamp(v[5], 0, bottom));
    s->bboxTop = float(std::clamp(v[6], 0, bottom));
  }

  if (s->kind == 1 || s->kind == 3) {
    // The page-entry list, then the block, which runs to at most the end of the file.
    uint32_t version = 0;
    if (!f.Field(body, &version, "vector version")) return false;
    body += 4;
    if (version >= (s->kind == 1 ? 8u : 1u)) {
      uint32_t count = 0;
      if (!f.Field(body, &count, "vector page-entry count") ||
          !f.PageEntries(body + 4, count, &s->pageEntries, "vector page entry"))
        return false;
      s->hasPageEntries = true;
      body += 4 + 4ull * count;
    }
    if (!f.Block(body, 0, "vector block")) return false;
    const int32_t kind = s->kind;
    std::string why;
    const uint32_t left = uint32_t(f.Size() - body);
    const bool ok = kind == 1 ? s->LoadVectorStream(f.At(body), left, s->xorigin, s->yorigin, &why)
                              : s->LoadSvgShape(f.At(body), left, s->xorigin, s->yorigin, &why);
    if (!ok) return f.Fail("sprite %s: %s block: %s", name, kind == 1 ? "vector" : "SVG", why.c_str());
    s->kind = kind;
  } else if (s->kind == 2) {
    uint32_t count = 0;
    if (!f.Field(body, &count, "atlas page count") || !f.PageEntries(body + 4, count, &s->pageEntries, "atlas page"))
      return false;
    s->hasPageEntries = true;
    body += 4 + 4ull * count;
    if (!f.Block(body, 20, "skeleton block")) return false;
    // Lengths past the chunk are the runtime's to report: the record stays empty and the banner
    // names the sprite.
    const uint64_t left = f.Size() - body;
    const uint32_t blockBytes = uint32_t(std::min<uint64_t>(left, 0xFFFFFFFFu));
    s->frameCount = 2147483647;
    std::string why = "no skeleton runtime in this runner";
    const SpriteSkeletonHooks& hooks = Sprite_SkeletonHooks();
    if (!hooks.build || !hooks.build(s, f.At(body), blockBytes, &why)) SkeletonBanner(name, why);
  } else if (s->kind == 0) {
    if (frames == 0) {
      uint32_t n = 0;
      if (!f.Field(body, &n, "frame count")) return false;
      body += 4;
      frames = int32_t(n);
      if (n > kMaxFrames) return f.Fail("frame count %u is not usable", n);
    }
    s->frameCount = frames;
    if (!f.PageEntries(body, uint32_t(frames), &s->pageEntries, "frame page entry")) return false;
    s->hasPageEntries = true;
    body += 4ull * uint32_t(frames);
    uint32_t maskCount = 0;
    if (!f.Field(body, &maskCount, "mask count")) return false;
    body += 4;
    if (maskCount > 0) {
      if (boxOutside)
        return f.Fail("masks over the bounding box %d, %d, %d, %d outside the %d x %d sprite", v[3], v[6], v[4], v[5],
                      width, height);
      const double cols = std::trunc(double(s->bboxRight) - double(s->bboxLeft) + 1);
      const double rows = std::trunc(double(s->bboxBottom) - double(s->bboxTop) + 1);
      if (!(cols >= 1 && rows >= 1)) return f.Fail("masks over an empty bounding box");
      const uint64_t size = ((uint64_t(cols) + 7) / 8) * uint64_t(rows);
      if (maskCount > kMaxFrames || !f.Block(body, size * maskCount, "masks")) {
        if (maskCount > kMaxFrames) return f.Fail("mask count %u is not usable", maskCount);
        return false;
      }
      s->oneMaskPerFrame = int32_t(maskCount) == frames;
      s->storedMasks = f.At(body);
      s->storedMaskCount = int32_t(maskCount);
    }
    s->ComputeBoundingRadius();
  }

  if (sequenceAt != 0) {
    if (!f.Block(sequenceAt, 8, "sequence block")) return false;
    s->hasSequence = true;
    // The sequence record starts after the block's first word.
    if (SpriteSequenceReader reader = g_SequenceReader) {
      std::string why;
      int32_t xo = 0, yo = 0;
      if (!reader(f.At(0), f.Size(), uint64_t(sequenceAt) + 4, &s->sequence, &xo, &yo, &why))
        return f.Fail("%s", why.c_str());
      s->xorigin = xo;
      s->yorigin = yo;
    }
  }
  if (nineSliceAt != 0) {
    if (!f.Block(nineSliceAt, 40, "nine-slice block")) return false;
    int32_t n[10];
    std::memcpy(n, f.At(nineSliceAt), 40);
    NineSlice* ns = new NineSlice();
    ns->left = n[0];
    ns->top = n[1];
    ns->right = n[2];
    ns->bottom = n[3];
    ns->enabled = n[4] != 0;
    for (int i = 0; i < 5; ++i) ns->tileMode[i] = n[5 + i];
    ns->dirty = true;
    s->SetNineSlice(ns);
  }
  return true;
}

void ResetTable() {
  AssetNames_Changed();
  SpriteTable& t = T();
  t.map.Free();
  t.map.Init(16);
  Slots().clear();
  SlotsChanged();
  t.names.clear();
}

}  // namespace

double Sprite_MathEpsilon() { return g_Epsilon; }
void Sprite_SetMathEpsilon(double epsilon) { g_Epsilon = epsilon; }

namespace {
// The texture of a sprite's first frame (the texture loader's fallback sprite).
int32_t FirstFrameTexture(int32_t index) {
  const CSprite* s = Sprite_Data(index);
  if (!s || s->frameCount <= 0) return -1;
  if (s->hasPageEntries) return !s->pageEntries.empty() && s->pageEntries[0] ? s->pageEntries[0]->texture : -1;
  return s->textureIds.empty() ? -1 : s->textureIds[0];
}
}  // namespace

void Sprite_SetSequenceReader(SpriteSequenceReader reader) { g_SequenceReader = reader; }

void Sprite_Init() {
  ResetTable();
  Texture_SetSpriteLookup(&FirstFrameTexture);
}

bool Sprite_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* base, uint32_t baseSize,
                      std::string* error) {
  AssetNames_Changed();
  std::string scratch;
  if (!error) error = &scratch;
  FileView chunk(body, length, error);
  uint32_t n = 0;
  if (!chunk.Field(0, &n, "entry count")) return false;
  if (!chunk.Fits(4, uint64_t(n) * 4)) return chunk.Fail("entry count %u runs past the chunk", n);
  SpriteTable& t = T();
  const size_t first = Slots().size();
  Slots().resize(first + n);
  SlotsChanged();
  t.names.resize(first + n);
  FileView file(base, baseSize, error);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t at;
    std::memcpy(&at, body + 4 + 4ull * i, 4);
    if (at == 0) continue;
    file.context = "entry " + std::to_string(i);
    const char* name = nullptr;
    uint32_t nameAt = 0;
    if (!file.Field(at, &nameAt, "name offset") || !file.Text(nameAt, "name", &name)) return false;
    if (name == nullptr) return file.Fail("name offset is 0");
    auto sprite = std::make_unique<CSprite>();
    if (!LoadEntry(sprite.get(), file, at, name)) return false;
    const int32_t index = int32_t(first + i);
    char* copy = CopyName(name);
    t.map.Insert(copy, index);
    t.names[index].reset(copy);
    sprite->index = index;
    sprite->name = copy;
    Slots()[index] = std::move(sprite);
  }
  return true;
}

int32_t Sprite_Count() { return int32_t(Slots().size()); }

bool Sprite_Exists(int32_t index) {
  return index >= 0 && size_t(index) < Slots().size() && Slots()[index] != nullptr;
}


const char* Sprite_GetName(int32_t index) {
  if (!Sprite_Exists(index) || !T().names[index]) return "<undefined>";
  return T().names[index].get();
}

int32_t Sprite_Find(const char* name) {
  if (!name) return -1;
  const int32_t* v = T().map.FindValue(name);
  return v ? *v : -1;
}

void Sprite_CollectIds(std::vector<int32_t>* ids) {
  for (size_t i = 0; i < Slots().size(); ++i) {
    if (Slots()[i]) ids->push_back(int32_t(i));
  }
}

int32_t Sprite_AddNew() {
  AssetNames_Changed();
  SpriteTable& t = T();
  const int32_t index = int32_t(Slots().size());
  char text[256];
  std::snprintf(text, sizeof text, "__newsprite%d", index);
  char* copy = CopyName(text);
  t.names.emplace_back(copy);
  t.map.Insert(copy, index);
  auto sprite = std::make_unique<CSprite>();
  sprite->index = index;
  sprite->name = copy;
  Slots().push_back(std::move(sprite));
  SlotsChanged();
  return index;
}

int32_t Sprite_Delete(int32_t index) {
  AssetNames_Changed();
  if (!Sprite_Exists(index)) return 0;
  SpriteTable& t = T();
  TextureLoader_AbandonImageRequests(index);  // pending loads end with their -2 event
  Slots()[index].reset();
  if (char* name = t.names[index].get()) {
    // Only this slot's own entry: a later sprite of the same name keeps being found.
    const int32_t* v = t.map.FindValue(name);
    if (v && *v == index) t.map.Remove(name);
    t.names[index].reset();
  }
  return 1;
}

void Sprite_FreeAll() {
  AssetNames_Changed();
  // Background loads end silently: their indices will name other sprites.
  TextureLoader_CancelImageRequests();
  for (auto& s : Slots()) {
    if (s) s->FreeTextures();
  }
  ResetTable();
}

void Sprite_FreeAllTextures() {
  for (auto& s : Slots()) {
    if (s) s->FreeTextures();
  }
}

void Sprite_RecreateAllTextures() {
  for (auto& s : Slots()) {
    if (!s) continue;
    s->FreeTextures();
    if (!s->hasPageEntries || s->ownsEntries) s->CreateTextures(false);
    s->BuildTexturePageEntries();
  }
}

// --- skeleton hooks and the nine-slice record ------------------------------------------------------------

namespace {
// The skeleton runtime's side of sprites, set at start-up: functions only, the same for every game.
SpriteSkeletonHooks g_SkeletonHooks;
}

void Sprite_SetSkeletonHooks(const SpriteSkeletonHooks& hooks) { g_SkeletonHooks = hooks; }
const SpriteSkeletonHooks& Sprite_SkeletonHooks() { return g_SkeletonHooks; }

// --- slots for run-time loads --------------------------------------------------------------------

int32_t Sprite_AppendUnnamed() {
  AssetNames_Changed();
  SpriteTable& t = T();
  const int32_t index = int32_t(Slots().size());
  char text[256];
  std::snprintf(text, sizeof text, "__newsprite%d", index);
  t.names.emplace_back(CopyName(text));
  auto sprite = std::make_unique<CSprite>();
  sprite->index = index;
  sprite->name = t.names.back().get();
  Slots().push_back(std::move(sprite));
  SlotsChanged();
  return index;
}

void Sprite_EnterName(int32_t index) {
  if (!Sprite_Exists(index)) return;
  SpriteTable& t = T();
  if (char* name = t.names[size_t(index)].get()) {
    Slots()[size_t(index)]->index = index;
    Slots()[size_t(index)]->name = name;
    t.map.Insert(name, index);
  }
}

void Sprite_TakeBack(int32_t index) {
  // Only the last slot can be taken back; its sprite and name are freed with it.
  if (index < 0 || size_t(index) + 1 != Slots().size()) return;
  AssetNames_Changed();
  SpriteTable& t = T();
  if (char* name = t.names[size_t(index)].get()) {
    const int32_t* v = t.map.FindValue(name);
    if (v && *v == index) t.map.Remove(name);
  }
  if (Slots().back()) Slots().back()->FreeTextures();
  Slots().pop_back();
  SlotsChanged();
  t.names.pop_back();
}
