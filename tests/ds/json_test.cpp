// The JSON bridge: printing, markers, parsing, revivers and filters, ds forms, secure maps and the
// calls for native extensions.
#include <json-c/json.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <set>
#include <thread>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "file/loadsave.h"
#include "value/method_object.h"
#include "vm/arrays.h"
#include "ds_script_util.h"
#include "support/temp_dir.h"

using namespace dstest;

namespace {

class JsonTest : public DsScriptTest {
 protected:
  // Call frees its arguments, so the cell passed in is used up and must not be freed or used again
  // by the test.
  std::string Stringify(RValue v) { return Call("json_stringify", {v}).text(); }
  // The result belongs to the caller, who has to free it.
  RValue Parse(const char* text) { return Keep("json_parse", {Str(text)}); }
};

TEST_F(JsonTest, StringifyScalarsAndMarkers) {
  // Reals always show a fraction or an exponent, so they stay apart from integers, and use 17
  // significant digits. Values JSON cannot hold become marker strings. 2^53 + 1 does not fit a
  // double exactly and is written as hex between @i64@ and $i64$. An int64 of 2147483647 prints as
  // a real, while one less prints as an integer.
  const struct {
    RValue v;
    const char* text;
  } cases[] = {
      {Num(3), "3.0"},
      {Num(0.1), "0.10000000000000001"},
      {Num(-2), "-2.0"},
      {Num(1e300), "1.0000000000000001e+300"},
      {Num(NAN), "\"@@nan$$\""},
      {Num(-INFINITY), "\"@@-infinity$$\""},
      {Bool(true), "true"},
      {Int32(5), "5"},
      {I64((int64_t(1) << 53) + 1), "\"@i64@20000000000001$i64$\""},
      {I64(2147483647), "2147483647.0"},
      {I64(2147483646), "2147483646"},
      {Str("a/b"), "\"a\\/b\""},
      {Undef(), "null"},
      {Ref(kRefDsMap, 3), "\"@ref ds_map(3)\""},
      {Ref(0x1000001, 0), "\"@ref sprite(-1)\""},
  };
  // Each cell can be used just once, because Stringify releases it.
  for (const auto& c : cases) EXPECT_EQ(Stringify(c.v), c.text) << c.text;
}

TEST_F(JsonTest, ParseNumbersMarkersAndReferences) {
  // 5 becomes a real, and 3000000000, beyond 32 bits, an int64. 18446744073709551615 is over the
  // int64 range and is held at its maximum. 1.5e1 is a real because of its form, although its
  // value is whole.
  Out n = Call("json_parse", {Str("[5, 3000000000, -9223372036854775808, 18446744073709551615, 1.5e1]")});
  ASSERT_EQ(n.kind(), VALUE_ARRAY);
  RValue* items = n.v.arr->items;
  EXPECT_EQ(RValue_GetKind(&items[0]), VALUE_REAL);
  EXPECT_EQ(RValue_GetKind(&items[1]), VALUE_INT64);
  EXPECT_EQ(items[1].v64, 3000000000);
  EXPECT_EQ(items[2].v64, INT64_MIN);
  EXPECT_EQ(items[3].v64, INT64_MAX);
  EXPECT_EQ(RValue_GetKind(&items[4]), VALUE_REAL);

  Out nan = Call("json_parse", {Str("\"@@nan$$\"")});
  EXPECT_TRUE(std::isnan(nan.num()));
  // The third argument turns marker decoding off, so the text stays as it is; undefined in second
  // place stands for no reviver.
  EXPECT_EQ(Call("json_parse", {Str("\"@@nan$$\""), Undef(), Bool(true)}).text(), "@@nan$$");
  Out big = Call("json_parse", {Str("\"@i64@20000000000001$i64$\"")});
  EXPECT_EQ(big.kind(), VALUE_INT64);
  EXPECT_EQ(big.v.v64, (int64_t(1) << 53) + 1);
  // Without the closing $i64$ this is an ordinary string and is returned unchanged.
  EXPECT_EQ(Call("json_parse", {Str("\"@i64@12\"")}).text(), "@i64@12");

  Out sprite = Call("json_parse", {Str("\"@ref sprite(missing)\"")});
  EXPECT_EQ(sprite.kind(), VALUE_REF);
  // The high 32 bits of a reference hold its type and the low 32 its id. An id of -1 fills just
  // the low half, so the shift still gives the bare type.
  EXPECT_EQ(sprite.v.v64 >> 32, 0x1000001);
  EXPECT_EQ(sprite.id(), -1);
  Out inst = Call("json_parse", {Str("\"@ref instance(99)\"")});
  EXPECT_EQ(inst.v.v64 >> 32, 0x4000001);
  // An instance that cannot be found gives -4, while a missing asset such as the sprite above
  // gives -1.
  EXPECT_EQ(inst.id(), -4);
  // An unknown type name, or a reference without parentheses, yields undefined and raises no
  // error, as the check at the end of the test confirms.
  EXPECT_TRUE(Call("json_parse", {Str("\"@ref nothing(1)\"")}).undefined());
  EXPECT_TRUE(Call("json_parse", {Str("\"@ref unknown(1)\"")}).undefined());
  EXPECT_TRUE(Call("json_parse", {Str("\"@ref ds_map\"")}).undefined());
  const int32_t m = DsMap_Create();
  Out live = Call("json_parse", {Str(("\"@ref ds_map(" + std::to_string(m) + ")\"").c_str())});
  EXPECT_EQ(live.id(), m);
  EXPECT_TRUE(Call("json_parse", {Str("null")}).undefined());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(JsonTest, ParseErrorsAndStrictEnd) {
  Call("json_parse", {Str("[1,2] x")});
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "JSON parse error : extra characters at the end of JSON");
  Errors().clear();
  // The setting is global to the program, so it is put back right after the call; later parses in
  // this and other tests expect the strict end.
  Json_SetStrictEnd(false);
  Out ok = Call("json_parse", {Str("[1,2] x")});
  Json_SetStrictEnd(true);
  EXPECT_EQ(ok.kind(), VALUE_ARRAY);
  EXPECT_EQ(Call("json_parse", {Str("[1,2]   ")}).kind(), VALUE_ARRAY);
  EXPECT_TRUE(Errors().empty());

  // The text is a std::string because the first case is built at run time and a bare pointer to it
  // would dangle.
  const struct {
    std::string text;
    const char* error;
  } bad[] = {
      {std::string(129, '[') + std::string(129, ']'), "nesting too deep"},
      {"[1,", "unexpected end of data"},
      {"{\"a\" 1}", "object property name separator ':' expected"},
      {"tru", "unexpected end of data"},
      {"\"\\uZZZZ\"", "invalid string sequence"},
  };
  for (const auto& b : bad) {
    Errors().clear();
    Call("json_parse", {Str(b.text.c_str())});
    // Exactly one error per text: a parse that reported a failure both where it happened and again
    // on the way out would fail here.
    ASSERT_EQ(Errors().size(), 1u) << b.text;
    EXPECT_EQ(Errors()[0], std::string("JSON parse error : ") + b.error) << b.text;
  }
  // Trailing comments and slashes end as the tokener ends them, in both modes: a comment that
  // runs to the end of the text (closed or not) is accepted, a lone slash is not.
  const struct {
    const char* text;
    const char* strict;  // the error with the strict end on, null for a value
    const char* loose;
  } trailing[] = {
      {"{}/", "expected comment", "expected comment"},
      {"{}//", nullptr, nullptr},
      {"{}/*", nullptr, nullptr},
      {"[1]//x", nullptr, nullptr},
      {"{\"a\":\"b\"}//", nullptr, nullptr},
      {"\"\"//", nullptr, nullptr},
      {"{}/* */ x", "extra characters at the end of JSON", nullptr},
      {"{}// x\n y", "extra characters at the end of JSON", nullptr},
  };
  for (const auto& t : trailing) {
    // Strict comes first, so the loop leaves the setting off and it has to be restored after the
    // last text.
    for (bool strict : {true, false}) {
      Json_SetStrictEnd(strict);
      Errors().clear();
      Call("json_parse", {Str(t.text)});
      const char* error = strict ? t.strict : t.loose;
      if (error) {
        ASSERT_EQ(Errors().size(), 1u) << t.text;
        EXPECT_EQ(Errors()[0], std::string("JSON parse error : ") + error) << t.text;
      } else {
        EXPECT_TRUE(Errors().empty()) << t.text << ": " << (Errors().empty() ? "" : Errors()[0]);
      }
    }
  }
  Json_SetStrictEnd(true);
  Errors().clear();
  Call("json_parse", {Num(1)});
  EXPECT_TRUE(SawError("json_parse : expects a string argument"));
  // Invalid UTF-8 passes through as bytes.
  Out bytes = Call("json_parse", {Str("\"\xff\xfe\"")});
  EXPECT_EQ(bytes.text(), "\xff\xfe");
}

TEST_F(JsonTest, StructsArraysCyclesAndDepth) {
  RValue s;
  RValue_SetUndefined(&s);
  vm::Struct_Init(&s);
  s.obj->AddReal("data", 1);
  RValue fn;
  fn.obj = JS_NewFunctionObject(&vm::Struct_ToString, 0);
  fn.flags = 0;
  fn.kind = VALUE_OBJECT;
  s.obj->AddValue("method", &fn, 0);
  RValue self = s;
  // The struct now contains itself. Printing has to notice that it is already inside this object
  // and write null, or it would never end. The method member is left out of the text altogether.
  s.obj->AddValue("self", &self, 0);
  EXPECT_EQ(Call("json_stringify", {s}).text(), "{\"data\":1.0,\"self\":null}");

  // The key "a" appears twice and the later value wins, so the nested array is replaced by 7.
  Out round = Call("json_parse", {Str("{\"a\":[[1],[2,{\"b\":\"c\"}]],\"a\":7}")});
  ASSERT_EQ(round.kind(), VALUE_OBJECT);
  EXPECT_EQ(Call("json_stringify", {round.v}).text(), "{\"a\":7.0}");
  Out nested = Call("json_parse", {Str("[[1],[2,{\"b\":\"c\"}]]")});
  EXPECT_EQ(Call("json_stringify", {nested.v}).text(), "[[1.0],[2.0,{\"b\":\"c\"}]]");
  EXPECT_EQ(Call("json_stringify", {nested.v, Bool(true)}).text(),
            "[\n  [\n    1.0\n  ],\n  [\n    2.0,\n    {\n      \"b\":\"c\"\n    }\n  ]\n]");

  // Arrays nested deeper than the printer follows: an error, not a crash.
  RValue deep;
  RValue_SetUndefined(&deep);
  vm::Array_MakeEmpty(&deep);
  // Points at the innermost array. Each round stores a new empty array in it, releases the local
  // handle because the element holds its own reference, and steps down into the stored element.
  RValue* at = &deep;
  for (int i = 0; i < 5000; ++i) {
    RValue inner;
    RValue_SetUndefined(&inner);
    vm::Array_MakeEmpty(&inner);
    vm::Array_SetElementValue(at, &inner, nullptr, 0);
    RValue_Free(&inner);
    at = &at->arr->items[0];
  }
  Out r = Call("json_stringify", {deep});
  EXPECT_TRUE(SawError("nested too deep")) << (Errors().empty() ? "" : Errors()[0]);
  // The list of objects being printed, used to detect cycles, must be empty again even when
  // printing stops early on an error; a leftover entry could make a later print take a fresh
  // object for a cycle.
  EXPECT_EQ(vm::ToStringVisited_Count(), 0);
}

// Without a filter json_stringify prints straight from the values; with one it builds json-c's
// tree. An identity filter must not change a byte.
TEST_F(JsonTest, DirectPrintingMatchesTheTreePrinter) {
  // A filter receives the key in args[0] and the value in args[1]; returning the value untouched
  // leaves the tree as it was.
  auto identity = [](RValue& result, void*, void*, int32_t, RValue* args) {
    RValue_Free(&result);
    result.v64 = args[1].v64;  // RValue_Copy moves only managed payloads
    RValue_Copy(&result, &args[1]);
    result.flags = 0;
    result.kind = args[1].kind;
  };
  RValue fn;
  fn.obj = JS_NewFunctionObject(identity, 2);
  fn.flags = 0;
  fn.kind = VALUE_OBJECT;
  // Empty containers at several depths, escapes, control characters, markers and exponents are the
  // places where two printers are likeliest to differ, above all in the spacing of pretty output.
  const char* texts[] = {
      "{\"a\":[1,2.5,[],{}],\"b\":{\"c\":\"x\\n\\u0001\\\"/\\\\\"},\"d\":true,\"e\":null}",
      "[[],[[]],{},{\"k\":[{}]}]",
      "\"@@nan$$\"",
      "[3000000000,-5,1e300,0.1,\"@i64@20000000000001$i64$\"]",
      "{}",
      "[]",
  };
  for (const char* t : texts) {
    RValue v = Parse(t);
    for (bool pretty : {false, true}) {
      // The plain assignment copies the bits and RValue_Copy then takes a reference for managed
      // payloads, so v and fn remain usable for the next round.
      RValue a = v, b = v, f = fn;  // each call releases its arguments
      RValue_Copy(&a, &v);
      RValue_Copy(&b, &v);
      RValue_Copy(&f, &fn);
      const std::string direct = Call("json_stringify", {a, Bool(pretty)}).text();
      const std::string tree = Call("json_stringify", {b, Bool(pretty), f}).text();
      EXPECT_EQ(direct, tree) << t << (pretty ? " pretty" : "");
    }
    RValue_Free(&v);
  }
}

// Without a reviver plain JSON is parsed straight into values; with one, json-c's tree is built
// and walked. An identity reviver must give the same value or the same error, whatever the text
// (the straight parse hands what it does not read as json-c would back to the tokener).
TEST_F(JsonTest, StraightParsingMatchesTheTree) {
  auto identity = [](RValue& result, void*, void*, int32_t, RValue* args) {
    RValue_Free(&result);
    result.v64 = args[1].v64;  // RValue_Copy moves only managed payloads
    RValue_Copy(&result, &args[1]);
    result.flags = 0;
    result.kind = args[1].kind;
  };
  RValue fn;
  fn.obj = JS_NewFunctionObject(identity, 2);
  fn.flags = 0;
  fn.kind = VALUE_OBJECT;
  std::string deep(118, '[');  // in steps: gcc 12 at -O2 misreads the bounds of a concatenation
  deep += '1';
  deep.append(118, ']');
  const std::string deeper = std::string(127, '[') + std::string(127, ']');
  // The numbers sit on the limits of 32 and 64 bits and of doubles. The strings include lone
  // surrogates, an escaped NUL, raw control bytes and invalid UTF-8. The rest are forms outside
  // strict JSON, such as comments, single quotes, trailing commas and odd capitals, plus deep
  // nesting and cut texts.
  const char* texts[] = {
      " [1, -0, 0, -7, 12.5e-3, 1E+2, 2147483647, 2147483648, -2147483647, -2147483648, 999999999999999999]\r\n",
      "[1234567890123456789, -9223372036854775808, 18446744073709551615, 1e400, 1e-400, 4.9e-324]",
      "{\"a\":{\"b\":[true,false,null,{}]},\"\":\"\",\"a\":[],\"k\\u00e9y\":\"v\\/\\b\\f\\n\\r\\t\\\"\\\\\"}",
      "[\"\\u0041\\u00e9\\u20ac\\uffff\", \"\\ud83d\\ude00\", \"\\ud800\", \"\\u0000x\", \"\xff\xfe\", \"a\tb\x01\"]",
      "[\"@@nan$$\",\"@@infinity$$\",\"@i64@20000000000001$i64$\",\"@ref ds_map(3)\",\"@ref nothing(1)\"]",
      "[NaN, Infinity, -Infinity]",
      "[1,2,]",
      "{\"a\":1,}",
      "['single']",
      "{'a':1}",
      "[1 /* c */, 2] // end",
      "[TRUE, Null, False]",
      "[01, 1., .5, +1, 0x10, 1e, -]",
      "[1\f,2]",
      "{\"a\" 1}",
      "[1,2",
      "[\"\\q\"]",
      "[1] x",
      "[truex]",
      "{\"a\":1}  \v ",
      deep.c_str(),
      deeper.c_str(),
      "[]",
      "{}",
      "[[],{},[[{}]]]",
  };
  for (const char* t : texts) {
    Errors().clear();
    // The call releases its reviver, so every text gets a reference of its own.
    RValue f = fn;
    RValue_Copy(&f, &fn);
    Out tree = Call("json_parse", {Str(t), f});
    // Copied out before the clear, because Errors() returns the one shared list and the direct
    // call is about to refill it.
    const std::vector<std::string> treeErrors = Errors();
    Errors().clear();
    Out direct = Call("json_parse", {Str(t)});
    // Whole lists are compared, so the number of errors, their wording and their order must all
    // agree.
    EXPECT_EQ(Errors(), treeErrors) << t;
    ASSERT_EQ(direct.kind(), tree.kind()) << t;
    // Containers are compared through their printed text, which covers nested values and the order
    // of members. For a scalar at the top only the kind is checked.
    if (tree.kind() == VALUE_ARRAY || tree.kind() == VALUE_OBJECT) {
      EXPECT_EQ(Call("json_stringify", {direct.v}).text(), Call("json_stringify", {tree.v}).text()) << t;
    }
  }
  Errors().clear();
}

TEST_F(JsonTest, RevivedFromTheLeavesWithArraysFromTheTop) {
  // Static so that a lambda without captures, which can turn into a plain function pointer, can
  // still reach it; cleared because it would otherwise keep names from an earlier run.
  static std::vector<std::string> seen;
  seen.clear();
  auto reviver = [](RValue& result, void*, void*, int32_t, RValue* args) {
    seen.push_back(Text(&args[0]));
    RValue_Free(&result);
    result.v64 = args[1].v64;  // RValue_Copy moves only managed payloads
    RValue_Copy(&result, &args[1]);
    result.flags = 0;
    result.kind = args[1].kind;
  };
  RValue fn;
  fn.obj = JS_NewFunctionObject(reviver, 2);
  fn.flags = 0;
  fn.kind = VALUE_OBJECT;
  Out r = Call("json_parse", {Str("{\"a\":[1,2],\"b\":3}"), fn});
  // Children come before their parents. The array goes from its last index down, so "1" precedes
  // "0", and then the array itself is passed as "a". Members of the object follow in their order,
  // and the root comes last with an empty key.
  const std::vector<std::string> want = {"1", "0", "a", "b", ""};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(r.kind(), VALUE_OBJECT);
}

TEST_F(JsonTest, EncodeAndDecodeDsMaps) {
  const int32_t m = DsMap_Create();
  RValue k = Str("a"), one = Num(1);
  DS_MapPool().slots[m]->Add(&k, &one);
  RValue_Free(&k);
  EXPECT_EQ(Call("json_encode", {Num(m)}).text(), "{\"a\":1.0}");
  // An id with no map behind it gives an empty string.
  EXPECT_EQ(Call("json_encode", {Num(999)}).text(), "");

  // The result is always a map, so a list at the top is stored under "default" as a number holding
  // its id, with the list mark set in the kind.
  Out list = Call("json_decode", {Str("[1,2]")});
  ASSERT_EQ(list.kind(), VALUE_REF);
  CDS_Map* lm = DS_MapPool().Get(list.id());
  ASSERT_NE(lm, nullptr);
  RValue def = Str("default");
  DsMapPair* p = lm->Find(&def);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->value.kind & kDsMarkList);
  const CDS_List* l = DS_ListPool().Get(int32_t(p->value.val));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->m_count, 2);

  // Text that is not JSON is no error here: it is stored whole as a string under "default". A
  // number passed as the argument stays a number, and the text null becomes the string "null".
  Out hello = Call("json_decode", {Str("hello")});
  EXPECT_EQ(Text(&DS_MapPool().Get(hello.id())->Find(&def)->value), "hello");
  Out five = Call("json_decode", {Num(5)});
  EXPECT_EQ(DS_MapPool().Get(five.id())->Find(&def)->value.val, 5);
  Out null = Call("json_decode", {Str("null")});
  EXPECT_EQ(Text(&DS_MapPool().Get(null.id())->Find(&def)->value), "null");
  RValue_Free(&def);

  // Words after the closing brace are ignored, unlike in json_parse with its strict end. true
  // turns into the real 1, the second "a" replaces the first, and the NaN marker is decoded.
  Out t = Call("json_decode", {Str("{\"t\":true,\"a\":1,\"a\":2, \"n\":\"@@nan$$\"}  word")});
  CDS_Map* tm = DS_MapPool().Get(t.id());
  ASSERT_NE(tm, nullptr);
  RValue tk = Str("t"), ak = Str("a"), nk = Str("n");
  EXPECT_EQ(tm->Find(&tk)->value.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(tm->Find(&tk)->value.val, 1);
  EXPECT_EQ(tm->Find(&ak)->value.val, 2);
  EXPECT_TRUE(std::isnan(tm->Find(&nk)->value.val));
  RValue_Free(&tk);
  RValue_Free(&ak);
  RValue_Free(&nk);

  // The innermost container gets its id first.
  Out ids = Call("json_decode", {Str("{\"x\":{\"y\":{}}}")});
  RValue xk = Str("x");
  const int32_t inner = int32_t(DS_MapPool().Get(ids.id())->Find(&xk)->value.val);
  RValue_Free(&xk);
  EXPECT_LT(inner, ids.id());

  // This entry point does not wrap: an array at the top is refused with -1, just like broken text.
  EXPECT_EQ(Json_TextToDsMap("[1]"), -1);
  EXPECT_EQ(Json_TextToDsMap("{"), -1);

  // 100,000 maps chained by marks: an error, not a crash; and the chain is destroyed once.
  int32_t first = DsMap_Create(1), at = first;
  // Each map holds the id of the next one under key 0, marked as a map so that encoding and
  // destruction follow it. Afterwards first is the outermost map and at the innermost, whose
  // absence at the end shows that the whole chain was destroyed.
  for (int i = 0; i < 100000; ++i) {
    const int32_t next = DsMap_Create(1);
    RValue key = Num(0), v = Num(next);
    v.kind |= kDsMarkMap;
    DS_MapPool().slots[at]->Add(&key, &v);
    at = next;
  }
  Call("json_encode", {Num(first)});
  EXPECT_TRUE(SawError("nested too deep"));
  DsMap_DestroyById(first);
  EXPECT_FALSE(DS_MapPool().Exists(at));
}

