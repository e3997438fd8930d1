// Native extensions: the EXTN reader over good and hostile chunks, library inspection, loading
// from the bundle, definitions and calls into a real shared library, and binding by id.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/runtime_hooks.h"
#include "core/random.h"
#include "datafile_writer.h"
#include "ds/ds.h"
#include "extension/extension.h"
#include "extn_writer.h"
#include "vm/errors.h"
#include "support/sandbox_fixture.h"
#include "vm/builtins.h"
#include "vm/hooks.h"

namespace {

using tools::ExtnFile;
using tools::ExtnFunction;
using tools::ExtnPackage;

// A data file holding only the EXTN chunk, and where its body starts.
struct Image {
  std::vector<uint8_t> bytes;
  // Offset in bytes of the chunk's body, just past its 8-byte tag and length.
  uint32_t body = 0;
  uint32_t length = 0;
  // The loader gets the bounds of the whole file as well as the chunk's own, because offsets
  // stored in the chunk are checked against the file. The bytes must outlive the call.
  bool Load(std::string* error) {
    return Extension_Load(bytes.data(), bytes.size(), bytes.data() + body, length, error);
  }
};

// Writes a real data file and then finds its EXTN chunk again, so tests can damage chosen words of
// the body before loading it.
Image BuildImage(const std::vector<ExtnPackage>& packages) {
  tools::DataFileWriter w;
  tools::WriteExtnChunk(w, packages);
  w.WriteStringChunk();
  tools::DataFileResult r = w.Finish();
  // EXPECT rather than ASSERT: a fatal assertion needs a function returning void, and this one
  // returns the image.
  EXPECT_TRUE(r) << r.error;
  Image img;
  img.bytes = r.bytes;
  // Chunks start at byte 8, after the file's own tag and length. Each has a 4-byte tag, a 4-byte
  // length and its body, so a chunk with a 20-byte body is followed by the next one 28 bytes on.
  for (uint32_t at = 8; at + 8 <= img.bytes.size();) {
    uint32_t len = 0;
    std::memcpy(&len, &img.bytes[at + 4], 4);
    if (std::memcmp(&img.bytes[at], "EXTN", 4) == 0) {
      img.body = at + 8;
      img.length = len;
      break;
    }
    at += 8 + len;
  }
  return img;
}

// A function whose external name equals its script name until a test changes it. Types here are
// those of the data file, where the tests use 1 for text and 2 for a number; External_Define below
// takes 0 for a number instead.
ExtnFunction Fn(const char* name, int32_t id, std::vector<uint32_t> args = {}, uint32_t result = 2) {
  ExtnFunction f;
  f.name = name;
  f.externalName = name;
  f.id = id;
  f.argTypes = std::move(args);
  f.resultType = result;
  return f;
}

// ---- EXTN reader ---------------------------------------------------------------------------------

TEST(ExtnReader, ReadsPackagesFilesFunctionsAndOptions) {
  ExtnPackage a;
  a.group = "g";
  a.name = "First";
  a.version = "1.2.0";
  ExtnFile file;
  file.fileName = "first.so";
  file.initName = "first_init";
  ExtnFunction wide = Fn("wide", 3);
  wide.argTypes.assign(20, 1);  // 20 arguments: the count stays, 16 types are kept
  ExtnFunction noExternal = Fn("shared", 1);
  // An empty external name must read back as no name at all, which the has_value check below tells
  // apart from an empty string.
  noExternal.externalName.clear();
  file.functions = {wide, noExternal};
  a.files = {file};
  a.options = {{"opt", "VHJ1ZQ==", 0}};
  ExtnPackage b;
  b.name = "Second";
  ExtnFile bf;
  bf.fileName = "second.so";
  bf.functions = {Fn("shared", 7)};
  b.files = {bf};
  Image img = BuildImage({a, b});
  std::string error;
  ASSERT_TRUE(img.Load(&error)) << error;

  // A reference into the global table that Load filled, so it has to be used before
  // Extension_Clear at the end of the test.
  const auto& p = Extensions().packages;
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(*p[0]->name, "First");
  EXPECT_EQ(*p[0]->version, "1.2.0");
  EXPECT_STREQ(p[0]->record.name, "First");
  const ExtensionFunction* w = p[0]->FindFunction("wide");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->argCount, 20);
  // Index 15 is the last of the 16 types kept, although argCount above still says 20.
  EXPECT_EQ(w->argTypes[15], 1u);
  EXPECT_FALSE(p[0]->FindFunction("shared")->externalName.has_value());
  EXPECT_EQ(*p[0]->files[0]->initName, "first_init");
  EXPECT_FALSE(p[0]->files[0]->finalName.has_value());
  ASSERT_NE(p[0]->FindOption("opt"), nullptr);
  // The option's value comes back exactly as it was written: the reader leaves the encoded text
  // alone, and decoding happens when a script or library asks for the value.
  EXPECT_EQ(p[0]->FindOption("opt")->value, "VHJ1ZQ==");
  // Same name in two packages: the first package's function wins.
  EXPECT_EQ(Extension_FindFunctionId("shared"), 1);
  EXPECT_EQ(Extension_FindFunctionId("nothing"), -1);
  // The package table is global, so it is emptied here for the tests that follow.
  Extension_Clear();
}

TEST(ExtnReader, NullPackageSlotAndRandomDraws) {
  // Slot 1 is a zero offset: the later package keeps index 2. Each package draws one number.
  std::vector<ExtnPackage> three(3);
  three[0].name = "A";
  three[1].name = "B";
  three[2].name = "C";
  Image img = BuildImage(three);
  uint32_t second = 0;
  std::memcpy(&second, &img.bytes[img.body + 8], 4);
  // The body begins with the package count, then one 4-byte offset per package: slot 0 at byte 4,
  // slot 1 at byte 8. Zeroing byte 8 on makes the middle package null without moving the others.
  std::memset(&img.bytes[img.body + 8], 0, 4);
  Random_SetSeed(5);
  std::string error;
  ASSERT_TRUE(img.Load(&error)) << error;
  // The next number after loading tells how many were drawn during it. Two live packages and a
  // null one should use two, which the same seed and two hand-made draws reproduce below.
  const uint32_t afterLoad = Random_Int(1000000);
  Random_SetSeed(5);
  Random_Int(999);
  Random_Int(999);
  EXPECT_EQ(afterLoad, Random_Int(1000000));
  ASSERT_EQ(Extensions().packages.size(), 3u);
  EXPECT_EQ(Extensions().packages[1], nullptr);
  EXPECT_EQ(*Extensions().packages[2]->name, "C");

  // No packages means no draws, so the first number after the seed must be unchanged. This load
  // also has to replace the three slots left from above, since nothing clears them in between.
  Image empty = BuildImage({});
  Random_SetSeed(5);
  ASSERT_TRUE(empty.Load(&error));
  const uint32_t none = Random_Int(1000000);
  Random_SetSeed(5);
  EXPECT_EQ(none, Random_Int(1000000));
  EXPECT_TRUE(Extensions().packages.empty());
}

