/*
 * Checks the dialog layer at three depths: the button logic against a scripted backend, the
 * building of zenity arguments as plain text, and whole runs against a shell script named zenity
 * that stands first on PATH. The scripted backend is built from functions without an object, so
 * its state is static and the DialogTest fixture clears it before each test. StandInZenity changes
 * PATH and DISPLAY for the process and puts them back; a test writes the script first, runs the
 * dialog, then reads the recorded arguments. Cases without a display expect the caller's default
 * or a cancel instead of a box.
 */
#include "platform/dialogs/dialogs.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dialogs/dialogs_internal.h"
#include "support/temp_dir.h"

namespace {

// A backend that answers from a script and records what it was shown.
struct Fake {
  static inline bool display = true;
  // Used up from the front, one for each box shown.
  static inline std::vector<int> answers;
  // One entry for each box, holding its button labels in order, so the size is the number of boxes
  // shown.
  static inline std::vector<std::vector<std::string>> offered;
  static inline std::vector<std::string> shownTexts;
  static inline std::vector<std::string> clipboard;

  static bool Open() { return display; }
  // Records the box before it answers, so a box that fails is recorded too. When the script runs
  // out it reports failure instead of repeating an answer, which keeps a caller that asks again
  // from going round for ever on the last one.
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
    // The former backend is kept and put back in TearDown, because other tests in this process use
    // whatever backend is installed.
    previous_ = Dialog_SetBackendForTest(&kFake);
  }
  void TearDown() override { Dialog_SetBackendForTest(previous_); }
  const DialogBackend* previous_ = nullptr;
};

TEST_F(DialogTest, CopyKeepsTheBoxOpenUntilAbortOrIgnore) {
  // Three boxes are needed: Copy fills the clipboard and asks again, closing the box is no answer
  // while Ignore is offered, and Ignore ends it. The default passed is Abort, so the Ignore that
  // comes back must be from the button.
  Fake::answers = {kDialogButtonCopy, kDialogClosed, kDialogButtonIgnore};
  EXPECT_EQ(Dialog_ShowError("Code Error", "line one\r\nline two", true, DialogAnswer::Abort),
            DialogAnswer::Ignore);
  ASSERT_EQ(Fake::offered.size(), 3u);
  EXPECT_EQ(Fake::offered[0], (std::vector<std::string>{"Abort", "Ignore", "Copy"}));
  // The clipboard gets the text with its original line breaks, while the box shows them as a
  // single LF.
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
  // A plain message offers one button, without Copy.
  EXPECT_EQ(Fake::offered.back(), (std::vector<std::string>{"OK"}));
  Fake::display = false;
  ::testing::internal::CaptureStderr();
  Dialog_ShowMessage("Made with Loomcraft", "hello");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Made with Loomcraft\nhello\n");
}

TEST(DialogText, BreaksBecomeLfAndLongTextsAreCut) {
  // CR LF and LF CR each count as one break and so does a lone CR, while two LFs in a row stay two
  // and keep the empty line.
  EXPECT_EQ(Dialog_DisplayText("a\r\nb\n\rc\rd\n\ne"), "a\nb\nc\nd\n\ne");
  std::string many;
  for (int i = 0; i < 100; ++i) many += "line\n";
  const std::string shown = Dialog_DisplayText(many.c_str());
  // Builds the limit's number of lines without a final break, then a line of dots: a limit of 3
  // would give "line\nline\nline\n...".
  EXPECT_EQ(shown, [] {
    std::string s;
    for (int i = 0; i < kDialogMaxLines; ++i) s += i ? "\nline" : "line";
    return s + "\n...";
  }());
}

TEST(DialogSdl, NoDisplayNamedMeansNoBox) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Copied before the variables are removed, since a pointer from getenv may not outlive a change
  // to the environment.
  const std::string savedDisplay = display ? display : "";
  const std::string savedWayland = wayland ? wayland : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(Dialog_DisplayNamed());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Dialog_ShowError("Code Error", "headless", false, DialogAnswer::Abort), DialogAnswer::Abort);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Code Error\nheadless\n");
  // Set again only if it was there before, so an unset variable does not come back as an empty
  // one.
  if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
  if (wayland) setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
}

}  // namespace

// ---- zenity forms

