// The live wallpaper's configuration and subscription built-ins, their variables and the updates
// the companion sends.
#include "extension/wallpaper/wallpaper.h"

#include <json-c/json.h>

#include <cstring>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/json.h"
#include "extension/wallpaper/network_manager.h"
#include "instance/events.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

namespace {

// Keeps the live wallpaper's settings both as structs the script can read and as JSON texts for
// the companion. A script's definition array is parsed recursively into a struct, stored under a
// kept root, announced by an event and, in live mode, sent over the link. Updates arriving as JSON
// text take the opposite way: they are parsed into a temporary value whose struct replaces the
// root's "value" member, and then the matching event runs. Everything works on the one state
// behind W(), and an update that arrives before its root exists is dropped silently.
struct WallpaperState {
  bool liveMode = false;
  CScriptObject* configRoot = nullptr;        // {type: "config", value: struct}
  CScriptObject* subscriptionRoot = nullptr;  // {type: "subscription_data", value: struct}
  std::string definitionText;
  std::string configText;
  std::string subscriptionsText;
  bool mouseHooked = false;
};

// Built on first use, so it does not depend on the order in which static objects are initialised.
WallpaperState& W() {
  static WallpaperState s;
  return s;
}

CScriptObject* Wallpaper_NewStruct() {
  CScriptObject* o = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  o->className = "Object";
  return o;
}

// The kind is tested before obj is read, because obj means something only for object values.
// Arrays and objects of another kind are turned down, and so is a null pointer.
bool IsStruct(const RValue* v) {
  return v && RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->objectKind == OBJECT_KIND_STRUCT;
}

// Kept roots are held by the collector's keep-alive root; a replaced one is let go.
void ReplaceRoot(CScriptObject** slot, CScriptObject* root) {
  // The old root has to be released before the slot is overwritten, or its pointer would be lost
  // and it would stay kept alive. A null root only releases, which is how Wallpaper_Reset uses it.
  if (*slot) GC_RemoveKeepAlive(*slot);
  *slot = root;
  if (root) GC_AddKeepAlive(root);
}

// Updates swap the "value" member and leave the root itself in place, so one keep-alive entry
// covers whichever struct is current.
CScriptObject* NewRoot(const char* type, CScriptObject* value) {
  CScriptObject* root = Wallpaper_NewStruct();
  root->AddString("type", type);
  root->AddObject("value", value, 0);
  return root;
}

// The JSON text of a tree (json-c flags 0); the tree is dropped.
std::string PrintTree(json_object* tree) {
  std::string out;
  // The printed text belongs to the caller and goes back through MemoryManager. If there is none,
  // the word null is used, so the result is still valid JSON.
  if (char* text = Json_Print(tree, 0)) {
    out = text;
    MemoryManager::Free(text);
  } else {
    out = "null";
  }
  // Takes over the caller's reference, so a tree must not be used or put again after this call.
  // json-c accepts a null tree here.
  json_object_put(tree);
  return out;
}

std::string ValueText(const RValue* value) { return PrintTree(Json_ValueToObject("", value)); }

// {type: <type>, value: <tree>} printed.
std::string Wrapped(const char* type, json_object* value) {
  // Adding value hands its reference to the outer object, so the single put in PrintTree releases
  // both. A null value is allowed and prints as {"type": ..., "value": null}.
  json_object* o = json_object_new_object();
  json_object_object_add(o, "type", json_object_new_string(type));
  json_object_object_add(o, "value", value);
  return PrintTree(o);
}

void SendText(const std::string& text) {
  // An empty text means nothing has been declared yet, so there is nothing to send.
  if (!W().liveMode || text.empty()) return;
  if (NetworkManager* link = Wallpaper_Link()) link->Send(text.data(), text.size());
}

void ApplyTo(CScriptObject* root, const RValue* value, int32_t event) {
  if (!root) return;
  if (!IsStruct(value)) {
    vm::RuntimeError("Error in LiveWallpaper config update. Expected object as argument.");
    return;
  }
  // The root is replaced only when its current value is a struct too.
  RValue* current = root->FindVarByName("value");
  if (!IsStruct(current)) return;
  // The update stands in for the whole struct and is not merged member by member, so a sender has
  // to include the settings that did not change.
  root->AddObject("value", value->obj, 0);
  // Runs after the swap, so that event code reading the variable sees the new values.
  PerformEvent_AllInstances(EventType_Other, event);
}

// Before the first declaration the cell stays unset: the variable has no value.
bool GetRootValue(CScriptObject* root, RValue* cell) {
  if (!root) return true;
  if (const RValue* v = root->FindVarByName("value")) RValue_Assign(cell, v);
  return true;
}

bool VarGetConfig(CInstance* self, int32_t index, RValue* cell) { return Wallpaper_GetConfig(self, index, cell); }
bool VarGetSubscriptions(CInstance* self, int32_t index, RValue* cell) {
  return Wallpaper_GetSubscriptionData(self, index, cell);
}

}  // namespace

