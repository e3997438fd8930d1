// The gpu_* built-ins over the render state manager, the two flush built-ins, and the registration
// of the "3D.." block (matrices, flushes, matrix stack, gpu state, lights) in its fixed order.
//
// Setters only change requested values: the device sees them at the next batch flush. Only
// gpu_set_scissor and the flushes draw the pending batch; only results allocate.
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "ds/ds.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/matrix_stack.h"
#include "gfx/render_state.h"
#include "gfx/surface.h"
#include "core/debug_output.h"
#include "instance/game_state.h"
#include "profile/debugger_events.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

namespace RSM = RenderStateManager;

namespace {

using vm::SetReal;

// ---------------------------------------------------------------------------------------------
// The ds_map keys of the render and sampler states.

struct StateKey {
  // Matched whole by SetStatePair and written as it stands by F_GetState, so changing a key's text
  // changes what scripts find in the map and which maps they can load back.
  const char* key;
  // Render state number as RenderStateManager takes it. The setter and getter tables and the
  // literal numbers in the bodies below use the same numbering, so zfunc is 9 in all of them and
  // they must be changed together.
  int index;
  // States are stored as 32-bit words. True means the word holds the bit pattern of a float, so it
  // has to go through FloatBits and BitsFloat and not through a numeric cast.
  bool isFloat;
};
// The order here is the order of the first 26 pairs F_GetState builds. States 36 and 37, which the
// blend mode and blend equation setters write, have no key, so a map neither carries nor changes
// the blend operation.
constexpr StateKey kStateKeys[] = {
    {"ztestenable", 1, false},      {"zwriteenable", 4, false},   {"alphatestenable", 5, false},
    {"srcblend", 6, false},         {"destblend", 7, false},      {"cullmode", 8, false},
    {"zfunc", 9, false},            {"alphatestref", 10, false},  {"alphatestfunc", 11, false},
    {"blendenable", 12, false},     {"fogenable", 13, false},     {"fogcolor", 15, false},
    {"fogstart", 17, true},         {"fogend", 18, true},         {"colorwriteenable", 24, false},
    {"stencilenable", 25, false},   {"stencilfail", 26, false},   {"stencilzfail", 27, false},
    {"stencilpass", 28, false},     {"stencilfunc", 29, false},   {"stencilref", 30, false},
    {"stencilreadmask", 31, false}, {"stencilwritemask", 32, false}, {"sepalphaenable", 33, false},
    {"srcblendalpha", 34, false},   {"destblendalpha", 35, false},
};
constexpr int kStateKeyCount = int(sizeof kStateKeys / sizeof kStateKeys[0]);
// Fails the build when a key is added or dropped without a decision, since the count also sizes
// the pairs of F_GetState.
static_assert(kStateKeyCount == 26);

// Sampler key prefixes in gpu_get_state's order; k is the value's place in a stage.
struct SamplerKey {
  // No prefix here begins with another one, so the first strncmp match in SetStatePair is the only
  // possible one. A new prefix must keep that, or the table's order starts to matter.
  const char* prefix;
  // Not the row number: mipfilter is the third row but value 4, because the rows follow the map's
  // order and k follows the sampler's storage.
  uint32_t k;
  bool isFloat;
};
constexpr SamplerKey kSamplerKeys[] = {
    {"magfilter", 0, false}, {"minfilter", 1, false}, {"mipfilter", 4, false}, {"addressu", 2, false},
    {"addressv", 3, false},  {"mipmip", 5, true},     {"maxmip", 6, true},     {"mipbias", 7, true},
    {"maxaniso", 8, false},  {"mipenable", 9, false},
};
constexpr int kSamplerKeyCount = int(sizeof kSamplerKeys / sizeof kSamplerKeys[0]);
// One key for each value of a stage: a sampler value added to the render state manager stops the
// build here until it is given a key.
static_assert(kSamplerKeyCount == kSamplerValues);
// 26 render state keys plus 10 sampler keys for each of 8 stages.
constexpr int kStatePairs = kStateKeyCount + kSamplerKeyCount * kSamplerStages;  // 106

// Copies the bits and does not convert the number: 1.0f becomes 0x3F800000, where a cast would
// give 1. memcpy is the way to do this without breaking the aliasing rules.
uint32_t FloatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}
float BitsFloat(uint32_t u) {
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}
// The same word reads differently by type: 0x3F800000 is 1.0 with isFloat and 1065353216 without
// it. Unsigned words are widened as unsigned, so a colour with its high byte set stays positive.
double StateNumber(uint32_t value, bool isFloat) { return isFloat ? double(BitsFloat(value)) : double(value); }

// "%s%d" of every prefix and stage, made once.
const char* SamplerKeyText(int prefix, int stage) {
  // Static, so the pointers handed out stay valid for the rest of the run. The longest text, such
  // as "magfilter7", is 10 characters and a terminator, which fits in 16; a longer prefix would be
  // cut by snprintf.
  static char texts[kSamplerKeyCount][kSamplerStages][16];
  static bool made = false;
  // The first call fills the whole table, not just the text asked for; later calls only index it.
  if (!made) {
    for (int p = 0; p < kSamplerKeyCount; ++p)
      for (int s = 0; s < kSamplerStages; ++s) snprintf(texts[p][s], sizeof texts[p][s], "%s%d", kSamplerKeys[p].prefix, s);
    made = true;
  }
  return texts[prefix][stage];
}

// ---------------------------------------------------------------------------------------------
// Shared shapes.

void ArrayResult(RValue& result, const double* values, int count) {
  vm::Array_MakeEmpty(&result);
  // With four values, index 3 is stored first and makes room for all of them; indices 2, 1 and 0
  // then fill cells that already exist.
  for (int i = count - 1; i >= 0; --i) {  // the last first: one growth
    RValue cell;
    RValue_SetReal(&cell, values[i]);
    vm::Array_SetElement(&result, &cell, nullptr, i);
  }
}

// The cells of a call given as (a, b, ...) or as one array of `want` items (`atLeast`: or more).
// Null with the array message raised when the single argument is no such array.
const RValue* ValuesOf(int32_t argc, RValue* args, int want, bool atLeast, const char* arrayMessage) {
  // Callers let through only `want` arguments or one, so past this line args[0] exists and is the
  // sole argument. A caller that skipped its own count test could arrive here with none.
  if (argc == want) return args;
  const RefArray* a = RValue_GetKind(&args[0]) == VALUE_ARRAY ? args[0].arr : nullptr;
  // The kind is tested before the array pointer is used, and an array without storage is refused
  // like one of the wrong length. With `atLeast` and a want of 2, a three-item array passes and
  // its third item is ignored.
  if (!a || !a->items || (atLeast ? a->length < want : a->length != want)) {
    vm::RuntimeError("%s", arrayMessage);
    return nullptr;
  }
  // Points into the array's own storage, not to a copy, so callers read their values from it at
  // once and do not keep it.
  return a->items;
}

// ---------------------------------------------------------------------------------------------
// One-argument render-state setters and flag / number getters.

enum class Read : uint8_t { Int32, Bool };
// CmpFunc and StencilOp accept the same range, 1 to 8, and differ only in the message raised.
enum class Check : uint8_t { None, CmpFunc, StencilOp };

