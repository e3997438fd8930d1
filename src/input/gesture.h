// Touch gestures: taps (with a running count), double taps, drags, flicks, pinches and rotations,
// recognised from devices 0-9 of the input state (button 1 down = a contact) once per frame after
// the key events. Each gesture becomes a Gesture event (type 13): subtype = kind for the
// instances under the touch, 64 + kind for every instance whose object has the global form; the
// event's data is a ds_map destroyed at the next update (unless a script already destroyed it and
// the id now names another map).
//
// Distances are inches of the screen (pixels / DPI, 96 when the system cannot say), times
// microseconds, angles degrees. Threading: main thread only.
#pragma once

#include <cstdint>
#include <vector>

enum GestureKind : int32_t {
  kGestureTap, kGestureDoubleTap, kGestureDragStart, kGestureDragging, kGestureDragEnd, kGestureFlick,
  kGesturePinchStart, kGesturePinchIn, kGesturePinchOut, kGesturePinchEnd, kGestureRotateStart,
  kGestureRotating, kGestureRotateEnd, kGestureKinds
};
inline constexpr int32_t kEventTypeGesture = 13;
// Subtype of a kind's event: local = kind, global = 64 + kind; -1 for a kind outside 0-12.
int32_t Gesture_EventSubtype(int32_t kind, bool global);

struct GestureSettings {
  int64_t dragTime = 160000;
  float dragDistance = 0.1f;
  float flickSpeed = 2.0f;
  int64_t doubleTapTime = 100000;
  float doubleTapDistance = 0.1f;
  float pinchDistance = 0.1f;
  float pinchAngleTowards = 45.0f;
  float pinchAngleAway = 45.0f;
  int64_t rotateTime = 160000;
  float rotateAngle = 5.0f;
  bool tapCount = true;
};
GestureSettings& Gesture_Settings();

// What the recogniser needs of the runner; null members take the defaults noted.
struct GestureHooks {
  // Whether any object handles a Gesture event (asked once per game; default false).
  bool (*anyHandlers)() = nullptr;
  // Appends the ids of the instances under a window point that handle (13, subtype).
  void (*instancesUnderPoint)(int32_t subtype, float wx, float wy, std::vector<int32_t>* out) = nullptr;
  // Runs the local event for the targets, then the global event, with event_data = map.
  void (*dispatch)(int32_t kind, int32_t map, const std::vector<int32_t>& targets) = nullptr;
  // The view under a window point (-1: none) and a window point through a view (-1: the views').
  int32_t (*findViewAt)(float wx, float wy) = nullptr;
  void (*windowToRoom)(int32_t view, float wx, float wy, float* rx, float* ry) = nullptr;
  // The clock in microseconds (default the runner's clock).
  int64_t (*now)() = nullptr;
  // Pixels per inch of the screen (default 96), read once.
  float (*dpi)() = nullptr;
};
void Gesture_SetHooks(const GestureHooks& hooks);

// Once per frame, after the key events.
void Gesture_Update();
// Destroys every recogniser, track and queued event and puts the settings back to their defaults
// (each game's start, the relaunch's too; tests).
void Gesture_Reset();
// Counts for tests: live touch tracks and recognisers.
int32_t Gesture_TrackCount();
int32_t Gesture_RecognizerCount();
