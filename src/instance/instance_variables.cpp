// The getters and setters of the instance built-in variables: fields of the instance, with the
// side effects a write has (box marked dirty, speeds recomputed, depth re-sort queued). A write of
// the value already stored is no write: nothing is marked and nothing recomputed.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "instance/collision_sprite.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/variables_internal.h"
#include "instance/world.h"
#include "vm/args.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/errors.h"

using namespace instvar;
using vm::BuiltinVar_Float;

namespace {

using Fn = vm::BuiltinVarFn;

// Changes the one bit and nothing else; a flag with side effects, such as kInstSolid, needs its
// own setter.
void SetFlag(CInstance* i, uint32_t bit, bool on) { i->iflags = on ? (i->iflags | bit) : (i->iflags & ~bit); }
// Scripts see the number 1 or 0, whichever position the bit has in iflags.
bool Flag(RValue* cell, const CInstance* i, uint32_t bit) { return Real(cell, (i->iflags & bit) ? 1 : 0); }

// ---- position and motion

// A skeletal sprite's state is made here when missing; its pose follows every write, so an
// instance with one is re-marked even when the position did not change.
bool SetXY(CInstance* i, float nx, float ny) {
  if (i->GetSkeletonInstance() == nullptr) {
    i->SetPosition(nx, ny);
    return true;
  }
  i->x = nx;
  i->y = ny;
  // The box is not computed here: the flag makes the next bbox read or state save do it, so
  // several moves in a row cost one recompute.
  i->iflags |= kInstBBoxDirty;
  i->MarkCollisionDirty();
  return true;
}
bool GV_x(CInstance* i, int32_t, RValue* c) { return Real(c, i->x); }
// Passes the current y along, so that a write to x alone still goes through the one routine that
// handles both coordinates.
bool SV_x(CInstance* i, int32_t, RValue* c) { return SetXY(i, BuiltinVar_Float(c), i->y); }
bool GV_y(CInstance* i, int32_t, RValue* c) { return Real(c, i->y); }
bool SV_y(CInstance* i, int32_t, RValue* c) { return SetXY(i, i->x, BuiltinVar_Float(c)); }

// For fields whose write needs no follow-up. Each name used with it is also listed in kFields with
// plain set to true; a variable that gains a side effect must leave both places.
#define PLAIN_FLOAT(name)                                                           \
  bool GV_##name(CInstance* i, int32_t, RValue* c) { return Real(c, i->name); }     \
  bool SV_##name(CInstance* i, int32_t, RValue* c) {                                \
    i->name = BuiltinVar_Float(c);                                                  \
    return true;                                                                    \
  }
PLAIN_FLOAT(xprevious)
PLAIN_FLOAT(yprevious)
PLAIN_FLOAT(xstart)
PLAIN_FLOAT(ystart)
PLAIN_FLOAT(friction)
PLAIN_FLOAT(gravity)
PLAIN_FLOAT(gravity_direction)
PLAIN_FLOAT(image_speed)
#undef PLAIN_FLOAT

bool GV_hspeed(CInstance* i, int32_t, RValue* c) { return Real(c, i->hspeed); }
// Motion is held twice, as hspeed and vspeed and as direction and speed. A write to either
// component stores it first and then recomputes the other pair, because ComputeDirectionAndSpeed
// takes no arguments and works on the instance itself.
bool SV_hspeed(CInstance* i, int32_t, RValue* c) {
  const float v = BuiltinVar_Float(c);
  if (v != i->hspeed) {
    i->hspeed = v;
    i->ComputeDirectionAndSpeed();
  }
  return true;
}
bool GV_vspeed(CInstance* i, int32_t, RValue* c) { return Real(c, i->vspeed); }
bool SV_vspeed(CInstance* i, int32_t, RValue* c) {
  const float v = BuiltinVar_Float(c);
  if (v != i->vspeed) {
    i->vspeed = v;
    i->ComputeDirectionAndSpeed();
  }
  return true;
}
bool GV_direction(CInstance* i, int32_t, RValue* c) { return Real(c, i->direction); }
bool SV_direction(CInstance* i, int32_t, RValue* c) {
  i->SetDirection(BuiltinVar_Float(c));
  return true;
}
bool GV_speed(CInstance* i, int32_t, RValue* c) { return Real(c, i->speed); }
// The opposite way round from hspeed and vspeed: here the components are recomputed from speed, so
// that both forms of the motion keep agreeing.
bool SV_speed(CInstance* i, int32_t, RValue* c) {
  const float v = BuiltinVar_Float(c);
  if (v != i->speed) {
    i->speed = v;
    i->ComputeHVSpeed();
  }
  return true;
}

