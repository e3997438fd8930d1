// The built-in effects: twelve kinds in three sizes, made of ordinary particles of 35 fixed types
// in two shared systems (below at depth 50, above at -15000) or a layer's own effect system.
// The effects are tuned for 30 frames a second; the time scale slows them at higher rates.
#include <cmath>

#include "particle/arg_helpers.h"
#include "core/random.h"
#include "core/timing.h"
#include "instance/game_state.h"
#include "instance/world.h"
#include "particle/particle.h"
#include "particle/particle_builtins.h"
#include "particle/particle_script_internal.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace {

// Turns a script's request for an effect into bursts of ordinary particles. The built-ins at the
// end read the arguments, settle on a system (shared or a layer's own) and call Effect_Create.
// That call first makes sure the shared systems and the types exist, then rewrites the settings of
// the type picked by kind and size, and last emits from it. Speeds and growth are multiplied by
// the time scale while lifetimes are divided by it. The system indices and type ids live in Fx(),
// so EffectSystems_Ensure must run before they are read.
constexpr int kTypeCount = 35;

// A system index of -1 means not made yet. In types, entries 0 to 5 belong to kind 0 (two per
// size), 6 to 32 to kinds 1 to 9 (three each), 33 to kind 10 and 34 to kind 11; kind 4 at size 2,
// for example, is 6 + 3 * 3 + 2 = 17.
struct Effects {
  int32_t below = -1, above = -1;
  int32_t types[kTypeCount] = {};
};

Effects& Fx() {
  static Effects e;
  return e;
}

// ---- settings; a type that is gone is skipped

int32_t LifeSteps(float steps, float s) { return int32_t(std::nearbyint(steps / s)); }

// Dividing keeps the time on screen: 10 to 15 steps at s = 0.5 become 20 to 30. s must not be
// zero; EffectTimeScale returns a value above zero and at most 1.
void Life(CParticleType* t, float a, float b, float s) {
  t->life_min = LifeSteps(a, s);
  t->life_max = LifeSteps(b, s);
}

void Shape(CParticleType* t, int32_t shape) {
  t->shape = shape;
  t->sprite = -1;
}

void Size(CParticleType* t, float min, float max, float incr) {
  t->size_xmin = t->size_ymin = min;
  t->size_xmax = t->size_ymax = max;
  t->size_xincr = t->size_yincr = incr;
  t->size_xwiggle = t->size_ywiggle = 0;
}

void Orientation(CParticleType* t, float min, float max, bool relative) {
  t->ang_min = min, t->ang_max = max;
  t->ang_incr = 0, t->ang_wiggle = 0;
  t->ang_relative = relative;
}

void Direction(CParticleType* t, float min, float max, float wiggle = 0) {
  t->dir_min = min, t->dir_max = max;
  t->dir_incr = 0, t->dir_wiggle = wiggle;
}

void Speed(CParticleType* t, float min, float max, float incr = 0) {
  t->speed_min = min, t->speed_max = max;
  t->speed_incr = incr, t->speed_wiggle = 0;
}

void Alphas(CParticleType* t, float a, float b, float c) { t->alpha1 = a, t->alpha2 = b, t->alpha3 = c; }

void Emit(int32_t system, int32_t type, int32_t count, float x, float y, uint32_t colour) {
  ParticleSystem_CreateParticlesColour(system, type, count, x, y, colour);
}

void Explosion(int32_t system, int size, uint32_t colour, float x, float y, float s) {
  static constexpr float kSize[3] = {0.1f, 0.3f, 0.4f};
  static constexpr float kIncrFirst[3] = {0.05f, 0.1f, 0.2f}, kIncrSecond[3] = {0.1f, 0.2f, 0.4f};
  static constexpr float kSpeed[3] = {2, 4, 7}, kSpeedIncr[3] = {-0.1f, -0.18f, -0.2f};
  static constexpr float kLifeLo[3] = {10, 12, 15}, kLifeHi[3] = {15, 17, 20};
  // Each size has its own pair, so size 2 uses types 4 and 5: a burst of 20 moving pieces in the
  // chosen colour, then a single faster-growing one in colour 0 that is given no speed here.
  const int32_t first = Fx().types[2 * size], second = Fx().types[2 * size + 1];
  if (CParticleType* t = ParticleType_Get(first)) {
    Shape(t, 10);
    // Growth over a life does not depend on s: the small size gains 0.05 * 10 = 0.5 at s = 1 and
    // 0.025 * 20 = 0.5 at s = 0.5.
    Size(t, kSize[size], kSize[size], kIncrFirst[size] * s);
    Orientation(t, 0, 360, false);
    Direction(t, 0, 360);
    Speed(t, kSpeed[size] * s, kSpeed[size] * s, kSpeedIncr[size] * s);
    Alphas(t, 0.6f, 0.3f, 0);
    Life(t, kLifeLo[size], kLifeHi[size], s);
  }
  Emit(system, first, 20, x, y, colour);
  if (CParticleType* t = ParticleType_Get(second)) {
    Shape(t, 10);
    Size(t, kSize[size], kSize[size], kIncrSecond[size] * s);
    Orientation(t, 0, 360, false);
    Alphas(t, 0.8f, 0.4f, 0);
    Life(t, kLifeHi[size], kLifeHi[size], s);
  }
  Emit(system, second, 1, x, y, 0);
}

