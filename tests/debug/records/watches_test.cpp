// Watches and breakpoint conditions on the real VM: packages built from assembled code with their
// names left open, bound and run as the debugger's requests ask; breakpoints set on live code
// records and hit by running them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "buffer/buffer.h"
#include "debug/link/debug_link.h"
#include "debug/records/debug_records.h"
#include "debug_client.h"
#include "value/script_object.h"
#include "net/net_protocol.h"
#include "vm/breakpoints.h"
#include "vm/code.h"
#include "vm/script_env.h"

namespace vmtest {
namespace {

using tools::RecordReader;

// Builds debugger requests as raw bytes, passes them to the watch and breakpoint entry points, and
// checks the decoded reply or the effect on code that then runs. Package turns assembled source
// into an expression with its name lists, which goes either into a watch request or into a
// breakpoint entry as its condition. Code records must exist before an address in them can be
// taken. Breakpoints are set in the table first, then inserted into the code, and are removed and
// reset before the records are destroyed.
void Put(std::vector<uint8_t>* b, const void* p, size_t n) {
  const auto* c = static_cast<const uint8_t*>(p);
  b->insert(b->end(), c, c + n);
}
void W(std::vector<uint8_t>* b, uint32_t v) { Put(b, &v, 4); }
// The length counts the terminating zero: "p" goes out as 2, then 'p' and 0.
void Block(std::vector<uint8_t>* b, const std::string& s) {
  W(b, uint32_t(s.size() + 1));
  Put(b, s.c_str(), s.size() + 1);
}

// An expression package: the assembled code with every variable and function operand left 0 and
// listed by name, the string constants, and the offsets of the string pushes.
std::vector<uint8_t> Package(const std::string& source, bool debugStrings = true) {
  std::vector<std::string> strings;
  auto resolve = [&](tools::NameKind k, std::string_view n) -> std::optional<int32_t> {
    // Variables and functions are left unbound as 0. A string operand becomes its index in the
    // strings list, in order of appearance, and a repeated string gets a new index each time.
    if (k != tools::NameKind::String) return 0;
    strings.emplace_back(n);
    return int32_t(strings.size() - 1);
  };
  tools::Assembly a = tools::Assemble(source, resolve);
  EXPECT_TRUE(a.ok) << a.error.ToString();
  std::vector<uint8_t> p;
  Block(&p, source);
  W(&p, uint32_t(a.code.size()));
  p.insert(p.end(), a.code.begin(), a.code.end());
  std::vector<std::pair<std::string, std::vector<uint32_t>>> vars, funcs;
  std::vector<uint32_t> pushes;
  // Groups the uses of a name under one entry, in order of first appearance: a variable used at
  // two places gives one name with two offsets.
  auto add = [](auto& list, const std::string& name, uint32_t offset) {
    for (auto& [n, offs] : list) {
      if (n == name) return offs.push_back(offset);
    }
    list.push_back({name, {offset}});
  };
  for (const tools::NameUse& u : a.uses) {
    // Variables are listed by the offset of the instruction word, 4 bytes before the operand,
    // while functions and strings are listed by the operand itself. For a push.v at the start of
    // the code the operand is at 4 and the listed offset is 0.
    if (u.kind == tools::NameKind::Variable) add(vars, u.name, u.operand - 4);
    if (u.kind == tools::NameKind::Function) add(funcs, u.name, u.operand);
    if (u.kind == tools::NameKind::String) pushes.push_back(u.operand);
  }
  W(&p, uint32_t(vars.size()));
  for (auto& [n, offs] : vars) {
    Block(&p, n);
    W(&p, uint32_t(offs.size()));
    // A variable use takes two words, a 0 and then the offset; a function use below takes the
    // offset alone.
    for (uint32_t o : offs) W(&p, 0), W(&p, o);
  }
  W(&p, uint32_t(funcs.size()));
  for (auto& [n, offs] : funcs) {
    Block(&p, n);
    W(&p, uint32_t(offs.size()));
    for (uint32_t o : offs) W(&p, o);
  }
  W(&p, uint32_t(strings.size()));
  for (const std::string& s : strings) Block(&p, s);
  // The count is written even when it is 0, so a package always ends with this list.
  W(&p, debugStrings ? uint32_t(pushes.size()) : 0u);
  if (debugStrings) {
    for (uint32_t o : pushes) W(&p, o);
  }
  return p;
}

int32_t g_SeenKind = -1;
// Records what kind of object the expression ran on, or -1 when self is null. The 7 it returns is
// a value the caller has to pop.
void Who(RValue& result, void* self, void*, int32_t, RValue*) {
  g_SeenKind = self != nullptr ? static_cast<CScriptObject*>(self)->objectKind : -1;
  RValue_SetReal(&result, 7);
}

// Fixture that owns both the code image and the records made over it, and offers helpers that
// speak the debugger's request formats.
class DebugWatches : public ScriptEnv {
 protected:
  void SetUp() override {
    ScriptEnv::SetUp();
    FunctionAdd("who", &Who, 0);
    Debugger_ResetBreakpoints();
  }
  void TearDown() override {
    // The table refers to addresses inside the code records, so it is emptied before they are
    // destroyed.
    Debugger_ResetBreakpoints();
    Debugger_Hooks() = DebuggerHooks{};
    for (CCode* c : codes_) CCode_Destroy(c);
    // The chunk points into image_, which dies with the fixture, so the global setting must not
    // outlive it.
    Code_SetChunk(CodeChunk{});
    ScriptEnv::TearDown();
  }
  // Watches request body: (id, package) pairs.
  std::vector<std::pair<uint32_t, std::string>> Watch(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& ws) {
    std::vector<uint8_t> body;
    W(&body, uint32_t(ws.size()));
    for (const auto& [id, pkg] : ws) {
      W(&body, id);
      body.insert(body.end(), pkg.begin(), pkg.end());
    }
    CBuffer req(eBuffer_Fixed, 1);
    req.Adopt(body.data(), int32_t(body.size()), false);
    // Adopting the bytes is followed by setting the used size by hand, so that the whole body
    // counts as request data. The body vector has to stay alive and unchanged until the evaluation
    // returns.
    req.usedSize = req.capacity;
    CBuffer out(0, eBuffer_Grow, 1);
    Debug_EvaluateWatches(&req, &out);
    std::vector<uint8_t> bytes(out.data, out.data + out.usedSize);
    RecordReader rd(bytes);
    std::vector<std::pair<uint32_t, std::string>> r;
    const uint32_t n = rd.U32();
    // Stopping on a failed read keeps a wrong count from adding made-up results.
    for (uint32_t k = 0; k < n && !rd.failed; ++k) {
      const uint32_t id = rd.U32();
      const uint32_t kind = rd.U32();
      RValue v;
      // Strings carry a length and text, reals the 8 bytes of a double. Other kinds are taken to
      // have no payload, so one that does have it would upset the check that nothing is left over.
      // Results are compared as text whatever their kind.
      if (kind == VALUE_STRING) {
        InitValueString(&v, rd.Text().c_str());
      } else if (kind == VALUE_REAL) {
        const uint64_t bits = rd.U64();
        double d;
        std::memcpy(&d, &bits, 8);
        RValue_SetReal(&v, d);
      } else {
        RValue_SetUndefined(&v);
      }
      r.emplace_back(id, Text(v));
      RValue_Free(&v);
    }
    EXPECT_EQ(rd.left(), 0u);
    return r;
  }
  // Live code records over an image the test owns (breakpoints write into it).
  void MakeCodes(const std::vector<std::string>& sources) {
    // Four leading bytes put the first entry at offset 4 rather than 0. Since assign replaces the
    // old contents, records made over an earlier image must be destroyed before this is called
    // again.
    image_.assign(4, 0);
    std::vector<std::vector<uint8_t>> codes;
    for (const std::string& s : sources) {
      const std::vector<uint32_t> words = Asm(s);
      codes.emplace_back(reinterpret_cast<const uint8_t*>(words.data()),
                         reinterpret_cast<const uint8_t*>(words.data() + words.size()));
    }
    CodeChunk chunk;
    for (size_t i = 0; i < codes.size(); ++i) {
      const uint32_t entry = uint32_t(image_.size());
      chunk.entries.push_back(entry);
      // A record is five words, a 4-byte name and then the code. The code offset is relative to
      // its own field at entry + 12: with entry 4, the name is at 24, the code at 28 and the field
      // at 16, so rel is 12.
      const uint32_t name = entry + 20, blob = name + 4;
      const int32_t rel = int32_t(blob) - int32_t(entry + 12);
      W(&image_, name);
      W(&image_, uint32_t(codes[i].size()));
      W(&image_, 4);  // 4 locals, no arguments
      Put(&image_, &rel, 4);
      W(&image_, 0);
      // The literal holds "c0" and two zero bytes, which fills exactly one word and keeps the code
      // aligned.
      Put(&image_, "c0\0", 4);
      // One digit tells the records apart, which works for up to ten sources.
      image_[name + 1] = uint8_t('0' + i);
      image_.insert(image_.end(), codes[i].begin(), codes[i].end());
    }
    // The pointer is taken after the last insertion, because growing the vector may move its
    // storage.
    chunk.file = image_.data();
    chunk.fileSize = image_.size();
    Code_SetChunk(chunk);
    for (size_t i = 0; i < codes.size(); ++i) codes_.push_back(CCode_Create(uint32_t(i)));
  }
  // Gives the absolute address that a breakpoint request uses, so it is valid only while that
  // record exists.
  uint64_t Address(int32_t code, uint32_t offset) {
    return reinterpret_cast<uintptr_t>(codes_[size_t(code)]->bytecode->code) + offset;
  }
  // Sends entries of address, action and condition; action 1 sets a breakpoint and 0 clears it. An
  // empty condition is written as length 0 with no bytes after it, making that entry 16 bytes
  // long.
  static void Breakpoints(const std::vector<std::tuple<uint64_t, uint32_t, std::vector<uint8_t>>>& entries) {
    std::vector<uint8_t> packet;
    for (uint32_t w : {net::kDebuggerSignature, 44u, 0u, 9u}) W(&packet, w);
    W(&packet, uint32_t(entries.size()));
    for (const auto& [address, action, condition] : entries) {
      Put(&packet, &address, 8);
      W(&packet, action);
      W(&packet, uint32_t(condition.size()));
      packet.insert(packet.end(), condition.begin(), condition.end());
    }
    Debug_SetBreakpoints(packet.data(), int32_t(packet.size()));
  }
  std::vector<uint8_t> image_;
  std::vector<CCode*> codes_;
};

TEST_F(DebugWatches, UnknownNamesAndErrorsGiveUnableToEvaluateAndTheNextWatchStillRuns) {
  const int32_t known = Variable_GetOrAddSlot("known");
  RValue five = Num(5);
  Global_SetVariable(known, kNoArrayIndex, &five);
  int dialogs = 0;
  // The presenter is a plain function pointer, so its lambda cannot capture and reaches the
  // counter through a static.
  static int* seen;
  seen = &dialogs;
  const ErrorDialogPresenter old = ErrorDialog_SetPresenter([](const char*, bool) {
    ++*seen;
    return false;
  });
  // Watch 1 names a variable that does not exist, and watch 3 fails while running by adding a
  // number to a string. Each is followed by a good watch, which shows that no error state carries
  // over.
  const auto r = Watch({{1, Package("push.v global.nosuch\nret.v\n")},
                        {2, Package("push.v global.known\nret.v\n")},
                        {3, Package("push.s \"a\"\nconv.s.v\npush.d 1\nconv.d.v\nadd.v.v\nret.v\n")},
                        {4, Package("push.v global.known\nret.v\n")}});
  ErrorDialog_SetPresenter(old);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].first, 1u);
  EXPECT_EQ(r[0].second, "Unable to evaluate");
  EXPECT_EQ(r[1].second, "5");
  EXPECT_EQ(r[2].second, "Unable to evaluate");
  EXPECT_EQ(r[3].second, "5");
  // Errors inside a watch are reported in the reply and must not reach the game's dialog.
  EXPECT_EQ(dialogs, 0);
  EXPECT_FALSE(RuntimeError_Occurred());
  EXPECT_FALSE(RuntimeError_Suppressed());
}