// Changes the flag alone. A configuration declared while it was off is not sent by turning it on;
// that takes a call to the send functions.
void Wallpaper_SetLiveMode(bool on) { W().liveMode = on; }
bool Wallpaper_LiveMode() { return W().liveMode; }

// Collects the known members first and decides afterwards, since the map's slots come in no useful
// order. {name: "speed", value: 2} sets target.speed to 2, while {type: "section", name: "audio",
// children: [{name: "volume", value: 1}]} sets target.audio.volume to 1.
bool Wallpaper_ParseConfigItem(CScriptObject* target, CScriptObject* item) {
  bool section = false;
  const char* name = nullptr;
  const RValue* value = nullptr;
  const RValue* children = nullptr;
  bool any = false;
  if (item->Map()) {
    for (int i = 0; i < item->Map()->capacity(); ++i) {
      const VarMap::Slot& s = item->Map()->slots()[i];
      // The loop runs over the capacity, not the member count, so empty slots (hash 0) turn up and
      // are skipped. An unset member counts as absent.
      if (s.hash == 0 || !s.value || RValue_GetKind(s.value) == VALUE_UNSET) continue;
      const char* member = vm::Variable_GetName(int32_t(s.key));
      if (!member) continue;
      any = true;
      if (std::strcmp(member, "type") == 0) {
        section = RValue_GetKind(s.value) == VALUE_STRING && std::strcmp(RValue_GetStringText(s.value), "section") == 0;
      } else if (std::strcmp(member, "name") == 0) {
        name = RValue_GetKind(s.value) == VALUE_STRING ? RValue_GetStringText(s.value) : nullptr;
      } else if (std::strcmp(member, "value") == 0) {
        value = s.value;
      } else if (std::strcmp(member, "children") == 0) {
        children = s.value;
      }
    }
  }
  if (!any) return true;
  // A section without children falls through and is treated as an ordinary setting if it has a
  // name and a value.
  if (section && children) {
    // Checked here because Wallpaper_ParseConfig accepts a value that is no array as an empty
    // definition.
    if (RValue_GetKind(children) != VALUE_ARRAY) {
      vm::RuntimeError("Error in LiveWallpaper config definition. Expected array in children property in section.");
      return false;
    }
    CScriptObject* nested = Wallpaper_NewStruct();
    // Children are parsed even when the section has no name, so a mistake inside them still fails
    // the whole definition.
    if (!Wallpaper_ParseConfig(nested, children)) return false;
    // A section needs a name to be stored under.
    if (name) target->AddObject(name, nested, 0);
    return true;
  }
  // An incomplete item defines no setting, but it is not an error.
  if (!name || !value) return true;
  switch (RValue_GetKind(value)) {
    // Both kinds are stored as a real, so a bool setting does not keep its kind in the parsed
    // struct.
    case VALUE_REAL:
    case VALUE_BOOL: target->AddReal(name, value->val); break;
    case VALUE_STRING: target->AddString(name, RValue_GetStringText(value)); break;
    case VALUE_INT32: target->AddInt(name, value->v32, 0); break;
    case VALUE_INT64: target->AddInt64(name, value->v64); break;
    default:
      vm::RuntimeError("Error in LiveWallpaper config definition. Unsupported value of property '%s' of kind '%i'.", name,
                       int(RValue_GetKind(value)));
      return false;
  }
  return true;
}

