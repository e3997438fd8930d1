// Window-to-room mapping on hand-built snapshots: letterbox, views with 2-D cameras, the bars.
#include "input/view_mapping.h"

#include <gtest/gtest.h>

#include <cmath>

#include "input/input_state.h"

namespace {

// A 2-D camera over a view area: room to clip space with y down, and back.
struct Camera2D {
  float vp[16] = {}, ivp[16] = {};
  Camera2D(float x, float y, float w, float h) {
    const float cx = x + w / 2, cy = y + h / 2;
    vp[0] = 2 / w, vp[5] = 2 / h, vp[10] = 1, vp[15] = 1;
    vp[12] = -cx * 2 / w, vp[13] = -cy * 2 / h;
    ivp[0] = w / 2, ivp[5] = h / 2, ivp[10] = 1, ivp[15] = 1;
    ivp[12] = cx, ivp[13] = cy;
  }
};

void SetView(ViewMappingState& s, int v, float px, float py, float pw, float ph, const Camera2D* cam) {
  ViewMappingSlot& slot = s.slots[v];
  slot.active = slot.qualifies = 1;
  slot.portX = px, slot.portY = py, slot.portWidth = pw, slot.portHeight = ph;
  slot.viewWidth = pw, slot.viewHeight = ph;
  slot.vp = cam ? cam->vp : nullptr;
  slot.ivp = cam ? cam->ivp : nullptr;
}

ViewMappingState Letterboxed(int32_t w, int32_t h) {
  ViewMappingState s;
  s.clientWidth = w, s.clientHeight = h;
  s.appWidth = 320, s.appHeight = 240;
  s.appSurfaceInUse = s.keepAspect = true;
  s.portWidth = 320, s.portHeight = 240;
  s.hasRoom = true;
  s.roomWidth = 2000, s.roomHeight = 2000;
  return s;
}

TEST(ViewMapping, LetterboxKeepsTheGameAspect) {
  struct Case {
    int32_t w, h;
    bool keep, surface;
    int32_t l, t, r, b;
  } cases[] = {
      {800, 800, true, true, 0, 100, 800, 700},  {1000, 600, true, true, 100, 0, 900, 600},
      {640, 480, true, true, 0, 0, 640, 480},    {800, 800, false, true, 0, 0, 800, 800},
      {1000, 600, true, false, 0, 0, 1000, 600}, {0, 0, true, true, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ViewMappingState s = Letterboxed(c.w, c.h);
    s.keepAspect = c.keep, s.appSurfaceInUse = c.surface;
    int32_t l, t, r, b;
    Window_GetLetterboxRect(s, &l, &t, &r, &b);
    EXPECT_EQ(l, c.l) << c.w << "x" << c.h;
    EXPECT_EQ(t, c.t) << c.w << "x" << c.h;
    EXPECT_EQ(r, c.r) << c.w << "x" << c.h;
    EXPECT_EQ(b, c.b) << c.w << "x" << c.h;
  }
}

TEST(ViewMapping, WindowToRoomThroughViewsAndBars) {
  const Camera2D cam0(1000, 2000, 320, 240), cam1(5000, 6000, 160, 120);
  ViewMappingState s = Letterboxed(800, 800);
  SetView(s, 0, 0, 0, 320, 240, &cam0);
  int32_t rx = -7, ry = -7;
  View_WindowToRoom(s, 400, 400, &rx, &ry);
  EXPECT_EQ(rx, 1160);
  EXPECT_EQ(ry, 2120);
  View_WindowToRoom(s, 0, 100, &rx, &ry);
  EXPECT_EQ(rx, 1000);
  EXPECT_EQ(ry, 2000);
  // A point in the bar is outside every port but still maps through the lowest view.
  EXPECT_EQ(View_FindViewAt(s, 10, 50), -1);
  View_WindowToRoom(s, 10, 50, &rx, &ry);
  EXPECT_EQ(rx, 1004);
  EXPECT_EQ(ry, 1980);

  // The higher view wins where the ports overlap.
  SetView(s, 1, 160, 120, 160, 120, &cam1);
  EXPECT_EQ(View_FindViewAt(s, 500, 475), 1);
  View_WindowToRoom(s, 500, 475, &rx, &ry);
  EXPECT_EQ(rx, 5040);
  EXPECT_EQ(ry, 6030);
  // A view drawing to a surface takes no part.
  s.slots[1].qualifies = 0;
  View_WindowToRoom(s, 500, 475, &rx, &ry);
  EXPECT_EQ(rx, 1200);
  EXPECT_EQ(ry, 2150);
  // Through one view regardless of where the point is; unusable views leave the outputs.
  ASSERT_TRUE(View_WindowToRoomInView(s, 1, 500, 475, &rx, &ry));
  EXPECT_EQ(rx, 5040);
  for (int32_t v : {-1, 2, 8, 32, INT32_MAX, INT32_MIN}) {
    rx = ry = 77;
    EXPECT_FALSE(View_WindowToRoomInView(s, v, 500, 475, &rx, &ry)) << v;
    EXPECT_EQ(rx, 77);
  }
  s.slots[1].portWidth = 0;
  EXPECT_FALSE(View_WindowToRoomInView(s, 1, 500, 475, &rx, &ry));
}

TEST(ViewMapping, WithoutViewsTheRoomSizeScales) {
  ViewMappingState s;
  s.clientWidth = 640, s.clientHeight = 480;
  s.hasRoom = true;
  s.roomWidth = 1280, s.roomHeight = 960;
  int32_t rx, ry;
  View_WindowToRoom(s, 100, 100, &rx, &ry);
  EXPECT_EQ(rx, 200);
  EXPECT_EQ(ry, 200);
  s.hasRoom = false;
  View_WindowToRoom(s, 100, 100, &rx, &ry);
  EXPECT_EQ(rx, 100);
  EXPECT_EQ(View_FindViewAt(s, 100, 100), -1);
  // A minimised window divides by zero: a finite answer, no undefined conversion.
  s.hasRoom = true;
  s.clientWidth = s.clientHeight = 0;
  View_WindowToRoom(s, 100, 100, &rx, &ry);
  EXPECT_EQ(rx, 0);
  EXPECT_EQ(ry, 0);
}

TEST(ViewMapping, RoomToWindow) {
  const Camera2D cam0(1000, 2000, 320, 240);
  ViewMappingState s = Letterboxed(800, 800);
  SetView(s, 0, 0, 0, 320, 240, &cam0);
  int32_t x, y;
  View_RoomToWindow(s, 0, 1160, 2120, &x, &y);
  EXPECT_EQ(x, 160);
  EXPECT_EQ(y, 120);
  // No usable view: the point, rounded half to even; non-finite points stay defined.
  for (int32_t v : {-1, 1, 40}) {
    View_RoomToWindow(s, v, 2.5f, 3.5f, &x, &y);
    EXPECT_EQ(x, 2) << v;
    EXPECT_EQ(y, 4) << v;
  }
  View_RoomToWindow(s, 1, NAN, 1e20f, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, INT32_MAX);
  // A degenerate camera (w = 0) keeps the rounded point.
  Camera2D flat(0, 0, 1, 1);
  flat.vp[15] = 0;
  SetView(s, 2, 0, 0, 10, 10, &flat);
  View_RoomToWindow(s, 2, 0, 0, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

ViewMappingState g_Running;
const ViewMappingState& Running() { return g_Running; }

TEST(ViewMapping, DeviceAndSingleViewReads) {
  const Camera2D cam0(1000, 2000, 320, 240);
  g_Running = Letterboxed(800, 800);
  SetView(g_Running, 0, 0, 0, 320, 240, &cam0);
  ViewMapping_SetSource(Running);
  InputState& in = IO_State();
  in.deviceX[0] = 400, in.deviceY[0] = 400;
  EXPECT_EQ(IO_DeviceMouseRoomX(0), 1160);
  EXPECT_EQ(IO_DeviceMouseRoomY(0), 2120);
  EXPECT_EQ(View_MouseX(0), 1160);
  for (int32_t d : {-1, 10}) {
    EXPECT_EQ(IO_DeviceMouseRoomX(d), 0) << d;
    EXPECT_EQ(IO_DeviceMouseRoomY(d), 0) << d;
  }
  for (int32_t v : {-1, 1, 40}) EXPECT_EQ(View_MouseX(v), 0) << v;
  g_Running.slots[0].portWidth = 0;
  EXPECT_EQ(View_MouseY(0), 0);
  g_Running.hasRoom = false;
  EXPECT_EQ(IO_DeviceMouseRoomX(0), 400);
  ViewMapping_SetSource(nullptr);
  in.deviceX[0] = in.deviceY[0] = 0;
}

}  // namespace
