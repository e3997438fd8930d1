// The pad record, control codes and the mapping database, without devices.
#include "input/gamepad/gamepad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "support/sandbox_fixture.h"

namespace {

// Looks up one key of a ds map and returns its value as text. The lock is held to the end because
// the returned pair points into the map itself. The key is a temporary string value, so it is
// freed right after the search, on the found and the missing path alike. Strings come back as they
// are and other values lose their fraction, so a stored 5.0 reads "5". A missing map or key gives
// a marker text, which makes a failed comparison readable.
std::string MapText(int32_t map, const char* key) {
  DSLockGuard ds;
  CDS_Map* m = DS_MapPool().Get(map);
  if (!m) return "<no map>";
  RValue k;
  RValue_SetUndefined(&k);
  SetValueString(&k, key);
  DsMapPair* p = m->Find(&k);
  RValue_Free(&k);
  if (!p) return "<none>";
  if (RValue_GetKind(&p->value) == VALUE_STRING) return RValue_GetStringText(&p->value);
  return std::to_string(int64_t(p->value.val));
}

}  // namespace

// Delivers the posted system events: "event_type pad_index" each.
std::vector<std::string> PostedPadEvents() {
  // The walk takes a callback without captures, so the result vector travels through the void
  // pointer. The map id is asked for inside the callback, where it belongs to the request being
  // visited.
  std::vector<std::string> seen;
  Async_WalkRequests(
      [](int32_t subtype, void* c) {
        auto* out = static_cast<std::vector<std::string>*>(c);
        // Requests of other subtypes are skipped, so a test can compare the whole list and still
        // notice one pad event too many.
        if (subtype == 75)
          out->push_back(MapText(Async_LoadMapId(), "event_type") + " " + MapText(Async_LoadMapId(), "pad_index"));
      },
      &seen);
  return seen;
}

