// Saved frames, the prediction barrier, rollback and generations.
#include "rollback/netcode/sync.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "rollback/netcode/support.h"

namespace rbnet {
namespace {

// Sums wrap as 32-bit integers do; the fold reads them as signed, as the checksum always has.
inline int32_t Fold(uint32_t x) {
  const int32_t s = int32_t(x);
  return (s & 0xFFFF) + (s >> 16);
}

// One block of at most 360 words, as sum1 += w; sum2 += sum1 word by word would leave the sums:
// sum1 + Σw and sum2 + n·sum1 + n·Σw − Σi·w (i from 0), all modulo 2^32 like the serial sums.
// Many words at a time: the products stay in 16 × 16 bits (i < 360) and the lanes wrap as the
// sums do.
struct BlockSums {
  uint32_t w = 0;   // Σw
  uint32_t iw = 0;  // Σi·w
};

#if defined(__x86_64__) || defined(__i386__)
// Sixty-four words a turn while they last, then sixteen, then eight in a half step (a whole block
// ends so); the rest is left to the caller. In a turn the four vectors a, b, c, d take the same
// index vector; the 16·w, 32·w and 48·w that b, c and d leave out come from the word sums of b + d
// and c + d at the end (16·(b + d) + 32·(c + d)).
[[gnu::target("avx2"), gnu::always_inline]] inline size_t BlockSumsAvx2Inline(const uint8_t* p, size_t n,
                                                                              BlockSums* out) {
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i index = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m256i ac = _mm256_setzero_si256(), bd = ac, cd = ac, iw = ac;
  const __m256i* at = reinterpret_cast<const __m256i*>(p);  // 16 words a vector
  const size_t turns = n / 64;
  if (turns) {
    const __m256i step = _mm256_set1_epi16(64);
    for (const __m256i *q = at, *end = at + 4 * turns; q != end; q += 4) {
      const __m256i a = _mm256_loadu_si256(q), b = _mm256_loadu_si256(q + 1);
      const __m256i c = _mm256_loadu_si256(q + 2), d = _mm256_loadu_si256(q + 3);
      const __m256i sc = _mm256_madd_epi16(c, ones), sd = _mm256_madd_epi16(d, ones);
      ac = _mm256_add_epi32(ac, _mm256_add_epi32(_mm256_madd_epi16(a, ones), sc));
      bd = _mm256_add_epi32(bd, _mm256_add_epi32(_mm256_madd_epi16(b, ones), sd));
      cd = _mm256_add_epi32(cd, _mm256_add_epi32(sc, sd));
      const __m256i first = _mm256_add_epi32(_mm256_madd_epi16(a, index), _mm256_madd_epi16(b, index));
      const __m256i second = _mm256_add_epi32(_mm256_madd_epi16(c, index), _mm256_madd_epi16(d, index));
      iw = _mm256_add_epi32(iw, _mm256_add_epi32(first, second));
      index = _mm256_add_epi16(index, step);
      // Keeps the sums in their registers: GCC 12 otherwise copies each of them every turn.
      __asm__("" : "+x"(ac), "+x"(bd), "+x"(cd), "+x"(iw), "+x"(index));
    }
    iw = _mm256_add_epi32(iw, _mm256_slli_epi32(_mm256_add_epi32(bd, _mm256_slli_epi32(cd, 1)), 4));
  }
  __m256i w = _mm256_add_epi32(ac, bd);
  size_t i = 64 * turns;
  const __m256i step16 = _mm256_set1_epi16(16);
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_loadu_si256(at + i / 16);
    w = _mm256_add_epi32(w, _mm256_madd_epi16(a, ones));
    iw = _mm256_add_epi32(iw, _mm256_madd_epi16(a, index));
    index = _mm256_add_epi16(index, step16);
  }
  __m128i w4 = _mm_add_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
  __m128i iw4 = _mm_add_epi32(_mm256_castsi256_si128(iw), _mm256_extracti128_si256(iw, 1));
  if (i + 8 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
    w4 = _mm_add_epi32(w4, _mm_madd_epi16(x, _mm256_castsi256_si128(ones)));
    iw4 = _mm_add_epi32(iw4, _mm_madd_epi16(x, _mm256_castsi256_si128(index)));
    i += 8;
  }
  __m128i both = _mm_hadd_epi32(w4, iw4);  // w w iw iw
  both = _mm_hadd_epi32(both, both);       // w iw w iw
  out->w += uint32_t(_mm_cvtsi128_si32(both));
  out->iw += uint32_t(_mm_extract_epi32(both, 1));
  return i;
}
[[gnu::target("avx2")]] size_t BlockSumsAvx2(const uint8_t* p, size_t n, BlockSums* out) {
  return BlockSumsAvx2Inline(p, n, out);
}
const bool g_HasAvx2 = __builtin_cpu_supports("avx2");
#endif

BlockSums SumBlock(const uint8_t* p, size_t n) {
  BlockSums sums;
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (g_HasAvx2 && n >= 16) i = BlockSumsAvx2(p, n, &sums);
#endif
#if defined(__SSE2__)
  if (n - i >= 8) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i step = _mm_set1_epi16(8);
    __m128i index = _mm_add_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(int16_t(i)));
    __m128i accW = _mm_setzero_si128(), accIW = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
      accW = _mm_add_epi32(accW, _mm_madd_epi16(w, ones));
      accIW = _mm_add_epi32(accIW, _mm_madd_epi16(w, index));
      index = _mm_add_epi16(index, step);
    }
    alignas(16) uint32_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), accW);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), accIW);
    sums.w += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    sums.iw += lanes[4] + lanes[5] + lanes[6] + lanes[7];
  }
