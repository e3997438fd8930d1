// Input definitions, the per-frame packing of the local devices into a player's input bits, the
// buffers between the library and the game, and rollback_get_input.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

#include "core/log_console.h"
#include "input/gamepad/gamepad.h"
#include "input/input_state.h"
#include "input/view_mapping.h"
#include "instance/geometry.h"
#include "instance/instance.h"
#include "rollback/game/rollback_game_internal.h"
#include "value/gc.h"
#include "vm/args.h"
#include "vm/errors.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

// Written out by hand here and in rollback_builtins.cpp, where the body is, so the parameter lists
// must stay alike; a change on one side ends in a link error.
int32_t Rollback_PlayerArgument(void* self, int32_t argc, RValue* args, const char* builtin);

namespace {

// The limit for one player's definition in bits. With a kMaxInputBytes of 30 this is 240.
constexpr int32_t kMaxDefinitionBits = rbnet::kMaxInputBytes * 8;

// Working copies of the input bits. local holds what this machine's devices say, currentFrame
// holds the bytes of all players back to back, and current and previous hold the same data cut up
// per player. InputBuffers_Resize gives them matching sizes, and count is the number of players
// they were made for.
struct Buffers {
  std::vector<uint8_t> local;
  std::vector<std::vector<uint8_t>> current, previous;
  int32_t count = 0;
  std::vector<uint8_t> currentFrame;
};
Buffers& B() {
  static Buffers b;
  return b;
}
std::unordered_map<int32_t, std::vector<InputBinding>>& Mocks() {
  static std::unordered_map<int32_t, std::vector<InputBinding>> m;
  return m;
}

// Triggers and axes are analog, so they are packed as scaled integers: a trigger as 0 to 250, an
// axis as 0 to 500.
bool IsTrigger(int32_t code) { return code == 32775 || code == 32776; }
bool IsAxis(int32_t code) { return code >= 32785 && code <= 32788; }

// Writes the highest bit of the value first while filling each byte from bit 0 upwards. The value
// 6 (binary 110) with width 3 at position 0 sets bits 0 and 1, so the byte becomes 3. Ones are
// ORed in and zeros are skipped, so the target must be cleared beforehand.
void WriteBits(uint8_t* buf, int32_t* pos, uint32_t value, int32_t width) {
  for (int32_t i = width - 1; i >= 0; --i, ++*pos)
    if ((value >> i) & 1u) buf[*pos / 8] |= uint8_t(1u << (*pos % 8));
}

// Mirror of WriteBits. Bits past the end of the buffer read as 0 but still move the position, so a
// short buffer yields zeros instead of an overrun.
uint32_t ReadBits(const uint8_t* buf, size_t size, int32_t* pos, int32_t width) {
  uint32_t v = 0;
  for (int32_t i = 0; i < width; ++i, ++*pos) {
    const size_t byte = size_t(*pos / 8);
    const uint32_t bit = byte < size ? (buf[byte] >> (*pos % 8)) & 1u : 0u;
    v = (v << 1) | bit;
  }
  return v;
}

uint32_t ReadKeyValue(const uint8_t* buf, size_t size, int32_t code, int32_t* pos) {
  return ReadBits(buf, size, pos, Rollback_KeyBitWidth(code));
}

bool KeyHeld(int32_t code) { return code >= 0 && code < kInputKeys && IO_State().keys.down[code]; }

CGamepad* Pad() { return Gamepad_Count() > 0 ? Gamepad_Get(0) : nullptr; }

// Gives the present state of one key code as an unsigned number that fits the width
// Rollback_KeyBitWidth reports for it. Without a gamepad the gamepad codes give 0.
uint32_t DeviceValue(int32_t code) {
  InputState& io = IO_State();
  // Codes 1 to 5 are taken as mouse buttons before the keyboard case at the end can see them.
  if (code >= 1 && code <= 5) return io.down[0][code - 1] ? 1u : 0u;
  if (code >= 32769 && code <= 32788) {
    CGamepad* pad = Pad();
    if (!pad) return 0;
    if (IsAxis(code)) {
      const float v = pad->AxisValue(Gamepad_MapAxis(0, code));
      // Maps -1..1 to 0..500: -1 gives 0, 0 gives 250 and 0.5 gives 375. The clamp keeps an
      // overshooting stick inside the 9-bit field.
      return uint32_t(std::clamp((v + 1.0f) * 500.0f * 0.5f, 0.0f, 500.0f));
    }
    const int32_t raw = Gamepad_MapButton(0, code);
    if (IsTrigger(code)) return uint32_t(std::clamp(pad->ButtonValue(raw) * 250.0f, 0.0f, 250.0f));
    return pad->ButtonCheck(raw) ? 1u : 0u;
  }
  int32_t rx = 0, ry = 0;
  switch (code) {
    // Room coordinates can be negative. The cast keeps the bit pattern in the full 32 bits and
    // rollback_get_input casts it back through int32_t, so -5 returns as -5.
    case 40960: View_WindowToRoom(io.mouseX, 0, &rx, &ry); return uint32_t(rx);
    case 40961: View_WindowToRoom(0, io.mouseY, &rx, &ry); return uint32_t(ry);
    // The mask matches the 14-bit field, so window positions from 0 to 16383 come back unchanged.
    case 40962: return uint32_t(io.mouseX) & 0x3FFFu;
    case 40963: return uint32_t(io.mouseY) & 0x3FFFu;
    case 40964: return io.wheelUp[0] ? 1u : 0u;
    case 40965: return io.wheelDown[0] ? 1u : 0u;
    default: return code >= 0 && code < 256 && KeyHeld(code) ? 1u : 0u;
  }
}

// The struct or instance a definition is read from; null for other kinds (nothing happens).
CScriptObject* DefinitionObject(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_OBJECT: return v->obj;
    case VALUE_REF:
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: {
      // Numbers and references are taken as instance ids. GetArgInt32 wants a writable argument
      // list, so it gets a local copy as a list of one.
      RValue copy = *v;
      return vm::Instance_ResolveId(vm::GetArgInt32(&copy, 0));
    }
    default: return nullptr;
  }
}

