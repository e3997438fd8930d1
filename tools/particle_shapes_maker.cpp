// Draws the runner's fourteen built-in particle shapes and writes them as a C++ source file: one
// block holding the built-in image table (u32 count 17, then per image a u32 size and a u32 offset
// from the block's start) and the images. Images 1 to 14 are the shapes in shape order (pixel,
// disk, square, line, star, circle, ring, sphere, flare, spark, explosion, cloud, smoke, snow),
// each a "RAW " image of 64 x 64 white pixels with the shape in alpha; entries 0, 15 and 16 are
// left empty for their own owners.
//
// Usage: particle_shapes_maker <out.cpp>. The build runs it; the output is not committed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 64;
constexpr int kImages = 17;
constexpr double kPi = 3.14159265358979323846;

using Alpha = std::vector<double>;  // 64 x 64 coverage 0..1

// Distance of the pixel centre from the image centre.
double Radius(int x, int y) { return std::hypot(x + 0.5 - 32.0, y + 0.5 - 32.0); }

// 1 inside radius r, 0 outside, one pixel of soft edge.
double Edge(double d, double r) { return std::clamp(r - d + 0.5, 0.0, 1.0); }

// Deterministic value noise over a grid of `cell` pixels.
double Hash(int x, int y, int seed) {
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return double((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
double Noise(double x, double y, int seed) {
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = Hash(x0, y0, seed), b = Hash(x0 + 1, y0, seed);
  const double c = Hash(x0, y0 + 1, seed), d = Hash(x0 + 1, y0 + 1, seed);
  return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}
double Fractal(double x, double y, int seed) {
  return 0.5 * Noise(x / 16, y / 16, seed) + 0.3 * Noise(x / 8, y / 8, seed + 1) + 0.2 * Noise(x / 4, y / 4, seed + 2);
}

template <typename F>
Alpha Draw(F f) {
  Alpha a(kSize * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) a[size_t(y * kSize + x)] = std::clamp(f(x, y), 0.0, 1.0);
  return a;
}

// Distance from point p to the segment a-b.
double Segment(double px, double py, double ax, double ay, double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
  return std::hypot(px - ax - t * vx, py - ay - t * vy);
}

bool InStar(double x, double y) {
  // Five points, outer radius 31, inner 12: inside when the angle's radius is within the outline.
  const double dx = x - 32.0, dy = 32.0 - y;
  const double r = std::hypot(dx, dy);
  double a = std::atan2(dy, dx) - kPi / 2;
  const double sector = 2 * kPi / 5;
  a = std::fmod(std::fmod(a, sector) + sector, sector);
  const double t = std::fabs(a - sector / 2) / (sector / 2);  // 1 at a point, 0 between points
  return r <= 12.0 + (31.0 - 12.0) * t * t;
}

std::vector<Alpha> Shapes() {
  std::vector<Alpha> s;
  s.push_back(Draw([](int x, int y) { return x >= 31 && x <= 32 && y >= 31 && y <= 32 ? 1.0 : 0.0; }));  // pixel
  s.push_back(Draw([](int x, int y) { return Edge(Radius(x, y), 31.5); }));                                // disk
  s.push_back(Draw([](int, int) { return 1.0; }));                                                         // square
  s.push_back(Draw([](int x, int y) {                                                                      // line
    return (y >= 30 && y <= 33 ? 1.0 : 0.0) * std::min(1.0, std::min(x + 1, 64 - x) / 4.0);
  }));
  s.push_back(Draw([](int x, int y) {  // star, 4 x 4 samples a pixel
    int in = 0;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) in += InStar(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
    return in / 16.0;
  }));
  s.push_back(Draw([](int x, int y) { const double d = Radius(x, y); return Edge(d, 31.5) - Edge(d, 28.5); }));  // circle
  s.push_back(Draw([](int x, int y) { const double d = Radius(x, y) - 24.0; return std::exp(-d * d / 18.0) * Edge(Radius(x, y), 31.5); }));  // ring
  s.push_back(Draw([](int x, int y) { return std::max(0.0, 1.0 - Radius(x, y) / 32.0); }));  // sphere
  s.push_back(Draw([](int x, int y) {  // flare: a glow with a faint cross
    const double d = Radius(x, y);
    const double glow = std::exp(-d / 6.0);
    const double cross = std::exp(-std::fabs(x + 0.5 - 32.0) / 1.5) * std::max(0.0, 1 - std::fabs(y + 0.5 - 32.0) / 32) +
                         std::exp(-std::fabs(y + 0.5 - 32.0) / 1.5) * std::max(0.0, 1 - std::fabs(x + 0.5 - 32.0) / 32);
    return (glow + 0.5 * cross) * Edge(d, 31.5);
  }));
  s.push_back(Draw([](int x, int y) {  // spark: four thin rays
    const double dx = std::fabs(x + 0.5 - 32.0), dy = std::fabs(y + 0.5 - 32.0);
    const double rays = std::max(std::exp(-dx) * (1 - dy / 32), std::exp(-dy) * (1 - dx / 32));
    return std::max(rays, std::exp(-Radius(x, y) / 3.0));
  }));
  s.push_back(Draw([](int x, int y) {  // explosion: a ragged burst
    const double d = Radius(x, y);
    const double a = std::atan2(y + 0.5 - 32.0, x + 0.5 - 32.0);
    const double reach = 18.0 + 12.0 * Noise((a + kPi) * 3.0, 0.5, 7);
    return Edge(d, std::min(reach, 31.0)) * (0.6 + 0.4 * Fractal(x, y, 11));
  }));
  s.push_back(Draw([](int x, int y) { return std::max(0.0, 1.0 - Radius(x, y) / 31.0) * (0.4 + 0.9 * Fractal(x, y, 21)); }));  // cloud
  s.push_back(Draw([](int x, int y) { const double f = std::max(0.0, 1.0 - Radius(x, y) / 31.0); return f * f * (0.3 + 0.8 * Fractal(x, y, 31)); }));  // smoke
  s.push_back(Draw([](int x, int y) {  // snow: six arms with side branches
    const double px = x + 0.5, py = y + 0.5;
    double d = 1e9;
    for (int k = 0; k < 6; ++k) {
      const double a = k * kPi / 3, c = std::cos(a), sn = std::sin(a);
      d = std::min(d, Segment(px, py, 32, 32, 32 + 29 * c, 32 + 29 * sn));
      for (double at : {14.0, 22.0})
        for (double side : {-1.0, 1.0}) {
          const double b = a + side * kPi / 4;
          d = std::min(d, Segment(px, py, 32 + at * c, 32 + at * sn, 32 + at * c + 7 * std::cos(b), 32 + at * sn + 7 * std::sin(b)));
        }
    }
    return Edge(d, 1.5);
  }));
  return s;
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <out.cpp>\n", argv[0]);
    return 2;
  }
  const std::vector<Alpha> shapes = Shapes();
  std::vector<uint8_t> block;
  Put32(&block, kImages);
  const size_t table = block.size();
  block.resize(table + 8 * kImages, 0);
  for (size_t i = 0; i < shapes.size(); ++i) {
    const uint32_t offset = uint32_t(block.size());
    block.insert(block.end(), {'R', 'A', 'W', ' '});
    Put32(&block, kSize);
    Put32(&block, kSize);
    Put32(&block, 0);
    for (double a : shapes[i]) block.insert(block.end(), {255, 255, 255, uint8_t(std::lround(a * 255.0))});
    const uint32_t size = uint32_t(block.size()) - offset;
    const size_t entry = table + 8 * (i + 1);
    for (int b = 0; b < 4; ++b) {
      block[entry + size_t(b)] = uint8_t(size >> (8 * b));
      block[entry + 4 + size_t(b)] = uint8_t(offset >> (8 * b));
    }
  }
  FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(f, "// Made by tools/particle_shapes_maker: the built-in particle shape images.\n#include <cstdint>\n\n");
  std::fprintf(f, "extern const uint32_t kParticleShapeBlockSize = %zuu;\n", block.size());
  std::fprintf(f, "alignas(16) extern const uint8_t kParticleShapeBlock[] = {\n");
  for (size_t i = 0; i < block.size(); ++i) std::fprintf(f, "%u,%s", block[i], i % 32 == 31 ? "\n" : "");
  std::fprintf(f, "};\n");
  return std::fclose(f) == 0 ? 0 : 1;
}
