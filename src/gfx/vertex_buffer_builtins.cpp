// The vertex_* built-ins: checked writers (the default) and their unchecked twins, submit, freeze
// and the fills from binary buffers and other vertex buffers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "gfx/device/batch.h"
#include "gfx/device/vertex_buffer.h"
#include "gfx/device/vertex_format.h"
#include "gfx/graphics.h"
#include "gfx/texture_table.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

using vm::SetRef;

// Ref kinds given to vm::GetArgRef when an argument names a binary buffer, a vertex buffer or a
// vertex format. The vertex buffer kind also tags the refs that the create functions answer with
// SetRef.
constexpr int32_t kRefBuffer = 0x8000001;
constexpr int32_t kRefVertexBuffer = 0x8000002;
constexpr int32_t kRefVertexFormat = 0x8000003;

// Turns argument n into a vertex buffer, null when the lookup finds none, so callers test the
// result before using it. The index is handed out as well because VertexBuffer_Delete and
// VertexBuffer_Submit take an index, not the pointer.
VertexBuffer* BufferArg(const RValue* args, int n, int32_t* index = nullptr) {
  const int32_t i = vm::GetArgRef(args, n, kRefVertexBuffer, true);
  if (index) *index = i;
  return VertexBuffer_Get(i);
}

VertexFormat* FormatArg(const RValue* args, int n) {
  return VertexFormat_Find(uint32_t(vm::GetArgRef(args, n, kRefVertexFormat, true)));
}

// Describes a binary buffer to the fill functions without copying it: data still points into the
// buffer, so the result must not outlive the call it is made for. size is the whole allocation and
// usedSize the part written so far. The two can differ, so both are passed on.
VertexSourceBytes SourceOf(const IBuffer* b) {
  VertexSourceBytes s;
  s.data = b->data;
  s.size = b->capacity;
  s.usedSize = b->usedSize;
  s.wrap = b->kind == eBuffer_Wrap;
  return s;
}

// --- buffers and building ----------------------------------------------------------------------------

void CreateBuffer(RValue& result, void*, void*, int32_t argc, RValue*) {
  // The result starts as a ref to index -1, so the error return below still answers a vertex
  // buffer ref, one that names nothing.
  SetRef(result, kRefVertexBuffer, -1);
  if (argc > 0) {
    vm::RuntimeError("vertex_create_buffer: Illegal argument count");
    return;
  }
  SetRef(result, kRefVertexBuffer, VertexBuffer_Create(32768));
}

void CreateBufferExt(RValue& result, void*, void*, int32_t, RValue* args) {
  // Requests below 256 bytes are raised to 256: a script asking for 10 gets 256, one asking for
  // 4096 gets 4096.
  const uint32_t size = std::max(vm::GetArgUInt32(args, 0), 256u);
  SetRef(result, kRefVertexBuffer, VertexBuffer_Create(size));
}

// The result is -1 on success as well as on failure, so a script cannot tell the two apart by it.
void DeleteBuffer(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue_SetReal(&result, -1);
  if (argc != 1) {
    vm::RuntimeError("vertex_delete_buffer: Illegal argument count");
    return;
  }
  int32_t index;
  if (!BufferArg(args, 0, &index)) {
    vm::RuntimeError("vertex_delete_buffer: Invalid vertex buffer specified");
    return;
  }
  // The batch goes out first, so drawing queued up to now is issued while the buffer still exists.
  Graphics_FlushBatch();
  VertexBuffer_Delete(index);
}

// Opens the builder on an unfrozen buffer. Both arguments are resolved before VertexBuffer_Begin
// runs, so a bad format leaves the buffer as it was.
void Begin(RValue&, void*, void*, int32_t, RValue* args) {
  VertexBuffer* b = BufferArg(args, 0);
  if (!b || b->frozen) {
    vm::RuntimeError("Illegal vertex buffer specified");
    return;
  }
  VertexFormat* f = FormatArg(args, 1);
  if (!f) {
    vm::RuntimeError("Illegal vertex format specified");
    return;
  }
  VertexBuffer_Begin(b, f);
}

