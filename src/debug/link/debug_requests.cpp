// The debugger's read commands: each request's body is read from a buffer over the received bytes
// and its reply composed of the wire records. Every count, id and handle from the wire is checked
// before use: counts are bounded by the bytes the request holds, handles are looked up in the
// collector's table or the node table, ids in their pools.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "debug/link/debug_link.h"
#include "debug/link/link_state.h"
#include "debug/records/debug_records.h"
#include "ds/ds.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "instance/instance.h"
#include "net/debugger_link.h"
#include "net/net_protocol.h"
#include "ui/flexpanel.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/arrays.h"

using dbglink::S;

namespace {

constexpr int32_t kEnvelopeWords = 4;
constexpr int32_t kBufferPage = 1024;
constexpr int32_t kMaxObjectKind = 29;

void U32(IBuffer* b, uint32_t v) { Buffer_WriteUInt32(b, v); }
void S32(IBuffer* b, int32_t v) { Buffer_WriteUInt32(b, uint32_t(v)); }
// Copies the eight bytes in the machine's own order, which is the wire's order on a little-endian
// machine.
void U64(IBuffer* b, uint64_t v) { b->WriteRaw(eBuffer_U8, &v, 8); }

// A count from the wire, bounded by the items the request can still hold.
int32_t Count(IBuffer* req, int32_t itemBytes) {
  // Read as signed, so 0xFFFFFFFF is -1 and gives 0. A count of 1000 at 8 bytes an item with 40
  // bytes left gives 5. Callers write this reduced count into the reply, so it matches the entries
  // that follow.
  const int64_t n = int64_t(int32_t(Buffer_ReadUInt32(req)));
  if (n <= 0) return 0;
  return int32_t(std::min<int64_t>(n, Buffer_BytesLeft(req) / itemBytes));
}

// The collector's live objects by address (and array records by address), gathered once per
// request so that each handle from the wire is a look-up, never a pointer followed.
struct LiveTable {
  std::unordered_map<uint64_t, CScriptObject*> objects;
  std::unordered_map<uint64_t, RefArray*> arrays;
  LiveTable() {
    const GlobalObjectTable& t = GlobalObjectTable_Get();
    // Walks the whole capacity and skips the empty slots. The maps hold plain pointers and are not
    // updated afterwards, so a table must not be kept beyond its request.
    for (int32_t i = 0; i < t.capacity; ++i) {
      CScriptObject* o = t.slots[i];
      if (o == nullptr) continue;
      objects.emplace(reinterpret_cast<uintptr_t>(o), o);
      if (o->objectKind == OBJECT_KIND_ARRAY) {
        // Arrays are keyed by the address of the array record, not of the object that wraps it. An
        // array handle is therefore looked up with Array, and the wrapper's own address with
        // Object.
        if (RefArray* a = static_cast<vm::CArrayObject*>(o)->array) arrays.emplace(reinterpret_cast<uintptr_t>(a), a);
      }
    }
  }
  CScriptObject* Object(uint64_t handle) const {
    const auto it = objects.find(handle);
    return it != objects.end() ? it->second : nullptr;
  }
  RefArray* Array(uint64_t handle) const {
    const auto it = arrays.find(handle);
    return it != arrays.end() ? it->second : nullptr;
  }
};

void WriteInstances(IBuffer* req, IBuffer* out) {
  const int32_t n = Count(req, 4);
  U32(out, uint32_t(n));
  for (int32_t k = 0; k < n; ++k) {
    const int32_t id = int32_t(Buffer_ReadUInt32(req));
    U32(out, uint32_t(id));
    // Negative ids skip the look-up. An unknown or deleted instance still gets its entry, the id
    // and a 0, so the reply keeps one entry for each id asked for.
    CInstance* inst = id >= 0 ? Instance_Find(id) : nullptr;
    if (inst != nullptr && (inst->iflags & kInstDeleted) == 0) {
      U32(out, 1);
      DebugSerialise_Instance(out, inst);
    } else {
      U32(out, 0);
    }
  }
}

void WriteStructs(IBuffer* req, IBuffer* out) {
  const int32_t n = Count(req, 8);
  U32(out, uint32_t(n));
  // Leaves before LiveTable is built, since gathering it walks the collector's entire table.
  if (n == 0) return;
  const LiveTable live;
  for (int32_t k = 0; k < n; ++k) {
    const uint64_t handle = Buffer_ReadUInt64(req);
    U64(out, handle);
    CScriptObject* o = live.Object(handle);
    if (o != nullptr && o->objectKind <= kMaxObjectKind) {
      U32(out, 1);
      DebugSerialise_InstanceList(out, o);
    } else {
      U32(out, 0);
    }
  }
}

void WriteArrays(IBuffer* req, IBuffer* out) {
  const int32_t n = Count(req, 12);
  U32(out, uint32_t(n));
  if (n == 0) return;
  const LiveTable live;
  for (int32_t k = 0; k < n; ++k) {
    const uint64_t handle = Buffer_ReadUInt64(req);
    (void)Buffer_ReadInt32(req);
    // The word after the handle is read and dropped; skipping that read would make the next handle
    // start four bytes early.
    U64(out, handle);
    RefArray* a = live.Array(handle);
    // An unknown handle, or an array without items, is treated as length 0: its entry is the
    // handle and three zero words, with no values.
    const int32_t length = a != nullptr && a->items != nullptr ? std::max(a->length, 0) : 0;
    U32(out, uint32_t(length));
    U32(out, 0);
    U32(out, uint32_t(length));
    for (int32_t i = 0; i < length; ++i) DebugSerialise_Value(out, &a->items[i]);
  }
}

void WriteDSData(IBuffer* req, IBuffer* out) {
  const int32_t n = Count(req, 12);
  U32(out, uint32_t(n));
  for (int32_t k = 0; k < n; ++k) {
    const uint32_t kind = Buffer_ReadUInt32(req);
    const int32_t id = int32_t(Buffer_ReadUInt32(req));
    const int32_t start = int32_t(Buffer_ReadUInt32(req));
    U32(out, kind);
    U32(out, uint32_t(id));
    // The echoed start is held at 0 or above, while the serialisers below receive the number as it
    // came. A kind outside 0 to 5 gets these three echoed words and nothing more.
    U32(out, uint32_t(std::max(start, 0)));
    switch (kind) {
      case 0: DebugSerialise_DsList(out, id, start); break;
      case 1: DebugSerialise_DsMap(out, id, start); break;
      case 2: DebugSerialise_DsStack(out, id, start); break;
      case 3: DebugSerialise_DsQueue(out, id, start); break;
      case 4: DebugSerialise_DsPriority(out, id, start); break;
      case 5: DebugSerialise_DsGrid(out, id, start); break;
      default: break;
    }
  }
}

void WriteBuffers(IBuffer* req, IBuffer* out, int32_t requestId) {
  const int32_t n = Count(req, 8);
  U32(out, uint32_t(n));
  for (int32_t k = 0; k < n; ++k) {
    const int32_t id = Buffer_ReadInt32(req);
    const uint32_t page = Buffer_ReadUInt32(req);
    U32(out, uint32_t(id));
    // The request itself sits in the buffer table while it is served, so its id is answered as if
    // no such buffer existed. In both cases 0xFFFFFFFF stands where the size would be and the
    // entry ends there.
    IBuffer* b = id == requestId ? nullptr : Buffer_Get(id);
    if (b == nullptr) {
      U32(out, 0xFFFFFFFFu);
      continue;
    }
    const int64_t size = std::max(b->capacity, 0);
    // Widened before the multiplication, since a large page number times 1024 does not fit in 32
    // bits.
    int64_t offset = int64_t(page) * kBufferPage;
    // A page past the end falls back to the last one. For size 2500, page 9 starts at 9216, so the
    // offset becomes 2499 / 1024 * 1024 = 2048 and 452 bytes are sent. Using size - 1 matters at
    // exact multiples: size 2048 gives 1024, not an empty page at 2048.
    if (offset >= size) offset = size > 0 ? (size - 1) / kBufferPage * kBufferPage : 0;
    const int64_t count = std::clamp<int64_t>(size - offset, 0, kBufferPage);
    U32(out, uint32_t(size));
    U32(out, uint32_t(b->kind));
    U32(out, uint32_t(b->alignment));
    U32(out, uint32_t(b->position));
    U32(out, uint32_t(offset));
    U32(out, uint32_t(count));
    if (count > 0) out->WriteRaw(eBuffer_U8, b->data + offset, int32_t(count));
  }
}

void ReadValue(IBuffer* req, RValue* value) {
  const uint32_t type = Buffer_ReadUInt32(req);
  // Type 1 is a length-prefixed text; every other type is read as an eight-byte double.
  if (type == 1) {
    uint32_t size = 0;
    uint8_t* text = DebugDeserialise_Bytes(req, &size);
    // The sender includes the NUL; a block without one is cut at its end.
    std::string s(reinterpret_cast<const char*>(text != nullptr ? text : reinterpret_cast<const uint8_t*>("")),
                  text != nullptr ? strnlen(reinterpret_cast<const char*>(text), size) : 0);
    // The block belongs to this function once it is read; its text has already been copied into s.
    if (text != nullptr) MemoryManager::Free(text);
    InitValueString(value, s.c_str());
  } else {
    RValue_SetReal(value, Buffer_ReadDouble(req));
  }
}

void SetValue(IBuffer* req, IBuffer* out) {
  const uint32_t kind = Buffer_ReadUInt32(req);
  const int32_t id = int32_t(Buffer_ReadUInt32(req));
  const int32_t index = int32_t(Buffer_ReadUInt32(req));
  // Only the grid case uses y, but it is read for each kind because the value comes after it in
  // the request.
  const int32_t y = int32_t(Buffer_ReadUInt32(req));
  RValue value;
  RValue_SetReal(&value, 0);
  ReadValue(req, &value);
  int32_t done = 0;
  // The kinds are numbered as in WriteDSData. An unknown one changes nothing and answers 0, with
  // its value already consumed, so a following command in a batch is read from the right place.
  switch (kind) {
    case 0: done = Debug_SetListValue(id, index, &value); break;
    case 1: done = Debug_SetMapValue(id, index, &value); break;
    case 2: done = Debug_SetStackValue(id, index, &value); break;
    case 3: done = Debug_SetQueueValue(id, index, &value); break;
    case 4: done = Debug_SetPriorityValue(id, index, &value); break;
    case 5: done = Debug_SetGridValue(id, index, y, &value); break;
    default: break;
  }
  // Releases the local value, which may hold a string made by ReadValue.
  RValue_Free(&value);
  U32(out, uint32_t(done));
}

// The device texture of a texture id when its pixels can be read back (rgba8 only).
GRTexture* ReadableTexture(int32_t id) {
  if (!Graphics_HasDevice()) return nullptr;
  const TextureEntry* e = Texture_Entry(id);
  // Each of these conditions rules the texture out, and the callers then report it as having no
  // image.
  if (e == nullptr || !e->inUse || e->shared || e->device == nullptr) return nullptr;
  GRTexture* t = e->device;
  return t->format == 6 && t->width > 0 && t->height > 0 ? t : nullptr;
}

void WriteImage(IBuffer* out, int32_t textureId, int32_t surfaceId) {
  int32_t w = 0, h = 0;
  uint8_t* pixels = Debug_GetTexturePixels(textureId, &w, &h);
  // A lone -1 replaces the whole record, so a reader must test the first word before it expects
  // ids, dimensions and pixels.
  if (pixels == nullptr) {
    S32(out, -1);
    return;
  }
  S32(out, textureId);
  S32(out, surfaceId);
  U32(out, uint32_t(w));
  U32(out, uint32_t(h));
  // Four bytes a pixel: a 64 by 32 image takes 8192 bytes.
  const uint32_t bytes = uint32_t(w) * uint32_t(h) * 4u;
  U32(out, bytes);
  out->WriteRaw(eBuffer_U8, pixels, int32_t(bytes));
  // The pixels are a copy made for this call, so they are freed here once written.
  MemoryManager::Free(pixels);
}

void WriteSurfaces(IBuffer* req, IBuffer* out) {
  const int32_t n = Count(req, 8);
  U32(out, uint32_t(n));
  for (int32_t k = 0; k < n; ++k) {
    const int32_t id = int32_t(Buffer_ReadUInt32(req));
    const uint32_t what = Buffer_ReadUInt32(req);
    // With 0 the id names a surface and its colour texture is sent; any other value means the id
    // is a texture, and the reply carries -1 as its surface. A missing surface gets the same lone
    // -1 as an unreadable texture.
    if (what == 0) {
      const SurfaceEntry* e = Surface_Get(id);
      if (e == nullptr) {
        S32(out, -1);
        continue;
      }
      WriteImage(out, e->colourTexture, id);
    } else {
      WriteImage(out, id, -1);
    }
  }
}

void WriteFlexPanelNodes(IBuffer* req, IBuffer* out) {
  const int32_t n = Count(req, 8);
  U32(out, uint32_t(n));
  for (int32_t k = 0; k < n; ++k) {
    const uint64_t handle = Buffer_ReadUInt64(req);
    U64(out, handle);
    // The range is tested before narrowing to 32 bits. Otherwise handle 0x100000005 would turn
    // into 5 and answer with another node.
    flexbox::Node* node = handle <= 0x7FFFFFFFu ? FlexPanel_NodeAt(int32_t(handle)) : nullptr;
    RValue made;
    // Starting as undefined lets a missing node take the same path as a failed conversion, which
    // writes 0.
    RValue_SetUndefined(&made);
    if (node != nullptr) FlexPanel_NodeToStruct(node, &made);
    if (RValue_GetKind(&made) == VALUE_OBJECT && made.obj != nullptr) {
      U32(out, 1);
      DebugSerialise_InstanceList(out, made.obj);
    } else {
      U32(out, 0);
    }
    // The struct was made just for this reply, so the reference is dropped after it has been
    // serialised.
    RValue_Free(&made);
  }
}

void WriteGameState(IBuffer* req, IBuffer* out) {
  const uint32_t flags = Buffer_ReadUInt32(req);
  const bool paused = S().paused;
  // The first word tells the reader which of two layouts follows: the running game's state, or the
  // memory figures and then the VM's state.
  U32(out, paused ? 1 : 0);
  if (!paused) {
    DebugSerialise_GameState(out, flags);
    return;
  }
  uint64_t used = 0, free = 0, peak = 0;
  Debug_GetMemoryStats(&used, &free, &peak);
  U32(out, Debug_MemoryInUseWord(used, uint64_t(std::max(out->capacity, 0))));
  U64(out, free);
  DebugSerialise_VMState(out, flags);
}

}  // namespace

