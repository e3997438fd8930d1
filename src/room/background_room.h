// Backgrounds as the room layer's tile sets: fills the room draw's tile-set hook and the tile-set
// timing of the layer animation from the background table.
#pragma once

void BackgroundRoom_Install();
