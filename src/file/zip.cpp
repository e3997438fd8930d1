// Zip archives: zip_unzip (at once), zip_unzip_async and zip_save (on a job-system worker, or a
// thread of their own before the job system runs), both reporting an Other 72 event {"id",
// "status"}.
//
// Entries are streamed to disk in chunks, each into a temporary file beside its target (the save
// area's own pattern, swept at start-up) that is synced and renamed over it, so neither a bomb nor a lying size header can ask for memory, and a
// failed entry leaves no half file. An entry larger than the cap is refused. Entries whose path
// would leave the destination folder are skipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "buffer/buffer_group.h"
#include "core/job_manager.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "file/file_internal.h"
#include "file/loadsave.h"
#include "file/loadsave_internal.h"
#include "platform/os/fs_descriptors.h"
#include "ds/async.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace {

constexpr int32_t kObjectKindZipFile = 28;
constexpr int kSubtypeSaveLoad = 72;
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kFullPathMax = 1022;
// Process-wide: a limit only tests lower.
std::atomic<int64_t> g_EntryCap{int64_t(0x7FFFFFFF)};

struct ZipEntryRecord {
  std::string name;    // in the archive
  std::string source;  // as the game gave it
  int32_t option = 0;  // stored, not used
};

struct CZipFileObject : CScriptObject {
  explicit CZipFileObject(int32_t compressionLevel) : CScriptObject(0, VALUE_UNSET), level(compressionLevel) {
    objectKind = kObjectKindZipFile;
    className = "ZipFile";
    slot = GC_AllocObjectSlot(this);
  }
  void DeleteThis(int flags) override {
    this->~CZipFileObject();
    if (flags & 1) ::operator delete(this);
  }
  void Free(bool keepMap) override {
    ClearVars(keepMap, nullptr);
    DeleteThis(1);
  }
  void ThreadFree(bool keepMap, DecRefList* list) override {
    ClearVars(keepMap, list);
    DeleteThis(1);
  }

  int32_t asyncId = -1;
  int32_t level = 0;
  std::atomic<int32_t> saving{0};
  std::string outputPath;
  int32_t status = 0;
  std::vector<ZipEntryRecord> entries;
};

CZipFileObject* ZipArg(const RValue* args, int n) {
  const RValue* v = &args[n];
  if (RValue_GetKind(v) != VALUE_OBJECT || v->obj == nullptr || v->obj->objectKind != kObjectKindZipFile) return nullptr;
  return static_cast<CZipFileObject*>(v->obj);
}

void PostResult(int32_t id, int32_t status) {
  const DsMapInit pairs[] = {{"id", double(id), nullptr}, {"status", double(status), nullptr}};
  Async_PostEvent(CreateDsMap(2, pairs), kSubtypeSaveLoad);
}

