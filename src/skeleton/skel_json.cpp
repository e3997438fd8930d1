// Skeleton JSON of the 3.8 and 4.0/4.1 export forms, parsed with json-c. Every name, index,
// parent and vertex reference is checked; the first problem ends the read with its text.
#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/saturate.h"
#include "skeleton/skel_runtime.h"

namespace skel {

namespace {

constexpr size_t kMaxVertices = 65535;  // triangles index vertices in 16 bits

// State shared by one read. The atlas and the data are borrowed: ReadSkeletonJson owns the data
// until it succeeds, and the atlas belongs to its caller.
struct Reader {
  // May be null: attachments are then read without a region and no lookup fails.
  Atlas* atlas = nullptr;
  float scale = 1;
  // Set from the version text before anything else is read. It selects key names, defaults and the
  // form of the curves.
  bool v4 = false;
  std::string error;
  SkeletonData* data = nullptr;
  // A linked mesh waiting for its parent. The mesh pointer doesn't own anything; the skin keeps
  // the attachment alive until ReadData resolves the list.
  struct Linked {
    MeshAttachment* mesh;
    std::string skin, parent;
    int32_t slotIndex;
    bool inheritDeform;
  };
  std::vector<Linked> linked;
  // Numbers meshes, bounding boxes, paths and clippings from 1 in reading order; region and point
  // attachments take no number.
  int32_t nextId = 1;

  // Returns false so that callers can report and leave in one statement. The first text is kept,
  // so a general message from an outer function doesn't replace the precise one from an inner one.
  // Long texts are cut to 511 characters.
  bool Fail(const char* fmt, const char* a = "", const char* b = "") {
    if (error.empty()) {
      char text[512];
      std::snprintf(text, sizeof text, fmt, a, b);
      error = text;
    }
    return false;
  }
};

// A key holding JSON null gives null just like an absent key, since json-c stands for null with a
// null pointer.
json_object* Get(json_object* o, const char* key) {
  json_object* v = nullptr;
  if (!o || !json_object_is_type(o, json_type_object)) return nullptr;
  return json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

// A value that is not a number falls back to the default, as do NaN, infinity and sizes beyond
// 3e38, which keeps the cast to float within range.
float Num(json_object* o, const char* key, float def) {
  json_object* v = Get(o, key);
  if (!v) return def;
  if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int)) return def;
  const double d = json_object_get_double(v);
  if (!std::isfinite(d) || std::fabs(d) > 3.0e38) return def;
  return float(d);
}

// The value is clamped before the cast, because converting a float outside the int32 range is
// undefined. Fractions are cut off: 2.9 gives 2.
int32_t Int(json_object* o, const char* key, int32_t def) {
  const float f = Num(o, key, float(def));
  return f > 2.0e9f ? 2000000000 : f < -2.0e9f ? -2000000000 : int32_t(f);
}

// Takes real JSON booleans; a 1 or the text "true" gives the default.
bool Bool(json_object* o, const char* key, bool def) {
  json_object* v = Get(o, key);
  if (!v) return def;
  if (json_object_is_type(v, json_type_boolean)) return json_object_get_boolean(v) != 0;
  return def;
}

// The text belongs to the JSON object and lives as long as the tree does, so whatever must outlast
// the read is copied into a std::string.
const char* Str(json_object* o, const char* key, const char* def) {
  json_object* v = Get(o, key);
  if (!v || !json_object_is_type(v, json_type_string)) return def;
  return json_object_get_string(v);
}

// A value of the wrong type reads as absent. Len of the null result is 0, so the loops over such a
// list don't run.
json_object* Arr(json_object* o, const char* key) {
  json_object* v = Get(o, key);
  return v && json_object_is_type(v, json_type_array) ? v : nullptr;
}

json_object* Obj(json_object* o, const char* key) {
  json_object* v = Get(o, key);
  return v && json_object_is_type(v, json_type_object) ? v : nullptr;
}

size_t Len(json_object* a) { return a ? json_object_array_length(a) : 0; }
json_object* At(json_object* a, size_t i) { return json_object_array_get_idx(a, i); }
// An element that is absent or not a number counts as 0, so reading past the end of a list gives
// zeros.
float ElemF(json_object* a, size_t i) {
  json_object* v = At(a, i);
  if (!v || (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int))) return 0;
  const double d = json_object_get_double(v);
  return std::isfinite(d) && std::fabs(d) < 3.0e38 ? float(d) : 0.0f;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}
// A pair of digits that isn't there gives 1, so the six digits "ff8000" read with alpha get full
// opacity. The pair "80" gives 128 / 255, about 0.502.
float HexByte(const char* s, size_t len, size_t i) {
  if (len < (i + 1) * 2) return 1.0f;
  return float(Hex(s[i * 2]) * 16 + Hex(s[i * 2 + 1])) / 255.0f;
}
// Without a text the colour keeps the value it had. Without alpha, c->a is left alone.
void ParseColor(const char* s, Color* c, bool alpha) {
  if (!s) return;
  const size_t n = std::strlen(s);
  c->r = HexByte(s, n, 0);
  c->g = HexByte(s, n, 1);
  c->b = HexByte(s, n, 2);
  if (alpha) c->a = HexByte(s, n, 3);
}

// Stops at the first entry whose callback returns false. The flag belongs to the caller and is
// tested before each entry, so several calls in a row can share it: once one has failed, the later
// ones do nothing.
void ForEach(json_object* o, const std::function<bool(const char*, json_object*)>& fn, bool* ok) {
  if (!o || !json_object_is_type(o, json_type_object)) return;
  json_object_object_foreach(o, key, val) {
    if (!*ok) return;
    if (!fn(key, val)) *ok = false;
  }
}

// --- vertices ----------------------------------------------------------------------------------

bool ReadVertices(Reader& r, json_object* map, VertexAttachment* a, size_t verticesLength) {
  // Handles two layouts, told apart by their count. Plain vertices are x and y pairs; weighted
  // ones hold a bone count per vertex, then bone index, x, y and weight for each bone. One vertex
  // with one bone thus takes five numbers instead of two.
  json_object* arr = Arr(map, "vertices");
  const size_t n = Len(arr);
  // Two floats for each vertex in both layouts, since weighted vertices also end up as one world
  // point.
  a->worldVerticesLength = int32_t(verticesLength);
  if (verticesLength / 2 > kMaxVertices) return r.Fail("Too many vertices in attachment %s", a->name.c_str());
  if (n == verticesLength) {
    a->vertices.resize(n);
    for (size_t i = 0; i < n; ++i) a->vertices[i] = ElemF(arr, i) * r.scale;
    return true;
  }
  const int32_t boneCount = int32_t(r.data->bones.size());
  size_t i = 0;
  for (size_t v = 0; v < verticesLength / 2; ++v) {
    if (i >= n) return r.Fail("Vertices of attachment %s are too short", a->name.c_str());
    const float fc = ElemF(arr, i++);
    // Saturating and comparing back with the float refuses fractions and sizes that don't fit an
    // int.
    const int32_t count = SaturateInt32(fc);
    // Each bone takes four numbers. Dividing what is left by four bounds the count without a
    // product that could overflow, so the inner loop stays inside the list.
    if (count < 0 || float(count) != fc || size_t(count) > (n - i) / 4)
      return r.Fail("Bad weighted vertex in attachment %s", a->name.c_str());
    // The bones list holds the count followed by that many indices, and the vertices list three
    // floats for each index. Deform timelines rely on this layout.
    a->bones.push_back(count);
    for (int32_t k = 0; k < count; ++k) {
      const float fb = ElemF(arr, i);
      const int32_t bone = SaturateInt32(fb);
      if (bone < 0 || bone >= boneCount || float(bone) != fb)
        return r.Fail("Attachment %s weights a missing bone", a->name.c_str());
      a->bones.push_back(bone);
      // The position is a length and takes the scale; the weight, two places on, does not.
      a->vertices.push_back(ElemF(arr, i + 1) * r.scale);
      a->vertices.push_back(ElemF(arr, i + 2) * r.scale);
      a->vertices.push_back(ElemF(arr, i + 3));
      i += 4;
    }
  }
  // Numbers left over mean that the counts didn't line up with the vertices.
  if (i != n) return r.Fail("Vertices of attachment %s do not match its vertex count", a->name.c_str());
  return true;
}

