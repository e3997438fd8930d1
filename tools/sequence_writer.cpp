/*
 * Serialises the spec structs into ACRV and SEQN chunks through a DataFileWriter. Both chunk
 * writers first emit an offset list, then bind each entry's label just before its record, so
 * labels and entries share one index. A sequence record writes its message keys, tracks, functions
 * and moment keys in that order, and tracks recurse into their sub-tracks. Curve records are
 * shared by the ACRV table, track resources and track keys. Counts precede their items, so
 * changing the order of writes changes the format.
 */
#include "sequence_writer.h"

#include <cstring>

namespace tools {

namespace {

// Absent text becomes a null reference, while an empty but present string still goes through
// StringRef.
void Text(DataFileWriter& w, const std::optional<std::string>& text) {
  if (text) w.StringRef(*text);
  else w.Null();
}

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The kind names with a keyframe section, and those of them with an interpolation word.
bool HasSection(const std::string& base) {
  static const char* const kKinds[] = {"RealTrack",     "GraphicTrack", "InstanceTrack",    "ParticleTrack",
                                       "ColourTrack",   "SpriteFramesTrack", "SequenceTrack", "AudioTrack",
                                       "TextTrack",     "StringTrack",  "BoolTrack",        "AudioEffectTrack"};
  for (const char* k : kKinds)
    if (base == k) return true;
  return false;
}
bool HasInterpolation(const std::string& base) {
  return base == "RealTrack" || base == "ColourTrack" || base == "AudioEffectTrack";
}

// `moment` selects the channel layout: messages write a count and that many texts, moments a count
// word and at most one text.
void WriteEventKeys(DataFileWriter& w, const std::vector<EventKeySpec>& keys, bool moment) {
  w.I32(int32_t(keys.size()));
  for (const EventKeySpec& k : keys) {
    w.F32(k.key);
    w.F32(k.length);
    w.U32(k.stretch);
    w.U32(0);
    w.I32(int32_t(k.channels.size()));
    for (const EventKeyChannelSpec& c : k.channels) {
      w.I32(c.channel);
      if (!moment) {
        w.I32(int32_t(c.texts.size()));
        for (const auto& t : c.texts) Text(w, t);
        continue;
      }
      // The override may disagree with the texts: 3 with one text writes 3 and that single text, 3
      // with none writes a null reference, and 0 writes no text at all.
      const int32_t count = c.count_override >= 0 ? c.count_override : int32_t(c.texts.size());
      w.I32(count);
      if (count > 0) Text(w, c.texts.empty() ? std::nullopt : c.texts[0]);
    }
  }
}

// The count and offsets of a chunk's entries; an empty entry writes 0.
template <class T>
std::vector<Label> EntryList(DataFileWriter& w, const std::vector<std::optional<T>>& entries) {
  // Empty entries are counted too, which keeps later indices stable: {A, none, B} writes 3, a
  // reference, 0, a reference. Their labels stay default-constructed, so callers must skip them
  // when binding.
  w.I32(int32_t(entries.size()));
  std::vector<Label> labels(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i]) {
      w.Null();
      continue;
    }
    labels[i] = w.NewLabel();
    w.Ref(labels[i]);
  }
  return labels;
}

}  // namespace

KeyChannelSpec IntChannel(int32_t channel, int32_t value) { return {channel, {uint32_t(value)}, {}, {}}; }
KeyChannelSpec RealChannel(int32_t channel, float value, int32_t curve_index) {
  // The middle word is 0 when the curve is named by index and 1 when a curve record follows the
  // words, as in EmbeddedRealChannel.
  return {channel, {Bits(value), 0, uint32_t(curve_index)}, {}, {}};
}
KeyChannelSpec EmbeddedRealChannel(int32_t channel, float value, const CurveSpec& curve) {
  return {channel, {Bits(value), 1, uint32_t(-1)}, {}, curve};
}
KeyChannelSpec ColourChannel(int32_t channel, uint32_t colour, int32_t curve_index) {
  return {channel, {colour, 0, uint32_t(curve_index)}, {}, {}};
}
KeyChannelSpec AudioChannel(int32_t channel, int32_t sound, int32_t emitter, int32_t mode) {
  return {channel, {uint32_t(sound), uint32_t(emitter), uint32_t(mode)}, {}, {}};
}
// The 0 holds the text's place. WriteTrackRecord emits the text while walking `words`, so an empty
// list would drop it.
KeyChannelSpec StringChannel(int32_t channel, const std::string& text) { return {channel, {0}, text, {}}; }
KeyChannelSpec TextChannel(int32_t channel, const std::string& text, uint32_t wrap, uint32_t alignment,
                           int32_t font) {
  return {channel, {0, wrap, alignment, uint32_t(font)}, text, {}};
}

