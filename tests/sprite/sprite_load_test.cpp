// Sprites loaded at run time from the save area, the bundle and "data:" addresses, on an
// offscreen device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/text_utils.h"
#include "file/loadsave.h"
#include "gfx/bitmap.h"
#include "gfx/device/textures.h"
#include "gfx/textures/gfx_fixture.h"
#include "platform/os/fs.h"
#include "sprite/sprite.h"
#include "builtins/builtins_test_util.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "image/image.h"
#include "support/http_test_server.h"
#include "support/image_check.h"
#include "core/error_hook.h"
#include "core/log_console.h"
#include "ds/ds.h"
#include "gfx/image_requests.h"
#include "gfx/texture_table.h"
#include "ds/async.h"
#include "file/http_client.h"
#include "skeleton/skeleton.h"
#include "image/bitmap.h"
#include "vm/value_text.h"
#include "../skeleton/skeleton_fixtures.h"

#include <chrono>
#include <iterator>
#include <map>
#include <thread>
#include <vector>
#include "support/temp_dir.h"

namespace {

using test_support::Image;

// Each test starts with an empty sprite table and a temporary folder of its own, holding one
// program folder and one save folder. Tests can therefore reuse names such as "a.png" and count on
// low sprite indices.
class SpriteLoadTest : public gfx_test::GfxTest {
 protected:
  void SetUp() override {
    gfx_test::GfxTest::SetUp();
    Sprite_FreeAll();
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of a
    // std::string and not a literal.
    std::string pattern = test_temp::Path("sprite_load_XXXXXX");
    root_ = mkdtemp(pattern.data());
    // The trailing slash matters: tests join paths by plain concatenation, so program_ + "a.png"
    // would otherwise land beside the folder and not in it.
    program_ = root_ + "/prog/";
    save_ = root_ + "/save/";
    for (const std::string& d : {program_, save_}) ASSERT_TRUE(os::CreateDirectories(d).ok());
    // The pointers come from member strings that do not change during a test, so they stay valid
    // until TearDown passes null.
    LoadSave_SetProgramFolder(program_.c_str());
    LoadSave_SetSaveArea(save_.c_str());
    LoadSave_SetSandboxOff(false);
  }
  void TearDown() override {
    Sprite_FreeAll();
    (void)os::DeleteTree(root_);
    LoadSave_SetProgramFolder(nullptr);
    LoadSave_SetSaveArea(nullptr);
    gfx_test::GfxTest::TearDown();
  }
  // Encodes by writing a file and reading it back. The scratch file sits in root_, outside both
  // the program and the save folder, so no load by name can pick it up; each call overwrites the
  // one before.
  std::string PngBytes(const Image& image) {
    const std::string path = root_ + "/tmp.png";
    EXPECT_TRUE(test_support::WritePng(path, image));
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file, so the next line can load it. Folders are not created: a path with a new subfolder needs
  // os::CreateDirectories first.
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Paints a full-height band of columns. The lowest byte of rgba goes to the first channel, so
  // 0xFF0000FF is stored as FF 00 00 FF, opaque red. Nothing is clipped: x0 + w must not pass the
  // image width.
  static void Fill(Image* image, int x0, int w, uint32_t rgba) {
    for (int y = 0; y < image->height; ++y)
      for (int x = x0; x < x0 + w; ++x)
        for (int c = 0; c < 4; ++c) image->pixels[size_t(y * image->width + x) * 4 + size_t(c)] = uint8_t(rgba >> (8 * c));
  }
  // Reads the sprite's stored frame bitmap. A missing frame throws through at(), but x and y are
  // not checked. Sprites that live on texture pages alone have no such bitmaps; use ReadBack for
  // those.
  static uint32_t Pixel(const CSprite* s, int frame, int x, int y) {
    const CBitmap32* b = s->frameBitmaps.at(size_t(frame));
    return b->pixels[size_t(y) * size_t(b->width) + size_t(x)];
  }
  std::string root_, program_, save_;
};

// --- background loads --------------------------------------------------------------------------

using EventMap = std::map<std::string, std::string>;

// Copies a map to plain text while holding the data structure lock, so a test can compare it after
// the event's map is gone. Numbers become text too, which is why the tests compare with "0" or
// "200". An id without a map gives an empty result.
EventMap MapContents(int32_t id) {
  EventMap out;
  DSLockGuard ds;
  CDS_Map* m = DS_MapPool().Get(id);
  if (!m) return out;
  for (DsMapEntry* e = m->FirstEntry(); e; e = m->NextEntry(e))
    out[vm::ValueToText(&e->pair->key)] = vm::ValueToText(&e->pair->value);
  return out;
}

// Keeps log output in memory so that tests can search it, both for messages that must appear and
// for ones that must not.
class CapturingSink : public DebugSink {
 public:
  void Output(const char* format, ...) override {
    // vsnprintf cuts a message at 4095 characters plus the terminator. Messages are appended as
    // they come, with no line break added between them.
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines += text;
  }
  std::string lines;
};

// The error handler is a lambda without captures, turned into a plain function pointer, so it
// cannot reach the fixture's members; the text lives in a static instead. It outlasts a test,
// which is why SetUp clears it.
std::string& LastError() {
  static std::string text;
  return text;
}

// Adds what background loads need: a captured log, the last engine error, and Pump to stand in for
// the game loop that moves loads along and hands out their events.
class SpriteAsyncTest : public SpriteLoadTest {
 protected:
  void SetUp() override {
    SpriteLoadTest::SetUp();
    LogConsole_SetMirrorSink(&console_);
    previous_ = Core_SetErrorHandler([](const char* text) { LastError() = text; });
    LastError().clear();
  }
  void TearDown() override {
    // The loader, the HTTP side and the event queue are closed before the base TearDown frees the
    // sprites, folders and device that a pending load may still use.
    TextureLoader_Shutdown();
    Http_Shutdown();
    Async_FreeAll();
    // Puts back the handler found before this fixture ran. A derived fixture may install another
    // on top and need not restore it.
    Core_SetErrorHandler(previous_);
    // The sink is a member of this object, so the log must let go of it before the fixture is
    // destroyed.
    LogConsole_SetMirrorSink(nullptr);
    SpriteLoadTest::TearDown();
  }
  // Runs frames (HTTP poll, loader update, event walk) until `count` image events arrived, 10 s at
  // most, then a few more frames to show nothing else follows.
  std::vector<EventMap> Pump(size_t count) {
    // When time runs out, the events gathered so far are returned, so callers must check the size
    // before they index into the result.
    std::vector<EventMap> events;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Spent only on passes that already hold enough events. Pump(1) does four more passes after
    // the one that brought the event, and Pump(0) does five in all, which makes it a check that
    // nothing is queued.
    int extra = 5;
    while (std::chrono::steady_clock::now() < until && extra > 0) {
      // The order follows the data: finished transfers are polled first, then the loader applies
      // results, then the queue is walked. A load can so pass through more than one stage in a
      // single round.
      Http_PollThreads();
      TextureLoader_Update();
      Async_WalkRequests(
          [](int32_t subtype, void* c) {
            // The map is copied inside the callback, while Async_LoadMapId still names the map of
            // the event being walked. Events of other subtypes are walked but not collected.
            if (subtype == 60) static_cast<std::vector<EventMap>*>(c)->push_back(MapContents(Async_LoadMapId()));
          },
          &events);
      if (events.size() >= count) --extra;
      // Gives the worker and network threads time to run; without it the loop would spin at full
      // load.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return events;
  }
  // Colour 0 is fully transparent, so only what Rect paints afterwards is opaque. Tests of
  // trimming rely on that.
  static Image Strip(int w, int h) { return test_support::SolidImage(w, h, 0); }
  // Like Fill, but for a box. Pixels are overwritten, alpha included, and not blended, so a later
  // Rect wins where two overlap. The box must lie inside the image.
  static void Rect(Image* image, int x0, int y0, int w, int h, uint32_t rgba) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        for (int c = 0; c < 4; ++c) image->pixels[size_t(y * image->width + x) * 4 + size_t(c)] = uint8_t(rgba >> (8 * c));
  }
  // Unlike Pixel, this also works for sprites whose frames exist only on textures. The generated
  // bitmap belongs to the caller and is deleted here. A null bitmap gives a marker value, so the
  // test fails on a comparison and does not crash.
  static uint32_t ReadBack(const CSprite* s, int frame, int x, int y) {
    CBitmap32* b = GenerateBitmapDataForFrame(s, frame);
    if (!b) return 0xDEADBEEF;
    const uint32_t p = b->pixels[size_t(y) * size_t(b->width) + size_t(x)];
    delete b;
    return p;
  }
  CapturingSink console_;
  CoreErrorHandler previous_ = nullptr;
};

// Sprite_Add on an address hands out the index at once and fills the sprite when the body has
// arrived, so every check on the frames has to come after Pump.
TEST_F(SpriteAsyncTest, DownloadsFillTheSpriteAndReportTheirEnd) {
  testsupport::HttpTestServer server;
  Image image = Strip(8, 4);
  Rect(&image, 0, 0, 8, 4, 0xFF0000FF);
  server.SetFile("a.png", PngBytes(image));
  server.SetFile("gone.png", "not here", 404);
  server.SetFile("junk.png", "no image here");
  server.SetFile("empty.png", "");

  const std::string url = server.Url("/file/a.png");
  const int32_t index = Sprite_Add(url.c_str(), 2, false, false, 1, 2);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Sprite_Data(index)->frameCount, 0);  // filled later
  std::vector<EventMap> events = Pump(1);
  // ASSERT and not EXPECT: the lines below index events[0], which would be out of bounds on an
  // empty vector.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["filename"], url);
  EXPECT_EQ(events[0]["id"], std::to_string(index));
  EXPECT_EQ(events[0]["http_status"], "200");
  EXPECT_EQ(events[0]["status"], "0");
  const CSprite* s = Sprite_Data(index);
  EXPECT_EQ(s->frameCount, 2);
  // Two frames cut from 8 columns give 8 / 2 = 4 columns each.
  EXPECT_EQ(s->width, 4);
  EXPECT_EQ(s->xorigin, 1);
  // Column 3 of frame 1 is column 4 + 3 = 7 of the picture, so this reads its very last pixel.
  EXPECT_EQ(Pixel(s, 1, 3, 3), 0xFF0000FFu);

