// ref_create, the dbg_* built-ins and the two overlay queries. Their entries are registered with
// the graphics built-ins (ids and argument counts fixed there); this file swaps in the bodies.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "profile/overlay_timing.h"
#include "debug/views/debug_views.h"
#include "file/loadsave.h"
#include "instance/with_iterator.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"

namespace {

using vm::SetBool;

constexpr int32_t kRefObject = 0x1000000;
constexpr double kDefaultSliderMin = 2.2250738585072014e-308;
constexpr double kDefaultSliderMax = 1.7976931348623157e308;

const char* CurrentName() {
  const vm::BuiltinFunction* f = vm::Builtin_Current();
  return f && f->name ? f->name : "Unknown Function";
}

uint32_t KindOf(const RValue* v) { return RValue_GetKind(v); }
int32_t RefTypeOf(const RValue* v) { return int32_t(uint64_t(v->v64) >> 32); }

bool Given(int32_t argc, const RValue* args, int n) { return n < argc && KindOf(&args[n]) != VALUE_UNDEFINED; }
double OptReal(int32_t argc, const RValue* args, int n, double d) { return Given(argc, args, n) ? vm::GetArgReal(args, n) : d; }
int32_t OptInt(int32_t argc, const RValue* args, int n, int32_t d) { return Given(argc, args, n) ? vm::GetArgInt32(args, n) : d; }
uint32_t OptColour(int32_t argc, const RValue* args, int n, uint32_t d) {
  return Given(argc, args, n) ? uint32_t(vm::GetArgInt64(args, n)) : d;
}
// A label argument: a copy of its text, or empty (the control then shows its reference's name).
struct Label {
  std::string text;
  bool given = false;
  const char* get() const { return given ? text.c_str() : nullptr; }
};
Label OptLabel(int32_t argc, const RValue* args, int n) {
  Label l;
  if (Given(argc, args, n)) {
    const char* s = vm::GetArgString(args, n);
    l.text = s ? s : "";
    l.given = true;
  }
  return l;
}

void SetRefResult(RValue& result, int32_t index) {
  RValue_Free(&result);
  RValue_SetRef(&result, kRefDbgRef, index);
}
void SetPtrResult(RValue& result, void* p) {
  RValue_Free(&result);
  result.ptr = p;
  result.flags = 0;
  result.kind = VALUE_PTR;
}

// A table index read from cells[n] as a dbgref; reported when outside the table's capacity. The
// entry, or null when there is nothing to bind (also for indices between count and capacity).
DbgRef* ReadRef(const RValue* cells, int n, int number) {
  const RValue* v = &cells[n];
  const uint32_t k = KindOf(v);
  const int32_t index = vm::GetArgRef(cells, n, kRefDbgRef, false);
  // The getter has reported a value of the wrong kind already.
  if (k == VALUE_UNDEFINED || k == VALUE_OBJECT || (k == VALUE_REF && RefTypeOf(v) != kRefDbgRef)) return nullptr;
  const int32_t capacity = DbgRefs_Capacity();
  if (index < 0 || index >= capacity) {
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), number,
                     vm::RefTypeName(kRefDbgRef), index, capacity);
    return nullptr;
  }
  return DbgRefs_Get(index);
}

// Calls make(ref) for argument n: each element of an array, or the argument itself.
template <class F>
void ForEachRef(const RValue* args, int n, F make) {
  const RValue* v = &args[n];
  if (KindOf(v) == VALUE_ARRAY) {
    if (!v->arr) return;
    for (int32_t i = 0; i < v->arr->length; ++i)
      if (DbgRef* r = ReadRef(v->arr->items, i, i + 1)) make(r);
    return;
  }
  if (DbgRef* r = ReadRef(args, n, n + 1)) make(r);
}

// A button's callback: a callable stored in its own hidden variable, a dbgref to whatever value
// it names, or nothing.
DbgRef* ReadCallback(RValue* args, int n, const char* notFunction) {
  const RValue* v = &args[n];
  const uint32_t k = KindOf(v);
  const bool direct = k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_OBJECT ||
                      (k == VALUE_REF && RefTypeOf(v) == vm::kRefScript);
  if (direct) {
    if (!vm::Value_IsCallable(v)) {
      vm::RuntimeError("%s", notFunction);
      return nullptr;
    }
    return DbgRefs_Get(DbgRef_CreateForCallback(v));
  }
  if (k == VALUE_REF) return ReadRef(args, n, n + 1);
  return nullptr;
}

