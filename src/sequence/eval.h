// Evaluation of a playing sequence: the evaluation nodes ("SequenceEvalNode") that hold one
// track's state at the head (transform, colours, audio and image values, the shown asset, text
// layout and effects), the step that writes a track's parameter sub-tracks into its node, the
// evaluation stack whose snapshots key an instance's owned objects, the playback-mode wrap of a
// head position and the local transform of a node.
//
// Transforms are 4 × 4 row-major f32 matrices with points as row vectors, so A · B applies A
// first: local = T(-origin) · S(scale) · R(angle) · T(position).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/matrix.h"
#include "sequence/sequence.h"
#include "sequence/track.h"

// A node's text-effect switches and values (text tracks).
struct TextEffects {
  uint8_t effectsEnabled = 0;
  float thickness = 0;
  uint32_t coreColour = 0xFFFFFFFFu;  // red in bits 0-7, green 8-15, blue 16-23
  float coreAlpha = 1;
  uint8_t glowEnabled = 0;
  float glowStart = 0;
  float glowEnd = 32;
  uint32_t glowColour = 0xFFFFFFFFu;
  float glowAlpha = 1;
  uint8_t outlineEnabled = 0;
  float outlineDist = 1;
  uint32_t outlineColour = 0xFF000000u;
  float outlineAlpha = 1;
  uint8_t dropShadowEnabled = 0;
  float shadowSoftness = 0;
  float shadowOffsetX = 0, shadowOffsetY = 0;
  uint32_t shadowColour = 0xFF000000u;
  float shadowAlpha = 1;
};

enum EvalNodeSetFlags : uint8_t {
  kNodeXOriginSet = 1,   // by a script
  kNodeYOriginSet = 2,   // by a script
  kNodeImageSpeedSet = 4,
  kNodeImageIndexSet = 8,
};

// Parameter ids (bit n of the masks is id n).
enum SequenceParameterId : int32_t {
  kParamGain = 5,
  kParamPitch = 6,
  kParamFalloff = 7,
  kParamRotation = 8,
  kParamBlendAdd = 9,
  kParamBlendMultiply = 10,
  kParamPosition = 14,
  kParamScale = 15,
  kParamOrigin = 16,
  kParamImageSpeed = 17,
  kParamImageIndex = 18,
  kParamFrameSize = 20,
  kParamCharacterSpacing = 21,
  kParamLineSpacing = 22,
  kParamParagraphSpacing = 23,
  kParamTextThickness = 24,
  kParamTextCoreColour = 25,
  kParamTextGlowStart = 26,
  kParamTextGlowEnd = 27,
  kParamTextGlowColour = 28,
  kParamTextOutlineDist = 29,
  kParamTextOutlineColour = 30,
  kParamTextShadowSoftness = 31,
  kParamTextShadowOffset = 32,
  kParamTextShadowColour = 33,
  kParamAudioBus = 34,
  kParamAudioEffectFirst = 35,
  kParamAudioEffectLast = 45,
};

// What an instance-track node found last time, so a steady frame neither copies nor hashes key
// paths: the map entry of each key value visited (by visit order; the first kept in the node, as
// most keys have one value), valid while the owned-object epoch is unchanged (any insertion or
// removal in an instance map moves it) and checked against the current path; and the last
// decomposition of the world matrix, which starts as that of the zero matrix (angle -0, scales
// 0). 56 bytes: with the node's instance id, one cache line.
struct SequenceNodeOwnedCache {
  using Entry = std::pair<const SequenceEvalPath, SequenceTrackInstance>;
  Entry* first = nullptr;
  std::vector<Entry*>* more = nullptr;  // the values after the first; owned, made on first need
  uint32_t epoch = 0;
  int32_t instanceIndex = -1;  // of the sequence instance the entries belong to
  float from[5] = {};  // what it was made from: the matrix's m[0], m[1], m[4], m[5], the rotation
  float angle = -0.0f, sx = 0, sy = 0;

  SequenceNodeOwnedCache() = default;
  SequenceNodeOwnedCache(const SequenceNodeOwnedCache&) = delete;
  SequenceNodeOwnedCache& operator=(const SequenceNodeOwnedCache&) = delete;
  ~SequenceNodeOwnedCache() { delete more; }
  void Clear() {
    first = nullptr;
    if (more) more->clear();
  }
  // The entry slot of the j-th value visited, made on first need.
  Entry*& At(size_t j) {
    if (j == 0) return first;
    if (!more) more = new std::vector<Entry*>;
    if (more->size() < j) more->resize(j, nullptr);
    return (*more)[j - 1];
  }
};
static_assert(sizeof(SequenceNodeOwnedCache) == 56);
// Moved whenever an entry enters or leaves an instance's owned-instance map, or an instance
// goes: the node caches made before no longer hold. Read for every driven instance: inline.
inline uint32_t& SequenceOwned_Epoch() {
  // Only its moving is read, so it goes on across games.
  static constinit uint32_t epoch = 1;
  return epoch;
}

