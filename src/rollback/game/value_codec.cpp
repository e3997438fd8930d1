// Values of a snapshot: every array and object is written once and met again by its reference
// number, instances are written by id, reference values through the snapshot's instance mapping.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/memory_manager.h"
#include "instance/instance.h"
#include "rollback/game/rollback_game_internal.h"
#include "sequence/animation_curve.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "value/method_object.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/errors.h"
#include "vm/methods.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"

namespace {

// kRefFirst is followed by a number and the contents, kRefSeen by a number only, kRefSelf by
// nothing, and kRefNoArray by contents without a number. The values are part of the stored bytes,
// so writer, reader and skipper must agree on them.
enum : uint8_t { kRefFirst = 0, kRefSeen = 1, kRefSelf = 2, kRefNoArray = 3 };

// Smallest encodings: bounds on counts before anything is allocated for them.
constexpr size_t kMinValue = 4;
// A variable costs at least the zero that ends its name plus a kind word, 5 bytes. With 40 bytes
// left, a count above 8 cannot be genuine.
constexpr size_t kMinEntry = 1 + kMinValue;
// The end of an empty name, then type, iterations and point count: 1 + 12 = 13 bytes.
constexpr size_t kMinChannel = 1 + 4 * 3;
// Six floats, as WritePoint puts them.
constexpr size_t kPointBytes = 24;

// An array that has an object is known by that object, so meeting it once as an array value and
// once as an object value gives the same reference number. The reader accepts a number in either
// form for this reason.
const void* ArrayIdentity(const RefArray* a) { return a->object ? static_cast<const void*>(a->object) : a; }

// Writes the header; true when the object is new here and its contents must follow.
bool WriteRefHeader(StateWriteContext& ctx, StateWriter& out, CScriptObject* self, const void* identity) {
  // The owner of the snapshot gets no number; the reader puts in whatever self it was given.
  if (self && identity == self) {
    out.Put<uint8_t>(kRefSelf);
    return false;
  }
  // The number is entered before the contents are written, which is what ends cycles. An array
  // that holds itself becomes first N, length 1, then an array word with seen N.
  auto [it, added] = ctx.objects.try_emplace(identity, ctx.nextRef);
  if (!added) {
    out.Put<uint8_t>(kRefSeen);
    out.Put<int32_t>(it->second);
    return false;
  }
  out.Put<uint8_t>(kRefFirst);
  out.Put<int32_t>(ctx.nextRef++);
  return true;
}

void WritePoint(StateWriter& out, const CCurvePoint* p) {
  // ReadPoint takes the fields in this same order.
  for (float f : {p->posx, p->value, p->inHandleX, p->inHandleY, p->outHandleX, p->outHandleY}) out.Put<float>(f);
}

void WriteChannel(StateWriter& out, const CAnimationCurveChannel* c) {
  out.PutString(c->name.c_str());
  out.Put<int32_t>(c->type);
  out.Put<int32_t>(c->iterations);
  out.Put<int32_t>(int32_t(c->points.size()));
  for (const CCurvePoint* p : c->points) {
    // A null point still takes its 24 bytes, as zeros, because the count above already includes
    // it.
    if (p) WritePoint(out, p);
    else for (int i = 0; i < 6; ++i) out.Put<float>(0);
  }
}

bool WriteVariableList(StateWriteContext& ctx, StateWriter& out, CScriptObject* self, CScriptObject* object) {
  // The count is known only after the variables are written, so a zero is put down first and
  // patched later. The offset is kept rather than an address because the block can move when it
  // grows.
  const size_t at = out.Size();
  out.Put<int32_t>(0);
  int32_t n = 0;
  const bool ok = Snapshot_WriteVariables(ctx, out, self, object, &n);
  out.PutAt<int32_t>(at, n);
  return ok;
}

// A leading 1 stands for a null object and 0 for one that follows. Returns false only when a
// nested value stopped the write.
bool WriteObject(StateWriteContext& ctx, StateWriter& out, CScriptObject* self, CScriptObject* o) {
  if (!o) {
    out.Put<int32_t>(1);
    return true;
  }
  out.Put<int32_t>(0);
  out.Put<int32_t>(o->objectKind);
  if (o->objectKind == OBJECT_KIND_INSTANCE) {
    auto* inst = static_cast<CInstance*>(o);
    // Instances are never written by content. -1 means the snapshot's own object, so the reader
    // can substitute its self; the object index goes along for references that cannot be resolved
    // at once.
    out.Put<int32_t>(o == self ? -1 : inst->id);
    out.Put<int32_t>(inst->object_index);
    return true;
  }
  // False here means the reference alone is enough, which is a success for the caller.
  if (!WriteRefHeader(ctx, out, self, o)) return true;
  switch (o->objectKind) {
    case OBJECT_KIND_METHOD: {
      auto* m = static_cast<CMethodObject*>(o);
      RValue cell;
      cell.obj = o;
      cell.flags = 0;
      cell.kind = VALUE_OBJECT;
      out.Put<int32_t>(vm::Method_GetFunctionIndex(&cell));
      // An unset and an undefined self both count as unbound, and then no value follows the 0.
      const bool bound = RValue_GetKind(&m->boundSelf) != VALUE_UNSET && RValue_GetKind(&m->boundSelf) != VALUE_UNDEFINED;
      out.Put<int32_t>(bound ? 1 : 0);
      if (bound && !Snapshot_WriteValue(ctx, out, self, &m->boundSelf)) return false;
      break;
    }
    case OBJECT_KIND_ANIMCURVE: {
      auto* c = static_cast<CAnimationCurve*>(o);
      out.PutString(c->name.c_str());
      out.Put<int32_t>(int32_t(c->channels.size()));
      out.Put<int32_t>(c->createdInEditor ? 1 : 0);
      for (const CAnimationCurveChannel* ch : c->channels) {
        if (ch) {
          WriteChannel(out, ch);
        } else {
          // A null channel becomes an empty name and three zeros, exactly kMinChannel bytes, so
          // the channel count stays true. It reads back as a channel without points.
          out.PutString("");
          out.Put<int32_t>(0);
          out.Put<int32_t>(0);
          out.Put<int32_t>(0);
        }
      }
      break;
    }
    case OBJECT_KIND_ANIMCURVE_CHANNEL: WriteChannel(out, static_cast<CAnimationCurveChannel*>(o)); break;
    case OBJECT_KIND_ANIMCURVE_POINT: WritePoint(out, static_cast<CCurvePoint*>(o)); break;
    // Other kinds have no part of their own here, just the variable list that follows for each
    // kind.
    default: break;
  }
  return WriteVariableList(ctx, out, self, o);
}

// ---- reading

void ReportDepth(StateReader& in) {
  // The error is raised only if nothing failed before; setting the flag then keeps the outer
  // levels quiet while they unwind.
  if (!in.failed) vm::RuntimeError("Rollback data nested too deeply (malformed input?).");
  in.failed = true;
}

// Counts one level of Snapshot_ReadValue for as long as it lives, so each early return there gives
// the level back.
struct DepthGuard {
  StateReadContext& ctx;
  explicit DepthGuard(StateReadContext& c) : ctx(c) { ++ctx.depth; }
  ~DepthGuard() { --ctx.depth; }
};

// Reads a value that is then dropped; instance references found inside it are forgotten.
void ReadAndDrop(StateReadContext& ctx, StateReader& in, CScriptObject* self, CScriptObject* owner) {
  // References found inside would be recorded with addresses in tmp or in what it holds, which are
  // gone after this call. Cutting the list back to its old length removes just those.
  const size_t pending = ctx.pending.size();
  RValue tmp;
  tmp.flags = 0;
  Snapshot_ReadValue(ctx, in, self, owner, &tmp);
  RValue_Free(&tmp);
  ctx.pending.resize(pending);
}

// Reads a count and that many variables into the object. The count is checked against the bytes
// left before the loop, by division so that a huge count cannot overflow a product.
bool ReadVariableListInto(StateReadContext& ctx, StateReader& in, CScriptObject* self, CScriptObject* object) {
  const int32_t n = in.Get<int32_t>();
  if (n < 0 || size_t(n) > in.Left() / kMinEntry) {
    in.failed = true;
    return false;
  }
  for (int32_t i = 0; i < n; ++i)
    if (!Snapshot_ReadVariable(ctx, in, self, object)) return false;
  return !in.failed;
}

void ReadPoint(StateReader& in, CCurvePoint* p) {
  p->posx = in.Get<float>();
  p->value = in.Get<float>();
  p->inHandleX = in.Get<float>();
  p->inHandleY = in.Get<float>();
  p->outHandleX = in.Get<float>();
  p->outHandleY = in.Get<float>();
}

bool ReadChannel(StateReader& in, CAnimationCurveChannel* c) {
  size_t len = 0;
  // A null name from the reader is stored as an empty one.
  const char* name = in.GetString(&len);
  c->name.assign(name ? name : "", name ? len : 0);
  c->type = in.Get<int32_t>();
  c->iterations = in.Get<int32_t>();
  const int32_t n = in.Get<int32_t>();
  if (n < 0 || size_t(n) > in.Left() / kPointBytes) {
    in.failed = true;
    return false;
  }
  std::vector<CCurvePoint*> points;
  points.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    auto* p = new CCurvePoint();
    ReadPoint(in, p);
    // The new point is announced to the collector as held by the channel before it is handed over
    // in SetPoints.
    GC_WriteBarrier(c, p);
    points.push_back(p);
  }
  c->SetPoints(points);
  return !in.failed;
}