void End(RValue&, void*, void*, int32_t, RValue* args) {
  VertexBuffer* b = BufferArg(args, 0);
  if (!b || b->frozen) {
    vm::RuntimeError("Illegal vertex buffer specified.");
    return;
  }
  // A non-zero mask means some elements of the current vertex are written and others are not.
  // Closing here would leave a partial vertex at the end of the data. The mask is 0 between
  // vertices, which is also what Checked relies on to spot the start of one.
  if (b->writtenMask != 0) {
    vm::RuntimeError("Must finish writing vertex before end.");
    return;
  }
  VertexBuffer_End(b);
}

// --- element writers ---------------------------------------------------------------------------------

struct Element {
  // Sixteen bytes hold the largest element written here, the four floats of vertex_float4. Only
  // the first size bytes count.
  uint8_t bytes[16];
  uint32_t size;
};

// Reads count floats starting at argument 1, since argument 0 is the vertex buffer. count must not
// exceed 4 or the copy runs past bytes.
Element Floats(const RValue* args, int count) {
  Element e{};
  for (int i = 0; i < count; ++i) {
    const float f = vm::GetArgFloat(args, i + 1);
    memcpy(e.bytes + 4 * i, &f, 4);
  }
  e.size = uint32_t(4 * count);
  return e;
}
// Packs one 32-bit value as a 4-byte element, shared by the colour and ubyte4 readers.
Element Word(uint32_t v) {
  Element e{};
  memcpy(e.bytes, &v, 4);
  e.size = 4;
  return e;
}
// Joins the low 24 bits of the colour with an alpha given as 0 to 1. Colour 0x3366FF with alpha
// 0.5 gives 127.5, cut to 127, so the word is 0x7F3366FF. Any top byte the script put in the
// colour is dropped.
Element ColourAlpha(const RValue* args) {
  const uint32_t colour = vm::GetArgUInt32(args, 1);
  const float alpha = vm::GetArgFloat(args, 2) * 255.0f;
  // The clamp comes before the conversion because casting a negative, too large or NaN float to an
  // unsigned integer is undefined. The alpha != alpha test is true only for NaN, which becomes 0.
  const uint32_t a = alpha > 255.0f ? 255u : alpha < 0.0f || alpha != alpha ? 0u : uint32_t(alpha);
  return Word((colour & 0xFFFFFFu) | (a << 24));
}
Element Argb(const RValue* args) { return Word(vm::GetArgUInt32(args, 1)); }
Element Ubyte4(const RValue* args) {
  uint32_t v = 0;
  // The first value lands in the lowest byte: 1, 2, 3, 4 give 0x04030201, stored in memory as 01
  // 02 03 04 on a little-endian machine. Each value is cut to 8 bits, so 256 becomes 0.
  for (int i = 0; i < 4; ++i) v |= (vm::GetArgUInt32(args, i + 1) & 0xFF) << (8 * i);
  return Word(v);
}

// A checked writer: the element of (usage, type) named in the format, or of the type alone.
template <int Argc, uint32_t Usage, uint32_t Type, Element (*Read)(const RValue*)>
void Checked(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue_SetReal(&result, 0);
  if (argc != Argc) {
    vm::RuntimeError("VERTEX BUILDER: Illegal argument count");
    return;
  }
  VertexBuffer* b = BufferArg(args, 0);
  if (!b || b->frozen) {
    vm::RuntimeError("VERTEX BUILDER: Illegal vertex buffer specified.");
    return;
  }
  if (b->buildFormat == -1 || !b->buildFormatRecord) {
    vm::RuntimeError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    return;
  }
  // Room is made for a whole vertex when its first element arrives, so the later elements of that
  // vertex need no check. It must happen before the write position is fetched below. On failure
  // nothing is written and no further report is made here.
  if (b->writtenMask == 0 && !VertexBuffer_MakeRoom(b, b->buildFormatRecord->stride)) return;
  const vm::BuiltinFunction* entry = vm::Builtin_Current();
  // Usage 0 is the generic case and looks the element up by type alone. The name comes from the
  // running built-in because one instantiation can serve two names: vertex_colour and vertex_color
  // are the same function.
  uint8_t* at = Usage ? VertexBuffer_NextElement(b, Usage, Type, entry && entry->name ? entry->name : "vertex")
                      : VertexBuffer_NextElementOfType(b, Type);
  if (!at) return;
  const Element e = Read(args);
  memcpy(at, e.bytes, e.size);
}

