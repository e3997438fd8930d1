/*
 * Turns an instance's built-in fields and own variables into a flat run of typed buffer values,
 * and back. CInstance_SaveState writes straight from the instance through Put, while
 * CInstance_LoadState works in two steps: ReadRecord fills a Scratch through Reader, and the
 * instance is touched only once that has succeeded. The record carries no names or tags, so the
 * writes in CInstance_SaveState and the reads in ReadRecord must keep the same order and types.
 * The variables come last, led by their count, each one a slot followed by a value.
 */
#include "instance/instance_state.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "buffer/buffer.h"
#include "core/log_console.h"
#include "instance/instance.h"
#include "value/script_object.h"
#include "buffer/value_record.h"
#include "vm/builtin_variables.h"

namespace {

// Ceiling of 1048576 on the variable count a record may claim, checked before any memory is
// reserved for them.
constexpr int32_t kMaxStateVariables = 1 << 20;

// Every slot an instance's own variable can hold, so that what SaveState writes loads back: the
// instance built-ins below the bound are served by their routines and never stored, but a self
// access to a game-wide built-in's slot (score, room ...) or to any other slot a variable
// reference carries is an own variable like a script name's.
bool OwnVariableSlot(int32_t slot) { return slot >= 0 && slot >= vm::Variable_BuiltinInstanceBound(); }

// Every number passes through a double, which holds each int32, uint32 and float exactly, so
// nothing is lost on the way. The scratch cell is freed before it is overwritten and left
// undefined afterwards, so no stale value stays in it.
void Put(IBuffer* b, int32_t type, double v) {
  RValue_Free(&b->scratch);
  RValue_SetReal(&b->scratch, v);
  b->Write(type, &b->scratch);
  RValue_SetUndefined(&b->scratch);
}
void S32(IBuffer* b, int32_t v) { Put(b, eBuffer_S32, v); }
void U32(IBuffer* b, uint32_t v) { Put(b, eBuffer_U32, v); }
void F32(IBuffer* b, float v) { Put(b, eBuffer_F32, v); }

// Sticky reader: the first value that is not there turns it bad and later reads answer 0.
struct Reader {
  IBuffer* b;
  bool ok = true;

  // Counts from where the next aligned read will start, not from the raw position: at position 5
  // with alignment 4 it is (5 + 3) & ~3 = 8, so 3 bytes of padding are not counted. The mask needs
  // a power-of-two alignment. A wrapping buffer has no end to run into, hence the huge answer.
  int64_t BytesLeft() const {
    if (b->kind == eBuffer_Wrap) return INT64_MAX;
    const int64_t at = (int64_t(b->position) + b->alignment - 1) & ~int64_t(b->alignment - 1);
    return int64_t(b->capacity) - at;
  }
  double Next(int32_t type) {
    // 4 is enough for each type asked for here, since S32, U32 and F32 are all four bytes wide.
    if (!ok || BytesLeft() < 4) {
      ok = false;
      return 0;
    }
    RValue cell;
    RValue_SetUndefined(&cell);
    if (b->Read(type, &cell) != kBufferOk) {
      RValue_Free(&cell);
      ok = false;
      return 0;
    }
    double v = 0;
    switch (RValue_GetKind(&cell)) {
      case VALUE_REAL: v = cell.val; break;
      case VALUE_INT32: v = cell.v32; break;
      case VALUE_INT64: v = double(cell.v64); break;
      default: ok = false; break;
    }
    RValue_Free(&cell);
    return v;
  }
  int32_t I() { return int32_t(Next(eBuffer_S32)); }
  uint32_t U() { return uint32_t(Next(eBuffer_U32)); }
  float F() { return float(Next(eBuffer_F32)); }
};

// Everything a record holds, read before any of it is applied.
struct Scratch {
  int32_t id = 0;
  uint32_t flags = 0;
  int32_t object = -1, sprite = -1;
  float imageIndex = 0, imageSpeed = 0, xscale = 0, yscale = 0, angle = 0, alpha = 0;
  uint32_t blend = 0;
  int32_t mask = -1;
  float depth = 0, x = 0, y = 0, xstart = 0, ystart = 0, xprevious = 0, yprevious = 0;
  float direction = 0, speed = 0, friction = 0, gravityDirection = 0, gravity = 0, hspeed = 0, vspeed = 0;
  float box[4] = {};
  int32_t persistent = 0, visible = 0;
  int32_t alarm[12] = {};
  bool hasPath = false;
  InstancePathTimeline path;
  int32_t layer = -1;
  std::vector<std::pair<int32_t, RValue>> vars;

