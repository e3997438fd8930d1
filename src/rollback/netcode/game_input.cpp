// GameInput records and the input delta coding.
#include "rollback/netcode/game_input.h"

#include <cstdio>
#include <cstring>

#include "rollback/netcode/support.h"

namespace rbnet {

// Fills, compares and prints input records, and packs a record as its difference from the previous
// one. EncodeInputDelta writes a 0 bit for an unchanged input, or a 1 bit, a 2-bit layout number
// and the changes, choosing the layout from the counts of CountInputChanges. DecodeInputDelta
// applies that stream to the previous input, so both ends must start from the same previous bytes
// and the same size, which the stream does not carry.
void GameInput::Init(int32_t new_size, const uint8_t* from) {
  RB_ASSERT(new_size);
  RB_ASSERT(new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS);
  generation = -1;
  frame = NullFrame;
  size = new_size;
  std::memset(bits, 0, sizeof(bits));
  if (from) std::memcpy(bits, from, size_t(new_size));
}

bool GameInput::Equal(const GameInput& other) const {
  if (size != other.size) RB_LOG("sizes don't match: %d, %d\n", size, other.size);
  const bool same_size = size == other.size;
  // The size is bounded before memcmp reads the arrays, so two records of size 0, or of a size
  // above 30, count as different.
  const bool same_bits = same_size && size > 0 && size <= kInputCapacity && std::memcmp(bits, other.bits, size_t(size)) == 0;
  if (same_size && !same_bits) RB_LOG("bits don't match\n");
  RB_ASSERT(size && other.size);
  return same_size && same_bits;
}

void GameInput::Describe(char* buf) const {
  RB_ASSERT(buf);
  RB_ASSERT(size);
  int n = std::snprintf(buf, 1024, "(gen: %d, frame: %d, size: %d, bits:", generation, frame, size);
  const int count = (size > kInputCapacity ? kInputCapacity : size) * 8;
  // A pass adds at most two characters, so n ends at 1022 or less and the bracket and terminator
  // still fit in 1024.
  for (int i = 0; i < count && n < 1021; ++i) {
    if (i % 8 == 0) buf[n++] = ' ';
    buf[n++] = Value(i) ? '1' : '0';
  }
  buf[n++] = ')';
  buf[n] = '\0';
}

// Clears bits as well as setting them, so the buffer need not be zeroed first. Writing 5 in 3 bits
// at offset 6 sets bit 6 and clears bit 7 of byte 0, then sets bit 0 of byte 1.
void BitVectorWriter::WriteBits(uint32_t val, uint32_t number_of_bits) {
  RB_ASSERT(val < (1u << number_of_bits));
  RB_ASSERT((_offset + number_of_bits) <= _size);
  for (uint32_t k = 0; k < number_of_bits; ++k, ++_offset) {
    const uint8_t mask = uint8_t(1u << (_offset % 8));
    if ((val >> k) & 1) _buffer[_offset / 8] |= mask;
    else _buffer[_offset / 8] &= uint8_t(~mask);
  }
}

uint32_t BitVectorReader::ReadBits(uint32_t number_of_bits) {
  RB_ASSERT((uint64_t(_offset) + number_of_bits) <= _total_number_of_bits);
  uint32_t value = 0;
  for (uint32_t k = 0; k < number_of_bits; ++k, ++_offset) {
    value |= uint32_t((_buffer[_offset / 8] >> (_offset % 8)) & 1) << k;
  }
  return value;
}

InputChanges CountInputChanges(const GameInput& current, const GameInput& previous) {
  InputChanges c;
  for (int i = 0; i < current.size; ++i) {
    const uint8_t diff = current.bits[i] ^ previous.bits[i];
    if (diff) {
      c.bits += __builtin_popcount(diff);
      ++c.bytes;
    }
  }
  return c;
}

void EncodeInputDelta(const GameInput& current, const GameInput& previous, BitVectorWriter& writer) {
  const int size = current.size;
  if (std::memcmp(current.bits, previous.bits, size_t(size)) == 0) {
    writer.WriteBit(false);
    return;
  }
  writer.WriteBit(true);
  const InputChanges changes = CountInputChanges(current, previous);
  const bool small_bits = size * 8 < 17;
  const bool small_bytes = size < 17;
  // The costs count index and value bits, not the 1 before each entry or the closing 0. In a
  // 4-byte input, one changed bit costs 9 against 12 and 32, so bits are listed. Two changed bits
  // in one byte cost 18 against 12, so the byte is sent. Four changed bits over three bytes cost
  // 36 and 36, so all 32 raw bits are sent.
  const int bit_cost = changes.bits * (small_bits ? 5 : 9);
  const int byte_cost = changes.bytes * (small_bytes ? 12 : 16);
  const int raw_cost = size * 8;
  if (bit_cost < raw_cost && bit_cost < byte_cost) {
    writer.WriteBits(0, 2);
    for (int i = 0; i < size * 8; ++i) {
      if (current.Value(i) == previous.Value(i)) continue;
      writer.WriteBit(true);
      if (small_bits) {
        writer.WriteBits(uint32_t(i), 4);
      } else {
        writer.WriteBits(uint32_t(i), 8);
      }
      writer.WriteBit(current.Value(i));
    }
    writer.WriteBit(false);
  } else if (byte_cost >= raw_cost) {
    writer.WriteBits(2, 2);
    for (int i = 0; i < size; ++i) writer.WriteBits(current.bits[i], 8);
  } else {
    writer.WriteBits(1, 2);
    for (int i = 0; i < size; ++i) {
      if (current.bits[i] == previous.bits[i]) continue;
      writer.WriteBit(true);
      writer.WriteBits(uint32_t(i), small_bytes ? 4 : 8);
      writer.WriteBits(current.bits[i], 8);
    }
    writer.WriteBit(false);
  }
}

bool DecodeInputDelta(BitVectorReader& reader, GameInput& input, bool apply) {
  const int size = input.size;
  if (size < 1 || size > kInputCapacity) return false;
  auto take = [&reader](uint32_t n, uint32_t* out) {
    if (reader.remaining() < n) return false;
    *out = reader.ReadBits(n);
    return true;
  };
  uint32_t v = 0;
  if (!take(1, &v)) return false;
  if (v == 0) return true;
  uint32_t mode = 0;
  if (!take(2, &mode)) return false;
  if (mode == 0) {
    // The index width is not in the stream; it must follow the same size limit as in
    // EncodeInputDelta.
    const uint32_t index_bits = size * 8 < 17 ? 4 : 8;
    for (;;) {
      uint32_t more = 0, index = 0, value = 0;
      if (!take(1, &more)) return false;
      if (!more) return true;
      if (!take(index_bits, &index) || !take(1, &value)) return false;
      // The index field can name more bits than the input has: with size 1 it reaches 15, but only
      // 0..7 exist.
      if (index >= uint32_t(size) * 8) return false;
      if (apply) {
        const uint8_t mask = uint8_t(1u << (index % 8));
        if (value) input.bits[index / 8] |= mask;
        else input.bits[index / 8] &= uint8_t(~mask);
      }
    }
  }
  if (mode == 1) {
    const uint32_t index_bits = size < 17 ? 4 : 8;
    for (;;) {
      uint32_t more = 0, index = 0, value = 0;
      if (!take(1, &more)) return false;
      if (!more) return true;
      if (!take(index_bits, &index) || !take(8, &value)) return false;
      if (index >= uint32_t(size)) return false;
      if (apply) input.bits[index] = uint8_t(value);
    }
  }
  if (mode == 2) {
    // One check covers the whole loop, so a short stream fails here before any byte is changed.
    if (reader.remaining() < uint32_t(size) * 8) return false;
    for (int i = 0; i < size; ++i) {
      const uint32_t value = reader.ReadBits(8);
      if (apply) input.bits[i] = uint8_t(value);
    }
    return true;
  }
  return true;  // mode 3 carries nothing more
}

}  // namespace rbnet
