// The asynchronous dialog queue over a scripted back-end: one form at a time, oldest first, each
// answered as a subtype 63 event with its own map; modal forms leave queued requests alone.
#include "input/dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ds/ds.h"
#include "file/loadsave.h"
#include "ds/async.h"
#include "input/dialog_internal.h"
#include "platform/dialogs/dialogs.h"

namespace {

// Runs the dialog queue against a scripted form handler: Script::Answer records each form it is
// asked for, then answers it from a list or leaves it open. A test queues requests, and Walk
// delivers the finished ones, copying the id and three chosen map keys as text. MapText puts
// strings in quotes and leaves numbers bare, so the string '1' and the number 1 compare as
// different. The script's state is static and is cleared before each test; answers must be in
// place before the call that opens a form.
std::string MapText(int32_t map, const char* key) {
  DSLockGuard ds;
  CDS_Map* m = DS_MapPool().Get(map);
  if (m == nullptr) return "<no map>";
  RValue k;
  RValue_SetUndefined(&k);
  SetValueString(&k, key);
  DsMapPair* p = m->Find(&k);
  RValue_Free(&k);
  if (p == nullptr) return "<none>";
  if (RValue_GetKind(&p->value) == VALUE_STRING) return std::string("'") + RValue_GetStringText(&p->value) + "'";
  char text[32];
  // %g keeps six significant digits: 12.5 prints as "12.5" and an id up to 999999 prints just as
  // std::to_string writes it, while 1000000 would become "1e+06".
  std::snprintf(text, sizeof text, "%g", p->value.val);
  return text;
}

// Forms asked, in order; answers handed out by the test (none: the form stays open).
struct Script {
  static inline std::vector<DialogAsk> asked;
  static inline std::vector<DialogReply> answers;
  static inline bool hold = false;
  // Returning false leaves the form open. The ask is recorded before that decision, so asking for
  // the same open form again adds another entry to the list.
  static bool Answer(const DialogAsk& ask, DialogReply* reply) {
    asked.push_back(ask);
    if (hold || answers.empty()) return false;
    *reply = answers.front();
    answers.erase(answers.begin());
    return true;
  }
};

// The meaning of a, b and c depends on the keys passed to Walk, in that order.
struct Event {
  int32_t subtype;
  std::string id, a, b, c;
};

class DialogQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    Script::asked.clear();
    Script::answers.clear();
    Script::hold = false;
    Dialog_SetFormScriptForTest(&Script::Answer);
  }
  void TearDown() override {
    Async_FreeAll();
    DS_FreeAll();
    Dialog_SetFormScriptForTest(nullptr);
  }
  // keys: the map keys to read for a, b, c
  std::vector<Event> Walk(const char* ka, const char* kb, const char* kc) {
    // The walk passes one context pointer to a plain function, so the key names and the output
    // travel together in this struct.
    struct Ctx {
      std::vector<Event> out;
      const char *ka, *kb, *kc;
    } ctx{{}, ka, kb, kc};
    Async_WalkRequests(
        [](int32_t subtype, void* c) {
          auto* x = static_cast<Ctx*>(c);
          const int32_t m = Async_LoadMapId();
          x->out.push_back({subtype, MapText(m, "id"), MapText(m, x->ka), MapText(m, x->kb), MapText(m, x->kc)});
        },
        &ctx);
    return ctx.out;
  }
};

// Builds an accepted reply; a default DialogReply{} serves as No or Cancel.
DialogReply Ok(const std::string& value, const std::string& password = "") { return {true, value, password}; }

