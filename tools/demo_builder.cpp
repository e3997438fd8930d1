// Writes the demo game's data file.
#include <cstdio>

int main(int argc, char** argv) {
  const char* out = argc > 1 ? argv[1] : "data.win";
  FILE* f = std::fopen(out, "wb");
  if (!f) {
    std::fprintf(stderr, "demo_builder: cannot write %s\n", out);
    return 1;
  }
  // Empty container until the game's chunks exist: "FORM" and a zero body length.
  const unsigned char form[8] = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
  const bool ok = std::fwrite(form, 1, sizeof form, f) == sizeof form;
  return (std::fclose(f) == 0 && ok) ? 0 : 1;
}
