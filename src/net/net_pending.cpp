// The least forms of the socket server, the stream receive, reliable UDP and interface tracking,
// until they are built: no server exists, stream sockets receive nothing, nothing is resent.
#include "net/net_internal.h"

void rkServer_Process(rkServer*) {}
void rkServer_Delete(rkServer*) {}
rkSocket* rkServer_ListenSocket(rkServer*) { return nullptr; }
bool rkServer_RemoveClient(rkServer*, rkSocket*) { return false; }
void rkSocket_ProcessStream(rkSocket*) {}
void RELY_Update() {}
bool Network_RefreshInterfaces() { return false; }