struct StateSetter {
  const char* name;
  int index;
  // Int32 stores the number as given, so 2 stays 2 in the state; Bool reduces it to 0 or 1 first.
  Read read;
  Check check;
  const char* countMessage;
};
// A row's position becomes the template argument of its function, and the name is looked up by
// text later, so rows may be reordered freely. What must not change by accident is the pairing of
// name and state number inside a row.
constexpr StateSetter kStateSetters[] = {
    {"gpu_set_blendenable", 12, Read::Int32, Check::None,
     "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_set_ztestenable", 1, Read::Int32, Check::None,
     "gpu_set_ztestenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_set_zwriteenable", 4, Read::Bool, Check::None,
     "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_set_zfunc", 9, Read::Int32, Check::None, "gpu_set_zfunc() - should be passed a single parameter"},
    {"gpu_set_cullmode", 8, Read::Int32, Check::None, "gpu_set_cullmode() - should be passed a single parameter"},
    {"gpu_set_alphatestenable", 5, Read::Bool, Check::None,
     "gpu_set_alphatestenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_set_alphatestref", 10, Read::Int32, Check::None,
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
    {"gpu_set_stencil_enable", 25, Read::Bool, Check::None, "gpu_set_stencil_enable() - should be passed a single parameter"},
    {"gpu_set_stencil_func", 29, Read::Int32, Check::CmpFunc, "gpu_set_stencil_func() - should be given a single parameter"},
    {"gpu_set_stencil_ref", 30, Read::Int32, Check::None, "gpu_set_stencil_ref() - should be given a single parameter"},
    {"gpu_set_stencil_read_mask", 31, Read::Int32, Check::None,
     "gpu_set_stencil_read_mask() - should be given a single parameter"},
    {"gpu_set_stencil_write_mask", 32, Read::Int32, Check::None,
     "gpu_set_stencil_write_mask() - should be given a single parameter"},
    {"gpu_set_stencil_fail", 26, Read::Int32, Check::StencilOp, "gpu_set_stencil_fail() - should be passed a single parameter"},
    {"gpu_set_stencil_depth_fail", 27, Read::Int32, Check::StencilOp,
     "gpu_set_stencil_depth_fail() - should be passed a single parameter"},
    {"gpu_set_stencil_pass", 28, Read::Int32, Check::StencilOp, "gpu_set_stencil_pass() - should be passed a single parameter"},
};

// One function is made for each row, because the built-in signature has no place for a row index.
// The row is therefore picked at compile time and each instance carries its own state number,
// reading rule and message.
template <int R>
void F_SetState(RValue& result, void*, void*, int32_t argc, RValue* args) {
  constexpr const StateSetter& row = kStateSetters[R];
  // Set before any check, so every way out leaves a result. A successful call returns -1 as well,
  // so a script can't tell success from failure by the value.
  SetReal(result, -1);
  if (argc != 1) {
    vm::RuntimeError("%s", row.countMessage);
    return;
  }
  const uint32_t value = row.read == Read::Bool ? (vm::GetArgBool(args, 0) ? 1u : 0u) : uint32_t(vm::GetArgInt32(args, 0));
  // The value is already unsigned here, so one upper test also catches negatives: -1 has become
  // 4294967295. Zero is refused by the lower test. The state is left as it was on refusal.
  if (row.check != Check::None && (value < 1 || value > 8)) {
    vm::RuntimeError(row.check == Check::CmpFunc ? "Invalid argument cmp_func - should be one of the cmpfunc_* constants"
                                                 : "Invalid argument stencil_op - should be one of the stencilop_* constants");
    return;
  }
  RSM::SetRenderState(row.index, value);
}

// Flag answers exactly 0 or 1 whatever non-zero word is stored; Number answers the word itself. A
// blendenable set to 2 thus reads back as 1.
enum class Answer : uint8_t { Flag, Number };
struct StateGetter {
  const char* name;
  int index;
  Answer answer;
  const char* countMessage;
};
// Holds more rows than the setter table: the four blend factors can be read one at a time here but
// are set together through SetBlend.
constexpr StateGetter kStateGetters[] = {
    {"gpu_get_blendenable", 12, Answer::Flag, "gpu_get_blendenable() - shouldn't take any arguments"},
    {"gpu_get_ztestenable", 1, Answer::Flag, "gpu_get_ztestenable() - shouldn't take any arguments"},
    {"gpu_get_zwriteenable", 4, Answer::Flag, "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {"gpu_get_zfunc", 9, Answer::Number, "gpu_get_zfunc() - shouldn't take any arguments"},
    {"gpu_get_cullmode", 8, Answer::Number, "gpu_get_cullmode() - shouldn't take any arguments"},
    {"gpu_get_alphatestenable", 5, Answer::Flag, "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {"gpu_get_alphatestref", 10, Answer::Number, "gpu_get_alphatestref() - shouldn't take any arguments"},
    {"gpu_get_stencil_enable", 25, Answer::Flag, "gpu_get_stencil_enable() - shouldn't take any arguments"},
    {"gpu_get_stencil_func", 29, Answer::Number, "gpu_get_stencil_func() - shouldn't take any arguments"},
    {"gpu_get_stencil_ref", 30, Answer::Number, "gpu_get_stencil_ref() - shouldn't take any arguments"},
    {"gpu_get_stencil_read_mask", 31, Answer::Number, "gpu_get_stencil_read_mask() - shouldn't take any arguments"},
    {"gpu_get_stencil_write_mask", 32, Answer::Number, "gpu_get_stencil_write_mask() - shouldn't take any arguments"},
    {"gpu_get_stencil_fail", 26, Answer::Number, "gpu_get_stencil_fail() - shouldn't take any arguments"},
    {"gpu_get_stencil_depth_fail", 27, Answer::Number, "gpu_get_stencil_depth_fail() - shouldn't take any arguments"},
    {"gpu_get_stencil_pass", 28, Answer::Number, "gpu_get_stencil_pass() - shouldn't take any arguments"},
    {"gpu_get_blendmode_src", 6, Answer::Number, "gpu_get_blendmode_src() - shouldn't take any arguments"},
    {"gpu_get_blendmode_dest", 7, Answer::Number, "gpu_get_blendmode_dest() - shouldn't take any arguments"},
    {"gpu_get_blendmode_srcalpha", 34, Answer::Number, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"},
    {"gpu_get_blendmode_destalpha", 35, Answer::Number, "gpu_get_blendmode_destalpha() - shouldn't take any arguments"},
};

// The getter counterpart of the template above, again one instance for each row. It answers 0 when
// called with arguments and otherwise reads the requested state from the render state manager.
template <int R>
void F_GetState(RValue& result, void*, void*, int32_t argc, RValue*) {
  constexpr const StateGetter& row = kStateGetters[R];
  SetReal(result, 0);
  if (argc != 0) {
    vm::RuntimeError("%s", row.countMessage);
    return;
  }
  const uint32_t v = RSM::GetRenderState(row.index);
  SetReal(result, row.answer == Answer::Flag ? (v != 0 ? 1 : 0) : double(v));
}

// ---------------------------------------------------------------------------------------------
// Sampler setters (all stages, or one with _ext) and getters (stage 0, or one with _ext).

enum class Sampler : uint8_t { Filter, Repeat, Int, Float, Aniso };
struct SamplerSetter {
  const char* plain;
  const char* ext;
  // Used by SetSampler only for the kinds that write a single sampler value. Filter and Repeat
  // rows go through their own manager calls, so there it merely mirrors the getter table.
  uint32_t k;
  // Chooses both how the argument is read in SamplerValue and how the value is written in
  // SetSampler.
  Sampler kind;
  const char* plainMessage;
  const char* extMessage;
};
// The rows run in the same order as kSamplerGetters and must match it in number, because
// SamplerBodies walks both tables with one index.
constexpr SamplerSetter kSamplerSetters[] = {
    {"gpu_set_texfilter", "gpu_set_texfilter_ext", 0, Sampler::Filter, "gpu_set_texfilter() - should be passed a single parameter",
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
    {"gpu_set_texrepeat", "gpu_set_texrepeat_ext", 2, Sampler::Repeat, "gpu_set_texrepeat() - should be passed a single parameter",
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
    {"gpu_set_tex_mip_filter", "gpu_set_tex_mip_filter_ext", 4, Sampler::Int,
     "gpu_set_texmipfilter() - should be passed a single parameter",
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)"},
    {"gpu_set_tex_min_mip", "gpu_set_tex_min_mip_ext", 5, Sampler::Float, "gpu_set_texminmip() - should be passed a single parameter",
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)"},
    {"gpu_set_tex_max_mip", "gpu_set_tex_max_mip_ext", 6, Sampler::Float, "gpu_set_texmaxmip() - should be passed a single parameter",
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)"},
    {"gpu_set_tex_mip_bias", "gpu_set_tex_mip_bias_ext", 7, Sampler::Float,
     "gpu_set_texmipbias() - should be passed a single parameter",
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"},
    {"gpu_set_tex_max_aniso", "gpu_set_tex_max_aniso_ext", 8, Sampler::Aniso,
     "gpu_set_texmaxaniso() - should be passed a single parameter",
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
    {"gpu_set_tex_mip_enable", "gpu_set_tex_mip_enable_ext", 9, Sampler::Int,
     "gpu_set_texmipenable() - should be passed a single parameter",
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)"},
};

// Reads the value argument; false when it must change nothing (anisotropy out of range).
bool SamplerValue(const SamplerSetter& row, RValue* args, int n, uint32_t* value) {
  // `n` is where the value sits in the call: 0 for the plain form and 1 for the _ext form, whose
  // first argument is the stage.
  switch (row.kind) {
    case Sampler::Filter: case Sampler::Repeat: *value = vm::GetArgBool(args, n) ? 1 : 0; return true;
    case Sampler::Int: *value = uint32_t(vm::GetArgInt32(args, n)); return true;
    // Sampler values are 32-bit words too, so a bias of 0.5 is stored as 0x3F000000 and
    // SamplerAnswer turns it back.
    case Sampler::Float: *value = FloatBits(vm::GetArgFloat(args, n)); return true;
    case Sampler::Aniso: {
      const int32_t v = vm::GetArgInt32(args, n);
      // An anisotropy outside 1 to 16 is logged and dropped without raising a script error, unlike
      // a wrong argument count. Setting 0 therefore keeps the earlier value and does not switch
      // anything off.
      if (v < 1 || v > 16) {
        Output_Printf(OutputChannel::Log, "gpu_set_tex_max_aniso() - value must be between 1 and 16");
        return false;
      }
      *value = uint32_t(v);
      return true;
    }
  }
  // Every kind returns inside the switch; this is reached only if a new kind is added without a
  // case, and then nothing is changed.
  return false;
}

// Expects a stage already checked by the caller and a value already converted by SamplerValue, so
// a Float row must arrive here as bits.
void SetSampler(const SamplerSetter& row, uint32_t stage, uint32_t value) {
  switch (row.kind) {
    case Sampler::Filter: RSM::SetTexFilter(stage, value != 0); break;
    case Sampler::Repeat: RSM::SetTexRepeat(stage, value != 0); break;
    // Int, Float and Aniso all end here: by now each is just a word for value row.k of the stage.
    default: RSM::SetSamplerState(stage, row.k, value); break;
  }
}

// The plain form: one argument, applied to all the stages. The result stays -1 whether or not the
// value was accepted.
template <int R>
void F_SetSampler(RValue& result, void*, void*, int32_t argc, RValue* args) {
  constexpr const SamplerSetter& row = kSamplerSetters[R];
  SetReal(result, -1);
  if (argc != 1) {
    vm::RuntimeError("%s", row.plainMessage);
    return;
  }
  uint32_t value;
  // Converted once before the loop, so a refused value leaves every stage untouched and is logged
  // once, not once for each stage.
  if (!SamplerValue(row, args, 0, &value)) return;
  for (uint32_t s = 0; s < kSamplerStages; ++s) SetSampler(row, s, value);
}

// The _ext form: the same row and conversion as the plain form, but written to the one stage named
// by the first argument.
template <int R>
void F_SetSamplerExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  constexpr const SamplerSetter& row = kSamplerSetters[R];
  SetReal(result, -1);
  if (argc != 2) {
    vm::RuntimeError("%s", row.extMessage);
    return;
  }
  // A negative stage wraps to a huge unsigned number, so the single `>=` test below refuses both
  // ends of the range.
  const uint32_t stage = uint32_t(vm::GetArgInt32(args, 0));
  uint32_t value;
  // Because of that order, an anisotropy of 20 is logged even when the stage is wrong too. A bad
  // stage on its own is ignored without a message.
  if (!SamplerValue(row, args, 1, &value) || stage >= kSamplerStages) return;  // the value is checked first
  SetSampler(row, stage, value);
}

struct SamplerGetter {
  const char* plain;
  const char* ext;
  // The one sampler value the answer is taken from. For the repeat getter that is value 2, the one
  // the map calls addressu, so a stage whose two address values differ is reported by that one
  // alone.
  uint32_t k;
  Sampler kind;
  // The answer when the argument count is wrong or the stage does not exist: 0 for the two yes/no
  // getters, -1 for the others.
  double fallback;
  const char* plainMessage;
  const char* extMessage;
};
// Max aniso is a plain Int here: the range test belongs to setting, and reading needs no special
// case.
constexpr SamplerGetter kSamplerGetters[] = {
    {"gpu_get_texfilter", "gpu_get_texfilter_ext", 0, Sampler::Filter, 0, "gpu_get_texfilter() - shouldn't take any arguments",
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {"gpu_get_texrepeat", "gpu_get_texrepeat_ext", 2, Sampler::Repeat, 0, "gpu_get_texrepeat() - shouldn't take any arguments",
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {"gpu_get_tex_mip_filter", "gpu_get_tex_mip_filter_ext", 4, Sampler::Int, -1,
     "gpu_get_texmipfilter() - shouldn't take any arguments",
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_get_tex_min_mip", "gpu_get_tex_min_mip_ext", 5, Sampler::Float, -1, "gpu_get_texminmip() - shouldn't take any parameters",
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_get_tex_max_mip", "gpu_get_tex_max_mip_ext", 6, Sampler::Float, -1, "gpu_get_texmaxmip() - shouldn't take any parameters",
     "gpu_get_texmaxmip_ext() - should take stage index"},
    {"gpu_get_tex_mip_bias", "gpu_get_tex_mip_bias_ext", 7, Sampler::Float, -1,
     "gpu_get_texmipbias() - shouldn't take any parameters",
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_get_tex_max_aniso", "gpu_get_tex_max_aniso_ext", 8, Sampler::Int, -1,
     "gpu_get_texmaxaniso() - shouldn't take any parameters", "gpu_get_texmaxaniso_ext() - should take stage index"},
    {"gpu_get_tex_mip_enable", "gpu_get_tex_mip_enable_ext", 9, Sampler::Int, -1,
     "gpu_get_texmipenable() - shouldn't take any parameters", "gpu_get_texmipenable_ext() - should take stage index"},
};

// Indexes the manager's state directly by stage, so callers pass 0 or a stage they have compared
// with kSamplerStages.
double SamplerAnswer(const SamplerGetter& row, uint32_t stage) {
  const uint32_t v = RSM::GetSamplerState(stage, row.k);
  switch (row.kind) {
    case Sampler::Filter: return v == 1 ? 1 : 0;
    // The sense is inverted: a stored address value of 0 means repeating, so it answers 1, and
    // anything else answers 0.
    case Sampler::Repeat: return v == 0 ? 1 : 0;
    case Sampler::Float: return double(BitsFloat(v));
    default: return double(v);
  }
}

// The plain setter writes all stages but this reads stage 0 only, so after an _ext call on stage 3
// it still reports what stage 0 holds.
template <int R>
void F_GetSampler(RValue& result, void*, void*, int32_t argc, RValue*) {
  constexpr const SamplerGetter& row = kSamplerGetters[R];
  SetReal(result, row.fallback);
  if (argc != 0) {
    vm::RuntimeError("%s", row.plainMessage);
    return;
  }
  SetReal(result, SamplerAnswer(row, 0));
}

template <int R>
void F_GetSamplerExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  constexpr const SamplerGetter& row = kSamplerGetters[R];
  SetReal(result, row.fallback);
  if (argc != 1) {
    vm::RuntimeError("%s", row.extMessage);
    return;
  }
  const uint32_t stage = uint32_t(vm::GetArgInt32(args, 0));
  // The fallback set above stands for a stage out of range, negative ones included because of the
  // unsigned cast.
  if (stage < kSamplerStages) SetReal(result, SamplerAnswer(row, stage));
}

// ---------------------------------------------------------------------------------------------
// Depth and sprite culling.

void F_SetDepth(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    vm::RuntimeError("gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)");
    return;
  }
  // Depth is not a render state: it lives in the shared draw settings and goes into vertices as
  // they are made. It is therefore absent from the map of gpu_get_state, and vertices already
  // batched keep the depth they were given.
  Draw_Settings().depth = float(vm::GetArgReal(args, 0));
}

void F_GetDepth(RValue& result, void*, void*, int32_t argc, RValue*) {
  SetReal(result, 0);
  if (argc != 0) {
    vm::RuntimeError("gpu_get_depth() - shouldn't take any arguments");
    return;
  }
  // The stored value is a float, so a depth of 0.1 comes back as about 0.10000000149.
  SetReal(result, double(Draw_Settings().depth));
}

void F_SetSpriteCull(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    vm::RuntimeError("gpu_set_sprite_cull() - should be given a single parameter");
    return;
  }
  // The stored flag means "do not cull", the opposite of the script's argument, so it is negated
  // here and again in F_GetSpriteCull.
  Surface_SetNoSpriteCull(!vm::GetArgBool(args, 0));
}

void F_GetSpriteCull(RValue& result, void*, void*, int32_t argc, RValue*) {
  SetReal(result, 0);
  if (argc != 0) {
    vm::RuntimeError("gpu_get_sprite_cull() - shouldn't take any arguments");
    return;
  }
  SetReal(result, Surface_NoSpriteCull() ? 0 : 1);
}

// ---------------------------------------------------------------------------------------------
// Fog, blending and colour writes.

void F_SetFog(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  // Either four separate values or one array holding them. The count is tested first because
  // ValuesOf relies on it.
  if (argc != 4 && argc != 1) {
    vm::RuntimeError("gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
    return;
  }
  const RValue* v = ValuesOf(argc, args, 4, false, "gpu_set_fog() - invalid array (must be 4 values)");
  if (!v) return;
  // All four values are read before any state is written, so a value that raises an error leaves
  // the fog as it was. That also means colour and range must be readable even when fog is being
  // turned off.
  const int32_t enable = vm::GetArgInt32(v, 0);
  const uint32_t colour = uint32_t(vm::GetArgInt32(v, 1));
  const float start = vm::GetArgFloat(v, 2), end = vm::GetArgFloat(v, 3);
  RSM::SetRenderState(13, uint32_t(enable));
  if (enable == 0) return;  // turning fog off keeps its colour and range
  // The high byte is forced on whatever the script passed: colour 255 is stored as 0xFF0000FF, and
  // F_GetFog then answers 4278190335, not 255.
  RSM::SetRenderState(15, colour | 0xFF000000u);
  RSM::SetRenderState(17, FloatBits(start));
  RSM::SetRenderState(18, FloatBits(end));
}

// Returns the four values in the order gpu_set_fog takes them. The enable state is reduced to 0 or
// 1, and the two range states are decoded from float bits.
void F_GetFog(RValue& result, void*, void*, int32_t, RValue*) {
  const double values[4] = {RSM::GetRenderState(13) != 0 ? 1.0 : 0.0, double(RSM::GetRenderState(15)),
                            double(BitsFloat(RSM::GetRenderState(17))), double(BitsFloat(RSM::GetRenderState(18)))};
  ArrayResult(result, values, 4);
}

// The one place where the setters write blend factors. Colour and alpha factors are written
// together even when they are equal, because F_GetBlendMode compares the two pairs to decide
// whether a simple mode is in force.
void SetBlend(uint32_t src, uint32_t dest, uint32_t srcAlpha, uint32_t destAlpha, uint32_t separate) {
  RSM::SetRenderState(6, src);
  RSM::SetRenderState(7, dest);
  RSM::SetRenderState(34, srcAlpha);
  RSM::SetRenderState(35, destAlpha);
  RSM::SetRenderState(33, separate);
}

void F_SetBlendMode(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    vm::RuntimeError("gpu_set_blendmode() - should be passed a single parameter");
    return;
  }
  // source, destination, operation of modes 0..5; anything else is mode 0.
  static constexpr uint32_t kModes[6][3] = {{5, 6, 0}, {5, 2, 0}, {5, 4, 0}, {1, 4, 0}, {2, 2, 3}, {5, 2, 2}};
  const int32_t mode = vm::GetArgInt32(args, 0);
  // A mode outside 0 to 5, such as 9 or -1, selects row 0 and raises no error. Without the test
  // the index would run off the table.
  const uint32_t* m = kModes[mode >= 1 && mode <= 5 ? mode : 0];
  // For mode 2 this stores source 5 and destination 4 for both colour and alpha, with separate
  // alpha off.
  SetBlend(m[0], m[1], m[0], m[1], 0);
  // Both operations are written on every call, so a simple mode also replaces an equation set
  // earlier. The gpu_set_blendmode_ext forms do not do this and keep the equation in force.
  RSM::SetRenderState(36, m[2]);
  RSM::SetRenderState(37, m[2]);
}

// Works backwards from the blend factors to a mode number, as the mode itself is not stored. It
// answers -1 when the factors form none of the listed pairs.
void F_GetBlendMode(RValue& result, void*, void*, int32_t argc, RValue*) {
  SetReal(result, -1);
  if (argc != 0) {
    vm::RuntimeError("gpu_get_blendmode() - shouldn't take any arguments");
    return;
  }
  const uint32_t src = RSM::GetRenderState(6), dest = RSM::GetRenderState(7);
  // Different factors for alpha can't come from a simple mode, so the -1 set above stands.
  if (src != RSM::GetRenderState(34) || dest != RSM::GetRenderState(35)) return;
  // The operation is not consulted: mode 5 reads back as 1.
  static constexpr uint32_t kPairs[4][2] = {{5, 6}, {5, 2}, {5, 4}, {1, 4}};
  // The four pairs are distinct, so at most one matches. Source 5 with destination 4 gives 2.
  for (int mode = 0; mode < 4; ++mode)
    if (kPairs[mode][0] == src && kPairs[mode][1] == dest) SetReal(result, mode);
}

void F_SetBlendModeExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2 && argc != 1) {
    vm::RuntimeError("gpu_set_blendmode_ext() - should be passed two parameters");
    return;
  }
  // The one caller that accepts a longer array: only the first two items are used, while the
  // four-value setters insist on an exact length.
  const RValue* v = ValuesOf(argc, args, 2, true, "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
  if (!v) return;
  const uint32_t src = uint32_t(vm::GetArgInt32(v, 0)), dest = uint32_t(vm::GetArgInt32(v, 1));
  // The same pair serves for alpha, so a call whose factors equal a listed mode's, such as 5 and
  // 6, makes gpu_get_blendmode answer 0.
  SetBlend(src, dest, src, dest, 0);
}

void F_SetBlendModeExtSepAlpha(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 4 && argc != 1) {
    vm::RuntimeError("gpu_set_blendmode_ext_sepalpha() - should be passed four parameters");
    return;
  }
  const RValue* v = ValuesOf(argc, args, 4, false, "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
  if (!v) return;
  uint32_t f[4];
  // Collected first and written afterwards, so an unreadable third value can't leave half of the
  // new factors in place.
  for (int i = 0; i < 4; ++i) f[i] = uint32_t(vm::GetArgInt32(v, i));
  SetBlend(f[0], f[1], f[2], f[3], 1);
}

// Reports only the colour pair. When the alpha factors were set separately,
// gpu_get_blendmode_ext_sepalpha is the getter that shows all four.
void F_GetBlendModeExt(RValue& result, void*, void*, int32_t argc, RValue*) {
  SetReal(result, -1);
  if (argc != 0) {
    vm::RuntimeError("gpu_get_blendmode_ext() - shouldn't take any arguments");
    return;
  }
  const double values[2] = {double(RSM::GetRenderState(6)), double(RSM::GetRenderState(7))};
  ArrayResult(result, values, 2);
}

// Reads the alpha factors as stored, whether or not separate alpha is on, in the order the
// matching setter takes them.
void F_GetBlendModeExtSepAlpha(RValue& result, void*, void*, int32_t argc, RValue*) {
  SetReal(result, -1);
  if (argc != 0) {
    vm::RuntimeError("gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments");
    return;
  }
  const double values[4] = {double(RSM::GetRenderState(6)), double(RSM::GetRenderState(7)),
                            double(RSM::GetRenderState(34)), double(RSM::GetRenderState(35))};
  ArrayResult(result, values, 4);
}

// Script equations 1 add, 2 max, 3 reverse subtract, 4 min, 5 subtract <-> operation codes.
uint32_t EquationToOp(int32_t eq) {
  // Indexed by the script's equation, with slot 0 only as filler: equation 2 gives operation 4,
  // and 5 gives 2.
  static constexpr uint32_t kOps[6] = {0, 0, 4, 1, 3, 2};
  return eq >= 1 && eq <= 5 ? kOps[eq] : 0;
}
double OpToEquation(uint32_t op) {
  // The exact inverse of kOps for operations 0 to 4: 2 became 4 above and slot 4 here gives 2
  // again. The tables must be changed as a pair, or an equation would not read back as it was set.
  static constexpr double kEquations[5] = {1, 3, 5, 4, 2};
  // An operation past the table reads as 1, add, matching the way EquationToOp turns an unknown
  // equation into operation 0.
  return op <= 4 ? kEquations[op] : 1;
}

void F_SetBlendEquation(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    vm::RuntimeError("gpu_set_blendequation() - should be passed a single parameter");
    return;
  }
  const uint32_t op = EquationToOp(vm::GetArgInt32(args, 0));
  RSM::SetRenderState(36, op);
  RSM::SetRenderState(37, op);
  // State 33 is shared with SetBlend, so whichever setter of factors or equation ran last decides
  // whether alpha is separate. Calling this after gpu_set_blendmode_ext_sepalpha turns it off
  // while states 34 and 35 keep their factors.
  RSM::SetRenderState(33, 0);
}

void F_SetBlendEquationSepAlpha(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) {
    vm::RuntimeError("gpu_set_blendequation() - should be passed two parameters");
    return;
  }
  const uint32_t op = EquationToOp(vm::GetArgInt32(args, 0)), alphaOp = EquationToOp(vm::GetArgInt32(args, 1));
  RSM::SetRenderState(36, op);
  RSM::SetRenderState(37, alphaOp);
  // Turns separate alpha on for factors as well; the alpha factors in force are then those the
  // last SetBlend left in states 34 and 35.
  RSM::SetRenderState(33, 1);
}

// Answers with the colour operation alone; the alpha one is visible through the _sepalpha getter.
void F_GetBlendEquation(RValue& result, void*, void*, int32_t argc, RValue*) {
  SetReal(result, 0);
  if (argc != 0) {
    vm::RuntimeError("gpu_get_blendequation() - shouldn't take any arguments");
    return;
  }
  SetReal(result, OpToEquation(RSM::GetRenderState(36)));
}

void F_GetBlendEquationSepAlpha(RValue& result, void*, void*, int32_t argc, RValue*) {
  SetReal(result, -1);
  if (argc != 0) {
    vm::RuntimeError("gpu_get_blendequation_sepalpha() - shouldn't take any arguments");
    return;
  }
  const double values[2] = {OpToEquation(RSM::GetRenderState(36)), OpToEquation(RSM::GetRenderState(37))};
  ArrayResult(result, values, 2);
}

void F_SetColourWriteEnable(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 4 && argc != 1) {
    vm::RuntimeError("gpu_set_colourwriteenable() - should be passed four parameters");
    return;
  }
  const RValue* v = ValuesOf(argc, args, 4, false, "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
  if (!v) return;
  uint32_t mask = 0;
  // Argument i becomes bit i, and any non-zero number counts as on. The call (1, 1, 1, 0) gives
  // mask 7, which F_GetColourWriteEnable unpacks to 1, 1, 1, 0 again.
  for (int i = 0; i < 4; ++i)
    if (vm::GetArgInt32(v, i) != 0) mask |= 1u << i;
  // The mask is built completely before this single write, so a value error on the way leaves the
  // old mask in force.
  RSM::SetRenderState(24, mask);
}

void F_GetColourWriteEnable(RValue& result, void*, void*, int32_t argc, RValue*) {
  SetReal(result, 0);
  if (argc != 0) {
    vm::RuntimeError("gpu_get_colorwriteenable_r() - shouldn't take any arguments");
    return;
  }
  const uint32_t mask = RSM::GetRenderState(24);
  const double values[4] = {double(mask & 1), double((mask >> 1) & 1), double((mask >> 2) & 1), double((mask >> 3) & 1)};
  ArrayResult(result, values, 4);
}

// ---------------------------------------------------------------------------------------------
// The state stack and the state as a ds_map.

void F_PushState(RValue&, void*, void*, int32_t, RValue*) { RSM::PushState(); }
// Like the push above it, this leaves `result` as the caller prepared it and does not look at the
// arguments.
void F_PopState(RValue&, void*, void*, int32_t, RValue*) { RSM::PopState(false); }

void F_GetState(RValue& result, void*, void*, int32_t, RValue*) {
  // Sized to exactly what the two loops below write: 26 and then 80 pairs. Another key reaches
  // this size through kStateKeyCount or kSamplerKeyCount; a pair added by hand in this body would
  // not.
  DsMapInit pairs[kStatePairs];
  int n = 0;
  for (const StateKey& s : kStateKeys) pairs[n++] = {s.key, StateNumber(RSM::GetRenderState(s.index), s.isFloat), nullptr};
  // Grouped by prefix, then stage: "magfilter0" is pair 26, "magfilter7" pair 33 and "minfilter0"
  // pair 34.
  for (int p = 0; p < kSamplerKeyCount; ++p)
    for (int stage = 0; stage < kSamplerStages; ++stage)
      pairs[n++] = {SamplerKeyText(p, stage),
                    StateNumber(RSM::GetSamplerState(uint32_t(stage), kSamplerKeys[p].k), kSamplerKeys[p].isFloat), nullptr};
  // The script receives the id of a new map on every call, holding a snapshot that does not follow
  // later state changes.
  SetReal(result, CreateDsMap(n, pairs));
}

// The stage after a sampler prefix: no digits is stage 0; a number that does not fit is no stage.
bool StageOf(const char* digits, uint32_t* stage) {
  const char* end = digits + strlen(digits);
  int32_t value = 0;
  // from_chars takes no leading blanks or plus sign and stops at the first non-digit, so "3x" is
  // stage 3 and " 3" has no digits. A minus sign is accepted, and -1 then wraps to a stage far
  // past the last.
  const auto [ptr, ec] = std::from_chars(digits, end, value);
  (void)ptr;
  // Told apart from the no-digits case, which also fails to parse but must mean stage 0:
  // "magfilter" sets stage 0, while "magfilter99999999999" sets nothing.
  if (ec == std::errc::result_out_of_range) return false;
  *stage = ec == std::errc() ? uint32_t(value) : 0;
  return true;
}

// Applies one map entry. Render state keys are tried first by whole name, then sampler keys by
// prefix and stage; an entry matching neither is ignored, so a map may hold keys of its own.
void SetStatePair(const DsMapPair* pair) {
  // Keys that are not strings, or have no text, are skipped and do not make the whole map invalid.
  if (RValue_GetKind(&pair->key) != VALUE_STRING || !pair->key.str || !pair->key.str->text) return;
  const char* key = pair->key.str->text;
  for (const StateKey& s : kStateKeys) {
    if (strcmp(key, s.key) != 0) continue;
    // The map's value is passed as a one-item argument list, so it converts by the same rules as a
    // direct argument. Unlike the single setters, this path makes no range check on stencil
    // functions or operations.
    RSM::SetRenderState(s.index, s.isFloat ? FloatBits(vm::GetArgFloat(&pair->value, 0))
                                           : uint32_t(vm::GetArgInt32(&pair->value, 0)));
    return;
  }
  for (const SamplerKey& s : kSamplerKeys) {
    const size_t len = strlen(s.prefix);
    if (strncmp(key, s.prefix, len) != 0) continue;
    uint32_t stage;
    // Returning is enough: no other prefix can match this key.
    if (!StageOf(key + len, &stage)) return;
    const uint32_t value = s.isFloat ? FloatBits(vm::GetArgFloat(&pair->value, 0)) : uint32_t(vm::GetArgInt32(&pair->value, 0));
    RSM::SetSamplerState(stage, s.k, value);  // ignores stages past 7
    return;
  }
}

// An ordinary overload beside the template of the same name. Changes go in entry by entry, so if a
// value raises an error part-way, the entries already visited stay applied.
void F_SetState(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    vm::RuntimeError("gpu_set_state() - wrong number of arguments - should take ds_map");
    return;
  }
  const int32_t id = vm::GetArgInt32(args, 0);
  // Held until every way out: a value error may unwind from inside the walk.
  DSLockGuard lock;
  // The lookup relies on the guard above, and the map pointer is used only while that guard is
  // held.
  CDS_Map* map = DsMap_GetLocked(id);
  if (!map) {
    vm::RuntimeError("gpu_set_state() - ds_map index is invalid");
    return;
  }
  for (const DsMapEntry* e = map->FirstEntry(); e; e = map->NextEntry(e)) SetStatePair(e->pair);
}

// ---------------------------------------------------------------------------------------------
// Scissor and flushes.

void F_SetScissor(RValue&, void*, void*, int32_t argc, RValue* args) {
  // Comes first because pending draws were issued under the old rectangle; changing the scissor
  // before flushing would clip them with the new one. It runs even if the arguments turn out to be
  // unusable.
  Graphics_FlushBatch();
  // The struct form is recognised by the first argument alone; other kinds of object fall through
  // to the four-number form.
  if (argc >= 1 && RValue_GetKind(&args[0]) == VALUE_OBJECT && args[0].obj &&
      args[0].obj->objectKind == OBJECT_KIND_STRUCT) {
    const CScriptObject* s = args[0].obj;
    static const char* const kNames[4] = {"x", "y", "w", "h"};
    const RValue* cells[4];
    // The first pass only finds the members, and conversion waits for the second loop. A struct
    // lacking "h" therefore leaves the scissor unchanged, without an error.
    for (int i = 0; i < 4; ++i) {
      cells[i] = s->FindVarByName(kNames[i]);
      if (!cells[i] || RValue_GetKind(cells[i]) == VALUE_UNSET) return;  // all four or nothing
    }
    int32_t r[4];
    for (int i = 0; i < 4; ++i) r[i] = vm::GetArgInt32(cells[i], 0);
    Graphics_SetScissor(r[0], r[1], r[2], r[3]);
    return;
  }
  // Reads four arguments without testing argc, which is why the table registers this body through
  // vm::Padded with 4.
  const int32_t x = vm::GetArgInt32(args, 0), y = vm::GetArgInt32(args, 1);
  const int32_t w = vm::GetArgInt32(args, 2), h = vm::GetArgInt32(args, 3);
  Graphics_SetScissor(x, y, w, h);
}

void F_GetScissor(RValue& result, void*, void*, int32_t, RValue*) {
  int32_t r[4];
  Graphics_GetScissor(r);
  // The members get the same names F_SetScissor looks up, so a script can save this struct and
  // pass it back to restore the rectangle.
  vm::Struct_Init(&result);
  CScriptObject* s = result.obj;
  s->AddReal("x", r[0]);
  s->AddReal("y", r[1]);
  s->AddReal("w", r[2]);
  s->AddReal("h", r[3]);
}

void F_DrawFlush(RValue& result, void*, void*, int32_t, RValue*) {
  SetReal(result, 0);
  Graphics_DrawFlush();
}

void F_DrawTextureFlush(RValue& result, void*, void*, int32_t, RValue*) {
  SetReal(result, 0);
  Graphics_DrawTextureFlush();
  // The event is logged after the flush has been carried out, and only while debugging has not
  // been disabled.
  if (Game_State().debugDisabled == 0) Debugger_LogEvent(4, "Flushed all textures");
}

// ---------------------------------------------------------------------------------------------
// Bodies by name, and the block's order.

struct Body {
  // The name a script uses. GpuBody searches by it, so a name must be unique across all the body
  // tables; an earlier table would hide a repeat.
  const char* name;
  vm::BuiltinFn fn;
};

// Expands to one entry for each row, pairing row I's name with the instance compiled for I. Adding
// a row to kStateSetters is thus enough to give it a body, though scripts see it only once kBlock
// lists it too.
template <size_t... I>
constexpr auto StateSetterBodies(std::index_sequence<I...>) {
  return std::array<Body, sizeof...(I)>{Body{kStateSetters[I].name, F_SetState<int(I)>}...};
}
template <size_t... I>
constexpr auto StateGetterBodies(std::index_sequence<I...>) {
  return std::array<Body, sizeof...(I)>{Body{kStateGetters[I].name, F_GetState<int(I)>}...};
}
// Four runs one after another: plain setters, _ext setters, plain getters, _ext getters. With 8
// rows in each table that makes 32 entries.
template <size_t... I>
constexpr auto SamplerBodies(std::index_sequence<I...>) {
  return std::array<Body, 4 * sizeof...(I)>{Body{kSamplerSetters[I].plain, F_SetSampler<int(I)>}...,
                                            Body{kSamplerSetters[I].ext, F_SetSamplerExt<int(I)>}...,
                                            Body{kSamplerGetters[I].plain, F_GetSampler<int(I)>}...,
                                            Body{kSamplerGetters[I].ext, F_GetSamplerExt<int(I)>}...};
}
constexpr auto kStateSetterBodies = StateSetterBodies(std::make_index_sequence<std::size(kStateSetters)>());
constexpr auto kStateGetterBodies = StateGetterBodies(std::make_index_sequence<std::size(kStateGetters)>());
constexpr auto kSamplerBodies = SamplerBodies(std::make_index_sequence<std::size(kSamplerSetters)>());
// SamplerBodies takes its index range from the setter table alone, so an extra getter row would
// otherwise be left out without any sign.
static_assert(std::size(kSamplerSetters) == std::size(kSamplerGetters));

// Bodies that need no row. F_SetState and F_GetState here name the ds_map functions: the table's
// function pointer type can't supply the row number of the templates, so the ordinary overloads
// are chosen.
constexpr Body kOtherBodies[] = {
    {"draw_texture_flush", F_DrawTextureFlush},
    {"draw_flush", F_DrawFlush},
    {"gpu_set_sprite_cull", F_SetSpriteCull},
    {"gpu_get_sprite_cull", F_GetSpriteCull},
    {"gpu_set_depth", F_SetDepth},
    {"gpu_get_depth", F_GetDepth},
    {"gpu_set_fog", F_SetFog},
    {"gpu_get_fog", F_GetFog},
    {"gpu_set_blendmode", F_SetBlendMode},
    {"gpu_get_blendmode", F_GetBlendMode},
    {"gpu_set_blendmode_ext", F_SetBlendModeExt},
    {"gpu_get_blendmode_ext", F_GetBlendModeExt},
    {"gpu_set_blendmode_ext_sepalpha", F_SetBlendModeExtSepAlpha},
    {"gpu_get_blendmode_ext_sepalpha", F_GetBlendModeExtSepAlpha},
    {"gpu_set_blendequation", F_SetBlendEquation},
    {"gpu_get_blendequation", F_GetBlendEquation},
    {"gpu_set_blendequation_sepalpha", F_SetBlendEquationSepAlpha},
    {"gpu_get_blendequation_sepalpha", F_GetBlendEquationSepAlpha},
    {"gpu_set_colorwriteenable", F_SetColourWriteEnable},
    {"gpu_get_colorwriteenable", F_GetColourWriteEnable},
    {"gpu_push_state", F_PushState},
    {"gpu_pop_state", F_PopState},
    {"gpu_get_state", F_GetState},
    {"gpu_set_state", F_SetState},
    {"gpu_set_scissor", vm::Padded<F_SetScissor, 4>},
    {"gpu_get_scissor", F_GetScissor},
};

// Spellings that share another name's function.
struct Alias {
  const char* name;
  // Must be a name found in a body table, not another alias of an earlier row, since GpuBody goes
  // through the aliases only once.
  const char* sameAs;
};
constexpr Alias kAliases[] = {
    {"gpu_set_tex_filter", "gpu_set_texfilter"},         {"gpu_set_tex_filter_ext", "gpu_set_texfilter_ext"},
    {"gpu_set_tex_repeat", "gpu_set_texrepeat"},         {"gpu_set_tex_repeat_ext", "gpu_set_texrepeat_ext"},
    {"gpu_get_tex_filter", "gpu_get_texfilter"},         {"gpu_get_tex_filter_ext", "gpu_get_texfilter_ext"},
    {"gpu_get_tex_repeat", "gpu_get_texrepeat"},         {"gpu_get_tex_repeat_ext", "gpu_get_texrepeat_ext"},
    {"gpu_set_colourwriteenable", "gpu_set_colorwriteenable"},
    {"gpu_get_colourwriteenable", "gpu_get_colorwriteenable"},
};

// Answers null when the name is absent, which GpuBody uses to move on to the next table. The
// second overload does the same for the tables built as std::array.
template <size_t N>
vm::BuiltinFn Find(const Body (&bodies)[N], const char* name) {
  for (const Body& b : bodies)
    if (strcmp(b.name, name) == 0) return b.fn;
  return nullptr;
}
template <size_t N>
vm::BuiltinFn Find(const std::array<Body, N>& bodies, const char* name) {
  for (const Body& b : bodies)
    if (strcmp(b.name, name) == 0) return b.fn;
  return nullptr;
}

// Null is an ordinary answer here: kBlock also holds matrix and light names, and
// MatrixFunctions_Register takes null as the cue to ask elsewhere.
vm::BuiltinFn GpuBody(const char* name) {
  // The name is swapped before any table is searched: "gpu_set_tex_filter" becomes
  // "gpu_set_texfilter" and ends at the same function, so both spellings also raise the same
  // messages.
  for (const Alias& a : kAliases)
    if (strcmp(a.name, name) == 0) name = a.sameAs;
  if (vm::BuiltinFn fn = Find(kStateSetterBodies, name)) return fn;
  if (vm::BuiltinFn fn = Find(kStateGetterBodies, name)) return fn;
  if (vm::BuiltinFn fn = Find(kSamplerBodies, name)) return fn;
  return Find(kOtherBodies, name);
}

struct BlockEntry {
  const char* name;
  // The count given to vm::FunctionAdd. -1 goes with the names whose bodies accept more than one
  // form, such as four values or one array, and those bodies test the arguments themselves.
  int32_t argc;
};
// Registered counts stay as the block has always had them, even where a body accepts others.
constexpr BlockEntry kBlock[] = {
    {"matrix_get", 1}, {"matrix_set", 2}, {"matrix_build_identity", 0}, {"matrix_build", 9},
    {"matrix_build_lookat", 9}, {"matrix_build_projection_ortho", 4}, {"matrix_build_projection_perspective", 4},
    {"matrix_build_projection_perspective_fov", 4}, {"matrix_multiply", 2}, {"matrix_transform_vertex", 4},
    {"matrix_inverse", 1}, {"draw_texture_flush", 0}, {"draw_flush", 0}, {"matrix_stack_push", 0},
    {"matrix_stack_pop", 0}, {"matrix_stack_set", 1}, {"matrix_stack_clear", 0}, {"matrix_stack_top", 0},
    {"matrix_stack_is_empty", 0}, {"gpu_set_sprite_cull", 1}, {"gpu_set_stencil_enable", 1},
    {"gpu_set_stencil_func", 1}, {"gpu_set_stencil_ref", 1}, {"gpu_set_stencil_read_mask", 1},
    {"gpu_set_stencil_write_mask", 1}, {"gpu_set_stencil_fail", 1}, {"gpu_set_stencil_depth_fail", 1},
    {"gpu_set_stencil_pass", 1}, {"gpu_set_blendenable", 1}, {"gpu_set_depth", 1}, {"gpu_set_ztestenable", 1},
    {"gpu_set_zfunc", 1}, {"gpu_set_zwriteenable", 1}, {"gpu_set_fog", -1}, {"gpu_set_cullmode", 1},
    {"gpu_set_blendmode", 1}, {"gpu_set_blendmode_ext", -1}, {"gpu_set_blendmode_ext_sepalpha", -1},
    {"gpu_set_blendequation", 1}, {"gpu_set_blendequation_sepalpha", 1}, {"gpu_set_colorwriteenable", -1},
    {"gpu_set_colourwriteenable", -1}, {"gpu_set_alphatestenable", 1}, {"gpu_set_alphatestref", 1},
    {"gpu_set_texfilter", 1}, {"gpu_set_texfilter_ext", 2}, {"gpu_set_texrepeat", 1}, {"gpu_set_texrepeat_ext", 2},
    {"gpu_set_tex_filter", 1}, {"gpu_set_tex_filter_ext", 2}, {"gpu_set_tex_repeat", 1},
    {"gpu_set_tex_repeat_ext", 2}, {"gpu_set_tex_mip_filter", 1}, {"gpu_set_tex_mip_filter_ext", 2},
    {"gpu_set_tex_mip_bias", 1}, {"gpu_set_tex_mip_bias_ext", 2}, {"gpu_set_tex_min_mip", 1},
    {"gpu_set_tex_min_mip_ext", 2}, {"gpu_set_tex_max_mip", 1}, {"gpu_set_tex_max_mip_ext", 2},
    {"gpu_set_tex_max_aniso", 1}, {"gpu_set_tex_max_aniso_ext", 2}, {"gpu_set_tex_mip_enable", 1},
    {"gpu_set_tex_mip_enable_ext", 2}, {"gpu_get_sprite_cull", 0}, {"gpu_get_stencil_enable", 0},
    {"gpu_get_stencil_func", 0}, {"gpu_get_stencil_ref", 0}, {"gpu_get_stencil_read_mask", 0},
    {"gpu_get_stencil_write_mask", 0}, {"gpu_get_stencil_fail", 0}, {"gpu_get_stencil_depth_fail", 0},
    {"gpu_get_stencil_pass", 0}, {"gpu_get_blendenable", 0}, {"gpu_get_depth", 0}, {"gpu_get_ztestenable", 0},
    {"gpu_get_zfunc", 0}, {"gpu_get_zwriteenable", 0}, {"gpu_get_fog", 0}, {"gpu_get_cullmode", 0},
    {"gpu_get_blendmode", 0}, {"gpu_get_blendmode_ext", 0}, {"gpu_get_blendmode_ext_sepalpha", 0},
    {"gpu_get_blendmode_src", 0}, {"gpu_get_blendmode_dest", 0}, {"gpu_get_blendmode_srcalpha", 0},
    {"gpu_get_blendmode_destalpha", 0}, {"gpu_get_blendequation", 0}, {"gpu_get_blendequation_sepalpha", 0},
    {"gpu_get_colorwriteenable", 0}, {"gpu_get_colourwriteenable", 0}, {"gpu_get_alphatestenable", 0},
    {"gpu_get_alphatestref", 0}, {"gpu_get_texfilter", 0}, {"gpu_get_texfilter_ext", 1}, {"gpu_get_texrepeat", 0},
    {"gpu_get_texrepeat_ext", 1}, {"gpu_get_tex_filter", 0}, {"gpu_get_tex_filter_ext", 1},
    {"gpu_get_tex_repeat", 0}, {"gpu_get_tex_repeat_ext", 1}, {"gpu_get_tex_mip_filter", 0},
    {"gpu_get_tex_mip_filter_ext", 1}, {"gpu_get_tex_mip_bias", 0}, {"gpu_get_tex_mip_bias_ext", 1},
    {"gpu_get_tex_min_mip", 0}, {"gpu_get_tex_min_mip_ext", 1}, {"gpu_get_tex_max_mip", 0},
    {"gpu_get_tex_max_mip_ext", 1}, {"gpu_get_tex_max_aniso", 1}, {"gpu_get_tex_max_aniso_ext", 2},
    {"gpu_get_tex_mip_enable", 0}, {"gpu_get_tex_mip_enable_ext", 1}, {"gpu_push_state", 0}, {"gpu_pop_state", 0},
    {"gpu_get_state", 0}, {"gpu_set_state", 1}, {"gpu_set_scissor", -1}, {"gpu_get_scissor", 0},
    {"draw_light_define_ambient", 1}, {"draw_light_define_direction", 5}, {"draw_light_define_point", 6},
    {"draw_light_enable", 2}, {"draw_set_lighting", 1}, {"draw_light_get_ambient", 0}, {"draw_light_get", 1},
    {"draw_get_lighting", 0},
};
// Catches an entry added or lost, but not two entries swapped, so the order has to be watched by
// hand.
static_assert(std::size(kBlock) == 127);

}  // namespace

// Walks kBlock from top to bottom, so the table's order is the order of registration. Each name is
// resolved here once, and the string searches cost nothing when scripts later call the functions.
void MatrixFunctions_Register() {
  for (const BlockEntry& e : kBlock) {
    vm::BuiltinFn fn = GpuBody(e.name);
    // The gpu tables are asked first, then the matrix built-ins, then the lights; the first to
    // know the name supplies the function.
    if (!fn) fn = Matrix_Builtin(e.name);
    if (!fn) fn = Light_Builtin(e.name);
    vm::FunctionAdd(e.name, fn, e.argc);
  }
}
