// The texture load manager: brings the pages of dynamic texture groups in from their external
// files ("%s/%s_%d%s", "%s_%d%s" or "texture_%d.rktex"; the save area first, then beside the
// game), on demand when drawn or by texturegroup_load, and unloads groups.
//
// Requests are state machines advanced one step per Update (asynchronous) or run start to finish
// inside the call that made them (synchronous). Files are read and images decoded on workers; the
// completion callbacks find their request by id under the manager's lock and store only into that
// request (atomic fields). Device textures are made and table entries changed on the main thread
// only.
//
// Lock: one os::RecursiveMutex guards the request lists; everything but the callbacks runs on the
// main thread.
#pragma once

#include <cstdint>

// texturegroup_set_mode: explicit mode turns implicit loading off.
void TextureLoader_SetMode(bool explicitMode, bool debug, int32_t fallbackSprite);
bool TextureLoader_ImplicitLoading();
int32_t TextureLoader_FallbackSprite();
bool TextureLoader_DebugMode();
void TextureLoader_SetAsync(bool async);  // requests made on demand (default true)
bool TextureLoader_Async();

// On-demand requests (no-op when one is pending already).
void TextureLoader_RequestTexture(int32_t textureId, bool immediate);
void TextureLoader_RequestGroup(int32_t groupIndex, bool immediate);
int32_t TextureLoader_PendingTextureRequest(int32_t textureId);            // request id or -1
int32_t TextureLoader_PendingGroupRequest(int32_t groupIndex, int fetch);  // fetch 0: any

int TextureLoader_LoadGroup(int32_t index, bool fetch, bool async);
int TextureLoader_LoadGroupByName(const char* name, bool fetch, bool async);
bool TextureLoader_UnloadGroup(int32_t index);
bool TextureLoader_UnloadGroupByName(const char* name);

// Once per frame: advances every request one step and removes the finished ones.
void TextureLoader_Update();
void TextureLoader_CancelAllRequests();
// Marks a texture's pending requests cancelled and, when any was pending, the pending group
// requests of its entry's group too (they would wait for that page for ever).
void TextureLoader_CancelTexture(int32_t textureId);
// Marks a group's pending requests, and those of its pages, cancelled.
void TextureLoader_CancelGroup(int32_t groupIndex);
// Drops every request (waiting for none) and restores the defaults.
void TextureLoader_Shutdown();

struct TextureLoaderCounts {
  int textureRequests, groupRequests;
};
TextureLoaderCounts TextureLoader_Counts();