bool ReadCurve(StateReader& in, CAnimationCurve* c) {
  size_t len = 0;
  const char* name = in.GetString(&len);
  c->name.assign(name ? name : "", name ? len : 0);
  const int32_t n = in.Get<int32_t>();
  // Read before the count is checked, since the flag sits between the count and the channels. Any
  // non-zero number is stored as 1.
  c->createdInEditor = in.Get<int32_t>() != 0 ? 1 : 0;
  if (n < 0 || size_t(n) > in.Left() / kMinChannel) {
    in.failed = true;
    return false;
  }
  std::vector<CAnimationCurveChannel*> channels;
  channels.reserve(size_t(n));
  for (int32_t i = 0; i < n && !in.failed; ++i) {
    auto* ch = new CAnimationCurveChannel();
    GC_WriteBarrier(c, ch);
    // The channel joins the list before it is read, so one that fails halfway is still handed to
    // the curve. The loop then ends, and SetChannels gets what was made so far.
    channels.push_back(ch);
    ReadChannel(in, ch);
  }
  c->SetChannels(channels);
  return !in.failed;
}

// Struct_Init works on a value, so the new object is wrapped in a temporary cell first.
CScriptObject* NewStruct() {
  RValue cell;
  cell.obj = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  cell.flags = 0;
  cell.kind = VALUE_OBJECT;
  vm::Struct_Init(&cell);
  cell.obj->className = "___struct___";
  return cell.obj;
}

