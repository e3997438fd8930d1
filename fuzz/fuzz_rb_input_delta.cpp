// Input delta decoding over arbitrary bit streams: byte 0 picks the input size (0..31, sizes outside
// 1..30 must be refused), byte 1 the apply flag and how many trailing bits of the stream to leave
// out; the rest is the stream. Inputs are decoded one after another until the stream is used up or
// found malformed. Nothing may be written past the input's size, nor read past the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rollback/netcode/game_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int input_size = data[0] % 32;
  const bool apply = data[1] & 1;
  const uint32_t cut = (data[1] >> 1) % 8;
  // The stream in its own allocation, so that reading past it is caught.
  std::vector<uint8_t> stream(data + 2, data + size);
  const uint32_t bits = uint32_t(stream.size()) * 8 > cut ? uint32_t(stream.size()) * 8 - cut : 0;

  rbnet::GameInput input;
  if (input_size >= 1 && input_size <= rbnet::kInputCapacity) input.Init(input_size);
  else input.size = input_size;  // a size no sender may use: the decoder must refuse it
  rbnet::BitVectorReader reader(stream.data(), bits);
  for (int i = 0; i < 10000 && reader.remaining() > 0; ++i) {
    const uint32_t before = reader.offset();
    if (!rbnet::DecodeInputDelta(reader, input, apply)) break;
    if (reader.offset() == before || reader.offset() > bits) std::abort();
  }
  for (int i = input_size < 0 ? 0 : input_size; i < rbnet::kInputCapacity; ++i) {
    if (input.bits[i] != 0) std::abort();
  }
  return 0;
}