// ---- identity and flags

bool GV_in_collision_tree(CInstance* i, int32_t, RValue* c) { return Flag(c, i, kInstInCollisionTree); }
bool GV_object_index(CInstance* i, int32_t, RValue* c) { return Ref(c, kRefObject, i->object_index); }
bool GV_id(CInstance* i, int32_t, RValue* c) {
  // An instance whose class name is "Object" answers the plain number -1 instead of an instance
  // reference. The null test must come first, since strcmp cannot take a null className.
  if (i->className && std::strcmp(i->className, "Object") == 0) return Real(c, -1);
  return Ref(c, vm::kRefInstance, i->id);
}

// The alarm an access means: 0..11 as given; any other index, none included, means alarm 0.
int32_t AlarmIndex(int32_t index) { return uint32_t(index) < 12 ? index : 0; }
// Both alarm[12] and alarm[-1] read alarm 0: as an unsigned number -1 becomes 4294967295, so one
// comparison catches both ends of the range.
bool GV_alarm(CInstance* i, int32_t index, RValue* c) { return Real(c, i->Alarm(AlarmIndex(index))); }
bool SV_alarm(CInstance* i, int32_t index, RValue* c) {
  i->SetAlarm(AlarmIndex(index), vm::BuiltinVar_TruncInt(c));
  return true;
}

bool GV_solid(CInstance* i, int32_t, RValue* c) { return Flag(c, i, kInstSolid); }
// The two directions differ. Turning solid on marks the box and the collision state dirty, even if
// the instance was solid already; turning it off may take the instance out of the collision tree
// at once.
bool SV_solid(CInstance* i, int32_t, RValue* c) {
  if (vm::BuiltinVar_IntOfFloat(c) != 0) {
    i->iflags |= kInstSolid | kInstBBoxDirty;
    i->MarkCollisionDirty();
  } else {
    i->iflags &= ~kInstSolid;
    // An instance that is no longer solid stays in the tree while its object has collision events
    // or has been queried for collisions. Without an object there is neither reason to stay, so it
    // is removed.
    if (!i->object || !(i->object->flags & (kObjHasCollisionEvents | kObjCollisionQueried))) i->RemoveFromCollisionTree();
  }
  return true;
}
bool GV_visible(CInstance* i, int32_t, RValue* c) { return Flag(c, i, kInstVisible); }
bool SV_visible(CInstance* i, int32_t, RValue* c) {
  SetFlag(i, kInstVisible, vm::BuiltinVar_IntOfFloat(c) != 0);
  return true;
}
bool GV_persistent(CInstance* i, int32_t, RValue* c) { return Flag(c, i, kInstPersistent); }
bool SV_persistent(CInstance* i, int32_t, RValue* c) {
  SetFlag(i, kInstPersistent, vm::BuiltinVar_IntOfFloat(c) != 0);
  return true;
}
bool GV_managed(CInstance* i, int32_t, RValue* c) { return Flag(c, i, kInstManaged); }

bool GV_depth(CInstance* i, int32_t, RValue* c) { return Real(c, i->depth); }
// The new depth reads back immediately, while the re-sort waits in the queue. The early return
// keeps a script that writes the same depth every step from queueing the instance each time.
bool SV_depth(CInstance* i, int32_t, RValue* c) {
  const float v = BuiltinVar_Float(c);
  if (v == i->depth) return true;
  i->depth = v;
  Instance_AddDepthChanged(i);
  return true;
}