namespace {

// Tolerance for results that go through scaling or inversion. Results that must be exactly 0 or 1
// are mostly compared without it.
constexpr float kEps = 1e-5f;

// A table of four standard pads and eight raw ones, owned by the test.
class PadTable : public ::testing::Test {
 protected:
  // Slots 0 to 3 get pads with 16 buttons and 4 axes, slots 4 to 11 get 128 buttons and 40 axes.
  // The tests pick pads[0], pads[4] or pads[5] for that difference. The table receives bare
  // pointers while the vector keeps ownership.
  void SetUp() override {
    LogConsole_SetMirrorSink(&console);
    Gamepad_SetCount(12);
    for (int32_t s = 0; s < 12; ++s) {
      pads.emplace_back(s < 4 ? new CGamepad(16, 4) : new CGamepad(128, 40));
      Gamepad_SetSlot(s, pads.back().get());
    }
  }
  // Runs while the fixture's members still exist. The count goes to zero before the vector deletes
  // the pads whose pointers were put in the table, and the sink is detached before the console
  // member it points to is destroyed.
  void TearDown() override {
    Gamepad_SetCount(0);
    Async_FreeAll();
    LogConsole_SetMirrorSink(nullptr);
  }
  // Makes one update of the pad. Update receives pointers without lengths, so both lists are first
  // brought to the pad's own counts. Values left out become 0, so an empty list means everything
  // released or centred.
  static void Set(CGamepad& pad, std::vector<float> buttons, std::vector<float> axes) {
    buttons.resize(size_t(pad.buttonCount));
    axes.resize(size_t(pad.axisCount));
    pad.Update(buttons.data(), axes.data());
  }
  std::vector<std::unique_ptr<CGamepad>> pads;
  CapturedConsole console;
};

TEST_F(PadTable, ThresholdAndEdges) {
  CGamepad& pad = *pads[0];
  // 0.5 is the lowest value here that counts as held, and 0.49 is already up.
  Set(pad, {0.5f, 0.49f}, {});
  EXPECT_TRUE(pad.ButtonCheck(0));
  EXPECT_FALSE(pad.ButtonCheck(1));
  // 0 -> 1 is pressed for one update only; 1 -> 0 released for one.
  Set(pad, {0, 0, 0}, {});
  Set(pad, {0, 0, 1}, {});
  EXPECT_TRUE(pad.ButtonPressed(2));
  Set(pad, {0, 0, 1}, {});
  EXPECT_FALSE(pad.ButtonPressed(2));
  EXPECT_TRUE(pad.ButtonCheck(2));
  Set(pad, {}, {});
  EXPECT_TRUE(pad.ButtonReleased(2));
  Set(pad, {}, {});
  EXPECT_FALSE(pad.ButtonReleased(2));
}

TEST_F(PadTable, DeadZoneAndAxisCodes) {
  CGamepad& pad = *pads[0];
  pad.axisDeadZone = 0.25f;
  const struct {
    float v, expected;
  } cases[] = {{0.2f, 0.0f}, {0.625f, 0.5f}, {-1.0f, -1.0f}, {-0.25f, 0.0f}, {0.25f, 0.0f}};
  // The expected values follow (|v| - zone) / (1 - zone) with the sign kept: 0.625 gives 0.375 /
  // 0.75 = 0.5. A value exactly on the edge, 0.25, still reads 0, and full deflection stays full.
  for (const auto& c : cases) {
    Set(pad, {}, {c.v});
    EXPECT_NEAR(pad.AxisValue(0), c.expected, kEps) << c.v;
  }
  // With a zone of 1 the divisor 1 - zone would be 0. A stick short of the end must read 0 and one
  // at the end must still read -1, with no NaN or infinity.
  pad.axisDeadZone = 1.0f;
  Set(pad, {}, {-0.9f});
  EXPECT_EQ(pad.AxisValue(0), 0.0f);
  Set(pad, {}, {-1.0f});
  EXPECT_EQ(pad.AxisValue(0), -1.0f);
  pad.axisDeadZone = 0;
  // 0x8000 inverts; 0x1000 reads a button as an axis; past the counts 0.
  Set(pad, {0, 0, 0.75f}, {0.5f});
  EXPECT_NEAR(pad.AxisValue(0x8000), -0.5f, kEps);
  EXPECT_NEAR(pad.AxisValue(0x1000 | 2), 0.75f, kEps);
  // Axis 4 is the first one past the pad's four, and 0x1000 | 16 the first past its sixteen
  // buttons. The code -1 has every flag bit set and must still read 0.
  EXPECT_EQ(pad.AxisValue(4), 0.0f);
  EXPECT_EQ(pad.AxisValue(0x1000 | 16), 0.0f);
  EXPECT_EQ(pad.AxisValue(-1), 0.0f);
}

// As a button code, 0x1000 plus an axis number stands for the positive half of that axis, and
// adding 0x2000 selects the negative half. So 0x3001 is axis 1 pushed below zero: at -0.8 it is
// held while 0x1001 is not, and at 0.8 the two swap.
TEST_F(PadTable, HalfAxesAsButtons) {
  CGamepad& pad = *pads[4];
  Set(pad, {}, {0, -0.8f});
  EXPECT_TRUE(pad.ButtonCheck(0x3001));
  EXPECT_FALSE(pad.ButtonCheck(0x1001));
  EXPECT_TRUE(pad.ButtonCheck(0x7001));  // 0x4000 is ignored
  Set(pad, {}, {0, 0.8f});
  EXPECT_FALSE(pad.ButtonCheck(0x3001));
  EXPECT_TRUE(pad.ButtonCheck(0x1001));
  // First numbers outside the pad: axis 40 of 40, a negative code and button 128 of 128. Each must
  // read as up without touching memory past the arrays.
  EXPECT_FALSE(pad.ButtonCheck(0x1000 | 40));
  EXPECT_FALSE(pad.ButtonCheck(-5));
  EXPECT_FALSE(pad.ButtonCheck(128));
  // Inside the dead zone a positive half may read a small negative value.
  pad.axisDeadZone = 0.2f;
  Set(pad, {}, {-0.1f});
  EXPECT_NEAR(pad.ButtonValue(0x1000), -0.1f, kEps);
}

TEST_F(PadTable, ControlCodesPerSlotRange) {
  // The same code gives different buttons in the two slot ranges: 32781 is button 0 in slot 0 but
  // 12 in slot 4. A result of -1 means the pad has no such button. Plain numbers such as 7 pass
  // through, and in the upper range so do the codes 32785 and 32811.
  const struct {
    int32_t slot, code, button;
  } buttons[] = {{0, 32781, 0},  {4, 32781, 12}, {0, 32769, 12}, {4, 32769, 0},  {0, 32777, 5},
                 {0, 32778, 4},  {0, 32799, -1}, {4, 32799, 16}, {4, 32810, 27}, {0, 32785, -1},
                 {4, 32785, 32785}, {4, 32811, 32811}, {0, 7, 7},  {9, 100, 100}};
  for (const auto& c : buttons) EXPECT_EQ(Gamepad_MapButton(c.slot, c.code), c.button) << c.slot << " " << c.code;
  // Vertical sticks of a standard pad read inverted.
  Set(*pads[0], {}, {0, 1.0f});
  // The inversion travels inside the mapped axis code as a flag, so it shows only once AxisValue
  // reads it. The 1.0 on axis 1 comes back as -1.0, whereas slot 4 gets the bare axis number 1.
  EXPECT_EQ(pads[0]->AxisValue(Gamepad_MapAxis(0, 32786)), -1.0f);
  EXPECT_EQ(Gamepad_MapAxis(4, 32786), 1);
  EXPECT_EQ(pads[0]->AxisValue(Gamepad_MapAxis(0, 32790)), 0.0f);
  // All sixteen buttons are held, so the check can only be false if the -1 from the mapping is
  // refused rather than read as some button.
  Set(*pads[0], std::vector<float>(16, 1.0f), {});
  EXPECT_FALSE(pads[0]->ButtonCheck(Gamepad_MapButton(0, 32799)));
}

TEST_F(PadTable, ConnectionEventsAndReset) {
  CGamepad& pad = *pads[5];
  pad.SetConnected(true);
  Set(pad, {1}, {0.5f});
  pad.SetConnected(true);  // no change, no event
  pad.SetConnected(false);
  // Losing the pad must also zero its values, or the button held at that moment would stay down.
  EXPECT_EQ(pad.ButtonValue(0), 0.0f);
  EXPECT_EQ(pad.AxisValue(0), 0.0f);
  // This pad was never put in a slot, so its event carries the index -1.
  CGamepad loose(2, 2);
  loose.SetConnected(true);
  EXPECT_EQ(PostedPadEvents(), (std::vector<std::string>{"gamepad discovered 5", "gamepad lost 5",
                                                         "gamepad discovered -1"}));
}

// --- mapping database -------------------------------------------------------------------------------

const char* const kXboxOne =
    "030000005e040000dd02000000000000,Xbox One Controller,a:b0,b:b1,back:b6,dpdown:h0.4,dpleft:h0.8,"
    "dpright:h0.2,dpup:h0.1,leftshoulder:b4,leftstick:b8,lefttrigger:a2,leftx:a0,lefty:a1,rightshoulder:b5,"
    "rightstick:b9,righttrigger:a5,rightx:a3,righty:a4,start:b7,x:b2,y:b3,platform:Windows,";

// The mapping database is shared by the whole process, so it is emptied both before and after each
// test. The base class is set up first and torn down last because the tests use its directories
// and captured console.
class Mappings : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    GamepadMapping_Clear();
  }
  void TearDown() override {
    GamepadMapping_Clear();
    SandboxTest::TearDown();
  }
  static std::string Text(const char* line) {
    std::unique_ptr<GamepadMapping> m(GamepadMapping_Parse(line));
    return m ? GamepadMapping_ToString(m.get()) : "<none>";
  }
};

