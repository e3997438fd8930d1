// The console window: the log view, the command line with history and completion, and the
// commands it runs through the script_execute built-in.
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "builtins/resource/resource_builtins.h"
#include "core/log_console.h"
#include "debug/overlay/console_log.h"
#include "debug/overlay/system_windows.h"
#include "profile/overlay_timing.h"
#include "instance/objects.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/conversions.h"
#include "vm/exceptions.h"
#include "vm/guard.h"
#include "vm/value_text.h"
#include "vm/variables.h"

namespace {

// Process-wide: installed once at start-up. Entry ids only need to be unique; they go on across games.
ConsoleServices g_Services;
int32_t g_NextEntryId = 1;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void Print(const char* format, const char* text) { DebugOutputConsole()->Output(format, text); }

void SetString(RValue* out, const char* text, size_t length) {
  out->str = RefString_NewLength(text, length);
  out->flags = 0;
  out->kind = VALUE_STRING;
}

int32_t ScriptExecuteId() {
  const int32_t n = vm::Builtin_Count();
  for (int32_t i = 0; i < n; ++i) {
    const vm::BuiltinFunction* f = vm::Builtin_Get(i);
    if (f && f->name && std::strcmp(f->name, "script_execute") == 0) return i;
  }
  return -1;
}

void PrintValue(const RValue* value) {
  const std::string text = vm::ValueToText(value);
  Print("%s\n", text.c_str());
}

// "ERROR : " with the error's message, then its call stack, a line each.
void PrintError(const RValue* error) {
  std::string text = "ERROR : ";
  const CScriptObject* e = RValue_GetKind(error) == VALUE_OBJECT ? error->obj : nullptr;
  const RValue* message = e ? e->FindVarByName("message") : nullptr;
  const char* plain = message ? RValue_GetStringText(message) : nullptr;
  text += plain ? plain : vm::ValueToText(message ? message : error);
  text += "\n";
  const RValue* stack = e ? e->FindVarByName("stacktrace") : nullptr;
  if (stack && RValue_GetKind(stack) == VALUE_ARRAY && stack->arr) {
    for (int32_t i = 0; i < stack->arr->length; ++i) {
      const RValue* line = &stack->arr->items[i];
      const char* t = RValue_GetStringText(line);
      text += (t ? std::string(t) : vm::ValueToText(line)) + "\n";
    }
  }
  DebugOutputConsole()->Write(text.c_str());
}

}  // namespace

void Console_SetServices(const ConsoleServices& services) { g_Services = services; }

std::vector<char*> Console_SplitArgs(char* line) {
  std::vector<char*> args;
  if (line == nullptr) return args;
  char* p = line;
  while (*p) {
    while (*p && IsSpace(*p)) ++p;
    if (!*p) break;
    args.push_back(p);
    bool quoted = false;
    while (*p && (quoted || !IsSpace(*p))) {
      if (*p == '"') quoted = !quoted;
      ++p;
    }
    if (*p) *p++ = '\0';
  }
  return args;
}

void Console_ParseArg(RValue* out, const char* text) {
  RValue_SetUndefined(out);
  if (text == nullptr) return;
  if (text[0] == '"') {
    // A lone quote has no text between its ends.
    const size_t n = std::strlen(text);
    SetString(out, text + 1, n >= 2 ? n - 2 : 0);
    return;
  }
  if (std::strcmp(text, "global") == 0) {
    out->obj = vm::Global_Object();
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return;
  }
  int32_t kind = 0;
  const int32_t index = resource::FindAssetByName(text, &kind);
  if (index >= 0) {
    RValue_SetRef(out, resource::kRefAssetBase | kind, index);
    return;
  }
  if (std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0) {
    RValue_SetBool(out, text[0] == 't');
    return;
  }
  double number = 0.0;
  if (vm::String_ToReal(text, &number)) {
    RValue_SetReal(out, number);
    return;
  }
  SetString(out, text, std::strlen(text));
}

void Console_Execute(int32_t count, char** args) {
  if (count < 1 || args == nullptr || args[0] == nullptr) return;
  int32_t id = -1;
  if (!vm::FunctionFind(args[0], &id)) id = g_Services.findScript ? g_Services.findScript(args[0]) : -1;
  if (id < 0) {
    // Only global built-in variables are read: an instance variable's getter needs an instance,
    // and the console has none.
    const int32_t slot = vm::Variable_BuiltIn_Find(args[0]);
    if (slot >= vm::Variable_BuiltinInstanceBound() && slot < vm::Variable_BuiltIn_Count()) {
      RValue cell;
      RValue_SetUndefined(&cell);
      vm::Variable_BuiltIn_Get(nullptr, slot, 0, &cell);
      PrintValue(&cell);
      RValue_Free(&cell);
    } else {
      Print("ERROR : unknown command \"%s\"\n", args[0]);
    }
    return;
  }
  const int32_t executeId = ScriptExecuteId();
  if (executeId < 0) return;
  std::vector<RValue> values(static_cast<size_t>(count));
  RValue_SetReal(&values[0], double(id));
  for (int32_t i = 1; i < count; ++i) Console_ParseArg(&values[size_t(i)], args[i]);
  RValue result;
  RValue_SetUndefined(&result);
  CScriptObject* global = vm::Global_Object();
  const vm::BuiltinFunction* entry = vm::Builtin_Get(executeId);
  const vm::BuiltinFunction* saved = vm::Builtin_Current();
  vm::Builtin_SetCurrent(entry);
  // A command that fails prints the error and its call stack in the log; the game goes on.
  const bool ran = vm::Guard(
      vm::GuardEntry::ConsoleCommand, [&] { entry->function(result, global, global, count, values.data()); },
      [](const RValue* error) { PrintError(error); });
  vm::Builtin_SetCurrent(saved);
  if (ran) PrintValue(&result);
  RValue_Free(&result);
  for (RValue& v : values) RValue_Free(&v);
}

