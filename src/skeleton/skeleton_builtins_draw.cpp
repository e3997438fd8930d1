// The draw_skeleton* built-ins and the slot blend-mode switch.
#include <string>

#include "core/log_console.h"
#include "instance/instance.h"
#include "skeleton/skeleton_builtins.h"
#include "skeleton/skeleton_internal.h"
#include "sprite/sprite.h"
#include "vm/args.h"
#include "vm/errors.h"

using namespace skeleton_detail;

namespace {

using vm::SetReal;

// The sprite argument 0 when it is a skeleton sprite; null after the invalid-reference error or
// silently for other kinds.
CSprite* SkeletonSpriteArg(RValue* args, int32_t* index) {
  *index = vm::GetArgRef(args, 0, vm::kRefSprite, false);
  if (!Sprite_Exists(*index)) {
    // Script arguments are reported counting from 1, so args[0] appears in the message as argument
    // 1.
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), 1, "sprite",
                     *index, Sprite_Count());
    return nullptr;
  }
  CSprite* s = Sprite_Data(*index);
  return s && s->kind == 2 && s->skeleton ? s : nullptr;
}

// Takes the low 32 bits of the 64-bit value as they are, so 4294967295 (0xFFFFFFFF) comes out as
// -1 with the same bits and keeps its top byte.
int32_t Colour(RValue* args, int n) { return int32_t(uint32_t(vm::GetArgInt64(args, n))); }

// Arguments 1-10 of the draw_skeleton* calls: animation, skin, frame (or time), x, y, scales,
// angle, colour, alpha. Read last to first, as the calls always have.
struct DrawArgs {
  // Owned copies, so the c_str() pointers handed to the draw stay valid for as long as the
  // DrawArgs lives.
  std::string animation, skin;
  float at, x, y, xs, ys, angle, alpha;
  int32_t colour;
};
DrawArgs ReadDrawArgs(RValue* args) {
  DrawArgs d;
  d.alpha = vm::GetArgFloat(args, 10);
  d.colour = Colour(args, 9);
  // The comma operator runs left to right, which keeps the descending order: 8, 7, 6 here and 5,
  // 4, 3 below.
  d.angle = vm::GetArgFloat(args, 8), d.ys = vm::GetArgFloat(args, 7), d.xs = vm::GetArgFloat(args, 6);
  d.y = vm::GetArgFloat(args, 5), d.x = vm::GetArgFloat(args, 4), d.at = vm::GetArgFloat(args, 3);
  d.skin = vm::GetArgString(args, 2);
  d.animation = vm::GetArgString(args, 1);
  return d;
}

}  // namespace

namespace gfxb {

void F_DrawSkeleton(RValue& result, void* self, void*, int32_t, RValue* args) {
  // Set before any check and not changed later, so the script gets -1 whether or not something was
  // drawn.
  SetReal(result, -1);
  int32_t index;
  CSprite* sprite = SkeletonSpriteArg(args, &index);
  if (!sprite) return;
  auto* o = static_cast<CScriptObject*>(self);
  CInstance* inst = nullptr;
  // The caller's own state is used just when it shows this very sprite. DrawWithState then sets
  // the animation and skin on that state, and they stay set after the draw. With a null instance
  // it poses a temporary state instead.
  if (o && o->objectKind == OBJECT_KIND_INSTANCE && static_cast<CInstance*>(o)->sprite_index == index)
    inst = static_cast<CInstance*>(o);
  const DrawArgs d = ReadDrawArgs(args);
  sprite->skeleton->DrawWithState(d.animation.c_str(), d.skin.c_str(), d.colour, inst, sprite, d.at, d.x, d.y, d.xs,
                                  d.ys, d.angle, d.alpha);
}

void F_DrawSkeletonTime(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  int32_t index;
  CSprite* sprite = SkeletonSpriteArg(args, &index);
  if (!sprite) return;
  const DrawArgs d = ReadDrawArgs(args);
  // DrawAtTime turns the time into a frame from the animation's duration and frame count: with 2
  // seconds and 60 frames, 0.5 gives floor(0.5 / 2 * 60 + 0.5) = 15.
  sprite->skeleton->DrawAtTime(d.animation.c_str(), d.skin.c_str(), d.colour, d.at, d.x, d.y, d.xs, d.ys, d.angle,
                               d.alpha);
}

void F_DrawSkeletonInstance(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  const int32_t id = vm::GetArgRef(args, 0, vm::kRefInstance, false);
  CInstance* inst = id >= 0 ? Instance_Find(id) : nullptr;
  if (!inst) {
    DebugOutputConsole()->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
    return;
  }
  CSkeletonInstance* st = inst->GetSkeletonInstance();
  if (!st) {
    DebugOutputConsole()->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
    return;
  }
  CSprite* sprite = Sprite_Data(inst->sprite_index);
  if (!sprite || sprite->kind != 2 || !sprite->skeleton) return;
  const DrawArgs d = ReadDrawArgs(args);
  // The instance is not altered: DrawInstanceCopy poses a copy of its state under the given
  // animation and skin, then puts the attachments the instance shows now back on the copy.
  sprite->skeleton->DrawInstanceCopy(st, d.animation.c_str(), d.skin.c_str(), d.colour, d.at, d.x, d.y, d.xs, d.ys,
                                     d.angle, d.alpha);
}

void F_DrawSkeletonCollision(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  int32_t index;
  CSprite* sprite = SkeletonSpriteArg(args, &index);
  if (!sprite) return;
  (void)Colour(args, 8);  // read, but the lines take the draw colour
  // There is no skin argument here, so each index is one lower than in ReadDrawArgs: the angle is
  // 7, not 8.
  const float angle = vm::GetArgFloat(args, 7), ys = vm::GetArgFloat(args, 6), xs = vm::GetArgFloat(args, 5);
  const float y = vm::GetArgFloat(args, 4), x = vm::GetArgFloat(args, 3), frame = vm::GetArgFloat(args, 2);
  const std::string animation = vm::GetArgString(args, 1);
  sprite->skeleton->DrawCollision(animation.c_str(), sprite, frame, x, y, xs, ys, angle);
}

void F_DrawEnableSkeletonBlendmodes(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  // One switch for every skeleton drawn afterwards. While it is on, DrawSkeleton saves the four
  // blend factors, sets them slot by slot and restores them at the end.
  SkeletonDraw_SetBlendModes(vm::GetArgBool(args, 0));
}

void F_DrawGetEnableSkeletonBlendmodes(RValue& result, void*, void*, int32_t, RValue*) {
  SetReal(result, SkeletonDraw_BlendModes() ? 1 : 0);
}

}  // namespace gfxb