// An expression that loops is stopped by its branch budget and answered with the error text; the
// pump the game had is back afterwards and the next watch runs.
TEST_F(DebugWatches, AnEndlessWatchRunsOutOfItsBudget) {
  static int pumps;
  pumps = 0;
  void (*const old)() = VM_Hooks().pump;
  void (*const mine)() = [] { ++pumps; };
  VM_Hooks().pump = mine;
  // Watch 1 loops on an unconditional branch, watch 2 on a conditional one that is always taken,
  // so its ret.v is never reached. Both kinds of branch have to count against the budget.
  const auto r = Watch({{1, Package("top:\nb top\n")},
                        {2, Package("top:\npush.d 1\nconv.d.v\npopz.v\npush.i 1\nbt top\npush.d 2\nconv.d.v\nret.v\n")},
                        {3, Package("push.d 7\nconv.d.v\nret.v\n")}});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].second, "Unable to evaluate: the expression ran past 10,000,000 branches");
  EXPECT_EQ(r[1].second, r[0].second);
  EXPECT_EQ(r[2].second, "7");
  // Two watches of 10,000,000 branches with more than 4000 calls means at least one call per 5,000
  // branches on average.
  EXPECT_GT(pumps, 4000) << "the game's pump still ran";
  // Checked before the test restores the old pump, so it is the evaluation itself that must have
  // put this one back.
  EXPECT_EQ(VM_Hooks().pump, mine);
  VM_Hooks().pump = old;
  EXPECT_FALSE(RuntimeError_Occurred());
  EXPECT_FALSE(RuntimeError_Suppressed());
}

