/*
 * Runs script dialogs in two ways: queued forms whose answers arrive as async events, and modal
 * ones that block the calling built-in. A queued request joins a list of which only the oldest is
 * on screen; its answer comes from the per-frame poll, from the start call itself or from a
 * setter, and is stored under the async lock. The request's process function then builds the event
 * map and calls Finish, which removes the request and starts the next form. The modal built-ins
 * bypass the queue and keep the debugger link served while they wait.
 */
#include "input/dialog.h"
#include "input/dialog_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/files.h"
#include "core/log_console.h"
#include "ds/ds.h"
#include "file/loadsave.h"
#include "ds/async.h"
#include "input/input_state.h"
#include "platform/dialogs/dialogs.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/value_text.h"

namespace {

enum DialogKind : int32_t { kInputQuery = 0, kQuestion = 1, kMessage = 2, kLogin = 3 };

int32_t ProcessInput(CAsyncRequest* request, void*, int32_t* mapId);
int32_t ProcessMessage(CAsyncRequest* request, void*, int32_t* mapId);
int32_t ProcessLogin(CAsyncRequest* request, void*, int32_t* mapId);
void Work(CAsyncRequest* request);

// Questions share ProcessInput with text queries: their stored answer "1" or "" becomes a value of
// 1 or 0 there.
AsyncProcessFn ProcessFor(int32_t kind) {
  return kind == kMessage ? ProcessMessage : kind == kLogin ? ProcessLogin : ProcessInput;
}

struct CDialogRequest;

// The queue, oldest first; the form on screen is always the oldest.
struct DialogState {
  // A request stays in this list while its form is on screen and after it is answered, until
  // Finish or its destructor removes it.
  std::vector<CDialogRequest*> pending;
  CDialogRequest* shown = nullptr;
  // Null while shown is set means that the form has been answered and only its event is
  // outstanding.
  DialogHandle* handle = nullptr;
};
DialogState& D() {
  static DialogState s;
  return s;
}

// The meaning of the three texts depends on the kind: user name and password for a login,
// otherwise caption, text and default value. They are copied into strings with null turned into
// empty, so callers may pass temporaries.
struct CDialogRequest : CAsyncRequest {
  CDialogRequest(int32_t kind_, const char* a, const char* b, const char* c)
      : CAsyncRequest(nullptr, 0, ProcessFor(kind_), nullptr, nullptr, false),
        textA(a ? a : ""), textB(b ? b : ""), textC(c ? c : ""), kind(kind_) {
    modeWord = 1;
    work = Work;
  }
  // A request deleted before its answer (shutdown, the list freed) takes its form with it.
  ~CDialogRequest() override {
    DialogState& d = D();
    // After Finish the request is no longer listed and this erases nothing. The test below then
    // fails as well, so a later form now on screen is left alone.
    d.pending.erase(std::remove(d.pending.begin(), d.pending.end(), this), d.pending.end());
    if (d.shown == this) {
      Dialog_Close(d.handle);
      d.handle = nullptr;
      d.shown = nullptr;
    }
  }
  std::string textA, textB, textC;
  int32_t kind;
  std::string result, password;
};

// Under the async lock: the answer of the form on screen.
void StoreLocked(CDialogRequest* r, const DialogReply& reply) {
  if (r->kind == kLogin) {
    r->result = reply.ok ? reply.value : "";
    r->password = reply.ok ? reply.password : "";
    // A login reports the name's length plus one, so "anna" gives 5. Cancelling gives 0, and so
    // does confirming with an empty name.
    r->status = reply.ok && !reply.value.empty() ? int32_t(reply.value.size()) + 1 : 0;
  } else {
    // The result is text for each of these kinds: "1" for a confirmed question, "OK" for a
    // message, the typed value for a query, and empty when cancelled.
    r->result = !reply.ok ? "" : r->kind == kQuestion ? "1" : r->kind == kMessage ? "OK" : reply.value;
    r->status = reply.ok ? 1 : 0;
  }
  // One more than the text length, so "OK" gives 3 and a cancelled form gives 1.
  r->received = int32_t(r->result.size()) + 1;
  // Set last, once the result, status and length are in place.
  r->state = kAsyncDone;
}

DialogAsk AskFor(const CDialogRequest* r) {
  DialogAsk ask;
  ask.form = r->kind == kInputQuery ? DialogForm::Input
             : r->kind == kQuestion ? DialogForm::Question
             : r->kind == kMessage  ? DialogForm::Message
                                    : DialogForm::Login;
  if (r->kind == kLogin) {
    ask.value = r->textA;
    ask.password = r->textB;
  } else {
    ask.caption = r->textA;
    ask.text = r->textB;
    ask.value = r->textC;
  }
  return ask;
}

// The frame's one non-blocking look at the form on screen (the walk holds the async lock).
void Work(CAsyncRequest* request) {
  DialogState& d = D();
  // The poll applies only to the request on screen, and only while its form is open. Requests
  // further back in the queue, and one already answered, return here.
  if (request != d.shown || d.handle == nullptr) return;
  DialogReply reply;
  if (!Dialog_Poll(d.handle, &reply)) return;
  Dialog_Close(d.handle);
  // Clearing the handle stops further polling, while shown stays set on purpose: Dialog_ShowNext
  // starts nothing new until this answer has been delivered and Finish has run.
  d.handle = nullptr;
  StoreLocked(d.shown, reply);
}

// Must run once per delivered answer, or the queue stops behind this request. shown is cleared
// before Dialog_ShowNext, which returns at once while it is set.
void Finish(CDialogRequest* r) {
  DialogState& d = D();
  d.pending.erase(std::remove(d.pending.begin(), d.pending.end(), r), d.pending.end());
  if (d.shown == r) {
    Dialog_Close(d.handle);
    d.handle = nullptr;
    d.shown = nullptr;
  }
  Dialog_ShowNext();
}

int32_t ProcessInput(CAsyncRequest* request, void*, int32_t* mapId) {
  auto* r = static_cast<CDialogRequest*>(request);
  // The map carries the answer both as text and as a number: typing "12.5" gives result "12.5" and
  // value 12.5, while text that is no number gives value 0.
  const DsMapInit pairs[] = {{"id", double(r->id), nullptr},
                             {"result", 0, r->result.c_str()},
                             {"value", std::atof(r->result.c_str()), nullptr},
                             {"status", double(r->status), nullptr}};
  *mapId = CreateDsMap(4, pairs);
  // Called after the map is built, because starting the next form can block or store an answer
  // straight away.
  Finish(r);
  return kDialogSubtype;
}
int32_t ProcessMessage(CAsyncRequest* request, void*, int32_t* mapId) {
  auto* r = static_cast<CDialogRequest*>(request);
  // The stored "OK" text is not passed on; a message event tells its outcome through status alone.
  const DsMapInit pairs[] = {{"id", double(r->id), nullptr}, {"status", double(r->status), nullptr}};
  *mapId = CreateDsMap(2, pairs);
  Finish(r);
  return kDialogSubtype;
}
int32_t ProcessLogin(CAsyncRequest* request, void*, int32_t* mapId) {
  auto* r = static_cast<CDialogRequest*>(request);
  // For a login, result holds the user name. After a cancel both strings are empty and status is
  // 0.
  const DsMapInit pairs[] = {{"id", double(r->id), nullptr},
                             {"username", 0, r->result.c_str()},
                             {"password", 0, r->password.c_str()},
                             {"status", double(r->status), nullptr}};
  *mapId = CreateDsMap(4, pairs);
  Finish(r);
  return kDialogSubtype;
}

int32_t Queue(int32_t kind, const char* a, const char* b, const char* c) {
  auto* r = new CDialogRequest(kind, a, b, c);  // links itself into the list
  DialogState& d = D();
  // Taken before the push. Only the first request starts its form here; later ones wait for Finish
  // to reach them.
  const bool wasEmpty = d.pending.empty();
  d.pending.push_back(r);
  // Read before Dialog_ShowNext, which may block in the form, so that r is not touched afterwards.
  const int32_t id = r->id;
  if (wasEmpty) Dialog_ShowNext();
  return id;
}

void PumpDroppingInput() {
  if (IO_Hooks().pumpEvents) IO_Hooks().pumpEvents();
}

}  // namespace

