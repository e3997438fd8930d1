// Shared pieces of the instance folder's built-ins: self checks, reference cells, argument padding
// and the name tables that Instance_LifecycleBuiltin searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "instance/collision_query.h"
#include "instance/instance.h"
#include "value/value.h"
#include "vm/builtins.h"

class CDS_List;

namespace instb {

inline constexpr int32_t kRefObject = 0x1000000;
inline constexpr int32_t kRefPath = 0x1000004;
inline constexpr int32_t kRefTilemap = 0x100000C;
inline constexpr int32_t kNoOne = -4;
inline constexpr uint32_t kExcluded = kInstDeleted | kInstDeactivated | kInstTimedDestroy;

inline CInstance* AsInstance(void* o) {
  auto* so = static_cast<CScriptObject*>(o);
  return (so && so->objectKind == OBJECT_KIND_INSTANCE) ? static_cast<CInstance*>(so) : nullptr;
}

// Self as an instance, or null after reporting "current self is not an instance".
CInstance* SelfInstance(void* self);

inline int32_t RefType(const RValue& v) { return int32_t(uint64_t(v.v64) >> 32); }
inline bool IsRef(const RValue& v, int32_t type) { return RValue_GetKind(&v) == VALUE_REF && RefType(v) == type; }
inline int64_t InstanceRef(int32_t id) {
  return int64_t(uint64_t(uint32_t(id)) | (uint64_t(uint32_t(0x4000001)) << 32));
}
inline void SetRef(RValue& result, int64_t ref) {
  result.v64 = ref;
  result.flags = 0;
  result.kind = VALUE_REF;
}

using vm::Padded;

struct Entry {
  const char* name;
  vm::BuiltinFn fn;
};
struct EntryTable {
  const Entry* entries;
  size_t count;
};
EntryTable MotionBuiltins();
EntryTable QueryBuiltins();
EntryTable PlanningBuiltins();

// Hits of a list query, in visiting order: instances, or tilemap references.
class CollisionHits final : public CollisionOutputList {
 public:
  struct Hit {
    CInstance* inst;
    int64_t tilemap;
  };
  void Append(CInstance* inst) override { hits.push_back(Hit{inst, 0}); }
  void AppendTilemap(int64_t ref) { hits.push_back(Hit{nullptr, ref}); }
  void clear() { hits.clear(); }
  std::vector<Hit> hits;
};

// Collision_PlaceTest with a message format for a handle of a wrong type; with `hits`, every hit
// is collected (instances through Instance_Place's list) and the result is -1.
int64_t PlaceTestTarget(CScriptObject* self, const RValue& target, float x, float y, CollisionHits* hits,
                        const char* wrongType);

// Appends the hits to a ds_list as references, nearest first from (x, y) when ordered; the count.
int32_t CollisionList_Fill(CollisionHits& hits, CDS_List* list, bool ordered, float x, float y);

// The tree index of the queries that keep to one: self's, else that of the instance running the
// current script, else 0.
int32_t QueryTreeIndex(void* self);

}  // namespace instb
