// The controls of a debug-view section: each evaluates its references once per draw, draws its
// ImGui widget (disabled when a reference does not evaluate) and writes edits straight back.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/views/debug_views.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"
#include "vm/args.h"
#include "vm/conversions.h"
#include "vm/value_compare.h"
#include "vm/vm.h"
#include "vm/value_text.h"

namespace {

// Numbers overlay items in the order they are constructed. After OverlayItem_RestartIds the next
// item gets 0 again, so ids are unique only between two restarts.
uint32_t g_OverlayItemNextId = 0;

struct WidgetId {
  char text[32];
  // ImGui hides the text from ## on but still uses it as the widget's id. The control's address
  // keeps two controls with the same label apart, and the id stays the same for as long as the
  // control lives.
  explicit WidgetId(const void* control) { std::snprintf(text, sizeof text, "##%p", control); }
};

std::string ValueText(const RValue* v) { return vm::ValueToText(v); }

// An empty label that was given on purpose is kept; only a null one falls back to the reference's
// name, and to an empty text without a reference.
const char* LabelOr(const char* label, const DbgRef* ref) {
  if (label) return label;
  return ref ? ref->name.c_str() : "";
}

void LabelColumn(const std::string& label) {
  ImGui::TextUnformatted(label.c_str());
  // Moves to the widget column. A control that starts its row here must call NextColumn once more
  // at its end, even when it drew no widget, or every later row slips by one column.
  ImGui::NextColumn();
}

void AssignReal(const DbgRef* ref, double d) {
  RValue v;
  RValue_SetReal(&v, d);
  DbgRef_Assign(ref, &v);
}

// ImGui's sliders take ranges of half their type's span (beyond that their arithmetic overflows).
float SliderFloat(double d) {
  constexpr double kLimit = double(FLT_MAX) / 2.0;
  // The clamp happens while the value is still a double, since a limit beyond the float range has
  // no defined conversion to float.
  return float(std::clamp(d, -kLimit, kLimit));
}
int32_t SliderInt(double d) { return std::clamp(vm::TruncToInt32(d), INT32_MIN / 2, INT32_MAX / 2); }

// 1.86 has no separator with a caption: the text at align x the free width, a line either side.
void SeparatorText(const char* text, float align) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 size = ImGui::CalcTextSize(text);
  const float avail = ImGui::GetContentRegionAvail().x;
  const float gap = style.ItemSpacing.x;
  // With 200 of width, a text of 60 and a gap of 8, 124 stay free. Centred, the text starts at 70
  // and the lines cover 0 to 62 and 138 to 200.
  const float free = std::max(0.0f, avail - size.x - 2.0f * gap);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float height = size.y + style.FramePadding.y * 2.0f;
  const float mid = pos.y + height * 0.5f;
  const float textX = pos.x + gap + free * std::clamp(align, 0.0f, 1.0f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 line = ImGui::GetColorU32(ImGuiCol_Separator);
  // A line is drawn only when it has some length: with align 0 the left one would have none and is
  // left out, and with align 1 the right one.
  if (textX - gap > pos.x) dl->AddLine(ImVec2(pos.x, mid), ImVec2(textX - gap, mid), line);
  if (textX + size.x + gap < pos.x + avail)
    dl->AddLine(ImVec2(textX + size.x + gap, mid), ImVec2(pos.x + avail, mid), line);
  dl->AddText(ImVec2(textX, mid - size.y * 0.5f), ImGui::GetColorU32(ImGuiCol_Text), text);
  // Drawing through the draw list does not move ImGui's cursor, so an invisible item of the same
  // height reserves the row. Without it the next widget would cover the separator.
  ImGui::Dummy(ImVec2(avail > 0.0f ? avail : 1.0f, height));
}

// What a sprite control draws from: the frame's page entry and texture, and the image size.
struct SpriteImage {
  const char* name = "";
  int32_t frame = 0, frames = 0;
  const TexturePageEntry* entry = nullptr;
  TextureEntry* texture = nullptr;
  float w = 0.0f, h = 0.0f;
};

bool FindSpriteImage(int32_t sprite, int32_t frame, int32_t width, int32_t height, SpriteImage* out) {
  CSprite* s = Sprite_Data(sprite);
  if (!s || !s->hasPageEntries || s->pageEntries.empty() || !s->pageEntries[0]) return false;
  // The frame is wrapped by the smaller of the two counts, so the index stays inside pageEntries
  // even when the sprite claims more frames. The caption still shows the sprite's own count.
  const int32_t frames = std::min<int32_t>(s->frameCount, int32_t(s->pageEntries.size()));
  const int32_t f = DbgSprite_WrapFrame(frame, frames);
  if (f < 0) return false;
  out->name = s->name ? s->name : "";
  out->frame = f;
  out->frames = s->frameCount;
  out->entry = s->pageEntries[size_t(f)];
  // True with a null texture means that the name and frame are known but there is no image.
  // Callers must test texture and entry before drawing.
  if (!out->entry || out->entry->cropWidth <= 0) return true;  // the caption only
  out->texture = Texture_Get(out->entry->texture);
  // A size below 1 means not given. A crop of 64 by 32 with width 100 and no height is drawn 100
  // by 50, keeping its proportions; without either it has the size of the crop.
  out->w = width >= 1 ? float(width) : float(out->entry->cropWidth);
  out->h = height >= 1 ? float(height)
                       : std::trunc(float(out->entry->cropHeight) * out->w / float(out->entry->cropWidth));
  return true;
}

// Red is the lowest byte and alpha the highest. With a scale of 1/255, 0x800000FF becomes full red
// with an alpha of about 0.5.
ImVec4 Unpack(uint32_t c, float scale) {
  return ImVec4(float(c & 0xFF) * scale, float((c >> 8) & 0xFF) * scale, float((c >> 16) & 0xFF) * scale,
                float((c >> 24) & 0xFF) * scale);
}

// The last widget's rectangle and state, for tests.
void Remember(OverlayItem* item, bool enabled) {
  // ImGui reports the rectangle of the item submitted last, so this has to be called directly
  // after the widget, before anything else is drawn.
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  item->rect[0] = a.x;
  item->rect[1] = a.y;
  item->rect[2] = b.x - a.x;
  item->rect[3] = b.y - a.y;
  item->enabled = enabled;
}

}  // namespace

