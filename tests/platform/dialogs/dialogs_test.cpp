#include "platform/dialogs/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dialogs/dialogs_internal.h"

namespace {

// A backend that answers from a script and records what it was shown.
struct Fake {
  static inline bool display = true;
  static inline std::vector<int> answers;
  static inline std::vector<std::vector<std::string>> offered;
  static inline std::vector<std::string> shownTexts;
  static inline std::vector<std::string> clipboard;

  static bool Open() { return display; }
  static int Show(const char*, const char* text, const DialogButtonSpec* buttons, int count, bool) {
    std::vector<std::string> labels;
    for (int i = 0; i < count; ++i) labels.emplace_back(buttons[i].label);
    offered.push_back(labels);
    shownTexts.emplace_back(text);
    if (answers.empty()) return kDialogFailed;
    const int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  static bool SetClipboard(const char* text) {
    clipboard.emplace_back(text);
    return true;
  }
};

const DialogBackend kFake = {&Fake::Open, &Fake::Show, &Fake::SetClipboard};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake::display = true;
    Fake::answers.clear();
    Fake::offered.clear();
    Fake::shownTexts.clear();
    Fake::clipboard.clear();
    previous_ = Dialog_SetBackendForTest(&kFake);
  }
  void TearDown() override { Dialog_SetBackendForTest(previous_); }
  const DialogBackend* previous_ = nullptr;
};

TEST_F(DialogTest, CopyKeepsTheBoxOpenUntilAbortOrIgnore) {
  Fake::answers = {kDialogButtonCopy, kDialogClosed, kDialogButtonIgnore};
  EXPECT_EQ(Dialog_ShowError("Code Error", "line one\r\nline two", true, DialogAnswer::Abort),
            DialogAnswer::Ignore);
  ASSERT_EQ(Fake::offered.size(), 3u);
  EXPECT_EQ(Fake::offered[0], (std::vector<std::string>{"Abort", "Ignore", "Copy"}));
  EXPECT_EQ(Fake::clipboard, (std::vector<std::string>{"line one\r\nline two"}));
  EXPECT_EQ(Fake::shownTexts[0], "line one\nline two");

  Fake::answers = {kDialogButtonAbort};
  EXPECT_EQ(Dialog_ShowError("Code Error", "x", true, DialogAnswer::Ignore), DialogAnswer::Abort);
}

TEST_F(DialogTest, NoIgnoreWhenTheErrorCannotContinue) {
  Fake::answers = {kDialogButtonAbort};
  EXPECT_EQ(Dialog_ShowError("Code Error", "fatal", false, DialogAnswer::Abort), DialogAnswer::Abort);
  ASSERT_EQ(Fake::offered.size(), 1u);
  EXPECT_EQ(Fake::offered[0], (std::vector<std::string>{"Abort", "Copy"}));
}

TEST_F(DialogTest, WithoutADisplayTheTextGoesToStderrAndTheDefaultIsTaken) {
  struct Case {
    bool display;
    std::vector<int> answers;  // a box that fails to show falls back the same way
    DialogAnswer fallback;
  } cases[] = {{false, {}, DialogAnswer::Abort},
               {false, {}, DialogAnswer::Ignore},
               {true, {kDialogFailed}, DialogAnswer::Ignore}};
  for (const Case& c : cases) {
    Fake::display = c.display;
    Fake::answers = c.answers;
    ::testing::internal::CaptureStderr();
    const DialogAnswer answer = Dialog_ShowError("Code Error", "the message", true, c.fallback);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.fallback);
    EXPECT_EQ(err, "Code Error\nthe message\n");
  }
  EXPECT_TRUE(Fake::clipboard.empty());
}

TEST_F(DialogTest, MessageBoxFallsBackToStderr) {
  Fake::answers = {0};
  Dialog_ShowMessage("Made with Loomcraft", "hello");
  EXPECT_EQ(Fake::offered.back(), (std::vector<std::string>{"OK"}));
  Fake::display = false;
  ::testing::internal::CaptureStderr();
  Dialog_ShowMessage("Made with Loomcraft", "hello");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Made with Loomcraft\nhello\n");
}

TEST(DialogText, BreaksBecomeLfAndLongTextsAreCut) {
  EXPECT_EQ(Dialog_DisplayText("a\r\nb\n\rc\rd\n\ne"), "a\nb\nc\nd\n\ne");
  std::string many;
  for (int i = 0; i < 100; ++i) many += "line\n";
  const std::string shown = Dialog_DisplayText(many.c_str());
  EXPECT_EQ(shown, [] {
    std::string s;
    for (int i = 0; i < kDialogMaxLines; ++i) s += i ? "\nline" : "line";
    return s + "\n...";
  }());
}

TEST(DialogSdl, NoDisplayNamedMeansNoBox) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string savedDisplay = display ? display : "";
  const std::string savedWayland = wayland ? wayland : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(Dialog_DisplayNamed());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Dialog_ShowError("Code Error", "headless", false, DialogAnswer::Abort), DialogAnswer::Abort);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Code Error\nheadless\n");
  if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
  if (wayland) setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
}

}  // namespace
