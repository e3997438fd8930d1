// Debug references: named paths from a debug-view control to live script data (a variable of an
// instance or struct, an element of an array variable, a member of a struct that another reference
// yields, or an element chosen by another reference's value).
//
// Invariants: references live in one table and are never freed or moved (controls hold their
// pointers); every read and write walks the whole chain again and keeps nothing between calls. A
// root's target is held weakly: once it dies the root, and every reference built on it, answers
// false. Evaluation allocates nothing beyond the value cells it fills.
//
// Threading: main thread only (built-ins and the overlay's drawing).
#pragma once

#include <cstdint>
#include <string>

#include "value/value.h"

struct CScriptObject;
struct CWeakRefObject;
struct json_object;

inline constexpr int32_t kRefDbgRef = 0x4000002;     // the "dbgref" reference type
inline constexpr int32_t kDbgRefWhole = INT32_MIN;   // index of "the whole value, no element"

// A value cell released however its scope is left (scratch for reads and writes).
struct DbgCell {
  RValue v;
  DbgCell() { RValue_SetReal(&v, 0); }
  ~DbgCell() { RValue_Free(&v); }
  DbgCell(const DbgCell&) = delete;
  DbgCell& operator=(const DbgCell&) = delete;
};

struct DbgRef {
  DbgRef* parent = nullptr;          // reference whose value holds the target; null for roots
  DbgRef* indexRef = nullptr;        // reference whose value is the element index; null: fixed
  CWeakRefObject* target = nullptr;  // roots: the instance or struct holding the variable
  int32_t slot = -1;                 // variable slot; -1 for element references
  int32_t index = kDbgRefWhole;      // fixed element index
  std::string name;                  // default control label and JSON key
};

// The table: count used entries out of capacity (grows 15, 22, 33, ...).
int32_t DbgRefs_Count();
int32_t DbgRefs_Capacity();
// The entry at index, null outside 0..count-1.
DbgRef* DbgRefs_Get(int32_t index);
int32_t DbgRef_Register(DbgRef* ref);  // takes ownership
// Frees every reference and the table, and restarts the callback counter (tests).
void DbgRefs_Reset();

// The creation forms; each answers the new table index. Ids naming no entry are taken as none.
int32_t DbgRef_CreateRoot(const char* name, CScriptObject* target, int32_t slot, int32_t index);
int32_t DbgRef_CreateRootIndexed(const char* name, CScriptObject* target, int32_t slot, int32_t indexRefId);
int32_t DbgRef_CreateElement(int32_t parentId, int32_t index);
int32_t DbgRef_CreateMember(int32_t parentId, int32_t slot, int32_t index);
int32_t DbgRef_CreateElementByRef(int32_t parentId, int32_t indexRefId);
// Stores the callable in a hidden global "@@DbgRef<n>@@" and answers a root reference to it.
int32_t DbgRef_CreateForCallback(const RValue* callable);

// out (released first) takes the current value; false when any link of the chain fails.
bool DbgRef_Evaluate(const DbgRef* ref, RValue* out);
bool DbgRef_Assign(const DbgRef* ref, const RValue* value);
void DbgRef_SaveJson(const DbgRef* ref, json_object* object);
void DbgRef_LoadJson(const DbgRef* ref, const char* key, json_object* value);