TEST_F(Mappings, ParseAndWriteBack) {
  // Keys ignore case, so A becomes a. The unknown key foo is dropped, and after bar, which has no
  // colon, b:b1 is lost too. Without a platform the record gets linux, and an unknown platform
  // text gives Windows.
  const struct {
    const char* line;
    const char* text;
  } cases[] = {
      {"no commas", "<none>"},
      {"guid,name only", "<none>"},
      {"guid,name,", "guid,name,platform:linux,"},
      {"g,n,a:b0,foo:b1,bar,b:b1", "g,n,platform:linux,a:b0,"},
      {"g,n,A:b0,B:,platform:Mac OS X", "g,n,platform:Mac OS X,a:b0,"},
      {"g,n,righttrigger:a5~,lefttrigger:a12~,dpup:-a1,+leftx:+a0,platform:android",
       "g,n,platform:android,lefttrigger:a12~,righttrigger:a5~,dpup:-a1,+leftx:+a0,"},
      {"g,n,dpup:h0.1,misc6:b65535,platform:what", "g,n,platform:Windows,dpup:h0.1,misc6:b65535,"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.line), c.text) << c.line;
  // The written order is that of the slots, not of the input: back stands third in the line and
  // comes out last. Expected texts have to be updated if the slot order changes.
  EXPECT_EQ(Text(kXboxOne),
            "030000005e040000dd02000000000000,Xbox One Controller,platform:Windows,a:b0,b:b1,x:b2,y:b3,"
            "leftshoulder:b4,rightshoulder:b5,lefttrigger:a2,righttrigger:a5,start:b7,leftstick:b8,"
            "rightstick:b9,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,"
            "righty:a4,back:b6,");
  std::unique_ptr<GamepadMapping> m(GamepadMapping_Parse("g,n,righttrigger:a5~"));
  // Entries are indexed by slot, and 7 is righttrigger. The trailing ~ ends up in the flags and
  // does not disturb the axis number 5.
  EXPECT_EQ(m->entries[7].kind, kMapAxis);
  EXPECT_EQ(m->entries[7].index, 5);
  EXPECT_EQ(m->entries[7].flags, uint32_t(kMapInverted));
}