// A method for the function index, bound to the owner; null when the index names nothing.
CScriptObject* NewMethod(CScriptObject* owner, int32_t function) {
  // An unbound method may come from the shared cache, whose bound self must not change.
  if (!owner) owner = NewStruct();
  RValue number;
  RValue_SetReal(&number, function);
  RValue result;
  RValue_SetUndefined(&result);
  vm::Method_Make(result, owner, &number, true);
  CScriptObject* m = nullptr;
  // Anything but a method object counts as failure and leaves m null.
  if (RValue_GetKind(&result) == VALUE_OBJECT && result.obj && result.obj->objectKind == OBJECT_KIND_METHOD)
    m = result.obj;
  RValue_Free(&result);  // the collector keeps it until it is stored
  return m;
}

// Creates the object of a first meeting and reads its own part and variables. Null (after the
// report) for kinds that cannot be made; their variables are still read and dropped.
CScriptObject* ReadNewObject(StateReadContext& ctx, StateReader& in, CScriptObject* self, CScriptObject* owner,
                             int32_t kind, int32_t refId, bool record) {
  CScriptObject* o = nullptr;
  switch (kind) {
    case OBJECT_KIND_STRUCT: o = NewStruct(); break;
    case OBJECT_KIND_METHOD: {
      // The function index and the bound flag are both taken from the stream whether or not the
      // method can be made.
      const int32_t function = in.Get<int32_t>();
      o = NewMethod(owner, function);
      const int32_t bound = in.Get<int32_t>();
      if (o) {
        auto* m = static_cast<CMethodObject*>(o);
        if (owner) GC_WriteBarrier(owner, o);
        // Method_Make bound the method to the owner or to a fresh struct. That binding is cleared,
        // then replaced by the saved self; without one the method stays unbound.
        RValue_Free(&m->boundSelf);
        m->boundSelf.v64 = 0;
        m->boundSelf.flags = 0;
        m->boundSelf.kind = VALUE_UNSET;
        if (bound) Snapshot_ReadValue(ctx, in, self, o, &m->boundSelf);
      } else if (bound) {
        // There is no method to hold the bound self, but its bytes must still be consumed to reach
        // the variable list.
        ReadAndDrop(ctx, in, self, owner);
      }
      break;
    }
    case OBJECT_KIND_ARRAY: o = vm::Array_New()->object; break;
    case OBJECT_KIND_ANIMCURVE: {
      CAnimationCurve* c = AnimationCurve_Create();
      if (c) ReadCurve(in, c);
      o = c;
      break;
    }
    case OBJECT_KIND_ANIMCURVE_CHANNEL: {
      auto* c = new CAnimationCurveChannel();
      ReadChannel(in, c);
      o = c;
      break;
    }
    case OBJECT_KIND_ANIMCURVE_POINT: {
      auto* p = new CCurvePoint();
      ReadPoint(in, p);
      o = p;
      break;
    }
    default: vm::RuntimeError("No idea how to create OBJECT_KIND=%d.", kind); break;
  }
  // A method was already announced above, before its bound self was read into it.
  if (o && owner && kind != OBJECT_KIND_METHOD) GC_WriteBarrier(owner, o);
  // Recorded before the variables are read, so that a variable pointing back at this object finds
  // it. A struct s with s.me = s reads seen N while its own list is still being read.
  if (o && record) ctx.objects[refId].object = o;
  if (in.failed) return o;
  if (o) {
    ReadVariableListInto(ctx, in, self, o);
  } else {
    // The variables go into a struct nobody keeps. Objects first met among them are still recorded
    // under their numbers, so later references to them resolve, while pending references into the
    // struct's cells are cut off.
    CScriptObject* sink = NewStruct();
    const size_t pending = ctx.pending.size();
    ReadVariableListInto(ctx, in, self, sink);
    ctx.pending.resize(pending);
  }
  return o;
}

// Fills out->arr; the caller must have set out->kind to the word from the stream, as it is put
// back below. A reference that cannot be resolved is reported and leaves a null array.
bool ReadArray(StateReadContext& ctx, StateReader& in, CScriptObject* self, RValue* out) {
  const uint8_t refKind = in.Get<uint8_t>();
  int32_t refId = 0;
  switch (refKind) {
    case kRefFirst:
    case kRefNoArray:
      if (refKind == kRefFirst) refId = in.Get<int32_t>();
      break;
    case kRefSeen: {
      refId = in.Get<int32_t>();
      auto it = ctx.objects.find(refId);
      RefArray* a = nullptr;
      // The number may have been recorded for an array value or for an object of array kind; in
      // the second case the array is taken out of the object.
      if (it != ctx.objects.end()) {
        a = it->second.array;
        if (!a && it->second.object && it->second.object->objectKind == OBJECT_KIND_ARRAY)
          a = static_cast<vm::CArrayObject*>(it->second.object)->array;
      }
      if (!a) {
        vm::RuntimeError("RefID %d has no object (malformed input?).", refId);
        out->arr = nullptr;
        return !in.failed;
      }
      RValue src;
      src.arr = a;
      src.flags = 0;
      src.kind = VALUE_ARRAY;
      RValue_Copy(out, &src);
      return !in.failed;
    }
    case kRefSelf: out->arr = nullptr; return !in.failed;
    default:
      vm::RuntimeError("Invalid ReferenceKind %d (malformed input?).", int(refKind));
      out->arr = nullptr;
      return !in.failed;
  }
  // The saved word is put back after Array_MakeEmpty, so the cell ends with the exact kind word
  // from the stream, whatever that call sets.
  const uint32_t word = out->kind;
  vm::Array_MakeEmpty(out);
  out->kind = word;
  RefArray* a = out->arr;
  // Must come before the elements are read, or an array that contains itself would find no entry
  // for its number.
  if (refKind == kRefFirst) ctx.objects[refId].array = a;
  const int32_t n = in.Get<int32_t>();
  if (n < 0 || size_t(n) > in.Left() / kMinValue) {
    in.failed = true;
    return false;
  }
  if (n == 0) return !in.failed;
  RValue none;
  RValue_SetUndefined(&none);
  RValue holder;
  holder.arr = a;
  holder.flags = 0;
  holder.kind = VALUE_ARRAY;
  // Setting the last element brings the array to its full length in one step: for n = 5, index 4
  // is set. The cells must not move later, since pending references keep their addresses.
  vm::Array_SetElement(&holder, &none, nullptr, n - 1);
  // The reference table and out both hold a, so an array that was replaced, or has another length,
  // cannot be filled.
  if (holder.arr != a || a->length != n) {
    in.failed = true;
    return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    RValue* cell = &a->items[i];
    // The filler is released first, because Snapshot_ReadValue overwrites a cell without freeing
    // it and leaves its flags alone.
    RValue_Free(cell);
    cell->v64 = 0;
    cell->flags = 0;
    if (!Snapshot_ReadValue(ctx, in, self, a->object, cell)) return false;
  }
  return true;
}

