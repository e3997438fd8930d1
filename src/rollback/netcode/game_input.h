// One frame of input and its bit-level coding. A GameInput holds up to 30 bytes, tagged with its
// frame and its generation (a generation is numbered by its first frame). Peers send runs of
// inputs, each coded against the one before it in the cheapest of three layouts.
//
// Bit streams: position p is bit (p mod 8) of byte p/8; values go least significant bit first.
#pragma once

#include <cstdint>

namespace rbnet {

inline constexpr int GAMEINPUT_MAX_BYTES = 30;
inline constexpr int GAMEINPUT_MAX_PLAYERS = 1;
inline constexpr int kInputCapacity = GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS;

struct GameInput {
  static constexpr int32_t NullFrame = -1;

  int32_t generation = -1;  // -1 when unset
  int32_t frame = NullFrame;
  int32_t size = 0;         // bytes of bits in use, 1..30
  uint8_t bits[kInputCapacity] = {};

  void Init(int32_t new_size, const uint8_t* from = nullptr);
  // Sizes and bytes; generation and frame are not compared.
  bool Equal(const GameInput& other) const;
  // "(gen: %d, frame: %d, size: %d, bits: 10000000 ...)" into a buffer of 1024 characters.
  void Describe(char* buf) const;
  bool Value(int bit) const { return (bits[bit / 8] >> (bit % 8)) & 1; }
};

class BitVectorWriter {
 public:
  BitVectorWriter(uint8_t* buffer, uint64_t size_bits) : _buffer(buffer), _size(size_bits) {}
  void WriteBits(uint32_t val, uint32_t number_of_bits);  // 0..8 bits
  void WriteBit(bool on) { WriteBits(on ? 1 : 0, 1); }
  uint32_t offset() const { return _offset; }

 private:
  uint8_t* _buffer;
  uint64_t _size;
  uint32_t _offset = 0;
};

class BitVectorReader {
 public:
  BitVectorReader(const uint8_t* buffer, uint32_t total_bits) : _buffer(buffer), _total_number_of_bits(total_bits) {}
  uint32_t ReadBits(uint32_t number_of_bits);  // at most 32
  bool ReadBit() { return ReadBits(1) != 0; }
  uint32_t offset() const { return _offset; }
  uint32_t remaining() const { return _total_number_of_bits - _offset; }

 private:
  const uint8_t* _buffer;
  uint32_t _total_number_of_bits;
  uint32_t _offset = 0;
};

struct InputChanges {
  int bits = 0;
  int bytes = 0;
};

InputChanges CountInputChanges(const GameInput& current, const GameInput& previous);
void EncodeInputDelta(const GameInput& current, const GameInput& previous, BitVectorWriter& writer);
// Rebuilds `input` (holding the previous input, its size set) from the reader, changing it only
// when `apply` is set; the bits are consumed either way. False when the coding is malformed: it
// would read past the stream or names an index at or beyond the input's size. The reader then
// stands where the fault was found and the input may hold the changes read before it.
[[nodiscard]] bool DecodeInputDelta(BitVectorReader& reader, GameInput& input, bool apply);

}  // namespace rbnet
