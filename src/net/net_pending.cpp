// The least forms of reliable UDP and interface tracking, until they are built: nothing is resent.
#include "net/net_internal.h"

void RELY_Update() {}
bool Network_RefreshInterfaces() { return false; }