  // Frees the variable values on every way out of CInstance_LoadState, including a record refused
  // halfway through its variables.
  ~Scratch() {
    for (auto& v : vars) RValue_Free(&v.second);
  }
};

bool ReadRecord(IBuffer* buffer, Scratch& s) {
  Reader r{buffer};
  s.id = r.I();
  s.flags = r.U();
  s.object = r.I();
  s.sprite = r.I();
  for (float* f : {&s.imageIndex, &s.imageSpeed, &s.xscale, &s.yscale, &s.angle, &s.alpha}) *f = r.F();
  s.blend = r.U();
  s.mask = r.I();
  for (float* f : {&s.depth, &s.x, &s.y, &s.xstart, &s.ystart, &s.xprevious, &s.yprevious, &s.direction, &s.speed,
                   &s.friction, &s.gravityDirection, &s.gravity, &s.hspeed, &s.vspeed})
    *f = r.F();
  for (float& f : s.box) f = r.F();
  s.persistent = r.I();
  s.visible = r.I();
  for (int32_t& a : s.alarm) a = r.I();
  s.hasPath = r.I() != 0;
  if (s.hasPath) {
    InstancePathTimeline& p = s.path;
    p.pathIndex = r.I();
    p.pathPosition = r.F();
    p.pathPositionPrevious = r.F();
    p.pathSpeed = r.F();
    p.pathScale = r.F();
    p.pathOrientation = r.F();
    p.pathEndAction = r.I();
    p.pathStartX = r.F();
    p.pathStartY = r.F();
    p.timelineIndex = r.I();
    p.timelinePrevPosition = r.F();
    p.timelinePosition = r.F();
    p.timelineSpeed = r.F();
  }
  s.layer = r.I();
  // A failed read also answers 0, which would pass for an instance without variables, so r.ok is
  // tested along with the count. The size test is done in 64 bits: a count of 3 needs at least 24
  // bytes left.
  const int32_t n = r.I();
  // Each variable takes at least its slot and a kind word.
  if (!r.ok || n < 0 || n > kMaxStateVariables || int64_t(n) * 8 > r.BytesLeft()) return false;
  s.vars.reserve(size_t(n));
  for (int32_t k = 0; k < n; ++k) {
    const int32_t slot = r.I();
    if (!r.ok || !OwnVariableSlot(slot)) return false;
    RValue v;
    RValue_SetUndefined(&v);
    // Reads from the buffer directly, not through the Reader; both advance the same position, so
    // the next slot is read right behind this value.
    if (!Value_Deserialise(&v, buffer)) {
      RValue_Free(&v);
      return false;
    }
    // From here Scratch owns the value, which is why v is not freed on this path.
    s.vars.emplace_back(slot, v);
  }
  return r.ok;
}

}  // namespace

void CInstance_SaveState(CInstance* inst, IBuffer* b) {
  // Done before iflags is written, so the stored flags and box are both those after the recompute.
  if (inst->iflags & kInstBBoxDirty) inst->ComputeBoundingBox(true);
  S32(b, inst->id);
  U32(b, inst->iflags);
  S32(b, inst->object_index);
  S32(b, inst->sprite_index);
  for (float f : {inst->image_index, inst->image_speed, inst->image_xscale, inst->image_yscale, inst->image_angle,
                  inst->image_alpha})
    F32(b, f);
  U32(b, inst->image_blend);
  S32(b, inst->mask_index);
  for (float f : {inst->depth, inst->x, inst->y, inst->xstart, inst->ystart, inst->xprevious, inst->yprevious,
                  inst->direction, inst->speed, inst->friction, inst->gravity_direction, inst->gravity, inst->hspeed,
                  inst->vspeed, inst->bbox_left, inst->bbox_right, inst->bbox_top, inst->bbox_bottom})
    F32(b, f);
  // Persistent and visible are already bits of the flags word above; on loading, these separate
  // words win.
  S32(b, (inst->iflags & kInstPersistent) ? 1 : 0);
  S32(b, (inst->iflags & kInstVisible) ? 1 : 0);
  // The reader takes exactly 12 alarms, so kAlarmCount cannot change without changing the layout.
  for (int k = 0; k < CInstance::kAlarmCount; ++k) S32(b, inst->Alarm(k));
  if (const InstancePathTimeline* p = inst->path_timeline) {
    S32(b, 1);
    S32(b, p->pathIndex);
    for (float f : {p->pathPosition, p->pathPositionPrevious, p->pathSpeed, p->pathScale, p->pathOrientation})
      F32(b, f);
    S32(b, p->pathEndAction);
    F32(b, p->pathStartX);
    F32(b, p->pathStartY);
    S32(b, p->timelineIndex);
    for (float f : {p->timelinePrevPosition, p->timelinePosition, p->timelineSpeed}) F32(b, f);
  } else {
    S32(b, 0);
  }
  S32(b, inst->layer_id);
  if (!inst->Map()) {
    S32(b, 0);
    return;
  }
  // Gathered first because the count precedes the entries and null values are left out of it. The
  // pointers refer to the map's own values, so the map must not change until they are written.
  std::vector<std::pair<int32_t, RValue*>> vars;
  inst->Map()->ForEach([&vars](uint32_t slot, RValue* value) {
    if (value) vars.emplace_back(int32_t(slot), value);
  });
  S32(b, int32_t(vars.size()));
  for (auto& [slot, value] : vars) {
    S32(b, slot);
    Value_Serialise(value, b);
  }
}