TEST_F(JsonTest, SecureMapsRoundTripAndRefuseOtherKeys) {
  // mkdtemp writes the final name over the XXXXXX in place, so it needs a buffer it can change.
  std::string dir = test_temp::Path("ds_secure_XXXXXX");
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  LoadSave_SetSaveArea((std::string(dir) + "/").c_str());
  const std::string key = DsMap_SecureKey();
  ASSERT_EQ(key.size(), 80u);
  for (char c : key) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));

  RValue m = Keep("ds_map_create", {});
  Call("ds_map_add", {m, Str("name"), Str("hero")});
  RValue child = Keep("ds_list_create", {});
  Call("ds_list_add", {child, Num(4)});
  // Added through the marking call, so the list is saved along with the map as nested data and not
  // as a bare number.
  Call("ds_map_add_list", {m, Str("list"), child});
  EXPECT_EQ(Call("ds_map_secure_save", {m, Str("save.dat")}).num(), 0);
  std::ifstream in(std::string(dir) + "/save.dat", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string file = ss.str();
  ASSERT_GT(file.size(), 80u);
  // The file is the 80-character key followed by a body in whole groups of four characters.
  EXPECT_EQ((file.size() - 80) % 4, 0u);
  EXPECT_EQ(file.substr(0, 80), key);

  Out loaded = Call("ds_map_secure_load", {Str("save.dat")});
  ASSERT_TRUE(DS_MapPool().Exists(loaded.id()));
  EXPECT_NE(loaded.id(), m.v32);
  // The loaded map is a new one and its nested list has another id, so the two are compared by
  // their encoded text and not by ids.
  EXPECT_EQ(Call("json_encode", {loaded.v}).text(), Call("json_encode", {m}).text());

  // Changes one character of the leading key to a different one that is still a hex digit. The
  // load must answer with a reference whose id is -1 and, like a missing file, raise no error.
  file[5] = file[5] == 'a' ? 'b' : 'a';
  ASSERT_TRUE(LoadSave_WriteFile("bad.dat", file.data(), file.size()));
  Out refused = Call("ds_map_secure_load", {Str("bad.dat")});
  EXPECT_EQ(refused.kind(), VALUE_REF);
  EXPECT_EQ(refused.id(), -1);
  EXPECT_EQ(Call("ds_map_secure_load", {Str("missing.dat")}).id(), -1);
  EXPECT_TRUE(Errors().empty());

  // Buffers: a grow buffer with spare room, and a bad id.
  const int32_t b = CreateBuffer(4096, eBuffer_Grow, 1);
  EXPECT_EQ(Call("ds_map_secure_save_buffer", {m, Num(b)}).num(), 0);
  // Saving moves the position, so it goes back to the start before the load. The buffer is named
  // by a plain number when saving and by a reference when loading; both forms must work.
  Buffer_Get(b)->Seek(0, 0);
  Out back = Call("ds_map_secure_load_buffer", {Ref(kBufferRefType, b)});
  ASSERT_TRUE(DS_MapPool().Exists(back.id()));
  EXPECT_EQ(Call("json_encode", {back.v}).text(), Call("json_encode", {m}).text());
  EXPECT_EQ(Call("ds_map_secure_save_buffer", {m, Num(9999)}).num(), -1);
  EXPECT_TRUE(SawError("Illegal Buffer Index 9999"));
  Buffer_Free(b);
  // A save that cannot be written says so.
  EXPECT_EQ(Call("ds_map_secure_save", {m, Str("../../outside/x.dat")}).num(), -1);
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST_F(JsonTest, NativeExtensionCalls) {
  const int32_t list = ExtDs_ListCreate();
  const int32_t map = ExtDs_MapCreate();
  ExtDs_ListAddMap(list, map);
  EXPECT_TRUE(DS_ListPool().Get(list)->m_cells[0].kind & kDsMarkMap);
  const int32_t outer = ExtDs_MapCreate();
  ExtDs_MapAddList(outer, "l", list);
  // The map was linked into the list before this value was added. The link is an id and not a
  // copy, so the value still appears in the encoded text.
  ExtDs_MapAddReal(map, "x", 2.5);
  EXPECT_EQ(Call("json_encode", {Num(outer)}).text(), "{\"l\":[{\"x\":2.5}]}");
  RValue v = Num(3);
  // The key argument has no effect: the value is stored under "buffer" whatever name is given.
  ExtDs_MapAddBufferValue(map, "ignored", &v);
  RValue key = Str("buffer");
  EXPECT_EQ(DS_MapPool().Get(map)->Find(&key)->value.val, 3);
  RValue_Free(&key);
  ExtDs_ListAddString(list, "s");
  // Index 1, because the map added earlier takes index 0.
  EXPECT_STREQ(ExtDs_ListGetString(list, 1), "s");
  ExtDs_ListAddReal(list, 1.5);
  EXPECT_EQ(ExtDs_ListGetReal(list, 2), 1.5);
  EXPECT_EQ(ExtDs_ListSize(list), 3);
  DsList_DestroyById(list);
  // Asking for the size of a destroyed list gives 0 and raises an error, so a caller who reads
  // only the number cannot tell it from an empty list.
  EXPECT_EQ(ExtDs_ListSize(list), 0);
  EXPECT_TRUE(SawError("Data structure with index does not exist."));
  const int32_t fixed = CreateBuffer(16, eBuffer_Fixed, 1);
  // A fixed buffer refuses to change size and keeps its 16 bytes; only the return value tells the
  // caller.
  EXPECT_FALSE(ExtBuffer_Resize(fixed, 64));
  EXPECT_EQ(Buffer_Get(fixed)->capacity, 16);
  const int32_t grow = CreateBuffer(16, eBuffer_Grow, 1);
  EXPECT_TRUE(ExtBuffer_Resize(grow, 64));
  Buffer_Free(fixed);
  Buffer_Free(grow);
}

TEST_F(JsonTest, ExtensionThreadsAddMapsWhileTheMainThreadChurns) {
  const int32_t list = ExtDs_ListCreate();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([list] {
      for (int i = 0; i < 200; ++i) ExtDs_ListAddMap(list, ExtDs_MapCreate());
    });
  // Creating and destroying maps here keeps slots being freed and reused while four threads create
  // theirs, which is when two callers could be handed the same id.
  for (int i = 0; i < 500; ++i) DsMap_DestroyById(DsMap_Create());
  // The list is looked up and read only once all threads have ended, so the checks below need no
  // locking.
  for (auto& t : threads) t.join();
  const CDS_List* l = DS_ListPool().Get(list);
  // Four threads with 200 additions each; a lost update would leave fewer.
  ASSERT_EQ(l->m_count, 800);
  std::set<int32_t> ids;
  for (int i = 0; i < l->m_count; ++i) {
    EXPECT_TRUE(l->m_cells[i].kind & kDsMarkMap);
    EXPECT_TRUE(DS_MapPool().Exists(int32_t(l->m_cells[i].val)));
    ids.insert(int32_t(l->m_cells[i].val));
  }
  // A set drops duplicates, so 800 entries mean that no id was given out twice.
  EXPECT_EQ(ids.size(), 800u);
}

}  // namespace