bool ReadObject(StateReadContext& ctx, StateReader& in, CScriptObject* self, CScriptObject* owner, RValue* out) {
  // Stays null for a null object, an unknown reference and an instance that is not there yet.
  out->obj = nullptr;
  if (in.Get<int32_t>() != 0) return !in.failed;
  const int32_t kind = in.Get<int32_t>();
  if (kind == OBJECT_KIND_INSTANCE) {
    const int32_t id = in.Get<int32_t>();
    const int32_t objectIndex = in.Get<int32_t>();
    if (in.failed) return false;
    if (id == -1) {
      out->obj = self;
    } else if (CInstance* inst = Instance_Find(id)) {
      out->obj = inst;
    } else {
      // The instance does not exist at this point. The address of the cell is kept with the id and
      // object index so it can be filled later, which is why cells must stay where they are until
      // then.
      ctx.pending.push_back({out, id, objectIndex});
    }
    return true;
  }
  const uint8_t refKind = in.Get<uint8_t>();
  switch (refKind) {
    case kRefSeen: {
      const int32_t refId = in.Get<int32_t>();
      auto it = ctx.objects.find(refId);
      CScriptObject* o = nullptr;
      // The mirror of the look-up in ReadArray: a number recorded for an array value yields that
      // array's object, if it has one.
      if (it != ctx.objects.end()) o = it->second.object ? it->second.object : (it->second.array ? it->second.array->object : nullptr);
      if (!o) vm::RuntimeError("RefID %d has no object (malformed input?).", refId);
      out->obj = o;
      return !in.failed;
    }
    case kRefSelf: out->obj = self; return !in.failed;
    case kRefFirst:
    case kRefNoArray: {
      // The number is present only with kRefFirst; the other form has contents that no later
      // reference can name.
      const int32_t refId = refKind == kRefFirst ? in.Get<int32_t>() : 0;
      out->obj = ReadNewObject(ctx, in, self, owner, kind, refId, refKind == kRefFirst);
      return !in.failed;
    }
    default:
      vm::RuntimeError("Invalid ReferenceKind %d (malformed input?).", int(refKind));
      return !in.failed;
  }
}

bool SkipVariableList(StateReader& in, int32_t depth);

bool SkipChannel(StateReader& in) {
  size_t len;
  if (!in.GetString(&len)) return false;
  in.Get<int32_t>();
  in.Get<int32_t>();
  const int32_t n = in.Get<int32_t>();
  // The check comes before the jump, so that pos cannot pass the end of the data.
  if (in.failed || n < 0 || size_t(n) > in.Left() / kPointBytes) return false;
  in.pos += size_t(n) * kPointBytes;
  return true;
}

// Consumes what WriteObject wrote without making an object or recording a number, so it must
// follow each change to that layout.
bool SkipObject(StateReader& in, int32_t depth) {
  if (in.Get<int32_t>() != 0) return !in.failed;
  const int32_t kind = in.Get<int32_t>();
  if (kind == OBJECT_KIND_INSTANCE) {
    // The instance id and the object index, two 4-byte numbers taken as one.
    in.Get<int64_t>();
    return !in.failed;
  }
  const uint8_t refKind = in.Get<uint8_t>();
  if (refKind == kRefSeen) in.Get<int32_t>();
  // Seen and self references carry no contents, so there is no variable list to pass over.
  if (refKind != kRefFirst && refKind != kRefNoArray) return !in.failed;
  if (refKind == kRefFirst) in.Get<int32_t>();
  switch (kind) {
    case OBJECT_KIND_METHOD:
      in.Get<int32_t>();
      if (in.Get<int32_t>() != 0 && !Snapshot_SkipValue(in, depth + 1)) return false;
      break;
    case OBJECT_KIND_ANIMCURVE: {
      size_t len;
      if (!in.GetString(&len)) return false;
      const int32_t n = in.Get<int32_t>();
      // The createdInEditor flag, which stands between the channel count and the channels.
      in.Get<int32_t>();
      if (in.failed || n < 0 || size_t(n) > in.Left() / kMinChannel) return false;
      for (int32_t i = 0; i < n; ++i)
        if (!SkipChannel(in)) return false;
      break;
    }
    case OBJECT_KIND_ANIMCURVE_CHANNEL:
      if (!SkipChannel(in)) return false;
      break;
    case OBJECT_KIND_ANIMCURVE_POINT:
      if (in.Left() < kPointBytes) return false;
      in.pos += kPointBytes;
      break;
    default: break;
  }
  return SkipVariableList(in, depth);
}

