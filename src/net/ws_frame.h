// RFC 6455 frames as bytes: reading a frame header, writing one, and unmasking a payload. Shared by
// the socket server's WebSocket clients and the game's own WebSocket client; no I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wsframe {

enum Opcode : uint8_t {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10,
};

struct Header {
  bool fin = false;
  uint8_t opcode = 0;
  uint8_t first = 0;       // the frame's first byte as sent
  bool masked = false;
  uint8_t key[4] = {};
  uint64_t payloadLength = 0;
  size_t headerLength = 0;  // 2 to 14
};

// Reads the header at data. Answers false while fewer bytes than the header needs are there.
bool ReadHeader(const uint8_t* data, size_t available, Header* out);

// Header length of a written (unmasked) frame of the payload length: 2, 4 or 10.
size_t HeaderLengthFor(uint64_t payloadLength);
// Writes an unmasked header with the first byte as given; answers its length (at most 10 bytes).
size_t WriteHeader(uint8_t* out, uint8_t first, uint64_t payloadLength);

// XORs the payload with the key in place; `offset` is the payload position of data[0].
void Unmask(uint8_t* data, size_t length, const uint8_t key[4], size_t offset = 0);
// Copies src to dst masked with the key (a frame's payload from its start), in one pass.
void MaskCopy(uint8_t* dst, const uint8_t* src, size_t length, const uint8_t key[4]);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key: base64 of SHA-1 of the key and the
// protocol's GUID.
std::string AcceptKey(const uint8_t* key, size_t length);

}  // namespace wsframe
