// tileset_get_name and tileset_get_info over the tile-set table. The layer group registers both
// entries; their bodies are bound here by name once every group is in.
#include <string>

#include "builtins/resource/resource_internal.h"
#include "gfx/texture_table.h"
#include "sprite/background/background.h"
#include "value/gc_hooks.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/struct_runtime.h"

namespace resource {
namespace {

void F_TilesetGetName(RValue& result, void*, void*, int32_t, RValue* args) {
  SetString(result, Background_GetName(vm::GetArgInt32(args, 0)));
}

void F_TilesetGetInfo(RValue& result, void*, void*, int32_t, RValue* args) {
  const CBackground* b = Background_Data(vm::GetArgInt32(args, 0));
  if (!b) return;
  RValue_Free(&result);
  vm::Struct_Init(&result);
  CScriptObject* s = result.obj;
  s->AddReal("width", b->width);
  s->AddReal("height", b->height);
  s->AddReal("texture", b->pageEntry ? b->pageEntry->texture : b->texture);
  s->AddReal("tile_width", b->tileWidth);
  s->AddReal("tile_height", b->tileHeight);
  s->AddReal("tile_horizontal_separator", b->hSeparator);
  s->AddReal("tile_vertical_separator", b->vSeparator);
  s->AddReal("tile_columns", b->tileColumns);
  s->AddReal("tile_count", b->tileCount);
  s->AddReal("frame_count", b->frameCount);
  s->AddReal("frame_length_ms", double(b->frameLength) / 1000.0);
  RValue* framesCell = s->VarByName("frames");
  vm::Struct_Init(framesCell);
  GC_WriteBarrier(s, framesCell->obj);
  CScriptObject* frames = framesCell->obj;
  const int32_t n = b->frameCount;
  if (!b->tileIds || n <= 0) return;
  for (int32_t i = 0; i < b->tileCount; ++i) {
    const uint32_t* row = b->tileIds + size_t(i) * size_t(n);
    if (row[0] == 0) continue;
    int32_t len = 0;
    bool animated = false;
    while (len < n && row[len] != 0) {
      if (row[len] != uint32_t(i)) animated = true;
      ++len;
    }
    if (!animated) continue;
    RValue* cell = frames->VarByName(std::to_string(i).c_str());
    vm::Array_MakeEmpty(cell);
    if (cell->arr && cell->arr->object) GC_WriteBarrier(frames, cell->arr->object);
    for (int32_t k = 0; k < len; ++k) {
      RValue v;
      RValue_SetReal(&v, double(row[k]));
      vm::Array_SetElementValue(cell, &v, frames, k);
    }
  }
}

}  // namespace
}  // namespace resource

void ResourceBuiltins_BindLate() {
  int32_t id = -1;
  if (vm::FunctionFind("tileset_get_name", &id)) vm::Builtin_SetFunction(id, resource::Padded<resource::F_TilesetGetName, 1>);
  if (vm::FunctionFind("tileset_get_info", &id)) vm::Builtin_SetFunction(id, resource::Padded<resource::F_TilesetGetInfo, 1>);
}
