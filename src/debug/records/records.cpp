/*
 * Turns live runtime state into packed records appended to an IBuffer, and reads the fields of
 * debugger requests back out. The large records are built from smaller writers, which end in
 * DebugSerialise_Value for one script value. Lists of unknown length go through Counted, which
 * patches its count when it leaves scope, and container pages start with a shared header routine.
 * Between calls the code keeps the known-names limit and the captured output, the latter behind
 * its own mutex. The order of the write calls is the format itself, so moving, adding or dropping
 * one shifts everything the reader finds after it.
 */
#include "debug/records/debug_records.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "buffer/buffer.h"
#include "buffer/debug_wire.h"
#include "ds/ds.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "gfx/draw_state.h"
#include "gfx/render_state.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "physics/physics.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/breakpoints.h"
#include "vm/builtin_variables.h"
#include "vm/debug_walk.h"
#include "vm/errors.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace {

// Serves both as the largest page and as the limit up to which a negative start returns a whole
// container.
constexpr int32_t kPageSize = 50;
constexpr int32_t kRefLayer = 0x8000006;

// Until a description went out every variable travels with its name.
int32_t g_KnownNamesLimit = 0;

using debug_wire::Bytes;
using debug_wire::Raw;
using debug_wire::U32;
using debug_wire::U64;

// The parameter type fixes the width of the field: an argument of another type is converted first,
// so F32 can take a double expression and still send four bytes.
void S32(IBuffer* b, int32_t v) { Raw(b, v); }
void F32(IBuffer* b, float v) { Raw(b, v); }
void F64(IBuffer* b, double v) { Raw(b, v); }
// A flag takes four bytes. Masked bits can be passed directly, since any nonzero mask result
// converts to true and is sent as 1.
void Bool(IBuffer* b, bool v) { U32(b, v ? 1u : 0u); }

// A list whose count is written in front of its items once they are known.
class Counted {
 public:
  // The position is taken before the placeholder is written, so at_ points at the count itself.
  // Items must follow at once, and Add must be called once per complete item.
  explicit Counted(IBuffer* b) : b_(b), at_(b->position) { U32(b, 0); }
  void Add() { ++count_; }
  ~Counted() {
    // The placeholder is in the buffer already: patch it in place.
    if (at_ >= 0 && int64_t(at_) + 4 <= b_->usedSize) {
      // The data pointer is read here and not kept from the constructor, because the buffer may
      // have moved while the items were added. The bounds check above also skips the patch when
      // the placeholder never got into the buffer.
      const uint32_t n = uint32_t(count_);
      std::memcpy(b_->data + at_, &n, 4);
    }
  }

 private:
  IBuffer* b_;
  int32_t at_ = 0;
  int32_t count_ = 0;
};

bool IsUnset(const RValue* v) { return v->kind == VALUE_UNSET; }

// Reads an instance built-in variable by name through its getter (what scripts would read).
double BuiltIn(CInstance* inst, const char* name) {
  // An unknown name and a getter that reports failure both give 0, so a caller cannot tell them
  // from a real 0. Kinds without a number, such as strings, end as 0 too.
  const int32_t slot = vm::Variable_BuiltIn_Find(name);
  RValue cell;
  RValue_SetReal(&cell, 0);
  if (slot < 0 || !vm::Variable_BuiltIn_Get(inst, slot, vm::kNoArrayIndex, &cell)) return 0;
  double d = 0;
  switch (RValue_GetKind(&cell)) {
    case VALUE_REAL: case VALUE_BOOL: d = cell.val; break;
    case VALUE_INT32: case VALUE_REF: d = cell.v32; break;
    case VALUE_INT64: d = double(cell.v64); break;
    default: break;
  }
  RValue_Free(&cell);
  return d;
}

// Sixteen bytes: the kind, the address widened to 64 bits on every platform, and the object kind.
// DebugSerialise_Value writes an object the same way, so a reader needs one parser for both.
void ObjectValue(IBuffer* b, CScriptObject* object) {
  U32(b, VALUE_OBJECT);
  U64(b, reinterpret_cast<uintptr_t>(object));
  S32(b, object != nullptr ? object->objectKind : 0);
}

template <class Fn>
void Page(IBuffer* b, int32_t total, int32_t start, Fn&& item) {
  // The header call comes first because it also corrects the local start. With 120 items and start
  // 100 it answers 20, and the item callback then gets the absolute indexes 100 to 119.
  const int32_t n = DebugSerialise_PageHeader(b, total, &start);
  for (int32_t i = 0; i < n; ++i) item(start + i);
}

