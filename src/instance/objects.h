// Object definitions and the object table.
//
// An object is the class of its instances: sprite, mask, depth, parent, physics settings and the
// events its instances answer. The table is filled from the OBJT chunk (Object_Load); at the end of
// the load every object's event map receives its ancestors' events (nearest ancestor first, own
// events always win) and every collision event is also entered for the descendants of its target,
// so dispatch is one probe of one map. Inherited and expanded entries are the same EventRecord
// pointer as the owner's; a record is freed only by its owner.
//
// Invariants: parent links never loop (a looping link is dropped at load with a warning); an
// instance sits once in its object's `instances` and once in the `instancesRecursive` of its object
// and of every ancestor, in order of addition; its list nodes hang off the instance, so removal is
// O(depth of the parent chain), never a search.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hash_map.h"
#include "instance/instance.h"

struct CInstance;
struct CObjectDef;
namespace vm {
struct CCode;
}

// Object flags.
enum : uint32_t {
  kObjSolid = 0x1,
  kObjVisible = 0x2,
  kObjPersistent = 0x4,
  kObjHasCollisionEvents = 0x8,
  kObjCollisionTreeAllowed = 0x10,
  kObjCollisionQueried = 0x20,
  kObjCollisionsExpanded = 0x40,
  kObjManaged = 0x80,
};

// Object index values at or above this (read unsigned) name no parent.
inline constexpr uint32_t kObjectIndexLimit = 100000;

// One event's code and the index of the object that defines it. Shared between maps.
struct EventRecord {
  vm::CCode* code = nullptr;  // null: the event has no code
  int32_t owner = -1;
};

// Event key: type in the high 32 bits, subtype in the low 32 bits. The lookup compares the key,
// not only the folded 31-bit hash.
inline int64_t EventKey(int32_t type, int32_t subtype) {
  return int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(subtype));
}
using EventHashMap = CHashMap<int64_t, EventRecord*>;

struct ChildMapKey {
  static uint32_t Hash(int32_t k) { return uint32_t(k) * 0x1E3779B1u + 1u; }
  static bool Equal(int32_t a, int32_t b) { return a == b; }
};
using ChildMap = CHashMap<int32_t, CObjectDef*, ChildMapKey>;

// Doubly linked instance list of InstanceNode (instance.h); appends go to the tail.
struct InstanceList {
  InstanceNode* head = nullptr;
  InstanceNode* tail = nullptr;
  int32_t count = 0;
  // The nodes whose instance is not out of the counts (kInstCountBits): kept exact by every append,
  // unlink and flag write (Instance_CountedChanged).
  int32_t counted = 0;
};

struct CObjectDef {
  EventHashMap events{8};         // own, inherited and expanded events (first: dispatch reads it)
  std::string name;               // empty when the record has no name
  CObjectDef* parent = nullptr;
  ChildMap children{4};           // direct children by index
  float* physicsPoints = nullptr; // physicsPointCount (x, y) pairs, owned
  uint8_t usesPhysics = 0, physicsSensor = 0, physicsAwake = 0, physicsKinematic = 0;
  int32_t physicsShape = 0;       // 0 circle, 1 box, 2 polygon
  int32_t physicsGroup = 0;
  float physicsDensity = 0, physicsRestitution = 0, physicsLinearDamping = 0, physicsAngularDamping = 0;
  float physicsFriction = 0;
  int32_t physicsPointCount = 0;
  InstanceList instances;          // own instances
  InstanceList instancesRecursive; // instances of this object and all descendants
  uint32_t flags = kObjVisible | kObjCollisionTreeAllowed;
  int32_t spriteIndex = -1;
  int32_t depth = 0;
  int32_t parentIndex = -1;
  int32_t maskIndex = -1;
  int32_t index = -1;

  CObjectDef() = default;
  ~CObjectDef();
  CObjectDef(const CObjectDef&) = delete;
  CObjectDef& operator=(const CObjectDef&) = delete;

  // Back to defaults: no name, lists emptied (nodes freed), event map emptied (records owned by
  // this object freed), physics points freed.
  void Reset();

  EventRecord* GetEvent(int32_t type, int32_t subtype) const;
  EventRecord* GetOwnEvent(int32_t type, int32_t subtype) const;
  bool HasEvent(int32_t type, int32_t subtype) const { return GetEvent(type, subtype) != nullptr; }
  // Adds an own event (a record with this object as owner, code may be null); an earlier own
  // record under the key is freed. For the loader and for objects built in code.
  EventRecord* AddEvent(int32_t type, int32_t subtype, vm::CCode* code);
  bool HasAncestor(int32_t objectIndex) const;
  void AddInstance(CInstance* inst);
  void RemoveInstance(CInstance* inst);
  void RemoveInheritedEvents();
  void MarkCollisionQueried();
  // Load-time steps (Object_LinkParentsAndEvents runs them for every object).
  void InheritEvents();
  void ExpandCollisionEvents();
};

// The table.
CObjectDef* Object_Find(int32_t index);
bool Object_Exists(int32_t index);
const char* Object_GetName(int32_t index);  // "<undefined>" when absent or nameless
int32_t Object_FindByName(const char* name);
int32_t Object_Count();          // valid indices are below it
int32_t Object_InternalIndex();  // -1 before the load
// Walks the table in its order (bucket 0..511 of index & 511, ascending index in a bucket).
template <typename Fn>
void Object_ForEach(Fn&& fn);
int32_t Object_CreateInternal();
void Object_GetNamedIndices(std::vector<int32_t>* out);
void Object_DeleteInternal();
void Object_Delete(int32_t index);
void Object_FreeAll();
void Object_ClearAllInstanceLists();
// Start-up line "Preparing %d objects:\n" on the runner's output.
void Object_Prepare();
// Links parents (dropping looping links), inherits and expands events, and prints the collision
// expansion time. Object_Load runs it; objects built in code call it once they are all defined.
void Object_LinkParentsAndEvents();
// An object built outside the data file (tools, tests); replaces any object at that index and
// raises the object count past it. Linking waits for Object_LinkParentsAndEvents, except that the
// parent pointer is set at once when the parent exists.
CObjectDef* Object_Define(int32_t index, const char* name, int32_t parent = -1);
// True when `object` is `ancestor` or descends from it.
bool Object_IsOrDescends(int32_t object, int32_t ancestor);

// The table's slots by index (null: hole); the iteration helper reads it.
const std::vector<CObjectDef*>& Object_Slots();

template <typename Fn>
void Object_ForEach(Fn&& fn) {
  const std::vector<CObjectDef*>& s = Object_Slots();
  const size_t n = s.size();
  for (size_t b = 0; b < 512 && b < n; ++b)
    for (size_t i = b; i < n; i += 512)
      if (s[i]) fn(s[i]);
}
