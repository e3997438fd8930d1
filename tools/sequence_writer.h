// SEQN and ACRV chunk writers for tests, fuzz seeds and benchmarks: sequences with every record
// (message and moment keys, tracks with attributes, curve resources, nested sub-tracks and the
// keyframe section of every kind with its alignment, embedded curves, event functions) and the
// curve table. Damage fields write what a hostile file would: counts that promise more than
// follows, raw text offsets, any kind name.
// Not thread-safe; one writer per file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datafile_writer.h"

namespace tools {

struct CurvePointSpec {
  float posx = 0, value = 0;
  float in_x = 0, in_y = 0, out_x = 0, out_y = 0;
};
struct CurveChannelSpec {
  std::optional<std::string> name = "curve";
  int32_t type = 0;  // 0 linear, 1 Catmull-Rom, 2 Bezier
  int32_t iterations = 16;
  std::vector<CurvePointSpec> points;
};
struct CurveSpec {
  std::optional<std::string> name;  // the ACRV entry's name (not part of an embedded record)
  std::vector<CurveChannelSpec> channels;
};
// The curve record: a skipped word, the channel count, the channels with their points.
void WriteCurveRecord(DataFileWriter& w, const CurveSpec& curve);
// ACRV: a skipped word, the count and offsets; an empty entry writes offset 0.
void WriteAcrvChunk(DataFileWriter& w, const std::vector<std::optional<CurveSpec>>& curves);

// One channel record of a track key: the channel number, the payload words as written (a text
// when `text` is set takes the place of the first word), then an embedded curve when given.
struct KeyChannelSpec {
  int32_t channel = 0;
  std::vector<uint32_t> words;
  std::optional<std::string> text;
  std::optional<CurveSpec> embedded;
};
KeyChannelSpec IntChannel(int32_t channel, int32_t value);  // graphic, instance, particle ...
KeyChannelSpec RealChannel(int32_t channel, float value, int32_t curve_index = -1);
KeyChannelSpec EmbeddedRealChannel(int32_t channel, float value, const CurveSpec& curve);
KeyChannelSpec ColourChannel(int32_t channel, uint32_t colour, int32_t curve_index = -1);
KeyChannelSpec AudioChannel(int32_t channel, int32_t sound, int32_t emitter, int32_t mode);
KeyChannelSpec StringChannel(int32_t channel, const std::string& text);
KeyChannelSpec TextChannel(int32_t channel, const std::string& text, uint32_t wrap, uint32_t alignment, int32_t font);

struct KeySpec {
  float key = 0, length = 1;
  uint32_t stretch = 0;
  uint32_t disabled_word = 0;
  std::vector<KeyChannelSpec> channels;
};

struct ResourceSpec {
  std::optional<std::string> type = "LCAnimCurve";  // nullopt: offset 0
  std::optional<CurveSpec> curve;                    // written after an "LCAnimCurve" type
};

struct TrackSpec {
  std::optional<std::string> kind = "GMRealTrack";  // the whole text, two leading characters too
  std::optional<std::string> name;
  int32_t sub_type = 0;
  uint32_t traits = 0, applies_once = 0;
  std::vector<std::pair<int32_t, int32_t>> attributes;  // (kind, linked id; written for kind 0 only)
  std::vector<ResourceSpec> resources;
  std::vector<TrackSpec> sub_tracks;
  // The keyframe section, when `kind` has one: aligned, the interpolation word for real, colour
  // and audio-effect tracks, the count and the keys.
  bool section = true;
  uint32_t interpolation = 1;
  std::vector<KeySpec> keys;
  int32_t key_count_delta = 0;  // damage: the count written is keys + delta
};

struct EventKeyChannelSpec {
  int32_t channel = 0;
  std::vector<std::optional<std::string>> texts;  // messages, or the moment's one name
  int32_t count_override = -1;                    // moment: the count word (any value) when >= 0
};
struct EventKeySpec {
  float key = 0, length = 0;
  uint32_t stretch = 0;
  std::vector<EventKeyChannelSpec> channels;
};

struct SequenceSpec {
  std::optional<std::string> name = "seq";
  std::optional<uint32_t> raw_name_offset;  // damage: written in place of the name reference
  int32_t loopmode = 0;
  float speed = 30;
  int32_t speed_type = 0;
  float length = 60;
  int32_t xorigin = 0, yorigin = 0;
  float volume = 1, width = 0, height = 0;
  std::vector<EventKeySpec> messages;
  std::vector<TrackSpec> tracks;
  std::vector<std::pair<int32_t, std::optional<std::string>>> functions;  // (event index, name)
  std::vector<EventKeySpec> moments;
  int32_t track_count_delta = 0;  // damage: the count written is tracks + delta
};

// The sequence record (what SEQN entries and sprite sequence blocks hold).
void WriteSequenceRecord(DataFileWriter& w, const SequenceSpec& s);
void WriteTrackRecord(DataFileWriter& w, const TrackSpec& t);
// SEQN: a skipped word, the count and offsets; an empty entry writes offset 0.
void WriteSeqnChunk(DataFileWriter& w, const std::vector<std::optional<SequenceSpec>>& sequences);

}  // namespace tools