// The assignment runs while the container's proxy is the pushed one, and nothing returns between
// push and pop. The Debug_Set functions all write through here, so a new setter should pass its
// own container's proxy as well.
void Store(RValue* cell, const RValue* value, CDS_GCProxy* proxy) {
  GC_PushContainer(proxy);
  RValue_Assign(cell, value);
  GC_PopContainer();
}

// Locals are always included for a caller's frame, unlike those of the running position in
// DebugSerialise_VMState, which depend on flag bit 4.
void CallEntry(IBuffer* b, const vm::DebugFrame& f) {
  U64(b, reinterpret_cast<uintptr_t>(f.code));
  U32(b, uint32_t(f.pc));
  DebugSerialise_InstanceRef(b, static_cast<CScriptObject*>(f.self));
  DebugSerialise_InstanceRef(b, static_cast<CScriptObject*>(f.other));
  U32(b, uint32_t(f.argCount));
  for (int32_t i = 0; i < f.argCount; ++i) DebugSerialise_Value(b, &f.args[i]);
  DebugSerialise_Locals(b, f.locals, true);
}

constexpr int32_t kFramesPerContext = 100;

// The output captured for the debugger: any thread may print, the main thread takes it.
struct Capture {
  std::mutex lock;
  bool on = false;
  std::string text;  // reserved to the capacity on first use
  // Set by the first accepted call while capture is on. It tells the reader of the captured text
  // to reserve the storage again, and it is what Debugger_CaptureReservedBytes reports from.
  bool made = false;
};
// A function-local static is built on first use, and the language makes that thread-safe, so a
// thread that prints very early still finds a constructed mutex.
Capture& Cap() {
  static Capture c;
  return c;
}

}  // namespace

// The limit is exclusive and decides how variables are keyed in both instance and global lists. At
// 0 no slot lies below it, so names are sent.
void DebugSerialise_SetKnownNamesLimit(int32_t limit) { g_KnownNamesLimit = limit; }
int32_t DebugSerialise_KnownNamesLimit() { return g_KnownNamesLimit; }

// The narrow writers keep only the low bits: 0x1FF written as a u8 becomes 0xFF, without an error.
void Buffer_WriteUInt8(IBuffer* b, uint32_t v) { Raw(b, uint8_t(v)); }
void Buffer_WriteUInt16(IBuffer* b, uint32_t v) { Raw(b, uint16_t(v)); }
void Buffer_WriteUInt32(IBuffer* b, uint32_t v) { Raw(b, v); }
void Buffer_WriteFloat(IBuffer* b, float v) { Raw(b, v); }

// A negative position or one at or past the end gives 0, so callers can compare the result with a
// size without meeting a negative number.
int32_t Buffer_BytesLeft(const IBuffer* b) {
  const int32_t end = b->usedSize;
  return b->position >= 0 && b->position < end ? end - b->position : 0;
}

namespace {
template <class T>
T ReadField(IBuffer* b, bool* bad) {
  T v{};
  // A field that does not fit is not read in part. With 10 bytes used and the position at 8, a u32
  // read answers 0, sets *bad and moves the position to 10, so that later reads fail as well
  // instead of picking up the leftover bytes.
  if (Buffer_BytesLeft(b) < int32_t(sizeof v)) {
    if (bad != nullptr) *bad = true;
    b->position = std::max(b->position, b->usedSize);
    return v;
  }
  // Fields are packed and may start at any address, so the bytes are copied instead of read
  // through a typed pointer.
  std::memcpy(&v, b->data + b->position, sizeof v);
  b->position += int32_t(sizeof v);
  return v;
}
}  // namespace

uint32_t Buffer_ReadUInt8(IBuffer* b, bool* bad) { return ReadField<uint8_t>(b, bad); }
uint32_t Buffer_ReadUInt32(IBuffer* b, bool* bad) { return ReadField<uint32_t>(b, bad); }
int32_t Buffer_ReadInt32(IBuffer* b, bool* bad) { return ReadField<int32_t>(b, bad); }
double Buffer_ReadDouble(IBuffer* b, bool* bad) { return ReadField<double>(b, bad); }
uint64_t Buffer_ReadUInt64(IBuffer* b, bool* bad) { return ReadField<uint64_t>(b, bad); }

