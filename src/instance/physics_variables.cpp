#include "instance/variables_internal.h"
void Instance_InstallPhysicsVariables() {}