#endif
  for (; i < n; ++i) {
    const uint32_t w = uint32_t(int32_t(int16_t(uint16_t(p[2 * i] | p[2 * i + 1] << 8))));
    sums.w += w;
    sums.iw += uint32_t(i) * w;
  }
  return sums;
}

constexpr size_t kBlockWords = 360;

#if defined(__x86_64__) || defined(__i386__)
// The sums of `count` whole blocks in a row (one call, the constants set up once).
[[gnu::target("avx2")]] void WholeBlockSumsAvx2(const uint8_t* p, size_t count, BlockSums* out) {
  for (size_t b = 0; b < count; ++b, p += 2 * kBlockWords) {
    out[b] = BlockSums{};
    BlockSumsAvx2Inline(p, kBlockWords, &out[b]);  // a whole block ends with the eight-word step
  }
}
#endif

void WholeBlockSums(const uint8_t* p, size_t count, BlockSums* out) {
#if defined(__x86_64__) || defined(__i386__)
  if (g_HasAvx2) {
    WholeBlockSumsAvx2(p, count, out);
    return;
  }
#endif
  for (size_t b = 0; b < count; ++b) out[b] = SumBlock(p + 2 * kBlockWords * b, kBlockWords);
}

size_t BlockCount(size_t size) { return (size / 2 + kBlockWords - 1) / kBlockWords; }

}  // namespace

uint32_t Fletcher32(const uint8_t* data, size_t size) { return Fletcher32(data, size, nullptr, nullptr); }

uint32_t Fletcher32(const uint8_t* data, size_t size, const ChecksumBlocks* earlier, ChecksumBlocks* out) {
  const size_t words = size / 2;
  const size_t blocks = BlockCount(size);
  // The earlier sums are taken only for a block of the same length and the same bytes.
  const bool reuse = earlier && earlier->of && earlier->sums.size() == BlockCount(earlier->size);
  const size_t earlierWords = reuse ? earlier->size / 2 : 0;
  // A buffer equal to the earlier one (the sync test's re-run) is compared in one go.
  const bool same = reuse && earlier->size == size && size && std::memcmp(data, earlier->of, size) == 0;
  if (same) {  // its sums and checksum are this buffer's
    if (out && out != earlier) {
      out->sums = earlier->sums;
      out->checksum = earlier->checksum;
    }
    if (out) {
      out->of = data;
      out->size = size;
    }
    return earlier->checksum;
  }
  if (out) {
    out->of = data;
    out->size = size;
    out->sums.resize(blocks);
  }
  uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
  // After two blocks in a row that differ, only every eighth block is compared until one is the
  // same again: a state that changed everywhere is summed without a failed comparison per block.
  uint32_t misses = 0;
  BlockSums run[8];
  auto add = [&](size_t k, size_t n, const BlockSums& sums) {
    if (out) out->sums[k] = uint64_t(sums.w) | uint64_t(sums.iw) << 32;
    const uint32_t count = uint32_t(n);
    sum2 += count * sum1 + count * sums.w - sums.iw;
    sum1 += sums.w;
    sum1 = uint32_t(Fold(sum1));
    sum2 = uint32_t(Fold(sum2));
  };
  for (size_t k = 0; k < blocks;) {
    const size_t first = k * kBlockWords;
    const size_t n = words - first > kBlockWords ? kBlockWords : words - first;
    const uint8_t* p = data + 2 * first;
    const size_t earlierN =
        first < earlierWords ? (earlierWords - first > kBlockWords ? kBlockWords : earlierWords - first) : 0;
    const bool tried = earlierN == n && (misses < 2 || (k & 7) == 0);
    if (tried && std::memcmp(p, earlier->of + 2 * first, 2 * n) == 0) {
      add(k, n, BlockSums{uint32_t(earlier->sums[k]), uint32_t(earlier->sums[k] >> 32)});
      misses = 0;
      ++k;
      continue;
    }
    if (tried) ++misses;
    // After two misses the whole blocks up to the next eighth are not compared: summed together.
    size_t count = 1;
    if (misses >= 2 && n == kBlockWords)
      while (((k + count) & 7) != 0 && (k + count + 1) * kBlockWords <= words) ++count;
    if (count == 1) {
      add(k, n, SumBlock(p, n));
    } else {
      WholeBlockSums(p, count, run);
      for (size_t b = 0; b < count; ++b) add(k + b, kBlockWords, run[b]);
    }
    k += count;
  }
  if (size & 1) {
    sum1 += data[size - 1];
    sum2 += sum1;
  }
  const uint32_t checksum = (uint32_t(Fold(sum2)) << 16) | uint32_t(Fold(sum1));
  if (out) out->checksum = checksum;
  return checksum;
}

