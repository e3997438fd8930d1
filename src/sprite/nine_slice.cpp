// The nine-slice record and its attachment to sprites.
#include "sprite/nine_slice.h"

#include <cstdlib>
#include <new>

#include "core/log_console.h"
#include "sprite/sprite.h"
#include "sprite/sprite_internal.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/arrays.h"
#include "vm/bytecode.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/gc_managed.h"

namespace {

// The pointer goes to InitNative by address, so the first NineSlice built fills it and later ones
// share it.
CScriptObject* g_Prototype = nullptr;
uint32_t g_PrototypeGlobals = 0;  // GC_GlobalsReleased() when it was made

constexpr int32_t kModeCount = 5;

// Gate for the property accessors: the downcast happens only when objectKind matches. For null or
// another kind of object it gives null; getters then leave the result untouched and setters do
// nothing.
NineSlice* Self(CScriptObject* self) {
  return self && self->objectKind == OBJECT_KIND_NINESLICE ? static_cast<NineSlice*>(self) : nullptr;
}

// A getter's optional index arrives as args[0] and is read raw from v64, without conversion. A
// missing argument and the kNoArrayIndex sentinel both mean that the whole property is wanted.
bool Indexed(int32_t argc, RValue** args, int32_t* index) {
  *index = vm::kNoArrayIndex;
  if (argc > 0 && args[0]) *index = int32_t(args[0]->v64);
  return *index != vm::kNoArrayIndex;
}

// Setters get the value and then the index (the count says 1).
int32_t SetterIndex(RValue** args) { return args[1] ? int32_t(args[1]->v64) : vm::kNoArrayIndex; }

bool RefuseSetterIndex(RValue** args) {
  if (SetterIndex(args) == vm::kNoArrayIndex) return false;
  vm::RuntimeError("trying to index a property which is not an array");
  return true;
}

// left, top, right, bottom and enabled are plain numbers: an index is an error.
bool RefuseIndex(int32_t argc, RValue** args) {
  int32_t index;
  if (!Indexed(argc, args, &index)) return false;
  vm::RuntimeError("trying to index a property which is not an array");
  return true;
}

// One instance per side, chosen by member pointer. An index error returns before the result is
// touched; otherwise the old content is released before the number overwrites it.
template <int32_t NineSlice::*Field>
void GetSide(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  NineSlice* n = Self(self);
  if (!n || RefuseIndex(argc, args)) return;
  RValue_Free(&result);
  RValue_SetReal(&result, double(n->*Field));
}

// The value is stored without a range check. The dirty flag is needed because NineSlice_Draw
// otherwise compares only size, frame and sprite, and would replay geometry cut with the old
// widths.
template <int32_t NineSlice::*Field>
void SetSide(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  NineSlice* n = Self(self);
  if (!n || argc < 1 || RefuseSetterIndex(args)) return;
  n->*Field = vm::ValueToInt32(args[0]);
  n->dirty = true;
}

void GetEnabled(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  NineSlice* n = Self(self);
  if (!n || RefuseIndex(argc, args)) return;
  RValue_Free(&result);
  RValue_SetReal(&result, n->enabled ? 1.0 : 0.0);
}

void SetEnabled(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  NineSlice* n = Self(self);
  if (!n || argc < 1 || RefuseSetterIndex(args)) return;
  n->SetEnabled(vm::ValueToBool(args[0]));
}

// Valid indices are 0 to 4; -1 and 5 both raise the error, and the caller must then return without
// reading or storing.
bool ModeIndexOk(int32_t index) {
  if (index >= 0 && index < kModeCount) return true;
  vm::RuntimeError("trying to access index %d from an array with %d elements", index, kModeCount);
  return false;
}

// With an index the result is one number. Without one it is a new array filled from copies, so
// later writes to that array do not reach tileMode.
void GetTileMode(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  NineSlice* n = Self(self);
  if (!n) return;
  int32_t index;
  if (Indexed(argc, args, &index)) {
    if (!ModeIndexOk(index)) return;
    RValue_Free(&result);
    RValue_SetReal(&result, double(n->tileMode[index]));
    return;
  }
  vm::Array_MakeEmpty(&result);
  for (int32_t i = kModeCount - 1; i >= 0; --i) {  // the last first: the array grows once
    RValue cell;
    RValue_SetReal(&cell, double(n->tileMode[i]));
    vm::Array_SetElement(&result, &cell, nullptr, i);
  }
}

// The two forms treat unknown modes differently. Writing 7 to a single index stores 7, which draws
// as mode 3, while a 7 inside a whole array is logged and becomes 0.
void SetTileModeProperty(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  NineSlice* n = Self(self);
  if (!n || argc < 1) return;
  if (const int32_t index = SetterIndex(args); index != vm::kNoArrayIndex) {
    if (ModeIndexOk(index)) n->SetTileMode(index, vm::ValueToInt32(args[0]));
    return;
  }
  const RValue* v = args[0];
  // A value that is no array is ignored silently; only unusable arrays raise an error.
  if (RValue_GetKind(v) != VALUE_ARRAY) return;
  const RefArray* a = v->arr;
  if (!a || !a->items) {  // an array that never held an element has no storage
    vm::RuntimeError("Invalid array passed to tilemode property");
    return;
  }
  // Longer arrays pass: of seven elements the first five are used and the rest ignored.
  if (a->length < kModeCount) {
    vm::RuntimeError("Array passed to tilemode property is too small - should have %d elements", kModeCount);
    return;
  }
  // All five elements are converted into a local list before SetTileModes changes the first stored
  // mode.
  int32_t modes[kModeCount];
  for (int32_t i = 0; i < kModeCount; ++i) modes[i] = vm::ValueToInt32(&a->items[i]);
  n->SetTileModes(modes);
}

constexpr vm::NativeProperty kProperties[] = {
    {"left", &GetSide<&NineSlice::left>, &SetSide<&NineSlice::left>},
    {"top", &GetSide<&NineSlice::top>, &SetSide<&NineSlice::top>},
    {"right", &GetSide<&NineSlice::right>, &SetSide<&NineSlice::right>},
    {"bottom", &GetSide<&NineSlice::bottom>, &SetSide<&NineSlice::bottom>},
    {"enabled", &GetEnabled, &SetEnabled},
    {"tilemode", &GetTileMode, &SetTileModeProperty},
};

}  // namespace

