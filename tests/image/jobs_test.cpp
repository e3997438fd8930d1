/*
 * Submits encoded images as jobs and checks what the callback receives. OnDecoded runs on a worker
 * thread and appends to g_inbox under its mutex; the test thread waits in Collect, which empties
 * the inbox again, and then owns the pixels and frees them with Image_Free. The global scale, the
 * job runner and the job manager are process-wide, so the tests that change them put them back or
 * stop them.
 */
#include "image/image.h"

#include "core/job_manager.h"

#include "packed_encoder.h"
#include "image/encoders.h"
#include "image/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace image_test;

namespace {

// One callback's arguments plus the thread it ran on; px still has to be freed by whoever takes
// the record out.
struct Call {
  uint8_t* px;
  int w, h;
  uint64_t user;
  std::thread::id thread;
};

// The mutex guards calls, which workers fill while the test thread waits on cv.
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Call> calls;
};
Inbox g_inbox;

void OnDecoded(uint8_t* px, int w, int h, uint64_t user) {
  std::lock_guard<std::mutex> lock(g_inbox.m);
  g_inbox.calls.push_back({px, w, h, user, std::this_thread::get_id()});
  g_inbox.cv.notify_all();
}

// Waits for n callbacks, then a little longer to catch any extra one.
std::vector<Call> Collect(size_t n) {
  std::unique_lock<std::mutex> lock(g_inbox.m);
  // After 20 seconds this gives up and returns what has arrived, so callers must check the count
  // before indexing.
  g_inbox.cv.wait_for(lock, std::chrono::seconds(20), [&] { return g_inbox.calls.size() >= n; });
  g_inbox.cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return g_inbox.calls.size() > n; });
  std::vector<Call> out;
  // Swapping leaves the shared inbox empty for the next test.
  out.swap(g_inbox.calls);
  return out;
}

// A runner that accepts no job, which must make the submission itself answer false.
bool Refuse(ImageJobFn, void*, int64_t) { return false; }

}  // namespace

TEST(DecodeJobs, EachCallsBackOnceOnAWorker) {
  const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto png = EncodePNG({.width = 2, .height = 1, .colourType = 6, .bitDepth = 8,
                              .rows = rgba});
  const auto jpeg = EncodeJPEG({.width = 8, .height = 8, .components = 1, .quality = 100,
                                .samples = std::vector<uint8_t>(64, 50)});
  const auto gif = EncodeGIF({.screenWidth = 1, .screenHeight = 1,
                              .globalMap = {7, 8, 9, 0, 0, 0}, .indices = {0}});
  const auto qoi = PackedEncode(rgba.data(), 2, 1, true);
  const std::vector<uint8_t> junk = {'j', 'u', 'n', 'k', 0, 0, 0, 0, 0, 0, 0, 0, 0};

  ASSERT_TRUE(ImageJob_SubmitPNG(png.data(), png.size(), &OnDecoded, 1, -1));
  ASSERT_TRUE(ImageJob_SubmitJPEG(jpeg.data(), jpeg.size(), &OnDecoded, 2, -1));
  ASSERT_TRUE(ImageJob_SubmitGIF(gif.data(), gif.size(), &OnDecoded, 3, -1));
  ASSERT_TRUE(ImageJob_SubmitQoi(qoi.data(), qoi.size(), &OnDecoded, 4, -1));
  {
    // Has to outlive Collect, because the messages are printed on the workers, not during the
    // submissions.
    CaptureOutput out;  // the failing decoders print their messages
    ASSERT_TRUE(ImageJob_SubmitPNG(junk.data(), junk.size(), &OnDecoded, 5, -1));
    ASSERT_TRUE(ImageJob_SubmitJPEG(junk.data(), junk.size(), &OnDecoded, 6, -1));
    ASSERT_TRUE(ImageJob_SubmitGIF(junk.data(), junk.size(), &OnDecoded, 7, -1));
    ASSERT_TRUE(ImageJob_SubmitQoi(junk.data(), junk.size(), &OnDecoded, 8, -1));
    std::vector<Call> calls = Collect(8);
    ASSERT_EQ(calls.size(), 8u);
    // Jobs may finish in any order; sorting by user puts the four good images at 0 to 3, as the
    // checks at the end expect.
    std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.user < b.user; });
    for (const Call& c : calls) {
      EXPECT_NE(c.thread, std::this_thread::get_id()) << c.user;
      if (c.user <= 4) {
        ASSERT_NE(c.px, nullptr) << c.user;
      } else {
        EXPECT_EQ(c.px, nullptr) << c.user;
        EXPECT_EQ(c.w, -1) << c.user;
        EXPECT_EQ(c.h, -1) << c.user;
      }
      // Reached with null too, for the four failed jobs.
      Image_Free(c.px);
    }
    EXPECT_EQ(calls[0].w, 2);
    EXPECT_EQ(calls[1].w, 8);
    EXPECT_EQ(calls[2].w, 1);
    EXPECT_EQ(calls[3].w, 2);
  }
}

