// Writers of the OBJT, PATH and TMLN chunks (object definitions with their events, paths,
// timelines), for tests, fuzz seeds and the demo builder. Texts go through the writer's string
// pool (write STRG afterwards). Each action record is 36 bytes with the code index at +32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datafile_writer.h"

namespace tools {

struct ObjectEvent {
  int32_t subtype = 0;
  int32_t code = -1;     // code index of the first action, -1 none
  bool action = true;    // false: the entry has no action record
};
struct ObjectSpec {
  bool empty = false;    // slot offset 0
  std::string name;      // empty: name offset 0
  int32_t sprite = -1;
  bool visible = true, managed = false, solid = false, persistent = false;
  int32_t depth = 0;
  int32_t parent = -1;
  int32_t mask = -1;
  // Physics block (format version 6 and later; friction, awake, kinematic from version 9).
  bool usesPhysics = false, sensor = false;
  int32_t shape = 0;
  float density = 0.5f, restitution = 0.1f;
  int32_t group = 0;
  float linearDamping = 0.1f, angularDamping = 0.1f;
  float friction = 0.2f;
  bool awake = true, kinematic = false;
  std::vector<float> points;  // x, y pairs
  // Events by type (index = event type).
  std::vector<std::vector<ObjectEvent>> events;
};
// OBJT in the layout of `version` (the data file's format version).
void WriteObjtChunk(DataFileWriter& w, int32_t version, const std::vector<ObjectSpec>& objects);

struct PathSpec {
  bool empty = false;
  std::string name;
  uint32_t kind = 0;
  bool closed = false;
  uint32_t precision = 4;
  std::vector<float> points;  // x, y, speed triples
};
void WritePathChunk(DataFileWriter& w, const std::vector<PathSpec>& paths);

struct MomentSpec {
  uint32_t step = 0;
  int32_t code = -1;   // -1: the moment's action has no code
  bool action = true;  // false: empty action list
};
struct TimelineSpec {
  bool empty = false;
  std::string name;
  std::vector<MomentSpec> moments;
};
void WriteTmlnChunk(DataFileWriter& w, const std::vector<TimelineSpec>& timelines);

}  // namespace tools
