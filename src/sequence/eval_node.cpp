// Evaluation nodes: construction, marking, the script properties, the local transform, the
// application of parameter tracks; the playback-mode wrap of a head and the evaluation stack.
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "sequence/eval.h"
#include "sequence/slab_pool_internal.h"
#include "sequence/sequence_property.h"
#include "sequence/eval_stack_internal.h"
#include "value/gc.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/errors.h"

namespace {

using seqprop::kNoIndex;

// One holder serves all evaluation nodes: InitPrototype binds each node through it, so they share
// one prototype and one set of properties.
seqprop::PrototypeHolder g_NodePrototype;

// Tells a node by its kind tag, which the constructor sets, and gives null for a null or foreign
// object. The accessors below rely on that: a getter then leaves its result as it came and a
// setter does nothing.
CSequenceEvalNode* AsNode(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_SEQUENCE_EVAL_NODE ? static_cast<CSequenceEvalNode*>(o) : nullptr;
}

// The 64-bit one matters: parameter ids run up to 45, and shifting a plain int that far is
// undefined. The id has to lie in 0 to 63, so callers with an id from data check its range first.
constexpr uint64_t Bit(int32_t p) { return uint64_t{1} << p; }

// Script numbers are doubles and node fields are f32, so a value can read back slightly changed:
// 0.1 comes back as about 0.100000001.
float ToFloat(const RValue* v) { return float(seqprop::ToReal(v)); }

// ---- plain numbers

enum class After { None, Matrix, XOrigin, YOrigin, ImageIndex, ImageSpeed };

// The field is a template argument, so each property gets a plain function that fits the property
// table. These are single numbers: an access with an index is refused and the result is left
// alone.
template <float CSequenceEvalNode::*Field>
void GetNumber(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (n && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnReal(result, double(n->*Field));
}

// Param names the mask bit to set and After, fixed at compile time, what else the write entails.
// The field is stored before RebuildMatrix runs because the matrix is made from the fields.
template <float CSequenceEvalNode::*Field, int32_t Param, After A>
void SetNumber(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  n->*Field = ToFloat(args[0]);
  if (A == After::XOrigin) n->setFlags |= kNodeXOriginSet;
  if (A == After::YOrigin) n->setFlags |= kNodeYOriginSet;
  if (A == After::ImageIndex) n->setFlags |= kNodeImageIndexSet;
  if (A == After::ImageSpeed) n->setFlags |= kNodeImageSpeedSet;
  // The rebuild starts again from position, scale, rotation and origin, so it discards whatever a
  // script stored through the matrix property before.
  if (A == After::Matrix || A == After::XOrigin || A == After::YOrigin) n->RebuildMatrix();
  // A child receives the complement of this mask in its inherited bits, so a parameter written
  // here, and not held as applied, makes the child's apply-once tracks for it run again. The bit
  // lasts until this node's next Track_ApplyParameterTracks, which stores a fresh mask.
  n->writtenMask |= Bit(Param);
}

// ---- the matrix

void GetMatrix(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n) return;
  const int32_t i = seqprop::GetterIndex(argc, args);
  if (i == kNoIndex) {
    vm::Array_MakeEmpty(&result);
    // The last cell goes in first, so the array reaches its full 16 cells with the first store.
    for (int32_t k = 15; k >= 0; --k) {
      RValue c;
      RValue_SetReal(&c, n->matrix.m[k]);
      vm::Array_SetElement(&result, &c, nullptr, k);
    }
    return;
  }
  // The index counts cells row by row, so the translation is at 12 and 13. An index that is turned
  // down leaves the result alone.
  if (seqprop::VectorIndexOk(i, 16, false)) seqprop::ReturnReal(result, n->matrix.m[i]);
}

// Takes a whole array of 16 or one indexed cell. Only the matrix changes: posx, rotation and the
// other fields keep their values, still read back as before, and the next RebuildMatrix replaces
// what was stored here.
void SetMatrix(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n || argc < 1) return;
  const int32_t i = seqprop::SetterIndex(argc, args);
  if (i == kNoIndex) {
    const RValue* v = args[0];
    const RefArray* a = RValue_GetKind(v) == VALUE_ARRAY ? v->arr : nullptr;
    if (!a || !a->items || a->length != 16) {
      vm::RuntimeError("Invalid array passed to matrix property");
      return;
    }
    // All sixteen cells are converted before the first is stored, so a conversion that ends in a
    // script error leaves the old matrix whole.
    float m[16];
    for (int k = 0; k < 16; ++k) m[k] = ToFloat(&a->items[k]);
    std::memcpy(n->matrix.m, m, sizeof m);
  } else {
    if (!seqprop::VectorIndexOk(i, 16, true)) return;
    n->matrix.m[i] = ToFloat(args[0]);
  }
  // A matrix mixes rotation, position and scale, so even one written cell marks all three. The
  // origin bit is left as it is.
  n->writtenMask |= Bit(kParamRotation) | Bit(kParamPosition) | Bit(kParamScale);
}

// ---- colour multiplier and offset ([alpha, red, green, blue] to scripts; stored r, g, b, a)

int32_t StoredIndex(int32_t scriptIndex) { return scriptIndex == 0 ? 3 : scriptIndex - 1; }

// Reads the stored order through StoredIndex: script index 0 (alpha) is cell 3, and 1, 2, 3 (red,
// green, blue) are cells 0, 1, 2. Without an index the script gets a new array of four in its own
// order.
template <float (CSequenceEvalNode::*Field)[4]>
void GetColour(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n) return;
  const float* c = n->*Field;
  const int32_t i = seqprop::GetterIndex(argc, args);
  if (i == kNoIndex) {
    vm::Array_MakeEmpty(&result);
    for (int32_t k = 3; k >= 0; --k) {
      RValue cell;
      RValue_SetReal(&cell, c[StoredIndex(k)]);
      vm::Array_SetElement(&result, &cell, nullptr, k);
    }
    return;
  }
  if (seqprop::VectorIndexOk(i, 4, false)) seqprop::ReturnReal(result, c[StoredIndex(i)]);
}