// Runs work off the main thread: on the job system when it runs, else on a thread of its own.
void RunDetached(JobFn fn, void* data) {
  JobManager* jobs = JobManager_Get();
  if (jobs != nullptr && jobs->IsInitialised() && jobs->AddJob(fn, data) >= 0) return;
  std::thread(fn, data).detach();
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Writes one entry through a temporary file beside the target; false on any failure (nothing of
// the entry is left behind then). `written` receives the bytes of data.
bool StreamEntry(zip_file_t* in, const std::string& path, int64_t* written) {
  *written = 0;
  // The save area's own never-destroying write: a temporary of the start-up sweep's pattern, so
  // one a killed unzip leaves goes at the next start.
  loadsave::PieceWriter out(path);
  if (!out.Ok()) return false;
  std::vector<char> chunk(kChunk);
  const int64_t cap = g_EntryCap.load();
  for (;;) {
    const zip_int64_t n = zip_fread(in, chunk.data(), chunk.size());
    if (n < 0) return false;  // corrupt data or a checksum that does not match
    if (n == 0) break;
    if (*written + n > cap) {
      DebugOutputConsole()->Output("UNZIP: entry larger than %lld bytes will be ignored: %s\n", (long long)cap, path.c_str());
      return false;
    }
    if (!out.Write(chunk.data(), size_t(n))) return false;
    *written += n;
  }
  return *written == 0 || out.Commit();
}

}  // namespace

bool Unzip_IsSafePath(const std::string& folder, const std::string& full) {
  if (full.size() <= folder.size() || !IsSeparator(full[folder.size()])) return false;
  if (strncasecmp(full.c_str(), folder.c_str(), folder.size()) != 0) return false;
  size_t i = folder.size();
  while (i < full.size()) {
    while (i < full.size() && IsSeparator(full[i])) ++i;
    size_t j = i;
    while (j < full.size() && !IsSeparator(full[j])) ++j;
    if (j - i == 2 && full[i] == '.' && full[i + 1] == '.') return false;
    i = j;
  }
  return true;
}

namespace {

// Unpacks every entry of an open archive below folder (a full path without a trailing
// separator); answers the entry count. *failed is set when any entry could not be written.
int32_t UnzipArchive(zip_t* za, const std::string& folder, bool* failed) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (name == nullptr) continue;
    std::string full = folder + "/" + name;
    if (full.size() > kFullPathMax) full.resize(kFullPathMax);
    if (!Unzip_IsSafePath(folder, full)) {
      DebugOutputConsole()->Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", full.c_str());
      continue;
    }
    for (char& c : full) {
      if (c == '\\') c = '/';
    }
    // Names that differ only in case read the first of them, as a case-blind file system would.
    zip_int64_t index = zip_name_locate(za, name, ZIP_FL_NOCASE);
    if (index < 0) index = i;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, zip_uint64_t(index), 0, &st) != 0) continue;
    if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size == 0) continue;  // folders and empty files
    if (!full.empty() && full.back() == '/') continue;
    zip_file_t* in = zip_fopen_index(za, zip_uint64_t(index), 0);
    int64_t written = 0;
    const bool ok = in != nullptr && StreamEntry(in, full, &written);
    if (in != nullptr) zip_fclose(in);
    if (!ok) {
      DebugOutputConsole()->Output("UNZIP: Failed to write compressed file entry :o\n");
      *failed = true;
    }
  }
  return int32_t(count < 0 ? 0 : count > INT32_MAX ? INT32_MAX : count);
}

