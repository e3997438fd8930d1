// The skin, attachment, slot, bone and bounds built-ins of the calling instance's skeleton.
#include <cmath>
#include <string>
#include <vector>

#include "core/image_index.h"
#include "core/log_console.h"
#include "ds/ds.h"
#include "instance/instance.h"
#include "skeleton/skeleton_builtins.h"
#include "skeleton/skeleton_internal.h"
#include "sprite/sprite.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"

using namespace skeleton_detail;

namespace {

using vm::SetReal;

// Frees the old value before overwriting it, so a string or array that the result held is
// released.
void Undefined(RValue& r) {
  RValue_Free(&r);
  RValue_SetUndefined(&r);
}
// Null text becomes an empty string. The text must not belong to r itself, because r is freed
// before the text is read.
void String(RValue& r, const char* text) {
  RValue_Free(&r);
  SetValueString(&r, text ? text : "");
}

// An array result of numbers, with an optional text at `textAt`.
void MixedArray(RValue& r, const std::vector<double>& numbers, int32_t textAt = -1, const char* text = nullptr) {
  RValue_Free(&r);
  RValue_SetUndefined(&r);
  vm::Array_MakeEmpty(&r);
  const int32_t n = int32_t(numbers.size());
  // Counts down, so the first write goes to the highest index and the array has its full length
  // from the start. With no numbers the loop is skipped and the array stays empty.
  for (int32_t i = n; i-- > 0;) {
    RValue v;
    // The text takes the place of the number at this index, so `numbers` must still hold an entry
    // there, whose value is ignored.
    if (i == textAt) {
      InitValueString(&v, text ? text : "");
    } else {
      RValue_SetReal(&v, numbers[size_t(i)]);
    }
    vm::Array_SetElement(&r, &v, nullptr, i);
    RValue_Free(&v);
  }
}

// Gives both the calling instance and its skeleton state. The instance is stored even when the
// state is null, so callers test the returned pointer; once that is non-null, *inst is non-null
// too.
CSkeletonInstance* StateOf(void* self, CInstance** inst) {
  *inst = Self(self);
  return *inst ? (*inst)->GetSkeletonInstance() : nullptr;
}

// A sprite argument: the sprite, or null after the invalid-reference error.
const CSprite* SpriteArg(RValue* args, int n) {
  const int32_t index = vm::GetArgRef(args, n, vm::kRefSprite, false);
  if (!Sprite_Exists(index)) {
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), n + 1,
                     "sprite", index, Sprite_Count());
    return nullptr;
  }
  // The sprite's kind is not tested here. AttachmentCreate, which needs a bitmap, does that
  // itself.
  return Sprite_Data(index);
}

// Empties a slot the way the runtime's slot does.
void EmptySlot(CSkeletonInstance* st, const char* slotName) {
  // Both messages below print an empty attachment name, because emptying a slot is treated as
  // setting no attachment.
  if (!st->skeleton) {
    Print("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n", "",
          slotName ? slotName : "");
    return;
  }
  if (!st->skeleton->skin) {
    Print("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n", "",
          slotName ? slotName : "");
    return;
  }
  skel::Slot* slot = slotName ? st->skeleton->FindSlot(slotName) : nullptr;
  // A slot that is already empty is left alone, so its attachment time keeps its earlier value.
  if (!slot || !slot->attachment) return;
  slot->attachment = nullptr;
  // The deform values were made for the attachment being removed, so they go with it, and the time
  // of the change is stamped from the skeleton's own clock.
  slot->deform.clear();
  slot->attachmentTime = st->skeleton->time;
}

// Shared body of the four create and replace built-ins. `colour` says whether arguments 8 and 9
// exist and may be read; `replace` is passed on to AddAttachmentFromSprite. The result is -1 until
// that call succeeds, then 1.
void AttachmentCreate(RValue& result, void* self, RValue* args, bool colour, bool replace) {
  SetReal(result, -1);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  const CSprite* sprite = SpriteArg(args, 1);
  const int32_t subimage = vm::GetArgInt32(args, 2);
  if (!sprite || subimage < 0) return;
  if (sprite->kind != 0) {
    Print("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
          sprite->name ? sprite->name : "");
    return;
  }
  const float x = vm::GetArgFloat(args, 3), y = vm::GetArgFloat(args, 4);
  const float xs = vm::GetArgFloat(args, 5), ys = vm::GetArgFloat(args, 6), rot = vm::GetArgFloat(args, 7);
  // Defaults for the forms without a colour: -1 has every bit set, so each colour channel is 255,
  // and alpha is 1.
  int32_t c = -1;
  float alpha = 1;
  if (colour) {
    c = int32_t(uint32_t(vm::GetArgInt64(args, 8)));
    alpha = vm::GetArgFloat(args, 9);
  }
  const char* name = vm::GetArgString(args, 0);
  if (st->AddAttachmentFromSprite(name, sprite, subimage, c, replace, x, y, xs, ys, rot, alpha)) SetReal(result, 1);
}

