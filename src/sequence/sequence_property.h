// The property conventions every sequence struct shares, written once: how a getter or setter
// reads its index (-2147483648 for the whole property), scalar properties refusing an index,
// list-valued properties (copy on read, whole-list writes validated before anything changes),
// fixed-size vector properties, numeric conversions and out-of-range enumerated settings (printed,
// never raised). Class tables call these so that every message reads the same.
//
// Threading: main thread only.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <vector>

#include "value/gc.h"
#include "value/gc_hooks.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/gc_managed.h"
#include "vm/struct_runtime.h"

namespace seqprop {

inline constexpr int32_t kNoIndex = int32_t(0x80000000u);

// A getter gets its index in args[0], a setter its value in args[0] and its index in args[1].
int32_t GetterIndex(int32_t argc, RValue** args);
int32_t SetterIndex(int32_t argc, RValue** args);
inline const RValue* SetterValue(int32_t argc, RValue** args) { return argc > 0 ? args[0] : nullptr; }

// Scalar properties: true (and the runtime error raised) when an index came with the access.
bool RefuseIndex(int32_t index);

// A real is taken as it is, any other kind through the VM's conversion (its own errors).
double ToReal(const RValue* v);
int32_t ToInt32(const RValue* v);
bool ToBool(const RValue* v);
// The text a string argument would give (numbers, arrays and structs in their text form).
std::string ToText(const RValue* v);

void ReturnReal(RValue& out, double d);
void ReturnString(RValue& out, const char* text);  // null reads as ""
// An object reference; the real -1 when the object is missing.
void ReturnObject(RValue& out, CScriptObject* object);
// A new array of object references, in order (a copy: later changes to it do not reach back).
void ArrayFromObjectList(RValue& out, CScriptObject* const* objects, int32_t count);

// Reading a list property: the whole list as a new array, or the element at index. The two
// spellings of the out-of-range message both exist: the plain lists say "trying to access index
// %d from an array with %d elements", the curve lists "Trying to access entry %d in an array with
// %d elements".
enum class ListMessage { Index, Entry };
void GetList(RValue& out, CScriptObject* const* objects, int32_t count, int32_t index,
             ListMessage message = ListMessage::Index);

// Validates a whole-list write. Returns true with `out` filled (in array order) when the list is
// to be replaced; false when the value is ignored (not an array, no array record) or refused (an
// array with entries but no element storage: `invalidArray`, when given; an entry for which
// `accept` fails: `entryMessage` with the entry's 0-based position). Nothing is changed here.
using AcceptFn = bool (*)(const CScriptObject* object, const void* context);
bool ReadObjectList(const RValue* value, const char* invalidArray, const char* entryMessage, AcceptFn accept,
                    const void* context, std::vector<CScriptObject*>& out);
// The object a value refers to when it is an object reference to a present object of that kind.
CScriptObject* ObjectOfKind(const RValue* value, int32_t objectKind);

// Fixed-size vector properties (a node's matrix and colours): the index test is unsigned, so
// negative indices fail too. Reads raise "trying to access index %d from an array with %d
// elements", writes the capitalised "Trying to access index %d ...". True when the index is valid.
bool VectorIndexOk(int32_t index, int32_t size, bool write);

// An enumerated setting out of range: printed on the debug console, the old value kept.
void OutOfRangeSetting(const char* format, double value);

// Binds an object to its kind's shared prototype (made once per collector lifetime from the
// table, kept alive). The holder notices when the collector's globals were released and the
// prototype went with them, and makes it again.
struct PrototypeHolder {
  CScriptObject* prototype = nullptr;
  uint32_t globals = 0;  // GC_GlobalsReleased() when it was made
};
// The first object of a kind (and the first after the globals went) makes the prototype.
void BindPrototypeSlow(CScriptObject* object, PrototypeHolder& holder, const char* className,
                       const char* prototypeName, const vm::NativeProperty* table, int32_t count);
// What vm::InitNative does once the prototype exists, inline: a load binds millions of objects.
// The barrier is left out only where it would return at once.
inline void AttachPrototype(CScriptObject* object, CScriptObject* prototype, const char* className, bool barrier) {
  object->flags |= kObjectExtensible;
  object->className = className;
  object->handlers = &vm::kObjectHandlers;
  object->prototype = prototype;
  if (barrier) GC_WriteBarrier(object, prototype);
}
inline void BindPrototype(CScriptObject* object, PrototypeHolder& holder, const char* className,
                          const char* prototypeName, const vm::NativeProperty* table, int32_t count) {
  if (holder.prototype && holder.globals == GC_GlobalsReleased()) {
    AttachPrototype(object, holder.prototype, className, true);
    return;
  }
  BindPrototypeSlow(object, holder, className, prototypeName, table, count);
}
template <size_t N>
void BindPrototype(CScriptObject* object, PrototypeHolder& holder, const char* className,
                   const char* prototypeName, const vm::NativeProperty (&table)[N]) {
  BindPrototype(object, holder, className, prototypeName, table, int32_t(N));
}

// A run of fresh objects of one kind bound to its prototype (a load's keys or their data): the
// first binds as above and, when the holder is then valid, fills the run; each next one takes the
// prototype with the same stores but without testing the holder again. `barrierFree` holds when
// the barrier from a fresh object to the prototype returns at once (main thread, not marking, the
// prototype no younger than the new objects). Use a run only while nothing collects (a reader
// making objects): a collection could start marking or release the prototype.
struct PrototypeRun {
  CScriptObject* prototype = nullptr;  // null: the next object binds the ordinary way
  const char* className = nullptr;     // the class name the first one was given
  bool barrierFree = false;
  // A container the barrier to the run's objects returns at once from (see the store's insertion).
  const CScriptObject* barrierFreeOwner = nullptr;
  uint32_t collection = 0;  // the collector's pass when the prototype was taken
};
// An object after the run's first, bound from the run alone (no holder or table needed, so a
// constructor can do it inline); false, nothing done, when the run has no prototype yet. The
// object is fresh: its flags still hold the extensible bit they start with (the slot registration
// leaves them alone), so only the prototype's fields are written.
inline bool BindNextInRun(CScriptObject* object, const PrototypeRun& run) {
  CScriptObject* p = run.prototype;
  if (!p) return false;
  // The skipped barriers are sound only while nothing collects: say so at once when something did.
  assert(run.collection == GC_State().passNumber && "a collection ran while a prototype run was in use");
  object->className = run.className;
  object->handlers = &vm::kObjectHandlers;
  object->prototype = p;
  if (!run.barrierFree) GC_WriteBarrier(object, p);
  return true;
}
inline void BindPrototypeInRun(CScriptObject* object, PrototypeRun& run, PrototypeHolder& holder,
                               const char* className, const char* prototypeName, const vm::NativeProperty* table,
                               int32_t count) {
  if (BindNextInRun(object, run)) return;
  BindPrototype(object, holder, className, prototypeName, table, count);
  if (holder.prototype && holder.globals == GC_GlobalsReleased()) {
    run.prototype = holder.prototype;
    run.className = className;
    run.collection = GC_State().passNumber;
    run.barrierFree = GC_ThreadMarker() == kGCMainThreadMarker && GC_State().collectionState != kGCMarking &&
                      object->generation <= holder.prototype->generation;
  }
}
template <size_t N>
void BindPrototypeInRun(CScriptObject* object, PrototypeRun& run, PrototypeHolder& holder, const char* className,
                        const char* prototypeName, const vm::NativeProperty (&table)[N]) {
  BindPrototypeInRun(object, run, holder, className, prototypeName, table, int32_t(N));
}

// Records a pointer stored in a sequence object for the generational collector.
inline void WriteBarrier(CScriptObject* container, CScriptObject* object) {
  if (container && object) GC_WriteBarrier(container, object);
}

// A name's slot id, looked up once per load: a load makes thousands of objects that add the same
// names, and nothing adds or drops names while it runs. Outside a NameScope every call looks the
// name up; inside one the first call does (so names enter the table in the same order as before).
struct CachedSlot {
  uint32_t scope = 0;
  int32_t id = -1;
};
// The open NameScope's number, 0: none open. Constant-initialised: read inline with no guard.
inline uint32_t& NameScope_Current() {
  // Back to 0 when no scope is open, as between games.
  static constinit uint32_t scope = 0;
  return scope;
}
inline int32_t NameSlot(const char* name, CachedSlot& cached) {
  if (NameScope_Current() != 0 && cached.scope == NameScope_Current()) return cached.id;
  const int32_t id = ScriptObject_GetOrAddSlot(name);
  cached.scope = NameScope_Current();
  cached.id = id;
  return id;
}
class NameScope {
 public:
  NameScope();
  ~NameScope() { NameScope_Current() = saved_; }
  NameScope(const NameScope&) = delete;
  NameScope& operator=(const NameScope&) = delete;

 private:
  uint32_t saved_;
};

}  // namespace seqprop