// ---- ref_create ---------------------------------------------------------------------------------

// A dbgref argument of ref_create: its entry's index, or -1 after the range report.
int32_t RefArgument(const RValue* args, int n) {
  const int32_t index = args[n].v32;
  const int32_t capacity = DbgRefs_Capacity();
  if (index < 0 || index >= capacity) {
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), n + 1,
                     vm::RefTypeName(kRefDbgRef), index, capacity);
    return -1;
  }
  return DbgRefs_Get(index) ? index : -1;
}

void F_RefCreate(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  if (argc < 1) return;
  const RValue* a0 = &args[0];
  if (KindOf(a0) == VALUE_REF) {
    const int32_t type = RefTypeOf(a0);
    if (type == kRefDbgRef) {
      const int32_t parent = RefArgument(args, 0);
      if (parent < 0) return;
      if (argc < 2) return SetRefResult(result, DbgRef_CreateElement(parent, kDbgRefWhole));
      const RValue* a1 = &args[1];
      if (KindOf(a1) == VALUE_REF) {
        if (RefTypeOf(a1) != kRefDbgRef) {
          vm::RuntimeError("argument 1 invalid handle, expecting dbgref got %s", vm::RefTypeName(RefTypeOf(a1)));
          return;
        }
        const int32_t indexRef = RefArgument(args, 1);
        if (indexRef < 0) return;
        return SetRefResult(result, DbgRef_CreateElementByRef(parent, indexRef));
      }
      if (KindOf(a1) == VALUE_STRING) {
        const int32_t slot = vm::Variable_GetOrAddSlot(vm::GetArgString(args, 1));
        const int32_t index = argc > 2 ? vm::GetArgInt32(args, 2) : kDbgRefWhole;
        return SetRefResult(result, DbgRef_CreateMember(parent, slot, index));
      }
      int32_t index = vm::GetArgInt32(args, 1);
      if (argc > 2) {
        index = vm::GetArgInt32(args, 2);
        if (index < 0) index = kDbgRefWhole;
      }
      return SetRefResult(result, DbgRef_CreateElement(parent, index));
    }
    if (type != vm::kRefInstance && type != kRefObject) {
      // Going on would take the handle's index for an instance id.
      vm::RuntimeError("argument 0 invalid handle, expecting dbgref got %s", vm::RefTypeName(type));
      return;
    }
  }
  CScriptObject* target = nullptr;
  if (KindOf(a0) == VALUE_OBJECT) {
    target = a0->obj;
  } else {
    const int32_t id = KindOf(a0) == VALUE_REF ? a0->v32 : vm::GetArgInt32(args, 0);
    WithIterator it;
    WithIterator_Init(&it, id, static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), false);
    target = WithIterator_Current(&it);
  }
  if (!target) {
    vm::RuntimeError("Unable to create a ref");
    return;
  }
  if (argc < 2) return;
  std::string name;
  int32_t slot;
  if (KindOf(&args[1]) == VALUE_STRING) {
    const char* text = vm::GetArgString(args, 1);
    name = text ? text : "";
    slot = vm::Variable_GetOrAddSlot(name.c_str());
  } else {
    slot = vm::GetArgInt32(args, 1);
    const char* text = vm::Variable_GetName(slot);
    name = text ? text : "";
  }
  if (argc < 3) return SetRefResult(result, DbgRef_CreateRoot(name.c_str(), target, slot, kDbgRefWhole));
  if (KindOf(&args[2]) == VALUE_REF) {
    const int32_t indexRef = RefArgument(args, 2);
    if (indexRef < 0) return;
    return SetRefResult(result, DbgRef_CreateRootIndexed(name.c_str(), target, slot, indexRef));
  }
  SetRefResult(result, DbgRef_CreateRoot(name.c_str(), target, slot, vm::GetArgInt32(args, 2)));
}

// ---- views and sections -------------------------------------------------------------------------

void F_DbgView(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  const std::string title = name ? name : "";
  const bool visible = vm::GetArgBool(args, 1);
  const int32_t x = OptInt(argc, args, 2, -1), y = OptInt(argc, args, 3, -1);
  const int32_t w = OptInt(argc, args, 4, 500), h = OptInt(argc, args, 5, 400);
  SetPtrResult(result, DebugView_CreateView(title.c_str(), visible, x, y, w, h));
}

