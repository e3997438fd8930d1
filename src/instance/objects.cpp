/*
 * Keeps the table of object definitions, their parent links, event maps and instance lists.
 * Definitions enter through PutSlot; Object_LinkParentsAndEvents then links parents, copies
 * inherited events down and expands collision events, in that order, as each stage reads what the
 * one before it built. Event records are shared by pointer between maps, so deletion strips a
 * dying object's records from the other maps before freeing them. Instance nodes sit in one block
 * per instance and are linked and unlinked together across the lists of the whole parent chain.
 */
#include "instance/objects.h"
#include "core/asset_names.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "instance/instance.h"
#include "instance/objects_load.h"
#include "vm/code.h"
#include "vm/services.h"

namespace {

struct ObjectTableState {
  std::vector<CObjectDef*> slots;  // by index; the count is slots.size()
  int32_t internalIndex = -1;
};

ObjectTableState& T() {
  static ObjectTableState t;
  return t;
}

// Returns null for an absent or nameless object, which Object_GetName turns into its placeholder.
// The pointer belongs to the definition's string and does not outlive it.
const char* NameHook(int32_t index) {
  const CObjectDef* d = Object_Find(index);
  return d && !d->name.empty() ? d->name.c_str() : nullptr;
}

void Unlink(InstanceNode* n) {
  ++Instance_ListEdits();
  InstanceList* l = n->list;
  (n->prev ? n->prev->next : l->head) = n->next;
  (n->next ? n->next->prev : l->tail) = n->prev;
  --l->count;
  // Tests the instance's current flags, so `counted` stays right only if a flag change on a listed
  // instance has already adjusted it.
  if (!(n->value->iflags & kInstCountBits)) --l->counted;
}

void Append(InstanceList* l, InstanceNode* n, CInstance* inst) {
  ++Instance_ListEdits();
  n->value = inst;
  n->list = l;
  n->next = nullptr;
  n->prev = l->tail;
  (l->tail ? l->tail->next : l->head) = n;
  l->tail = n;
  ++l->count;
  if (!(inst->iflags & kInstCountBits)) ++l->counted;
}

// Detaches every instance's node block from a list's instances and frees the blocks; the lists of
// other objects that held the same instances are emptied too, so no node survives its block.
void DropList(InstanceList* l) {
  // Restarts from the head each round, because removing an instance may free the block that holds
  // its nodes.
  while (l->head) {
    CInstance* inst = l->head->value;
    if (inst->listed_object) inst->listed_object->RemoveInstance(inst);
    else Unlink(l->head);
  }
}

void FreeOwnRecords(CObjectDef* d) {
  // An own record may sit under several keys (collision expansion): free each once.
  const int32_t self = d->index;
  std::vector<EventRecord*> own;
  // Reads the owner of each record in the map, so shared records must still be alive here;
  // Object_FreeAll drops inherited entries first for this reason.
  d->events.ForEach([&](int64_t, EventRecord* r) {
    if (r && r->owner == self) own.push_back(r);
  });
  std::sort(own.begin(), own.end());
  own.erase(std::unique(own.begin(), own.end()), own.end());
  for (EventRecord* r : own) {
    if (r->code) vm::CCode_Destroy(r->code);
    delete r;
  }
  d->events.Clear();
}

}  // namespace

// ---- CObjectDef

CObjectDef::~CObjectDef() { Reset(); }

// Leaves index, parent and children alone. FreeOwnRecords needs the index to recognise own
// records, and unlinking from relatives is up to the caller.
void CObjectDef::Reset() {
  name.clear();
  DropList(&instances);
  DropList(&instancesRecursive);
  FreeOwnRecords(this);
  MemoryManager::Free(physicsPoints);
  physicsPoints = nullptr;
  physicsPointCount = 0;
  usesPhysics = physicsSensor = physicsAwake = physicsKinematic = 0;
  physicsShape = physicsGroup = 0;
  physicsDensity = physicsRestitution = physicsLinearDamping = physicsAngularDamping = physicsFriction = 0;
  flags = kObjVisible | kObjCollisionTreeAllowed;
  spriteIndex = -1;
  depth = 0;
  parentIndex = -1;
  maskIndex = -1;
}

EventRecord* CObjectDef::GetEvent(int32_t type, int32_t subtype) const {
  const EventHashMap::Slot* s = events.Find(EventKey(type, subtype));
  return s ? s->value : nullptr;
}

// Null for an inherited entry too, since its owner is the ancestor's index.
EventRecord* CObjectDef::GetOwnEvent(int32_t type, int32_t subtype) const {
  EventRecord* r = GetEvent(type, subtype);
  return r && r->owner == index ? r : nullptr;
}