bool SkipVariableList(StateReader& in, int32_t depth) {
  const int32_t n = in.Get<int32_t>();
  if (in.failed || n < 0 || size_t(n) > in.Left() / kMinEntry) return false;
  for (int32_t i = 0; i < n; ++i) {
    size_t len;
    if (!in.GetString(&len) || !Snapshot_SkipValue(in, depth + 1)) return false;
  }
  return true;
}

}  // namespace

// Frees only a block the writer still owns; Release has set it to null if the caller took it.
StateWriter::~StateWriter() {
  if (block) MemoryManager::Free(block);
}

// Makes room for at least the given total size. With 4096 bytes in place and 5000 needed, the
// candidates are 8192, 5256, 4096 and expected, and the largest wins.
void StateWriter::Grow(size_t bytes) {
  if (bytes <= capacity) return;
  // Past the pool sizes, so the block is a heap block that the C heap can resize in place.
  const size_t size = std::max({capacity * 2, bytes + 256, size_t(4096), expected});
  // The forecast left by Release serves a single allocation; later growth goes by doubling again.
  expected = 0;
  if (block) {
    // When the block cannot be resized, the code below allocates another, copies the used bytes
    // and frees the old one.
    if (void* grown = MemoryManager::GrowHeapBlock(block, size)) {
      block = static_cast<uint8_t*>(grown);
      capacity = size;
      return;
    }
  }
  auto* fresh = static_cast<uint8_t*>(MemoryManager::AllocChecked(size));
  if (used) std::memcpy(fresh, block, used);
  if (block) MemoryManager::Free(block);
  block = fresh;
  capacity = size;
}

// Hands the block to the caller, who must free it. With nothing written it returns null and the
// writer keeps its block for the next use.
uint8_t* StateWriter::Release() {
  if (!used) return nullptr;
  // With 1000 bytes used of 4096, the slack of 3096 exceeds 500 and the block is cut to 1000; with
  // a capacity of 1400 it is left as it is. If the resize fails, the larger block is handed over.
  uint8_t* out = block;
  // A block kept by the caller should not carry the doubling's slack.
  if (capacity - used > used / 2)
    if (void* fitted = MemoryManager::GrowHeapBlock(out, used)) out = static_cast<uint8_t*>(fitted);
  expected = used + used / 8;  // the next write is most likely about as large
  block = nullptr;
  capacity = 0;
  used = 0;
  return out;
}

// Takes ownership of the block and writes over it from the start. It must be one that
// MemoryManager::Free accepts, as Grow and the destructor free it. On false the writer has taken
// nothing and the caller still owns it.
bool StateWriter::Adopt(uint8_t* heapBlock, size_t bytes) {
  if (block || !heapBlock) return false;
  block = heapBlock;
  capacity = bytes;
  used = 0;
  return true;
}

void StateWriter::PutString(const char* text) {
  // A null text is written as the single character 4, which keeps its bytes different from those
  // of an empty string.
  if (!text) text = "\x04";
  PutBytes(text, std::strlen(text) + 1);
}

// On a short read it copies what is there, moves to the end and sets failed. Asked for 8 bytes
// with 3 left, it fills 3 and leaves the other 5 of out as they were.
void StateReader::GetBytes(void* out, size_t n) {
  const size_t have = std::min(n, Left());
  if (have) std::memcpy(out, data + pos, have);
  if (have < n) failed = true;
  pos += have;
}

// Prepares a name once so that later writes can copy it at a fixed size. For names that are not
// short, the padding and both masks stay zero.
void Snapshot_FillName(StateWriteContext::Name& name, int32_t id) {
  name.id = id;
  name.text = vm::Variable_GetName(id);
  name.length = uint32_t(std::strlen(name.text));
  std::memset(name.padded, 0, sizeof name.padded);
  name.mask[0] = name.mask[1] = 0;
  if (name.Short()) {
    std::memcpy(name.padded, name.text, name.length);
    const uint32_t n = name.length + 1;  // with its zero
    // Each mask covers the bytes of the name and its zero. "hp" gives n = 3, so mask[0] is
    // 0xFFFFFF and mask[1] is 0; nine letters give n = 10, all ones and 0xFFFF. The tests for 8
    // and 16 avoid a shift by 64 bits, which C++ leaves undefined.
    name.mask[0] = n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
    name.mask[1] = n <= 8 ? 0 : n >= 16 ? ~uint64_t(0) : (uint64_t(1) << (8 * (n - 8))) - 1;
  }
}

namespace {

// A number or a string under a short name, written whole; false (nothing written) for the rest.
[[gnu::always_inline]] inline bool WritePlainVariable(StateWriteContext& ctx, StateWriter& out, int32_t id,
                                                      const RValue* v) {
  const StateWriteContext::Name& name = Snapshot_NameOf(ctx.names, id);
  if (!name.Short()) return false;
  const uint32_t kind = RValue_GetKind(v);
  if (kind == VALUE_REAL) {  // most variables: the name, the kind word and the number
    // Room is asked for the whole padded name, although a shorter one uses less, because the copy
    // below has a fixed size. The padding after the name is overwritten by the kind word and
    // number or lies beyond what Advance counts.
    uint8_t* at = out.Room(sizeof name.padded + 12);
    std::memcpy(at, name.padded, sizeof name.padded);
    // For "hp" the name and its zero take bytes 0 to 2, the kind word starts at 3 and the number
    // at 7, for a total of 15, which is length + 13.
    std::memcpy(at + name.length + 1, &v->kind, 4);
    std::memcpy(at + name.length + 5, &v->val, 8);
    out.Advance(name.length + 13);
    return true;
  }
  // A string without text is left to the general path, where PutString deals with null.
  if (kind == VALUE_STRING && v->str && v->str->text) {  // the name, the kind word and the text
    const char* text = v->str->text;
    const size_t length = std::strlen(text);
    uint8_t* at = out.Room(sizeof name.padded + 4 + length + 1);
    std::memcpy(at, name.padded, sizeof name.padded);
    std::memcpy(at + name.length + 1, &v->kind, 4);
    std::memcpy(at + name.length + 5, text, length + 1);
    out.Advance(name.length + 5 + length + 1);
    return true;
  }
  return false;
}

// One variable: its name, then the value.
bool WriteVariable(StateWriteContext& ctx, StateWriter& out, CScriptObject* self, int32_t id, const RValue* v) {
  // The short path gives the same bytes as the general one below, so the reader need not know
  // which was taken.
  if (WritePlainVariable(ctx, out, id, v)) return true;
  const StateWriteContext::Name& name = Snapshot_NameOf(ctx.names, id);
  out.PutBytes(name.text, name.length + 1);
  return Snapshot_WriteValue(ctx, out, self, v);
}

}  // namespace