Sync::~Sync() {
  for (SavedFrame& entry : _frames) FreeEntry(entry);
}

void Sync::FreeEntry(SavedFrame& entry) {
  if (entry.buffer) {
    if (_callbacks) _callbacks->FreeBuffer(entry.buffer);
    entry.buffer = nullptr;
  }
  entry.blocks.of = nullptr;
  entry.summed = false;
  entry.size = 0;
  if (entry.extra) {
    if (_callbacks) _callbacks->FreeBuffer(entry.extra);
    entry.extra = nullptr;
  }
  entry.extra_size = 0;
}

void Sync::Init(const SyncConfig& config) {
  _config = config;
  _callbacks = config.callbacks;
  _framecount = 0;
  _rollingback = false;
  _max_prediction_frames = config.num_prediction_frames;
  _rollback_frames = 0;
  _prediction_barrier_hits = 0;
  _input_queues.clear();
  _input_queues.resize(size_t(config.num_players));
  for (int i = 0; i < config.num_players; ++i) _input_queues[size_t(i)].Init(i, config.input_size);
}

void Sync::SaveCurrentFrame() {
  SavedFrame& entry = EntryFor(_framecount);
  FreeEntry(entry);
  entry.frame = _framecount;
  entry.generation = current_generation;
  _callbacks->SaveGameState(&entry.buffer, &entry.size, &entry.extra, &entry.extra_size);
  if (entry.size < 0 || entry.buffer == nullptr) entry.size = 0;  // nothing to checksum or restore
  if (entry.extra_size < 0 || entry.extra == nullptr) entry.extra_size = 0;
  RB_LOG("=== Saved frame info %d (size: %d  checksum: %08x).\n", entry.frame, entry.size, Checksum(entry));
  _last_saved_frame = _framecount;
}

bool Sync::IncrementFrameChecked(uint8_t** earlier, int32_t* earlier_size) {
  ++_framecount;
  SavedFrame& entry = EntryFor(_framecount);
  *earlier = nullptr;
  *earlier_size = 0;
  if (entry.frame == _framecount) {
    if (entry.buffer && _callbacks->CheckGameState(entry.buffer, entry.size, entry.extra, entry.extra_size)) {
      entry.generation = current_generation;
      RB_LOG("=== Saved frame info %d (size: %d  checksum: %08x).\n", entry.frame, entry.size, Checksum(entry));
      _last_saved_frame = _framecount;
      return true;
    }
    *earlier = entry.buffer;
    *earlier_size = entry.size;
    entry.buffer = nullptr;
    entry.size = 0;
    entry.blocks.of = nullptr;
    entry.summed = false;
  }
  SaveCurrentFrame();
  return false;
}

