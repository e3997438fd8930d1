// Asynchronous buffer save and load groups.
#include "buffer/buffer_group.h"

#include <cstring>
#include <string>

#include "buffer/buffer.h"
#include "buffer/buffer_internal.h"
#include "buffer/buffer_table.h"
#include "core/files.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "file/loadsave.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace {

// State shared by the group built-ins. A non-null openGroup means a group is open, and its text
// later becomes the folder of the request. At most one of the two pending lists is filled at a
// time, because saving refuses while loads are pending and loading refuses while saves are. The
// lists own their entries until BufferGroup_Submit takes them over.
struct GroupState {
  char* openGroup = nullptr;
  BufferGroupEntry* pendingSaves = nullptr;
  BufferGroupEntry* pendingLoads = nullptr;
  std::string options[6];  // subtitle, ps4_titleid, ps4_fingerprint, ps5_titleid, ps5_fingerprint, slottitle
  int32_t savePadIndex = 0;
};

GroupState& G() {
  static GroupState state;
  return state;
}

char* CopyText(const char* text) { return text != nullptr ? MemoryManager::StrDup(text, __FILE__) : nullptr; }

// Frees a whole list with its names and data copies. It does not give back buffer uses, so load
// entries need ReleaseLoadUses first, while their ids can still be read.
void FreeEntries(BufferGroupEntry* e) {
  while (e != nullptr) {
    BufferGroupEntry* next = e->next;
    MemoryManager::Free(e->fileName);
    MemoryManager::Free(e->data);
    delete e;
    e = next;
  }
}

// Gives back one use taken by F_BufferLoadAsync. The buffer may have gone in the meantime, so a
// bad id or an empty slot is only logged, and the count is held at 0 or above.
void DecUse(int32_t id) {
  if (id < 0 || id >= Buffer_Count()) {
    vm::DebugPrintf("Attempting to dec buffer ref count on buffer with invalid index %d\n", id);
    return;
  }
  IBuffer* b = Buffer_Get(id);
  if (b == nullptr) {
    vm::DebugPrintf("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", id);
    return;
  }
  if (--b->useCount < 0) {
    vm::DebugPrintf("Decrementing buffer ref count to less than zero\n");
    b->useCount = 0;
  }
}

void ReleaseLoadUses(const BufferGroupEntry* e) {
  for (; e != nullptr; e = e->next) DecUse(e->bufferId);
}

// An absolute name is used as it stands; otherwise the folder goes in front. With folder
// "default", "a.dat" becomes "default/a.dat".
std::string EntryPath(const BufferGroupRequest* r, const char* fileName) {
  if (Path_IsAbsolute(fileName)) return fileName;
  if (!r->noFolder && r->folder != nullptr && r->folder[0] != '\0') return std::string(r->folder) + "/" + fileName;
  return fileName;
}

// Save data wins over the bundle, so a file the game has written hides a bundled one of the same
// name. The caller frees the block.
uint8_t* ReadEither(const std::string& name, uint32_t* size) {
  uint8_t* data = LoadSave_ReadSaveFile(name.c_str(), size);
  if (data == nullptr) data = LoadSave_ReadBundleFile(name.c_str(), size);
  return data;
}

IBuffer* ValidBuffer(int32_t id) {
  IBuffer* b = Buffer_Get(id);
  if (b == nullptr) vm::RuntimeError("Illegal Buffer Index %d", id);
  return b;
}

// True when the resolved path lies inside the folder (whole components).
bool Inside(const std::string& path, const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return false;
  std::string root = LoadSave_ResolvePath("/", folder);
  // The closing slash makes the match end on a whole component: with the folder "/tmp/game",
  // "/tmp/game/x" matches but "/tmp/game2/x" does not. The folder itself, without a slash at the
  // end, does not count as inside.
  if (root.empty() || root.back() != '/') root += '/';
  return path.compare(0, root.size(), root) == 0;
}

}  // namespace

// A null completion selects BufferGroup_Complete. That function is also what gives back the buffer
// uses of a finished load, so a load with a completion of its own does not get this unless that
// completion calls it.
BufferGroupRequest::BufferGroupRequest(AsyncProcessFn completion)
    : CAsyncRequest(nullptr, 0, completion != nullptr ? completion : BufferGroup_Complete, nullptr, nullptr, false) {}

BufferGroupRequest::~BufferGroupRequest() {
  FreeEntries(entries);
  MemoryManager::Free(folder);
}

