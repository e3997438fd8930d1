// The shader_* and texture-stage built-ins over the engine shaders and the uniform setters.
#include <cmath>
#include <cstring>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/saturate.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/shader.h"
#include "gfx/device/textures.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "gfx/texture_table.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/services.h"

namespace {

using vm::SetRef;
using vm::SetBool;

constexpr int32_t kRefShader = 0x1000008;
constexpr int32_t kRefBuffer = 0x8000001;

const char* CurrentName() {
  const vm::BuiltinFunction* e = vm::Builtin_Current();
  return e && e->name ? e->name : "Unknown Function";
}

// The report of a failed shader reads as a failed compilation of its stage.
void RaiseShaderError(const char* name, bool pixel, const char* text) {
  vm::ShaderCompileState& sh = vm::Shader_CompileState();
  sh.name = name;
  sh.fragment = pixel;
  // Puts the event type back when the function is left, also if the error call leaves by an
  // exception. It must be built before the type is changed below, since it captures the old value.
  struct Restore {
    int32_t type = vm::Event_State().type;
    ~Restore() { vm::Event_State().type = type; }
  } restore;
  vm::Event_State().type = vm::kEventShaderCompile;
  vm::RuntimeError("%s", text);
}

// Makes a requested shader current before uniforms are written, so that they land in the right
// one. The batch goes first because its queued vertices belong to the state before the change.
void ApplyPending() {
  Graphics_FlushBatch();
  if (Shader_Changed()) Shader_SetCurrent();
}

// The shader argument checked against the table; false after the report.
bool ShaderArg(const RValue* args, int n, int32_t* index) {
  *index = vm::GetArgRef(args, n, kRefShader, false);
  if (*index >= 0 && *index < Shader_Count()) return true;
  vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), n + 1, "shader",
                   *index, Shader_Count());
  return false;
}

void SetShader(RValue&, void*, void*, int32_t, RValue* args) {
  // Does not use ShaderArg, because -1 is a valid choice here and means no shader. Any other bad
  // handle is reported and leaves the requested shader as it was, though the batch has been
  // flushed by then.
  const int32_t index = vm::GetArgRef(args, 0, kRefShader, false);
  Graphics_FlushBatch();
  if (index == -1) {
    Shader_Request(nullptr);
  } else if (index >= 0 && index < Shader_Count()) {
    Shader_Request(Shader_Get(index));
  } else {
    vm::RuntimeError("Illegal shader handle");
    return;
  }
  if (Shader_Changed()) Shader_SetCurrent();
}

void GetName(RValue& result, void*, void*, int32_t, RValue* args) {
  int32_t index;
  if (!ShaderArg(args, 0, &index)) return;
  // An empty table slot leaves the result untouched.
  if (const CShader* s = Shader_Get(index)) {
    RValue_Free(&result);
    InitValueString(&result, s->name.c_str());
  }
}

void Reset(RValue&, void*, void*, int32_t, RValue*) {
  Graphics_FlushBatch();
  Shader_Request(nullptr);
  if (Shader_Changed()) Shader_SetCurrent();
}

void Current(RValue& result, void*, void*, int32_t, RValue*) {
  // Reads the requested shader rather than the one on the device. The table lookup confirms that
  // the slot still holds this very shader; otherwise the answer is -1, as it is when none is set.
  const CShader* s = Shader_Pending();
  if (s && Shader_Get(s->index) == s) SetRef(result, kRefShader, s->index);
  else RValue_SetReal(&result, -1);
}

void GetUniform(RValue& result, void*, void*, int32_t, RValue* args) {
  // Set before the argument check, so a bad shader reference also answers -1.
  RValue_SetReal(&result, -1);
  int32_t index;
  if (!ShaderArg(args, 0, &index)) return;
  RValue_SetReal(&result, Shader_GetUniformHandle(Shader_Get(index), vm::GetArgString(args, 1)));
}

void GetSamplerIndex(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetReal(&result, -1);
  int32_t index;
  if (!ShaderArg(args, 0, &index)) return;
  RValue_SetReal(&result, Shader_GetSamplerIndex(Shader_Get(index), vm::GetArgString(args, 1)));
}