int32_t Dialog_QueueInputQuery(const char* caption, const char* prompt, const char* defaultText) {
  return Queue(kInputQuery, caption, prompt, defaultText);
}
int32_t Dialog_QueueQuestion(const char* caption, const char* text) { return Queue(kQuestion, caption, text, nullptr); }
int32_t Dialog_QueueMessage(const char* caption, const char* text) { return Queue(kMessage, caption, text, nullptr); }
int32_t Dialog_QueueLogin(const char* userName, const char* password) {
  return Queue(kLogin, userName, password, nullptr);
}

void Dialog_ShowNext() {
  DialogState& d = D();
  // One form at a time: an answered form whose event has not been processed still counts as shown
  // and holds the queue.
  if (d.shown != nullptr || d.pending.empty()) return;
  CDialogRequest* r = d.pending.front();
  d.shown = r;
  DialogReply reply;
  // Forms answered at once (no display, no zenity, a blocking box) store their answer now.
  d.handle = Dialog_Start(AskFor(r), &reply);
  // A null handle means that reply is already filled in. The second test covers the request being
  // removed while Dialog_Start ran, since the destructor and Finish both clear shown.
  if (d.handle == nullptr && d.shown == r) {
    AsyncLockGuard hold;
    StoreLocked(r, reply);
  }
}

