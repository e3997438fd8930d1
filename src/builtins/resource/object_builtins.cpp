// The object_* built-ins: read and change object definitions (instances keep their own values).
#include <cstring>

#include "builtins/resource/resource_internal.h"
#include "instance/objects.h"

namespace resource {
namespace {

// Separate bits of CObjectDef::flags, so each can be tested or changed without touching the
// others.
constexpr uint32_t kSolid = 1u, kVisible = 2u, kPersistent = 4u;

// Bounded reading; the look-up goes on after a report, as the index may still name an object.
CObjectDef* ObjectArg(const RValue* args, int n) { return Object_Find(ArgBounded(args, n, kRefObject, Object_Count())); }

// Uses the quiet reading, as asking about a missing object is a normal use, and answers a bool
// where the other queries answer numbers, references or strings.
void F_ObjectExists(RValue& result, void*, void*, int32_t, RValue* args) {
  SetBool(result, Object_Find(ArgQuiet(args, 0, kRefObject)) != nullptr);
}

void F_ObjectGetName(RValue& result, void*, void*, int32_t, RValue* args) {
  SetString(result, Object_GetName(vm::GetArgRef(args, 0, kRefObject, false)));
}

void F_ObjectGetSprite(RValue& result, void*, void*, int32_t, RValue* args) {
  const CObjectDef* d = ObjectArg(args, 0);
  // Without an object the script still gets a sprite reference, with index -1.
  SetRef(result, kRefSprite, d ? d->spriteIndex : -1);
}
void F_ObjectGetMask(RValue& result, void*, void*, int32_t, RValue* args) {
  const CObjectDef* d = ObjectArg(args, 0);
  SetRef(result, kRefSprite, d ? d->maskIndex : -1);
}
void F_ObjectGetParent(RValue& result, void*, void*, int32_t, RValue* args) {
  const CObjectDef* d = ObjectArg(args, 0);
  // The parent is an object, so the reference kind differs from that of the sprite and mask
  // queries.
  SetRef(result, kRefObject, d ? d->parentIndex : -1);
}

// Any set bit is turned into 1. Without that, a persistent object would answer 4, the value of its
// bit.
template <uint32_t Bit>
void F_GetFlag(RValue& result, void*, void*, int32_t, RValue* args) {
  const CObjectDef* d = ObjectArg(args, 0);
  SetReal(result, d && (d->flags & Bit) ? 1 : 0);
}

void F_ObjectGetPhysics(RValue& result, void*, void*, int32_t, RValue* args) {
  const CObjectDef* d = ObjectArg(args, 0);
  // Physics is kept in a field of its own and not in flags, so F_GetFlag cannot serve it.
  SetReal(result, d && d->usesPhysics ? 1 : 0);
}

template <uint32_t Bit>
void F_SetFlag(RValue&, void*, void*, int32_t, RValue* args) {
  CObjectDef* d = ObjectArg(args, 0);
  // The second argument is converted even when there is no object, so that step does not depend on
  // the look-up.
  const bool on = vm::GetArgBool(args, 1);
  if (!d) return;
  // Only Bit changes. With flags 3 (solid and visible), clearing visible gives 3 & ~2 = 1, and
  // setting persistent gives 3 | 4 = 7.
  d->flags = on ? (d->flags | Bit) : (d->flags & ~Bit);
}

void F_ObjectSetSprite(RValue&, void*, void*, int32_t, RValue* args) {
  CObjectDef* d = ObjectArg(args, 0);
  const int32_t sprite = vm::GetArgInt32(args, 1);
  // The index is stored as given, with no look-up of the sprite.
  if (d) d->spriteIndex = sprite;
}
void F_ObjectSetMask(RValue&, void*, void*, int32_t, RValue* args) {
  CObjectDef* d = ObjectArg(args, 0);
  const int32_t sprite = vm::GetArgInt32(args, 1);
  if (d) d->maskIndex = sprite;
}

// Walks the parent chain; a chain that loops ends after as many steps as there are objects.
void F_ObjectIsAncestor(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  const CObjectDef* d = ObjectArg(args, 0);
  const int32_t ancestor = ArgBounded(args, 1, kRefObject, Object_Count());
  if (!d) return;
  // Limits the walk: with 3 objects steps runs 3, 2, 1, 0, so at most 4 parents are compared. A
  // chain without a loop is shorter than that and ends at the null test below.
  for (int32_t steps = Object_Count(); steps >= 0; --steps) {
    // The test starts with the parent, so an object does not count as its own ancestor unless its
    // chain leads back to it.
    if (d->parentIndex == ancestor) {
      SetReal(result, 1);
      return;
    }
    // Moves up one level. A parent index that names no object marks the top of the chain, and the
    // 0 set at the start stands.
    d = Object_Find(d->parentIndex);
    if (!d) return;
  }
}

struct Named {
  const char* name;
  vm::BuiltinFn fn;
};
// The handlers do not check argc; the number beside each is how many arguments it reads, 2 for the
// setters and the ancestor test.
constexpr Named kBuiltins[] = {
    {"object_exists", Padded<F_ObjectExists, 1>},
    {"object_get_name", Padded<F_ObjectGetName, 1>},
    {"object_get_sprite", Padded<F_ObjectGetSprite, 1>},
    {"object_get_solid", Padded<F_GetFlag<kSolid>, 1>},
    {"object_get_visible", Padded<F_GetFlag<kVisible>, 1>},
    {"object_get_persistent", Padded<F_GetFlag<kPersistent>, 1>},
    {"object_get_mask", Padded<F_ObjectGetMask, 1>},
    {"object_get_parent", Padded<F_ObjectGetParent, 1>},
    {"object_get_physics", Padded<F_ObjectGetPhysics, 1>},
    {"object_is_ancestor", Padded<F_ObjectIsAncestor, 2>},
    {"object_set_sprite", Padded<F_ObjectSetSprite, 2>},
    {"object_set_solid", Padded<F_SetFlag<kSolid>, 2>},
    {"object_set_visible", Padded<F_SetFlag<kVisible>, 2>},
    {"object_set_persistent", Padded<F_SetFlag<kPersistent>, 2>},
    {"object_set_mask", Padded<F_ObjectSetMask, 2>},
};

}  // namespace

// Searches by exact name, which must not be null, and gives null for a name outside the table.
vm::BuiltinFn ObjectBuiltin(const char* name) {
  for (const Named& b : kBuiltins)
    if (std::strcmp(b.name, name) == 0) return b.fn;
  return nullptr;
}

}  // namespace resource
