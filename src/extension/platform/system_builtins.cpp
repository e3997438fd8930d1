// System and device queries: timer, configuration, locale, network, pause event, focus, screen
// density, the machine information map, and the fixed answers of the mobile-only queries.
#include <mutex>
#include <string>
#include <vector>

#include "core/timing.h"
#include "ds/ds.h"
#include "extension/platform/platform_internal.h"
#include "gfx/device/device.h"
#include "input/input_state.h"
#include "platform/os/desktop.h"
#include "platform/window/window.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace {

using vm::SetReal;

// Process-wide: only a test sets it.
std::vector<std::string> g_MachineIdPaths;  // empty: the system's

// Adds key -> value to the map (the caller holds the ds lock); both cells are released.
void AddPair(CDS_Map* map, const char* key, RValue* value) {
  // The cell starts uninitialised, so it is made undefined before SetValueString writes to it.
  RValue k;
  RValue_SetUndefined(&k);
  SetValueString(&k, key);
  map->Add(&k, value);
  RValue_Free(&k);
  RValue_Free(value);
}
// The helpers that build a value keep it in a local cell and leave the release to AddPair, so they
// must not free it again themselves.
void AddNumber(CDS_Map* map, const char* key, double d) {
  RValue v;
  RValue_SetReal(&v, d);
  AddPair(map, key, &v);
}
void AddText(CDS_Map* map, const char* key, const char* text) {
  RValue v;
  RValue_SetUndefined(&v);
  SetValueString(&v, text);
  AddPair(map, key, &v);
}
// The pointer kind is set by hand on a cell already made undefined. The map receives the bare
// address and nothing here manages what it points to.
void AddPointer(CDS_Map* map, const char* key, void* p) {
  RValue v;
  RValue_SetUndefined(&v);
  v.ptr = p;
  v.kind = VALUE_PTR;
  AddPair(map, key, &v);
}

// The locale code as the queries keep it: at most 15 bytes.
std::string LocaleCode(bool region) {
  // One lookup fills both codes and the flag picks one, so the language and region queries read
  // the locale in the same way.
  std::string language, country;
  os::LocaleCodes(os::UserLocale(), &language, &country);
  return region ? country : language;
}

// 96 stands in for both axes when the window can't report a density, so callers get a usable
// number even without a display.
double Dpi(bool vertical) {
  float x = 0, y = 0;
  if (!Window_GetDpiXY(&x, &y)) return 96;
  return vertical ? y : x;
}

}  // namespace

// Creates a map, fills it and returns its id; releasing the map is left to whoever receives the
// id. F_OsGetInfo adds its own entries to the same map afterwards.
int32_t OS_GetGraphicsInfo() {
  const int32_t id = CreateDsMap(0, nullptr);
  // The adapter text and the PCI ids are gathered before the ds lock is taken, so other threads
  // aren't held up by those queries.
  const GraphicsAdapterText adapter = Graphics_AdapterText();
  // "llvmpipe (LLVM 15.0.6, 256 bits) (Mesa)": the renderer, then its vendor.
  std::string description = adapter.renderer;
  // With no renderer text the vendor stands alone, without brackets; with neither, the description
  // stays empty.
  if (adapter.vendor[0]) description = description.empty() ? adapter.vendor : description + " (" + adapter.vendor + ")";
  const os::PciIds pci = os::GraphicsCardIds();
  DSLock_Enter();
  // The map was created outside this lock, so it is looked up again by id; if it has gone by now,
  // nothing is added and the id is still returned.
  if (CDS_Map* map = DsMap_GetLocked(id)) {
    AddText(map, "video_adapter_description", description.c_str());
    AddNumber(map, "video_adapter_vendorid", pci.vendor);
    AddNumber(map, "video_adapter_deviceid", pci.device);
    AddNumber(map, "video_adapter_subsysid", pci.subsystem);
    AddNumber(map, "video_adapter_revision", pci.revision);
    // The driver does not say how much memory the card has.
    AddNumber(map, "video_adapter_dedicatedvideomemory", 0);
    AddNumber(map, "video_adapter_dedicatedsystemmemory", 0);
    AddNumber(map, "video_adapter_sharedsystemmemory", 0);
    AddPointer(map, "video_d3d11_device", Graphics_NativeDevice());
    AddPointer(map, "video_d3d11_context", Graphics_NativeContext());
    AddPointer(map, "video_d3d11_swapchain", Graphics_NativeSwapChain());
  }
  DSLock_Leave();
  return id;
}

