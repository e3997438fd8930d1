// The state diff tool: reads two saved states back and prints every place where they differ,
// instance by instance, walking variables, arrays, structs, methods and curves with a path.
#include <cstring>
#include <memory>
#include <string>

#include "core/log_console.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "rollback/game/rollback_game_internal.h"
#include "sequence/animation_curve.h"
#include "value/method_object.h"
#include "vm/args.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

namespace {

// Walks a pair of instances in lockstep. The small helpers (Int, Float, Text and so on) compare
// one value and print when it differs or when ctx->printAll is set. Values handles one variable
// cell and recurses through Object and VarMaps back into itself for nested data. Set ctx, pos and
// object before calling Instance, because the helpers read all three.
struct Diff {
  StateDiffContext* ctx = nullptr;
  // Position in the two instance lists, not an instance id; it is the number printed after
  // "Instance".
  int32_t pos = 0;
  const char* object = "";
  // Values stores cell addresses in ctx->visited. If a temporary were freed during the walk, a
  // later one could get the same address and wrongly count as already seen, so they all live as
  // long as the Diff.
  std::vector<std::unique_ptr<RValue>> temps;  // method selves: their addresses stay unique

  LogConsole* Out() { return DebugOutputConsole(); }
  void Int(const std::string& name, int32_t a, int32_t b) {
    if (a != b || ctx->printAll) Out()->Output("Instance %d (%s) diff in %s: %d %d\n", pos, object, name.c_str(), a, b);
  }
  void UInt(const std::string& name, uint32_t a, uint32_t b) {
    if (a != b || ctx->printAll) Out()->Output("Instance %d (%s) diff in %s: %u %u\n", pos, object, name.c_str(), a, b);
  }
  void U64(const std::string& name, uint64_t a, uint64_t b) {
    if (a != b || ctx->printAll)
      Out()->Output("Instance %d (%s) diff in %s: %lu %lu\n", pos, object, name.c_str(), (unsigned long)a,
                    (unsigned long)b);
  }
  // Reals are compared in single precision, so rounding noise in the last bits is not a difference.
  void Float(const std::string& name, float a, float b) {
    // The test is exact, but %f prints six decimals, so a line can show two equal-looking numbers:
    // 0.1234567 and 0.1234568 both print as 0.123457.
    if (a != b || ctx->printAll)
      Out()->Output("Instance %d (%s) diff in %s: %f %f\n", pos, object, name.c_str(), double(a), double(b));
  }
  void Text(const std::string& name, const char* a, const char* b) {
    // Null counts as empty text, so null against "" is no difference and strcmp never receives a
    // null pointer.
    a = a ? a : "";
    b = b ? b : "";
    if (std::strcmp(a, b) != 0 || ctx->printAll)
      Out()->Output("Instance %d (%s) diff in %s: %s %s\n", pos, object, name.c_str(), a, b);
  }