// --- attachments ---------------------------------------------------------------------------------

Attachment* ReadAttachment(Reader& r, json_object* map, const char* skinName, int32_t slotIndex, const char* key) {
  // Returns a new attachment whose first reference belongs to the caller, or null with the error
  // set. Half-built attachments are deleted on the way out.
  if (!map || !json_object_is_type(map, json_type_object)) {
    r.Fail("Attachment %s is not an object", key);
    return nullptr;
  }
  // The name falls back to the key in the skin and the path to the name, so the atlas is searched
  // for the key when neither is given.
  const char* name = Str(map, "name", key);
  const char* type = Str(map, "type", "region");
  const char* path = Str(map, "path", name);
  if (!std::strcmp(type, "region")) {
    auto* a = new RegionAttachment();
    a->name = name;
    a->path = path;
    a->x = Num(map, "x", 0) * r.scale;
    a->y = Num(map, "y", 0) * r.scale;
    a->scaleX = Num(map, "scaleX", 1);
    a->scaleY = Num(map, "scaleY", 1);
    a->rotation = Num(map, "rotation", 0);
    a->width = Num(map, "width", 32) * r.scale;
    a->height = Num(map, "height", 32) * r.scale;
    ParseColor(Str(map, "color", nullptr), &a->color, true);
    a->region = r.atlas ? r.atlas->FindRegion(path) : nullptr;
    // With an atlas present, a region that can't be found ends the read; without one the region
    // stays null.
    if (r.atlas && !a->region) {
      delete a;
      r.Fail("Region not found in atlas: %s (region attachment: %s)", path, name);
      return nullptr;
    }
    if (a->region) a->SetUVs(a->region->u, a->region->v, a->region->u2, a->region->v2, a->region->degrees);
    // Called after position, size, scale, rotation and region are in place, since it takes no
    // arguments and has to work from them.
    a->UpdateOffset();
    return a;
  }
  if (!std::strcmp(type, "mesh") || !std::strcmp(type, "linkedmesh")) {
    auto* a = new MeshAttachment();
    a->id = r.nextId++;
    a->name = name;
    a->path = path;
    ParseColor(Str(map, "color", nullptr), &a->color, true);
    a->width = Num(map, "width", 0) * r.scale;
    a->height = Num(map, "height", 0) * r.scale;
    a->region = r.atlas ? r.atlas->FindRegion(path) : nullptr;
    if (r.atlas && !a->region) {
      delete a;
      r.Fail("Region not found in atlas: %s (mesh attachment: %s)", path, name);
      return nullptr;
    }
    // The geometry comes from a parent mesh that may stand in a skin or slot not read yet. The
    // mesh is returned without vertices and ReadData fills it in after the skins.
    if (!std::strcmp(type, "linkedmesh")) {
      // Whether the mesh follows its parent's deforms is keyed "timelines" in 4.x and "deform" in
      // 3.8; both default to true.
      const bool inherit = r.v4 ? Bool(map, "timelines", true) : Bool(map, "deform", true);
      r.linked.push_back({a, Str(map, "skin", "default"), Str(map, "parent", ""), slotIndex, inherit});
      (void)skinName;
      return a;
    }
    json_object* uvs = Arr(map, "uvs");
    const size_t uvCount = Len(uvs);
    // Coordinates come in pairs, and the vertex count has to fit the 16-bit triangle indices.
    if (uvCount % 2 || uvCount / 2 > kMaxVertices) {
      delete a;
      r.Fail("Mesh %s has bad texture coordinates", name);
      return nullptr;
    }
    a->regionUVs.resize(uvCount);
    for (size_t i = 0; i < uvCount; ++i) a->regionUVs[i] = ElemF(uvs, i);
    // The expected length is that of the texture coordinates, which gives each of them one
    // position.
    if (!ReadVertices(r, map, a, uvCount)) {
      delete a;
      return nullptr;
    }
    json_object* tris = Arr(map, "triangles");
    const size_t vertexCount = uvCount / 2;
    for (size_t i = 0; i < Len(tris); ++i) {
      const float f = ElemF(tris, i);
      // The range is tested before the cast to int, and the comparison after it refuses fractions.
      // With at most 65535 vertices an accepted index fits 16 bits.
      if (f < 0 || f >= float(vertexCount) || float(int32_t(f)) != f) {
        delete a;
        r.Fail("Mesh %s has a triangle naming a missing vertex", name);
        return nullptr;
      }
      a->triangles.push_back(uint16_t(f));
    }
    // Drops a last incomplete triangle: 8 indices are cut to 6.
    if (a->triangles.size() % 3) a->triangles.resize(a->triangles.size() / 3 * 3);
    // Doubled as a double and then clamped, because the product of a large hull count could
    // overflow an int.
    a->hullLength = SaturateInt32(double(Int(map, "hull", 0)) * 2);  // two floats a hull vertex
    json_object* edges = Arr(map, "edges");
    for (size_t i = 0; i < Len(edges); ++i) a->edges.push_back(uint16_t(ElemF(edges, i)));
    a->UpdateUVs();
    return a;
  }
  // These three share the id, name and vertex reading below. Their type names begin with different
  // letters, so the first letter is enough to tell them apart.
  if (!std::strcmp(type, "boundingbox") || !std::strcmp(type, "path") || !std::strcmp(type, "clipping")) {
    VertexAttachment* a = nullptr;
    if (type[0] == 'b') {
      auto* b = new BoundingBoxAttachment();
      ParseColor(Str(map, "color", nullptr), &b->color, true);
      a = b;
    } else if (type[0] == 'p') {
      auto* p = new PathAttachment();
      p->closed = Bool(map, "closed", false);
      p->constantSpeed = Bool(map, "constantSpeed", true);
      json_object* lengths = Arr(map, "lengths");
      // Curve lengths are distances and take the scale, in step with the vertices. The path
      // constraint uses them when constantSpeed is off.
      for (size_t i = 0; i < Len(lengths); ++i) p->lengths.push_back(ElemF(lengths, i) * r.scale);
      a = p;
    } else {
      auto* c = new ClippingAttachment();
      const char* end = Str(map, "end", nullptr);
      if (end) c->endSlot = r.data->FindSlot(end);
      a = c;
    }
    a->id = r.nextId++;
    a->name = name;
    const int32_t vc = Int(map, "vertexCount", 0);
    // The sign is tested before the cast to size_t, which would turn a negative count into a huge
    // one. When ReadVertices fails it has set its own text already, and the message below is then
    // ignored.
    if (vc < 0 || size_t(vc) > kMaxVertices || !ReadVertices(r, map, a, size_t(vc) * 2)) {
      delete a;
      r.Fail("Bad vertices in attachment %s", name);
      return nullptr;
    }
    return a;
  }
  if (!std::strcmp(type, "point")) {
    auto* a = new PointAttachment();
    a->name = name;
    a->x = Num(map, "x", 0) * r.scale;
    a->y = Num(map, "y", 0) * r.scale;
    a->rotation = Num(map, "rotation", 0);
    return a;
  }
  r.Fail("Unknown attachment type: %s", type);
  return nullptr;
}