uint8_t* DebugDeserialise_Bytes(IBuffer* b, uint32_t* size, bool* bad) {
  bool failed = false;
  const uint32_t n = Buffer_ReadUInt32(b, &failed);
  // The size is cleared before any check, so it is 0 on every path that returns null and gets the
  // count only after the copy.
  if (size != nullptr) *size = 0;
  // A count beyond the request is a forged one: nothing is allocated for it.
  if (failed || n > uint32_t(Buffer_BytesLeft(b))) {
    if (bad != nullptr) *bad = true;
    // With a count of 100 and 12 bytes left, the position jumps to the end, and the fields after
    // this block fail too instead of being read out of the middle of its data.
    b->position = std::max(b->position, b->usedSize);
    return nullptr;
  }
  // An empty block is valid: null comes back but *bad stays untouched. Callers have to look at
  // *bad, not at the pointer, to recognise a failure.
  if (n == 0) return nullptr;
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
  if (block == nullptr) {
    CORE_LOG("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(n));
    if (bad != nullptr) *bad = true;
    return nullptr;
  }
  std::memcpy(block, b->data + b->position, n);
  b->position += int32_t(n);
  if (size != nullptr) *size = n;
  return block;
}

void DebugSerialise_Locals(IBuffer* b, const vm::VMLocals* locals, bool asked) {
  // The locals object holds a cell for every local the code declares; the ones never given a value
  // are not variables yet.
  Counted list(b);
  // The return comes after Counted was constructed, so a list that was not asked for is still a
  // u32 0 and the fields after it keep their place. The other counted writers rely on the same
  // order.
  if (!asked || locals == nullptr) return;
  for (int32_t i = 0; i < locals->count; ++i) {
    const RValue* cell = &locals->cells[i];
    if (IsUnset(cell)) continue;
    S32(b, vm::Locals_SlotAt(locals, i));
    DebugSerialise_Value(b, cell);
    list.Add();
  }
}

void DebugSerialise_String(IBuffer* b, const char* text) { debug_wire::Text(b, text); }

void DebugSerialise_StringCapped(IBuffer* b, const char* text) {
  constexpr size_t kCap = 256;
  if (text == nullptr) text = "<null>";
  // One byte of the cap is kept for the NUL. A text of 300 bytes is sent as the count 256, its
  // first 255 bytes and the NUL; a null pointer is sent as the text <null>.
  const size_t n = std::min(std::strlen(text), kCap - 1);
  U32(b, uint32_t(n + 1));
  b->WriteRaw(eBuffer_U8, text, int32_t(n));
  Raw(b, uint8_t(0));
}

void DebugSerialise_ByteArray(IBuffer* b, const void* bytes, uint32_t count) {
  if (bytes == nullptr) count = 0;
  U32(b, count);
  b->WriteRaw(eBuffer_U8, bytes, int32_t(count));
  static const uint8_t kZeros[4] = {};
  // The padding is not part of the count, so a reader must round up by itself. A count of 5 is
  // followed by 3 zeros, and a count of 8 by none, which the outer modulo takes care of.
  b->WriteRaw(eBuffer_U8, kZeros, int32_t((4 - count % 4) % 4));
}

void DebugSerialise_Value(IBuffer* b, const RValue* v) {
  // The kind is sent whole, with its upper four bits, while the switch looks at the lower 28 only.
  // A value with extra bits set therefore still gets the payload of its base kind.
  U32(b, v->kind);
  switch (v->kind & 0x0FFFFFFFu) {
    case VALUE_REAL: case VALUE_BOOL: F64(b, v->val); break;
    case VALUE_STRING: DebugSerialise_String(b, v->str != nullptr ? RValue_GetStringText(v) : nullptr); break;
    case VALUE_ARRAY: U64(b, reinterpret_cast<uintptr_t>(v->arr)); break;
    case VALUE_PTR: U64(b, reinterpret_cast<uintptr_t>(v->ptr)); break;
    case VALUE_OBJECT:
      U64(b, reinterpret_cast<uintptr_t>(v->obj));
      S32(b, v->obj != nullptr ? v->obj->objectKind : 0);
      break;
    case VALUE_INT32: S32(b, v->v32); break;
    // References travel as all 64 bits, because the upper half carries the reference type, as the
    // layer reference in the instance record shows.
    case VALUE_INT64: case VALUE_REF: U64(b, uint64_t(v->v64)); break;
    // Other kinds, undefined among them, consist of the u32 kind alone. A reader must know which
    // kinds have no payload to find the next field.
    default: break;
  }
}

void DebugSerialise_InstanceRef(IBuffer* b, CScriptObject* object) {
  if (object != nullptr && object->objectKind == OBJECT_KIND_INSTANCE) {
    U32(b, uint32_t(static_cast<CInstance*>(object)->id));
    return;
  }
  // A reader sees 0xFFFFFFFF and then looks at the kind that follows: unset for no object, or an
  // object value for something that is not an instance, such as a struct. An instance needs only
  // its id, in four bytes.
  U32(b, 0xFFFFFFFFu);
  if (object == nullptr) {
    U32(b, VALUE_UNSET);
  } else {
    ObjectValue(b, object);
  }
}

namespace {
// The variables of an instance, keyed by slot until the description's limit, then by name.
void NamedVars(IBuffer* b, CScriptObject* object) {
  Counted list(b);
  if (object == nullptr || object->Map() == nullptr) return;
  object->Map()->ForEach([&](uint32_t slot, RValue* cell) {
    if (IsUnset(cell)) return;
    // With a limit of 100, slot 40 is sent as 40 and its value, while slot 100 is sent as -1, its
    // name and its value. The -1 tells the reader that a string comes next.
    if (int32_t(slot) < g_KnownNamesLimit) {
      S32(b, int32_t(slot));
    } else {
      S32(b, -1);
      DebugSerialise_String(b, vm::Variable_GetName(int32_t(slot)));
    }
    DebugSerialise_Value(b, cell);
    list.Add();
  });
}
}  // namespace

// Everything up to the layer reference has a fixed size; the sequence value and the variables at
// the end vary. The instance must not be null, since its fields are read without a check.
void DebugSerialise_Instance(IBuffer* b, CInstance* i) {
  U32(b, uint32_t(i->id));
  U32(b, uint32_t(i->object_index));
  F32(b, i->x);
  F32(b, i->y);
  F32(b, i->direction);
  F32(b, i->friction);
  F32(b, i->gravity);
  F32(b, i->gravity_direction);
  F32(b, i->hspeed);
  F32(b, i->vspeed);
  F32(b, i->speed);
  F32(b, i->xprevious);
  F32(b, i->yprevious);
  U32(b, uint32_t(i->sprite_index));
  F32(b, i->image_alpha);
  F32(b, i->image_angle);
  U32(b, i->image_blend);
  F32(b, i->GetImageIndex());
  U32(b, uint32_t(i->GetImageNumber()));
  F32(b, i->image_speed);
  F32(b, i->image_xscale);
  F32(b, i->image_yscale);
  for (int a = 0; a < 12; ++a) U32(b, uint32_t(i->Alarm(a)));
  const InstancePathTimeline* pt = i->path_timeline;
  U32(b, pt != nullptr ? uint32_t(pt->pathIndex) : 0xFFFFFFFFu);
  F32(b, pt != nullptr ? pt->pathPosition : 0.0f);
  F32(b, pt != nullptr ? pt->pathPositionPrevious : 0.0f);
  U32(b, pt != nullptr ? uint32_t(pt->pathEndAction) : 0u);
  F32(b, pt != nullptr ? pt->pathScale : 1.0f);
  F32(b, pt != nullptr ? pt->pathSpeed : 0.0f);
  F32(b, pt != nullptr ? pt->pathOrientation : 0.0f);
  F32(b, i->xstart);
  F32(b, i->ystart);
  Bool(b, i->iflags & kInstPersistent);
  F32(b, i->depth);
  Bool(b, i->iflags & kInstVisible);
  S32(b, i->mask_index);
  Bool(b, i->iflags & kInstSolid);
  // The stored box can be out of date after a move, so it is recomputed before its four sides are
  // read. This makes the writer change the instance, though only its derived data.
  if (i->iflags & kInstBBoxDirty) i->ComputeBoundingBox(0);
  F32(b, i->bbox_top);
  F32(b, i->bbox_bottom);
  F32(b, i->bbox_left);
  F32(b, i->bbox_right);
  for (const char* name : {"sprite_width", "sprite_height", "sprite_xoffset", "sprite_yoffset"}) {
    // These four have no field of their own here and go through the script getters, so the
    // debugger shows what a script would read.
    F32(b, float(BuiltIn(i, name)));
  }
  // The body's state; an instance without one sends zeros of the same widths.
  PhysicsBodyState body{};
  if (i->PhysicsObject() != nullptr) body = Physics_GetState(i->PhysicsObject());
  const bool has = i->PhysicsObject() != nullptr;
  constexpr float kDegrees = 180.0f / 3.1415927f;
  Bool(b, has && body.active);
  Bool(b, has && body.fixedRotation);
  // Physics keeps angles in radians and the record carries degrees: an angle of 1.5708 is sent as
  // about 90.
  F32(b, has ? body.angularVelocity * kDegrees : 0.0f);
  for (int k = 0; k < 6; ++k) F32(b, 0.0f);
  F32(b, has ? body.angle * kDegrees : 0.0f);
  Bool(b, has && body.bullet);
  F32(b, 0.0f);
  F32(b, 0.0f);
  Bool(b, has && body.type == kBodyDynamic);
  Bool(b, has && body.type == kBodyKinematic);
  F32(b, has ? body.inertia : 0.0f);
  F32(b, has ? body.mass : 0.0f);
  // This flag means asleep, the opposite of the body's awake state. The test for a body comes
  // first, so an instance without one sends 0 and not 1.
  Bool(b, has && !body.awake);
  U32(b, pt != nullptr ? uint32_t(pt->timelineIndex) : 0xFFFFFFFFu);
  Bool(b, i->iflags & kInstTimelineRunning);
  F32(b, pt != nullptr ? pt->timelineSpeed : -1.0f);
  F32(b, pt != nullptr ? pt->timelinePosition : -1.0f);
  Bool(b, i->iflags & kInstTimelineLoop);
  // As the layer variable reads it: a layer reference, or id -1 on no usable layer.
  int32_t layer = -1;
  {
    RValue cell;
    RValue_SetReal(&cell, -1);
    const int32_t slot = vm::Variable_BuiltIn_Find("layer");
    if (slot >= 0 && vm::Variable_BuiltIn_Get(i, slot, vm::kNoArrayIndex, &cell) &&
        RValue_GetKind(&cell) == VALUE_REF) {
      layer = cell.v32;
    }
    RValue_Free(&cell);
  }
  U32(b, VALUE_REF);
  // The casts to unsigned matter: a layer of -1 must fill only the lower half with 0xFFFFFFFF.
  // Widened with its sign it would overwrite the reference type in the upper half.
  U64(b, (uint64_t(uint32_t(kRefLayer)) << 32) | uint32_t(layer));
  if (i->SequenceInstance() != nullptr) {
    ObjectValue(b, i->SequenceInstance());
  } else {
    U32(b, VALUE_UNDEFINED);
  }
  NamedVars(b, i);
}

void DebugSerialise_InstanceList(IBuffer* b, CScriptObject* object) {
  Counted list(b);
  // The walk goes from the object up its prototype chain, leaving out the shared instance
  // prototype and method objects but continuing past them. A name present on two levels is sent
  // twice, the nearer one first.
  for (CScriptObject* o = object; o != nullptr; o = o->prototype) {
    if (o->Map() == nullptr || o == Instance_Prototype()) continue;
    if (o->className != nullptr && std::strcmp(o->className, "[[Method]]") == 0) continue;
    o->Map()->ForEach([&](uint32_t slot, RValue* cell) {
      if (IsUnset(cell)) return;
      DebugSerialise_String(b, vm::Variable_GetName(int32_t(slot)));
      if (vm::Property_Is(cell)) {
        RValue value;
        RValue_SetUndefined(&value);
        // The getter runs with the object being inspected as self, not with the prototype that
        // holds the property. The result starts as undefined, which is what is sent if the getter
        // stores nothing.
        vm::Property_Get(&value, cell, object, vm::kNoArrayIndex);
        DebugSerialise_Value(b, &value);
        RValue_Free(&value);
      } else {
        DebugSerialise_Value(b, cell);
      }
      list.Add();
    });
  }
}

void DebugSerialise_Globals(IBuffer* b, bool asked) {
  Counted list(b);
  CScriptObject* g = vm::Global_Object();
  if (!asked || g == nullptr || g->Map() == nullptr) return;
  g->Map()->ForEach([&](uint32_t slot, RValue* cell) {
    if (IsUnset(cell) || int32_t(slot) < vm::kFirstNameSlot) return;
    // Functions and native holders would crowd the list of globals, so they are left out, as are
    // object cells holding null.
    if (RValue_GetKind(cell) == VALUE_OBJECT &&
        (cell->obj == nullptr || cell->obj->objectKind == OBJECT_KIND_METHOD ||
         cell->obj->objectKind == OBJECT_KIND_NATIVE_HOLDER)) {
      return;
    }
    const char* name = vm::Variable_GetName(int32_t(slot));
    if (int32_t(slot) >= g_KnownNamesLimit && name != nullptr && std::strcmp(name, "<unknown variable>") != 0) {
      S32(b, -1);
      DebugSerialise_String(b, name);
    } else {
      // Numbers count from the first name slot, so that slot is sent as 0. NamedVars sends the
      // slot unshifted. A slot past the limit whose name is unknown is sent by number as well.
      S32(b, int32_t(slot) - vm::kFirstNameSlot);
    }
    DebugSerialise_Value(b, cell);
    list.Add();
  });
}

void DebugSerialise_RoomInstances(IBuffer* b, bool asked) {
  Counted list(b);
  CRoom* room = Room_Current();
  if (!asked || room == nullptr) return;
  for (CInstance* i : room->active) {
    U32(b, uint32_t(i->id));
    U32(b, uint32_t(i->object_index));
    list.Add();
  }
}

void DebugSerialise_Counters(IBuffer* b) {
  U32(b, uint32_t(DS_ListPool().count));
  U32(b, uint32_t(DS_StackPool().count));
  U32(b, uint32_t(DS_MapPool().count));
  U32(b, uint32_t(DS_QueuePool().count));
  U32(b, uint32_t(DS_PriorityPool().count));
  U32(b, uint32_t(DS_GridPool().count));
}

void DebugSerialise_RenderState(IBuffer* b, bool asked) {
  if (asked) {
    U32(b, 40);
    const RenderStateManager::Data& m = RenderStateManager::State();
    // Copied as one raw block, so the array has to hold at least 37 values of four bytes in the
    // order the reader expects.
    b->WriteRaw(eBuffer_U8, m.requested, int32_t(37 * sizeof(uint32_t)));
    const DrawSettings& d = Draw_Settings();
    U32(b, d.colour);
    U32(b, uint32_t(d.alpha));
  }
  U32(b, 0);
}

void DebugSerialise_TexturesAndSurfaces(IBuffer* b, bool asked) {
  Counted textures(b);
  // Both lists are opened before any item is written, which puts the two counts side by side. Two
  // textures and one surface give 2, 1, two texture ids, then the surface id with its colour
  // texture.
  Counted surfaces(b);
  if (!asked) return;
  const int32_t n = Texture_Count();
  for (int32_t id = 0; id < n; ++id) {
    const TextureEntry* e = Texture_Entry(id);
    if (e == nullptr || !e->inUse) continue;
    S32(b, id);
    textures.Add();
  }
  struct Walk {
    IBuffer* b;
    Counted* list;
  } walk{b, &surfaces};
  // The visitor is a plain function pointer, so the lambda can capture nothing and gets the buffer
  // and the list through the user pointer.
  Surface_Visit([](const SurfaceEntry& e, void* user) {
    auto* w = static_cast<Walk*>(user);
    S32(w->b, e.id);
    S32(w->b, e.colourTexture);
    w->list->Add();
  }, &walk);
}

void Debugger_SetCapture(bool on) {
  std::lock_guard<std::mutex> hold(Cap().lock);
  // Switching capture off keeps the text collected so far; it goes out with the next
  // DebugSerialise_CapturedOutput.
  Cap().on = on;
}

bool Debugger_CaptureOn() {
  std::lock_guard<std::mutex> hold(Cap().lock);
  return Cap().on;
}

void Debugger_CaptureOutput(const char* text) {
  if (text == nullptr) return;
  Capture& c = Cap();
  std::lock_guard<std::mutex> hold(c.lock);
  if (!c.on) return;
  if (!c.made) {
    c.text.reserve(kCaptureCapacity);
    c.made = true;
  }
  const size_t n = std::strlen(text);
  // With 32,760 bytes held, a text of 6 bytes still fits and one of 7 is dropped, as it would
  // reach 32,767. A shorter text arriving later can still be taken.
  if (c.text.size() + n >= size_t(kCaptureCapacity - 1)) return;  // dropped whole
  c.text.append(text, n);
}

int32_t Debugger_CaptureReservedBytes() {
  std::lock_guard<std::mutex> hold(Cap().lock);
  return Cap().made ? kCaptureCapacity : 0;
}

void DebugSerialise_CapturedOutput(IBuffer* b) {
  Capture& c = Cap();
  std::string text;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    // The swap empties the capture while the lock is held only briefly; the text is written after
    // the lock is released, so printing threads do not wait for it. The capture is left with the
    // storage of an empty string, hence the new reserve.
    text.swap(c.text);
    if (c.made) c.text.reserve(kCaptureCapacity);
  }
  DebugSerialise_String(b, text.c_str());
}