// Stops at the first bad member and leaves in target whatever was stored before it, so a caller
// must discard target when this returns false.
bool Wallpaper_ParseConfig(CScriptObject* target, const RValue* array) {
  if (!array || RValue_GetKind(array) != VALUE_ARRAY || !array->arr) return true;
  const RefArray* a = array->arr;
  for (int32_t i = 0; i < a->length && a->items; ++i) {
    const RValue* item = &a->items[i];
    if (!IsStruct(item)) {
      vm::RuntimeError("Error in LiveWallpaper config definition. Array members should be objects.");
      return false;
    }
    if (!Wallpaper_ParseConfigItem(target, item->obj)) return false;
  }
  return true;
}

// Parsing and conversion finish before any state is written, so a definition that fails leaves the
// previous configuration in force.
void F_WallpaperSetConfig(RValue& result, void*, void*, int32_t argc, RValue* args) {
  (void)result;
  if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_ARRAY) {
    vm::RuntimeError("Error in LiveWallpaper config definition. Expected array.");
    return;
  }
  CScriptObject* config = Wallpaper_NewStruct();
  if (!Wallpaper_ParseConfig(config, &args[0])) {
    vm::RuntimeError("Error parsing LiveWallpaper initial config.");
    return;
  }
  WallpaperState& w = W();
  json_object* definition = Json_ValueToObject("", &args[0]);
  // A null tree alone is no failure, since it also stands for JSON null; only together with
  // Json_WalkFailed does it mean the conversion broke off.
  if (!definition && Json_WalkFailed()) {
    vm::RuntimeError("Error parsing LiveWallpaper initial config.");
    return;
  }
  w.definitionText = Wrapped("config_definition", definition);
  RValue configValue;
  // Wraps the struct just for printing. No reference is taken, so there is no RValue_Free to
  // match.
  configValue.obj = config, configValue.flags = 0, configValue.kind = VALUE_OBJECT;
  // A snapshot of the declared values. Later updates do not touch it, which is what lets
  // Wallpaper_ResetConfig go back to it.
  w.configText = ValueText(&configValue);
  ReplaceRoot(&w.configRoot, NewRoot("config", config));
  PerformEvent_AllInstances(EventType_Other, kWallpaperConfigEvent);
  if (w.liveMode) {
    // Sent after the event. Wallpaper_SendConfig prints the struct as it is then, so changes made
    // by event code are included.
    Wallpaper_SendConfigDefinition();
    Wallpaper_SendConfig();
  }
}

void F_WallpaperSetSubscriptions(RValue& result, void*, void*, int32_t argc, RValue* args) {
  (void)result;
  WallpaperState& w = W();
  if (!w.liveMode) return;
  // Anything but an array is refused like a bad member: nothing changes.
  if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_ARRAY) {
    vm::RuntimeError("Error in LiveWallpaper subscriptions definition. Array members should be strings.");
    return;
  }
  const RefArray* a = args[0].arr;
  json_object* names = json_object_new_array();
  bool mouse = false;
  for (int32_t i = 0; a && a->items && i < a->length; ++i) {
    const RValue* e = &a->items[i];
    if (RValue_GetKind(e) != VALUE_STRING) {
      // The list is still owned here; it passes to the value object only after the loop.
      json_object_put(names);
      vm::RuntimeError("Error in LiveWallpaper subscriptions definition. Array members should be strings.");
      return;
    }
    const char* text = RValue_GetStringText(e);
    if (std::strcmp(text, "desktop_mouse") == 0) {
      mouse = true;
      Wallpaper_HookMouse();
    }
    json_object_array_add(names, json_object_new_string(text));
  }
  // Each call replaces the whole list, so leaving out "desktop_mouse" ends an earlier mouse
  // subscription.
  if (!mouse) Wallpaper_UnhookMouse();
  // For ["desktop_mouse"] the text is {type: "subscriptions", value: {subscriber: "win_runner",
  // subscriptions: ["desktop_mouse"]}}.
  json_object* value = json_object_new_object();
  json_object_object_add(value, "subscriber", json_object_new_string("win_runner"));
  json_object_object_add(value, "subscriptions", names);
  w.subscriptionsText = Wrapped("subscriptions", value);
  // Starts again with an empty struct, dropping data from earlier subscriptions, and gives later
  // updates a root to land in before the request goes out.
  ReplaceRoot(&w.subscriptionRoot, NewRoot("subscription_data", Wallpaper_NewStruct()));
  Wallpaper_SendSubscriptions();
}

void Wallpaper_ApplyConfig(const RValue* value) { ApplyTo(W().configRoot, value, kWallpaperConfigEvent); }

