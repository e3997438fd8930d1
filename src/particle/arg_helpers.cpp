/*
 * Reads built-in arguments through the VM's getters, then tests the value against the sprite,
 * asset or layer lookups, or a fixed range. Failed tests go to RuntimeError, with RunningName
 * supplying the function's name. Argument indexes count from 0 in code and from 1 in messages.
 */
#include "particle/arg_helpers.h"

#include "particle/particle.h"
#include "room/layers.h"
#include "sprite/sprite.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

constexpr int32_t kRefParticleSystemResource = 0x100000B;
constexpr int32_t kRefLayer = 0x8000006;

const char* RunningName() {
  const vm::BuiltinFunction* b = vm::Builtin_Current();
  return b && b->name ? b->name : "Unknown Function";
}

}  // namespace

// quiet reaches only GetArgRef; a value that names no asset is still reported unless skipCheck is
// set.
int32_t GetArgParticleSystemResource(const RValue* args, int32_t n, bool skipCheck, bool quiet) {
  const int32_t v = vm::GetArgRef(args, n, kRefParticleSystemResource, quiet);
  if (skipCheck) return v;
  if (ParticleSystemAsset_Get(v) != nullptr) return v;
  vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d", RunningName(), n + 1,
                   vm::RefTypeName(kRefParticleSystemResource), v);
  return v;
}

int32_t GetArgSpriteChecked(const RValue* args) {
  const int32_t v = vm::GetArgRef(args, 1, vm::kRefSprite, false);
  const int32_t count = Sprite_Count();
  // The range is tested first, so Sprite_Data sees only indexes below the count; the null test
  // then catches empty slots.
  if (v >= 0 && v < count && Sprite_Data(v) != nullptr) return v;
  vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", RunningName(), 2,
                   vm::RefTypeName(vm::kRefSprite), v, count);
  return v;
}

int32_t GetArgTimeSourceUnit(const RValue* args) {
  const int32_t unit = vm::GetArgInt32(args, 4);
  // The unsigned cast lets one comparison reject negatives too: -1 becomes 4294967295.
  if (uint32_t(unit) > 1) vm::RuntimeError("%s invalid argument %d expecting a time source unit", RunningName(), 5);
  return unit;
}

CLayer* GetArgLayer(const RValue* args, int32_t n) {
  const RValue* v = &args[n];
  // Only a string cell is looked up by name, so a string of digits is still a name and not an id.
  if (RValue_GetKind(v) == VALUE_STRING) {
    const char* name = v->str ? v->str->text : nullptr;
    CLayer* layer = Room_FindLayerByName(Layer_GetTargetRoom(), name);
    if (layer == nullptr)
      vm::RuntimeError("%s invalid argument %d layer name (%s) does not exist", RunningName(), n + 1,
                       name ? name : "");
    return layer;
  }
  const int32_t id = vm::GetArgRef(args, n, kRefLayer, false);
  CLayer* layer = Room_FindLayer(Layer_GetTargetRoom(), id);
  if (layer == nullptr)
    vm::RuntimeError("%s invalid argument %d layer ID (%d) does not exist", RunningName(), n + 1, id);
  return layer;
}
