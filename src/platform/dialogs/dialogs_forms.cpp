// The forms behind dialogs.h: SDL2 boxes for messages and questions, zenity for the rest, each
// run modally or started and polled (non-blocking pipe, waitpid with WNOHANG).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialogs/dialogs.h"
#include "platform/dialogs/dialogs_internal.h"

extern char** environ;

// One dialog in progress: Dialog_Start makes it, Dialog_Poll collects the child's output until it
// exits, and Dialog_Close frees it. A pid above 0 is a child not yet reaped; -1 means there is
// none, because the form is scripted or the child has already been reaped.
struct DialogHandle {
  DialogAsk ask;
  pid_t pid = -1;
  int fd = -1;
  std::string out;
  bool scripted = false;
};

namespace {

// Process-wide: only a test sets it.
DialogFormScript g_script = nullptr;
constexpr char kLoginSeparator[] = "\x1f";
constexpr size_t kOutputMax = 64 * 1024;  // a chatty child cannot grow us without bound

void ToStderr(const DialogAsk& ask) {
  std::fprintf(stderr, "%s\n", ask.text.c_str());
  std::fflush(stderr);
}

bool UsesZenity(DialogForm form) { return form != DialogForm::Message && form != DialogForm::Question; }

// "Images|*.png;*.jpg|All|*.*": one "--file-filter=Images | *.png *.jpg" per pair; a description
// without patterns is dropped.
void AddFilters(const std::string& filter, std::vector<std::string>* args) {
  std::vector<std::string> parts;
  size_t start = 0;
  if (filter.empty()) return;
  for (;;) {
    const size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // An odd last part is left out: "A|*.a|B" splits into three parts and gives one filter.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string patterns = parts[i + 1];
    for (char& c : patterns)
      if (c == ';') c = ' ';
    args->push_back("--file-filter=" + parts[i] + " | " + patterns);
  }
}

// A failed or cancelled run returns the default reply and its output is ignored. For the text
// forms an empty entry is still a valid answer.
DialogReply Parse(const DialogAsk& ask, std::string out, bool ok) {
  DialogReply reply;
  if (!ok) return reply;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (ask.form == DialogForm::Login) {
    // Only the first separator splits, so a later one stays in the password. Without any, the
    // whole output is the user name and the password stays empty.
    const size_t sep = out.find(kLoginSeparator);
    reply.value = Dialog_CutText(out.substr(0, sep), kDialogTextMax);
    if (sep != std::string::npos) reply.password = Dialog_CutText(out.substr(sep + 1), kDialogTextMax);
  } else {
    reply.value = Dialog_CutText(out, kDialogTextMax);
  }
  // A chooser that printed nothing chose nothing.
  reply.ok = !((ask.form == DialogForm::Open || ask.form == DialogForm::Save) && reply.value.empty());
  return reply;
}

// Blocks until the box closes. For a question only Yes gives true; No, closing the box and a box
// that could not be shown all give false.
bool ShowBox(const DialogAsk& ask) {
  if (ask.form == DialogForm::Message) {
    Dialog_ShowMessage(ask.caption.c_str(), ask.text.c_str());
    return true;
  }
  const DialogBackend& backend = Dialog_CurrentBackend();
  const DialogButtonSpec buttons[] = {{1, "Yes"}, {0, "No"}};
  if (!backend.open()) {
    ToStderr(ask);
    return false;
  }
  const int answer = backend.show(ask.caption.c_str(), Dialog_DisplayText(ask.text.c_str()).c_str(), buttons, 2, false);
  if (answer == kDialogFailed) ToStderr(ask);
  return answer == 1;
}

// Starts zenity with its standard output on a pipe. The read end is non-blocking, so Drain returns
// when nothing is waiting instead of stalling the poll loop.
bool Spawn(const std::vector<std::string>& args, DialogHandle* h) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> argv;
  std::string program = "zenity";
  argv.push_back(program.data());
  // argv needs writable pointers, so the arguments are copied. Both copy and program must stay
  // alive and unchanged until posix_spawnp returns.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawnp(&h->pid, "zenity", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    h->pid = -1;
    return false;
  }
  h->fd = fds[0];
  return true;
}

// Takes what is waiting and returns on end of file, on an empty pipe or on an error.
void Drain(DialogHandle* h) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(h->fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Past the limit bytes are still read but dropped, since a child blocked on a full pipe would
    // not exit. The size is tested before the append, so the text can end up to 4095 bytes above
    // kOutputMax.
    if (h->out.size() < kOutputMax) h->out.append(buffer, size_t(n));
  }
}

}  // namespace