// Writes the variables that are set and counts them in *count; after a false return the count
// includes the one that stopped. The cache belongs to one object between writes and holds the
// map's capacity and count, then pairs of id and slot in ascending id.
bool Snapshot_WriteVariables(StateWriteContext& ctx, StateWriter& out, CScriptObject* self, CScriptObject* object,
                             int32_t* count, std::vector<int32_t>* cache) {
  *count = 0;
  if (!object || !object->HasMap()) {
    // Without a map there are no slots, and old ones must not be matched against a map made later.
    if (cache) cache->clear();
    return true;
  }
  // Ascending variable id, so the order in which variables were made never shows in the bytes.
  struct Entry {
    uint32_t id;
    uint32_t at;  // slot in the map
    RValue* value;
  };
  if (!object->varMap) {
    // Inline variables: the same bytes, without making the map (no slots to cache).
    if (cache) cache->clear();
    Entry inlineVars[kInlineVars];
    uint32_t n = 0;
    object->ForEachVar([&](uint32_t id, RValue* v) {
      // Unset variables are left out, so they are not counted either.
      if (n < kInlineVars && v && RValue_GetKind(v) != VALUE_UNSET) inlineVars[n++] = {id, 0, v};
    });
    // An insertion sort of the few inline cells (std::sort over this tiny array trips gcc 12's
    // bounds warning in the optimised build).
    for (uint32_t i = 1; i < n; ++i)
      for (uint32_t j = i; j > 0 && inlineVars[j].id < inlineVars[j - 1].id; --j) std::swap(inlineVars[j], inlineVars[j - 1]);
    for (uint32_t i = 0; i < n; ++i) {
      ++*count;
      if (!WriteVariable(ctx, out, self, int32_t(inlineVars[i].id), inlineVars[i].value)) return false;
    }
    return true;
  }
  // Scratch reused between calls; holds no game state.
  thread_local std::vector<Entry> scratch;
  // Writing a value can come back here for a nested object, and both calls share the vector. Each
  // call uses only the part from its own base on.
  const size_t base = scratch.size();
  const VarMap* map = object->varMap;
  const VarMap::Slot* s = map->slots();
  // The last write's slots, while every one still holds its variable and nothing was added.
  bool cached = cache && cache->size() >= 2 && (*cache)[0] == map->capacity() && (*cache)[1] == map->count() &&
                cache->size() == 2 + 2 * size_t(map->count());
  // For three variables a usable cache has 2 + 2 * 3 = 8 numbers. Equal capacity and count do not
  // prove that nothing changed, so each slot is still checked below.
  if (cached) {
    const int32_t* c = cache->data() + 2;
    const int32_t n = map->count();
    const uint32_t mask = uint32_t(map->mask());
    // One pass while the variables are numbers and strings, which change nothing but the bytes;
    // anything else starts again in two passes (check every slot, then write).
    const size_t start = out.Size();
    int32_t k = 0;
    for (; k < n; ++k) {
      // The mask keeps a remembered index inside the table.
      const VarMap::Slot& slot = s[uint32_t(c[2 * k + 1]) & mask];
      if (slot.hash == 0 || slot.key != uint32_t(c[2 * k]) || !slot.value ||
          !WritePlainVariable(ctx, out, c[2 * k], slot.value))
        break;
    }
    if (k == n) {
      *count = n;
      return true;
    }
    // Numbers and strings gave out no reference numbers, so dropping their bytes undoes the
    // attempt completely.
    out.Truncate(start);
    // All slots are checked before anything is written, because arrays and objects enter numbers
    // in ctx.objects that a truncate could not take back.
    for (k = 0; k < n && cached; ++k) {
      const VarMap::Slot& slot = s[uint32_t(c[2 * k + 1]) & mask];
      cached = slot.hash != 0 && slot.key == uint32_t(c[2 * k]) && slot.value &&
               RValue_GetKind(slot.value) != VALUE_UNSET;
    }
    if (cached) {
      for (k = 0; k < n; ++k) {
        ++*count;
        if (!WriteVariable(ctx, out, self, c[2 * k], s[uint32_t(c[2 * k + 1]) & mask].value)) return false;
      }
      return true;
    }
  }
  {
    for (int i = 0, n = map->capacity(); i < n; ++i)
      if (s[i].hash != 0 && s[i].value && RValue_GetKind(s[i].value) != VALUE_UNSET)
        scratch.push_back({s[i].key, uint32_t(i), s[i].value});
    // Sorts this call's part only; the entries of outer calls lie before base.
    std::sort(scratch.begin() + long(base), scratch.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    if (cache) {
      cache->clear();
      cache->push_back(map->capacity());
      cache->push_back(map->count());
      for (size_t i = base; i < scratch.size(); ++i) {
        cache->push_back(int32_t(scratch[i].id));
        cache->push_back(int32_t(scratch[i].at));
      }
    }
  }
  bool ok = true;
  // Entries are reached by index each time, since a nested call may add to the vector and move it.
  for (size_t i = base; i < scratch.size() && ok; ++i) {
    ++*count;
    ok = WriteVariable(ctx, out, self, int32_t(scratch[i].id), scratch[i].value);
  }
  // Reached on failure as well, because the loop ends through ok instead of returning. The outer
  // calls find their entries as they left them.
  scratch.resize(base);
  return ok;
}

// Writes the kind word and then what the kind needs. False comes only from an unsupported kind
// during a checking pass; callers pass it up at once.
bool Snapshot_WriteValue(StateWriteContext& ctx, StateWriter& out, CScriptObject* self, const RValue* v) {
  const uint32_t kind = RValue_GetKind(v);
  if (kind == VALUE_REF) {
    const int32_t id = int32_t(uint32_t(uint64_t(v->v64)));
    // The map is filled on the first reference met, so a state without references never pays for
    // the collection. An instance's number is its position in the collected list.
    if (ctx.recordsAreRoomInstances && ctx.instanceMap.empty()) {
      const std::vector<CInstance*> listed = Rollback_CollectManaged();
      ctx.instanceMap.reserve(listed.size());
      for (size_t i = 0; i < listed.size(); ++i) ctx.instanceMap.emplace(listed[i]->id, int32_t(i));
    }
    if (!ctx.instanceMap.empty()) {
      auto it = ctx.instanceMap.find(id);
      if (it == ctx.instanceMap.end()) {
        // An instance outside the mapping has no number to write, so the value becomes a bare
        // undefined word.
        out.Put<int32_t>(VALUE_UNDEFINED);
        return true;
      }
      out.Put<uint32_t>(v->kind);
      out.Put<int32_t>(it->second);
      return true;
    }
    out.Put<uint32_t>(v->kind);
    out.Put<int32_t>(id);
    return true;
  }
  // Written after the reference case, which may have to put another word in its place. The whole
  // word is stored, not just the kind bits.
  out.Put<uint32_t>(v->kind);
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: out.Put<double>(v->val); return true;
    case VALUE_STRING: {
      const char* text = v->str ? v->str->text : nullptr;
      out.PutString(text);
      return true;
    }
    case VALUE_ARRAY: {
      const RefArray* a = v->arr;
      if (!a) {
        // A null array is written as an array of length 0, so it reads back as an empty one.
        out.Put<uint8_t>(kRefNoArray);
        out.Put<int32_t>(0);
        return true;
      }
      if (!WriteRefHeader(ctx, out, self, ArrayIdentity(a))) return true;
      out.Put<int32_t>(a->length);
      for (int32_t i = 0; i < a->length; ++i)
        if (!Snapshot_WriteValue(ctx, out, self, &a->items[i])) return false;
      return true;
    }
    case VALUE_PTR:
    case VALUE_INT64: out.Put<uint64_t>(uint64_t(v->v64)); return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return WriteObject(ctx, out, self, v->obj);
    case VALUE_INT32: out.Put<int32_t>(v->v32); return true;
    default:
      if (ctx.checking) {
        // A checking pass raises no error; it sets the flag and stops the whole walk.
        ctx.stopped = true;
        return false;
      }
      vm::RuntimeError("Can't serialize RValue with kind=%d (%s).", int32_t(v->kind), vm::KindName(v));
      return true;
  }
}