enum class BoneOp { DataGet, DataSet, StateGet, StateSet };

// Shared body of the four bone built-ins, which differ in direction (map to bone or bone to map)
// and in the values exchanged. The result is -1 when the caller has no skeleton state, 0 when the
// operation fails and 1 when it succeeds.
void Bone(RValue& result, void* self, RValue* args, BoneOp op) {
  SetReal(result, -1);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  const int32_t map = vm::GetArgInt32(args, 1);
  const char* bone = vm::GetArgString(args, 0);
  bool ok = false;
  // A state without a loaded skeleton skips the switch and ends as 0, not -1.
  if (st->skeleton) {
    switch (op) {
      case BoneOp::DataGet: ok = st->GetBoneData(bone, map); break;
      case BoneOp::DataSet: ok = st->SetBoneData(bone, map); break;
      // The state operations also take the instance, while the data operations above need just the
      // bone name and the map.
      case BoneOp::StateGet: ok = st->GetBoneState(inst, bone, map); break;
      case BoneOp::StateSet: ok = st->SetBoneState(inst, bone, map); break;
    }
  }
  SetReal(result, ok ? 1 : 0);
}

}  // namespace

namespace gfxb {

// --- skins ----------------------------------------------------------------------------------------------

void F_SkeletonSkinSet(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  const RValue* v = &args[0];
  // A skin object, such as one made by F_SkeletonSkinCreate, is recognised by its object kind,
  // which is what makes the cast below valid. This path leaves the result at -1; the path by name
  // returns 1.
  if (RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->objectKind == OBJECT_KIND_SKELETON_SKIN) {
    st->SetCustomSkin(static_cast<CSkeletonSkin*>(v->obj));
    return;
  }
  st->SetSkin(vm::GetArgString(args, 0));
  SetReal(result, 1);
}

void F_SkeletonSkinGet(RValue& result, void* self, void*, int32_t, RValue*) {
  // Set first, so each early return below still hands the script a string.
  String(result, "");
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st || !st->skeleton || !st->skeleton->skin) return;
  String(result, st->skeleton->skin->name.c_str());
}

void F_SkeletonSkinCreate(RValue& result, void* self, void*, int32_t, RValue* args) {
  Undefined(result);
  CInstance* inst = Self(self);
  if (!inst) return;
  const std::string name = vm::GetArgString(args, 0);
  const RValue* list = &args[1];
  if (RValue_GetKind(list) != VALUE_ARRAY) {
    vm::RuntimeError("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array", vm::KindName(list));
    return;
  }
  std::vector<std::string> names;
  const RefArray* arr = list->arr;
  // An array value without storage counts as empty, and the skin is then created from an empty
  // list of names.
  const int32_t n = arr ? arr->length : 0;
  for (int32_t i = 0; i < n; ++i) {
    const RValue* e = &arr->items[i];
    if (RValue_GetKind(e) == VALUE_STRING) {
      names.emplace_back(e->str && e->str->text ? e->str->text : "");
    } else {
      // An element of another kind is reported by its index, counted from 0, and adds no name to
      // the list.
      vm::RuntimeError("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i,
                       vm::KindName(e));
    }
  }
  // Looked up after the arguments are checked, so a wrong argument is reported even when the
  // instance has no skeleton.
  CSkeletonInstance* st = inst->GetSkeletonInstance();
  if (!st) return;
  CSkeletonSkin* skin = CSkeletonSkin_Create(st, name.c_str(), names);
  // The result is made into an object value by hand: the old value is released first, then the
  // pointer, flags and kind are written together.
  RValue_Free(&result);
  result.obj = skin;
  result.flags = 0;
  result.kind = VALUE_OBJECT;
}

// --- attachments ------------------------------------------------------------------------------------------

