// Script-made debug views: the DebugView overlay window owns a list of views (each an ImGui window
// of its own), each view a list of collapsible sections, each section a list of controls bound to
// debug references (debug_refs.h). Controls read their references every overlay frame and write
// through them when edited; buttons queue their callable for the next frame's asynchronous pass
// instead of calling script code while the overlay draws. Sections copy and paste their values as
// JSON through the clipboard hooks. Fonts added by scripts wait in a queue that the overlay runs
// before ImGui's frame begins, so the atlas never changes while ImGui draws.
//
// Ownership: views own their sections, sections their controls; controls only point to their
// references, which live for the whole run.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debug/views/debug_refs.h"
#include "value/value.h"

struct json_object;

// The base of views, sections and controls.
class OverlayItem {
 public:
  OverlayItem();
  virtual ~OverlayItem() = default;
  OverlayItem(const OverlayItem&) = delete;
  OverlayItem& operator=(const OverlayItem&) = delete;
  virtual void Draw() {}
  virtual void SaveJson(json_object*) {}
  virtual void LoadJson(const char*, json_object*) {}

  OverlayItem* next = nullptr;  // the owner's list
  OverlayItem* prev = nullptr;
  uint32_t layoutFlag = 0;      // 1: spans the section; 0: label column, then widget column
  uint32_t id = 0;              // unique; the ImGui ID the section pushes
  uint32_t mask = 1;
  std::string label;
  // Of the last draw (tests): the text shown for the value, the widget's screen rectangle and
  // whether it was enabled.
  std::string shown;
  float rect[4] = {};  // x, y, width, height
  bool enabled = false;
};
// Item ids count from 0 again (no item may be left).
void OverlayItem_RestartIds();

// ---- controls ---------------------------------------------------------------------------------

class DbgSameLine : public OverlayItem {
 public:
  DbgSameLine() { layoutFlag = 1; }
  void Draw() override;
};

class DbgWatch : public OverlayItem {
 public:
  DbgWatch(const char* label, DbgRef* ref);
  void Draw() override;
  DbgRef* ref;
};

class DbgText : public OverlayItem {
 public:
  DbgText(const char* label, DbgRef* ref);
  void Draw() override;
  DbgRef* ref;  // null: the label is the fixed text
};

class DbgTextSeparator : public OverlayItem {
 public:
  DbgTextSeparator(const char* label, DbgRef* ref, int32_t align);
  void Draw() override;
  DbgRef* ref;
  float align;
};

class DbgSlider : public OverlayItem {
 public:
  DbgSlider(const char* label, DbgRef* ref, double min, double max, double step);
  void Draw() override;
  void SaveJson(json_object* o) override { DbgRef_SaveJson(ref, o); }
  void LoadJson(const char* k, json_object* v) override { DbgRef_LoadJson(ref, k, v); }
  DbgRef* ref;
  double min, max, step;  // a negative step: continuous
};

class DbgSliderInt : public DbgSlider {
 public:
  using DbgSlider::DbgSlider;
  void Draw() override;
};

class DbgDropDown : public OverlayItem {
 public:
  DbgDropDown(const char* label, DbgRef* ref);
  ~DbgDropDown() override;
  void Draw() override;
  void SaveJson(json_object* o) override { DbgRef_SaveJson(ref, o); }
  void LoadJson(const char* k, json_object* v) override { DbgRef_LoadJson(ref, k, v); }
  // The entry the value selects (0 when none matches or the reference does not evaluate).
  int32_t CurrentIndex(bool evaluated, const RValue* value) const;
  // Stores entry i through the reference.
  void Choose(int32_t i);

  DbgRef* ref;
  std::string specification;           // empty without one
  std::vector<std::string> labels;     // count entries
  std::vector<bool> hasLabel;
  std::vector<RValue> values;          // value form (owned cells)
  std::vector<int64_t> intValues;      // specification form
};
// Fills labels and intValues from "a,b:5,c" (a = 0, b = 5, c = 6).
void DropDown_ParseSpecification(DbgDropDown* control, const char* text);

class DbgButton : public OverlayItem {
 public:
  DbgButton(const char* label, DbgRef* ref, int32_t width, int32_t height);
  void Draw() override;
  DbgRef* ref;
  int32_t width, height;
};

enum DbgTextInputType : int32_t { kDbgInputText = 1, kDbgInputInteger = 2, kDbgInputReal = 3 };
DbgTextInputType DbgTextInput_TypeOf(const char* text);

class DbgTextInput : public OverlayItem {
 public:
  static constexpr int32_t kCapacity = 1024;
  DbgTextInput(const char* label, DbgRef* ref, DbgTextInputType type);
  void Draw() override;
  void SaveJson(json_object* o) override { DbgRef_SaveJson(ref, o); }
  void LoadJson(const char* k, json_object* v) override { DbgRef_LoadJson(ref, k, v); }
  // Converts the buffer by type and writes it through the reference.
  void Store();
  DbgRef* ref;
  std::unique_ptr<char[]> buffer;
  int32_t capacity = kCapacity;
  DbgTextInputType type;
};