// The variables of a struct in storage order (name, value).
std::vector<std::pair<int32_t, RValue*>> Members(CScriptObject* o) {
  // The list points at the struct's own cells, so it is good only while the struct keeps them.
  // Unset cells are skipped.
  std::vector<std::pair<int32_t, RValue*>> list;
  o->Map()->ForEach([&](uint32_t key, RValue* value) {
    if (value && RValue_GetKind(value) != VALUE_UNSET) list.emplace_back(int32_t(key), value);
  });
  return list;
}

// Merges several bindings that share a label: the first non-zero value wins. With "left" bound to
// 37 and 65, a 0 from key 37 can be replaced by a 1 from key 65, but a 1 from key 37 is not undone
// by a 0 from key 65. The map must therefore be new for each result struct.
void SetField(CScriptObject* s, std::unordered_map<std::string, float>* seen, const std::string& label, float value) {
  auto it = seen->find(label);
  if (it != seen->end() && it->second != 0.0f) return;
  if (RValue* cell = s->VarByName(label.c_str())) {
    // The old content has to be released before the cell is overwritten.
    RValue_Free(cell);
    RValue_SetReal(cell, value);
  }
  (*seen)[label] = value;
}

void SetBool(CScriptObject* s, const std::string& label, bool value) {
  if (RValue* cell = s->VarByName(label.c_str())) {
    RValue_Free(cell);
    RValue_SetBool(cell, value);
  }
}

void SetMockReal(CScriptObject* s, const std::string& label, double value) {
  if (RValue* cell = s->VarByName(label.c_str())) {
    RValue_Free(cell);
    RValue_SetReal(cell, value);
  }
}

// Overwrites the fields of one label with the live state of this machine's devices, read directly
// and not through the packed input bits. There is no merging as in SetField: if two mock bindings
// share a label, the later one stands.
void SetMock(CScriptObject* s, const InputBinding& b) {
  InputState& io = IO_State();
  const int32_t code = b.key_code;
  const std::string& l = b.label;
  auto three = [&](bool held, bool pressed, bool released) {
    SetBool(s, l, held);
    SetBool(s, l + "_pressed", pressed);
    SetBool(s, l + "_released", released);
  };
  if (code >= 1 && code <= 5) {
    three(io.down[0][code - 1], io.pressed[0][code - 1], io.released[0][code - 1]);
  } else if (code >= 32769 && code <= 32788) {
    CGamepad* pad = Pad();
    // With no gamepad the fields keep what the packed input put there.
    if (!pad) return;
    if (IsAxis(code)) {
      SetMockReal(s, l, pad->AxisValue(Gamepad_MapAxis(0, code)));
    } else {
      const int32_t raw = Gamepad_MapButton(0, code);
      if (IsTrigger(code)) SetMockReal(s, l, pad->ButtonValue(raw));
      else three(pad->ButtonCheck(raw), pad->ButtonPressed(raw), pad->ButtonReleased(raw));
    }
  } else if (code == 40960 || code == 40961) {
    int32_t rx = 0, ry = 0;
    View_WindowToRoom(io.mouseX, io.mouseY, &rx, &ry);
    SetMockReal(s, l, code == 40960 ? rx : ry);
  } else if (code == 40962 || code == 40963) {
    SetMockReal(s, l, code == 40962 ? io.mouseX : io.mouseY);
  } else if (code >= 0 && code < 256) {
    three(io.keys.down[code], io.keys.pressed[code], io.keys.released[code]);
  } else {
    three(false, false, false);
  }
}

}  // namespace

