// Our skeletal-animation runtime: atlas text, skeleton JSON (the 3.8 and 4.0/4.1 export forms),
// skeleton data, posed skeletons with y-down world transforms, skins and attachments, animations
// with their timelines, an animation state with a mix table and a listener, and bounding boxes.
//
// Data (atlas, skeleton data) is read once and shared read-only by every skeleton built from it,
// except the bone setup values, which scripts may write. Readers take outside bytes: every count,
// index and parent is checked, and a failure leaves a message instead of a half-built object.
//
// Threading: an atlas and skeleton data may be read on any thread; everything else belongs to
// the thread that owns the skeleton (the main thread in the runner).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace skel {

// --- atlas ------------------------------------------------------------------------------------------

struct AtlasPage {
  std::string name;
  int32_t width = 0, height = 0;
  int32_t minFilter = 0, magFilter = 0, uWrap = 0, vWrap = 0;
  bool pma = false;
  void* rendererObject = nullptr;  // filled by the page hook
  int32_t index = 0;
};

struct AtlasRegion {
  std::string name;
  AtlasPage* page = nullptr;
  int32_t x = 0, y = 0, width = 0, height = 0;               // packed size on the page
  int32_t originalWidth = 0, originalHeight = 0;             // before whitespace stripping
  int32_t offsetX = 0, offsetY = 0;                          // of the packed part in the original
  int32_t degrees = 0;                                       // 0 or 90 (or 180, 270 in 4.x)
  int32_t index = -1;
  float u = 0, v = 0, u2 = 0, v2 = 0;
};

class Atlas;
// Hooks called for each page while an atlas is read and while it is destroyed.
struct AtlasHooks {
  void (*createTexture)(Atlas* atlas, AtlasPage* page, const char* path) = nullptr;
  void (*disposeTexture)(Atlas* atlas, AtlasPage* page) = nullptr;
};
void Atlas_SetHooks(const AtlasHooks& hooks);

class Atlas {
 public:
  ~Atlas();
  // Reads atlas text (pre-4.0 and 4.0+ forms). Null with `error` when it is not an atlas.
  static Atlas* Read(const char* text, size_t length, const char* directory, void* rendererObject,
                     std::string* error);
  AtlasRegion* FindRegion(const char* name);

  std::vector<std::unique_ptr<AtlasPage>> pages;
  std::vector<std::unique_ptr<AtlasRegion>> regions;
  void* rendererObject = nullptr;
};

// --- skeleton data ---------------------------------------------------------------------------------

enum class TransformMode : int32_t {
  Normal = 0,
  OnlyTranslation = 1,
  NoRotationOrReflection = 2,
  NoScale = 3,
  NoScaleOrReflection = 4,
};
enum class BlendMode : int32_t { Normal = 0, Additive = 1, Multiply = 2, Screen = 3 };

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
};

struct BoneData {
  int32_t index = 0;
  std::string name;
  BoneData* parent = nullptr;
  float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
  TransformMode transformMode = TransformMode::Normal;
  bool skinRequired = false;
};

struct SlotData {
  int32_t index = 0;
  std::string name;
  BoneData* boneData = nullptr;
  Color color;
  bool hasDarkColor = false;
  Color darkColor{0, 0, 0, 1};
  std::string attachmentName;  // "" for none
  bool hasAttachmentName = false;
  BlendMode blendMode = BlendMode::Normal;
};

struct EventData {
  std::string name;
  int32_t intValue = 0;
  float floatValue = 0;
  std::string stringValue;
  std::string audioPath;
  float volume = 1, balance = 0;
};

struct IkConstraintData {
  std::string name;
  int32_t order = 0;
  std::vector<BoneData*> bones;  // 1 or 2
  BoneData* target = nullptr;
  int32_t bendDirection = 1;
  bool compress = false, stretch = false, uniform = false;
  float mix = 1, softness = 0;
};

struct TransformConstraintData {
  std::string name;
  int32_t order = 0;
  std::vector<BoneData*> bones;
  BoneData* target = nullptr;
  float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
  float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
  bool relative = false, local = false;
};

struct PathConstraintData {
  std::string name;
  int32_t order = 0;
  std::vector<BoneData*> bones;
  SlotData* target = nullptr;
  int32_t positionMode = 1;  // 0 fixed, 1 percent
  int32_t spacingMode = 0;   // 0 length, 1 fixed, 2 percent, 3 proportional
  int32_t rotateMode = 0;    // 0 tangent, 1 chain, 2 chain scale
  float offsetRotation = 0, position = 0, spacing = 0, mixRotate = 1, mixX = 1, mixY = 1;
};