EventRecord* CObjectDef::AddEvent(int32_t type, int32_t subtype, vm::CCode* code) {
  const int64_t key = EventKey(type, subtype);
  if (EventRecord** old = events.FindValue(key)) {
    // Only before linking: once expanded, an own record may sit under other keys too.
    if (*old && (*old)->owner == index && !(flags & kObjCollisionsExpanded)) {
      if ((*old)->code) vm::CCode_Destroy((*old)->code);
      delete *old;
    }
  }
  auto* r = new EventRecord{code, index};
  events.Insert(key, r);
  return r;
}

// Follows the linked pointers, so a parent index whose link was dropped does not count, and
// neither does the object itself.
bool CObjectDef::HasAncestor(int32_t objectIndex) const {
  if (parentIndex < 0) return false;
  for (const CObjectDef* p = parent; p; p = p->parent)
    if (p->index == objectIndex) return true;
  return false;
}

void CObjectDef::AddInstance(CInstance* inst) {
  if (inst->listed_object) inst->listed_object->RemoveInstance(inst);
  int32_t chain = 1;
  for (const CObjectDef* p = parent; p; p = p->parent) ++chain;
  // One node for `instances` plus one for each recursive list on the chain: an object with two
  // ancestors has chain 3 and needs 4 nodes. The array inside the instance is used when it is
  // large enough, otherwise one heap block.
  const size_t count = size_t(chain) + 1;
  auto* nodes = count <= std::size(inst->own_nodes)
                    ? inst->own_nodes
                    : static_cast<InstanceNode*>(
                          MemoryManager::AllocChecked(sizeof(InstanceNode) * count, "CObjectDef::AddInstance", __LINE__));
  Append(&instances, &nodes[0], inst);
  int32_t k = 1;
  for (CObjectDef* o = this; o; o = o->parent) Append(&o->instancesRecursive, &nodes[k++], inst);
  // Creation stamps are only compared with each other, so they go on across games.
  static uint64_t stamp = 0;
  inst->objectListStamp = ++stamp;
  inst->object_nodes = nodes;
  inst->object_node_count = k;
  inst->listed_object = this;
}

void CObjectDef::RemoveInstance(CInstance* inst) {
  if (inst->listed_object != this || !inst->object_nodes) return;
  // Each node knows its list, so this undoes exactly what AddInstance linked even if parent
  // pointers have changed since.
  for (int32_t k = 0; k < inst->object_node_count; ++k) Unlink(&inst->object_nodes[k]);
  if (inst->object_nodes != inst->own_nodes) MemoryManager::Free(inst->object_nodes);
  inst->object_nodes = nullptr;
  inst->object_node_count = 0;
  inst->listed_object = nullptr;
}

void CObjectDef::RemoveInheritedEvents() {
  // Keys are gathered first and removed after the walk, so the map does not change under ForEach.
  // The records themselves stay with their owners.
  std::vector<int64_t> gone;
  events.ForEach([&](int64_t key, EventRecord* r) {
    if (!r || r->owner != index) gone.push_back(key);
  });
  for (int64_t k : gone) events.Remove(k);
}

void CObjectDef::MarkCollisionQueried() {
  std::vector<CObjectDef*> stack{this};
  while (!stack.empty()) {
    CObjectDef* o = stack.back();
    stack.pop_back();
    // Stops at an object that carries either flag and does not visit its children, so repeated
    // calls are cheap.
    if (o->flags & (kObjHasCollisionEvents | kObjCollisionQueried)) continue;
    o->flags |= kObjCollisionQueried;
    o->children.ForEach([&](int32_t, CObjectDef* c) { stack.push_back(c); });
  }
}

void CObjectDef::InheritEvents() {
  for (CObjectDef* a = parent; a; a = a->parent) {
    a->events.ForEach([this](int64_t key, EventRecord* r) {
      // The nearest ancestor comes first and a present key is kept, so a parent's event hides a
      // grandparent's. The result is the same whether or not the parent has inherited already, as
      // the pointers are identical.
      if (!events.Find(key)) events.Insert(key, r);
    });
  }
}

