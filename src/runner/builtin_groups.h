// Built-in function registration: the 19 groups in their fixed order (each announced on the
// start-up trace), the "Game.." group's 99 built-ins and the release-mode rebinding.
//
// Ids are table indices, so the order below is the order of ids; the loader binds the game's
// calls to them by name. An id one group holds may get its body from a later registration; the
// start stops with a message if any reachable id is left without one.
//
// Threading: main thread, during the first walk.
#pragma once

#include <cstdint>

#include "vm/builtins.h"

// Registers every group, then "wallpaper_set_config" and "wallpaper_set_subscriptions". Called
// again on the table it filled (nothing reset or added since), it only installs the hooks.
void BuiltinGroupsInit();
// The "Game.." group.
void GameFunctions_Register();

// A group's registration: `group` is its trace text ("Math.."), `part` its place within the
// group (0 to 2, in call order). Owners install theirs before the first walk; null removes it.
bool BuiltinGroups_SetRegistration(const char* group, int part, void (*registration)());
void BuiltinGroups_ResetRegistrations();

// The release-mode flag (default true) and the built-ins it rebinds: each pair names the form
// registered at start (`checked`, with its out-of-range reports) and the one without.
bool ReleaseMode();
void ReleaseMode_AddPair(const char* name, vm::BuiltinFn checked, vm::BuiltinFn unchecked);
void ReleaseMode_ClearPairs();
void SetReleaseMode(bool enable);