// Builds the skin on the side and adds it to the data when it is complete, so a failed one is
// freed on return. Slots and bones must have been read, since they are looked up by name.
bool ReadSkin(Reader& r, const char* skinName, json_object* skinMap, json_object* attachments) {
  auto skin = std::make_unique<Skin>(skinName);
  bool ok = true;
  // Null for skins in the older object form, which carry no bone list.
  if (skinMap) {
    json_object* bones = Arr(skinMap, "bones");
    for (size_t i = 0; i < Len(bones); ++i) {
      const char* bn = json_object_get_string(At(bones, i));
      BoneData* b = bn ? r.data->FindBone(bn) : nullptr;
      if (!b) return r.Fail("Skin bone not found: %s", bn ? bn : "");
      skin->bones.push_back(b);
    }
  }
  ForEach(attachments, [&](const char* slotName, json_object* slotMap) {
    SlotData* slot = r.data->FindSlot(slotName);
    if (!slot) return r.Fail("Slot not found: %s", slotName);
    // Each nesting level has a flag of its own; returning it hands a failure to the level above.
    bool inner = true;
    ForEach(slotMap, [&](const char* attName, json_object* attMap) {
      Attachment* a = ReadAttachment(r, attMap, skinName, slot->index, attName);
      if (!a) return false;
      // The key in the skin is the attachment's entry name, which can differ from the attachment's
      // own name.
      skin->SetAttachment(slot->index, attName, a);
      // Gives up the reader's reference. The references the skin holds keep the attachment alive,
      // and with none left it is deleted here.
      if (--a->refCount == 0) delete a;
      return true;
    }, &inner);
    return inner;
  }, &ok);
  if (!ok) return false;
  // The pointer stays valid after the move below, since moving a unique_ptr doesn't move the skin
  // itself.
  if (skin->name == "default") r.data->defaultSkin = skin.get();
  r.data->skins.push_back(std::move(skin));
  return true;
}

// --- timelines ----------------------------------------------------------------------------------

// One keyed value of a timeline: its key name, the value a key without it takes (the read value
// of another of the key's values when `sameAs` is 0 or more) and the scale applied to it.
struct KeyValue {
  const char* name;
  float def = 0;
  // Has to name an earlier value, because the list is read from the front. {"mixY", 1, 1} in a key
  // with mixX 0.3 and no mixY gives 0.3.
  int32_t sameAs = -1;
  // Applied after the fallback: sameAs copies the unscaled number, which then takes this value's
  // own scale.
  float scale = 1;
};

// Reads keyed frames: per key "time" and the given values. The curve of each key shapes the
// segment to the next key; the last key's curve shapes nothing. Times are kept as they are, in
// whatever order the keys give them.
bool ReadCurve(Reader& r, json_object* keys, const KeyValue* values, int32_t count, CurveFrames* out) {
  // Works in two passes. The first stores the times and values of the keys; the second adds the
  // curves, which need the values of the following key as well.
  const size_t n = Len(keys);
  // One float for the time, then the values: a rotation takes 2 floats per key, a translation 3.
  out->stride = 1 + count;
  out->frames.assign(n * size_t(out->stride), 0.0f);
  // Linear is the starting point, so a key with no curve, or with one of an unknown kind, keeps a
  // straight segment.
  out->curves.assign(n, CurveFrames::kLinear);
  out->samples.clear();
  std::vector<float> raw(static_cast<size_t>(count), 0.0f);
  for (size_t i = 0; i < n; ++i) {
    json_object* k = At(keys, i);
    if (!k || !json_object_is_type(k, json_type_object)) return r.Fail("A timeline key is not an object");
    float* f = &out->frames[i * size_t(out->stride)];
    f[0] = Num(k, "time", 0);
    for (int32_t v = 0; v < count; ++v) {
      const KeyValue& kv = values[v];
      raw[size_t(v)] = Num(k, kv.name, kv.sameAs >= 0 && kv.sameAs < v ? raw[size_t(kv.sameAs)] : kv.def);
      f[1 + v] = raw[size_t(v)] * kv.scale;
    }
  }
  out->Finish();
  // Written as i + 1 < n because n is unsigned: n - 1 would wrap round for an empty list.
  for (size_t i = 0; i + 1 < n; ++i) {
    json_object* k = At(keys, i);
    json_object* c = Get(k, "curve");
    if (!c) continue;
    if (json_object_is_type(c, json_type_string)) {
      if (!std::strcmp(json_object_get_string(c), "stepped")) out->curves[i] = CurveFrames::kStepped;
      continue;
    }
    const float* f0 = &out->frames[i * size_t(out->stride)];
    const float* f1 = f0 + out->stride;
    if (!r.v4) {
      // Normalised: one curve for every value, turned into absolute time and value.
      float c1 = 0, c2 = 0, c3 = 1, c4 = 1;
      if (json_object_is_type(c, json_type_array)) {
        // An array with fewer than four numbers leaves the segment linear.
        if (Len(c) < 4) continue;
        c1 = ElemF(c, 0), c2 = ElemF(c, 1), c3 = ElemF(c, 2), c4 = ElemF(c, 3);
      } else if (json_object_is_type(c, json_type_double) || json_object_is_type(c, json_type_int)) {
        // In this form "curve" itself is the first number and the other three are separate keys
        // with defaults of their own.
        c1 = float(json_object_get_double(c));
        c2 = Num(k, "c2", 0), c3 = Num(k, "c3", 1), c4 = Num(k, "c4", 1);
        if (!std::isfinite(c1)) continue;
      } else {
        continue;
      }
      const float dt = f1[0] - f0[0];
      for (int32_t v = 0; v < count; ++v) {
        const float dv = f1[1 + v] - f0[1 + v];
        // A key from time 1, value 10 to time 3, value 30 with the curve 0.25, 0, 0.75, 1 gets the
        // control points (1.5, 10) and (2.5, 30). Value v sits at position v + 1 of the frame,
        // after the time.
        out->SetBezier(int32_t(i), v + 1, f0[0] + c1 * dt, f0[1 + v] + c2 * dv, f0[0] + c3 * dt, f0[1 + v] + c4 * dv);
      }
    } else if (json_object_is_type(c, json_type_array)) {
      // Four numbers per value; a value left without its four stays straight.
      for (int32_t v = 0; v < count && Len(c) >= size_t(v + 1) * 4; ++v) {
        // These control points are absolute, so their values take the same scale as the keys and
        // their times none.
        const float sc = values[v].scale;
        out->SetBezier(int32_t(i), v + 1, ElemF(c, size_t(v) * 4), ElemF(c, size_t(v) * 4 + 1) * sc,
                       ElemF(c, size_t(v) * 4 + 2), ElemF(c, size_t(v) * 4 + 3) * sc);
      }
    }
  }
  return true;
}

// The time of the last key in the list, or 0 when there are no keys.
float LastTime(const CurveFrames& c) { return c.FrameCount() ? c.Time(c.FrameCount() - 1) : 0; }

// Adds a timeline to the animation and stretches the animation's duration to cover it. Null means
// either an error or an empty key list, so callers tell the two apart by r.error. The returned
// pointer is owned by the animation.
Timeline* AddCurveTimeline(Reader& r, Animation* anim, TimelineType type, int32_t index, json_object* keys,
                           std::initializer_list<KeyValue> values) {
  auto t = std::make_unique<Timeline>();
  t->type = type;
  t->index = index;
  std::vector<KeyValue> vv(values);
  if (!ReadCurve(r, keys, vv.data(), int32_t(vv.size()), &t->curve)) return nullptr;
  if (t->curve.FrameCount() == 0) return nullptr;
  anim->duration = std::max(anim->duration, LastTime(t->curve));
  anim->timelines.push_back(std::move(t));
  return anim->timelines.back().get();
}