bool Console_CompareCandidates(const char* word, const char* a, const char* b) {
  const size_t n = std::strlen(word);
  const bool pa = std::strncmp(a, word, n) == 0, pb = std::strncmp(b, word, n) == 0;
  if (pa != pb) return pa;
  const size_t la = std::strlen(a), lb = std::strlen(b);
  if (la != lb) return la < lb;
  return std::strcmp(a, b) < 0;
}

void Console_CollectCandidates(std::vector<const char*>& list, const char* word) {
  if (word == nullptr) return;
  auto has = [&](const char* name) { return name && std::strstr(name, word) != nullptr; };
  for (int32_t i = 0, n = vm::Builtin_Count(); i < n; ++i) {
    const vm::BuiltinFunction* f = vm::Builtin_Get(i);
    if (!f || !f->name || f->name[0] == '@' || (f->name[0] && f->name[1] == '@')) continue;
    if (has(f->name)) list.push_back(f->name);
  }
  for (int32_t i = 0, n = vm::Variable_BuiltIn_Count(); i < n; ++i)
    if (const char* name = vm::Variable_BuiltIn_Name(i); has(name)) list.push_back(name);
  for (int32_t i = 0, n = Object_Count(); i < n; ++i)
    if (Object_Exists(i))
      if (const char* name = Object_GetName(i); has(name)) list.push_back(name);
  if (g_Services.stringCount && g_Services.stringAt) {
    for (uint32_t i = 0, n = g_Services.stringCount(); i < n; ++i) {
      const char* s = g_Services.stringAt(i);
      if (!has(s) || std::strpbrk(s, " \r\n@")) continue;
      bool known = false;
      for (const char* c : list)
        if (std::strcmp(c, s) == 0) {
          known = true;
          break;
        }
      if (!known) list.push_back(s);
    }
  }
  std::sort(list.begin(), list.end(),
            [word](const char* a, const char* b) { return Console_CompareCandidates(word, a, b); });
}

int32_t Console_CompletionWordStart(const char* text, int32_t cursor) {
  if (text == nullptr) return -1;
  const int32_t length = int32_t(std::strlen(text));
  if (cursor < 0 || cursor > length) return -1;
  for (int32_t p = cursor; p >= 0; --p)
    if (IsSpace(text[p])) return -1;
  return 0;
}

// ---- the window -------------------------------------------------------------------------------

ConsoleWindow::ConsoleWindow() : DebugOverlayWindow("Log", kOverlayWindowLog) {}
ConsoleWindow::~ConsoleWindow() = default;

bool ConsoleWindow::BuildCompletions(const char* text, int32_t cursor) {
  if (Console_CompletionWordStart(text, cursor) < 0) return false;
  const int32_t length = cursor;
  if (length < 2 || length == completionLength) return false;
  completionLength = length;
  candidates.clear();
  const std::string word(text, size_t(length));
  Console_CollectCandidates(candidates, word.c_str());
  if (!candidates.empty()) {
    selected = 0;
    popupOpen = true;
    reclaimFocus = true;
  }
  return true;
}

const char* ConsoleWindow::HistoryStep(bool up) {
  if (historyCursor == nullptr) {
    historyCursor = historyLast;
  } else if (up) {
    historyCursor = historyCursor->previous ? historyCursor->previous : historyLast;
  } else {
    historyCursor = historyCursor->next ? historyCursor->next : historyFirst;
  }
  return historyCursor ? historyCursor->label.c_str() : nullptr;
}

void ConsoleWindow::CancelInput() {
  std::memset(input, 0, sizeof input);
  popupOpen = false;
  chosen = -1;
  selected = -1;
}

void ConsoleWindow::RunCommandLine() {
  scrollToBottom = true;
  input[sizeof input - 1] = '\0';
  auto entry = std::make_unique<ConsoleHistoryEntry>();
  entry->label = input;
  char line[kConsoleInputSize];
  std::memcpy(line, input, sizeof line);
  std::vector<char*> args = Console_SplitArgs(line);
  if (!args.empty()) {
    entry->id = g_NextEntryId++;
    entry->previous = historyLast;
    if (historyLast) historyLast->next = entry.get();
    else historyFirst = entry.get();
    historyLast = entry.get();
    entries.push_back(std::move(entry));
    Print(">%s\n", input);
    Console_Execute(int32_t(args.size()), args.data());
  }
  historyCursor = nullptr;
  reclaimFocus = true;
  std::memset(input, 0, sizeof input);
  popupOpen = false;
  selected = -1;
}