// Smoke: each particle at (x - n/2 + a, y - n/2 + b), a and b drawn modulo n in the given order.
void Scatter(int32_t system, int32_t type, int32_t count, int32_t n, bool yFirst, float x, float y, uint32_t colour) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t a, b;
    if (yFirst) {
      b = Random_Int(n);
      a = Random_Int(n);
    } else {
      a = Random_Int(n);
      b = Random_Int(n);
    }
    // With n = 10 the draws 0 to 9 give offsets from -5 to 4.
    const float half = float(n) * 0.5f;
    Emit(system, type, 1, x - half + float(a), y - half + float(b), colour);
  }
}

// Rain and snow: along the top of the current room, x and y ignored.
void AlongTop(int32_t system, int32_t type, int32_t count, double shift, const CRoom* room, uint32_t colour) {
  for (int32_t i = 0; i < count; ++i) {
    // y is drawn before x and lands between -30 and -10, above the room's top, so the particles
    // fall into view. In a room 1000 wide with shift 60, x runs from -60 to 1140.
    const double y = Random_Real(20.0) - 30.0;
    const double x = Random_Real(1.0) * 1.2 * double(room->width) - shift;
    Emit(system, type, 1, float(x), float(y), colour);
  }
}

}  // namespace

int32_t& EffectBelowSystem() { return Fx().below; }
int32_t& EffectAboveSystem() { return Fx().above; }
const int32_t* EffectTypes() { return Fx().types; }

float EffectTimeScale() {
  double rate = Timing_GetFixedFrameRate();
  // No usable fixed rate (zero, negative or NaN): work it out from the last frame's length in
  // microseconds, so 16667 gives about 59.99, cut to 59 below. With no frame length to go by, the
  // effects run unscaled.
  if (!(rate > 0)) {
    const int64_t delta = Timing_GetLastFrameDelta();
    if (delta <= 0) return 1.0f;
    rate = 1000000.0 / double(delta);
  }
  // Capped before the cast, since a double too large for int64 has no defined conversion.
  const int64_t r = rate < 2147483647.0 ? int64_t(rate) : 2147483647;
  if (r <= 30) return 1.0f;
  const int32_t f = Game_State().fps;
  if (f <= 30) return 1.0f;
  // A rate less than 1.2 times the game's fps is used as it is, otherwise the fps: with fps 60, r
  // = 59 gives 30 / 59 = 0.51, while r = 144 gives 30 / 60 = 0.5.
  if (float(r) / float(f) < 1.2f) return 30.0f / float(r);
  return 30.0f / float(f);
}

void EffectSystems_Ensure() {
  const struct {
    int32_t* slot;
    float depth;
  } shared[2] = {{&Fx().below, 50.0f}, {&Fx().above, -15000.0f}};
  for (const auto& sh : shared) {
    // Each shared system is tested on its own, so one that was destroyed is made again without
    // touching the other.
    if (ParticleSystem_Get(*sh.slot) != nullptr) continue;
    *sh.slot = ParticleSystem_Create(-1, true);
    if (*sh.slot >= 0) ParticleSystem_SetDepth(*sh.slot, sh.depth);
  }
  // While this flag stays set a deleted type is not made again, so code that looks up its id must
  // cope with null.
  if (ParticleEffect_TypesMade()) return;
  ParticleEffect_TypesMade() = true;
  for (int32_t& t : Fx().types) t = ParticleType_Create();
}

void EffectSystems_Clear() {
  ParticleSystem_ClearParticles(Fx().below);
  ParticleSystem_ClearParticles(Fx().above);
}