void SetUniformValues(int32_t argc, RValue* args, bool floats) {
  ApplyPending();
  double values[4] = {};
  // The first argument is the handle, so three arguments carry two values. Values past the fourth
  // are ignored, and a call with the handle alone returns below without setting anything.
  const int count = std::min(argc - 1, 4);
  for (int i = 0; i < count; ++i) values[i] = vm::GetArgReal(args, i + 1);
  const int32_t handle = vm::GetArgInt32(args, 0);
  if (count < 1) return;
  if (floats) Shader_SetUniformF(handle, count, values);
  else Shader_SetUniformI(handle, count, values);
}
void SetUniformI(RValue&, void*, void*, int32_t argc, RValue* args) { SetUniformValues(argc, args, false); }
void SetUniformF(RValue&, void*, void*, int32_t argc, RValue* args) { SetUniformValues(argc, args, true); }

const RefArray* ArrayArg(const RValue* args, int n) {
  // A value of array kind with no array behind it is refused too. The error is raised here, so
  // callers just return on null.
  if (RValue_GetKind(&args[n]) != VALUE_ARRAY || !args[n].arr) {
    vm::RuntimeError("Illegal argument type");
    return nullptr;
  }
  return args[n].arr;
}

void SetUniformIArray(RValue&, void*, void*, int32_t, RValue* args) {
  const RefArray* a = ArrayArg(args, 1);
  if (!a) return;
  // From here on the batch is flushed and the shader current, even if the length check below
  // refuses the array.
  ApplyPending();
  if (a->length <= 0) {
    vm::RuntimeError("Illegal array count");
    return;
  }
  std::vector<int32_t> values(size_t(a->length) + 4, 0);  // on the heap: arrays may be huge
  // The items are read as if they were an argument list, so elements get the same conversion as
  // plain arguments.
  for (int32_t i = 0; i < a->length; ++i) values[size_t(i)] = vm::GetArgInt32(a->items, i);
  Shader_SetUniformIArray(vm::GetArgInt32(args, 0), a->length, values.data());
}

void SetUniformFArray(RValue&, void*, void*, int32_t, RValue* args) {
  const RefArray* a = ArrayArg(args, 1);
  if (!a) return;
  ApplyPending();
  if (a->length <= 0) {
    vm::RuntimeError("Illegal array count");
    return;
  }
  // Four spare zeros follow the data, but the count passed on is the array's own: 3 elements
  // allocate 7 and pass 3.
  std::vector<float> values(size_t(a->length) + 4, 0.0f);
  for (int32_t i = 0; i < a->length; ++i) values[size_t(i)] = vm::GetArgFloat(a->items, i);
  Shader_SetUniformFArray(vm::GetArgInt32(args, 0), a->length, values.data());
}