// The fast twin does no argument count, frozen or builder test. It passes neither usage nor type,
// so nothing here matches the bytes to an element of the format: the script has to write the
// elements in the format's order.
template <Element (*Read)(const RValue*)>
void Unchecked(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetReal(&result, 0);
  const Element e = Read(args);
  VertexBuffer_WriteUnchecked(BufferArg(args, 0), e.bytes, e.size);
}

// Fixes the count at compile time, giving Floats the one-argument signature that the Read template
// parameter demands.
template <int N>
Element FloatsN(const RValue* args) { return Floats(args, N); }

// --- drawing --------------------------------------------------------------------------------------------

// The draw's texture: -1 none, a texture id or an issued page-entry handle. False after the report.
bool SubmitTexture(const RValue* args, int n, GRTexture** out) {
  *out = nullptr;
  // Read as 64 bits and range-checked before narrowing, so a large number cannot wrap round into a
  // valid id. With 40 textures, 12 is texture 12, while 0x40000003 is looked up as a page-entry
  // handle and gives that entry's texture.
  const int64_t value = vm::GetArgPtrOrNumber(args, n);
  if (value == -1) return true;
  int32_t id = -1;
  if (value >= 0 && value < Texture_Count()) id = int32_t(value);
  else if (const TexturePageEntry* entry = TexturePageEntry_FromHandle(value)) id = entry->texture;
  if (id < 0 || !Texture_EnsureLoaded(id, false, false, false, true)) {
    vm::RuntimeError("vertex_submit: trying to use a texture that does not exist");
    return false;
  }
  // Texture_Get may lend a fallback's device texture, or answer null while the page is not
  // resident. In the null case out stays null and the draw goes ahead as it does for -1.
  if (const TextureEntry* e = Texture_Get(id)) *out = e->device;
  return true;
}

// Shared body of the four submit built-ins. checked turns on the script-facing reports, and ext
// reads the offset and count from arguments 3 and 4. The negative offset test applies to both
// forms.
void SubmitWith(const char* name, int32_t argc, int32_t wantArgc, RValue* args, bool checked, bool ext) {
  if (checked && argc != wantArgc) {
    vm::RuntimeError("%s: Illegal argument count", name);
    return;
  }
  int32_t index;
  VertexBuffer* b = BufferArg(args, 0, &index);
  if (checked) {
    if (!b) {
      vm::RuntimeError("%s: Illegal vertex buffer specified.", name);
      return;
    }
    if (b->format == -1) {
      vm::RuntimeError("%s: Must finish with vertex_end() before submitting.", name);
      return;
    }
  }
  const int32_t primitive = vm::GetArgInt32(args, 1);
  // A frozen buffer accepts primitives 1 to 5, an unfrozen one also accepts 6.
  if (checked && (primitive < 1 || primitive > (b->frozen ? 5 : 6))) {
    vm::RuntimeError("%s: Primitive type error.", name);
    return;
  }
  // The plain forms keep these values, so they submit exactly what the ext forms do when given
  // offset 0 and count -1.
  int32_t offset = 0, count = -1;
  if (ext) {
    offset = vm::GetArgInt32(args, 3);
    if (offset < 0) {
      vm::RuntimeError("%s: offset cannot be a negative number!", name);
      return;
    }
    count = vm::GetArgInt32(args, 4);
  }
  if (!b) {
    if (!checked) vm::RuntimeError("Vertex Submit being passed an invalid buffer index");
    return;
  }
  // The unchecked form still keeps to the primitives the draw path knows.
  if (primitive < 1 || primitive > 6 || (b->frozen && primitive == 6 && !b->data)) return;
  GRTexture* texture;
  if (!SubmitTexture(args, 2, &texture)) return;
  VertexBuffer_Submit(index, primitive, texture, offset, count);
}