// One definition for the whole process. Its binding order is the bit layout that both packing and
// reading follow.
InputDefinition& Rollback_InputDefinition() {
  static InputDefinition d;
  return d;
}

// Widths follow the scaled ranges: 250 fits in 8 bits, 500 in 9, room coordinates take 32 and
// window coordinates 14. Packing, reading and the size sum all ask here, so a width changed in one
// place stays consistent.
int32_t Rollback_KeyBitWidth(int32_t code) {
  if (IsTrigger(code)) return 8;
  if (IsAxis(code)) return 9;
  if (code == 40960 || code == 40961) return 32;
  if (code == 40962 || code == 40963) return 14;
  return 1;
}

void Rollback_InstallDefaultInput() {
  InputDefinition& d = Rollback_InputDefinition();
  // A definition made by the game stays; the defaults fill an empty one.
  if (!d.bindings.empty()) return;
  // Listed by ascending key code, the same order rollback_define_input sorts into. Twelve one-bit
  // keys need 12 bits, hence the 2 bytes below.
  d.bindings = {{"space", 32}, {"left", 37}, {"up", 38}, {"right", 39}, {"down", 40}, {"a", 65},
                {"c", 67},     {"d", 68},    {"s", 83},  {"w", 87},     {"x", 88},    {"z", 90}};
  d.input_size = 2;
}

// Packs the local devices into B().local, one field after another in binding order. With the
// default keys, holding left (second in the list) sets bit 1 of byte 0, and holding w (tenth) sets
// bit 1 of byte 1.
void Rollback_GatherLocalInput() {
  std::vector<uint8_t>& local = B().local;
  // WriteBits can't clear a bit, so a key released since the last call would stay held without
  // this.
  std::fill(local.begin(), local.end(), 0);
  if (local.empty()) return;
  int32_t pos = 0;
  const int32_t limit = int32_t(local.size()) * 8;
  for (const InputBinding& b : Rollback_InputDefinition().bindings) {
    const int32_t w = Rollback_KeyBitWidth(b.key_code);
    // Stops before a field that would run over the end, which can happen if the definition grew
    // after the buffers were sized.
    if (pos + w > limit) break;
    WriteBits(local.data(), &pos, DeviceValue(b.key_code), w);
  }
}

// Sizes every buffer for the given player count and the current input_size. It has to run after
// the definition is settled and before a frame is split. For 2 players with 2 bytes each, the
// frame buffers get 4 bytes.
void InputBuffers_Resize(int32_t count) {
  Buffers& b = B();
  const size_t size = size_t(std::max(Rollback_InputDefinition().input_size, 0));
  count = std::max(count, 0);
  b.count = count;
  auto remake = [](std::vector<uint8_t>& v, size_t n) {
    // A buffer that already has the right size keeps its content; otherwise it starts again from
    // zeros.
    if (v.size() != n) v.assign(n, 0);
  };
  remake(b.local, size);
  b.current.resize(size_t(count));
  b.previous.resize(size_t(count));
  for (auto& v : b.current) remake(v, size);
  for (auto& v : b.previous) remake(v, size);
  remake(b.currentFrame, size * size_t(count));
  remake(Rollback_State().previous_inputs, size * size_t(count));
}

// Cuts the joined frames into per-player buffers so that rollback_get_input can compare now with
// before. currentFrame must hold the new inputs when this is called.
void InputBuffers_SplitFrame() {
  Buffers& b = B();
  std::vector<uint8_t>& prevFrame = Rollback_State().previous_inputs;
  const size_t size = size_t(std::max(Rollback_InputDefinition().input_size, 0));
  for (int32_t i = 0; i < b.count; ++i) {
    // Player i starts at i * size: with 2 bytes each, player 1 owns bytes 2 and 3.
    const size_t at = size_t(i) * size;
    if (at + size <= prevFrame.size()) std::memcpy(b.previous[size_t(i)].data(), prevFrame.data() + at, size);
    if (at + size <= b.currentFrame.size()) std::memcpy(b.current[size_t(i)].data(), b.currentFrame.data() + at, size);
  }
  // The current frame becomes the previous one for the next call. This must follow the copies
  // above, or both sides would be equal and no press or release would show up.
  if (prevFrame.size() == b.currentFrame.size()) prevFrame = b.currentFrame;
}