// Copies count 32-bit floats from a buffer, starting at a byte offset. The checks all come before
// ApplyPending, so a refused call leaves the batch and the shader alone.
void SetUniformFBuffer(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t handle = vm::GetArgInt32(args, 0);
  const int32_t id = vm::GetArgRef(args, 1, kRefBuffer, false);
  IBuffer* buffer = Buffer_Get(id);
  if (!buffer) {
    vm::RuntimeError("Illegal Buffer Index %d", id);
    return;
  }
  const int32_t offset = vm::GetArgInt32(args, 2);
  if (offset < 0) {
    vm::RuntimeError("Illegal Buffer Offset %d", offset);
    return;
  }
  const int32_t count = vm::GetArgInt32(args, 3);
  // Done in 64 bits because four times a large count overflows 32. With a capacity of 64 and an
  // offset of 48, a count of 4 ends exactly at 64 and passes, while 5 would need 68 and is
  // refused.
  if (count < 1 || int64_t(offset) + 4 * int64_t(count) > int64_t(buffer->capacity)) {
    vm::RuntimeError("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
    return;
  }
  ApplyPending();
  std::vector<float> values(size_t(count) + 4, 0.0f);
  // The offset need not be a multiple of 4, so the bytes are copied rather than read through a
  // float pointer.
  memcpy(values.data(), buffer->data + offset, size_t(count) * 4);
  Shader_SetUniformFArray(handle, count, values.data());
}

// Checks the handle against the uniforms of the shader now on the device, so ApplyPending has to
// run first. With no shader or a handle out of range the callers set nothing and report nothing.
bool MatrixTarget(int32_t handle, GRShader** s) {
  *s = Shader_CurrentDevice();
  return handle >= 0 && *s && handle < int32_t((*s)->uniforms.size());
}

void SetUniformMatrix(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t handle = vm::GetArgInt32(args, 0);
  ApplyPending();
  GRShader* s;
  // Sends the current world matrix: 16 floats, 64 bytes.
  if (MatrixTarget(handle, &s)) Shader_SetUniform(s, handle, Graphics_GetMatrices()[kMatrixWorld].m, 64);
}

void SetUniformMatrixArray(RValue&, void*, void*, int32_t, RValue* args) {
  const RefArray* a = ArrayArg(args, 1);
  if (!a) return;
  const int32_t handle = vm::GetArgInt32(args, 0);
  ApplyPending();
  // Only whole matrices are sent: 35 elements are cut to 32, and fewer than 16 leave 0, which is
  // refused.
  const int32_t n = a->length - a->length % 16;
  if (n <= 0) {
    vm::RuntimeError("Illegal array count");
    return;
  }
  std::vector<float> values(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) values[size_t(i)] = vm::GetArgFloat(a->items, i);
  GRShader* s;
  // The size is in bytes and the parameter is an int, so the product is formed in 64 bits and
  // capped.
  if (MatrixTarget(handle, &s)) Shader_SetUniform(s, handle, values.data(), int(std::min<int64_t>(int64_t(n) * 4, INT32_MAX)));
}

void IsCompiled(RValue& result, void*, void*, int32_t, RValue* args) {
  SetBool(result, false);
  int32_t index;
  if (!ShaderArg(args, 0, &index)) return;
  const CShader* s = Shader_Get(index);
  // Reads false for an empty table slot as well as for a shader marked failed.
  SetBool(result, s && !s->failed);
}

void AreSupported(RValue& result, void*, void*, int32_t, RValue*) { SetBool(result, true); }

// A texture value: a texture id, an issued page-entry handle or -1. *known false: an unknown
// value, which binds nothing.
GRTexture* ResolveTexture(int64_t value, bool* known) {
  *known = true;
  if (value == -1) return nullptr;
  // Ids are tried before handles, so a number inside the table's range is never looked up as a
  // page entry. An id that fails to load still counts as known and gives null, which makes
  // texture_set_stage clear the stage.
  if (value >= 0 && value < Texture_Count()) {
    if (Texture_EnsureLoaded(int32_t(value), false, true, false, true)) {
      const TextureEntry* e = Texture_Get(int32_t(value));
      return e ? e->device : nullptr;
    }
    return nullptr;
  }
  const TexturePageEntry* entry = TexturePageEntry_FromHandle(value);
  // A page entry whose texture cannot be loaded falls through to unknown instead, so the stage
  // keeps its texture.
  if (entry && Texture_EnsureLoaded(entry->texture, false, true, false, true)) {
    const TextureEntry* e = Texture_Get(entry->texture);
    if (e) return e->device;
  }
  *known = false;
  return nullptr;
}

bool TextureValue(const RValue* args, int n, int64_t* out) {
  const RValue* v = &args[n];
  switch (RValue_GetKind(v)) {
    case VALUE_REF:
      vm::RuntimeError("texture_set_stage argument %d incorrect type (ref) expecting a Number or Pointer", n + 1);
      return false;
    // NaN and infinities become -1, meaning no texture, and finite values outside the 64-bit range
    // are clamped to it.
    case VALUE_REAL: *out = std::isfinite(v->val) ? SaturateCast<int64_t>(v->val) : -1; return true;
    case VALUE_PTR: case VALUE_INT64: *out = v->v64; return true;
    case VALUE_INT32: *out = v->v32; return true;
    // Unlike a ref, another wrong type still answers true with -1, so if the error call returns,
    // the stage is cleared.
    default:
      vm::RuntimeError("%s argument %d incorrect type (%s) expecting a Number or Pointer", CurrentName(), n + 1,
                       vm::KindName(v));
      *out = -1;
      return true;
  }
}

void TextureSetStage(RValue&, void*, void*, int32_t, RValue* args) {
  int64_t value;
  if (!TextureValue(args, 1, &value)) return;
  // Queued vertices are drawn with the old binding before the texture is resolved and bound.
  Graphics_FlushBatch();
  bool known;
  GRTexture* texture = ResolveTexture(value, &known);
  if (!known) return;
  const int32_t stage = vm::GetArgInt32(args, 0);
  // Keeps the manager's record in step with the device, so that PushState saves this texture;
  // stages outside 0 to 7 have no slot there.
  if (stage >= 0 && stage < 8) RenderStateManager::SetTexture(uint32_t(stage), texture);
  Graphics_SetTexture(stage, texture, false);
}

void TexelSize(RValue& result, RValue* args, bool width) {
  // The answer for -1, for an unknown value and for a texture that fails to load.
  RValue_SetReal(&result, 1);
  const int64_t value = vm::GetArgPtrOrNumber(args, 0);
  if (value == -1) return;
  int32_t id = -1;
  if (value >= 0 && value < Texture_Count()) id = int32_t(value);
  else if (const TexturePageEntry* entry = TexturePageEntry_FromHandle(value)) id = entry->texture;
  // The entry's texel sizes are read only after the texture has been loaded, so asking for a size
  // can trigger a load.
  if (id < 0 || !Texture_EnsureLoaded(id, false, true, false, true)) return;
  if (const TextureEntry* e = Texture_Get(id)) RValue_SetReal(&result, width ? e->texelWidth : e->texelHeight);
}
void TexelWidth(RValue& result, void*, void*, int32_t, RValue* args) { TexelSize(result, args, true); }
void TexelHeight(RValue& result, void*, void*, int32_t, RValue* args) { TexelSize(result, args, false); }

struct Entry {
  const char* name;
  vm::BuiltinFn fn;
  int32_t argc;
};
// Script names with their functions and argument counts. The two entries with -1 take a varying
// number of values and work from the argc they are passed.
const Entry kShaderBuiltins[] = {
    {"shader_set", SetShader, 1},
    {"shader_get_name", GetName, 1},
    {"shader_reset", Reset, 1},
    {"shader_current", Current, 0},
    {"shader_get_uniform", GetUniform, 2},
    {"shader_get_sampler_index", GetSamplerIndex, 2},
    {"shader_set_uniform_i", SetUniformI, -1},
    {"shader_set_uniform_i_array", SetUniformIArray, 2},
    {"shader_set_uniform_f", SetUniformF, -1},
    {"shader_set_uniform_f_array", SetUniformFArray, 2},
    {"shader_set_uniform_f_buffer", SetUniformFBuffer, 4},
    {"shader_set_uniform_matrix", SetUniformMatrix, 1},
    {"shader_set_uniform_matrix_array", SetUniformMatrixArray, 2},
    {"shader_is_compiled", IsCompiled, 1},
    {"shaders_are_supported", AreSupported, 0},
    {"texture_set_stage", TextureSetStage, 2},
    {"texture_get_texel_width", TexelWidth, 1},
    {"texture_get_texel_height", TexelHeight, 1},
};
// Adding or removing a built-in means changing this number as well.
static_assert(sizeof(kShaderBuiltins) / sizeof(kShaderBuiltins[0]) == 18);

}  // namespace

void ShaderFunctions_Register() {
  // Routes shader failures to RaiseShaderError, which reports them under the shader compile event
  // type.
  Shader_SetErrorHandler(RaiseShaderError);
  for (const Entry& e : kShaderBuiltins) vm::FunctionAdd(e.name, e.fn, e.argc);
}

// Engine-side way to select a shader by table index. It raises no error of its own: whatever
// Shader_Get answers is requested, and the switch is made before returning.
void Shader_SetByIndex(int32_t index) {
  Graphics_FlushBatch();
  Shader_Request(Shader_Get(index));
  if (Shader_Changed()) Shader_SetCurrent();
}

// The same steps as the shader_reset built-in, for engine code; the change takes effect at once,
// not at the next draw.
void Shader_Reset() {
  Graphics_FlushBatch();
  Shader_Request(nullptr);
  if (Shader_Changed()) Shader_SetCurrent();
}
