// Shared between the effect files: the host methods' bodies and the method call they all use.
#pragma once

#include <cstdint>

#include "room/effects.h"

struct CMethodObject;

void FilterHost_Step(FilterHost* host);
void FilterHost_LayerBegin(FilterHost* host);
void FilterHost_RoomEnd(FilterHost* host);
// Calls the method with its bound self when it has one, else with `target` as self.
void Effects_CallMethod(CScriptObject* target, CMethodObject* method, int32_t argc = 0, RValue* args = nullptr);
// Drops the shared "FilterHostPrototype" pointer (the collector was reset; tests).
void EffectsManager_ForgetPrototype();