TEST(DecodeJobs, PngJobAppliesTheGlobalScale) {
  const auto png = EncodePNG({.width = 4, .height = 2, .colourType = 2, .bitDepth = 8,
                              .rows = std::vector<uint8_t>(24, 60)});
  Texture_SetGlobalScale(2);
  ASSERT_TRUE(ImageJob_SubmitPNG(png.data(), png.size(), &OnDecoded, 1, -1));
  std::vector<Call> calls = Collect(1);
  // Reset only after the callback has come in, so the scale is 2 for the whole job, and ahead of
  // the count check, which may leave the test.
  Texture_SetGlobalScale(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].w, 2);
  EXPECT_EQ(calls[0].h, 1);
  EXPECT_EQ(calls[0].px[0], 60);
  Image_Free(calls[0].px);
}

TEST(DecodeJobs, RefusedSubmissionsNeverCallBack) {
  const uint8_t data[16] = {};
  // Null data, zero length and a null callback are tried one at a time, so each has to be refused
  // on its own.
  EXPECT_FALSE(ImageJob_SubmitQoi(nullptr, 16, &OnDecoded, 0, -1));
  EXPECT_FALSE(ImageJob_SubmitQoi(data, 0, &OnDecoded, 0, -1));
  EXPECT_FALSE(ImageJob_SubmitQoi(data, 16, nullptr, 0, -1));
  ImageJobRunner prev = Image_SetJobRunner(&Refuse);
  EXPECT_FALSE(ImageJob_SubmitGIF(data, 16, &OnDecoded, 0, -1));
  Image_SetJobRunner(prev);
  // Asking for zero calls still waits 50 ms, enough to notice a stray callback.
  EXPECT_TRUE(Collect(0).empty());
}

TEST(DecodeJobs, RunOnTheJobSystemOnceItIsUp) {
  JobManager* jobs = JobManager_Get();
  // The earlier tests ran without the job system; this one must find it still down to cover the
  // switch.
  ASSERT_FALSE(jobs->IsInitialised());
  jobs->Init(4);
  const std::vector<uint8_t> rgba(4 * 4 * 4, 77);
  const auto qoi = PackedEncode(rgba.data(), 4, 4, false);
  for (uint64_t i = 0; i < 6; ++i) {
    ASSERT_TRUE(ImageJob_SubmitQoi(qoi.data(), qoi.size(), &OnDecoded, i, -1));
  }
  std::vector<Call> calls = Collect(6);
  // Stopped before the count is asserted, so a failure does not leave the workers running.
  jobs->StopAll();
  ASSERT_EQ(calls.size(), 6u);
  for (const Call& c : calls) {
    EXPECT_NE(c.thread, std::this_thread::get_id());
    ASSERT_NE(c.px, nullptr);
    EXPECT_EQ(c.px[5], 77);
    Image_Free(c.px);
  }
}
