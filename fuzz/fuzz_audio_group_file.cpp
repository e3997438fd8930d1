// Fuzzes an "audiogroup%d.dat" image through the load request: the layout check, the hand-over of
// its entries to the library, the loader thread's preparation of each sound image, and the
// unload that gives the image back. A file that fails the check must never be handed over.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/frontend/audio_frontend.h"
#include "file/loadsave.h"
#include "fuzz_temp.h"

namespace {

// Made before the library starts, so it is removed after Audio_Quit.
const std::string& Folder() { return FuzzTempFolder("fuzz_audio_group"); }

void StartOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  LoadSave_SetProgramFolder(Folder().c_str());
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  const char* groups[] = {"audiogroup_default", "music"};
  Audio_GroupsLoad(groups, 2);
  AudioAssetDesc sounds[3];
  sounds[0].name = "a";
  sounds[0].groupId = 1;
  sounds[1].name = "b";
  sounds[1].groupId = 1;
  sounds[1].groupIndex = 1;
  sounds[2].name = "c";
  sounds[2].groupId = 1;
  sounds[2].groupIndex = 2;
  Audio_SoundsLoad(sounds, 3);
  Audio_SetThrowOnError(false);
  Audio_Init();
  std::atexit([] { Audio_Quit(); });  // before the library's statics go
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartOnce();
  const std::string path = Folder() + "audiogroup1.dat";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  const bool valid = Audio_GroupFileIsValid(data, uint32_t(size));
  // The request answers true once the file is read, whatever it holds: what the library was
  // handed tells whether the group loads.
  const size_t held = Audio_State().heldGroupImages.size();
  Audio_GroupLoad(1);
  const bool loading = Audio_State().heldGroupImages.size() > held;
  if (loading && !valid) std::abort();
  if (loading) {
    for (int i = 0; i < 2000 && !Audio_GroupIsLoaded(1); ++i) {
      Audio_Tick();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!Audio_GroupIsLoaded(1)) std::abort();
    Audio_GroupUnload(1);
    for (int i = 0; i < 4; ++i) Audio_Tick();
  }
  return 0;
}
