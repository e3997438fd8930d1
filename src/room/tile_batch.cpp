// Tile batches: the source tiles a batch is built from and the blocks of run-time tile entries.
#include <cstring>

#include "core/memory_manager.h"
#include "room/layer_pools.h"
#include "room/room_layers.h"

namespace {
constexpr size_t kSourceHead = 8;  // the count, padded so that the pointers are aligned
}

// A null block and a negative count both read as 0, so callers can loop up to the result without
// further tests.
int32_t TileBatch_SourceCount(const void* tiles) {
  if (tiles == nullptr) return 0;
  int32_t n;
  std::memcpy(&n, tiles, 4);
  return n > 0 ? n : 0;
}

// The pointer table follows the head: with 8-byte pointers, number 2 is read at 8 + 8 * 2 = byte
// 24. An index outside the count gives null.
const LegacyTileRecord* TileBatch_SourceRecord(const void* tiles, int32_t i) {
  if (i < 0 || i >= TileBatch_SourceCount(tiles)) return nullptr;
  const LegacyTileRecord* r;
  std::memcpy(&r, static_cast<const char*>(tiles) + kSourceHead + sizeof(r) * size_t(i), sizeof r);
  return r;
}

void* TileBatch_MakeSource(const LegacyTileRecord* const* records, int32_t count) {
  if (count < 0) count = 0;
  const size_t n = size_t(count);
  // One allocation holds head, pointers and records. For three tiles and 8-byte pointers the
  // records start at 8 + 3 * 8 = byte 32.
  const size_t ptrs = kSourceHead + n * sizeof(LegacyTileRecord*);
  auto* block = static_cast<char*>(MemoryManager::AllocChecked(ptrs + n * sizeof(LegacyTileRecord), "TileBatch", 0, true));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &count, 4);
  auto* recs = reinterpret_cast<LegacyTileRecord*>(block + ptrs);
  for (size_t i = 0; i < n; ++i) {
    // A null input still keeps its slot, so later tiles keep their index.
    if (records[i] != nullptr) recs[i] = *records[i];
    // The stored pointers lead into this same block, so a byte copy of it would still point at the
    // original's records.
    const LegacyTileRecord* p = &recs[i];
    std::memcpy(block + kSourceHead + i * sizeof p, &p, sizeof p);
  }
  return block;
}

TileBatchBlock* TileBatchBlock_Init(TileBatchBlock* block) {
  if (block == nullptr) return nullptr;
  std::memset(static_cast<void*>(block->entries), 0, sizeof block->entries);
  block->used = 0;
  block->next = block->prev = nullptr;
  return block;
}

LinkedList<TileBatchBlock>* TileBatchBlockList_Create(LinkedList<TileBatchBlock>* list, int32_t n) {
  if (list == nullptr) return nullptr;
  *list = LinkedList<TileBatchBlock>{nullptr, nullptr, 0, 0};
  // One block per 32 tiles, rounded up: 33 tiles take two blocks, 0 take none.
  for (int32_t made = 0; made < n; made += 32) {
    TileBatchBlock* b = TileBatchBlock_Alloc();
    // A failed allocation leaves a shorter list; TileBatchElement_Build stops where the blocks
    // end.
    if (b == nullptr) break;
    list->AddTail(TileBatchBlock_Init(b));
  }
  return list;
}

void TileBatchElement_ReleaseBlocks(CLayerTileBatchElement* e) {
  if (e == nullptr) return;
  TileBatchBlock* b = e->blocks.head;
  while (b != nullptr) {
    // Read first, because TileBatchBlock_Init clears the link.
    TileBatchBlock* next = b->next;
    TileBatchBlock_Release(TileBatchBlock_Init(b));
    b = next;
  }
  e->blocks.head = e->blocks.tail = nullptr;
  e->blocks.count = 0;
}

void TileBatchBlockList_Free(LinkedList<TileBatchBlock>* list) {
  if (list == nullptr) return;
  // Outside modes 1 to 3 the blocks are not freed, only unlinked from the list.
  if (list->mode >= 1 && list->mode <= 3) {
    TileBatchBlock* b = list->head;
    while (b != nullptr) {
      TileBatchBlock* next = b->next;
      MemoryManager::Free(b);
      b = next;
    }
  }
  list->head = list->tail = nullptr;
  list->count = 0;
}

void TileBatchElement_Build(CRoom*, CLayer*, CLayerTileBatchElement* e) {
  if (e == nullptr) return;
  const int32_t n = TileBatch_SourceCount(e->tiles);
  e->tileCount = n;
  // Must come before the create call, which overwrites the list head and would lose the old
  // blocks.
  TileBatchElement_ReleaseBlocks(e);
  TileBatchBlockList_Create(&e->blocks, n);
  TileBatchBlock* block = e->blocks.head;
  for (int32_t i = 0; i < n && block != nullptr; ++i) {
    // At tile 32 the second block begins with entry 0. Stepping before the record is looked up
    // means a skipped tile cannot miss the change of block.
    if (i > 0 && i % 32 == 0) block = block->next;
    if (block == nullptr) break;
    const LegacyTileRecord* r = TileBatch_SourceRecord(e->tiles, i);
    // The entry stays zeroed, so its `visible` remains 0.
    if (r == nullptr) continue;
    TileBatchEntry& t = block->entries[i % 32];
    t.x = float(r->x);
    t.y = float(r->y);
    t.background = r->background;
    t.sourceX = r->sourceX;
    t.sourceY = r->sourceY;
    t.width = r->width;
    t.height = r->height;
    t.extra0 = float(r->extra0);
    t.extra1 = r->extra1;
    t.xscale = r->xscale;
    t.yscale = r->yscale;
    // The top byte of the colour is the alpha: 0x40FF8000 splits into colour 0xFF8000 and alpha 64
    // / 255, about 0.25.
    t.colour = r->colour & 0xFFFFFF;
    t.alpha = float(r->colour >> 24) / 255.0f;
    t.visible = 1;
    ++block->used;
  }
  e->runtimeReady = 1;
}
