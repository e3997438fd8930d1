// Collision lists and the per-frame collision pass.
//
// Two intrusive lists say what changed since the last pass: the dirty list (boxes to recompute)
// and the event list (instances to search). The pass flushes the dirty list, searches the tree
// around every listed instance, collects every pair first, and only then confirms each pair,
// puts solid instances back and fires the two Collision events (self's first). A pass stamp on
// each searched instance brings every unordered pair up once.
//
// Events fired by the pass may create, destroy, move or deactivate instances: pairs are
// collected before any event runs, and the flag checks skip instances an earlier event retired.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct CInstance;

struct CollisionPair {
  CInstance* self;
  CInstance* other;
};

// Unlinks the instance from both lists (freed or removed instances).
void CollisionLists_Unlink(CInstance* inst);
bool CollisionDirtyList_Contains(const CInstance* inst);
bool CollisionEventList_Contains(const CInstance* inst);
int32_t CollisionEventList_Count();
void CollisionDirtyList_Flush();

void Collision_ProcessEvents();
// Pairs collected by the last pass (count and array).
int32_t CollisionPairs_Count();
const CollisionPair* CollisionPairs_Get();
uint32_t Collision_PassStamp();
// Confirmed pairs of the running pass (reset when it ends; kept across the event step).
uint32_t Collision_ConfirmedCount();

// New empty trees, both lists emptied (room end, game end).
void CollisionTree_Clear();
// Shutdown: the trees freed, both lists emptied and the collision settings as a new game has them
// (a query against all filled the trees with every instance).
void Collision_Reset();
// New trees filled from the current room's active list (room set-up, loads, rollback).
void CollisionTree_Rebuild(bool clearQueryMarks);