void Submit(RValue& r, void*, void*, int32_t argc, RValue* args) {
  RValue_SetReal(&r, -1);
  SubmitWith("vertex_submit", argc, 3, args, true, false);
}
void SubmitExt(RValue& r, void*, void*, int32_t argc, RValue* args) {
  RValue_SetReal(&r, -1);
  SubmitWith("vertex_submit_ext", argc, 5, args, true, true);
}
void SubmitUnchecked(RValue& r, void*, void*, int32_t argc, RValue* args) {
  RValue_SetReal(&r, -1);
  SubmitWith("vertex_submit", argc, 3, args, false, false);
}
void SubmitExtUnchecked(RValue& r, void*, void*, int32_t argc, RValue* args) {
  RValue_SetReal(&r, -1);
  SubmitWith("vertex_submit_ext", argc, 5, args, false, true);
}

// Refuses a buffer that is already frozen or whose builder is still open, that is, between
// vertex_begin and vertex_end. The answer is -1 on each refusal, otherwise whatever
// VertexBuffer_Freeze returns.
void Freeze(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue_SetReal(&result, -1);
  if (argc != 1) {
    vm::RuntimeError("vertex_freeze: Illegal argument count");
    return;
  }
  VertexBuffer* b = BufferArg(args, 0);
  if (!b || b->frozen) {
    vm::RuntimeError("vertex_freeze: Illegal vertex buffer specified.");
    return;
  }
  if (b->buildFormat != -1) {
    vm::RuntimeError("vertex_freeze: must end the vertex builder first");
    return;
  }
  RValue_SetReal(&result, VertexBuffer_Freeze(b));
}
// Answers -1 with no report when the buffer is missing or already frozen.
void FreezeUnchecked(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetReal(&result, -1);
  VertexBuffer* b = BufferArg(args, 0);
  if (b && !b->frozen) RValue_SetReal(&result, VertexBuffer_Freeze(b));
}

// --- queries ---------------------------------------------------------------------------------------------

void GetNumber(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // A failed call leaves 0, the same answer an empty buffer gives.
  RValue_SetReal(&result, 0);
  if (argc != 1) {
    vm::RuntimeError("vertex_get_number: Illegal argument count");
    return;
  }
  const VertexBuffer* b = BufferArg(args, 0);
  if (!b) {
    vm::RuntimeError("vertex_get_number: specified vertex buffer doesn't exists");
    return;
  }
  RValue_SetReal(&result, b->vertexCount);
}

void GetBufferSize(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetReal(&result, -1);
  const VertexBuffer* b = BufferArg(args, 0);
  if (!b) {
    vm::RuntimeError("Vertex Buffer index is out of range");
    return;
  }
  // This is the allocated size in bytes, not the amount written: a new vertex_create_buffer_ext
  // buffer with nothing in it still reports its capacity.
  RValue_SetReal(&result, b->capacity);
}

// --- fills ------------------------------------------------------------------------------------------------

