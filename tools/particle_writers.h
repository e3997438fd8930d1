// Writers of the PSEM and PSYS chunks (particle emitter and particle-system assets), for tests,
// fuzz seeds and test games. Names go through the writer's string pool (write STRG afterwards).
// Both bodies: a zero word, i32 count, count u32 entry offsets (0: an empty slot), the entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datafile_writer.h"

namespace tools {

// One PSEM entry (236 bytes): the emitter, then its particle type.
struct ParticleEmitterSpec {
  bool empty = false;       // slot offset 0
  bool no_name = false;     // name offset 0
  std::string name = "emitter";
  bool enabled = true;
  int32_t mode = 0;         // 0 stream, 1 burst
  float number = 1;
  bool relative = false;
  float delay_min = 0, delay_max = 0;
  int32_t delay_unit = 1;
  float interval_min = 0, interval_max = 0;
  int32_t interval_unit = 1;
  int32_t distribution = 0, region_shape = 0;
  float centre_x = 0, centre_y = 0, width = 0, height = 0;
  int32_t sprite = -1, shape = 1;
  float frame = 0;
  bool animate = true, stretch = false, random = false;
  uint32_t colour[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};  // alpha in the top byte
  bool additive = false;
  float life_min = 100, life_max = 100;
  float xscale = 1, yscale = 1;
  float size_xmin = 1, size_xmax = 1, size_ymin = 1, size_ymax = 1;
  float size_xincr = 0, size_yincr = 0, size_xwiggle = 0, size_ywiggle = 0;
  float speed_min = 0, speed_max = 0, speed_incr = 0, speed_wiggle = 0;
  float grav_amount = 0, grav_dir = 270;
  float dir_min = 0, dir_max = 0, dir_incr = 0, dir_wiggle = 0;
  float ang_min = 0, ang_max = 0, ang_incr = 0, ang_wiggle = 0;
  bool ang_relative = false;
  int32_t death_type = 0, death_number = 0, step_type = 0, step_number = 0;
};

// One PSYS entry.
struct ParticleSystemSpec {
  bool empty = false;
  std::string name = "system";  // empty: name offset 0
  int32_t xorigin = 0, yorigin = 0;
  uint32_t draw_order = 0;      // 0 old to new
  bool global_space = false;
  std::vector<int32_t> emitters{};  // PSEM entry positions
};

void WritePsemChunk(DataFileWriter& w, const std::vector<ParticleEmitterSpec>& emitters);
void WritePsysChunk(DataFileWriter& w, const std::vector<ParticleSystemSpec>& systems);

}  // namespace tools