template <float (CSequenceEvalNode::*Field)[4], int32_t Param>
void SetColour(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n || argc < 1) return;
  float* c = n->*Field;
  const int32_t i = seqprop::SetterIndex(argc, args);
  if (i != kNoIndex) {
    const int32_t k = seqprop::ToInt32(args[1]);
    if (seqprop::VectorIndexOk(k, 4, true)) c[StoredIndex(k)] = ToFloat(args[0]);
    return;
  }
  const RValue* v = args[0];
  if (RValue_GetKind(v) == VALUE_ARRAY) {
    const RefArray* a = v->arr;
    if (!a || !a->items || a->length != 4) {
      vm::RuntimeError(Param == kParamBlendAdd ? "Invalid array passed to colorAdd property"
                                               : "Invalid array passed to colorMultiply property");
      return;
    }
    // Converted in full first, then stored, so an error part way does not leave a colour mixed
    // from old and new components.
    float in[4];
    for (int k = 0; k < 4; ++k) in[k] = ToFloat(&a->items[k]);
    for (int k = 0; k < 4; ++k) c[StoredIndex(k)] = in[k];
  } else {
    // A plain number is packed with alpha in the top byte, then red, green and blue. 0x40FF8000
    // gives alpha 64/255 = 0.251, red 1, green 128/255 = 0.502 and blue 0. The packed values of
    // colour tracks have red in the lowest byte instead; see SplitPacked.
    const uint32_t w = uint32_t(seqprop::ToInt32(v));
    c[3] = float(w >> 24 & 255) / 255.0f;
    c[0] = float(w >> 16 & 255) / 255.0f;
    c[1] = float(w >> 8 & 255) / 255.0f;
    c[2] = float(w & 255) / 255.0f;
  }
  n->writtenMask |= Bit(Param);
}

// ---- type data

template <int32_t CSequenceEvalNode::*Field, int32_t Type>
void GetTyped(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  // -1 answers for a track of another type, and it is also the default of these fields, so a
  // script cannot tell the two cases apart.
  if (n && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args)))
    seqprop::ReturnReal(result, n->TrackType() == Type ? n->*Field : -1);
}

void GetInstanceId(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  // The result is an instance reference, not a number. A node of another track type yields id -4,
  // while an instance track without an instance yields the field's default, -1.
  const int32_t id = n->TrackType() == kTrackInstance ? n->instanceID : -4;
  // The payload, flags and kind are written by hand below, so whatever the result held must be
  // released first.
  RValue_Free(&result);
  // The reference kind fills the upper 32 bits and the id the lower ones. The id passes through
  // uint32_t so that a negative one is not sign-extended over the kind: -4 becomes 0xFFFFFFFC in
  // the lower half only.
  result.v64 = int64_t((uint64_t(uint32_t(vm::kRefInstance)) << 32) | uint32_t(id));
  result.flags = 0;
  result.kind = VALUE_REF;
}

// The track-type test matches the one in Mark: the sequence pointer is only marked for sequence
// tracks, so for the others it is not handed to scripts either. Keep the two tests in step.
void GetNestedSequence(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (n && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args)))
    seqprop::ReturnObject(result, n->TrackType() == kTrackSequence ? n->sequence : nullptr);
}

// On a track that is not text these read as -1, whereas the text effect getters below read as 0.
template <float CSequenceEvalNode::*Field>
void GetTextLayout(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (n && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args)))
    seqprop::ReturnReal(result, n->TrackType() == kTrackText ? double(n->*Field) : -1.0);
}

// On a track that is not text the write is dropped silently: no error, no stored value and no mask
// bit.
template <float CSequenceEvalNode::*Field, int32_t Param>
void SetTextLayout(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  if (n->TrackType() != kTrackText) return;
  n->*Field = ToFloat(args[0]);
  n->writtenMask |= Bit(Param);
}

// ---- text effects

TextEffects* TextOf(CSequenceEvalNode* n, bool create) {
  // Getters pass create = false, so reading never allocates. For them null covers both a track
  // that is not text and a node without effects, and both read as 0.
  if (!n || n->TrackType() != kTrackText) return nullptr;
  return create ? n->EnsureTextEffects() : n->textEffects;
}

template <float TextEffects::*Field>
void GetTextValue(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  const TextEffects* e = TextOf(n, false);
  seqprop::ReturnReal(result, e ? double(e->*Field) : 0.0);
}

// The mask bit is set only when the value was stored, so a write to a node of another track type
// leaves no trace.
template <float TextEffects::*Field, int32_t Param>
void SetTextValue(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  if (TextEffects* e = TextOf(n, true)) {
    e->*Field = ToFloat(args[0]);
    n->writtenMask |= Bit(Param);
  }
}

template <uint8_t TextEffects::*Field>
void GetTextSwitch(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  const TextEffects* e = TextOf(n, false);
  seqprop::ReturnReal(result, e && e->*Field ? 1 : 0);
}

// The switches have no parameter id: nothing is marked in writtenMask, and
// Track_ApplyParameterTracks does not change them, so a switch keeps its value from one pass to
// the next.
template <uint8_t TextEffects::*Field>
void SetTextSwitch(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  if (TextEffects* e = TextOf(n, true)) e->*Field = seqprop::ToBool(args[0]) ? 1 : 0;
}

uint8_t ColourByte(float v) { return uint8_t(uint32_t(int64_t(v * 255.0f)) & 255u); }

