// The particle engine: particle types, particle systems with their emitters and particle pools,
// particle creation (its random draws come in a fixed order, so seeded games repeat), the
// per-step update, drawing (sprites, embedded shape images or the built-in shape textures), the
// particle-system assets of the data file (PSEM, PSYS) and the placement of systems on room
// layers (one particle-system layer element per system).
//
// Tables own their records: `ParticleTypes`, `ParticleSystems`, the emitter assets and the
// system assets. Scripts and rooms hold indices; a valid index is in range and names a filled
// slot. An emitter's live particles are the first `particle_count` records of its pool, oldest
// first; records past the count are kept for reuse, so a pool never shrinks while its system lives.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix.h"

struct CLayerParticleSystemElement;
struct CRoom;
struct CLayer;
struct TexturePageEntry;

// ---- types

struct CParticleType {
  int32_t sprite;         // -1: the built-in shape
  int32_t frame;          // start sub-image when `random` is off
  bool animate;
  bool stretch;           // frames spread over the life
  bool random;            // random start sub-image
  int32_t shape;          // 0..13
  float size_xmin, size_xmax, size_ymin, size_ymax;
  float size_xincr, size_yincr;
  float size_xwiggle, size_ywiggle;
  float xscale, yscale;
  int32_t life_min, life_max;
  int32_t death_type, death_number;
  int32_t step_type, step_number;
  float speed_min, speed_max, speed_incr, speed_wiggle;
  float dir_min, dir_max, dir_incr, dir_wiggle;
  float grav_amount, grav_dir;
  float ang_min, ang_max, ang_incr, ang_wiggle;
  bool ang_relative;
  int32_t color_mode;     // 0 one, 1 two, 2 three colours, 3 rgb, 4 hsv ranges, 5 mix
  uint32_t color_params[6];
  float alpha1, alpha2, alpha3;
  bool additive;
};

std::vector<CParticleType*>& ParticleTypes();
// The type at a valid index, else null.
CParticleType* ParticleType_Get(int32_t index);
int32_t ParticleType_Create();
void ParticleType_SetDefaults(int32_t index);
void ParticleType_Destroy(int32_t index);
// Frees every type and clears the built-in effects' "types made" flag.
void ParticleType_DeleteAll();
void ParticleType_SetSize(int32_t index, float min, float max, float incr, float wiggle);
// Set when the built-in effects have made their types; ParticleType_DeleteAll clears it.
bool& ParticleEffect_TypesMade();

// ---- particles, emitters, systems

struct CParticle {
  bool alive;
  int32_t type;
  int32_t age;
  int32_t lifetime;
  float x, y;
  float xprevious, yprevious;
  float speed;
  float direction;        // degrees, 0 right, 90 up
  float angle;
  int32_t color_mode;
  uint32_t color_params[6];
  uint32_t color;         // 0xBBGGRR
  float alpha;
  float size_x, size_y;
  int32_t image_start;
  float image_index;
  uint32_t wiggle_seed;   // 0..99999
};

struct CParticleEmitter {
  // The pool: records [0, particle_count) live; up to pool_capacity kept for reuse. One block.
  int32_t pool_capacity;
  CParticle* particles;
  int32_t particle_count;
  bool exists;
  bool draining;          // destroyed, its particles still live
  const char* name;       // the asset's name (not owned by running emitters)
  bool enabled;
  int32_t mode;           // 1 burst; anything else streams
  float number;
  bool relative;          // number is a density over the region
  double delay_min, delay_max, delay_left;
  int32_t delay_unit;     // 1 steps, else seconds
  double interval_min, interval_max, interval_left;
  int32_t interval_unit;
  float xmin, xmax, ymin, ymax;
  int32_t distribution;   // 0 linear, 1 gaussian, 2 inverse gaussian
  int32_t shape;          // 0 rectangle, 1 ellipse, 2 diamond, 3 line
  int32_t parttype;
};

struct CParticleSystem {
  int32_t asset;
  std::vector<CParticleEmitter*> emitters;  // index order; slots never removed while it lives
  bool oldtonew;
  float depth;
  float x, y;
  bool automatic_update;
  bool automatic_draw;
  uint32_t color;
  float alpha;
  float angle;
  bool global_space;
  Matrix matrix;          // the world transform it was last drawn with
  int32_t element_id;     // -1: none
  bool destroy_on_room_end;
};

std::vector<CParticleSystem*>& ParticleSystems();
CParticleSystem* ParticleSystem_Get(int32_t index);
// Live-emitter count (every emitter that exists, over all systems).
int32_t& ParticleEmitter_LiveCount();

int32_t ParticleSystem_Create(int32_t layerId, bool persistent);
int32_t ParticleSystem_CreateOnElement(int32_t layerId, bool persistent, CLayerParticleSystemElement* element);
CLayerParticleSystemElement* ParticleSystem_CreateLayerElement(int32_t layerId);
void ParticleSystem_Reset(int32_t index, bool relink);
void ParticleSystem_Destroy(int32_t index);
void ParticleSystem_DestroyAll();
void ParticleSystem_DestroyEmitters(int32_t index);
void ParticleSystem_ClearParticles(int32_t index);
void ParticleSystem_MoveToLayer(int32_t index, int32_t layerId);
// Stores the depth and queues the system (once) for ParticleSystem_ApplyDepth.
void ParticleSystem_SetDepth(int32_t index, float depth);
void ParticleSystem_ApplyDepth(int32_t index);
// The queue of ParticleSystem_SetDepth; the runner applies and empties it between event phases.
std::vector<int32_t>& ParticleSystem_PendingDepths();
void ParticleSystems_ApplyPendingDepths();
void ParticleSystems_RoomEnd();
void ParticleSystems_RoomStart();
// Types and systems (start-up before the data file is read).
void Particle_DeleteAllTypesAndSystems();
// Shutdown: particles, emitters, types, systems, assets and the shape textures.
void ParticleSystems_Shutdown();

