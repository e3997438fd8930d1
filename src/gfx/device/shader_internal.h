// What the device layer's own files call of the shaders.
#pragma once

// Device objects of every device shader go (lost device) / are made for the new device.
void GRShader_ReleaseAll();
void GRShader_CreateAll();