TEST_F(Mappings, BadValuesLeaveTheSlotUnmapped) {
  // The largest index accepted is 65535, so b65536 is the first refused, and the long number would
  // overflow an integer. Unlike keys, value letters are case-sensitive, which is why B0 is bad.
  const char* bad[] = {"B0", "b", "b-1", "b65536", "b99999999999999999999", "h0", "h0.", "hx.1", "a", "+", "z3"};
  for (const char* value : bad) {
    // Cleared for each value because the whole console text is compared below, which proves there
    // was exactly one message. The surviving b:b1 shows that parsing goes on after a bad value.
    console.lines.clear();
    const std::string line = std::string("g,n,a:") + value + ",b:b1";
    EXPECT_EQ(Text(line.c_str()), "g,n,platform:linux,b:b1,") << value;
    EXPECT_EQ(console.lines, std::string("Unable to parse gamepad mapping value - ") + value + "\n");
  }
}

TEST_F(Mappings, AddTextLinesCommentsAndOrder) {
  // Mixes all three line endings: CR LF, LF and a lone CR. Three records count; the comment, the
  // blank line and the reported bad line do not.
  const std::string text = "# comment\r\n\r\nAAA,first,a:b0\nbad line\r\x01,\x02,b:b3\rBBB,second,a:b1\n";
  EXPECT_EQ(GamepadMapping_AddText(text.data(), text.size()), 3);
  EXPECT_NE(console.lines.find("Unable to parse mapping string - bad line\n"), std::string::npos);
  std::vector<std::string> names;
  for (GamepadMapping* m = GamepadMapping_Head(); m; m = m->next) names.push_back(m->name);
  // New records go to the front, so walking from the head lists the newest first. Find therefore
  // lets later sources win.
  EXPECT_EQ(names, (std::vector<std::string>{"second", "\x02", "first"}));
  EXPECT_EQ(GamepadMapping_Find("aaa")->name, "first");
  // A NUL ends its line; the next line still counts.
  const char nulText[] = "CCC,third,a:b2\0tail,x,y\nDDD,fourth,\n";
  // The explicit length keeps the NUL and what follows it; building the string from the pointer
  // alone would stop there.
  const std::string nul(nulText, sizeof nulText - 1);
  EXPECT_EQ(GamepadMapping_AddText(nul.data(), nul.size()), 2);
  EXPECT_EQ(GamepadMapping_ToString(GamepadMapping_Find("ccc")), "CCC,third,platform:linux,a:b2,");
  // Only this platform's lines are found.
  GamepadMapping_AddString("EEE,win,a:b0,platform:Windows");
  EXPECT_EQ(GamepadMapping_Find("EEE"), nullptr);
}

