// Events raised from the geometry and timing of instances: Outside Room, Intersect Boundary,
// Outside View and Boundary View, and the timeline step.
#include <cmath>

#include "gfx/camera.h"
#include "instance/collision_sprite.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/timeline.h"
#include "instance/world.h"
#include "runner/dispatch_internal.h"
#include "runner/frame_internal.h"

namespace {

// Tests instances against the room's edges and against the areas of up to eight views, performs
// the matching Other events, and advances running timelines. The two room passes come first; then
// the geometry of all views is computed once and shared by both view loops. Instances with a
// sprite or mask are tested by bounding box, others by position, except that Boundary View ignores
// those without a box. Timelines are stepped separately, through the room's active list.
constexpr uint32_t kInstWasOutside = 0x2000;  // outside the room at the last check

struct Box {
  float left, top, right, bottom;
};

// The instance's bounding box when it has a sprite or mask (brought up to date), else false.
bool InstanceBox(CInstance* inst, Box* box) {
  if (CollisionSprite_Get(inst->sprite_index) == nullptr && CollisionSprite_Get(inst->mask_index) == nullptr)
    return false;
  inst->UpdateBoundingBox();
  *box = {inst->bbox_left, inst->bbox_top, inst->bbox_right, inst->bbox_bottom};
  return true;
}

// Without a camera the corners and bounds stay 0, so the edge tests mean nothing there; callers
// check hasCamera before using them.
struct ViewGeometry {
  bool used = false;       // views on, view visible
  bool hasCamera = false;
  float px[4] = {}, py[4] = {};  // corners, consecutive ones share an edge
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  float inner = 1;  // sign of the cross product on the quadrilateral's side of every edge
};

void Unproject(const Matrix& m, float cx, float cy, float* x, float* y) {
  // Row vector times matrix, at clip depth 0.
  const float X = cx * m.at(0, 0) + cy * m.at(1, 0) + m.at(3, 0);
  const float Y = cx * m.at(0, 1) + cy * m.at(1, 1) + m.at(3, 1);
  const float W = cx * m.at(0, 3) + cy * m.at(1, 3) + m.at(3, 3);
  // The divide undoes perspective; a zero or non-finite W counts as 1 so that it cannot spoil the
  // corner.
  const float w = (W != 0 && std::isfinite(W)) ? W : 1.0f;
  *x = X / w;
  *y = Y / w;
}

ViewGeometry ComputeView(const CRoom* room, int32_t k) {
  ViewGeometry g;
  const CView& v = room->views[k];
  if (!room->viewsEnabled || !v.visible) return g;
  g.used = true;
  CCamera* camera = Cameras().GetCamera(v.camera);
  if (camera == nullptr) return g;  // bounds (0, 0, 0, 0)
  g.hasCamera = true;
  // The corners go round the outline, so i and i + 1 share an edge and corner 2 lies opposite
  // corner 0.
  static const float kClip[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  for (int i = 0; i < 4; ++i) Unproject(camera->invViewProjection, kClip[i][0], kClip[i][1], &g.px[i], &g.py[i]);
  float minX = g.px[0], maxX = g.px[0], minY = g.py[0], maxY = g.py[0];
  for (int i = 1; i < 4; ++i) {
    minX = std::fmin(minX, g.px[i]);
    maxX = std::fmax(maxX, g.px[i]);
    minY = std::fmin(minY, g.py[i]);
    maxY = std::fmax(maxY, g.py[i]);
  }
  // Truncates toward zero, 99.9 to 99. Non-finite or huge values become 0, since converting them
  // to int32_t would be undefined.
  auto toInt = [](float f) { return std::isfinite(f) && std::fabs(f) < 2.1e9f ? int32_t(f) : 0; };
  g.minX = toInt(minX), g.maxX = toInt(maxX), g.minY = toInt(minY), g.maxY = toInt(maxY);
  // The inner side is where the opposite corner lies (works for either winding).
  const float ex = g.px[1] - g.px[0], ey = g.py[1] - g.py[0];
  // Corners (0,0), (100,0), (100,50) give 100 × 50 - 0 × 100 = 5000, so inner is 1; the opposite
  // winding gives a negative product and -1.
  const float c = ex * (g.py[2] - g.py[0]) - ey * (g.px[2] - g.px[0]);
  g.inner = c < 0 ? -1.0f : 1.0f;
  return g;
}

// Signed side of (x, y) against edge i: > 0 inner, < 0 outer.
float Side(const ViewGeometry& g, int i, float x, float y) {
  const int j = (i + 1) & 3;
  const float ex = g.px[j] - g.px[i], ey = g.py[j] - g.py[i];
  // A point on the edge gives 0, which the callers do not count as outside. The size grows with
  // the edge's length, so only the sign is meaningful.
  return (ex * (y - g.py[i]) - ey * (x - g.px[i])) * g.inner;
}

bool PointOutsideQuad(const ViewGeometry& g, float x, float y) {
  for (int i = 0; i < 4; ++i)
    if (Side(g, i, x, y) < 0) return true;
  return false;
}

// True when one edge has all four box corners beyond it. A box off the tip of a turned view may
// have no such edge, so callers also use BoxMissesBounds, which adds the horizontal and vertical
// axes.
bool BoxOutsideQuad(const ViewGeometry& g, const Box& b) {
  const float cx[4] = {b.left, b.right, b.right, b.left}, cy[4] = {b.top, b.top, b.bottom, b.bottom};
  for (int i = 0; i < 4; ++i) {
    bool allOut = true;
    for (int c = 0; c < 4 && allOut; ++c) allOut = Side(g, i, cx[c], cy[c]) < 0;
    if (allOut) return true;
  }
  return false;
}

// Four corners suffice because the quadrilateral is convex; a corner on an edge still counts as
// inside.
bool BoxInsideQuad(const ViewGeometry& g, const Box& b) {
  const float cx[4] = {b.left, b.right, b.right, b.left}, cy[4] = {b.top, b.top, b.bottom, b.bottom};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 4; ++c)
      if (Side(g, i, cx[c], cy[c]) < 0) return false;
  return true;
}

bool BoxMissesBounds(const ViewGeometry& g, const Box& b) {
  return b.right < float(g.minX) || b.left > float(g.maxX) || b.bottom < float(g.minY) || b.top > float(g.maxY);
}

void Fire(CInstance* inst, int32_t subtype) { PerformEvent_Safe(inst, inst, EventType_Other, subtype); }

}  // namespace

