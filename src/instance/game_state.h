// Game-wide state that only the global built-in variables expose (score, lives, health, their
// captions and show flags, the cursor sprite, input copies, names and folders), plus the frame
// statistics and async/event map ids that the runner, sequences and skeletons write for them.
// The game id, the two names and the debug-disabled byte are the header's (GEN8): the runner's
// header reader writes them here and every reader, the runner's included, reads them here.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

struct RefString;

struct GameState {
  int32_t score = 0;
  int32_t lives = -1;
  double health = 100;
  bool showScore = true, showLives = false, showHealth = false;
  bool showScoreWritten = false;
  RefString* captionScore = nullptr;
  RefString* captionLives = nullptr;
  RefString* captionHealth = nullptr;  // "Health: " after GameState_Reset
  int32_t cursorSprite = -1;
  int32_t transitionKind = 0;
  int32_t gameId = 0;  // also restored by a saved game
  std::string displayName = "Made with Loomcraft";
  std::string projectName;
  std::string workingDirectory;
  std::string programDirectory;
  std::string saveId;
  uint8_t debugDisabled = 1;  // the whole header byte; no header: no debug server
  // Frame and display statistics.
  int32_t fps = 0;
  int64_t deltaTime = 0;  // microseconds between the last two frame begins
  float fpsReal = 0;
  int32_t displayAA = 0;
  int32_t viewCurrent = 0;
  int32_t asyncLoad = -1, eventData = -1;
  bool argumentRelative = false;
  bool utc = false;  // date functions in UTC
  // A script's own error_last text, while no later error replaced the shown one.
  RefString* errorLastWritten = nullptr;
  RefString* errorLastSeen = nullptr;
};

GameState& Game_State();
// Start values (releases the caption records).
void GameState_Reset();
// Releases the records and leaves the state at start values without any (shutdown, tests).
void GameState_Free();
// Sets the working directory from the data file's path: up to the last '/' (or '\').
void GameState_SetWorkingDirectory(const char* dataFilePath);