void Effect_Create(int32_t system, int32_t kind, int32_t size, uint32_t colour, float x, float y) {
  // Needed for a layer's system too, because the types are shared by all effects.
  EffectSystems_Ensure();
  if (kind < 0 || kind > 11) return;
  const float s = EffectTimeScale();
  // Any size but 0 and 2 counts as medium, so 7 or -1 gives 1 and the three-entry tables are not
  // overrun.
  const int z = size == 0 ? 0 : size == 2 ? 2 : 1;
  if (kind == 0) {
    Explosion(system, z, colour, x, y, s);
    return;
  }
  // Kinds 1..9 own three types each after kind 0's six; rain and snow one each.
  const int32_t type = kind <= 9 ? Fx().types[6 + 3 * (kind - 1) + z] : Fx().types[kind == 10 ? 33 : 34];
  CParticleType* t = ParticleType_Get(type);
  switch (kind) {
    case 1:
    case 2: {
      static constexpr float kRing[3] = {0.15f, 0.25f, 0.4f}, kEllipse[3] = {0.2f, 0.35f, 0.6f};
      static constexpr float kLo[3] = {10, 13, 18}, kHi[3] = {12, 15, 20};
      if (t) {
        Shape(t, 6);
        Alphas(t, 1, 0.5f, 0);
        Size(t, 0, 0, (kind == 1 ? kRing : kEllipse)[z] * s);
        if (kind == 2) t->xscale = 1, t->yscale = 0.5f;
        Life(t, kLo[z], kHi[z], s);
      }
      Emit(system, type, 1, x, y, colour);
      return;
    }
    case 3: {
      static constexpr float kSpeedHi[3] = {3, 6, 8}, kGravity[3] = {0.1f, 0.15f, 0.17f};
      static constexpr float kLo[3] = {15, 20, 30}, kHi[3] = {25, 30, 40};
      static constexpr int32_t kCount[3] = {75, 150, 250};
      if (t) {
        Shape(t, 8);
        Size(t, 0.1f, 0.2f, 0);
        Speed(t, 0.5f * s, kSpeedHi[z] * s);
        Direction(t, 0, 360);
        Alphas(t, 1, 0.7f, 0.4f);
        t->grav_amount = kGravity[z] * s, t->grav_dir = 270;
        Life(t, kLo[z], kHi[z], s);
      }
      Emit(system, type, kCount[z], x, y, colour);
      return;
    }
    case 4:
    case 5: {
      static constexpr float kMin[3] = {0.2f, 0.4f, 0.4f}, kMax[3] = {0.4f, 0.7f, 1.0f};
      static constexpr float kLife[3] = {25, 30, 50};
      static constexpr float kSpeedLo[3] = {3, 5, 6}, kSpeedHi[3] = {4, 6, 7};
      static constexpr int32_t kCount[3] = {6, 11, 16}, kSpread[3] = {10, 30, 60};
      if (t) {
        Shape(t, 10);
        Size(t, kMin[z], kMax[z], -0.01f * s);
        Alphas(t, 0.4f, 0.2f, 0);
        Life(t, kLife[z], kLife[z], s);
        if (kind == 5) {
          Speed(t, kSpeedLo[z] * s, kSpeedHi[z] * s);
          Direction(t, 90, 90);
        }
      }
      Scatter(system, type, kCount[z], kSpread[z], kind == 4 || z == 0, x, y, colour);
      return;
    }
    case 6:
    case 7:
    case 8: {
      static constexpr float kMin[3] = {0.4f, 0.75f, 1.2f}, kMax[3] = {0.3f, 0.75f, 1.2f};
      // Shrink and life are matched so that a start size of kMin is used up at the end: 0.75 -
      // 0.03 * 25 = 0 and 1.2 - 0.04 * 30 = 0. Change them together.
      static constexpr float kIncr[3] = {-0.02f, -0.03f, -0.04f}, kLife[3] = {20, 25, 30};
      static constexpr int32_t kShape[3] = {4, 9, 8};
      if (t) {
        Shape(t, kShape[kind - 6]);
        const float max = kind == 6 ? kMax[z] : kMin[z];  // only the star's small size shrinks in range
        Size(t, kMin[z], max, kIncr[z] * s);
        Orientation(t, 0, 360, false);
        Life(t, kLife[z], kLife[z], s);
      }
      Emit(system, type, 1, x, y, colour);
      return;
    }
    case 9: {
      static constexpr float kSize[3] = {2, 4, 8};
      if (t) {
        Shape(t, 10);
        Size(t, kSize[z], kSize[z], 0);
        t->xscale = 1, t->yscale = 0.5f;
        // Clear at both ends of its life and strongest between them, so it fades in and out rather
        // than popping.
        Alphas(t, 0, 0.3f, 0);
        Life(t, 100, 100, s);
      }
      Emit(system, type, 1, x, y, colour);
      return;
    }
    // Kinds 10 and 11, the range test above having removed the rest. They need the room's size, so
    // without a current room nothing is emitted.
    default: {
      const CRoom* room = Room_Current();
      if (room == nullptr) return;
      const float h = float(room->height);
      if (kind == 10) {
        static constexpr int32_t kCount[3] = {2, 5, 9};
        if (t) {
          Shape(t, 3);
          Size(t, 0.2f, 0.3f, 0);
          Orientation(t, 0, 0, true);
          Speed(t, 7 * s, 7 * s);
          Direction(t, 260, 260);
          Alphas(t, 0.4f, 0.4f, 0.4f);
          // Life follows the room's height: 500 high gives 100 steps, and at 7 pixels a step that
          // is 700 pixels, enough to pass the bottom edge. At s = 0.5 the speed halves and the
          // steps double.
          Life(t, h * 0.2f, h * 0.2f, s);
        }
        AlongTop(system, type, kCount[z], 0, room, colour);
      } else {
        static constexpr int32_t kCount[3] = {1, 3, 7};
        if (t) {
          Shape(t, 13);
          Size(t, 0.1f, 0.25f, 0);
          Alphas(t, 0.6f, 0.6f, 0.6f);
          Orientation(t, 0, 360, false);
          Speed(t, 2.5f * s, 3 * s);
          Direction(t, 240, 300, 20);
          Life(t, h * 0.5f, h * 0.5f, s);
        }
        AlongTop(system, type, kCount[z], 60, room, colour);
      }
      return;
    }
  }
}

