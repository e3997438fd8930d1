// Gesture recognition: touch tracks with sample rings, small state machines per touch or pair of
// touches, and the per-frame event queue.
#include "input/gesture.h"

#include <cmath>
#include <cstring>
#include <list>

#include "core/timing.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "input/input_state.h"

namespace {

constexpr float kPi = 3.14159265358979f;
// Degrees in one radian: multiplying turns radians into degrees, dividing turns degrees into
// radians.
constexpr float kDegrees = 57.295776f;
// StartRotate must find samples older than its time window within this many updates, so the two
// have to be kept in proportion.
constexpr int32_t kRing = 64;
constexpr int32_t kGestureDevices = kInputDevices;

struct Sample {
  int64_t time = 0;
  int32_t x = 0, y = 0;
  float ix = 0, iy = 0;  // inches
  float vx = 0, vy = 0;  // inches per second
};

// One finger's contact from press to release. It stays listed for the update in which the release
// is seen, so that recognisers can still read its last position, and is erased on the next.
struct Track {
  int32_t device = 0;
  int32_t id = 0;
  Sample start;
  Sample ring[kRing];
  int32_t count = 0;  // samples held (at most kRing)
  int32_t next = 0;   // where the next sample goes
  bool released = false;
  int64_t releaseTime = 0;
  // `next` is one past the newest sample. Adding kRing - 1 steps back without going negative: with
  // next at 0 the newest is ring[63]. At least one sample must have been added.
  const Sample& Latest() const { return ring[(next + kRing - 1) % kRing]; }
  // The sample `back` steps before the newest (0 = newest); null past the oldest.
  const Sample* Back(int32_t back) const {
    return back < count ? &ring[(next + kRing - 1 - back) % kRing] : nullptr;
  }
};

// A TouchDown ends by becoming a Tap or a Drag, and a Tap can lead to a DoubleTap or a Drag. Pinch
// and Rotate start from pairs of tracks instead.
enum class RecKind { TouchDown, Tap, DoubleTap, Drag, Pinch, Rotate };

// One gesture in progress. State 0 is its first step, higher values depend on the kind, and -1
// marks it finished, to be removed at the end of the update.
struct Recognizer {
  RecKind kind = RecKind::TouchDown;
  int32_t id = 0;
  std::vector<int32_t> targets;
  int32_t state = 0;
  int64_t startTime = 0, lastTime = 0;
  // Single touch.
  int32_t device = 0;
  // Stays -1 until a view is found under the touch; UpdatePosition then keeps that view even if
  // the finger leaves it.
  int32_t view = -1;
  // Window pixels: the current point, the previous one (p), the start (s) and the last step (d).
  int32_t x = 0, y = 0, px = 0, py = 0, sx = 0, sy = 0, dx = 0, dy = 0;
  float speed = 0;
  int32_t tapCount = 0;
  // Two touches.
  int32_t track1 = -1, track2 = -1;
  float mx = 0, my = 0;  // midpoint or pivot
  float startValue = 0, lastValue = 0;  // distances (inches) or angles (radians)
  float accumulated = 0;
  bool TwoTouch() const { return kind == RecKind::Pinch || kind == RecKind::Rotate; }
};

struct QueuedEvent {
  int32_t kind = 0;
  int32_t map = -1;
  uint64_t serial = 0;
  std::vector<int32_t> targets;
};

struct Gestures {
  GestureHooks hooks;
  GestureSettings settings;
  std::list<Track> tracks;
  // Must be a container whose elements stay put: Process adds recognisers while Gesture_Update
  // walks the list and holds a reference to the current one.
  std::list<Recognizer> recognizers;
  std::vector<QueuedEvent> events;
  int32_t nextTrackId = 0, nextGestureId = 0;
  int32_t handlers = -1;  // unknown until the first update
  float dpiX = 0, dpiY = 0;
};

Gestures& Q() {
  static Gestures g;
  return g;
}

// Asks the hook once and keeps the answer until Gesture_SetHooks zeroes it. The negated comparison
// also catches NaN, so any unusable answer becomes 96.
void ReadDpi() {
  Gestures& g = Q();
  if (g.dpiX > 0) return;
  float dpi = g.hooks.dpi ? g.hooks.dpi() : 96.0f;
  if (!(dpi > 1.0f) || !std::isfinite(dpi)) dpi = 96.0f;
  g.dpiX = g.dpiY = dpi;
}

// Turns a step in pixels into inches, the unit of the distance settings: 48 pixels at 96 dpi are
// 0.5.
float Distance(float dx, float dy) {
  ReadDpi();
  return std::hypot(dx / Q().dpiX, dy / Q().dpiY);
}

bool ButtonDown(int32_t device) {
  return device >= 0 && device < kGestureDevices && IO_State().down[device][0] != 0;
}
// Does no range check on the device; callers ask ButtonDown first, which does.
void DevicePos(int32_t device, int32_t* x, int32_t* y) {
  *x = IO_State().deviceX[device];
  *y = IO_State().deviceY[device];
}

// Without a hook the window position itself is the result.
void WindowToRoom(int32_t view, float wx, float wy, float* rx, float* ry) {
  *rx = wx, *ry = wy;
  if (Q().hooks.windowToRoom) Q().hooks.windowToRoom(view, wx, wy, rx, ry);
}
void WindowToGui(float wx, float wy, float* gx, float* gy) {
  *gx = wx, *gy = wy;
  if (IO_Hooks().windowToGui) IO_Hooks().windowToGui(wx, wy, gx, gy);
}
int32_t FindView(float wx, float wy) { return Q().hooks.findViewAt ? Q().hooks.findViewAt(wx, wy) : -1; }

// Adds the instances found for several event kinds and lists each id once, in the order found.
// Without `append` the list is emptied even when there is no hook to fill it.
void Collect(std::vector<int32_t>* list, float wx, float wy, std::initializer_list<int32_t> kinds, bool append) {
  if (!append) list->clear();
  if (!Q().hooks.instancesUnderPoint) return;
  std::vector<int32_t> found;
  for (int32_t kind : kinds) Q().hooks.instancesUnderPoint(kind, wx, wy, &found);
  for (int32_t id : found) {
    bool seen = false;
    for (int32_t have : *list) seen = seen || have == id;
    if (!seen) list->push_back(id);
  }
}

// Copies the targets, so the event outlives its recogniser. The serial is noted now so that
// ClearEvents can later tell whether the id still belongs to this map.
void Queue(int32_t kind, int32_t map, const std::vector<int32_t>& targets) {
  QueuedEvent& e = Q().events.emplace_back();
  e.kind = kind;
  e.map = map;
  e.serial = Async_MapSerial(map);
  e.targets = targets;
}

// The map of a single-touch gesture at (x, y) with the previous point (px, py).
struct MapBuilder {
  // Add does not check this limit. Two-touch events use 23 pairs and single-touch ones at most 21,
  // so new keys must fit in what is left.
  DsMapInit pairs[32];
  int n = 0;
  void Add(const char* key, double value) { pairs[n++] = DsMapInit{key, value, nullptr}; }
  int32_t Make() { return CreateDsMap(n, pairs); }
};

void AddSingleTouch(MapBuilder& m, const Recognizer& r, int32_t x, int32_t y, int32_t px, int32_t py) {
  float rx, ry, rpx, rpy, gx, gy, gpx, gpy, rsx, rsy, gsx, gsy;
  WindowToRoom(r.view, float(x), float(y), &rx, &ry);
  WindowToRoom(r.view, float(px), float(py), &rpx, &rpy);
  WindowToRoom(r.view, float(r.sx), float(r.sy), &rsx, &rsy);
  WindowToGui(float(x), float(y), &gx, &gy);
  WindowToGui(float(px), float(py), &gpx, &gpy);
  WindowToGui(float(r.sx), float(r.sy), &gsx, &gsy);
  m.Add("gesture", r.id);
  m.Add("touch", r.device);
  m.Add("posX", rx), m.Add("posY", ry);
  m.Add("rawposX", x), m.Add("rawposY", y);
  m.Add("guiposX", gx), m.Add("guiposY", gy);
  m.Add("diffX", rx - rpx), m.Add("diffY", ry - rpy);
  m.Add("rawdiffX", x - px), m.Add("rawdiffY", y - py);
  m.Add("guidiffX", gx - gpx), m.Add("guidiffY", gy - gpy);
  m.Add("rawstartposX", r.sx), m.Add("rawstartposY", r.sy);
  m.Add("guistartposX", gsx), m.Add("guistartposY", gsy);
  m.Add("viewstartposX", rsx), m.Add("viewstartposY", rsy);
}

// With collectNow the targets are those under the point at this moment, as for taps. Drag events
// pass false and use the list taken when the drag began.
void QueueSingle(Recognizer& r, int32_t kind, int32_t x, int32_t y, int32_t px, int32_t py, const char* extraKey,
                 double extra, bool collectNow) {
  MapBuilder m;
  AddSingleTouch(m, r, x, y, px, py);
  if (extraKey) m.Add(extraKey, extra);
  if (collectNow) Collect(&r.targets, float(x), float(y), {Gesture_EventSubtype(kind, false)}, false);
  Queue(kind, m.Make(), r.targets);
}

// Recognisers keep track ids rather than pointers, as a track may be erased before them; null
// means it has gone.
const Track* FindTrack(int32_t id) {
  for (const Track& t : Q().tracks)
    if (t.id == id) return &t;
  return nullptr;
}

Recognizer& Make(RecKind kind, int64_t now) {
  Gestures& g = Q();
  Recognizer r;
  r.kind = kind;
  r.id = g.nextGestureId++;
  r.startTime = r.lastTime = now;
  g.recognizers.push_back(std::move(r));
  return g.recognizers.back();
}

Recognizer& MakeSingle(RecKind kind, int64_t now, int32_t device, int32_t x, int32_t y, int32_t sx, int32_t sy) {
  Recognizer& r = Make(kind, now);
  r.device = device;
  r.x = r.px = x, r.y = r.py = y;
  r.sx = sx, r.sy = sy;
  return r;
}

// With the finger up nothing changes, so release events still report the last point touched and
// the step that led to it.
void UpdatePosition(Recognizer& r, int64_t now) {
  if (!ButtonDown(r.device)) return;
  int32_t x, y;
  DevicePos(r.device, &x, &y);
  // The old point must be saved before x and y are overwritten, as both the step and the events'
  // differences are measured from it.
  r.px = r.x, r.py = r.y;
  r.dx = x - r.x, r.dy = y - r.y;
  r.x = x, r.y = y;
  if (now - r.lastTime > 0) r.speed = Distance(float(r.dx), float(r.dy)) / (float(now - r.lastTime) / 1000000.0f);
  if (r.view == -1) r.view = FindView(float(r.x), float(r.y));
}

bool StillWithinDrag(const Recognizer& r, int64_t now) {
  const GestureSettings& s = Q().settings;
  return now - r.startTime <= s.dragTime && Distance(float(r.dx), float(r.dy)) <= s.dragDistance;
}

float StartDistance(const Recognizer& r) { return Distance(float(r.x - r.sx), float(r.y - r.sy)); }

// A press that outlasts the drag limits becomes a Drag; one lifted before that becomes a Tap. The
// new recogniser joins the end of the list being walked, so it is processed in this same update.
void ProcessTouchDown(Recognizer& r, int64_t now) {
  if (ButtonDown(r.device)) {
    if (StillWithinDrag(r, now)) return;
    MakeSingle(RecKind::Drag, now, r.device, r.sx, r.sy, r.sx, r.sy);
  } else {
    MakeSingle(RecKind::Tap, now, r.device, r.x, r.y, r.sx, r.sy);
  }
  r.state = -1;
}

void ProcessTap(Recognizer& r, int64_t now) {
  const GestureSettings& s = Q().settings;
  const bool down = ButtonDown(r.device);
  // Without tap counting, the tap is held back until a second touch can no longer make it a double
  // tap. If that touch comes in time and near the start, a DoubleTap takes over and no tap is
  // queued here.
  if (!s.tapCount) {
    if (now - r.startTime <= s.doubleTapTime && !down) return;
    if (now - r.startTime <= s.doubleTapTime && down && StartDistance(r) < s.doubleTapDistance) {
      MakeSingle(RecKind::DoubleTap, now, r.device, r.x, r.y, r.x, r.y);
    } else {
      QueueSingle(r, kGestureTap, r.x, r.y, r.px, r.py, "tapcount", 1, true);
    }
    r.state = -1;
    return;
  }
  // With tap counting each tap is reported at once. State 1 waits with the finger up for the next
  // touch, and state 2 waits for that touch to lift.
  switch (r.state) {
    case 0:
      r.tapCount = 1;
      QueueSingle(r, kGestureTap, r.x, r.y, r.px, r.py, "tapcount", 1, true);
      r.startTime = now;
      r.state = 1;
      break;
    case 1:
      if (now - r.startTime <= s.doubleTapTime) {
        if (!down) return;
        if (StartDistance(r) < s.doubleTapDistance) {
          r.startTime = now;
          r.state = 2;
          // Just the second touch of a series can start a double tap. From the third on, tapCount
          // is above 1 and the taps are merely counted.
          if (r.tapCount == 1) MakeSingle(RecKind::DoubleTap, now, r.device, r.x, r.y, r.x, r.y);
          return;
        }
      }
      r.state = -1;
      break;
    case 2:
      if (!down) {
        ++r.tapCount;
        QueueSingle(r, kGestureTap, r.x, r.y, r.px, r.py, "tapcount", r.tapCount, true);
        r.startTime = now;
        r.state = 1;
        return;
      }
      if (StillWithinDrag(r, now)) return;
      MakeSingle(RecKind::Drag, now, r.device, r.x, r.y, r.x, r.y);
      r.state = -1;
      break;
    default: break;
  }
}

void ProcessDoubleTap(Recognizer& r, int64_t now) {
  if (ButtonDown(r.device)) {
    if (StillWithinDrag(r, now)) return;
    // The second touch was held, so this is no double tap. Without tap counting, the first tap is
    // still unreported and is queued now. With it, the Tap recogniser has reported that tap and
    // starts the drag itself.
    if (!Q().settings.tapCount) {
      MakeSingle(RecKind::Drag, now, r.device, r.x, r.y, r.x, r.y);
      QueueSingle(r, kGestureTap, r.sx, r.sy, r.px, r.py, "tapcount", 1, true);
    }
  } else {
    QueueSingle(r, kGestureDoubleTap, r.x, r.y, r.px, r.py, nullptr, 0, true);
  }
  r.state = -1;
}

void ProcessDrag(Recognizer& r, int64_t now) {
  if (r.state == 0) {
    // One target list for the whole drag, taken at its start.
    Collect(&r.targets, float(r.sx), float(r.sy),
            {Gesture_EventSubtype(kGestureDragStart, false), Gesture_EventSubtype(kGestureDragging, false),
             Gesture_EventSubtype(kGestureDragEnd, false), Gesture_EventSubtype(kGestureFlick, false)},
            false);
    // Reported at the start point with a difference of zero; movement shows up from the next
    // update on.
    QueueSingle(r, kGestureDragStart, r.sx, r.sy, r.sx, r.sy, nullptr, 0, false);
    r.state = 1;
    return;
  }
  if (ButtonDown(r.device)) {
    if (r.x != r.px || r.y != r.py) QueueSingle(r, kGestureDragging, r.x, r.y, r.px, r.py, nullptr, 0, false);
    return;
  }
  // x and px still hold the last step made with the finger down. A step of 10 pixels over 20 ms is
  // 500 pixels per second, or about 5.2 inches per second at 96 dpi.
  const float dt = float(now - r.lastTime) / 1000000.0f;
  const float speed = dt > 0 ? Distance(float(r.x - r.px) / dt, float(r.y - r.py) / dt) : 0.0f;
  const bool flick = speed > Q().settings.flickSpeed;
  QueueSingle(r, kGestureDragEnd, r.x, r.y, r.px, r.py, "isflick", flick ? 1 : 0, false);
  if (flick) {
    // The flick goes to the drag's own targets plus the instances under the point of release. A
    // copy is extended, so the recogniser's list stays as it was.
    std::vector<int32_t> targets = r.targets;
    Collect(&targets, float(r.x), float(r.y), {Gesture_EventSubtype(kGestureFlick, false)}, true);
    MapBuilder m;
    AddSingleTouch(m, r, r.x, r.y, r.px, r.py);
    Queue(kGestureFlick, m.Make(), targets);
  }
  r.state = -1;
}

// Angle of the vector in [0, 2pi); false when it has no length.
bool AngleOf(float x, float y, float* angle) {
  const float len = std::hypot(x, y);
  if (!(len > 0)) return false;
  // Rounding can push the quotient just past 1, where acos gives NaN.
  float a = std::acos(std::fmax(-1.0f, std::fmin(1.0f, x / len)));
  // acos covers half a turn, so vectors with negative y are mirrored: (0, -1) gives pi / 2 and
  // then 3 pi / 2.
  if (y < 0) a = 2 * kPi - a;
  *angle = a;
  return true;
}

// Brings a difference of angles to the shorter way round, above -pi and up to pi. Going from 350
// to 10 degrees is a step of -340, which becomes 20.
float Wrap(float step) {
  while (step > kPi) step -= 2 * kPi;
  while (step <= -kPi) step += 2 * kPi;
  return step;
}

// Shared by pinch and rotate, which differ in the names of the middle keys and in the two values
// at the end. A track that has gone is reported as device -1.
void QueueTwo(Recognizer& r, int32_t kind, const Sample& a, const Sample& b, const char* k1, double v1,
              const char* k2, double v2) {
  const Track* t1 = FindTrack(r.track1);
  const Track* t2 = FindTrack(r.track2);
  const bool pinch = r.kind == RecKind::Pinch;
  MapBuilder m;
  float rx, ry, gx, gy;
  m.Add("gesture", r.id);
  m.Add("touch1", t1 ? t1->device : -1);
  m.Add("touch2", t2 ? t2->device : -1);
  WindowToRoom(r.view, float(a.x), float(a.y), &rx, &ry);
  WindowToGui(float(a.x), float(a.y), &gx, &gy);
  m.Add("posX1", rx), m.Add("posY1", ry), m.Add("rawposX1", a.x), m.Add("rawposY1", a.y);
  m.Add("guiposX1", gx), m.Add("guiposY1", gy);
  WindowToRoom(r.view, float(b.x), float(b.y), &rx, &ry);
  WindowToGui(float(b.x), float(b.y), &gx, &gy);
  m.Add("posX2", rx), m.Add("posY2", ry), m.Add("rawposX2", b.x), m.Add("rawposY2", b.y);
  m.Add("guiposX2", gx), m.Add("guiposY2", gy);
  WindowToRoom(r.view, r.mx, r.my, &rx, &ry);
  WindowToGui(r.mx, r.my, &gx, &gy);
  m.Add(pinch ? "midpointX" : "pivotX", rx), m.Add(pinch ? "midpointY" : "pivotY", ry);
  m.Add(pinch ? "rawmidpointX" : "rawpivotX", r.mx), m.Add(pinch ? "rawmidpointY" : "rawpivotY", r.my);
  m.Add(pinch ? "guimidpointX" : "guipivotX", gx), m.Add(pinch ? "guimidpointY" : "guipivotY", gy);
  m.Add(k1, v1), m.Add(k2, v2);
  Queue(kind, m.Make(), r.targets);
}

// Compares the two newest samples in pixels; a track with a single sample has not moved.
bool Moved(const Track& t) {
  const Sample* prev = t.Back(1);
  return prev && (prev->x != t.Latest().x || prev->y != t.Latest().y);
}

void ProcessPinch(Recognizer& r, int64_t) {
  const Track* a = FindTrack(r.track1);
  const Track* b = FindTrack(r.track2);
  const bool ended = !a || !b || a->released || b->released;
  if (r.state == 0) {
    // Ending before the first step queues nothing, so no end event comes without a start event.
    if (ended) {
      r.state = -1;
      return;
    }
    const Sample &p1 = a->Latest(), &p2 = b->Latest();
    // The midpoint, the view and the targets are fixed here, and later events of the pinch reuse
    // them.
    r.mx = float(p1.x + p2.x) / 2, r.my = float(p1.y + p2.y) / 2;
    Collect(&r.targets, r.mx, r.my,
            {Gesture_EventSubtype(kGesturePinchIn, false), Gesture_EventSubtype(kGesturePinchOut, false),
             Gesture_EventSubtype(kGesturePinchStart, false), Gesture_EventSubtype(kGesturePinchEnd, false)},
            false);
    r.startValue = r.lastValue = Distance(float(p2.x - p1.x), float(p2.y - p1.y));
    r.view = FindView(r.mx, r.my);
    QueueTwo(r, kGesturePinchStart, p1, p2, "relativescale", 1, "absolutescale", 1);
    r.state = 1;
    return;
  }
  if (ended) {
    const Sample none;
    QueueTwo(r, kGesturePinchEnd, a ? a->Latest() : none, b ? b->Latest() : none, "relativescale", 1,
             "absolutescale", 1);
    r.state = -1;
    return;
  }
  if ((!Moved(*a) && !Moved(*b)) || !(r.lastValue > 0)) return;
  const Sample &p1 = a->Latest(), &p2 = b->Latest();
  const float d = Distance(float(p2.x - p1.x), float(p2.y - p1.y));
  // `absolute` compares with the start and `relative` with the last change. Starting at 2 inches,
  // going from 2.5 to 3 gives 1.5 and 1.2, which is a pinch out. A relative scale of exactly 1
  // queues nothing.
  const float absolute = r.startValue > 0 ? d / r.startValue : 1.0f;
  const float relative = d / r.lastValue;
  r.lastValue = d;
  if (relative > 1) QueueTwo(r, kGesturePinchOut, p1, p2, "relativescale", relative, "absolutescale", absolute);
  if (relative < 1) QueueTwo(r, kGesturePinchIn, p1, p2, "relativescale", relative, "absolutescale", absolute);
}

void ProcessRotate(Recognizer& r, int64_t) {
  const Track* a = FindTrack(r.track1);
  const Track* b = FindTrack(r.track2);
  const bool ended = !a || !b || a->released || b->released;
  if (r.state == 0) {
    if (ended) {
      r.state = -1;
      return;
    }
    const Sample &p1 = a->Latest(), &p2 = b->Latest();
    r.mx = float(p1.x + p2.x) / 2, r.my = float(p1.y + p2.y) / 2;
    // AngleOf leaves this 0 in place when the two touches coincide.
    float angle = 0;
    AngleOf(float(p2.x - p1.x), float(p2.y - p1.y), &angle);
    r.startValue = r.lastValue = angle;
    r.accumulated = 0;
    r.view = FindView(r.mx, r.my);
    Collect(&r.targets, r.mx, r.my,
            {Gesture_EventSubtype(kGestureRotateStart, false), Gesture_EventSubtype(kGestureRotating, false),
             Gesture_EventSubtype(kGestureRotateEnd, false)},
            false);
    QueueTwo(r, kGestureRotateStart, p1, p2, "relativeangle", 0, "absoluteangle", 0);
    r.state = 1;
    return;
  }
  if (ended) {
    const Sample none;
    QueueTwo(r, kGestureRotateEnd, a ? a->Latest() : none, b ? b->Latest() : none, "relativeangle", 0,
             "absoluteangle", r.accumulated * kDegrees);
    r.state = -1;
    return;
  }
  const Sample &p1 = a->Latest(), &p2 = b->Latest();
  float angle;
  if (!AngleOf(float(p2.x - p1.x), float(p2.y - p1.y), &angle) || angle == r.lastValue) return;
  const float step = Wrap(angle - r.lastValue);
  // Adding up wrapped steps lets the total go past a full turn: one and a half turns read 540
  // degrees, where the angle alone would read 180.
  r.accumulated += step;
  r.lastValue = angle;
  QueueTwo(r, kGestureRotating, p1, p2, "relativeangle", step * kDegrees, "absoluteangle", r.accumulated * kDegrees);
}

void Process(Recognizer& r, int64_t now) {
  // Single-touch machines need the new position before they run. Pinch and rotate read the tracks,
  // which UpdateTouches has already brought up to date.
  if (!r.TwoTouch()) UpdatePosition(r, now);
  switch (r.kind) {
    case RecKind::TouchDown: ProcessTouchDown(r, now); break;
    case RecKind::Tap: ProcessTap(r, now); break;
    case RecKind::DoubleTap: ProcessDoubleTap(r, now); break;
    case RecKind::Drag: ProcessDrag(r, now); break;
    case RecKind::Pinch: ProcessPinch(r, now); break;
    case RecKind::Rotate: ProcessRotate(r, now); break;
  }
}

void AddSample(Track& t, int64_t now, int32_t x, int32_t y) {
  ReadDpi();
  Sample s;
  s.time = now;
  s.x = x, s.y = y;
  s.ix = float(x) / Q().dpiX, s.iy = float(y) / Q().dpiY;
  // Velocity needs an earlier sample and some time between the two; otherwise it stays 0.
  if (t.count > 0) {
    const Sample& prev = t.Latest();
    const float dt = float(now - prev.time) / 1000000.0f;
    if (dt > 0) s.vx = (s.ix - prev.ix) / dt, s.vy = (s.iy - prev.iy) / dt;
  }
  // Once the ring is full this overwrites the oldest sample, and the count stays at kRing.
  t.ring[t.next] = s;
  t.next = (t.next + 1) % kRing;
  if (t.count < kRing) ++t.count;
}

void UpdateTouches(int64_t now) {
  Gestures& g = Q();
  for (auto it = g.tracks.begin(); it != g.tracks.end();) {
    Track& t = *it;
    // Released in the update before: recognisers have had their chance to see it.
    if (t.released) {
      it = g.tracks.erase(it);
      continue;
    }
    if (ButtonDown(t.device)) {
      int32_t x, y;
      DevicePos(t.device, &x, &y);
      AddSample(t, now, x, y);
    } else {
      t.released = true;
      t.releaseTime = now;
    }
    ++it;
  }
  for (int32_t d = 0; d < kGestureDevices; ++d) {
    if (!ButtonDown(d)) continue;
    bool has = false;
    // A released track does not count, so a new press on the same device gets a track and an id of
    // its own.
    for (const Track& t : g.tracks) has = has || (t.device == d && !t.released);
    if (has) continue;
    Track& t = g.tracks.emplace_back();
    t.device = d;
    t.id = g.nextTrackId++;
    int32_t x, y;
    DevicePos(d, &x, &y);
    AddSample(t, now, x, y);
    // Can be set only after AddSample, since Latest needs a sample to read.
    t.start = t.Latest();
  }
}

bool UsesDevice(const Recognizer& r, int32_t device) {
  if (!r.TwoTouch()) return r.device == device;
  for (int32_t id : {r.track1, r.track2})
    if (const Track* t = FindTrack(id); t && t->device == device) return true;
  return false;
}

// Gives a held device a TouchDown when no single-touch recogniser is using it. A Tap waiting for
// its next touch therefore keeps that touch to itself.
void StartSingleTouch(int64_t now) {
  for (int32_t d = 0; d < kGestureDevices; ++d) {
    if (!ButtonDown(d)) continue;
    bool used = false;
    for (const Recognizer& r : Q().recognizers) used = used || (!r.TwoTouch() && UsesDevice(r, d));
    if (used) continue;
    int32_t x, y;
    DevicePos(d, &x, &y);
    MakeSingle(RecKind::TouchDown, now, d, x, y, x, y);
  }
}

// Whether a pair is taken: by a recogniser of `kind` using both, or any two-touch one using one.
bool PairTaken(RecKind kind, int32_t a, int32_t b) {
  for (const Recognizer& r : Q().recognizers) {
    if (!r.TwoTouch()) continue;
    const bool hasA = r.track1 == a || r.track2 == a, hasB = r.track1 == b || r.track2 == b;
    // A pinch and a rotation may share the same two tracks, but a track in one pair cannot join a
    // different pair.
    if (hasA && hasB && r.kind == kind) return true;
    if (hasA != hasB) return true;
  }
  return false;
}

void StartPinch(int64_t now) {
  const GestureSettings& s = Q().settings;
  for (auto ia = Q().tracks.begin(); ia != Q().tracks.end(); ++ia) {
    for (auto ib = std::next(ia); ib != Q().tracks.end(); ++ib) {
      const Track &a = *ia, &b = *ib;
      if (a.released || b.released || PairTaken(RecKind::Pinch, a.id, b.id)) continue;
      const float max = a.Latest().ix - a.start.ix, may = a.Latest().iy - a.start.iy;
      const float mbx = b.Latest().ix - b.start.ix, mby = b.Latest().iy - b.start.iy;
      const float la = std::hypot(max, may), lb = std::hypot(mbx, mby);
      // At least one finger must have travelled further than the setting since it went down.
      if (la <= s.pinchDistance && lb <= s.pinchDistance) continue;
      const float ux = float(b.Latest().x - a.Latest().x), uy = float(b.Latest().y - a.Latest().y);
      const float ul = std::hypot(ux, uy);
      if (!(ul > 0)) continue;  // the fingers coincide: no direction between them
      // Limits as cosines: angle settings of 45 degrees would give 0.707 for T and -0.707 for A.
      const float T = std::cos(s.pinchAngleTowards / kDegrees), A = -std::cos(s.pinchAngleAway / kDegrees);
      // Cosine between each finger's travel and the line to the other finger. The sign of cb is
      // turned so that 1 means "towards the other" for both.
      const float ca = la > 0 ? (max * ux + may * uy) / (la * ul) : 0;
      const float cb = lb > 0 ? -(mbx * ux + mby * uy) / (lb * ul) : 0;
      auto strong = [&](float c) { return c > T || c < A; };
      bool make;
      // A finger that has hardly moved has no dependable direction, so the other one decides
      // alone. When both move, their paths must also be more than 135 degrees apart.
      if (la < 0.001f) make = strong(cb);
      else if (lb < 0.001f) make = strong(ca);
      else make = (max * mbx + may * mby) / (la * lb) < -std::cos(45.0f / kDegrees) && (strong(ca) || strong(cb));
      if (!make) continue;
      Recognizer& r = Make(RecKind::Pinch, now);
      r.track1 = a.id, r.track2 = b.id;
    }
  }
}

// Starts a rotation when the line between two fingers has turned far enough within the last
// rotateTime. It steps back through both rings together, newest samples first.
void StartRotate(int64_t now) {
  const GestureSettings& s = Q().settings;
  const int64_t horizon = now - s.rotateTime;
  for (auto ia = Q().tracks.begin(); ia != Q().tracks.end(); ++ia) {
    for (auto ib = std::next(ia); ib != Q().tracks.end(); ++ib) {
      const Track &a = *ia, &b = *ib;
      if (a.released || b.released || PairTaken(RecKind::Rotate, a.id, b.id)) continue;
      float sum = 0, last = 0;
      bool haveLast = false, reached = false;
      for (int32_t back = 0;; ++back) {
        const Sample* sa = a.Back(back);
        const Sample* sb = b.Back(back);
        if (!sa || !sb) break;
        if (sa->time < horizon && sb->time < horizon) {
          // The whole window has been covered. Tracks that run out of samples before this point do
          // not start a rotation, so both fingers must have been down long enough.
          reached = true;
          break;
        }
        float angle;
        // Coinciding samples have no angle: the pair is skipped.
        if (!AngleOf(float(sb->x - sa->x), float(sb->y - sa->y), &angle)) continue;
        if (haveLast) {
          // The walk goes back in time, so the newer angle minus the older one gives the turn in
          // its true direction.
          const float step = Wrap(last - angle);
          // A turn back that would change the sign of the sum ends the walk with `reached` still
          // false: a sum of 5 degrees followed by a step of -7 starts nothing.
          if ((sum > 0 && sum + step < 0) || (sum < 0 && sum + step > 0)) break;
          sum += step;
        }
        last = angle;
        haveLast = true;
      }
      if (!reached || !(std::fabs(sum) * kDegrees > s.rotateAngle)) continue;
      Recognizer& r = Make(RecKind::Rotate, now);
      r.track1 = a.id, r.track2 = b.id;
    }
  }
}

void ClearEvents() {
  for (QueuedEvent& e : Q().events) {
    // A script may have destroyed the map and a new one taken its id: only ours goes.
    if (e.map >= 0) Async_DestroyMapIfSame(e.map, e.serial);
  }
  Q().events.clear();
}

}  // namespace

