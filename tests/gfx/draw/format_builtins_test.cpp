// The vertex_format_* built-ins through the built-in table, with their script errors.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "gfx/device/vertex_format.h"
#include "gfx/graphics.h"
#include "value/script_object.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

// Calls the vertex format built-ins as a script would, by name through the built-in table with an
// array of arguments. The fixture refills the table before each test and installs an error handler
// that throws ScriptError; Call catches it and returns its text, so success and failure are both
// checked by comparing a string. A format is built by begin, adds and end over several calls, so
// the open format is state shared between them. An identifier from end then leads to the stored
// format, either directly or through the info built-in.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FormatBuiltinsTest : public ::testing::Test {
 protected:
  // The handler outlives the fixture, so the old one is kept for TearDown; otherwise code run
  // later would still throw ScriptError.
  void SetUp() override {
    vm::Builtin_Reset();
    VertexFormat_RegisterBuiltins();
    previous_ = vm::RuntimeError_SetHandler([](const char* m) { throw ScriptError(m); });
  }
  void TearDown() override {
    vm::RuntimeError_SetHandler(previous_);
    // A format left open here would make the next test's vertex_format_begin fail as "still
    // creating another one".
    if (VertexFormat_Building()) VertexFormat_End();
  }
  // Calls a built-in; answers the error text, or "" with the result in *out.
  static std::string Call(const char* name, std::initializer_list<double> args = {}, RValue* out = nullptr,
                          const RValue* first = nullptr) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    // first and args together may hold at most four values.
    RValue argv[4] = {};
    int n = 0;
    // args carries only doubles, so a reference comes in through first and takes argument 0, ahead
    // of the numbers.
    if (first) argv[n++] = *first;
    for (double a : args) RValue_SetReal(&argv[n++], a);
    RValue result;
    // A built-in that sets no result therefore answers undefined.
    RValue_SetUndefined(&result);
    try {
      vm::Builtin_Get(id)->function(result, nullptr, nullptr, n, argv);
    } catch (const ScriptError& e) {
      // On an error *out keeps the value it had before the call.
      return e.what();
    }
    if (out) *out = result;
    return "";
  }
  vm::RuntimeErrorHandler previous_ = nullptr;
};

TEST_F(FormatBuiltinsTest, BuildsAFormatAndAnswersItsReference) {
  EXPECT_EQ(Call("vertex_format_begin"), "");
  EXPECT_EQ(Call("vertex_format_add_position"), "");
  EXPECT_EQ(Call("vertex_format_add_color"), "");
  EXPECT_EQ(Call("vertex_format_add_texcoord"), "");
  EXPECT_EQ(Call("vertex_format_add_custom", {2, 5}), "");
  RValue ref;
  EXPECT_EQ(Call("vertex_format_end", {}, &ref), "");
  EXPECT_EQ(RValue_GetKind(&ref), uint32_t(VALUE_REF));
  // The upper half of the reference holds its kind, the lower half the format id that
  // VertexFormat_Find takes.
  EXPECT_EQ(uint64_t(ref.v64) >> 32, 0x8000003u);
  const VertexFormat* f = VertexFormat_Find(uint32_t(ref.v64));
  ASSERT_NE(f, nullptr);
  // 8 bytes of 2-D position, 4 of colour, 8 of texcoord and 8 for the custom element of two
  // floats.
  EXPECT_EQ(f->stride, 28u);
  // One bit per usage: 1, 2 and 4 give 0x02 + 0x04 + 0x10. The custom element adds no bit of its
  // own, as it shares usage 4.
  EXPECT_EQ(f->usageMask, 0x16u);
  EXPECT_EQ(f->elements[3].usage, 4u) << "usage 5 is stored as a texture coordinate";
  // It is the second element of usage 4, after the texcoord, so its index is 1.
  EXPECT_EQ(f->descriptions[3].semanticIndex, 1u);
}

