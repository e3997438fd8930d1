// Image decoding: PNG (libpng), JPEG (libjpeg), GIF (giflib), the engine's packed texture blocks
// ("fioq" and its bzip2-wrapped form "2zoq") and DDS payloads, plus the decode jobs that run them
// off the main thread.
//
// Every decoder answers width x height pixels of 4 bytes R, G, B, A (a little-endian word with red
// in bits 0-7), rows top to bottom without gaps, not premultiplied. The caller owns the answered
// array and releases it with MemoryManager::Free (or Image_Free), except the pixels of ReadPNG,
// which stay in the one shared PNG reader until ReadPNG_Free. Failures answer null; no decoder
// crashes, hangs or touches memory outside its input block or its output array on bad input.
// Images of more than kImageMaxPixels pixels are refused before anything is allocated for them.
// Messages go to the debug channel of core's output; ReadJPEG also raises libjpeg's fatal
// errors through Core_RuntimeError.
//
// Threading: ReadPNG, ReadPNGInto and ReadPNG_Free share the global reader and belong to the main
// thread; every other decoder keeps no state and runs on any thread. A decode job calls its
// callback exactly once, on the worker that ran it. The texture global scale is atomic.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest texture side is 16384, so no image may hold more pixels than a square of that side.
inline constexpr uint64_t kImageMaxPixels = 16384ull * 16384ull;

// --- memory --------------------------------------------------------------------------------------
// Pixel arrays and job records: MemoryManager blocks, never null (failure is the allocator's
// fatal report).
void* Image_Alloc(size_t size, bool clear);
void Image_Free(void* block);  // MemoryManager::Free

// --- jobs ----------------------------------------------------------------------------------------
// Runs a decode job: calls fn(arg) once, later, on some worker thread; answers false (without
// calling fn) when no worker takes it. The default queues it on the job system
// (JobManager::AddJob) once that is initialised, else starts a detached std::thread per job.
using ImageJobFn = void (*)(void* arg);
using ImageJobRunner = bool (*)(ImageJobFn fn, void* arg, int64_t token);
ImageJobRunner Image_SetJobRunner(ImageJobRunner runner);  // null restores the default

// --- texture global scale ------------------------------------------------------------------------
// A positive power of two (1 by default); PNG decodes that ask for it halve the image while the
// factor is above 1. The texture_global_scale built-in validates and sets it.
int Texture_GetGlobalScale();
void Texture_SetGlobalScale(int scale);

// --- packed texture blocks -----------------------------------------------------------------------
// Decodes a "fioq" or "2zoq" block. Width and height are set only on success.
uint8_t* Image_DecodeQoi(const void* data, size_t size, int* width, int* height);
// The size fields of a packed block's header; false when the block is shorter than a header.
bool Image_GetQoiSize(const void* data, size_t size, int* width, int* height);

// --- PNG -----------------------------------------------------------------------------------------
// One PNG decode in progress or finished. Pixels are allocated by the reader (Image_Alloc) unless
// a buffer of 4 x width x height bytes is installed before decoding.
struct PNGReader {
  uint8_t failed;       // 1 once a decode through this reader failed
  uint8_t ownsPixels;   // the reader allocated pixels (and releases them)
  const uint8_t* data;  // the PNG block (not owned)
  uint32_t size;
  int32_t width, height;  // after the header; halved by the global-scale reduction
  void* readStruct;       // libpng structures, null when released
  void* info;
  void* endInfo;
  uint8_t* pixels;        // rows of 4 x width bytes
  uint8_t** rowPointers;  // height pointers into pixels
};

// Decodes into the shared reader. While a reader is held, answers its image again whatever the
// block; callers pair it with ReadPNG_Free (see PNGScope). Failure: null with width = height = -1.
uint8_t* ReadPNG(const void* data, size_t size, int* width, int* height, bool applyGlobalScale);
void ReadPNG_Free();
// ReadPNG decoding into the caller's buffer (4 x width x height bytes) when one is given.
uint8_t* ReadPNGInto(const void* data, size_t size, int* width, int* height, uint8_t* pixels,
                     bool applyGlobalScale);
// Decodes with the caller's reader; null at once for a null reader or block.
uint8_t* ReadPNGWithReader(PNGReader* reader, const void* data, size_t size, int* width,
                           int* height, bool applyGlobalScale);