void F_DbgSection(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  const std::string title = name ? name : "";
  const bool open = Given(argc, args, 1) ? vm::GetArgBool(args, 1) : true;
  SetPtrResult(result, DebugView_CreateSection(title.c_str(), open));
}

DbgView* PtrArg(int32_t argc, const RValue* args) {
  if (argc < 1 || KindOf(&args[0]) != VALUE_PTR) return nullptr;
  return static_cast<DbgView*>(args[0].ptr);
}

void F_DbgViewDelete(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (DbgView* v = PtrArg(argc, args)) DebugView_DeleteView(v);
}
void F_DbgViewExists(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const void* p = PtrArg(argc, args);
  SetBool(result, p && DebugView_ViewExists(p));
}
void F_DbgSectionDelete(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc >= 1 && KindOf(&args[0]) == VALUE_PTR) DebugView_DeleteSection(static_cast<DbgSection*>(args[0].ptr));
}
void F_DbgSectionExists(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const void* p = argc >= 1 && KindOf(&args[0]) == VALUE_PTR ? args[0].ptr : nullptr;
  SetBool(result, p && DebugView_SectionExists(p));
}

// ---- controls -----------------------------------------------------------------------------------

void F_DbgSlider(RValue&, void*, void*, int32_t argc, RValue* args) {
  const double mn = OptReal(argc, args, 1, kDefaultSliderMin), mx = OptReal(argc, args, 2, kDefaultSliderMax);
  const Label label = OptLabel(argc, args, 3);
  const double step = OptReal(argc, args, 4, -1.0);
  ForEachRef(args, 0, [&](DbgRef* r) { DebugView_AddControl(new DbgSlider(label.get(), r, mn, mx, step)); });
}

void F_DbgSliderInt(RValue&, void*, void*, int32_t argc, RValue* args) {
  const double mn = vm::TruncToInt32(OptReal(argc, args, 1, kDefaultSliderMin));
  const double mx = vm::TruncToInt32(OptReal(argc, args, 2, kDefaultSliderMax));
  const Label label = OptLabel(argc, args, 3);
  const double step = vm::TruncToInt32(OptReal(argc, args, 4, -1.0));
  ForEachRef(args, 0, [&](DbgRef* r) { DebugView_AddControl(new DbgSliderInt(label.get(), r, mn, mx, step)); });
}

void F_DbgDropDown(RValue&, void*, void*, int32_t argc, RValue* args) {
  const RValue* values = KindOf(&args[1]) == VALUE_ARRAY ? &args[1] : nullptr;
  std::string specification;
  if (!values) {
    const char* s = vm::GetArgString(args, 1);
    specification = s ? s : "";
  }
  const RValue* labels = nullptr;
  Label label;
  if (argc > 2) {
    if (KindOf(&args[2]) == VALUE_ARRAY) {
      labels = &args[2];
      label = OptLabel(argc, args, 3);
    } else {
      const char* s = vm::GetArgString(args, 2);
      label.text = s ? s : "";
      label.given = true;
    }
  }
  if (!values && labels) {
    vm::RuntimeError("dbg_drop_down :: when value array is not provided, label array is not supported.");
    return;
  }
  if (values && (!values->arr || values->arr->length == 0)) return;
  // Label texts are read once, before any control is made.
  std::vector<std::string> labelTexts;
  std::vector<bool> hasLabel;
  if (values) {
    const int32_t n = values->arr->length;
    const int32_t nl = labels && labels->arr ? labels->arr->length : 0;
    for (int32_t i = 0; i < n; ++i) {
      if (labels) {
        const bool has = i < nl;
        const char* s = has ? vm::GetArgString(labels->arr->items, i) : nullptr;
        labelTexts.push_back(s ? s : "");
        hasLabel.push_back(has);
      } else {
        labelTexts.push_back(vm::ValueToText(&values->arr->items[i]));
        hasLabel.push_back(true);
      }
    }
  }
  ForEachRef(args, 0, [&](DbgRef* r) {
    auto* c = new DbgDropDown(label.get(), r);
    if (values) {
      for (int32_t i = 0; i < values->arr->length; ++i) {
        RValue copy;
        RValue_SetUndefined(&copy);
        RValue_Assign(&copy, &values->arr->items[i]);
        c->values.push_back(copy);
      }
      c->labels = labelTexts;
      c->hasLabel = hasLabel;
    } else {
      DropDown_ParseSpecification(c, specification.c_str());
    }
    DebugView_AddControl(c);
  });
}

