// The getters and setters of the global built-in variables and of the six instance-range entries
// that answer global state.
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "audio/frontend/audio_frontend.h"
#include "core/debug_output.h"
#include "core/files.h"
#include "core/number_format.h"
#include "core/text_utils.h"
#include "core/timing.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "input/input_state.h"
#include "input/view_mapping.h"
#include "instance/instance.h"
#include "instance/variables_internal.h"
#include "instance/world.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/services.h"
#include "vm/vm.h"

using namespace instvar;

GameState& Game_State() {
  static GameState g;
  return g;
}

// The other captions stay null after this and read as empty text.
void GameState_Reset() {
  GameState_Free();
  Game_State().captionHealth = RefString_New("Health: ");
}

void GameState_Free() {
  GameState& g = Game_State();
  // These four records are owned through raw pointers, which the destructor would not release.
  // errorLastSeen is left out because it is kept just for comparison and holds no reference of its
  // own.
  for (RefString* r : {g.captionScore, g.captionLives, g.captionHealth, g.errorLastWritten})
    if (r) RefString_Release(r);
  // Rebuilding the object in place frees its strings and restores the start values while its
  // address stays the same, so references from Game_State() remain usable.
  g.~GameState();
  new (&g) GameState();
}

// The separator is kept, so "game/data.bin" gives "game/". A '/' takes precedence even when a '\'
// comes later: "a/b\c" gives "a/". A path without either, or a null path, gives an empty
// directory.
void GameState_SetWorkingDirectory(const char* path) {
  std::string p = path ? path : "";
  size_t cut = p.find_last_of('/');
  if (cut == std::string::npos) cut = p.find_last_of('\\');
  Game_State().workingDirectory = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

namespace {

using Fn = vm::BuiltinVarFn;
GameState& G() { return Game_State(); }

// The old value is freed before the text is read, so the text must not belong to the string held
// in c. Null text is stored as an empty string.
bool Text(RValue* c, const char* text) {
  RValue_Free(c);
  InitValueString(c, text ? text : "");
  return true;
}
// Folders read with a trailing separator.
bool Folder(RValue* c, const std::string& dir) {
  // An empty directory therefore reads as "/"; getters that want another answer for an unknown
  // folder test for it before calling.
  std::string d = dir;
  if (d.empty() || (d.back() != '/' && d.back() != '\\')) d += '/';
  return Text(c, d.c_str());
}
bool Record(RValue* c, RefString* r) {
  RValue_Free(c);
  if (r) SetValueStringRecord(c, r);
  else InitValueString(c, "");
  return true;
}
// Caption-style setters: a string keeps its record, anything else is stored as its text.
void StoreRecord(RefString** slot, const RValue* v) {
  RefString* r = nullptr;
  if (RValue_GetKind(v) == VALUE_STRING && v->str) {
    r = v->str;
    RefString_AddRef(r);
  } else {
    // The zeroed buffer is the answer for kinds that are neither string nor number, such as
    // undefined: they are stored as empty text. A number that cannot be formatted ends up the same
    // way.
    char buf[kNumberTextSize] = {};
    const uint32_t k = RValue_GetKind(v);
    if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL) {
      if (!Number_FormatShortest(buf, vm::ValueToReal(v))) buf[0] = 0;
    }
    r = RefString_New(buf);
  }
  // The new record gained its reference before the old one is released here. Assigning a caption
  // to itself would otherwise risk freeing the record that is about to be stored.
  if (*slot) RefString_Release(*slot);
  *slot = r;
}


// ---- arguments

bool GV_argument_relative(CInstance*, int32_t, RValue* c) { return Real(c, G().argumentRelative ? 1 : 0); }
bool GV_argument_count(CInstance*, int32_t, RValue* c) { return Real(c, vm::VM_CurrentArgCount()); }
// Reading beyond the passed arguments is a script error here, while the numbered variables below
// answer undefined for the same case. The index is checked before c is touched, so a failed read
// leaves c as it was.
bool GV_argument(CInstance*, int32_t index, RValue* c) {
  const int32_t n = vm::VM_CurrentArgCount();
  RValue* args = vm::VM_CurrentArgs();
  if (index < 0 || index >= n || !args) {
    vm::RuntimeError("illegal access of argument, argument is not provided to script");
    return false;
  }
  RValue_Free(c);
  // RValue_Assign replaces an existing value, so c is first brought to a valid empty state.
  RValue_SetUndefined(c);
  RValue_Assign(c, &args[index]);
  return true;
}
// With two arguments passed, writing index 1 changes the second, index 5 is dropped without an
// error, and index 20 becomes 0 and changes the first.
bool SV_argument(CInstance* self, int32_t index, RValue* c) {
  // An index outside the sixteen arguments means argument 0; cells beyond the running call's
  // arguments are never written.
  if (uint32_t(index) > 15) index = 0;
  if (index >= vm::VM_CurrentArgCount() || !vm::VM_CurrentArgs()) return true;
  RValue_Assign(&vm::VM_CurrentArgs()[index], c);
  (void)self;
  return true;
}
// N picks the argument at compile time, so index is free to mean an array subscript: a plain read
// of argument2 arrives with kNoArrayIndex, while argument2[5] arrives with N = 2 and index = 5.
template <int N>
bool GV_argumentN(CInstance* self, int32_t index, RValue* c) {
  RValue* args = vm::VM_CurrentArgs();
  if (N >= vm::VM_CurrentArgCount() || !args) return Undefined(c);
  if (index == vm::kNoArrayIndex) {
    RValue_Free(c);
    RValue_SetUndefined(c);
    RValue_Assign(c, &args[N]);
    return true;
  }
  RValue_Free(c);
  RValue_SetUndefined(c);
  return vm::Array_GetElementValue(c, &args[N], reinterpret_cast<CScriptObject*>(self), index, false, false);
}
// A write to an argument that was not passed is dropped and still reports success. With a
// subscript, the element inside the argument is changed; without one, the argument itself is
// replaced.
template <int N>
bool SV_argumentN(CInstance* self, int32_t index, RValue* c) {
  RValue* args = vm::VM_CurrentArgs();
  if (N >= vm::VM_CurrentArgCount() || !args) return true;
  if (index == vm::kNoArrayIndex) RValue_Assign(&args[N], c);
  else vm::Array_SetElementValue(&args[N], c, reinterpret_cast<CScriptObject*>(self), index);
  return true;
}

// Only the lowest bit of the header byte counts: 1 reads as debug off, 2 as debug on. The start
// value 1 means off when no header was read.
bool GV_debug_mode(CInstance*, int32_t, RValue* c) { return Real(c, (G().debugDisabled & 1) ? 0 : 1); }
// The value is built by hand because it must carry the pointer kind, with every bit set; going
// through Real would turn it into the number -1.
bool GV_pointer_invalid(CInstance*, int32_t, RValue* c) {
  RValue_Free(c);
  c->v64 = -1;
  c->flags = 0;
  c->kind = VALUE_PTR;
  return true;
}
bool GV_pointer_null(CInstance*, int32_t, RValue* c) {
  RValue_Free(c);
  c->v64 = 0;
  c->flags = 0;
  c->kind = VALUE_PTR;
  return true;
}
bool GV_undefined(CInstance*, int32_t, RValue* c) { return Undefined(c); }
bool GV_NaN(CInstance*, int32_t, RValue* c) { return Real(c, std::nan("")); }
bool GV_infinity(CInstance*, int32_t, RValue* c) { return Real(c, INFINITY); }

// ---- room and game

bool GV_room(CInstance*, int32_t, RValue* c) { return Ref(c, kRefRoom, Room_Table().current); }
// GetArgInt32 reads from an argument list, so the single value c is passed as a list of one and
// read at position 0.
bool SV_room(CInstance*, int32_t, RValue* c) {
  Room_Goto(vm::GetArgInt32(c, 0));  // the change happens at the end of the step
  return true;
}
// First and last follow the room order list, not the room numbers; an empty list gives a room
// reference of -1.
bool GV_room_first(CInstance*, int32_t, RValue* c) {
  auto& o = Room_Table().order;
  return Ref(c, kRefRoom, o.empty() ? -1 : o.front());
}
bool GV_room_last(CInstance*, int32_t, RValue* c) {
  auto& o = Room_Table().order;
  return Ref(c, kRefRoom, o.empty() ? -1 : o.back());
}
bool GV_transition_kind(CInstance*, int32_t, RValue* c) { return Real(c, G().transitionKind); }
bool SV_transition_kind(CInstance*, int32_t, RValue* c) {
  G().transitionKind = int32_t(std::lround(vm::BuiltinVar_Number(c)));
  Output_Printf(OutputChannel::Debug, "%s",
                "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                "SV_TransitionKind() .\n");
  G().transitionKind = 0;
  return true;
}
bool GV_transition_steps(CInstance*, int32_t, RValue* c) { return Real(c, 0); }
// The variable has no storage: it reads 0, and an assignment is accepted without effect so that
// scripts setting it keep running.
bool SV_transition_steps(CInstance*, int32_t, RValue*) { return true; }
bool GV_score(CInstance*, int32_t, RValue* c) { return Real(c, G().score); }
bool SV_score(CInstance*, int32_t, RValue* c) {
  G().score = vm::BuiltinVar_Int(c);
  return true;
}

// Dispatches Other event `number` to every eligible instance of the current room.
void DispatchOther(int32_t number) {
  CRoom* r = Room_Current();
  // -1 means that no room change is pending. Once one is, a lives or health change still stores
  // its value but starts no events.
  if (!r || Room_PendingIndex() != -1) return;
  const std::vector<CInstance*> list = r->active;  // the walk survives changes to the list
  bool roomChanged = false;
  for (CInstance* i : list) {
    if (i->objectKind != OBJECT_KIND_INSTANCE) {
      vm::RuntimeError("Attempt to dispatch event on non-instance object");
      continue;
    }
    // The flags are read at each instance's turn, so one that an earlier event in this walk
    // destroyed or deactivated is skipped although the copied list still holds it.
    if (i->iflags & (kInstDeleted | kInstDeactivated | kInstTimedDestroy)) continue;
    // After an event has asked for another room, the rest of the walk is limited to persistent
    // instances, unless the room itself is persistent and keeps all of them.
    if (roomChanged && !r->persistent && !(i->iflags & kInstPersistent)) continue;
    // 7 is EventType_Other. With force false the run-state filter still applies, so a request made
    // here may be refused.
    PerformEvent_Instance(i, i, i->object_index, 7, number, false);
    if (Room_PendingIndex() != -1) roomChanged = true;
  }
}
bool GV_lives(CInstance*, int32_t, RValue* c) { return Real(c, G().lives); }
bool SV_lives(CInstance*, int32_t, RValue* c) {
  const int32_t old = G().lives;
  // The new value is stored before the dispatch, so the event's code reads it and may change it.
  // If that code sets lives to 3, the nested setter sees an old value of 0 and does not dispatch
  // again.
  G().lives = vm::BuiltinVar_Int(c);
  // The event belongs to the crossing, not to the state: 1 to 0 dispatches, while 0 to -1 does
  // not, and neither does the start value -1 set to 0.
  if (old >= 1 && G().lives <= 0) DispatchOther(6);
  return true;
}
bool GV_health(CInstance*, int32_t, RValue* c) { return Real(c, G().health); }
// Same crossing rule as lives, but in fractions: going from 0.5 to 0 dispatches, and going from 0
// to -10 does not. The value is stored first so that the event can read it or restore it.
bool SV_health(CInstance*, int32_t, RValue* c) {
  const double old = G().health;
  G().health = vm::BuiltinVar_Number(c);
  if (old > 0 && G().health <= 0) DispatchOther(9);
  return true;
}
bool GV_game_id(CInstance*, int32_t, RValue* c) { return Real(c, G().gameId); }
bool GV_game_display_name(CInstance*, int32_t, RValue* c) { return Text(c, G().displayName.c_str()); }
bool GV_game_project_name(CInstance*, int32_t, RValue* c) { return Text(c, G().projectName.c_str()); }
bool GV_game_save_id(CInstance*, int32_t, RValue* c) { return Folder(c, G().saveId); }
bool GV_working_directory(CInstance*, int32_t, RValue* c) { return Folder(c, G().workingDirectory); }
// Empty when the program's folder is not known.
bool GV_program_directory(CInstance*, int32_t, RValue* c) {
  // Without this test Folder would turn the unknown directory into "/", which looks like a real
  // path.
  return G().programDirectory.empty() ? Text(c, "") : Folder(c, G().programDirectory);
}
bool GV_temp_directory(CInstance*, int32_t, RValue* c) {
  const char* t = TempDir_Get();
  return t ? Folder(c, t) : Undefined(c);
}
// Without a project name the cache folder is not asked for at all, and the variable reads
// undefined, as it does when no folder is available.
bool GV_cache_directory(CInstance*, int32_t, RValue* c) {
  if (G().projectName.empty()) return Undefined(c);
  const char* d = CacheDir_Get();
  return d ? Folder(c, d) : Undefined(c);
}
// Counts the entries of the active list as it stands, without filtering by flags; -1 tells a
// script that there is no room, as opposed to an empty one.
bool GV_instance_count(CInstance*, int32_t, RValue* c) {
  CRoom* r = Room_Current();
  return Real(c, r ? double(r->active.size()) : -1.0);
}
// The index is a position in the active list, so the same index can name another instance once the
// list changes. A missing room or an index out of range gives the instance reference -4 instead of
// an error.
bool GV_instance_id(CInstance*, int32_t index, RValue* c) {
  CRoom* r = Room_Current();
  if (!r || index < 0 || size_t(index) >= r->active.size()) return Ref(c, vm::kRefInstance, -4);
  return Ref(c, vm::kRefInstance, r->active[index]->id);
}
bool GV_room_width(CInstance*, int32_t, RValue* c) { return Real(c, Room_Current() ? Room_Current()->width : -1); }
bool SV_room_width(CInstance*, int32_t, RValue* c) {
  // Without a current room the write is dropped yet reported as done; the matching getter answers
  // -1 in that state. The other room setters here that store into the room follow the same
  // pattern.
  if (Room_Current()) Room_Current()->width = vm::BuiltinVar_Int(c);
  return true;
}
bool GV_room_height(CInstance*, int32_t, RValue* c) { return Real(c, Room_Current() ? Room_Current()->height : -1); }
bool SV_room_height(CInstance*, int32_t, RValue* c) {
  if (Room_Current()) Room_Current()->height = vm::BuiltinVar_Int(c);
  return true;
}
bool GV_room_caption(CInstance*, int32_t, RValue* c) {
  return Text(c, Room_Current() ? Room_Current()->caption.c_str() : "");
}
// The null test protects the std::string assignment: a value without text sets an empty caption.
bool SV_room_caption(CInstance*, int32_t, RValue* c) {
  if (!Room_Current()) return true;
  const char* t = vm::BuiltinVar_Text(c);
  Room_Current()->caption = t ? t : "";
  return true;
}
bool GV_room_speed(CInstance*, int32_t, RValue* c) { return Real(c, Timing_GetFps()); }
bool SV_room_speed(CInstance*, int32_t, RValue* c) {
  const double v = vm::BuiltinVar_Number(c);
  // The limit is tested on the whole-number reading, but the rate is passed on with its fraction,
  // so 29.5 is accepted and set as 29.5. A refused value returns false before any timing changes.
  if (vm::BuiltinVar_Int(c) < 1) {
    vm::RuntimeError("Trying to set the room speed to a value <= 0.");
    return false;
  }
  Timing_SetFixedFrameRate(v);
  // The update must follow the setter, as it is there to act on the new rate.
  Timing_FrameUpdate();
  return true;
}
bool GV_room_persistent(CInstance*, int32_t, RValue* c) {
  return Real(c, Room_Current() ? (Room_Current()->persistent ? 1 : 0) : -1);
}
bool SV_room_persistent(CInstance*, int32_t, RValue* c) {
  if (Room_Current()) Room_Current()->persistent = vm::BuiltinVar_Flag(c) != 0;
  return true;
}

// ---- views: a view number outside 0..7 (none included) means view 0

CView* ViewAt(int32_t index) {
  CRoom* r = Room_Current();
  if (!r) return nullptr;
  // The unsigned cast covers negative numbers in the same comparison: -1 becomes 4294967295, fails
  // the test and selects view 0, while 7 selects the last view.
  return &r->views[uint32_t(index) < 8 ? index : 0];
}
bool GV_view_enabled(CInstance*, int32_t, RValue* c) {
  return Real(c, Room_Current() ? (Room_Current()->viewsEnabled ? 1 : 0) : -1);
}
bool SV_view_enabled(CInstance*, int32_t, RValue* c) {
  if (Room_Current()) Room_Current()->viewsEnabled = vm::BuiltinVar_Flag(c) != 0;
  return true;
}
bool GV_view_current(CInstance*, int32_t, RValue* c) { return Real(c, G().viewCurrent); }
bool GV_view_visible(CInstance*, int32_t i, RValue* c) {
  CView* v = ViewAt(i);
  return Real(c, v ? (v->visible ? 1 : 0) : -1);
}
bool SV_view_visible(CInstance*, int32_t i, RValue* c) {
  // The value is converted before the view is looked up, so the conversion runs, with any error it
  // raises, whether or not there is a room to store into.
  const int32_t f = vm::BuiltinVar_Flag(c);
  if (CView* v = ViewAt(i)) v->visible = f != 0;
  return true;
}
// Generates a getter and a setter for one CView field. The generated names must match the RW rows
// of the table at the end. Null from ViewAt means no room: reads give -1 and writes are dropped.
#define VIEW_FLOAT(name, field)                                                     \
  bool GV_##name(CInstance*, int32_t i, RValue* c) {                                \
    CView* v = ViewAt(i);                                                           \
    return Real(c, v ? double(v->field) : -1.0);                                    \
  }                                                                                 \
  bool SV_##name(CInstance*, int32_t i, RValue* c) {                                \
    const float f = vm::BuiltinVar_Float(c);                                        \
    if (CView* v = ViewAt(i)) v->field = f;                                         \
    return true;                                                                    \
  }
