// Skeleton sprites from an atlas file and a JSON file: at once and through a load request.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/os/fs.h"
#include "skeleton/skeleton.h"
#include "skeleton/skeleton_load.h"
#include "skeleton_fixtures.h"
#include "sprite/sprite.h"
#include "support/sandbox_fixture.h"

using namespace skeleton_test;

namespace {

// Each test runs in a sandbox that holds an atlas and a skeleton under the same base name, so that
// loading the JSON path can find its atlas. A load with id -1 goes straight into the sprite it is
// called on. With a request id the request's own sprite is filled, and the tests poll its state
// number and move it on with SkeletonLoad_Process. A sprite taken from a request belongs to the
// test, which deletes it.
class SkeletonLoadTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    Skeleton_Install();
    ASSERT_TRUE(os::CreateDirectories(program + "x/").ok());
    Put(program + "x/hero.spine.atlas", AtlasOld());
    Put(program + "x/hero.spine.json", Hero38());
  }
  // Waits (bounded) until the request leaves `from`.
  static int32_t WaitPast(int32_t id, std::initializer_list<int32_t> from) {
    // Gives up after 500 rounds of 5 ms, at least 2.5 s, and then answers the unchanged state, so
    // that a stuck request fails the caller's comparison instead of hanging the run.
    for (int i = 0; i < 500; ++i) {
      const int32_t s = SkeletonLoad_State(id);
      if (std::find(from.begin(), from.end(), s) == from.end()) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return SkeletonLoad_State(id);
  }
};

TEST_F(SkeletonLoadTest, PathsSplitAtTheLastSeparatorAndDot) {
  // Only the last dot after the last separator starts an extension: "hero.spine.json" keeps
  // "hero.spine", and the dot in "dir.v2/hero" stays in the directory. Backslashes come back as
  // forward slashes.
  const struct {
    const char* path;
    const char* dir;
    const char* base;
  } cases[] = {{"C:/games/x/hero.spine.json", "C:/games/x/", "hero.spine"},
               {"C:\\games\\x\\hero.json", "C:/games/x/", "hero"},
               {"hero.json", "", "hero"},
               {"dir.v2/hero", "dir.v2/", "hero"}};
  for (const auto& c : cases) {
    std::string base, dir;
    Skeleton_SplitPath(c.path, &base, &dir);
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(base, c.base) << c.path;
  }
}

TEST_F(SkeletonLoadTest, LoadsAtOnceAndReports) {
  CSkeletonSprite s;
  ASSERT_TRUE(s.Load("x/hero.spine.json", -1));
  EXPECT_TRUE(s.Usable());
  // The numbers are those of the atlas text. Comparing the whole console also proves that nothing
  // else was printed.
  EXPECT_EQ(console.lines,
            "First region name: body, x: 2, y: 2\n"
            "First page name: hero.png, size: 128, 128\n"
            "Default skin name: default\n");
  // The page image is missing: the page has no texture, the skeleton loads all the same.
  EXPECT_EQ(s.GetAtlasPageTexture(0), -1);
  console.lines.clear();
  Put(program + "x/bad.json", "{\"skeleton\":{\"spine\":\"3.7.1\"}}");
  // The atlas is valid, so the refusal can only come from the version in the JSON.
  Put(program + "x/bad.atlas", AtlasOld());
  CSkeletonSprite bad;
  EXPECT_FALSE(bad.Load("x/bad.json", -1));
  EXPECT_NE(console.lines.find("Error: Skeleton version 3.7.1 is not supported"), std::string::npos) << console.lines;
}

TEST_F(SkeletonLoadTest, RequestsStepThroughTheirStates) {
  const int32_t id = SkeletonLoad_CreateRequest(new CSkeletonSprite(), false);
  CSkeletonSprite probe;
  ASSERT_TRUE(probe.Load("x/hero.spine.json", id));
  // The request passes through 0, 2, 3, 6 and 7. It leaves 0 and 3 while the test merely polls;
  // the steps out of 2 and 6 are made by SkeletonLoad_Process.
  EXPECT_EQ(WaitPast(id, {0}), 2);
  EXPECT_EQ(SkeletonLoad_Process(id), 3);
  EXPECT_EQ(WaitPast(id, {3}), 6);
  EXPECT_EQ(SkeletonLoad_Process(id), 7);
  CSkeletonSprite* s = SkeletonLoad_TakeSprite(id);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->Usable());
  EXPECT_EQ(s->atlas->rendererObject, nullptr);
  EXPECT_EQ(s->GetAtlasPageCount(), 1);
  // Cancelling after the sprite was taken ends the request but leaves the sprite alone, so it is
  // deleted separately.
  SkeletonLoad_Cancel(id);
  delete s;
}