OverlayItem::OverlayItem() : id(g_OverlayItemNextId++) {}
void OverlayItem_RestartIds() { g_OverlayItemNextId = 0; }

// ---- simple rows --------------------------------------------------------------------------------

void DbgSameLine::Draw() { ImGui::SameLine(0.0f, -1.0f); }

DbgWatch::DbgWatch(const char* l, DbgRef* r) : ref(r) { label = LabelOr(l, r); }

void DbgWatch::Draw() {
  LabelColumn(label);
  if (ref) {
    DbgCell v;
    enabled = DbgRef_Evaluate(ref, &v.v);
    // The text is kept in shown as well as drawn, so what the row displays can be read without the
    // screen.
    shown = enabled ? ValueText(&v.v) : "Unable to evaluate";
    ImGui::TextUnformatted(shown.c_str());
  }
  ImGui::NextColumn();
}

DbgText::DbgText(const char* l, DbgRef* r) : ref(r) {
  layoutFlag = 1;
  label = LabelOr(l, r);
}

void DbgText::Draw() {
  // Without a reference the label is the text itself. With one, only the value is drawn and the
  // label does not appear.
  if (!ref) {
    ImGui::TextUnformatted(label.c_str());
    return;
  }
  DbgCell v;
  enabled = DbgRef_Evaluate(ref, &v.v);
  shown = enabled ? ValueText(&v.v) : "Unable to evaluate";
  ImGui::TextUnformatted(shown.c_str());
}

DbgTextSeparator::DbgTextSeparator(const char* l, DbgRef* r, int32_t a) : ref(r) {
  layoutFlag = 1;
  label = LabelOr(l, r);
  // 1 centres the caption, 2 puts it at the right, and any other number leaves it at the left.
  align = a == 1 ? 0.5f : a == 2 ? 1.0f : 0.0f;
}

void DbgTextSeparator::Draw() {
  if (!ref) {
    SeparatorText(label.c_str(), align);
    return;
  }
  DbgCell v;
  enabled = DbgRef_Evaluate(ref, &v.v);
  shown = enabled ? ValueText(&v.v) : "Unable to evaluate";
  SeparatorText(shown.c_str(), align);
}

// ---- sliders ------------------------------------------------------------------------------------

DbgSlider::DbgSlider(const char* l, DbgRef* r, double mn, double mx, double st) : ref(r), min(mn), max(mx), step(st) {
  label = LabelOr(l, r);
}

void DbgSlider::Draw() {
  LabelColumn(label);
  if (ref) {
    DbgCell v;
    const bool ok = DbgRef_Evaluate(ref, &v.v);
    float f = 0.0f;
    // A reference that does not evaluate shows 0 in a disabled slider, so that 0 is never written
    // back.
    if (ok) f = RValue_GetKind(&v.v) == VALUE_REAL ? float(v.v.val) : float(vm::ValueToReal(&v.v));
    const WidgetId id(this);
    bool changed;
    ImGui::BeginDisabled(!ok);
    if (step > 0.0) {
      // Whole steps from min; the caption is the value itself.
      char caption[64];
      std::snprintf(caption, sizeof caption, "%.3f", double(f));
      // The slider moves over step numbers, not values. With min 10, max 50 and step 5 it runs
      // from 0 to 8; a value of 23 sits at step 2, and choosing step 3 stores 25.
      int32_t n = vm::TruncToInt32((double(f) - min) / step);
      const int32_t zero = 0, last = SliderInt((max - min) / step);
      changed = ImGui::SliderScalar(id.text, ImGuiDataType_S32, &n, &zero, &last, caption);
      shown = caption;
      // Computed on every draw but stored only after an edit, so a value between two steps, such
      // as 23 above, is not rounded just by being displayed.
      f = float(double(n) * step + min);
    } else {
      // A negative step, and a step of 0 (no whole steps to take), slide continuously.
      const float lo = SliderFloat(min), hi = SliderFloat(max);
      changed = ImGui::SliderScalar(id.text, ImGuiDataType_Float, &f, &lo, &hi, "%.3f");
      shown = "%.3f";
    }
    Remember(this, ok);
    ImGui::EndDisabled();
    if (changed) AssignReal(ref, double(f));
  }
  ImGui::NextColumn();
}

void DbgSliderInt::Draw() {
  LabelColumn(label);
  if (ref) {
    DbgCell v;
    const bool ok = DbgRef_Evaluate(ref, &v.v);
    int32_t value = ok ? vm::ValueToInt32(&v.v) : 0;
    const WidgetId id(this);
    bool changed;
    ImGui::BeginDisabled(!ok);
    if (step > 0.0) {
      char caption[32];
      std::snprintf(caption, sizeof caption, "%d", value);
      int32_t n = vm::TruncToInt32((double(value) - min) / step);
      const int32_t zero = 0, last = SliderInt((max - min) / step);
      changed = ImGui::SliderScalar(id.text, ImGuiDataType_S32, &n, &zero, &last, caption);
      shown = caption;
      // Step and min are truncated separately, which keeps the result whole: with step 2.5 and min
      // 0.5, step number 3 gives 7 + 0 = 7, where truncating the sum would give 8.
      value = vm::TruncToInt32(std::trunc(double(n) * step) + std::trunc(min));
    } else {
      const int32_t lo = SliderInt(min), hi = SliderInt(max);
      changed = ImGui::SliderScalar(id.text, ImGuiDataType_S32, &value, &lo, &hi, "%d");
      shown = "%d";
    }
    Remember(this, ok);
    ImGui::EndDisabled();
    if (changed) AssignReal(ref, double(value));
  }
  ImGui::NextColumn();
}

// ---- drop-down ----------------------------------------------------------------------------------

DbgDropDown::DbgDropDown(const char* l, DbgRef* r) : ref(r) { label = LabelOr(l, r); }

DbgDropDown::~DbgDropDown() {
  // The control owns its values, and each one is released here; an RValue has to be freed
  // explicitly.
  for (RValue& v : values) RValue_Free(&v);
}

void DropDown_ParseSpecification(DbgDropDown* c, const char* text) {
  c->specification = text ? text : "";
  c->labels.clear();
  c->hasLabel.clear();
  c->intValues.clear();
  const std::string& s = c->specification;
  // Entries without a number go on from the one before, starting at 0: "a,b:5,c" gives a = 0, b =
  // 5 and c = 6.
  int64_t previous = -1;
  size_t start = 0;
  for (;;) {
    // With no comma left, find answers npos, and the minimum turns that into the end of the text.
    // An empty text therefore still gives one entry, with an empty label and the value 0.
    const size_t end = std::min(s.find(',', start), s.size());
    const std::string entry = s.substr(start, end - start);
    const size_t colon = entry.find(':');
    int64_t value = previous + 1;
    // Text after the colon that is not a number counts as 0, as atoi defines it, and the following
    // entry then continues at 1.
    if (colon != std::string::npos) value = std::atoi(entry.c_str() + colon + 1);
    c->labels.push_back(entry.substr(0, colon));
    c->hasLabel.push_back(true);
    c->intValues.push_back(value);
    previous = value;
    if (end >= s.size()) break;
    start = end + 1;
  }
}

int32_t DbgDropDown::CurrentIndex(bool evaluated, const RValue* value) const {
  if (!evaluated) return 0;
  // Integer values, when there are any, take precedence over the RValue list; Choose and Draw
  // decide in the same way, so the index means the same entry in all three.
  if (!intValues.empty()) {
    const double d = vm::ValueToReal(value);
    for (size_t i = 0; i < intValues.size(); ++i)
      if (double(intValues[i]) == d) return int32_t(i);
    // A value that matches no entry shows the first one. The variable itself keeps its value until
    // the user picks something.
    return 0;
  }
  for (size_t i = 0; i < values.size(); ++i)
    if (vm::RValue_Compare(&values[i], value, vm::Compare_Epsilon()) == 0) return int32_t(i);
  return 0;
}

void DbgDropDown::Choose(int32_t i) {
  if (i < 0) return;
  if (!intValues.empty()) {
    // Integer entries are stored as reals, through the same helper as the sliders.
    if (size_t(i) < intValues.size()) AssignReal(ref, double(intValues[size_t(i)]));
    return;
  }
  if (size_t(i) < values.size()) DbgRef_Assign(ref, &values[size_t(i)]);
}

void DbgDropDown::Draw() {
  LabelColumn(label);
  const int32_t count = int32_t(intValues.empty() ? values.size() : intValues.size());
  if (ref && count > 0) {
    DbgCell v;
    const bool ok = DbgRef_Evaluate(ref, &v.v);
    int current = CurrentIndex(ok, &v.v);
    const WidgetId id(this);
    ImGui::BeginDisabled(!ok);
    auto getter = [](void* data, int i, const char** out) {
      auto* self = static_cast<DbgDropDown*>(data);
      // The count may come from values while labels has another length, so the index is checked
      // here. Returning false makes ImGui show its own text for an unknown item.
      if (i < 0 || size_t(i) >= self->labels.size() || !self->hasLabel[size_t(i)]) return false;
      *out = self->labels[size_t(i)].c_str();
      return true;
    };
    // ImGui changes current only when an entry is picked. The last argument limits the open list
    // to a height of about 4 items; the others are reached by scrolling.
    const bool changed = ImGui::Combo(id.text, &current, getter, this, count, 4);
    Remember(this, ok);
    ImGui::EndDisabled();
    if (changed) Choose(current);
  }
  ImGui::NextColumn();
}

// ---- button -------------------------------------------------------------------------------------

DbgButton::DbgButton(const char* l, DbgRef* r, int32_t w, int32_t h) : ref(r), width(w), height(h) {
  layoutFlag = 1;
  label = LabelOr(l, r);
}

void DbgButton::Draw() {
  if (!ref) return;
  DbgCell v;
  // A reference that evaluates to something that cannot be called leaves the button visible but
  // disabled.
  const bool callable = DbgRef_Evaluate(ref, &v.v) && vm::Value_IsCallable(&v.v);
  ImGui::BeginDisabled(!callable);
  const bool clicked = ImGui::Button(label.c_str(), ImVec2(float(width), float(height)));
  Remember(this, callable);
  ImGui::EndDisabled();
  // The callable is queued and not run here, because this is the middle of an ImGui frame, where a
  // script could change the very view that is being drawn.
  if (clicked && callable) DebugView_QueueValueChange(&v.v);
}

