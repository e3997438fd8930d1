// The world's liquid and soft-body particles (Box2D has none): per-particle arrays, contiguous
// groups, and a solver stepped just before each b2World::Step with the same time step.
//
// Flags, in the bit numbering scripts use: water 0, zombie 1<<1 (removed at the next step), wall
// 1<<2 (never moves), spring 1<<3 and elastic 1<<4 (pair and triad constraints made when a group is
// filled), viscous 1<<5, powder 1<<6, tensile 1<<7, colour mixing 1<<8; other bits are kept and do
// nothing. Group flags: solid 1<<0 (pushes other groups' particles out), rigid 1<<1 (moves as one
// body).
//
// Neighbours come from a uniform grid with cells of one diameter; fixtures are found with
// b2World::QueryAABB and met through a distance test (pressure, damping) and a ray cast of each
// particle's motion (no tunnelling), their impulses going to dynamic bodies.
//
// Units are metres, seconds and radians. Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <vector>

enum ParticleFlag : uint32_t {
  kParticleWater = 0,
  kParticleZombie = 1u << 1,
  kParticleWall = 1u << 2,
  kParticleSpring = 1u << 3,
  kParticleElastic = 1u << 4,
  kParticleViscous = 1u << 5,
  kParticlePowder = 1u << 6,
  kParticleTensile = 1u << 7,
  kParticleColourMixing = 1u << 8,
};
enum ParticleGroupFlag : uint32_t { kGroupSolid = 1u << 0, kGroupRigid = 1u << 1 };

inline constexpr int32_t kMaxParticleShapePoints = 32;

// Colour bytes as stored: r, g, b, a.
struct ParticleColour {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Our own region and group shapes, free of Box2D's 8-vertex limit: a circle, or a convex polygon
// of up to 32 points (the hull of the points given).
struct ParticleShape {
  enum Kind { kNone, kCircle, kPolygon } kind = kNone;
  b2Vec2 centre{0, 0};
  float radius = 0;
  std::vector<b2Vec2> points;  // as given (a polygon being built)
  std::vector<b2Vec2> hull;    // counter-clockwise; empty when the points enclose no area

  void SetCircle(b2Vec2 c, float r);
  void SetBox(float halfWidth, float halfHeight);
  void SetPolygon(const b2Vec2* ps, int32_t count);  // at most the first 32
  // The hull from the points; false when fewer than 3 points span an area.
  bool Finalise();
  bool Usable() const { return kind == kCircle ? radius > 0 : kind == kPolygon && hull.size() >= 3; }
  // In the shape's own frame.
  bool TestPoint(b2Vec2 p) const;
  b2AABB Bounds() const;
};

struct ParticleGroupDef {
  uint32_t flags = 0, groupFlags = 0;
  b2Vec2 position{0, 0};
  float angle = 0;
  b2Vec2 linearVelocity{0, 0};
  float angularVelocity = 0;
  ParticleColour colour;
  float strength = 1;
  bool destroyAutomatically = true;
  int32_t category = 0;
};

class ParticleSystem;

struct ParticleGroup {
  int32_t first = 0, last = 0;  // particle range [first, last)
  uint32_t groupFlags = 0;
  float strength = 1;
  int32_t category = 0;
  bool destroyAutomatically = true;
  int32_t slot = -1;        // the world's table slot holding it, or -1
  b2Transform transform;    // the definition's, then moved with a rigid group
  // Statistics, brought up to date by ParticleSystem::UpdateStatistics.
  float mass = 0, inertia = 0, angularVelocity = 0;
  b2Vec2 centre{0, 0}, linearVelocity{0, 0};

  int32_t Count() const { return last - first; }
};

class ParticleSystem {
 public:
  explicit ParticleSystem(b2World* world) : world_(world) {}
  ParticleSystem(const ParticleSystem&) = delete;
  ParticleSystem& operator=(const ParticleSystem&) = delete;