void Event_DispatchBoundaryEvents() {
  CRoom* room = Room_Current();
  if (room == nullptr) return;
  const float w = float(room->width), h = float(room->height);

  Dispatch_Pass(EventType_Other, 0, kDispatchSkipMask, [&](CInstance* inst) {
    Box b;
    const bool outside = InstanceBox(inst, &b) ? (b.right < 0 || b.left > w || b.bottom < 0 || b.top > h)
                                               : (inst->x < 0 || inst->x > w || inst->y < 0 || inst->y > h);
    // Being inside re-arms the event, so Outside Room fires once per exit instead of at each
    // check.
    if (!outside) {
      inst->iflags &= ~kInstWasOutside;
      return;
    }
    if (inst->iflags & kInstWasOutside) return;
    Fire(inst, 0);
    // Set even if the event moved the instance back inside; the next check then clears it.
    inst->iflags |= kInstWasOutside;
  });

  // No flag here: the event repeats at each check while the box crosses an edge. A box wholly
  // outside also qualifies: in a room 640 wide, 700 to 720 has its right side past 640.
  Dispatch_Pass(EventType_Other, 1, kDispatchSkipMaskUI, [&](CInstance* inst) {
    Box b;
    const bool crossing = InstanceBox(inst, &b) ? (b.left < 0 || b.right > w || b.top < 0 || b.bottom > h)
                                                : (inst->x < 0 || inst->x > w || inst->y < 0 || inst->y > h);
    if (crossing) Fire(inst, 1);
  });

  ViewGeometry views[8];
  for (int32_t k = 0; k < 8; ++k) views[k] = ComputeView(room, k);

  // Taken once before the loop, so the created_pass cut-off is the same for all eight views.
  const int64_t outsideStamp = Event_NextStamp();
  for (int32_t k = 0; k < 8; ++k) {
    const ViewGeometry& g = views[k];
    if (!g.used || EventObjectLists_Count(EventType_Other, 40 + k) == 0) continue;
    Dispatch_Walk(EventType_Other, 40 + k, [&](CInstance* inst) {
      if ((inst->iflags & kDispatchSkipMaskUI) || inst->created_pass > outsideStamp) return;
      Box b;
      bool outside;
      if (InstanceBox(inst, &b)) {
        // The cheap bounds test goes first. Without a camera the bounds are the single point (0,
        // 0), so a box from 10 to 20 counts as outside.
        outside = BoxMissesBounds(g, b) || (g.hasCamera && BoxOutsideQuad(g, b));
      } else {
        const float x = inst->x, y = inst->y;
        outside = x < float(g.minX) || x > float(g.maxX) || y < float(g.minY) || y > float(g.maxY) ||
                  (g.hasCamera && PointOutsideQuad(g, x, y));
      }
      if (outside) Fire(inst, 40 + k);
    });
  }

  const int64_t boundaryStamp = Event_NextStamp();
  for (int32_t k = 0; k < 8; ++k) {
    const ViewGeometry& g = views[k];
    if (!g.used || EventObjectLists_Count(EventType_Other, 50 + k) == 0) continue;
    Dispatch_Walk(EventType_Other, 50 + k, [&](CInstance* inst) {
      if ((inst->iflags & kDispatchSkipMaskUI) || inst->created_pass > boundaryStamp) return;
      Box b;
      if (!InstanceBox(inst, &b) || BoxMissesBounds(g, b)) return;
      bool fire;
      if (!g.hasCamera) {
        // With all bounds 0, no box has right < 0 and left > 0 together, so each box that reaches
        // this point fires.
        fire = !(b.right < float(g.maxX) && b.left > float(g.minX) && b.bottom < float(g.maxY) &&
                 b.top > float(g.minY));
      } else {
        // Neither wholly beyond an edge nor wholly within: the box straddles the view's outline.
        fire = !BoxOutsideQuad(g, b) && !BoxInsideQuad(g, b);
      }
      if (fire) Fire(inst, 50 + k);
    });
  }
}