bool Path_IsAbsolute(const char* text) {
  // The length test comes first so that the characters at 1 and 2 can be read below; a
  // two-character text such as "/a" therefore counts as relative.
  if (text == nullptr || std::strlen(text) < 3) return false;
  if (text[1] == ':' && (text[2] == '\\' || text[2] == '/')) return true;
  if (text[0] == '\\' || text[0] == '/') return true;
  return std::strncmp(text, "\\\\?\\", 4) == 0;
}

// Takes ownership of the entries whatever happens: they go to the request, or are freed here when
// the group is refused. The caller must not touch the list afterwards. Answers the request id, or
// -1 on refusal.
int32_t BufferGroup_Submit(bool isSave, BufferGroupEntry* entries, const char* folder, bool grouped,
                           AsyncProcessFn completion, intptr_t userValue, bool resetLists) {
  // The list passed in is normally one of these two, so the globals let go of it before anything
  // can fail; otherwise a later reset would free the same entries again.
  if (resetLists) {
    G().pendingSaves = nullptr;
    G().pendingLoads = nullptr;
  }
  if (!isSave) {
    int32_t n = 0, inBundle = 0;
    for (const BufferGroupEntry* e = entries; e != nullptr; e = e->next) ++n;
    // A single file cannot be mixed, so the bundle is only searched for two or more. inBundle then
    // passes at 0 (all save data) or at n (all bundled); 1 of 3, say, is refused.
    if (n > 1) {
      for (const BufferGroupEntry* e = entries; e != nullptr; e = e->next) {
        vm::DebugPrintf("LOAD: checking file %s\n", e->fileName);
        if (LoadSave_BundleFileExists(e->fileName)) ++inBundle;
      }
    }
    vm::DebugPrintf("LOAD: numFiles %d, numBundleFiles %d\n", n, inBundle);
    if (inBundle > 0 && inBundle < n) {
      vm::RuntimeError("Do not mix buffer loads from bundle and savedata in one group.");
      // Nothing else would ever release these buffers or entries.
      ReleaseLoadUses(entries);
      FreeEntries(entries);
      return -1;
    }
  }
  // Held from before the request is built until its id has been read, so all its fields are filled
  // in under one lock.
  AsyncLockGuard hold;
  auto* request = new BufferGroupRequest(completion);
  request->entries = entries;
  // Copied because F_BufferAsyncGroupEnd frees the group name right after this call.
  request->folder = CopyText(folder);
  request->isSave = isSave;
  request->grouped = grouped;
  request->noFolder = folder == nullptr || folder[0] == '\0';
  request->groupUserValue = userValue;
  request->work = BufferGroup_Run;
  return request->id;
}

// Queues one save, either into the open group (answers -1, as the id only comes when the group
// ends) or as a request of its own. The bytes are copied now, so later changes to the buffer do
// not reach the file and a save needs no use count.
int32_t BufferGroup_QueueSave(int32_t bufferId, const char* fileName, int32_t offset, int32_t size,
                              intptr_t userValue, bool joinGroup, const char* folder) {
  GroupState& g = G();
  if (g.pendingLoads != nullptr) {
    vm::RuntimeError("mixing async save and loads in the same group");
    return -1;
  }
  IBuffer* b = ValidBuffer(bufferId);
  if (b == nullptr) return -1;
  const int32_t used = b->usedSize;
  // The offset is brought into 0..used before the size, which depends on it. With 10 used bytes,
  // offset 4 and size 100 give size 6, while offset 12 becomes 10 and leaves size 0. The sum is
  // 64-bit so that a huge size cannot overflow past the test.
  if (offset < 1) offset = 0;
  if (offset >= used) offset = used;
  if (size < 0 || int64_t(offset) + size > used) size = used - offset;
  auto* e = new BufferGroupEntry();
  e->bufferId = bufferId;
  e->fileName = CopyText(fileName != nullptr ? fileName : "");
  e->size = size;
  e->offset = offset;
  e->userValue = userValue;
  if (size > 0) {
    e->data = static_cast<uint8_t*>(MemoryManager::AllocChecked(uint64_t(size), __FILE__, __LINE__, false));
    std::memcpy(e->data, b->data + offset, size_t(size));
  }
  // New entries go in front, so a group is processed from the last queued to the first.
  e->next = g.pendingSaves;
  if (joinGroup && g.openGroup != nullptr) {
    g.pendingSaves = e;
    return -1;
  }
  e->next = nullptr;  // submitted alone; the pending list stays as it was (empty)
  return BufferGroup_Submit(true, e, folder != nullptr ? folder : "default", false, nullptr, userValue, false);
}

