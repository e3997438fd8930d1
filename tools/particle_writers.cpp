/*
 * Writes the two particle chunks as slot tables followed by entry bodies. Both public functions
 * hand their entries to WriteEntries with a lambda that puts out one entry's fields, and the order
 * of the calls in that lambda is the file layout, so fields must not be reordered.
 */
#include "particle_writers.h"

namespace tools {

namespace {

template <typename T, typename Body>
void WriteEntries(DataFileWriter& w, const char* tag, const std::vector<T>& entries, Body body) {
  w.BeginChunk(tag);
  w.U32(0);
  w.U32(uint32_t(entries.size()));
  std::vector<Label> labels(entries.size());
  // Offsets come first and bodies second, hence the labels. An empty slot keeps its place in the
  // table, so later entries keep their positions, which a system's emitter list relies on.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].empty) {
      w.Null();
    } else {
      labels[i] = w.NewLabel();
      w.Ref(labels[i]);
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].empty) continue;
    w.Bind(labels[i]);
    body(entries[i]);
  }
  w.EndChunk();
}

}  // namespace

void WritePsemChunk(DataFileWriter& w, const std::vector<ParticleEmitterSpec>& emitters) {
  WriteEntries(w, "PSEM", emitters, [&](const ParticleEmitterSpec& e) {
    if (e.no_name) w.Null();
    else w.StringRef(e.name);
    w.U32(e.enabled);
    w.I32(e.mode);
    w.F32(e.number);
    w.U32(e.relative);
    w.F32(e.delay_min);
    w.F32(e.delay_max);
    w.I32(e.delay_unit);
    w.F32(e.interval_min);
    w.F32(e.interval_max);
    w.I32(e.interval_unit);
    w.I32(e.distribution);
    w.I32(e.region_shape);
    w.F32(e.centre_x);
    w.F32(e.centre_y);
    w.F32(e.width);
    w.F32(e.height);
    w.U32(0);  // not read by the runner
    w.I32(e.sprite);
    w.I32(e.shape);
    w.F32(e.frame);
    w.U32(e.animate);
    w.U32(e.stretch);
    w.U32(e.random);
    for (uint32_t c : e.colour) w.U32(c);
    w.U32(e.additive);
    // These 26 floats bring the entry to 54 words; the five words after them make 59, or 236
    // bytes.
    for (float f : {e.life_min, e.life_max, e.xscale, e.yscale, e.size_xmin, e.size_xmax, e.size_ymin, e.size_ymax,
                    e.size_xincr, e.size_yincr, e.size_xwiggle, e.size_ywiggle, e.speed_min, e.speed_max, e.speed_incr,
                    e.speed_wiggle, e.grav_amount, e.grav_dir, e.dir_min, e.dir_max, e.dir_incr, e.dir_wiggle,
                    e.ang_min, e.ang_max, e.ang_incr, e.ang_wiggle})
      w.F32(f);
    w.U32(e.ang_relative);
    w.I32(e.death_type);
    w.I32(e.death_number);
    w.I32(e.step_type);
    w.I32(e.step_number);
  });
}

void WritePsysChunk(DataFileWriter& w, const std::vector<ParticleSystemSpec>& systems) {
  WriteEntries(w, "PSYS", systems, [&](const ParticleSystemSpec& s) {
    if (s.name.empty()) w.Null();
    else w.StringRef(s.name);
    w.I32(s.xorigin);
    w.I32(s.yorigin);
    w.U32(s.draw_order);
    w.U32(s.global_space);
    // The emitter positions follow inline, so an entry with two emitters takes 6 + 2 words.
    w.I32(int32_t(s.emitters.size()));
    for (int32_t e : s.emitters) w.I32(e);
  });
}

}  // namespace tools
