// A layer's three script values, the proxy that lets the collector reach them, and effect
// descriptions.
#include <cstring>

#include "core/memory_manager.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "value/gc.h"
#include "vm/args.h"
#include "vm/errors.h"

// ---- the proxy

struct LayerGCProxy : CScriptObject {
  // Back link, not owned. Null once the layer has let go of the proxy, which may live on until the
  // collector frees it.
  CLayer* owner = nullptr;
  explicit LayerGCProxy(CLayer* layer);
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
};

// No script value refers to the proxy, so the keep-alive entry is what holds it for the collector
// until Layer_DetachGCProxy removes it.
LayerGCProxy::LayerGCProxy(CLayer* layer) : CScriptObject(0, VALUE_UNSET), owner(layer) {
  slot = GC_AllocObjectSlot(this);
  objectKind = OBJECT_KIND_NATIVE_HOLDER;
  GC_AddKeepAlive(this);
}

// The layer is no collector object and its values are not variables of the proxy, so the base
// marking cannot reach them. They are passed on only when the base call reports a mark and the
// proxy still has an owner.
int LayerGCProxy::Mark(uint8_t* bitmap, int32_t bits) {
  const int marked = CScriptObject::Mark(bitmap, bits);
  if (marked && owner != nullptr) Layer_RememberValues(owner);
  return marked;
}

// Bit 0 of `flags` decides whether the memory goes too: 1 destroys and frees, 0 only runs the
// destructor. The plain operator delete pairs with the `new` in Layer_EnsureGCProxy.
void LayerGCProxy::DeleteThis(int flags) {
  this->~LayerGCProxy();
  if (flags & 1) ::operator delete(this);
}

void LayerGCProxy::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

// Same steps as Free, except that ClearVars also gets the caller's list. The variables must be
// cleared before DeleteThis, after which the object is gone.
void LayerGCProxy::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

// Made on first need and then reused, so a layer that never stores an object has no proxy.
LayerGCProxy* Layer_EnsureGCProxy(CLayer* layer) {
  if (layer == nullptr) return nullptr;
  if (layer->gcProxy == nullptr) layer->gcProxy = new LayerGCProxy(layer);
  return layer->gcProxy;
}

CLayer* LayerGCProxy_Owner(const LayerGCProxy* proxy) { return proxy != nullptr ? proxy->owner : nullptr; }

// The owner is cleared first, so a mark that comes later no longer reads a layer that may be back
// in its pool. The layer's own `gcProxy` field is not changed here.
void Layer_DetachGCProxy(LayerGCProxy* proxy) {
  if (proxy == nullptr) return;
  proxy->owner = nullptr;
  GC_RemoveKeepAlive(proxy);
  // Without a collector root nothing else would ever free it.
  if (GC_KeepAliveRoot() == nullptr) GC_FreeObject(proxy, false);
}

// ---- script values

namespace {

bool IsMethod(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->obj != nullptr && v->obj->objectKind == OBJECT_KIND_METHOD;
}

// Checks the kind of value, not whether the script exists. Any number passes, even -1, which
// HasScript then reads as no script; that is how a script is switched off. An object must be a
// method.
bool IsValidScript(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
      return true;
    case VALUE_OBJECT:
      return IsMethod(v);
    case VALUE_REF:
      // The upper 32 bits of a reference hold its type; the index in the lower half is not checked
      // here.
      return int32_t(uint64_t(v->v64) >> 32) == vm::kRefScript;
    default:
      return false;
  }
}

// A method always counts. Numbers and references count from index 0 up, so 0 is a script and -1 is
// none; an unset value is none as well.
bool HasScript(const RValue* v) {
  if (IsMethod(v)) return true;
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
      return vm::GetArgInt32(v, 0) >= 0;
    default:
      return false;
  }
}

void Store(CLayer* layer, RValue* field, const RValue* value) {
  // Must come before the push, which reads `gcProxy`: the object is then assigned with the proxy
  // as its container. Plain numbers need no proxy, so the field may still be null for them.
  if (RValue_GetKind(value) == VALUE_OBJECT) Layer_EnsureGCProxy(layer);
  GC_PushContainer(layer->gcProxy);
  RValue_Assign(field, value);
  GC_PopContainer();
}

}  // namespace

void Layer_SetBeginScript(CLayer* layer, const RValue* value) {
  if (layer == nullptr || value == nullptr) return;
  if (!IsValidScript(value)) vm::RuntimeError("%s :: invalid script reference", "layer_script_begin");
  Store(layer, &layer->beginScript, value);
}

void Layer_SetEndScript(CLayer* layer, const RValue* value) {
  if (layer == nullptr || value == nullptr) return;
  if (!IsValidScript(value)) vm::RuntimeError("%s :: invalid script reference", "layer_script_end");
  Store(layer, &layer->endScript, value);
}

// Unlike the two script setters, accepts a value of any kind.
void Layer_SetEffect(CLayer* layer, const RValue* value) {
  if (layer == nullptr || value == nullptr) return;
  Store(layer, &layer->effectValue, value);
}

bool Layer_HasBeginScript(const CLayer* layer) { return layer != nullptr && HasScript(&layer->beginScript); }
bool Layer_HasEndScript(const CLayer* layer) { return layer != nullptr && HasScript(&layer->endScript); }

// Reached from the proxy's Mark. A further RValue field in CLayer that can hold an object has to
// be added here, or the collector may free the object while the layer still uses it.
void Layer_RememberValues(const CLayer* layer) {
  if (layer == nullptr) return;
  GC_RememberValue(&layer->beginScript);
  GC_RememberValue(&layer->endScript);
  GC_RememberValue(&layer->effectValue);
}

