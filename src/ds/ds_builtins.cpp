// The ds built-ins over the container classes, and their registration.
#include "ds/ds_builtins.h"

#include <cmath>
#include <cstring>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "ds/ds_builtins_internal.h"
#include "ds/ds_internal.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"

using ds_internal::CopyInto;

namespace ds_builtins {

// Frees the old result first and only then copies, so cell must not point into result itself. A
// null cell is the normal way to say "nothing there" and leaves the result undefined.
void CopyOutCell(RValue& result, const RValue* cell) {
  RValue_Free(&result);
  RValue_SetUndefined(&result);
  if (!cell) return;
  CopyInto(&result, cell);
  // Cells in containers can carry mark bits in the high part of kind, next to the value kind. Only
  // the bits in kValueKindMask go out to the script, while the stored cell keeps its own.
  result.kind &= kValueKindMask;
}

// Takes ownership of text, which must come from MemoryManager because it is released here. A null
// text becomes an empty string result, so callers can start with a null pointer and pass on
// whatever the writer left in it.
void SetText(RValue& result, char* text) {
  RValue_Free(&result);
  InitValueString(&result, text ? text : "");
  // The buffer is released only after the result string has been built from it. The empty literal
  // used for a null text must not reach Free, hence the test.
  if (text) MemoryManager::Free(text);
}

// n counts from zero but the message counts from one, so a bad id in args[0] is reported as
// argument 1. The "max" in the text is the pool's count as passed in by the caller.
int32_t ReportBadId(int n, const char* type, int32_t id, int32_t count) {
  vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                   ds_internal::CurrentBuiltinName(), n + 1, type, id, count);
  return -1;
}

}  // namespace ds_builtins

