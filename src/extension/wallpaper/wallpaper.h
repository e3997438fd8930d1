// The live wallpaper: the game's settings (wallpaper_set_config), the data it subscribes to
// (wallpaper_set_subscriptions), their two read-only variables, and the link to the companion
// program that shows the settings and feeds the data (NetworkManager, network_manager.h).
//
// A definition becomes a struct of current values (sections nest); the companion replaces that
// struct whole with "config_update" and the subscription data with "subscription_data", each
// running an Other event (79 and 81) on the room's instances. The JSON texts of the definition,
// the initial values and the subscriptions are kept for the link, which sends them again when the
// companion says "connected".
//
// There is no system-wide mouse hook on this platform: subscribing to "desktop_mouse" prints the
// hooking line and keeps the hook flag, and the frames stay driven as usual.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "value/value.h"

struct CScriptObject;

inline constexpr int32_t kWallpaperConfigEvent = 79;        // Other event: configuration changed
inline constexpr int32_t kWallpaperSubscriptionEvent = 81;  // Other event: subscription data changed

// Live-wallpaper mode ("-wallpaper"): subscriptions and every send happen only in it.
void Wallpaper_SetLiveMode(bool on);
bool Wallpaper_LiveMode();

// Registration: the two built-ins (argument count 1) and the routines of the two variables.
void Wallpaper_RegisterBuiltins();
void Wallpaper_RegisterVariables();

// Built-in bodies.
void F_WallpaperSetConfig(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_WallpaperSetSubscriptions(RValue& result, void* self, void* other, int32_t argc, RValue* args);

// Fills target from a definition array (null or empty: nothing added); false after raising.
bool Wallpaper_ParseConfig(CScriptObject* target, const RValue* array);
bool Wallpaper_ParseConfigItem(CScriptObject* target, CScriptObject* item);

// The companion's updates: ignored before the game declared its configuration (subscriptions);
// a value that is not a struct raises. The struct replaces the current one whole.
void Wallpaper_ApplyConfig(const RValue* value);
void Wallpaper_ApplySubscriptionData(const RValue* value);
void Wallpaper_ApplyConfigText(const char* text);
void Wallpaper_ApplySubscriptionText(const char* text);
// The initial values again, then sent to the companion.
void Wallpaper_ResetConfig();

// The three data messages (live-wallpaper mode, with a link, and when their text or root exists).
void Wallpaper_SendConfigDefinition();
void Wallpaper_SendConfig();
void Wallpaper_SendSubscriptions();

// The desktop mouse hook's bookkeeping.
void Wallpaper_HookMouse();
void Wallpaper_UnhookMouse();
bool Wallpaper_MouseHooked();

// The getters of wallpaper_config and wallpaper_subscription_data: false (no value) before the
// first declaration.
bool Wallpaper_GetConfig(struct CInstance* self, int32_t index, RValue* cell);
bool Wallpaper_GetSubscriptionData(struct CInstance* self, int32_t index, RValue* cell);

// The kept texts (empty when none), for the link and tests.
const std::string& Wallpaper_DefinitionText();
const std::string& Wallpaper_ConfigText();
const std::string& Wallpaper_SubscriptionsText();

// Start-up in live-wallpaper mode: "Wallpaper Network" is the caller's; makes and connects the
// process's link once. ProcessNetwork is the per-frame step (nothing without a link).
void Wallpaper_InitNetwork();
void Wallpaper_ProcessNetwork();

// Forgets the roots, texts, hook and link (game end, tests).
void Wallpaper_Reset();