// Starts from one good image and damages copies of it. The named cases must be refused; the two
// sweeps after them accept either answer, as long as the loader stays within its buffer.
TEST(ExtnReader, HostileChunksFailCleanly) {
  ExtnPackage p;
  p.name = "P";
  ExtnFile f;
  f.fileName = "p.so";
  f.functions = {Fn("f", 0, {0, 1})};
  p.files = {f};
  p.options = {{"o", "MQ==", 1}};
  const Image good = BuildImage({p});

  struct Case {
    const char* what;
    uint32_t at;      // body-relative word to overwrite
    uint32_t value;
  };
  // The good chunk holds one package, so its body starts with the count at 0 and a single offset
  // at 4. The largest count is there for the arithmetic: 4 + 4 * 0xFFFFFFFF wraps to 0 in 32 bits,
  // which would pass a bounds check done at that width.
  const Case cases[] = {
      {"package count past the chunk", 0, 1000},
      {"package offset past the file", 4, 0xFFFFFFF0u},
      {"package count huge", 0, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    Image img = good;
    std::memcpy(&img.bytes[img.body + c.at], &c.value, 4);
    std::string error;
    EXPECT_FALSE(img.Load(&error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    // A refused chunk leaves no half-read packages behind in the global table.
    EXPECT_TRUE(Extensions().packages.empty()) << c.what;
  }
  // Every word of the package's records pointing past the file, and the file cut anywhere:
  // either read or refused, never read out of bounds.
  for (uint32_t at = good.body + 4; at + 4 <= good.bytes.size(); at += 4) {
    Image img = good;
    // Three bytes past the end of the file: outside it, yet close enough that a check wrong by a
    // few bytes would show.
    const uint32_t bad = uint32_t(img.bytes.size()) + 3;
    std::memcpy(&img.bytes[at], &bad, 4);
    std::string error;
    // Some of these words are not offsets, so a load may well succeed with one changed. What is
    // required is that a refusal comes with a message.
    if (!img.Load(&error)) {
      EXPECT_FALSE(error.empty());
    }
  }
  for (size_t cut = good.body; cut < good.bytes.size(); ++cut) {
    // A vector holding just the bytes before the cut, so that a read beyond the cut leaves the
    // buffer, where a memory checker can notice it.
    std::vector<uint8_t> bytes(good.bytes.begin(), good.bytes.begin() + long(cut));
    std::string error;
    // The chunk length shrinks with the file: a cut at the body's start gives 0, and one beyond
    // the chunk's end leaves the full length.
    const uint32_t len = uint32_t(std::min<size_t>(good.length, cut - good.body));
    // The result is deliberately not looked at, since a cut after the chunk may still load; the
    // loop passes by getting through each length.
    Extension_Load(bytes.data(), bytes.size(), bytes.data() + good.body, len, &error);
  }
  Extension_Clear();
}

// ---- Inspection ----------------------------------------------------------------------------------

class NativeExtensionTest : public SandboxTest {
 protected:
  // The definition table, the package table and the disable switch are global, so each test begins
  // with them reset, once the base class has prepared the folders.
  void SetUp() override {
    SandboxTest::SetUp();
    External_Clear();
    Extension_Clear();
    Extension_SetCallsDisabled(false);
  }
  // The same reset again in case a test left libraries open or calls disabled, before the base
  // class takes its folders down.
  void TearDown() override {
    External_Clear();
    Extension_Clear();
    Extension_SetCallsDisabled(false);
    SandboxTest::TearDown();
  }
  // The fixture library copied into the bundle under `name`.
  void Install(const std::string& name) {
    // The name is appended directly, so program has to end in a separator. Overwriting lets a test
    // install over a file that is already there.
    std::filesystem::copy_file(EXTENSION_FIXTURE, program + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  // The least of a PE file that inspection looks at: MZ at the start, the header's offset (64) at
  // byte 60, the signature at 64 and the machine type in the two bytes after it, at 68.
  static std::string PeFile(uint16_t machine) {
    std::string b(128, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    b[60] = 64;
    std::memcpy(&b[64], "PE\0\0", 4);
    std::memcpy(&b[68], &machine, 2);
    return b;
  }
  // Just the ELF magic and the machine type at byte 18, with zeros elsewhere. That is enough to be
  // inspected, but no loader would accept it as a library.
  static std::string ElfFile(uint16_t machine) {
    std::string b(128, '\0');
    // The literal is split because E is a hex digit: written as one piece, the escape would
    // swallow it and give a different first byte.
    std::memcpy(&b[0], "\x7f" "ELF", 4);
    std::memcpy(&b[18], &machine, 2);
    return b;
  }
};

TEST_F(NativeExtensionTest, InspectionReasons) {
  // One byte more than the size refused as too small. The header is said to start at 60, and its
  // signature and machine type alone would end at 66, past the 65 bytes there are.
  std::string mz65(65, '\0');
  mz65[0] = 'M';
  mz65[1] = 'Z';
  mz65[60] = 60;
  std::string badSig = PeFile(0x8664);
  // X is 0x58 where P is 0x50, and it is the lowest byte of the signature, hence 0x00004558 in the
  // expected text.
  badSig[64] = 'X';
  struct Case {
    std::string bytes;
    std::string reason;
  };
  // Signatures are read low byte first, so a file starting with "he" (0x68, 0x65) is reported as
  // 0x6568. The machine types print in decimal: 0x14C is 332 and 0x1C4 is 452. An empty reason
  // means inspection found nothing to object to.
  const Case cases[] = {
      {"", "The file is empty."},
      {std::string(64, 'x'), "The file is too small to be a valid DLL."},
      {"he" + std::string(98, ' '), "The file is not a valid DLL (expected a 0x5a4d signature, got 0x6568)."},
      {"\xCF\xFA\xED\xFE" + std::string(96, '\0'),
       "The file is not a valid DLL (expected a 0x5a4d signature, got 0xfacf). Looks like a Mac binary (DyLib)."},
      {mz65, "The file is not a valid DLL (file size of 65B is too small to fit a PE header at reported offset 60)."},
      {badSig, "The file is not a valid DLL (expected PE header at offset 64 to start with 0x00004550, got 0x00004558)."},
      {PeFile(0x14C), "Machine type mismatch - DLL is type 332 (x86/I386), game is type 34404 (x64/AMD64)."},
      {PeFile(0x1C4), "Possible machine type mismatch - DLL is type 452 (ARMNT), game is type 34404 (x64/AMD64)."},
      {PeFile(0x8664), ""},
      {ElfFile(183), "Machine type mismatch - library is type 183 (AArch64), game is type 62 (x86-64)."},
      {ElfFile(62), ""},
  };
  for (const Case& c : cases) {
    Put(program + "lib.bin", c.bytes);
    EXPECT_EQ(DLL_Inspect((program + "lib.bin").c_str()), c.reason);
  }
  // A missing file and a folder have reasons of their own, distinct from that of an empty file.
  EXPECT_EQ(DLL_Inspect((program + "missing").c_str()), "File doesn't exist.");
  EXPECT_EQ(DLL_Inspect(program.c_str()), "Path points to a directory, not a file.");
}

// ---- Loading -------------------------------------------------------------------------------------

TEST_F(NativeExtensionTest, LoadsFromTheBundleWithAlternativesAndReportsFailures) {
  Install("libMyExt.so");
  // DLL_Load writes the path it settled on into this buffer, which the caller provides with
  // kDllPathMax characters.
  char path[kDllPathMax];
  void* m = DLL_Load("MyExt.dll", path);
  ASSERT_NE(m, nullptr) << console.lines;
  EXPECT_STREQ(path, "MyExt.dll");  // the path of the name as given, not the alternative's

  // A foreign-machine library in the bundle: the system's text and the reason.
  Put(program + "arm.so", ElfFile(183));
  console.lines.clear();
  EXPECT_EQ(DLL_Load("arm.so", path), nullptr);
  // The path is filled in on failure too, here with the full place in the bundle that was tried.
  EXPECT_EQ(std::string(path), program + "arm.so");
  EXPECT_NE(console.lines.find("LoadLibraryW(\"" + program + "arm.so\") failed with error code"), std::string::npos)
      << console.lines;
  // The reason found by inspection follows the system's own error text on the same line, after the
  // closing bracket.
  EXPECT_NE(console.lines.find("). Machine type mismatch - library is type 183 (AArch64)"), std::string::npos)
      << console.lines;
  EXPECT_EQ(console.lines.back(), '\n');
}

TEST_F(NativeExtensionTest, OneOpenPerPathAndNoneInLiveWallpaper) {
  Install("fixture.so");
  char path[kDllPathMax];
  void* m = DLL_Load("fixture.so", path);
  ASSERT_NE(m, nullptr);
  const uint32_t nn[] = {0, 0};
  // A definition in use on the library, so that the free below has both a function and an open
  // handle to deal with.
  ASSERT_GE(External_Define(m, path, "fx_add", 0, 2, nn, 0), 0);
  // The second load of the path reuses the open library: freeing it closes it for good.
  EXPECT_EQ(DLL_Load("fixture.so", path), m);
  External_Free("fixture.so");
  // RTLD_NOLOAD opens nothing: it answers a handle just when the library is still loaded. Null
  // therefore proves that one free undid both loads; a second dlopen reference would have kept it
  // in memory.
  EXPECT_EQ(dlopen(path, RTLD_NOW | RTLD_NOLOAD), nullptr);

  RuntimeBuiltin_Hooks().liveWallpaper = [] { return true; };
  console.lines.clear();
  EXPECT_EQ(DLL_Load("fixture.so", path), nullptr);
  EXPECT_EQ(console.lines, "Unable to load DLL fixture.so in Live Wallpaper\n");
  // The hooks are global, so they go back to their defaults; otherwise later tests would be
  // refused their libraries as well.
  RuntimeBuiltin_Hooks() = RuntimeBuiltinHooks{};
}

TEST_F(NativeExtensionTest, NamesCannotEscapeTheBundle) {
  // The same library is placed inside the bundle, outside it and in the save area, so that a
  // refused name is refused for where it leads and not for what the file holds.
  Install("fixture.so");
  const std::string outside = other + "fixture.so";
  std::filesystem::copy_file(EXTENSION_FIXTURE, outside);
  const std::string inSave = save + "saved.so";
  std::filesystem::copy_file(EXTENSION_FIXTURE, inSave);
  char path[kDllPathMax];
  // An absolute path, two climbs out with dots, one of them through a subfolder, the same climb
  // with backslashes, and a plain name that exists in the save area but not in the bundle.
  for (const std::string& name : {outside, std::string("../other/fixture.so"), std::string("sub/../../other/fixture.so"),
                                  std::string("..\\other\\fixture.so"), std::string("saved.so")}) {
    console.lines.clear();
    EXPECT_EQ(DLL_Load(name.c_str(), path), nullptr) << name;
    EXPECT_NE(console.lines.find("failed with error code"), std::string::npos) << name;
  }
  // The control case: the same file, named plainly within the bundle, does load.
  EXPECT_NE(DLL_Load("fixture.so", path), nullptr);
  EXPECT_EQ(std::string(path), program + "fixture.so");
}

// ---- Definitions and calls -----------------------------------------------------------------------

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue Str(const char* s) {
  RValue v;
  // The value gets a definite kind before the string is stored in it. Whoever receives it releases
  // the string with RValue_Free.
  RValue_SetUndefined(&v);
  SetValueString(&v, s);
  return v;
}
std::string Text(const RValue& v) {
  EXPECT_EQ(RValue_GetKind(&v), VALUE_STRING);
  // A string value may carry no text; it then compares as empty instead of being followed through
  // a null pointer, and the fx_null case expects "".
  return v.str && v.str->text ? v.str->text : "";
}

TEST_F(NativeExtensionTest, DefinesAndCallsEveryArgumentShape) {
  Install("fixture.so");
  char path[kDllPathMax];
  void* m = DLL_Load("fixture.so", path);
  ASSERT_NE(m, nullptr);
  // The codes External_Define takes: 0 for a number and 1 for text, for arguments and result
  // alike.
  const uint32_t N = 0, S = 1;
  struct Case {
    const char* name;
    std::vector<uint32_t> types;
    uint32_t result;
    std::vector<RValue> args;
    double number;       // expected number result
    const char* text;    // expected text result when the result is a string
  };
  // The expected numbers weigh each argument by its position, so a swapped one changes the sum. In
  // fx_mix the text lengths 3 and 2 with 4 and 7 give 3000 + 400 + 20 + 7 = 3427; fx_sum5 gives 1
  // + 2 + 3 + 4 + 5 * 2 = 20.
  std::vector<Case> cases = {
      {"fx_add", {N, N}, N, {Num(2), Num(3.5)}, 5.5, nullptr},
      {"fx_greet", {S}, S, {Str("you")}, 0, "hello you"},
      {"fx_null", {S}, S, {Str("x")}, 0, ""},
      {"fx_mix", {S, N, S, N}, N, {Str("abc"), Num(4), Str("de"), Num(7)}, 3000 + 400 + 20 + 7, nullptr},
      // A string where a number is declared arrives as 0.0, a number for a string as null.
      {"fx_mix", {S, N, S, N}, N, {Str("a"), Str("zz"), Num(1), Num(2)}, 1000 + 0 + 0 + 2, nullptr},
      {"fx_len", {S}, N, {Num(5)}, -1, nullptr},
      {"fx_sum5", {N, N, N, N, N}, N, {Num(1), Num(1), Num(1), Num(1), Num(2)}, 1 + 2 + 3 + 4 + 10, nullptr},
      {"fx_sum16", std::vector<uint32_t>(16, N), N, {}, 0, nullptr},
      {"fx_numtext", std::vector<uint32_t>(6, N), S, {Num(1), Num(2), Num(3), Num(4), Num(5), Num(6)}, 0, "21"},
  };
  double sum16 = 0;
  for (int i = 0; i < 16; ++i) {
    // Fills in the fx_sum16 case by its place in the list, so the index 7 must follow if a case is
    // added before it. Argument i is worth i and weighs i + 1, which adds up to 1360.
    cases[7].args.push_back(Num(i));
    sum16 += (i + 1) * i;
  }
  cases[7].number = sum16;
  for (Case& c : cases) {
    const int32_t id = External_Define(m, path, c.name, 0, int32_t(c.types.size()), c.types.data(), c.result);
    ASSERT_GE(id, 0) << c.name << console.lines;
    RValue r;
    RValue_SetUndefined(&r);
    // The first two arguments are null because these plain library functions are called without
    // any instance.
    External_Call(nullptr, nullptr, id, int32_t(c.args.size()), c.args.data(), &r);
    if (c.result == S) EXPECT_EQ(Text(r), c.text) << c.name;
    else EXPECT_DOUBLE_EQ(r.val, c.number) << c.name;
    // The result may own a string, as may the arguments, so both are released once the comparison
    // is done.
    RValue_Free(&r);
    for (RValue& a : c.args) RValue_Free(&a);
  }
}

// Every call shape through the script built-ins: the prototype library exports px_<r>_<args>
// ('d' number, 's' text) answering the sum of (position + 1) * value, a text's value being its
// length; the text-returning ones print that sum with "%.17g".
TEST_F(NativeExtensionTest, EveryPrototypeRoundTripsThroughExternalCall) {
  std::filesystem::copy_file(EXTENSION_PROTOTYPES, program + "prototypes.so");
  // Starts from an empty function table, registers the built-ins and then installs the hooks, so
  // that external_define and external_call are found by name as a script would find them.
  vm::Builtin_Reset();
  Function_Misc_Init();
  Extension_InstallHooks();
  int32_t defineId = -1, callId = -1;
  ASSERT_TRUE(vm::FunctionFind("external_define", &defineId));
  ASSERT_TRUE(vm::FunctionFind("external_call", &callId));
  // Calls a built-in through its table entry and frees the arguments afterwards, so a vector
  // passed here must not be used again.
  auto builtin = [](int32_t id, std::vector<RValue>& args) {
    RValue r;
    RValue_SetUndefined(&r);
    vm::Builtin_Get(id)->function(r, nullptr, nullptr, int32_t(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return r;
  };
  std::vector<std::string> shapes;
  for (uint32_t n = 0; n <= 4; ++n)
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
      // Bit i of mask makes argument i a text: with n = 3, mask 2 gives "dsd". Lengths 0 to 4
      // yield 1 + 2 + 4 + 8 + 16 = 31 shapes.
      std::string sig;
      for (uint32_t i = 0; i < n; ++i) sig += (mask >> i) & 1 ? 's' : 'd';
      shapes.push_back(sig);
    }
  // From five arguments on, a definition has to be all numbers, so there is one shape per length,
  // 12 more in total.
  for (size_t n = 5; n <= 16; ++n) shapes.push_back(std::string(n, 'd'));
  for (const std::string& sig : shapes) {
    for (const bool textResult : {false, true}) {
      const std::string name = std::string(textResult ? "px_s_" : "px_d_") + sig;
      SCOPED_TRACE(name);
      // The order external_define expects: library, function, a zero, the result type, the
      // argument count and then one type for each argument.
      std::vector<RValue> define = {Str("prototypes.so"), Str(name.c_str()), Num(0), Num(textResult ? 1 : 0),
                                    Num(double(sig.size()))};
      for (char c : sig) define.push_back(Num(c == 's' ? 1 : 0));
      RValue index = builtin(defineId, define);
      ASSERT_GE(index.val, 0) << console.lines;
      // Numbers 10 i + 1.25 and texts of length i + 3: a swapped or shifted argument shows.
      std::vector<RValue> call = {index};
      // For "sd" the text has length 3 and the number is 11.25, so the sum is 1 * 3 + 2 * 11.25 =
      // 25.5.
      double expected = 0;
      for (size_t i = 0; i < sig.size(); ++i) {
        if (sig[i] == 's') {
          call.push_back(Str(std::string(i + 3, 'a' + char(i)).c_str()));
          expected += double(i + 1) * double(i + 3);
        } else {
          call.push_back(Num(10.0 * double(i) + 1.25));
          expected += double(i + 1) * (10.0 * double(i) + 1.25);
        }
      }
      RValue r = builtin(callId, call);
      if (textResult) {
        char text[64];
        // The same format the library uses, so the two texts must agree to the last digit.
        std::snprintf(text, sizeof text, "%.17g", expected);
        EXPECT_EQ(Text(r), text);
      } else {
        EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL);
        // Exact comparison is fine here: the terms are small multiples of 0.25, which a double
        // holds without rounding.
        EXPECT_EQ(r.val, expected);
      }
      RValue_Free(&r);
    }
  }
  // Takes the built-ins and the hooks away again, so nothing registered here reaches another test.
  vm::Builtin_Reset();
  vm::VM_Hooks() = vm::VMHooks{};
  RuntimeBuiltin_Hooks() = RuntimeBuiltinHooks{};
}

TEST_F(NativeExtensionTest, DefinitionLimitsReuseAndFailures) {
  Install("fixture.so");
  char path[kDllPathMax];
  void* m = DLL_Load("fixture.so", path);
  ASSERT_NE(m, nullptr);
  std::vector<uint32_t> n17(17, 0);
  // The count alone is enough for a refusal, even though the library does export fx_sum16.
  EXPECT_EQ(External_Define(m, path, "fx_sum16", 0, 17, n17.data(), 0), -1);
  EXPECT_NE(console.lines.find("ERROR :: Extension function fx_sum16 has too many parameters (limit 16) - has 17\n"),
            std::string::npos);
  // A single text among five arguments breaks the rule that more than four must all be numbers.
  const uint32_t five[] = {0, 0, 1, 0, 0};
  EXPECT_EQ(External_Define(m, path, "fx_sum5", 0, 5, five, 0), -1);
  EXPECT_NE(console.lines.find(
                "ERROR :: Extension function fx_sum5 has more than 4 parameters and they are not all numbers\n"),
            std::string::npos);
  const uint32_t ns[] = {0, 1};
  console.lines.clear();
  // The library has no such function, and the message lists the declared types as numbers to help
  // find the mistake.
  EXPECT_EQ(External_Define(m, path, "f", 0, 2, ns, 0), -1);
  EXPECT_EQ(console.lines, "Could not find function \"f\" in \"" + std::string(path) + "\" with argument types [0, 1].\n");
  EXPECT_EQ(External_Define(nullptr, path, "fx_add", 0, 0, nullptr, 0), -1);

  // Same path and name: same index; the sixth new definition grows the table to 10.
  const uint32_t nn[] = {0, 0};
  const int32_t add = External_Define(m, path, "fx_add", 0, 2, nn, 0);
  EXPECT_EQ(External_Define(m, path, "fx_add", 0, 2, nn, 0), add);
  // The table starts with five slots. Had the refused definitions above taken any, the five good
  // ones could not fit without growing it.
  EXPECT_EQ(External_SlotCount(), 5);
  // These are declared without arguments merely to fill slots; of the four, fx_calls is the one
  // called later, and it does take none.
  for (const char* f : {"fx_calls", "fx_greet", "fx_null", "fx_len"}) External_Define(m, path, f, 0, 0, nullptr, 0);
  EXPECT_EQ(External_SlotCount(), 5);
  External_Define(m, path, "fx_mix", 0, 0, nullptr, 0);
  EXPECT_EQ(External_SlotCount(), 10);

  // Wrong argument count: 0, not called. Negative, too large and unused indices: 0.
  const int32_t calls = External_Find(path, "fx_calls");
  // Starting from 9 shows that the 0 was written by the call and isn't a leftover.
  RValue r = Num(9);
  RValue one = Num(1);
  External_Call(nullptr, nullptr, calls, 1, &one, &r);
  EXPECT_EQ(r.val, 0);
  External_Call(nullptr, nullptr, calls, 0, nullptr, &r);
  EXPECT_EQ(r.val, 1);  // the first call that entered the library
  // Below the table, an unused slot within its 10, the first index past its end, and one far
  // beyond.
  for (int32_t bad : {-1, 7, 10, 1 << 30}) {
    r = Num(9);
    External_Call(nullptr, nullptr, bad, 0, nullptr, &r);
    EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 0) << bad;
  }
  // "-ext": plain entries answer 0 without being entered.
  Extension_SetCallsDisabled(true);
  External_Call(nullptr, nullptr, calls, 0, nullptr, &r);
  EXPECT_EQ(r.val, 0);
  Extension_SetCallsDisabled(false);
  External_Call(nullptr, nullptr, calls, 0, nullptr, &r);
  // The library counts its own calls, so 2 and not 3 proves that the disabled call didn't reach
  // it.
  EXPECT_EQ(r.val, 2);

  // After freeing the library its functions answer 0.
  External_Free("fixture.so");
  // The temporary vector lives until the whole statement ends, so the pointer stays valid during
  // the call.
  External_Call(nullptr, nullptr, add, 2, std::vector<RValue>{Num(1), Num(2)}.data(), &r);
  EXPECT_EQ(r.val, 0);
}

TEST_F(NativeExtensionTest, BuiltinSignatureSkipsLimitsAndIgnoresDisable) {
  Install("fixture.so");
  char path[kDllPathMax];
  void* m = DLL_Load("fixture.so", path);
  // Twenty texts would break both limits tested above: more than 16 arguments, and more than four
  // that are not all numbers.
  std::vector<uint32_t> strings(20, 1);
  const int32_t id = External_Define(m, path, "fx_builtin", 0, 20, strings.data(), 0);
  ASSERT_GE(id, 0) << console.lines;
  EXPECT_EQ(External_Get(id)->kind, 2u);
  Extension_SetCallsDisabled(true);
  RValue args[3] = {Num(1), Num(2), Num(3)};
  RValue r = Num(0);
  // Called with 3 arguments against the 20 declared and with calls disabled; the answer 30 shows
  // that the function was entered regardless.
  External_Call(nullptr, nullptr, id, 3, args, &r);
  EXPECT_EQ(r.val, 30);
}

TEST_F(NativeExtensionTest, RegisterCallbacksGetsTheMapBuilders) {
  Install("fixture.so");
  char path[kDllPathMax];
  void* m = DLL_Load("fixture.so", path);
  const uint32_t n[] = {0};
  const int32_t make = External_Define(m, path, "fx_make_map", 0, 1, n, 0);
  RValue five = Num(5), r = Num(0);
  External_Call(nullptr, nullptr, make, 1, &five, &r);
  EXPECT_EQ(r.val, -2);  // nothing handed over yet
  // Defining a function of this name is what hands the map builders over; the test never calls it
  // itself. The same fx_make_map that failed before now works.
  ASSERT_GE(External_Define(m, path, "fx_RegisterCallbacks", 0, 4, nullptr, 0), 0);
  External_Call(nullptr, nullptr, make, 1, &five, &r);
  ASSERT_GE(r.val, 0);
  CDS_Map* map = DsMap_GetLocked(int32_t(r.val));
  ASSERT_NE(map, nullptr);
  // Frees the temporary key before returning. The pair belongs to the map, so the pointer holds as
  // long as the map does.
  auto find = [&](const char* key) {
    RValue k = Str(key);
    DsMapPair* p = map->Find(&k);
    RValue_Free(&k);
    return p;
  };
  ASSERT_NE(find("a"), nullptr);
  EXPECT_EQ(find("a")->value.val, 5);
  EXPECT_EQ(Text(find("b")->value), "bee");
  EXPECT_EQ(find("c")->value.val, 6);
  EXPECT_EQ(Text(find("d")->value), "dee");
  // The library made the map and nobody else destroys it, so the pools are emptied here.
  DS_FreeAll();
}

TEST_F(NativeExtensionTest, PreGraphicsCallTakesTheFirstBundleFile) {
  // The fixture leaves its mark in an environment variable, which works because it runs in this
  // process. A value from an earlier run must not count as this one's.
  unsetenv("EXTENSION_FIXTURE_PREGFX");
  Install("b.so");
  std::filesystem::copy_file(EXTENSION_FIXTURE, save + "a.so");  // the save area is never searched
  // Names are separated by bars and empty ones are skipped. a.so isn't in the bundle, so the
  // search goes on to b.so, whose function receives the second argument.
  Extension_PreGraphicsInit("|a.so||b.so", "the arg");
  ASSERT_NE(std::getenv("EXTENSION_FIXTURE_PREGFX"), nullptr) << console.lines;
  EXPECT_STREQ(std::getenv("EXTENSION_FIXTURE_PREGFX"), "the arg");

  console.lines.clear();
  // Neither name is usable now: the first is in the save area and the second climbs out of the
  // bundle, so the final message repeats the list as given.
  Extension_PreGraphicsInit("a.so|../b.so", "");
  EXPECT_NE(console.lines.find("\"../b.so\" is outside the game's folder"), std::string::npos) << console.lines;
  EXPECT_NE(console.lines.find("Failed to initialized extension, tried files: a.so|../b.so.\n"), std::string::npos)
      << console.lines;
}

// ---- Binding through the data file ------------------------------------------------------------

TEST_F(NativeExtensionTest, PackagesBindByIdAndScriptsFindThem) {
  Install("fixture.so");
  ExtnPackage p;
  p.name = "Fx";
  ExtnFile f;
  f.fileName = "fixture.so";
  // Ids are given by hand and need not run in file order: 1 belongs to the script file and 3 to
  // the maker's package.
  f.functions = {Fn("ext_add", 0, {2, 2}), Fn("ext_greet", 2, {1}, 1), Fn("ext_other_kind", 4, {2, 2})};
  f.functions[2].externalName = "fx_add";
  // Set apart from the other two functions by this call kind alone; the library function behind it
  // is the same fx_add that ext_add uses.
  f.functions[2].callType = 11;
  f.functions[0].externalName = "fx_add";
  f.functions[1].externalName = "fx_greet";
  ExtnFile script;
  script.fileName = "helpers.lcl";
  script.functions = {Fn("ext_script", 1)};
  p.files = {f, script};
  ExtnPackage maker;
  maker.group = "RukoGames";
  maker.name = "Maker";
  ExtnFile mf;
  mf.fileName = "maker_missing.so";
  mf.functions = {Fn("maker_fn", 3)};
  maker.files = {mf};
  Image img = BuildImage({p, maker});
  std::string error;
  ASSERT_TRUE(img.Load(&error)) << error;
  Extension_InstallHooks();
  Extension_BindNative();
  EXPECT_EQ(console.lines.find("maker_missing"), std::string::npos);  // not loaded

  int32_t id = -1;
  ASSERT_TRUE(vm::FunctionFind("ext_add", &id));
  // A script sees an extension function as 500000 plus its id, so id 2 below becomes 500002.
  EXPECT_EQ(id, 500000);  // id 0 is an extension function, not a script
  ASSERT_TRUE(vm::FunctionFind("ext_greet", &id));
  EXPECT_EQ(id, 500002);

  RValue args[2] = {Num(2), Num(40)};
  RValue r;
  RValue_SetUndefined(&r);
  // Extension_CallFunction takes the id as stored in the data file, without the 500000.
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 0, 2, args, &r));
  EXPECT_EQ(r.val, 42);
  RValue s = Str("there");
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 2, 1, &s, &r));
  EXPECT_EQ(Text(r), "hello there");
  RValue_Free(&r);
  RValue_Free(&s);
  // A script file's function and the unbound maker's answer 0; ids past the table are not calls.
  EXPECT_TRUE(Extension_CallFunction(nullptr, nullptr, 1, 0, nullptr, &r));
  EXPECT_EQ(r.val, 0);
  EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 99, 0, nullptr, &r));
  // Another call kind than the editor's is no call and leaves the result alone.
  r = Num(7);
  args[0] = Num(1);
  args[1] = Num(2);
  EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 4, 2, args, &r));
  EXPECT_EQ(r.val, 7);
  vm::VM_Hooks() = vm::VMHooks{};
  RuntimeBuiltin_Hooks() = RuntimeBuiltinHooks{};
}