void WriteCurveRecord(DataFileWriter& w, const CurveSpec& curve) {
  w.U32(0);
  w.I32(int32_t(curve.channels.size()));
  for (const CurveChannelSpec& c : curve.channels) {
    Text(w, c.name);
    w.I32(c.type);
    w.I32(c.iterations);
    w.I32(int32_t(c.points.size()));
    for (const CurvePointSpec& p : c.points)
      for (float f : {p.posx, p.value, p.in_x, p.in_y, p.out_x, p.out_y}) w.F32(f);
  }
}

void WriteAcrvChunk(DataFileWriter& w, const std::vector<std::optional<CurveSpec>>& curves) {
  w.BeginChunk("ACRV");
  w.U32(1);
  std::vector<Label> labels = EntryList(w, curves);
  for (size_t i = 0; i < curves.size(); ++i) {
    if (!curves[i]) continue;
    w.Bind(labels[i]);
    // The name belongs to the table entry, so it is written here; WriteCurveRecord leaves it out.
    Text(w, curves[i]->name);
    WriteCurveRecord(w, *curves[i]);
  }
  w.EndChunk();
}

void WriteTrackRecord(DataFileWriter& w, const TrackSpec& t) {
  Text(w, t.kind);
  Text(w, t.name);
  w.I32(t.sub_type);
  w.U32(t.traits);
  w.U32(t.applies_once);
  // All three counts come before the first attribute, resource or sub-track body.
  w.I32(int32_t(t.attributes.size()));
  w.I32(int32_t(t.resources.size()));
  w.I32(int32_t(t.sub_tracks.size()));
  for (const auto& [kind, id] : t.attributes) {
    w.I32(kind);
    if (kind == 0) w.I32(id);
  }
  for (const ResourceSpec& r : t.resources) {
    Text(w, r.type);
    // A curve resource without a curve still gets a record, made of a zero word and a zero channel
    // count, so the following data stays in place.
    if (r.type && *r.type == "LCAnimCurve") WriteCurveRecord(w, r.curve ? *r.curve : CurveSpec{});
  }
  for (const TrackSpec& s : t.sub_tracks) WriteTrackRecord(w, s);
  // Drops the two leading characters: "GMRealTrack" gives "RealTrack". The size test keeps substr
  // from throwing on shorter text, which then matches no kind and ends the record.
  const std::string base = t.kind && t.kind->size() >= 2 ? t.kind->substr(2) : std::string();
  if (!t.section || !HasSection(base)) return;
  // Padding depends on the current position, so it must come after the sub-tracks, whose records
  // vary in length.
  w.Align(4);
  if (HasInterpolation(base)) w.U32(t.interpolation);
  // With two keys and a delta of 5 the count reads 7, yet only two keys follow.
  w.I32(int32_t(t.keys.size()) + t.key_count_delta);
  for (const KeySpec& k : t.keys) {
    w.F32(k.key);
    w.F32(k.length);
    w.U32(k.stretch);
    w.U32(k.disabled_word);
    w.I32(int32_t(k.channels.size()));
    for (const KeyChannelSpec& c : k.channels) {
      w.I32(c.channel);
      for (size_t i = 0; i < c.words.size(); ++i) {
        if (i == 0 && c.text) w.StringRef(*c.text);
        else w.U32(c.words[i]);
      }
      if (c.embedded) WriteCurveRecord(w, *c.embedded);
    }
  }
}

void WriteSequenceRecord(DataFileWriter& w, const SequenceSpec& s) {
  if (s.raw_name_offset) w.U32(*s.raw_name_offset);
  else Text(w, s.name);
  w.I32(s.loopmode);
  w.F32(s.speed);
  w.I32(s.speed_type);
  w.F32(s.length);
  w.I32(s.xorigin);
  w.I32(s.yorigin);
  w.F32(s.volume);
  w.F32(s.width);
  w.F32(s.height);
  WriteEventKeys(w, s.messages, false);
  w.I32(int32_t(s.tracks.size()) + s.track_count_delta);
  for (const TrackSpec& t : s.tracks) WriteTrackRecord(w, t);
  w.I32(int32_t(s.functions.size()));
  for (const auto& [index, name] : s.functions) {
    w.I32(index);
    Text(w, name);
  }
  WriteEventKeys(w, s.moments, true);
}

void WriteSeqnChunk(DataFileWriter& w, const std::vector<std::optional<SequenceSpec>>& sequences) {
  w.BeginChunk("SEQN");
  w.U32(1);
  std::vector<Label> labels = EntryList(w, sequences);
  for (size_t i = 0; i < sequences.size(); ++i) {
    if (!sequences[i]) continue;
    w.Bind(labels[i]);
    WriteSequenceRecord(w, *sequences[i]);
  }
  w.EndChunk();
}

}  // namespace tools