namespace ds_builtins {

// Inlined: the read built-ins find their container on every call.
template <class T>
__attribute__((always_inline)) inline T* ArgAt(DSPool<T>& pool, RValue* args, int n, int32_t refType,
                                               const char* type, int32_t* idOut = nullptr) {
  // Turns argument n into a live container in three steps: read the reference, check it against
  // the pool, index the slots. A null return means the error has already been reported, so callers
  // just return and leave their result as it was.
  const int32_t id = vm::GetArgRef(args, n, refType, false);
  // Written before the check, so the caller has the requested id even when the lookup fails.
  if (idOut) *idOut = id;
  // Must come before slots is indexed, since the id comes straight from the script and may be
  // negative, too large or already destroyed. The hint keeps the error path out of the way of the
  // common case.
  if (__builtin_expect(!pool.Exists(id), 0)) {
    ReportBadId(n, type, id, pool.count);
    return nullptr;
  }
  return pool.slots[id];
}

// The typed wrappers tie together a pool, its reference type and the name shown in errors. Keep
// the three in step: a wrong pool would accept an id that belongs to another kind of container.
CDS_Stack* StackArg(RValue* a, int n) { return ArgAt(DS_StackPool(), a, n, kRefDsStack, "ds_stack"); }
CDS_Queue* QueueArg(RValue* a, int n) { return ArgAt(DS_QueuePool(), a, n, kRefDsQueue, "ds_queue"); }
// The id is optional; the destroy and set built-ins ask for it because they need the number as
// well as the pointer.
inline CDS_List* ListArg(RValue* a, int n, int32_t* id = nullptr) {
  return ArgAt(DS_ListPool(), a, n, kRefDsList, "ds_list", id);
}
// The map built-ins below take DSLockGuard before calling this, and hold it while they use the
// pointer, so the lookup and the work on the map form one step under the lock.
CDS_Map* MapArg(RValue* a, int n, int32_t* id = nullptr) { return ArgAt(DS_MapPool(), a, n, kRefDsMap, "ds_map", id); }
CDS_Priority* PriorityArg(RValue* a, int n) {
  return ArgAt(DS_PriorityPool(), a, n, kRefDsPriority, "ds_priority");
}

// Legacy flag of the read built-ins: only with exactly three arguments.
bool LegacyInt(int32_t argc, RValue* args) { return argc == 3 && vm::GetArgInt32(args, 2) > 0; }

// -----------------------------------------------------------------------------------------------
// Common.

void F_DsSetPrecision(RValue&, void*, void*, int32_t, RValue* args) { g_DSPrecision = std::fabs(vm::GetArgReal(args, 0)); }

// Answers a question about an id without raising an error for a dead one, which is why it does not
// go through ArgAt. The second argument picks the pool, and the first is either a typed reference
// or a plain number.
void F_DsExists(RValue& result, void*, void*, int32_t, RValue* args) {
  // Set up front so that each early return below, for an undefined id, an unknown kind or a
  // reference of the wrong type, answers false.
  SetBool(result, false);
  if (args[0].kind == VALUE_UNDEFINED) return;
  DSLockGuard lock;
  const int32_t kind = vm::GetArgInt32(args, 1);
  int32_t type = 0, count = 0;
  // The six pools have different types, so each case wraps its Exists call in a lambda without
  // captures, which converts to this plain function pointer. That lets the id be decoded once,
  // after the switch.
  bool (*exists)(int32_t) = nullptr;
  switch (kind) {
    case DS_MAP: type = kRefDsMap, count = DS_MapPool().count, exists = [](int32_t i) { return DS_MapPool().Exists(i); }; break;
    case DS_LIST: type = kRefDsList, count = DS_ListPool().count, exists = [](int32_t i) { return DS_ListPool().Exists(i); }; break;
    case DS_STACK: type = kRefDsStack, count = DS_StackPool().count, exists = [](int32_t i) { return DS_StackPool().Exists(i); }; break;
    case DS_QUEUE: type = kRefDsQueue, count = DS_QueuePool().count, exists = [](int32_t i) { return DS_QueuePool().Exists(i); }; break;
    case DS_GRID: type = kRefDsGrid, count = DS_GridPool().count, exists = [](int32_t i) { return DS_GridPool().Exists(i); }; break;
    case DS_PRIORITY: type = kRefDsPriority, count = DS_PriorityPool().count, exists = [](int32_t i) { return DS_PriorityPool().Exists(i); }; break;
    // An unknown kind leaves with the false set above, so exists is not null when it is called at
    // the end.
    default: return;
  }
  (void)count;
  int32_t id;
  // A reference packs its type in the upper 32 bits and its index in the lower 32. A list
  // reference with index 5 asked about as DS_MAP stops at the type test, even if map 5 is alive.
  if (args[0].kind == VALUE_REF) {
    if (int32_t(uint64_t(args[0].v64) >> 32) != type) return;
    id = args[0].v32;
  } else {
    // A plain number has no type to compare, so 5 means slot 5 of whichever pool the second
    // argument named.
    id = vm::GetArgInt32(args, 0);
  }
  SetBool(result, exists(id));
}

// -----------------------------------------------------------------------------------------------
// Stacks.

void F_DsStackCreate(RValue& result, void*, void*, int32_t, RValue*) { SetRef(result, kRefDsStack, DsStack_Create()); }
// Goes through ArgAt for the check as well as for the id: destruction works by id, and a stale one
// is reported instead of being passed on. The other destroy built-ins follow the same pattern.
void F_DsStackDestroy(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t id;
  if (ArgAt(DS_StackPool(), args, 0, kRefDsStack, "ds_stack", &id)) DsStack_DestroyById(id);
}
void F_DsStackClear(RValue&, void*, void*, int32_t, RValue* args) {
  if (CDS_Stack* s = StackArg(args, 0)) s->Clear();
}
// Argument 0 is the destination and argument 1 the source. Both are looked up before Assign, so a
// bad source id leaves the destination with its old contents.
void F_DsStackCopy(RValue&, void*, void*, int32_t, RValue* args) {
  CDS_Stack* d = StackArg(args, 0);
  if (!d) return;
  if (CDS_Stack* s = StackArg(args, 1)) d->Assign(s);
}
void F_DsStackSize(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_Stack* s = StackArg(args, 0)) SetReal(result, s->m_count);
}
void F_DsStackEmpty(RValue& result, void*, void*, int32_t, RValue* args) {
  // The comparison goes through SetReal, so the script gets the number 1 or 0 and not a boolean.
  // The other "empty" built-ins do the same.
  if (CDS_Stack* s = StackArg(args, 0)) SetReal(result, s->m_count == 0);
}
// Takes a variable number of values and pushes them left to right, so the last one ends on top:
// pushing 1, 2, 3 in one call makes 3 the next to be popped. With only the stack given, the loop
// does not run.
void F_DsStackPush(RValue&, void*, void*, int32_t argc, RValue* args) {
  CDS_Stack* s = StackArg(args, 0);
  if (!s) return;
  for (int32_t i = 1; i < argc; ++i) s->Push(&args[i]);
}
void F_DsStackPop(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_Stack* s = StackArg(args, 0);
  if (!s) return;
  if (s->m_count == 0) return CopyOut(result, nullptr);
  // The count drops first and then serves as the index of the removed cell: with m_count 3 it
  // becomes 2 and the top is m_cells[2]. The emptiness test above keeps it from going below zero.
  RValue* top = &s->m_cells[--s->m_count];
  CopyOut(result, top);
  // The cell stays in the array beyond the new count, so it gives up its value and is reset to a
  // plain 0. Otherwise a string or array would still be held by a slot that is no longer part of
  // the stack.
  RValue_Free(top);
  RValue_SetReal(top, 0);
}
// Same cell as a pop would take, but the count and the cell are left alone. An empty stack hands
// over a null cell.
void F_DsStackTop(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_Stack* s = StackArg(args, 0);
  if (s) CopyOut(result, s->m_count > 0 ? &s->m_cells[s->m_count - 1] : nullptr);
}
// WriteToString returns its buffer through the pointer, and SetText turns it into the result and
// frees it. The write built-ins of queues, lists, maps and priority queues share this handover.
void F_DsStackWrite(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_Stack* s = StackArg(args, 0);
  if (!s) return;
  char* text = nullptr;
  s->WriteToString(&text);
  SetText(result, text);
}
void F_DsStackRead(RValue&, void*, void*, int32_t argc, RValue* args) {
  CDS_Stack* s = StackArg(args, 0);
  if (!s) return;
  const char* text = vm::GetArgString(args, 1);
  // The legacy flag is true only when the call has exactly three arguments and the third is above
  // zero; with two arguments the text is read in the current form.
  s->ReadFromString(text, LegacyInt(argc, args));
}

// -----------------------------------------------------------------------------------------------
// Queues.

