/*
 * Writes sprite and background chunks in two passes over the same list. The first pass emits the
 * count and one offset per entry, with a null for entries marked as such; the second binds each
 * label where its record starts. Both passes must skip the same entries, or an offset would lose
 * its record. Inside a sprite record, the version and kind decide which fields and trailing blocks
 * follow.
 */
#include "sprite_writer.h"

namespace tools {

void WriteSprtChunk(DataFileWriter& w, const std::vector<SpriteEntry>& sprites) {
  w.BeginChunk("SPRT");
  w.U32(uint32_t(sprites.size()));
  std::vector<Label> entries(sprites.size());
  for (size_t i = 0; i < sprites.size(); ++i) {
    if (sprites[i].null_entry) {
      w.Null();
    } else {
      entries[i] = w.NewLabel();
      w.Ref(entries[i]);
    }
  }
  for (size_t i = 0; i < sprites.size(); ++i) {
    const SpriteEntry& s = sprites[i];
    if (s.null_entry) continue;
    w.Bind(entries[i]);
    w.StringRef(s.name);
    for (int32_t v : {s.width, s.height, s.bbox_left, s.bbox_right, s.bbox_bottom, s.bbox_top, s.transparent,
                      s.smooth, s.preload, s.bbox_mode, s.collision_kind, s.xorigin, s.yorigin})
      w.I32(v);
    // These are bound after the body, so the conditions that choose Ref here must stay equal to
    // those guarding each Bind below.
    Label sequence = w.NewLabel(), nine = w.NewLabel();
    const bool versioned = s.version.has_value();
    if (!versioned) {
      w.I32(s.old_frame_count);
    } else {
      // The old form keeps its frame count in this word; -1 there marks the versioned form.
      w.I32(-1);
      w.I32(*s.version);
      w.I32(s.kind);
      w.F32(s.speed);
      w.I32(s.speed_type);
      if (*s.version >= 2) {
        if (s.sequence.empty() && !s.write_sequence) w.Null(); else w.Ref(sequence);
      }
      if (*s.version >= 3) {
        if (!s.nine_slice) w.Null(); else w.Ref(nine);
      }
    }
    auto pages = [&]() {
      for (const Label& l : s.frames) {
        if (l.valid()) w.Ref(l); else w.Null();
      }
    };
    const int32_t kind = versioned ? s.kind : 0;
    if (kind == 0) {
      // With a non-zero old count no second count is written, yet pages() still emits one offset
      // per label, so old_frame_count has to equal frames.size().
      if (!versioned && s.old_frame_count != 0) {
        // The count at 0x38 stands for the list's length.
      } else {
        w.U32(uint32_t(s.frames.size()));
      }
      pages();
      w.U32(uint32_t(s.masks.size()));
      for (const auto& m : s.masks) w.Bytes(m);
    } else if (kind == 1 || kind == 3) {
      w.U32(s.vector_version);
      // The page list depends on the body version: kind 1 at version 7 has none, while kind 3 has
      // it from version 1.
      if (s.vector_version >= (kind == 1 ? 8u : 1u)) {
        w.U32(uint32_t(s.frames.size()));
        pages();
      }
      w.Bytes(s.opaque);
    } else if (kind == 2) {
      w.U32(uint32_t(s.frames.size()));
      pages();
      w.Bytes(s.opaque);
    } else {
      w.Bytes(s.opaque);
    }
    if (versioned && *s.version >= 2 && (!s.sequence.empty() || s.write_sequence)) {
      w.Bind(sequence);
      w.U32(0);
      if (s.write_sequence) s.write_sequence(w);
      else w.Bytes(s.sequence);
    }
    if (versioned && *s.version >= 3 && s.nine_slice) {
      w.Bind(nine);
      // Always ten words: four given values are followed by six zeros, and values past the tenth
      // are dropped.
      for (size_t k = 0; k < 10; ++k) w.I32(k < s.nine_slice->size() ? (*s.nine_slice)[k] : 0);
    }
  }
  w.EndChunk();
}

void WriteBgndChunk(DataFileWriter& w, const std::vector<BackgroundEntry>& backgrounds) {
  w.BeginChunk("BGND");
  w.U32(uint32_t(backgrounds.size()));
  std::vector<Label> entries(backgrounds.size());
  for (size_t i = 0; i < backgrounds.size(); ++i) {
    if (backgrounds[i].null_entry) {
      w.Null();
    } else {
      entries[i] = w.NewLabel();
      w.Ref(entries[i]);
    }
  }
  for (size_t i = 0; i < backgrounds.size(); ++i) {
    const BackgroundEntry& b = backgrounds[i];
    if (b.null_entry) continue;
    w.Bind(entries[i]);
    w.StringRef(b.name);
    w.I32(b.transparent);
    w.I32(b.smooth);
    w.I32(b.preload);
    if (b.page_entry.valid()) w.Ref(b.page_entry); else w.Null();
    w.I32(b.tileset_version);
    // Records below version 2 end at the version word.
    if (b.tileset_version < 2) continue;
    for (uint32_t v : {b.tile_width, b.tile_height, b.h_separator, b.v_separator, b.columns, b.frame_count,
                       b.tile_count})
      w.U32(v);
    w.I32(b.collision_sprite);
    w.I64(b.frame_length_us);
    for (uint32_t id : b.tile_ids) w.U32(id);
  }
  w.EndChunk();
}

}  // namespace tools