TEST_F(Mappings, LaterSourcesWin) {
  Put(program + "gamecontrollerdb.txt", "0300aa,program,a:b1\n");
  // Only the program's file exists at this point, so its single record is loaded. Once the save
  // area has a file of the same name, that one is read instead.
  EXPECT_EQ(GamepadMapping_AddFile("gamecontrollerdb.txt"), 1);
  Put(save + "gamecontrollerdb.txt", "0300aa,save,a:b2\n0300bb,other,a:b2\n");
  ::setenv("SDL_GAMECONTROLLERCONFIG", "0300AA,variable,a:b3\n0300cc,second line,a:b4", 1);
  GamepadMapping_Clear();
  GamepadMapping_LoadDefaults();
  ::unsetenv("SDL_GAMECONTROLLERCONFIG");
  // The variable is added after the file and so wins for 0300aa, although it spells the id in
  // capitals.
  EXPECT_EQ(GamepadMapping_Find("0300aa")->name, "variable");
  EXPECT_EQ(GamepadMapping_Find("0300cc")->name, "second line");
  EXPECT_EQ(GamepadMapping_Find("0300bb")->name, "other");  // the save area's file, not the program's
  GamepadMapping_AddString("0300bb,script,a:b0");
  EXPECT_EQ(GamepadMapping_Find("0300bb")->name, "script");
  // SDL's own list comes first, so it is last in the database.
  GamepadMapping* last = GamepadMapping_Head();
  while (last->next) last = last->next;
  EXPECT_NE(last->name, "other");
}

// A later start (game_change) takes SDL's list from the first start's parse: the same records in
// the same order, each a record of its own.
TEST_F(Mappings, LaterStartsHaveTheSameDefaults) {
  // Pairs each record's text with its serial number, to tell equal content from the same object.
  auto list = [] {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (const GamepadMapping* m = GamepadMapping_Head(); m; m = m->next)
      out.emplace_back(GamepadMapping_ToString(m), m->serial);
    return out;
  };
  GamepadMapping_Clear();
  GamepadMapping_LoadDefaults();
  const auto first = list();
  // Two empty lists would pass every check below, so the defaults must contain something.
  ASSERT_FALSE(first.empty());
  GamepadMapping_Clear();
  GamepadMapping_LoadDefaults();
  const auto second = list();
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(second[i].first, first[i].first) << i;
    EXPECT_NE(second[i].second, first[i].second) << i;
  }
}

TEST_F(Mappings, SlotValues) {
  std::unique_ptr<GamepadMapping> m(GamepadMapping_Parse(
      "g,n,dpup:-a1,lefttrigger:a2,-leftx:b4,dpdown:h0.4,+lefty:h0.1,-lefty:h0.4,righttrigger:a40,"
      "rightx:a3"));
  struct Case {
    const char* what;
    int32_t slot;
    std::vector<float> axes, buttons;
    // Hat directions are bits: 1 up, 2 right, 4 down, 8 left. A mapping such as h0.4 asks for its
    // own bit only, so 4 | 2, down and right together, still gives 1.
    int32_t hat;
    float expected;
  };
  // Triggers rescale a whole axis from -1..1 to 0..1 by (v + 1) / 2. An axis the device lacks
  // reads 0, so righttrigger on a40 gives 0.5. A half axis such as -a1 counts only on its own
  // side: -1 gives 1 and +0.5 gives 0. Full sticks pass unscaled.
  const Case cases[] = {
      {"dpup at -1", 12, {0, -1}, {}, 0, 1.0f},
      {"dpup at rest", 12, {0, 0}, {}, 0, 0.0f},
      {"dpup at +0.5", 12, {0, 0.5f}, {}, 0, 0.0f},
      {"lefttrigger released", 6, {0, 0, -1}, {}, 0, 0.0f},
      {"lefttrigger full", 6, {0, 0, 1}, {}, 0, 1.0f},
      {"-leftx button held", 16, {}, {0, 0, 0, 0, 1}, 0, -1.0f},
      {"-leftx button up", 16, {}, {0, 0, 0, 0, 0}, 0, 0.0f},
      {"hat down", 13, {}, {}, 4 | 2, 1.0f},
      {"lefty from hat up", 19, {}, {}, 1, 1.0f},
      {"lefty from hat down", 19, {}, {}, 4, -1.0f},
      {"axis past the raw ones", 7, {0}, {}, 0, 0.5f},
      {"full stick", 22, {0, 0, 0, -0.5f}, {}, 0, -0.5f},
      {"unmapped", 0, {1}, {1}, 1, 0.0f},
  };
  for (const Case& c : cases) {
    // Some cases leave axes or buttons empty, where data() may be null. The counts passed beside
    // the pointers are what limits the reads.
    const int32_t hats[1] = {c.hat};
    EXPECT_NEAR(getMappedPadValueForMappingInput(m.get(), c.slot, c.axes.data(), int32_t(c.axes.size()),
                                                 c.buttons.data(), int32_t(c.buttons.size()), hats, 1),
                c.expected, kEps)
        << c.what;
  }
}