void F_DsQueueCreate(RValue& result, void*, void*, int32_t, RValue*) { SetRef(result, kRefDsQueue, DsQueue_Create()); }
void F_DsQueueDestroy(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t id;
  if (ArgAt(DS_QueuePool(), args, 0, kRefDsQueue, "ds_queue", &id)) DsQueue_DestroyById(id);
}
void F_DsQueueClear(RValue&, void*, void*, int32_t, RValue* args) {
  if (CDS_Queue* q = QueueArg(args, 0)) q->Clear();
}
void F_DsQueueCopy(RValue&, void*, void*, int32_t, RValue* args) {
  CDS_Queue* d = QueueArg(args, 0);
  if (!d) return;
  if (CDS_Queue* s = QueueArg(args, 1)) d->Assign(s);
}
void F_DsQueueSize(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_Queue* q = QueueArg(args, 0)) SetReal(result, q->Size());
}
void F_DsQueueEmpty(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_Queue* q = QueueArg(args, 0)) SetReal(result, q->Size() == 0);
}
// Adds the values from left to right, so the first one given is also the first to come out again.
void F_DsQueueEnqueue(RValue&, void*, void*, int32_t argc, RValue* args) {
  CDS_Queue* q = QueueArg(args, 0);
  if (!q) return;
  for (int32_t i = 1; i < argc; ++i) q->Enqueue(&args[i]);
}
// Moves the value out instead of copying it. Dequeue returns a pointer to the cell, or null when
// the queue is empty, and the cell still holds the value at that point.
void F_DsQueueDequeue(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_Queue* q = QueueArg(args, 0);
  if (!q) return;
  RValue* cell = q->Dequeue();
  // The old result is released before the test because both paths overwrite it: one with
  // undefined, the other with the raw bits of the cell.
  RValue_Free(&result);
  if (!cell) return RValue_SetUndefined(&result);
  result = *cell;  // the value moves out
  result.kind &= kValueKindMask;
  // After the plain struct assignment both result and cell refer to the same string or array.
  // Overwriting the cell without RValue_Free leaves result as the one owner; freeing it here would
  // release the value just returned.
  RValue_SetReal(cell, 0);
}
// m_head is the index of the oldest value, the one that would be dequeued next.
void F_DsQueueHead(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_Queue* q = QueueArg(args, 0);
  if (q) CopyOut(result, q->Size() > 0 ? &q->m_cells[q->m_head] : nullptr);
}
// m_tail is one past the newest value, hence the minus one: with m_head 2 and m_tail 5 the live
// cells are 2, 3 and 4, and the tail is cell 4. The size test keeps an empty queue from reading a
// cell outside that range.
void F_DsQueueTail(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_Queue* q = QueueArg(args, 0);
  if (q) CopyOut(result, q->Size() > 0 ? &q->m_cells[q->m_tail - 1] : nullptr);
}
void F_DsQueueWrite(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_Queue* q = QueueArg(args, 0);
  if (!q) return;
  char* text = nullptr;
  q->WriteToString(&text);
  SetText(result, text);
}
void F_DsQueueRead(RValue&, void*, void*, int32_t argc, RValue* args) {
  CDS_Queue* q = QueueArg(args, 0);
  if (!q) return;
  const char* text = vm::GetArgString(args, 1);
  q->ReadFromString(text, LegacyInt(argc, args));
}

// -----------------------------------------------------------------------------------------------
// Lists.