int32_t DebugSerialise_PageHeader(IBuffer* b, int32_t total, int32_t* start) {
  int32_t n;
  if (*start < 0) {
    *start = 0;
    // A negative start asks for everything at once. With 30 items all 30 are sent; with 120 the
    // count is 0 but the total is still reported, so the debugger knows to ask page by page.
    n = total <= kPageSize ? total : 0;
  } else if (*start >= total) {
    n = 0;
  } else {
    // The last page is shorter: start 100 of 120 gives 20. A start at or past the end gives 0
    // items under a normal header.
    n = std::min(kPageSize, total - *start);
  }
  U32(b, uint32_t(total));
  U32(b, uint32_t(n));
  return n;
}

void DebugSerialise_DsList(IBuffer* b, int32_t id, int32_t start) {
  CDS_List* l = DS_ListPool().Get(id);
  // A dead id is answered by this single word in the place of the total, and no page size follows
  // it.
  if (l == nullptr) return U32(b, 0xFFFFFFFFu);
  Page(b, l->m_count, start, [&](int32_t k) { DebugSerialise_Value(b, &l->m_cells[k]); });
}

void DebugSerialise_DsStack(IBuffer* b, int32_t id, int32_t start) {
  CDS_Stack* s = DS_StackPool().Get(id);
  if (s == nullptr) return U32(b, 0xFFFFFFFFu);
  // Index 0 is the top of the stack: of 5 cells, item 0 is cell 4. Debug_SetStackValue turns its
  // index round in the same way, so both sides agree on the numbering.
  Page(b, s->m_count, start, [&](int32_t k) { DebugSerialise_Value(b, &s->m_cells[s->m_count - 1 - k]); });
}

