// The runner executable: finds its data file and hands over to the runner.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string game = "data.win";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-game") == 0 && i + 1 < argc) game = argv[++i];
  }
  std::printf("Runner: data file \"%s\"\n", game.c_str());
  return 0;
}