// A read can change the instance: a dirty box is recomputed first, so a script that moves an
// instance and then reads an edge gets the edge at the new position. For that reason these four
// are missing from kFields, where a direct load would return the old box.
#define BBOX(name)                                                        \
  bool GV_##name(CInstance* i, int32_t, RValue* c) {                      \
    if (i->iflags & kInstBBoxDirty) i->ComputeBoundingBox(1);             \
    return Real(c, i->name);                                              \
  }
BBOX(bbox_left)
BBOX(bbox_right)
BBOX(bbox_top)
BBOX(bbox_bottom)
#undef BBOX

// ---- sprite and image

// The sprite as the collision code sees it (the sprite table's own view once it is installed).
const CollisionSprite* SpriteOf(const CInstance* i) { return CollisionSprite_Get(i->sprite_index); }

bool GV_sprite_index(CInstance* i, int32_t, RValue* c) { return Ref(c, vm::kRefSprite, i->sprite_index); }
bool SV_sprite_index(CInstance* i, int32_t, RValue* c) {
  i->SetSpriteIndex(vm::BuiltinVar_Ref(c, vm::kRefSprite));
  return true;
}
bool GV_image_index(CInstance* i, int32_t, RValue* c) { return Real(c, i->GetImageIndex()); }
// Choosing a frame by hand also clears image_wrap, as image_single does below.
bool SV_image_index(CInstance* i, int32_t, RValue* c) {
  i->SetImageIndex(BuiltinVar_Float(c));
  i->image_wrap = 0;
  return true;
}
// Answers -1 while the image animates, that is while image_speed is not 0, and the current frame
// otherwise.
bool GV_image_single(CInstance* i, int32_t, RValue* c) {
  return Real(c, i->image_speed != 0 ? -1.0 : double(i->GetImageIndex()));
}
// One value sets both frame and speed. Writing 3 stores image_index 3 and image_speed 0, which
// holds the frame; writing -1 sets image_speed to 1 and leaves the frame where it is, and the
// getter then answers -1.
bool SV_image_single(CInstance* i, int32_t, RValue* c) {
  const double v = vm::BuiltinVar_Number(c);
  if (v < 0) {
    i->image_speed = 1;
    return true;
  }
  i->image_index = float(v);
  i->image_wrap = 0;
  i->image_speed = 0;
  return true;
}
bool GV_image_number(CInstance* i, int32_t, RValue* c) { return Real(c, i->GetImageNumber()); }
// The scaled width, neither rounded nor made positive: a sprite 32 wide at image_xscale -2 reads
// -64. Without a sprite the answer is 0. Height and the two offsets follow the same rule.
bool GV_sprite_width(CInstance* i, int32_t, RValue* c) {
  const CollisionSprite* s = SpriteOf(i);
  return Real(c, s ? float(s->width) * i->image_xscale : 0);
}
bool GV_sprite_height(CInstance* i, int32_t, RValue* c) {
  const CollisionSprite* s = SpriteOf(i);
  return Real(c, s ? float(s->height) * i->image_yscale : 0);
}
// The sprite's origin scaled like its width, so a mirrored instance reads an offset with the
// opposite sign.
bool GV_sprite_xoffset(CInstance* i, int32_t, RValue* c) {
  const CollisionSprite* s = SpriteOf(i);
  return Real(c, s ? float(s->xorigin) * i->image_xscale : 0);
}
bool GV_sprite_yoffset(CInstance* i, int32_t, RValue* c) {
  const CollisionSprite* s = SpriteOf(i);
  return Real(c, s ? float(s->yorigin) * i->image_yscale : 0);
}