// The destination folder in the save area ("" when the sandbox refuses it).
std::string DestinationFolder(const char* name) {
  std::string folder = (name == nullptr || name[0] == '\0') ? LoadSave_GetSaveArea() : files::SavePath(name);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string ArchivePath(const char* name) {
  const std::string existing = files::ExistingPath(name);
  return existing.empty() ? files::SavePath(name) : existing;
}

// The archive opened beneath its root like every other file the game reads (a regular file only),
// then handed to libzip by descriptor: it never looks the name up again.
zip_t* OpenArchive(const std::string& zipPath) {
  const int fd = loadsave::OpenFile(zipPath, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  int error = 0;
  zip_t* za = os::Stat(fd, &st) && S_ISREG(st.st_mode) ? zip_fdopen(fd, 0, &error) : nullptr;
  if (za == nullptr) os::Close(fd);  // zip_fdopen keeps the descriptor only when it succeeds
  return za;
}

int32_t UnzipFile(const std::string& zipPath, const std::string& folder, bool* failed) {
  zip_t* za = zipPath.empty() || folder.empty() ? nullptr : OpenArchive(zipPath);
  if (za == nullptr) {
    DebugOutputConsole()->Output("Unable to open %s for decompression\n", zipPath.c_str());
    *failed = true;
    return 0;
  }
  const int32_t count = UnzipArchive(za, folder, failed);
  zip_discard(za);
  return count;
}

struct UnzipJob {
  int32_t id;
  std::string zipPath;
  std::string folder;
};

void UnzipJob_Run(void* data) {
  auto* job = static_cast<UnzipJob*>(data);
  bool failed = false;
  UnzipFile(job->zipPath, job->folder, &failed);
  PostResult(job->id, failed ? -1 : 0);
  delete job;
}

struct SaveJob {
  CZipFileObject* object;  // kept alive until the completion ran
  int32_t id;
  int32_t level;
  std::string outputPath;
  std::vector<ZipEntryRecord> entries;  // sources as full paths ("" when missing)
  int32_t status = 0;
};

int32_t ZipSave_Done(CAsyncRequest*, void* user, int32_t* mapId) {
  auto* job = static_cast<SaveJob*>(user);
  const DsMapInit pairs[] = {{"id", double(job->id), nullptr}, {"status", double(job->status), nullptr}};
  *mapId = CreateDsMap(2, pairs);
  job->object->status = job->status;
  job->object->saving.store(0);
  GC_RemoveKeepAlive(job->object);
  delete job;
  return kSubtypeSaveLoad;
}

// The bytes an in-memory archive holds after zip_close.
bool ReadBack(zip_source_t* src, std::vector<char>* bytes) {
  if (zip_source_open(src) != 0) return false;
  bool ok = zip_source_seek(src, 0, SEEK_END) == 0;
  const zip_int64_t size = ok ? zip_source_tell(src) : -1;
  ok = size >= 0 && zip_source_seek(src, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(size_t(size));
    ok = zip_source_read(src, bytes->data(), zip_uint64_t(size)) == size;
  }
  zip_source_close(src);
  return ok;
}

bool BuildArchive(SaveJob* job) {
  std::vector<std::string> data(job->entries.size());
  for (size_t i = 0; i < job->entries.size(); ++i) {
    const std::string& source = job->entries[i].source;
    uint32_t size = 0;
    uint8_t* bytes = source.empty() ? nullptr : LoadSave_ReadFile(source.c_str(), &size);
    if (bytes == nullptr) {
      DebugOutputConsole()->Output("Couldn't load file: %s to add to zip: %s\n", source.c_str(), job->outputPath.c_str());
      return false;
    }
    data[i].assign(reinterpret_cast<const char*>(bytes), size);
    MemoryManager::Free(bytes);
  }
  // Built in memory, then written as every file of the save area is: one write through a temporary
  // beneath the folder's descriptor, renamed over the name. A folder swapped for a link meanwhile
  // gets the write refused, and a failure leaves nothing behind.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* za = out != nullptr ? zip_open_from_source(out, ZIP_TRUNCATE, &error) : nullptr;
  zip_error_fini(&error);
  if (za == nullptr) {
    if (out != nullptr) zip_source_free(out);
    DebugOutputConsole()->Output("Couldn't start creation of zip: %s\n", job->outputPath.c_str());
    return false;
  }
  zip_source_keep(out);  // zip_close would free it; its bytes are read back afterwards
  for (size_t i = 0; i < job->entries.size(); ++i) {
    const std::string& name = job->entries[i].name;
    if (name.empty() || data[i].empty() || zip_name_locate(za, name.c_str(), 0) >= 0) continue;
    zip_source_t* src = zip_source_buffer(za, data[i].data(), data[i].size(), 0);
    if (src == nullptr) continue;
    const zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      continue;
    }
    if (job->level > 0) zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(job->level));
  }
  std::vector<char> archive;
  // With no entry (each skipped) libzip writes nothing: the file is then empty, as its buffer is.
  const bool empty = zip_get_num_entries(za, 0) <= 0;
  bool built = zip_close(za) == 0;
  if (!built) zip_discard(za);
  built = built && (empty || ReadBack(out, &archive));
  zip_source_free(out);
  if (!built) {
    DebugOutputConsole()->Output("Couldn't finish creation of zip: %s\n", job->outputPath.c_str());
    return false;
  }
  loadsave::PieceWriter file(job->outputPath);
  if (!file.Write(archive.data(), archive.size()) || !file.Commit()) {
    DebugOutputConsole()->Output("Couldn't write file: %s\n", job->outputPath.c_str());
    return false;
  }
  return true;
}

void ZipSave_Run(void* data) {
  auto* job = static_cast<SaveJob*>(data);
  job->status = BuildArchive(job) ? 0 : -1;
  Async_PostCallback(ZipSave_Done, job);
}

}  // namespace

namespace files {
void ResetZip() {}
}  // namespace files

void Unzip_SetEntryCap(int64_t bytes) { g_EntryCap.store(bytes > 0 ? bytes : int64_t(0x7FFFFFFF)); }

int32_t Unzip_FromMemory(const void* bytes, size_t size, const char* folderName) {
  const std::string folder = DestinationFolder(folderName);
  if (folder.empty() || bytes == nullptr) return 0;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes, size, 0, &error);
  zip_t* za = src != nullptr ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
  if (za == nullptr) {
    if (src != nullptr) zip_source_free(src);
    zip_error_fini(&error);
    return 0;
  }
  bool failed = false;
  const int32_t count = UnzipArchive(za, folder, &failed);
  zip_discard(za);
  zip_error_fini(&error);
  return count;
}