uint8_t* Debug_GetTexturePixels(int32_t textureId, int32_t* width, int32_t* height) {
  *width = *height = 0;
  GRTexture* t = ReadableTexture(textureId);
  if (t == nullptr) return nullptr;
  // Submits the drawing still waiting in the batch, so that the pixels read back include it.
  Graphics_FlushBatch();
  uint8_t* pixels = Graphics_ReadPixels(t, 0, 0, t->width, t->height);
  // Width and height stay 0 on each failing path; they are filled in just when pixels are
  // returned, which the caller must free with MemoryManager::Free.
  if (pixels == nullptr) return nullptr;
  *width = t->width;
  *height = t->height;
  return pixels;
}

uint8_t* Debug_GetSurfacePixels(int32_t surfaceId, int32_t* width, int32_t* height) {
  const SurfaceEntry* e = Surface_Get(surfaceId);
  if (e == nullptr) {
    *width = *height = 0;
    return nullptr;
  }
  return Debug_GetTexturePixels(e->colourTexture, width, height);
}

void Debug_ReadCommand(uint32_t command, IBuffer* out, IBuffer* req, int32_t requestId) {
  switch (command) {
    case DbgCmd_Update: {
      const int32_t left = Buffer_BytesLeft(req);
      // Taken before the position moves on. At most eight bytes are handed over and consumed, so
      // in a batch the next command starts right after them; a shorter body is passed with its
      // real size.
      const uint8_t* at = req->data + req->position;
      req->position += std::min(left, 8);
      Debugger_WriteUpdate(at, std::min(left, 8), out);
      break;
    }
    case DbgCmd_InstanceData: WriteInstances(req, out); break;
    case DbgCmd_StructData: WriteStructs(req, out); break;
    case DbgCmd_Watches: Debug_EvaluateWatches(req, out); break;
    case DbgCmd_GameState: WriteGameState(req, out); break;
    case DbgCmd_ArrayData: WriteArrays(req, out); break;
    case DbgCmd_DSData: WriteDSData(req, out); break;
    // ProcessDebugPacket answers this command itself when it comes alone; here it can be part of a
    // batch.
    case DbgCmd_PickedInstance: U32(out, uint32_t(Debugger_PickedInstance())); break;
    case DbgCmd_BufferData: WriteBuffers(req, out, requestId); break;
    case DbgCmd_SetValue: SetValue(req, out); break;
    case DbgCmd_SurfaceData: WriteSurfaces(req, out); break;
    case DbgCmd_FlexPanelData: WriteFlexPanelNodes(req, out); break;
    default: CORE_LOG("Debug_ReadCommand: unknown command %d\n", int(command)); break;
  }
}