// Same pair for whole-number fields; the separate macro exists because the value is converted with
// BuiltinVar_Int instead of BuiltinVar_Float.
#define VIEW_INT(name, field)                                                       \
  bool GV_##name(CInstance*, int32_t i, RValue* c) {                                \
    CView* v = ViewAt(i);                                                           \
    return Real(c, v ? double(v->field) : -1.0);                                    \
  }                                                                                 \
  bool SV_##name(CInstance*, int32_t i, RValue* c) {                                \
    const int32_t n = vm::BuiltinVar_Int(c);                                        \
    if (CView* v = ViewAt(i)) v->field = n;                                         \
    return true;                                                                    \
  }
// The first name is the script variable and the second the CView field, so either can be renamed
// without the other as long as the table row follows the first.
VIEW_FLOAT(view_xview, xview)
VIEW_FLOAT(view_yview, yview)
VIEW_FLOAT(view_wview, wview)
VIEW_FLOAT(view_hview, hview)
VIEW_FLOAT(view_angle, angle)
VIEW_INT(view_xport, xport)
VIEW_INT(view_yport, yport)
VIEW_INT(view_wport, wport)
VIEW_INT(view_hport, hport)
VIEW_INT(view_hborder, hborder)
VIEW_INT(view_vborder, vborder)
VIEW_INT(view_hspeed, hspeed)
VIEW_INT(view_vspeed, vspeed)
VIEW_INT(view_object, object)
#undef VIEW_FLOAT
#undef VIEW_INT
bool GV_view_surface_id(CInstance*, int32_t i, RValue* c) {
  CView* v = ViewAt(i);
  return Ref(c, kRefSurface, v ? v->surface : -1);
}
bool SV_view_surface_id(CInstance*, int32_t i, RValue* c) {
  const int32_t s = vm::BuiltinVar_Ref(c, kRefSurface);
  if (CView* v = ViewAt(i)) v->surface = s;
  return true;
}
bool GV_view_camera(CInstance*, int32_t i, RValue* c) {
  CView* v = ViewAt(i);
  // Without a room this reads 0, unlike the view fields above, which read -1.
  return Real(c, v ? v->camera : 0);
}
bool SV_view_camera(CInstance*, int32_t i, RValue* c) {
  const int32_t n = vm::BuiltinVar_Int(c);
  if (CView* v = ViewAt(i)) v->camera = n;
  return true;
}