void Dialog_SetResult(const char* text, int32_t status) {
  AsyncLockGuard hold;
  CDialogRequest* r = D().shown;
  // Logins are refused here because their answer needs two strings; Dialog_SetLoginResult takes
  // them and refuses the other kinds in turn.
  if (r == nullptr || r->kind == kLogin) return;
  DialogReply reply;
  // Any non-zero status counts as confirmed and is stored as 1, so passing 7 reports 1. For a
  // question or message the given text is replaced by the fixed answer.
  reply.ok = status != 0;
  reply.value = text ? text : "";
  StoreLocked(r, reply);
}

void Dialog_SetLoginResult(const char* userName, const char* password, bool ok) {
  AsyncLockGuard hold;
  CDialogRequest* r = D().shown;
  if (r == nullptr || r->kind != kLogin) return;
  DialogReply reply;
  reply.ok = ok;
  reply.value = userName ? userName : "";
  reply.password = password ? password : "";
  StoreLocked(r, reply);
}

// Includes the form on screen, and an answered one until its event has been processed.
int32_t Dialog_PendingCount() { return int32_t(D().pending.size()); }

bool Dialog_GetStringModal(const char* prompt, const char* defaultText, std::string* result) {
  DialogAsk ask;
  ask.form = DialogForm::Input;
  ask.caption = MessageBox_GetCaption();
  ask.text = prompt ? prompt : "";
  ask.value = defaultText ? defaultText : "";
  const DialogReply reply = Dialog_Run(ask, PumpDroppingInput);
  // On cancel *result keeps its earlier content, so a caller has to initialise it or test the
  // return value.
  if (!reply.ok) return false;
  *result = reply.value;
  return true;
}

bool Dialog_ShowQuestionModal(const char* text) {
  DialogAsk ask;
  ask.form = DialogForm::Question;
  ask.caption = MessageBox_GetCaption();
  ask.text = text ? text : "";
  return Dialog_Run(ask, PumpDroppingInput).ok;
}

// ---- built-ins

