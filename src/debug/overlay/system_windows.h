// The overlay's system windows beyond FPS: the console ("Log"), Audio, Memory, Texture and
// FlexPanel. Each window's per-frame bookkeeping and its pure helpers are split from the ImGui
// drawing so they can be driven without a frame.
//
// Threading: main thread only (the console's log is reached from any thread, console_log.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debug/overlay/overlay.h"
#include "debug/overlay/overlay_window.h"
#include "value/gc.h"
#include "value/value.h"

struct ImGuiInputTextCallbackData;
struct ImDrawList;
namespace flexbox {
class Node;
}

// ---- Console ----------------------------------------------------------------------------------

// One remembered command line (newest last).
struct ConsoleHistoryEntry {
  ConsoleHistoryEntry* next = nullptr;      // newer
  ConsoleHistoryEntry* previous = nullptr;  // older
  int32_t id = 0;
  uint32_t mask = 1;
  std::string label;
};

inline constexpr int kConsoleInputSize = 1024;

// Splits a line in place: arguments run to the next white space outside double quotes (the
// quotes stay part of the argument); a NUL ends each one.
std::vector<char*> Console_SplitArgs(char* line);
// One argument as a value (text null: undefined). The caller frees the value.
void Console_ParseArg(RValue* out, const char* text);
// Runs a split command line; its output goes through the runner's output.
void Console_Execute(int32_t count, char** args);
// Every name containing word, ordered by Console_CompareCandidates.
void Console_CollectCandidates(std::vector<const char*>& list, const char* word);
// Names beginning with word first, then shorter first, then strcmp.
bool Console_CompareCandidates(const char* word, const char* a, const char* b);
// The completion word ending at the cursor: its start, or -1 when the character at the cursor
// or one before it is white space.
int32_t Console_CompletionWordStart(const char* text, int32_t cursor);

class ConsoleWindow : public DebugOverlayWindow {
 public:
  ConsoleWindow();
  ~ConsoleWindow() override;
  void Draw() override;

  // Enter with the popup closed.
  void RunCommandLine();
  // Tab at the cursor of text; true when the candidate list was rebuilt.
  bool BuildCompletions(const char* text, int32_t cursor);
  // Up (true) or Down in the history; the recalled line, or null when there is none.
  const char* HistoryStep(bool up);
  // Escape: empties the line and closes the popup.
  void CancelInput();
  int InputCallback(ImGuiInputTextCallbackData* data);

  bool scrollToBottom = true;
  bool reclaimFocus = true;
  char input[kConsoleInputSize] = {};
  bool scrollToSelected = false;
  bool popupOpen = false;
  int32_t chosen = -1;
  int32_t selected = -1;
  int32_t completionLength = -1;
  std::vector<const char*> candidates;
  std::vector<std::unique_ptr<ConsoleHistoryEntry>> entries;  // owner, oldest first
  ConsoleHistoryEntry* historyFirst = nullptr;
  ConsoleHistoryEntry* historyLast = nullptr;
  ConsoleHistoryEntry* historyCursor = nullptr;
  float copyX = 0, copyY = 0;  // the Copy button's centre in the last draw (tests)

 private:
  void DrawCompletionPopup(bool* focused);
  float popupX_ = 0, popupY_ = 0, popupW_ = 0, popupH_ = 0;
};

// ---- Audio ------------------------------------------------------------------------------------

struct AudioDebugSignal {
  const float* samples = nullptr;  // sample of channel c at frame f: c + channels * f
  int32_t frames = 0;
  int32_t channels = 0;
  double minimum = 0.0, maximum = 0.0;  // only ever widen
  int32_t channel = 0;                  // current
};
AudioDebugSignal& AudioWindow_Signal();
// Sample `index` of the current channel; widens the signal's range.
double AudioWindow_Sample(int32_t index, AudioDebugSignal* signal);
// The row colour (ImGui packed) of a source state code; 0 for states not shown.
uint32_t AudioWindow_StateColour(int32_t state);