// ---- input

// The mouse seen through the room's views; the window position without a room.
void MouseRoom(int32_t* x, int32_t* y) {
  // The window position is written first so that both outputs hold a value even when there is no
  // room to convert to.
  const InputState& in = IO_State();
  *x = in.mouseX, *y = in.mouseY;
  if (Room_Current()) View_WindowToRoom(in.mouseX, in.mouseY, x, y);
}
bool GV_mouse_x(CInstance*, int32_t, RValue* c) {
  int32_t x, y;
  MouseRoom(&x, &y);
  return Real(c, x);
}
bool GV_mouse_y(CInstance*, int32_t, RValue* c) {
  int32_t x, y;
  MouseRoom(&x, &y);
  return Real(c, y);
}
bool GV_mouse_button(CInstance*, int32_t, RValue* c) { return Real(c, IO_State().button[0]); }
bool SV_mouse_button(CInstance*, int32_t, RValue* c) {
  const int32_t v = vm::BuiltinVar_Int(c);
  // Button numbers outside 1 to 5 are ignored, 0 included, so a script cannot clear the button
  // this way. An accepted one is written to both the current state and the input side, as for the
  // keyboard variables.
  if (v >= 1 && v <= 5) IO_State().button[0] = IO_State().inMouse.button = v;
  return true;
}
bool GV_mouse_lastbutton(CInstance*, int32_t, RValue* c) { return Real(c, IO_State().lastButton[0]); }
bool SV_mouse_lastbutton(CInstance*, int32_t, RValue* c) {
  const int32_t v = vm::BuiltinVar_Int(c);
  if (v >= 1 && v <= 5) IO_State().lastButton[0] = IO_State().inMouse.lastButton = v;
  return true;
}
// The keyboard variables write both sides, so the next input pass keeps what a script set.
bool GV_keyboard_key(CInstance*, int32_t, RValue* c) { return Real(c, IO_State().keys.key); }
bool SV_keyboard_key(CInstance*, int32_t, RValue* c) {
  const int32_t v = vm::BuiltinVar_Int(c);
  // The unsigned comparison accepts 0 to 255 and rejects negative numbers in one test. A rejected
  // key leaves both sides unchanged and is not an error.
  if (uint32_t(v) <= 255) IO_State().keys.key = IO_State().inKeys.key = v;
  return true;
}
bool GV_keyboard_lastkey(CInstance*, int32_t, RValue* c) { return Real(c, IO_State().keys.lastKey); }
bool SV_keyboard_lastkey(CInstance*, int32_t, RValue* c) {
  // Unlike keyboard_key, any number is stored here without a range test.
  IO_State().keys.lastKey = IO_State().inKeys.lastKey = vm::BuiltinVar_Int(c);
  return true;
}
bool GV_keyboard_lastchar(CInstance*, int32_t, RValue* c) {
  // One code point takes at most four bytes in UTF-8, so the zeroed buffer leaves a terminator
  // after it. A last character of 0 adds nothing and reads as empty text.
  char buf[8] = {};
  char* p = buf;
  if (IO_State().keys.lastChar) utf8_add_char(p, IO_State().keys.lastChar);
  return Text(c, buf);
}
bool SV_keyboard_lastchar(CInstance*, int32_t, RValue* c) {
  // The first code point of the text, decoded with checks (not its first byte).
  const char* t = vm::BuiltinVar_Text(c);
  // Empty text has no first code point, so the previous character stays in place instead of
  // becoming 0.
  if (!t || !*t) return true;
  IO_State().keys.lastChar = IO_State().inKeys.lastChar = utf8_get_char(t);
  return true;
}
bool GV_keyboard_string(CInstance*, int32_t, RValue* c) {
  // Sized for the worst case of four UTF-8 bytes per stored character, plus the terminator.
  char out[kKeyboardStringStorage * 4 + 1];
  IO_KeyboardStringUtf8(out, sizeof out);
  return Text(c, out);
}
bool SV_keyboard_string(CInstance*, int32_t, RValue* c) {
  IO_SetKeyboardString(vm::BuiltinVar_Text(c));
  return true;
}
bool GV_cursor_sprite(CInstance*, int32_t, RValue* c) { return Real(c, G().cursorSprite); }
bool SV_cursor_sprite(CInstance*, int32_t, RValue* c) {
  G().cursorSprite = vm::BuiltinVar_Int(c);
  return true;
}