// ---- text input ---------------------------------------------------------------------------------

DbgTextInputType DbgTextInput_TypeOf(const char* text) {
  // Only the first character counts, so "int" and "i" mean the same. A null or empty text selects
  // plain text.
  switch (text ? text[0] : 0) {
    case 'd': case 'i': return kDbgInputInteger;
    case 'f': case 'g': case 'r': return kDbgInputReal;
    default: return kDbgInputText;
  }
}

DbgTextInput::DbgTextInput(const char* l, DbgRef* r, DbgTextInputType t)
    : ref(r), buffer(new char[kCapacity]()), type(t) {
  label = LabelOr(l, r);
}

void DbgTextInput::Store() {
  RValue v;
  RValue_SetReal(&v, 0);
  if (type == kDbgInputInteger) {
    int64_t i = 0;
    // The number is preset to 0, which is what gets stored if the conversion leaves it alone, for
    // example while the field is empty. An integer is stored as a 64-bit value, so large ones do
    // not lose digits in a double.
    vm::String_ToInt64(buffer.get(), &i);
    v.v64 = i;
    v.kind = VALUE_INT64;
  } else if (type == kDbgInputReal) {
    double d = 0;
    vm::String_ToReal(buffer.get(), &d);
    RValue_SetReal(&v, d);
  } else {
    SetValueString(&v, buffer.get());
  }
  DbgRef_Assign(ref, &v);
  // Releases the local value once it has been assigned; for the text type it holds a string.
  RValue_Free(&v);
}