namespace {

// The debugger link's side of the modal built-ins, set at start-up: functions only, the same for
// every game.
DialogDebuggerHooks g_DebuggerHooks;

// Keeps the debugger link served while a modal dialog blocks this thread.
class DebuggerKeepAlive {
 public:
  // on_ is true only when a begin hook exists and returned true; the destructor calls the end hook
  // only in that case, which keeps the two calls paired. Copying is disabled so that one begin
  // cannot lead to two ends.
  explicit DebuggerKeepAlive(bool announce) : on_(g_DebuggerHooks.begin && g_DebuggerHooks.begin(announce)) {}
  ~DebuggerKeepAlive() {
    if (on_ && g_DebuggerHooks.end) g_DebuggerHooks.end();
  }
  DebuggerKeepAlive(const DebuggerKeepAlive&) = delete;
  DebuggerKeepAlive& operator=(const DebuggerKeepAlive&) = delete;

 private:
  bool on_;
};

std::string AnyText(const RValue* args, int n) { return vm::ValueToText(&args[n]); }
void Num(RValue& r, double d) { RValue_SetReal(&r, d); }
void FileDialog(RValue& r, RValue* a, bool save, bool ext);
void Iap_Deprecated(RValue&, void*, void*, int32_t, RValue*);

}  // namespace

// Stores a copy of the hooks. Replacing them while a DebuggerKeepAlive exists would pair the old
// begin with the new end.
void Dialog_SetDebuggerHooks(const DialogDebuggerHooks& hooks) { g_DebuggerHooks = hooks; }

void F_ShowMessage(RValue&, void*, void*, int32_t, RValue* a) {
  {
    // The inner scope ends the debugger link as soon as the box closes, before IO_Clear runs. The
    // other modal built-ins that use the link follow the same order.
    const std::string text = AnyText(a, 0);
    DebuggerKeepAlive link(true);
    MessageBox_Show(text.c_str());
  }
  IO_Clear();
}
void F_ShowMessageAsync(RValue& r, void*, void*, int32_t, RValue* a) {
  // The temporary text lives until the end of this statement, which is long enough because the
  // request makes its own copy.
  const int32_t id = Dialog_QueueMessage(MessageBox_GetCaption(), AnyText(a, 0).c_str());
  IO_Clear();
  Num(r, id);
}
void F_ShowQuestion(RValue& r, void*, void*, int32_t, RValue* a) {
  bool yes;
  {
    const std::string text = AnyText(a, 0);
    DebuggerKeepAlive link(true);
    yes = Dialog_ShowQuestionModal(text.c_str());
  }
  IO_Clear();
  Num(r, yes ? 1 : 0);
}
void F_ShowQuestionAsync(RValue& r, void*, void*, int32_t, RValue* a) {
  const int32_t id = Dialog_QueueQuestion(MessageBox_GetCaption(), AnyText(a, 0).c_str());
  IO_Clear();
  Num(r, id);
}
void F_ShowError(RValue&, void*, void*, int32_t, RValue* a) {
  const char* text = vm::GetArgString(a, 0);
  (void)vm::GetArgBool(a, 1);  // read, but the report is the same either way
  // The text goes through "%s" rather than being the format itself, so a message such as "100%
  // done" is printed as written.
  vm::RuntimeError("%s", text ? text : "");
}
void F_ShowInfo(RValue&, void*, void*, int32_t, RValue*) {
  DebugOutputConsole()->Output("show_info(str) not supported\n");
  IO_Clear();
}
void F_LoadInfo(RValue& r, void*, void*, int32_t, RValue*) {
  DebugOutputConsole()->Output("load_info(str) not supported\n");
  Num(r, 0);
}
void F_GetString(RValue& r, void*, void*, int32_t, RValue* a) {
  const char* prompt = vm::GetArgString(a, 0);
  std::string text;
  {
    const std::string initial = AnyText(a, 1);
    DebuggerKeepAlive link(false);
    // The return value is not needed: after a cancel text is still empty, and the script receives
    // an empty string.
    Dialog_GetStringModal(prompt, initial.c_str(), &text);
  }
  IO_Clear();
  SetValueString(&r, text.c_str());
}
void F_GetInteger(RValue& r, void*, void*, int32_t, RValue* a) {
  const char* prompt = vm::GetArgString(a, 0);
  std::string text;
  bool ok;
  {
    const std::string initial = AnyText(a, 1);
    DebuggerKeepAlive link(false);
    ok = Dialog_GetStringModal(prompt, initial.c_str(), &text);
  }
  IO_Clear();
  // atof keeps fractions and ignores trailing text, so "2.5" returns 2.5 and "12abc" returns 12.
  // Input without a leading number returns 0.
  if (ok) Num(r, std::atof(text.c_str()));  // cancelled: no result
}
void F_GetStringAsync(RValue& r, void*, void*, int32_t, RValue* a) {
  const char* prompt = vm::GetArgString(a, 0);
  Num(r, Dialog_QueueInputQuery(MessageBox_GetCaption(), prompt, AnyText(a, 1).c_str()));
}
void F_GetLoginAsync(RValue& r, void*, void*, int32_t, RValue* a) {
  const char* user = vm::GetArgString(a, 0);
  const char* password = vm::GetArgString(a, 1);
  Num(r, Dialog_QueueLogin(user, password));
}

