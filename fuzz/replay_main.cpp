// Runs a libFuzzer entry point once over every seed file of the given folders (or files), so the
// fuzz targets build and their seeds keep passing in the normal test run. A folder's files run in
// the order of their paths: a target that keeps state between inputs has seeds that work only in
// a given order, named so that they sort in it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int RunFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) { std::fprintf(stderr, "cannot read %s\n", p.c_str()); return 1; }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

int main(int argc, char** argv) {
  int failures = 0, runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) { failures += RunFile(f); ++runs; }
    } else if (std::filesystem::exists(p, ec)) {
      failures += RunFile(p); ++runs;
    }
  }
  // An empty input is always a valid case.
  LLVMFuzzerTestOneInput(nullptr, 0);
  std::printf("replayed %d seed(s)\n", runs);
  return failures ? 1 : 0;
}