enum class AttachmentType : int32_t { Region = 0, BoundingBox = 1, Mesh = 2, LinkedMesh = 3, Path = 4, Point = 5, Clipping = 6 };

struct Attachment {
  explicit Attachment(AttachmentType t) : type(t) {}
  virtual ~Attachment() = default;
  AttachmentType type;
  std::string name;
  int32_t refCount = 1;
};

struct RegionAttachment : Attachment {
  RegionAttachment() : Attachment(AttachmentType::Region) {}
  std::string path;
  float x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0, width = 32, height = 32;
  Color color;
  AtlasRegion* region = nullptr;
  float offset[8] = {};  // corner offsets in bone space: bl, ul, ur, br
  float uvs[8] = {};
  void UpdateOffset();
  void SetUVs(float u, float v, float u2, float v2, int32_t degrees);
  // Four world corners (x, y pairs) through the bone's world matrix.
  void ComputeWorldVertices(const struct Bone& bone, float* out, int32_t offset, int32_t stride) const;
};

// Bounding boxes, meshes, paths and clipping polygons: vertices, weighted or not.
struct VertexAttachment : Attachment {
  explicit VertexAttachment(AttachmentType t) : Attachment(t) {}
  int32_t id = 0;                     // unique per attachment made
  std::vector<int32_t> bones;         // weighted: per vertex count then bone indices; empty: unweighted
  std::vector<float> vertices;        // unweighted x, y; weighted x, y, weight per bone
  int32_t worldVerticesLength = 0;    // 2 x vertex count
  VertexAttachment* deformAttachment = this;  // deform keys are shared with linked meshes
  // World positions of vertices start/2 .. (start+count)/2, using the slot's deform when present.
  void ComputeWorldVertices(const struct Slot& slot, int32_t start, int32_t count, float* out, int32_t offset,
                            int32_t stride) const;
};

struct BoundingBoxAttachment : VertexAttachment {
  BoundingBoxAttachment() : VertexAttachment(AttachmentType::BoundingBox) {}
  Color color{0.38f, 0.94f, 0, 1};
};

struct MeshAttachment : VertexAttachment {
  MeshAttachment() : VertexAttachment(AttachmentType::Mesh) {}
  std::string path;
  AtlasRegion* region = nullptr;
  std::vector<float> regionUVs;
  std::vector<float> uvs;
  std::vector<uint16_t> triangles;
  std::vector<uint16_t> edges;
  int32_t hullLength = 0;
  float width = 0, height = 0;
  Color color;
  MeshAttachment* parentMesh = nullptr;  // for linked meshes
  void UpdateUVs();
};

struct PathAttachment : VertexAttachment {
  PathAttachment() : VertexAttachment(AttachmentType::Path) {}
  std::vector<float> lengths;
  bool closed = false, constantSpeed = true;
};

struct PointAttachment : Attachment {
  PointAttachment() : Attachment(AttachmentType::Point) {}
  float x = 0, y = 0, rotation = 0;
};

struct ClippingAttachment : VertexAttachment {
  ClippingAttachment() : VertexAttachment(AttachmentType::Clipping) {}
  SlotData* endSlot = nullptr;
};

class Skin {
 public:
  explicit Skin(std::string n) : name(std::move(n)) {}
  ~Skin();
  Skin(const Skin&) = delete;
  Skin& operator=(const Skin&) = delete;
  struct Entry {
    int32_t slotIndex;
    std::string name;
    Attachment* attachment;  // one reference held
  };
  // Replaces an entry of the same slot and name; takes one reference of `a`.
  void SetAttachment(int32_t slotIndex, const std::string& name, Attachment* a);
  Attachment* GetAttachment(int32_t slotIndex, const char* name) const;
  const Entry* FindEntry(int32_t slotIndex, const char* name) const;
  // Copies the other skin's entries (meshes become linked meshes of theirs), bones and constraints.
  void CopySkin(const Skin& other);

  std::string name;
  std::vector<Entry> entries;
  std::vector<BoneData*> bones;
  std::vector<void*> constraints;
};

// --- animations ---------------------------------------------------------------------------------------

enum class TimelineType : int32_t {
  Rotate, Translate, TranslateX, TranslateY, Scale, ScaleX, ScaleY, Shear, ShearX, ShearY,
  Attachment, Rgba, Rgb, Alpha, Rgba2, Rgb2, Deform, Event, DrawOrder, Ik, Transform,
  PathPosition, PathSpacing, PathMix,
};

struct Event;