TEST_F(NativeExtensionTest, OptionValuesForScriptsAndLibraries) {
  Install("fixture.so");
  ExtnFile f;
  f.fileName = "fixture.so";
  f.functions = {Fn("ext_options", 0, {1}, 1)};
  f.functions[0].externalName = "fx_options";
  ExtnPackage p;
  p.name = "Opt";
  p.files = {f};
  // "0.1", "True", "true", kind 3, "hi"
  p.options = {{"tenth", "MC4x", 1}, {"yes", "VHJ1ZQ==", 0}, {"no", "dHJ1ZQ==", 0}, {"odd", "eA==", 3},
               {"word", "aGk=", 2}};
  // A package without options, to tell an empty list of names from the undefined that an unknown
  // package gives.
  ExtnPackage bare;
  bare.name = "Bare";
  Image img = BuildImage({p, bare});
  std::string error;
  ASSERT_TRUE(img.Load(&error)) << error;
  vm::Builtin_Reset();
  Function_Misc_Init();
  Extension_InstallHooks();
  Extension_BindNative();
  // Takes the arguments by value and frees them after the call, so a caller can pass temporaries
  // and has just the result to look after.
  auto call = [](const char* name, std::vector<RValue> args) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    RValue r;
    RValue_SetUndefined(&r);
    vm::Builtin_Get(id)->function(r, nullptr, nullptr, int32_t(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return r;
  };
  // A number option is read as a float: "0.1" is 0.1f widened.
  RValue r = call("extension_get_option_value", {Str("Opt"), Str("tenth")});
  EXPECT_EQ(r.val, 0.10000000149011612);
  r = call("extension_get_option_value", {Str("Opt"), Str("yes")});
  EXPECT_EQ(r.val, 1.0);
  r = call("extension_get_option_value", {Str("Opt"), Str("no")});
  // The comparison with "True" minds the case, so the lower-case spelling counts as false.
  EXPECT_EQ(r.val, 0.0);
  r = call("extension_get_option_value", {Str("Opt"), Str("odd")});
  // A kind the reader accepts but the option code doesn't know yields undefined instead of an
  // error.
  EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
  r = call("extension_get_option_names", {Str("Bare")});
  ASSERT_EQ(RValue_GetKind(&r), VALUE_ARRAY);
  EXPECT_EQ(r.arr->length, 0);
  RValue_Free(&r);
  r = call("extension_get_option_names", {Str("Missing")});
  EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
  // The library's slots give the same values; a text option has no number.
  RValue name = Str("Opt");
  // Id 0 is ext_options, whose one argument is the package's name; the library then asks for the
  // options through its own table.
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 0, 1, &name, &r));
  EXPECT_EQ(Text(r), "0.10000000149011612 yes:1.000000 word:0.000000 odd:undefined hi text:1,0.10,undefined");
  RValue_Free(&r);
  RValue_Free(&name);
  vm::Builtin_Reset();
  vm::VM_Hooks() = vm::VMHooks{};
  RuntimeBuiltin_Hooks() = RuntimeBuiltinHooks{};
}