bool GV_image_xscale(CInstance* i, int32_t, RValue* c) { return Real(c, i->image_xscale); }
bool SV_image_xscale(CInstance* i, int32_t, RValue* c) {
  i->SetImageXScale(BuiltinVar_Float(c));
  return true;
}
bool GV_image_yscale(CInstance* i, int32_t, RValue* c) { return Real(c, i->image_yscale); }
bool SV_image_yscale(CInstance* i, int32_t, RValue* c) {
  i->SetImageYScale(BuiltinVar_Float(c));
  return true;
}
bool GV_image_angle(CInstance* i, int32_t, RValue* c) { return Real(c, i->image_angle); }
bool SV_image_angle(CInstance* i, int32_t, RValue* c) {
  i->SetImageAngle(BuiltinVar_Float(c));
  return true;
}
bool GV_image_alpha(CInstance* i, int32_t, RValue* c) { return Real(c, i->image_alpha); }
// Alpha does not affect the box, so no collision marking is needed, but the plain transform has to
// be updated. The value is not clamped here. image_blend works the same way.
bool SV_image_alpha(CInstance* i, int32_t, RValue* c) {
  i->image_alpha = BuiltinVar_Float(c);
  i->UpdatePlainTransform();
  return true;
}
// A double holds every 32-bit colour value exactly, so the number read is the number stored.
bool GV_image_blend(CInstance* i, int32_t, RValue* c) { return Real(c, double(i->image_blend)); }
bool SV_image_blend(CInstance* i, int32_t, RValue* c) {
  i->image_blend = vm::GetArgUInt32(c, 0);
  i->UpdatePlainTransform();
  return true;
}
bool GV_mask_index(CInstance* i, int32_t, RValue* c) { return Ref(c, vm::kRefSprite, i->mask_index); }
// Another mask can mean another box, so a change marks the box dirty and reports the instance to
// the collision code; writing the same mask returns before either.
bool SV_mask_index(CInstance* i, int32_t, RValue* c) {
  const int32_t v = vm::BuiltinVar_Ref(c, vm::kRefSprite);
  if (v == i->mask_index) return true;
  i->mask_index = v;
  i->iflags |= kInstBBoxDirty;
  i->MarkCollisionDirty();
  return true;
}

// ---- path and time line: defaults read while the instance has no record

bool GV_path_index(CInstance* i, int32_t, RValue* c) {
  // -1 stands for no path. The variable is read-only in kEntries, so scripts cannot change the
  // path by assigning to it.
  return Ref(c, kRefPath, i->path_timeline ? i->path_timeline->pathIndex : -1);
}
// Reading never creates a record. The defaults are not all 0: path_scale reads 1, and the three
// timeline values read -1. Both arms are cast to double so that integer and float fields can share
// the macro.
#define PT_GET(name, field, dflt)                                                        \
  bool GV_##name(CInstance* i, int32_t, RValue* c) {                                     \
    return Real(c, i->path_timeline ? double(i->path_timeline->field) : double(dflt));   \
  }
PT_GET(path_position, pathPosition, 0)
PT_GET(path_positionprevious, pathPositionPrevious, 0)
PT_GET(path_speed, pathSpeed, 0)
PT_GET(path_scale, pathScale, 1)
PT_GET(path_orientation, pathOrientation, 0)
PT_GET(path_endaction, pathEndAction, 0)
PT_GET(timeline_index, timelineIndex, -1)
PT_GET(timeline_position, timelinePosition, -1)
PT_GET(timeline_speed, timelineSpeed, -1)
#undef PT_GET

#define PT_SET_FLOAT(name, setter)                                                       \
  bool SV_##name(CInstance* i, int32_t, RValue* c) {                                     \
    i->setter(BuiltinVar_Float(c));                                                      \
    return true;                                                                         \
  }
#define PT_SET_INT(name, setter)                                                         \
  bool SV_##name(CInstance* i, int32_t, RValue* c) {                                     \
    i->setter(vm::BuiltinVar_IntOfFloat(c));                                             \
    return true;                                                                         \
  }