void F_DbgWatch(RValue&, void*, void*, int32_t argc, RValue* args) {
  const Label label = OptLabel(argc, args, 1);
  ForEachRef(args, 0, [&](DbgRef* r) { DebugView_AddControl(new DbgWatch(label.get(), r)); });
}

void F_DbgCheckbox(RValue&, void*, void*, int32_t argc, RValue* args) {
  const Label label = OptLabel(argc, args, 1);
  ForEachRef(args, 0, [&](DbgRef* r) { DebugView_AddControl(new DbgCheckbox(label.get(), r)); });
}

void F_DbgColour(RValue&, void*, void*, int32_t argc, RValue* args) {
  const Label label = OptLabel(argc, args, 1);
  ForEachRef(args, 0, [&](DbgRef* r) { DebugView_AddControl(new DbgColour(label.get(), r)); });
}

void F_DbgSameLine(RValue&, void*, void*, int32_t, RValue*) { DebugView_AddControl(new DbgSameLine()); }

void F_DbgButton(RValue&, void*, void*, int32_t argc, RValue* args) {
  const char* text = vm::GetArgString(args, 0);
  const std::string label = text ? text : "";
  DbgRef* ref = ReadCallback(args, 1, "argument 1 needs to be function");
  if (!ref) return;
  const int32_t w = OptInt(argc, args, 2, 150), h = OptInt(argc, args, 3, 25);
  if (argc > 4) (void)vm::GetArgInt32(args, 4);
  DebugView_AddControl(new DbgButton(label.c_str(), ref, w, h));
}

void F_DbgTextInput(RValue&, void*, void*, int32_t argc, RValue* args) {
  const Label label = OptLabel(argc, args, 1);
  const Label type = OptLabel(argc, args, 2);
  const DbgTextInputType t = DbgTextInput_TypeOf(type.given ? type.text.c_str() : "s");
  ForEachRef(args, 0, [&](DbgRef* r) { DebugView_AddControl(new DbgTextInput(label.get(), r, t)); });
}

// A value for a text row: references (or arrays of them) bind, anything else is fixed text.
template <class Make>
void TextControls(RValue* args, Make make) {
  const uint32_t k = KindOf(&args[0]);
  if (k == VALUE_ARRAY || k == VALUE_REF) {
    ForEachRef(args, 0, [&](DbgRef* r) { make(nullptr, r); });
    return;
  }
  const char* s = vm::GetArgString(args, 0);
  const std::string text = s ? s : "";
  make(text.c_str(), nullptr);
}

void F_DbgText(RValue&, void*, void*, int32_t, RValue* args) {
  TextControls(args, [](const char* text, DbgRef* r) { DebugView_AddControl(new DbgText(text, r)); });
}

void F_DbgTextSeparator(RValue&, void*, void*, int32_t argc, RValue* args) {
  const int32_t align = OptInt(argc, args, 1, 0);
  TextControls(args, [&](const char* text, DbgRef* r) { DebugView_AddControl(new DbgTextSeparator(text, r, align)); });
}

void F_DbgSprite(RValue&, void*, void*, int32_t argc, RValue* args) {
  const Label label = OptLabel(argc, args, 2);
  const int32_t w = OptInt(argc, args, 3, -1), h = OptInt(argc, args, 4, -1);
  const RValue* s = &args[0];
  const RValue* f = &args[1];
  if (KindOf(s) == VALUE_ARRAY && KindOf(f) == VALUE_ARRAY) {
    if (!s->arr || !f->arr) return;
    const int32_t n = std::min(s->arr->length, f->arr->length);
    for (int32_t i = 0; i < n; ++i) {
      DbgRef* sr = ReadRef(s->arr->items, i, i + 1);
      DbgRef* fr = ReadRef(f->arr->items, i, i + 1);
      if (sr && fr) DebugView_AddControl(new DbgSprite(label.get(), sr, fr, w, h));
    }
    return;
  }
  DbgRef* sr = ReadRef(args, 0, 1);
  DbgRef* fr = ReadRef(args, 1, 2);
  if (sr && fr) DebugView_AddControl(new DbgSprite(label.get(), sr, fr, w, h));
}

