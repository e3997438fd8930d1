// Pixel transfers between binary buffers and surfaces (buffer_get_surface, buffer_set_surface and
// their depth forms). Colour data in a buffer are rows of width x bytes-per-pixel bytes, top row
// first, no padding, in the surface texture's own format; depth data are one 32-bit float (0..1)
// per texel in the same row order. The buffer folder owns the built-ins and calls these through
// its hook table, which Surface_InstallBufferHooks fills.
//
// Threading: main thread only (the device is used directly).
#pragma once

#include <cstdint>

class IBuffer;

// Appends the surface's pixels at the buffer's position.
void Surface_CopyToBuffer(IBuffer* buffer, int32_t surface);
// Appends the surface's depths at the position; false without a usable depth texture.
bool Surface_CopyDepthToBuffer(IBuffer* buffer, int32_t surface);
// Uploads pixels from the buffer at offset; nothing when the buffer is too short.
void Surface_CopyFromBuffer(IBuffer* buffer, int32_t surface, int32_t offset);
// Uploads rows [first, first + count) of the pixels at offset (rows of the surface's width), as
// Surface_CopyFromBuffer would upload them; nothing when the buffer is too short.
void Surface_CopyRowsFromBuffer(IBuffer* buffer, int32_t surface, int32_t offset, int32_t first, int32_t count);
// Uploads depths (clamped to 0..1) from the buffer at offset; false when nothing was uploaded.
bool Surface_CopyDepthFromBuffer(IBuffer* buffer, int32_t surface, int32_t offset);

void Surface_InstallBufferHooks();