PT_SET_FLOAT(path_position, SetPathPosition)
PT_SET_FLOAT(path_positionprevious, SetPathPositionPrevious)
PT_SET_FLOAT(path_speed, SetPathSpeed)
PT_SET_FLOAT(path_scale, SetPathScale)
PT_SET_FLOAT(path_orientation, SetPathOrientation)
PT_SET_INT(path_endaction, SetPathEndAction)
PT_SET_INT(timeline_index, SetTimelineIndex)
PT_SET_FLOAT(timeline_position, SetTimelinePosition)
PT_SET_FLOAT(timeline_speed, SetTimelineSpeed)
#undef PT_SET_FLOAT
#undef PT_SET_INT

bool GV_timeline_running(CInstance* i, int32_t, RValue* c) { return Flag(c, i, kInstTimelineRunning); }
// The running and loop switches are bits of iflags, not part of the path record, so setting them
// works without a record and they are saved with the flags word.
bool SV_timeline_running(CInstance* i, int32_t, RValue* c) {
  SetFlag(i, kInstTimelineRunning, vm::BuiltinVar_Flag(c) != 0);
  return true;
}
bool GV_timeline_loop(CInstance* i, int32_t, RValue* c) { return Flag(c, i, kInstTimelineLoop); }
bool SV_timeline_loop(CInstance* i, int32_t, RValue* c) {
  SetFlag(i, kInstTimelineLoop, vm::BuiltinVar_Flag(c) != 0);
  return true;
}

// ---- layers and sequences

// Reads answer the layers a game named: a dynamic layer, made for a depth, reads as no layer.
bool GV_layer(CInstance* i, int32_t, RValue* c) {
  bool dynamic = false;
  // The flag is tested first, so layer_id is not looked up for an instance that is on no layer. A
  // kind of 0 means the layer was not found, which reads as -1 too.
  const bool found = (i->iflags & kInstOnLayer) && Lifecycle_LayerKind(Room_Current(), i->layer_id, &dynamic) != 0;
  return Ref(c, kRefLayer, found && !dynamic ? i->layer_id : -1);
}
// Unlike depth, the move is immediate.
bool SV_layer(CInstance* i, int32_t, RValue* c) {
  Lifecycle_MoveInstanceToLayer(Room_Current(), i, vm::BuiltinVar_Ref(c, kRefLayer));
  return true;
}
bool GV_on_ui_layer(CInstance* i, int32_t, RValue* c) {
  bool dynamic = false;
  // An instance on no layer gets kind 0, the same as a layer that is not found, and so reads 0.
  // Unlike the layer getter, this one ignores whether the layer is dynamic.
  const int32_t kind = (i->iflags & kInstOnLayer) ? Lifecycle_LayerKind(Room_Current(), i->layer_id, &dynamic) : 0;
  return Real(c, kind == 2 || kind == 4 ? 1 : 0);
}
bool GV_in_sequence(CInstance* i, int32_t, RValue* c) { return Flag(c, i, kInstInSequence); }
bool GV_sequence_instance(CInstance* i, int32_t, RValue* c) {
  if (!i->SequenceInstance()) return Undefined(c);
  // The cell's old value has to be released before obj and kind are overwritten, because
  // afterwards there is no record of what it held.
  RValue_Free(c);
  c->obj = i->SequenceInstance();
  c->flags = 0;
  c->kind = VALUE_OBJECT;
  return true;
}
bool GV_drawn_by_sequence(CInstance* i, int32_t, RValue* c) { return Flag(c, i, kInstDrawnBySequence); }
bool SV_drawn_by_sequence(CInstance* i, int32_t, RValue* c) {
  SetFlag(i, kInstDrawnBySequence, vm::GetArgBool(c, 0));
  return true;
}

struct Entry {
  // The name is the key under which the routines are installed, so it must match the built-in
  // variable's name exactly.
  const char* name;
  Fn get;
  // Null for a read-only variable.
  Fn set;
};