  void Instance(const CInstance* a, const CInstance* b);
  void VarMaps(const std::string& path, const CScriptObject* a, const CScriptObject* b);
  void Values(const std::string& path, const RValue* a, const RValue* b);
  void Object(const std::string& path, CScriptObject* a, CScriptObject* b);
  void Channels(const std::string& path, const CAnimationCurveChannel* a, const CAnimationCurveChannel* b);
  void Points(const std::string& path, const CCurvePoint* a, const CCurvePoint* b);
  const RValue* MethodSelf(const CMethodObject* m);
};

void Diff::Instance(const CInstance* a, const CInstance* b) {
  UInt("m_Instflags", a->iflags, b->iflags);
  Int("i_objectindex", a->object_index, b->object_index);
  Int("i_spriteindex", a->sprite_index, b->sprite_index);
  Float("i_sequencePos", a->anim_timing[0], b->anim_timing[0]);
  Float("i_lastSequencePos", a->anim_timing[1], b->anim_timing[1]);
  Float("i_sequenceDir", a->anim_timing[2], b->anim_timing[2]);
  Float("i_imageindex", a->image_index, b->image_index);
  Float("i_imagespeed", a->image_speed, b->image_speed);
  Float("i_imagescalex", a->image_xscale, b->image_xscale);
  Float("i_imagescaley", a->image_yscale, b->image_yscale);
  Float("i_imageangle", a->image_angle, b->image_angle);
  Float("i_imagealpha", a->image_alpha, b->image_alpha);
  UInt("i_imageblend", a->image_blend, b->image_blend);
  Int("i_maskindex", a->mask_index, b->mask_index);
  Float("i_depth", a->depth, b->depth);
  // Parallel to names below: entry i here is printed under names[i]. The loop is bounded by this
  // table, so add, remove or reorder entries in both together.
  const float CInstance::*motion[] = {&CInstance::x,         &CInstance::y,          &CInstance::xstart,
                                      &CInstance::ystart,    &CInstance::xprevious,  &CInstance::yprevious,
                                      &CInstance::direction, &CInstance::speed,      &CInstance::friction,
                                      &CInstance::gravity_direction, &CInstance::gravity, &CInstance::hspeed,
                                      &CInstance::vspeed,    &CInstance::bbox_left,  &CInstance::bbox_right,
                                      &CInstance::bbox_top,  &CInstance::bbox_bottom};
  const char* const names[] = {"i_x",        "i_y",        "i_xstart",    "i_ystart",     "i_xprevious",
                               "i_yprevious", "i_direction", "i_speed",   "i_friction",   "i_gravitydir",
                               "i_gravity",  "i_hspeed",   "i_vspeed",    "i_bbox.left",  "i_bbox.right",
                               "i_bbox.top", "i_bbox.bottom"};
  for (size_t i = 0; i < std::size(motion); ++i) Float(names[i], a->*motion[i], b->*motion[i]);
  // This bit is also part of the flag word compared at the top, so a change in persistence prints
  // two lines.
  Int("persistent", (a->iflags & kInstPersistent) ? 1 : 0, (b->iflags & kInstPersistent) ? 1 : 0);
  for (int i = 0; i < 12; ++i) Int("timer[]", a->Alarm(i), b->Alarm(i));
  const InstancePathTimeline* p = a->path_timeline;
  const InstancePathTimeline* q = b->path_timeline;
  // The negations turn each pointer into present or absent, so this is true when exactly one side
  // has the block. If both are null, neither branch runs and nothing is printed.
  if (!p != !q) {
    Out()->Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", pos, p ? 1 : 0, q ? 1 : 0);
  } else if (p) {
    Int("pPath->i_pathindex", p->pathIndex, q->pathIndex);
    Float("pPath->i_pathposition", p->pathPosition, q->pathPosition);
    Float("pPath->i_pathpositionprevious", p->pathPositionPrevious, q->pathPositionPrevious);
    Float("pPath->i_pathspeed", p->pathSpeed, q->pathSpeed);
    Float("pPath->i_pathscale", p->pathScale, q->pathScale);
    Float("pPath->i_pathorientation", p->pathOrientation, q->pathOrientation);
    Int("pPath->i_pathend", p->pathEndAction, q->pathEndAction);
    Float("pPath->i_pathxstart", p->pathStartX, q->pathStartX);
    Float("pPath->i_pathystart", p->pathStartY, q->pathStartY);
    Int("pPath->i_timelineindex", p->timelineIndex, q->timelineIndex);
    Float("pPath->i_timelineprevposition", p->timelinePrevPosition, q->timelinePrevPosition);
    Float("pPath->i_timelineposition", p->timelinePosition, q->timelinePosition);
    Float("pPath->i_timelinespeed", p->timelineSpeed, q->timelineSpeed);
  }
  Int("m_nMouseOver", a->rollback_word, b->rollback_word);
  Float("i_lastImageNumber", a->skeleton_frame_count, b->skeleton_frame_count);
  // VarMaps returns silently when either side has no map, so a one-sided map has to be reported
  // here.
  if (a->HasMap() != b->HasMap())
    Out()->Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", pos, a->HasMap() ? 1u : 0u,
                  b->HasMap() ? 1u : 0u);
  else if (a->HasMap())
    VarMaps("varMap", a, b);
}