void DebugSerialise_DsQueue(IBuffer* b, int32_t id, int32_t start) {
  CDS_Queue* q = DS_QueuePool().Get(id);
  if (q == nullptr) return U32(b, 0xFFFFFFFFu);
  // Live items start at m_head and not at cell 0, so index 0 is the head of the queue.
  // Debug_SetQueueValue adds the same offset.
  Page(b, q->Size(), start, [&](int32_t k) { DebugSerialise_Value(b, &q->m_cells[q->m_head + k]); });
}

void DebugSerialise_DsPriority(IBuffer* b, int32_t id, int32_t start) {
  CDS_Priority* p = DS_PriorityPool().Get(id);
  if (p == nullptr) return U32(b, 0xFFFFFFFFu);
  Page(b, p->m_count, start, [&](int32_t k) {
    DebugSerialise_Value(b, &p->m_values[k]);
    const RValue* priority = &p->m_priorities[k];
    // The priority is a bare double without a kind, and one that is not a real is sent as 0.
    F64(b, RValue_GetKind(priority) == VALUE_REAL ? priority->val : 0.0);
  });
}

void DebugSerialise_DsMap(IBuffer* b, int32_t id, int32_t start) {
  DSLockGuard lock;
  CDS_Map* m = DS_MapPool().Get(id);
  if (m == nullptr) return U32(b, 0xFFFFFFFFu);
  const int32_t total = m->Size();
  const int32_t asked = start;
  const int32_t n = DebugSerialise_PageHeader(b, total, &start);
  DsMapEntry* e = m->FirstEntry();
  // Map entries can only be reached by stepping, so earlier pages are walked through each time.
  // The index counts entries in iteration order, as Debug_SetMapValue does, and means the same
  // entry only while the map is unchanged.
  for (int32_t k = 0; k < start && e != nullptr; ++k) e = m->NextEntry(e);
  for (int32_t k = 0; k < n; ++k) {
    if (e == nullptr) {
      vm::DebugPrintf("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", total, asked, n);
      continue;
    }
    DebugSerialise_Value(b, &e->pair->key);
    DebugSerialise_Value(b, &e->pair->value);
    e = m->NextEntry(e);
  }
}

