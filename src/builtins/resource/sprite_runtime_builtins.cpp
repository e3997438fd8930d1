// The sprite_* built-ins over the sprite table: queries and collision shapes, loading from files,
// "data:" addresses and downloads, background loads, saving, surfaces, copies, merges and deletion.
// The image machinery is the sprite folder's; these read and check what scripts hand them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "builtins/graphics/graphics_internal.h"
#include "builtins/resource/resource_internal.h"
#include "core/log_console.h"
#include "gfx/bitmap.h"
#include "gfx/surface.h"
#include "image/bitmap.h"
#include "sprite/sprite.h"
#include "vm/errors.h"

namespace resource {
namespace {

// Plain reading: type errors reported, -1 then.
int32_t SpritePlain(const RValue* args, int n) { return vm::GetArgRef(args, n, kRefSprite, false); }

// Validated reading: the plain reading, then a missing sprite is reported (the index is answered
// either way).
int32_t SpriteChecked(const RValue* args, int n) {
  // The index goes back even when the check below fails, so callers still have to test Sprite_Data
  // or Sprite_Exists before they use the sprite.
  const int32_t index = SpritePlain(args, n);
  if (!Sprite_Exists(index)) {
    // No built-in may be current, hence the stand-by name. Arguments are counted from 1 in the
    // message, so n = 0 is reported as argument 1.
    const vm::BuiltinFunction* e = vm::Builtin_Current();
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                     e ? e->name : "Unknown Function", n + 1, "sprite", index, Sprite_Count());
  }
  return index;
}

// Kinds 1 and 3 are handled alike everywhere here. Kind 0 is the bitmap sprite and kind 2 the
// Spine (skeleton) one, as the error texts below show.
bool IsVector(const CSprite* s) { return s->kind == 1 || s->kind == 3; }

// ---- queries

void F_SpriteExists(RValue& result, void*, void*, int32_t, RValue* args) {
  // A quiet reading, since asking about a sprite that is gone is the normal use of this query and
  // must not end in a report.
  SetReal(result, Sprite_Exists(ArgQuiet(args, 0, kRefSprite)) ? 1 : 0);
}

void F_SpriteGetName(RValue& result, void*, void*, int32_t, RValue* args) {
  SetString(result, Sprite_GetName(SpritePlain(args, 0)));
}

// These values only choose an instance of the template below. Scripts never see them, so their
// order carries no meaning.
enum Field { kNumber, kWidth, kHeight, kXOffset, kYOffset, kBBoxMode, kLeft, kRight, kTop, kBottom };

// One body serves ten queries. F is fixed for each instance, so the switch comes down to a single
// case, and a new field needs an enumerator, a case and a row in the table at the end.
template <Field F>
void F_SpriteGet(RValue& result, void*, void*, int32_t, RValue* args) {
  // The frame count and width are read without a report, the others with one.
  const int32_t index = F == kNumber || F == kWidth ? SpritePlain(args, 0) : SpriteChecked(args, 0);
  const CSprite* s = Sprite_Data(index);
  // Stays -1 for a missing sprite. An offset or a box edge can be -1 too, so for those fields the
  // answer alone does not prove that the sprite is missing.
  double v = -1;
  if (s) {
    switch (F) {
      case kNumber: v = s->frameCount; break;
      case kWidth: v = s->width; break;
      case kHeight: v = s->height; break;
      case kXOffset: v = s->xorigin; break;
      case kYOffset: v = s->yorigin; break;
      case kBBoxMode: v = s->bboxMode; break;
      case kLeft: v = s->bboxLeft; break;
      case kRight: v = s->bboxRight; break;
      case kTop: v = s->bboxTop; break;
      case kBottom: v = s->bboxBottom; break;
    }
  }
  SetReal(result, v);
}

// The bounding radius depends on where the origin lies, so it is computed after both offsets are
// stored. The room's instances of the sprite are refreshed last, when the sprite is complete
// again.
void F_SpriteSetOffset(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t index = SpriteChecked(args, 0);
  CSprite* s = Sprite_Data(index);
  if (!s) return;
  s->xorigin = vm::GetArgInt32(args, 1);
  s->yorigin = vm::GetArgInt32(args, 2);
  s->ComputeBoundingRadius();
  Room_RefreshSpriteInstances(index);
}

// Changes how the box is chosen: the new mode is stored first, then ComputeBoundingBox works from
// it.
void F_SpriteSetBBoxMode(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t index = SpriteChecked(args, 0);
  const int32_t mode = vm::GetArgInt32(args, 1);
  CSprite* s = Sprite_Data(index);
  if (!s) return;
  // Kind 2 cannot go to mode 0 from a script. The call ends here, before the mode is stored or an
  // instance refreshed.
  if (s->kind == 2 && mode == 0) {
    vm::RuntimeError("sprite_set_bbox_mode: bboxmode_automatic cannot be set on Spine sprites (except via the IDE)");
    return;
  }
  // The unsigned cast folds both range ends into one test: -1 becomes 4294967295 and fails just as
  // 3 does. A mode outside 0 to 2 is ignored without a report, and an unchanged mode costs no new
  // box.
  if (uint32_t(mode) < 3 && mode != s->bboxMode) {
    s->bboxMode = mode;
    s->ComputeBoundingBox();
  }
  Room_RefreshSpriteInstances(index);
}

void F_SpriteSetBBox(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t index = SpriteChecked(args, 0);
  CSprite* s = Sprite_Data(index);
  if (!s) return;
  const float left = vm::GetArgFloat(args, 1), top = vm::GetArgFloat(args, 2);
  const float right = vm::GetArgFloat(args, 3), bottom = vm::GetArgFloat(args, 4);
  // Scripts may place the box only in mode 2. In the other modes the four values are read and
  // dropped, and the box stays as it was.
  if (s->bboxMode == 2) {
    // Compared before the fields are overwritten, since afterwards the old edges are gone. The
    // masks are then rebuilt only when an edge really moved.
    const bool changed = left != s->bboxLeft || top != s->bboxTop || right != s->bboxRight || bottom != s->bboxBottom;
    s->bboxLeft = left, s->bboxTop = top, s->bboxRight = right, s->bboxBottom = bottom;
    if (changed) s->BuildMasks();
  }
  Room_RefreshSpriteInstances(index);
}

// Sets box mode, box edges and collision shape in one call. Bitmap and Spine sprites take separate
// paths with different allowed values, and the vector kinds are refused.
void F_SpriteCollisionMask(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t index = SpriteChecked(args, 0);
  const bool separate = vm::GetArgInt32(args, 1) > 0;
  const int32_t mode = vm::GetArgInt32(args, 2);
  float left = vm::GetArgFloat(args, 3), top = vm::GetArgFloat(args, 4);
  float right = vm::GetArgFloat(args, 5), bottom = vm::GetArgFloat(args, 6);
  const int32_t kind = vm::GetArgInt32(args, 7);
  // Only the bitmap path uses this. After the masking below, 300 counts as 44 and -1 as 255.
  const int32_t tolerance = vm::GetArgInt32(args, 8);
  // Edges may come in either order: left 20 with right 5 is turned into left 5 with right 20
  // before either path sees them.
  if (top > bottom) std::swap(top, bottom);
  if (left > right) std::swap(left, right);
  CSprite* s = Sprite_Data(index);
  // A sprite without frames has nothing to build a mask from, so the call ends quietly and no
  // instance is refreshed.
  if (!s || s->frameCount <= 0) return;
  if (s->kind == 0) {
    if (kind == 4) vm::RuntimeError("sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites");
    // Kind 1 (rectangular) is stored as 0 and the other kinds as 1. The exact kind still reaches
    // SetCollisionMask, which is handed the unconverted value.
    s->collisionKind = kind == 1 ? 0 : 1;
    // Only the tolerance's low 8 bits count.
    s->SetCollisionMask(separate, mode, left, top, right, bottom, kind, int32_t(uint32_t(tolerance) & 0xFF));
  } else if (s->kind == 2) {
    // Both arguments are checked before anything is written, so a refused call leaves a Spine
    // sprite exactly as it was.
    if (mode != 1 && mode != 2) {
      vm::RuntimeError("sprite_collision_mask: bboxmode must be bboxmode_fullimage or bboxmode_manual for Spine sprites");
      return;
    }
    if (kind != 1 && kind != 4) {
      vm::RuntimeError("sprite_collision_mask: kind must be bboxkind_rectangular or bboxkind_spine for Spine sprites");
      return;
    }
    if (mode != s->bboxMode) {
      s->bboxMode = mode;
      s->ComputeBoundingBox();
    }
    // The mode is already in place when the edges are handed over, and the box is computed again
    // afterwards so that the result follows the new edges as well.
    s->SetManualBBox(left, top, right, bottom);
    s->ComputeBoundingBox();
    // Only 1 and 4 get this far: 1 is stored as 0, the same value as for a rectangular bitmap
    // sprite, and 4 as 3.
    s->collisionKind = kind == 1 ? 0 : 3;
  } else {
    vm::RuntimeError("sprite_collision_mask: not supported for this sprite type");
    return;
  }
  Room_RefreshSpriteInstances(index);
}

// ---- loading

void F_SpriteAdd(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  const int32_t frames = vm::GetArgInt32(args, 1);
  // These flags are read as numbers and count as set only above zero, so a negative value means
  // off.
  const bool removeBack = vm::GetArgInt32(args, 2) > 0, smooth = vm::GetArgInt32(args, 3) > 0;
  const int32_t xo = vm::GetArgInt32(args, 4), yo = vm::GetArgInt32(args, 5);
  // Without a name nothing is loaded, and the script gets a sprite reference with index -1.
  SetRef(result, kRefSprite, name ? Sprite_Add(name, frames, removeBack, smooth, xo, yo) : -1);
}

void F_SpriteAddExt(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  // The frame count is raised to at least 1, so 0 and -5 both load as one frame. sprite_add and
  // sprite_replace pass their count on unchanged.
  const int32_t frames = std::max(vm::GetArgInt32(args, 1), 1);
  const int32_t xo = vm::GetArgInt32(args, 2), yo = vm::GetArgInt32(args, 3);
  const bool prefetch = vm::GetArgBool(args, 4);
  SetRef(result, kRefSprite, name ? Sprite_AddExt(name, frames, xo, yo, prefetch) : -1);
}

void F_SpriteReplace(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t index = SpriteChecked(args, 0);
  // SpriteChecked has already reported a missing sprite. This second test ends the call before the
  // file name is read, so no image is loaded for a sprite that cannot take it.
  if (!Sprite_Exists(index)) {
    SetRef(result, kRefSprite, -1);
    return;
  }
  const char* name = vm::GetArgString(args, 1);
  const int32_t frames = vm::GetArgInt32(args, 2);
  const bool removeBack = vm::GetArgInt32(args, 3) > 0, smooth = vm::GetArgInt32(args, 4) > 0;
  const int32_t xo = vm::GetArgInt32(args, 5), yo = vm::GetArgInt32(args, 6);
  SetRef(result, kRefSprite, name ? Sprite_Replace(index, name, frames, removeBack, smooth, xo, yo) : 0);
}

// ---- saving

void F_SpriteSave(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t index = SpriteChecked(args, 0);
  const int32_t frame = vm::GetArgInt32(args, 1);
  const char* name = vm::GetArgString(args, 2);
  const CSprite* s = Sprite_Data(index);
  if (!s || !name) return;
  // Every kind except 0 is refused, skeleton sprites included, because the code below writes from
  // a frame's bitmap.
  if (s->kind != 0) {
    vm::RuntimeError("sprite_save: not supported for vector sprites");
    return;
  }
  // The frame must lie below both the frame count and the number of bitmaps held, since the list
  // can be shorter than the count or empty. The test for a negative frame comes first: cast to
  // size_t, -1 would turn into a huge index.
  const CBitmap32* b = frame >= 0 && frame < s->frameCount && size_t(frame) < s->frameBitmaps.size()
                           ? s->frameBitmaps[size_t(frame)]
                           : nullptr;
  // The PNG is written with the sprite's own width and height, so the bitmap must match them
  // exactly. With a smaller one the writer would read past the end of its pixels.
  if (!b || !b->valid || !b->pixels || b->width != s->width || b->height != s->height) {
    OutputConsole()->Output("sprite_save() failed - no bitmap data available\n");
    return;
  }
  write_png_file(name, b->pixels, s->width, s->height);
}

// Lays all frames side by side, frame 0 leftmost, in one image of frameCount * width by height,
// and writes that as a PNG.
void F_SpriteSaveStrip(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t index = SpriteChecked(args, 0);
  const char* name = vm::GetArgString(args, 1);
  const CSprite* s = Sprite_Data(index);
  if (!s || !name) return;
  if (s->kind != 0) {
    vm::RuntimeError("sprite_save_strip: not supported for vector sprites");
    return;
  }
  // Zero frames would give an empty strip with no first pixel to point at, so nothing is written.
  if (s->frameCount <= 0) return;
  // Both limits below are tested in 64 bits, before the buffer is sized. 100 frames of 640 x 480
  // pass, being 64,000 wide with 30,720,000 pixels in all. 100 frames of 1920 x 1440 fail on the
  // pixel total: 276,480,000 against 268,435,456.
  const int32_t w = s->width, h = s->height;
  // A strip libpng would refuse anyway (merges can grow the frame count without bound).
  if (uint64_t(s->frameCount) * uint64_t(w) > 1000000u || uint64_t(s->frameCount) * uint64_t(w) * uint64_t(h) > (1u << 28)) {
    OutputConsole()->Output("sprite_save_strip() failed - strip too large\n");
    return;
  }
  // Pixels that no frame covers keep this fill, which matters when a frame's bitmap is smaller
  // than the sprite.
  std::vector<uint32_t> strip(size_t(s->frameCount) * size_t(w) * size_t(h), 0xFF000000u);
  // Counted in pixels, not bytes: four frames of width 32 give 128.
  const size_t stride = size_t(s->frameCount) * size_t(w);
  for (int32_t i = 0; i < s->frameCount; ++i) {
    const CBitmap32* b = size_t(i) < s->frameBitmaps.size() ? s->frameBitmaps[size_t(i)] : nullptr;
    // One missing bitmap gives up the whole strip. As the file is written only after the loop, no
    // partial image is left behind.
    if (!b || !b->valid || !b->pixels) {
      OutputConsole()->Output("sprite_save_strip() failed - Missing bitmap data\n");
      return;
    }
    // A bitmap can differ in size from the sprite, so it is cut to its cell. Without the limit a
    // wide frame would run into its right neighbour, or past the buffer in the last cell.
    const int32_t cw = std::min(w, b->width), ch = std::min(h, b->height);
    // Copied row by row, because source rows are b->width apart and strip rows are stride apart.
    // With four frames of width 32, row 3 of frame 2 starts at 3 * 128 + 2 * 32 = 448.
    for (int32_t r = 0; r < ch; ++r)
      std::memcpy(&strip[size_t(r) * stride + size_t(i) * size_t(w)], b->pixels + size_t(r) * size_t(b->width),
                  size_t(cw) * 4);
  }
  write_png_file(name, strip.data(), int(stride), h);
}

// ---- surfaces, copies, merges, deletion

void F_SpriteCreateFromSurface(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t surface = gfxb::GetArgSurface(args, 0);
  const int32_t x = vm::GetArgInt32(args, 1), y = vm::GetArgInt32(args, 2);
  const int32_t w = vm::GetArgInt32(args, 3), h = vm::GetArgInt32(args, 4);
  const bool removeBack = vm::GetArgInt32(args, 5) > 0, smooth = vm::GetArgInt32(args, 6) > 0;
  const int32_t xo = vm::GetArgInt32(args, 7), yo = vm::GetArgInt32(args, 8);
  // Set before the first exit, so each early return below answers an index of -1.
  SetRef(result, kRefSprite, -1);
  if (w <= 0 || h <= 0) return;
  TBitmap* image = GR_Surface_Screenshot_Part(surface, x, y, w, h);
  // No image (unknown surface, another format): no sprite either.
  if (!image) return;
  // The sprite is added only once the image is in hand. Adding it earlier would leave an empty
  // sprite in the table whenever the capture fails.
  const int32_t index = Sprite_AddNew();
  // The last argument is the opposite of removeBack, so exactly one of the two is on.
  Sprite_Data(index)->CreateFromImage(image, removeBack, smooth, xo, yo, !removeBack);
  // The captured image belongs to this function. CreateFromImage only reads from it, and it has to
  // be deleted here on the way out.
  delete image;
  SetRef(result, kRefSprite, index);
}

void F_SpriteAddFromSurface(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t index = SpriteChecked(args, 0);
  CSprite* s = Sprite_Data(index);
  if (!s) return;
  if (s->kind != 0) {
    vm::RuntimeError("sprite_add_from_surface: not supported with vector sprites");
    return;
  }
  // The new frame joins bitmaps the sprite already holds, so a sprite that holds none is refused
  // before the surface is read.
  if (s->frameBitmaps.empty()) {
    vm::RuntimeError("sprite_add_from_surface() requires the destination sprite to have been duplicated");
    return;
  }
  const int32_t surface = gfxb::GetArgSurface(args, 1);
  const int32_t x = vm::GetArgInt32(args, 2), y = vm::GetArgInt32(args, 3);
  const int32_t w = vm::GetArgInt32(args, 4), h = vm::GetArgInt32(args, 5);
  const bool removeBack = vm::GetArgInt32(args, 6) > 0, smooth = vm::GetArgInt32(args, 7) > 0;
  // A width or height of zero or less skips the capture and leaves by the same quiet exit as a
  // capture that gave no image.
  TBitmap* image = w > 0 && h > 0 ? GR_Surface_Screenshot_Part(surface, x, y, w, h) : nullptr;
  if (!image) return;
  s->AddFrameFromImage(image, removeBack, smooth, !removeBack);
  delete image;
}

void F_SpriteDuplicate(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t index = SpriteChecked(args, 0);
  const CSprite* s = Sprite_Data(index);
  if (!s) {
    SetRef(result, kRefSprite, -1);
    return;
  }
  // Vector and skeleton sprites are refused apart only so that each gets its own text. Just kind 0
  // and any kind not named here reach Sprite_Duplicate.
  if (IsVector(s)) {
    vm::RuntimeError("sprite_duplicate: not supported for vector sprites");
    return;
  }
  if (s->kind == 2) {
    vm::RuntimeError("sprite_duplicate: not supported for skeleton based sprites");
    return;
  }
  SetRef(result, kRefSprite, Sprite_Duplicate(index));
}

// The shared refusals of sprite_assign and sprite_merge; true when the pair may go on.
bool PairUsable(const char* verb, const char* missing, const CSprite* d, const CSprite* s) {
  // Tested first because the checks below read the kind through both pointers.
  if (!d || !s) {
    vm::RuntimeError("%s", missing);
    return false;
  }
  // The first match wins: vector before skeleton, and destination before source within each. A
  // skeleton destination with a vector source is therefore reported for its source.
  const char* what = nullptr;
  if (IsVector(d)) what = "not supported for vector sprites - destination sprite is a vector sprite";
  else if (IsVector(s)) what = "not supported for vector sprites - source sprite is a vector sprite";
  else if (d->kind == 2) what = "not supported for skeleton based sprites - destination sprite is a skeleton sprite";
  else if (s->kind == 2) what = "not supported for skeleton based sprites - source sprite is a skeleton sprite";
  if (what) {
    vm::RuntimeError("%s: %s", verb, what);
    return false;
  }
  return true;
}

void F_SpriteAssign(RValue&, void*, void*, int32_t, RValue* args) {
  // Argument 0 is read and reported before argument 1. A missing sprite brings two messages, one
  // from SpriteChecked and one from PairUsable.
  const int32_t dst = SpriteChecked(args, 0), src = SpriteChecked(args, 1);
  if (!PairUsable("sprite_assign", "Cannot assign to or from non-existing sprite", Sprite_Data(dst), Sprite_Data(src)))
    return;
  Sprite_Assign(dst, src);
}

void F_SpriteMerge(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t dst = SpriteChecked(args, 0), src = SpriteChecked(args, 1);
  CSprite* d = Sprite_Data(dst);
  if (!PairUsable("sprite_merge", "Cannot merge to or from non-existing sprite", d, Sprite_Data(src))) return;
  // Frames are added to the destination's own data. PairUsable does not refuse a sprite merged
  // with itself, so AddFromSprite can be handed the same sprite on both sides.
  d->AddFromSprite(Sprite_Data(src));
}

void F_SpriteSetAlphaFromSprite(RValue&, void*, void*, int32_t, RValue* args) {
  CSprite* d = Sprite_Data(SpriteChecked(args, 0));
  const CSprite* s = Sprite_Data(SpriteChecked(args, 1));
  // No message here, since SpriteChecked has already named the missing argument.
  if (!d || !s) return;
  // Both sprites must be kind 0. The one to change is tested first, so it is the one reported when
  // neither qualifies.
  if (d->kind != 0) {
    vm::RuntimeError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
    return;
  }
  if (s->kind != 0) {
    vm::RuntimeError(
        "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from is a "
        "vector sprite");
    return;
  }
  d->SetAlphaFromSprite(s);
}

// Answers 1 when the sprite was deleted, and -1 both when it did not exist and when Sprite_Delete
// reports failure. The existence test comes first, so Sprite_Delete never sees an unknown index.
void F_SpriteDelete(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t index = SpriteChecked(args, 0);
  // Pending background loads of the sprite end with their -2 event (Sprite_Delete marks them).
  SetReal(result, Sprite_Exists(index) && Sprite_Delete(index) ? 1 : -1);
}

// A row of the table below: the name as scripts write it and the function to call.
struct Named {
  const char* name;
  vm::BuiltinFn fn;
};

// The number in each row is the count of arguments its body reads, the highest index plus one:
// sprite_collision_mask reads 0 to 8 and so has 9. The bodies never look at the argument count
// themselves, so a body that reads one more argument needs its number raised here.
constexpr Named kSpriteBuiltins[] = {
    {"sprite_exists", Padded<F_SpriteExists, 1>},
    {"sprite_get_name", Padded<F_SpriteGetName, 1>},
    {"sprite_get_number", Padded<F_SpriteGet<kNumber>, 1>},
    {"sprite_get_width", Padded<F_SpriteGet<kWidth>, 1>},
    {"sprite_get_height", Padded<F_SpriteGet<kHeight>, 1>},
    {"sprite_get_xoffset", Padded<F_SpriteGet<kXOffset>, 1>},
    {"sprite_get_yoffset", Padded<F_SpriteGet<kYOffset>, 1>},
    {"sprite_get_bbox_mode", Padded<F_SpriteGet<kBBoxMode>, 1>},
    {"sprite_get_bbox_left", Padded<F_SpriteGet<kLeft>, 1>},
    {"sprite_get_bbox_right", Padded<F_SpriteGet<kRight>, 1>},
    {"sprite_get_bbox_top", Padded<F_SpriteGet<kTop>, 1>},
    {"sprite_get_bbox_bottom", Padded<F_SpriteGet<kBottom>, 1>},
    {"sprite_set_offset", Padded<F_SpriteSetOffset, 3>},
    {"sprite_set_bbox_mode", Padded<F_SpriteSetBBoxMode, 2>},
    {"sprite_set_bbox", Padded<F_SpriteSetBBox, 5>},
    {"sprite_collision_mask", Padded<F_SpriteCollisionMask, 9>},
    {"sprite_add", Padded<F_SpriteAdd, 6>},
    {"sprite_add_ext", Padded<F_SpriteAddExt, 5>},
    {"sprite_replace", Padded<F_SpriteReplace, 7>},
    {"sprite_save", Padded<F_SpriteSave, 3>},
    {"sprite_save_strip", Padded<F_SpriteSaveStrip, 2>},
    {"sprite_create_from_surface", Padded<F_SpriteCreateFromSurface, 9>},
    {"sprite_add_from_surface", Padded<F_SpriteAddFromSurface, 8>},
    {"sprite_duplicate", Padded<F_SpriteDuplicate, 1>},
    {"sprite_assign", Padded<F_SpriteAssign, 2>},
    {"sprite_merge", Padded<F_SpriteMerge, 2>},
    {"sprite_set_alpha_from_sprite", Padded<F_SpriteSetAlphaFromSprite, 2>},
    {"sprite_delete", Padded<F_SpriteDelete, 1>},
};

}  // namespace

// Gives the function for an exact, case-sensitive name, or null when the name is not one of this
// table's. The name itself must not be null, as strcmp reads it.
vm::BuiltinFn SpriteRuntimeBuiltin(const char* name) {
  for (const Named& n : kSpriteBuiltins)
    if (std::strcmp(n.name, name) == 0) return n.fn;
  return nullptr;
}

}  // namespace resource