// Keyed values with their curves: per frame the time then `stride - 1` values; per frame a curve
// to the next key: linear, stepped, or a bezier per value. A bezier is kept as the tool's runtime
// keeps it: sampled once at load at nine evenly spaced points of its parameter, and evaluated by
// straight lines between the key, the samples and the next key, so poses between keys are the
// ones the author saw.
struct CurveFrames {
  static constexpr int32_t kLinear = 0, kStepped = 1, kBezier = 2;
  static constexpr int32_t kSamples = 9;  // points per bezier, each a time and a value
  int32_t stride = 2;
  std::vector<float> frames;
  std::vector<int32_t> curves;   // per frame: kLinear, kStepped, or kBezier + offset in `samples`
  std::vector<float> samples;    // per bezier frame, value after value: kSamples (time, value) pairs
  bool ordered = true;           // no key time goes back (read from the data: keys may be out of order)
  int32_t FrameCount() const { return stride ? int32_t(frames.size()) / stride : 0; }
  float Time(int32_t f) const { return frames[size_t(f) * stride]; }
  // Shapes the segment from frame `f` to the next for value `v` (1-based) with the bezier whose
  // inner control points are (cx1, cy1) and (cx2, cy2), in absolute time and value.
  void SetBezier(int32_t f, int32_t v, float cx1, float cy1, float cx2, float cy2);
  // Notes whether the key times are ordered; run once the frames are in.
  void Finish();
  // The frame whose segment holds `time`: -1 before the first key's time, else the frame before
  // the first later key whose time is above `time` (the last frame when none is).
  int32_t Search(float time) const;
  // Value `v` (1-based after the time) at `time`, which lies at or after frame `f`.
  float Value(int32_t f, int32_t v, float time) const;
};

struct EventData;
struct Event {
  EventData* data = nullptr;
  float time = 0;
  int32_t intValue = 0;
  float floatValue = 0;
  std::string stringValue;
  bool hasString = false;
  float volume = 1, balance = 0;
};

struct Timeline {
  TimelineType type;
  int32_t index = 0;  // bone, slot or constraint index
  CurveFrames curve;
  std::vector<std::string> names;           // attachment: per frame; "\x01" none
  std::vector<uint8_t> hasName;
  VertexAttachment* attachment = nullptr;   // deform
  int32_t skinIndex = 0;
  std::vector<std::vector<float>> deforms;  // deform: per frame, full vertex arrays (relative)
  std::vector<std::unique_ptr<Event>> events;
  std::vector<std::vector<int32_t>> drawOrders;  // empty: setup order
  std::vector<int32_t> ikBend;              // per frame: bend, compress, stretch packed
};

// What a timeline keys, for telling which timelines of mixed animations key the same thing:
// the property in the top byte, then the bone, slot or constraint, then a deform's attachment.
int32_t Timeline_PropertyIds(const Timeline& t, uint64_t out[3]);

class Animation {
 public:
  std::string name;
  float duration = 0;
  std::vector<std::unique_ptr<Timeline>> timelines;
  bool hasTimelines = true;
  std::vector<uint64_t> propertyIds;  // of every timeline, sorted; made once the timelines are in
  void BuildPropertyIds();
  bool HasAnyProperty(const uint64_t* ids, int32_t count) const;
};

// --- skeleton data ------------------------------------------------------------------------------------

class SkeletonData {
 public:
  ~SkeletonData();
  std::string version, hash;
  float x = 0, y = 0, width = 0, height = 0;
  std::vector<std::unique_ptr<BoneData>> bones;
  std::vector<std::unique_ptr<SlotData>> slots;
  std::vector<std::unique_ptr<Skin>> skins;
  Skin* defaultSkin = nullptr;
  std::vector<std::unique_ptr<EventData>> events;
  std::vector<std::unique_ptr<Animation>> animations;
  std::vector<std::unique_ptr<IkConstraintData>> ik;
  std::vector<std::unique_ptr<TransformConstraintData>> transforms;
  std::vector<std::unique_ptr<PathConstraintData>> paths;

  BoneData* FindBone(const char* name) const;
  SlotData* FindSlot(const char* name) const;
  Skin* FindSkin(const char* name) const;
  Animation* FindAnimation(const char* name) const;
  EventData* FindEvent(const char* name) const;
};

// Reads skeleton JSON over an atlas (attachments find their regions in it; a missing region is an
// error). Scale applies to every length. Null with `error` on failure; versions other than 3.8,
// 4.0 and 4.1 fail with a text naming the version.
SkeletonData* ReadSkeletonJson(const char* json, size_t length, Atlas* atlas, float scale, std::string* error);