// Does the file work of a request. Entries are independent: one failure sets groupStatus to 0 and
// the rest are still tried.
void BufferGroup_Run(CAsyncRequest* base) {
  auto* r = static_cast<BufferGroupRequest*>(base);
  if (r->state == kAsyncDone) return;
  if (r->isSave) {
    for (BufferGroupEntry* e = r->entries; e != nullptr; e = e->next) {
      const std::string path = EntryPath(r, e->fileName);
      // An entry of size 0 has no data block, so a non-null pointer with a length of 0 stands in
      // for it.
      if (!LoadSave_WriteFile(path.c_str(), e->data != nullptr ? e->data : reinterpret_cast<const uint8_t*>(""),
                              size_t(e->size > 0 ? e->size : 0))) {
        r->groupStatus = 0;
      }
    }
  } else {
    for (BufferGroupEntry* e = r->entries; e != nullptr; e = e->next) {
      if (e->skip) continue;
      uint32_t size = 0;
      uint8_t* data = ReadEither(EntryPath(r, e->fileName), &size);
      // Second try with the bare name. In group "g", "a.dat" is looked for as "g/a.dat" in the
      // save data and the bundle, then as "a.dat" in both.
      if (data == nullptr) data = ReadEither(e->fileName, &size);
      if (data == nullptr) {
        r->groupStatus = 0;
        continue;
      }
      // The buffer is looked up by id only now; if it no longer exists, the bytes just read are
      // dropped and the status is unchanged.
      if (IBuffer* b = Buffer_Get(e->bufferId)) {
        // For a load the entry's offset is a place in the buffer, not in the file. A negative size
        // copies the whole file, and the buffer may grow to take it.
        IBuffer::CopyMemory(b, data, int32_t(size), 0, e->size < 0 ? -1 : e->size, e->offset, true, false, false);
      }
      MemoryManager::Free(data);
    }
  }
  r->state = kAsyncDone;
}

int32_t BufferGroup_Complete(CAsyncRequest* base, void*, int32_t* mapId) {
  auto* r = static_cast<BufferGroupRequest*>(base);
  // Only loads hold buffer uses. The entries themselves stay until the request is destroyed.
  if (!r->isSave) ReleaseLoadUses(r->entries);
  const DsMapInit pairs[] = {
      {"id", double(r->id), nullptr},
      {"status", double(r->groupStatus), nullptr},
      {"error", double(r->error), nullptr},
  };
  *mapId = CreateDsMap(3, pairs);
  return 72;
}

void F_BufferSaveAsync(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_Free(&result);
  RValue_SetReal(&result, -1.0);
  const int32_t id = vm::GetArgRef(args, 0, kBufferRefType, false);
  const char* name = vm::GetArgString(args, 1);
  const int32_t offset = vm::GetArgInt32(args, 2);
  const int32_t size = vm::GetArgInt32(args, 3);
  RValue_SetReal(&result, BufferGroup_QueueSave(id, name, offset, size, 0, true, nullptr));
}

// Queues a load. Inside a group the result stays -1 and the entry waits for the group end; outside
// one it is submitted at once with the folder "default".
void F_BufferLoadAsync(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_Free(&result);
  RValue_SetReal(&result, -1.0);
  GroupState& g = G();
  if (g.pendingSaves != nullptr) {
    vm::RuntimeError("mixing async save and loads in the same group");
    return;
  }
  const int32_t id = vm::GetArgRef(args, 0, kBufferRefType, false);
  const char* name = vm::GetArgString(args, 1);
  const int32_t offset = vm::GetArgInt32(args, 2);
  const int32_t size = vm::GetArgInt32(args, 3);
  IBuffer* b = ValidBuffer(id);
  if (b == nullptr) return;
  // Marks the buffer as in use until the load completes, is refused or is reset; every path that
  // drops a load entry has to give this back.
  ++b->useCount;
  auto* e = new BufferGroupEntry();
  e->bufferId = id;
  e->fileName = CopyText(name != nullptr ? name : "");
  e->size = size;
  e->offset = offset;
  e->next = g.pendingLoads;
  g.pendingLoads = e;
  if (g.openGroup != nullptr) return;
  // Detached from the shared state before submitting, since the request will own the entry and
  // resetLists is false here.
  BufferGroupEntry* list = g.pendingLoads;
  g.pendingLoads = nullptr;
  RValue_SetReal(&result, BufferGroup_Submit(false, list, "default", false, nullptr, 0, false));
}