void CObjectDef::ExpandCollisionEvents() {
  // Ancestors first, top down, without recursion (chains may be long in hostile files).
  std::vector<CObjectDef*> chain;
  // Stops at the first ancestor already expanded, so each object is expanded once per linking,
  // whatever order the objects are visited in.
  for (CObjectDef* o = this; o && !(o->flags & kObjCollisionsExpanded); o = o->parent) chain.push_back(o);
  for (size_t c = chain.size(); c-- > 0;) {
    CObjectDef* o = chain[c];
    // Collected before any insertion, as the loop below adds to the same map.
    std::vector<std::pair<EventRecord*, CObjectDef*>> found;
    o->events.ForEach([&](int64_t key, EventRecord* r) {
      if ((key >> 32) != 4) return;
      // The low half of a collision key is the target's index. A record under (4, 7), where 7 has
      // children 8 and 9, is also entered under (4, 8) and (4, 9).
      CObjectDef* target = Object_Find(int32_t(uint32_t(key)));
      if (target && target->children.count() > 0) found.emplace_back(r, target);
    });
    for (auto& [record, target] : found) {
      // For each child in slot order: enter the record unless the key is there, then descend;
      // a present key skips the child's whole subtree.
      std::vector<CObjectDef*> stack;
      auto pushChildren = [&stack](CObjectDef* t) {
        std::vector<CObjectDef*> kids;
        t->children.ForEach([&](int32_t, CObjectDef* k) { kids.push_back(k); });
        // Pushed in reverse so that the first child is popped first.
        for (size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i]);
      };
      pushChildren(target);
      while (!stack.empty()) {
        CObjectDef* child = stack.back();
        stack.pop_back();
        const int64_t key = EventKey(4, child->index);
        // Keeps the more specific event: with 8 a child of 7 and 7 a child of 6, an own event for
        // 7 covers 8, and an inherited event for 6 stops at 7 instead of claiming 8.
        if (o->events.Find(key)) continue;
        o->events.Insert(key, record);
        pushChildren(child);
      }
    }
    // InheritEvents ran before the parent was expanded, so the keys expansion added there are
    // fetched now. They come last and fill only the gaps this object's own expansion left.
    if (CObjectDef* p = o->parent) {
      p->events.ForEach([o](int64_t key, EventRecord* r) {
        if ((key >> 32) != 4 || !Object_Find(int32_t(uint32_t(key)))) return;
        if (!o->events.Find(key)) o->events.Insert(key, r);
      });
    }
    o->flags |= kObjCollisionsExpanded;
  }
}

// ---- the table

const std::vector<CObjectDef*>& Object_Slots() { return T().slots; }

CObjectDef* Object_Find(int32_t index) {
  const std::vector<CObjectDef*>& s = T().slots;
  return index >= 0 && size_t(index) < s.size() ? s[size_t(index)] : nullptr;
}

bool Object_Exists(int32_t index) { return Object_Find(index) != nullptr; }

const char* Object_GetName(int32_t index) {
  const char* n = NameHook(index);
  return n ? n : "<undefined>";
}

int32_t Object_FindByName(const char* name) {
  if (!name) return -1;
  int32_t found = -1;
  Object_ForEach([&](CObjectDef* d) {
    // Among equal names the first in walk order wins, which need not be the lowest index: 512
    // shares bucket 0 and comes before 1.
    if (found < 0 && !d->name.empty() && d->name == name) found = d->index;
  });
  return found;
}

int32_t Object_Count() { return int32_t(T().slots.size()); }
int32_t Object_InternalIndex() { return T().internalIndex; }

static CObjectDef* PutSlot(int32_t index) {
  std::vector<CObjectDef*>& s = T().slots;
  if (size_t(index) >= s.size()) s.resize(size_t(index) + 1, nullptr);
  // Replacing goes through Object_Delete so that relatives and maps sharing the old object's
  // records let go of them. The index must not be negative.
  if (s[size_t(index)]) Object_Delete(index);
  auto* d = new CObjectDef;
  d->index = index;
  s[size_t(index)] = d;
  vm::Service_Hooks().objectName = &NameHook;
  return d;
}

int32_t Object_CreateInternal() {
  AssetNames_Changed();
  // The count is the first index past the table, so no existing object is replaced: with 5 slots
  // the new object gets index 5.
  const int32_t index = Object_Count();
  CObjectDef* d = PutSlot(index);
  d->name = "__RKInternalObject__" + std::to_string(index);
  T().internalIndex = index;
  return index;
}

void Object_GetNamedIndices(std::vector<int32_t>* out) {
  Object_ForEach([out](CObjectDef* d) {
    // 20 is the length of the prefix, so the number after it does not matter.
    if (!d->name.empty() && d->name.compare(0, 20, "__RKInternalObject__") != 0) out->push_back(d->index);
  });
}