void DebugSerialise_DsGrid(IBuffer* b, int32_t id, int32_t start) {
  CDS_Grid* g = DS_GridPool().Get(id);
  if (g == nullptr) return U32(b, 0xFFFFFFFFu);
  U32(b, uint32_t(g->m_width));
  U32(b, uint32_t(g->m_height));
  int32_t first = 0, columns = 0;
  if (start < 0) {
    // Grids are paged by column. A 20 by 20 grid has 400 cells and is sent whole for a negative
    // start; one of 21 by 20 sends 0 columns and must be asked for column by column. The product
    // is taken in 64 bits so that large sides cannot overflow.
    columns = int64_t(g->m_width) * g->m_height <= 400 ? g->m_width : 0;
  } else if (start < g->m_width) {
    first = start;
    columns = 1;
  }
  U32(b, uint32_t(columns));
  for (int32_t x = first; x < first + columns; ++x) {
    for (int32_t y = 0; y < g->m_height; ++y) DebugSerialise_Value(b, g->Cell(x, y));
  }
}

void DebugSerialise_GameState(IBuffer* b, uint32_t flags) {
  DebugSerialise_Globals(b, (flags & 8) != 0);
  DebugSerialise_Counters(b);
  DebugSerialise_RoomInstances(b, (flags & 1) != 0);
}

