/*
 * Builds a physics body for an instance from its object's shape points. The room's world comes
 * from a look-up function held in one file-wide pointer. Creation makes a fixture definition,
 * gives it a shape and settings, binds it to the instance and then deletes the definition, in that
 * order. The error exits taken after the definition exists delete it too.
 */
#include "instance/physics_fixture.h"

#include <cmath>

#include "core/debug_output.h"
#include "instance/geometry_internal.h"
#include "vm/errors.h"

namespace {
// The room-to-world look-up, set at start-up: a function that reads the running room, so it serves
// every game.
PhysicsWorldLookup g_WorldLookup = nullptr;
}

PhysicsWorldLookup PhysicsFixture_SetWorldLookup(PhysicsWorldLookup lookup) {
  PhysicsWorldLookup old = g_WorldLookup;
  g_WorldLookup = lookup;
  return old;
}

PhysicsFixtureWorld* PhysicsFixture_WorldOf(CRoom* room) {
  return room && g_WorldLookup ? g_WorldLookup(room) : nullptr;
}

// The instance must not be null, as it is read before any check; a null world just ends the call.
void PhysicsFixture_Create(CInstance* inst, PhysicsFixtureWorld* world) {
  const CObjectDef* o = inst->object;
  if (!o || !o->usesPhysics || !CollisionSprite_Get(inst->sprite_index) || !world) return;
  const float s = world->PixelToMetreScale();
  const int32_t n = o->physicsPointCount;
  if (n <= 0 || !o->physicsPoints) {
    Output_Printf(OutputChannel::Debug, "Physics data with no vertices found, ignoring\n");
    return;
  }
  const float* pts = o->physicsPoints;
  const float xs = inst->image_xscale, ys = inst->image_yscale;
  const int32_t fixture = world->CreateFixture();
  float offX = 0, offY = 0;
  switch (o->physicsShape) {
    case 0:  // circle: centre, then the radius in the second point's x
      // The radius is read from pts[2], so a single point is not enough.
      if (n < 2) {
        vm::RuntimeError("Corrupt shape data for %s\n", geom::ObjectName(o));
        world->DeleteFixture(fixture);  // no body: the definition is not kept either
        return;
      }
      // One radius cannot describe an unevenly stretched circle. Signs count too: scales of -1 and
      // 1 differ by 2 and are refused.
      if (std::fabs(xs - ys) >= 0.0001f) {
        vm::RuntimeError("Image scale for physics object using circle collision should not vary across axes: %s\n",
                         geom::ObjectName(o));
        world->DeleteFixture(fixture);
        return;
      }
      world->SetCircleShape(fixture, pts[2] * s * xs);
      // The radius is converted to metres but this offset stays in scaled pixels: centre (8, 8) at
      // scale 2 gives (-16, -16). Polygons keep a zero offset because their points already carry
      // their place.
      offX = -pts[0] * xs;
      offY = -pts[1] * xs;
      break;
    case 1:
    case 2: {
      // A mirrored shape goes round the other way so that its winding stays the same.
      world->BeginPolygonShape(fixture);
      // Only one negative scale mirrors the shape; two amount to a half turn and keep the winding.
      // With four mirrored points the order is 3, 2, 1, 0.
      const bool reverse = xs * ys < 0;
      for (int32_t k = 0; k < n; ++k) {
        const int32_t p = reverse ? n - 1 - k : k;
        world->AddPolygonPoint(fixture, pts[2 * p] * s * xs, pts[2 * p + 1] * s * ys);
      }
      break;
    }
    default:
      break;
  }
  PhysicsFixtureSettings st;
  st.friction = o->physicsFriction;
  st.restitution = o->physicsRestitution;
  st.density = o->physicsDensity;
  st.sensor = o->physicsSensor != 0;
  st.group = int16_t(o->physicsGroup);
  st.linearDamping = o->physicsLinearDamping;
  st.angularDamping = o->physicsAngularDamping;
  st.awake = o->physicsAwake != 0;
  st.kinematic = o->physicsKinematic != 0;
  // Settings go in before binding, since binding creates the body from this definition.
  world->SetFixtureSettings(fixture, st);
  world->BindToInstance(fixture, offX, offY, inst);
  world->DeleteFixture(fixture);
}

void CInstance::CreatePhysicsFixture(CRoom* room) { PhysicsFixture_Create(this, PhysicsFixture_WorldOf(room)); }
