// The five tilemap collision tests over hostile tile sets, words, masks and shapes: tile sizes,
// columns and frames per tile from the input (0 and negative included), a collision sprite of any
// size with any mask bits, frame-table entries past the table, and shape coordinates taken as raw
// float bits (NaN, infinities, huge values).
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/bitmap.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "room/tilemap_collision.h"
#include "sprite/background/background.h"
#include "sprite/sprite.h"
#include "sprite/sprite_instance.h"

namespace {

// Draws past the end give zeros, so a short input still fills in every field and never reads
// outside the data.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t U8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint32_t U32() {
    uint32_t v = 0;
    // The first byte is the lowest: 01 02 00 00 gives 0x201, or 513.
    for (int i = 0; i < 4; ++i) v |= uint32_t(U8()) << (8 * i);
    return v;
  }
  float F32() {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
};

void Put(std::vector<uint8_t>& b, uint32_t v) { b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); }

// One tile set entry in a BGND body; false when the loader refuses it.
bool LoadSet(Reader& r, int32_t sprite) {
  // The signed cast lets tile sizes and columns go negative: byte 0xFF becomes -1.
  const int32_t tw = int8_t(r.U8()), th = int8_t(r.U8()), columns = int8_t(r.U8());
  const int32_t framesPerTile = r.U8() % 5, tileCount = r.U8() % 9;
  std::vector<uint8_t> b;
  Put(b, 1);
  Put(b, 8);
  // The first of these words is a placeholder at byte 8, filled in with the name's offset once the
  // tile frames are written.
  for (uint32_t v : {0u, 0u, 0u, 1u, 0u, 2u}) Put(b, v);
  for (int32_t v : {tw, th, 0, 0, columns, framesPerTile, tileCount, sprite}) Put(b, uint32_t(v));
  Put(b, 0), Put(b, 0);
  for (int32_t k = 0; k < framesPerTile * tileCount; ++k) Put(b, r.U8() % 12);  // some past the sheet
  // The 18 fixed words take 72 bytes, so 2 frames for each of 3 tiles put the name at 72 + 6 * 4 =
  // 96.
  const uint32_t nameAt = uint32_t(b.size());
  std::memcpy(&b[8], &nameAt, 4);
  b.push_back('t'), b.push_back(0);
  std::string error;
  // The buffer is passed as both image and chunk body, so an offset counts from the same byte in
  // either.
  return Background_Load(b.data(), uint32_t(b.size()), b.data(), uint32_t(b.size()), &error);
}

int32_t AddSprite(Reader& r) {
  const int w = 1 + r.U8() % 48, h = 1 + r.U8() % 24;
  const int32_t index = Sprite_AddNew();
  CSprite* s = Sprite_Data(index);
  s->width = w, s->height = h;
  CBitmap32* bm = CBitmap32::CreateFilled(w, h, 0xFFFFFF);
  uint8_t bits = 0;
  for (int i = 0; i < w * h; ++i) {
    // One byte covers eight pixels and runs on across rows: at width 10, the first pixel of row 1
    // is bit 2 of the second byte.
    if (i % 8 == 0) bits = r.U8();
    if (!((bits >> (i % 8)) & 1)) bm->pixels[size_t(i)] = 0;
  }
  s->frameBitmaps.push_back(bm);
  s->frameCount = 1;
  s->bboxMode = r.U8() & 1;
  s->ComputeBoundingBox();
  s->BuildMasks();
  s->collisionKind = r.U8() & 1;
  return index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    LayerPools_Init();
    SpriteInstance_Install();
    return true;
  }();
  (void)once;
  Reader r{data, size};
  const int32_t sprite = AddSprite(r);
  if (!LoadSet(r, (r.U8() & 1) ? sprite : -1)) {
    Sprite_FreeAll();
    return 0;
  }
  CRoom room;
  Room_Current() = &room;
  CLayer* layer = Room_CreateLayer(&room, 0, "Tiles", kLayerKindRoom);
  layer->xOffset = float(int8_t(r.U8()));
  CLayerTilemapElement* e = LayerElement_AllocTilemap();
  e->tileset = 0;
  e->width = 1 + r.U8() % 8, e->height = 1 + r.U8() % 8;
  e->x = r.F32();
  e->frame = r.F32();
  // The low 19 bits are forced on; the input decides only bits 19 to 31.
  e->mask = r.U32() | 0x7FFFF;
  e->tiles = static_cast<uint32_t*>(MemoryManager::AllocChecked(uint64_t(e->width) * e->height * 4, nullptr, 0, true));
  for (int32_t i = 0; i < e->width * e->height; ++i) e->tiles[i] = r.U32();
  const int32_t id = Room_AddElementToLayer(&room, layer, e, true);
  // The cast to unsigned keeps a negative id from sign-extending over the upper word. Id 5 gives
  // 0x0100000C00000005.
  const int64_t ref = (int64_t(0x100000C) << 32) | uint32_t(id);
  CInstance* inst = CInstance::Create(100001, -1, true, 0, 0);
  inst->SetSpriteIndex(sprite);
  inst->image_xscale = r.F32();
  inst->image_angle = r.F32();
  // Each pass takes at least the operation byte, so the loop ends; a full operation is 17 bytes,
  // and a cut-off one gets zeros.
  while (r.n > 0) {
    const uint8_t op = r.U8();
    const float x1 = r.F32(), y1 = r.F32(), x2 = r.F32(), y2 = r.F32();
    const bool precise = op & 8;
    // The same byte picks the test and the precise flag: 10 is a precise rectangle, 9 an instance
    // placement.
    switch (op % 5) {
      case 0: (void)Tilemap_CollisionRect(ref, precise, x1, y1, x2, y2); break;
      case 1: (void)Tilemap_CollisionEllipse(ref, precise, x1, y1, x2, y2); break;
      case 2: (void)Tilemap_CollisionLine(ref, precise, x1, y1, x2, y2); break;
      case 3: (void)Tilemap_PointPlace(ref, x1, y1); break;
      default: {
        const float bx = inst->x, by = inst->y;
        (void)Tilemap_InstancePlace(inst, ref, x1, y1);
        if (!(inst->x == bx && inst->y == by)) __builtin_trap();  // the instance stays put
      }
    }
  }
  inst->Free(false);
  RoomSeam_Forget(&room);
  // The room is a local, so the global pointer must be cleared before returning or it would dangle
  // into the next input.
  Room_Current() = nullptr;
  Background_FreeAll();
  Sprite_FreeAll();
  return 0;
}
