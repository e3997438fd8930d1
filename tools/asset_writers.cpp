/*
 * Serialises object, path and timeline descriptions into the OBJT, PATH and TMLN chunks of a data
 * file. Each writer opens its chunk, emits an entry count and a table of references, then writes
 * the bodies the table points to. References go out before their targets exist, so each one uses a
 * label that is bound later, when the writer reaches the target. Entries marked empty keep their
 * place in the table as a null, so the index of every other entry is unchanged.
 */
#include "asset_writers.h"

namespace tools {

namespace {

// A 36-byte action record whose code index sits at +32.
void ActionRecord(DataFileWriter& w, Label at, int32_t code) {
  w.Bind(at);
  w.Fill(32);
  w.I32(code);
}

// An empty name is written as a null reference, not as a reference to an empty string.
void NameRef(DataFileWriter& w, const std::string& name) {
  if (name.empty()) w.Null();
  else w.StringRef(name);
}

}  // namespace

void WriteObjtChunk(DataFileWriter& w, int32_t version, const std::vector<ObjectSpec>& objects) {
  w.BeginChunk("OBJT");
  w.U32(uint32_t(objects.size()));
  std::vector<Label> slots;
  for (const ObjectSpec& o : objects) {
    if (o.empty) {
      w.Null();
      // The unbound placeholder keeps slots parallel to objects, so slots[i] below belongs to
      // objects[i].
      slots.push_back(Label{});
    } else {
      slots.push_back(w.NewLabel());
      w.Ref(slots.back());
    }
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    const ObjectSpec& o = objects[i];
    if (o.empty) continue;
    w.Bind(slots[i]);
    NameRef(w, o.name);
    w.I32(o.sprite);
    w.U32(o.visible);
    w.U32(o.managed);
    w.U32(o.solid);
    w.I32(o.depth);
    w.U32(o.persistent);
    w.I32(o.parent);
    w.I32(o.mask);
    if (version >= 6) {
      w.U32(o.usesPhysics);
      w.U32(o.sensor);
      w.I32(o.shape);
      w.F32(o.density);
      w.F32(o.restitution);
      w.I32(o.group);
      w.F32(o.linearDamping);
      w.F32(o.angularDamping);
      // Counts x/y pairs, not floats: 5 floats give 2, and the loop below writes pairs at k = 0
      // and 2 and drops the fifth.
      w.U32(uint32_t(o.points.size() / 2));
      // These fields sit between the point count and the points, so a reader must know the version
      // to find the first point.
      if (version >= 9) {
        w.F32(o.friction);
        w.U32(o.awake);
        w.U32(o.kinematic);
      }
      for (size_t k = 0; k + 1 < o.points.size(); k += 2) {
        w.F32(o.points[k]);
        w.F32(o.points[k + 1]);
      }
    }
    std::vector<Label> lists = w.OffsetList(o.events.size());
    for (size_t t = 0; t < o.events.size(); ++t) {
      w.Bind(lists[t]);
      std::vector<Label> entries = w.OffsetList(o.events[t].size());
      std::vector<Label> actions;
      for (size_t e = 0; e < o.events[t].size(); ++e) {
        const ObjectEvent& ev = o.events[t][e];
        w.Bind(entries[e]);
        w.I32(ev.subtype);
        w.U32(ev.action ? 1 : 0);
        // One label per event, invalid where there is no action, so that actions[e] matches event
        // e in the second pass.
        actions.push_back(ev.action ? w.NewLabel() : Label{});
        if (ev.action) w.Ref(actions.back());
        else w.Null();
      }
      // Action records follow all entries of this event type, which keeps them out of the entries
      // themselves.
      for (size_t e = 0; e < o.events[t].size(); ++e)
        if (actions[e].valid()) ActionRecord(w, actions[e], o.events[t][e].code);
    }
  }
  w.EndChunk();
}

void WritePathChunk(DataFileWriter& w, const std::vector<PathSpec>& paths) {
  w.BeginChunk("PATH");
  w.U32(uint32_t(paths.size()));
  std::vector<Label> slots;
  for (const PathSpec& p : paths) {
    slots.push_back(p.empty ? Label{} : w.NewLabel());
    if (p.empty) w.Null();
    else w.Ref(slots.back());
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    const PathSpec& p = paths[i];
    if (p.empty) continue;
    w.Bind(slots[i]);
    NameRef(w, p.name);
    w.U32(p.kind);
    w.U32(p.closed);
    w.U32(p.precision);
    // Points are float triples here, so 7 floats count as 2 and the last is dropped.
    w.U32(uint32_t(p.points.size() / 3));
    for (size_t k = 0; k + 2 < p.points.size(); k += 3) {
      w.F32(p.points[k]);
      w.F32(p.points[k + 1]);
      w.F32(p.points[k + 2]);
    }
  }
  w.EndChunk();
}

void WriteTmlnChunk(DataFileWriter& w, const std::vector<TimelineSpec>& timelines) {
  w.BeginChunk("TMLN");
  w.U32(uint32_t(timelines.size()));
  std::vector<Label> slots;
  for (const TimelineSpec& t : timelines) {
    slots.push_back(t.empty ? Label{} : w.NewLabel());
    if (t.empty) w.Null();
    else w.Ref(slots.back());
  }
  for (size_t i = 0; i < timelines.size(); ++i) {
    const TimelineSpec& t = timelines[i];
    if (t.empty) continue;
    w.Bind(slots[i]);
    NameRef(w, t.name);
    w.U32(uint32_t(t.moments.size()));
    std::vector<Label> lists;
    // All step and reference pairs come first as one table; the lists they refer to follow in the
    // same order.
    for (const MomentSpec& m : t.moments) {
      w.U32(m.step);
      lists.push_back(w.NewLabel());
      w.Ref(lists.back());
    }
    for (size_t k = 0; k < t.moments.size(); ++k) {
      const MomentSpec& m = t.moments[k];
      w.Bind(lists[k]);
      // The table already refers to this list, so a moment without an action still binds its label
      // and stores a zero count.
      if (!m.action) {
        w.U32(0);
        continue;
      }
      w.U32(1);
      Label action = w.NewLabel();
      w.Ref(action);
      ActionRecord(w, action, m.code);
    }
  }
  w.EndChunk();
}

}  // namespace tools