class DbgCheckbox : public OverlayItem {
 public:
  DbgCheckbox(const char* label, DbgRef* ref);
  void Draw() override;
  void SaveJson(json_object* o) override { DbgRef_SaveJson(ref, o); }
  void LoadJson(const char* k, json_object* v) override { DbgRef_LoadJson(ref, k, v); }
  DbgRef* ref;
  bool state = false;
};

class DbgColour : public OverlayItem {
 public:
  DbgColour(const char* label, DbgRef* ref);
  void Draw() override;
  void SaveJson(json_object* o) override { DbgRef_SaveJson(ref, o); }
  void LoadJson(const char* k, json_object* v) override { DbgRef_LoadJson(ref, k, v); }
  DbgRef* ref;
  float colour[4] = {};  // as last shown (tests)
};
// Packed colour (red low, alpha high) from ImGui's floats; the alpha byte is taken from `keep`.
uint32_t DbgColour_Pack(const float rgba[4], uint32_t keep);

class DbgSprite : public OverlayItem {
 public:
  DbgSprite(const char* label, DbgRef* spriteRef, DbgRef* frameRef, int32_t width, int32_t height);
  void Draw() override;
  void SaveJson(json_object* o) override;
  void LoadJson(const char* k, json_object* v) override;
  DbgRef* spriteRef;
  DbgRef* frameRef;
  int32_t width, height;  // below 1: from the frame
};

class DbgSpriteButton : public DbgSprite {
 public:
  DbgSpriteButton(DbgRef* callbackRef, DbgRef* spriteRef, DbgRef* frameRef, int32_t width, int32_t height,
                  int32_t left, int32_t top, int32_t regionWidth, int32_t regionHeight, uint32_t background,
                  uint32_t tint);
  void Draw() override;
  DbgRef* callbackRef;
  int32_t left, top, regionWidth, regionHeight;
  uint32_t background, tint;
  bool drewImage = false;  // of the last draw (tests)
};

// The frame a frame number shows on a sprite of `frames` frames: a non-negative remainder; -1
// when there are no frames.
int32_t DbgSprite_WrapFrame(int32_t frame, int32_t frames);

// ---- views and sections -----------------------------------------------------------------------

class DbgSection : public OverlayItem {
 public:
  DbgSection(const char* name, bool openByDefault);
  ~DbgSection() override;
  void Draw() override;
  void Copy();
  void Paste();
  void Add(OverlayItem* control);

  std::string name;
  OverlayItem* first = nullptr;
  OverlayItem* last = nullptr;
  bool openByDefault = true;
};

class DbgView : public OverlayItem {
 public:
  DbgView(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height);
  ~DbgView() override;
  void Draw() override;
  std::string Title() const;  // "%.200s##%p"

  std::string name;
  bool visible = true;
  bool collapsed = false;
  int32_t x = -1, y = -1, width = 500, height = 400;
  DbgSection* first = nullptr;
  DbgSection* last = nullptr;
};

DbgView* DebugView_CreateView(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height);
DbgSection* DebugView_CreateSection(const char* name, bool openByDefault);
void DebugView_AddControl(OverlayItem* control);
bool DebugView_DeleteView(DbgView* view);
bool DebugView_DeleteSection(DbgSection* section);
bool DebugView_ViewExists(const void* view);
bool DebugView_SectionExists(const void* section);
DbgView* DebugView_FirstView();
// Deletes every view (tests, game end).
void DebugView_DeleteAll();
// The game's end (shutdown, relaunch): every view, queued font and callback and every reference
// go, and item ids and callback names count from 0 again.
void DebugViews_Reset();

// ---- font requests ----------------------------------------------------------------------------

// Takes a copy of the font file's bytes.
void DebugView_QueueFontGlyphs(const uint8_t* data, int32_t size, int32_t pixelSize, int32_t rangeKind);
int32_t DebugView_PendingFontRequests();
// Whether the bytes are a TrueType font whose table directory lies inside them.
bool DebugView_IsTrueTypeFont(const uint8_t* data, int32_t size);
// Merges every pending request into the overlay's font, newest first (the current ImGui context;
// no frame may be open). Data that is no TrueType font, or a size of 0 or less, is dropped with a
// debug line.
void DebugView_ProcessFontGlyphRequests();
// The glyph ranges of a range kind (0 Greek ... 7 Vietnamese, others the default).
const uint16_t* DebugView_GlyphRanges(int32_t rangeKind);

// ---- callbacks --------------------------------------------------------------------------------

// Queues a copy of a callable for the next asynchronous pass.
void DebugView_QueueValueChange(const RValue* callable);
int32_t DebugView_PendingCallbacks();
// Calls each queued callable once (self and other the global object, one argument: the real 0)
// and empties the queue. Script errors are reported as unhandled, one callable at a time.
void DebugView_RunQueuedCallbacks();

// ---- wiring -----------------------------------------------------------------------------------

// Gives the overlay its DebugView window, the views menu and the font requests.
void DebugViews_Install();
// Swaps the bodies of ref_create, the dbg_* built-ins and the two overlay queries into their
// registered entries (ids and argument counts stay; dbg_colour and dbg_color share one body).
void DebugViewBuiltins_Register();