TEST_F(FormatBuiltinsTest, GetInfoDescribesTheFormat) {
  Call("vertex_format_begin");
  Call("vertex_format_add_position_3d");
  Call("vertex_format_add_colour");
  Call("vertex_format_add_custom", {6, 6});
  RValue ref, info;
  ASSERT_EQ(Call("vertex_format_end", {}, &ref), "");
  ASSERT_EQ(Call("vertex_format_get_info", {}, &info, &ref), "");
  ASSERT_EQ(RValue_GetKind(&info), uint32_t(VALUE_OBJECT));
  CScriptObject* o = info.obj;
  EXPECT_EQ(o->FindVarByName("stride")->val, 20.0);
  EXPECT_EQ(o->FindVarByName("num_elements")->val, 3.0);
  const RValue* elements = o->FindVarByName("elements");
  ASSERT_EQ(RValue_GetKind(elements), uint32_t(VALUE_ARRAY));
  ASSERT_EQ(elements->arr->length, 3);
  // Each offset is the sum of the sizes before it: 0, 12, 12 + 4 = 16, and 16 + 4 gives the stride
  // of 20.
  const double expected[3][4] = {{1, 3, 12, 0}, {2, 5, 4, 12}, {4, 6, 4, 16}};  // usage, type, size, offset
  const char* names[4] = {"usage", "type", "size", "offset"};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(elements->arr->items[i].obj->FindVarByName(names[k])->val, expected[i][k]) << i << names[k];

  // Deleting takes the bare id as a number, while the info call below is still given the old
  // reference.
  Call("vertex_format_delete", {double(uint32_t(ref.v64))});
  RValue gone;
  ASSERT_EQ(Call("vertex_format_get_info", {}, &gone, &ref), "");
  EXPECT_EQ(RValue_GetKind(&gone), uint32_t(VALUE_UNDEFINED)) << "a deleted format answers undefined";
}

TEST_F(FormatBuiltinsTest, MisuseRaisesTheBuiltinsMessages) {
  EXPECT_EQ(Call("vertex_format_add_position"), "vertex_format_add_position(): haven't started a new format.");
  EXPECT_EQ(Call("vertex_format_add_custom", {1, 1}), "vertex_format_add_custom(): haven't started a new format.");
  EXPECT_EQ(Call("vertex_format_end"), "vertex_format_end(): Can't end format, you haven't started one yet.");
  EXPECT_EQ(Call("vertex_format_begin", {1}), "vertex_format_begin(): Illegal argument count");
  // Succeeds because the call refused for its argument count opened no format.
  EXPECT_EQ(Call("vertex_format_begin"), "");
  EXPECT_EQ(Call("vertex_format_begin"), "vertex_format_begin(): Can't start a new format, still creating another one.");
  EXPECT_EQ(Call("vertex_format_add_custom", {0, 1}), "vertex_format_add_custom(): illegal types");
  EXPECT_EQ(Call("vertex_format_add_custom", {7, 1}), "vertex_format_add_custom(): illegal types");
  EXPECT_EQ(Call("vertex_format_add_custom", {1, 0}), "vertex_format_add_custom(): illegal usage");
  EXPECT_EQ(Call("vertex_format_add_custom", {1, 15}), "vertex_format_add_custom(): illegal usage");
  // The refused custom elements took no place, so all 32 positions still fit.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(Call("vertex_format_add_position"), "");
  EXPECT_EQ(Call("vertex_format_add_position"), "vertex_format_add_position(): Too many elements");
  EXPECT_EQ(Call("vertex_format_add_custom", {1, 1}), "vertex_format_add_custom(): Too many elements");
  RValue ref;
  EXPECT_EQ(Call("vertex_format_end", {}, &ref), "");
  // The two adds past the limit left the format as it was, and it can still be ended.
  EXPECT_EQ(VertexFormat_Find(uint32_t(ref.v64))->elements.size(), 32u);
  EXPECT_EQ(Call("vertex_format_delete", {double(uint32_t(ref.v64))}), "");
  EXPECT_EQ(VertexFormat_Find(uint32_t(ref.v64)), nullptr);
  EXPECT_EQ(Call("vertex_format_delete", {double(0x1FFFFFF)}), "") << "unknown ids do nothing";
}

}  // namespace