  // status 0 for a 404 with a body, -1 with no body, -5 when the bytes are no image.
  const struct {
    const char* file;
    const char* http;
    const char* status;
  } cases[] = {{"gone.png", "404", "0"}, {"empty.png", "200", "-1"}, {"junk.png", "200", "-5"}};
  for (const auto& c : cases) {
    // The address is a temporary string that dies at the end of this statement, while the download
    // goes on after it; the load cannot depend on the caller's pointer.
    const int32_t i = Sprite_Add(server.Url(std::string("/file/") + c.file).c_str(), 1, false, false, 0, 0);
    ASSERT_GE(i, 0);
    // Each case is run to its end before the next one starts, so the single event must belong to
    // the file just asked for.
    events = Pump(1);
    ASSERT_EQ(events.size(), 1u) << c.file;
    EXPECT_EQ(events[0]["http_status"], c.http) << c.file;
    EXPECT_EQ(events[0]["status"], c.status) << c.file;
    EXPECT_EQ(Sprite_Data(i)->frameCount, 0) << c.file;
  }
  // A failed decode after Sprite_Add leaves a line in the log. Sprite_AddExt differs: the failure
  // test below expects no line that names it.
  EXPECT_NE(console_.lines.find("Failed to decode data in Sprite_Add"), std::string::npos);