// ---- Game life ---------------------------------------------------------------------------------

std::string g_lifeErrors;
// Stands in for the runtime's error handler and gathers messages, one per line, so a case can
// compare the whole text, including that there was none.
void CollectLifeError(const char* text) { g_lifeErrors += std::string(text) + "\n"; }

TEST_F(NativeExtensionTest, InitAndFinalRunEveryFileAndReportMissingOnes) {
  Install("fixture.so");
  ExtnFile f;
  f.fileName = "fixture.so";
  f.initName = "ext_init";
  f.finalName = "ext_final";
  f.functions = {Fn("ext_init", 0), Fn("ext_final", 1)};
  f.functions[0].externalName = "fx_init";
  f.functions[1].externalName = "fx_final";
  // Its init and final name the first file's functions: they run again, per file.
  ExtnFile second = f;
  // This file is not in the bundle. Its life functions run all the same, since they are found by
  // name among the functions already bound.
  second.fileName = "fixture_again.so";
  second.functions.clear();
  ExtnPackage p;
  p.name = "Life";
  p.files = {f, second};
  // The maker's packages are not loaded, but their life functions are still looked for.
  ExtnPackage maker;
  maker.group = "RukoGames";
  maker.name = "Maker";
  ExtnFile mf;
  mf.fileName = "maker_missing.so";
  mf.initName = "maker_init";
  mf.finalName = "";  // an empty final name is nothing to run
  mf.functions = {Fn("maker_init", 2)};
  maker.files = {mf};

  struct Case {
    const char* what;
    std::vector<ExtnPackage> packages;
    bool initOk, finalOk;
    const char* marks;
    const char* errors;
  };
  // Each variant is a copy of the good package with one name changed to a function that doesn't
  // exist: the first file's init here, the second file's final below.
  ExtnPackage noInit = p;
  noInit.files[0].initName = "gone_init";
  ExtnPackage noFinal = p;
  noFinal.files[1].finalName = "gone_final";
  // marks is the order in which the library's functions ran. With the first init missing, the
  // second file's init doesn't run either, but finalization afterwards still covers both files.
  const Case cases[] = {
      {"both files, maker's unbound", {p, maker}, true, true, "init;init;final;final;", ""},
      {"missing init stops at once", {noInit, maker}, false, true, "final;final;",
       "Could not locate initialization function gone_init\n"},
      {"missing final after the first", {noFinal}, true, false, "init;init;final;",
       "Could not locate finalization function gone_final\n"},
  };
  const vm::RuntimeErrorHandler old = vm::RuntimeError_SetHandler(CollectLifeError);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the definitions of the case before, so that binding starts afresh; loading replaces
    // the packages by itself.
    External_Clear();
    Image img = BuildImage(c.packages);
    std::string error;
    ASSERT_TRUE(img.Load(&error)) << error;
    Extension_BindNative();
    // Cleared after binding and before initialization, so the marks come from the two calls below
    // and not from an earlier case.
    unsetenv("EXTENSION_FIXTURE_LIFE");
    g_lifeErrors.clear();
    EXPECT_EQ(Extension_Initialize(), c.initOk);
    EXPECT_EQ(Extension_Finalize(), c.finalOk);
    const char* marks = getenv("EXTENSION_FIXTURE_LIFE");
    EXPECT_EQ(std::string(marks ? marks : ""), c.marks);
    EXPECT_EQ(g_lifeErrors, c.errors);
  }
  // Puts back the handler that was in place before, as the collector was meant for this test
  // alone.
  vm::RuntimeError_SetHandler(old);
  unsetenv("EXTENSION_FIXTURE_LIFE");
}