// --- posed skeleton -------------------------------------------------------------------------------------

class Skeleton;

struct Bone {
  BoneData* data = nullptr;
  Skeleton* skeleton = nullptr;
  Bone* parent = nullptr;
  std::vector<Bone*> children;
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
  float ax = 0, ay = 0, arotation = 0, ascaleX = 1, ascaleY = 1, ashearX = 0, ashearY = 0;
  float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
  bool active = true;
  void SetToSetupPose();
  void UpdateWorldTransform();
  void UpdateWorldTransformWith(float x, float y, float rotation, float scaleX, float scaleY, float shearX,
                                float shearY);
  // Applied values recomputed from the world matrix (after constraints changed it).
  void UpdateAppliedTransform();
  void WorldToLocal(float wx, float wy, float* lx, float* ly) const;
  void LocalToWorld(float lx, float ly, float* wx, float* wy) const;
  float WorldRotationX() const;
  float WorldScaleX() const;
};

struct Slot {
  SlotData* data = nullptr;
  Bone* bone = nullptr;
  Skeleton* skeleton = nullptr;
  Color color;
  Color darkColor{0, 0, 0, 1};
  bool hasDarkColor = false;
  Attachment* attachment = nullptr;
  float attachmentTime = 0;  // the skeleton time when the attachment was set
  int32_t attachmentState = 0;  // the animation state's mark: keyed this apply, or to go back to setup
  std::vector<float> deform;
  void SetAttachment(Attachment* a);
  void SetToSetupPose();
};

// A skeleton's own values of its constraints, set up from the data and keyed by timelines.
struct IkConstraint {
  float mix = 1, softness = 0;
  int32_t bendDirection = 1;
  bool compress = false, stretch = false;
};

struct TransformConstraint {
  float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
};

struct PathConstraint {
  float position = 0, spacing = 0, mixRotate = 1, mixX = 1, mixY = 1;
  // Scratch kept between poses so posing allocates nothing once sizes settle.
  std::vector<float> spaces, lengths, positions, world, curves;
};

class Skeleton {
 public:
  explicit Skeleton(SkeletonData* data);
  SkeletonData* data;
  std::vector<std::unique_ptr<Bone>> bones;
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<Slot*> drawOrder;
  Skin* skin = nullptr;
  Color color;
  float x = 0, y = 0, scaleX = 1, scaleY = 1, time = 0;

  void UpdateCache();
  void UpdateWorldTransform();
  void SetToSetupPose();
  void SetBonesToSetupPose();
  void SetSlotsToSetupPose();
  // Wears a skin: with none worn before, the setup attachments of the new skin are shown.
  void SetSkin(Skin* newSkin);
  Attachment* GetAttachment(int32_t slotIndex, const char* name) const;
  Bone* FindBone(const char* name) const;
  Slot* FindSlot(const char* name) const;
  int32_t FindSlotIndex(const char* name) const;
  // The box (minX, minY, maxX, maxY) of the region and mesh attachments of active slots, as
  // posed; false when none shows.
  bool GetBounds(float box[4], std::vector<float>* scratch) const;

  // The constraints' values, one per constraint of the data, in the data's order.
  std::vector<IkConstraint> ikStates;
  std::vector<TransformConstraint> transformStates;
  std::vector<PathConstraint> pathStates;
  void SetConstraintsToSetupPose();

 private:
  struct ConstraintRef {
    int32_t order;
    int32_t kind;  // 0 IK, 1 transform, 2 path
    int32_t index;
  };
  void BuildConstraintOrder();
  std::vector<ConstraintRef> constraintOrder;  // by the data's order
  std::vector<uint8_t> changedBones;           // scratch of UpdateWorldTransform
};

// Whether the world y axis points down (switched on for the runner before anything is posed).
void SetYDown(bool yDown);
bool YDown();

// --- animation state ------------------------------------------------------------------------------------

enum class EventType : int32_t { Start = 0, Interrupt = 1, End = 2, Complete = 3, Dispose = 4, Event = 5 };

// How a timeline's value meets the pose: from the setup pose; from the current pose, the setup
// pose taken before the first key (the first track); from the current pose, untouched before the
// first key (later tracks).
enum class MixBlend : int32_t { Setup, First, Replace };

// Applies timelines at `time` having last been applied at `lastTime`; events crossed are appended.
// alpha 1 with setup blending gives the keyed pose. `mixingOut`: the animation is being left
// (attachments, draw order and events are not keyed by it).
void Animation_Apply(const Animation& anim, Skeleton& skeleton, float lastTime, float time, bool loop,
                     std::vector<Event*>* events, float alpha, MixBlend blend, bool mixingOut);