  // sprite_replace of an address answers 0 and fills the sprite later with collision kind 1.
  EXPECT_EQ(Sprite_Replace(index, url.c_str(), 1, false, false, 0, 0), 0);
  events = Pump(1);
  ASSERT_EQ(events.size(), 1u);
  // The sprite had two frames before, so a count of one shows that the old frames were replaced
  // and not added to.
  EXPECT_EQ(Sprite_Data(index)->frameCount, 1);
  EXPECT_EQ(Sprite_Data(index)->collisionKind, 1);
}

// Sprite_AddExt keeps no picture per frame. It puts the whole strip on one texture and describes
// each frame by an entry trimmed to its opaque pixels.
TEST_F(SpriteAsyncTest, AddExtCutsTrimmedEntriesOnOneTexture) {
  Image image = Strip(300, 50);
  Rect(&image, 0, 0, 100, 50, 0xFF00FF00);
  Rect(&image, 110, 5, 10, 20, 0xFFFF0000);  // frame 1: columns 10-19, rows 5-24
  // frame 2 stays fully transparent
  Put(program_ + "strip.png", PngBytes(image));

  // The arguments after the name are the frame count, the origin and the prefetch flag. 300
  // columns over 3 frames give frames of 100 x 50.
  const int32_t index = Sprite_AddExt("strip.png", 3, 4, 6, true);
  ASSERT_GE(index, 0);
  // The generated name can be looked up before the load has finished, as it is built from the
  // index alone.
  EXPECT_EQ(Sprite_Find(("__newsprite" + std::to_string(index)).c_str()), index);
  std::vector<EventMap> events = Pump(1);
  ASSERT_EQ(events.size(), 1u);
  // A local file reports through the same kind of event as a download: the name as it was passed
  // in, and "200" for success.
  EXPECT_EQ(events[0]["filename"], "strip.png");
  EXPECT_EQ(events[0]["id"], std::to_string(index));
  EXPECT_EQ(events[0]["http_status"], "200");
  EXPECT_EQ(events[0]["status"], "0");
  const CSprite* s = Sprite_Data(index);
  ASSERT_EQ(s->frameCount, 3);
  EXPECT_EQ(s->width, 100);
  EXPECT_EQ(s->height, 50);
  EXPECT_EQ(s->xorigin, 4);
  EXPECT_EQ(s->collisionKind, 0);
  EXPECT_EQ(s->bboxMode, 0);
  ASSERT_EQ(s->pageEntries.size(), 3u);
  ASSERT_EQ(s->textureIds.size(), 1u);
  // One shared texture for all three entries, the empty one included.
  for (const TexturePageEntry* e : s->pageEntries) EXPECT_EQ(e->texture, s->textureIds[0]);
  const TexturePageEntry& f1 = *s->pageEntries[1];
  // Offsets count from the frame's own corner and sourceX counts from the strip's. Frame 1 begins
  // at column 100, so the box painted at column 110 has offsetX 10 and sourceX 110.
  EXPECT_EQ(f1.offsetX, 10);
  EXPECT_EQ(f1.offsetY, 5);
  EXPECT_EQ(f1.cropWidth, 10);
  EXPECT_EQ(f1.cropHeight, 20);
  EXPECT_EQ(f1.sourceX, 110);
  EXPECT_EQ(f1.frameWidth, 100);
  EXPECT_EQ(s->pageEntries[2]->cropWidth, 0);  // nothing opaque: an empty entry
  EXPECT_EQ(s->bboxLeft, 0);
  // The right edge is inclusive. Frame 0 is opaque over all its 100 columns, so the box runs from
  // 0 to 99.
  EXPECT_EQ(s->bboxRight, 99);
  EXPECT_EQ(ReadBack(s, 1, 10, 5), 0xFFFF0000u);

  // Without prefetch the texture decodes its own bytes when first used.
  const int32_t lazy = Sprite_AddExt("strip.png", 0, 0, 0, false);
  ASSERT_EQ(Pump(1).size(), 1u);
  EXPECT_EQ(Sprite_Data(lazy)->frameCount, 1);
  EXPECT_EQ(ReadBack(Sprite_Data(lazy), 0, 115, 10), 0xFFFF0000u);
}

TEST_F(SpriteAsyncTest, AddExtFailuresReportTheirStatus) {
  Put(program_ + "junk.png", "plain text, no image");
  Put(save_ + "ok.png", PngBytes(test_support::SolidImage(4, 4, 0xFF0000FF)));
  const int32_t count = Sprite_Count();
  // A local file that cannot be found fails at once: no slot is used and -1 comes back. An event
  // is still queued, with id "-1" since there is no sprite to name.
  EXPECT_EQ(Sprite_AddExt("missing.png", 1, 0, 0, false), -1);
  EXPECT_EQ(Sprite_Count(), count);
  std::vector<EventMap> events = Pump(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["id"], "-1");
  EXPECT_EQ(events[0]["http_status"], "0");
  EXPECT_EQ(events[0]["status"], "-3");
  // A null name queues no event at all; otherwise the Pump(3) below would find a fourth.
  EXPECT_EQ(Sprite_AddExt(nullptr, 1, 0, 0, false), -1);

  // Unknown bytes end with -5 and print nothing; a frame count past the width as well. A
  // skeleton whose text does not parse reads as incomplete.
  Skeleton_Install();
  // The upper-case extension is deliberate to the check: only a file treated as a skeleton ends
  // with -6, so the extension must be matched without regard to case.
  Put(program_ + "hero.JSON", "{\"skeleton\":{\"spine\":\"3.7.1\"}}");
  Put(program_ + "hero.atlas", skeleton_test::AtlasNew());
  // Drops earlier output so that the search for "sprite_add_ext" covers only the three loads that
  // follow.
  console_.lines.clear();
  const int32_t junk = Sprite_AddExt("junk.png", 1, 0, 0, false);
  // The picture has 4 columns, so 5 frames would leave less than one column for each.
  const int32_t wide = Sprite_AddExt("ok.png", 5, 0, 0, false);
  const int32_t skeleton = Sprite_AddExt("hero.JSON", 1, 0, 0, false);
  events = Pump(3);
  ASSERT_EQ(events.size(), 3u);
  // The three loads may finish in any order, so the expected status is chosen by id and not by
  // position.
  for (const EventMap& e : events)
    EXPECT_EQ(e.at("status"), e.at("id") == std::to_string(skeleton) ? "-6" : "-5") << e.at("id");
  EXPECT_EQ(console_.lines.find("sprite_add_ext"), std::string::npos);
  // Once an index has been handed out, a later failure does not take it back: the sprite stays in
  // the table with no frames.
  EXPECT_EQ(Sprite_Data(junk)->frameCount, 0);
  EXPECT_EQ(Sprite_Data(wide)->frameCount, 0);

  // Deleting the sprite before its decode is applied: one event, -2, and the table untouched.
  const int32_t gone = Sprite_AddExt("ok.png", 1, 0, 0, true);
  Sprite_Delete(gone);
  events = Pump(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "-2");
  EXPECT_EQ(Sprite_Data(gone), nullptr);
  EXPECT_EQ(TextureLoader_ImageRequestCount(), 0);

  // Freeing the table (a game restart) ends pending loads without events or a sprite to fill.
  Sprite_AddExt("ok.png", 1, 0, 0, true);
  Sprite_FreeAll();
  // Bounded at 5000 rounds of 2 ms, about ten seconds, but left as soon as no request remains. The
  // event queue is not walked here, so an event queued by mistake would still be there for Pump(0)
  // to find.
  for (int i = 0; i < 5000 && TextureLoader_ImageRequestCount() > 0; ++i) {
    TextureLoader_Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(TextureLoader_ImageRequestCount(), 0);
  EXPECT_TRUE(Pump(0).empty());
  EXPECT_EQ(Sprite_Count(), 0);
}

TEST_F(SpriteAsyncTest, AddExtLoadsSkeletonsInTheBackground) {
  Skeleton_Install();
  // Put does not create folders. The subfolder also matters to the check: hero.png exists only
  // under x/, so the page has to be looked up beside its atlas.
  ASSERT_TRUE(os::CreateDirectories(program_ + "x/").ok());
  Put(program_ + "x/hero.json", skeleton_test::Hero38());
  Put(program_ + "x/hero.atlas", skeleton_test::AtlasNew("hero.png"));
  Put(program_ + "x/hero.png", PngBytes(test_support::SolidImage(128, 128, 0xFF3366CCu)));

  // Both ways of loading must give the same sprite; they differ only in whether the page's texture
  // is ready when the event arrives.
  for (const bool prefetch : {true, false}) {
    SCOPED_TRACE(prefetch);
    const int32_t index = Sprite_AddExt("x/hero.json", 1, 0, 0, prefetch);
    ASSERT_GE(index, 0);
    EXPECT_EQ(Sprite_Data(index)->frameCount, 0);  // empty until the pages are in
    std::vector<EventMap> events = Pump(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["filename"], "x/hero.json");
    EXPECT_EQ(events[0]["id"], std::to_string(index));
    EXPECT_EQ(events[0]["http_status"], "200");
    EXPECT_EQ(events[0]["status"], "0");
    const CSprite* s = Sprite_Data(index);
    EXPECT_EQ(s->kind, 2);
    // A skeleton has no list of frames, and its count is set to the largest int32. Code that loops
    // up to frameCount or allocates by it must test for a skeleton first.
    EXPECT_EQ(s->frameCount, INT32_MAX);
    EXPECT_EQ(s->collisionKind, 0);
    EXPECT_EQ(s->bboxMode, 1);
    // The setup pose's attachments span 55 x 90 (the hit box is no attachment drawn).
    EXPECT_EQ(s->width, 55);
    EXPECT_EQ(s->height, 90);
    ASSERT_NE(s->skeleton, nullptr);
    ASSERT_TRUE(s->skeleton->Usable());
    // The result is an index into the texture table. A page without a texture gives -1, so this
    // has to be checked before Texture_Entry is used.
    const int32_t page = s->skeleton->GetAtlasPageTexture(0);
    ASSERT_GE(page, 0);
    // Prefetch fills the page's device texture from the pixels decoded on the worker.
    ASSERT_NE(Texture_Entry(page)->device, nullptr);
    // Without prefetch the device object exists but its resources are still null. The width below
    // is known in both cases.
    EXPECT_EQ(Texture_Entry(page)->device->resources != nullptr, prefetch);
    EXPECT_EQ(Texture_Entry(page)->width, 128);
  }
  EXPECT_EQ(TextureLoader_ImageRequestCount(), 0);
}

// Several loads run side by side here, some failing and some deleted at different stages. Each
// must end with exactly one event that carries its own status.
TEST_F(SpriteAsyncTest, AddExtSkeletonFailures) {
  Skeleton_Install();
  Put(program_ + "hero.json", skeleton_test::Hero38());
  Put(program_ + "hero.atlas", skeleton_test::AtlasNew("hero.png"));
  Put(program_ + "hero.png", PngBytes(test_support::SolidImage(128, 128, 0xFF3366CCu)));
  Put(program_ + "lone.json", skeleton_test::Hero38());  // no atlas beside it
  Put(program_ + "old.json", "{\"skeleton\":{\"spine\":\"3.7.1\"}}");
  Put(program_ + "old.atlas", skeleton_test::AtlasNew("hero.png"));
  // A page no decoder reads: the skeleton loads, that page has no texture (as a missing one).
  Put(program_ + "junk.json", skeleton_test::Hero38());
  Put(program_ + "junk.atlas", skeleton_test::AtlasNew("junk.png"));
  Put(program_ + "junk.png", "not an image");

  const struct {
    const char* file;
    const char* status;
  } cases[] = {{"lone.json", "-3"}, {"old.json", "-6"}, {"junk.json", "0"}};
  // Maps sprite id to expected status, since the order in which the loads finish is not fixed.
  std::map<std::string, std::string> want;
  std::vector<int32_t> indices;
  for (const auto& c : cases) {
    // The indices keep the order of the table above: lone, old, junk. The checks at the end rely
    // on those positions.
    indices.push_back(Sprite_AddExt(c.file, 1, 0, 0, true));
    want[std::to_string(indices.back())] = c.status;
  }
  // Deleted at once, while the texts are read, and after the pages were read: -2 each time.
  const int32_t early = Sprite_AddExt("hero.json", 1, 0, 0, true);
  Sprite_Delete(early);
  want[std::to_string(early)] = "-2";
  // The slot of the deleted sprite is not handed out again, so early and late have different ids
  // and need separate entries in the expected map.
  const int32_t late = Sprite_AddExt("hero.json", 1, 0, 0, true);
  want[std::to_string(late)] = "-2";
  int32_t lateId = -1;
  {
    // The lock has a block of its own so that it is released before the loop below calls
    // TextureLoader_Update. Requests are looked up by request id and not by sprite, hence the scan
    // until one names this sprite.
    TextureLoaderLock hold;  // request ids count up over the whole program
    for (int32_t id = 0; id < 1000000 && lateId < 0; ++id)
      if (TextureLoadRequest* r = TextureLoader_FindImageRequest(id); r && r->spriteIndex == late) lateId = id;
  }
  ASSERT_GE(lateId, 0);
  // Drives the loader alone until the request has reached its pages. The event queue is left
  // alone, so events of loads that finish meanwhile are kept for the Pump below.
  for (int i = 0; i < 5000; ++i) {
    int32_t state = -1;
    {
      // The request pointer is looked up anew in each round and used only under the lock, because
      // the request may be gone by the next round. In that case state stays -1 and the loop goes
      // on to its limit.
      TextureLoaderLock hold;
      if (TextureLoadRequest* r = TextureLoader_FindImageRequest(lateId)) state = r->state.load();
    }
    // Compares with >= because the worker may move past this state between two looks.
    if (state >= kImagePagesReading) break;
    TextureLoader_Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Sprite_Delete(late);

  // Five in all: the three cases plus the two deleted sprites.
  std::vector<EventMap> events = Pump(want.size());
  ASSERT_EQ(events.size(), want.size());
  // An id that nobody expected would add an empty string to the map, which matches no status, so a
  // stray event fails here too.
  for (const EventMap& e : events) EXPECT_EQ(e.at("status"), want[e.at("id")]) << e.at("filename");
  // Failures leave the sprite empty.
  EXPECT_EQ(Sprite_Data(indices[0])->frameCount, 0);
  EXPECT_EQ(Sprite_Data(indices[1])->skeleton, nullptr);
  const CSprite* junk = Sprite_Data(indices[2]);
  ASSERT_NE(junk->skeleton, nullptr);
  EXPECT_EQ(junk->kind, 2);
  // An unreadable page does not fail the load: the status is "0" and the skeleton is there, but
  // the page has no texture.
  EXPECT_EQ(junk->skeleton->GetAtlasPageTexture(0), -1);
  EXPECT_EQ(Sprite_Data(early), nullptr);
  EXPECT_EQ(Sprite_Data(late), nullptr);
  EXPECT_EQ(TextureLoader_ImageRequestCount(), 0);
}

// One success, one address the server does not know and one sprite deleted during its download,
// all in flight together and told apart by id.
TEST_F(SpriteAsyncTest, AddExtDownloads) {
  testsupport::HttpTestServer server;
  Image image = Strip(6, 3);
  Rect(&image, 0, 0, 6, 3, 0xFF112233);
  server.SetFile("a.png", PngBytes(image));
  const int32_t ok = Sprite_AddExt(server.Url("/file/a.png").c_str(), 2, 0, 0, true);
  const int32_t missing = Sprite_AddExt(server.Url("/file/b.png").c_str(), 1, 0, 0, true);
  const int32_t deleted = Sprite_AddExt(server.Url("/file/a.png").c_str(), 1, 0, 0, true);
  Sprite_Delete(deleted);
  std::vector<EventMap> events = Pump(3);
  ASSERT_EQ(events.size(), 3u);
  std::map<std::string, EventMap> byId;
  for (const EventMap& e : events) byId[e.at("id")] = e;
  EXPECT_EQ(byId[std::to_string(ok)]["status"], "0");
  // 6 columns over 2 frames give a width of 3.
  EXPECT_EQ(Sprite_Data(ok)->width, 3);
  // A 404 ends with -4 here, while Sprite_Add above reports "0" for a 404 that came with a body.
  EXPECT_EQ(byId[std::to_string(missing)]["status"], "-4");
  EXPECT_EQ(byId[std::to_string(missing)]["http_status"], "404");
  EXPECT_EQ(byId[std::to_string(deleted)]["status"], "-2");
}

// --- copies ------------------------------------------------------------------------------------

class SpriteCopyTest : public SpriteAsyncTest {
 protected:
  // A sprite that reads its frames from a shared page, as data-file sprites do.
  int32_t PageSprite(int frames, int w, int h, uint32_t rgba) {
    // Builds the record by hand: one texture holds all frames side by side, and entry i covers the
    // columns from i * w. With w = 8, frame 1 begins at column 8.
    const int32_t index = Sprite_AddNew();
    CSprite* s = Sprite_Data(index);
    Image page = test_support::SolidImage(w * frames, h, rgba);
    CBitmap32* b = CBitmap32::CreateFilled(w * frames, h, 0);
    // Copies the whole page at once, which is right only because both sides hold w * frames * h
    // pixels of 4 bytes.
    std::memcpy(b->pixels, page.pixels.data(), page.pixels.size());
    pageTextures_.push_back(Texture_CreateFromPixels(b));
    // Only the texture index is kept; the bitmap it was made from is not needed afterwards.
    delete b;
    for (int i = 0; i < frames; ++i) {
      auto e = std::make_unique<TexturePageEntry>();
      e->sourceX = int16_t(i * w);
      e->sourceWidth = e->cropWidth = e->frameWidth = int16_t(w);
      e->sourceHeight = e->cropHeight = e->frameHeight = int16_t(h);
      e->texture = int16_t(pageTextures_.back());
      // The sprite gets the raw pointer and entries_ the ownership. The pointer has to be taken
      // before the move on the next line, which leaves e null.
      s->pageEntries.push_back(e.get());
      entries_.push_back(std::move(e));
    }
    s->hasPageEntries = true;
    // Tells the sprite that the entries belong to someone else. If this were true, they would be
    // freed by the sprite and again by entries_.
    s->ownsEntries = false;
    s->fromDataFile = true;
    s->frameCount = frames;
    s->width = w;
    s->height = h;
    return index;
  }
  // The counterpart to PageSprite: a sprite made from pixels, with frame bitmaps of its own. On a
  // little-endian machine the image bytes read as uint32_t in the same channel order as the rgba
  // constants.
  int32_t StripSprite(int frames, int w, int h, uint32_t rgba) {
    Image image = test_support::SolidImage(w * frames, h, rgba);
    return Sprite_AddFromPixels(reinterpret_cast<const uint32_t*>(image.pixels.data()), w * frames, h, frames, 1,
                                false, 0, 0);
  }
  void TearDown() override {
    // The sprites go first, while the entries they point to are still held by this fixture.
    Sprite_FreeAll();
    SpriteAsyncTest::TearDown();
  }
  // One texture for each PageSprite call, in call order, so index 0 belongs to the first page
  // sprite of a test.
  std::vector<int32_t> pageTextures_;
  // Held through unique_ptr so that the addresses stored in the sprites stay the same when this
  // vector grows.
  std::vector<std::unique_ptr<TexturePageEntry>> entries_;
};

TEST_F(SpriteCopyTest, DuplicateOwnsItsFramesAndOutlivesTheSource) {
  const int32_t source = PageSprite(2, 8, 4, 0xFF3366CC);
  const int32_t copy = Sprite_Duplicate(source);
  ASSERT_GT(copy, source);
  const CSprite* c = Sprite_Data(copy);
  EXPECT_TRUE(c->ownsEntries);
  ASSERT_EQ(c->frameCount, 2);
  ASSERT_EQ(c->textureIds.size(), 2u);
  for (const TexturePageEntry* e : c->pageEntries) {
    // The copy must not draw from the source's page; each of its frames has a texture of its own.
    EXPECT_NE(e->texture, pageTextures_[0]);
    EXPECT_EQ(e->cropWidth, 8);
  }
  EXPECT_EQ(Sprite_Find(c->name), copy);
  // Frees both the source and the page it drew from before reading the copy, so pixels still
  // shared between them would show up here.
  Sprite_Delete(source);
  Texture_Free(pageTextures_[0]);
  EXPECT_EQ(ReadBack(c, 1, 7, 3), 0xFF3366CCu);
  EXPECT_EQ(Sprite_Duplicate(source), -1);

  // Assigning copies the record; a slot out of range or a missing source answers 0.
  const int32_t target = StripSprite(1, 2, 2, 0xFF000000);
  EXPECT_EQ(Sprite_Assign(target, copy), 1);
  EXPECT_EQ(Sprite_Data(target)->frameCount, 2);
  // The record is copied, but the index is not: it has to go on naming the target's own slot.
  EXPECT_EQ(Sprite_Data(target)->index, target);
  EXPECT_EQ(Sprite_Assign(target, source), 0);
  // Sprite_Count() is the first index past the end of the table.
  EXPECT_EQ(Sprite_Assign(Sprite_Count(), copy), 0);
}

// A merge takes one of two paths. Sprites made of entries have the new entries scaled to their
// size; sprites with frame bitmaps get resized pictures.
TEST_F(SpriteCopyTest, MergeScalesEntriesOrFrames) {
  Image big = Strip(64, 64);
  Rect(&big, 0, 0, 64, 64, 0xFF0000FF);
  Put(program_ + "big.png", PngBytes(big));
  Image small = Strip(96, 32);
  for (int f = 0; f < 3; ++f) Rect(&small, f * 32 + 4, 2, 8, 8, 0xFF00FF00);
  Put(program_ + "small.png", PngBytes(small));
  const int32_t dst = Sprite_AddExt("big.png", 1, 0, 0, true);
  const int32_t src = Sprite_AddExt("small.png", 3, 0, 0, true);
  ASSERT_EQ(Pump(2).size(), 2u);

  CSprite* d = Sprite_Data(dst);
  // Makes sure that the destination has no bitmaps, so that the merge below really takes the path
  // through entries.
  ASSERT_TRUE(d->frameBitmaps.empty());
  ASSERT_TRUE(d->AddFromSprite(Sprite_Data(src)));
  ASSERT_EQ(d->frameCount, 4);
  ASSERT_EQ(d->pageEntries.size(), 4u);
  for (int i = 1; i < 4; ++i) {
    const TexturePageEntry& e = *d->pageEntries[size_t(i)];
    // The source frames are 32 wide and the destination is 64, a factor of 2: the 8 x 8 box at (4,
    // 2) becomes 16 x 16 at (8, 4).
    EXPECT_EQ(e.cropWidth, 16) << i;
    EXPECT_EQ(e.cropHeight, 16) << i;
    EXPECT_EQ(e.offsetX, 8) << i;
    EXPECT_EQ(e.offsetY, 4) << i;
    EXPECT_GE(e.texture, 0) << i;
  }
  // A source whose frames sit on a shared page still gives every frame an entry of its own.
  const int32_t page = PageSprite(2, 32, 32, 0xFFFFFFFF);
  ASSERT_TRUE(d->AddFromSprite(Sprite_Data(page)));
  ASSERT_EQ(d->frameCount, 6);
  ASSERT_EQ(d->pageEntries.size(), 6u);
  // This source frame is opaque all over, so its crop grows from the full 32 to the full 64.
  EXPECT_EQ(d->pageEntries[5]->cropWidth, 64);
  EXPECT_EQ(ReadBack(d, 5, 0, 0), 0xFFFFFFFFu);

  // With frame bitmaps the frames are resized to the destination's size.
  const int32_t framed = StripSprite(2, 16, 16, 0xFF0000FF);
  ASSERT_TRUE(Sprite_Data(framed)->AddFromSprite(Sprite_Data(src)));
  // Two frames of its own plus three from the source.
  EXPECT_EQ(Sprite_Data(framed)->frameCount, 5);
  EXPECT_EQ(Sprite_Data(framed)->frameBitmaps[4]->width, 16);
  ASSERT_TRUE(Sprite_Data(framed)->AddFromSprite(Sprite_Data(framed)));  // with itself: doubled
  EXPECT_EQ(Sprite_Data(framed)->frameCount, 10);
  // Merging a sprite with itself must read the frame count before it grows, or the loop would
  // chase its own end. This repeats the check on the path through entries: 6 becomes 12.
  ASSERT_TRUE(d->AddFromSprite(d));
  EXPECT_EQ(d->frameCount, 12);
  EXPECT_EQ(d->pageEntries.size(), 12u);

  // Destinations whose entries are not their own are refused.
  const int32_t assigned = Sprite_AddNew();
  // Assigning copies the mark that the entries are not its own along with the record, so this
  // sprite is refused just like the page sprite it came from.
  Sprite_Assign(assigned, page);
  EXPECT_FALSE(Sprite_Data(assigned)->AddFromSprite(Sprite_Data(src)));
  EXPECT_EQ(LastError(), "sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
  EXPECT_EQ(Sprite_Data(assigned)->frameCount, 2);
}

// The new alpha is the smaller of the old alpha and the source's brightness. With an old alpha of
// 0xC0, white (255) leaves 0xC0, grey 0x80 gives 0x80 and black gives 0.
TEST_F(SpriteCopyTest, AlphaFromBrightness) {
  const int32_t dst = StripSprite(5, 4, 4, 0xC0102030);
  Image two = Strip(8, 4);
  Rect(&two, 0, 0, 4, 4, 0xFFFFFFFF);  // white: alpha kept
  Rect(&two, 4, 0, 4, 4, 0xFF000000);  // black: alpha cleared
  Rect(&two, 0, 0, 1, 1, 0xFF808080);  // grey caps at 128
  const int32_t src = Sprite_AddFromPixels(reinterpret_cast<const uint32_t*>(two.pixels.data()), 8, 4, 2, 1, false, 0, 0);
  ASSERT_TRUE(Sprite_Data(dst)->SetAlphaFromSprite(Sprite_Data(src)));
  const CSprite* d = Sprite_Data(dst);
  for (int i = 0; i < 5; ++i) {
    // The source has two frames for five, so they are used in turn: frames 0, 2 and 4 take the
    // white one and 1 and 3 the black one. The colour below the alpha is left alone.
    EXPECT_EQ(Pixel(d, i, 2, 2) >> 24, i % 2 == 0 ? 0xC0u : 0u) << i;
    EXPECT_EQ(Pixel(d, i, 2, 2) & 0xFFFFFF, 0x102030u) << i;
  }
  EXPECT_EQ(Pixel(d, 0, 0, 0) >> 24, 0x80u);
  EXPECT_EQ(ReadBack(d, 1, 2, 2) >> 24, 0u);

  const int32_t page = PageSprite(1, 4, 4, 0xFFFFFFFF);
  // Neither side may be a sprite on a shared page, and each side has its own message.
  EXPECT_FALSE(Sprite_Data(page)->SetAlphaFromSprite(Sprite_Data(src)));
  EXPECT_EQ(LastError(), "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
  EXPECT_FALSE(Sprite_Data(dst)->SetAlphaFromSprite(Sprite_Data(page)));
  EXPECT_EQ(LastError(), "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
}

TEST_F(SpriteCopyTest, FramesFromImagesAndThePlaceholder) {
  CBitmap32* capture = CBitmap32::CreateFilled(64, 64, 0xFF00FF00);
  TBitmap* image = capture->ToImage();
  // The image has its own pixels and outlives the capture. The test keeps it for several calls and
  // deletes it at the end, as none of them takes it over.
  delete capture;
  ASSERT_NE(image, nullptr);
  const int32_t index = StripSprite(1, 32, 32, 0xFF0000FF);
  CSprite* s = Sprite_Data(index);
  s->AddFrameFromImage(image, false, false, true);
  ASSERT_EQ(s->frameCount, 2);
  // The 64 x 64 image is shrunk to the size the sprite already has.
  EXPECT_EQ(s->frameBitmaps[1]->width, 32);
  EXPECT_EQ(ReadBack(s, 1, 31, 31), 0xFF00FF00u);

  const int32_t empty = Sprite_AddNew();
  Sprite_Data(empty)->AddFrameFromImage(image, false, false, true);
  // A sprite without frames has no size to keep, so it takes the image's.
  EXPECT_EQ(Sprite_Data(empty)->width, 64);
  Sprite_Data(empty)->CreateFromImage(image, false, false, 3, 4, true);
  // CreateFromImage starts over: the frame added just before is gone, so the count is 1 and not 2.
  EXPECT_EQ(Sprite_Data(empty)->frameCount, 1);
  EXPECT_EQ(Sprite_Data(empty)->xorigin, 3);
  EXPECT_EQ(Sprite_Data(empty)->collisionKind, 1);
  delete image;

  // Draw colours hold red in the low byte and no alpha. The placeholder adds full alpha, so the
  // pixel reads 0xFF0000FF.
  Draw_SetColour(0x0000FF);
  const int32_t disc = Sprite_AddNew();
  EXPECT_EQ(Sprite_MakePlaceholder(disc), disc);
  const CSprite* p = Sprite_Data(disc);
  ASSERT_EQ(p->frameCount, 1);
  EXPECT_EQ(p->width, 64);
  EXPECT_EQ(p->height, 64);
  // The middle is filled and the corners are clear, which tells a disc from a filled square.
  EXPECT_EQ(Pixel(p, 0, 33, 33), 0xFF0000FFu);
  EXPECT_EQ(Pixel(p, 0, 1, 1) >> 24, 0u);
  EXPECT_EQ(Pixel(p, 0, 63, 0) >> 24, 0u);
}

TEST_F(SpriteLoadTest, StripIsCutLeftToRight) {
  Image strip = test_support::SolidImage(256, 64, 0xFF000000);
  const uint32_t colours[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF808080};
  for (int k = 0; k < 4; ++k) Fill(&strip, k * 64, 64, colours[k]);
  Put(program_ + "strip.png", PngBytes(strip));

  const int32_t four = Sprite_Add("strip.png", 4, false, false, 3, 5);
  ASSERT_GE(four, 0);
  const CSprite* s = Sprite_Data(four);
  ASSERT_EQ(s->frameCount, 4);
  EXPECT_EQ(s->width, 64);
  EXPECT_EQ(s->height, 64);
  EXPECT_EQ(s->xorigin, 3);
  EXPECT_EQ(s->yorigin, 5);
  // A different colour for each frame shows both where the cuts fall and that the frames run from
  // left to right.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(s->frameBitmaps[size_t(k)]->width, 64);
    EXPECT_EQ(Pixel(s, k, 10, 10), colours[k]) << k;
  }
  EXPECT_GE(s->GetFrameTexture(0), 0);
  EXPECT_EQ(Sprite_Find(("__newsprite" + std::to_string(four)).c_str()), four);

  const int32_t one = Sprite_Add("strip.png", 0, false, false, 0, 0);
  ASSERT_GE(one, 0);
  // A count of 0 means one frame, so the sprite keeps the full 256 columns.
  EXPECT_EQ(Sprite_Data(one)->frameCount, 1);
  EXPECT_EQ(Sprite_Data(one)->width, 256);

  // More frames than columns would be millions of empty frames: refused.
  const int32_t before = Sprite_Count();
  EXPECT_EQ(Sprite_Add("strip.png", 257, false, false, 0, 0), -1);
  EXPECT_EQ(Sprite_Count(), before);
}

TEST_F(SpriteLoadTest, RemoveBackVersusKeepAlpha) {
  Image image = test_support::SolidImage(4, 4, 0xFF102030);
  Fill(&image, 1, 1, 0x80FFFFFF);  // a half-transparent column
  Put(program_ + "a.png", PngBytes(image));

  // The first flag removes the background, the second load below leaves it off. Both read the same
  // file, so any difference comes from the flag.
  const CSprite* removed = Sprite_Data(Sprite_Add("a.png", 1, true, false, 0, 0));
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(Pixel(removed, 0, 0, 0) >> 24, 0u);  // the corner colour is transparent
  EXPECT_TRUE(removed->transparent);

  const CSprite* kept = Sprite_Data(Sprite_Add("a.png", 1, false, false, 0, 0));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Pixel(kept, 0, 0, 0), 0xFF102030u);
  // The half-transparent column must come through with its alpha as stored, neither dropped nor
  // made opaque.
  EXPECT_EQ(Pixel(kept, 0, 1, 0) >> 24, 0x80u);
}

TEST_F(SpriteLoadTest, FailuresTakeTheSlotBack) {
  Put(program_ + "junk.png", "not an image at all");
  // The length is given because the bytes contain zeros; a plain C string would stop at the first
  // one. The file is a header with nothing after it.
  Put(program_ + "short.blob", std::string("\x13\xAB\xA1\x5C\0\0\0\x02\0\0\x02\0\0", 13));
  const int32_t before = Sprite_Count();
  for (const char* name : {"missing.png", "junk.png", "short.blob", "data:abc", "data:image/png;base64,AAAA"}) {
    EXPECT_EQ(Sprite_Add(name, 1, false, false, 0, 0), -1) << name;
    EXPECT_EQ(Sprite_Count(), before) << name;
    // A failed load would have used the slot at the old count, so its generated name must not be
    // found either.
    EXPECT_EQ(Sprite_Find(("__newsprite" + std::to_string(before)).c_str()), -1) << name;
  }
  EXPECT_EQ(Sprite_Add(nullptr, 1, false, false, 0, 0), -1);
  EXPECT_EQ(Sprite_AddFromFile("missing.png", 1, 0, 0, 0), -1);

  Put(program_ + "ok.png", PngBytes(test_support::SolidImage(2, 2, 0xFF0000FF)));
  const int32_t index = Sprite_Add("ok.png", 1, false, false, 0, 0);
  ASSERT_GE(index, 0);
  // A replace that fails answers 0, as does one on an index outside the table.
  EXPECT_EQ(Sprite_Replace(index, "junk.png", 1, false, false, 0, 0), 0);
  EXPECT_EQ(Sprite_Replace(index + 100, "ok.png", 1, false, false, 0, 0), 0);
  // A deleted slot stays empty.
  Sprite_Delete(index);
  EXPECT_EQ(Sprite_Replace(index, "ok.png", 1, false, false, 0, 0), 0);
  EXPECT_EQ(Sprite_Data(index), nullptr);
}

TEST_F(SpriteLoadTest, DataAddressesAndBlobs) {
  const std::string png = PngBytes(test_support::SolidImage(3, 2, 0xFF00FF00));
  // One byte more than the encoded size, for the terminator; the resize below then cuts the string
  // at it.
  std::string text(base64_encoded_size(png.size()) + 1, '\0');
  ASSERT_TRUE(base64_encode(png.data(), png.size(), text.data(), text.size()));
  text.resize(std::strlen(text.c_str()));
  const int32_t index = Sprite_Add(("data:image/png;base64," + text).c_str(), 1, false, false, 0, 0);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Sprite_Data(index)->width, 3);
  EXPECT_EQ(Pixel(Sprite_Data(index), 0, 2, 1), 0xFF00FF00u);

  // A 2x2 engine blob: the pixels start at the buffer's first byte.
  std::string blob("\x13\xAB\xA1\x5C\0\0\0\x02\0\0\x02\0\0", 13);
  // 2 x 2 pixels of 4 bytes need 16 bytes in all. As the pixels count from the buffer's start, the
  // 13 header bytes are part of them and only 3 more are needed.
  blob.resize(16, '\x7F');
  Put(program_ + "b.bin", blob);
  const int32_t b = Sprite_Add("b.bin", 1, false, false, 0, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(Sprite_Data(b)->frameCount, 1);
  EXPECT_EQ(Sprite_Data(b)->width, 2);
  EXPECT_EQ(Sprite_Data(b)->height, 2);

  int32_t w = 0, h = 0;
  std::string huge("\x13\xAB\xA1\x5C\0\0\0\xFF\xFF\x00\x01\0\0", 13);
  huge.resize(1 << 20);
  // Asks the size check directly: it must answer false for this header even though a full 1 MiB of
  // data follows.
  EXPECT_FALSE(SpriteImage_BlobSize(reinterpret_cast<const uint8_t*>(huge.data()), uint32_t(huge.size()), &w, &h));
}

TEST_F(SpriteLoadTest, SkeletonFilesLoadAtOnce) {
  Skeleton_Install();
  Put(program_ + "hero.json", skeleton_test::Hero38());
  Put(program_ + "hero.atlas", skeleton_test::AtlasNew("hero.png"));
  Put(program_ + "lone.json", skeleton_test::Hero38());  // no atlas: read as an image, which it is not
  // Unlike Sprite_AddExt, this loads the skeleton before it returns, so the checks below need no
  // Pump.
  const int32_t index = Sprite_Add("hero.json", 1, false, false, 0, 0);
  ASSERT_GE(index, 0);
  const CSprite* s = Sprite_Data(index);
  EXPECT_EQ(s->kind, 2);
  EXPECT_EQ(s->frameCount, INT32_MAX);
  EXPECT_EQ(s->collisionKind, 0);
  EXPECT_EQ(s->bboxMode, 1);
  EXPECT_EQ(s->width, 55);
  EXPECT_EQ(s->height, 90);
  ASSERT_NE(s->skeleton, nullptr);
  EXPECT_TRUE(s->skeleton->Usable());
  const int32_t count = Sprite_Count();
  EXPECT_EQ(Sprite_Add("lone.json", 1, false, false, 0, 0), -1);
  EXPECT_EQ(Sprite_Count(), count);
  // Replacing a skeleton sprite's skeleton frees the old one (ASan reports a leak otherwise).
  EXPECT_EQ(Sprite_Replace(index, "hero.json", 1, false, false, 0, 0), 1);
  EXPECT_EQ(Sprite_Data(index)->kind, 2);
}

TEST_F(SpriteLoadTest, SaveAreaBeatsTheBundle) {
  Put(program_ + "same.png", PngBytes(test_support::SolidImage(1, 1, 0xFF0000FF)));
  // The two files differ in width, so the width of the loaded sprite tells which one was read.
  Put(save_ + "same.png", PngBytes(test_support::SolidImage(2, 1, 0xFFFF0000)));
  const int32_t index = Sprite_Add("same.png", 1, false, false, 0, 0);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Sprite_Data(index)->width, 2);
  const int32_t file = Sprite_AddFromFile("same.png", 2, 1, 0, 0);
  ASSERT_GE(file, 0);
  // Two frames also need the 2-pixel-wide file from the save area; the bundle's has a single
  // column.
  EXPECT_EQ(Sprite_Data(file)->frameCount, 2);
  EXPECT_EQ(Sprite_Data(file)->collisionKind, 1);
}

}  // namespace

// --- the sprite_* built-ins --------------------------------------------------------------------

namespace builtins_side {

using btest::Call;
using btest::Num;
using btest::Str;
using btest::Undef;
using btest::Val;

// Runs the same sprite code through the script built-ins, called by name, to check argument
// handling, returned kinds and error texts on top of what the tests above cover.
class SpriteBuiltinTest : public SpriteCopyTest {
 protected:
  void SetUp() override {
    SpriteCopyTest::SetUp();
    // Replaces the handler set by SpriteAsyncTest, so errors land in btest::g_Errors and
    // LastError() stays empty in these tests. Engine and VM errors share that one list.
    Core_SetErrorHandler([](const char* text) { btest::CollectError(text); });
    oldVm_ = vm::RuntimeError_SetHandler(&btest::CollectError);
    btest::g_Errors.clear();
    vm::Variable_BuiltIn_Init();
    vm::VariableNames_Resize(0);
    // The tables are emptied before BuiltinGroupsInit registers the functions, so nothing is left
    // over from an earlier test.
    vm::Builtin_Reset();
    Builtins_Reset();
    BuiltinGroupsInit();
  }
  void TearDown() override {
    vm::Builtin_Reset();
    vm::RuntimeError_SetHandler(oldVm_);
    SpriteCopyTest::TearDown();
  }
  static std::string Error() { return btest::g_Errors.empty() ? "" : btest::g_Errors.back(); }
  // A reference holds its index in the low 32 bits. The cast through uint32_t and back to int32_t
  // brings 0xFFFFFFFF out as -1, which is how a failed load is recognised.
  static int32_t Index(const Val& v) { return v.kind() == VALUE_REF ? int32_t(uint32_t(v.v.v64)) : int32_t(v.v.val); }
  static Val SpriteRef(int32_t index) {
    Val v;
    // The upper half carries the type tag and the lower half the index. Without the cast to
    // uint32_t a negative index would be sign-extended and overwrite the tag.
    v.v.v64 = int64_t((uint64_t(0x1000001u) << 32) | uint32_t(index));
    v.v.kind = VALUE_REF;
    return v;
  }
  // A file that does not exist gives an empty vector, and the tests use that to show that nothing
  // was written.
  static std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  vm::RuntimeErrorHandler oldVm_ = nullptr;
};

TEST_F(SpriteBuiltinTest, QueriesAndCollisionShapes) {
  // The table is empty at the start, so these sprites get the indices 0 to 2.
  for (int i = 0; i < 3; ++i) StripSprite(1, 32, 16, 0xFF000000u | uint32_t(i));
  Sprite_Delete(2);
  btest::g_Errors.clear();
  // The width query answers -1 in silence, while the height query on the next lines gives the same
  // -1 and raises an error.
  EXPECT_EQ(Call("sprite_get_width", {Num(2)}).text(), "-1");
  EXPECT_TRUE(btest::g_Errors.empty());
  EXPECT_EQ(Call("sprite_get_height", {Num(2)}).text(), "-1");
  EXPECT_EQ(Error(), "sprite_get_height argument 1 invalid reference to (sprite) - requested 2 max is 3");
  btest::g_Errors.clear();
  Val instance;
  // Index 1 is a living sprite, but the tag is not a sprite's, so the reference must not count as
  // one.
  instance.v.v64 = int64_t((uint64_t(0x4000001u) << 32) | 1u);
  instance.v.kind = VALUE_REF;
  for (const Val& v : {Undef(), instance, Num(2)}) EXPECT_EQ(Call("sprite_exists", {v}).text(), "0");
  EXPECT_EQ(Call("sprite_exists", {SpriteRef(1)}).text(), "1");
  EXPECT_TRUE(btest::g_Errors.empty());
  EXPECT_EQ(Call("sprite_get_name", {Num(99)}).text(), "<undefined>");

  Call("sprite_set_offset", {Num(0), Num(0), Num(0)});
  // The radius reaches from the origin to the farthest corner: the square root of 32² + 16² is
  // about 35.8, which becomes 36.
  EXPECT_EQ(Sprite_Data(0)->boundingRadius, 36);

  // Box edges are put in order; the tolerance's low 8 bits count (256 is 0, -1 is 255).
  Image half = Strip(8, 8);
  // Covers columns 2-5 and rows 3-4 with an alpha of 128, the values that the automatic box below
  // is measured against.
  Rect(&half, 2, 3, 4, 2, 0x80FFFFFF);
  const int32_t s = Sprite_AddFromPixels(reinterpret_cast<const uint32_t*>(half.pixels.data()), 8, 8, 1, 1, false, 0, 0);
  // Left is passed as 7 and right as 1; they are stored the other way round.
  Call("sprite_collision_mask", {Num(s), Num(0), Num(2), Num(7), Num(0), Num(1), Num(7), Num(0), Num(0)});
  EXPECT_EQ(Sprite_Data(s)->bboxLeft, 1);
  EXPECT_EQ(Sprite_Data(s)->bboxRight, 7);
  Call("sprite_collision_mask", {Num(s), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(256)});
  EXPECT_EQ(Sprite_Data(s)->bboxLeft, 2);
  EXPECT_EQ(Sprite_Data(s)->bboxBottom, 4);
  // The kind argument and the stored field use different numbers: 0 is stored as 1 here, and 1 as
  // 0 for the page sprite below.
  EXPECT_EQ(Sprite_Data(s)->collisionKind, 1);
  Call("sprite_collision_mask", {Num(s), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(-1)});
  EXPECT_EQ(Sprite_Data(s)->bboxRight, 0);  // nothing above 255

  // A sprite on shared pages only takes the collision kind.
  const int32_t page = PageSprite(1, 8, 8, 0xFFFFFFFF);
  // Sets a recognisable edge first, so that any recalculation of the box would show.
  Sprite_Data(page)->bboxRight = 5;
  Call("sprite_collision_mask", {Num(page), Num(0), Num(1), Num(0), Num(0), Num(0), Num(0), Num(1), Num(0)});
  EXPECT_EQ(Sprite_Data(page)->collisionKind, 0);
  EXPECT_EQ(Sprite_Data(page)->bboxRight, 5);
}

TEST_F(SpriteBuiltinTest, RefreshMarksOnlyInstancesCollidingThroughTheSprite) {
  CRoom room;
  // The room lives on this function's stack, so the global pointer is cleared again before the
  // test ends.
  Room_Current() = &room;
  CInstance* bySprite = CInstance::Create(100001, -1, true, 0, 0);
  CInstance* byMask = CInstance::Create(100002, -1, true, 0, 0);
  CInstance* masked = CInstance::Create(100003, -1, true, 0, 0);
  bySprite->sprite_index = 4;
  // The mask decides when there is one, and the sprite only otherwise. This instance shows sprite
  // 1 but collides through 4; the next one is the reverse.
  byMask->sprite_index = 1, byMask->mask_index = 4;
  masked->sprite_index = 4, masked->mask_index = 1;  // collides through sprite 1
  room.active = {bySprite, byMask};
  room.deactivated = {masked};
  // Clears the flag on all three first, so that afterwards only the refresh can have set it.
  for (CInstance* i : {bySprite, byMask, masked}) i->iflags &= ~uint32_t(kInstBBoxDirty);
  Room_RefreshSpriteInstances(4);
  EXPECT_TRUE(bySprite->iflags & kInstBBoxDirty);
  EXPECT_TRUE(byMask->iflags & kInstBBoxDirty);
  EXPECT_FALSE(masked->iflags & kInstBBoxDirty);
  Room_Current() = nullptr;
  for (CInstance* i : {bySprite, byMask, masked}) i->Free(false);
}

TEST_F(SpriteBuiltinTest, AddAndReplaceFromFiles) {
  Image image = Strip(100, 10);
  Rect(&image, 0, 0, 100, 10, 0xFF336699);
  Put(program_ + "a.png", PngBytes(image));
  const int32_t next = Sprite_Count();
  Val missing = Call("sprite_add", {Str("missing.png"), Num(1), Num(0), Num(0), Num(0), Num(0)});
  // Even a failed load returns a reference; failure shows in the index -1 and not in the kind.
  EXPECT_EQ(missing.kind(), uint32_t(VALUE_REF));
  EXPECT_EQ(Index(missing), -1);
  const int32_t three = Index(Call("sprite_add", {Str("a.png"), Num(3), Num(0), Num(0), Num(0), Num(0)}));
  EXPECT_EQ(three, next);
  // 100 / 3 rounds down to 33, and the last column belongs to no frame.
  EXPECT_EQ(Sprite_Data(three)->width, 33);
  EXPECT_EQ(Sprite_Data(three)->collisionKind, 0);
  const int32_t one = Index(Call("sprite_add", {Str("a.png"), Num(0), Num(0), Num(0), Num(0), Num(0)}));
  EXPECT_EQ(Sprite_Data(one)->frameCount, 1);
  for (const char* name : {"HTTP://x.png", "data:no-comma"})
    EXPECT_EQ(Index(Call("sprite_add", {Str(name), Num(1), Num(0), Num(0), Num(0), Num(0)})), -1) << name;

  Val replaced = Call("sprite_replace", {Num(one), Str("a.png"), Num(2), Num(0), Num(0), Num(0), Num(0)});
  EXPECT_EQ(replaced.kind(), uint32_t(VALUE_REF));
  // The result 1 is a success flag, though it comes back as a reference too.
  EXPECT_EQ(Index(replaced), 1);
  EXPECT_EQ(Sprite_Data(one)->collisionKind, 1);
  EXPECT_EQ(Index(Call("sprite_replace", {Num(one), Str("missing.png"), Num(1), Num(0), Num(0), Num(0), Num(0)})), 0);
  // The failed replace just before left the two frames of the earlier one in place.
  EXPECT_EQ(Sprite_Data(one)->frameCount, 2);
  Sprite_Delete(three);
  btest::g_Errors.clear();
  // The built-in checks the sprite first, so a deleted one gives -1 and an error, where
  // Sprite_Replace itself answers 0.
  EXPECT_EQ(Index(Call("sprite_replace", {Num(three), Str("a.png"), Num(1), Num(0), Num(0), Num(0), Num(0)})), -1);
  EXPECT_NE(Error().find("invalid reference to (sprite)"), std::string::npos);
}

TEST_F(SpriteBuiltinTest, BackgroundLoadsThroughTheBuiltin) {
  Put(program_ + "a.png", PngBytes(test_support::SolidImage(12, 4, 0xFF0000FF)));
  const int32_t zero = Index(Call("sprite_add_ext", {Str("a.png"), Num(0), Num(0), Num(0), Num(1)}));
  // Frame counts of 0 and below are raised to 1.
  const int32_t negative = Index(Call("sprite_add_ext", {Str("a.png"), Num(-2), Num(0), Num(0), Num(0)}));
  const int32_t gone = Index(Call("sprite_add_ext", {Str("a.png"), Num(1), Num(0), Num(0), Num(0)}));
  // Deleted before any Pump, so its result has not been applied; the load must still report its
  // end.
  EXPECT_EQ(Call("sprite_delete", {Num(gone)}).text(), "1");
  std::vector<EventMap> events = Pump(3);
  ASSERT_EQ(events.size(), 3u);
  std::map<std::string, std::string> status;
  for (const EventMap& e : events) status[e.at("id")] = e.at("status");
  EXPECT_EQ(status[std::to_string(zero)], "0");
  EXPECT_EQ(status[std::to_string(negative)], "0");
  EXPECT_EQ(status[std::to_string(gone)], "-2");
  EXPECT_EQ(Sprite_Data(zero)->frameCount, 1);
  EXPECT_EQ(Sprite_Data(negative)->frameCount, 1);
  EXPECT_EQ(Sprite_Data(zero)->collisionKind, 0);
  EXPECT_EQ(Sprite_Data(zero)->bboxMode, 0);
}

TEST_F(SpriteBuiltinTest, SavingFramesAndStrips) {
  Image strip = Strip(48, 8);
  const uint32_t colours[3] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
  for (int f = 0; f < 3; ++f) Rect(&strip, f * 16, 0, 16, 8, colours[f]);
  const int32_t s = Sprite_AddFromPixels(reinterpret_cast<const uint32_t*>(strip.pixels.data()), 48, 8, 3, 1, false, 0, 0);
  // The folder out/ does not exist yet, so saving has to create it inside the save area.
  Call("sprite_save_strip", {Num(s), Str("out/strip.png")});
  const std::vector<uint8_t> bytes = ReadFile(save_ + "out/strip.png");
  ASSERT_FALSE(bytes.empty());
  int w = 0, h = 0;
  {
    // The scope is opened before the decode and stays open until the last pixel has been read.
    PNGScope scope;
    const uint8_t* px = ReadPNG(bytes.data(), bytes.size(), &w, &h, false);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 48);
    ASSERT_EQ(h, 8);
    for (int f = 0; f < 3; ++f) {
      uint32_t p;
      // Reads the last pixel of each frame in the bottom row: for frame 2 that is column 2 * 16 +
      // 15 = 47. memcpy avoids reading a uint32_t through a byte pointer.
      std::memcpy(&p, px + (size_t(7) * 48 + size_t(f * 16 + 15)) * 4, 4);
      EXPECT_EQ(p, colours[f]) << f;
    }
  }
  Call("sprite_save", {Num(s), Num(1), Str("one.png")});
  EXPECT_FALSE(ReadFile(save_ + "one.png").empty());

  console_.lines.clear();
  delete Sprite_Data(s)->frameBitmaps[1];
  // Nulled after the delete, or the sprite would free the same bitmap again.
  Sprite_Data(s)->frameBitmaps[1] = nullptr;
  Call("sprite_save_strip", {Num(s), Str("broken.png")});
  EXPECT_NE(console_.lines.find("sprite_save_strip() failed - Missing bitmap data\n"), std::string::npos);
  // The missing frame must stop the save before a file is created.
  EXPECT_TRUE(ReadFile(save_ + "broken.png").empty());

  const int32_t page = PageSprite(1, 4, 4, 0xFFFFFFFF);
  // Two ways to have no bitmap: frame 0 of a page sprite, which has none, and frame 3 of a sprite
  // whose frames are 0 to 2.
  for (const Val& frame : {Num(0), Num(3)}) {
    console_.lines.clear();
    Call("sprite_save", {Num(frame.v.val == 0 ? page : s), frame, Str("none.png")});
    EXPECT_NE(console_.lines.find("sprite_save() failed - no bitmap data available\n"), std::string::npos);
  }
  EXPECT_TRUE(ReadFile(save_ + "none.png").empty());
}

TEST_F(SpriteBuiltinTest, SurfacesCopiesMergesAndDeletion) {
  const int32_t surface = Surface_Create(8, 8, -1, 6);
  const int32_t count = Sprite_Count();
  // A width of 0, and in the next call a surface that does not exist, are both refused, and the
  // count below shows that no slot was used.
  EXPECT_EQ(Index(Call("sprite_create_from_surface", {Num(surface), Num(0), Num(0), Num(0), Num(8), Num(0), Num(0), Num(0), Num(0)})), -1);
  EXPECT_EQ(Index(Call("sprite_create_from_surface", {Num(surface + 50), Num(0), Num(0), Num(8), Num(8), Num(0), Num(0), Num(0), Num(0)})), -1);
  EXPECT_EQ(Sprite_Count(), count);
  const int32_t grabbed = Index(Call("sprite_create_from_surface", {Num(surface), Num(0), Num(0), Num(8), Num(8), Num(0), Num(0), Num(2), Num(3)}));
  ASSERT_GE(grabbed, 0);
  EXPECT_EQ(Sprite_Data(grabbed)->width, 8);
  EXPECT_EQ(Sprite_Data(grabbed)->xorigin, 2);

  const int32_t page = PageSprite(2, 4, 4, 0xFFFFFFFF);
  Call("sprite_add_from_surface", {Num(page), Num(surface), Num(0), Num(0), Num(8), Num(8), Num(0), Num(0)});
  EXPECT_EQ(Error(), "sprite_add_from_surface() requires the destination sprite to have been duplicated");
  // Duplicating gives the frames bitmaps of their own, which lifts the refusal met just above.
  const int32_t copy = Index(Call("sprite_duplicate", {Num(page)}));
  Call("sprite_add_from_surface", {Num(copy), Num(surface), Num(0), Num(0), Num(8), Num(8), Num(0), Num(0)});
  ASSERT_EQ(Sprite_Data(copy)->frameCount, 3);
  // The 8 x 8 grab is resized to the sprite's 4 x 4, as are the 6 x 6 frames merged below.
  EXPECT_EQ(Sprite_Data(copy)->frameBitmaps[2]->width, 4);

  const int32_t four = StripSprite(4, 6, 6, 0xFF00FF00);
  Call("sprite_merge", {Num(copy), Num(four)});
  ASSERT_EQ(Sprite_Data(copy)->frameCount, 7);
  EXPECT_EQ(Sprite_Data(copy)->frameBitmaps[6]->width, 4);
  btest::g_Errors.clear();
  Call("sprite_merge", {Num(page), Num(four)});
  EXPECT_EQ(Error(), "sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
  EXPECT_EQ(Sprite_Data(page)->frameCount, 2);
  Call("sprite_assign", {Num(copy), Num(9999)});
  EXPECT_EQ(Error(), "Cannot assign to or from non-existing sprite");
  // The failed assign leaves the target with its seven frames.
  EXPECT_EQ(Sprite_Data(copy)->frameCount, 7);

  EXPECT_EQ(Call("sprite_delete", {Num(four)}).text(), "1");
  EXPECT_EQ(Call("sprite_exists", {Num(four)}).text(), "0");
  btest::g_Errors.clear();
  // Deleting twice is an error, not a silent success.
  EXPECT_EQ(Call("sprite_delete", {Num(four)}).text(), "-1");
  EXPECT_FALSE(btest::g_Errors.empty());
  // A new sprite gets an index above the deleted one, so an old index kept by a script does not
  // come to mean another sprite.
  EXPECT_GT(StripSprite(1, 2, 2, 0), four);
  Surface_Delete(surface, true);
}

}  // namespace builtins_side