  // Parameters (validated by the caller: finite and above 0).
  void SetRadius(float radius);
  void SetDensity(float density);
  float Radius() const { return diameter * 0.5f; }
  // Lattice spacing of groups and the area each particle stands for.
  float Stride() const { return diameter * 0.75f; }
  float ParticleMass() const { return density * Stride() * Stride(); }

  int32_t Count() const { return int32_t(pos.size()); }
  // The new particle's index, or -1 when the maximum count is reached.
  int32_t CreateParticle(uint32_t flags, b2Vec2 p, b2Vec2 v, ParticleColour colour, int32_t category);
  // Marks the particle to be removed at the next step (indices keep until then).
  void DestroyParticle(int32_t index) { flags[size_t(index)] |= kParticleZombie; }
  // Every particle inside the shape placed by xf; the number marked.
  int32_t DestroyInShape(const ParticleShape& shape, const b2Transform& xf);
  // Fills the shape on a lattice of one stride; the group, possibly with no particles.
  ParticleGroup* CreateGroup(const ParticleGroupDef& def, const ParticleShape& shape);
  // b's particles move next to a's and join it; b is destroyed. a and b must differ.
  void JoinGroups(ParticleGroup* a, ParticleGroup* b);
  void DestroyGroupParticles(ParticleGroup* g);
  void UpdateStatistics(ParticleGroup* g) const;
  // Called for a group the system destroys by itself (emptied, joined away), before it goes.
  void SetGroupGoneHook(void (*hook)(void* context, ParticleGroup* g), void* context) {
    goneHook_ = hook, goneContext_ = context;
  }
  const std::vector<std::unique_ptr<ParticleGroup>>& Groups() const { return groups_; }

  // One solver step: zombies removed first, then forces, constraints, collisions and motion.
  void Step(float dt);

  int32_t maxCount = 0;  // 0: no limit
  float diameter = 2.0f, squaredDiameter = 4.0f, inverseDiameter = 0.5f;
  float density = 1.0f, inverseDensity = 1.0f;
  float damping = 1.0f;
  float gravityScale = 1.0f;

  std::vector<uint32_t> flags;
  std::vector<b2Vec2> pos, vel;
  std::vector<ParticleColour> colour;
  std::vector<int32_t> category;
  std::vector<ParticleGroup*> groupOf;

 private:
  struct Contact {
    int32_t a, b;
    float w;
    b2Vec2 n;  // a to b
  };
  struct BodyContact {
    int32_t index;
    b2Body* body;
    float w, mass;
    b2Vec2 n;  // particle to body
  };
  struct Pair {
    int32_t a, b;
    float strength, distance;
  };
  struct Triad {
    int32_t a, b, c;
    float strength;
    b2Vec2 pa, pb, pc;  // rest positions about the centroid
  };

  void RemoveZombies();
  // Reorders every per-particle array: newIndex[old] is the new index, or -1 to drop.
  void Remap(const std::vector<int32_t>& newIndex, int32_t newCount);
  void DestroyGroup(ParticleGroup* g);
  void BuildGrid();
  template <typename F>
  void ForCellsOverlapping(const b2AABB& box, F&& f) const;
  void FindContacts();
  void FindBodyContacts();
  void SolveCollision(float dt);
  void SolveRigid(float dt);

  b2World* world_;
  std::vector<std::unique_ptr<ParticleGroup>> groups_;
  std::vector<Pair> pairs_;
  std::vector<Triad> triads_;
  void (*goneHook_)(void*, ParticleGroup*) = nullptr;
  void* goneContext_ = nullptr;

  // Step scratch, kept to avoid allocation once counts are steady.
  std::vector<Contact> contacts_;
  std::vector<BodyContact> bodyContacts_;
  std::vector<float> weight_, accumulation_;
  std::vector<b2Vec2> accumulation2_;
  // The grid: cells of one diameter hashed into buckets; particles sorted by bucket.
  std::vector<int32_t> cellX_, cellY_, bucketOf_, bucketStart_, sorted_;
  uint32_t bucketMask_ = 0;
  std::vector<int32_t> newIndex_;
  std::vector<b2Fixture*> fixtures_;
  b2AABB bounds_;
  uint32_t allFlags_ = 0;
};