// ---- score, lives and health display

#define SHOW(name, field, extra)                                            \
  bool GV_##name(CInstance*, int32_t, RValue* c) { return Real(c, G().field ? 1 : 0); } \
  bool SV_##name(CInstance*, int32_t, RValue* c) {                          \
    G().field = vm::BuiltinVar_Flag(c) != 0;                                \
    extra;                                                                  \
    return true;                                                            \
  }
// The score flag alone also records that a script wrote it, even when the value written equals the
// start value; the other two pass an empty statement.
SHOW(show_score, showScore, G().showScoreWritten = true)
SHOW(show_lives, showLives, (void)0)
SHOW(show_health, showHealth, (void)0)
#undef SHOW
#define CAPTION(name, field)                                                              \
  bool GV_##name(CInstance*, int32_t, RValue* c) { return Record(c, G().field); }         \
  bool SV_##name(CInstance*, int32_t, RValue* c) {                                        \
    StoreRecord(&G().field, c);                                                           \
    return true;                                                                          \
  }
CAPTION(caption_score, captionScore)
CAPTION(caption_lives, captionLives)
CAPTION(caption_health, captionHealth)
#undef CAPTION

// ---- timing, events, errors and others

bool GV_fps(CInstance*, int32_t, RValue* c) { return Real(c, G().fps); }
bool GV_fps_real(CInstance*, int32_t, RValue* c) { return Real(c, G().fpsReal); }
// Measures from the start stamp, so it counts running time and does not depend on the calendar
// clock or on the utc setting.
bool GV_current_time(CInstance*, int32_t, RValue* c) {
  return Real(c, double((Timing_GetTime() - Timing_GetStartStamp()) / 1000));
}
// Each date variable calls this anew, so two reads can fall on different sides of a boundary:
// current_hour read at 10:59:59 and current_minute read just after give 10 and 0.
std::tm Now() {
  const std::time_t t = std::time(nullptr);
  std::tm out{};
  if (G().utc) gmtime_r(&t, &out);
  else localtime_r(&t, &out);
  return out;
}
// The C library counts years from 1900 and months from 0: a tm_year of 124 reads as 2024, and on
// the next line a tm_mon of 0 reads as 1 for January.
bool GV_current_year(CInstance*, int32_t, RValue* c) { return Real(c, Now().tm_year + 1900); }
bool GV_current_month(CInstance*, int32_t, RValue* c) { return Real(c, Now().tm_mon + 1); }
bool GV_current_day(CInstance*, int32_t, RValue* c) { return Real(c, Now().tm_mday); }
// Passed on as the C library has it: 0 is Sunday and 6 is Saturday.
bool GV_current_weekday(CInstance*, int32_t, RValue* c) { return Real(c, Now().tm_wday); }
bool GV_current_hour(CInstance*, int32_t, RValue* c) { return Real(c, Now().tm_hour); }
bool GV_current_minute(CInstance*, int32_t, RValue* c) { return Real(c, Now().tm_min); }
bool GV_current_second(CInstance*, int32_t, RValue* c) { return Real(c, Now().tm_sec); }
bool GV_event_type(CInstance*, int32_t, RValue* c) { return Real(c, vm::Event_State().type); }
bool GV_event_number(CInstance*, int32_t, RValue* c) { return Real(c, vm::Event_State().number); }
bool GV_event_action(CInstance*, int32_t, RValue* c) { return Real(c, vm::Event_State().actionIndex); }
bool GV_event_object(CInstance*, int32_t, RValue* c) { return Ref(c, kRefObject, vm::Event_State().objectIndex); }
bool GV_error_occurred(CInstance*, int32_t, RValue* c) { return Real(c, vm::RuntimeError_Occurred() ? 1 : 0); }
bool SV_error_occurred(CInstance*, int32_t, RValue* c) {
  // RuntimeError_Occurred returns a reference, so the assignment changes the VM's own flag.
  // Writing 0.5 or more sets it, and anything lower clears it.
  vm::RuntimeError_Occurred() = vm::BuiltinVar_Number(c) >= 0.5;
  return true;
}
bool GV_error_last(CInstance*, int32_t, RValue* c) {
  GameState& g = G();
  // The script's text holds as long as the VM's last error is still the record seen when the
  // script wrote. Suppose error A is current and a script writes "x": reads give "x" until error B
  // replaces A, and then they give B's text.
  if (g.errorLastWritten && g.errorLastSeen == vm::Error_Last()) return Record(c, g.errorLastWritten);
  return Record(c, vm::Error_Last());
}
bool SV_error_last(CInstance*, int32_t, RValue* c) {
  StoreRecord(&G().errorLastWritten, c);
  // Remembers which VM error the text stands in for. When there was none, null is remembered, and
  // the text is shown until the first error arrives.
  G().errorLastSeen = vm::Error_Last();
  return true;
}
bool GV_application_surface(CInstance*, int32_t, RValue* c) {
  return Ref(c, kRefSurface, Draw_State().applicationSurface);
}
// Stored as a 64-bit integer value, so it keeps an integer kind in the script instead of becoming
// a real as the other numeric variables do.
bool GV_font_texture_page_size(CInstance*, int32_t, RValue* c) {
  RValue_Free(c);
  c->v64 = Draw_State().fontTexturePageSize;
  c->flags = 0;
  c->kind = VALUE_INT64;
  return true;
}
bool SV_font_texture_page_size(CInstance*, int32_t, RValue* c) {
  Draw_State().fontTexturePageSize = vm::GetArgInt32(c, 0);
  return true;
}
bool GV_audio_bus_main(CInstance*, int32_t, RValue* c) {
  CScriptObject* bus = Audio_State().mainBus;
  // Until the audio side has a main bus the variable reads undefined, so an object value never
  // carries a null pointer.
  if (!bus) return Undefined(c);
  RValue_Free(c);
  c->obj = bus;
  c->flags = 0;
  c->kind = VALUE_OBJECT;
  return true;
}
// Passed to Ref so that the map variables below read as typed references instead of plain numbers.
// An index of -1, the start value of asyncLoad and eventData, stands for no map.
constexpr int32_t kRefDsMap = 0x2000002;
bool GV_async_load(CInstance*, int32_t, RValue* c) { return Ref(c, kRefDsMap, G().asyncLoad); }
bool GV_event_data(CInstance*, int32_t, RValue* c) { return Ref(c, kRefDsMap, G().eventData); }
bool GV_iap_data(CInstance*, int32_t, RValue* c) { return Ref(c, kRefDsMap, -1); }
bool GV_display_aa(CInstance*, int32_t, RValue* c) { return Real(c, G().displayAA); }
bool GV_delta_time(CInstance*, int32_t, RValue* c) { return Real(c, double(G().deltaTime)); }
bool GV_webgl_enabled(CInstance*, int32_t, RValue* c) { return Real(c, 1); }