TEST_F(SkeletonLoadTest, MissingAtlasFailsAtOnceAndSaveAreaWins) {
  const int32_t lone = SkeletonLoad_CreateRequest(new CSkeletonSprite(), false);
  Put(program + "x/lone.json", Hero38());
  CSkeletonSprite probe;
  probe.Load("x/lone.json", lone);
  // Read without waiting: no "lone" atlas exists, and the request has already failed when Load
  // returns.
  EXPECT_EQ(SkeletonLoad_State(lone), 13);
  SkeletonLoad_Cancel(lone);

  ASSERT_TRUE(os::CreateDirectories(save + "x/").ok());
  // Only the atlas is put in the save area, and its page name differs from the program area's
  // "hero.png", which shows below which copy was read.
  Put(save + "x/hero.spine.atlas", AtlasNew("saved.png"));
  const int32_t id = SkeletonLoad_CreateRequest(new CSkeletonSprite(), false);
  probe.Load("x/hero.spine.json", id);
  EXPECT_EQ(WaitPast(id, {0}), 2);
  CSkeletonSprite* s = SkeletonLoad_TakeSprite(id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->atlas->pages[0]->name, "saved.png");
  SkeletonLoad_Cancel(id);
  delete s;
}

// The oracle's bounds case: the setup pose's attachments span (-20, -90) to (30, 10) (see
// oracle/expected.json). A skeleton whose default skin shows nothing takes the first skin that does.
TEST_F(SkeletonLoadTest, SpritesTakeTheSizeOfTheSetupPose) {
  auto fixture = [](const char* name) {
    std::string path = SKELETON_TEST_DIR "/oracle/";  // appended: GCC 12 warns on string + text
    path += name;
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // These come from the source tree, not the sandbox. Each skeleton then gets its own copy of the
  // atlas, because the atlas is found by the JSON's base name.
  const std::string atlas = fixture("oracle.atlas"), json = fixture("bounds.json");
  Put(program + "x/bounds.atlas", atlas);
  Put(program + "x/bounds.json", json);
  Put(program + "x/skinned.atlas", atlas);
  Put(program + "x/skinned.json", R"({"skeleton":{"spine":"4.1.24"},"bones":[{"name":"root"}],
    "slots":[{"name":"plateSlot","bone":"root","attachment":"plate"}],
    "skins":[{"name":"default"},{"name":"big","attachments":{"plateSlot":{"plate":{"path":"bigplate","width":60,"height":30}}}}]})");
  const struct {
    const char* file;
    // For the first case 30 - (-20) = 50 and 10 - (-90) = 100. The second is the 60 x 30 plate
    // that only skin "big" has.
    int32_t width, height;
  } cases[] = {{"x/bounds.json", 50, 100}, {"x/skinned.json", 60, 30}};
  for (const auto& c : cases) {
    const int32_t id = Sprite_Add(c.file, 1, false, false, 0, 0);
    ASSERT_GE(id, 0) << c.file;
    const CSprite* sprite = Sprite_Data(id);
    EXPECT_EQ(sprite->kind, 2) << c.file;
    EXPECT_EQ(sprite->width, c.width) << c.file;
    EXPECT_EQ(sprite->height, c.height) << c.file;
  }
}

TEST_F(SkeletonLoadTest, LateReadsAfterACancelFreeTheirData) {
  for (int i = 0; i < 4; ++i) {
    const int32_t id = SkeletonLoad_CreateRequest(new CSkeletonSprite(), true);
    CSkeletonSprite probe;
    probe.Load("x/hero.spine.json", id);
    // Comes straight after Load, so the reads may still be running when their request goes away.
    SkeletonLoad_Cancel(id);
    EXPECT_EQ(SkeletonLoad_State(id), -1);
  }
  // The reads finish on their own threads; give them a bounded moment (ASan reports leaks).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace
