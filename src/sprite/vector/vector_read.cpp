// The vector stream and SVG block readers, the run-length masks and sprite files. Every count and
// length is checked against the bytes left in the block before anything is allocated for it, so a
// truncated or hostile block is refused, never read past.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/byte_reader.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "gfx/texture_table.h"
#include "image/image.h"
#include "sprite/sprite.h"
#include "sprite/vector/vector_internal.h"

using namespace vector_detail;

namespace {

constexpr float kTwips = 0.05f;

// Little-endian words over a block, on the checked byte reader; the first failure sticks and
// names the field, and reads after it give 0.
class Cursor : public ByteReader {
 public:
  // The base receives the address of error_ before that member is constructed, so at this point
  // the address can only be stored. Since the base then points into this very object, a Cursor is
  // handed on by reference, not copied.
  Cursor(const uint8_t* data, uint32_t size) : ByteReader(data, size, &error_) {}

  bool ok() const { return !Failed(); }
  const std::string& error() const { return error_; }
  uint32_t pos() const { return uint32_t(Offset()); }
  uint32_t left() const { return uint32_t(Left()); }

  uint32_t U32(const char* field) {
    if (!ok()) return 0;
    if (left() < 4) {
      Fail("%s at byte %u lies past the end of the block", field, pos());
      return 0;
    }
    const uint32_t v = U32At(pos());
    p += 4;
    return v;
  }
  int32_t I32(const char* field) { return int32_t(U32(field)); }
  float F32(const char* field) {
    // The bits are copied because reading the word through a float pointer would break the
    // aliasing rules. NaN and infinity come through unchanged, so code that turns these values
    // into integers has to allow for them, as Side and Radius do.
    const uint32_t v = U32(field);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  // A count of elements of `bytes` each that must all fit in what is left.
  uint32_t Count(const char* field, uint32_t bytes) {
    // The product is taken in 64 bits: 0x20000000 elements of 8 bytes make 2^32, which would wrap
    // to 0 in 32 bits and pass. `bytes` is the least an element can occupy, so this check limits
    // the allocation, while the later reads still check themselves.
    const uint32_t n = U32(field);
    if (ok() && uint64_t(n) * bytes > left()) {
      Fail("%s %u runs past the end of the block", field, n);
      return 0;
    }
    return n;
  }
  // `n` bytes in place, then padding to a multiple of 4 from the block start.
  const uint8_t* Bytes(uint64_t n, const char* field, bool pad = true) {
    if (!ok()) return nullptr;
    const uint8_t* at = Take(n);
    if (at == nullptr) {
      Fail("%s (%llu bytes) runs past the end of the block", field, (unsigned long long)n);
      return nullptr;
    }
    // Rounds the offset up to a multiple of 4: 13 becomes 16, and 16 stays. The minimum holds the
    // cursor at the end of a block whose last piece has no padding after it.
    if (pad) p = Image() + std::min<uint64_t>(ImageSize(), (Offset() + 3u) & ~uint64_t(3));
    return at;
  }
  void Matrix9(float out[9], const char* field) {
    for (int i = 0; i < 9; ++i) out[i] = F32(field);
  }

 private:
  std::string error_;
};

// Indices take a full word in the block, of which the low 16 bits are kept. The caller must have
// checked `n` against the bytes left, because the vector is sized before anything is read. Whether
// an index fits its vertices is settled later by SubshapeUsable.
template <typename T>
void ReadIndexWords(Cursor& c, uint32_t n, std::vector<T>* out) {
  out->resize(n);
  for (uint32_t i = 0; i < n; ++i) (*out)[i] = T(c.U32("index") & 0xFFFF);
}

// `n` counts single floats, so callers pass twice the number of x, y pairs, again after checking
// it.
void ReadFloats(Cursor& c, uint32_t n, std::vector<float>* out) {
  out->resize(n);
  for (uint32_t i = 0; i < n; ++i) (*out)[i] = c.F32("vertex");
}

// An empty list passes whatever the count is, so a subshape with only a fill or only lines remains
// usable.
bool IndicesBelow(const std::vector<uint16_t>& indices, int32_t count) {
  for (uint16_t i : indices)
    if (int32_t(i) >= count) return false;
  return true;
}

// Checks the invariants the drawing relies on.
bool SubshapeUsable(const Subshape& s) {
  const int32_t fv = s.FillVertCount(), lv = s.LineVertCount();
  // An optional array may be missing, but if present it needs one entry per vertex; offsets hold
  // two floats per entry, hence the division by 2 below.
  if (!s.colours.empty() && int32_t(s.colours.size()) != fv) return false;
  if (!s.fillOffsets.empty() && int32_t(s.fillOffsets.size() / 2) != fv) return false;
  if (!s.lineOffsets.empty() && int32_t(s.lineOffsets.size() / 2) != lv) return false;
  // Edges index the offsets as well as the vertices, so edges without offsets make the subshape
  // unusable.
  if (!s.fillEdges.empty() && s.fillOffsets.empty()) return false;
  if (!s.lineEdges.empty() && s.lineOffsets.empty()) return false;
  return IndicesBelow(s.fillTris, fv) && IndicesBelow(s.fillEdges, fv) && IndicesBelow(s.lineTris, lv) &&
         IndicesBelow(s.lineEdges, lv);
}

void ReadSubshape(Cursor& c, uint32_t version, Subshape* s) {
  // The header grew with the version: below 5 it ends at the line triangles, 5 adds fill edges and
  // offsets, and later versions add line edges and offsets. `h` starts as zeros, so counts that
  // are not stored are 0 and their arrays stay empty.
  const int words = version < 5 ? 9 : version == 5 ? 11 : 13;
  uint32_t h[13] = {};
  for (int i = 0; i < words; ++i) h[i] = c.U32("subshape header");
  s->fillStyle = int32_t(h[1]);
  s->lineStyle = int32_t(h[2]);
  // Once a read has failed the block is refused: no later count is read, let alone trusted.
  auto count = [&](uint32_t n, uint32_t bytes, const char* field) {
    if (!c.ok()) return 0u;
    if (uint64_t(n) * bytes > c.left()) {
      c.Fail("subshape %s count %u runs past the end of the block", field, n);
      return 0u;
    }
    return n;
  };
  // The arrays follow the header in the order of their counts. Each count is checked just before
  // its own array, against what the earlier arrays have left. Multiplying by 2 or 3 cannot wrap,
  // because at 8 or more bytes per element a checked count is below 2^29.
  ReadFloats(c, count(h[3], 8, "fill vertex") * 2, &s->fillVerts);
  const uint32_t colours = count(h[4], 4, "vertex colour");
  s->colours.resize(colours);
  for (uint32_t i = 0; i < colours; ++i) s->colours[i] = c.U32("vertex colour");
  // These pairs are stepped over and not kept, but their count is checked like the others so that
  // the following arrays are read from the right place.
  c.Bytes(uint64_t(count(h[5], 8, "reserved pair")) * 8, "reserved pairs", false);
  ReadIndexWords(c, count(h[6], 12, "fill triangle") * 3, &s->fillTris);
  ReadFloats(c, count(h[7], 8, "line vertex") * 2, &s->lineVerts);
  ReadIndexWords(c, count(h[8], 12, "line triangle") * 3, &s->lineTris);
  ReadIndexWords(c, count(h[9], 8, "fill edge") * 2, &s->fillEdges);
  ReadFloats(c, count(h[10], 8, "fill offset") * 2, &s->fillOffsets);
  ReadIndexWords(c, count(h[11], 8, "line edge") * 2, &s->lineEdges);
  ReadFloats(c, count(h[12], 8, "line offset") * 2, &s->lineOffsets);
  // Bad indices only mark this subshape and do not refuse the block; the cursor has already moved
  // past it, so reading goes on with the next one.
  s->usable = SubshapeUsable(*s);
}

// Groups of one shape. `items` are the items read before this one (bitmap fills resolve by id);
// null for an SVG block, whose gradients build no texture and bitmaps stay unresolved.
void ReadGroups(Cursor& c, uint32_t count, uint32_t version, const std::vector<VectorItem>* items,
                std::vector<SubshapeGroup>* out) {
  out->resize(count);
  for (uint32_t g = 0; g < count && c.ok(); ++g) {
    SubshapeGroup& group = (*out)[g];
    // All three counts stand before the data they describe. The sizes are minimums: one word for a
    // fill of unknown type, one word for a line colour, and nine words, 36 bytes, for the shortest
    // subshape header.
    const uint32_t fills = c.Count("fill style count", 4);
    const uint32_t lines = c.Count("line colour count", 4);
    const uint32_t subshapes = c.Count("subshape count", 36);
    group.fills.resize(fills);
    for (uint32_t f = 0; f < fills && c.ok(); ++f) {
      const uint32_t type = c.U32("fill style type");
      if (type < 1 || type > 3) continue;  // unknown: a null style, one word
      auto fill = std::make_unique<FillStyle>();
      fill->type = int32_t(type);
      float m[9];
      if (type == kFillSolid) {
        fill->colour = c.U32("fill colour");
      } else if (type == kFillGradient) {
        fill->gradientKind = c.I32("gradient kind");
        // The word is present from version 8 on. Reading it from an older stream would shift the
        // matrix and every field after it by four bytes.
        fill->pageIndex = version >= 8 ? c.I32("gradient page index") : -1;
        c.Matrix9(m, "gradient matrix");
        fill->matrix = AffineMatrix(m);
        const uint32_t stops = c.Count("gradient stop count", 8);
        fill->stops.resize(stops);
        for (uint32_t s = 0; s < stops; ++s) {
          fill->stops[s].ratio = c.I32("gradient ratio");
          fill->stops[s].colour = c.U32("gradient colour");
        }
        // After a failed read the stops may be partly zeros and the stream is about to be refused,
        // so no texture is built for them.
        if (items && c.ok()) BuildGradientTexture(fill.get());
      } else {
        fill->mode = c.U32("bitmap mode");
        fill->bitmapId = c.I32("bitmap id");
        c.Matrix9(m, "bitmap matrix");
        fill->matrix = AffineMatrix(m);
        if (items) {
          // The first item with the id is taken, and no match leaves bitmapItem at -1. An index is
          // stored and not a pointer, because the item list is still growing and may move its
          // elements.
          for (size_t i = 0; i < items->size(); ++i)
            if ((*items)[i].id == fill->bitmapId) {
              fill->bitmapItem = int32_t(i);
              break;
            }
        }
      }
      group.fills[f] = std::move(fill);
    }
    group.lineColours.resize(lines);
    // No check of the cursor is needed in this loop: the count is already limited by the bytes
    // left, and reads after a failure give 0.
    for (uint32_t l = 0; l < lines; ++l) group.lineColours[l] = c.U32("line colour");
    group.subshapes.resize(subshapes);
    for (uint32_t s = 0; s < subshapes && c.ok(); ++s) ReadSubshape(c, version, &group.subshapes[s]);
  }
}

// Collects pointers into the block without copying, so the block must stay in memory until
// DecodeRunLengthMasks has run. Entry k of one list belongs to entry k of the other. A failure
// stops the loop and reaches the caller through the cursor.
void ReadMasks(Cursor& c, uint32_t count, std::vector<const uint8_t*>* data, std::vector<uint32_t>* lengths) {
  for (uint32_t i = 0; i < count && c.ok(); ++i) {
    const uint32_t n = c.U32("mask length");
    const uint8_t* p = c.Bytes(n, "mask");
    if (!p) return;
    data->push_back(p);
    lengths->push_back(n);
  }
}

// Distance from the origin to the farthest corner of the bounding box, cut to a whole number:
// origin (0, 0) with a box 30 wide and 40 high gives 50. Origin and box must be set before the
// call. A result that is not finite or reaches 2.0e9, close to the int32 limit, gives 0.
int32_t Radius(const CSprite& s) {
  const float ox = float(s.xorigin), oy = float(s.yorigin);
  const float l = s.bboxLeft, t = s.bboxTop, r = s.bboxRight, b = s.bboxBottom;
  const float d = std::max({std::sqrt((ox - l) * (ox - l) + (oy - t) * (oy - t)),
                            std::sqrt((r - ox) * (r - ox) + (oy - t) * (oy - t)),
                            std::sqrt((ox - l) * (ox - l) + (b - oy) * (b - oy)),
                            std::sqrt((r - ox) * (r - ox) + (b - oy) * (b - oy))});
  return std::isfinite(d) && d < 2.0e9f ? int32_t(d) : 0;
}

// Largest side taken from the stored bounds; larger values are not a real sprite.
constexpr float kMaxSide = float(1 << 20);
// 12.9 gives 12; zero, negative, infinite and NaN values give 0. The minimum has to come before
// the cast, since converting a float outside the int32 range is undefined.
int32_t Side(float v) { return std::isfinite(v) && v > 0 ? int32_t(std::min(v, kMaxSide)) : 0; }

bool ReadBitmapItem(Cursor& c, uint32_t version, const uint8_t* tables, uint32_t tablesLength, VectorItem* item) {
  const uint32_t format = c.U32("bitmap format");
  const uint32_t width = c.U32("bitmap width");
  const uint32_t height = c.U32("bitmap height");
  item->type = 2;
  // From version 8 on, a page index takes the place of the three lengths and the pixel data, so
  // nothing more may be read for this item.
  if (version >= 8) {
    item->pageIndex = c.I32("bitmap page index");
    return c.ok();
  }
  const uint32_t l1 = c.U32("bitmap length 1"), l2 = c.U32("bitmap length 2"), l3 = c.U32("bitmap length 3");
  // Summed in 64 bits, because three 32-bit lengths can wrap to a small total that would pass the
  // check.
  const uint64_t total = uint64_t(l1) + l2 + l3;
  if (!c.ok() || total > c.left()) return c.Fail("bitmap data (%llu bytes) runs past the end of the block",
                                                 (unsigned long long)total);
  // The three parts lie back to back without padding; only the last is padded, which brings the
  // cursor back to a word boundary for the next item.
  const uint8_t* d1 = c.Bytes(l1, "bitmap data", false);
  const uint8_t* d2 = c.Bytes(l2, "bitmap data", false);
  const uint8_t* d3 = c.Bytes(l3, "bitmap data", true);
  int32_t w = 0, h = 0;
  uint8_t* pixels = DecodeVectorBitmap(format, width, height, d1, l1, d2, l2, d3, l3, tables, tablesLength, &w, &h);
  // Data that cannot be decoded leaves the item without a texture but does not refuse the stream.
  // The decoded pixels belong to this function and are freed once the texture is registered.
  if (pixels) {
    item->textureId = RegisterVectorTexture(pixels, w, h, &item->device);
    item->width = w;
    item->height = h;
    Image_Free(pixels);
  }
  return c.ok();
}

}  // namespace

// Reads in stream order: tables, items, timeline, frames, masks. The cursor's failure sticks, so
// one check after the last read decides for the whole stream, and the sprite's size, box and
// origin are written only after it. `error` may be null.
bool CSprite::LoadVectorStream(const uint8_t* data, uint32_t size, int32_t xo, int32_t yo, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  if (!data) {
    *error = "no vector stream";
    return false;
  }
  // The previous records go before parsing begins, so a stream refused by the reader leaves the
  // sprite with no vector data, not with its former shapes.
  VectorData_Free(vectorData);
  vectorData = new VectorData();
  VectorData& v = *vectorData;
  Cursor c(data, size);
  const uint32_t header = c.U32("stream header");
  // The top bit says that a version word follows; without it the version is 4. The low 31 bits are
  // the length of the tables. A header of 0x80000010 followed by 8 means version 8 with 16 bytes
  // of tables.
  const uint32_t version = (header & 0x80000000u) ? c.U32("stream version") : 4;
  const uint32_t tablesLength = header & 0x7FFFFFFFu;
  const uint8_t* tables = tablesLength ? c.Bytes(tablesLength, "JPEG tables") : nullptr;
  const uint32_t itemCount = c.Count("item count", 8);
  for (uint32_t i = 0; i < itemCount && c.ok(); ++i) {
    const int32_t type = c.I32("item type");
    const int32_t id = c.I32("item id");
    VectorItem item;
    if (type == 1) {
      item.type = 1;
      item.id = id;
      for (float& r : item.reserved) r = c.F32("shape reserved");
      const uint32_t groups = c.Count("group count", 12);
      // Bitmap fills look only at the items before this one.
      ReadGroups(c, groups, version, &v.items, &item.groups);
    } else if (type == 2) {
      item.id = id;
      ReadBitmapItem(c, version, tables, tablesLength, &item);
    }
    // Items of unknown type are stored too, with type 0, because display objects refer to items by
    // position and dropping one would shift the rest. Such an item is taken to consist of its type
    // and id words alone.
    v.items.push_back(std::move(item));
  }

  VectorTimeline& t = v.timeline;
  t.firstWord = c.U32("timeline header");
  const uint32_t frames = c.Count("frame count", 20);
  for (float& b : t.bounds) b = c.F32("timeline bounds") * kTwips;
  const uint32_t maskCount = c.Count("mask count", 4);
  const int32_t maskWidth = c.I32("mask width"), maskHeight = c.I32("mask height");
  t.frameCount = int32_t(frames);
  t.frames.resize(frames);
  for (uint32_t f = 0; f < frames && c.ok(); ++f) {
    VectorFrame& frame = t.frames[f];
    // 100 bytes is one whole object: 4 leading words, 8 colour terms, 4 rectangle floats and 9
    // matrix floats, 25 words in all.
    const uint32_t objects = c.Count("display object count", 100);
    for (float& b : frame.bounds) b = c.F32("frame bounds") * kTwips;
    frame.objects.resize(objects);
    for (uint32_t o = 0; o < objects && c.ok(); ++o) {
      DisplayObject& d = frame.objects[o];
      d.drawFlag = c.U32("draw flag");
      d.itemIndex = c.I32("item index");
      d.depth = c.I32("depth");
      d.clipDepth = c.I32("clip depth");
      int32_t bgra[4];
      for (int32_t& k : bgra) k = c.I32("colour multiplier");
      // The stream stores blue, green, red, alpha, while ColourTerms wants red first, so entries 0
      // and 2 change places.
      d.mul[0] = bgra[2], d.mul[1] = bgra[1], d.mul[2] = bgra[0], d.mul[3] = bgra[3];
      for (int32_t& k : bgra) k = c.I32("colour add");
      d.add[0] = bgra[2], d.add[1] = bgra[1], d.add[2] = bgra[0], d.add[3] = bgra[3];
      for (float& r : d.rect) r = c.F32("object rectangle") * kTwips;
      float m[9];
      c.Matrix9(m, "object matrix");
      d.matrix = AffineMatrix(m);
    }
  }
  std::vector<const uint8_t*> maskData;
  std::vector<uint32_t> maskLengths;
  ReadMasks(c, maskCount, &maskData, &maskLengths);
  // The pointer is reset after freeing because the draw functions test it to see whether there is
  // anything to draw.
  if (!c.ok()) {
    *error = c.error();
    VectorData_Free(vectorData);
    vectorData = nullptr;
    return false;
  }
  // DrawVectorFrame tests this flag, so it is raised only once the stream has been read to its
  // end.
  v.hasTimeline = true;

  if (maskCount > 0) {
    width = maskWidth;
    height = maskHeight;
  } else {
    // Without masks the size is taken from the right and bottom bounds, already in pixels: a
    // stored 400 became 20 above.
    width = Side(t.bounds[1]);
    height = Side(t.bounds[3]);
  }
  // A sprite from the data file keeps the box, origin and collision settings it already has. For
  // others, collisionKind has to be set before the masks are decoded, since DecodeRunLengthMasks
  // does nothing unless it is 1.
  if (!fromDataFile) {
    bboxMode = 0;
    preload = true;
    bboxLeft = t.bounds[0], bboxRight = t.bounds[1], bboxTop = t.bounds[2], bboxBottom = t.bounds[3];
    xorigin = xo;
    yorigin = yo;
    collisionKind = maskCount > 0 ? 1 : 0;
  }
  if (maskCount > 0 && !DecodeRunLengthMasks(maskData, maskLengths)) {
    *error = "a mask's runs pass the end of the mask";
    return false;
  }
  frameCount = t.frameCount;
  transparent = true;
  boundingRadius = Radius(*this);
  return true;
}

// Follows the same plan as LoadVectorStream, for a single shape without items or frames. The
// bounds are kept as stored, with no scaling from twips.
bool CSprite::LoadSvgShape(const uint8_t* data, uint32_t size, int32_t xo, int32_t yo, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  if (!data) {
    *error = "no SVG block";
    return false;
  }
  VectorData_Free(vectorData);
  vectorData = new VectorData();
  SvgShape& svg = vectorData->svg;
  Cursor c(data, size);
  c.U32("reserved word");
  for (float& b : svg.bounds) b = c.F32("bounds");
  const uint32_t groups = c.Count("group count", 12);
  // Version 8 is passed because the block carries no version of its own: subshape headers have 13
  // words and each gradient has a page index.
  ReadGroups(c, groups, 8, nullptr, &svg.groups);
  const uint32_t maskCount = c.Count("mask count", 4);
  const int32_t maskWidth = c.I32("mask width"), maskHeight = c.I32("mask height");
  std::vector<const uint8_t*> maskData;
  std::vector<uint32_t> maskLengths;
  ReadMasks(c, maskCount, &maskData, &maskLengths);
  if (!c.ok()) {
    *error = c.error();
    VectorData_Free(vectorData);
    vectorData = nullptr;
    return false;
  }
  vectorData->hasSvg = true;
  if (maskCount > 0) {
    width = maskWidth;
    height = maskHeight;
  } else {
    // The size is the span between the bounds, so a left of 5 and a right of 25 give a width of
    // 20.
    width = Side(svg.bounds[1] - svg.bounds[0]);
    height = Side(svg.bounds[3] - svg.bounds[2]);
  }
  if (!fromDataFile) {
    bboxMode = 0;
    preload = true;
    bboxLeft = svg.bounds[0], bboxRight = svg.bounds[1], bboxTop = svg.bounds[2], bboxBottom = svg.bounds[3];
    xorigin = xo;
    yorigin = yo;
    collisionKind = maskCount > 0 ? 1 : 0;
  }
  if (maskCount > 0 && !DecodeRunLengthMasks(maskData, maskLengths)) {
    *error = "a mask's runs pass the end of the mask";
    return false;
  }
  frameCount = 1;
  transparent = true;
  boundingRadius = Radius(*this);
  return true;
}

bool CSprite::DecodeRunLengthMasks(const std::vector<const uint8_t*>& data, const std::vector<uint32_t>& lengths) {
  // Old masks go first, so the early return for a sprite without precise masks also leaves none
  // behind.
  FreeMasks();
  const size_t count = std::min(data.size(), lengths.size());
  if (collisionKind != 1 || count == 0) return true;
  const uint32_t size = MaskBytes();
  // Masks are zero-filled at their full size whatever their runs hold: cap what a block may ask for.
  if (uint64_t(size) * count > (uint64_t(1) << 30)) return false;
  masks.resize(count);
  // Set before the first allocation, so that masks already built are marked as the sprite's own if
  // a bad run ends the loop early.
  ownsMaskData = true;
  oneMaskPerFrame = true;
  for (size_t k = 0; k < count; ++k) {
    SpriteMask& m = masks[k];
    m.size = size;
    m.data = size ? static_cast<uint8_t*>(MemoryManager::AllocChecked(size, "vector mask", __LINE__, true)) : nullptr;
    const uint64_t bits = uint64_t(size) * 8;
    uint64_t at = 0;
    for (uint32_t i = 0; i < lengths[k]; ++i) {
      // The top bit is the value of the run and the low seven bits are its length less one: 0x83
      // is 4 set pixels, 0x02 is 3 clear ones.
      const uint8_t run = data[k][i];
      const uint64_t n = uint64_t(run & 0x7F) + 1;
      // `at` never exceeds `bits`, so the subtraction cannot wrap. With a size of 0 any run is
      // refused here, which keeps the null buffer from being written.
      if (n > bits - at) return false;
      if (run & 0x80) {
        // Pixels fill each byte from the top bit down, and a run may cross byte ends: 4 set pixels
        // at the start make the first byte 0xF0.
        for (uint64_t b = at; b < at + n; ++b) m.data[b >> 3] |= uint8_t(0x80 >> (b & 7));
      }
      // Clear runs only move the position, as the buffer starts zeroed. If the runs stop early,
      // the rest of the mask stays clear.
      at += n;
    }
  }
  return true;
}

bool CSprite::LoadFromSpriteFile(const char* fileName, int32_t xo, int32_t yo) {
  if (!fileName) return false;
  char path[4096];
  // The save area is tried before the bundle, so a saved file takes the place of a bundled one of
  // the same name. If neither exists, the function returns before touching the sprite.
  bool found = LoadSave_GetSaveFileName(path, sizeof path, fileName) == 0 && LoadSave_FileExists(path);
  if (!found) found = LoadSave_GetBundleFileName(path, sizeof path, fileName) == 0 && LoadSave_FileExists(path);
  if (!found) return false;
  uint32_t size = 0;
  uint8_t* bytes = LoadSave_ReadFile(path, &size);
  if (!bytes) return false;
  std::string error;
  const bool ok = LoadVectorStream(bytes, size, xo, yo, &error);
  // The records and the error text are copies, so the file's bytes can go whether or not the load
  // worked.
  MemoryManager::Free(bytes);
  if (ok) {
    kind = 1;
    return true;
  }
  DebugOutputConsole()->Output("Error loading sprite file %s: %s\n", fileName, error.c_str());
  // Back to the cleared state the caller handed over, keeping the table's name and index.
  const char* keptName = name;
  const int32_t keptIndex = index;
  const int32_t keptKind = kind;
  Clear();
  name = keptName;
  index = keptIndex;
  kind = keptKind;
  return false;
}
