// The OBJT reader: one record per object slot, checked against the chunk and the image.
#include <cfloat>
#include <cmath>
#include <string>

#include "core/memory_manager.h"
#include "core/asset_names.h"
#include "instance/chunk_input.h"
#include "instance/objects.h"
#include "instance/objects_load.h"
#include "vm/code.h"

namespace {

struct LoadGlobals {
  uint32_t markerWord = 0;
  bool managedObjects = false;
};

LoadGlobals& G() {
  static LoadGlobals g;
  return g;
}

using namespace chunkin;

// The physics settings go to the physics kit, which aborts on values it cannot use: refused here.
std::string PhysicsProblem(const CObjectDef& d) {
  const float material[] = {d.physicsDensity, d.physicsRestitution, d.physicsFriction, d.physicsLinearDamping,
                            d.physicsAngularDamping};
  for (float v : material)
    if (!std::isfinite(v)) return "physics density, restitution, friction or damping is not a finite number";
  if (d.physicsDensity != 0 && std::fabs(d.physicsDensity) < FLT_MIN) return "physics density is a denormal number";
  for (int32_t k = 0; k < d.physicsPointCount * 2; ++k)
    if (!std::isfinite(d.physicsPoints[k])) return "a physics point is not a finite number";
  return "";
}

// Reads one record into d; "" when fine, else what is wrong. `budget` counts down the event
// types, entries and points all records may hold together: records of a real file do not share
// bytes, so more than one per four bytes of file means slots pointing at shared records, which
// would otherwise cost time and memory quadratic in the file size.
std::string ReadRecord(const ChunkInput& in, uint32_t offset, CObjectDef* d, uint64_t* budget) {
  auto spend = [budget](uint64_t n) {
    if (n > *budget) return false;
    *budget -= n;
    return true;
  };
  const uint8_t* r = At(in, offset, 36);
  if (!r) return "record past the end of the file";
  d->Reset();
  const uint32_t nameOffset = U32(r);
  if (nameOffset != 0) {
    const char* name = Text(in, nameOffset);
    if (!name) return "name does not end inside the file";
    d->name = name;
  }
  uint32_t sprite = U32(r + 4);
  if ((sprite & 0x70000000u) == 0 && (sprite & 0x80000000u)) {
    sprite &= 0x7FFFFFFFu;
    G().markerWord |= 0x80000000u;
  }
  d->spriteIndex = int32_t(sprite);
  auto setFlag = [d](uint32_t v, uint32_t bit) { d->flags = v ? (d->flags | bit) : (d->flags & ~bit); };
  setFlag(U32(r + 16), kObjSolid);
  setFlag(U32(r + 8), kObjVisible);
  d->depth = int32_t(U32(r + 20));
  setFlag(U32(r + 24), kObjPersistent);
  d->parentIndex = int32_t(U32(r + 28));
  d->maskIndex = int32_t(U32(r + 32));
  if (U32(r + 12)) {
    d->flags |= kObjManaged;
    G().managedObjects = true;
  }

  uint64_t at = uint64_t(offset) + 36;
  if (in.version >= 6) {
    const uint64_t head = in.version >= 9 ? 48 : 36;
    const uint8_t* p = At(in, at, head);
    if (!p) return "physics block past the end of the file";
    d->usesPhysics = U32(p) != 0;
    d->physicsSensor = U32(p + 4) != 0;
    d->physicsShape = int32_t(U32(p + 8));
    d->physicsDensity = F32(p + 12);
    d->physicsRestitution = F32(p + 16);
    d->physicsGroup = int32_t(U32(p + 20));
    d->physicsLinearDamping = F32(p + 24);
    d->physicsAngularDamping = F32(p + 28);
    const uint32_t points = U32(p + 32);
    if (in.version >= 9) {
      d->physicsFriction = F32(p + 36);
      d->physicsAwake = U32(p + 40) != 0;
      d->physicsKinematic = U32(p + 44) != 0;
    } else {
      d->physicsFriction = 0.2f;
      d->physicsAwake = 1;
      d->physicsKinematic = 0;
    }
    at += head;
    const uint8_t* pts = At(in, at, uint64_t(points) * 8);
    if (!pts) return "physics points past the end of the file";
    if (!spend(points)) return "more physics points than the file can hold";
    if (points > 0) {
      d->physicsPoints = static_cast<float*>(MemoryManager::AllocChecked(uint64_t(points) * 8, "CObjectDef", __LINE__));
      for (uint32_t k = 0; k < points * 2; ++k) d->physicsPoints[k] = F32(pts + 4ull * k);
    }
    d->physicsPointCount = int32_t(points);
    at += uint64_t(points) * 8;
    if (d->usesPhysics) {
      const std::string bad = PhysicsProblem(*d);
      if (!bad.empty()) return bad;
    }
  }

  const uint8_t* eb = At(in, at, 4);
  if (!eb) return "event block past the end of the file";
  const uint32_t types = U32(eb);
  if (!At(in, at + 4, uint64_t(types) * 4)) return "event type count past the end of the file";
  if (!spend(types)) return "more event types than the file can hold";
  for (uint32_t type = 0; type < types; ++type) {
    const uint32_t listOffset = U32(eb + 4 + 4ull * type);
    const uint8_t* list = At(in, listOffset, 4);
    if (!list) return "event list of type " + std::to_string(type) + " past the end of the file";
    const uint32_t entries = U32(list);
    if (!At(in, uint64_t(listOffset) + 4, uint64_t(entries) * 4))
      return "event count of type " + std::to_string(type) + " past the end of the file";
    if (!spend(entries)) return "more events than the file can hold";
    for (uint32_t e = 0; e < entries; ++e) {
      const uint32_t entryOffset = U32(list + 4 + 4ull * e);
      const uint8_t* entry = At(in, entryOffset, 12);
      if (!entry) return "event entry past the end of the file";
      const int32_t subtype = int32_t(U32(entry));
      const uint32_t actions = U32(entry + 4);
      const uint32_t actionOffset = U32(entry + 8);
      vm::CCode* code = nullptr;
      if (actions > 0 && actionOffset != 0) {
        const uint8_t* action = At(in, actionOffset, 36);
        if (!action) return "action record past the end of the file";
        const int32_t codeIndex = int32_t(U32(action + 32));
        if (codeIndex != -1 && in.hasCode) {
          if (codeIndex < 0 || codeIndex >= in.codeCount)
            return "code index " + std::to_string(codeIndex) + " outside the code table";
          code = vm::CCode_Create(uint32_t(codeIndex));
        }
      }
      d->AddEvent(int32_t(type), subtype, code);
    }
  }
  return "";
}

}  // namespace

uint32_t Object_MarkerWord() { return G().markerWord; }
bool Object_HasManagedObjects() { return G().managedObjects; }

bool Object_Load(const ChunkInput& in, std::string* error) {
  AssetNames_Changed();
  Object_FreeAll();
  G() = LoadGlobals{};
  uint32_t n = 0;
  if (!SlotTable(in, &n)) {
    *error = "OBJT: slot count past the chunk";
    return false;
  }
  uint64_t budget = in.imageSize / 4;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t offset = U32(in.body + 4 + 4ull * i);
    if (offset == 0) continue;
    CObjectDef* d = Object_Define(int32_t(i), nullptr, -1);
    const std::string what = ReadRecord(in, offset, d, &budget);
    if (!what.empty()) {
      *error = Error("OBJT", i, what);
      Object_FreeAll();
      return false;
    }
  }
  Object_SetCount(int32_t(n));
  Object_LinkParentsAndEvents();
  Object_CreateInternal();
  return true;
}