namespace {

bool Has(const std::vector<std::string>& args, const std::string& item) {
  for (const std::string& a : args)
    if (a == item) return true;
  return false;
}

TEST(ZenityArgs, TextsStaySingleItemsAndFiltersSplitByPairs) {
  DialogAsk ask;
  ask.form = DialogForm::Input;
  // Texts that look like an option, hold quotes and line breaks, or hold shell signs. Each must
  // stay behind "--text=" in one item; a bare "--help" would be taken as an option.
  for (const std::string prompt : {"--help", "say \"hi\"\nthen 'go'\n", "a;b|c $(rm -rf x)"}) {
    ask.text = prompt;
    const std::vector<std::string> args = Dialog_ZenityArgs(ask);
    EXPECT_TRUE(Has(args, "--text=" + prompt)) << prompt;
    EXPECT_FALSE(Has(args, prompt)) << prompt;
  }

  struct Case {
    const char* filter;
    std::vector<std::string> expect;
  };
  // Names and patterns alternate between the bars, and semicolons within a pattern list become
  // spaces. A last name without patterns is dropped, so "Only" gives no filter at all.
  const Case cases[] = {
      {"Images|*.png;*.jpg|All|*.*", {"--file-filter=Images | *.png *.jpg", "--file-filter=All | *.*"}},
      {"Images|*.png|Dangling", {"--file-filter=Images | *.png"}},
      {"", {}},
      {"Only", {}},
  };
  for (const Case& c : cases) {
    DialogAsk open;
    open.form = DialogForm::Open;
    open.filter = c.filter;
    std::vector<std::string> filters;
    for (const std::string& a : Dialog_ZenityArgs(open))
      if (a.rfind("--file-filter=", 0) == 0) filters.push_back(a);
    EXPECT_EQ(filters, c.expect) << c.filter;
  }

  DialogAsk save;
  save.form = DialogForm::Save;
  save.folder = "/tmp/saves";
  save.value = "slot 1.sav";
  save.caption = "Save";
  const std::vector<std::string> args = Dialog_ZenityArgs(save);
  EXPECT_TRUE(Has(args, "--save") && Has(args, "--confirm-overwrite") && Has(args, "--title=Save")) << args.size();
  // Folder and suggested name are joined by a slash; the space needs no quoting because the path
  // is one argument.
  EXPECT_TRUE(Has(args, "--filename=/tmp/saves/slot 1.sav"));
}

TEST(ZenityArgs, LongTextIsCutAtACharacterBoundary) {
  // Ends at 3414 characters, 10242 bytes, the first multiple of 3 that is not below 10240.
  std::string text;
  while (text.size() < 10240) text += "\xE2\x82\xAC";  // 3-byte characters
  const std::string cut = Dialog_CutText(text, kDialogTextMax);
  EXPECT_LE(cut.size(), kDialogTextMax);
  // The three checks together leave one possible size, the largest multiple of 3 within the limit:
  // a limit of 100 would give 99.
  EXPECT_GT(cut.size(), kDialogTextMax - 3);
  EXPECT_EQ(cut.size() % 3, 0u);
  DialogAsk ask;
  ask.form = DialogForm::Input;
  ask.text = text;
  for (const std::string& a : Dialog_ZenityArgs(ask))
    if (a.rfind("--text=", 0) == 0) {
      EXPECT_EQ(a, "--text=" + cut);
    }
}

// A stand-in zenity first on PATH records its arguments and prints a canned answer.
class StandInZenity : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = test_temp::Path("zenity_test.XXXXXX");
    dir = ::mkdtemp(pattern.data());
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* display = std::getenv("DISPLAY");
    oldDisplay = display ? display : "";
    ::setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    ::setenv("DISPLAY", ":99", 1);  // named only: zenity is ours
  }
  void TearDown() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    // An empty saved value stands for "not set", so the variable is removed.
    if (oldDisplay.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", oldDisplay.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  // Writes each argument followed by a line "--" into the argv file, then runs `body` for the
  // output and exit code. The separators show where an argument ends even when it contains line
  // breaks, and each run overwrites the record of the one before.
  void Script(const std::string& body) {
    const std::string path = dir + "/zenity";
    // The stream is a temporary, so the script is closed before anything runs it; Linux refuses to
    // execute a file that is open for writing.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > '" << dir
                        << "/argv'\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::string Argv() {
    std::ifstream in(dir + "/argv");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir, oldPath, oldDisplay;
};

TEST_F(StandInZenity, AnswersCancelsAndSlowChildren) {
  Script("printf '/home/p/a b.txt\\n'");
  DialogAsk open;
  open.form = DialogForm::Open;
  open.filter = "Text|*.txt";
  DialogReply reply = Dialog_Run(open, nullptr);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, "/home/p/a b.txt");
  EXPECT_NE(Argv().find("--file-selection\n--\n--file-filter=Text | *.txt\n--\n"), std::string::npos) << Argv();

  // Octal 037 is the separator between user name and password, so "ab" and "cde" must come back
  // apart.
  Script("printf 'ab\\037cde\\n'");
  DialogAsk login;
  login.form = DialogForm::Login;
  reply = Dialog_Run(login, nullptr);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, "ab");
  EXPECT_EQ(reply.password, "cde");

  Script("printf 'garbage'; exit 1");  // Cancel
  DialogAsk entry;
  entry.form = DialogForm::Input;
  entry.text = "--help";
  reply = Dialog_Run(entry, nullptr);
  EXPECT_FALSE(reply.ok);
  // The exit code decides, not the output. The reply still held "ab" from the login, so the old
  // value must be cleared as well.
  EXPECT_EQ(reply.value, "");
  EXPECT_NE(Argv().find("--text=--help\n--\n"), std::string::npos) << Argv();

  // A child that never answers: looks return at once, closing ends it.
  Script("exec sleep 30");
  // exec puts sleep in the shell's place, so the process that gets closed is the sleeping one
  // itself.
  DialogHandle* h = Dialog_Start(entry, &reply);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Dialog_Poll(h, &reply));
  Dialog_Close(h);

  // No zenity at all: cancelled at once.
  std::filesystem::remove(dir + "/zenity");
  ::setenv("PATH", dir.c_str(), 1);
  // PATH now holds only the folder the script was removed from, so an installed zenity cannot be
  // found either. A null handle means the reply is already filled in.
  EXPECT_EQ(Dialog_Start(entry, &reply), nullptr);
  EXPECT_FALSE(reply.ok);
}

