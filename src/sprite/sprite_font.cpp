// Sprite fonts read frames, sizes and visible extents from the real sprite table.
#include "sprite/sprite_font.h"

#include "font/font.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"

namespace {

// Gate for all hooks except Name. For page sprites only the first entry is checked, so a later
// frame may still be null and has to be checked where it is used.
const CSprite* Usable(int32_t index) {
  const CSprite* s = Sprite_Data(index);
  if (!s || s->frameCount <= 0) return nullptr;
  if (s->hasPageEntries && (s->pageEntries.empty() || !s->pageEntries[0])) return nullptr;
  return s;
}

bool Exists(int32_t sprite) { return Usable(sprite) != nullptr; }

// Skips Usable, so the name does not depend on the sprite having frames or a loaded page.
const char* Name(int32_t sprite) { return Sprite_GetName(sprite); }

int32_t FrameCount(int32_t sprite) {
  const CSprite* s = Usable(sprite);
  return s ? s->frameCount : 0;
}

void Size(int32_t sprite, int32_t* width, int32_t* height) {
  const CSprite* s = Usable(sprite);
  *width = s ? s->width : 0;
  *height = s ? s->height : 0;
}

void Origin(int32_t sprite, int32_t* xorigin, int32_t* yorigin) {
  const CSprite* s = Usable(sprite);
  *xorigin = s ? s->xorigin : 0;
  *yorigin = s ? s->yorigin : 0;
}

// The visible columns of a frame: its trimmed part on the page, else the whole width.
void FrameBounds(int32_t sprite, int32_t frame, float* left, float* right) {
  // For an unusable sprite the outputs are left untouched, unlike Size and Origin, which write
  // zeros.
  const CSprite* s = Usable(sprite);
  if (!s) return;
  *left = 0;
  *right = float(s->width);
  // A frame without a page entry keeps the full width set above.
  if (!s->hasPageEntries || frame < 0 || size_t(frame) >= s->pageEntries.size()) return;
  // An entry with offsetX 3 and cropWidth 10 gives columns 3 to 13, the right bound being one past
  // the last.
  const TexturePageEntry* e = s->pageEntries[size_t(frame)];
  if (!e) return;
  *left = float(e->offsetX);
  *right = float(e->offsetX + e->cropWidth);
}

void Draw(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale, float angle,
          uint32_t colour, float alpha) {
  // Places the sprite's origin at x, y, with the angle in degrees. Nine-slice sprites are drawn
  // through their slices.
  if (const CSprite* s = Usable(sprite)) s->Draw(int32_t(colour), frame, x, y, xscale, yscale, angle, alpha);
}

void DrawGeneral(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale, float angle,
                 uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  const CSprite* s = Usable(sprite);
  if (!s) return;
  // Passes the whole frame as the part, so x, y is its top left corner rather than its origin. A
  // nine-slice sprite raises a runtime error on this path, though Draw accepts it.
  s->DrawGeneral(int32_t(c1), int32_t(c2), int32_t(c3), int32_t(c4), frame, 0, 0, float(s->width),
                 float(s->height), x, y, xscale, yscale, angle, alpha);
}

}  // namespace

// Hands the font code its whole set of sprite callbacks at once, so a new hook has to be assigned
// here before the final call.
void SpriteFont_Install() {
  FontSpriteHooks hooks;
  hooks.exists = &Exists;
  hooks.name = &Name;
  hooks.frameCount = &FrameCount;
  hooks.size = &Size;
  hooks.origin = &Origin;
  hooks.frameBounds = &FrameBounds;
  hooks.draw = &Draw;
  hooks.drawGeneral = &DrawGeneral;
  Font_SetSpriteHooks(hooks);
}
