// The game description the debugger asks for once connected: every code record, the objects with
// their events, the scripts, the built-in function and variable names, the rooms' creation code
// and instances, the UI layers' instances and the timelines. Code is named by its index and by the
// address of its bytecode, which call stacks and breakpoints refer back to.
#include <cstring>

#include "buffer/buffer.h"
#include "core/debug_output.h"
#include "debug/link/debug_link.h"
#include "debug/link/link_state.h"
#include "debug/records/debug_records.h"
#include "instance/objects.h"
#include "instance/timeline.h"
#include "instance/world.h"
#include "net/debugger_link.h"
#include "net/net_protocol.h"
#include "room/room.h"
#include "room/room_table.h"
#include "ui/layers/ui_layers.h"
#include "value/name_table.h"
#include "vm/builtins.h"
#include "vm/code.h"
#include "vm/variable_names.h"
#include "vm/vm.h"

using dbglink::S;

namespace {

constexpr uint32_t kVersion = 21;
constexpr int32_t kEventTypes = 15;

// A section tag: its first letter in the most significant byte.
constexpr uint32_t Tag(const char (&t)[5]) {
  // The array size of 5 counts the literal's NUL, so a tag of any length but four does not
  // compile. "CODE" gives 0x434F4445.
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

void U32(IBuffer* b, uint32_t v) { Buffer_WriteUInt32(b, v); }
void U64(IBuffer* b, uint64_t v) { b->WriteRaw(eBuffer_U8, &v, 8); }

// 0 stands for a record without code or bytecode. Other values are addresses in this process and
// mean nothing outside its current run.
uint64_t Identity(const vm::CCode* c) {
  return c != nullptr && c->bytecode != nullptr ? reinterpret_cast<uintptr_t>(c->bytecode->code) : 0;
}

// A count written before its items and patched in place once they are known.
class Counted {
 public:
  // Remembers the offset of a placeholder zero, not a pointer, so the patch still lands correctly
  // if the buffer's data moves while items are written. The count is filled in by the destructor,
  // so the object's scope must enclose its items and end before the message is sent.
  explicit Counted(IBuffer* b) : b_(b), at_(b->position) { U32(b, 0); }
  void Add() { ++n_; }
  int32_t n() const { return n_; }
  ~Counted() {
    if (at_ >= 0 && int64_t(at_) + 4 <= b_->usedSize) std::memcpy(b_->data + at_, &n_, 4);
  }

 private:
  IBuffer* b_;
  int32_t at_;
  int32_t n_ = 0;
};

// A code-table entry usable in an instance entry: it exists and has a code index.
const vm::CCode* EntryCode(int32_t tableIndex) {
  const vm::CCode* c = vm::Code_TableGet(tableIndex);
  return c != nullptr && c->codeIndex != -1 ? c : nullptr;
}

const char* InstanceName(int32_t n) {
  const char* name = S().services.instanceName ? S().services.instanceName(n) : nullptr;
  return name;
}

}  // namespace

void DebugSerialise_CodeList(IBuffer* b) {
  U32(b, uint32_t(vm::Code_ListCount()));
  int32_t written = 0;
  // The count is known in advance; a list that changed under it is still answered whole.
  const int32_t at = b->position - 4;
  for (vm::CCode* c = vm::Code_ListHead(); c != nullptr; c = c->next) {
    U32(b, uint32_t(c->codeIndex));
    DebugSerialise_String(b, c->name);
    ++written;
  }
  std::memcpy(b->data + at, &written, 4);
  CORE_LOG("%d code buffers added (%d)\n", written, b->usedSize);
}

void DebugSerialise_Objects(IBuffer* b) {
  Counted objects(b);
  Object_ForEach([&](CObjectDef* o) {
    U32(b, uint32_t(o->index));
    U32(b, o->flags);
    U32(b, uint32_t(o->spriteIndex));
    U32(b, uint32_t(o->maskIndex));
    U32(b, uint32_t(o->depth));
    U32(b, uint32_t(o->parentIndex));
    DebugSerialise_String(b, o->name.empty() ? nullptr : o->name.c_str());
    // The events are walked once per type, which groups the output by type. A type without events
    // still leaves its zero count, so an object has 15 counts.
    for (int32_t type = 0; type < kEventTypes; ++type) {
      Counted events(b);
      o->events.ForEach([&](int64_t key, EventRecord* e) {
        // The key's high 32 bits are the event type and its low 32 bits the number sent below:
        // 0x0000000300000002 is type 3, number 2. Types of 15 and above match no pass and are left
        // out.
        if (int32_t(uint64_t(key) >> 32) != type || e == nullptr || e->code == nullptr) return;
        if (e->code->codeIndex == -1) return;
        U32(b, uint32_t(uint64_t(key)));
        U32(b, uint32_t(e->code->codeIndex));
        U64(b, Identity(e->code));
        DebugSerialise_String(b, e->code->name);
        events.Add();
      });
    }
    objects.Add();
  });
}

void DebugSerialise_Scripts(IBuffer* b) {
  Counted slots(b);
  const int32_t n = S().services.scriptCount ? S().services.scriptCount() : 0;
  for (int32_t i = 0; i < n; ++i) {
    const char* name = nullptr;
    uint32_t codeId = 0xFFFFFFFFu;
    vm::CCode* code = nullptr;
    // Called without a null test, so a service that sets scriptCount must set scriptAt as well.
    if (!S().services.scriptAt(i, &name, &codeId, &code)) {
      // The first word tells the reader the layout: after 0xFFFFFFFF comes just a name, after a
      // code index two addresses and then the name. Unused slots are written and counted too, so
      // an item's position is its script index.
      U32(b, 0xFFFFFFFFu);
      DebugSerialise_String(b, "<unused>");
    } else if (codeId == 0xFFFFFFFFu || code == nullptr) {
      U32(b, 0xFFFFFFFFu);
      DebugSerialise_String(b, name);
    } else {
      // Clearing the top bit also keeps a real index from ever equalling the 0xFFFFFFFF marker.
      U32(b, codeId & 0x7FFFFFFFu);
      U64(b, Identity(code));
      U64(b, Identity(code) + code->entryOffset);
      DebugSerialise_String(b, name);
    }
    slots.Add();
  }
}

void DebugSerialise_FunctionsAndVariables(IBuffer* b) {
  const int32_t functions = vm::Builtin_Count();
  U32(b, uint32_t(functions));
  for (int32_t i = 0; i < functions; ++i) {
    const vm::BuiltinFunction* f = vm::Builtin_Get(i);
    // Functions carry no index of their own, so a missing one still writes a string to keep the
    // later positions right.
    DebugSerialise_String(b, f != nullptr ? f->name : nullptr);
  }
  const uint32_t size = NameTable_Count();
  Counted names(b);
  for (uint32_t i = 0; i < size; ++i) {
    const char* name = NameTable_Get(i);
    if (name == nullptr || name[0] == '\0') continue;
    // Empty names are skipped, so position says nothing here and the slot number is sent with the
    // name.
    U32(b, i + uint32_t(vm::kFirstNameSlot));
    DebugSerialise_String(b, name);
    names.Add();
  }
  // One past the last slot of the table, taken from the same size the loop used, so skipped names
  // lie below the limit too.
  DebugSerialise_SetKnownNamesLimit(vm::kFirstNameSlot + int32_t(size));
}

int32_t DebugSerialise_Rooms(IBuffer* b) {
  const int32_t rooms = RoomTable_Count();
  U32(b, uint32_t(rooms));
  int32_t entry = 0;
  for (int32_t r = 0; r < rooms; ++r) {
    CRoom* room = RoomTable_GetRoom(r);
    DebugSerialise_String(b, room != nullptr && !room->name.empty() ? room->name.c_str() : nullptr);
    const vm::CCode* creation = room != nullptr ? room->creationCode : nullptr;
    if (creation != nullptr && creation->codeIndex != -1) {
      U32(b, uint32_t(creation->codeIndex));
      U64(b, Identity(creation));
    } else {
      // No address follows the marker, so the reader must test this word before reading 8 more
      // bytes.
      U32(b, 0xFFFFFFFFu);
    }
    Counted entries(b);
    // Leaves after the counter was made, so a room without records still sends a count of 0.
    if (room == nullptr || room->instanceRecords == nullptr) continue;
    for (const RoomInstanceRecord& rec : room->instanceRecords->records) {
      if (rec.objectIndex < 0) continue;
      const vm::CCode* c = EntryCode(rec.creationCode);
      if (c == nullptr) continue;
      U32(b, uint32_t(c->codeIndex));
      U64(b, Identity(c));
      // entry runs on across rooms and advances just for records that are sent. Two instances in
      // the first room and three in the second take names 0-1 and 2-4, and 5 is returned.
      DebugSerialise_String(b, InstanceName(entry++));
      U32(b, uint32_t(rec.objectIndex));
      entries.Add();
    }
  }
  return entry;
}

void DebugSerialise_Timelines(IBuffer* b) {
  const int32_t n = TimeLine_Count();
  U32(b, uint32_t(n));
  for (int32_t i = 0; i < n; ++i) {
    CTimeLine* t = TimeLine_Get(i);
    if (t == nullptr) {
      DebugSerialise_String(b, "<undefined>");
      U32(b, 0);
      continue;
    }
    const char* name = TimeLine_GetName(i);
    DebugSerialise_String(b, name != nullptr && name[0] != '\0' ? name : nullptr);
    const int32_t moments = t->momentCount > 0 && t->times != nullptr ? t->momentCount : 0;
    U32(b, uint32_t(moments));
    for (int32_t m = 0; m < moments; ++m) {
      U32(b, uint32_t(t->times[m]));
      // times and actions have separate lengths, so a moment beyond the actions is sent as one
      // without code.
      const EventRecord* e = uint64_t(m) < t->actions.count ? Moment_Record(t->actions.entries[m]) : nullptr;
      // A moment without code: no code record is read for it.
      const vm::CCode* c = e != nullptr ? e->code : nullptr;
      // The moment count is already written, so no moment may be skipped: one without code sends
      // 0xFFFFFFFF and address 0, keeping 16 bytes per moment.
      U32(b, c != nullptr ? uint32_t(c->codeIndex) : 0xFFFFFFFFu);
      U64(b, Identity(c));
    }
  }
}

void Debug_SendGameData(rkSocket* client, IBuffer* b) {
  b->Seek(0, 0);
  U32(b, net::kDebuggerSignature);
  // Placeholder for the message length at offset 4, filled in once all sections are written.
  U32(b, 0);
  U32(b, DbgCmd_GameData);
  U32(b, Tag("VER_"));
  U32(b, kVersion);
  U32(b, 0);
  U32(b, Tag("CODE"));
  DebugSerialise_CodeList(b);
  U32(b, Tag("OBJ_"));
  DebugSerialise_Objects(b);
  U32(b, Tag("SCRT"));
  DebugSerialise_Scripts(b);
  U32(b, Tag("FUNC"));
  DebugSerialise_FunctionsAndVariables(b);
  U32(b, Tag("CCOD"));
  // Must run before the UI section, which needs the number of instance names used so far.
  const int32_t entries = DebugSerialise_Rooms(b);
  // UI-layer instances continue the instance-name numbering after the rooms.
  U32(b, Tag("UICC"));
  UILayers_WriteDebugData(b, uint32_t(entries), [](uint32_t index) { return InstanceName(int32_t(index)); });
  U32(b, Tag("TMLN"));
  DebugSerialise_Timelines(b);
  // The length includes the header and comes from the write position, so bytes an earlier, longer
  // message may have left behind it are not sent.
  const int32_t end = b->position;
  std::memcpy(b->data + 4, &end, 4);
  // With a null client the message is built in the buffer but not sent.
  if (client != nullptr) Network_DebugLinkSend(client, b->data, end);
}