void F_SkeletonAttachmentGet(RValue& result, void* self, void*, int32_t, RValue* args) {
  String(result, "");
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  // A null from GetAttachment reaches the script as an empty string, through String.
  String(result, st->GetAttachment(vm::GetArgString(args, 0)));
}

// The second argument chooses the action: a string names an attachment, the number -1 empties the
// slot, and everything else is read as a sprite, including other plain numbers.
void F_SkeletonAttachmentSet(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  // An owned copy, since the slot name is still needed after argument 1 has been read.
  const std::string slot = vm::GetArgString(args, 0);
  const uint32_t kind = RValue_GetKind(&args[1]);
  if (kind == VALUE_STRING) {
    st->SetAttachment(slot.c_str(), vm::GetArgString(args, 1), false);
  } else if ((kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64) && vm::GetArgInt64(args, 1) == -1) {
    EmptySlot(st, slot.c_str());
  } else {
    const CSprite* sprite = SpriteArg(args, 1);
    if (!sprite) return;
    const char* name = sprite->name ? sprite->name : "";
    // The attachment is named after the sprite and looked up first, so a second call with the same
    // sprite finds the one added earlier. A new one uses subimage 0, the sprite's origin, scale 1,
    // no rotation and full alpha.
    if (!st->FindAttachment(slot.c_str(), name, false))
      st->AddAttachmentFromSprite(name, sprite, 0, -1, false, float(sprite->xorigin), float(sprite->yorigin), 1, 1,
                                  0, 1);
    st->SetAttachment(slot.c_str(), name, false);
  }
  // Reached by all three forms. It shows that the arguments were accepted; what SetAttachment or
  // EmptySlot did is not consulted.
  SetReal(result, 1);
}

void F_SkeletonAttachmentCreate(RValue& result, void* self, void*, int32_t, RValue* args) {
  AttachmentCreate(result, self, args, false, false);
}
void F_SkeletonAttachmentCreateColour(RValue& result, void* self, void*, int32_t, RValue* args) {
  AttachmentCreate(result, self, args, true, false);
}
void F_SkeletonAttachmentReplace(RValue& result, void* self, void*, int32_t, RValue* args) {
  AttachmentCreate(result, self, args, false, true);
}
void F_SkeletonAttachmentReplaceColour(RValue& result, void* self, void*, int32_t, RValue* args) {
  AttachmentCreate(result, self, args, true, true);
}

void F_SkeletonAttachmentDestroy(RValue& result, void* self, void*, int32_t, RValue* args) {
  Undefined(result);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  const char* name = vm::GetArgString(args, 0);
  // An unknown name gives a console message, not a script error, and the result is undefined
  // either way.
  if (!st->RemoveCustomAttachment(name))
    DebugOutputConsole()->Output("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n",
                                 name);
}

void F_SkeletonAttachmentExists(RValue& result, void* self, void*, int32_t, RValue* args) {
  Undefined(result);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  // The result is a bool once a skeleton state exists. Without one it stays undefined, so a script
  // can tell "no skeleton" from "no such attachment".
  RValue_Free(&result);
  RValue_SetBool(&result, st->HasCustomAttachment(vm::GetArgString(args, 0)));
}

// --- slots ---------------------------------------------------------------------------------------------------

void F_SkeletonSlotDataInstance(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  if (!self) return;
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  CDS_List* list = DS_ListPool().Get(vm::GetArgInt32(args, 0));
  if (!list) {
    vm::RuntimeError("Data structure with index does not exist.");
    return;
  }
  // The slots go into the caller's own list; the 1 below just reports that the call was carried
  // out.
  st->GetSlotList(list);
  SetReal(result, 1);
}

void F_SkeletonSlotColourSet(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  // Copied because the name is used for two calls, with further arguments read in between.
  const std::string slot = vm::GetArgString(args, 0);
  st->SetSlotColour(slot.c_str(), int32_t(uint32_t(vm::GetArgInt64(args, 1))));
  st->SetSlotAlpha(slot.c_str(), vm::GetArgFloat(args, 2));
  SetReal(result, 1);
}

void F_SkeletonSlotColourGet(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  SetReal(result, double(st->GetSlotColour(vm::GetArgString(args, 0))));
}

void F_SkeletonSlotAlphaGet(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  SetReal(result, double(st->GetSlotAlpha(vm::GetArgString(args, 0))));
}