// The local is written before the call and read after it, so the answer 3 also shows that the call
// left the locals intact.
TEST_F(DebugWatches, WithNoScriptStoppedTheDummyInstanceAndFreshLocals) {
  g_SeenKind = -1;
  MakeCodes({"exit.i\n"});  // the game's largest locals count: 4
  Variable_GetOrAddSlot("t");
  const auto r = Watch({{9, Package("push.d 3\npop.v.d local.t\ncall.i who, 0\npopz.v\npush.v local.t\nret.v\n")}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].second, "3");
  EXPECT_EQ(g_SeenKind, int32_t(OBJECT_KIND_INSTANCE));
}

TEST_F(DebugWatches, StringPushesTurnIntoDebuggerStrings) {
  // The words before the operands are placeholders the package must replace.
  const std::string code =
      ".word 0x12345678\n.word 0\nconv.s.v\n.word 0x12345678\n.word 1\nconv.s.v\nadd.v.v\nret.v\n";
  std::vector<uint8_t> pkg;
  {
    tools::Assembly a = tools::Assemble(code);
    ASSERT_TRUE(a.ok) << a.error.ToString();
    Block(&pkg, "p + q");
    W(&pkg, uint32_t(a.code.size()));
    pkg.insert(pkg.end(), a.code.begin(), a.code.end());
    W(&pkg, 0);
    W(&pkg, 0);
    W(&pkg, 2);
    Block(&pkg, "p");
    Block(&pkg, "q");
    // Two string pushes with operands at 4 and 16: the first push and its conv.s.v take 12 bytes,
    // so the second push word is at 12 and its operand at 16.
    W(&pkg, 2);
    W(&pkg, 4);
    W(&pkg, 16);
  }
  const auto r = Watch({{1, pkg}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].second, "pq");
}

