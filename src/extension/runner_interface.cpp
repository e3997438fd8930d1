// The table of runner entry points handed to every extension library's RKExtensionInitialise.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/files.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/text_utils.h"
#include "core/timing.h"
#include "ds/ds.h"
#include "file/loadsave.h"
#include "extension/extension.h"
#include "extension/runner_callbacks_internal.h"
#include "extension/include/rk_extension.h"
#include "ds/async.h"
#include "file/http_client.h"
#include "sprite/sprite.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/guard.h"
#include "vm/hooks.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"

// Libraries find an entry by its position in this table, so moving, inserting or removing a slot
// changes what they call. The check stops a build in which the struct's size no longer matches the
// size announced to them.
static_assert(sizeof(RKRunnerInterface) == RK_RUNNER_INTERFACE_SIZE, "the table is 100 slots");
// The V casts, the stepping through argument arrays and the block copy in ExecuteByIndex all treat
// one type as the other, so the two cells must have the same size and layout.
static_assert(sizeof(RKValue) == sizeof(RValue), "value cells are 16 bytes");

namespace {

const RValue* V(const RKValue* v) { return reinterpret_cast<const RValue*>(v); }
RValue* V(RKValue* v) { return reinterpret_cast<RValue*>(v); }

void DebugPrintf(const char* format, ...) {
  if (!format) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut; Printf below measures first and has no such limit.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in it isn't taken as a second format.
  DebugOutputConsole()->Output("%s", text);
}

void Printf(const char* format, ...) {
  if (!format) return;
  va_list args, again;
  va_start(args, format);
  // The first vsnprintf uses up its argument list while measuring, so the real formatting needs a
  // copy taken beforehand.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n >= 0) {
    // vsnprintf reports the length without the terminator, hence the extra byte. A negative length
    // is a format error, and nothing is printed.
    std::vector<char> text(size_t(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    OutputConsole()->Output("%s", text.data());
  }
  va_end(again);
}

void ReportError(const char* format, ...) {
  if (!format) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  vm::RuntimeError("%s", text);
}

// A size of 0 or less gives null without reaching the allocator. MemReAlloc refuses only negative
// sizes and passes 0 on.
void* MemAlloc(int32_t size) { return size > 0 ? MemoryManager::AllocChecked(uint64_t(size)) : nullptr; }
void* MemReAlloc(void* block, int32_t size) {
  return size >= 0 ? MemoryManager::ReAlloc(block, uint64_t(size)) : nullptr;
}
void MemFree(void* block) {
  if (block) MemoryManager::Free(block);
}
char* DupText(const char* text) { return text ? MemoryManager::StrDup(text) : nullptr; }

bool ArgBool(const RKValue* a, int32_t i) { return vm::GetArgBool(V(a), i); }
float ArgFloat(const RKValue* a, int32_t i) { return vm::GetArgFloat(V(a), i); }
double ArgReal(const RKValue* a, int32_t i) { return vm::GetArgReal(V(a), i); }
int32_t ArgInt32(const RKValue* a, int32_t i) { return vm::GetArgInt32(V(a), i); }
uint32_t ArgUInt32(const RKValue* a, int32_t i) { return vm::GetArgUInt32(V(a), i); }
int64_t ArgInt64(const RKValue* a, int32_t i) { return vm::GetArgInt64(V(a), i); }
void* ArgPtr(const RKValue* a, int32_t i) { return vm::GetArgPtr(V(a), i); }
const char* ArgString(const RKValue* a, int32_t i) { return vm::GetArgString(V(a), i); }
bool ToBool(const RKValue* v) { return vm::ValueToBool(V(v)); }
// A plain real is read directly; any other kind, including a real with extra bits in its kind,
// takes the general conversion.
double ToReal(const RKValue* v) { return V(v)->kind == VALUE_REAL ? V(v)->val : vm::ValueToReal(V(v)); }
void* ToPtr(const RKValue* v) { return reinterpret_cast<void*>(intptr_t(vm::ValueToInt64(V(v)))); }
int64_t ToInt64(const RKValue* v) { return vm::ValueToInt64(V(v)); }
int32_t ToInt32(const RKValue* v) { return vm::ValueToInt32(V(v)); }
void Assign(RKValue* d, const RKValue* s) { RValue_Assign(V(d), V(s)); }
// The bits above the low 24 of a kind are masked off, so the library sees the bare type number.
int32_t Kind(const RKValue* v) { return int32_t(V(v)->kind & 0xFFFFFF); }
// The cell is left undefined after the release, so it no longer refers to the freed value and can
// be reused.
void Release(RKValue* v) {
  RValue_Free(V(v));
  RValue_SetUndefined(V(v));
}
void SetString(RKValue* v, const char* text) { SetValueString(V(v), text); }
int32_t ScriptFindByName(const char* name) {
  const int32_t i = vm::Script_Find(name);
  // Scripts are numbered from 100,000 for libraries, to keep them apart from built-ins: script 5
  // is given as 100005, and ExecuteByIndex takes the offset off again. An unknown name gives -1.
  return i >= 0 ? i + 100000 : -1;
}
bool FindFunction(const char* name, int32_t* index) { return name && index && vm::FunctionFind(name, index); }
int64_t GetTime() { return Timing_GetTime(); }
void Sleep(int64_t us, bool spin) { Timing_Sleep(us, spin); }

// The name is ignored. The mutex is recursive, so a thread may lock it again while holding it and
// must unlock it as many times.
void* MutexCreate(const char*) { return new std::recursive_mutex; }
void MutexDestroy(void* m) { delete static_cast<std::recursive_mutex*>(m); }
void MutexLock(void* m) {
  if (m) static_cast<std::recursive_mutex*>(m)->lock();
}
void MutexUnlock(void* m) {
  if (m) static_cast<std::recursive_mutex*>(m)->unlock();
}

bool Base64Encode(const void* input, uint64_t inputLength, void* output, uint64_t outputLength) {
  if (!output || (!input && inputLength)) return false;
  // Asks for one whole group of four beyond the encoded text, which leaves room for the
  // terminator: 3 input bytes need 8 output bytes, and 7 are refused (7 / 4 - 1 is 0, less than
  // 1). Testing for less than 4 first keeps the unsigned subtraction from wrapping.
  if (outputLength < 4 || outputLength / 4 - 1 < (inputLength + 2) / 3) return false;
  return base64_encode(input, size_t(inputLength), static_cast<char*>(output), size_t(outputLength));
}

const char* Kind_Name(const RKValue* v) { return vm::KindName(V(v)); }

int32_t ArrayLength(const RKValue* v) {
  const RValue* r = V(v);
  // -1 marks a value that isn't an array, so it can be told from an empty array, which has length
  // 0.
  if (!r || (r->kind & 0xFFFFFF) != VALUE_ARRAY || !r->arr) return -1;
  return r->arr->length;
}

const ExtensionPackage* PackageNamed(const char* name) {
  if (!name) return nullptr;
  // The name must match exactly, including case, and the first matching package wins. Empty
  // entries and packages without a name are skipped.
  for (const auto& p : Extensions().packages)
    if (p && p->name && *p->name == name) return p.get();
  return nullptr;
}

const char* VersionByName(const char* package) {
  const ExtensionPackage* p = PackageNamed(package);
  // The pointer belongs to the package, so the library must not free it. An unknown package or one
  // without a version gives the text "undefined", not null.
  if (p && p->version) return p->version->c_str();
  return "undefined";
}

// Maps and lists by id; the ds lock is taken here, as other threads may call.
bool MapAdd(int32_t map, const char* key, const RValue& value) {
  if (!key) return false;
  DSLockGuard lock;
  CDS_Map* m = DsMap_GetLocked(map);
  if (!m) return false;
  // The key is a temporary made and freed here. The value stays the caller's, which matters for
  // MapAddValue, where it is a cell owned by the library.
  RValue k;
  InitValueString(&k, key);
  const bool added = m->Add(&k, &value);
  RValue_Free(&k);
  return added;
}
bool MapAddInt64(int32_t map, const char* key, int64_t i) {
  // The cell is built field by field, because the number must keep all 64 bits; going through a
  // real would round values beyond 2 to the power 53.
  RValue v;
  v.v64 = i;
  v.flags = 0;
  v.kind = VALUE_INT64;
  return MapAdd(map, key, v);
}
void MapAddBool(int32_t map, const char* key, bool b) {
  RValue v;
  v.val = b ? 1.0 : 0.0;
  v.flags = 0;
  v.kind = VALUE_BOOL;
  MapAdd(map, key, v);
}
void MapAddValue(int32_t map, const char* key, const RKValue* value) {
  if (value) MapAdd(map, key, *V(value));
}
void MapDestroy(int32_t map) {
  DSLockGuard lock;
  // The id is checked under the lock that the destruction also runs under, so no other thread can
  // remove the map between the two. An unknown id is ignored.
  if (DS_MapPool().Get(map)) DsMap_DestroyById(map);
}
void MapClear(int32_t map) {
  DSLockGuard lock;
  if (CDS_Map* m = DS_MapPool().Get(map)) m->Clear();
}
int32_t ListCreate() { return DsList_Create(); }
void ListClear(int32_t list) {
  DSLockGuard lock;
  if (CDS_List* l = DS_ListPool().Get(list)) l->Clear();
}
void ListAdd(int32_t list, const RValue& value) {
  DSLockGuard lock;
  CDS_List* l = DS_ListPool().Get(list);
  // Unlike ListClear, which ignores an unknown id, adding to a missing list raises an error.
  if (!l) {
    vm::RuntimeError("Data structure with index does not exist.");
    return;
  }
  l->Add(&value);
}
void ListAddInt64(int32_t list, int64_t i) {
  RValue v;
  v.v64 = i;
  v.flags = 0;
  v.kind = VALUE_INT64;
  ListAdd(list, v);
}

// Buffers by id.
bool BufferGetContent(int32_t id, void** dataOut, int32_t* sizeOut) {
  IBuffer* b = Buffer_Get(id);
  if (!b || !dataOut || !sizeOut) return false;
  // A used size of 0 or less is a success with a null pointer and size 0, so the library must test
  // the size before reading.
  const int32_t n = b->usedSize > 0 ? b->usedSize : 0;
  // The library gets its own copy, which it owns and must give back through the table's free
  // function. When a check or the allocation fails, neither output is written.
  void* copy = n ? MemoryManager::AllocChecked(uint64_t(n)) : nullptr;
  if (n && !copy) return false;
  if (n) std::memcpy(copy, b->data, size_t(n));
  *dataOut = copy;
  *sizeOut = n;
  return true;
}
int32_t BufferWriteContent(int32_t id, int32_t offset, const void* source, int32_t size, bool grow, bool wrap) {
  IBuffer* b = Buffer_Get(id);
  // -1 means no such buffer, and 0 means nothing could be written because the source was null or
  // the size negative; otherwise the result is CopyMemory's.
  if (!b) return -1;
  if (!source || size < 0) return 0;
  return IBuffer::CopyMemory(b, static_cast<const uint8_t*>(source), size, 0, size, offset, grow, wrap, false);
}
int32_t NewBuffer(int32_t size, int32_t type, int32_t alignment) { return CreateBuffer(size, type, alignment); }
// Returns the buffer object itself. BufferTell and BufferData expect this pointer, not the id.
void* BufferFromId(int32_t id) { return Buffer_Get(id); }
int32_t BufferTell(void* b) { return b ? static_cast<IBuffer*>(b)->position : 0; }
void* BufferData(void* b) { return b ? static_cast<IBuffer*>(b)->data : nullptr; }

// File names in the bundle and the save area, and the allow lists: the read list is the
// bundle's, the write list the save area's.
bool BundleFileExists(const char* name) { return name && LoadSave_BundleFileExists(name); }
bool BundleFileName(char* out, int32_t size, const char* name) {
  if (!out || size <= 0) return false;
  // Success needs both a 0 from the lookup and a non-empty name, so a true answer means that out
  // holds something usable.
  return LoadSave_GetBundleFileName(out, size_t(size), name) == 0 && out[0];
}
bool SaveFileExists(const char* name) { return name && LoadSave_SaveFileExists(name); }
bool SaveFileName(char* out, int32_t size, const char* name) {
  if (!out || size <= 0) return false;
  return LoadSave_GetSaveFileName(out, size_t(size), name) == 0 && out[0];
}
void AddDirectory(PathAllowList* list, const char* path) {
  // A path already covered by the list isn't added again, so repeated calls don't pile up entries.
  // AddBundleEntry below appends without this test.
  if (path && !LoadSave_IsPathPrefixAllowed(list, path)) LoadSave_AddAllowEntry(list, path, true);
}
void AddFile(PathAllowList* list, const char* path) {
  if (path && !LoadSave_IsPathAllowed(list, path)) LoadSave_AddAllowEntry(list, path, false);
}
void AddBundleDirectory(const char* path) { AddDirectory(LoadSave_ReadAllowList(), path); }
void AddBundleFile(const char* path) { AddFile(LoadSave_ReadAllowList(), path); }
void AddSaveDirectory(const char* path) { AddDirectory(LoadSave_WriteAllowList(), path); }
void AddSaveFile(const char* path) { AddFile(LoadSave_WriteAllowList(), path); }
bool HasBundleDirectory(const char* path) { return path && LoadSave_IsPathPrefixAllowed(LoadSave_ReadAllowList(), path); }
bool IsSavePathAllowed(const char* path) { return path && LoadSave_IsPathAllowed(LoadSave_WriteAllowList(), path); }
void AddBundleEntry(const char* path, bool isDirectory) {
  if (path) LoadSave_AddAllowEntry(LoadSave_ReadAllowList(), path, isDirectory);
}
bool DirectoryExists(const char* path) {
  std::error_code ec;
  return path && std::filesystem::is_directory(path, ec);
}
const char* SavePrefix() {
  // Rebuilt on each call; holds no game state.
  static std::string prefix;
  // Once filled, the string is kept and handed out again, so pointers returned earlier stay valid.
  if (prefix.empty()) prefix = LoadSave_GetSaveArea();
  return prefix.c_str();
}

int64_t ArgPtrOrNumber(const RKValue* a, int32_t i) {
  const RValue* v = V(a) + i;
  // A pointer cell gives its address as a number; every other kind goes through the normal 64-bit
  // conversion.
  if ((v->kind & 0xFFFFFF) == VALUE_PTR) return int64_t(intptr_t(v->ptr));
  return vm::GetArgInt64(V(a), i);
}
void ArraySet(RKValue* target, RKValue* value, void* self, int32_t index) {
  if (target && value) vm::Array_SetElementValue(V(target), V(value), static_cast<CScriptObject*>(self), index);
}
bool ArrayGet(RKValue* result, RKValue* array, void* self, int32_t index, bool makeRef, bool grow) {
  if (!result || !array) return false;
  return vm::Array_GetElementValue(V(result), V(array), static_cast<CScriptObject*>(self), index, makeRef, grow);
}
void MakeRealArray(RKValue* result, int32_t count, const double* values) {
  if (!result) return;
  vm::Array_MakeEmpty(V(result));
  // Null values or a count of 0 or less leave an empty array rather than failing.
  for (int32_t i = 0; values && i < count; ++i) {
    RValue n;
    n.val = values[i];
    n.flags = 0;
    n.kind = VALUE_REAL;
    vm::Array_SetElementValue(V(result), &n, nullptr, i);
  }
}
void PostEventWithBuffer(int32_t map, int32_t buffer, int32_t subtype) {
  Async_PostEventWithBuffer(map, buffer, subtype);
}
RKValue* ArgStruct(RKValue* args, int32_t index) {
  RValue* v = V(args) + index;
  if ((v->kind & 0xFFFFFF) == VALUE_OBJECT) return reinterpret_cast<RKValue*>(v);
  // The index counts from 0 but the message counts from 1: index 0 is reported as argument 1.
  vm::RuntimeError("%s argument %d incorrect type (%s) expecting a struct (object)", "Unknown Function", index + 1,
                   vm::KindName(v));
  return nullptr;
}

// The typed value as the option built-ins give it.
void OptionValue(RKValue* result, const char* package, const char* option) {
  if (!result) return;
  RValue* r = V(result);
  // Set before the lookup, so an unknown package or option leaves a valid undefined value.
  // OptionReal and OptionTextSlot depend on this, as they pass in an uninitialised cell and free
  // it afterwards.
  RValue_SetUndefined(r);
  const ExtensionPackage* p = PackageNamed(package);
  if (const ExtensionOption* o = p && option ? p->FindOption(option) : nullptr) Extension_OptionToValue(*o, r);
}
// A string option carries no number: it reads as 0, as an absent one does.
double OptionReal(const char* package, const char* option) {
  RKValue v;
  OptionValue(&v, package, option);
  const RValue* r = V(&v);
  // Booleans store their value as a real too, so true reads as 1.
  const double d = r->kind == VALUE_REAL || r->kind == VALUE_BOOL ? r->val : 0.0;
  RValue_Free(V(&v));
  return d;
}
// Kept for the rest of the run, as the library may hold on to it.
const char* OptionTextSlot(const char* package, const char* option) {
  static std::deque<std::string> kept;
  RKValue v;
  OptionValue(&v, package, option);
  // Appending to a deque doesn't move the strings already in it, so pointers handed out earlier
  // remain valid; a vector would move them when it grows.
  kept.emplace_back(vm::GetArgString(V(&v), 0));
  RValue_Free(V(&v));
  return kept.back().c_str();
}

// A script (index + 100,000) runs through script_execute with the index in front of the
// arguments; a lower index is a built-in. A script exception ends the call with false rather than
// unwinding through the library's frames; it is raised again once the library has returned.
bool ExecuteByIndex(int32_t index, void* self, void* other, int32_t argc, RKValue* result, RKValue* args) {
  // A null argument pointer is accepted only together with a count of 0.
  if (!result || argc < 0 || (argc > 0 && !args)) return false;
  const vm::BuiltinFunction* f = nullptr;
  std::vector<RValue> cells;
  if (index >= 100000) {
    int32_t id = -1;
    if (!vm::FunctionFind("script_execute", &id) || !(f = vm::Builtin_Get(id))) return false;
    // One extra cell in front for the script index: calling 100005 with two arguments passes three
    // cells, starting with 5.
    cells.resize(size_t(argc) + 1);
    cells[0].val = index - 100000;
    cells[0].flags = 0;
    cells[0].kind = VALUE_REAL;
    // The arguments are copied bit for bit, which the size check at the top makes possible; no
    // conversion takes place.
    if (argc) std::memcpy(&cells[1], args, sizeof(RValue) * size_t(argc));
  } else {
    if (!(f = vm::Builtin_Get(index))) return false;
    cells.resize(size_t(argc));
    if (argc) std::memcpy(cells.data(), args, sizeof(RValue) * size_t(argc));
  }
  if (!f->function) return false;
  // The return value tells whether the call finished without a script exception, not what the
  // function answered; that is in result.
  return vm::Guard(vm::GuardEntry::LibraryCallback,
                   [&] { f->function(*V(result), self, other, int32_t(cells.size()), cells.data()); });
}

// The id goes in marked, so that destroying the map or list destroys it too.
void MapAddList(int32_t map, const char* key, int32_t list) {
  // The lock covers both the list check and the add, so the list can't vanish in between. MapAdd
  // takes the same lock again on this thread, so the lock has to be re-entrant.
  DSLockGuard lock;
  if (!DS_ListPool().Get(list)) return;
  RValue v;
  v.val = list;
  v.flags = 0;
  v.kind = VALUE_REAL | kDsMarkList;
  MapAdd(map, key, v);
}
void ListAddMap(int32_t list, int32_t map) {
  RValue v;
  v.val = map;
  v.flags = 0;
  v.kind = VALUE_REAL | kDsMarkMap;
  ListAdd(list, v);
}
int32_t ShowMessageBox(const char* text) { return MessageBox_Show(text); }

// HTTP requests of the library: its own process and free routines get the finished request.
void HttpGet(const char* url, AsyncProcessFn process, AsyncFreeFn free, void* user) {
  if (url) Http_Get(url, process, free, user);
}
void HttpPost(const char* url, const char* body, AsyncProcessFn process, AsyncFreeFn free, void* user) {
  if (url) Http_Post(url, body, process, free, user);
}
void HttpRequest(const char* url, const char* method, const char* headers, const void* body, AsyncProcessFn process,
                 AsyncFreeFn free, void* user, int32_t bodyLength) {
  // Needs a method as well as a URL, and takes the current connect timeout instead of letting the
  // library choose one.
  if (url && method) Http_Request(url, method, headers, body, process, free, user, Http_GetConnectTimeout(), bodyLength, false);
}
uint32_t HashValue(const RKValue* v) { return v ? DsMap_HashKey(V(v)) : 0; }

// Structs: setters act only on an extensible object cell.
CScriptObject* StructOf(RKValue* v) {
  RValue* r = V(v);
  // Gives null for anything but an extensible object, and the setters below then do nothing, so a
  // library gets no sign that its value was dropped.
  if (!r || (r->kind & 0xFFFFFF) != VALUE_OBJECT || !r->obj || !(r->obj->flags & kObjectExtensible)) return nullptr;
  return r->obj;
}
void StructCreate(RKValue* out) {
  if (!out) return;
  RValue* r = V(out);
  // The cell's earlier content is overwritten without being released, so the library must pass an
  // empty one. Struct_Init comes last, as it works on the finished object cell.
  r->obj = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  r->flags = 0;
  r->kind = VALUE_OBJECT;
  vm::Struct_Init(r);
}
void StructAddBool(RKValue* s, const char* key, bool b) {
  if (CScriptObject* o = StructOf(s); o && key) o->AddBool(key, b);
}
void StructAddDouble(RKValue* s, const char* key, double d) {
  if (CScriptObject* o = StructOf(s); o && key) o->AddReal(key, d);
}
void StructAddInt(RKValue* s, const char* key, int32_t i) {
  // Stored as a real, which holds every 32-bit integer exactly. StructAddInt64 keeps the integer
  // type for larger values.
  if (CScriptObject* o = StructOf(s); o && key) o->AddReal(key, double(i));
}
void StructAddValue(RKValue* s, const char* key, const RKValue* v) {
  if (CScriptObject* o = StructOf(s); o && key && v) o->AddValue(key, V(v), 0);
}
void StructAddString(RKValue* s, const char* key, const char* text) {
  if (CScriptObject* o = StructOf(s); o && key) o->AddString(key, text ? text : "");
}
void StructAddInt64(RKValue* s, const char* key, int64_t i) {
  if (CScriptObject* o = StructOf(s); o && key) o->AddInt64(key, i);
}
RKValue* StructGetMember(RKValue* s, const char* key) {
  RValue* r = V(s);
  // Reading doesn't need the extensible mark that the setters insist on. The result points at the
  // member found in the object, not at a copy.
  if (!r || (r->kind & 0xFFFFFF) != VALUE_OBJECT || !r->obj || !key) return nullptr;
  return reinterpret_cast<RKValue*>(r->obj->FindVarByName(key));
}
// Writes at most *count member names, sets *count to the number written; gives the member count.
int32_t StructGetKeys(RKValue* s, const char** keys, int32_t* count) {
  RValue* r = V(s);
  if (!r || (r->kind & 0xFFFFFF) != VALUE_OBJECT || !r->obj || !r->obj->HasMap()) {
    if (count) *count = 0;
    return 0;
  }
  // Without a count or a name array nothing is written, and the return value alone tells how many
  // members there are. A negative count is treated as 0.
  const int32_t room = count && keys ? std::max(*count, 0) : 0;
  int32_t written = 0;
  r->obj->ForEachVar([&](uint32_t key, RValue*) {
    if (written < room) keys[written++] = vm::Variable_GetName(int32_t(key));
  });
  if (count) *count = written;
  // With room for 2 names and 5 members, 2 names are written, *count becomes 2 and the return
  // value is 5, so a library can see that it needs a larger array.
  return r->obj->OwnVarCount();
}

// Never written: the libraries read it through the table. The flag is set from the header by
// every load.
bool g_alwaysFalse = false;
bool g_infoFlag16 = false;
// Libraries ask through a function, so they see the flag's present value although the table is
// built once.
bool InfoFlag16() { return g_infoFlag16; }

// Relies on a local named t. Functions are stored as plain addresses, so the compiler can't check
// that a function's signature is the one the library expects in that slot.
#define SLOT(n, fn) t.slot[n] = reinterpret_cast<void*>(fn)

}  // namespace

// Fills the 100 slots through an overlay of plain pointers and copies the whole table to out,
// which must have room for all of it.
void Extension_BuildRunnerInterface(void* out) {
  union {
    RKRunnerInterface table;
    struct {
      void* slot[100];
    } t;
  } u;
  auto& t = u.t;
  SLOT(0, &DebugPrintf);
  SLOT(1, &Printf);
  SLOT(2, &ShowMessageBox);
  SLOT(3, &ReportError);
  SLOT(4, &MemAlloc);
  SLOT(5, &MemReAlloc);
  SLOT(6, &MemFree);
  SLOT(7, &DupText);
  SLOT(8, &ArgBool);
  SLOT(9, &ArgFloat);
  SLOT(10, &ArgReal);
  SLOT(11, &ArgInt32);
  SLOT(12, &ArgUInt32);
  SLOT(13, &ArgInt64);
  SLOT(14, &ArgPtr);
  SLOT(15, &ArgPtrOrNumber);
  SLOT(16, &ArgString);
  SLOT(17, &ToBool);
  SLOT(18, &ToReal);
  SLOT(19, &ToPtr);
  SLOT(20, &ToInt64);
  SLOT(21, &ToInt32);
  // Clears the rest before filling it, so a slot without an assignment below reads as null instead
  // of garbage. It must come before those assignments, or it would wipe them.
  for (int i = 22; i < 100; ++i) t.slot[i] = nullptr;
  SLOT(22, &HashValue);
  SLOT(23, &ArraySet);
  SLOT(24, &ArrayGet);
  SLOT(25, &Assign);
  SLOT(26, &Kind);
  SLOT(27, &Release);
  SLOT(28, &SetString);
  SLOT(29, &MakeRealArray);
  SLOT(30, &ScriptFindByName);
  SLOT(31, &ExecuteByIndex);
  SLOT(32, &FindFunction);
  SLOT(33, &HttpGet);
  SLOT(34, &HttpPost);
  SLOT(35, &HttpRequest);
  SLOT(36, &SpriteAdd_AsyncProcess);
  SLOT(37, &SpriteAdd_AsyncFree);
  SLOT(38, &SpriteAdd_AsyncBegin);
  SLOT(39, &GetTime);
  SLOT(40, &Sleep);
  SLOT(41, &MutexCreate);
  SLOT(42, &MutexDestroy);
  SLOT(43, &MutexLock);
  SLOT(44, &MutexUnlock);
  SLOT(45, &extcb::PostEvent);
  SLOT(46, &PostEventWithBuffer);
  SLOT(47, &extcb::CreateDsMap);
  SLOT(48, &extcb::AddDouble);
  SLOT(49, &extcb::AddString);
  SLOT(50, &MapAddInt64);
  SLOT(51, &BufferGetContent);
  SLOT(52, &BufferWriteContent);
  SLOT(53, &NewBuffer);
  // Slots 54 and 55 hold the addresses of variables, not functions: the library reads through them
  // and must not call them.
  t.slot[54] = &g_alwaysFalse;
  t.slot[55] = const_cast<int32_t*>(Async_RequestIdAddress());
  SLOT(56, &ListCreate);
  SLOT(57, &MapAddList);
  SLOT(58, &ListAddMap);
  SLOT(59, &MapClear);
  SLOT(60, &ListClear);
  SLOT(61, &BundleFileExists);
  SLOT(62, &BundleFileName);
  SLOT(63, &SaveFileExists);
  SLOT(64, &SaveFileName);
  SLOT(65, &Base64Encode);
  SLOT(66, &ListAddInt64);
  SLOT(67, &AddBundleDirectory);
  SLOT(68, &AddBundleFile);
  SLOT(69, &AddSaveDirectory);
  SLOT(70, &AddSaveFile);
  SLOT(71, &Kind_Name);
  SLOT(72, &MapAddBool);
  SLOT(73, &MapAddValue);
  SLOT(74, &MapDestroy);
  SLOT(75, &StructCreate);
  SLOT(76, &StructAddBool);
  SLOT(77, &StructAddDouble);
  SLOT(78, &StructAddInt);
  SLOT(79, &StructAddValue);
  SLOT(80, &StructAddString);
  SLOT(81, &HasBundleDirectory);
  SLOT(82, &IsSavePathAllowed);
  SLOT(83, &AddBundleEntry);
  SLOT(84, &DirectoryExists); SLOT(85, &BufferFromId); SLOT(86, &BufferTell); SLOT(87, &BufferData); SLOT(88, &SavePrefix);
  // The same function as slot 78; both positions must stay filled.
  SLOT(89, &StructAddInt);
  SLOT(90, &StructAddInt64);
  SLOT(91, &StructGetMember);
  SLOT(92, &StructGetKeys);
  SLOT(93, &ArgStruct);
  SLOT(94, &OptionValue);
  SLOT(95, &OptionTextSlot);
  SLOT(96, &OptionReal);
  SLOT(97, &InfoFlag16);
  SLOT(98, &ArrayLength);
  SLOT(99, &VersionByName);
  std::memcpy(out, &u.table, sizeof u.table);
}

void Extension_SetInfoFlag16(bool set) { g_infoFlag16 = set; }

bool Extension_CallEntry(void* module) {
  if (!module) return false;
  static const char* const kNames[] = {
      "?RKExtensionInitialise@@YAXPEBURKRunnerInterface@@_K@Z",
      "?RKExtensionInitialise@@YA_NPEBURKRunnerInterface@@_K@Z",
      "?RKExtensionInitialise@@YANPEBURKRunnerInterface@@_K@Z",
      RK_EXTENSION_ENTRY,
      "_Z21RKExtensionInitialisePK17RKRunnerInterfacem",
  };
  // Libraries keep the table's address and call through it later: it lives as long as the process.
  static const RKRunnerInterface* const table = [] {
    // Built on the first call with a module and then shared: local statics are initialised once
    // even if two threads arrive together, so every library gets the same address.
    static RKRunnerInterface t;
    Extension_BuildRunnerInterface(&t);
    return &t;
  }();
  // The names are tried in order and the first one exported is called, so a library that exports
  // several is still initialised once. False means that none was found.
  for (const char* name : kNames) {
    void* entry = dlsym(module, name);
    if (!entry) continue;
    // Whatever the library declared it returns, the result is ignored.
    reinterpret_cast<RKExtensionInitialiseFn>(entry)(table, RK_RUNNER_INTERFACE_SIZE);
    return true;
  }
  return false;
}