// Alpha is a float of its own and reads back as written, but the colours are bytes: red written as
// 0.5 is stored as 127 and reads back as 127/255, about 0.498.
template <uint32_t TextEffects::*Colour, float TextEffects::*Alpha>
void GetTextColour(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n) return;
  const TextEffects* e = TextOf(n, false);
  // In script order: alpha, red, green, blue. It stays all zero when there are no effects, so an
  // unindexed read still gives an array of four.
  float v[4] = {0, 0, 0, 0};
  if (e) {
    const uint32_t c = e->*Colour;
    v[0] = e->*Alpha;
    v[1] = float(c & 255) / 255.0f;
    v[2] = float(c >> 8 & 255) / 255.0f;
    v[3] = float(c >> 16 & 255) / 255.0f;
  }
  const int32_t i = seqprop::GetterIndex(argc, args);
  if (i == kNoIndex) {
    vm::Array_MakeEmpty(&result);
    for (int32_t k = 3; k >= 0; --k) {
      RValue cell;
      RValue_SetReal(&cell, v[k]);
      vm::Array_SetElement(&result, &cell, nullptr, k);
    }
    return;
  }
  // Without effects an indexed read gives 0 whatever the index, before any range check.
  if (!e) {
    seqprop::ReturnReal(result, 0);
    return;
  }
  if (seqprop::VectorIndexOk(i, 4, false)) seqprop::ReturnReal(result, v[i]);
}

// Accepts one indexed component, an array of four or a packed number. Each form that succeeds ends
// at the mask bit below; the rejected ones return before it.
template <uint32_t TextEffects::*Colour, float TextEffects::*Alpha, int32_t Param>
void SetTextColour(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n || argc < 1 || n->TrackType() != kTrackText) return;
  TextEffects* e = n->EnsureTextEffects();
  if (!e) return;
  const int32_t i = seqprop::SetterIndex(argc, args);
  const RValue* v = args[0];
  if (i != kNoIndex) {
    const int32_t k = seqprop::ToInt32(args[1]);
    if (!seqprop::VectorIndexOk(k, 4, true)) return;
    const float f = ToFloat(v);
    if (k == 0) {
      e->*Alpha = f;
    } else {
      // Components 1, 2 and 3 sit at bits 0, 8 and 16. Only the chosen byte is cleared and
      // replaced: green set to 0.5 in 0xFFFFFFFF gives 0xFFFF7FFF.
      const uint32_t shift = uint32_t(k - 1) * 8;
      e->*Colour = (e->*Colour & ~(255u << shift)) | (uint32_t(ColourByte(f)) << shift);
    }
  } else if (RValue_GetKind(v) == VALUE_ARRAY) {
    const RefArray* a = v->arr;
    if (!a || !a->items || a->length != 4) {
      vm::RuntimeError("Invalid array passed to text colour property");
      return;
    }
    float in[4];
    for (int k = 0; k < 4; ++k) in[k] = ToFloat(&a->items[k]);
    e->*Alpha = in[0];
    e->*Colour = uint32_t(ColourByte(in[1])) | uint32_t(ColourByte(in[2])) << 8 | uint32_t(ColourByte(in[3])) << 16;
  } else {
    // The script's number has red above blue and the stored colour has red lowest, so the two
    // bytes swap: 0x40112233 gives alpha 64/255 and colour 0x00332211. The alpha goes into its own
    // field, not into the colour's top byte.
    const uint32_t c = uint32_t(seqprop::ToInt32(v));
    e->*Alpha = float(c >> 24) / 255.0f;
    e->*Colour = (c >> 16 & 255) | (c >> 8 & 255) << 8 | (c & 255) << 16;
  }
  n->writtenMask |= Bit(Param);
}

// ---- links