TEST_F(Mappings, ApplyPutsStandardButtonsFirst) {
  std::unique_ptr<GamepadMapping> m(GamepadMapping_Parse("g,n,a:b2,back:b0,leftx:a1,guide:b5"));
  CGamepad pad(128, 40);
  const float buttons[6] = {1, 0.25f, 0, 0.5f, 0.75f, 1}, axes[3] = {0.1f, -0.5f, 0.3f};
  // Sized for the worst case, in which the mapping uses none of the raw inputs and all of them are
  // appended after the 28 standard buttons and 4 standard axes.
  float outButtons[28 + 6], outAxes[4 + 3];
  Gamepad_ApplyMapping(&pad, m.get(), axes, 3, buttons, 6, nullptr, 0, outButtons, outAxes);
  // The mapping uses raw buttons 2, 0 and 5 and raw axis 1. Buttons 1, 3 and 4 and axes 0 and 2
  // remain, hence 28 + 3 and 4 + 2. Asserted first because the reads below rely on these counts.
  ASSERT_EQ(pad.buttonCount, 28 + 3);
  ASSERT_EQ(pad.axisCount, 4 + 2);
  EXPECT_EQ(pad.buttons[0], 0.0f);   // a: raw 2
  EXPECT_EQ(pad.buttons[8], 1.0f);   // back: raw 0
  EXPECT_EQ(pad.buttons[16], 1.0f);  // guide: raw 5
  EXPECT_EQ(pad.buttons[28], 0.25f);  // unused raw 1, 3, 4 follow
  EXPECT_EQ(pad.buttons[30], 0.75f);
  EXPECT_NEAR(pad.axes[0], -0.5f, kEps);
  EXPECT_NEAR(pad.axes[4], 0.1f, kEps);
  EXPECT_NEAR(pad.axes[5], 0.3f, kEps);
}

TEST_F(Mappings, LargeInputsStayLinear) {
  std::string huge = "g,";
  huge.append(100 * 1024, 'n');
  huge += ",a:b0";
  EXPECT_EQ(GamepadMapping_AddText(huge.data(), huge.size()), 1);
  EXPECT_EQ(GamepadMapping_Head()->name.size(), 100u * 1024);
  std::string file;
  const std::string line = "03000000aaaa0000bbbb000000000000,Some Pad,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,dpup:h0.1,\n";
  while (file.size() < 10u * 1024 * 1024) file += line;
  // The file consists of whole copies of one line, so the division is exact. Repeated ids are not
  // merged: every copy counts as added.
  const int32_t lines = int32_t(file.size() / line.size());
  EXPECT_EQ(GamepadMapping_AddText(file.data(), file.size()), lines);
  EXPECT_EQ(GamepadMapping_Find("03000000aaaa0000bbbb000000000000")->name, "Some Pad");
}

}  // namespace
