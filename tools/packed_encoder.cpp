/*
 * Turns RGBA pixels into a chunk stream and, on request, wraps that stream with bzip2.
 * PackedEncode walks the pixels in memory order, counts repeats of the previous pixel itself and
 * hands the others to Encoder, which appends chunks behind the header already in the output
 * vector. The previous pixel and the colour index are state a decoder has to mirror, so a pending
 * run must be written before the next differing pixel. The header's size word is filled in once
 * the stream is complete.
 */
#include "packed_encoder.h"

#include <bzlib.h>

#include <cstring>
#include <stdexcept>

namespace {

void PutU16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = uint8_t(x);
  v[at + 1] = uint8_t(x >> 8);
}
void PutU32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

struct Px {
  uint8_t c[4];
  bool operator==(const Px& o) const { return std::memcmp(c, o.c, 4) == 0; }
  int Index() const { return (c[0] ^ c[1] ^ c[2] ^ c[3]) & 63; }
};

// The step wraps modulo 256, so going from 254 to 2 is +4 and can still fit a short field.
int Diff(uint8_t now, uint8_t before) { return int8_t(uint8_t(now - before)); }

class Encoder {
 public:
  Encoder(std::vector<uint8_t>& out, PackedEncodeStats* stats) : out_(out), stats_(stats) {}

  // A long run holds len - 33 in 13 bits, which covers 33 to 8224 pixels. A run of 8230 becomes
  // 0x7F 0xFF for 8224 pixels and 0x45 for the other 6; a run of 0 writes nothing.
  void Run(size_t n) {
    while (n > 0) {
      if (n <= 32) {
        Emit(kPackedShortRun, {uint8_t(0x40 | (n - 1))});
        return;
      }
      const size_t len = n > 8224 ? 8224 : n;
      const size_t v = len - 33;
      Emit(kPackedLongRun, {uint8_t(0x60 | (v >> 8)), uint8_t(v & 0xFF)});
      n -= len;
    }
  }

  void Pixel(const Px& px) {
    const int at = px.Index();
    // The slots start as zero bytes, so a first transparent black pixel already hits slot 0. Runs
    // leave the index alone, and the initial opaque black is not in it.
    if (index_[at] == px) {
      Emit(kPackedIndex, {uint8_t(at)});
      prev_ = px;
      return;
    }
    const int dr = Diff(px.c[0], prev_.c[0]), dg = Diff(px.c[1], prev_.c[1]),
              db = Diff(px.c[2], prev_.c[2]), da = Diff(px.c[3], prev_.c[3]);
    // Fields are two's complement: 2 bits hold -2 to 1, 4 bits -8 to 7, 5 bits -16 to 15. Steps of
    // +1, 0 and -1 give 0x80 | 0x10 | 0 | 3 = 0x93.
    auto in = [](int d, int bits) { return d >= -(1 << (bits - 1)) && d < (1 << (bits - 1)); };
    auto f = [](int d, int bits) { return uint32_t(d) & ((1u << bits) - 1); };
    if (da == 0 && in(dr, 2) && in(dg, 2) && in(db, 2)) {
      Emit(kPackedSmallDiff, {uint8_t(0x80 | (f(dr, 2) << 4) | (f(dg, 2) << 2) | f(db, 2))});
    } else if (da == 0 && in(dr, 5) && in(dg, 4) && in(db, 4)) {
      Emit(kPackedMidDiff, {uint8_t(0xC0 | f(dr, 5)), uint8_t((f(dg, 4) << 4) | f(db, 4))});
    } else if (in(dr, 5) && in(dg, 5) && in(db, 5) && in(da, 5)) {
      const uint32_t v = (0xEu << 20) | (f(dr, 5) << 15) | (f(dg, 5) << 10) | (f(db, 5) << 5) |
                         f(da, 5);
      Emit(kPackedLargeDiff, {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    } else {
      uint8_t flags = 0xF0;
      std::vector<uint8_t> bytes{0};
      for (int ch = 0; ch < 4; ++ch) {
        if (px.c[ch] != prev_.c[ch]) {
          // Red is bit 3 and alpha bit 0, and the changed channels follow in that order, so a
          // pixel differing in green alone gives 0xF4 and one byte.
          flags |= uint8_t(8 >> ch);
          bytes.push_back(px.c[ch]);
        }
      }
      bytes[0] = flags;
      Emit(kPackedReplace, bytes);
    }
    prev_ = px;
    index_[at] = px;
  }

  const Px& Prev() const { return prev_; }

 private:
  void Emit(PackedOp op, std::initializer_list<uint8_t> bytes) {
    out_.insert(out_.end(), bytes);
    if (stats_) ++stats_->ops[op];
  }
  void Emit(PackedOp op, const std::vector<uint8_t>& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    if (stats_) ++stats_->ops[op];
  }

  std::vector<uint8_t>& out_;
  PackedEncodeStats* stats_;
  Px index_[64] = {};
  Px prev_{{0, 0, 0, 255}};
};

std::vector<uint8_t> Header(const char* magic, int w, int h) {
  std::vector<uint8_t> v(12, 0);
  std::memcpy(v.data(), magic, 4);
  PutU16(v, 4, uint32_t(w));
  PutU16(v, 6, uint32_t(h));
  return v;
}

}  // namespace

std::vector<uint8_t> PackedEncode(const uint8_t* rgba, int width, int height, bool bzip2,
                                  PackedEncodeStats* stats) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535) {
    throw std::invalid_argument("packed block sides must be 1 to 65535");
  }
  std::vector<uint8_t> plain = Header("fioq", width, height);
  Encoder enc(plain, stats);
  const size_t count = size_t(width) * size_t(height);
  size_t run = 0;
  for (size_t i = 0; i < count; ++i) {
    Px px;
    std::memcpy(px.c, rgba + 4 * i, 4);
    if (px == enc.Prev()) {
      ++run;
      continue;
    }
    enc.Run(run);
    run = 0;
    enc.Pixel(px);
  }
  enc.Run(run);
  PutU32(plain, 8, uint32_t(plain.size()));
  if (!bzip2) return plain;

  std::vector<uint8_t> packed = Header("2zoq", width, height);
  // The size before compression, 12 header bytes included, as the whole plain stream is
  // compressed.
  PutU32(packed, 8, uint32_t(plain.size()));
  // bzip2's worst case is the input plus 1% plus 600 bytes.
  unsigned int cap = unsigned(plain.size() + plain.size() / 100 + 601);
  packed.resize(12 + cap);
  // cap goes in as the room available and comes back as the compressed length, to which the second
  // resize trims.
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data() + 12), &cap,
                                          reinterpret_cast<char*>(plain.data()),
                                          unsigned(plain.size()), 9, 0, 0);
  if (rc != BZ_OK) throw std::runtime_error("bzip2 compression failed");
  packed.resize(12 + cap);
  return packed;
}