uint32_t Sync::Checksum(const SavedFrame& entry) {
  if (entry.summed) return entry.checksum;
  // The last state summed is most often this one with a few changes.
  const SavedFrame* earlier = _last_summed;
  const bool reuse = earlier && earlier != &entry && earlier->summed && earlier->buffer &&
                     earlier->blocks.of == earlier->buffer && earlier->blocks.size == size_t(earlier->size);
  entry.checksum = Fletcher32(entry.buffer, size_t(entry.size), reuse ? &earlier->blocks : nullptr, &entry.blocks);
  entry.summed = true;
  _last_summed = &entry;
  return entry.checksum;
}

const SavedFrame& Sync::GetSavedFrame(int frame) const {
  const SavedFrame& entry = EntryFor(frame);
  RB_ASSERT(entry.frame == frame);
  return entry;
}

void Sync::FreeFrame(int frame) {
  SavedFrame& entry = EntryFor(frame);
  if (entry.frame == frame) FreeEntry(entry);
}

void Sync::LoadFrame(int frame, bool afterSave) {
  const SavedFrame& entry = GetSavedFrame(frame);
  RB_LOG("=== Loading frame info %d (size: %d  checksum: %08x).\n", entry.frame, entry.size, Checksum(entry));
  // An empty state is handed back as it was given: the engine saved nothing, so it restores nothing.
  if (afterSave) _callbacks->LoadGameStateAfterSave(entry.buffer, entry.size, entry.extra, entry.extra_size);
  else _callbacks->LoadGameState(entry.buffer, entry.size, entry.extra, entry.extra_size);
  _framecount = entry.frame;
  _last_saved_frame = entry.frame;
}

void Sync::SetSavedFrame(int generation, int frame, const uint8_t* data, int32_t size) {
  SavedFrame& entry = EntryFor(frame);
  FreeEntry(entry);
  if (size > 0) {
    entry.buffer = _callbacks->AllocBuffer(size);
    if (entry.buffer) {
      std::memcpy(entry.buffer, data, size_t(size));
      entry.size = size;
    }
  }
  entry.frame = frame;
  entry.generation = generation;
}

void Sync::AdjustSimulation(int seek_to) {
  const int framecount = _framecount;
  const int count = framecount - seek_to;
  RB_LOG("Reset from: %d, to: %d. Now catching up one frame at the time!\n", framecount, seek_to);
  _rollback_frames += count;
  _rollingback = true;
  LoadFrame(seek_to);
  RB_ASSERT(_framecount == seek_to);
  ResetPrediction(_framecount);
  _reset_on_frame = -1;
  for (int i = 0; i < count; ++i) {
    _callbacks->AdvanceFrame();
    if (_reset_on_frame != -1) {
      // The frames after a reset belong to the new generation: they are not re-run.
      RB_ASSERT(_reset_on_frame == _framecount - 1);
      break;
    }
  }
  RB_ASSERT(_framecount <= framecount);
  _rollingback = false;
  RB_LOG("---\n");
}

bool Sync::CheckSimulationConsistency(int* seek_to) {
  int first_incorrect = GameInput::NullFrame;
  for (int i = 0; i < num_queues(); ++i) {
    const int incorrect = _input_queues[size_t(i)].GetFirstIncorrectFrame();
    RB_LOG("considering incorrect frame %d reported by queue %d.\n", incorrect, i);
    if (incorrect != GameInput::NullFrame && (first_incorrect == GameInput::NullFrame || incorrect < first_incorrect)) {
      first_incorrect = incorrect;
    }
  }
  if (first_incorrect == GameInput::NullFrame && _rerun_frame == -1) {
    RB_LOG("prediction ok.  proceeding.\n");
    return true;
  }
  RB_LOG("rerunning frame. first_incorrect: %d, _rerun_frame: %d.\n", first_incorrect, _rerun_frame);
  if (first_incorrect == GameInput::NullFrame) *seek_to = _rerun_frame;
  else if (_rerun_frame == -1) *seek_to = first_incorrect;
  else *seek_to = first_incorrect < _rerun_frame ? first_incorrect : _rerun_frame;
  _rerun_frame = -1;
  return false;
}

void Sync::CheckSimulation() {
  int seek_to = 0;
  if (!CheckSimulationConsistency(&seek_to)) AdjustSimulation(seek_to);
}

int Sync::GetLastConfirmedFrame(const std::vector<bool>& player_is_active) {
  RB_ASSERT(player_is_active.size() == (size_t)_config.num_players);
  int confirmed = -1;
  bool any = false;
  for (int i = 0; i < _config.num_players; ++i) {
    if (!player_is_active[size_t(i)]) continue;
    const int frame = _input_queues[size_t(i)].GetLastConfirmedFrame();
    RB_LOG("considering last confirmed frame %d reported by queue %d.\n", frame, i);
    if (!any || frame < confirmed) confirmed = frame;
    any = true;
  }
  return any ? confirmed : -1;
}

