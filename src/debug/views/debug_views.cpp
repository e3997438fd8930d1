// Views, sections, the DebugView window, section Copy / Paste, the font requests and the queue of
// clicked callbacks.
#include "builtins/platform_hooks.h"
#include "debug/views/debug_views.h"

#include <imgui.h>
#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/debug_output.h"
#include "debug/overlay/overlay.h"
#include "debug/overlay/overlay_backend.h"
#include "debug/overlay/overlay_window.h"
#include "profile/overlay_timing.h"
#include "vm/exceptions.h"
#include "vm/guard.h"
#include "vm/methods.h"
#include "vm/variables.h"

// stb_truetype checks fonts before ImGui sees them; ImGui's own copy is private to its library.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <imstb_truetype.h>

namespace {

struct ViewList {
  DbgView* first = nullptr;
  DbgView* last = nullptr;
};
ViewList g_Views;

struct FontGlyphRequest {
  std::vector<uint8_t> data;
  int32_t pixelSize = 0;
  int32_t rangeKind = -1;
};
std::vector<FontGlyphRequest> g_FontRequests;  // oldest first; processed newest first

std::vector<RValue> g_Callbacks;  // owned copies, in click order

void OpenOverlay() { DebugOverlay_Settings().flags |= kOverlayShown | kOverlayWindowDebugView; }

template <class T>
void Unlink(T* item, T*& first, T*& last) {
  if (item->prev) item->prev->next = item->next;
  else first = static_cast<T*>(item->next);
  if (item->next) item->next->prev = item->prev;
  else last = static_cast<T*>(item->prev);
  item->next = item->prev = nullptr;
}

template <class T, class Item>
void Append(Item* item, T*& first, T*& last) {
  item->prev = last;
  item->next = nullptr;
  if (last) last->next = item;
  else first = item;
  last = item;
}

// The overlay window that owns the views: draws each in list order.
class DebugViewWindow : public DebugOverlayWindow {
 public:
  DebugViewWindow() : DebugOverlayWindow("DebugView", kOverlayWindowDebugView) {}
  // Each view is a window of its own and sets its own next-window state.
  void PrepareNextWindow() override {}
  void Draw() override {
    for (DbgView* v = g_Views.first; v; v = static_cast<DbgView*>(v->next)) v->Draw();
  }
};

DebugOverlayWindow* CreateWindow() { return new DebugViewWindow(); }

void ViewsMenu() {
  for (DbgView* v = g_Views.first; v; v = static_cast<DbgView*>(v->next)) {
    ImGui::PushID(v);
    if (ImGui::MenuItem(v->name.c_str(), nullptr, v->visible)) v->visible = !v->visible;
    ImGui::PopID();
  }
}

}  // namespace

// The table directory must lie inside the data before stb_truetype follows its offsets.
bool DebugView_IsTrueTypeFont(const uint8_t* data, int32_t size) {
  if (!data || size < 12) return false;
  auto u16 = [&](int32_t at) { return uint32_t(data[at]) << 8 | data[at + 1]; };
  auto u32 = [&](int32_t at) { return u16(at) << 16 | u16(at + 2); };
  const int32_t tables = int32_t(u16(4));
  if (int64_t(12) + int64_t(tables) * 16 > size) return false;
  for (int32_t i = 0; i < tables; ++i) {
    const int32_t at = 12 + i * 16;
    const int64_t offset = u32(at + 8), length = u32(at + 12);
    if (offset + length > size) return false;
    // The fixed fields stb_truetype reads at set-up lie inside their tables.
    const bool short_ = (std::memcmp(data + at, "head", 4) == 0 && length < 54) ||
                        (std::memcmp(data + at, "maxp", 4) == 0 && length < 6) ||
                        (std::memcmp(data + at, "cmap", 4) == 0 &&
                         (length < 4 || 4 + 8 * int64_t(u16(int32_t(offset) + 2)) > length));
    if (short_) return false;
  }
  stbtt_fontinfo info;
  return stbtt_InitFont(&info, data, 0) != 0;
}

namespace {

}  // namespace

// ---- sections -----------------------------------------------------------------------------------

DbgSection::DbgSection(const char* n, bool open) : name(n ? n : ""), openByDefault(open) {}

DbgSection::~DbgSection() {
  for (OverlayItem* c = first; c;) {
    OverlayItem* next = c->next;
    delete c;
    c = next;
  }
}

void DbgSection::Add(OverlayItem* control) { Append(control, first, last); }