namespace particle_script {
namespace {

struct EffectArgs {
  int32_t kind, size;
  float x, y;
  uint32_t colour;
};

// kind, x, y, size, colour from argument `at` on.
EffectArgs Read(const RValue* args, int at) {
  EffectArgs a;
  a.kind = vm::GetArgInt32(args, at);
  a.x = vm::GetArgFloat(args, at + 1);
  a.y = vm::GetArgFloat(args, at + 2);
  a.size = vm::GetArgInt32(args, at + 3);
  a.colour = uint32_t(vm::GetArgInt32(args, at + 4));
  return a;
}

// The layer's effect system, made when it has none. A system index left by an earlier room (and
// perhaps reused since) counts only while its element still sits on this layer.
int32_t LayerSystem(CLayer* layer) {
  CParticleSystem* ps = ParticleSystem_Get(layer->effectSystem);
  if (ps != nullptr) {
    CLayer* on = nullptr;
    if (ps->element_id >= 0 && Room_FindElement(Layer_GetTargetRoom(), ps->element_id, &on) != nullptr && on == layer)
      return layer->effectSystem;
  }
  // Not persistent, so it goes at room end. A failed creation stores -1, which finds no system,
  // and the next effect on this layer tries again.
  layer->effectSystem = ParticleSystem_Create(layer->id, false);
  return layer->effectSystem;
}

void IntoLayer(CLayer* layer, const EffectArgs& a) {
  if (layer == nullptr) {
    vm::RuntimeError("Specified layer does not exist");
    return;
  }
  Effect_Create(LayerSystem(layer), a.kind, a.size, a.colour, a.x, a.y);
}

}  // namespace

void F_EffectCreateBelow(RValue&, void*, void*, int32_t, RValue* args) {
  const EffectArgs a = Read(args, 0);
  // Must come before Fx().below is read: the index is passed by value, and on a first call it
  // would still be -1 even though Effect_Create makes the system.
  EffectSystems_Ensure();
  Effect_Create(Fx().below, a.kind, a.size, a.colour, a.x, a.y);
}

void F_EffectCreateAbove(RValue&, void*, void*, int32_t, RValue* args) {
  const EffectArgs a = Read(args, 0);
  EffectSystems_Ensure();
  Effect_Create(Fx().above, a.kind, a.size, a.colour, a.x, a.y);
}

void F_EffectCreateLayer(RValue&, void*, void*, int32_t, RValue* args) {
  CLayer* layer = GetArgLayer(args, 0);
  const EffectArgs a = Read(args, 1);
  IntoLayer(layer, a);
}

void F_EffectCreateDepth(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t depth = vm::GetArgInt32(args, 0);
  const EffectArgs a = Read(args, 1);
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = room ? Room_FindLayerByDepth(room, depth, true) : nullptr;
  // Made only when the search finds none, so repeated effects at one depth can share a layer. With
  // no target room the layer stays null and IntoLayer raises the error.
  if (layer == nullptr && room != nullptr) layer = Room_AddLayerAtDepth(room, depth);
  IntoLayer(layer, a);
}

void F_EffectClear(RValue&, void*, void*, int32_t, RValue*) { EffectSystems_Clear(); }

}  // namespace particle_script