namespace {

// Index of the first moment not before the time, or momentCount when there is none; relies on
// ascending times. For times 0, 10, 20, time 10 gives 1 and 25 gives 3.
int32_t FirstAtOrAfter(const CTimeLine* t, float time) {
  int32_t i = 0;
  while (i < t->momentCount && float(t->times[i]) < time) ++i;
  return i;
}

// The mirror for running backward; -1 when each moment is later.
int32_t LastAtOrBefore(const CTimeLine* t, float time) {
  int32_t i = t->momentCount - 1;
  while (i >= 0 && float(t->times[i]) > time) --i;
  return i;
}

void StepTimeline(CInstance* inst, InstancePathTimeline* pt) {
  const int32_t index = pt->timelineIndex;
  const CTimeLine* t = TimeLine_Get(index);
  const float pos = pt->timelinePosition, speed = pt->timelineSpeed;
  const float next = speed == 0 ? pos : pos + speed;
  if (speed > 0) {
    // Covers pos up to but not including next, so a moment on the boundary runs once. With a
    // moment at 10 and speed 2, the step from 8 to 10 skips it and the step from 10 to 12 runs it.
    const int32_t from = FirstAtOrAfter(t, pos), to = FirstAtOrAfter(t, next);
    for (int32_t m = from; m < to; ++m) TimeLine_ExecuteMoment(inst, inst, index, m);
  } else if (speed < 0) {
    // Backward the range includes pos and excludes next, so going from 10 to 8 runs the moment at
    // 10.
    const int32_t from = LastAtOrBefore(t, pos), to = LastAtOrBefore(t, next);
    for (int32_t m = from; m > to; --m) TimeLine_ExecuteMoment(inst, inst, index, m);
  } else {
    // A stopped timeline runs only what lies between the previous position and one set by other
    // code; once the two are equal, nothing runs.
    const int32_t from = FirstAtOrAfter(t, pt->timelinePrevPosition), to = FirstAtOrAfter(t, pos);
    for (int32_t m = from; m < to; ++m) TimeLine_ExecuteMoment(inst, inst, index, m);
  }
  // A moment may have deleted the timeline or the record: read both again.
  pt = inst->path_timeline;
  if (pt == nullptr) return;
  // If a moment moved the position, that jump stands and the normal advance is dropped.
  if (pt->timelinePosition == pos) inst->SetTimelinePosition(next);
  inst->SetTimelinePrevPosition(pos);
  t = TimeLine_Get(pt->timelineIndex);
  if (!(inst->iflags & kInstTimelineLoop) || t == nullptr || t->momentCount <= 0) return;
  const float lastTime = float(t->times[t->momentCount - 1]);
  // Wraps only strictly past the last moment, because arriving exactly on it has not run it yet.
  // The overshoot is dropped: with the last at 20, position 23 restarts at 0, not 3.
  if (speed >= 0 && pt->timelinePosition > lastTime) inst->SetTimelinePosition(0);
  if (speed < 0 && pt->timelinePosition < 0) inst->SetTimelinePosition(lastTime);
}

}  // namespace

void Timeline_StepAll() {
  CRoom* room = Room_Current();
  if (room == nullptr) return;
  const int64_t stamp = Event_NextStamp();
  // Indexed, with the size read anew each turn, because moments run inside the loop and may grow
  // the list.
  for (size_t k = 0; k < room->active.size(); ++k) {
    CInstance* inst = room->active[k];
    if ((inst->iflags & kDispatchSkipMask) || inst->created_pass > stamp) continue;
    if (!(inst->iflags & kInstTimelineRunning)) continue;
    InstancePathTimeline* pt = inst->path_timeline;
    if (pt == nullptr || pt->timelineIndex < 0 || pt->timelineIndex >= TimeLine_Count()) continue;
    const CTimeLine* t = TimeLine_Get(pt->timelineIndex);
    // StepTimeline relies on these checks: it reads the timeline without testing for null.
    if (t == nullptr || t->momentCount <= 0) continue;
    StepTimeline(inst, pt);
  }
}
