// The physics body wrapper an instance owns. Until the physics subsystem lands it is an empty
// record; destroying it goes through one call so the instance does not need its layout.
#pragma once

struct CPhysicsObject;
void Physics_DestroyObject(CPhysicsObject* object);
