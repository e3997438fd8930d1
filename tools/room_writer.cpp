#include "room_writer.h"

namespace tools {

namespace {

// A list of `count` entries whose items are written by `item` after the offsets.
template <typename Fn>
void List(DataFileWriter& w, size_t count, Fn item) {
  std::vector<Label> labels = w.OffsetList(count);
  for (size_t i = 0; i < count; ++i) {
    w.Bind(labels[i]);
    item(i);
  }
}

}  // namespace

void WriteRoomChunk(DataFileWriter& w, const std::vector<RoomSpec>& rooms) {
  w.BeginChunk("ROOM");
  std::vector<Label> entries(rooms.size());
  w.U32(uint32_t(rooms.size()));
  for (size_t i = 0; i < rooms.size(); ++i) {
    if (rooms[i].null_entry) {
      w.Null();
    } else {
      entries[i] = w.NewLabel();
      w.Ref(entries[i]);
    }
  }
  for (size_t i = 0; i < rooms.size(); ++i) {
    const RoomSpec& r = rooms[i];
    if (r.null_entry) continue;
    w.Bind(entries[i]);
    Label lists[7];
    for (Label& l : lists) l = w.NewLabel();
    w.StringRef(r.name);
    w.StringRef(r.caption);
    w.I32(r.width);
    w.I32(r.height);
    w.I32(r.speed);
    w.U32(r.persistent ? 1 : 0);
    w.U32(0);
    w.U32(0);
    w.I32(r.creation_code);
    w.U32((r.flags & 0xFFFF) | (uint32_t(uint16_t(r.version)) << 16));
    for (int k = 0; k < 5; ++k) w.Ref(lists[k]);  // backgrounds, views, instances, tiles, order
    w.U32(r.physics ? 1 : 0);
    for (int k = 0; k < 4; ++k) w.U32(0);
    w.F32(r.gravity_x);
    w.F32(r.gravity_y);
    w.F32(r.pixels_to_metres);
    w.Ref(lists[5]);  // layers
    w.Ref(lists[6]);  // sequences
    w.Bind(lists[0]);
    List(w, r.backgrounds, [&](size_t) { w.U32(0); });
    w.Bind(lists[1]);
    List(w, r.views.size(), [&](size_t k) {
      const RoomViewSpec& v = r.views[k];
      w.U32(v.visible ? 1 : 0);
      for (int32_t n : {v.x, v.y, v.width, v.height, v.port_x, v.port_y, v.port_width, v.port_height, v.border_x,
                        v.border_y, v.speed_x, v.speed_y, v.follow})
        w.I32(n);
    });
    w.Bind(lists[2]);
    List(w, r.instances.size(), [&](size_t k) {
      const RoomInstanceSpec& n = r.instances[k];
      w.I32(n.x);
      w.I32(n.y);
      w.I32(n.object);
      w.U32(n.id);
      w.I32(n.creation_code);
      w.F32(n.scale_x);
      w.F32(n.scale_y);
      w.F32(n.image_speed);
      w.I32(n.image_index);
      w.U32(n.colour);
      w.F32(n.angle);
      w.I32(n.precreate_code);
    });
    w.Bind(lists[3]);
    List(w, r.tiles, [&](size_t) { w.U32(0); });
    w.Bind(lists[4]);
    w.U32(uint32_t(r.creation_order.size()));
    for (uint32_t id : r.creation_order) w.U32(id);
    w.Bind(lists[5]);
    w.U32(0);
    w.Bind(lists[6]);
    w.U32(0);
  }
  w.EndChunk();
}

}  // namespace tools