// The variable's name is written once and becomes both the string and the GV_ and SV_ function
// names, so a missing routine fails to compile.
#define RW(n) {#n, &GV_##n, &SV_##n}
#define RO(n) {#n, &GV_##n, nullptr}
// Installed by name, so the order here carries no meaning. Making a variable writable takes an SV_
// routine and RW in place of RO.
const Entry kEntries[] = {
    RW(x), RW(y), RW(xprevious), RW(yprevious), RW(xstart), RW(ystart), RW(hspeed), RW(vspeed),
    RW(direction), RW(speed), RW(friction), RW(gravity), RW(gravity_direction), RO(in_collision_tree),
    RO(object_index), RO(id), RW(alarm), RW(solid), RW(visible), RO(managed), RW(persistent), RW(depth),
    RO(bbox_left), RO(bbox_right), RO(bbox_top), RO(bbox_bottom), RW(sprite_index), RW(image_index),
    RW(image_single), RO(image_number), RO(sprite_width), RO(sprite_height), RO(sprite_xoffset),
    RO(sprite_yoffset), RW(image_xscale), RW(image_yscale), RW(image_angle), RW(image_alpha), RW(image_blend),
    RW(image_speed), RW(mask_index), RO(path_index), RW(path_position), RW(path_positionprevious),
    RW(path_speed), RW(path_scale), RW(path_orientation), RW(path_endaction), RW(timeline_index),
    RW(timeline_position), RW(timeline_speed), RW(timeline_running), RW(timeline_loop), RW(layer),
    RO(on_ui_layer), RO(in_sequence), RO(sequence_instance), RW(drawn_by_sequence),
};
#undef RW
#undef RO

// The built-ins whose getter only loads a float field (their values are read by field); `plain`:
// the setter is a plain float store as well (PLAIN_FLOAT above).
struct FieldEntry {
  const char* name;
  // In bytes from the start of CInstance; narrowed to 16 bits when installed.
  size_t offset;
  bool plain;
};
// CInstance has no virtual base, so its members sit at fixed offsets.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define FIELD(n, plain) {#n, offsetof(CInstance, n), plain}
// Only floats whose getter is a bare load belong here. image_index is left out because its getter
// calls GetImageIndex, and image_blend because it is not a float. Those marked false still need
// their setter: x dirties the box, depth queues a re-sort, speed recomputes the components.
const FieldEntry kFields[] = {
    FIELD(x, false), FIELD(y, false), FIELD(xprevious, true), FIELD(yprevious, true), FIELD(xstart, true),
    FIELD(ystart, true), FIELD(hspeed, false), FIELD(vspeed, false), FIELD(direction, false),
    FIELD(speed, false), FIELD(friction, true), FIELD(gravity, true), FIELD(gravity_direction, true),
    FIELD(image_speed, true), FIELD(depth, false), FIELD(image_xscale, false), FIELD(image_yscale, false),
    FIELD(image_angle, false), FIELD(image_alpha, false),
};
#undef FIELD
#pragma GCC diagnostic pop
// The cast at installation would cut a larger offset silently, turning 65540 into 4. Bounding the
// size of the whole struct covers every member in it.
static_assert(sizeof(CInstance) <= UINT16_MAX, "field offsets are 16 bits");

}  // namespace

// Every name in kFields is also in kEntries, so each of those variables gets its routines first
// and its field description after.
void Instance_InstallInstanceVariables() {
  for (const Entry& e : kEntries) vm::Variable_BuiltIn_SetRoutines(e.name, e.get, e.set);
  for (const FieldEntry& f : kFields)
    vm::Variable_BuiltIn_SetField(f.name, vm::BuiltinField{uint16_t(f.offset), vm::kBuiltinFieldFloat, f.plain});
}

// Installs both groups, the instance variables first and then the global ones.
void Instance_InstallBuiltinVariables() {
  Instance_InstallInstanceVariables();
  Instance_InstallGlobalVariables();
}
