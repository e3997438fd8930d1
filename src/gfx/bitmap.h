// CBitmap32, the engine's plain 32-bit image (rows top first, one word per pixel with red in the
// low byte and alpha in the high byte), made from and turned back into platform images; PNG files
// written through libpng into the save area; 24-bit BMP files built in memory.
//
// Threading: a bitmap is used by one thread at a time; write_png_file runs on the main thread
// (the save-area mapping and the sandbox are the file layer's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class IBitmap;
class TBitmap;

class CBitmap32 {
 public:
  CBitmap32() = default;
  virtual ~CBitmap32();
  CBitmap32(const CBitmap32&) = delete;
  CBitmap32& operator=(const CBitmap32&) = delete;

  static CBitmap32* CreateFilled(int w, int h, uint32_t colour);
  static CBitmap32* CreateCopy(const CBitmap32& other);
  static CBitmap32* CreateStripFrame(const CBitmap32& source, int x, int w, int h);
  static CBitmap32* CreateFromImage24or32(IBitmap* image, int removeBack, int smooth);
  static CBitmap32* CreateFromImage32(IBitmap* image, int removeBack, int smooth);
  static CBitmap32* CreateFromImage(IBitmap* image, int removeBack, int smooth);
  static CBitmap32* CreateFromImageEx(IBitmap* image, uint32_t flags, int removeBack, int smooth);
  static CBitmap32* CreateGradient(int w, int h, uint32_t c1, uint32_t c2, int kind);

  void Assign(const CBitmap32& other);
  void Clear();
  void Resize(int w, int h);
  void GetOpaqueBounds(float rect[4]) const;  // left, top, right, bottom
  TBitmap* ToImage() const;                   // new 32-bit image, null when not valid
  void RemoveBackground();
  void SmoothEdges();

  uint8_t valid = 0;
  int32_t width = 0, height = 0;
  int32_t byteSize = 0;
  uint32_t* pixels = nullptr;  // owned

 private:
  bool Allocate(int w, int h);
  void FinishPasses(int removeBack, int smooth);
};

// Writes width x height pixels (4 bytes R, G, B, A each, rows top first) as an RGBA PNG to the
// save-area file `name`; false, with the step's message, when any step fails.
bool write_png_file(const char* name, const void* pixels, int width, int height);
// The same at an exact path (tools and tests), with "could not be opened" named.
bool write_png_file_direct(const char* path, const void* pixels, int width, int height);
// Encodes to memory (the part both writers share); false, with the failed step's message, on a
// libpng failure.
bool PNG_EncodeRGBA(const void* pixels, int width, int height, std::vector<uint8_t>* out, const char** failedStep);

// A new MemoryManager block holding a 24-bit BMP file of the pixels (read every pixelStride bytes).
uint8_t* Bitmap_MakeBmpImage(const void* pixels, int width, int height, uint32_t* sizeOut, int pixelStride);