TEST_F(DebugWatches, ForgedPackagesAreNotRun) {
  std::vector<uint8_t> good = Package("push.v global.known\nret.v\n");
  Variable_GetOrAddSlot("known");
  // Offsets past the code, a code size past the request, counts past the request.
  std::vector<uint8_t> offset = Package("push.v global.known\nret.v\n");
  const size_t at = offset.size() - 4 * 4;  // the variable's offset word (then F, S, P)
  // Close to the top of the 32-bit range, where adding 16 already wraps to 0, so a bounds check
  // that adds before comparing would not notice it.
  uint32_t big = 0xFFFFFFF0u;
  std::memcpy(offset.data() + at, &big, 4);
  std::vector<uint8_t> size = good;
  const uint32_t huge = 0x7FFFFFFFu;
  // The code size follows the source block. The source is 26 characters and a zero, so good[0] is
  // 27 and the size is at offset 31. Reading one byte is enough only while the length stays below
  // 256.
  std::memcpy(size.data() + 4 + good[0], &huge, 4);
  const auto r = Watch({{1, offset}, {2, size}});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].second, "Unable to evaluate");
  EXPECT_EQ(r[1].second, "Unable to evaluate");
  // A watch count far beyond the request is bounded by it.
  std::vector<uint8_t> body;
  W(&body, 0x7FFFFFFFu);
  CBuffer req(eBuffer_Fixed, 1);
  req.Adopt(body.data(), int32_t(body.size()), false);
  req.usedSize = req.capacity;
  CBuffer out(0, eBuffer_Grow, 1);
  Debug_EvaluateWatches(&req, &out);
  // Just the result count, with no results after it.
  EXPECT_EQ(out.usedSize, 4);
}