int ConsoleWindow::InputCallback(ImGuiInputTextCallbackData* data) {
  switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackCompletion:
      BuildCompletions(data->Buf, data->CursorPos);
      break;
    case ImGuiInputTextFlags_CallbackHistory: {
      const bool up = data->EventKey == ImGuiKey_UpArrow;
      if (popupOpen) {
        const int32_t n = int32_t(candidates.size());
        if (n == 0) break;
        if (up) selected = selected - 1 < 0 ? n - 1 : selected - 1;
        else selected = std::abs(selected + 1) % n;
        scrollToSelected = true;
        break;
      }
      if (const char* line = HistoryStep(up)) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, line);
      }
      break;
    }
    case ImGuiInputTextFlags_CallbackAlways:
      if (!popupOpen) break;
      if (chosen == -1) {
        BuildCompletions(data->Buf, data->CursorPos);
        break;
      }
      if (chosen < int32_t(candidates.size()) && Console_CompletionWordStart(data->Buf, data->CursorPos) == 0) {
        data->DeleteChars(0, data->CursorPos);
        data->InsertChars(0, candidates[size_t(chosen)]);
      }
      popupOpen = false;
      chosen = -1;
      selected = -1;
      break;
    default:
      break;
  }
  return 0;
}

void ConsoleWindow::DrawCompletionPopup(bool* focused) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::SetNextWindowPos(ImVec2(popupX_, popupY_), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(popupW_, popupH_), ImGuiCond_Always);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_HorizontalScrollbar |
                                 ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
  ImGui::Begin("input_popup", nullptr, flags);
  ImGui::PushAllowKeyboardFocus(false);
  for (int32_t i = 0; i < int32_t(candidates.size()); ++i) {
    ImGui::PushID(i);
    const bool isSelected = i == selected;
    if (isSelected) ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1, 0, 0, 1));
    if (ImGui::Selectable(candidates[size_t(i)], isSelected)) chosen = i;
    if (isSelected) {
      ImGui::PopStyleColor();
      if (scrollToSelected) {
        ImGui::SetScrollHereY(0.5f);
        scrollToSelected = false;
      }
    }
    ImGui::PopID();
  }
  ImGui::PopAllowKeyboardFocus();
  *focused = ImGui::IsWindowFocused();
  ImGui::End();
  ImGui::PopStyleVar();
}

void ConsoleWindow::Draw() {
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
  ImGui::Begin("console", &open);
  const bool collapsed = ImGui::IsWindowCollapsed();
  bool run = false;
  if (!collapsed) {
    std::unique_lock<std::recursive_mutex> hold(Console_LogLock());
    const ImGuiStyle& style = ImGui::GetStyle();
    const float reserve = -(2.0f * style.FramePadding.y + ImGui::GetFontSize() + 2.0f * style.ItemSpacing.y);
    ImGui::BeginChild("scrolling", ImVec2(0, reserve), false);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
    const std::string& text = Console_LogTextLocked();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleVar();
    if (scrollToBottom) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::Separator();
    if (ImGui::IsWindowAppearing() || reclaimFocus) {
      ImGui::SetKeyboardFocusHere(0);
      reclaimFocus = false;
    }
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
    if (popupOpen) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
    ImGui::PushItemWidth(-12.0f * style.ItemSpacing.x);
    const bool enter = ImGui::InputText(
        "##Console", input, sizeof input, flags,
        [](ImGuiInputTextCallbackData* d) { return static_cast<ConsoleWindow*>(d->UserData)->InputCallback(d); },
        this);
    ImGui::PopItemWidth();
    if (enter) {
      if (popupOpen) chosen = selected;
      else run = true;
    }
    if (chosen != -1) ImGui::SetKeyboardFocusHere(-1);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    popupX_ = min.x;
    popupY_ = max.y;
    popupW_ = (max.x - min.x) - 60.0f;
    popupH_ = 4.0f * (2.0f * style.FramePadding.y + ImGui::GetFontSize() + style.ItemSpacing.y);
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::IsAnyItemActive() &&
        !ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) CancelInput();
      ImGui::SetKeyboardFocusHere(-1);
    }
    ImGui::SameLine();
    if (ImGui::Button("Clear")) Console_LogClear();
    ImGui::SameLine();
    if (ImGui::Button("Copy")) ImGui::SetClipboardText(text.c_str());
    copyX = (ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f;
    copyY = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f;
  }
  // Commands print, and printing takes the runner's output lock before the log's: running one
  // while holding the log's lock could deadlock against another thread that prints.
  if (run) RunCommandLine();
  StoreCollapsedState();
  const bool consoleFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootWindow);
  ImGui::End();
  if (popupOpen && !collapsed) {
    bool popupFocused = false;
    DrawCompletionPopup(&popupFocused);
    if (!consoleFocused && !popupFocused) popupOpen = false;
  }
}
