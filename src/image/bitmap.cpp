/*
 * Manages the single memory block behind a bitmap. The setters only record size and format and
 * recompute the pitch; the block itself appears on the first Lock, by a copy in Assign, or by
 * handover in Attach. Size and format therefore have to be set before the first Lock. Image data
 * fills in a whole header once, and each bitmap it hands out gets its own copy of that block
 * through Attach.
 */
#include "image/bitmap.h"

#include "image/image.h"
#include "image/image_internal.h"

#include <cstring>

using namespace image_internal;

namespace {

constexpr size_t kOffPixelOffset = 8, kOffHeaderSize = 12, kOffWidth = 16, kOffHeight = 20,
                 kOffPlanes = 24, kOffBits = 26;

// Copying bytes keeps the write valid at any alignment; the value is stored in the machine's own
// byte order.
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

int BitsOf(int format) {
  switch (format) {
    case 1: return 1;
    case 2: return 4;
    case 3: return 8;
    case 4: return 16;  // 15 bits in 16-bit storage
    case 5: return 16;
    case 6: return 24;
    default: return 32;
  }
}

// Not an exact inverse of BitsOf: code 4 is stored in 16 bits, and 16 maps to code 5.
int FormatOfBits(int bits) {
  switch (bits) {
    case 1: return 1;
    case 4: return 2;
    case 8: return 3;
    case 15: return 4;
    case 16: return 5;
    case 24: return 6;
    default: return 7;
  }
}

}  // namespace

// Rounds up to whole bytes with no further padding: 5 pixels of 4 bits are 20 bits, and 27 / 8
// gives 3. The 64-bit product cannot overflow before the division.
int TBitmap::PitchFor(int format, int width) {
  return int((int64_t(width) * BitsOf(format) + 7) / 8);
}

TBitmap* TBitmap::Create() { return new TBitmap(); }

TBitmap::~TBitmap() {
  Image_Free(block_);
  Changed();
}

void TBitmap::SetWidth(int w) {
  width_ = w;
  Changed();
  UpdatePitch();
}

void TBitmap::SetHeight(int h) {
  height_ = h;
  Changed();
  UpdatePitch();
}

void TBitmap::SetFormat(int code) {
  format_ = code;
  Changed();
  UpdatePitch();
}

uint8_t* TBitmap::Lock(int row, uint8_t** rowPointer, int* pitch) {
  if (!block_) {
    // An empty or negative size still yields a block, holding the header alone. A 10 x 4 image in
    // format 6 has pitch 30, so 120 + 52 = 172 bytes.
    const size_t rows = height_ > 0 && pitch_ > 0 ? size_t(height_) * size_t(pitch_) : 0;
    const size_t size = rows + kBitmapHeaderSize;
    block_ = static_cast<uint8_t*>(Image_Alloc(size, true));
    PutU32(block_ + kOffPixelOffset, kBitmapHeaderSize);
    pixels_ = block_ + kBitmapHeaderSize;
    dataSize_ = uint32_t(size);
  }
  if (pitch) *pitch = pitch_;
  // The row is not range-checked; callers keep it between 0 and height - 1.
  if (rowPointer) *rowPointer = pixels_ + ptrdiff_t(row) * pitch_;
  return pixels_;
}

void TBitmap::FreeData() {
  Image_Free(block_);
  block_ = nullptr;
  pixels_ = nullptr;
  dataSize_ = 0;
  Changed();
}

// Call it on a bitmap that holds no block, as CreateBitmap does, because the old pointer is simply
// overwritten.
void TBitmap::Attach(uint8_t* block, uint32_t size) {
  block_ = block;
  dataSize_ = size;
  pixels_ = block + ReadU32(block + kOffPixelOffset);
  width_ = int32_t(ReadU32(block + kOffWidth));
  height_ = int32_t(ReadU32(block + kOffHeight));
  format_ = 7;
  pitch_ = 4 * width_;
}

// The other bitmap must be a different object, since this one's block is freed before the source
// is read. A source without a block passes on only its width and height.
void TBitmap::Assign(const IBitmap& other) {
  FreeData();
  width_ = other.GetWidth();
  height_ = other.GetHeight();
  const auto* src = dynamic_cast<const TBitmap*>(&other);
  if (src && src->block_) {
    dataSize_ = src->dataSize_;
    block_ = static_cast<uint8_t*>(Image_Alloc(dataSize_, false));
    std::memcpy(block_, src->block_, dataSize_);
    // Blocks made here store their pixel offset from the block's own start.
    pixels_ = block_ + ReadU32(block_ + kOffPixelOffset);
    width_ = int32_t(ReadU32(block_ + kOffWidth));
    height_ = int32_t(ReadU32(block_ + kOffHeight));
    format_ = FormatOfBits(ReadU16(block_ + kOffBits));
  }
  UpdatePitch();
  Changed();
}

TImageData::TImageData(const uint8_t* pixels, int width, int height) {
  const size_t n = size_t(width) * size_t(height) * 4;
  block_ = static_cast<uint8_t*>(Image_Alloc(kBitmapHeaderSize + n, true));
  PutU32(block_ + kOffPixelOffset, kBitmapHeaderSize);
  PutU32(block_ + kOffHeaderSize, 40);
  PutU32(block_ + kOffWidth, uint32_t(width));
  PutU32(block_ + kOffHeight, uint32_t(height));
  PutU16(block_ + kOffPlanes, 1);
  PutU16(block_ + kOffBits, 32);
  if (n) std::memcpy(block_ + kBitmapHeaderSize, pixels, n);
  frameCount_ = 1;
}

TImageData* TImageData::Create(const uint8_t* pixels, int width, int height) {
  return new TImageData(pixels, width, height);
}

TImageData* TImageData::CreateEmpty() { return new TImageData(); }

TImageData::~TImageData() { Image_Free(block_); }

TBitmap* TImageData::CreateBitmap(uint32_t frame) const {
  if (frame >= frameCount_ || !block_) return nullptr;
  const uint32_t w = ReadU32(block_ + kOffWidth), h = ReadU32(block_ + kOffHeight);
  // Equals 52 + 4 x w x h, the length the constructor allocated: 2 x 2 pixels give (4 + 13) x 4 =
  // 68.
  const size_t size = (size_t(w) * h + 13) * 4;
  auto* copy = static_cast<uint8_t*>(Image_Alloc(size, false));
  std::memcpy(copy, block_, size);
  TBitmap* bmp = TBitmap::Create();
  bmp->Attach(copy, uint32_t(size));
  return bmp;
}