TEST_F(DialogQueue, OneFormAtATimeInRequestOrder) {
  Script::hold = true;
  const int32_t first = Dialog_QueueInputQuery("cap", "first?", "d1");
  const int32_t second = Dialog_QueueInputQuery("cap", "second?", "d2");
  // The first form opens inside its queue call, without a walk; the second request has to wait.
  ASSERT_EQ(Script::asked.size(), 1u);
  EXPECT_EQ(Script::asked[0].text, "first?");
  EXPECT_EQ(Script::asked[0].value, "d1");
  EXPECT_TRUE(Walk("result", "value", "status").empty());  // still open

  Script::hold = false;
  // Two answers are ready, yet the next walk may deliver only one event; the other comes with the
  // walk after it.
  Script::answers = {Ok("12.5"), Ok("abc")};
  std::vector<Event> events = Walk("result", "value", "status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].subtype, kDialogSubtype);
  EXPECT_EQ(events[0].id, std::to_string(first));
  // The typed text arrives twice, as a string in "result" and as a number in "value": "12.5" gives
  // '12.5' and 12.5, while "abc" gives the number 0.
  EXPECT_EQ(events[0].a, "'12.5'");
  EXPECT_EQ(events[0].b, "12.5");
  EXPECT_EQ(events[0].c, "1");
  // The second form appeared only once the first event was delivered, and answered at once.
  ASSERT_GE(Script::asked.size(), 2u);
  EXPECT_EQ(Script::asked.back().text, "second?");
  events = Walk("result", "value", "status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, std::to_string(second));
  EXPECT_EQ(events[0].b, "0");  // letters are no number
  EXPECT_EQ(Dialog_PendingCount(), 0);
  EXPECT_EQ(Async_RequestCount(), 0);
}

TEST_F(DialogQueue, AnswersOfEveryKind) {
  struct Case {
    const char* what;
    int kind;  // 0 question, 1 login, 2 message
    DialogReply reply;
    const char *a, *b, *c;
  };
  // A cancelled login drops both texts even though the reply holds them. One accepted with an
  // empty name keeps the password 'pw' but reports status 0. A message sets neither "result" nor
  // "value".
  const Case cases[] = {
      {"Yes", 0, Ok(""), "'1'", "1", "1"},
      {"No", 0, DialogReply{}, "''", "0", "0"},
      {"login", 1, Ok("ab", "cde"), "'ab'", "'cde'", "3"},
      {"login cancelled", 1, DialogReply{false, "ab", "cde"}, "''", "''", "0"},
      {"login without a name", 1, Ok("", "pw"), "''", "'pw'", "0"},
      {"message", 2, Ok(""), "<none>", "<none>", "1"},
  };
  for (const Case& c : cases) {
    Script::answers = {c.reply};
    const int32_t id = c.kind == 0   ? Dialog_QueueQuestion("cap", "sure?")
                       : c.kind == 1 ? Dialog_QueueLogin("user", "pass")
                                     : Dialog_QueueMessage("cap", "hi");
    const std::vector<Event> events = c.kind == 1   ? Walk("username", "password", "status")
                                      : c.kind == 0 ? Walk("result", "value", "status")
                                                    : Walk("result", "value", "status");
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0].id, std::to_string(id)) << c.what;
    EXPECT_EQ(events[0].a, c.a) << c.what;
    EXPECT_EQ(events[0].b, c.b) << c.what;
    EXPECT_EQ(events[0].c, c.c) << c.what;
  }
  // Each case has its answer ready when its form opens, so it adds one entry to the list, and
  // index 2 is the third row, the first login.
  EXPECT_EQ(Script::asked[2].form, DialogForm::Login);
  EXPECT_EQ(Script::asked[2].value, "user");
  EXPECT_EQ(Script::asked[2].password, "pass");
}

TEST_F(DialogQueue, ModalFormsAndDeletedRequestsLeaveTheQueueAlone) {
  Script::hold = true;
  Dialog_QueueInputQuery("cap", "async?", "");
  Script::hold = false;
  // The modal form uses up this single answer, so the walk below finds none for the queued form,
  // which stays pending.
  Script::answers = {Ok("modal")};
  std::string text;
  EXPECT_TRUE(Dialog_GetStringModal("modal?", "", &text));
  EXPECT_EQ(text, "modal");
  EXPECT_EQ(Dialog_PendingCount(), 1);
  EXPECT_TRUE(Walk("result", "value", "status").empty());  // the async form is still open

  // The request goes (shutdown): a late result changes nothing and nothing is left behind.
  Async_FreeAll();
  EXPECT_EQ(Dialog_PendingCount(), 0);
  // No request is left to take this result, so it must neither fail nor create a new entry.
  Dialog_SetResult("late", 1);
  EXPECT_EQ(Async_RequestCount(), 0);
}

