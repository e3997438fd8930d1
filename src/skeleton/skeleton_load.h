// Loading a skeleton sprite from "<dir><base>.atlas" and "<dir><base>.json" step by step in a load
// request: the two texts are read (save area first, else the bundle, asynchronously), parsed on a
// job, then the page files are read and become textures on the main thread.
//
// Request states: 0 reading and parsing the texts; 2 parsed, page files to read; 3 reading; 4 pages
// to decode; 5 decoding (on image jobs); 6 pages ready for textures; 7 done; 12 no skeleton sprite;
// 13 a file was missing; 14 a page decode could not start; 15 the texts did not parse or the
// textures could not be made.
//
// Threading: callbacks and jobs may run on any thread; every access to a request goes through its
// id under the registry's lock, so a cancelled request's late callbacks only free their data.
#pragma once

#include <cstdint>
#include <string>

class CSkeletonSprite;

// Splits a path at its last separator and last '.': "C:/a/hero.spine.json" gives the directory
// "C:/a/" and the base name "hero.spine". Backslashes become "/"; no separator, directory "".
void Skeleton_SplitPath(const char* path, std::string* base, std::string* directory);

// A request owning `sprite` until SkeletonLoad_TakeSprite; answers its id. With `decode` the page
// files are decoded on image jobs; with `prefetch` too, their pixels fill the textures' device
// resources when the textures are made.
int32_t SkeletonLoad_CreateRequest(CSkeletonSprite* sprite, bool decode, bool prefetch = false);
// Frees the request and the sprite it still holds; a request whose pages are being decoded is
// freed by the last decode to finish.
void SkeletonLoad_Cancel(int32_t id);
int32_t SkeletonLoad_State(int32_t id);  // -1 for no request
CSkeletonSprite* SkeletonLoad_TakeSprite(int32_t id);
// The main thread's step of a request in state 2, 4 or 6; answers the new state.
int32_t SkeletonLoad_Process(int32_t id);

bool SkeletonLoad_Start(const char* baseName, const char* directory, int32_t id);
void SkeletonLoad_OnAtlasRead(uint8_t* data, uint32_t size, void* user);
void SkeletonLoad_OnJsonRead(uint8_t* data, uint32_t size, void* user);
void SkeletonLoad_ParseJob(int32_t id);
void SkeletonLoad_OnPageFileRead(uint8_t* data, uint32_t size, void* user);
void SkeletonLoad_WaitPageFilesJob(int32_t id);
void SkeletonLoad_PagesDecodedJob(int32_t id);
bool SkeletonLoad_CreatePageTextures(int32_t id);

// The image-request side (sprite_add_ext of a skeleton file). StartFile makes a decoding request
// for a new skeleton sprite and starts reading `path`; answers its id. ImageStep runs the main
// thread's steps of states 2 and 4 and answers the image request state it now stands for.
// Finish makes the page textures and hands over the skeleton sprite, or null when it is not
// usable (its request is left for SkeletonLoad_Cancel).
int32_t SkeletonLoad_StartFile(const char* path, bool prefetch);
int32_t SkeletonLoad_ImageStep(int32_t id);
CSkeletonSprite* SkeletonLoad_Finish(int32_t id);
