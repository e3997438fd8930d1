// Run-time options: "options.ini" (applied once, before the first walk), the OPTN chunk (second
// walk) and the defaults the second walk starts from.
#include "audio/frontend/audio_frontend.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ini_file.h"
#include "core/log_console.h"
#include "builtins/graphics/graphics_builtins.h"
#include "core/timing.h"
#include "ds/json.h"
#include "extension/extension.h"
#include "file/loadsave.h"
#include "profile/overlay_timing.h"
#include "gfx/camera.h"
#include "gfx/draw_state.h"
#include "instance/geometry.h"
#include "room/room_draw.h"
#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "runner/datafile.h"
#include "runner/game_data.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner/runner_services_internal.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/hooks.h"

namespace {

// The C library's integer reading: leading spaces and a sign, then digits ("True" reads 0).
int32_t IntValue(const char* text) {
  // Out-of-range text ends at the nearest int32 bound: "3000000000" gives 2147483647, whether
  // strtol itself saturates (32-bit long) or the checks below do it. The base is fixed at 10, so
  // "0x10" reads 0. The text must not be null.
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// Null means the key is absent; a key with nothing after it gives "". The pointer refers to the
// string held in the section, so it is good only while the INI data stays unchanged.
const char* IniValue(const IniFile::Section& section, const char* key) {
  const auto it = section.keys.find(std::string_view(key));
  return it == section.keys.end() ? nullptr : it->second.value.c_str();
}

void Ini_ReadPreGraphicsSettings(const IniFile& ini) {
  // Every section is looked at, so several sections can each lead to an Extension_PreGraphicsInit
  // call. A missing argument is passed as "", not as null.
  for (const auto& [name, section] : ini.sections()) {
    const char* file = IniValue(section, "PreGraphicsInitFile");
    if (file == nullptr) continue;
    const char* arg = IniValue(section, "PreGraphicsInitArg");
    Extension_PreGraphicsInit(file, arg ? arg : "");
  }
  if (!Flags().SleepMarginGiven) {
    if (const char* margin = Loader_IniValue("Windows", "SleepMargin")) {
      int32_t v = IntValue(margin);
      // Zero, negative and non-numeric text all end as 0: "-5" gives 0, "12" stays 12. The result
      // is stored in Flags() and also handed to the timing code, and the two have to agree.
      if (v < 1) v = 0;
      Flags().SleepMargin = v;
      Timing_SetSleepMargin(v);
    }
  }
}

// The option flags handed to the folders that read them (each keeps its own switch).
void ApplySwitches(const GameOptions& o) {
  // These are copies: a later change to one of these fields in Options() has no effect on its
  // reader until this function runs again.
  Collision_Settings().compatibility = o.collisionCompatibility;
  LoadSave_SetSandboxOff(o.sandboxOff);
  Array_CopyOnWrite() = o.arrayCopyOnWrite;
  Json_SetStrictEnd(o.strictJson);
  vm::String_NumberStrict() = o.strictNumberConversion;
  vm::VM_Hooks().methodOther = o.methodOtherRule;
  Audio_SetThrowOnError(o.audioThrowOnError);
  vm::Error_Settings().alwaysAbort = o.abortOnAllErrors;
}

}  // namespace

void Options_Reset() {
  Options() = GameOptions{};
  // Replacing the whole struct does not reach the copies kept elsewhere, so they are pushed out
  // again here. The default draw colour is not among the switches and needs its own line.
  ApplySwitches(Options());
  Draw_Settings().defaultColour = Options().defaultDrawColour;
}

void LoadIniOptions() {
  const IniFile* ini = Loader_Ini();
  if (ini == nullptr) return;
  Ini_ReadPreGraphicsSettings(*ini);
  if (const char* debug = Loader_IniValue("DEFAULT", "Debug")) {
    // A nonzero value turns the overlay on, but "Debug=0" leaves flags that are already set alone.
    // Trace below differs: when present, it sets the flag either way.
    if (IntValue(debug) != 0) {
      Flags().DebugOverlayFlags = kOverlayShown | kOverlayWindowFPS;
      DebugOverlay_Settings().flags = Flags().DebugOverlayFlags;
    }
  }
  if (const char* trace = Loader_IniValue("DEFAULT", "Trace")) {
    Flags().TraceScripts = IntValue(trace) != 0;
  }
  if (const char* ip = Loader_IniValue("DEFAULT", "debugIP")) {
    GameOptions& o = Options();
    o.debugServerAddress = ip;
    const size_t colon = o.debugServerAddress.find(':');
    if (colon != std::string::npos) {
      // The port is read before the resize cuts it off: "host:6502" gives port 6502, then the
      // address shrinks to 4 characters, "host". Without a colon the port keeps its earlier value.
      o.debugServerPort = IntValue(o.debugServerAddress.c_str() + colon + 1);
      o.debugServerAddress.resize(colon);
    }
    DebugOutputConsole()->Output("debugIP=%s Port=%d\n", o.debugServerAddress.c_str(),
                                 o.debugServerPort);
  }
}

bool OPTN_Load(const uint8_t* body, uint32_t length) {
  const chunks::Body b{"OPTN", body, length};
  uint32_t marker = 0;
  if (!b.ReadU32(0, "format marker", &marker)) return false;
  // The top bit of the marker tells the layouts apart: 0x80000000 or above is negative as int32
  // and goes on, anything smaller stops here with success.
  if (int32_t(marker) >= 0) return true;  // an older layout: nothing read
  uint32_t version = 0;
  if (!b.ReadU32(4, "version", &version)) return false;
  if (version != 2) return true;  // ignored: the defaults stay
  uint32_t count = 0;
  if (!b.Has(0x08, 0x10) ) return chunks::Reader("OPTN").Fail("flags lie past the chunk");
  if (!b.ReadCount(0x3C, 8, "constant count", &count)) return false;
  // Every constant's texts are checked before anything is applied.
  const uint8_t* table = body + 0x40;
  std::vector<std::pair<const char*, const char*>> constants(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!chunks::Text("OPTN", "constant name", chunks::U32(table + 8ull * i), &constants[i].first) ||
        !chunks::Text("OPTN", "constant value", chunks::U32(table + 8ull * i + 4),
                      &constants[i].second)) {
      return false;
    }
  }