// Tears down the session and puts the rollback state, definition, buffers, mocks and
// managed-object rules back to their initial values.
void Rollback_Free() {
  rbnet::SessionHolder*& h = Rollback_Holder();
  if (h) {
    h->session.reset();
    // The library's global pointer is cleared before the delete so it does not point at freed
    // memory.
    if (rbnet::GlobalSessionHolder() == h) rbnet::SetGlobalSessionHolder(nullptr);
    delete h;
    h = nullptr;
  }
  Snapshot_FreeSpare();
  RollbackState& s = Rollback_State();
  // The keep-alive has to go while the pointer is still known; the next line wipes it.
  if (s.event_param) GC_RemoveKeepAlive(s.event_param);
  s = RollbackState{};
  Rollback_InputDefinition() = InputDefinition{};
  B() = Buffers{};
  Mocks().clear();
  ManagedObject_Rules() = ManagedObjectRules{};
  Collision_Settings().rollbackActive = false;
}

// Drops the mocks and the per-player buffers but leaves the definition, the local buffer and the
// joined frame alone. With a count of 0, rollback_get_input finds each player id out of range
// until the next resize.
void InputBuffers_Reset() {
  Buffers& b = B();
  Mocks().clear();
  b.current.clear();
  b.previous.clear();
  b.count = 0;
}

// These hand out the buffers themselves. Pointers into them hold until InputBuffers_Resize gives
// the buffer another size.
std::vector<uint8_t>& InputBuffers_Local() { return B().local; }
std::vector<uint8_t>& InputBuffers_CurrentFrame() { return B().currentFrame; }
int32_t InputBuffers_PlayerCount() { return B().count; }

