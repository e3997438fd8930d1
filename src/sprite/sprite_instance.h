// The sprite table as the instance layer's collision sprites: installs the lookup of the
// instance folder's collision-sprite seam so that bounding boxes and precise tests read the real
// sprite records, masks and tests.
//
// Threading: main thread only.
#pragma once

class DebugSink;
struct CInstance;

void SpriteInstance_Install();
void SpriteInstance_Uninstall();

// The instance's default draw: its sprite at its place with its transform, colour and alpha
// (the plain form when its transform is the identity). No sprite, nothing drawn.
void SpriteInstance_DefaultDraw(const CInstance* inst);

// Prints an instance's state, one "name = value" line each, through the sink.
void CInstance_DumpState(CInstance* inst, DebugSink* writer);