void Debug_ProcessReadCommand(uint32_t command, rkSocket* client, IBuffer* reply, const uint8_t* request,
                              int32_t size) {
  if (reply == nullptr || request == nullptr || size < kEnvelopeWords * 4) return;
  // The buffer reads the received bytes in place; it never owns them.
  const int32_t id = Buffer_CreateFromMemory(const_cast<uint8_t*>(request), size, false, eBuffer_Fixed, 1);
  IBuffer* req = Buffer_Get(id);
  reply->Seek(0, 0);
  U32(reply, net::kDebuggerSignature);
  U32(reply, 0);
  U32(reply, command);
  // Skips the envelope, so that the command readers start at the body.
  req->position = kEnvelopeWords * 4;
  if (command == DbgCmd_Batch) {
    // Four bytes is the least an entry can take, its command word alone, because the bodies differ
    // in length.
    const int32_t n = Count(req, 4);
    U32(reply, uint32_t(n));
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t sub = Buffer_ReadUInt32(req);
      // Each answer is preceded by its command word, since the reader needs it to know the layout
      // that follows.
      U32(reply, sub);
      // A batch inside a batch is not unpacked: Debug_ReadCommand has no case for it and logs it
      // as unknown.
      Debug_ReadCommand(sub, reply, req, id);
    }
  } else {
    Debug_ReadCommand(command, reply, req, id);
  }
  const int32_t end = reply->position;
  // Patches the size word in place, so the write position stays at the end of the packet.
  std::memcpy(reply->data + 4, &end, 4);
  // Without a client the finished packet simply stays in the reply buffer.
  if (client != nullptr) Network_DebugLinkSend(client, reply->data, end);
  // Gives the table entry back; without this each request would leave behind an entry over
  // received bytes that may since have been reused.
  Buffer_Free(id);
}