// ---- effect descriptions

void LayerEffectParam_Init(LayerEffectParam* p) { std::memset(static_cast<void*>(p), 0, sizeof *p); }

// Releases the contents only; the parameter itself lies inside its description's block, which
// LayerEffectInfo_Destroy frees.
void LayerEffectParam_Free(LayerEffectParam* p) {
  if (p == nullptr) return;
  MemoryManager::Free(p->name);
  p->name = nullptr;
  // Only type 4 holds separately allocated texts. They must go before the array that points to
  // them, and `valueCount` must match the array's real length.
  if (p->valueType == 4 && p->values != nullptr) {
    char** texts = static_cast<char**>(p->values);
    for (int32_t i = 0; i < p->valueCount; ++i) MemoryManager::Free(texts[i]);
  }
  MemoryManager::Free(p->values);
  p->values = nullptr;
  p->valueCount = 0;
}

void LayerEffectInfo_Destroy(LayerEffectInfo* info) {
  if (info == nullptr) return;
  MemoryManager::Free(info->typeName);
  info->typeName = nullptr;
  if (info->params != nullptr) {
    for (int32_t i = 0; i < info->paramCount; ++i) LayerEffectParam_Free(&info->params[i]);
    MemoryManager::Free(info->params);
  }
  info->params = nullptr;
  info->paramCount = 0;
}

// For a description that was itself allocated through MemoryManager; LayerEffectInfo_Destroy
// empties one and leaves the record to its holder.
void LayerEffectInfo_Delete(LayerEffectInfo* info) {
  if (info == nullptr) return;
  LayerEffectInfo_Destroy(info);
  MemoryManager::Free(info);
}

// Makes a deep copy that shares no memory with `s`. Pointers already in `d` are overwritten
// without being freed, so `d` must own nothing on entry. With a null `s`, `d` comes back
// unchanged.
LayerEffectInfo* LayerEffectInfo_Copy(LayerEffectInfo* d, const LayerEffectInfo* s) {
  if (d == nullptr || s == nullptr) return d;
  d->typeName = s->typeName != nullptr ? MemoryManager::StrDup(s->typeName, "LayerEffectInfo") : nullptr;
  const int32_t n = s->params != nullptr && s->paramCount > 0 ? s->paramCount : 0;
  d->paramCount = n;
  d->params = n > 0 ? static_cast<LayerEffectParam*>(MemoryManager::AllocArray(uint64_t(n), sizeof(LayerEffectParam)))
                    : nullptr;
  // Keeps the count in step with the block when the allocation fails, so neither the loop below
  // nor a later destroy indexes a null pointer.
  if (d->params == nullptr) d->paramCount = 0;
  for (int32_t i = 0; i < d->paramCount; ++i) {
    const LayerEffectParam& sp = s->params[i];
    LayerEffectParam& dp = d->params[i];
    // Zeroes the fresh entry first, so that a parameter without values, which leaves the loop
    // early, has a null `values` pointer.
    LayerEffectParam_Init(&dp);
    dp.name = sp.name != nullptr ? MemoryManager::StrDup(sp.name, "LayerEffectParam") : nullptr;
    dp.valueType = sp.valueType;
    dp.valueCount = sp.valueCount;
    const uint64_t count = sp.values != nullptr && sp.valueCount > 0 ? uint64_t(sp.valueCount) : 0;
    if (count == 0) continue;
    // The type sets the width of a value: three values take 12 bytes for type 1 or 2 and 3 bytes
    // for type 3. Type 4 copies each text, because LayerEffectParam_Free will free each one.
    switch (sp.valueType) {
      case 1:
      case 2:
        dp.values = MemoryManager::AllocArray(count, 4);
        if (dp.values) std::memcpy(dp.values, sp.values, count * 4);
        break;
      case 3:
        dp.values = MemoryManager::AllocArray(count, 1);
        if (dp.values) std::memcpy(dp.values, sp.values, count);
        break;
      case 4: {
        auto** texts = static_cast<char**>(MemoryManager::AllocArray(count, sizeof(char*)));
        dp.values = texts;
        const auto* src = static_cast<char* const*>(sp.values);
        for (uint64_t k = 0; texts != nullptr && k < count; ++k)
          texts[k] = src[k] != nullptr ? MemoryManager::StrDup(src[k], "LayerEffectParam") : nullptr;
        break;
      }
      default:
        break;
    }
    // Covers a failed allocation and an unknown type, whose values are not copied.
    if (dp.values == nullptr) dp.valueCount = 0;
  }
  d->appliesToLayer = s->appliesToLayer;
  return d;
}

// Maps a record type to the value type used above. Type 1 gives four 4-byte values of type 1, so
// 16 bytes per record; type 2 gives one text pointer of type 4; anything else gives one 4-byte
// value of type 1. Either output pointer may be null.
uint32_t LayerEffectParam_TypeSizes(uint32_t recordType, int32_t* valuesPerRecord, int32_t* bytesPerValue) {
  int32_t per = 1, bytes = 4;
  uint32_t type = 1;
  if (recordType == 1) per = 4;
  if (recordType == 2) {
    bytes = int32_t(sizeof(char*));
    type = 4;
  }
  if (valuesPerRecord) *valuesPerRecord = per;
  if (bytesPerValue) *bytesPerValue = bytes;
  return type;
}