TEST_F(DialogQueue, ChosenFilesJoinTheirAllowListExactly) {
  RValue args[2], result;
  RValue_SetUndefined(&args[0]);
  RValue_SetUndefined(&args[1]);
  RValue_SetUndefined(&result);
  SetValueString(&args[0], "Text|*.txt");
  SetValueString(&args[1], "a.txt");
  LoadSave_ResetAllowLists();
  // Used up in call order: the first open is cancelled, the second returns the read path, and the
  // save returns the write path.
  Script::answers = {DialogReply{}, Ok("/elsewhere/read.txt"), Ok("/elsewhere/write.txt")};
  F_GetOpenFilename(result, nullptr, nullptr, 2, args);  // cancelled
  EXPECT_STREQ(RValue_GetStringText(&result), "");
  F_GetOpenFilename(result, nullptr, nullptr, 2, args);
  EXPECT_STREQ(RValue_GetStringText(&result), "/elsewhere/read.txt");
  F_GetSaveFilename(result, nullptr, nullptr, 2, args);
  EXPECT_EQ(Script::asked[0].filter, "Text|*.txt");
  EXPECT_EQ(Script::asked[2].form, DialogForm::Save);
  EXPECT_TRUE(LoadSave_IsPathAllowed(LoadSave_ReadAllowList(), "/elsewhere/read.txt"));
  // This path starts with the allowed one, so a comparison by prefix would wrongly accept it.
  EXPECT_FALSE(LoadSave_IsPathAllowed(LoadSave_ReadAllowList(), "/elsewhere/read.txt2"));
  // The two lists are separate: choosing a file to save does not make it readable.
  EXPECT_FALSE(LoadSave_IsPathAllowed(LoadSave_ReadAllowList(), "/elsewhere/write.txt"));
  EXPECT_TRUE(LoadSave_IsPathAllowed(LoadSave_WriteAllowList(), "/elsewhere/write.txt"));
  // The lists are global, so the chosen paths are dropped before another test can see them.
  LoadSave_ResetAllowLists();
  for (RValue& v : args) RValue_Free(&v);
  RValue_Free(&result);
}

// With no display every form answers at once; a thousand of them drain one per walk, all freed.
TEST_F(DialogQueue, AThousandFormsWithoutADisplayDrainAndFreeEverything) {
  Dialog_SetFormScriptForTest(nullptr);
  const char* display = std::getenv("DISPLAY");
  // The pointer from getenv may become invalid once the environment changes, so the text is copied
  // before the variable is removed.
  const std::string old = display ? display : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::testing::internal::CaptureStderr();  // the prompts
  int32_t last = -1;
  for (int i = 0; i < 1000; ++i) last = Dialog_QueueInputQuery("cap", "p", "d");
  int delivered = 0;
  std::string lastId;
  // The limit leaves 100 walks to spare over the thousand needed; a stuck queue then ends the loop
  // and fails the count instead of hanging.
  for (int walk = 0; walk < 1100 && Dialog_PendingCount() > 0; ++walk) {
    const std::vector<Event> events = Walk("result", "value", "status");
    delivered += int(events.size());
    if (!events.empty()) lastId = events.back().id;
  }
  ::testing::internal::GetCapturedStderr();
  if (!old.empty()) ::setenv("DISPLAY", old.c_str(), 1);
  EXPECT_EQ(delivered, 1000);
  // The last event belongs to the request queued last, in keeping with oldest first.
  EXPECT_EQ(lastId, std::to_string(last));
  EXPECT_EQ(Async_RequestCount(), 0);
}

}  // namespace
