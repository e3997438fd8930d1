// Collision against tilemaps: whether a rectangle, an ellipse, a line, a point or an instance's
// mask placed somewhere touches a tilemap's solid cells. A cell is solid when its effective word
// (word AND map mask AND global mask) has a tile index whose frame-table entry for the map's
// current frame is not 0; how much of it is solid comes from the tile set's collision sprite,
// whose frame-0 mask holds one cell per image tile.
//
// The map is named by its reference (element id in the low 32 bits) in the layer-target room. A
// map that is not found, a set without a collision sprite, or a tile size of 0 meets nothing,
// silently; a missing tile set raises the test's runtime error. Coordinates may be anything,
// NaN and infinities included: no test reads outside the frame table or a mask.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct CInstance;

// Which mask point each corner of a cell shows: c0 top-left, c1 top-right, c2 bottom-right,
// c3 bottom-left.
struct TileMaskCorners {
  float x[4], y[4];
};
// Corners of image tile (row, column) turned by the word's mirror (28), flip (29) and quarter
// turns (bits 30-31 read together).
void Tilemap_TileMaskCorners(int32_t row, int32_t column, int32_t tw, int32_t th, uint32_t word,
                             TileMaskCorners* out);

bool Tilemap_CollisionRect(int64_t tilemap, bool precise, float x1, float y1, float x2, float y2);
bool Tilemap_CollisionEllipse(int64_t tilemap, bool precise, float x1, float y1, float x2, float y2);
bool Tilemap_CollisionLine(int64_t tilemap, bool precise, float x1, float y1, float x2, float y2);
bool Tilemap_PointPlace(int64_t tilemap, float x, float y);
// The instance's mask placed at (x, y); the instance keeps its position and box whatever happens.
bool Tilemap_InstancePlace(CInstance* inst, int64_t tilemap, float x, float y);

// Fills the instance layer's tilemap hooks with the tests above (runner start-up).
void TilemapCollision_Install();