void Wallpaper_ApplySubscriptionData(const RValue* value) {
  ApplyTo(W().subscriptionRoot, value, kWallpaperSubscriptionEvent);
}

void Wallpaper_ApplyConfigText(const char* text) {
  RValue v;
  // Gives v a defined state, so that RValue_Free is valid on the failure path as well.
  RValue_SetUndefined(&v);
  if (!Json_ParseToValue(&v, text)) {
    RValue_Free(&v);
    vm::RuntimeError("JSON parse error of LiveWallpaper config update.");
    return;
  }
  Wallpaper_ApplyConfig(&v);
  RValue_Free(&v);
}

void Wallpaper_ApplySubscriptionText(const char* text) {
  RValue v;
  RValue_SetUndefined(&v);
  if (!Json_ParseToValue(&v, text)) {
    RValue_Free(&v);
    vm::RuntimeError("JSON parse error of LiveWallpaper update subscription data.");
    return;
  }
  Wallpaper_ApplySubscriptionData(&v);
  RValue_Free(&v);
}

void Wallpaper_ResetConfig() {
  const WallpaperState& w = W();
  // Before any configuration there is nothing to go back to.
  if (!w.configRoot) return;
  // Parsing the text again builds a fresh struct, so the script's changes to the current one
  // cannot leak into the defaults. The config event runs as for any update.
  Wallpaper_ApplyConfigText(w.configText.c_str());
  Wallpaper_SendConfig();
}

void Wallpaper_SendConfigDefinition() { SendText(W().definitionText); }

void Wallpaper_SendConfig() {
  const WallpaperState& w = W();
  if (!w.configRoot || !w.liveMode || !Wallpaper_Link()) return;
  // Printed as {type, value} in that order, whatever order the root struct keeps its members in.
  const RValue* value = w.configRoot->FindVarByName("value");
  json_object* tree = value ? Json_ValueToObject("", value) : nullptr;
  // Sends nothing if the conversion failed; a null tree without a failure goes out as a null
  // value.
  if (!tree && Json_WalkFailed()) return;
  SendText(Wrapped("config", tree));
}

void Wallpaper_SendSubscriptions() { SendText(W().subscriptionsText); }

// Hooking is only a flag in this code, read through Wallpaper_MouseHooked; the early return keeps
// repeated subscriptions from logging again.
void Wallpaper_HookMouse() {
  WallpaperState& w = W();
  if (w.mouseHooked) return;
  OutputConsole()->Output("#######!!!!!####### Hooking Mouse Input\n");
  w.mouseHooked = true;
}

void Wallpaper_UnhookMouse() { W().mouseHooked = false; }
bool Wallpaper_MouseHooked() { return W().mouseHooked; }

bool Wallpaper_GetConfig(CInstance*, int32_t, RValue* cell) { return GetRootValue(W().configRoot, cell); }
bool Wallpaper_GetSubscriptionData(CInstance*, int32_t, RValue* cell) {
  return GetRootValue(W().subscriptionRoot, cell);
}

// These three return references into the shared state, so the text changes with the next
// declaration or reset; copy it to keep it.
const std::string& Wallpaper_DefinitionText() { return W().definitionText; }
const std::string& Wallpaper_ConfigText() { return W().configText; }
const std::string& Wallpaper_SubscriptionsText() { return W().subscriptionsText; }

void Wallpaper_RegisterBuiltins() {
  vm::FunctionAdd("wallpaper_set_config", F_WallpaperSetConfig, 1);
  vm::FunctionAdd("wallpaper_set_subscriptions", F_WallpaperSetSubscriptions, 1);
}

void Wallpaper_RegisterVariables() {
  vm::Variable_BuiltIn_SetRoutines("wallpaper_config", VarGetConfig, nullptr);
  vm::Variable_BuiltIn_SetRoutines("wallpaper_subscription_data", VarGetSubscriptions, nullptr);
}

// Live mode is left as it was; the roots, texts and mouse flag are cleared.
void Wallpaper_Reset() {
  WallpaperState& w = W();
  ReplaceRoot(&w.configRoot, nullptr);
  ReplaceRoot(&w.subscriptionRoot, nullptr);
  w.definitionText.clear();
  w.configText.clear();
  w.subscriptionsText.clear();
  w.mouseHooked = false;
  Wallpaper_ResetNetwork();
}