void F_ZipUnzip(RValue& result, void*, void*, int32_t, RValue* args) {
  const std::string zipPath = ArchivePath(vm::GetArgString(args, 0));
  const std::string folder = DestinationFolder(vm::GetArgString(args, 1));
  bool failed = false;
  files::SetReal(result, UnzipFile(zipPath, folder, &failed));
}

void F_ZipUnzipAsync(RValue& result, void*, void*, int32_t, RValue* args) {
  files::SetReal(result, -1);
  const std::string zipPath = ArchivePath(vm::GetArgString(args, 0));
  const std::string folder = DestinationFolder(vm::GetArgString(args, 1));
  if (BufferGroup_IsOpen()) {
    return vm::RuntimeError(
        "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
  }
  auto* job = new UnzipJob{Async_ReserveRequestId(), zipPath, folder};
  files::SetReal(result, job->id);
  RunDetached(UnzipJob_Run, job);
}

void F_ZipCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  int32_t level = 0;
  if (argc >= 1) {
    level = vm::GetArgInt32(args, 0);
    if (level < 0 || level > 9) {
      DebugOutputConsole()->Output(
          "zip_create() - compression level must be between 0 and 9 but specified value was %d - reverting to default\n",
          level);
      level = 0;
    }
  }
  auto* object = new CZipFileObject(level);
  RValue_Free(&result);
  result.obj = object;
  result.flags = 0;
  result.kind = VALUE_OBJECT;
}

void F_ZipAddFile(RValue& result, void*, void*, int32_t argc, RValue* args) {
  files::SetReal(result, -1);
  if (argc < 3) return vm::RuntimeError("zip_add_file() - wrong number of arguments passed to function");
  CZipFileObject* zip = ZipArg(args, 0);
  if (zip == nullptr) return vm::RuntimeError("zip_add_file() - first argument should be zip file object");
  if (RValue_GetKind(&args[1]) != VALUE_STRING) {
    return vm::RuntimeError("zip_add_file() - second argument should be path to destination location in zip file");
  }
  if (RValue_GetKind(&args[2]) != VALUE_STRING) {
    return vm::RuntimeError("zip_add_file() - third argument should be path to source file");
  }
  if (zip->saving.load() != 0) {
    return vm::RuntimeError("zip_add_file() - can't add new file as specified zip file is currently being saved");
  }
  ZipEntryRecord entry;
  entry.name = RValue_GetStringText(&args[1]);
  entry.source = RValue_GetStringText(&args[2]);
  entry.option = argc >= 4 ? vm::GetArgInt32(args, 3) : 0;
  zip->entries.push_back(std::move(entry));
  files::SetReal(result, 0);
}

void F_ZipSave(RValue& result, void*, void*, int32_t argc, RValue* args) {
  files::SetReal(result, -1);
  if (BufferGroup_IsOpen()) {
    return vm::RuntimeError("zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
  }
  if (argc != 2) return vm::RuntimeError("zip_save() - wrong number of arguments passed to function");
  CZipFileObject* zip = ZipArg(args, 0);
  if (zip == nullptr) return vm::RuntimeError("zip_save() - first argument should be zip file object");
  if (RValue_GetKind(&args[1]) != VALUE_STRING) return vm::RuntimeError("zip_save() - second argument should be output path");
  if (zip->saving.load() != 0) {
    return vm::RuntimeError(
        "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
  }
  if (zip->entries.empty()) return;
  const char* output = RValue_GetStringText(&args[1]);
  const std::string outputPath = files::SavePath(output);
  if (outputPath.empty()) return;
  zip->outputPath = output;
  zip->status = 0;  // each save starts afresh
  auto* job = new SaveJob{zip, Async_ReserveRequestId(), zip->level, outputPath, zip->entries};
  for (ZipEntryRecord& e : job->entries) e.source = files::ExistingPath(e.source.c_str());
  zip->asyncId = job->id;
  zip->saving.store(1);
  GC_AddKeepAlive(zip);
  files::SetReal(result, job->id);
  RunDetached(ZipSave_Run, job);
}