void DebugSerialise_CallStack(IBuffer* b, bool asked) {
  if (!asked) return U32(b, 0xFFFFFFFFu);
  int32_t argc = 0;
  const RValue* args = vm::Debug_CurrentArgs(&argc);
  U32(b, uint32_t(argc));
  for (int32_t i = 0; i < argc; ++i) DebugSerialise_Value(b, &args[i]);
  Counted list(b);
  struct Walk {
    IBuffer* b;
    Counted* list;
  } walk{b, &list};
  vm::Debug_ForEachCaller(kFramesPerContext, [](const vm::DebugFrame& f, void* user) {
    auto* w = static_cast<Walk*>(user);
    CallEntry(w->b, f);
    w->list->Add();
  }, &walk);
}

void DebugSerialise_VMState(IBuffer* b, uint32_t flags) {
  // A getter that fails while the debugger inspects shows nothing.
  struct Quiet {
    // The old setting is saved by the member initialiser, which runs before the constructor body
    // turns suppression on. The destructor restores it on leaving, so suppression already on in
    // the caller stays on.
    bool saved = vm::RuntimeError_Suppressed();
    Quiet() { vm::RuntimeError_Suppressed() = true; }
    ~Quiet() { vm::RuntimeError_Suppressed() = saved; }
  } quiet;
  vm::DebugFrame at;
  if (vm::Debug_CurrentPosition(&at)) {
    U64(b, reinterpret_cast<uintptr_t>(at.code));
    U32(b, uint32_t(at.pc));
    auto* self = static_cast<CScriptObject*>(at.self);
    DebugSerialise_InstanceRef(b, self);
    DebugSerialise_InstanceRef(b, static_cast<CScriptObject*>(at.other));
    DebugSerialise_Locals(b, at.locals, (flags & 16) != 0);
    // The record is sent only when self is a real instance; a struct as self gives the 0 below.
    // The leading 1 or 0 tells the reader whether a record follows.
    if ((flags & 32) != 0 && self != nullptr && self->objectKind == OBJECT_KIND_INSTANCE) {
      U32(b, 1);
      DebugSerialise_Instance(b, static_cast<CInstance*>(self));
    } else {
      U32(b, 0);
    }
    DebugSerialise_CallStack(b, (flags & 64) != 0);
  } else {
    U64(b, ~uint64_t(0));
  }
  DebugSerialise_Globals(b, (flags & 8) != 0);
  // This takes the captured text out, so each paused state carries only what was printed since the
  // one before. DebugSerialise_GameState leaves it where it is.
  DebugSerialise_CapturedOutput(b);
  DebugSerialise_Counters(b);
  DebugSerialise_RoomInstances(b, (flags & 1) != 0);
  DebugSerialise_RenderState(b, (flags & 2) != 0);
  DebugSerialise_TexturesAndSurfaces(b, (flags & 4) != 0);
  DebugSerialise_String(b, vm::Debugger_TakePendingError().c_str());
}

