// Decode jobs: each runs one decoder on a worker and hands the result to its callback, exactly
// once, on that worker.
#include "image/image_internal.h"

#include "core/job_manager.h"

#include <atomic>
#include <system_error>
#include <thread>

using namespace image_internal;

namespace {

// The job system once start-up has made its workers; before that (tools, tests) a detached
// thread per job.
bool RunOnNewThread(ImageJobFn fn, void* arg, int64_t token) {
  JobManager* jobs = JobManager_Get();
  // Once the job system is up its answer is final: a -1 is reported as a refusal and no thread is
  // started instead. The token is narrowed to 32 bits here and has no effect on the thread path.
  if (jobs && jobs->IsInitialised()) return jobs->AddJob(fn, arg, int32_t(token)) != -1;
  try {
    std::thread(fn, arg).detach();
    return true;
  } catch (const std::system_error&) {
    // The constructor throws when no thread can be started, so fn has not run and the record still
    // belongs to Submit.
    return false;
  }
}

// Process-wide: only a test replaces it.
std::atomic<ImageJobRunner> g_runner{&RunOnNewThread};

// Takes the record's contents and releases it before the callback, so that once the callback
// has run the job holds nothing.
ImageDecodeJob TakeJob(void* arg) {
  auto* rec = static_cast<ImageDecodeJob*>(arg);
  ImageDecodeJob job = *rec;
  Image_Free(rec);
  return job;
}

void Deliver(const ImageDecodeJob& job, uint8_t* pixels, int w, int h) {
  // Whatever sizes the decoder left behind, a failure reaches the callback as null with -1, -1.
  if (!pixels) w = h = -1;
  job.callback(pixels, w, h, job.user);
}

bool Submit(ImageJobFn fn, const void* data, size_t size, ImageDecodeCallback cb, uint64_t user,
            int64_t token) {
  // The record keeps the size in 32 bits; a block of 4 GiB would otherwise be stored as size 0.
  if (!data || size == 0 || size > 0xFFFFFFFFu || !cb) return false;
  auto* rec = static_cast<ImageDecodeJob*>(Image_Alloc(sizeof(ImageDecodeJob), true));
  rec->data = static_cast<const uint8_t*>(data);
  rec->size = uint32_t(size);
  rec->applyGlobalScale = 1;
  rec->callback = cb;
  rec->user = user;
  // After a true answer the record belongs to the job, which may already have run and freed it on
  // another thread, so rec must not be touched again. After a refusal it is still ours to free.
  if (g_runner.load()(fn, rec, token)) return true;
  Image_Free(rec);
  return false;
}

}  // namespace

ImageJobRunner Image_SetJobRunner(ImageJobRunner runner) {
  // Swaps atomically and answers the previous runner, so a caller can put it back later.
  return g_runner.exchange(runner ? runner : &RunOnNewThread);
}

void ImageJob_DecodePNG(void* arg) {
  const ImageDecodeJob job = TakeJob(arg);
  int w = -1, h = -1;
  // The header is read first because the pixel buffer must be sized before decoding. The job uses
  // its own reader on the stack, since the shared one belongs to the main thread.
  if (!PNG_OpenFromMemory(job.data, job.size, &w, &h)) return Deliver(job, nullptr, -1, -1);
  PNGReader reader{};
  reader.data = job.data;
  reader.size = job.size;
  reader.pixels = static_cast<uint8_t*>(Image_Alloc(size_t(w) * h * 4, false));
  uint8_t* pixels = reader.pixels;
  const bool ok = ReaderDecode(&reader);
  // Needed on both paths, as a failed decode still leaves row pointers. Passing false keeps the
  // pixels, which go to the callback or are freed below.
  PNGReader_Release(&reader, false);
  if (!ok) {
    Image_Free(pixels);
    return Deliver(job, nullptr, -1, -1);
  }
  // Works in place, so the block keeps its full allocation while the reported size shrinks: at
  // factor 4, 100 x 60 becomes 50 x 30, then 25 x 15.
  if (job.applyGlobalScale) ApplyGlobalScale(pixels, &reader.width, &reader.height);
  Deliver(job, pixels, reader.width, reader.height);
}

void ImageJob_DecodeJPEG(void* arg) {
  const ImageDecodeJob job = TakeJob(arg);
  int w = -1, h = -1;
  uint8_t* px = ReadJPEGImpl(job.data, job.size, &w, &h, /*raiseError=*/false);
  Deliver(job, px, w, h);
}

void ImageJob_DecodeGIF(void* arg) {
  const ImageDecodeJob job = TakeJob(arg);
  int w = -1, h = -1;
  uint8_t* px = ReadGIF(job.data, job.size, &w, &h, nullptr, /*transparentFill=*/true);
  Deliver(job, px, w, h);
}

void ImageJob_DecodeQoi(void* arg) {
  const ImageDecodeJob job = TakeJob(arg);
  int w = -1, h = -1;
  // applyGlobalScale is not consulted here, although Submit sets it for every job; only the PNG
  // job reads it.
  uint8_t* px = Image_DecodeQoi(job.data, job.size, &w, &h);
  Deliver(job, px, w, h);
}

bool ImageJob_SubmitPNG(const void* data, size_t size, ImageDecodeCallback cb, uint64_t user,
                        int64_t token) {
  return Submit(&ImageJob_DecodePNG, data, size, cb, user, token);
}
bool ImageJob_SubmitJPEG(const void* data, size_t size, ImageDecodeCallback cb, uint64_t user,
                         int64_t token) {
  return Submit(&ImageJob_DecodeJPEG, data, size, cb, user, token);
}
bool ImageJob_SubmitGIF(const void* data, size_t size, ImageDecodeCallback cb, uint64_t user,
                        int64_t token) {
  return Submit(&ImageJob_DecodeGIF, data, size, cb, user, token);
}
bool ImageJob_SubmitQoi(const void* data, size_t size, ImageDecodeCallback cb, uint64_t user,
                        int64_t token) {
  return Submit(&ImageJob_DecodeQoi, data, size, cb, user, token);
}
