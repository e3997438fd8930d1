// The command line: tokens, the parameter list scripts read, and the run flags.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "platform/os/process.h"
#include "runner/builtin_groups.h"
#include "value/value.h"
#include "vm/args.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"

namespace {

// Both grow as needed: long tokens and long command lines are kept whole.
// Rebuilt from the command line by every start-up.
std::string g_Token;
// Holds each token in the order read, options and their arguments alike: "-game a.win" gives two
// entries, "-game" and "a.win".
std::vector<std::string> g_ParameterList;

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
// below 33 and split a file name.
bool Blank(char c) { return static_cast<unsigned char>(c) < 33; }

// atoi semantics (leading blanks, sign, digits; 0 for anything else) without its undefined
// overflow: the value saturates.
int32_t ToInt(const std::string& s) {
  const char* p = s.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Capping at each digit keeps v small enough that the next multiplication fits in 64 bits. The
    // cap is 2147483648, not INT32_MAX, so that "-2147483648" still comes out exact; the positive
    // case is cut to 2147483647 after the sign is applied.
    if (v > 2147483648LL) v = 2147483648LL;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

// Returns the position after the token and leaves the text in g_Token. Quotes are dropped and only
// switch blank handling, so they may sit inside a token: a"b c"d reads as ab cd. A quote left open
// runs to the end of the text.
size_t CommandLine_NextToken(size_t position, const std::string& text) {
  const size_t end = text.size();
  while (position < end && Blank(text[position])) ++position;
  g_Token.clear();
  // With only blanks left, g_Token is empty and nothing is added to the parameter list. A written
  // "" does get past this point and is listed as an empty parameter.
  if (position >= end) return end;
  bool quoted = false;
  while (position < end) {
    const char c = text[position];
    if (!quoted && Blank(c)) break;
    if (c == '"') {
      quoted = !quoted;
    } else {
      g_Token.push_back(c);
    }
    ++position;
  }
  g_ParameterList.push_back(g_Token);
  return position;
}

const std::string& CommandLine_Token() { return g_Token; }
const std::vector<std::string>& Runner_ParameterList() { return g_ParameterList; }

int Runner_ParameterCount() { return static_cast<int>(g_ParameterList.size()); }

// The pointer belongs to the list entry, so it holds only until the next Runner_ParseCommandLine
// clears the list. An index out of range gives null.
const char* Runner_ParameterString(int index) {
  if (index < 0 || index >= Runner_ParameterCount()) return nullptr;
  return g_ParameterList[static_cast<size_t>(index)].c_str();
}

// Builds one line that CommandLine_NextToken can split again. Arguments with blanks are quoted,
// and an empty one becomes "" because it would otherwise vanish between two spaces: {"-game", "my
// game.win"} gives -game "my game.win".
std::string Runner_JoinArguments(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& a : arguments) {
    if (!line.empty()) line.push_back(' ');
    bool quote = a.empty();
    for (char c : a) quote = quote || Blank(c);
    if (quote) line.push_back('"');
    line += a;
    if (quote) line.push_back('"');
  }
  return line;
}

// Options apply from left to right, so where two set the same flag the later one wins. The flags
// reset at the top fall back to their defaults on each call, even for a null command line; the
// others change only when their option is present.
void Runner_ParseCommandLine(const char* commandLine) {
  RunFlags& f = Flags();
  f.SkipExtensionCalls = false;
  f.RecordInput = false;
  f.PlaybackInput = false;
  f.NewExecution = true;
  f.NoAudio = false;
  f.InAWindow = false;
  f.DebugOverlayFlags = 0;
  g_ParameterList.clear();
  g_Token.clear();
  if (commandLine == nullptr) return;

  const std::string text(commandLine);
  size_t pos = 0;
  // The argument of an option: the next token ("" at the end of the text).
  auto argument = [&]() -> std::string {
    pos = CommandLine_NextToken(pos, text);
    return g_Token;
  };

  while (pos < text.size()) {
    pos = CommandLine_NextToken(pos, text);
    // A copy, because argument() overwrites g_Token.
    const std::string token = g_Token;
    if (token == "-debug") {
      // Order counts here: "-debug -game x" turns the overlay on, while in "-game x -debug" the
      // path is already set and "-debug" does nothing.
      if (!Run().DataFilePath.has_value()) {
        f.DebugOverlayFlags = 0x40000002u;
        f.DebugOverlayMask = 0x40000002u;
      }
    } else if (token == "-trace") {
      f.TraceScripts = true;
    } else if (token == "-ext") {
      f.SkipExtensionCalls = true;
    } else if (token == "-noerrors") {
      f.ShowErrorDialogs = false;
    } else if (token == "-oldexec") {
      f.NewExecution = false;
    } else if (token == "-noaudio") {
      f.NoAudio = true;
    } else if (token == "-inawindow") {
      f.InAWindow = true;
    } else if (token == "-minidump") {
      f.MiniDumps = true;
      f.FullMiniDumps = false;
    } else if (token == "-fullminidump") {
      f.MiniDumps = true;
      f.FullMiniDumps = true;
    } else if (token == "-outputdebugstring") {
      f.OutputDebugString = true;
      LogConsole_SetOutputDebugString(true);
    } else if (token == "-minidumpdir") {
      f.MiniDumpDir = argument();
    } else if (token == "-game") {
      Run().DataFilePath = argument();
    } else if (token == "-exit") {
      f.ExitGamePath = argument();
    } else if (token == "-dir") {
      f.Dir = argument();
    } else if (token == "-rkdebugpath") {
      f.DebugPath = argument();
    } else if (token == "-record") {
      f.RecordInput = true;
      f.InputRecordingFile = argument();
    } else if (token == "-playback") {
      f.PlaybackInput = true;
      f.InputRecordingFile = argument();
    } else if (token == "-audiodebug") {
      // Adds its bit to what is there: after "-debug" the flags become 0x40000012. "-debug" itself
      // assigns, so it must come first for both to hold.
      f.DebugOverlayFlags |= 0x40000010u;
    } else if (token == "-networkdebug") {
      f.NetworkDebug = true;
    } else if (token == "-output") {
      f.OutputToFile = true;
      f.OutputFile = argument();
      LogConsole_SetOutputFile(f.OutputFile.c_str());
    } else if (token == "-debugoutput") {
      f.DebugOutputToFile = true;
      f.DebugOutputFile = argument();
      LogConsole_SetDebugOutputFile(f.DebugOutputFile.c_str());
      g_StartupConsole()->SetLive(true);
    } else if (token == "-headless") {
      f.Headless = true;
      f.SkipMainLoop = true;
      f.HeadlessErrors = true;
      f.NoSplash = true;
      f.MiniDumps = true;
      // Replaces an earlier "-fullminidump"; one given after "-headless" turns full dumps back on.
      f.FullMiniDumps = false;
      f.GCEnabled = false;
    } else if (token == "-debugall") {
      f.DebuggerListenAll = true;
    } else if (token == "-profiledump") {
      // Takes two tokens, the file and then the frame count. Separate statements fix that order,
      // and a missing count reads as 0.
      f.ProfileDumpFile = argument();
      f.ProfileDumpFrames = ToInt(argument());
    } else if (token == "-sleepmargin") {
      f.SleepMargin = ToInt(argument());
      f.SleepMarginGiven = true;
    } else if (token == "-multivb" || token == "-novb") {
      f.VertexBufferMethodGiven = true;
    } else if (token == "-manualvsync") {
      f.AlternateSyncMethod = true;
    } else if (token == "-nodirectinput") {
      f.NoDirectInput = true;
    } else if (token == "-wallpaper") {
      f.Wallpaper = true;
    } else if (token == "-monitor") {
      const std::string which = argument();
      if (which == "span") {
        f.MonitorMode = 2;
      } else if (which == "main") {
        f.MonitorMode = 0;
      } else {
        f.MonitorMode = 1;
        // Anything but "span" or "main" is taken as a monitor number: "2" gives mode 1 with index
        // 2, and a word or a missing argument gives index 0.
        f.MonitorIndex = ToInt(which);
      }
    }
    // "-vmtrace", "-software", "-intel", "-vanillaGFX", "-compresstextures", "-runTest" and
    // unknown tokens: nothing.
  }
}