void DbgSection::Draw() {
  ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_AllowItemOverlap;
  if (openByDefault) flags |= ImGuiTreeNodeFlags_DefaultOpen;
  const bool open = ImGui::CollapsingHeader(name.c_str(), flags);
  const float r = ImGui::GetWindowContentRegionMax().x;
  ImGui::SameLine(r - 122.0f, -1.0f);
  if (ImGui::Button("Copy##foo", ImVec2(60, 20))) Copy();
  ImGui::SameLine(r - 60.0f, -1.0f);
  if (ImGui::Button("Paste##foo", ImVec2(60, 20))) Paste();
  if (!open) return;
  uint32_t state = 1;
  for (OverlayItem* c = first; c; c = c->next) {
    ImGui::PushID(int(c->id));
    if ((c->layoutFlag ^ state) & c->mask) {
      if (c->layoutFlag & c->mask) ImGui::Columns(1);
      else ImGui::Columns(2, nullptr, true);
      state = c->layoutFlag;
    }
    c->Draw();
    ImGui::PopID();
  }
  ImGui::Columns(1);
}

void DbgSection::Copy() {
  json_object* o = json_object_new_object();
  for (OverlayItem* c = first; c; c = c->next) c->SaveJson(o);
  const char* text = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PRETTY);
  const PlatformBuiltinHooks& h = PlatformBuiltin_Hooks();
  if (h.clipboardSetText && text) h.clipboardSetText(text);
  json_object_put(o);
}

void DbgSection::Paste() {
  const PlatformBuiltinHooks& h = PlatformBuiltin_Hooks();
  if (!h.clipboardHasText || !h.clipboardGetText || !h.clipboardHasText()) return;
  const std::string text = h.clipboardGetText();
  json_object* o = json_tokener_parse(text.c_str());
  if (!o) return;
  // Only an object names values; anything else is ignored.
  if (json_object_is_type(o, json_type_object)) {
    json_object_object_foreach(o, key, value) {
      for (OverlayItem* c = first; c; c = c->next) c->LoadJson(key, value);
    }
  }
  json_object_put(o);
}

// ---- views --------------------------------------------------------------------------------------

DbgView::DbgView(const char* n, bool v, int32_t px, int32_t py, int32_t w, int32_t h)
    : name(n ? n : ""), visible(v), x(px), y(py), width(w), height(h) {}

DbgView::~DbgView() {
  for (DbgSection* s = first; s;) {
    auto* next = static_cast<DbgSection*>(s->next);
    delete s;
    s = next;
  }
}

std::string DbgView::Title() const {
  char title[256];
  std::snprintf(title, sizeof title, "%.200s##%p", name.c_str(), static_cast<const void*>(this));
  return title;
}