// Turns a struct of label to key code, or label to array of key codes, into the binding list. It
// is closed once a session exists, because the byte size per player is fixed at creation.
void F_RollbackDefineInput(RValue&, void*, void*, int32_t, RValue* a) {
  if (Rollback_State().session_created) {
    vm::RuntimeError("rollback_define_input must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  CScriptObject* o = DefinitionObject(&a[0]);
  if (!o) return;
  if (!o->Map()) {
    vm::RuntimeError("Empty input definition.");
    return;
  }
  // Built aside: a definition the library could not carry leaves the earlier one in place.
  InputDefinition next;
  std::set<int32_t> seen;
  int32_t bits = 0;
  LogConsole* out = DebugOutputConsole();
  auto handle = [&](const char* label, double value) {
    // The range is tested as a double first, since casting an out-of-range double to int32_t is
    // undefined. NaN fails both comparisons and becomes 0 as well.
    const int32_t code = value > -2147483649.0 && value < 2147483648.0 ? int32_t(value) : 0;
    // insert reports false for a code that is already in the set, whichever label it came under.
    if (!seen.insert(code).second) vm::RuntimeError("Input definition contains constant %d twice which is not allowed.", code);
    bits += Rollback_KeyBitWidth(code);
    // The size printed is the running total, not the width of this one key.
    out->Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label, code, bits);
    next.bindings.push_back({label, code});
  };
  for (const auto& [id, value] : Members(o)) {
    const char* label = vm::Variable_GetName(id);
    if (RValue_GetKind(value) == VALUE_REAL) {
      handle(label, value->val);
    } else if (RValue_GetKind(value) == VALUE_ARRAY && value->arr) {
      const RefArray* arr = value->arr;
      // Each array element becomes its own binding with the same label, so left: [37, 65] takes
      // two bits and SetField joins them again when read.
      for (int32_t i = 0; i < arr->length; ++i) {
        if (RValue_GetKind(&arr->items[i]) == VALUE_REAL) handle(label, arr->items[i].val);
        else vm::RuntimeError("Input definition with label %s is not a real value or array of reals.", label);
      }
    } else {
      vm::RuntimeError("Input definition with label %s is not a real value or array of reals.", label);
    }
  }
  // With a limit of 240 bits, seven room coordinates (224 bits) fit and eight (256 bits) do not.
  if (bits > kMaxDefinitionBits) {
    vm::RuntimeError("Input definition needs %d bits but at most %d bits fit in one player's input.", bits,
                     kMaxDefinitionBits);
    return;
  }
  // Sorting by key code makes the bit layout independent of the order in which the struct stores
  // its members.
  std::stable_sort(next.bindings.begin(), next.bindings.end(),
                   [](const InputBinding& x, const InputBinding& y) { return x.key_code < y.key_code; });
  // Rounds up to whole bytes: 12 bits need 2 bytes, 17 bits need 3.
  next.input_size = (bits + 7) / 8;
  Rollback_InputDefinition() = std::move(next);
}

// Stores a list of bindings for one player id, which rollback_get_input applies in a sync test
// session. This lets one person drive several players from one machine.
void F_RollbackDefineMockInput(RValue&, void*, void*, int32_t argc, RValue* a) {
  if (Rollback_State().session_created) {
    vm::RuntimeError("rollback_define_mock_input must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  if (argc < 2) return;
  CScriptObject* o = DefinitionObject(&a[1]);
  if (!o) return;
  const double id = vm::GetArgReal(a, 0);
  const int32_t player = id > -2147483649.0 && id < 2147483648.0 ? int32_t(id) : 0;
  if (!o->Map()) {
    vm::RuntimeError("Empty mock input definition for player_id %d.", player);
    return;
  }
  std::vector<InputBinding> list;
  for (const auto& [varId, value] : Members(o)) {
    const char* label = vm::Variable_GetName(varId);
    double number = 0;
    if (RValue_GetKind(value) != VALUE_REAL) {
      vm::RuntimeError("Mock definition contains non-real value.");
      RValue copy = *value;
      number = vm::GetArgReal(&copy, 0);
    } else {
      number = value->val;
    }
    const int32_t code = number > -2147483649.0 && number < 2147483648.0 ? int32_t(number) : 0;
    DebugOutputConsole()->Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", label,
                                 code, player);
    list.push_back({label, code});
  }
  // Replaces a list defined earlier for the same player.
  Mocks()[player] = std::move(list);
}

// Unpacks one player's bits into a new struct with a field per label. Plain buttons also get
// _pressed and _released fields, worked out from the previous frame.
void F_RollbackGetInput(RValue& r, void* self, void*, int32_t argc, RValue* a) {
  RollbackState& rs = Rollback_State();
  RValue_SetUndefined(&r);
  if (!rs.game_running) {
    vm::RuntimeError("Do not read player input before the game has started. Call to rollback_get_input().");
    return;
  }
  const int32_t player = Rollback_PlayerArgument(self, argc, a, "rollback_get_input");
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  // The struct goes into the result before the range check, so a bad player id leaves an empty
  // struct there.
  r.obj = s;
  r.flags = 0;
  r.kind = VALUE_OBJECT;
  Buffers& b = B();
  if (player < 0 || player >= b.count) {
    vm::RuntimeError("Input player_id %d is out of range.", player);
    return;
  }
  const std::vector<uint8_t>& cur = b.current[size_t(player)];
  const std::vector<uint8_t>& prev = b.previous[size_t(player)];
  std::unordered_map<std::string, float> seen;
  // The position runs through the bindings in the order and widths used by
  // Rollback_GatherLocalInput. Skipping a field without advancing it would shift all later ones.
  int32_t pos = 0;
  for (const InputBinding& bind : Rollback_InputDefinition().bindings) {
    const int32_t code = bind.key_code;
    if (code >= 40960 && code <= 40963) {
      SetField(s, &seen, bind.label, float(int32_t(ReadKeyValue(cur.data(), cur.size(), code, &pos))));
    } else if (IsTrigger(code)) {
      // Undoes the packing scale: 125 becomes 0.5.
      SetField(s, &seen, bind.label, float(ReadKeyValue(cur.data(), cur.size(), code, &pos)) / 250.0f);
    } else if (IsAxis(code)) {
      // Undoes the axis mapping: 375 becomes 2 * 0.75 - 1 = 0.5.
      SetField(s, &seen, bind.label, 2.0f * (float(ReadKeyValue(cur.data(), cur.size(), code, &pos)) / 500.0f) - 1.0f);
    } else {
      // A second position reads the same bit from the previous frame while pos moves on through
      // the current one.
      int32_t at = pos;
      const bool now = ReadBits(cur.data(), cur.size(), &pos, 1) != 0;
      const bool before = ReadBits(prev.data(), prev.size(), &at, 1) != 0;
      SetField(s, &seen, bind.label, now ? 1.0f : 0.0f);
      SetField(s, &seen, bind.label + "_pressed", now && !before ? 1.0f : 0.0f);
      SetField(s, &seen, bind.label + "_released", !now && before ? 1.0f : 0.0f);
    }
  }
  // Session type 1 is the sync test. Mocks are applied last so that they override the unpacked
  // values.
  if (rs.session_type == 1) {
    auto mock = Mocks().find(player);
    if (mock != Mocks().end())
      for (const InputBinding& bind : mock->second) SetMock(s, bind);
  }
}
