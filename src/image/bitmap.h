// Platform bitmaps: TBitmap, a width x height image of one of seven pixel formats held in one
// block (a 52-byte header, then the rows, pitch bytes each), and TImageData, which holds one such
// block made from 32-bit pixels and hands out TBitmap copies of it.
//
// Block header: u32 pixel offset at byte 8 (52 in every block made here), u32 40 at 12, i32 width
// at 16, i32 height at 20, u16 planes at 24, u16 bits per pixel at 26, u32 compression at 28.
// Format codes: 1 = 1 bit, 2 = 4 bits, 3 = 8 bits, 4 = 15 bits in 16, 5 = 16, 6 = 24, any other
// (7 by default) = 32 bits per pixel. Rows hold whole bytes: pitch = (width x bits + 7) / 8.
// Objects are used by one thread at a time; each owns its block.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kBitmapHeaderSize = 52;

class IBitmap {
 public:
  virtual ~IBitmap() = default;
  virtual void SetWidth(int w) = 0;
  virtual int GetWidth() const = 0;
  virtual void SetHeight(int h) = 0;
  virtual int GetHeight() const = 0;
  virtual void SetFormat(int code) = 0;
  virtual int GetFormat() const = 0;
  // Makes sure a block exists; writes the pitch and the address of the given row to the non-null
  // outputs; answers the first row.
  virtual uint8_t* Lock(int row, uint8_t** rowPointer, int* pitch) = 0;
  virtual void Unlock() = 0;
  virtual void Assign(const IBitmap& other) = 0;
  virtual void FreeData() = 0;
  virtual int64_t GetReserved() const = 0;
  // Takes a 32-bit block (header as above) made by Image_Alloc; the bitmap owns it.
  virtual void Attach(uint8_t* block, uint32_t size) = 0;
};

class TBitmap final : public IBitmap {
 public:
  static TBitmap* Create();  // format 7, 0 x 0, no block
  TBitmap() = default;
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  void SetWidth(int w) override;
  int GetWidth() const override { return width_; }
  void SetHeight(int h) override;
  int GetHeight() const override { return height_; }
  void SetFormat(int code) override;
  int GetFormat() const override { return format_; }
  uint8_t* Lock(int row, uint8_t** rowPointer, int* pitch) override;
  void Unlock() override {}
  void Assign(const IBitmap& other) override;
  void FreeData() override;
  int64_t GetReserved() const override { return reserved_; }
  void Attach(uint8_t* block, uint32_t size) override;

  int Pitch() const { return pitch_; }
  uint32_t DataSize() const { return dataSize_; }
  uint32_t ChangeCount() const { return changes_; }
  const uint8_t* Block() const { return block_; }

  // Bytes per row of a format at a width.
  static int PitchFor(int format, int width);

 private:
  void Changed() { ++changes_; }
  void UpdatePitch() { pitch_ = PitchFor(format_, width_); }

  uint8_t* block_ = nullptr;   // header + rows, owned
  int64_t reserved_ = 0;       // never set
  uint8_t* pixels_ = nullptr;  // first row inside block_
  uint32_t dataSize_ = 0;      // byte size of block_
  int format_ = 7;
  int width_ = 0;
  int height_ = 0;
  int pitch_ = 0;
  uint32_t changes_ = 0xFFFFFFFFu;  // bumped by every change of size, format or data
};

class IImageData {
 public:
  virtual ~IImageData() = default;
  virtual int GetKind() const = 0;  // always 0 here
  virtual uint32_t GetFrameCount() const = 0;
  virtual TBitmap* CreateBitmap(uint32_t frame) const = 0;
};

class TImageData final : public IImageData {
 public:
  // A block of 52 + 4 x width x height bytes holding a copy of the 32-bit pixels; one frame.
  TImageData(const uint8_t* pixels, int width, int height);
  static TImageData* Create(const uint8_t* pixels, int width, int height);
  static TImageData* CreateEmpty();  // no block, no frames
  ~TImageData() override;
  TImageData(const TImageData&) = delete;
  TImageData& operator=(const TImageData&) = delete;

  int GetKind() const override { return 0; }
  uint32_t GetFrameCount() const override { return frameCount_; }
  // A new 32-bit bitmap holding a copy of the block; null for a frame past the count.
  TBitmap* CreateBitmap(uint32_t frame) const override;

 private:
  TImageData() = default;
  uint8_t* block_ = nullptr;  // owned
  uint32_t frameCount_ = 0;
};