// One row ties a script-visible name to its routines; a null set marks a variable that has no
// setter.
struct Entry {
  const char* name;
  Fn get;
  Fn set;
};
// The one token supplies the script name and both function names, so a variable cannot be listed
// under a name its functions do not carry, and a missing function fails to compile.
#define RW(n) {#n, &GV_##n, &SV_##n}
#define RO(n) {#n, &GV_##n, nullptr}
// ARG(3) joins the adjacent literals into "argument3" and instantiates both templates with N = 3.
#define ARG(k) {"argument" #k, &GV_argumentN<k>, &SV_argumentN<k>}
// A getter or setter defined above is not reachable from scripts until it has a row here. RO
// leaves out the setter, so adding one later also means changing the row to RW.
const Entry kEntries[] = {
    RO(argument_relative), RW(argument), ARG(0), ARG(1), ARG(2), ARG(3), ARG(4), ARG(5), ARG(6), ARG(7), ARG(8),
    ARG(9), ARG(10), ARG(11), ARG(12), ARG(13), ARG(14), ARG(15), RO(argument_count), RO(debug_mode),
    RO(pointer_invalid), RO(pointer_null), RO(undefined), RO(NaN), RO(infinity), RW(room), RO(room_first),
    RO(room_last), RW(transition_kind), RW(transition_steps), RW(score), RW(lives), RW(health), RO(game_id),
    RO(game_display_name), RO(game_project_name), RO(game_save_id), RO(working_directory), RO(temp_directory),
    RO(cache_directory), RO(program_directory), RO(instance_count), RO(instance_id), RW(room_width),
    RW(room_height), RW(room_caption), RW(room_speed), RW(room_persistent), RW(view_enabled), RO(view_current),
    RW(view_visible), RW(view_xview), RW(view_yview), RW(view_wview), RW(view_hview), RW(view_xport),
    RW(view_yport), RW(view_wport), RW(view_hport), RW(view_angle), RW(view_hborder), RW(view_vborder),
    RW(view_hspeed), RW(view_vspeed), RW(view_object), RW(view_surface_id), RW(view_camera), RO(mouse_x),
    RO(mouse_y), RW(mouse_button), RW(mouse_lastbutton), RW(keyboard_key), RW(keyboard_lastkey),
    RW(keyboard_lastchar), RW(keyboard_string), RW(cursor_sprite), RW(show_score), RW(show_lives),
    RW(show_health), RW(caption_score), RW(caption_lives), RW(caption_health), RO(fps), RO(fps_real),
    RO(current_time), RO(current_year), RO(current_month), RO(current_day), RO(current_weekday),
    RO(current_hour), RO(current_minute), RO(current_second), RO(event_type), RO(event_number),
    RO(event_object), RO(event_action), RW(error_occurred), RW(error_last), RO(application_surface),
    RW(font_texture_page_size), RO(audio_bus_main), RO(async_load), RO(event_data), RO(iap_data),
    RO(display_aa), RO(delta_time), RO(webgl_enabled),
};
#undef RW
#undef RO
#undef ARG

}  // namespace

void Instance_InstallGlobalVariables() {
  // The names are string literals, so the pointers handed over stay valid for the whole run.
  for (const Entry& e : kEntries) vm::Variable_BuiltIn_SetRoutines(e.name, e.get, e.set);
}