// Colour keys as values: per key the colour text(s) parsed into channels.
bool ReadColorKeys(Reader& r, Animation* anim, TimelineType type, int32_t slot, json_object* keys) {
  // The texts are split into numeric channels named "0" to "6" and put into a temporary list of
  // keys, so that colours go through ReadCurve and its curve handling like other values.
  const size_t n = Len(keys);
  int32_t count = 0;
  // Rgba2 is a light colour with alpha plus a dark one without, 4 + 3 = 7 channels; Rgb2 has no
  // alpha and makes 6.
  switch (type) {
    case TimelineType::Rgba: count = 4; break;
    case TimelineType::Rgb: count = 3; break;
    case TimelineType::Rgba2: count = 7; break;
    case TimelineType::Rgb2: count = 6; break;
    default: return false;
  }
  // Build a synthetic key list with numeric channels, then reuse the curve reader.
  json_object* synth = json_object_new_array();
  for (size_t i = 0; i < n; ++i) {
    json_object* k = At(keys, i);
    if (!k || !json_object_is_type(k, json_type_object)) {
      // The temporary list is released on the error path too; the keys already added go with it.
      json_object_put(synth);
      return r.Fail("A colour key is not an object");
    }
    Color light, dark;
    if (type == TimelineType::Rgba2 || type == TimelineType::Rgb2) {
      ParseColor(Str(k, "light", nullptr), &light, type == TimelineType::Rgba2);
      ParseColor(Str(k, "dark", nullptr), &dark, false);
    } else {
      ParseColor(Str(k, "color", nullptr), &light, type == TimelineType::Rgba);
    }
    json_object* s = json_object_new_object();
    json_object_object_add(s, "time", json_object_new_double(Num(k, "time", 0)));
    // Channels 3 to 5 depend on the type: Rgb2 continues with the dark colour directly, Rgba2 has
    // the light alpha first and so needs channel 6 for the last dark one. The shorter types stop
    // before those places.
    const float ch[7] = {light.r, light.g, light.b, type == TimelineType::Rgb2 ? dark.r : light.a,
                         type == TimelineType::Rgb2 ? dark.g : dark.r, type == TimelineType::Rgb2 ? dark.b : dark.g,
                         dark.b};
    static const char* const kNames[7] = {"0", "1", "2", "3", "4", "5", "6"};
    for (int32_t c = 0; c < count; ++c) json_object_object_add(s, kNames[c], json_object_new_double(ch[c]));
    json_object* curve = Get(k, "curve");
    // Adding to an object takes over a reference, so one is acquired first. Without it, releasing
    // the temporary list would also free the curve inside the original tree.
    if (curve) json_object_object_add(s, "curve", json_object_get(curve));
    if (Get(k, "c2")) json_object_object_add(s, "c2", json_object_get(Get(k, "c2")));
    if (Get(k, "c3")) json_object_object_add(s, "c3", json_object_get(Get(k, "c3")));
    if (Get(k, "c4")) json_object_object_add(s, "c4", json_object_get(Get(k, "c4")));
    json_object_array_add(synth, s);
  }
  static const KeyValue kChannels[7] = {{"0", 1}, {"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}, {"5", 1}, {"6", 1}};
  auto t = std::make_unique<Timeline>();
  t->type = type;
  t->index = slot;
  const bool ok = ReadCurve(r, synth, kChannels, count, &t->curve);
  // Released before the result is looked at, so success and failure both free it.
  json_object_put(synth);
  if (!ok) return false;
  // An empty key list is no error; the timeline is dropped.
  if (t->curve.FrameCount() == 0) return true;
  anim->duration = std::max(anim->duration, LastTime(t->curve));
  anim->timelines.push_back(std::move(t));
  return true;
}

// A deform timeline holds one curve value for each key and, beside it, a full vertex array for
// each key. The attachment must be complete, which is why ReadData fills the linked meshes before
// it reads animations.
bool ReadDeform(Reader& r, Animation* anim, const char* skinName, const char* slotName, const char* attName,
                json_object* keys) {
  Skin* skin = r.data->FindSkin(skinName);
  if (!skin) return r.Fail("Skin not found: %s", skinName);
  SlotData* slot = r.data->FindSlot(slotName);
  if (!slot) return r.Fail("Slot not found: %s", slotName);
  Attachment* a = skin->GetAttachment(slot->index, attName);
  // These four types carry vertices, which makes the cast to VertexAttachment below valid.
  if (!a || (a->type != AttachmentType::Mesh && a->type != AttachmentType::BoundingBox &&
             a->type != AttachmentType::Path && a->type != AttachmentType::Clipping))
    return r.Fail("Deform attachment not found: %s", attName);
  auto* va = static_cast<VertexAttachment*>(a);
  const bool weighted = !va->bones.empty();
  // Weighted vertices hold x, y and weight for each bone, and a deform moves x and y: 30 stored
  // floats take 20 deform floats.
  const size_t length = weighted ? va->vertices.size() / 3 * 2 : va->vertices.size();
  auto t = std::make_unique<Timeline>();
  t->type = TimelineType::Deform;
  t->index = slot->index;
  t->attachment = va;
  // The curve shapes the mix between two keys' vertices: the one value is the key's index, so
  // that a curve from key i runs from i to i + 1 (4.x gives its curves in 0..1: moved to i).
  std::vector<json_object*> indexed;
  json_object* synth = json_object_new_array();
  for (size_t i = 0; i < Len(keys); ++i) {
    json_object* k = At(keys, i);
    if (!k || !json_object_is_type(k, json_type_object)) {
      json_object_put(synth);
      return r.Fail("A timeline key is not an object");
    }
    json_object* s = json_object_new_object();
    // Copied when present; a key without a time is read as 0 by ReadCurve.
    if (Get(k, "time")) json_object_object_add(s, "time", json_object_get(Get(k, "time")));
    // With consecutive indices as values the step between two keys is 1, so a normalised 3.8 curve
    // also comes out between i and i + 1.
    json_object_object_add(s, "i", json_object_new_int(int32_t(i)));
    for (const char* ck : {"curve", "c2", "c3", "c4"}) {
      json_object* cv = Get(k, ck);
      if (!cv) continue;
      if (r.v4 && !std::strcmp(ck, "curve") && json_object_is_type(cv, json_type_array) && Len(cv) >= 4) {
        json_object* moved = json_object_new_array();
        // The odd places are values and the even ones times, so just the values move: in key 2 a
        // 0.25 becomes 2.25.
        for (size_t j = 0; j < 4; ++j)
          json_object_array_add(moved, json_object_new_double(double(ElemF(cv, j)) + (j % 2 ? double(i) : 0.0)));
        json_object_object_add(s, ck, moved);
      } else {
        json_object_object_add(s, ck, json_object_get(cv));
      }
    }
    json_object_array_add(synth, s);
  }
  static const KeyValue kIndex[1] = {{"i"}};
  const bool read = ReadCurve(r, synth, kIndex, 1, &t->curve);
  json_object_put(synth);
  if (!read) return false;
  const int32_t n = t->curve.FrameCount();
  for (int32_t i = 0; i < n; ++i) {
    json_object* k = At(keys, size_t(i));
    // Each key starts from zeros over the full length, since the file may store a mere part of the
    // vertices beginning at "offset".
    std::vector<float> verts(length, 0.0f);
    json_object* vs = Arr(k, "vertices");
    const int32_t offset = Int(k, "offset", 0);
    const size_t vn = Len(vs);
    // The offset is checked first so that the subtraction can't wrap below zero. With a length of
    // 8 and offset 6, two numbers fit and three fail.
    if (offset < 0 || size_t(offset) > length || vn > length - size_t(offset))
      return r.Fail("Deform of %s names missing vertices", attName);
    for (size_t j = 0; j < vn; ++j) verts[size_t(offset) + j] = ElemF(vs, j) * r.scale;
    // Plain vertices are stored as final positions, so the setup shape is added and a key without
    // vertices holds that shape. Weighted ones stay as differences.
    if (!weighted)
      for (size_t j = 0; j < length; ++j) verts[j] += va->vertices[j];
    t->deforms.push_back(std::move(verts));
  }
  if (n == 0) return true;
  anim->duration = std::max(anim->duration, LastTime(t->curve));
  anim->timelines.push_back(std::move(t));
  return true;
}

// Collects the timelines in an animation of its own and hands it to the data at the very end, so a
// failure leaves no half-read animation behind. Bones, slots, constraints, skins and events must
// have been read, because they are looked up by name.
bool ReadAnimation(Reader& r, const char* name, json_object* map) {
  auto anim = std::make_unique<Animation>();
  anim->name = name;
  Animation* a = anim.get();
  // Shared by the ForEach calls down to the deforms; after a failure the remaining groups are
  // passed over and the function leaves below them.
  bool ok = true;
  const float s = r.scale;
  // Bones.
  ForEach(Obj(map, "bones"), [&](const char* boneName, json_object* bm) {
    BoneData* bone = r.data->FindBone(boneName);
    if (!bone) return r.Fail("Bone not found: %s", boneName);
    bool inner = true;
    ForEach(bm, [&](const char* tn, json_object* keys) {
      if (!json_object_is_type(keys, json_type_array)) return r.Fail("Timeline %s is not an array", tn);
      const int32_t bi = bone->index;
      // Rotation keys name their value differently in the two formats.
      const char* rot = r.v4 ? "value" : "angle";
      using T = TimelineType;
      if (!std::strcmp(tn, "rotate")) AddCurveTimeline(r, a, T::Rotate, bi, keys, {{rot}});
      else if (!std::strcmp(tn, "translate")) AddCurveTimeline(r, a, T::Translate, bi, keys, {{"x", 0, -1, s}, {"y", 0, -1, s}});
      else if (!std::strcmp(tn, "translatex")) AddCurveTimeline(r, a, T::TranslateX, bi, keys, {{"value", 0, -1, s}});
      else if (!std::strcmp(tn, "translatey")) AddCurveTimeline(r, a, T::TranslateY, bi, keys, {{"value", 0, -1, s}});
      else if (!std::strcmp(tn, "scale")) AddCurveTimeline(r, a, T::Scale, bi, keys, {{"x", 1}, {"y", 1}});
      else if (!std::strcmp(tn, "scalex")) AddCurveTimeline(r, a, T::ScaleX, bi, keys, {{"value", 1}});
      else if (!std::strcmp(tn, "scaley")) AddCurveTimeline(r, a, T::ScaleY, bi, keys, {{"value", 1}});
      else if (!std::strcmp(tn, "shear")) AddCurveTimeline(r, a, T::Shear, bi, keys, {{"x"}, {"y"}});
      else if (!std::strcmp(tn, "shearx")) AddCurveTimeline(r, a, T::ShearX, bi, keys, {{"value"}});
      else if (!std::strcmp(tn, "sheary")) AddCurveTimeline(r, a, T::ShearY, bi, keys, {{"value"}});
      else return r.Fail("Invalid timeline type for a bone: %s", tn);
      // AddCurveTimeline's null also stands for an empty key list, which is allowed, so the error
      // text decides.
      return r.error.empty();
    }, &inner);
    return inner;
  }, &ok);
  // Slots.
  ForEach(Obj(map, "slots"), [&](const char* slotName, json_object* sm) {
    SlotData* slot = r.data->FindSlot(slotName);
    if (!slot) return r.Fail("Slot not found: %s", slotName);
    bool inner = true;
    ForEach(sm, [&](const char* tn, json_object* keys) {
      if (!json_object_is_type(keys, json_type_array)) return r.Fail("Timeline %s is not an array", tn);
      if (!std::strcmp(tn, "attachment")) {
        auto t = std::make_unique<Timeline>();
        t->type = TimelineType::Attachment;
        t->index = slot->index;
        // Attachment keys carry a time and nothing to interpolate; the names stand in lists
        // parallel to the frames.
        t->curve.stride = 1;
        for (size_t i = 0; i < Len(keys); ++i) {
          json_object* k = At(keys, i);
          t->curve.frames.push_back(Num(k, "time", 0));
          t->curve.curves.push_back(CurveFrames::kStepped);
          const char* n = Str(k, "name", nullptr);
          t->names.push_back(n ? n : "");
          // Keeps a key that names no attachment apart from one whose name is an empty text, as
          // both are stored as "".
          t->hasName.push_back(n != nullptr);
        }
        t->curve.Finish();
        if (t->curve.FrameCount()) {
          a->duration = std::max(a->duration, LastTime(t->curve));
          a->timelines.push_back(std::move(t));
        }
        return true;
      }
      // The 3.8 name and the 4.x name of the same timeline are both accepted, whichever version is
      // being read.
      if (!std::strcmp(tn, "color") || !std::strcmp(tn, "rgba")) return ReadColorKeys(r, a, TimelineType::Rgba, slot->index, keys);
      if (!std::strcmp(tn, "rgb")) return ReadColorKeys(r, a, TimelineType::Rgb, slot->index, keys);
      if (!std::strcmp(tn, "twoColor") || !std::strcmp(tn, "rgba2")) return ReadColorKeys(r, a, TimelineType::Rgba2, slot->index, keys);
      if (!std::strcmp(tn, "rgb2")) return ReadColorKeys(r, a, TimelineType::Rgb2, slot->index, keys);
      if (!std::strcmp(tn, "alpha")) {
        // A 4.x alpha key without a value is transparent.
        AddCurveTimeline(r, a, TimelineType::Alpha, slot->index, keys, {{"value", r.v4 ? 0.0f : 1.0f}});
        return r.error.empty();
      }
      return r.Fail("Invalid timeline type for a slot: %s", tn);
    }, &inner);
    return inner;
  }, &ok);
  // IK constraints.
  ForEach(Obj(map, "ik"), [&](const char* cn, json_object* keys) {
    int32_t index = -1;
    for (size_t i = 0; i < r.data->ik.size(); ++i)
      if (r.data->ik[i]->name == cn) index = int32_t(i);
    if (index < 0) return r.Fail("IK constraint not found: %s", cn);
    // The mix and softness are interpolated values; the on and off settings are stored separately
    // below. Softness is a distance and takes the scale.
    Timeline* t = AddCurveTimeline(r, a, TimelineType::Ik, index, keys, {{"mix", 1}, {"softness", 0, -1, s}});
    if (t)
      for (size_t i = 0; i < Len(keys); ++i) {
        json_object* k = At(keys, i);
        // Packs three settings into bits: 1 for a positive bend, 2 for compress, 4 for stretch. A
        // positive bend with stretch gives 5. ReadCurve made one frame for each key, so the list
        // runs parallel to the frames.
        t->ikBend.push_back((Bool(k, "bendPositive", true) ? 1 : 0) | (Bool(k, "compress", false) ? 2 : 0) |
                            (Bool(k, "stretch", false) ? 4 : 0));
      }
    return r.error.empty();
  }, &ok);
  // Transform constraints.
  ForEach(Obj(map, "transform"), [&](const char* cn, json_object* keys) {
    int32_t index = -1;
    for (size_t i = 0; i < r.data->transforms.size(); ++i)
      if (r.data->transforms[i]->name == cn) index = int32_t(i);
    if (index < 0) return r.Fail("Transform constraint not found: %s", cn);
    // 4.x: a key without mixY takes its mixX, without mixScaleY its mixScaleX. 3.8 keys one
    // translate and one scale mix for both axes.
    if (r.v4)
      AddCurveTimeline(r, a, TimelineType::Transform, index, keys,
                       {{"mixRotate", 1}, {"mixX", 1}, {"mixY", 1, 1}, {"mixScaleX", 1}, {"mixScaleY", 1, 3},
                        {"mixShearY", 1}});
    else
      AddCurveTimeline(r, a, TimelineType::Transform, index, keys,
                       {{"rotateMix", 1}, {"translateMix", 1}, {"translateMix", 1}, {"scaleMix", 1}, {"scaleMix", 1},
                        {"shearMix", 1}});
    return r.error.empty();
  }, &ok);
  // Path constraints.
  ForEach(Obj(map, r.v4 ? "path" : "paths"), [&](const char* cn, json_object* pm) {
    int32_t index = -1;
    for (size_t i = 0; i < r.data->paths.size(); ++i)
      if (r.data->paths[i]->name == cn) index = int32_t(i);
    if (index < 0) return r.Fail("Path constraint not found: %s", cn);
    bool inner = true;
    ForEach(pm, [&](const char* tn, json_object* keys) {
      // The check comes first because the readers below treat the value as an array and take its
      // length.
      if (!json_object_is_type(keys, json_type_array)) return r.Fail("Timeline %s is not an array", tn);
      // Fixed positions and length or fixed spacings are lengths: they take the scale.
      const PathConstraintData& pc = *r.data->paths[size_t(index)];
      if (!std::strcmp(tn, "position"))
        AddCurveTimeline(r, a, TimelineType::PathPosition, index, keys,
                         {{r.v4 ? "value" : "position", 0, -1, pc.positionMode == 0 ? r.scale : 1.0f}});
      else if (!std::strcmp(tn, "spacing"))
        AddCurveTimeline(r, a, TimelineType::PathSpacing, index, keys,
                         {{r.v4 ? "value" : "spacing", 0, -1, pc.spacingMode <= 1 ? r.scale : 1.0f}});
      else if (!std::strcmp(tn, "mix")) {
        // 4.x: a key without mixY takes its mixX.
        if (r.v4) AddCurveTimeline(r, a, TimelineType::PathMix, index, keys, {{"mixRotate", 1}, {"mixX", 1}, {"mixY", 1, 1}});
        else AddCurveTimeline(r, a, TimelineType::PathMix, index, keys, {{"rotateMix", 1}, {"translateMix", 1}, {"translateMix", 1}});
      } else
        return r.Fail("Invalid timeline type for a path constraint: %s", tn);
      return r.error.empty();
    }, &inner);
    return inner;
  }, &ok);
  // Deform: "deform" (3.8, 4.0) or "attachments" → "deform" (4.1).
  ForEach(Obj(map, "deform"), [&](const char* skinName, json_object* sm) {
    // Three levels deep: skin, slot, attachment. A failure in the innermost call travels out
    // through in2, inner and ok.
    bool inner = true;
    ForEach(sm, [&](const char* slotName, json_object* slm) {
      bool in2 = true;
      ForEach(slm, [&](const char* attName, json_object* keys) {
        if (!json_object_is_type(keys, json_type_array)) return r.Fail("Deform of %s is not an array", attName);
        return ReadDeform(r, a, skinName, slotName, attName, keys);
      }, &in2);
      return in2;
    }, &inner);
    return inner;
  }, &ok);
  ForEach(Obj(map, "attachments"), [&](const char* skinName, json_object* sm) {
    bool inner = true;
    ForEach(sm, [&](const char* slotName, json_object* slm) {
      bool in2 = true;
      ForEach(slm, [&](const char* attName, json_object* am) {
        // Entries without a "deform" list are passed over without an error.
        json_object* keys = Arr(am, "deform");
        return keys ? ReadDeform(r, a, skinName, slotName, attName, keys) : true;
      }, &in2);
      return in2;
    }, &inner);
    return inner;
  }, &ok);
  // The groups above report through ok. From here on the code runs in plain loops and returns
  // directly.
  if (!ok) return false;
  // Draw order.
  json_object* dos = Arr(map, "drawOrder");
  // The second spelling is tried when the first is absent.
  if (!dos) dos = Arr(map, "draworder");
  if (dos) {
    auto t = std::make_unique<Timeline>();
    t->type = TimelineType::DrawOrder;
    t->curve.stride = 1;
    const int32_t slotCount = int32_t(r.data->slots.size());
    for (size_t i = 0; i < Len(dos); ++i) {
      json_object* k = At(dos, i);
      t->curve.frames.push_back(Num(k, "time", 0));
      t->curve.curves.push_back(CurveFrames::kStepped);
      json_object* offsets = Arr(k, "offsets");
      std::vector<int32_t> order;
      // A key without offsets stores an empty order, while one with offsets stores a complete list
      // with the slot to draw at each place.
      if (offsets) {
        order.assign(size_t(slotCount), -1);
        // Slots named in the offsets are placed first and the others collected here in their old
        // order. With four slots and slot 0 moved by 2, order[2] = 0, unchanged is 1, 2, 3, and
        // the result is 1, 2, 0, 3.
        std::vector<int32_t> unchanged;
        int32_t original = 0;
        for (size_t j = 0; j < Len(offsets); ++j) {
          json_object* o = At(offsets, j);
          const char* sn = Str(o, "slot", "");
          SlotData* sd = r.data->FindSlot(sn);
          if (!sd) return r.Fail("Slot not found: %s", sn);
          // The offsets have to name slots in ascending order. A slot already passed, or named
          // twice, makes the count run to the end and fail.
          while (original != sd->index) {
            if (original >= slotCount) return r.Fail("Draw order offsets out of order in %s", name);
            unchanged.push_back(original++);
          }
          // Added in 64 bits, as a large offset could overflow an int.
          const int64_t at = int64_t(original) + Int(o, "offset", 0);
          // The new place must exist and be free; two slots sent to the same place end the read.
          if (at < 0 || at >= slotCount || order[size_t(at)] != -1) return r.Fail("Bad draw order offset in %s", name);
          order[size_t(at)] = original++;
        }
        while (original < slotCount) unchanged.push_back(original++);
        size_t u = unchanged.size();
        // Fills the free places from the back, taking the unchanged slots from the back as well,
        // which keeps their order among themselves.
        for (int32_t ii = slotCount - 1; ii >= 0; --ii)
          if (order[size_t(ii)] == -1) {
            if (u == 0) return r.Fail("Bad draw order in %s", name);
            order[size_t(ii)] = unchanged[--u];
          }
      }
      // Added for each key, even when empty, so that the list stays parallel to the frames.
      t->drawOrders.push_back(std::move(order));
    }
    t->curve.Finish();
    if (t->curve.FrameCount()) {
      a->duration = std::max(a->duration, LastTime(t->curve));
      a->timelines.push_back(std::move(t));
    }
  }
  // Events.
  json_object* evs = Arr(map, "events");
  if (evs) {
    auto t = std::make_unique<Timeline>();
    t->type = TimelineType::Event;
    t->curve.stride = 1;
    for (size_t i = 0; i < Len(evs); ++i) {
      json_object* k = At(evs, i);
      const char* en = Str(k, "name", "");
      EventData* ed = r.data->FindEvent(en);
      if (!ed) return r.Fail("Event not found: %s", en);
      auto e = std::make_unique<Event>();
      e->data = ed;
      // An event can't come earlier than the one before it: times 1 and 0.5 become 1 and 1. The
      // events' times therefore don't fall.
      e->time = std::max(Num(k, "time", 0), t->curve.frames.empty() ? 0.0f : t->curve.frames.back());
      // What a key leaves out is taken from the event's definition, for the numbers as for the
      // text below.
      e->intValue = Int(k, "int", ed->intValue);
      e->floatValue = Num(k, "float", ed->floatValue);
      const char* sv = Str(k, "string", nullptr);
      // Records whether the key brought its own text, since stringValue is filled in either way.
      e->hasString = sv != nullptr;
      e->stringValue = sv ? sv : ed->stringValue;
      e->volume = Num(k, "volume", ed->volume);
      e->balance = Num(k, "balance", ed->balance);
      t->curve.frames.push_back(e->time);
      t->curve.curves.push_back(CurveFrames::kStepped);
      t->events.push_back(std::move(e));
    }
    if (t->curve.FrameCount()) {
      a->duration = std::max(a->duration, LastTime(t->curve));
      a->timelines.push_back(std::move(t));
    }
  }
  if (!r.error.empty()) return false;
  // Runs once the list of timelines is complete and before the animation is handed over.
  anim->BuildPropertyIds();
  r.data->animations.push_back(std::move(anim));
  return true;
}

std::vector<BoneData*> ReadBoneList(Reader& r, json_object* map, const char* what) {
  std::vector<BoneData*> out;
  json_object* bones = Arr(map, "bones");
  for (size_t i = 0; i < Len(bones); ++i) {
    json_object* v = At(bones, i);
    // An entry that isn't a text is looked up as an empty name.
    const char* bn = v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : "";
    BoneData* b = r.data->FindBone(bn);
    if (!b) {
      r.Fail("%s bone not found: %s", what, bn);
      return {};
    }
    out.push_back(b);
  }
  return out;
}

// The order of the sections matters, because each looks up what came before by name: bones, slots,
// the constraints, skins, linked meshes, events and finally animations. A failure returns at once,
// and ReadSkeletonJson throws away the partly filled data.
bool ReadData(Reader& r, json_object* root) {
  SkeletonData* d = r.data;
  json_object* skel = Obj(root, "skeleton");
  const char* version = Str(skel, "spine", "");
  d->version = version;
  d->hash = Str(skel, "hash", "");
  // The character after the three must be the end or a dot, so "3.8" and "3.8.99" match and "3.85"
  // does not. A match of three characters guarantees that version[3] can be read.
  if (!std::strncmp(version, "3.8", 3) && (version[3] == 0 || version[3] == '.')) {
    r.v4 = false;
  } else if ((!std::strncmp(version, "4.0", 3) || !std::strncmp(version, "4.1", 3)) &&
             (version[3] == 0 || version[3] == '.')) {
    r.v4 = true;
  } else {
    return r.Fail("Skeleton version %s is not supported (3.8, 4.0 and 4.1 are)", *version ? version : "(none)");
  }
  // These four are kept in the file's units, without the scale.
  d->x = Num(skel, "x", 0);
  d->y = Num(skel, "y", 0);
  d->width = Num(skel, "width", 0);
  d->height = Num(skel, "height", 0);

  json_object* bones = Arr(root, "bones");
  for (size_t i = 0; i < Len(bones); ++i) {
    json_object* b = At(bones, i);
    auto bd = std::make_unique<BoneData>();
    // The index is the bone's place in the list. The constraints use it to find the posed bone, so
    // the order must not change afterwards.
    bd->index = int32_t(i);
    bd->name = Str(b, "name", "");
    const char* parent = Str(b, "parent", nullptr);
    if (parent) {
      // Parents come first: a later or looping parent is not found.
      bd->parent = d->FindBone(parent);
      if (!bd->parent) return r.Fail("Parent bone not found: %s", parent);
    }
    // Lengths and positions take the scale; rotation, scale and shear don't.
    bd->length = Num(b, "length", 0) * r.scale;
    bd->x = Num(b, "x", 0) * r.scale;
    bd->y = Num(b, "y", 0) * r.scale;
    bd->rotation = Num(b, "rotation", 0);
    bd->scaleX = Num(b, "scaleX", 1);
    bd->scaleY = Num(b, "scaleY", 1);
    bd->shearX = Num(b, "shearX", 0);
    bd->shearY = Num(b, "shearY", 0);
    const char* tm = Str(b, "transform", "normal");
    static const char* const kModes[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale",
                                         "noScaleOrReflection"};
    // The place in kModes becomes the enum value, so this list and TransformMode must keep the
    // same order. An unknown name leaves the default.
    for (int m = 0; m < 5; ++m)
      if (!std::strcmp(tm, kModes[m])) bd->transformMode = TransformMode(m);
    bd->skinRequired = Bool(b, "skin", false);
    d->bones.push_back(std::move(bd));
  }
  json_object* slots = Arr(root, "slots");
  for (size_t i = 0; i < Len(slots); ++i) {
    json_object* s = At(slots, i);
    auto sd = std::make_unique<SlotData>();
    sd->index = int32_t(i);
    sd->name = Str(s, "name", "");
    const char* bn = Str(s, "bone", "");
    sd->boneData = d->FindBone(bn);
    if (!sd->boneData) return r.Fail("Slot bone not found: %s", bn);
    ParseColor(Str(s, "color", nullptr), &sd->color, true);
    const char* dark = Str(s, "dark", nullptr);
    if (dark) {
      // Remembers that a dark colour was given, since the colour alone can't show it.
      sd->hasDarkColor = true;
      ParseColor(dark, &sd->darkColor, false);
    }
    const char* att = Str(s, "attachment", nullptr);
    // Tells a slot with no setup attachment from one whose attachment has an empty name.
    sd->hasAttachmentName = att != nullptr;
    sd->attachmentName = att ? att : "";
    const char* blend = Str(s, "blend", "normal");
    static const char* const kBlends[] = {"normal", "additive", "multiply", "screen"};
    // As with the transform modes, the list's order has to match the BlendMode enum, and an
    // unknown name keeps the default.
    for (int m = 0; m < 4; ++m)
      if (!std::strcmp(blend, kBlends[m])) sd->blendMode = BlendMode(m);
    d->slots.push_back(std::move(sd));
  }
  json_object* iks = Arr(root, "ik");
  for (size_t i = 0; i < Len(iks); ++i) {
    json_object* c = At(iks, i);
    auto cd = std::make_unique<IkConstraintData>();
    cd->name = Str(c, "name", "");
    cd->order = Int(c, "order", 0);
    cd->bones = ReadBoneList(r, c, "IK");
    // Needed before the size check: after a bone lookup fails the list is empty as well.
    if (!r.error.empty()) return false;
    if (cd->bones.empty() || cd->bones.size() > 2) return r.Fail("IK constraint %s needs one or two bones", cd->name.c_str());
    // ApplyIk2 multiplies the child's local position by the parent's matrix, which is right for a
    // direct child alone.
    if (cd->bones.size() == 2 && cd->bones[1]->parent != cd->bones[0])
      return r.Fail("IK constraint %s: the second bone is not a child of the first", cd->name.c_str());
    const char* tn = Str(c, "target", "");
    cd->target = d->FindBone(tn);
    if (!cd->target) return r.Fail("IK target bone not found: %s", tn);
    cd->mix = Num(c, "mix", 1);
    cd->softness = Num(c, "softness", 0) * r.scale;
    // Stored as a sign because the solver multiplies angles by it.
    cd->bendDirection = Bool(c, "bendPositive", true) ? 1 : -1;
    cd->compress = Bool(c, "compress", false);
    cd->stretch = Bool(c, "stretch", false);
    cd->uniform = Bool(c, "uniform", false);
    d->ik.push_back(std::move(cd));
  }
  json_object* tcs = Arr(root, "transform");
  for (size_t i = 0; i < Len(tcs); ++i) {
    json_object* c = At(tcs, i);
    auto cd = std::make_unique<TransformConstraintData>();
    cd->name = Str(c, "name", "");
    cd->order = Int(c, "order", 0);
    cd->bones = ReadBoneList(r, c, "Transform constraint");
    if (!r.error.empty()) return false;
    const char* tn = Str(c, "target", "");
    cd->target = d->FindBone(tn);
    if (!cd->target) return r.Fail("Transform constraint target bone not found: %s", tn);
    cd->local = Bool(c, "local", false);
    cd->relative = Bool(c, "relative", false);
    cd->offsetRotation = Num(c, "rotation", 0);
    cd->offsetX = Num(c, "x", 0) * r.scale;
    cd->offsetY = Num(c, "y", 0) * r.scale;
    cd->offsetScaleX = Num(c, "scaleX", 0);
    cd->offsetScaleY = Num(c, "scaleY", 0);
    cd->offsetShearY = Num(c, "shearY", 0);
    // 4.x has a mix for each axis, with y defaulting to the x value just read: mixX 0.5 and no
    // mixY give 0.5 for both. 3.8 has one mix that is copied to both axes.
    if (r.v4) {
      cd->mixRotate = Num(c, "mixRotate", 1);
      cd->mixX = Num(c, "mixX", 1);
      cd->mixY = Num(c, "mixY", cd->mixX);
      cd->mixScaleX = Num(c, "mixScaleX", 1);
      cd->mixScaleY = Num(c, "mixScaleY", cd->mixScaleX);
      cd->mixShearY = Num(c, "mixShearY", 1);
    } else {
      cd->mixRotate = Num(c, "rotateMix", 1);
      cd->mixX = cd->mixY = Num(c, "translateMix", 1);
      cd->mixScaleX = cd->mixScaleY = Num(c, "scaleMix", 1);
      cd->mixShearY = Num(c, "shearMix", 1);
    }
    d->transforms.push_back(std::move(cd));
  }
  json_object* pcs = Arr(root, "path");
  for (size_t i = 0; i < Len(pcs); ++i) {
    json_object* c = At(pcs, i);
    auto cd = std::make_unique<PathConstraintData>();
    cd->name = Str(c, "name", "");
    cd->order = Int(c, "order", 0);
    cd->bones = ReadBoneList(r, c, "Path constraint");
    if (!r.error.empty()) return false;
    const char* tn = Str(c, "target", "");
    cd->target = d->FindSlot(tn);
    if (!cd->target) return r.Fail("Path target slot not found: %s", tn);
    // The modes are stored as the plain numbers the path constraint code compares with: 0 is a
    // fixed position in path units, 1 a share of the path's length. Any text but "fixed" counts as
    // percent.
    cd->positionMode = !std::strcmp(Str(c, "positionMode", "percent"), "fixed") ? 0 : 1;
    const char* sm = Str(c, "spacingMode", "length");
    // 0 is length, 1 fixed, 2 percent and 3 proportional; unknown texts count as length. ApplyPath
    // fills the spaces by this number and ComputeWorldPositions picks its multiplier by it.
    cd->spacingMode = !std::strcmp(sm, "fixed") ? 1 : !std::strcmp(sm, "percent") ? 2 : !std::strcmp(sm, "proportional") ? 3 : 0;
    const char* rm = Str(c, "rotateMode", "tangent");
    // 0 is tangent, 1 chain and 2 chain with scale; unknown texts count as tangent.
    cd->rotateMode = !std::strcmp(rm, "chain") ? 1 : !std::strcmp(rm, "chainScale") ? 2 : 0;
    cd->offsetRotation = Num(c, "rotation", 0);
    // Only distances take the scale: at scale 0.5 a fixed position of 50 becomes 25, while a
    // percent position of 0.5 stays 0.5.
    cd->position = Num(c, "position", 0) * (cd->positionMode == 0 ? r.scale : 1.0f);
    cd->spacing = Num(c, "spacing", 0) * (cd->spacingMode <= 1 ? r.scale : 1.0f);
    if (r.v4) {
      cd->mixRotate = Num(c, "mixRotate", 1);
      cd->mixX = Num(c, "mixX", 1);
      cd->mixY = Num(c, "mixY", cd->mixX);
    } else {
      cd->mixRotate = Num(c, "rotateMix", 1);
      cd->mixX = cd->mixY = Num(c, "translateMix", 1);
    }
    d->paths.push_back(std::move(cd));
  }
  // Skins: an array of named skins (3.8, 4.x); the older object form is read too.
  json_object* skins = Get(root, "skins");
  bool ok = true;
  if (skins && json_object_is_type(skins, json_type_array)) {
    for (size_t i = 0; i < Len(skins) && ok; ++i) {
      json_object* sm = At(skins, i);
      ok = ReadSkin(r, Str(sm, "name", ""), sm, Obj(sm, "attachments"));
    }
  } else if (skins) {
    // In this form the key is the skin's name and the value directly holds the slots, so there is
    // no map with a bone list to pass.
    ForEach(skins, [&](const char* n, json_object* sm) { return ReadSkin(r, n, nullptr, sm); }, &ok);
  }
  if (!ok || !r.error.empty()) return false;
  // With the skins complete, a parent can be found wherever it stood in the file. The lookup uses
  // the linked mesh's own slot and the skin named in its entry.
  for (auto& l : r.linked) {
    Skin* skin = d->FindSkin(l.skin.c_str());
    if (!skin) return r.Fail("Skin not found: %s", l.skin.c_str());
    Attachment* parent = skin->GetAttachment(l.slotIndex, l.parent.c_str());
    if (!parent || parent->type != AttachmentType::Mesh) return r.Fail("Parent mesh not found: %s", l.parent.c_str());
    auto* pm = static_cast<MeshAttachment*>(parent);
    // When the parent is a linked mesh resolved earlier in this loop, its own parent is used, so
    // parentMesh refers to the source of the geometry.
    if (pm->parentMesh) pm = pm->parentMesh;
    MeshAttachment* m = l.mesh;
    m->parentMesh = pm;
    // With inheritance the mesh shares the parent's deform attachment; otherwise it names itself
    // and takes its own deforms.
    m->deformAttachment = l.inheritDeform ? pm->deformAttachment : m;
    // The geometry is copied, so each mesh has its own vectors and doesn't depend on the parent's
    // when drawn.
    m->bones = pm->bones;
    m->vertices = pm->vertices;
    m->worldVerticesLength = pm->worldVerticesLength;
    m->regionUVs = pm->regionUVs;
    m->triangles = pm->triangles;
    m->hullLength = pm->hullLength;
    m->edges = pm->edges;
    // The texture coordinates in the mesh are copied from the parent, but the atlas region is the
    // linked mesh's own, so the final ones are worked out again.
    m->UpdateUVs();
  }
  json_object* events = Obj(root, "events");
  // These values serve as the defaults for animation keys that name the event, so events have to
  // be read before the animations.
  ForEach(events, [&](const char* n, json_object* em) {
    auto ed = std::make_unique<EventData>();
    ed->name = n;
    ed->intValue = Int(em, "int", 0);
    ed->floatValue = Num(em, "float", 0);
    ed->stringValue = Str(em, "string", "");
    ed->audioPath = Str(em, "audio", "");
    ed->volume = Num(em, "volume", 1);
    ed->balance = Num(em, "balance", 0);
    d->events.push_back(std::move(ed));
    return true;
  }, &ok);
  ForEach(Obj(root, "animations"), [&](const char* n, json_object* am) {
    if (!json_object_is_type(am, json_type_object)) return r.Fail("Animation %s is not an object", n);
    return ReadAnimation(r, n, am);
  }, &ok);
  // Both are tested, as a callback can end with false and a helper can set the error without it.
  return ok && r.error.empty();
}

}  // namespace

// Parses the text, reads it into new data and hands that to the caller, who then owns it. On
// failure the result is null and the reason goes to *error, if a string was given.
SkeletonData* ReadSkeletonJson(const char* json, size_t length, Atlas* atlas, float scale, std::string* error) {
  // json-c takes the length as an int, so longer texts are refused before the cast.
  if (!json || length == 0 || length > 0x7FFFFFFF) {
    if (error) *error = "no skeleton JSON";
    return nullptr;
  }
  // Limits the nesting to 64 levels; deeper text ends in a parse error instead of using more
  // memory.
  json_tokener* tok = json_tokener_new_ex(64);
  if (!tok) {
    if (error) *error = "out of memory";
    return nullptr;
  }
  json_object* root = json_tokener_parse_ex(tok, json, int(length));
  // The error code lives in the tokener and has to be read before the tokener is freed. A text
  // that breaks off reports that more input is expected, which is not success, so it is refused
  // below.
  const json_tokener_error jerr = json_tokener_get_error(tok);
  json_tokener_free(tok);
  if (!root || jerr != json_tokener_success || !json_object_is_type(root, json_type_object)) {
    // Valid JSON that isn't an object still made a tree, which must be released.
    if (root) json_object_put(root);
    if (error) *error = std::string("Invalid skeleton JSON: ") + json_tokener_error_desc(jerr);
    return nullptr;
  }
  Reader r;
  r.atlas = atlas;
  r.scale = scale;
  auto data = std::make_unique<SkeletonData>();
  r.data = data.get();
  const bool ok = ReadData(r, root);
  // Frees the tree on both paths. Pointers from Str end here, so the data and r.error hold copies
  // of their own.
  json_object_put(root);
  if (!ok) {
    // The general text covers a read that failed without setting a message.
    if (error) *error = r.error.empty() ? "Invalid skeleton JSON" : r.error;
    return nullptr;
  }
  // Gives up ownership without deleting; on the failure paths the unique_ptr frees the data
  // instead.
  return data.release();
}

}  // namespace skel
