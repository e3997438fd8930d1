/*
 * Reduces an image to 256 colours by training a one-dimensional net of colours on a sample of its
 * pixels. Init copies the pixels and resets the net, then Process trains it through Learn, rounds
 * it into the integer colour map and sorts that map by green. Palette and Search both speak of
 * positions in the sorted map, so they need a finished Process and agree with each other only
 * until the next one. The three reserved colours sit in front of the trained entries and are
 * matched exactly, not trained.
 */
#include "builtins/graphics/neuquant.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kCycles = 100;
constexpr int kReserved = 3;  // 0 black, 1 white, 2 background
constexpr int kBackground = 2;
constexpr int kCutNetSize = 253;
constexpr int kInitialRadius = 32;
constexpr int kRadiusBiasShift = 6;
constexpr int kInitialBiasRadius = kInitialRadius << kRadiusBiasShift;  // 2048
constexpr int kRadiusDecrease = 30;
constexpr int kInitialAlpha = 1 << 10;
constexpr double kGamma = 1024.0;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = kBeta * kGamma;
constexpr int kSampleFactor = 30;
constexpr size_t kPrimes[] = {499, 491, 487, 503};

// A radius of 1 would reach no neighbour, so it becomes 0 and Learn skips the neighbour pass: 2048
// gives 32, 127 gives 0.
int RadiusOf(int biasRadius) {
  const int r = biasRadius >> kRadiusBiasShift;
  return r <= 1 ? 0 : r;
}

}  // namespace

bool NeuQuant::Init(const uint8_t* pixels, int width, int height) {
  // The sides are widened before multiplying so a large image can't overflow int; a side of zero
  // or less counts as no pixels and fails the size test.
  count_ = width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
  if (count_ < size_t(kSmallestImage)) return false;
  pixels_.assign(pixels, pixels + count_ * 4);
  for (int k = 0; k < 3; ++k) {
    network_[0][k] = 0;
    network_[1][k] = 255;
    network_[kBackground][k] = 0;
  }
  // The trained entries start as an even grey ramp, from 0 at entry 3 to about 254 at entry 255.
  for (int i = kReserved; i < kNetSize; ++i) {
    const double v = double(i - kReserved) * 255.0 / double(kCutNetSize);
    for (int k = 0; k < 3; ++k) network_[i][k] = v;
  }
  for (int i = 0; i < kNetSize; ++i) {
    freq_[i] = 1.0 / kNetSize;
    bias_[i] = 0;
  }
  return true;
}

// Finds two winners in one pass. The entry truly nearest has its frequency raised and its bias
// lowered, but the one returned is nearest after subtracting the bias, so entries that seldom win
// get their turn.
int NeuQuant::Contest(double c0, double c1, double c2) {
  double best = 3.4028234663852886e38, bestBiased = best;
  int bestPos = -1, bestBiasedPos = -1;
  for (int i = kReserved; i < kNetSize; ++i) {
    const double* n = network_[i];
    const double dist = std::fabs(n[0] - c0) + std::fabs(n[1] - c1) + std::fabs(n[2] - c2);
    if (dist < best) {
      best = dist;
      bestPos = i;
    }
    const double biased = dist - bias_[i];
    if (biased < bestBiased) {
      bestBiased = biased;
      bestBiasedPos = i;
    }
    // Runs after the comparison, so each entry competes with the bias the previous sample left it.
    freq_[i] -= kBeta * freq_[i];
    bias_[i] += kBetaGamma * freq_[i];
  }
  freq_[bestPos] += kBeta;
  bias_[bestPos] -= kBetaGamma;
  return bestBiasedPos;
}