class AudioWindow : public DebugOverlayWindow {
 public:
  AudioWindow();
  void Draw() override;
  // Rows of the last draw: their texts in column order and colour (tests read them).
  struct Row {
    std::string cells[7];
    uint32_t colour;
  };
  std::vector<Row> rows;
  std::vector<std::string> lines;  // series names of the last plot
  double xMax = 0.0;               // x range (0, xMax) of the last plot
};

// ---- Memory -----------------------------------------------------------------------------------

// "%lld (0x%08llx) bytes %.2fMB"
std::string MemoryWindow_FormatBytes(uint64_t bytes);

class MemoryWindow : public DebugOverlayWindow {
 public:
  MemoryWindow();
  void Draw() override;
  // Steps 1 and 2 of every draw: the memory and collector figures join their histories.
  void Advance();
  // x range of both graphs for the current frame counter.
  double XMin() const;
  double XMax() const;

  static constexpr int32_t kRoom = 1000;
  std::vector<double> allocated, freeBytes;  // megabytes
  std::vector<int32_t> touched, collected;
  int32_t frameCounter = 0;
  uint64_t lastAllocated = 0, lastFree = 0;
  GCStats lastStats{};  // of this frame's Advance (the generation count walks every object)
};

// ---- Texture ----------------------------------------------------------------------------------

// Image width for a content width: the largest power of two below it (0 up to 1).
int32_t TextureWindow_ImageWidth(float contentWidth);
// The tooltip's region for zoom z at mouse (mx, my) relative to the image of W x H: side r,
// top-left (rx, ry) clamped inside, and the tooltip image side S.
struct TextureZoomRegion {
  float r, rx, ry;
  int32_t side;
};
TextureZoomRegion TextureWindow_ZoomRegion(int32_t zoom, float mx, float my, float w, float h);

class TextureWindow : public DebugOverlayWindow {
 public:
  TextureWindow();
  void Draw() override;
  // The state callbacks, the checkerboard and the white under-layer into a draw list at (x0, y0),
  // then the image and the restoring callbacks (texture null: the caller draws the image and
  // calls RestoreStates).
  void DrawImage(ImDrawList* list, float x0, float y0, float w, float h, void* texture, float u0, float v0,
                 float u1, float v1, float square);
  void RestoreStates(ImDrawList* list);

  int32_t textureIndex = 0;
  bool grid = true, drawAlpha = false, tooltipZoom = true;
  uint32_t keptBlend[4] = {};    // source, source alpha, destination, destination alpha
  uint32_t keptFilter[2] = {};   // stage 0 mag, min
  float dark[3] = {0.125f, 0.125f, 0.125f};
  float light[3] = {0.5f, 0.5f, 0.5f};
  int32_t zoom = 1;
  // Of the last draw: the image size and the squares laid (tests).
  float imageX = 0, imageY = 0, imageW = 0, imageH = 0;
  int32_t squares = 0;
  bool showedNull = false;
  bool zoomShown = false;
  TextureZoomRegion lastZoom{};
};

// ---- FlexPanel --------------------------------------------------------------------------------

const char* FlexPanelDefaultSource();  // the layout a new window opens with
inline constexpr size_t kFlexPanelSourceSize = 16384;
inline constexpr uint32_t kFlexPanelPalette[14] = {0xFF808080, 0xFF000080, 0xFF008000, 0xFF800000, 0xFF008080,
                                                   0xFF808000, 0xFF800080, 0xFFC0C0C0, 0xFF0000C0, 0xFF00C000,
                                                   0xFFC00000, 0xFF00C0C0, 0xFFC0C000, 0xFFC000C0};

class FlexPanelWindow : public DebugOverlayWindow {
 public:
  FlexPanelWindow();
  ~FlexPanelWindow() override;
  void Draw() override;
  // Parses the source into the preview root; true when an error text was set.
  bool Parse();
  // Lays the preview out and draws it into a w x h area at (x, y) of the draw list; answers the
  // scale used (0 without a preview).
  float DrawPreview(ImDrawList* list, float x, float y, float w, float h);
  void SetSource(const char* text);

  std::unique_ptr<char[]> source;
  size_t capacity = kFlexPanelSourceSize;
  flexbox::Node* root = nullptr;
  const char* error = nullptr;
  bool parsePending = true;
  int32_t drawnNodes = 0;  // rectangles of the last preview
};