void F_BufferAsyncGroupBegin(RValue&, void*, void*, int32_t, RValue* args) {
  GroupState& g = G();
  const char* name = vm::GetArgString(args, 0);
  if (g.openGroup != nullptr) {
    vm::RuntimeError("only one buffer group at a time");
    return;
  }
  if (name == nullptr) name = "";
  // The name becomes a folder name in front of each file, so a slash would change the path.
  if (std::strpbrk(name, " \t\r\n\\/") != nullptr) {
    vm::RuntimeError("Group name should not contain whitespace or slash characters.");
    return;
  }
  g.openGroup = CopyText(name);
}

void F_BufferAsyncGroupEnd(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_Free(&result);
  RValue_SetReal(&result, -1.0);
  GroupState& g = G();
  if (g.openGroup == nullptr) {
    vm::RuntimeError("no matching buffer_group_begin");
    return;
  }
  int32_t id;
  // The order of these tests does not matter, as only one list can be filled.
  if (g.pendingLoads != nullptr) {
    id = BufferGroup_Submit(false, g.pendingLoads, g.openGroup, true, nullptr, 0, true);
  } else if (g.pendingSaves != nullptr) {
    id = BufferGroup_Submit(true, g.pendingSaves, g.openGroup, true, nullptr, 0, true);
  } else {
    vm::RuntimeError("no content in group to save");
    return;
  }
  RValue_SetReal(&result, id);
  // The group closes even when the submission was refused with -1, as its entries are gone by
  // then.
  MemoryManager::Free(g.openGroup);
  g.openGroup = nullptr;
}

// Answers 1 for the stored texts and "showdialog", and 0 for every other option, including those
// that take effect, such as "savepadindex".
void F_BufferAsyncGroupOption(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_Free(&result);
  RValue_SetReal(&result, 0.0);
  GroupState& g = G();
  const char* option = vm::GetArgString(args, 0);
  if (option == nullptr) option = "";
  static const char* const kStored[6] = {"subtitle", "ps4_titleid", "ps4_fingerprint",
                                         "ps5_titleid", "ps5_fingerprint", "slottitle"};
  for (int i = 0; i < 6; ++i) {
    if (std::strcmp(option, kStored[i]) == 0) {
      RValue_SetReal(&result, 1.0);
      const char* value = vm::GetArgString(args, 1);
      g.options[i] = value != nullptr ? value : "";
      return;
    }
  }
  if (std::strcmp(option, "showdialog") == 0) {
    RValue_SetReal(&result, 1.0);
    (void)vm::GetArgBool(args, 1);
    return;
  }
  if (std::strcmp(option, "temprloc") == 0) {
    // Only the game's own temporary or cache folder may become writable this way.
    const char* value = vm::GetArgString(args, 1);
    const std::string path = LoadSave_ResolvePath("/", value != nullptr ? value : "");
    if (value != nullptr && value[0] != '\0' && (Inside(path, TempDir_Get()) || Inside(path, CacheDir_Get()))) {
      LoadSave_AddAllowEntry(LoadSave_WriteAllowList(), path.c_str(), true);
    } else {
      vm::DebugPrintf("temprloc: ignoring '%s' (not inside the temporary or cache folder)\n", value != nullptr ? value : "");
    }
    return;
  }
  if (std::strcmp(option, "savepadindex") == 0) {
    g.savePadIndex = vm::GetArgInt32(args, 1);
    return;
  }
  static const char* const kIgnored[] = {"saveslotsize", "vita_outofspace_msg", "accountindex",
                                         "ps_create_backup", "ps5_nospace_dialog", "ps5_retrysavewhennospace"};
  for (const char* name : kIgnored) {
    if (std::strcmp(option, name) == 0) {
      (void)vm::GetArgInt32(args, 1);
      return;
    }
  }
  vm::DebugPrintf("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
}

void BufferGroup_Reset() {
  GroupState& g = G();
  MemoryManager::Free(g.openGroup);
  g.openGroup = nullptr;
  // Uses are given back before the entries holding the buffer ids are freed. Pending saves took
  // none. The option texts and the pad index survive a reset.
  ReleaseLoadUses(g.pendingLoads);
  FreeEntries(g.pendingLoads);
  FreeEntries(g.pendingSaves);
  g.pendingLoads = g.pendingSaves = nullptr;
}

bool BufferGroup_IsOpen() { return G().openGroup != nullptr; }