void GetTrack(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (n && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnObject(result, n->track);
}

void GetParent(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (n && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnObject(result, n->parent);
}

void GetChildren(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceEvalNode* n = AsNode(self);
  if (!n) return;
  std::vector<CScriptObject*> list;
  // The children are gathered along the sibling links, so the list has their link order; a node
  // without children gives an empty list.
  for (CSequenceEvalNode* c = n->firstChild; c; c = c->next) list.push_back(c);
  seqprop::GetList(result, list.data(), int32_t(list.size()), seqprop::GetterIndex(argc, args));
}

using N = CSequenceEvalNode;
using T = TextEffects;

// Entries without a setter can only be read. Fields that form one parameter share its id, so
// writing posx alone marks the whole position as written. Both spellings of colour use the same
// functions and so the same storage.
constexpr vm::NativeProperty kNodeProperties[] = {
    {"posx", &GetNumber<&N::posx>, &SetNumber<&N::posx, kParamPosition, After::Matrix>},
    {"posy", &GetNumber<&N::posy>, &SetNumber<&N::posy, kParamPosition, After::Matrix>},
    {"rotation", &GetNumber<&N::rotation>, &SetNumber<&N::rotation, kParamRotation, After::Matrix>},
    {"scalex", &GetNumber<&N::scalex>, &SetNumber<&N::scalex, kParamScale, After::Matrix>},
    {"scaley", &GetNumber<&N::scaley>, &SetNumber<&N::scaley, kParamScale, After::Matrix>},
    {"xorigin", &GetNumber<&N::xorigin>, &SetNumber<&N::xorigin, kParamOrigin, After::XOrigin>},
    {"yorigin", &GetNumber<&N::yorigin>, &SetNumber<&N::yorigin, kParamOrigin, After::YOrigin>},
    {"gain", &GetNumber<&N::gain>, &SetNumber<&N::gain, kParamGain, After::None>},
    {"pitch", &GetNumber<&N::pitch>, &SetNumber<&N::pitch, kParamPitch, After::None>},
    {"falloffRef", &GetNumber<&N::falloffRef>, &SetNumber<&N::falloffRef, kParamFalloff, After::None>},
    {"falloffMax", &GetNumber<&N::falloffMax>, &SetNumber<&N::falloffMax, kParamFalloff, After::None>},
    {"falloffFactor", &GetNumber<&N::falloffFactor>, &SetNumber<&N::falloffFactor, kParamFalloff, After::None>},
    {"imageindex", &GetNumber<&N::imageindex>, &SetNumber<&N::imageindex, kParamImageIndex, After::ImageIndex>},
    {"imagespeed", &GetNumber<&N::imagespeed>, &SetNumber<&N::imagespeed, kParamImageSpeed, After::ImageSpeed>},
    {"matrix", &GetMatrix, &SetMatrix},
    {"colormultiply", &GetColour<&N::colorMultiply>, &SetColour<&N::colorMultiply, kParamBlendMultiply>},
    {"colourmultiply", &GetColour<&N::colorMultiply>, &SetColour<&N::colorMultiply, kParamBlendMultiply>},
    {"coloradd", &GetColour<&N::colorAdd>, &SetColour<&N::colorAdd, kParamBlendAdd>},
    {"colouradd", &GetColour<&N::colorAdd>, &SetColour<&N::colorAdd, kParamBlendAdd>},
    {"spriteIndex", &GetTyped<&N::spriteIndex, kTrackGraphic>, nullptr},
    {"emitterIndex", &GetTyped<&N::emitterIndex, kTrackAudio>, nullptr},
    {"soundIndex", &GetTyped<&N::soundIndex, kTrackAudio>, nullptr},
    {"instanceID", &GetInstanceId, nullptr},
    {"particleSystemID", &GetTyped<&N::particleSystemID, kTrackParticle>, nullptr},
    {"sequenceID", &GetTyped<&N::sequenceID, kTrackSequence>, nullptr},
    {"sequence", &GetNestedSequence, nullptr},
    {"frameSizeX", &GetTextLayout<&N::frameSizeX>, &SetTextLayout<&N::frameSizeX, kParamFrameSize>},
    {"frameSizeY", &GetTextLayout<&N::frameSizeY>, &SetTextLayout<&N::frameSizeY, kParamFrameSize>},
    {"characterSpacing", &GetTextLayout<&N::characterSpacing>,
     &SetTextLayout<&N::characterSpacing, kParamCharacterSpacing>},
    {"lineSpacing", &GetTextLayout<&N::lineSpacing>, &SetTextLayout<&N::lineSpacing, kParamLineSpacing>},
    {"paragraphSpacing", &GetTextLayout<&N::paragraphSpacing>,
     &SetTextLayout<&N::paragraphSpacing, kParamParagraphSpacing>},
    {"thickness", &GetTextValue<&T::thickness>, &SetTextValue<&T::thickness, kParamTextThickness>},
    {"coreColor", &GetTextColour<&T::coreColour, &T::coreAlpha>,
     &SetTextColour<&T::coreColour, &T::coreAlpha, kParamTextCoreColour>},
    {"coreColour", &GetTextColour<&T::coreColour, &T::coreAlpha>,
     &SetTextColour<&T::coreColour, &T::coreAlpha, kParamTextCoreColour>},
    {"glowStart", &GetTextValue<&T::glowStart>, &SetTextValue<&T::glowStart, kParamTextGlowStart>},
    {"glowEnd", &GetTextValue<&T::glowEnd>, &SetTextValue<&T::glowEnd, kParamTextGlowEnd>},
    {"glowColor", &GetTextColour<&T::glowColour, &T::glowAlpha>,
     &SetTextColour<&T::glowColour, &T::glowAlpha, kParamTextGlowColour>},
    {"glowColour", &GetTextColour<&T::glowColour, &T::glowAlpha>,
     &SetTextColour<&T::glowColour, &T::glowAlpha, kParamTextGlowColour>},
    {"outlineDist", &GetTextValue<&T::outlineDist>, &SetTextValue<&T::outlineDist, kParamTextOutlineDist>},
    {"outlineColor", &GetTextColour<&T::outlineColour, &T::outlineAlpha>,
     &SetTextColour<&T::outlineColour, &T::outlineAlpha, kParamTextOutlineColour>},
    {"outlineColour", &GetTextColour<&T::outlineColour, &T::outlineAlpha>,
     &SetTextColour<&T::outlineColour, &T::outlineAlpha, kParamTextOutlineColour>},
    {"shadowSoftness", &GetTextValue<&T::shadowSoftness>,
     &SetTextValue<&T::shadowSoftness, kParamTextShadowSoftness>},
    {"shadowOffsetX", &GetTextValue<&T::shadowOffsetX>, &SetTextValue<&T::shadowOffsetX, kParamTextShadowOffset>},
    {"shadowOffsetY", &GetTextValue<&T::shadowOffsetY>, &SetTextValue<&T::shadowOffsetY, kParamTextShadowOffset>},
    {"shadowColor", &GetTextColour<&T::shadowColour, &T::shadowAlpha>,
     &SetTextColour<&T::shadowColour, &T::shadowAlpha, kParamTextShadowColour>},
    {"shadowColour", &GetTextColour<&T::shadowColour, &T::shadowAlpha>,
     &SetTextColour<&T::shadowColour, &T::shadowAlpha, kParamTextShadowColour>},
    {"effectsEnabled", &GetTextSwitch<&T::effectsEnabled>, &SetTextSwitch<&T::effectsEnabled>},
    {"glowEnabled", &GetTextSwitch<&T::glowEnabled>, &SetTextSwitch<&T::glowEnabled>},
    {"outlineEnabled", &GetTextSwitch<&T::outlineEnabled>, &SetTextSwitch<&T::outlineEnabled>},
    {"dropShadowEnabled", &GetTextSwitch<&T::dropShadowEnabled>, &SetTextSwitch<&T::dropShadowEnabled>},
    {"track", &GetTrack, nullptr},
    {"parent", &GetParent, nullptr},
    {"activeTracks", &GetChildren, nullptr},
};
// Catches an entry lost or doubled by accident; whoever adds or removes a property has to change
// the number too.
static_assert(std::size(kNodeProperties) == 53);

}  // namespace

// ---- nodes

RUNNER_SEQUENCE_POOLED_OBJECT_DEFINE(CSequenceEvalNode)

CSequenceEvalNode::CSequenceEvalNode(CSequenceEvalNode* parentNode) : parent(parentNode) {
  objectKind = OBJECT_KIND_SEQUENCE_EVAL_NODE;
  InitPrototype(this);
  // The track is not linked yet at this point, so its type is unknown and each node gets its
  // effects, whether it turns out to be a text node or not.
  textEffects = new TextEffects;
}

// Only the effects are deleted here. The track, the sequence and the neighbouring nodes belong to
// the collector, and the owned-object cache frees its own list.
CSequenceEvalNode::~CSequenceEvalNode() {
  delete textEffects;
}

void CSequenceEvalNode::InitPrototype(CSequenceEvalNode* node) {
  seqprop::BindPrototype(node, g_NodePrototype, "SequenceEvalNode", "SequenceEvalNodePrototype", kNodeProperties);
}

// A 0 from the base class ends the marking here. Otherwise the links are followed down through
// firstChild, along through next and up through parent, so a script that holds one node keeps the
// nodes around it alive as well.
int CSequenceEvalNode::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  if (track) {
    GC_RememberObject(track, false);
    if (track->type == kTrackSequence && sequence) GC_RememberObject(sequence, false);
  }
  if (next) GC_RememberObject(next, false);
  if (parent) GC_RememberObject(parent, false);
  if (firstChild) GC_RememberObject(firstChild, false);
  return 1;
}

