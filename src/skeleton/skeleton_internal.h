// Private to the skeleton folder: the pre-loaded page table, the page hooks, load requests and
// small helpers shared by the files of the folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "skeleton/skeleton.h"

struct CInstance;

struct SkeletonLoadRequest;

namespace skeleton_detail {

// Pages the SPRT block supplies while its atlas is read; count 0 lets pages load their files.
struct PreloadedPages {
  struct Page {
    int32_t width, height;
    TexturePageEntry* entry;
  };
  int32_t count = 0;
  int32_t next = 0;
  std::vector<Page> pages;
};
PreloadedPages& Preloaded();

void PageCreateHook(skel::Atlas* atlas, skel::AtlasPage* page, const char* path);
void PageDisposeHook(skel::Atlas* atlas, skel::AtlasPage* page);

// Prints on the runner's output.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The game frame rate truncated (F) and as a float (R).
int32_t FrameRateInt();
float FrameRate();

// The event listener of every animation state.
void AnimationStateListener(skel::AnimationState* state, skel::EventType type, skel::TrackEntry* entry,
                            skel::Event* event);

// The running built-in's name ("Unknown Function" outside one).
const char* CurrentName();
// The calling instance, or null after the instance-context error.
CInstance* Self(void* self);

// Disposes a state's custom attachments and their atlases.
void DisposeCustomAttachments(CSkeletonInstance* state);

}  // namespace skeleton_detail

// Records a page of an atlas read for a load request (called on a job thread).
void SkeletonLoad_RecordPage(SkeletonLoadRequest* request, skel::AtlasPage* page, const char* path);
