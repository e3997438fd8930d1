// Software decoders for GPU-compressed textures (PVRTC at 2 and 4 bits per pixel, ETC1), texel
// layout in linear or twiddled (Morton) order, and textures with the 52-byte legacy PVR header.
// Nothing in the runner calls them yet; they are offered for builds that need them.
//
// Output pixels are 4 bytes R, G, B, A, rows top to bottom (ETC1_DecodeImage alone writes B, G, R,
// A). Every decoder is told the byte size of its input and refuses input that is too short or a
// size it cannot lay out, so nothing is read outside the blocks. No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// --- PVRTC ----------------------------------------------------------------------------------------
// Blocks of 8 bytes (a u32 modulation word, then a u32 colour word), covering 4 x 4 texels (8 x 4
// at 2 bpp), max(2, width / 4 or 8) across and max(2, height / 4) down, in twiddled order. The
// block counts must be powers of two. Answers false (writing nothing) when the input is refused.
size_t PVRTC_DataSize(int width, int height, bool twoBit);
bool PVRTC_Decompress(const void* blocks, size_t size, bool twoBit, int width, int height,
                      uint8_t* out);
// The same image, built patch by patch from the operations below.
bool PVRTC_DecompressBlocks(const void* blocks, size_t size, bool twoBit, int width, int height,
                            uint8_t* out);

// The block's colours A and B as 5-bit red, green, blue and 4-bit alpha.
void PVRTC_UnpackColours(const uint8_t block[8], int colourA[4], int colourB[4]);
// The block's modulation values and modes into a 16 x 8 grid indexed [x][y], at an offset of
// (0 or 8 at 2 bpp, 0 or 4 at 4 bpp, 0 or 4).
void PVRTC_UnpackModulation(const uint8_t block[8], bool twoBit, int offsetX, int offsetY,
                            int values[16][8], int modes[16][8]);
// Bilinear colour of the texel (x, y) counted from the centre of block P towards Q (right), R
// (below) and S (below right), widened to 8 bits per channel.
void PVRTC_InterpolateColours(const int p[4], const int q[4], const int r[4], const int s[4],
                              bool twoBit, int x, int y, int out[4]);

// --- ETC1 -----------------------------------------------------------------------------------------
// Blocks of 8 bytes covering 4 x 4 texels in row-major block order, (width + 3) / 4 across.
size_t ETC1_DataSize(int width, int height);
// Decodes an image whose sides are at least 4 into B, G, R, A pixels. 0, or -1 when refused.
int ETC1_DecodeImage(const void* blocks, size_t size, int width, int height, uint8_t* out);
// Any size (small ones through a scratch image) into R, G, B, A pixels. 0, or -1 when refused.
int ETC1_Decompress(const void* blocks, size_t size, int* width, int* height, uint8_t* out);

// --- layout ---------------------------------------------------------------------------------------
// Fills width x height elements of bytesPerElement by repeating the source; twiddled order needs
// power-of-two source sides. False (nothing written) when refused.
bool Texture_TwiddleCopy(void* dst, int width, int height, const void* src, int srcWidth,
                         int srcHeight, int bytesPerElement, bool twiddled);
// a's bit k goes to bit 2k + 1 of the index, b's to bit 2k; and back.
uint32_t Texture_TwiddleIndex(uint16_t a, uint16_t b);
void Texture_UntwiddleIndex(uint32_t index, uint16_t* a, uint16_t* b);

// A new buffer (Image_Alloc) holding the legacy 52-byte PVR header and room for the texels of
// every level (each level at least minWidth x minHeight); null for sizes it cannot hold.
uint8_t* PVRTexture_Alloc(int width, int height, int minWidth, int minHeight, int bitsPerPixel,
                          bool withMipmaps);