// Does not return null, and the node keeps ownership. Repeated calls return the same object, so a
// caller may take the addresses of two fields through two calls.
TextEffects* CSequenceEvalNode::EnsureTextEffects() {
  if (!textEffects) textEffects = new TextEffects;
  return textEffects;
}

namespace {

// T(-origin) · S(scale) · R(rotation) · T(position), written out: the product is affine. Written
// straight into its place: a matrix built aside and copied makes the copy wait on the stores.
void WriteLocalMatrix(Matrix* out, float posx, float posy, float scalex, float scaley, float rotation, float xorigin,
                      float yorigin) {
  // Degrees to radians. With scale 1 and a rotation of 90, m1 is -1 and m4 is 1, so the point (1,
  // 0) goes to (0, -1), which is up where y grows downwards.
  const float r = rotation * 0.017453292f;
  const float c = cosf(r), s = sinf(r);
  float* m = out->m;
  const float m0 = scalex * c, m1 = -scalex * s, m4 = scaley * s, m5 = scaley * c;
  const float ox = -xorigin, oy = -yorigin;
  m[0] = m0, m[1] = m1, m[2] = 0, m[3] = 0;
  m[4] = m4, m[5] = m5, m[6] = 0, m[7] = 0;
  m[8] = 0, m[9] = 0, m[10] = 1, m[11] = 0;
  // The negated origin goes through scale and rotation before the position is added, so the origin
  // point lands exactly on the position. With origin (8, 0), scale 2, no rotation and position
  // (100, 50), m12 is -16 + 100 = 84, and the point (8, 0) maps to 16 + 84 = 100.
  m[12] = ox * m0 + oy * m4 + posx;
  m[13] = ox * m1 + oy * m5 + posy;
  m[14] = 0, m[15] = 1;
}

}  // namespace

// Nothing calls this when a field is changed directly; code that does so must call it before the
// matrix is used again.
void CSequenceEvalNode::RebuildMatrix() {
  // The identity times the local transform is the local transform.
  WriteLocalMatrix(&matrix, posx, posy, scalex, scaley, rotation, xorigin, yorigin);
}

void Sequence_BuildLocalMatrix(Matrix* out, float posx, float posy, float scalex, float scaley, float rotation,
                               float xorigin, float yorigin) {
  // The matrix passed in is both an operand and the destination, so the local transform and the
  // product each have storage of their own. Points go through the local transform first and then
  // through what was there before.
  Matrix local;
  WriteLocalMatrix(&local, posx, posy, scalex, scaley, rotation, xorigin, yorigin);
  Matrix result;
  Matrix_Multiply(&result, local, *out);
  *out = result;
}

// ---- parameter tracks