CScriptObject* NineSlice_Prototype() { return g_Prototype; }

NineSlice::NineSlice() : CScriptObject(0, VALUE_UNSET) {
  objectKind = OBJECT_KIND_NINESLICE;
  slot = GC_AllocObjectSlot(this);
  // The prototype lives as long as the collector's globals; made again after they were released.
  if (g_Prototype && g_PrototypeGlobals != GC_GlobalsReleased()) g_Prototype = nullptr;
  // Must follow the generation check above: a prototype pointer from before a release has been
  // nulled by then, so a new one is made.
  vm::InitNative(this, &g_Prototype, "NineSlice", "NineSlicePrototype", kProperties,
                 int32_t(sizeof(kProperties) / sizeof(kProperties[0])));
  g_PrototypeGlobals = GC_GlobalsReleased();
}

// The cache arrays come from realloc, outside the collector, so they have to be freed here.
NineSlice::~NineSlice() { CacheFree(); }

// Runs the destructor in every case but gives the storage back only when bit 0 of flags is set.
void NineSlice::DeleteThis(int flags) {
  this->~NineSlice();
  if (flags & 1) ::operator delete(this);
}

// The variables are cleared while the object is still alive; after DeleteThis(1) nothing may touch
// it.
void NineSlice::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

void NineSlice::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

CSpriteNineSliceRef::CSpriteNineSliceRef() : CScriptObject(0, VALUE_UNSET) {
  objectKind = OBJECT_KIND_NATIVE_HOLDER;
  slot = GC_AllocObjectSlot(this);
}

// The setting hangs on a plain C++ pointer in the sprite, not on a script variable, so it has to
// be reported here by hand. When the base Mark answers 0, this step is skipped.
int CSpriteNineSliceRef::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  if (sprite && sprite->nineSlice) {
    GC_RememberObject(sprite->nineSlice, false);
  }
  return 1;
}