void F_DsListCreate(RValue& result, void*, void*, int32_t, RValue*) { SetRef(result, kRefDsList, DsList_Create()); }
void F_DsListDestroy(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t id;
  if (ListArg(args, 0, &id)) DsList_DestroyById(id);
}
void F_DsListClear(RValue&, void*, void*, int32_t, RValue* args) {
  // Taken before the lookup, so finding the list and clearing it happen under one hold of the
  // lock.
  DSLockGuard lock;
  if (CDS_List* l = ListArg(args, 0)) l->Clear();
}
void F_DsListCopy(RValue&, void*, void*, int32_t, RValue* args) {
  CDS_List* d = ListArg(args, 0);
  if (!d) return;
  if (CDS_List* s = ListArg(args, 1)) d->Assign(s);
}
void F_DsListSize(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_List* l = ListArg(args, 0)) SetReal(result, l->m_count);
}
void F_DsListEmpty(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_List* l = ListArg(args, 0)) SetReal(result, l->m_count == 0);
}
// Appends each further argument in order, so adding 7 and 8 to a list of three values puts them at
// positions 3 and 4.
void F_DsListAdd(RValue&, void*, void*, int32_t argc, RValue* args) {
  CDS_List* l = ListArg(args, 0);
  if (!l) return;
  for (int32_t i = 1; i < argc; ++i) l->Add(&args[i]);
}
// The position goes to the class as given; what happens with one outside the list is decided by
// Insert.
void F_DsListInsert(RValue&, void*, void*, int32_t, RValue* args) {
  CDS_List* l = ListArg(args, 0);
  if (!l) return;
  l->Insert(vm::GetArgInt32(args, 1), &args[2]);
}
void F_DsListSet(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t id;
  CDS_List* l = ListArg(args, 0, &id);
  if (!l) return;
  const int32_t pos = vm::GetArgInt32(args, 1);
  // A negative position is only logged, with the id of the list, and the call ends without a
  // script error. Positions past the end are left to Set.
  if (pos < 0) {
    OutputConsole()->Output("LIST %d index is negative (%d)\n", id, pos);
    return;
  }
  // The null third argument means the previous value is not wanted; the post variant below passes
  // a place to put it.
  l->Set(pos, &args[2], nullptr);
}
// Returns the value just assigned, as an assignment expression would. It is taken from the
// argument and not read back from the list.
void F_DsListSetPre(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_List* l = ListArg(args, 0);
  if (!l) return;
  l->Set(vm::GetArgInt32(args, 1), &args[2], nullptr);
  CopyOut(result, &args[2]);
}
// Returns the value the position had before the write, as a postfix operator would.
void F_DsListSetPost(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_List* l = ListArg(args, 0);
  if (!l) return;
  RValue old;
  // Makes the local a valid value before Set sees it. If Set has no previous value to store, the
  // script gets undefined and the free at the end has nothing to release.
  RValue_SetUndefined(&old);
  l->Set(vm::GetArgInt32(args, 1), &args[2], &old);
  CopyOut(result, &old);
  // The local has its own hold on the previous value, which must be dropped once the result has
  // been filled.
  RValue_Free(&old);
}
void F_DsListReplace(RValue&, void*, void*, int32_t, RValue* args) {
  CDS_List* l = ListArg(args, 0);
  if (!l) return;
  l->Replace(vm::GetArgInt32(args, 1), &args[2]);
}
void F_DsListDelete(RValue&, void*, void*, int32_t, RValue* args) {
  CDS_List* l = ListArg(args, 0);
  if (!l) return;
  l->Delete(vm::GetArgInt32(args, 1));
}
void F_DsListFindIndex(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_List* l = ListArg(args, 0)) SetReal(result, l->Find(&args[1]));
}
// The bounds check shared by the lookup, test and mark built-ins. With three values, positions 0
// to 2 give a cell, while -1 and 3 give null. The pointer leads into the list's own storage, so
// use it before changing the list.
inline RValue* ListCell(CDS_List* l, int32_t pos) { return pos >= 0 && pos < l->m_count ? &l->m_cells[pos] : nullptr; }
void F_DsListFindValue(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_List* l = ListArg(args, 0);
  if (!l) return;
  CopyOut(result, ListCell(l, vm::GetArgInt32(args, 1)));
}
// Reads the mark bits from the stored cell, since values handed to scripts have them stripped. A
// position outside the list hands CopyOut a null cell instead of answering false, which keeps "no
// such value" apart from "not marked".
void ListIsMarked(RValue& result, RValue* args, uint32_t mark) {
  CDS_List* l = ListArg(args, 0);
  if (!l) return;
  const RValue* c = ListCell(l, vm::GetArgInt32(args, 1));
  if (!c) return CopyOut(result, nullptr);
  SetBool(result, (c->kind & mark) != 0);
}
void F_DsListIsMap(RValue& result, void*, void*, int32_t, RValue* args) { ListIsMarked(result, args, kDsMarkMap); }
void F_DsListIsList(RValue& result, void*, void*, int32_t, RValue* args) { ListIsMarked(result, args, kDsMarkList); }
// Changes the kind of the stored cell in place, so later is_map and is_list calls see the mark.
// The result is the value at that position, or -1 when the position is outside the list.
void ListMark(RValue& result, RValue* args, uint32_t mark) {
  CDS_List* l = ListArg(args, 0);
  if (!l) return;
  RValue* c = ListCell(l, vm::GetArgInt32(args, 1));
  if (!c) return SetReal(result, -1);
  // Or-ing leaves the value kind and the bits already set as they were; this adds a mark and does
  // not replace an earlier one.
  c->kind |= mark;
  CopyOut(result, c);
}
void F_DsListMarkAsMap(RValue& result, void*, void*, int32_t, RValue* args) { ListMark(result, args, kDsMarkMap); }
void F_DsListMarkAsList(RValue& result, void*, void*, int32_t, RValue* args) { ListMark(result, args, kDsMarkList); }
void F_DsListSort(RValue&, void*, void*, int32_t, RValue* args) {
  CDS_List* l = ListArg(args, 0);
  if (!l) return;
  l->Sort(vm::GetArgBool(args, 1));
}
void F_DsListShuffle(RValue&, void*, void*, int32_t, RValue* args) {
  if (CDS_List* l = ListArg(args, 0)) l->Shuffle();
}
void F_DsListWrite(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_List* l = ListArg(args, 0);
  if (!l) return;
  char* text = nullptr;
  l->WriteToString(&text);
  SetText(result, text);
}
void F_DsListRead(RValue&, void*, void*, int32_t argc, RValue* args) {
  CDS_List* l = ListArg(args, 0);
  if (!l) return;
  const char* text = vm::GetArgString(args, 1);
  // Without a text the list keeps its contents, as ReadFromString is not called.
  if (text) l->ReadFromString(text, LegacyInt(argc, args));
}

// -----------------------------------------------------------------------------------------------
// Maps (all under the ds lock).