namespace {

// Says whether a sub-track of this type may drive the parameter, which keeps, for instance, a real
// track's number from being read as the bits of a packed colour in a text effect.
bool FitsParameter(int32_t type, int32_t p) {
  switch (p) {
    case kParamRotation:
    case kParamBlendAdd:
    case kParamBlendMultiply:
    case kParamPosition:
    case kParamScale:
    case kParamOrigin:
      return true;
    case kParamTextCoreColour:
    case kParamTextGlowColour:
    case kParamTextOutlineColour:
    case kParamTextShadowColour:
      return type == kTrackColour;
    default:
      // Ids without a meaning here, such as 11, also count as real parameters and pass for a real
      // track; WriteParameter then leaves them alone in its default case.
      if (p >= kParamAudioBus && p <= kParamAudioEffectLast) return type == kTrackAudioEffect;
      return type == kTrackReal;
  }
}

// Channels 0.. of a sub-track read into fields, each left alone when its evaluation yields
// nothing; one link walk and one set of guards for them all.
template <size_t N>
[[gnu::always_inline]] inline void ReadAll(CSequenceTrack* s, float* const (&fields)[N], float time, float length) {
  float v[N];
  // The buffer starts from the fields' present values, and only channels whose bit comes back set
  // are stored, so a channel without a value leaves its field as it was.
  for (size_t c = 0; c < N; ++c) v[c] = *fields[c];
  const uint32_t got = Track_ReadLinkedChannels(s, int32_t(N), v, time, length);
  for (size_t c = 0; c < N; ++c)
    if (got & (1u << c)) *fields[c] = v[c];
}

[[gnu::always_inline]] inline void Read(CSequenceTrack* s, float* field, float time, float length) {
  float* const fields[1] = {field};
  ReadAll(s, fields, time, length);
}

// The evaluation works on floats, so a packed colour travels as the bit pattern of one. It must
// only be copied, never computed with or converted: 0xFFFFFFFF is not a number as a float, and a
// numeric conversion would round the low bits away. Without a value the start colour is returned.
uint32_t ReadPacked(CSequenceTrack* s, uint32_t start, float time, float length) {
  float v;
  std::memcpy(&v, &start, sizeof v);
  if (!Track_EvaluateLinked(s, 0, &v, time, length)) return start;
  uint32_t w;
  std::memcpy(&w, &v, sizeof w);
  return w;
}

// Red is in the lowest byte and alpha in the highest: 0x800000FF gives red 1, green 0, blue 0 and
// alpha 128/255 = 0.502.
void SplitPacked(uint32_t w, float* rgba) {
  rgba[0] = float(w & 255) / 255.0f;
  rgba[1] = float(w >> 8 & 255) / 255.0f;
  rgba[2] = float(w >> 16 & 255) / 255.0f;
  rgba[3] = float(w >> 24 & 255) / 255.0f;
}

void ReadTextColour(CSequenceTrack* s, CSequenceEvalNode* n, uint32_t TextEffects::*colour,
                    float TextEffects::*alpha, float time, float length) {
  // One track value carries both parts: the whole word becomes the colour, and its top byte also
  // sets the separate alpha, 0x80 giving 0.502.
  TextEffects* e = n->EnsureTextEffects();
  const uint32_t w = ReadPacked(s, e->*colour, time, length);
  e->*colour = w;
  e->*alpha = float(w >> 24) / 255.0f;
}

void ApplyBus(CSequenceTrack* owner, CSequenceTrack* s, float time, float length) {
  // The bus belongs to the audio track, not to the node, so these values are written to the
  // track's bus and the node has no field for them.
  if (owner->type != kTrackAudio) return;
  auto* audio = static_cast<CSequenceAudioTrack*>(owner);
  audio->EnsureBus();
  CAudioBus* bus = audio->bus;
  if (!bus) return;
  // Both values are taken before the first is set, so the second does not depend on what setting
  // the first may do. A channel without a value sets its parameter to what it already was.
  const double values[2] = {bus->params[0], bus->params[1]};
  for (int32_t i = 0; i < 2; ++i) {
    float v = float(values[i]);
    Track_EvaluateLinked(s, i, &v, time, length);
    Audio_BusSetParameter(bus, i, v);
  }
}

void ApplyEffect(CSequenceTrack* s, float time, float length) {
  auto* t = static_cast<CSequenceAudioEffectTrack*>(s);
  // The effect is made on first use and kept by the sub-track; if it still does not exist, the
  // pass goes on without it.
  if (!t->effect) t->CreateAudioEffect();
  CAudioEffectStruct* effect = t->effect;
  if (!effect) return;
  // A copy, so the loop's length and start values hold even if SetParam alters the list. Channel i
  // drives parameter i.
  const std::vector<double> values = effect->params;
  for (size_t i = 0; i < values.size(); ++i) {
    float v = float(values[i]);
    Track_EvaluateLinked(s, int32_t(i), &v, time, length);
    effect->SetParam(int32_t(i), v);
  }
}

void WriteParameter(CSequenceTrack* owner, CSequenceTrack* s, CSequenceEvalNode* n, int32_t p, float time,
                    float length) {
  switch (p) {
    case kParamGain: Read(s, &n->gain, time, length); break;
    case kParamPitch: Read(s, &n->pitch, time, length); break;
    case kParamFalloff:
      ReadAll(s, {&n->falloffRef, &n->falloffMax, &n->falloffFactor}, time, length);
      break;
    case kParamRotation: Read(s, &n->rotation, time, length); break;
    // The two blends start from neutral values, not from the field: without a value the offset
    // becomes 0 and the multiplier 1, where the other fields keep what they had.
    case kParamBlendAdd: SplitPacked(ReadPacked(s, 0, time, length), n->colorAdd); break;
    case kParamBlendMultiply: SplitPacked(ReadPacked(s, 0xFFFFFFFFu, time, length), n->colorMultiply); break;
    case kParamPosition:
      ReadAll(s, {&n->posx, &n->posy}, time, length);
      break;
    case kParamScale:
      ReadAll(s, {&n->scalex, &n->scaley}, time, length);
      break;
    case kParamOrigin:
      ReadAll(s, {&n->xorigin, &n->yorigin}, time, length);
      break;
    case kParamImageSpeed: {
      Read(s, &n->imagespeed, time, length);
      n->setFlags |= kNodeImageSpeedSet;
      // Cleared first, so that the sum of an earlier pass does not survive when no new one can be
      // made, as with an owner that is neither a graphic nor an instance track, or one without a
      // key at this time.
      n->imageSpeedIntegral = -1;
      if (owner->type != kTrackGraphic && owner->type != kTrackInstance) break;
      CSequenceKeyframeStore* store = owner->GetKeyframeStore();
      CSequenceKeyframe* key = store ? store->FindKeyframe(time, length) : nullptr;
      if (key && s->IsParameterTrack()) {
        float integral = -1;
        // The speed is integrated from the start of the owner's key under the head up to the head,
        // so the image position follows from the time alone and does not depend on which frames
        // were played.
        if (static_cast<CSequenceParameterTrack*>(s)->IntegrateChannel(&integral, key->frame, time))
          n->imageSpeedIntegral = integral;
      }
      break;
    }
    case kParamImageIndex:
      Read(s, &n->imageindex, time, length);
      n->setFlags |= kNodeImageIndexSet;
      break;
    case kParamFrameSize:
      ReadAll(s, {&n->frameSizeX, &n->frameSizeY}, time, length);
      break;
    case kParamCharacterSpacing: Read(s, &n->characterSpacing, time, length); break;
    case kParamLineSpacing: Read(s, &n->lineSpacing, time, length); break;
    case kParamParagraphSpacing: Read(s, &n->paragraphSpacing, time, length); break;
    case kParamTextThickness: Read(s, &n->EnsureTextEffects()->thickness, time, length); break;
    case kParamTextCoreColour:
      ReadTextColour(s, n, &TextEffects::coreColour, &TextEffects::coreAlpha, time, length);
      break;
    case kParamTextGlowStart: Read(s, &n->EnsureTextEffects()->glowStart, time, length); break;
    case kParamTextGlowEnd: Read(s, &n->EnsureTextEffects()->glowEnd, time, length); break;
    case kParamTextGlowColour:
      ReadTextColour(s, n, &TextEffects::glowColour, &TextEffects::glowAlpha, time, length);
      break;
    case kParamTextOutlineDist: Read(s, &n->EnsureTextEffects()->outlineDist, time, length); break;
    case kParamTextOutlineColour:
      ReadTextColour(s, n, &TextEffects::outlineColour, &TextEffects::outlineAlpha, time, length);
      break;
    case kParamTextShadowSoftness: Read(s, &n->EnsureTextEffects()->shadowSoftness, time, length); break;
    case kParamTextShadowOffset:
      ReadAll(s, {&n->EnsureTextEffects()->shadowOffsetX, &n->EnsureTextEffects()->shadowOffsetY}, time, length);
      break;
    case kParamTextShadowColour:
      ReadTextColour(s, n, &TextEffects::shadowColour, &TextEffects::shadowAlpha, time, length);
      break;
    default:
      break;
  }
}

// The parameters an unlinked real sub-track writes straight into node fields, as WriteParameter
// does; false for the others.
bool WriteFieldParameter(CSequenceTrack* s, CSequenceEvalNode* n, int32_t p, float time, float length) {
  // These cases must agree with FieldsOf. The caller ignores the result and marks the parameter as
  // written, so one added only to FieldsOf would count as written without being read.
  switch (p) {
    case kParamRotation: Read(s, &n->rotation, time, length); return true;
    case kParamPosition: ReadAll(s, {&n->posx, &n->posy}, time, length); return true;
    case kParamScale: ReadAll(s, {&n->scalex, &n->scaley}, time, length); return true;
    case kParamOrigin: ReadAll(s, {&n->xorigin, &n->yorigin}, time, length); return true;
    case kParamGain: Read(s, &n->gain, time, length); return true;
    case kParamPitch: Read(s, &n->pitch, time, length); return true;
    default: return false;
  }
}

// The fields of a node an unlinked real sub-track of a parameter writes (channel 0, channel 1 or
// null), as WriteFieldParameter writes them; false for the other parameters.
bool FieldsOf(CSequenceEvalNode* n, int32_t p, float** f0, float** f1) {
  // When it returns false the two pointers are not set, and the caller must not read them. A null
  // second pointer means a parameter of one channel.
  switch (p) {
    case kParamRotation: *f0 = &n->rotation, *f1 = nullptr; return true;
    case kParamPosition: *f0 = &n->posx, *f1 = &n->posy; return true;
    case kParamScale: *f0 = &n->scalex, *f1 = &n->scaley; return true;
    case kParamOrigin: *f0 = &n->xorigin, *f1 = &n->yorigin; return true;
    case kParamGain: *f0 = &n->gain, *f1 = nullptr; return true;
    case kParamPitch: *f0 = &n->pitch, *f1 = nullptr; return true;
    default: return false;
  }
}

// Track_ReadLinkedChannels's in-place case for one or two fields, all or nothing: true (fields
// written) only when every channel is read inside its remembered span, which is what the
// general read would give them; false leaves the fields alone.
[[gnu::always_inline]] inline bool ReadFieldsInSpan(CSequenceTrack* s, float* f0, float* f1, float time) {
  // The cast is valid because the caller only comes here with real tracks.
  auto* p = static_cast<CSequenceParameterTrack*>(s);
  const CSequenceKeyframeStore* store = p->keyframeStore;
  const TrackChannel* ch = p->channels.data();
  const size_t need = f1 ? 2 : 1;
  // The quick read needs keys to read from, a track refreshed since the stamp counter last moved,
  // and a channel for each field. Otherwise the remembered spans may be out of date and the
  // general read has to do the work.
  if (!(store && store->count != 0 && p->refreshStamp >= SequenceStampCounter() &&
        ch + need <= std::to_address(p->channels.end())))
    return false;
  // Both values are read into locals first: if the second channel misses its span, the first field
  // must not have changed, or the node would hold half a new position.
  float v0, v1 = 0;
  if (!TrackChannel_ReadInSpan(ch[0], p->interpolation, &v0, time)) return false;
  if (f1 && !TrackChannel_ReadInSpan(ch[1], p->interpolation, &v1, time)) return false;
  *f0 = v0;
  if (f1) *f1 = v1;
  return true;
}

}  // namespace