void CSpriteNineSliceRef::DeleteThis(int flags) {
  this->~CSpriteNineSliceRef();
  if (flags & 1) ::operator delete(this);
}

void CSpriteNineSliceRef::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

void CSpriteNineSliceRef::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

// Count and capacity are in vertices, each taking two floats in both arrays. Capacity doubles from
// 1, so 54 vertices end with room for 64. BuildCache resets only the count, so a rebuild reuses
// the storage.
void NineSlice::CacheAdd(float x, float y, float u, float v) {
  if (cacheCount == cacheCapacity) {
    const int32_t capacity = cacheCapacity == 0 ? 1 : cacheCapacity * 2;
    float* pos = static_cast<float*>(std::realloc(cachePos, sizeof(float) * 2 * size_t(capacity)));
    if (!pos) std::abort();
    cachePos = pos;
    float* uv = static_cast<float*>(std::realloc(cacheUV, sizeof(float) * 2 * size_t(capacity)));
    if (!uv) std::abort();
    cacheUV = uv;
    cacheCapacity = capacity;
  }
  cachePos[2 * cacheCount] = x;
  cachePos[2 * cacheCount + 1] = y;
  cacheUV[2 * cacheCount] = u;
  cacheUV[2 * cacheCount + 1] = v;
  ++cacheCount;
}

void NineSlice::SetSlices(int32_t l, int32_t t, int32_t r, int32_t b) {
  left = l;
  top = t;
  right = r;
  bottom = b;
  dirty = true;
}

void NineSlice::SetTileMode(int32_t index, int32_t mode) {
  if (index < 0 || index > 4) return;
  tileMode[index] = mode;
  dirty = true;
}

void NineSlice::SetTileModes(const int32_t modes[5]) {
  for (int i = 0; i < 5; ++i) {
    int32_t m = modes[i];
    if (m < 0 || m > 4) {
      DebugOutputConsole()->Output(
          "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", m);
      m = 0;
    }
    tileMode[i] = m;
    dirty = true;
  }
}

// Zeroing the pointers and counts lets CacheAdd start afresh, since realloc of null allocates, and
// makes a second call harmless.
void NineSlice::CacheFree() {
  std::free(cachePos);
  std::free(cacheUV);
  cachePos = cacheUV = nullptr;
  cacheCount = cacheCapacity = 0;
}

// The holder is made with the first setting and reused when another replaces it. Clearing a sprite
// that has no holder only nulls the pointer.
void CSprite::SetNineSlice(NineSlice* slice) {
  nineSlice = slice;
  if (slice) {
    if (!nineSliceRef) {
      nineSliceRef = new CSpriteNineSliceRef();
      nineSliceRef->sprite = this;
      GC_CreateKeepAliveRoot();
      GC_AddKeepAlive(nineSliceRef);
    }
    // Needed for a reused holder too, since it now refers to an object the collector has not seen
    // through it.
    GC_WriteBarrier(nineSliceRef, slice);
  } else if (nineSliceRef) {
    // Cut the link first: the holder outlives this call until it is collected, and Mark must not
    // follow a sprite that may be gone.
    nineSliceRef->sprite = nullptr;
    GC_RemoveKeepAlive(nineSliceRef);
    nineSliceRef = nullptr;  // the collector frees it (and the setting, once unreached)
  }
}

// Gives the destination its own object, so later script changes to one sprite's setting do not
// affect the other. The geometry cache is not copied. A source without a setting leaves the
// destination's setting in place.
void NineSlice_CopyInto(CSprite* dst, const CSprite* src) {
  if (!src->nineSlice) return;
  const NineSlice& s = *src->nineSlice;
  NineSlice* n = new NineSlice();
  n->left = s.left;
  n->top = s.top;
  n->right = s.right;
  n->bottom = s.bottom;
  n->enabled = s.enabled;
  for (int i = 0; i < 5; ++i) n->tileMode[i] = s.tileMode[i];
  n->dirty = true;
  dst->SetNineSlice(n);
}
