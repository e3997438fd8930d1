// The create / destroy / exists built-ins of the asset tables that scripts grow (animation curves,
// sequences): one body each over a table description, so that both families check and say the
// same things.
//
// A description is a struct of statics: kPrefix ("animcurve"), kThing ("curve"), kExistsThing
// ("an animcurve"), kRef (the reference type), and Make, Get(index), Remove, FromStruct and Arg
// over the table. An asset has `index` and `createdInEditor`.
#pragma once

#include <cstdint>

#include "builtins/resource/resource_internal.h"
#include "core/asset_names.h"
#include "value/script_object.h"
#include "vm/errors.h"

namespace resource {

inline void SetObject(RValue& r, CScriptObject* o) {
  RValue_Free(&r);
  r.obj = o;
  r.flags = 0;
  r.kind = VALUE_OBJECT;
}

template <class Table>
void F_ScriptAssetCreate(RValue& result, void*, void*, int32_t, RValue*) {
  SetReal(result, -1);
  auto* asset = Table::Make();
  if (!asset) {
    vm::RuntimeError("%s_create() - could not create new %s", Table::kPrefix, Table::kThing);
    return;
  }
  AssetNames_Changed();
  SetObject(result, asset);
}

template <class Table>
void F_ScriptAssetDestroy(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) vm::RuntimeError("%s_destroy() - requires a %s ID or object", Table::kPrefix, Table::kThing);
  if (argc < 1) return;
  auto* asset = Table::Arg(args);
  if (!asset) {
    vm::RuntimeError("%s_destroy() - specified %s not valid", Table::kPrefix, Table::kThing);
    return;
  }
  if (asset->createdInEditor) {
    vm::RuntimeError("%s_destroy() - can't delete a %s created in the IDE", Table::kPrefix, Table::kThing);
    return;
  }
  if (Table::Get(asset->index) == asset) {
    Table::Remove(asset);
    AssetNames_Changed();
  }
}

template <class Table>
void F_ScriptAssetExists(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    vm::RuntimeError("%s_exists() - requires %s ID or struct", Table::kPrefix, Table::kExistsThing);
    return;
  }
  bool found = false;
  switch (RValue_GetKind(&args[0])) {
    case VALUE_OBJECT: {
      const auto* asset = Table::FromStruct(args[0].obj);
      found = asset && Table::Get(asset->index) == asset;
      break;
    }
    case VALUE_UNDEFINED: break;
    case VALUE_REF:
      if (int32_t(uint64_t(args[0].v64) >> 32) == Table::kRef) found = Table::Get(int32_t(uint32_t(args[0].v64))) != nullptr;
      break;
    default: found = Table::Get(vm::GetArgInt32(args, 0)) != nullptr; break;
  }
  SetReal(result, found ? 1 : 0);
}

}  // namespace resource