// Runs once over the sub-tracks in list order, writing values and working out which apply-once
// parameters are done. The node's matrix is not touched, so after new position, scale, rotation or
// origin values the caller has to rebuild it.
bool Track_ApplyParameterTracks(CSequenceTrack* track, CSequenceEvalNode* node, uint64_t inherited, float time,
                                float length) {
  if (!track || !node) return false;
  bool nodeTracks = false;
  // Only ids 0 to 31 can stay applied from one pass to the next, so an apply-once track with id 32
  // runs in each pass. The origin is left out as well because it is reset just below and would
  // otherwise stay 0 after the first pass.
  const uint64_t inherited32 = inherited & 0xFFFFFFFFull & ~Bit(kParamOrigin);
  uint64_t m = inherited32 & node->appliedMask;
  // Without an origin sub-track the origin is 0, and a value set by a script before this pass is
  // lost, together with the flags that recorded it.
  node->xorigin = node->yorigin = 0;
  node->setFlags = 0;
  node->appliedMask = m;
  // Nothing called below reads the node's mask: kept here and stored at the end.
  uint64_t written = 0;
  for (CSequenceTrack* s = track->subTracks.head; s; s = s->next) {
    const int32_t type = s->type;
    // The usual sub-track, an unlinked real one read every pass into plain fields: what the
    // general steps below do for it, without their tests.
    if (type == kTrackReal && !s->attributes && !s->appliesOnce) {
      float *f0, *f1;
      const int32_t p = s->subType;
      if (FieldsOf(node, p, &f0, &f1)) {
        // The general read runs only when the quick one declined, and the quick one has then
        // changed nothing, so the field is never left half written.
        if (!ReadFieldsInSpan(s, f0, f1, time)) WriteFieldParameter(s, node, p, time, length);
        // A parameter that is read each pass does not count as applied, and the written bit below
        // stops a later apply-once track for the same parameter from overwriting this value.
        m &= ~Bit(p);
        written |= Bit(p);
        continue;
      }
    }
    if (type != kTrackReal && type != kTrackColour && type != kTrackBool && type != kTrackString &&
        type != kTrackAudioEffect) {
      // These sub-tracks are left to the caller, which learns from the return value that there is
      // at least one.
      nodeTracks = true;
      continue;
    }
    if (s->attributes && !s->IsEnabled()) continue;  // no attributes: enabled, without the look-up
    const int32_t p = s->subType;
    // Keeps the shift in Bit within 64 bits and drops ids beyond the known parameters.
    if (p < 0 || p > kParamAudioEffectLast) continue;
    const uint64_t b = Bit(p);
    if (s->appliesOnce) {
      // For an apply-once position (id 14), the first pass writes the value and sets bit 14. Later
      // passes find the bit and skip the track, so a value a script has put there since stays. The
      // bit is gone again when the parent's masks do not pass it on.
      if (m & b) continue;
      // The order of these two tests matters: when an earlier track of this pass wrote the
      // parameter, this one is skipped without being marked as applied, so it is considered again
      // next time.
      if (!(written & b)) m |= b;
      if (written & b) continue;  // an earlier track of this pass wrote it
    } else {
      m &= ~b;
    }
    if (!FitsParameter(type, p)) continue;
    // Bus and effect values go to audio objects and not into the node, so these two branches set
    // no written bit.
    if (p == kParamAudioBus) {
      ApplyBus(track, s, time, length);
      continue;
    }
    if (p >= kParamAudioEffectFirst) {
      ApplyEffect(s, time, length);
      continue;
    }
    WriteParameter(track, s, node, p, time, length);
    written |= b;
  }
  node->writtenMask = written;
  // A parameter applied in this pass is remembered only if the inherited bits allow it; otherwise
  // its apply-once track runs again in the next pass.
  node->appliedMask = inherited32 & m;
  return nodeTracks;
}

