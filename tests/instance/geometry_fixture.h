// Fixture for geometry tests: hand-made sprites behind the collision-sprite seam, fresh collision
// settings and trees for every test.
#pragma once

#include <memory>
#include <vector>

#include "instance/collision_pass.h"
#include "instance/collision_sprite.h"
#include "instance/collision_tree.h"
#include "instance/geometry.h"
#include "instance/objects.h"
#include "instance_fixture.h"

class GeometryTest : public InstanceTest {
 protected:
  static inline std::vector<std::unique_ptr<CollisionSprite>> sprites;
  std::vector<std::vector<uint8_t>> maskStore_;
  CollisionSpriteLookup oldLookup_ = nullptr;

  static const CollisionSprite* Lookup(int32_t index) {
    if (index < 0 || size_t(index) >= sprites.size()) return nullptr;
    return sprites[index].get();
  }

  void SetUp() override {
    InstanceTest::SetUp();
    sprites.clear();
    oldLookup_ = CollisionSprite_SetLookup(&Lookup);
    Collision_Settings() = CollisionSettings{};
  }
  void TearDown() override {
    InstanceTest::TearDown();  // instances leave their trees first
    CollisionTrees_Free();
    CollisionSprite_SetLookup(oldLookup_);
    sprites.clear();
    Collision_Settings() = CollisionSettings{};
  }

  // An instance of a collision-queried object, off the dirty list: a changed box puts it back on.
  CInstance* MakeQueried(int32_t id, float x = 0, float y = 0) {
    Object_Define(7, "queried")->flags |= kObjCollisionQueried;
    CInstance* i = Make(id, 7, x, y);
    CollisionDirtyList_Flush();
    i->iflags &= ~kInstBBoxDirty;
    return i;
  }

  // A sprite of w x h pixels with bbox 0..w-1, 0..h-1.
  int32_t AddSprite(int32_t w, int32_t h, int32_t ox = 0, int32_t oy = 0, int32_t maskKind = kMaskRectangle,
                    int32_t frames = 1) {
    auto s = std::make_unique<CollisionSprite>();
    s->frames = frames;
    s->width = w;
    s->height = h;
    s->bboxRight = float(w - 1);
    s->bboxBottom = float(h - 1);
    s->xorigin = ox;
    s->yorigin = oy;
    s->maskKind = maskKind;
    sprites.push_back(std::move(s));
    return int32_t(sprites.size() - 1);
  }
  // A precise mask for frame 0 from rows of '#' (set) and '.' (clear), laid out as MaskPixelSet
  // reads it: rows of (width + 7) / 8 bytes, high bit first.
  void SetMask(int32_t sprite, const std::vector<const char*>& rows) {
    CollisionSprite& s = *sprites[sprite];
    const int32_t w = int32_t(s.bboxRight - s.bboxLeft + 1);
    const int32_t rowBytes = (w + 7) / 8;
    std::vector<uint8_t> bits(size_t(rowBytes) * rows.size(), 0);
    for (size_t y = 0; y < rows.size(); ++y)
      for (int32_t x = 0; x < w && rows[y][x]; ++x)
        if (rows[y][x] == '#') bits[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    maskStore_.push_back(std::move(bits));
    s.masks.assign(size_t(s.frames), maskStore_.back().data());
  }
  // An object whose instances belong in the collision tree.
  CObjectDef* TreeObject(int32_t index, uint32_t extra = 0) {
    CObjectDef* o = Object_Define(index, "obj_tree");
    o->flags |= 0x10 | 0x1 | extra;  // tree allowed, solid
    return o;
  }
  CInstance* At(int32_t id, int32_t sprite, float x, float y, int32_t object = -1) {
    CInstance* i = Make(id, object, x, y);
    i->SetSpriteIndex(sprite);
    i->ComputeBoundingBox(true);
    return i;
  }
};