void CreateFromBufferWith(const char* name, RValue& result, int32_t argc, int32_t want, RValue* args, bool ext) {
  SetRef(result, kRefVertexBuffer, -1);
  if (argc != want) {
    vm::RuntimeError("%s: Illegal argument count", name);
    return;
  }
  const IBuffer* source = Buffer_Get(vm::GetArgRef(args, 0, kRefBuffer, true));
  if (!source) {
    vm::RuntimeError("%s: specified buffer doesn't exists", name);
    return;
  }
  VertexFormat* f = FormatArg(args, 1);
  if (!f) {
    vm::RuntimeError("%s: specified vertex format doesn't exist", name);
    return;
  }
  const int64_t offset = ext ? vm::GetArgInt32(args, 2) : 0;
  const int64_t count = ext ? vm::GetArgInt32(args, 3) : -1;
  // The ext form sizes the buffer for the vertices asked for: 100 vertices of stride 24 take 2400
  // bytes, and a negative count asks for 0. The plain form uses the source's used size, at least
  // 256. The sum is done in 64 bits so that a huge count shows up as too large below instead of
  // wrapping to a small allocation.
  const int64_t initial = ext ? std::max<int64_t>(count, 0) * f->stride : std::max<int64_t>(source->usedSize, 256);
  const int32_t index = initial <= 0xFFFFFFFFll ? VertexBuffer_Create(uint32_t(initial)) : -1;
  VertexBuffer* b = VertexBuffer_Get(index);
  if (!b || b->frozen) {
    vm::RuntimeError("%s: could not create vertex buffer", name);
    return;
  }
  VertexBuffer_FillFromBuffer(b, SourceOf(source), f, offset, count);
  SetRef(result, kRefVertexBuffer, index);
}
void CreateFromBuffer(RValue& r, void*, void*, int32_t argc, RValue* args) {
  CreateFromBufferWith("vertex_create_buffer_from_buffer", r, argc, 2, args, false);
}
void CreateFromBufferExt(RValue& r, void*, void*, int32_t argc, RValue* args) {
  CreateFromBufferWith("vertex_create_buffer_from_buffer_ext", r, argc, 4, args, true);
}

// Copies bytes from a binary buffer into an unfrozen vertex buffer. Arguments 3 and 4, source
// offset and size, are optional, which is why the table lists argc as -1 and the count is checked
// here.
void UpdateFromBuffer(RValue&, void*, void*, int32_t argc, RValue* args) {
  const char* name = "vertex_update_buffer_from_buffer";
  if (argc < 3 || argc > 5) {
    vm::RuntimeError("%s: Illegal argument count", name);
    return;
  }
  VertexBuffer* b = BufferArg(args, 0);
  if (!b) {
    vm::RuntimeError("%s: Vertex Buffer index is out of range", name);
    return;
  }
  const int32_t dest = vm::GetArgInt32(args, 1);
  if (dest < 0) {
    vm::RuntimeError("%s: destination offset must be a positive number", name);
    return;
  }
  const IBuffer* source = Buffer_Get(vm::GetArgRef(args, 2, kRefBuffer, true));
  if (!source) {
    vm::RuntimeError("%s: specified buffer doesn't exists", name);
    return;
  }
  const int32_t sourceOffset = argc >= 4 ? vm::GetArgInt32(args, 3) : 0;
  if (sourceOffset < 0) {
    vm::RuntimeError("%s: source offset must be a positive number", name);
    return;
  }
  if (b->frozen) {
    vm::RuntimeError("%s: cannot update a frozen vertex buffer", name);
    return;
  }
  // The destination must already have a known format, since the copy is checked against it. A
  // buffer whose format is still -1 has none to offer.
  VertexFormat* f = VertexFormat_Find(uint32_t(b->format));
  if (!f) {
    vm::RuntimeError("%s: unknown vertex buffer format", name);
    return;
  }
  // -1 stands for a size the script left out. A negative size given by the script returns early,
  // so it can never be mistaken for this value.
  int64_t size = -1;
  if (argc >= 5) {
    size = vm::GetArgInt32(args, 4);
    if (size < 0) return;  // a negative size copies nothing
  }
  const int r = VertexBuffer_UpdateFromBytes(b, f, dest, SourceOf(source), sourceOffset, size);
  if (r == 1) vm::RuntimeError("%s: destination offset must be aligned to a vertex element", name);
  if (r == 2) vm::RuntimeError("%s: destination size must be aligned to a vertex element", name);
}