void F_SkeletonFindSlot(RValue& result, void* self, void*, int32_t, RValue* args) {
  // The result carries nothing: the list is the answer.
  MixedArray(result, {});
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  CDS_List* list = DS_ListPool().Get(vm::GetArgInt32(args, 2));
  if (!list) {
    vm::RuntimeError("Data structure with index does not exist.");
    return;
  }
  const CSprite* sprite = Sprite_Data(inst->sprite_index);
  if (!sprite || sprite->kind != 2 || !sprite->skeleton) return;
  const float py = vm::GetArgFloat(args, 1), px = vm::GetArgFloat(args, 0);
  // The frame count of track 0, the range that the image index must fit.
  const float n = st->GetTrackFrameCount(sprite, 0);
  float frame = inst->GetImageIndex();
  // With 10 frames, an image index of 4 passes unchanged, while 12 or -1 is wrapped. A count of 0
  // or less skips the wrap, as there is no range to wrap into.
  if (n > 0 && (frame < 0 || frame >= n)) frame = WrapImageIndex(frame, n);
  // The pose uses the instance's own position, scale and angle, so the point is tested against the
  // skeleton where the instance stands.
  sprite->skeleton->FindSlotsAtPoint(inst, list, frame, inst->x, inst->y, inst->image_xscale, inst->image_yscale,
                                     inst->image_angle, px, py);
}

// --- bones and bounds -----------------------------------------------------------------------------------------

void F_SkeletonBoneDataGet(RValue& result, void* self, void*, int32_t, RValue* args) {
  Bone(result, self, args, BoneOp::DataGet);
}
void F_SkeletonBoneDataSet(RValue& result, void* self, void*, int32_t, RValue* args) {
  Bone(result, self, args, BoneOp::DataSet);
}
void F_SkeletonBoneStateGet(RValue& result, void* self, void*, int32_t, RValue* args) {
  Bone(result, self, args, BoneOp::StateGet);
}
void F_SkeletonBoneStateSet(RValue& result, void* self, void*, int32_t, RValue* args) {
  Bone(result, self, args, BoneOp::StateSet);
}

void F_SkeletonGetMinMax(RValue& result, void* self, void*, int32_t, RValue*) {
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  float box[4] = {0, 0, 0, 0};
  // A failed GetMinMax may have written some of the values, so all four are cleared again. Without
  // a state they are still the zeros from above, and the script gets four numbers in each case.
  if (st && !st->GetMinMax(&box[0], &box[1], &box[2], &box[3])) box[0] = box[1] = box[2] = box[3] = 0;
  MixedArray(result, {box[0], box[1], box[2], box[3]});
}

void F_SkeletonGetNumBounds(RValue& result, void* self, void*, int32_t, RValue*) {
  SetReal(result, 0);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  // Without a skeleton the count stays 0, so a loop over the bounds simply does not run.
  if (st) SetReal(result, st->GetNumBounds());
}

void F_SkeletonGetBounds(RValue& result, void* self, void*, int32_t, RValue* args) {
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  // -1 stands for "no state", so the index test below also keeps a null st from being used.
  const int32_t index = st ? vm::GetArgInt32(args, 0) : -1;
  const char* name = nullptr;
  int32_t count = 0;
  std::vector<float> points;
  if (index >= 0 && st->GetBounds(index, &name, &count, &points)) {
    // Layout: the point count, the name, then x and y of each point. A box of 4 points needs 4 * 2
    // + 2 = 10 entries.
    std::vector<double> values(size_t(count) * 2 + 2, 0.0);
    values[0] = count;
    // Coordinate i goes to entry i + 2, so the first x is at 2 and the first y at 3. The loop also
    // stops at the end of `points`, and entries it does not reach stay 0. Entry 1 is a placeholder
    // that MixedArray replaces with the name.
    for (size_t i = 0; i < size_t(count) * 2 && i < points.size(); ++i) values[i + 2] = points[i];
    MixedArray(result, values, 1, name);
    return;
  }
  // No state, a negative index or a failed lookup gives the same layout with a count of 0 and an
  // empty name, so scripts can read entry 0 without checking the length.
  MixedArray(result, {0, 0}, 1, "");
}

void F_SkeletonCollisionDrawSet(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  // CSkeletonSprite::Draw reads this flag after drawing an instance's own skeleton and then adds
  // the outlines of its bounds. DrawWithState does not look at it.
  st->drawCollision = vm::GetArgBool(args, 0);
  SetReal(result, 1);
}

}  // namespace gfxb
