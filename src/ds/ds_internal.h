// Shared pieces of the ds containers: cell arrays and the nested-destroy walk.
#pragma once

#include <cstdint>

#include "ds/ds.h"

extern double g_DSPrecision;       // epsilon of every ds comparison (1e-8)
extern int32_t g_DSSortDirection;  // +1 ascending, -1 descending

namespace ds_internal {

// Grows (or shrinks) a cell array through the allocator; new cells are the number 0.
RValue* ResizeCells(RValue* cells, int64_t oldCount, int64_t newCount);
void FreeCells(RValue* cells);
// Makes room for `needed` cells in an array of *storage cells, growing it by at least half, so
// that a container whose visible capacity grows by 16 does not copy itself every 16 additions.
RValue* ReserveCells(RValue* cells, int32_t* storage, int64_t needed);
// Copies a value into a released cell slot (full kind word, marks included).
inline void CopyInto(RValue* dst, const RValue* src) {
  dst->v64 = src->v64;  // RValue_Copy moves only managed payloads
  RValue_Copy(dst, src);
  dst->flags = src->flags;
  dst->kind = src->kind;
}
// Releases and overwrites.
inline void AssignInto(RValue* dst, const RValue* src) {
  RValue tmp;
  CopyInto(&tmp, src);
  RValue_Free(dst);
  *dst = tmp;
}
// Proxy of a container: made when a collectable value arrives, pushed as the collector's current
// container while cells are written, released at clear and destroy.
void Proxy_Release(CDS_GCProxy*& proxy);
class ProxyScope {
 public:
  ProxyScope(CDS_GCProxy*& proxy, int32_t kind, void* owner, const RValue* a, const RValue* b = nullptr) {
    if (!proxy && ((a && Kind_IsCollectable(a->kind & kValueKindMask)) ||
                   (b && Kind_IsCollectable(b->kind & kValueKindMask))))
      proxy = CDS_GCProxy::Create(kind, owner);
    pushed_ = proxy != nullptr;
    if (pushed_) GC_PushContainer(proxy);
  }
  // For a copy from another container: the proxy is made when the source has one.
  ProxyScope(CDS_GCProxy*& proxy, int32_t kind, void* owner, bool sourceHasProxy) {
    if (!proxy && sourceHasProxy) proxy = CDS_GCProxy::Create(kind, owner);
    pushed_ = proxy != nullptr;
    if (pushed_) GC_PushContainer(proxy);
  }
  ~ProxyScope() {
    if (pushed_) GC_PopContainer();
  }
  ProxyScope(const ProxyScope&) = delete;
  ProxyScope& operator=(const ProxyScope&) = delete;

 private:
  bool pushed_ = false;
};
// After a read stored a cell: make the proxy when the cell is collectable.
void Proxy_Note(CDS_GCProxy*& proxy, int32_t kind, void* owner, const RValue* cell);

// Destroys the map or list a marked cell owns (once per walk, never one being cleared).
void DestroyNested(const RValue* cell);
// The running built-in's name, "Unknown Function" outside built-ins.
const char* CurrentBuiltinName();

}  // namespace ds_internal
