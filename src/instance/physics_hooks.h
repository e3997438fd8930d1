// The physics folder's side of instances: an instance owns its rigid body, but the body's type
// lives above this folder, which releases it through this hook. Physics installs the hook when it
// makes a body, so an instance that has one can always let it go.
//
// Threading: main thread only.
#pragma once

class CPhysicsObject;

using InstancePhysicsReleaseFn = void (*)(CPhysicsObject* body);
void Instance_SetPhysicsRelease(InstancePhysicsReleaseFn release);