// Destroys the reader's libpng structures and row pointers, and its pixels when asked.
void PNGReader_Release(PNGReader* reader, bool releasePixels);
// Reads the header only: true with the image size, else false with -1, -1.
bool PNG_OpenFromMemory(const void* data, size_t size, int* width, int* height);

// The device texture record's view of a PNG block: on a readable header, format 6 (rgba8unorm)
// and the image size; else "getTextureInfo :: a PNG error occured\n" and the outputs untouched.
bool getTextureInfo(const void* data, size_t size, int* format, int* width, int* height);
// getTextureInfo, then a full decode into a temporary buffer that is released again: 0, or -1
// (with "a PNG error occured\n") when the block does not decode.
int PNG_DecodeTexture(const void* data, size_t size, int* format, int* width, int* height);

// Releases the shared PNG reader when it goes out of scope.
struct PNGScope {
  PNGScope() = default;
  PNGScope(const PNGScope&) = delete;
  PNGScope& operator=(const PNGScope&) = delete;
  ~PNGScope() { ReadPNG_Free(); }
};

// --- JPEG and GIF --------------------------------------------------------------------------------
// A fatal libjpeg error prints libjpeg's message on standard error and raises it as a runtime
// error (ReadJPEG is a main-thread call; jobs decode without raising), then answers null.
uint8_t* ReadJPEG(const void* data, size_t size, int* width, int* height);
bool JPEG_GetSize(const void* data, size_t size, int* width, int* height);
// The first image of the file over its logical screen; transparentFill gives transparent pixels
// the mean colour of their opaque neighbours.
uint8_t* ReadGIF(const void* data, size_t size, int* width, int* height, void* unused,
                 bool transparentFill);
bool GIF_GetSize(const void* data, size_t size, int* width, int* height);

// --- reductions and DDS --------------------------------------------------------------------------
// 2 x 2 box reduction of 32-bit (or 3-byte) pixels, rounding down. dst may equal src.
void HalfTexture(int dstWidth, int dstHeight, uint8_t* dst, int srcWidth, int srcHeight,
                 const uint8_t* src);
void HalfTextureRGB(int dstWidth, int dstHeight, uint8_t* dst, int srcWidth, int srcHeight,
                    const uint8_t* src);
// The bytes after the DDS header (128 bytes, 148 with a "DX10" code) in a new block; null for a
// block no longer than its header.
uint8_t* DDS_CopyPayload(const void* data, size_t size, size_t* payloadSize);
// Header query: true for a DXT5 (5), 0xFFFFFFFF (17) or DX10 header (16 for BC7, else the format
// stays as given).
bool DDS_GetInfo(const void* data, size_t size, int* width, int* height, int* mipCount,
                 int* format);

// --- decode jobs ---------------------------------------------------------------------------------
// Receives the pixels (owned by the callee, released with Image_Free), or null with -1, -1.
using ImageDecodeCallback = void (*)(uint8_t* pixels, int width, int height, uint64_t user);

struct ImageDecodeJob {
  const uint8_t* data;  // encoded block, not owned; must outlive the job
  uint32_t size;
  uint8_t applyGlobalScale;  // PNG only
  ImageDecodeCallback callback;
  uint64_t user;
};

// Job functions: each takes an ImageDecodeJob from Image_Alloc, calls back once and releases it.
void ImageJob_DecodePNG(void* job);
void ImageJob_DecodeJPEG(void* job);
void ImageJob_DecodeGIF(void* job);
void ImageJob_DecodeQoi(void* job);

// Queue a job through the job runner; false for a null or empty block, a null callback, or when
// the runner refuses (the callback is then never called).
bool ImageJob_SubmitPNG(const void* data, size_t size, ImageDecodeCallback cb, uint64_t user,
                        int64_t token);
bool ImageJob_SubmitJPEG(const void* data, size_t size, ImageDecodeCallback cb, uint64_t user,
                         int64_t token);
bool ImageJob_SubmitGIF(const void* data, size_t size, ImageDecodeCallback cb, uint64_t user,
                        int64_t token);
bool ImageJob_SubmitQoi(const void* data, size_t size, ImageDecodeCallback cb, uint64_t user,
                        int64_t token);