bool CInstance_LoadState(CInstance* inst, IBuffer* buffer, bool joinList) {
  Scratch s;
  if (!ReadRecord(buffer, s)) {
    DebugOutputConsole()->Output("Instance state record is damaged or cut short: not loaded\n");
    return false;
  }
  inst->id = s.id;
  // All flags come from the record except the on-layer bit, which keeps the state the instance has
  // now.
  inst->iflags = (s.flags & ~kInstOnLayer) | (inst->iflags & kInstOnLayer);
  inst->SetObjectIndex(s.object, joinList && !(s.flags & kInstDeactivated));
  inst->skeleton_frame_count = -1;
  // Stored straight into the fields rather than through the built-in variables' setters: the
  // record holds direction, speed, hspeed and vspeed alike, and a setter would recompute some from
  // the others.
  inst->sprite_index = s.sprite;
  inst->image_index = s.imageIndex;
  inst->image_speed = s.imageSpeed;
  inst->image_xscale = s.xscale;
  inst->image_yscale = s.yscale;
  inst->image_angle = s.angle;
  inst->image_alpha = s.alpha;
  inst->image_blend = s.blend;
  inst->mask_index = s.mask;
  inst->depth = s.depth;
  inst->x = s.x;
  inst->y = s.y;
  inst->xstart = s.xstart;
  inst->ystart = s.ystart;
  inst->xprevious = s.xprevious;
  inst->yprevious = s.yprevious;
  inst->direction = s.direction;
  inst->speed = s.speed;
  inst->friction = s.friction;
  inst->gravity_direction = s.gravityDirection;
  inst->gravity = s.gravity;
  inst->hspeed = s.hspeed;
  inst->vspeed = s.vspeed;
  inst->bbox_left = s.box[0];
  inst->bbox_right = s.box[1];
  inst->bbox_top = s.box[2];
  inst->bbox_bottom = s.box[3];
  inst->iflags = s.persistent ? (inst->iflags | kInstPersistent) : (inst->iflags & ~kInstPersistent);
  inst->iflags = s.visible ? (inst->iflags | kInstVisible) : (inst->iflags & ~kInstVisible);
  inst->SetAlarms(s.alarm);
  // Goes through the setters because path_timeline may still be null on this instance.
  if (s.hasPath) {
    const InstancePathTimeline& p = s.path;
    inst->SetPathIndex(p.pathIndex);
    inst->SetPathPosition(p.pathPosition);
    inst->SetPathPositionPrevious(p.pathPositionPrevious);
    inst->SetPathSpeed(p.pathSpeed);
    inst->SetPathScale(p.pathScale);
    inst->SetPathOrientation(p.pathOrientation);
    inst->SetPathEndAction(p.pathEndAction);
    inst->SetPathStartX(p.pathStartX);
    inst->SetPathStartY(p.pathStartY);
    inst->SetTimelineIndex(p.timelineIndex);
    inst->SetTimelinePrevPosition(p.timelinePrevPosition);
    inst->SetTimelinePosition(p.timelinePosition);
    inst->SetTimelineSpeed(p.timelineSpeed);
  }
  inst->layer_id = s.layer;
  // Scratch still frees these values on return, so the instance has to take its own hold on what
  // it keeps.
  for (auto& [slot, value] : s.vars) inst->SetVarById(slot, &value);
  return true;
}