// Pairs the variables by position, not by id, so both objects must list their variables in the
// same order to be compared by value.
void Diff::VarMaps(const std::string& path, const CScriptObject* a, const CScriptObject* b) {
  if (!a->HasMap() || !b->HasMap()) return;
  // Both in the map's slot order, read without making a map of inline variables.
  auto varsOf = [](const CScriptObject* o) {
    // Collects pointers to the cells rather than copies, because Values recognises a cell by its
    // address.
    std::vector<std::pair<uint32_t, const RValue*>> vars;
    o->ForEachVar([&](uint32_t id, RValue* cell) { vars.emplace_back(id, cell); });
    return vars;
  };
  const auto va = varsOf(a), vb = varsOf(b);
  const size_t na = va.size(), nb = vb.size();
  size_t i = 0, j = 0;
  // With ids 5, 7, 9 against 5, 9, the first pair is compared by value, the second reports ids 7
  // and 9, and the leftover 9 is reported after the loop as 1 against 0.
  for (; i < na && j < nb; ++i, ++j) {
    // The name comes from the first side's id, also when the ids turn out to differ; that message
    // then prints both ids.
    const std::string name = path + "." + vm::Variable_GetName(int32_t(va[i].first));
    if (va[i].first == vb[j].first)
      Values(name, va[i].second, vb[j].second);
    else
      Out()->Output("Instance %d (%s) diff in variable ids %s: %d %d\n", pos, object, name.c_str(), int32_t(va[i].first),
                    int32_t(vb[j].first));
  }
  // The loop stops when either list runs out, so at most one of these holds. The printed numbers
  // are flags for "has variables left over", not counts.
  if (i < na || j < nb)
    Out()->Output("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n", pos,
                  i < na ? 1u : 0u, j < nb ? 1u : 0u);
}

// Wraps a method's bound self in a cell that Values can compare. A method without an object as its
// self gives undefined, and two undefined cells compare equal.
const RValue* Diff::MethodSelf(const CMethodObject* m) {
  temps.push_back(std::make_unique<RValue>());
  RValue* v = temps.back().get();
  RValue_SetUndefined(v);
  if (RValue_GetKind(&m->boundSelf) == VALUE_OBJECT && m->boundSelf.obj) {
    CScriptObject* s = m->boundSelf.obj;
    // An instance is reduced to a reference holding its id, so Values compares two ids instead of
    // walking into that instance's variables. Any other object is passed on as an object and
    // walked in full.
    if (s->objectKind == OBJECT_KIND_INSTANCE) {
      RValue_SetRef(v, vm::kRefInstance, static_cast<CInstance*>(s)->id);
    } else {
      v->obj = s;
      v->kind = VALUE_OBJECT;
    }
  }
  return v;
}

// True for kinds that Values may still compare after a kind mismatch. Strings, arrays and objects
// hold pointers, and reading a number as one of those would follow a bad address, so a kind that
// holds a pointer must not be added.
bool PlainPayload(uint32_t kind) {
  switch (kind) {
    case VALUE_REAL: case VALUE_BOOL: case VALUE_INT32: case VALUE_PTR: case VALUE_INT64: case VALUE_REF:
    case VALUE_UNDEFINED: case VALUE_NULL:
      return true;
    default: return false;
  }
}

// The two cells must be distinct, even when their contents are equal: both addresses go into the
// same visited set, so passing one cell twice would report a graph difference.
void Diff::Values(const std::string& path, const RValue* a, const RValue* b) {
  const uint32_t ka = RValue_GetKind(a), kb = RValue_GetKind(b);
  // The raw kind fields can differ while RValue_GetKind agrees; that is reported, but the values
  // are still compared. If a is undefined and b is a real, the kind line prints, and the switch on
  // ka then finds nothing more to compare.
  if (a->kind != b->kind) {
    Out()->Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", pos, object, path.c_str(),
                  int32_t(a->kind), int32_t(b->kind));
    // Payloads of different managed kinds cannot be read as one another.
    if (ka != kb && !(PlainPayload(ka) && PlainPayload(kb))) return;
  }
  // insert reports false in second when the address was already present. Both inserts run before
  // either result is tested, so each side is recorded even if the other was seen.
  const bool seenA = !ctx->visited.insert(a).second;
  const bool seenB = !ctx->visited.insert(b).second;
  // This ends cycles: a struct that holds itself in a variable is walked once, and the second
  // visit to that variable's cell stops here.
  if (seenA && seenB) return;
  // The sharing differs. If one state keeps a single struct in two variables and the other keeps
  // two equal structs, the second walk finds the inner cells seen on one side only.
  if (seenA != seenB) {
    Out()->Output("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n", pos,
                  object, seenA ? 1u : 0u, seenB ? 1u : 0u);
    return;
  }
  switch (ka) {
    // Narrowing happens at this call: 16777217 becomes 16777216 as a float, so those two reals
    // count as equal.
    case VALUE_REAL: Float(path, float(a->val), float(b->val)); break;
    case VALUE_BOOL: Int(path, int32_t(a->val), int32_t(b->val)); break;
    case VALUE_INT32: Int(path, a->v32, b->v32); break;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: U64(path, uint64_t(a->v64), uint64_t(b->v64)); break;
    case VALUE_STRING: Text(path, RValue_GetStringText(a), RValue_GetStringText(b)); break;
    case VALUE_UNDEFINED:
    case VALUE_NULL: break;
    case VALUE_ARRAY: {
      const RefArray* x = a->arr;
      const RefArray* y = b->arr;
      if (!x && !y) break;
      if (!x || !y) {
        Out()->Output("Instance %d (%s) diff in %s arrays: %d %d\n", pos, object, path.c_str(), x ? 1 : 0, y ? 1 : 0);
        break;
      }
      // Elements are paired by index, so arrays of different length get this one line and their
      // contents are not compared.
      if (x->length != y->length) {
        Out()->Output("Instance %d (%s) diff in %s array lengths: %d %d\n", pos, object, path.c_str(), x->length,
                      y->length);
        break;
      }
      for (int32_t i = 0; i < x->length; ++i)
        Values(path + "[" + std::to_string(i) + "]", &x->items[i], &y->items[i]);
      break;
    }
    case VALUE_OBJECT: Object(path, a->obj, b->obj); break;
    // A new value kind needs its own case above, or reaching it raises this error.
    default: vm::RuntimeError("Type unknown\n"); break;
  }
}

