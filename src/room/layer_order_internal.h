// The room's layer list with its two indexes: the order index (a treap over the list's order,
// `CLayer::order`) and the name map. Every link and unlink of a room's list goes through here, so
// both stay what the list is; the list itself keeps the order the layer Parts give.
//
// The order index answers the walks of the list (insertion, depth moves, the search by depth) with
// the same layer the walk would stop at, in O(log n): each is "the first layer from here on, in
// list order, that meets a test", and a subtree whose depths cannot meet it is passed whole. The
// name map answers the first layer of a name in list order (ASCII case ignored).
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "room/layer_types.h"

// Links n into the list before `before` (null: at the tail) and into both indexes.
void LayerList_LinkBefore(RoomLayers* rl, CLayer* before, CLayer* n);
// Takes n off the list and both indexes.
void LayerList_Unlink(RoomLayers* rl, CLayer* n);
// Moves n in the list (and the order index) to just after `after` (null: the head) or just before
// `before` (null: the tail); its names stay mapped.
void LayerList_MoveAfter(RoomLayers* rl, CLayer* n, CLayer* after);
void LayerList_MoveBefore(RoomLayers* rl, CLayer* n, CLayer* before);
// Forgets both indexes (the caller empties the list itself).
void LayerList_ForgetIndexes(RoomLayers* rl);
// n's depth, kind or dynamic flag changed in place.
void LayerList_Refresh(CLayer* n);
// n's name is about to change (Unname) or has changed (Name).
void LayerList_Unname(RoomLayers* rl, CLayer* n);
void LayerList_Name(RoomLayers* rl, CLayer* n);

// Where Room_InsertLayer links n: the layer it goes before, null for the tail.
CLayer* LayerList_InsertionPoint(const RoomLayers* rl, const CLayer* n);
// The first kind-1 layer at the depth (dynamic when asked) before the first kind-1 layer of a
// greater depth; other kinds are passed over.
CLayer* LayerList_FindByDepth(const RoomLayers* rl, int32_t depth, bool dynamicOnly);
// The walk of a depth move from n, whose depth is already the new one: backwards for a smaller
// depth, the first layer with a depth below it or (when merging) a dynamic one at it; forwards for
// a larger one, the first above it or (when merging) a dynamic one at it. Null: the walk ran off
// the list's end.
CLayer* LayerList_WalkBack(const CLayer* n, bool merge);
CLayer* LayerList_WalkForward(const CLayer* n, bool merge);
// The first layer of the name in list order, or null.
CLayer* LayerList_FindByName(RoomLayers* rl, const char* name);
