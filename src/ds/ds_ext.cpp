// Plain C-typed ds calls for native extensions, each over its built-in or container operation.
#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "ds/ds.h"
#include "ds/ds_builtins.h"
#include "ds/ds_builtins_internal.h"
#include "ds/ds_internal.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

using Fn = void (*)(RValue& result, void* self, void* other, int32_t argc, RValue* args);

// Calls a built-in with the given argument cells (which it releases).
void Call(Fn fn, int argc, RValue* args, RValue* result = nullptr) {
  RValue out;
  RValue_SetUndefined(&out);
  fn(out, nullptr, nullptr, argc, args);
  for (int i = 0; i < argc; ++i) RValue_Free(&args[i]);
  if (result) *result = out;
  else RValue_Free(&out);
}

RValue Real(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue Text(const char* s) {
  RValue v;
  InitValueString(&v, s ? s : "");
  return v;
}

// The list argument as a built-in would read it; null after the invalid-reference report.
CDS_List* ListById(int32_t id) {
  RValue arg = Real(id);
  const int32_t n = vm::GetArgInt32(&arg, 0);
  DSPool<CDS_List>& pool = DS_ListPool();
  if (!pool.Exists(n)) {
    ds_builtins::ReportBadId(0, "ds_list", n, pool.count);
    return nullptr;
  }
  return pool.slots[n];
}

void ListAppend(int32_t id, const RValue& v) {
  if (CDS_List* l = ListById(id)) l->Add(&v);
}

void MapAdd(int32_t map, const char* key, RValue value) {
  RValue args[3] = {Real(map), Text(key), value};
  Call(ds_builtins::F_DsMapAdd, 3, args);
}

}  // namespace

int32_t ExtDs_ListCreate() { return DsList_Create(); }

void ExtDs_MapAddList(int32_t map, const char* key, int32_t list) {
  RValue args[3] = {Real(map), Text(key), Real(list)};
  Call(ds_builtins::F_DsMapAddList, 3, args);
}

void ExtDs_ListAddMap(int32_t list, int32_t map) {
  DSLockGuard lock;
  CDS_List* l = ListById(list);
  if (!l) return;
  RValue v = Real(map);
  l->Add(&v);
  l->m_cells[l->m_count - 1].kind |= kDsMarkMap;
}

void ExtDs_MapClear(int32_t map) {
  RValue args[1] = {Real(map)};
  Call(ds_builtins::F_DsMapClear, 1, args);
}

void ExtDs_ListClear(int32_t list) {
  RValue args[1] = {Real(list)};
  Call(ds_builtins::F_DsListClear, 1, args);
}

void ExtDs_ListAddInt64(int32_t list, int64_t value) {
  RValue v;
  v.v64 = value;
  v.flags = 0;
  v.kind = VALUE_INT64;
  ListAppend(list, v);
}

int32_t ExtDs_MapCreate() { return DsMap_Create(256); }

void ExtDs_MapAddInt32(int32_t map, const char* key, int32_t value) { MapAdd(map, key, Real(value)); }
void ExtDs_MapAddReal(int32_t map, const char* key, double value) { MapAdd(map, key, Real(value)); }
void ExtDs_MapAddInt64(int32_t map, const char* key, int64_t value) {
  RValue v;
  v.v64 = value;
  v.flags = 0;
  v.kind = VALUE_INT64;
  MapAdd(map, key, v);
}
void ExtDs_MapAddString(int32_t map, const char* key, const char* value) { MapAdd(map, key, Text(value)); }
void ExtDs_MapAddPointer(int32_t map, const char* key, void* value) {
  RValue v;
  v.ptr = value;
  v.flags = 0;
  v.kind = VALUE_PTR;
  MapAdd(map, key, v);
}
void ExtDs_MapAddBufferValue(int32_t map, const char*, const RValue* value) {
  RValue v;
  RValue_SetUndefined(&v);
  if (value) {
    ds_internal::CopyInto(&v, value);
    v.flags &= ~kValueOwned;
    v.kind &= kValueKindMask;
  }
  MapAdd(map, "buffer", v);
}

void ExtDs_ListAddInt32(int32_t list, int32_t value) { ListAppend(list, Real(value)); }
void ExtDs_ListAddReal(int32_t list, double value) { ListAppend(list, Real(value)); }
void ExtDs_ListAddString(int32_t list, const char* value) {
  RValue v = Text(value);
  ListAppend(list, v);
  RValue_Free(&v);
}

const char* ExtDs_ListGetString(int32_t list, int32_t index) {
  RValue args[2] = {Real(list), Real(index)};
  RValue out;
  Call(ds_builtins::F_DsListFindValue, 2, args, &out);
  // The text stays alive in the list's own cell.
  const char* text = RValue_GetKind(&out) == VALUE_STRING ? RValue_GetStringText(&out) : nullptr;
  RValue_Free(&out);
  return text;
}

double ExtDs_ListGetReal(int32_t list, int32_t index) {
  RValue args[2] = {Real(list), Real(index)};
  RValue out;
  Call(ds_builtins::F_DsListFindValue, 2, args, &out);
  const double d = out.val;
  RValue_Free(&out);
  return d;
}

int32_t ExtDs_ListSize(int32_t list) {
  CDS_List* l = DS_ListPool().Get(list);
  if (!l) {
    vm::RuntimeError("Data structure with index does not exist.");
    return 0;
  }
  return l->m_count;
}

bool ExtBuffer_Resize(int32_t buffer, int32_t size) {
  IBuffer* b = Buffer_Get(buffer);
  if (!b || b->kind != eBuffer_Grow) return false;
  b->Resize(size);
  return b->capacity == size;
}