void F_DbgSpriteButton(RValue&, void*, void*, int32_t argc, RValue* args) {
  DbgRef* callback = ReadCallback(args, 0, "argument 0 needs to be function");
  DbgRef* sprite = ReadRef(args, 1, 2);
  DbgRef* frame = ReadRef(args, 2, 3);
  if (!callback || !sprite || !frame) return;
  const int32_t w = OptInt(argc, args, 3, 0), h = OptInt(argc, args, 4, 0);
  const int32_t left = OptInt(argc, args, 5, 0), top = OptInt(argc, args, 6, 0);
  const int32_t rw = OptInt(argc, args, 7, 0), rh = OptInt(argc, args, 8, 0);
  const uint32_t background = OptColour(argc, args, 9, 0xFF000000u), tint = OptColour(argc, args, 10, 0xFFFFFFFFu);
  DebugView_AddControl(new DbgSpriteButton(callback, sprite, frame, w, h, left, top, rw, rh, background, tint));
}

// ---- fonts and queries --------------------------------------------------------------------------

void F_DbgAddFontGlyphs(RValue&, void*, void*, int32_t argc, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  if (!name) return;
  const std::string file = name;
  const int32_t pixelSize = OptInt(argc, args, 1, 8);
  const int32_t rangeKind = OptInt(argc, args, 2, -1);
  char path[kLoadSavePathMax];
  bool found = LoadSave_GetSaveFileName(path, sizeof path, file.c_str()) == 0 && LoadSave_FileExists(path);
  if (!found) found = LoadSave_GetBundleFileName(path, sizeof path, file.c_str()) == 0 && LoadSave_FileExists(path);
  if (!found) return;
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadFile(path, &size);
  if (!data) return;
  DebugView_QueueFontGlyphs(data, int32_t(size), pixelSize, rangeKind);
  MemoryManager::Free(data);
}

void F_IsMouseOverDebugOverlay(RValue& result, void*, void*, int32_t, RValue*) {
  SetBool(result, DebugOverlay_WantsMouse());
}
void F_IsKeyboardUsedDebugOverlay(RValue& result, void*, void*, int32_t, RValue*) {
  SetBool(result, DebugOverlay_WantsKeyboard());
}

struct Entry {
  const char* name;
  vm::BuiltinFn fn;
  int32_t argc;
};
// Registration order; the bodies read as many cells as the largest call uses (missing ones are
// undefined).
const Entry kEntries[] = {
    {"ref_create", vm::Padded<F_RefCreate, 3>, -1},
    {"dbg_view", vm::Padded<F_DbgView, 6>, -1},
    {"dbg_section", vm::Padded<F_DbgSection, 2>, -1},
    {"dbg_slider", vm::Padded<F_DbgSlider, 5>, -1},
    {"dbg_drop_down", vm::Padded<F_DbgDropDown, 4>, -1},
    {"dbg_watch", vm::Padded<F_DbgWatch, 2>, -1},
    {"dbg_same_line", F_DbgSameLine, 0},
    {"dbg_button", vm::Padded<F_DbgButton, 5>, -1},
    {"dbg_text_input", vm::Padded<F_DbgTextInput, 3>, -1},
    {"dbg_checkbox", vm::Padded<F_DbgCheckbox, 2>, -1},
    {"dbg_colour", vm::Padded<F_DbgColour, 2>, -1},
    {"dbg_color", vm::Padded<F_DbgColour, 2>, -1},
    {"dbg_text", vm::Padded<F_DbgText, 1>, 1},
    {"dbg_text_separator", vm::Padded<F_DbgTextSeparator, 2>, -1},
    {"dbg_sprite", vm::Padded<F_DbgSprite, 5>, -1},
    {"dbg_view_delete", F_DbgViewDelete, 1},
    {"dbg_view_exists", F_DbgViewExists, 1},
    {"dbg_section_delete", F_DbgSectionDelete, 1},
    {"dbg_section_exists", F_DbgSectionExists, 1},
    {"dbg_slider_int", vm::Padded<F_DbgSliderInt, 5>, -1},
    {"dbg_add_font_glyphs", vm::Padded<F_DbgAddFontGlyphs, 3>, -1},
    {"dbg_sprite_button", vm::Padded<F_DbgSpriteButton, 11>, -1},
    {"is_mouse_over_debug_overlay", F_IsMouseOverDebugOverlay, -1},
    {"is_keyboard_used_debug_overlay", F_IsKeyboardUsedDebugOverlay, -1},
};

}  // namespace

void DebugViewBuiltins_Register() {
  for (const Entry& e : kEntries) {
    int32_t id = -1;
    if (vm::FunctionFind(e.name, &id)) vm::Builtin_SetFunction(id, e.fn);
    else vm::FunctionAdd(e.name, e.fn, e.argc);
  }
}