  GameOptions& o = Options();
  const uint64_t flags = chunks::U64(body + 0x08);
  // The shift works on the full 64-bit word because bits 32 and 33 are in use; a 32-bit copy of
  // the flags would lose them.
  auto bit = [flags](int n) { return (flags >> n) & 1u; };
  o.showCursor = bit(4);
  o.altEnterFullscreen = bit(9);
  o.freezeOnFocusLost = bit(15);
  o.abortOnAllErrors = bit(21);
  o.collisionCompatibility = bit(27);
  o.sandboxOff = bit(28) && !Flags().Wallpaper;
  o.arrayCopyOnWrite = bit(29);
  // From here some bits are inverted: a set bit turns the option off. A flags word of 0 therefore
  // leaves strictJson, strictNumberConversion, methodOtherRule and audioThrowOnError on, and the
  // other options off.
  o.strictJson = !bit(30);
  o.strictNumberConversion = !bit(31);
  o.methodOtherRule = !bit(32);
  o.audioThrowOnError = !bit(33);
  ApplySwitches(o);
  // The top byte is forced to 255 whatever the chunk holds, so 0x00123456 becomes 0xFF123456.
  o.windowColour = chunks::U32(body + 0x14) | 0xFF000000u;
  Graphics_DisplayState().windowColour = o.windowColour;  // window_set_colour changes it later

  for (const auto& [name, value] : constants) {
    if (name == nullptr || value == nullptr) continue;
    if (std::strcmp(name, "@@SleepMargin") == 0) {
      Flags().SleepMargin = IntValue(value);  // no lower bound here
      Timing_SetSleepMargin(Flags().SleepMargin);
    } else if (std::strcmp(name, "@@DrawColour") == 0) {
      // Base 0 lets the text choose its notation: "0xFF" and "255" are the same colour, while
      // "010" is octal and gives 8. IntValue would read "0xFF" as 0.
      o.drawColour = o.defaultDrawColour = uint32_t(std::strtoul(value, nullptr, 0));
      Draw_Settings().defaultColour = o.defaultDrawColour;  // what every game start puts back
      Draw_SetColour(o.drawColour);
    }
  }
  for (const auto& [name, value] : constants) {
    if (name == nullptr || value == nullptr) continue;
    if (std::strcmp(name, "@@VersionMajor") == 0) o.versionMajor = IntValue(value);
    else if (std::strcmp(name, "@@VersionMinor") == 0) o.versionMinor = IntValue(value);
    else if (std::strcmp(name, "@@VersionBuild") == 0) o.versionBuild = IntValue(value);
    else if (std::strcmp(name, "@@VersionRevision") == 0) o.versionRevision = IntValue(value);
  }
  return true;
}

void Options_SetLoadDefaults() {
  // Only part of GameOptions is put back; fields such as strictJson keep their values until
  // OPTN_Load or Options_Reset writes them. ApplySwitches is not called, which is why alwaysAbort
  // is set directly beside its option.
  GameOptions& o = Options();
  o.showCursor = true;
  o.altEnterFullscreen = true;
  Flags().ShowErrorDialogs = true;  // a new load turns the error dialog back on
  vm::Error_Settings().dialogs = true;
  o.freezeOnFocusLost = false;
  o.abortOnAllErrors = false;
  vm::Error_Settings().alwaysAbort = false;
  // A new load puts back the GUI size (display_set_gui_size) and the Draw pass's scales.
  Graphics_GUISettings() = GUISettings{};
  View_Info().portScaleX = View_Info().portScaleY = 1.0f;
  RoomDraw_Globals().inGUIPass = false;
}
