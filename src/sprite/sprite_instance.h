// The sprite table as the instance layer's collision sprites: installs the lookup of the
// instance folder's collision-sprite seam so that bounding boxes and precise tests read the real
// sprite records, masks and tests.
//
// Threading: main thread only.
#pragma once

void SpriteInstance_Install();
void SpriteInstance_Uninstall();