class AnimationStateData {
 public:
  explicit AnimationStateData(SkeletonData* d) : skeletonData(d) {}
  void SetMix(Animation* from, Animation* to, float duration);
  float GetMix(const Animation* from, const Animation* to) const;
  SkeletonData* skeletonData;
  float defaultMix = 0;
  struct Entry {
    const Animation* from;
    const Animation* to;
    float duration;
  };
  std::vector<Entry> entries;
};

class AnimationState;
struct TrackEntry {
  Animation* animation = nullptr;
  TrackEntry* mixingFrom = nullptr;  // owned
  TrackEntry* mixingTo = nullptr;
  int32_t trackIndex = 0;
  bool loop = false;
  float delay = 0;
  float trackTime = 0, trackLast = -1, nextTrackLast = -1, trackEnd = 3.4e38f;
  float animationStart = 0, animationEnd = 0, animationLast = -1, nextAnimationLast = -1;
  float timeScale = 1, alpha = 1;
  float mixTime = 0, mixDuration = 0;
  float interruptAlpha = 1, totalAlpha = 0;
  // Per timeline, how it blends while mixing (made by the state when its entries change) and,
  // for a hold that ends with a later mix, the entry of that mix.
  std::vector<uint8_t> timelineMode;
  std::vector<TrackEntry*> timelineHoldMix;
  // Per timeline, a mixed rotation's turn so far and its last difference, so that a mix keeps
  // turning the way it started when the difference passes half a turn; empty until first mixed.
  std::vector<float> timelinesRotation;
  void* rendererObject = nullptr;
  float AnimationTime() const;
};

using AnimationStateListener = void (*)(AnimationState* state, EventType type, TrackEntry* entry, Event* event);

class AnimationState {
 public:
  explicit AnimationState(AnimationStateData* data);
  ~AnimationState();
  AnimationState(const AnimationState&) = delete;
  AnimationState& operator=(const AnimationState&) = delete;

  // A current entry that was never applied is dropped first: the new entry mixes from the one
  // before it.
  TrackEntry* SetAnimation(int32_t track, Animation* anim, bool loop);
  TrackEntry* SetEmptyAnimation(int32_t track, float mixDuration);
  void ClearTrack(int32_t track);
  void ClearTracks();
  void Update(float delta);
  // Applies the tracks to the skeleton; the listener hears the events crossed. An entry being
  // left is applied under its successor until the mix ends (with no mix time, once more), and
  // the attachments only it keyed go back to their setup attachments.
  bool Apply(Skeleton& skeleton);
  TrackEntry* GetCurrent(int32_t track) const;
  int32_t TrackCount() const { return int32_t(tracks.size()); }

  AnimationStateData* data;
  std::vector<TrackEntry*> tracks;
  float timeScale = 1;
  AnimationStateListener listener = nullptr;
  void* rendererObject = nullptr;

 private:
  void DisposeChain(TrackEntry* e);
  bool UpdateMixingFrom(TrackEntry* to, float delta);
  float ApplyMixingFrom(TrackEntry* to, Skeleton& skeleton, MixBlend blend);
  void ApplyAttachments(const Timeline& t, Skeleton& skeleton, float time, MixBlend blend, bool keyed);
  void AnimationsChanged();
  void ComputeHold(TrackEntry* entry);
  std::vector<Event*> events_;
  bool animationsChanged_ = true;
  int32_t unkeyedState_ = 0;           // slots' attachment marks of the current apply start above it
  std::vector<uint64_t> propertySeen_;  // scratch of AnimationsChanged, sorted
};

// The one process-wide animation named "<empty>": no timelines, duration 0.
Animation* EmptyAnimation();

// --- bounds -------------------------------------------------------------------------------------------------

class SkeletonBounds {
 public:
  // Polygons of the active bounding-box attachments, in slot order.
  void Update(const Skeleton& skeleton);
  bool ContainsPoint(float x, float y) const;  // any polygon, even-odd rule
  bool IntersectsSegment(float x1, float y1, float x2, float y2) const;
  void RecomputeRect();

  std::vector<BoundingBoxAttachment*> boxes;
  std::vector<std::vector<float>> polygons;  // only the first `count` are in use
  int32_t count = 0;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

bool Polygon_ContainsPoint(const float* xy, int32_t count, float x, float y);
bool Polygon_IntersectsSegment(const float* xy, int32_t count, float x1, float y1, float x2, float y2);

}  // namespace skel