// Compares two formats by content, so separately built formats with the same layout match. Order
// counts: the same elements in a different sequence are not equal. The size test comes first
// because the loop indexes both lists.
bool SameElements(const VertexFormat* a, const VertexFormat* b) {
  if (a->elements.size() != b->elements.size()) return false;
  for (size_t i = 0; i < a->elements.size(); ++i) {
    const VertexElement &x = a->elements[i], &y = b->elements[i];
    if (x.offset != y.offset || x.type != y.type || x.usage != y.usage || x.bit != y.bit) return false;
  }
  return true;
}

// Copies between two different, unfrozen vertex buffers. Positions and count are in vertices here,
// where vertex_update_buffer_from_buffer takes bytes.
void UpdateFromVertex(RValue&, void*, void*, int32_t argc, RValue* args) {
  const char* name = "vertex_update_buffer_from_vertex";
  if (argc < 3 || argc > 5) {
    vm::RuntimeError("%s: Illegal argument count", name);
    return;
  }
  int32_t destIndex, sourceIndex;
  VertexBuffer* dest = BufferArg(args, 0, &destIndex);
  if (!dest) {
    vm::RuntimeError("%s: destination vertex buffer index is out of range", name);
    return;
  }
  const int32_t destVertex = vm::GetArgInt32(args, 1);
  if (destVertex < 0) {
    vm::RuntimeError("%s: destination vertex must be a positive number", name);
    return;
  }
  VertexBuffer* source = BufferArg(args, 2, &sourceIndex);
  if (!source) {
    vm::RuntimeError("%s: source vertex buffer index is out of range", name);
    return;
  }
  if (source == dest) {
    vm::RuntimeError("%s: source and destination cannot be the same vertex buffer", name);
    return;
  }
  if (dest->frozen) {
    vm::RuntimeError("%s: destination vertex buffer cannot be frozen", name);
    return;
  }
  if (source->frozen) {
    vm::RuntimeError("%s: source vertex buffer cannot be frozen", name);
    return;
  }
  VertexFormat* f = VertexFormat_Find(uint32_t(source->format));
  if (!f) {
    vm::RuntimeError("%s: unknown source vertex buffer format", name);
    return;
  }
  const VertexFormat* df = VertexFormat_Find(uint32_t(dest->format));
  // A destination with no known format passes this test. The copy is given the source's format in
  // either case.
  if (df && !SameElements(df, f)) {
    vm::RuntimeError("%s: source and destination vertex buffers must use the same vertex format", name);
    return;
  }
  const int32_t sourceVertex = argc >= 4 ? vm::GetArgInt32(args, 3) : 0;
  if (sourceVertex < 0) {
    vm::RuntimeError("%s: source vertex must be a positive number", name);
    return;
  }
  const int32_t count = argc >= 5 ? vm::GetArgInt32(args, 4) : -1;
  VertexBuffer_UpdateFromVertex(dest, destVertex, source, f, sourceVertex, count);
}

struct Entry {
  const char* name;
  vm::BuiltinFn checked;
  vm::BuiltinFn unchecked;  // null: no release-mode twin
  // -1 for built-ins with optional arguments, which check the count themselves.
  int32_t argc;
};