int32_t Debug_SetListValue(int32_t id, int32_t index, const RValue* value) {
  CDS_List* l = DS_ListPool().Get(id);
  if (l == nullptr || index < 0 || index >= l->m_count) return 0;
  Store(&l->m_cells[index], value, l->m_proxy);
  return 1;
}

int32_t Debug_SetStackValue(int32_t id, int32_t index, const RValue* value) {
  CDS_Stack* s = DS_StackPool().Get(id);
  if (s == nullptr || index < 0 || index >= s->m_count) return 0;
  Store(&s->m_cells[s->m_count - 1 - index], value, s->m_proxy);
  return 1;
}

int32_t Debug_SetQueueValue(int32_t id, int32_t index, const RValue* value) {
  CDS_Queue* q = DS_QueuePool().Get(id);
  if (q == nullptr || index < 0 || index >= q->Size()) return 0;
  Store(&q->m_cells[q->m_head + index], value, q->m_proxy);
  return 1;
}

int32_t Debug_SetPriorityValue(int32_t id, int32_t index, const RValue* value) {
  CDS_Priority* p = DS_PriorityPool().Get(id);
  if (p == nullptr || index < 0 || index >= p->m_count) return 0;
  // Only the value is replaced; the item keeps its priority and so its place.
  Store(&p->m_values[index], value, p->m_proxy);
  return 1;
}

int32_t Debug_SetMapValue(int32_t id, int32_t index, const RValue* value) {
  DSLockGuard lock;
  CDS_Map* m = DS_MapPool().Get(id);
  if (m == nullptr || index < 0 || index >= m->Size()) return 0;
  DsMapEntry* e = m->FirstEntry();
  for (int32_t k = 0; k < index && e != nullptr; ++k) e = m->NextEntry(e);
  // The index was checked against the size, but the walk can still run out of entries; in that
  // case nothing is stored and 0 is answered. A successful call changes the entry's value and
  // never its key.
  if (e == nullptr) return 0;
  Store(&e->pair->value, value, m->m_proxy);
  return 1;
}

int32_t Debug_SetGridValue(int32_t id, int32_t x, int32_t y, const RValue* value) {
  CDS_Grid* g = DS_GridPool().Get(id);
  if (g == nullptr || x < 0 || y < 0 || x >= g->m_width || y >= g->m_height) return 0;
  Store(g->Cell(x, y), value, g->m_proxy);
  return 1;
}