int32_t ParticleEmitter_Create(int32_t system);
void ParticleEmitter_Reset(int32_t system, int32_t emitter);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
void ParticleEmitter_SetStream(int32_t system, int32_t emitter, float number, int32_t type);
void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, float min, float max, int32_t unit);
void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, float min, float max, int32_t unit);
void ParticleEmitter_RollDelay(CParticleEmitter* e);
void ParticleEmitter_RollInterval(CParticleEmitter* e);

// ---- creation

void ParticleEmitter_AddParticles(CParticleSystem* ps, CParticleEmitter* e, int32_t type, int32_t count,
                                  bool useColour, uint32_t colour, float x, float y);
void ParticleEmitter_Burst(CParticleSystem* ps, CParticleEmitter* e, int32_t shape, int32_t distribution,
                           int32_t type, float x, float y, float w, float h, float number);
double Particle_Distribution(int32_t distribution, float low, float high);
void ParticleSystem_CreateParticles(int32_t system, int32_t type, int32_t count, float x, float y);
void ParticleSystem_CreateParticlesColour(int32_t system, int32_t type, int32_t count, float x, float y,
                                          uint32_t colour);

// ---- update

void ParticleSystem_Update(int32_t index);
void ParticleSystem_UpdateAll();
// Vector <-> direction and length (degrees, y down).
float Particle_VectorDirection(float vx, float vy, float fallback);
void Particle_DirectionVector(float direction, float length, float* vx, float* vy);

// ---- drawing

void ParticleShapes_CreateTextures();
void ParticleShapes_ReleaseTextures();
void ParticleShapes_Init();
// The data file's image of shape i (null: the built-in texture is drawn).
TexturePageEntry* ParticleShapes_EmbeddedImage(int32_t shape);
// The texture id of built-in shape i (-1 none).
int32_t ParticleShapes_Texture(int32_t shape);
// The built-in image table: 17 entries (count, then size and offset per image, in one block).
const uint8_t* ParticleShapes_ImageBlock(uint32_t* size);
// Image i of the block (null and size 0 for an empty or missing entry).
const uint8_t* ParticleShapes_Image(int32_t i, uint32_t* size);
void ParticleSystem_Draw(int32_t index, uint32_t colour, float alpha);
// Shape quads are worked out by a VEX-encoded copy of their loops when the CPU has AVX2 (the same
// vertices); off forces the SSE2 one. The setting before is returned.
bool ParticleDraw_SetWideLoop(bool on);
void ParticleEmitter_DrawParticles(CParticleSystem* ps, CParticleEmitter* e, int32_t first, int32_t end, int32_t step,
                                   uint32_t colour, float alpha);
void ParticleSystem_DrawElement(CLayerParticleSystemElement* element);
// The layer draw's part: the caller has set the world (kept as the system's matrix) and flushes.
void ParticleSystem_DrawWithWorld(int32_t index, const Matrix& world, uint32_t colour, float alpha);
// part_system_drawit: the current world, the system's angle about its position, white, alpha 1.
void ParticleSystem_DrawIt(int32_t index);
void ParticleSystem_DrawAtDepth(float depth);

// ---- assets

struct CParticleSystemAsset {
  char* name;               // owned; null: no name
  int32_t xorigin, yorigin;
  uint32_t draw_order;      // 0 old to new
  uint8_t global_space;
  int32_t index;
  std::vector<int32_t> emitters;  // into the emitter assets, editor order
};

std::vector<CParticleEmitter*>& ParticleEmitterAssets();
std::vector<CParticleSystemAsset*>& ParticleSystemAssets();
CParticleSystemAsset* ParticleSystemAsset_Get(int32_t index);
// Chunk bodies; `image` is the whole data file that offsets count from. False with `error`
// naming the entry and field when anything points outside the file.
bool ParticleEmitterAssets_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint64_t imageSize,
                                std::string* error);
bool ParticleSystemAssets_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint64_t imageSize,
                               std::string* error);
void ParticleAssets_Free();
int32_t ParticleSystem_CreateFromAsset(CParticleSystemAsset* asset, int32_t layerId, bool persistent,
                                       CLayerParticleSystemElement* element);
int32_t ParticleSystemAsset_Find(const char* name);
void ParticleSystemAssets_GetIds(std::vector<int32_t>* ids);
void ParticleSystem_BurstAsset(int32_t system, int32_t asset, float x, float y);

// ---- the room's side

// Fills the layer system's particle hooks (element set-up and teardown, sequences' systems).
void Particle_InstallRoomHooks();
// Systems, emitters and particles alive (the debug statistics).
void Particle_Counts(int64_t* systems, int64_t* emitters, int64_t* particles);