bool Snapshot_ReadValue(StateReadContext& ctx, StateReader& in, CScriptObject* self, CScriptObject* owner,
                        RValue* out) {
  // The old contents are overwritten, not freed, and flags are not set here, so the caller must
  // free the cell and clear its flags first. Starting from undefined leaves a valid value if the
  // read fails.
  out->v64 = 0;
  out->kind = VALUE_UNDEFINED;
  if (ctx.depth >= kStateMaxDepth) {
    ReportDepth(in);
    return false;
  }
  DepthGuard guard(ctx);
  const uint32_t word = uint32_t(in.Get<int32_t>());
  if (in.failed) return false;
  const uint32_t kind = word & kValueKindMask;
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      out->val = in.Get<double>();
      out->kind = word;
      break;
    case VALUE_STRING: {
      size_t len = 0;
      const char* text = in.GetString(&len);
      out->str = RefString_NewLength(text ? text : "", text ? len : 0);
      out->kind = word;
      break;
    }
    case VALUE_ARRAY: {
      // Set before the call, because ReadArray saves this word and restores it.
      out->kind = word;
      const bool ok = ReadArray(ctx, in, self, out);
      // Done even when the elements failed to read, as the cell holds the array either way.
      if (owner && out->arr && out->arr->object) GC_WriteBarrier(owner, out->arr->object);
      return ok;
    }
    case VALUE_PTR:
    case VALUE_INT64:
      out->v64 = int64_t(in.Get<uint64_t>());
      out->kind = word;
      break;
    case VALUE_UNDEFINED:
    case VALUE_NULL: out->kind = word; break;
    case VALUE_OBJECT: {
      out->kind = word;
      const bool ok = ReadObject(ctx, in, self, owner, out);
      if (owner && out->obj) GC_WriteBarrier(owner, out->obj);
      return ok;
    }
    case VALUE_INT32:
      out->v32 = in.Get<int32_t>();
      out->kind = word;
      break;
    case VALUE_REF: {
      const int32_t n = in.Get<int32_t>();
      int32_t id = n;
      const int32_t count = int32_t(ctx.instanceIds.size());
      // An empty list means the stream holds plain ids. Otherwise the number is an index: with ids
      // 100005 and 100009, a stored 1 gives 100009.
      if (count > 0) {
        if (n >= 0 && n < count) {
          id = ctx.instanceIds[size_t(n)];
        } else {
          vm::RuntimeError(
              "Instance mapping is enabled but we tried to deserialise an out of range index. %d is not in [0, %d].",
              n, count);
        }
      }
      RValue_SetRef(out, vm::kRefInstance, id);
      break;
    }
    default:
      vm::RuntimeError("Invalid RValue in deserialisation.");
      RValue_SetUndefined(out);
      break;
  }
  return !in.failed;
}