void F_DsMapCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  DSLockGuard lock;
  // The bucket count used when the script gives none.
  int32_t buckets = 256;
  if (argc >= 1) {
    // A power of two from 1 to 65,536 (the class rounds up).
    buckets = vm::GetArgInt32(args, 0);
    // The limits are applied before the class rounds up: 0 or -4 becomes 1, 100000 becomes 65536,
    // and 300 goes through unchanged to be rounded to 512. As the upper limit is itself a power of
    // two, rounding cannot pass it.
    if (buckets < 1) buckets = 1;
    if (buckets > 65536) buckets = 65536;
  }
  SetRef(result, kRefDsMap, DsMap_Create(buckets));
}
void F_DsMapDestroy(RValue&, void*, void*, int32_t, RValue* args) {
  // Covers both the check of the id and the destruction, so the map found by the first is still
  // the one removed by the second.
  DSLockGuard lock;
  int32_t id;
  if (MapArg(args, 0, &id)) DsMap_DestroyById(id);
}
void F_DsMapClear(RValue&, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  if (CDS_Map* m = MapArg(args, 0)) m->Clear();
}
void F_DsMapCopy(RValue&, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  CDS_Map* d = MapArg(args, 0);
  if (!d) return;
  if (CDS_Map* s = MapArg(args, 1)) d->Assign(s);
}
void F_DsMapSize(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  if (CDS_Map* m = MapArg(args, 0)) SetReal(result, m->Size());
}
void F_DsMapEmpty(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  if (CDS_Map* m = MapArg(args, 0)) SetReal(result, m->Size() == 0);
}
// The outcome of Add is passed to the script as a number. Use it to tell whether the pair went in.
void F_DsMapAdd(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  if (CDS_Map* m = MapArg(args, 0)) SetReal(result, m->Add(&args[1], &args[2]));
}
void F_DsMapSet(RValue&, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  if (CDS_Map* m = MapArg(args, 0)) m->Set(&args[1], &args[2], nullptr);
}
void F_DsMapSetPre(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  if (!m) return;
  m->Set(&args[1], &args[2], nullptr);
  CopyOut(result, &args[2]);
}
// Works like the list version: old starts as undefined, so a key with no previous value to report
// yields undefined, and the local is freed after the copy.
void F_DsMapSetPost(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  if (!m) return;
  RValue old;
  RValue_SetUndefined(&old);
  m->Set(&args[1], &args[2], &old);
  CopyOut(result, &old);
  RValue_Free(&old);
}
// Makes a temporary copy of v whose top four kind bits are replaced by the mark: a kind of
// 0x80000005 comes out as 5 plus the mark. The copy shares its payload with v and takes no
// ownership, so it must not be freed and must not outlive v.
RValue Marked(const RValue* v, uint32_t mark) {
  RValue m = *v;
  m.kind = (m.kind & 0x0FFFFFFFu) | mark;
  return m;
}
// Stores a list id as a value and marks it, so that F_DsMapIsList can later tell it from an
// ordinary number or reference.
void F_DsMapAddList(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  // Both ids are checked before anything is stored. If the map is bad, the list is not looked up,
  // so only one error is reported.
  if (!m || !ListArg(args, 2)) return;
  const RValue v = Marked(&args[2], kDsMarkList);
  SetReal(result, m->Add(&args[1], &v));
}
void F_DsMapAddMap(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  // The child must be a live map too; with a bad child id the outer map stays unchanged.
  if (!m || !MapArg(args, 2)) return;
  const RValue v = Marked(&args[2], kDsMarkMap);
  SetReal(result, m->Add(&args[1], &v));
}
void F_DsMapReplace(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  if (CDS_Map* m = MapArg(args, 0)) SetReal(result, m->Replace(&args[1], &args[2]));
}
void F_DsMapReplaceList(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  if (!m) return;
  // Set before the check so the script sees 0 if the list id is refused; the outcome of Replace
  // overwrites it otherwise.
  SetReal(result, 0);
  // Looks up the list by number and reports its own message, in place of the general bad reference
  // error that ListArg would give.
  if (!DS_ListPool().Exists(vm::GetArgInt32(args, 2))) {
    vm::RuntimeError("Invalid list index for value");
    return;
  }
  const RValue v = Marked(&args[2], kDsMarkList);
  SetReal(result, m->Replace(&args[1], &v));
}
void F_DsMapReplaceMap(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  int32_t id;
  CDS_Map* m = MapArg(args, 0, &id);
  if (!m) return;
  SetReal(result, 0);
  const int32_t child = vm::GetArgInt32(args, 2);
  // Tested before the existence check, because the map's own id does exist and would pass it. This
  // keeps a map from being stored as its own child.
  if (child == id) {
    vm::RuntimeError("Unable to use same map for replace");
    return;
  }
  if (!DS_MapPool().Exists(child)) {
    vm::RuntimeError("Invalid map index for value");
    return;
  }
  const RValue v = Marked(&args[2], kDsMarkMap);
  SetReal(result, m->Replace(&args[1], &v));
}
void F_DsMapDelete(RValue&, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  if (CDS_Map* m = MapArg(args, 0)) m->Remove(&args[1]);
}
void F_DsMapExists(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  if (CDS_Map* m = MapArg(args, 0)) SetReal(result, m->Exists(&args[1]));
}
void F_DsMapFindValue(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  if (!m) return;
  // The pair belongs to the map, so its value is copied out while the lock is still held. A
  // missing key gives null.
  DsMapPair* p = m->Find(&args[1]);
  CopyOut(result, p ? &p->value : nullptr);
}
// Takes the lock itself, so the two wrappers below do not. As with lists, a missing key gives a
// null cell and not false.
void MapIsMarked(RValue& result, RValue* args, uint32_t mark) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  if (!m) return;
  DsMapPair* p = m->Find(&args[1]);
  if (!p) return CopyOut(result, nullptr);
  SetBool(result, (p->value.kind & mark) != 0);
}
void F_DsMapIsMap(RValue& result, void*, void*, int32_t, RValue* args) { MapIsMarked(result, args, kDsMarkMap); }
void F_DsMapIsList(RValue& result, void*, void*, int32_t, RValue* args) { MapIsMarked(result, args, kDsMarkList); }
// Returns the first key, not its value. Scripts walk a map by starting here and passing each key
// they get to ds_map_find_next.
void F_DsMapFindFirst(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  if (!m) return;
  DsMapPair* p = m->FindFirst();
  CopyOut(result, p ? &p->key : nullptr);
}
void F_DsMapFindLast(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  if (!m) return;
  DsMapPair* p = m->FindLast();
  CopyOut(result, p ? &p->key : nullptr);
}
void F_DsMapFindNext(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  if (!m) return;
  // The position in the walk is carried only by the key the script passes in; nothing is
  // remembered between calls. With no next pair, a null cell ends the walk.
  DsMapPair* p = m->FindNext(&args[1]);
  CopyOut(result, p ? &p->key : nullptr);
}
void F_DsMapFindPrevious(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  if (!m) return;
  DsMapPair* p = m->FindPrevious(&args[1]);
  CopyOut(result, p ? &p->key : nullptr);
}
// Collects the keys or the values, either into a new array or appended to one given as the second
// argument. Both uses share one walk over the entries, so for an unchanged map the key and the
// value of a pair land at the same offset.
void MapToArray(RValue& result, int32_t argc, RValue* args, bool keys) {
  DSLockGuard lock;
  RValue_Free(&result);
  // Done before the first check, so a bad map id or a second argument that is not an array leaves
  // undefined as the result.
  RValue_SetUndefined(&result);
  CDS_Map* m = MapArg(args, 0);
  if (!m) return;
  int32_t at = 0;
  if (argc >= 2) {
    if (RValue_GetKind(&args[1]) != VALUE_ARRAY) {
      vm::RuntimeError("expected array got %s\n", vm::KindName(&args[1]));
      return;
    }
    CopyOut(result, &args[1]);
    // Appending starts right after the existing elements: with an array of length 3 the first
    // entry goes to index 3. A missing array body counts as length 0.
    at = result.arr ? result.arr->length : 0;
  } else {
    vm::Array_MakeEmpty(&result);
  }
  for (DsMapEntry* e = m->FirstEntry(); e; e = m->NextEntry(e)) {
    // A plain struct copy that borrows the map's payload, which is why it is not freed in the
    // loop. It exists so that the mark bits can be stripped without touching the stored pair.
    RValue v = keys ? e->pair->key : e->pair->value;
    v.kind &= kValueKindMask;
    vm::Array_SetElementValue(&result, &v, nullptr, at++);
  }
}
void F_DsMapKeysToArray(RValue& result, void*, void*, int32_t argc, RValue* args) { MapToArray(result, argc, args, true); }
void F_DsMapValuesToArray(RValue& result, void*, void*, int32_t argc, RValue* args) {
  MapToArray(result, argc, args, false);
}
void F_DsMapWrite(RValue& result, void*, void*, int32_t, RValue* args) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  if (!m) return;
  char* text = nullptr;
  m->WriteToString(&text);
  SetText(result, text);
}
void F_DsMapRead(RValue&, void*, void*, int32_t argc, RValue* args) {
  DSLockGuard lock;
  CDS_Map* m = MapArg(args, 0);
  if (!m) return;
  const char* text = vm::GetArgString(args, 1);
  if (argc == 3) (void)vm::GetArgInt32(args, 2);  // read, not used: the version picks the layout
  // Unlike the other read built-ins, no legacy flag is passed on.
  m->ReadFromString(text);
}