void Object_Delete(int32_t index) {
  AssetNames_Changed();
  CObjectDef* d = Object_Find(index);
  if (!d) return;
  if (d->parent) d->parent->children.Remove(index);
  // Children lose the pointer but keep parentIndex, so a later linking can attach them to a new
  // object at this index.
  d->children.ForEach([](int32_t, CObjectDef* c) { c->parent = nullptr; });
  // Emptied before the scan so that the object's own map is skipped; its records are freed by the
  // delete below. The slot stays as a hole and the count does not shrink.
  T().slots[size_t(index)] = nullptr;
  // Other maps may share this object's records (inheritance, expansion): they lose them first.
  for (CObjectDef* o : T().slots) {
    if (!o) continue;
    std::vector<int64_t> gone;
    o->events.ForEach([&](int64_t key, EventRecord* r) {
      if (r && r->owner == index) gone.push_back(key);
    });
    for (int64_t k : gone) o->events.Remove(k);
  }
  // The destructor also drops the recursive list, which takes instances of descendants out of all
  // their object lists.
  delete d;
  if (T().internalIndex == index) T().internalIndex = -1;
}

void Object_DeleteInternal() {
  AssetNames_Changed();
  if (T().internalIndex >= 0) Object_Delete(T().internalIndex);
}

void Object_FreeAll() {
  AssetNames_Changed();
  Object_DeleteInternal();
  std::vector<CObjectDef*> all;
  // From here lookups find an empty table while the definitions are taken apart.
  all.swap(T().slots);
  T().internalIndex = -1;
  // Unlink everything first: a definition's destructor frees only its own records, and no map may
  // be read after its records' owner is gone.
  for (CObjectDef* d : all)
    if (d) {
      DropList(&d->instances);
      DropList(&d->instancesRecursive);
      d->parent = nullptr;
      d->children.Clear();
      d->RemoveInheritedEvents();
    }
  for (CObjectDef* d : all) delete d;
}

void Object_ClearAllInstanceLists() {
  // Own lists suffice: removing an instance unlinks its nodes from the recursive lists as well.
  for (CObjectDef* d : T().slots)
    if (d) DropList(&d->instances);
}

void Object_Prepare() { OutputConsole()->Output("Preparing %d objects:\n", Object_Count()); }

void Object_LinkParentsAndEvents() {
  // Clears the links of every object before any is made, so the loop check below sees only new
  // ones and linking can be run again.
  Object_ForEach([](CObjectDef* d) {
    d->parent = nullptr;
    d->flags &= ~kObjCollisionsExpanded;
  });
  Object_ForEach([](CObjectDef* d) { d->children.Clear(); });
  Object_ForEach([](CObjectDef* d) {
    // Read unsigned, -1 becomes 4294967295 and is rejected by the same test as a too large index.
    if (uint32_t(d->parentIndex) >= kObjectIndexLimit) return;
    CObjectDef* p = Object_Find(d->parentIndex);
    if (!p) return;
    // A link that would close a loop is dropped: every walk up the chain must end.
    for (CObjectDef* a = p; a; a = a->parent) {
      // If 1 names parent 2 and 2 names parent 1, then 1 is linked first; for 2 the walk goes 1, 2
      // and meets itself, so only the second link is dropped. A self-parent is caught at the first
      // step.
      if (a == d) {
        DebugOutputConsole()->Output("Object %s (%d): parent %d makes a parent loop, link dropped\n",
                                     Object_GetName(d->index), d->index, d->parentIndex);
        return;
      }
    }
    d->parent = p;
    p->children.Insert(d->index, d);
  });
  const int64_t start = Timing_GetTime();
  // All objects inherit before any expands. Otherwise a parent's expanded entry could be inherited
  // first and take a key that belongs to the child's own, more specific collision event.
  Object_ForEach([](CObjectDef* d) { d->InheritEvents(); });
  Object_ForEach([](CObjectDef* d) { d->ExpandCollisionEvents(); });
  DebugOutputConsole()->Output("Collision Event time(microsecs)=%ld\n", long(Timing_GetTime() - start));
}

CObjectDef* Object_Define(int32_t index, const char* name, int32_t parent) {
  AssetNames_Changed();
  if (index < 0) return nullptr;
  CObjectDef* d = PutSlot(index);
  d->name = name ? name : "";
  d->parentIndex = parent;
  // A parent defined later is not linked here; parentIndex keeps it for
  // Object_LinkParentsAndEvents.
  if (CObjectDef* p = Object_Find(parent); p && p != d) {
    d->parent = p;
    p->children.Insert(index, d);
  }
  return d;
}

bool Object_IsOrDescends(int32_t object, int32_t ancestor) {
  // Equal negative indices give false, and equal valid ones give true without checking that the
  // object exists.
  if (object == ancestor) return object >= 0;
  const CObjectDef* d = Object_Find(object);
  return d && d->HasAncestor(ancestor);
}

void Object_SetCount(int32_t n) {
  // Only grows the table; the new slots are holes that Object_Find reports as null.
  if (n > Object_Count()) T().slots.resize(size_t(n), nullptr);
}