void NeuQuant::Learn() {
  const int alphaDecrease = kSampleFactor + (kSampleFactor - 1) / 3;  // 39
  const size_t samples = count_ / kSampleFactor;
  // Fewer than 100 samples make no whole cycle: decay after every sample then.
  const size_t delta = std::max<size_t>(1, samples / kCycles);
  int alpha = kInitialAlpha;
  int biasRadius = kInitialBiasRadius;
  int radius = RadiusOf(biasRadius);
  size_t step = kPrimes[0];
  // A prime that does not divide count_ visits every pixel before repeating one. For 998 pixels
  // 499 divides evenly, so 491 is taken.
  for (size_t prime : kPrimes) {
    step = prime;
    if (count_ % prime != 0) break;
  }
  size_t p = 0;
  for (size_t i = 0; i < samples; ++i) {
    const uint8_t* px = &pixels_[p * 4];
    const double c0 = px[2], c1 = px[1], c2 = px[0];
    // The first sample becomes the background entry, so the search below finds it among the
    // reserved colours and it trains nothing.
    if (i == 0) {
      network_[kBackground][0] = c0;
      network_[kBackground][1] = c1;
      network_[kBackground][2] = c2;
    }
    int j = -1;
    for (int r = 0; r < kReserved; ++r) {
      if (network_[r][0] == c0 && network_[r][1] == c1 && network_[r][2] == c2) {
        j = r;
        break;
      }
    }
    if (j < 0) j = Contest(c0, c1, c2);
    if (j >= kReserved) {
      // Starts at 1.0, which puts the winner right on the sample; after one decay alpha is 998 and
      // the pull about 0.97.
      const double a = double(alpha) / double(kInitialAlpha);
      double* n = network_[j];
      n[0] -= (n[0] - c0) * a;
      n[1] -= (n[1] - c1) * a;
      n[2] -= (n[2] - c2) * a;
      if (radius > 0) {
        // Both bounds are exclusive: the winner's neighbours stop at radius - 1 steps, and down
        // never enters the reserved entries.
        const int hi = std::min(j + radius, kNetSize);
        const int lo = std::max(j - radius, kReserved - 1);
        const double r2 = double(radius) * double(radius);
        int up = j + 1, down = j - 1;
        for (int k = 0; up < hi || down > lo; ++k) {
          // The pull fades with distance: at radius 32, k = 0 gives the full a and k = 16 gives
          // three quarters of it.
          const double f = a * (r2 - double(k) * double(k)) / r2;
          if (up < hi) {
            double* m = network_[up++];
            m[0] -= (m[0] - c0) * f;
            m[1] -= (m[1] - c1) * f;
            m[2] -= (m[2] - c2) * f;
          }
          if (down > lo) {
            double* m = network_[down--];
            m[0] -= (m[0] - c0) * f;
            m[1] -= (m[1] - c1) * f;
            m[2] -= (m[2] - c2) * f;
          }
        }
      }
    }
    p += step;
    while (p >= count_) p -= count_;
    if ((i + 1) % delta == 0) {
      // Integer steps: the first decay takes biasRadius from 2048 to 1980, so radius drops from 32
      // to 30.
      alpha -= alpha / alphaDecrease;
      biasRadius -= biasRadius / kRadiusDecrease;
      radius = RadiusOf(biasRadius);
    }
  }
}

// Selection-sorts the map by green and records where Search should start for each green. A green
// in use gets the middle of its run, a missing one the first entry above it. With green 5 at
// positions 10 to 13 and green 8 from 14, index 5 holds 12 and indexes 6 and 7 hold 14.
void NeuQuant::BuildIndex() {
  int previous = 0, start = 0;
  for (int i = 0; i < kNetSize; ++i) {
    int smallest = i;
    for (int j = i + 1; j < kNetSize; ++j) {
      if (colourMap_[j][1] < colourMap_[smallest][1]) smallest = j;
    }
    if (smallest != i) {
      int t[4];
      std::memcpy(t, colourMap_[i], sizeof t);
      std::memcpy(colourMap_[i], colourMap_[smallest], sizeof t);
      std::memcpy(colourMap_[smallest], t, sizeof t);
    }
    const int v = colourMap_[i][1];
    if (v != previous) {
      greenIndex_[previous] = (start + i) / 2;
      for (int w = previous + 1; w < v; ++w) greenIndex_[w] = i;
      previous = v;
      start = i;
    }
  }
  greenIndex_[previous] = (start + kNetSize - 1) / 2;
  for (int w = previous + 1; w < kNetSize; ++w) greenIndex_[w] = kNetSize - 1;
}

void NeuQuant::Process() {
  Learn();
  for (int i = 0; i < kNetSize; ++i) {
    for (int k = 0; k < 3; ++k) {
      const int v = int(network_[i][k] + 0.5);
      colourMap_[i][k] = std::clamp(v, 0, 255);
    }
    colourMap_[i][3] = i;
  }
  BuildIndex();
}

void NeuQuant::Palette(uint8_t out[kNetSize][3]) const {
  for (int k = 0; k < kNetSize; ++k) {
    out[k][0] = uint8_t(colourMap_[k][2]);
    out[k][1] = uint8_t(colourMap_[k][1]);
    out[k][2] = uint8_t(colourMap_[k][0]);
  }
}

int NeuQuant::Search(int c0, int c1, int c2) const {
  // Above the largest possible distance of 765, so the first entry probed for an in-range colour
  // is accepted.
  int best = 1000, found = -1;
  // One step of one direction: false once that direction's green difference alone is no better.
  auto probe = [&](int at, int greenDistance) {
    // The map is sorted by green, so further entries this way can only be as far or farther.
    if (greenDistance >= best) return false;
    const int* p = colourMap_[at];
    int dist = std::abs(greenDistance) + std::abs(p[0] - c0);
    if (dist < best) {
      dist += std::abs(p[2] - c2);
      if (dist < best) {
        best = dist;
        found = at;
      }
    }
    return true;
  };
  int up = greenIndex_[std::clamp(c1, 0, kNetSize - 1)];
  int down = up - 1;
  while (up < kNetSize || down >= 0) {
    // Parking up at kNetSize or down at -1 ends that direction while the other goes on.
    if (up < kNetSize) up = probe(up, colourMap_[up][1] - c1) ? up + 1 : kNetSize;
    if (down >= 0) down = probe(down, c1 - colourMap_[down][1]) ? down - 1 : -1;
  }
  return found < 0 ? 0 : found;
}
