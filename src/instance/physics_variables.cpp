// The phy_ instance variables. Rooms have no physics world and instances no body until the
// physics subsystem lands, so reads answer undefined and writes report why they cannot happen.
#include "instance/instance.h"
#include "instance/variables_internal.h"
#include "instance/world.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/services.h"

namespace {

bool GV_Body(CInstance*, int32_t, RValue* c) { return instvar::Undefined(c); }

// Returns false so that a setter can report the error and fail in one statement. A null instance
// is looked up as object index -1.
bool NoBody(CInstance* i) {
  vm::RuntimeError("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                   vm::Object_GetName(i ? i->object_index : -1));
  return false;
}
// Position, velocity and speed: ignored without a room, refused without a world.
bool SV_Motion(CInstance* i, int32_t, RValue*) {
  // The order of checks decides the outcome: without a room the write is accepted silently, and a
  // room without a world is reported before a missing body is.
  CRoom* r = Room_Current();
  if (!r) return true;
  if (!r->world) {
    vm::RuntimeError("Can not set any physics properties as physics has not been in this room.");
    return false;
  }
  if (!i || !i->physics_object) return NoBody(i);
  return true;
}
bool SV_Other(CInstance* i, int32_t, RValue*) {
  // Unlike SV_Motion this never looks at the room, so a missing body is reported even when no room
  // is current.
  if (!i || !i->physics_object) return NoBody(i);
  return true;
}

// K picks the variable's name for the error text, since the routine is not told which variable it
// serves. It must be 0 to 3.
template <int K>
bool GV_Contact(CInstance*, int32_t index, RValue* c) {
  static constexpr const char* kNames[] = {"phy_collision_x", "phy_collision_y", "phy_col_normal_x",
                                           "phy_col_normal_y"};
  // A negative index fails before the result is written. The no-index marker is shown as -1 in the
  // message instead of its raw value.
  if (index < 0) {
    vm::RuntimeError("Invalid index passed to %s %d", kNames[K], index == vm::kNoArrayIndex ? -1 : index);
    return false;
  }
  return instvar::Undefined(c);
}

}  // namespace

void Instance_InstallPhysicsVariables() {
  for (const char* n : {"phy_position_x", "phy_position_y", "phy_linear_velocity_x", "phy_linear_velocity_y",
                        "phy_speed_x", "phy_speed_y"})
    vm::Variable_BuiltIn_SetRoutines(n, &GV_Body, &SV_Motion);
  for (const char* n : {"phy_rotation", "phy_angular_velocity", "phy_angular_damping", "phy_linear_damping",
                        "phy_bullet", "phy_fixed_rotation", "phy_active"})
    vm::Variable_BuiltIn_SetRoutines(n, &GV_Body, &SV_Other);
  // These have no set routine, only the getter.
  for (const char* n : {"phy_mass", "phy_inertia", "phy_com_x", "phy_com_y", "phy_speed", "phy_dynamic",
                        "phy_kinematic", "phy_sleeping", "phy_position_xprevious", "phy_position_yprevious",
                        "phy_collision_points"})
    vm::Variable_BuiltIn_SetRoutines(n, &GV_Body, nullptr);
  // The template numbers must follow the order of kNames, or errors would name the wrong variable:
  // 2 gives phy_col_normal_x.
  vm::Variable_BuiltIn_SetRoutines("phy_collision_x", &GV_Contact<0>, nullptr);
  vm::Variable_BuiltIn_SetRoutines("phy_collision_y", &GV_Contact<1>, nullptr);
  vm::Variable_BuiltIn_SetRoutines("phy_col_normal_x", &GV_Contact<2>, nullptr);
  vm::Variable_BuiltIn_SetRoutines("phy_col_normal_y", &GV_Contact<3>, nullptr);
}