TEST_F(DebugWatches, BreakpointTableKeepsCheckedAddressesOnly) {
  MakeCodes({"push.d 1\npopz.v\nexit.i\n", "push.i 1\npopz.v\nexit.i\n"});
  // The push.d's operand (offset 4) and an address outside every code record are ignored.
  Breakpoints({{Address(0, 4), 1, {}}, {0x10, 1, {}}, {Address(0, 12), 1, {}}, {Address(0, 12), 1, {}},
               {Address(1, 0), 1, {}}});
  EXPECT_EQ(Debugger_BreakpointCount(), 2);
  EXPECT_NE(Debugger_FindBreakpoint(reinterpret_cast<uint32_t*>(Address(0, 12))), nullptr);
  // Clearing an address that has no breakpoint changes nothing, so only the one in the second
  // record remains.
  Breakpoints({{Address(0, 12), 0, {}}, {Address(0, 0), 0, {}}});
  EXPECT_EQ(Debugger_BreakpointCount(), 1);
  // 255 kept, the 256th ignored: one code of 300 instructions.
  std::string many;
  for (int k = 0; k < 300; ++k) many += "push.i 1\npopz.v\n";
  // The table goes first, then the records, and only then is the image rebuilt under them.
  Debugger_ResetBreakpoints();
  for (CCode* c : codes_) CCode_Destroy(c);
  codes_.clear();
  MakeCodes({many + "exit.i\n"});
  std::vector<std::tuple<uint64_t, uint32_t, std::vector<uint8_t>>> all;
  // The step of 8 lands on the start of an instruction each time, and the last offset, 2040, is
  // still inside the code. The table's limit is therefore what drops the final entry.
  for (uint32_t k = 0; k < 256; ++k) all.emplace_back(Address(0, 8 * k), 1, std::vector<uint8_t>{});
  Breakpoints(all);
  EXPECT_EQ(Debugger_BreakpointCount(), 255);
  EXPECT_EQ(Debugger_FindBreakpoint(reinterpret_cast<uint32_t*>(Address(0, 8 * 255))), nullptr);
}