// ---- the head

void Sequence_WrapHeadPosition(const CSequence* q, float* head, float* direction, uint8_t* finished,
                               uint8_t* endReached) {
  if (!q || !head || !direction) return;
  uint8_t ignoredFinished = 0, ignoredEnd = 0;
  // Missing outputs are pointed at locals, so the cases below can write to them without testing.
  if (!finished) finished = &ignoredFinished;
  if (!endReached) endReached = &ignoredEnd;
  *finished = 0;
  float h = *head;
  const float L = q->length;
  if (std::isnan(h)) return;
  switch (q->loopmode) {
    case 0:
      // A head exactly at 0 goes on, because that is the finish when playing backwards; playing
      // forwards it is just stored as 0 again.
      if (h > 0 && h < L) return;
      if (h > 0) {
        h = L;
        // Only the end in the direction of play finishes. With length 60, a head of 61.5 becomes
        // 60 either way, but finished is set only when the direction is positive.
        if (*direction > 0) *finished = *endReached = 1;
      } else {
        h = 0;
        if (*direction < 0) *finished = *endReached = 1;
      }
      break;
    case 1:
      // The range excludes the length itself: with length 60, a head of exactly 60 wraps to 0.
      if (h >= 0 && h < L) return;
      *endReached = 1;
      if (!std::isfinite(h)) h = 0;  // no place to wrap an infinite head to: the start
      else if (L > 0) h = fmodf(fmodf(h, L) + L, L);
      if (L > 0 && !(h < L)) h = 0;  // rounding at the top of the range
      break;
    case 2: {
      if (h >= 0 && h < L) return;
      // Length 0 or less has no ends to bounce between: nothing changes.
      if (!(L > 0)) return;
      if (!std::isfinite(h)) h = 0;
      if (h < 0) h = -h;
      // Counts the whole lengths covered, before the wrap below throws that away: an even count is
      // a forward leg, an odd one a backward leg. With length 60, 70 gives 1, wraps to 10 and
      // reflects to 50 with direction -1; 130 gives 2 and becomes 10 with direction 1; -5 is first
      // mirrored to 5 and goes forwards.
      const double q2 = std::trunc(double(h) / double(L));
      if (!(h >= 0 && h < L)) h = fmodf(fmodf(h, L) + L, L);
      if (!(h < L)) h = 0;
      if (std::fmod(q2, 2.0) != 0) {
        // A head exactly at the length wraps to 0 and is reflected back to the length, so here,
        // unlike in the loop mode, the result can equal the length.
        h = L - h;
        *direction = -1;
      } else {
        *direction = 1;
      }
      *endReached = 1;
      break;
    }
    // An unknown mode leaves head and direction alone; finished has already been cleared.
    default:
      return;
  }
  *head = h;
}

// ---- the evaluation stack

namespace {
std::vector<const void*>& Stack() { return seqeval_detail::g_Stack; }
}  // namespace

// constinit makes the empty vector ready before any code runs, so the stack can be used during
// static initialization too.
constinit std::vector<const void*> seqeval_detail::g_Stack;

// Each push needs its pop, also when a script error unwinds the calls; SequenceEvalScope sees to
// that.
void SequenceEvalStack_Push(const void* object) { EvalStack_Push(object); }
void SequenceEvalStack_Pop() { EvalStack_Pop(); }
int32_t SequenceEvalStack_Count() { return EvalStack_Count(); }
// The pointer leads into the stack's own storage, which a later push may move, so it should not be
// kept across one.
const void* const* SequenceEvalStack_Items() { return EvalStack_Items(); }

// Compares addresses only, so the objects are not read; the cost grows with the depth of the
// stack.
bool SequenceEvalStack_Contains(const void* object) {
  for (const void* p : Stack())
    if (p == object) return true;
  return false;
}
SequenceEvalPath SequenceEvalStack_Copy() {
  SequenceEvalPath p;
  // The path gets its own copy of the list, so later pushes and pops do not change it. The
  // pointers in it do not keep their objects alive.
  p.items = Stack();
  return p;
}
void SequenceEvalStack_CopyInto(SequenceEvalPath* path) {
  // assign replaces the old items but keeps the capacity, so a path used again in each frame stops
  // allocating once it has been long enough. A null path is ignored.
  if (path) path->items.assign(Stack().begin(), Stack().end());
}