// Global events sit 64 above the ordinary ones, so kind 3 gives 3 or 67. A kind out of range gives
// -1.
int32_t Gesture_EventSubtype(int32_t kind, bool global) {
  if (kind < 0 || kind >= kGestureKinds) return -1;
  return global ? 64 + kind : kind;
}

GestureSettings& Gesture_Settings() { return Q().settings; }

// The handler answer and the dpi came from the old hooks, so both are forgotten and asked for
// again.
void Gesture_SetHooks(const GestureHooks& hooks) {
  Q().hooks = hooks;
  Q().handlers = -1;
  Q().dpiX = Q().dpiY = 0;
}

void Gesture_Update() {
  Gestures& g = Q();
  if (g.handlers < 0) g.handlers = g.hooks.anyHandlers && g.hooks.anyHandlers() ? 1 : 0;
  // With no handlers even the touches go untracked. The answer is kept until Gesture_SetHooks or
  // Gesture_Reset clears it.
  if (g.handlers == 0) return;
  // The last update's maps live until here, so scripts can read them between updates.
  ClearEvents();
  const int64_t now = g.hooks.now ? g.hooks.now() : Timing_GetTime();
  // Tracks must be current before the recognisers run, as pinch and rotate look for released flags
  // and new samples.
  UpdateTouches(now);
  for (Recognizer& r : g.recognizers) {
    if (r.state == -1) continue;
    if (r.state == -2) r.state = 0;
    Process(r, now);
    // Set after Process, which measures the time since the previous update by it.
    r.lastTime = now;
  }
  // Dispatch waits until the recognisers have all run, so handlers are not called in the middle of
  // the walk.
  for (QueuedEvent& e : g.events)
    if (g.hooks.dispatch) g.hooks.dispatch(e.kind, e.map, e.targets);
  // Finished recognisers go before new ones start, or they would still claim their device or pair.
  // Those started below take their first step in the next update.
  g.recognizers.remove_if([](const Recognizer& r) { return r.state == -1; });
  StartSingleTouch(now);
  StartPinch(now);
  StartRotate(now);
}

// Drops gestures and tracks without queuing end events. The hooks and the dpi are kept.
void Gesture_Reset() {
  Gestures& g = Q();
  g.recognizers.clear();
  g.tracks.clear();
  ClearEvents();
  g.handlers = -1;
  // A new game (the relaunch's too) starts with the default settings and ids from 0.
  g.settings = GestureSettings{};
  g.nextTrackId = g.nextGestureId = 0;
}

int32_t Gesture_TrackCount() { return int32_t(Q().tracks.size()); }
int32_t Gesture_RecognizerCount() { return int32_t(Q().recognizers.size()); }
