// UI layers: the trees of flex nodes and elements the data file's "UILR" chunk describes, the room
// layers that show them, their layout in every draw pass and the list the debugger reads.
//
// Every UI-layer node owns one flexpanel node (ui/flexpanel.h); the node table owns the nodes and,
// through them, the UI-layer objects, so deleting a kit node destroys its UI-layer node and the
// node's elements (and their live room elements). The chunk image is never written: the code
// entries made for instance records live in our own table.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

class IBuffer;
struct CLayer;
class UILayer;

// Reads the chunk body (offsets from the start of image). False, with error naming the chunk,
// when an offset or record lies outside the image; the layers read until then stay.
bool UILayers_Load(const uint8_t* image, uint64_t imageSize, const uint8_t* body, uint32_t length,
                   std::string* error);
// Room start: the first call in a run gives every UI layer its room layer and elements, then lays
// it out once; later calls do nothing.
void UILayers_CreateRoomLayers();
// Lays out every UI layer whose room layer has the kind (2 view, 4 GUI) in rect (left, top, right,
// bottom).
void UILayers_Layout(const float rect[4], int32_t kind);
// The first UI layer with exactly this name, or null.
UILayer* UILayer_FindByName(const char* name);
// The rectangle view UI layers are laid out in outside the draw passes (left, top, right, bottom).
void UILayer_GetDisplayRect(float rect[4]);
// Installs the room-draw hook, the flexpanel layer services and the layer built-ins' UI hooks.
void UILayers_Install();
// Destroys every UI layer and forgets the chunk (end of run, before a new load, tests).
void UILayers_Reset();
int32_t UILayers_Count();
// The highest instance id the chunk's instance elements hold, -1 for none: the id counter starts
// above it, as above the rooms' instances.
int32_t UILayers_HighestInstanceId();
UILayer* UILayers_At(int32_t index);

// The debugger's list of UI-layer instances with creation code, from the chunk as the data file
// defines it. nameAt gives the instance-name table's entry (null for none or out of range).
void UILayers_WriteDebugData(IBuffer* buffer, uint32_t nameBase, const char* (*nameAt)(uint32_t index));