Sync::LocalInputResult Sync::AddLocalInput(int queue, GameInput& input, const std::vector<bool>& player_is_active) {
  RB_ASSERT(player_is_active.size() == (size_t)_config.num_players);
  const int confirmed = GetLastConfirmedFrame(player_is_active);
  LocalInputResult result;
  if (_framecount >= _max_prediction_frames && _framecount - confirmed >= _max_prediction_frames) {
    ++_prediction_barrier_hits;
    RB_LOG("Rejecting input from emulator: reached prediction barrier.\n");
    result.code = RB_PREDICTION_THRESHOLD;
    return result;
  }
  if (_framecount == 0) SaveCurrentFrame();
  RB_LOG("Sending undelayed local frame (%d, %d) to queue %d.\n", current_generation, _framecount, queue);
  input.generation = current_generation;
  input.frame = _framecount;
  result.stored = _input_queues[size_t(queue)].AddInput(input);
  return result;
}

void Sync::AddRemoteInput(int queue, GameInput& input) {
  if (input.generation < current_generation) {
    RB_LOG("Dropping received input from old generation frame (%d, %d).\n", input.generation, input.frame);
    return;
  }
  _input_queues[size_t(queue)].AddInput(input);
}

namespace {
bool Connected(const ConnectStatus* status, int i, int frame) {
  return status == nullptr || !status[i].disconnected() || frame <= status[i].last_frame;
}
}  // namespace

int32_t Sync::SynchronizeInputs(void* values, int32_t size) {
  RB_ASSERT(size >= _config.num_players * _config.input_size);
  std::memset(values, 0, size_t(size));
  auto* out = static_cast<uint8_t*>(values);
  int32_t flags = 0;
  for (int i = 0; i < _config.num_players; ++i) {
    InputQueue& q = _input_queues[size_t(i)];
    GameInput input;
    input.Init(_config.input_size);
    if (Connected(_connect_status, i, _framecount) && q._start_frame <= _framecount) {
      q.GetInput(current_generation, _framecount, &input);
    } else {
      flags |= 1 << i;
    }
    std::memcpy(out + i * _config.input_size, input.bits, size_t(_config.input_size));
  }
  return flags;
}

int32_t Sync::GetConfirmedInputs(void* values, int32_t size, int frame) {
  RB_ASSERT(size >= _config.num_players * _config.input_size);
  std::memset(values, 0, size_t(size));
  auto* out = static_cast<uint8_t*>(values);
  int32_t flags = 0;
  for (int i = 0; i < _config.num_players; ++i) {
    GameInput input;
    input.Init(_config.input_size);
    if (Connected(_connect_status, i, frame)) {
      _input_queues[size_t(i)].GetConfirmedInput(frame, &input);
    } else {
      flags |= 1 << i;
    }
    std::memcpy(out + i * _config.input_size, input.bits, size_t(_config.input_size));
  }
  return flags;
}

void Sync::SetFrameDelay(int queue, int delay) { _input_queues[size_t(queue)].SetFrameDelay(delay); }
void Sync::SetFrameDelayGradually(int queue, int delay) { _input_queues[size_t(queue)].SetFrameDelayGradually(delay); }

void Sync::ResetPrediction(int frame) {
  for (InputQueue& q : _input_queues) q.ResetPrediction(frame);
}

void Sync::StartAtFrame(int queue, int frame) { _input_queues[size_t(queue)].StartAtFrame(frame); }

bool Sync::SyncOnFrame(bool reset, const std::vector<bool>& player_is_active) {
  const int min_confirmed = GetLastConfirmedFrame(player_is_active);
  RB_LOG("SyncOnFrame _framecount: %d, min_confirmed_frame: %d.\n", _framecount, min_confirmed);
  if (min_confirmed < _framecount) {
    if (_rerun_frame == -1) _rerun_frame = _framecount;
    return false;
  }
  RB_LOG("SyncOnFrame sync succeeded!.\n");
  if (!reset) return true;
  _reset_on_frame = _framecount;
  _last_confirmed_frame = _framecount;
  current_generation = _framecount + 1;
  for (InputQueue& q : _input_queues) {
    q.DiscardFramesForGeneration(current_generation, current_generation);
    q.ResetPrediction(_framecount);
  }
  return true;
}

}  // namespace rbnet