TEST(NoDisplay, FormsCancelAndMessagesCountAsOk) {
  const char* display = std::getenv("DISPLAY");
  const std::string old = display ? display : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  for (DialogForm form : {DialogForm::Input, DialogForm::Question, DialogForm::Message, DialogForm::Login,
                          DialogForm::Open, DialogForm::Save}) {
    DialogAsk ask;
    ask.form = form;
    DialogReply reply;
    EXPECT_EQ(Dialog_Start(ask, &reply), nullptr);
    // A message asks nothing, so it counts as done; the other forms have no answer to give and
    // count as cancelled.
    EXPECT_EQ(reply.ok, form == DialogForm::Message) << int(form);
  }
  if (!old.empty()) ::setenv("DISPLAY", old.c_str(), 1);
}

}  // namespace

// ---- the get_*_filename choosers

TEST(FileChooser, DefaultExtensionOfAFilter) {
  // The first pattern of the first pair decides: "*.png;*.jpg" gives "png". A wildcard extension,
  // a pattern without a dot or a text without a bar gives "".
  const struct {
    const char* filter;
    const char* ext;
  } cases[] = {{"Images|*.png", "png"},      {"Text|*.txt|All|*.*", "txt"}, {"Images|*.png;*.jpg", "png"},
               {"All|*.*", ""},              {"no bar *.txt", ""},          {"Odd|noext", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(Dialog_DefaultExtension(c.filter), c.ext) << c.filter;
  EXPECT_EQ(Dialog_DefaultExtension(nullptr), "");
}

TEST_F(StandInZenity, ChoosersAppendTheDefaultExtensionAndCancel) {
  Script("printf '/home/p/pic\\n'");
  const char* chosen = Dialog_GetSaveFileName("Images|*.png", "start", "/tmp", "Save it", nullptr);
  ASSERT_NE(chosen, nullptr);
  // The script answered "pic", without an extension, so "png" from the filter is added.
  EXPECT_STREQ(chosen, "/home/p/pic.png");
  const std::string argv = Argv();
  for (const char* item : {"--save\n", "--confirm-overwrite\n", "--title=Save it\n", "--file-filter=Images | *.png\n"})
    EXPECT_NE(argv.find(item), std::string::npos) << item << argv;

  // A name with an extension keeps it; the open chooser never adds one.
  Script("printf '/home/p/pic.jpg\\n'");
  EXPECT_STREQ(Dialog_GetSaveFileName("Images|*.png", nullptr, nullptr, nullptr, nullptr), "/home/p/pic.jpg");
  Script("printf '/home/p/\\303\\251t\\303\\251\\n'");  // "été": UTF-8 passes through unchanged
  // The letter t ends the hex escape before it, as it is no hex digit; the bytes equal the
  // script's octal 303 251.
  EXPECT_STREQ(Dialog_GetOpenFileName("Images|*.png", nullptr, nullptr, nullptr, nullptr), "/home/p/\xc3\xa9t\xc3\xa9");

  Script("exit 1");
  EXPECT_EQ(Dialog_GetOpenFileName(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  std::filesystem::remove(dir + "/zenity");
  ::setenv("PATH", dir.c_str(), 1);
  EXPECT_EQ(Dialog_GetOpenFileName("Images|*.png", nullptr, nullptr, nullptr, nullptr), nullptr);
  // Without a zenity to start, both choosers give null, the same as a cancel.
  EXPECT_EQ(Dialog_GetSaveFileName("Images|*.png", nullptr, nullptr, nullptr, nullptr), nullptr);
}