// Reads one name and value into the object. The hint is the variable id expected here, and slotOut
// receives the id actually found, for use as the next hint, or -1 when the value was dropped.
bool Snapshot_ReadVariable(StateReadContext& ctx, StateReader& in, CScriptObject* self, CScriptObject* object,
                           int32_t hint, int32_t* slotOut) {
  if (slotOut) *slotOut = -1;
  const bool extensible = object && (object->flags & kObjectExtensible);
  int32_t slot = -1;
  // The hint saves the name look-up when the entry names the variable it had last time.
  bool hinted = false;
  if (extensible && hint >= 0) {
    // The zero is compared too, so a hint of "hp" does not match a stored "hpMax".
    const StateWriteContext::Name& name = Snapshot_NameOf(ctx.names, hint);
    // The name and its terminator.
    hinted = in.Left() > name.length && std::memcmp(in.data + in.pos, name.text, name.length + 1) == 0;
    if (hinted) {
      in.pos += name.length + 1;
      slot = hint;
    }
  }
  if (!hinted) {
    size_t len = 0;
    const char* name = in.GetString(&len);
    if (!name) return false;
    if (extensible) slot = vm::Variable_GetOrAddSlot(name);
  }
  if (slotOut) *slotOut = slot;
  if (slot < 0) {
    // With no object, or one that takes no new variables, the value is still consumed so that the
    // next entry starts at the right byte.
    ReadAndDrop(ctx, in, self, object);
    return !in.failed;
  }
  // Read straight into the variable's cell: pending instance references point at it.
  RValue* cell = object->OwnVar(slot);
  if (!cell) cell = object->VarSlot(slot);
  // Most variables hold what they held when the state was saved: an equal string is kept as it
  // is (strings never change in place) instead of being made again.
  if (RValue_GetKind(cell) == VALUE_STRING && cell->str && cell->str->text) {
    // The stored form of "abc" is 4 + 3 + 1 = 8 bytes, and kind word, text and zero must all
    // match. Text with a zero inside is excluded, because the writer stops at the first zero and
    // the saved bytes would be shorter.
    const size_t len = RefString_Length(cell->str);
    uint32_t word;
    if (in.Left() > 4 + len && (std::memcpy(&word, in.data + in.pos, 4), word == cell->kind) &&
        std::memcmp(in.data + in.pos + 4, cell->str->text, len) == 0 && in.data[in.pos + 4 + len] == 0 &&
        !std::memchr(cell->str->text, 0, len)) {
      in.pos += 4 + len + 1;
      cell->flags = 0;
      return true;
    }
  }
  // Comes after the comparison above, which still needed the old string.
  RValue_Free(cell);
  cell->flags = 0;
  // Numbers are most of a state: no container, no nesting.
  if (in.Left() >= 12) {
    // A number takes 12 bytes, kind word and double. With fewer left, the general path below reads
    // the value and notices the shortage.
    uint32_t word;
    std::memcpy(&word, in.data + in.pos, 4);
    if ((word & kValueKindMask) == VALUE_REAL) {
      std::memcpy(&cell->val, in.data + in.pos + 4, 8);
      cell->kind = word;
      in.pos += 12;
      return true;
    }
  }
  GC_PushContainer(object);
  // The result is kept first so that the container is popped after a failed read too.
  const bool ok = Snapshot_ReadValue(ctx, in, self, object, cell);
  GC_PopContainer();
  return ok;
}

bool Snapshot_ReadVariables(StateReadContext& ctx, StateReader& in, CScriptObject* object) {
  // The object is its own self here, so self references in the list lead back to it.
  return ReadVariableListInto(ctx, in, object, object);
}

// Moves past one value without creating anything, and returns false for data that is cut short,
// has an impossible count or nests too deeply. It must consume exactly what Snapshot_ReadValue
// would.
bool Snapshot_SkipValue(StateReader& in, int32_t depth) {
  if (depth >= kStateMaxDepth) return false;
  const uint32_t kind = uint32_t(in.Get<int32_t>()) & kValueKindMask;
  if (in.failed) return false;
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_PTR:
    // These four kinds all take 8 bytes, so one read passes over any of them.
    case VALUE_INT64: in.Get<int64_t>(); break;
    case VALUE_STRING: {
      size_t len;
      if (!in.GetString(&len)) return false;
      break;
    }
    case VALUE_INT32:
    case VALUE_REF: in.Get<int32_t>(); break;
    case VALUE_ARRAY: {
      const uint8_t refKind = in.Get<uint8_t>();
      if (refKind == kRefSeen) in.Get<int32_t>();
      // A seen or self reference ends here; only the other two forms have a length and elements.
      if (refKind != kRefFirst && refKind != kRefNoArray) break;
      if (refKind == kRefFirst) in.Get<int32_t>();
      const int32_t n = in.Get<int32_t>();
      if (in.failed || n < 0 || size_t(n) > in.Left() / kMinValue) return false;
      for (int32_t i = 0; i < n; ++i)
        if (!Snapshot_SkipValue(in, depth + 1)) return false;
      break;
    }
    case VALUE_OBJECT: return SkipObject(in, depth + 1);
    // Undefined and null consist of the kind word alone.
    default: break;
  }
  return !in.failed;
}