// An empty path list selects the system's own paths. An id that can't be read becomes the text
// "NOT SUPPORTED", so callers never see an empty string.
std::string OS_GetMachineId() {
  const std::string id = os::ReadMachineId(g_MachineIdPaths.empty() ? os::MachineIdPaths() : g_MachineIdPaths);
  return id.empty() ? "NOT SUPPORTED" : id;
}

// Passing an empty list goes back to the system's paths.
void OS_SetMachineIdPathsForTest(const std::vector<std::string>& paths) { g_MachineIdPaths = paths; }

void F_GetTimer(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, double(Timing_GetTime())); }

void F_OsGetConfig(RValue& r, void*, void*, int32_t, RValue*) {
  const PlatformHooks& h = platform::Hooks();
  // A hook that isn't set, a null name and an empty name all end as "Default".
  const char* name = h.configName ? h.configName() : nullptr;
  SetValueString(&r, name && name[0] ? name : "Default");
}

void F_OsGetInfo(RValue& r, void*, void*, int32_t, RValue*) {
  const int32_t id = OS_GetGraphicsInfo();
  // The id is cut to 2047 bytes, and it is read before the lock so that no file access happens
  // while the lock is held.
  const std::string udid = OS_GetMachineId().substr(0, 2047);
  DSLock_Enter();
  // This is a second locked section after the one in OS_GetGraphicsInfo, so the map is checked
  // again rather than assumed to have survived the gap.
  if (CDS_Map* map = DsMap_GetLocked(id)) {
    AddText(map, "udid", udid.c_str());
    AddNumber(map, "is64bit", 1);
  }
  DSLock_Leave();
  // The old result is released before the cell is overwritten with the map reference.
  RValue_Free(&r);
  RValue_SetRef(&r, kRefDsMap, id);
}

void F_OsGetLanguage(RValue& r, void*, void*, int32_t, RValue*) { SetValueString(&r, LocaleCode(false).c_str()); }
void F_OsGetRegion(RValue& r, void*, void*, int32_t, RValue*) { SetValueString(&r, LocaleCode(true).c_str()); }

void F_OsIsPaused(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, IO_IsPaused() ? 1 : 0); }

void F_WindowHasFocus(RValue& r, void*, void*, int32_t, RValue*) {
  // The runner's own record of focus events, which an offscreen run has as well.
  const InputHooks& h = IO_Hooks();
  // The hook wins when it is set; the window is asked only without one.
  SetReal(r, (h.hasFocus ? h.hasFocus() : Window_HasFocus()) ? 1 : 0);
}

void F_OsIsNetworkConnected(RValue& r, void*, void*, int32_t argc, RValue* args) {
  // With no argument the mode is 1. Modes 0 to 3 are accepted and give the same answer, because
  // the value isn't passed on to the network query.
  const int32_t mode = argc > 0 ? vm::GetArgInt32(args, 0) : 1;
  RValue_Free(&r);
  // False is stored before the range check, so a refused mode such as 4 still leaves a defined
  // result.
  RValue_SetBool(&r, false);
  if (mode < 0 || mode > 3) {
    vm::RuntimeError("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", mode);
    return;
  }
  RValue_SetBool(&r, os::NetworkConnected());
}

void F_DisplayGetDpiX(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, Dpi(false)); }
void F_DisplayGetDpiY(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, Dpi(true)); }

// No tilt sensor and no keypad on a desktop.
void F_DeviceGetTiltX(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, 0); }
void F_DeviceGetTiltY(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, 0); }
void F_DeviceGetTiltZ(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, 0); }
void F_DeviceIsKeypadOpen(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, 0); }
void F_CodeIsCompiled(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, 0); }
void F_OsPermission(RValue& r, void*, void*, int32_t, RValue*) { SetReal(r, 0); }

void F_OsLockOrientation(RValue& r, void*, void*, int32_t, RValue* args) {
  (void)vm::GetArgInt32(args, 0);
  // The argument was converted although its value is unused, so an error raised by that conversion
  // still reaches the game.
  SetReal(r, 0);
}

// The arguments are read last to first, so when both are bad the second is met first.
void F_OsSetOrientationLock(RValue& r, void*, void*, int32_t, RValue* args) {
  (void)vm::GetArgBool(args, 1);
  (void)vm::GetArgBool(args, 0);
  SetReal(r, 0);
}

// Writes no result, unlike the orientation calls above: the cell keeps what the caller put in it.
void F_OsPowersaveEnable(RValue&, void*, void*, int32_t, RValue* args) { (void)vm::GetArgBool(args, 0); }