// -----------------------------------------------------------------------------------------------
// Priority queues.

void F_DsPriorityCreate(RValue& result, void*, void*, int32_t, RValue*) {
  SetRef(result, kRefDsPriority, DsPriority_Create());
}
void F_DsPriorityDestroy(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t id;
  if (ArgAt(DS_PriorityPool(), args, 0, kRefDsPriority, "ds_priority", &id)) DsPriority_DestroyById(id);
}
void F_DsPriorityClear(RValue&, void*, void*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) p->Clear();
}
void F_DsPriorityCopy(RValue&, void*, void*, int32_t, RValue* args) {
  CDS_Priority* d = PriorityArg(args, 0);
  if (!d) return;
  if (CDS_Priority* s = PriorityArg(args, 1)) d->Assign(s);
}
void F_DsPrioritySize(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) SetReal(result, p->m_count);
}
void F_DsPriorityEmpty(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) SetReal(result, p->m_count == 0);
}
void F_DsPriorityAdd(RValue&, void*, void*, int32_t, RValue* args) {
  // The value comes first and its priority second; ChangePriority takes them in the same order.
  if (CDS_Priority* p = PriorityArg(args, 0)) p->Add(&args[1], &args[2]);
}
void F_DsPriorityChangePriority(RValue&, void*, void*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) p->ChangePriority(&args[1], &args[2]);
}
void F_DsPriorityFindPriority(RValue& result, void*, void*, int32_t, RValue* args) {
  // Looks up by value and returns the priority stored with it.
  if (CDS_Priority* p = PriorityArg(args, 0)) CopyOut(result, p->FindPriority(&args[1]));
}
void F_DsPriorityDeleteValue(RValue&, void*, void*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) p->DeleteValue(&args[1]);
}
void F_DsPriorityDeleteMin(RValue& result, void*, void*, int32_t, RValue* args) {
  // DeleteMin fills the result itself, since the cell leaves the queue during the call. FindMin
  // below returns a cell that stays in place, so that one is copied out. The max pair is split the
  // same way.
  if (CDS_Priority* p = PriorityArg(args, 0)) p->DeleteMin(&result);
}
void F_DsPriorityFindMin(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) CopyOut(result, p->FindMin());
}
void F_DsPriorityDeleteMax(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) p->DeleteMax(&result);
}
void F_DsPriorityFindMax(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) CopyOut(result, p->FindMax());
}
void F_DsPriorityWrite(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_Priority* p = PriorityArg(args, 0);
  if (!p) return;
  char* text = nullptr;
  p->WriteToString(&text);
  SetText(result, text);
}
void F_DsPriorityRead(RValue&, void*, void*, int32_t argc, RValue* args) {
  CDS_Priority* p = PriorityArg(args, 0);
  if (!p) return;
  const char* text = vm::GetArgString(args, 1);
  // The third argument is read as a boolean here, not through LegacyInt with its test for an
  // integer above zero. It still counts only when exactly three arguments were passed.
  p->ReadFromString(text, argc == 3 && vm::GetArgBool(args, 2));
}

}  // namespace ds_builtins