// Compares what is specific to the object's kind first, then the variables, which any kind may
// have.
void Diff::Object(const std::string& path, CScriptObject* a, CScriptObject* b) {
  if (!a && !b) return;
  if (!a || !b) {
    Out()->Output("Instance %d (%s) diff in %s ojbs: %d %d\n", pos, object, path.c_str(), a ? 1 : 0, b ? 1 : 0);
    return;
  }
  if (a->objectKind != b->objectKind) {
    Out()->Output("Instance %d (%s) diff in %s kind: %u %u\n", pos, object, path.c_str(), uint32_t(a->objectKind),
                  uint32_t(b->objectKind));
    return;
  }
  switch (a->objectKind) {
    case OBJECT_KIND_METHOD:
      // The temporary cells are new on each call and so never count as seen. A struct holding a
      // method bound to that same struct still ends, because the walk comes back to the variable
      // cell that holds the method.
      Values(path, MethodSelf(static_cast<CMethodObject*>(a)), MethodSelf(static_cast<CMethodObject*>(b)));
      break;
    case OBJECT_KIND_ANIMCURVE: {
      auto* x = static_cast<CAnimationCurve*>(a);
      auto* y = static_cast<CAnimationCurve*>(b);
      // Name, channel count and editor flag are all printed under the same path, so the order of
      // these calls tells the lines apart.
      Text(path, x->name.c_str(), y->name.c_str());
      Int(path, int32_t(x->channels.size()), int32_t(y->channels.size()));
      Int(path, x->createdInEditor, y->createdInEditor);
      // Channels are paired by index, so they are compared only when the counts match; otherwise
      // the count line above is the whole report.
      if (x->channels.size() == y->channels.size())
        for (size_t i = 0; i < x->channels.size(); ++i)
          Channels(path + ".channels[" + std::to_string(i) + "]", x->channels[i], y->channels[i]);
      break;
    }
    case OBJECT_KIND_ANIMCURVE_CHANNEL:
      Channels(path, static_cast<CAnimationCurveChannel*>(a), static_cast<CAnimationCurveChannel*>(b));
      break;
    case OBJECT_KIND_ANIMCURVE_POINT: Points(path, static_cast<CCurvePoint*>(a), static_cast<CCurvePoint*>(b)); break;
    default: break;
  }
  // Two objects without maps are equal here; a map on one side only is reported below, since
  // VarMaps would skip it.
  if (!a->HasMap() && !b->HasMap()) return;
  if (!a->HasMap() || !b->HasMap()) {
    Out()->Output("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", pos, object, path.c_str(), a->HasMap() ? 1u : 0u,
                  b->HasMap() ? 1u : 0u);
    return;
  }
  VarMaps(path + ".varMap", a, b);
}

// Channels and points do not go through ctx->visited. They need no cycle check, because a channel
// leads only to its points and a point leads nowhere.
void Diff::Channels(const std::string& path, const CAnimationCurveChannel* a, const CAnimationCurveChannel* b) {
  if (!a || !b) return;
  Text(path, a->name.c_str(), b->name.c_str());
  Int(path, a->type, b->type);
  Int(path, a->iterations, b->iterations);
  Int(path, int32_t(a->points.size()), int32_t(b->points.size()));
  if (a->points.size() == b->points.size())
    for (size_t i = 0; i < a->points.size(); ++i)
      Points(path + ".points[" + std::to_string(i) + "]", a->points[i], b->points[i]);
}