void DbgTextInput::Draw() {
  LabelColumn(label);
  if (ref) {
    DbgCell v;
    const bool ok = DbgRef_Evaluate(ref, &v.v);
    // The field is refilled from the variable on every draw. ImGui works on its own copy while the
    // user types, so this does not disturb an edit in progress.
    const std::string text = RValue_GetKind(&v.v) == VALUE_UNSET ? std::string("unset") : ValueText(&v.v);
    // Longer texts are cut at a character boundary to what the field holds.
    size_t n = std::min(text.size(), size_t(capacity - 2));
    while (n > 0 && n < text.size() && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    // At most capacity - 2 bytes are copied, which leaves room for the NUL within the capacity - 1
    // given to ImGui. If the limit falls between the two bytes of an accented letter, the loop
    // steps back and drops the whole letter.
    std::memcpy(buffer.get(), text.data(), n);
    buffer[n] = 0;
    const WidgetId id(this);
    ImGui::BeginDisabled(!ok);
    const bool changed = ImGui::InputText(id.text, buffer.get(), size_t(capacity - 1));
    Remember(this, ok);
    shown = buffer.get();
    ImGui::EndDisabled();
    if (changed) Store();
  }
  ImGui::NextColumn();
}

// ---- checkbox and colour ------------------------------------------------------------------------

DbgCheckbox::DbgCheckbox(const char* l, DbgRef* r) : ref(r) { label = LabelOr(l, r); }

void DbgCheckbox::Draw() {
  LabelColumn(label);
  if (ref) {
    DbgCell v;
    const bool ok = DbgRef_Evaluate(ref, &v.v);
    // Taken from the variable on every draw, so a change made by the game shows at once. A failed
    // evaluation shows an unticked, disabled box.
    state = ok && vm::ValueToBool(&v.v);
    const WidgetId id(this);
    ImGui::BeginDisabled(!ok);
    const bool changed = ImGui::Checkbox(id.text, &state);
    Remember(this, ok);
    ImGui::EndDisabled();
    if (changed) {
      RValue b;
      RValue_SetBool(&b, state);
      DbgRef_Assign(ref, &b);
    }
  }
  ImGui::NextColumn();
}

DbgColour::DbgColour(const char* l, DbgRef* r) : ref(r) { label = LabelOr(l, r); }

uint32_t DbgColour_Pack(const float rgba[4], uint32_t keep) {
  auto byte = [](float c) { return uint32_t(std::clamp(std::trunc(c * 255.0f), 0.0f, 255.0f)); };
  // The editor has no alpha control, so the top byte comes from the old colour. Red 1, green 0.5
  // and blue 0 with an old colour of 0x80123456 give 0x80007FFF, since 127.5 is cut to 127.
  return byte(rgba[0]) | byte(rgba[1]) << 8 | byte(rgba[2]) << 16 | (keep & 0xFF000000u);
}

void DbgColour::Draw() {
  LabelColumn(label);
  if (ref) {
    DbgCell v;
    const bool ok = DbgRef_Evaluate(ref, &v.v);
    // Read as 64 bits: colours with alpha 128 and above pass the int32 range.
    const uint32_t c = ok ? uint32_t(vm::ValueToInt64(&v.v)) : 0xFFFFFFFFu;
    const ImVec4 f = Unpack(c, 1.0f / 255.0f);
    float rgba[4] = {f.x, f.y, f.z, f.w};
    const WidgetId id(this);
    ImGui::BeginDisabled(!ok);
    std::memcpy(colour, rgba, sizeof colour);
    const bool changed = ImGui::ColorEdit4(id.text, rgba, ImGuiColorEditFlags_NoAlpha);
    Remember(this, ok);
    ImGui::EndDisabled();
    if (changed) {
      RValue packed;
      // Stored as a 64-bit integer for the same reason as the read above: as an int32, a colour
      // with a high alpha would turn negative.
      packed.v64 = int64_t(DbgColour_Pack(rgba, c));
      packed.flags = 0;
      packed.kind = VALUE_INT64;
      DbgRef_Assign(ref, &packed);
    }
  }
  ImGui::NextColumn();
}

// ---- sprites ------------------------------------------------------------------------------------

int32_t DbgSprite_WrapFrame(int32_t frame, int32_t frames) {
  if (frames <= 0) return -1;
  const int32_t f = frame % frames;
  // The remainder of a negative number is negative in C++, so it is shifted up: with 4 frames,
  // frame -1 becomes 3 and frame 5 becomes 1. Without frames the answer is -1, which callers must
  // treat as no image.
  return f < 0 ? f + frames : f;
}

DbgSprite::DbgSprite(const char* l, DbgRef* s, DbgRef* f, int32_t w, int32_t h)
    : spriteRef(s), frameRef(f), width(w), height(h) {
  label = LabelOr(l, s);
}

void DbgSprite::SaveJson(json_object* o) {
  DbgRef_SaveJson(spriteRef, o);
  DbgRef_SaveJson(frameRef, o);
}

void DbgSprite::LoadJson(const char* k, json_object* v) {
  // Each key is offered to both references, as this control has two where others have one.
  DbgRef_LoadJson(spriteRef, k, v);
  DbgRef_LoadJson(frameRef, k, v);
}

void DbgSprite::Draw() {
  LabelColumn(label);
  shown.clear();
  DbgCell sv, fv;
  const bool ok = DbgRef_Evaluate(spriteRef, &sv.v) && DbgRef_Evaluate(frameRef, &fv.v);
  enabled = ok;
  ImGui::BeginDisabled(!ok);
  SpriteImage img;
  if (ok && FindSpriteImage(vm::ValueToInt32(&sv.v), vm::ValueToInt32(&fv.v), width, height, &img)) {
    char text[300];
    // The name is cut to 200 characters so that the frame numbers always fit behind it in the
    // buffer.
    std::snprintf(text, sizeof text, "%.200s - frame %d/%d", img.name, img.frame, img.frames);
    shown = text;
    ImGui::TextUnformatted(text);
    if (img.texture && img.entry) {
      const TexturePageEntry& e = *img.entry;
      const TextureEntry& t = *img.texture;
      // Texture coordinates are the page position times the size of one texel: a source x of 64 on
      // a page 256 wide gives 0.25.
      const ImVec2 uv0(float(e.sourceX) * t.texelWidth, float(e.sourceY) * t.texelHeight);
      const ImVec2 uv1(float(e.sourceX + e.cropWidth) * t.texelWidth, float(e.sourceY + e.cropHeight) * t.texelHeight);
      const ImVec2 start = ImGui::GetCursorPos();
      // The offset puts the trimmed image where it belongs within the untrimmed sprite. The cursor
      // is set explicitly afterwards, from the saved start and the image size, so the offset does
      // not add to it.
      ImGui::SetCursorPos(ImVec2(start.x + float(e.offsetX), start.y + float(e.offsetY)));
      ImGui::Image(ImTextureID(t.device), ImVec2(img.w, img.h), uv0, uv1);
      ImGui::SetCursorPos(ImVec2(start.x + img.w, start.y + img.h));
    }
  }
  ImGui::EndDisabled();
  ImGui::NextColumn();
}

DbgSpriteButton::DbgSpriteButton(DbgRef* c, DbgRef* s, DbgRef* f, int32_t w, int32_t h, int32_t l, int32_t t,
                                 int32_t rw, int32_t rh, uint32_t bg, uint32_t tn)
    : DbgSprite(nullptr, s, f, w, h), callbackRef(c), left(l), top(t), regionWidth(rw), regionHeight(rh),
      background(bg), tint(tn) {
  char text[32];
  // The base constructor got no label, so the address takes its place. It is never displayed and
  // only serves as the id pushed around the image button.
  std::snprintf(text, sizeof text, "#%p", static_cast<void*>(this));
  label = text;
}

void DbgSpriteButton::Draw() {
  drewImage = false;
  if (!spriteRef || !frameRef || !callbackRef) return;
  DbgCell cv, sv, fv;
  const bool callable = DbgRef_Evaluate(callbackRef, &cv.v) && vm::Value_IsCallable(&cv.v);
  // The evaluation stops at the first failure, so sprite and frame are not evaluated when the
  // callback cannot be called.
  const bool ok = callable && DbgRef_Evaluate(spriteRef, &sv.v) && DbgRef_Evaluate(frameRef, &fv.v);
  ImGui::BeginDisabled(!ok);
  SpriteImage img;
  if (ok && FindSpriteImage(vm::ValueToInt32(&sv.v), vm::ValueToInt32(&fv.v), width, height, &img) && img.texture &&
      img.entry) {
    const TexturePageEntry& e = *img.entry;
    const TextureEntry& t = *img.texture;
    // A region starting past the crop has nothing to show.
    if (left < e.cropWidth && top < e.cropHeight && left >= 0 && top >= 0) {
      // The region is cut to what the crop has left: with a crop 32 wide and left 20, a region of
      // 20 shrinks to 12. Otherwise the button would show neighbouring images from the same
      // texture page.
      const int32_t rw = std::min(regionWidth >= 1 ? regionWidth : int32_t(e.cropWidth), e.cropWidth - left);
      const int32_t rh = std::min(regionHeight >= 1 ? regionHeight : int32_t(e.cropHeight), e.cropHeight - top);
      const ImVec2 uv0(float(e.sourceX + left) * t.texelWidth, float(e.sourceY + top) * t.texelHeight);
      const ImVec2 uv1(float(e.sourceX + left + rw) * t.texelWidth, float(e.sourceY + top + rh) * t.texelHeight);
      const ImVec2 start = ImGui::GetCursorPos();
      ImGui::SetCursorPos(ImVec2(start.x + float(e.offsetX + left), start.y + float(e.offsetY + top)));
      // ImGui 1.86 derives an image button's id from its texture. Sprites often share a texture
      // page, so without the pushed label two such buttons would be taken for one.
      ImGui::PushID(label.c_str());
      const bool clicked = ImGui::ImageButton(ImTextureID(t.device), ImVec2(img.w, img.h), uv0, uv1, -1,
                                              Unpack(background, 0.003921569f), Unpack(tint, 0.003921569f));
      ImGui::PopID();
      drewImage = true;
      Remember(this, ok);
      // Only an enabled button can be clicked, and it is enabled only when the callback evaluated
      // to something callable, so no further test is needed before it is queued.
      if (clicked) DebugView_QueueValueChange(&cv.v);
      ImGui::SetCursorPos(ImVec2(start.x + img.w, start.y + img.h));
    }
  }
  ImGui::EndDisabled();
}