namespace {
void FileDialog(RValue& r, RValue* a, bool save, bool ext) {
  const char* filter = vm::GetArgString(a, 0);
  const char* name = vm::GetArgString(a, 1);
  // Arguments 2 and 3 are read only for the Ext built-ins; the plain ones pass null for folder and
  // title.
  const char* folder = ext ? vm::GetArgString(a, 2) : nullptr;
  const char* title = ext ? vm::GetArgString(a, 3) : nullptr;
  const char* chosen = save ? Dialog_GetSaveFileName(filter, name, folder, title, PumpDroppingInput)
                            : Dialog_GetOpenFileName(filter, name, folder, title, PumpDroppingInput);
  // The chosen path joins the allow list for its direction, the write list for a save and the read
  // list for an open. A cancelled dialog adds nothing and returns an empty string.
  if (chosen != nullptr)
    LoadSave_AddAllowEntry(save ? LoadSave_WriteAllowList() : LoadSave_ReadAllowList(), chosen, false);
  SetValueString(&r, chosen != nullptr ? chosen : "");
  IO_Clear();
}
}  // namespace
void F_GetOpenFilename(RValue& r, void*, void*, int32_t, RValue* a) { FileDialog(r, a, false, false); }
void F_GetSaveFilename(RValue& r, void*, void*, int32_t, RValue* a) { FileDialog(r, a, true, false); }
void F_GetOpenFilenameExt(RValue& r, void*, void*, int32_t, RValue* a) { FileDialog(r, a, false, true); }
void F_GetSaveFilenameExt(RValue& r, void*, void*, int32_t, RValue* a) { FileDialog(r, a, true, true); }

namespace {
// Logs the notice and leaves the result value as it was passed in.
void Iap_Deprecated(RValue&, void*, void*, int32_t, RValue*) {
  DebugOutputConsole()->Output(
      "IAP routine has been deprecated. Please see Helpdesk for more details. "
      "https://help.loomcraft.example/articles/in-app-purchases-deprecated \n");
}

}  // namespace

void Iap_RegisterBuiltins() {
  static const struct {
    const char* name;
    int32_t argc;
  } kNames[] = {{"iap_activate", 1},         {"iap_status", 0},          {"iap_acquire", 2},
                {"iap_consume", 1},          {"iap_enumerate_products", 1}, {"iap_restore_all", 0},
                {"iap_product_details", 2},  {"iap_purchase_details", 2}};
  // The names share one handler, and the argument count comes from the table, so retiring another
  // routine takes only a new row.
  for (const auto& n : kNames) vm::FunctionAdd(n.name, Iap_Deprecated, n.argc);
}