// The numbers in Checked are the argument count including the buffer, the usage and the element
// type. vertex_texcoord is Checked<3, 4, 2, FloatsN<2>>: three arguments, usage 4, type 2, two
// floats making 8 bytes. The reader must produce as many bytes as the type occupies, because
// Checked copies whatever size the reader sets.
const Entry kVertexBuiltins[] = {
    {"vertex_create_buffer", CreateBuffer, nullptr, 0},
    {"vertex_create_buffer_ext", CreateBufferExt, nullptr, 1},
    {"vertex_delete_buffer", DeleteBuffer, nullptr, 1},
    {"vertex_begin", Begin, nullptr, 2},
    {"vertex_end", End, nullptr, 1},
    {"vertex_position", Checked<3, 1, 2, FloatsN<2>>, Unchecked<FloatsN<2>>, 3},
    {"vertex_position_3d", Checked<4, 1, 3, FloatsN<3>>, Unchecked<FloatsN<3>>, 4},
    {"vertex_colour", Checked<3, 2, 5, ColourAlpha>, Unchecked<ColourAlpha>, 3},
    {"vertex_color", Checked<3, 2, 5, ColourAlpha>, Unchecked<ColourAlpha>, 3},
    {"vertex_argb", Checked<2, 2, 5, Argb>, Unchecked<Argb>, 2},
    {"vertex_texcoord", Checked<3, 4, 2, FloatsN<2>>, Unchecked<FloatsN<2>>, 3},
    {"vertex_normal", Checked<4, 3, 3, FloatsN<3>>, Unchecked<FloatsN<3>>, 4},
    {"vertex_float1", Checked<2, 0, 1, FloatsN<1>>, Unchecked<FloatsN<1>>, 2},
    {"vertex_float2", Checked<3, 0, 2, FloatsN<2>>, Unchecked<FloatsN<2>>, 3},
    {"vertex_float3", Checked<4, 0, 3, FloatsN<3>>, Unchecked<FloatsN<3>>, 4},
    {"vertex_float4", Checked<5, 0, 4, FloatsN<4>>, Unchecked<FloatsN<4>>, 5},
    {"vertex_ubyte4", Checked<5, 0, 6, Ubyte4>, Unchecked<Ubyte4>, 5},
    {"vertex_submit", Submit, SubmitUnchecked, 3},
    {"vertex_submit_ext", SubmitExt, SubmitExtUnchecked, 5},
    {"vertex_freeze", Freeze, FreezeUnchecked, 1},
    {"vertex_get_number", GetNumber, nullptr, 1},
    {"vertex_get_buffer_size", GetBufferSize, nullptr, 1},
    {"vertex_create_buffer_from_buffer", CreateFromBuffer, nullptr, 2},
    {"vertex_create_buffer_from_buffer_ext", CreateFromBufferExt, nullptr, 4},
    {"vertex_update_buffer_from_buffer", UpdateFromBuffer, nullptr, -1},
    {"vertex_update_buffer_from_vertex", UpdateFromVertex, nullptr, -1},
};
// Adding or removing a row means changing this number too, or the build stops.
static_assert(sizeof(kVertexBuiltins) / sizeof(kVertexBuiltins[0]) == 26);

// What the buffer_*_from_vertex_buffer built-ins read of a vertex buffer.
bool VertexSource(int32_t index, BufferVertexSource* out) {
  const VertexBuffer* b = VertexBuffer_Get(index);
  if (!b) return false;
  out->data = b->data;
  // Only the written part is offered, capped at the allocation: capacity 32768 with 2400 bytes
  // written gives 2400. With no data pointer it is 0, so there is nothing to read.
  out->bytes = b->data ? std::min(b->capacity, b->writeOffset) : 0;
  out->vertexCount = b->vertexCount;
  out->frozen = b->frozen;
  out->format = b->format;
  const VertexFormat* f = b->format == -1 ? nullptr : VertexFormat_Find(uint32_t(b->format));
  // Stride 0 tells the reader that the buffer has no known format, so it must be tested before
  // dividing by it.
  out->stride = f ? f->stride : 0;
  return true;
}

}  // namespace

// Installs the lookup that lets the binary buffer code read vertex buffers, then registers every
// row under its checked function. Rows with a fast twin are also passed to addPair, which may be
// null: then only the checked forms are registered.
void VertexBufferFunctions_Register(void (*addPair)(const char* name, vm::BuiltinFn checked, vm::BuiltinFn unchecked)) {
  Buffer_SetVertexBufferLookup(VertexSource);
  for (const Entry& e : kVertexBuiltins) {
    vm::FunctionAdd(e.name, e.checked, e.argc);
    if (e.unchecked && addPair) addPair(e.name, e.checked, e.unchecked);
  }
}
