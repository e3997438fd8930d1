/*
 * Checks the bitmap class, the image object that hands out bitmaps, and the copying of a DDS
 * file's payload. A bitmap is given its size and format first, and the first Lock allocates one
 * block: a 52-byte header followed by the rows. Later locks return the same memory until FreeData.
 * Bitmaps made from an image or through Assign hold their own copy of the pixels, so the source
 * may be destroyed first. Payload copies are released with Image_Free.
 */
#include "image/bitmap.h"

#include "image/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

TEST(TBitmap, FormatsAndPitches) {
  std::unique_ptr<TBitmap> b(TBitmap::Create());
  EXPECT_EQ(b->GetFormat(), 7);
  EXPECT_EQ(b->GetWidth(), 0);
  EXPECT_EQ(b->GetHeight(), 0);
  EXPECT_EQ(b->GetReserved(), 0);
  b->SetWidth(10);
  EXPECT_EQ(b->Pitch(), 40);
  // Rows hold whole bytes: 10 one-bit pixels need 2 bytes, 10 four-bit ones 5.
  const std::pair<int, int> formats[] = {{1, 2}, {2, 5}, {3, 10}, {4, 20}, {5, 20}, {6, 30},
                                         {7, 40}, {99, 40}};
  // An unknown code such as 99 is stored as given, but its pitch is worked out with four bytes per
  // pixel.
  for (auto [code, pitch] : formats) {
    b->SetFormat(code);
    EXPECT_EQ(b->GetFormat(), code);
    EXPECT_EQ(b->Pitch(), pitch) << "format " << code;
  }
}

TEST(TBitmap, LockAllocatesAZeroedBlockOnce) {
  std::unique_ptr<TBitmap> b(TBitmap::Create());
  // The count is compared with its starting value; each of the two setters adds one.
  const uint32_t changes0 = b->ChangeCount();
  b->SetWidth(3);
  b->SetHeight(2);
  EXPECT_EQ(b->ChangeCount(), changes0 + 2);
  uint8_t* row = nullptr;
  int pitch = 0;
  uint8_t* px = b->Lock(1, &row, &pitch);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(pitch, 12);
  EXPECT_EQ(row, px + 12);
  EXPECT_EQ(b->DataSize(), 52u + 24u);
  EXPECT_EQ(px, b->Block() + 52);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(px[i], 0) << i;
  // The header stores the offset of the pixels at byte 8.
  uint32_t offset;
  std::memcpy(&offset, b->Block() + 8, 4);
  EXPECT_EQ(offset, 52u);

  b->SetFormat(6);  // a format change keeps the block
  EXPECT_EQ(b->Lock(0, nullptr, nullptr), px);
  // Dropping the pixels leaves the size in place.
  b->FreeData();
  EXPECT_EQ(b->Block(), nullptr);
  EXPECT_EQ(b->GetWidth(), 3);
}

TEST(TImageData, BitmapsAreCopiesOfTheBlock) {
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::unique_ptr<TImageData> img(TImageData::Create(pixels.data(), 3, 1));
  EXPECT_EQ(img->GetFrameCount(), 1u);
  // One frame means that 0 is the only valid index.
  EXPECT_EQ(img->CreateBitmap(1), nullptr);
  std::unique_ptr<TBitmap> bmp(img->CreateBitmap(0));
  img.reset();  // the bitmap owns its copy
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->GetWidth(), 3);
  EXPECT_EQ(bmp->GetHeight(), 1);
  EXPECT_EQ(bmp->GetFormat(), 7);
  EXPECT_EQ(bmp->Pitch(), 12);
  EXPECT_EQ(bmp->DataSize(), 52u + 12u);
  EXPECT_EQ(std::memcmp(bmp->Lock(0, nullptr, nullptr), pixels.data(), 12), 0);

  TBitmap copy;
  copy.Assign(*bmp);
  EXPECT_EQ(copy.GetWidth(), 3);
  EXPECT_EQ(copy.GetFormat(), 7);
  EXPECT_NE(copy.Block(), bmp->Block());
  EXPECT_EQ(std::memcmp(copy.Lock(0, nullptr, nullptr), pixels.data(), 12), 0);

  std::unique_ptr<TImageData> empty(TImageData::CreateEmpty());
  EXPECT_EQ(empty->GetFrameCount(), 0u);
  EXPECT_EQ(empty->CreateBitmap(0), nullptr);
}

TEST(DDS, PayloadFollowsTheHeader) {
  std::vector<uint8_t> dds(200, 0);
  std::memcpy(dds.data(), "DDS ", 4);
  // Each byte after the magic holds its own position, so the first payload byte tells where the
  // copy began.
  for (size_t i = 0; i < dds.size(); ++i) dds[i] = i < 4 ? dds[i] : uint8_t(i);
  size_t n = 0;
  std::unique_ptr<uint8_t, decltype(&Image_Free)> plain(DDS_CopyPayload(dds.data(), dds.size(), &n),
                                                        &Image_Free);
  ASSERT_TRUE(plain);
  EXPECT_EQ(n, 200u - 128u);
  EXPECT_EQ(plain.get()[0], 128);
  // With DX10 as the four-character code at byte 84, a 20-byte extension follows the 128-byte
  // header, and the payload starts at 148.
  std::memcpy(dds.data() + 84, "DX10", 4);
  std::unique_ptr<uint8_t, decltype(&Image_Free)> dx10(DDS_CopyPayload(dds.data(), dds.size(), &n),
                                                       &Image_Free);
  ASSERT_TRUE(dx10);
  EXPECT_EQ(n, 200u - 148u);
  EXPECT_EQ(dx10.get()[0], 148);
  // The file ends exactly where the payload would begin, so there is nothing to copy and the
  // answer is null.
  EXPECT_EQ(DDS_CopyPayload(dds.data(), 148, &n), nullptr);
  EXPECT_EQ(DDS_CopyPayload(dds.data(), 60, &n), nullptr);
}
