// Builds RIFF/WAVE images for the tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace audio_test {

inline void PutU16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
inline void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  PutU16(v, x & 0xFFFF);
  PutU16(v, x >> 16);
}
inline void PutTag(std::vector<uint8_t>& v, const char* t) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(t[i]));  // an insert of 4 trips a false -Wstringop-overflow
}

struct WaveSpec {
  uint16_t tag = 1, channels = 1, bits = 16;
  uint32_t rate = 44100;
  uint32_t fmtExtra = 0;        // bytes after the 16 of "fmt "
  std::string otherChunk;       // a chunk before "data" (odd sizes get a pad byte)
  uint32_t dataBytes = 8;
  int64_t dataSizeField = -1;   // when >= 0, the size written for "data"
};

inline std::vector<uint8_t> MakeWave(const WaveSpec& s) {
  std::vector<uint8_t> v;
  PutTag(v, "RIFF");
  PutU32(v, 0);
  PutTag(v, "WAVE");
  PutTag(v, "fmt ");
  PutU32(v, 16 + s.fmtExtra);
  PutU16(v, s.tag);
  PutU16(v, s.channels);
  PutU32(v, s.rate);
  PutU32(v, s.rate * s.channels * s.bits / 8);
  PutU16(v, s.channels * s.bits / 8);
  PutU16(v, s.bits);
  v.insert(v.end(), s.fmtExtra, 0);
  if (!s.otherChunk.empty()) {
    PutTag(v, "LIST");
    PutU32(v, uint32_t(s.otherChunk.size()));
    v.insert(v.end(), s.otherChunk.begin(), s.otherChunk.end());
    if (s.otherChunk.size() & 1) v.push_back(0);
  }
  PutTag(v, "data");
  PutU32(v, s.dataSizeField >= 0 ? uint32_t(s.dataSizeField) : s.dataBytes);
  for (uint32_t i = 0; i < s.dataBytes; ++i) v.push_back(uint8_t(i * 37));
  uint32_t riff = uint32_t(v.size() - 8);
  std::memcpy(&v[4], &riff, 4);
  return v;
}

}  // namespace audio_test