// A breakpoint stops when its condition is true, absent, or cannot be evaluated; of these cases,
// only a condition that yields 0 lets the script run on.
TEST_F(DebugWatches, ConditionsDecideWhetherTheBreakpointStops) {
  static int stops;
  Debugger_Hooks().connected = true;
  Debugger_Hooks().evaluateCondition = &Debug_EvaluateCondition;
  Debugger_Hooks().breakLoop = [] { ++stops; };
  const struct {
    const char* condition;
    int stops;
  } cases[] = {{"push.d 1\nconv.d.v\nret.v\n", 1},
               {"push.d 0\nconv.d.v\nret.v\n", 0},
               {"push.s \"a\"\nconv.s.v\npush.d 1\nconv.d.v\nadd.v.v\nret.v\n", 1},
               {"push.v global.nothing\nret.v\n", 1},  // unresolved: slot -1, runs, raises
               {"top:\nb top\n", 1},                  // endless: the budget ends it as an error
               {nullptr, 1}};
  for (const auto& c : cases) {
    MakeCodes({"push.i 1\nconv.i.v\npopz.v\nexit.i\n"});
    Breakpoints({{Address(0, 8), 1, c.condition ? Package(c.condition) : std::vector<uint8_t>{}}});
    ASSERT_EQ(Debugger_BreakpointCount(), 1) << (c.condition ? c.condition : "none");
    // Filling the table does not touch the code; this step makes the breakpoints take effect, so
    // it must come before VMExec.
    Debugger_InsertBreakpoints();
    stops = 0;
    VMExec(codes_[0], nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(stops, c.stops) << (c.condition ? c.condition : "none");
    // The code is restored while the record still exists; the next case builds a new image.
    Debugger_RemoveBreakpoints();
    Debugger_ResetBreakpoints();
    for (CCode* code : codes_) CCode_Destroy(code);
    codes_.clear();
  }
}

// A stopped script's locals, far into a game's name table, through conditions and watches run
// over them: reads see the script's values, writes (and a local the script never names) are
// there for the script and the next watch.
TEST_F(DebugWatches, ConditionsAndWatchesReachTheStoppedScriptsLocals) {
  for (int k = 0; k < 5000; ++k) Variable_GetOrAddSlot(("filler" + std::to_string(k)).c_str());
  Variable_GetOrAddSlot("q");  // a name the game has, not the script; below t, so the watch numbers t apart
  using Self = std::remove_pointer_t<decltype(this)>;
  // The break hook cannot capture, so the fixture and the results are passed through statics.
  static Self* self;
  static std::vector<std::pair<uint32_t, std::string>> seen;
  self = this;
  Debugger_Hooks().connected = true;
  Debugger_Hooks().evaluateCondition = &Debug_EvaluateCondition;
  Debugger_Hooks().breakLoop = [] {
    // These run while the script is halted inside VMExec. The first reads the script's 5, the
    // second sets t to 9 and creates q, and the third finds that q in a separate package.
    seen = self->Watch({{1, Package("push.v local.t\nret.v\n")},
                        {2, Package("push.d 9\npop.v.d local.t\npush.d 4\npop.v.d local.q\npush.v local.t\nret.v\n")},
                        {3, Package("push.v local.q\nret.v\n")}});
  };
  const struct {
    const char* condition;
    double result;  // what the script returns
  } cases[] = {{"push.v local.t\npush.d 5\nconv.d.v\nsub.v.v\nret.v\n", 5},   // t - 5: no stop
               {"push.v local.t\npush.d 4\nconv.d.v\nsub.v.v\nret.v\n", 9}};  // t - 4: stops
  for (const auto& c : cases) {
    MakeCodes({"push.d 5\npop.v.d local.t\npush.v local.t\nret.v\n"});
    // The fillers take name slots 0 to 4999 and q takes 5000, which leaves 5001 for t.
    ASSERT_EQ(Variable_FindSlot("t"), kFirstNameSlot + 5001);
    // Offset 20 is the push.v, after the 12-byte push.d and the 8-byte pop. By then t holds 5, and
    // the value to be returned has not been read yet.
    Breakpoints({{Address(0, 20), 1, Package(c.condition)}});
    Debugger_InsertBreakpoints();
    seen.clear();
    RValue r;
    RValue_SetUndefined(&r);
    VMExec(codes_[0], nullptr, nullptr, &r, nullptr, 0, nullptr);
    // With t - 5 the condition is 0 and the script returns its own 5. With t - 4 it is 1, the
    // watches run, and the script goes on to read the 9 they stored.
    EXPECT_EQ(Text(r), Text(Num(c.result))) << c.condition;
    RValue_Free(&r);
    if (c.result == 9) {
      ASSERT_EQ(seen.size(), 3u);
      EXPECT_EQ(seen[0].second, "5");
      EXPECT_EQ(seen[1].second, "9");
      EXPECT_EQ(seen[2].second, "4");
    } else {
      // Cleared before the run, so an empty list proves that the break hook was not called.
      EXPECT_TRUE(seen.empty());
    }
    Debugger_RemoveBreakpoints();
    Debugger_ResetBreakpoints();
    for (CCode* code : codes_) CCode_Destroy(code);
    codes_.clear();
  }
}

}  // namespace
}  // namespace vmtest