// Cuts without splitting a UTF-8 character: "aé" is three bytes, and with a limit of 2 the cut
// moves back from 2 to 1 and gives "a".
std::string Dialog_CutText(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Step back over continuation bytes so the cut falls before a lead byte.
  while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::vector<std::string> Dialog_ZenityArgs(const DialogAsk& ask) {
  std::vector<std::string> args;
  const std::string text = Dialog_CutText(ask.text, kDialogTextMax);
  switch (ask.form) {
    case DialogForm::Input:
      args = {"--entry", "--title=" + ask.caption, "--text=" + text,
              "--entry-text=" + Dialog_CutText(ask.value, kDialogTextMax)};
      break;
    case DialogForm::Login:
      args = {"--forms", "--title=Login", "--add-entry=Username", "--add-password=Password",
              std::string("--separator=") + kLoginSeparator};
      break;
    case DialogForm::Open:
    case DialogForm::Save: {
      args = {"--file-selection"};
      if (ask.form == DialogForm::Save) args.insert(args.end(), {"--save", "--confirm-overwrite"});
      if (!ask.caption.empty()) args.push_back("--title=" + ask.caption);
      std::string start = ask.folder;
      // Folder and name go to zenity as one path: "docs" and "a.txt" become "docs/a.txt", and a
      // folder alone keeps its closing slash.
      if (!start.empty() && start.back() != '/') start += '/';
      if (!start.empty() || !ask.value.empty()) args.push_back("--filename=" + start + ask.value);
      AddFilters(ask.filter, &args);
      break;
    }
    default:
      break;
  }
  return args;
}

void Dialog_SetFormScriptForTest(DialogFormScript script) { g_script = script; }

// A null return means the dialog is already over and *reply holds the answer; otherwise the caller
// polls the handle and then closes it. Message and question boxes run to their end in here.
DialogHandle* Dialog_Start(const DialogAsk& ask, DialogReply* reply) {
  *reply = DialogReply{};
  if (g_script != nullptr) {
    if (g_script(ask, reply)) return nullptr;
    auto* h = new DialogHandle;
    h->ask = ask;
    h->scripted = true;
    return h;
  }
  if (!Dialog_DisplayNamed()) {
    ToStderr(ask);
    // Without a display a message counts as delivered by stderr, while the other forms have no one
    // to answer them and fail.
    reply->ok = ask.form == DialogForm::Message;
    return nullptr;
  }
  if (!UsesZenity(ask.form)) {
    reply->ok = ShowBox(ask);
    return nullptr;
  }
  auto* h = new DialogHandle;
  h->ask = ask;
  if (!Spawn(Dialog_ZenityArgs(ask), h)) {
    delete h;
    return nullptr;  // no zenity: cancelled
  }
  return h;
}

bool Dialog_Poll(DialogHandle* h, DialogReply* reply) {
  if (h == nullptr) return false;
  if (h->scripted) return g_script != nullptr && g_script(h->ask, reply);
  if (h->pid < 0) return false;
  Drain(h);
  int status = 0;
  pid_t done = ::waitpid(h->pid, &status, WNOHANG);
  while (done < 0 && errno == EINTR) done = ::waitpid(h->pid, &status, WNOHANG);
  if (done == 0) return false;
  // Once reaped, the pid may be given to another process; clearing it keeps Dialog_Close from
  // killing that one.
  h->pid = -1;
  // The child may have written between the first drain and its exit, so the pipe is read again
  // before parsing.
  Drain(h);
  *reply = Parse(h->ask, h->out, done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return true;
}

// Also cancels: a child still running is killed, then waited for so that it does not remain a
// zombie. Dialog_Run passes null when Dialog_Start answered at once.
void Dialog_Close(DialogHandle* h) {
  if (h == nullptr) return;
  if (h->pid > 0) {
    ::kill(h->pid, SIGKILL);
    while (::waitpid(h->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (h->fd >= 0) ::close(h->fd);
  delete h;
}

DialogReply Dialog_Run(const DialogAsk& ask, void (*pump)()) {
  DialogReply reply;
  DialogHandle* h = Dialog_Start(ask, &reply);
  while (h != nullptr && !Dialog_Poll(h, &reply)) {
    if (pump != nullptr) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Dialog_Close(h);
  return reply;
}
