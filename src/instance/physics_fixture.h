// The physics fixture an instance gets from its object's collision shape (circle, box or polygon
// points, in sprite pixels), scaled by the instance's image scale and the world's pixel-to-metre
// scale and bound to the instance as its body.
//
// PhysicsFixtureWorld is the small face of a room's physics world that this needs; the physics
// subsystem implements it and installs the lookup from a room's world. Without a lookup no room
// has a world and no fixture is made.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct CInstance;
struct CRoom;

struct PhysicsFixtureSettings {
  float friction = 0, restitution = 0, density = 0;
  float linearDamping = 0, angularDamping = 0;
  bool sensor = false, awake = false, kinematic = false;
  int16_t group = 0;
};

class PhysicsFixtureWorld {
 public:
  virtual ~PhysicsFixtureWorld() = default;
  virtual float PixelToMetreScale() const = 0;
  // A new fixture definition; returns its id.
  virtual int32_t CreateFixture() = 0;
  virtual void SetCircleShape(int32_t fixture, float radius) = 0;
  virtual void BeginPolygonShape(int32_t fixture) = 0;
  virtual void AddPolygonPoint(int32_t fixture, float x, float y) = 0;
  virtual void SetFixtureSettings(int32_t fixture, const PhysicsFixtureSettings& settings) = 0;
  // Creates the instance's body with the fixture and stores it in the instance.
  virtual void BindToInstance(int32_t fixture, float offsetX, float offsetY, CInstance* inst) = 0;
  // Removes the fixture definition from the fixture table (a bound body keeps its own copy).
  virtual void DeleteFixture(int32_t fixture) = 0;
  virtual void DestroyBody(CInstance* inst) = 0;
};

using PhysicsWorldLookup = PhysicsFixtureWorld* (*)(CRoom* room);
// Installs the room-to-world lookup (null: no room has a world). Returns the previous one.
PhysicsWorldLookup PhysicsFixture_SetWorldLookup(PhysicsWorldLookup lookup);
PhysicsFixtureWorld* PhysicsFixture_WorldOf(CRoom* room);

// Builds the instance's fixture from its object's shape in the given world and binds it. Nothing
// unless the object uses physics and sprite_index names a sprite.
void PhysicsFixture_Create(CInstance* inst, PhysicsFixtureWorld* world);