// The six values share one path, so with printAll the lines can be told apart only by their order:
// position, value, in handle, out handle.
void Diff::Points(const std::string& path, const CCurvePoint* a, const CCurvePoint* b) {
  if (!a || !b) return;
  Float(path, a->posx, b->posx);
  Float(path, a->value, b->value);
  Float(path, a->inHandleX, b->inHandleX);
  Float(path, a->inHandleY, b->inHandleY);
  Float(path, a->outHandleX, b->outHandleX);
  Float(path, a->outHandleY, b->outHandleY);
}

}  // namespace

// Both buffers must start with the frame number and room index, followed by the instances. The
// instances are rebuilt as detached copies, compared pair by pair and freed again here.
void StateDiff_Compare(StateDiffContext* ctx, const uint8_t* base, int32_t baseSize, const uint8_t* rollback,
                       int32_t rollbackSize) {
  LogConsole* out = DebugOutputConsole();
  out->Output("============= Diff =============\n");
  const int32_t common = baseSize < rollbackSize ? baseSize : rollbackSize;
  int32_t first = 0;
  while (first < common && base[first] == rollback[first]) ++first;
  // If one state is a prefix of the other, this is the shorter length: 100 and 120 bytes with the
  // same first 100 print 100. Identical states print their full size.
  out->Output("Diff at byte position %d\n", first);
  // A negative size is clamped to 0, because the cast to size_t would turn it into a huge length.
  StateReader a(base, size_t(baseSize > 0 ? baseSize : 0));
  StateReader b(rollback, size_t(rollbackSize > 0 ? rollbackSize : 0));
  const uint64_t frameA = a.Get<uint64_t>(), frameB = b.Get<uint64_t>();
  // Skips the room index on both sides; without these reads the instance list would be read four
  // bytes too early.
  a.Get<int32_t>();
  b.Get<int32_t>();
  if (frameA != frameB)
    out->Output("Diff in current frame: base: %llu rollback: %llu\n", (unsigned long long)frameA,
                (unsigned long long)frameB);
  if (baseSize != rollbackSize) out->Output("Diff in state len: base: %d rollback: %d\n", baseSize, rollbackSize);
  std::vector<CInstance*> listA, listB;
  Snapshot_ReadDetachedInstances(a, &listA);
  Snapshot_ReadDetachedInstances(b, &listB);
  // Instances are matched by list index alone, so with unequal counts no pair can be relied on and
  // none is compared.
  if (listA.size() != listB.size()) {
    out->Output("Diff in number of instances: %d != %d\n", int32_t(listA.size()), int32_t(listB.size()));
  } else {
    Diff d;
    d.ctx = ctx;
    // One Diff and one visited set serve all the pairs, so data already walked from an earlier
    // instance is not walked again.
    for (size_t i = 0; i < listA.size(); ++i) {
      d.pos = int32_t(i);
      d.object = Object_GetName(listA[i]->object_index);
      d.Instance(listA[i], listB[i]);
    }
  }
  // The Diff is already destroyed at this point. Its temporaries can point at objects bound to
  // methods in these lists, so the lists must outlive it.
  Snapshot_FreeDetached(&listA);
  Snapshot_FreeDetached(&listB);
  // The set now holds addresses of freed cells. A later comparison with the same context could get
  // those addresses again and skip values as already seen.
  ctx->visited.clear();
  out->Output("=========== End Diff ===========\n");
}

// Dumps a state by comparing it with itself: printAll makes the helpers print equal values too, so
// each value appears twice on its line. The buffer is read into two separate lists, which keeps
// the cells distinct as Values needs.
void StateDiff_PrintState(StateDiffContext* ctx, const uint8_t* state, int32_t size) {
  ctx->printAll = true;
  StateDiff_Compare(ctx, state, size, state, size);
  // Cleared so that the same context prints only differences when it is used for a comparison
  // again.
  ctx->printAll = false;
}

// The return value says nothing about equality: it is true for differing states as well, and the
// findings go to the console only.
bool DiffGameStates(const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize) {
  StateDiffContext ctx;
  StateDiff_Compare(&ctx, a, aSize, b, bSize);
  return true;
}
