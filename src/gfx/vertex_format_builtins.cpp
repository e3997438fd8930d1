// The vertex_format_* built-ins over the format builder.
#include "gfx/device/vertex_format.h"
#include "value/gc_hooks.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

// Ends up in the upper 32 bits of a script reference. It is 64 bits wide so that End can shift it
// by 32 without losing it.
constexpr int64_t kRefVertexFormat = 0x8000003;

// Sets the result to -1 first, so a script gets -1 on success and on both failures.
// VertexFormat_Begin answers false while another format is still open.
void Begin(RValue& result, void*, void*, int32_t argc, RValue*) {
  RValue_SetReal(&result, -1);
  if (argc != 0) {
    vm::RuntimeError("vertex_format_begin(): Illegal argument count");
    return;
  }
  if (!VertexFormat_Begin()) vm::RuntimeError("vertex_format_begin(): Can't start a new format, still creating another one.");
}

// Shared tail of the add functions; name serves only the error text. tooMany starts false, so a
// refusal that leaves it alone is reported as no format having been started.
void Add(const char* name, uint32_t type, uint32_t usage) {
  bool tooMany = false;
  if (VertexFormat_Add(type, usage, &tooMany)) return;
  if (tooMany) vm::RuntimeError("%s(): Too many elements", name);
  else vm::RuntimeError("%s(): haven't started a new format.", name);
}

void AddPosition(RValue&, void*, void*, int32_t, RValue*) { Add("vertex_format_add_position", 2, 1); }
void AddPosition3d(RValue&, void*, void*, int32_t, RValue*) { Add("vertex_format_add_position_3d", 3, 1); }
void AddColour(RValue&, void*, void*, int32_t, RValue*) { Add("vertex_format_add_colour", 5, 2); }
void AddNormal(RValue&, void*, void*, int32_t, RValue*) { Add("vertex_format_add_normal", 3, 3); }
void AddTexcoord(RValue&, void*, void*, int32_t, RValue*) { Add("vertex_format_add_textcoord", 2, 4); }

// Accepts types 1 to 6 and usages 1 to 14, ends included. A value outside them raises an error
// before the open format is touched.
void AddCustom(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t type = vm::GetArgInt32(args, 0);
  int32_t usage = vm::GetArgInt32(args, 1);
  if (type < 1 || type > 6) {
    vm::RuntimeError("vertex_format_add_custom(): illegal types");
    return;
  }
  if (usage < 1 || usage > 14) {
    vm::RuntimeError("vertex_format_add_custom(): illegal usage");
    return;
  }
  if (usage == 5 || usage == 6) usage = 4;  // blend weights and indices travel as texture coordinates
  Add("vertex_format_add_custom", uint32_t(type), uint32_t(usage));
}

// Packs the id into the low half and the type tag into the high half: id 5 becomes
// 0x0800000300000005. Without an open format the result is left as it came in.
void End(RValue& result, void*, void*, int32_t, RValue*) {
  if (!VertexFormat_Building()) {
    vm::RuntimeError("vertex_format_end(): Can't end format, you haven't started one yet.");
    return;
  }
  const uint32_t id = VertexFormat_End();
  result.v64 = int64_t(id) | (kRefVertexFormat << 32);
  result.flags = 0;
  result.kind = VALUE_REF;
}

// A reference carries its id in the low 32 bits, which the cast keeps: 0x0800000300000005 gives 5.
// Any other kind of value is read as a plain number.
void Delete(RValue&, void*, void*, int32_t, RValue* args) {
  const uint32_t id = RValue_GetKind(&args[0]) == VALUE_REF ? uint32_t(args[0].v64) : vm::GetArgUInt32(args, 0);
  VertexFormat_Delete(id);
}

CScriptObject* NewStruct() {
  CScriptObject* o = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  o->className = "Object";
  return o;
}

void GetInfo(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t id = vm::GetArgRef(args, 0, int32_t(kRefVertexFormat), false);
  // -1 is taken as no usable reference and does not reach the lookup.
  const VertexFormat* f = id == -1 ? nullptr : VertexFormat_Find(uint32_t(id));
  if (!f) return;  // stays undefined
  CScriptObject* o = NewStruct();
  result.obj = o;
  result.flags = 0;
  result.kind = VALUE_OBJECT;
  o->AddReal("stride", double(f->stride));
  o->AddReal("num_elements", double(f->elements.size()));
  // The array lives in the struct's own member from the start, so it is reachable while filled.
  RValue* elements = o->VarByName("elements");
  vm::Array_MakeEmpty(elements);
  // The array was written straight into o's member, so the collector is told here about the new
  // link from o to the array's object.
  if (elements->arr && elements->arr->object) GC_WriteBarrier(o, elements->arr->object);
  for (size_t i = 0; i < f->elements.size(); ++i) {
    const VertexElement& e = f->elements[i];
    CScriptObject* item = NewStruct();
    item->AddReal("usage", double(e.usage));
    item->AddReal("type", double(e.type));
    item->AddReal("size", double(VertexFormat_TypeSize(e.type)));
    item->AddReal("offset", double(e.offset));
    RValue cell;
    cell.obj = item;
    cell.flags = 0;
    cell.kind = VALUE_OBJECT;
    vm::Array_SetElementValue(elements, &cell, o, int32_t(i));
  }
}

}  // namespace

void VertexFormat_RegisterBuiltins() {
  // The last number matches the arguments each function reads: AddCustom reads positions 0 and 1,
  // so it gets 2.
  vm::FunctionAdd("vertex_format_begin", Begin, 0);
  vm::FunctionAdd("vertex_format_delete", Delete, 1);
  vm::FunctionAdd("vertex_format_end", End, 0);
  vm::FunctionAdd("vertex_format_add_position", AddPosition, 0);
  vm::FunctionAdd("vertex_format_add_position_3d", AddPosition3d, 0);
  vm::FunctionAdd("vertex_format_add_colour", AddColour, 0);
  vm::FunctionAdd("vertex_format_add_color", AddColour, 0);
  vm::FunctionAdd("vertex_format_add_normal", AddNormal, 0);
  vm::FunctionAdd("vertex_format_add_textcoord", AddTexcoord, 0);
  vm::FunctionAdd("vertex_format_add_texcoord", AddTexcoord, 0);
  vm::FunctionAdd("vertex_format_add_custom", AddCustom, 2);
  vm::FunctionAdd("vertex_format_get_info", GetInfo, 1);
}