void DbgView::Draw() {
  // A hidden view sets nothing: next-window settings would pass to the next view's window.
  if (!visible) return;
  if (!(x == -1 && y == -1)) ImGui::SetNextWindowPos(ImVec2(float(x), float(y)), ImGuiCond_Once);
  ImGui::SetNextWindowSize(ImVec2(float(width), float(height)), ImGuiCond_Once);
  ImGui::SetNextWindowCollapsed(collapsed, ImGuiCond_Always);
  if (ImGui::Begin(Title().c_str(), &visible, 0)) {
    ImGui::BeginChild("##Sections", ImVec2(0, 0));
    for (DbgSection* s = first; s; s = static_cast<DbgSection*>(s->next)) {
      ImGui::PushID(int(s->id));
      s->Draw();
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  collapsed = ImGui::IsWindowCollapsed();
  ImGui::End();
}

DbgView* DebugView_CreateView(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height) {
  auto* v = new DbgView(name, visible, x, y, width, height);
  Append(v, g_Views.first, g_Views.last);
  OpenOverlay();
  return v;
}

DbgSection* DebugView_CreateSection(const char* name, bool openByDefault) {
  if (!g_Views.last) DebugView_CreateView("Default", true, -1, -1, 500, 400);
  auto* s = new DbgSection(name, openByDefault);
  Append(s, g_Views.last->first, g_Views.last->last);
  OpenOverlay();
  return s;
}

void DebugView_AddControl(OverlayItem* control) {
  if (!g_Views.last) DebugView_CreateView("Default", true, -1, -1, 500, 400);
  if (!g_Views.last->last) DebugView_CreateSection("Default", true);
  g_Views.last->last->Add(control);
  OpenOverlay();
}

bool DebugView_ViewExists(const void* view) {
  for (DbgView* v = g_Views.first; v; v = static_cast<DbgView*>(v->next))
    if (v == view) return true;
  return false;
}

bool DebugView_SectionExists(const void* section) {
  for (DbgView* v = g_Views.first; v; v = static_cast<DbgView*>(v->next))
    for (DbgSection* s = v->first; s; s = static_cast<DbgSection*>(s->next))
      if (s == section) return true;
  return false;
}

bool DebugView_DeleteView(DbgView* view) {
  if (!DebugView_ViewExists(view)) return false;
  Unlink(view, g_Views.first, g_Views.last);
  delete view;
  return true;
}

bool DebugView_DeleteSection(DbgSection* section) {
  for (DbgView* v = g_Views.first; v; v = static_cast<DbgView*>(v->next))
    for (DbgSection* s = v->first; s; s = static_cast<DbgSection*>(s->next))
      if (s == section) {
        Unlink(s, v->first, v->last);
        delete s;
        return true;
      }
  return false;
}

DbgView* DebugView_FirstView() { return g_Views.first; }

void DebugView_DeleteAll() {
  while (g_Views.first) DebugView_DeleteView(g_Views.first);
}

void DebugViews_Reset() {
  DebugView_DeleteAll();  // the controls point to the references
  g_FontRequests.clear();
  for (RValue& v : g_Callbacks) RValue_Free(&v);
  g_Callbacks.clear();
  DbgRefs_Reset();
  OverlayItem_RestartIds();
}

// ---- fonts --------------------------------------------------------------------------------------

void DebugView_QueueFontGlyphs(const uint8_t* data, int32_t size, int32_t pixelSize, int32_t rangeKind) {
  FontGlyphRequest r;
  if (data && size > 0) r.data.assign(data, data + size);
  r.pixelSize = pixelSize;
  r.rangeKind = rangeKind;
  g_FontRequests.push_back(std::move(r));
}

int32_t DebugView_PendingFontRequests() { return int32_t(g_FontRequests.size()); }

const uint16_t* DebugView_GlyphRanges(int32_t kind) {
  // 1.86 has no Greek table of its own.
  static const ImWchar kGreek[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};
  static const ImWchar kDefault[] = {0x0020, 0x00FF, 0};
  if (kind == 0) return kGreek;
  ImFontAtlas* a = ImGui::GetCurrentContext() ? ImGui::GetIO().Fonts : nullptr;
  if (!a) return kDefault;
  switch (kind) {
    case 1: return a->GetGlyphRangesKorean();
    case 2: return a->GetGlyphRangesJapanese();
    case 3: return a->GetGlyphRangesChineseFull();
    case 4: return a->GetGlyphRangesChineseSimplifiedCommon();
    case 5: return a->GetGlyphRangesCyrillic();
    case 6: return a->GetGlyphRangesThai();
    case 7: return a->GetGlyphRangesVietnamese();
    default: return kDefault;
  }
}

void DebugView_ProcessFontGlyphRequests() {
  if (g_FontRequests.empty()) return;
  std::vector<FontGlyphRequest> requests;
  requests.swap(g_FontRequests);
  if (!ImGui::GetCurrentContext()) return;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  bool added = false;
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    const int32_t size = int32_t(it->data.size());
    if (it->pixelSize <= 0 || !DebugView_IsTrueTypeFont(it->data.data(), size)) {
      CORE_DEBUG("dbg_add_font_glyphs: not a TrueType font, or a pixel size of 0 or less\n");
      continue;
    }
    if (atlas->Fonts.empty()) atlas->AddFontDefault();  // merging needs a font to merge into
    ImFontConfig config;
    config.MergeMode = true;
    // The atlas keeps the data for later rebuilds: it gets a copy it owns and frees.
    config.FontDataOwnedByAtlas = true;
    void* copy = ImGui::MemAlloc(size_t(size));
    std::memcpy(copy, it->data.data(), size_t(size));
    atlas->AddFontFromMemoryTTF(copy, size, float(it->pixelSize), &config, DebugView_GlyphRanges(it->rangeKind));
    added = true;
  }
  if (!added) return;
  atlas->Build();
  if (DebugOverlay_HasFontTexture()) DebugOverlay_DestroyFontTexture();
  DebugOverlay_CreateFontTexture();
}

// ---- callbacks ----------------------------------------------------------------------------------

void DebugView_QueueValueChange(const RValue* callable) {
  RValue copy;
  RValue_SetUndefined(&copy);
  RValue_Assign(&copy, callable);
  g_Callbacks.push_back(copy);
}

int32_t DebugView_PendingCallbacks() { return int32_t(g_Callbacks.size()); }

void DebugView_RunQueuedCallbacks() {
  if (g_Callbacks.empty()) return;
  // What is left of the queue is released also when a failing callback ends the program.
  struct Queue {
    std::vector<RValue> items;
    size_t next = 0;
    ~Queue() {
      for (size_t j = next; j < items.size(); ++j) RValue_Free(&items[j]);
    }
  } queue;
  queue.items.swap(g_Callbacks);
  CScriptObject* global = vm::Global_Object();
  while (queue.next < queue.items.size()) {
    RValue& callback = queue.items[queue.next];
    struct Result {
      RValue value;
      ~Result() { RValue_Free(&value); }
    } result;
    RValue argument;
    RValue_SetReal(&result.value, 0);
    RValue_SetReal(&argument, 0);
    vm::Guard(vm::GuardEntry::Callback,
              [&] { vm::Method_Invoke(&result.value, global, global, &callback, 1, &argument); });
    RValue_Free(&callback);
    ++queue.next;
  }
}

// ---- wiring -------------------------------------------------------------------------------------

void DebugViews_Install() {
  DebugViewHooks hooks;
  hooks.createWindow = &CreateWindow;
  hooks.beforeFrame = &DebugView_ProcessFontGlyphRequests;
  hooks.viewsMenu = &ViewsMenu;
  DebugOverlay_SetDebugViewHooks(hooks);
}