TEST_F(NativeExtensionTest, EntryGetsTheRunnerTableOncePerLibrary) {
  Install("fixture.so");
  ExtnFile f;
  f.fileName = "fixture.so";
  f.functions = {Fn("ext_calls", 0), Fn("ext_size", 1), Fn("ext_drive", 2, {1}, 1), Fn("ext_struct", 3, {}, 1)};
  // External names are set by position for the first four and through back() right after each push
  // for the rest, so a function inserted among the first four shifts these indices.
  f.functions[3].externalName = "fx_struct_keys";
  f.functions.push_back(Fn("ext_map", 4, {2}, 1));
  f.functions.back().externalName = "fx_map_slots";
  f.functions.push_back(Fn("ext_map_destroy", 5, {2}));
  f.functions.back().externalName = "fx_map_destroy";
  f.functions.push_back(Fn("ext_buffer", 6, {}, 1));
  f.functions.back().externalName = "fx_buffer_slots";
  f.functions.push_back(Fn("ext_files", 7, {1}, 1));
  f.functions.back().externalName = "fx_file_slots";
  f.functions.push_back(Fn("ext_arrays", 8, {}, 1));
  f.functions.back().externalName = "fx_array_slots";
  f.functions.push_back(Fn("ext_run", 9, {1, 2}));
  f.functions.back().externalName = "fx_run_builtin";
  f.functions.push_back(Fn("ext_nest", 10, {2}));
  f.functions.back().externalName = "fx_nest";
  f.functions.push_back(Fn("ext_kept", 11, {}, 1));
  f.functions.back().externalName = "fx_kept_table";
  f.functions[0].externalName = "fx_entry_calls";
  f.functions[1].externalName = "fx_entry_size";
  f.functions[2].externalName = "fx_drive_table";
  ExtnPackage p;
  p.name = "Table";
  p.version = "1.2.3";
  p.files = {f};
  p.options = {{"flag", "VHJ1ZQ==", 0}};  // "True"
  Image img = BuildImage({p});
  std::string error;
  ASSERT_TRUE(img.Load(&error)) << error;
  Extension_BindNative();
  // Binding itself calls the library's entry, which prints the size of the table it was handed; no
  // script call is needed for that.
  EXPECT_NE(console.lines.find("fixture entry got 800 bytes\n"), std::string::npos) << console.lines;

  RValue r;
  RValue_SetUndefined(&r);
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 0, 0, nullptr, &r));
  // The count is kept by the library, so it serves as a starting point and the end of the test
  // compares against it.
  const double callsBefore = r.val;
  EXPECT_GE(callsBefore, 1);
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 1, 0, nullptr, &r));
  EXPECT_EQ(r.val, 800);

  console.lines.clear();
  RValue name = Str("Table");
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 2, 1, &name, &r));
  // 3 bytes need 8 output bytes; a number is no array; "True" reads 1; an unknown package's
  // version is undefined's text.
  EXPECT_EQ(Text(r), "7:no 8:YWJj len:-1 flag:1.000000 ver:1.2.3 none:undefined");
  RValue_Free(&r);
  RValue_Free(&name);
  // Slot 0 cuts at 1,023 bytes, slot 1 prints it all.
  const size_t first = console.lines.find('x');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(console.lines.find('<'), first + 1023);
  EXPECT_NE(console.lines.find("<" + std::string(2000, 'x') + ">"), std::string::npos);
  // Three members, room for two: two names written, three counted; a set replaces.
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 3, 0, nullptr, &r));
  EXPECT_EQ(Text(r), "3 2 two a=7 nozz");
  RValue_Free(&r);
  // Map slots: a present key is not added again, unknown maps are refused or ignored.
  const int32_t map = DsMap_Create();
  RValue mapArg = Num(map);
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 4, 1, &mapArg, &r));
  EXPECT_EQ(Text(r), "added present no-map");
  RValue_Free(&r);
  {
    CDS_Map* m = DS_MapPool().Get(map);
    ASSERT_NE(m, nullptr);
    RValue key = Str("yes");
    const DsMapPair* yes = m->Find(&key);
    ASSERT_NE(yes, nullptr);
    EXPECT_EQ(yes->value.kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(yes->value.val, 1.0);
    RValue_Free(&key);
  }
  // A nested list goes in marked as a list, the map into the list marked as a map.
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 10, 1, &mapArg, &r));
  {
    // The library answers with the index of the list it made, which must be the value stored in
    // the map.
    const int32_t list = int32_t(r.val);
    RValue key = Str("list");
    const DsMapPair* nested = DS_MapPool().Get(map)->Find(&key);
    ASSERT_NE(nested, nullptr);
    // The kind field carries more than the kind: a mark bit is combined with VALUE_REAL, and
    // without it the index would be a plain number.
    EXPECT_EQ(nested->value.kind, uint32_t(VALUE_REAL) | kDsMarkList);
    EXPECT_EQ(nested->value.val, list);
    RValue_Free(&key);
    ASSERT_NE(DS_ListPool().Get(list), nullptr);
  }
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 5, 1, &mapArg, &r));
  // The library's destroy reaches the same pool the runner uses, so the index no longer finds a
  // map.
  EXPECT_EQ(DS_MapPool().Get(map), nullptr);
  // Buffer slots: an empty buffer's content is no block; a grow buffer takes a write past its end.
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 6, 0, nullptr, &r));
  EXPECT_EQ(Text(r), "empty 8:abcdef no-buffer null");
  RValue_Free(&r);
  // File slots map names into the bundle; a library can allow a save-area path by name.
  RValue fileName = Str("fixture.so");
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 7, 1, &fileName, &r));
  EXPECT_EQ(Text(r), "exists missing " + program + "fixture.so refused allowed dir");
  RValue_Free(&r);
  RValue_Free(&fileName);
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 8, 0, nullptr, &r));
  EXPECT_EQ(Text(r), "4 2.500000");
  RValue_Free(&r);
  // A built-in found by name and run by index gets the arguments; an unknown name is not found.
  vm::FunctionAdd("fixture_test_product", [](RValue& out, void*, void*, int32_t argc, RValue* a) {
    // Answers the product for exactly two arguments and -9 for any other count, so the 36 expected
    // below also proves how many were passed.
    out.val = argc == 2 ? a[0].val * a[1].val : -9;
    out.flags = 0;
    out.kind = VALUE_REAL;
  }, 2);
  RValue runArgs[2] = {Str("fixture_test_product"), Num(6)};
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 9, 2, runArgs, &r));
  EXPECT_EQ(r.val, 36);
  RValue_Free(&runArgs[0]);
  // The old name is released just before, because assigning over it would lose its string.
  runArgs[0] = Str("no_such_function_here");
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 9, 2, runArgs, &r));
  // The library answers -2 when the lookup finds no such name, so nothing is run.
  EXPECT_EQ(r.val, -2);
  RValue_Free(&runArgs[0]);

  // The library kept the table's address at its entry: the table is still there, long after.
  console.lines.clear();
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 11, 0, nullptr, &r));
  EXPECT_EQ(Text(r), "kept");
  RValue_Free(&r);
  EXPECT_NE(console.lines.find("called through the kept table\n"), std::string::npos) << console.lines;

  // Binding again calls the entry again, once for the one library.
  Extension_BindNative();
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 0, 0, nullptr, &r));
  // Exactly one more than before: the library has many functions bound, but its entry ran a single
  // time.
  EXPECT_EQ(r.val, callsBefore + 1);
  // The address the library holds must survive a second binding as well.
  ASSERT_TRUE(Extension_CallFunction(nullptr, nullptr, 11, 0, nullptr, &r));
  EXPECT_EQ(Text(r), "kept");
  RValue_Free(&r);
}

}  // namespace
