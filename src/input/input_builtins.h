// The "Interaction.." built-in group and the device-mouse back-ends other built-ins call
// (mouse_check_button and the device_mouse_* family).
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/value.h"

// Appends the group's 46 built-ins and then the 22 gesture ones to the built-in table.
void InteractionFunctions_Register();

// result := 0 or 1. Button -1: any of the device's buttons; 0: none of them (1 for a device
// outside 0-9); 1-5: that button (0 outside 0-9); any other button 0.
void IO_DeviceMouseCheck(RValue& result, int32_t button, int32_t device);
void IO_DeviceMousePressed(RValue& result, int32_t button, int32_t device);
void IO_DeviceMouseReleased(RValue& result, int32_t button, int32_t device);