struct CSequenceEvalNode : CSequenceLaidOutObject {
  // Laid out for the walks over thousands of nodes: what the evaluation and the drawing read
  // comes first, right after the 136-byte object header, and the node is a whole number of
  // 64-byte lines, so that in its pool slot (64-byte aligned) the walks touch three lines of it:
  // the header's end to posy (links, flags, masks), rotation to the matrix's middle, the rest of
  // the matrix and the colours. What follows is read only for the parameters written or the
  // track's own kind.
  CSequenceTrack* track = nullptr;
  CSequenceEvalNode* next = nullptr;
  CSequenceEvalNode* firstChild = nullptr;
  float evaluatedAt = -1;     // head at which the parameter tracks were last applied
  uint8_t setFlags = 0;       // EvalNodeSetFlags
  uint64_t appliedMask = 0;   // apply-once parameters already applied
  uint64_t writtenMask = 0;   // parameters written since the last application began
  float posx = 0, posy = 0;
  float rotation = 0;
  float scalex = 1, scaley = 1;
  float xorigin = 0, yorigin = 0;
  int32_t spriteIndex = -1;   // graphic
  Matrix matrix{};            // local transform
  float colorMultiply[4] = {1, 1, 1, 1};  // red, green, blue, alpha
  float colorAdd[4] = {0, 0, 0, 0};
  CSequenceEvalNode* parent = nullptr;
  float gain = 1;
  float pitch = 1;
  float falloffRef = 100, falloffMax = 10000, falloffFactor = 1;
  float imageindex = 0;
  float imagespeed = 1;
  float imageSpeedIntegral = 0;  // -1 when none
  TextEffects* textEffects = nullptr;  // owned
  // Type data, by the track's type.
  int32_t emitterIndex = -1, soundIndex = -1;  // audio
  CSequence* sequence = nullptr;             // sequence
  int32_t sequenceID = -1;
  int32_t particleSystemID = -1;             // particle
  // Instance tracks: a line of their own (the seventh), so that driving an instance touches the
  // node's first three lines, this one and the map entry.
  int32_t instanceID = -1;
  SequenceNodeOwnedCache owned;
  float frameSizeX = 0, frameSizeY = 0, characterSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;  // text
  uint8_t unusedToLineEnd[44] = {};  // up to a whole number of lines

  RUNNER_SEQUENCE_POOLED_OBJECT;  // walked every frame: kept close together
  explicit CSequenceEvalNode(CSequenceEvalNode* parentNode = nullptr);
  ~CSequenceEvalNode() override;
  static void InitPrototype(CSequenceEvalNode* node);
  int Mark(uint8_t* bitmap, int32_t bits) override;
  int32_t TrackType() const { return track ? track->type : 0; }
  TextEffects* EnsureTextEffects();
  // Identity, then Sequence_BuildLocalMatrix from the node's own values.
  void RebuildMatrix();
};

static_assert(sizeof(CSequenceEvalNode) % 64 == 0, "a node is a whole number of cache lines");

// matrix = T(-xorigin, -yorigin) · S · R(rotation degrees) · T(posx, posy) · matrix; the origin
// step is left out when both origin values are 0.
void Sequence_BuildLocalMatrix(Matrix* matrix, float posx, float posy, float scalex, float scaley, float rotation,
                               float xorigin, float yorigin);

// Writes the parameter sub-tracks of `track` at `time` into the node. `inherited`: the parent
// node's appliedMask | ~writtenMask, all bits for a node without parent. True when a sub-track
// passed is not a parameter track (one with a node of its own).
bool Track_ApplyParameterTracks(CSequenceTrack* track, CSequenceEvalNode* node, uint64_t inherited, float time,
                                float length);

// Applies a playback mode to a head: one-shot clamps (and finishes at the end in the direction of
// play), loop wraps, ping-pong reflects and sets the direction to ±1. A null sequence, a
// not-a-number head and a ping-pong of length ≤ 0 change nothing. `finished` is set to 0 first;
// `endReached` is only ever set.
void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, uint8_t* finished,
                               uint8_t* endReached);

// The stack of the objects under evaluation. Its storage is kept between frames.
void SequenceEvalStack_Push(const void* object);
void SequenceEvalStack_Pop();
int32_t SequenceEvalStack_Count();
const void* const* SequenceEvalStack_Items();
bool SequenceEvalStack_Contains(const void* object);
SequenceEvalPath SequenceEvalStack_Copy();
// Copies the stack into `path`, reusing its storage.
void SequenceEvalStack_CopyInto(SequenceEvalPath* path);
// Pushes on construction and pops on every way out, script exceptions included.
class SequenceEvalScope {
 public:
  explicit SequenceEvalScope(const void* object) { SequenceEvalStack_Push(object); }
  ~SequenceEvalScope() { SequenceEvalStack_Pop(); }
  SequenceEvalScope(const SequenceEvalScope&) = delete;
  SequenceEvalScope& operator=(const SequenceEvalScope&) = delete;
};