using namespace ds_builtins;

namespace {

// One row of the registration table: the script name, the handler and the argument count. A count
// of -1 is used for handlers that look at argc themselves, such as F_DsStackPush and
// F_DsMapKeysToArray.
struct Entry {
  const char* name;
  vm::BuiltinFn fn;
  int32_t argc;
};

// Registration order is the order of ids.
const Entry kDsBuiltins[] = {
    {"ds_set_precision", F_DsSetPrecision, 1},
    {"ds_exists", F_DsExists, 2},
    {"ds_stack_create", F_DsStackCreate, 0},
    {"ds_stack_destroy", F_DsStackDestroy, 1},
    {"ds_stack_clear", F_DsStackClear, 1},
    {"ds_stack_copy", F_DsStackCopy, 2},
    {"ds_stack_size", F_DsStackSize, 1},
    {"ds_stack_empty", F_DsStackEmpty, 1},
    {"ds_stack_push", F_DsStackPush, -1},
    {"ds_stack_pop", F_DsStackPop, 1},
    {"ds_stack_top", F_DsStackTop, 1},
    {"ds_stack_write", F_DsStackWrite, 1},
    {"ds_stack_read", F_DsStackRead, 2},
    {"ds_queue_create", F_DsQueueCreate, 0},
    {"ds_queue_destroy", F_DsQueueDestroy, 1},
    {"ds_queue_clear", F_DsQueueClear, 1},
    {"ds_queue_copy", F_DsQueueCopy, 2},
    {"ds_queue_size", F_DsQueueSize, 1},
    {"ds_queue_empty", F_DsQueueEmpty, 1},
    {"ds_queue_enqueue", F_DsQueueEnqueue, -1},
    {"ds_queue_dequeue", F_DsQueueDequeue, 1},
    {"ds_queue_head", F_DsQueueHead, 1},
    {"ds_queue_tail", F_DsQueueTail, 1},
    {"ds_queue_write", F_DsQueueWrite, 1},
    {"ds_queue_read", F_DsQueueRead, 2},
    {"ds_list_create", F_DsListCreate, 0},
    {"ds_list_destroy", F_DsListDestroy, 1},
    {"ds_list_clear", F_DsListClear, 1},
    {"ds_list_copy", F_DsListCopy, 2},
    {"ds_list_size", F_DsListSize, 1},
    {"ds_list_empty", F_DsListEmpty, 1},
    {"ds_list_add", F_DsListAdd, -1},
    {"ds_list_insert", F_DsListInsert, 3},
    {"ds_list_replace", F_DsListReplace, 3},
    {"ds_list_delete", F_DsListDelete, 2},
    {"ds_list_find_index", F_DsListFindIndex, 2},
    {"ds_list_find_value", F_DsListFindValue, 2},
    {"ds_list_is_map", F_DsListIsMap, 2},
    {"ds_list_is_list", F_DsListIsList, 2},
    {"ds_list_mark_as_list", F_DsListMarkAsList, 2},
    {"ds_list_mark_as_map", F_DsListMarkAsMap, 2},
    {"ds_list_sort", F_DsListSort, 2},
    {"ds_list_shuffle", F_DsListShuffle, 1},
    {"ds_list_write", F_DsListWrite, 1},
    {"ds_list_read", F_DsListRead, 2},
    {"ds_list_set", F_DsListSet, 3},
    {"ds_list_set_post", F_DsListSetPost, 3},
    {"ds_list_set_pre", F_DsListSetPre, 3},
    {"ds_map_create", F_DsMapCreate, 0},
    {"ds_map_destroy", F_DsMapDestroy, 1},
    {"ds_map_clear", F_DsMapClear, 1},
    {"ds_map_copy", F_DsMapCopy, 2},
    {"ds_map_size", F_DsMapSize, 1},
    {"ds_map_empty", F_DsMapEmpty, 1},
    {"ds_map_add", F_DsMapAdd, 3},
    {"ds_map_set", F_DsMapSet, 3},
    {"ds_map_set_pre", F_DsMapSetPre, 3},
    {"ds_map_set_post", F_DsMapSetPost, 3},
    {"ds_map_add_list", F_DsMapAddList, 3},
    {"ds_map_add_map", F_DsMapAddMap, 3},
    {"ds_map_replace", F_DsMapReplace, 3},
    {"ds_map_replace_list", F_DsMapReplaceList, 3},
    {"ds_map_replace_map", F_DsMapReplaceMap, 3},
    {"ds_map_delete", F_DsMapDelete, 2},
    {"ds_map_exists", F_DsMapExists, 2},
    {"ds_map_keys_to_array", F_DsMapKeysToArray, -1},
    {"ds_map_values_to_array", F_DsMapValuesToArray, -1},
    {"ds_map_find_value", F_DsMapFindValue, 2},
    {"ds_map_is_map", F_DsMapIsMap, 2},
    {"ds_map_is_list", F_DsMapIsList, 2},
    {"ds_map_find_previous", F_DsMapFindPrevious, 2},
    {"ds_map_find_next", F_DsMapFindNext, 2},
    {"ds_map_find_first", F_DsMapFindFirst, 1},
    {"ds_map_find_last", F_DsMapFindLast, 1},
    {"ds_map_write", F_DsMapWrite, 1},
    {"ds_map_read", F_DsMapRead, 2},
    {"ds_map_secure_save", F_DsMapSecureSave, 2},
    {"ds_map_secure_load", F_DsMapSecureLoad, 1},
    {"ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1},
    {"ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2},
    {"ds_priority_create", F_DsPriorityCreate, 0},
    {"ds_priority_destroy", F_DsPriorityDestroy, 1},
    {"ds_priority_clear", F_DsPriorityClear, 1},
    {"ds_priority_copy", F_DsPriorityCopy, 2},
    {"ds_priority_size", F_DsPrioritySize, 1},
    {"ds_priority_empty", F_DsPriorityEmpty, 1},
    {"ds_priority_add", F_DsPriorityAdd, 3},
    {"ds_priority_change_priority", F_DsPriorityChangePriority, 3},
    {"ds_priority_find_priority", F_DsPriorityFindPriority, 2},
    {"ds_priority_delete_value", F_DsPriorityDeleteValue, 2},
    {"ds_priority_delete_min", F_DsPriorityDeleteMin, 1},
    {"ds_priority_find_min", F_DsPriorityFindMin, 1},
    {"ds_priority_delete_max", F_DsPriorityDeleteMax, 1},
    {"ds_priority_find_max", F_DsPriorityFindMax, 1},
    {"ds_priority_write", F_DsPriorityWrite, 1},
    {"ds_priority_read", F_DsPriorityRead, 2},
    {"ds_grid_create", F_DsGridCreate, 2},
    {"ds_grid_destroy", F_DsGridDestroy, 1},
    {"ds_grid_copy", F_DsGridCopy, 2},
    {"ds_grid_resize", F_DsGridResize, 3},
    {"ds_grid_width", F_DsGridWidth, 1},
    {"ds_grid_height", F_DsGridHeight, 1},
    {"ds_grid_clear", F_DsGridClear, 2},
    {"ds_grid_set", F_DsGridSet, 4},
    {"ds_grid_set_pre", F_DsGridSetPre, 4},
    {"ds_grid_set_post", F_DsGridSetPost, 4},
    {"ds_grid_add", F_DsGridAdd, 4},
    {"ds_grid_multiply", F_DsGridMultiply, 4},
    {"ds_grid_set_region", F_DsGridSetRegion, 6},
    {"ds_grid_add_region", F_DsGridAddRegion, 6},
    {"ds_grid_multiply_region", F_DsGridMultiplyRegion, 6},
    {"ds_grid_set_disk", F_DsGridSetDisk, 5},
    {"ds_grid_add_disk", F_DsGridAddDisk, 5},
    {"ds_grid_multiply_disk", F_DsGridMultiplyDisk, 5},
    {"ds_grid_set_grid_region", F_DsGridSetGridRegion, 8},
    {"ds_grid_add_grid_region", F_DsGridAddGridRegion, 8},
    {"ds_grid_multiply_grid_region", F_DsGridMultiplyGridRegion, 8},
    {"ds_grid_get", F_DsGridGet, 3},
    {"ds_grid_get_sum", F_DsGridGetSum, 5},
    {"ds_grid_get_max", F_DsGridGetMax, 5},
    {"ds_grid_get_min", F_DsGridGetMin, 5},
    {"ds_grid_get_mean", F_DsGridGetMean, 5},
    {"ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4},
    {"ds_grid_get_disk_max", F_DsGridGetDiskMax, 4},
    {"ds_grid_get_disk_min", F_DsGridGetDiskMin, 4},
    {"ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4},
    {"ds_grid_value_exists", F_DsGridValueExists, 6},
    {"ds_grid_value_x", F_DsGridValueX, 6},
    {"ds_grid_value_y", F_DsGridValueY, 6},
    {"ds_grid_value_disk_exists", F_DsGridValueDiskExists, 5},
    {"ds_grid_value_disk_x", F_DsGridValueDiskX, 5},
    {"ds_grid_value_disk_y", F_DsGridValueDiskY, 5},
    {"ds_grid_shuffle", F_DsGridShuffle, 1},
    {"ds_grid_write", F_DsGridWrite, 1},
    {"ds_grid_read", F_DsGridRead, 2},
    {"ds_grid_sort", F_DsGridSort, 3},
    {"ds_grid_to_mp_grid", F_DsGridToMpGrid, -1},
};
// Stops the build when a row is added or dropped without changing this number. It does not notice
// rows that swap places, and because ids follow the order, a row inserted in the middle shifts the
// ids of those after it.
static_assert(sizeof(kDsBuiltins) / sizeof(kDsBuiltins[0]) == 137, "the DS group has 137 built-ins");

}  // namespace

// Adds the rows strictly from top to bottom, which is what ties the ids to the table. The names
// are string literals, so they stay valid for the whole run.
void DS_RegisterBuiltins() {
  for (const Entry& e : kDsBuiltins) vm::FunctionAdd(e.name, e.fn, e.argc);
}
