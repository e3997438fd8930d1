// The getters and setters of the instance built-in variables.
#include "instance/instance.h"

void Instance_InstallBuiltinVariables() {}
