// Debug drawing of the world and of one body, in room pixels (metres ÷ scale, plus the pixel the
// primitives add), each callback in its own colour with the draw colour restored afterwards.
#include <algorithm>
#include <cmath>

#include "gfx/draw_state.h"
#include "gfx/primitives.h"
#include "instance/instance.h"
#include "physics/physics_internal.h"

namespace {

// Kit colour channels 0..1 to an engine colour (red in the low byte); 1.0 saturates at 255.
uint32_t EngineColour(const b2Color& c) {
  // The product is truncated: 0.5 gives 128 and 0.9 gives 230.
  auto channel = [](float f) { return uint32_t(std::clamp(int(f * 256.0f), 0, 255)); };
  return channel(c.r) | channel(c.g) << 8 | channel(c.b) << 16;
}

// Sets the draw colour for a scope and puts the earlier one back on exit. It must be a named
// local, as an unnamed temporary would restore the colour before anything was drawn.
class ScopedColour {
 public:
  explicit ScopedColour(uint32_t colour) : saved_(Draw_Settings().colour & 0xFFFFFFu) { Draw_SetColour(colour); }
  ~ScopedColour() { Draw_SetColour(saved_); }

 private:
  uint32_t saved_;
};

// The order of the tests decides the colour. Disabled wins over the rest, and the sleep test
// follows the body types, so its grey appears on dynamic bodies alone.
b2Color BodyColour(const b2Body* b) {
  if (!b->IsEnabled()) return b2Color(0.5f, 0.5f, 0.3f);
  if (b->GetType() == b2_staticBody) return b2Color(0.5f, 0.9f, 0.5f);
  if (b->GetType() == b2_kinematicBody) return b2Color(0.5f, 0.5f, 0.9f);
  if (!b->IsAwake()) return b2Color(0.6f, 0.6f, 0.6f);
  return b2Color(0.9f, 0.7f, 0.7f);
}

// The shapes and the outline hold body-local points, so `xf` is applied to each before drawing.
void DrawBound(b2Draw* draw, const PhysicsBoundFixture* f, const b2Transform& xf, const b2Color& colour) {
  if (f->pieces.empty()) return;
  const b2Shape* shape = f->pieces[0]->GetShape();
  switch (f->kind) {
    case ShapeKind::Circle: {
      const auto* c = static_cast<const b2CircleShape*>(shape);
      draw->DrawSolidCircle(b2Mul(xf, c->m_p), c->m_radius, b2Mul(xf.q, b2Vec2(1, 0)), colour);
      break;
    }
    case ShapeKind::Polygon: {
      // The outline is the whole hull, which may have more points than one Box2D polygon can hold;
      // DrawSolidPolygon has no such limit.
      std::vector<b2Vec2> v;
      v.reserve(f->outline.size());
      for (const b2Vec2& p : f->outline) v.push_back(b2Mul(xf, p));
      draw->DrawSolidPolygon(v.data(), int32(v.size()), colour);
      break;
    }
    case ShapeKind::Edge: {
      const auto* e = static_cast<const b2EdgeShape*>(shape);
      draw->DrawSegment(b2Mul(xf, e->m_vertex1), b2Mul(xf, e->m_vertex2), colour);
      break;
    }
    case ShapeKind::Chain: {  // the first of the two windings only
      const auto* c = static_cast<const b2ChainShape*>(shape);
      // A looped chain stores its first vertex again at the end, so this run of segments closes it
      // without a special case.
      for (int32 i = 0; i + 1 < c->m_count; ++i)
        draw->DrawSegment(b2Mul(xf, c->m_vertices[i]), b2Mul(xf, c->m_vertices[i + 1]), colour);
      break;
    }
    case ShapeKind::None: break;
  }
}

}  // namespace

void CPhysicsDebugDraw::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
  ScopedColour c(EngineColour(colour));
  const float s = world->scale;
  for (int32 i = 0; i < count; ++i) {
    const b2Vec2& a = v[i];
    const b2Vec2& b = v[(i + 1) % count];
    Primitive_DrawLine(a.x / s, a.y / s, b.x / s, b.y / s);
  }
}

void CPhysicsDebugDraw::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
  ScopedColour c(EngineColour(colour));
  const float s = world->scale;
  // A fan from vertex 0, which covers the shape because it is convex: 4 vertices give triangles
  // 0-1-2 and 0-2-3. Fewer than 3 draw nothing.
  for (int32 i = 1; i + 1 < count; ++i)
    Primitive_DrawTriangle(v[0].x / s, v[0].y / s, v[i].x / s, v[i].y / s, v[i + 1].x / s, v[i + 1].y / s, false);
}

void CPhysicsDebugDraw::DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) {
  ScopedColour c(EngineColour(colour));
  const float s = world->scale;
  // Read after ScopedColour has set it, because the ellipse takes its colours as arguments; read
  // earlier, it would be the caller's colour.
  const uint32_t col = Draw_Settings().colour;
  Primitive_DrawEllipse(col, col, true, (centre.x - radius) / s, (centre.y - radius) / s, (centre.x + radius) / s,
                        (centre.y + radius) / s);
}

// The axis argument is ignored, so a circle's rotation is not shown.
void CPhysicsDebugDraw::DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& colour) {
  ScopedColour c(EngineColour(colour));
  const float s = world->scale;
  const uint32_t col = Draw_Settings().colour;
  Primitive_DrawEllipse(col, col, false, (centre.x - radius) / s, (centre.y - radius) / s, (centre.x + radius) / s,
                        (centre.y + radius) / s);
}

void CPhysicsDebugDraw::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
  ScopedColour c(EngineColour(colour));
  const float s = world->scale;
  Primitive_DrawLine(p1.x / s, p1.y / s, p2.x / s, p2.y / s);
}

// Shows the x axis in red and the y axis in blue, each 0.4 m long. The inner block ends the red
// scope first, so the second ScopedColour saves the caller's colour and not red.
void CPhysicsDebugDraw::DrawTransform(const b2Transform& xf) {
  const float s = world->scale;
  const b2Vec2 p = xf.p, x = p + 0.4f * xf.q.GetXAxis(), y = p + 0.4f * xf.q.GetYAxis();
  {
    ScopedColour c(0x0000FF);
    Primitive_DrawLine(p.x / s, p.y / s, x.x / s, x.y / s);
  }
  ScopedColour c(0xFF0000);
  Primitive_DrawLine(p.x / s, p.y / s, y.x / s, y.y / s);
}

// Later passes paint over earlier ones. Shapes are walked through the instance's bound fixtures
// instead of Box2D's own list, so a polygon split into pieces or a chain with two windings is
// drawn once.
void Physics_DebugDrawWorld(CPhysicsWorld* w, uint32_t kitFlags) {
  CPhysicsDebugDraw& draw = w->parts->draw;
  b2World* world = w->world;
  if (kitFlags & b2Draw::e_shapeBit) {
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
      const CInstance* inst = InstanceOf(b);
      if (!inst || !inst->PhysicsObject()) continue;
      const b2Color colour = BodyColour(b);
      for (const PhysicsBoundFixture* f : inst->PhysicsObject()->fixtures)
        if (f) DrawBound(&draw, f, b->GetTransform(), colour);
    }
  }
  if (kitFlags & b2Draw::e_shapeBit) {
    // Particles as outlined circles in their own colours.
    const ParticleSystem& ps = w->Particles();
    const float s = w->scale, r = ps.Radius();
    for (size_t i = 0; i < ps.pos.size(); ++i) {
      const ParticleColour& c = ps.colour[i];
      ScopedColour colour(uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16);
      const uint32_t col = Draw_Settings().colour;
      const b2Vec2 p = ps.pos[i];
      Primitive_DrawEllipse(col, col, true, (p.x - r) / s, (p.y - r) / s, (p.x + r) / s, (p.y + r) / s);
    }
  }
  if (kitFlags & b2Draw::e_jointBit)
    for (b2Joint* j = world->GetJointList(); j; j = j->GetNext()) j->Draw(&draw);
  if (kitFlags & b2Draw::e_aabbBit) {
    const b2Color colour(0.9f, 0.3f, 0.9f);
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
      // A disabled body has no broad-phase proxies, and GetAABB needs one for the child it is
      // asked about.
      if (!b->IsEnabled()) continue;
      for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
        for (int32 child = 0; child < f->GetShape()->GetChildCount(); ++child) {
          const b2AABB& box = f->GetAABB(child);
          const b2Vec2 vs[4] = {box.lowerBound, {box.upperBound.x, box.lowerBound.y}, box.upperBound,
                                {box.lowerBound.x, box.upperBound.y}};
          draw.DrawPolygon(vs, 4, colour);
        }
    }
  }
  if (kitFlags & b2Draw::e_centerOfMassBit) {
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
      // A copy, so moving it to the centre of mass leaves the body alone; the axes keep the body's
      // rotation.
      b2Transform xf = b->GetTransform();
      xf.p = b->GetWorldCenter();
      draw.DrawTransform(xf);
    }
  }
}

// The incoming bits differ from Box2D's, so each is translated: here 4 means centres of mass and 8
// means bounding boxes. A value of 5 draws shapes, particles and centres of mass.
void CPhysicsWorld::DrawDebug(uint32_t flags) {
  uint32_t kit = 0;
  if (flags & 1) kit |= b2Draw::e_shapeBit;
  if (flags & 2) kit |= b2Draw::e_jointBit;
  if (flags & 4) kit |= b2Draw::e_centerOfMassBit;
  if (flags & 8) kit |= b2Draw::e_aabbBit;
  if (flags & 64) kit |= b2Draw::e_pairBit;  // the pass draws nothing for it
  parts->draw.SetFlags(kit);
  Physics_DebugDrawWorld(this, kit);
  parts->draw.SetFlags(0);
}

// Uses the current draw colour, and `f` multiplies metres into pixels where the callbacks above
// divide by the scale. Edge and chain fixtures match neither branch and draw nothing.
void CPhysicsObject::DrawOutline(float f) const {
  const b2Transform& xf = body->GetTransform();
  for (const PhysicsBoundFixture* bf : fixtures) {
    if (!bf || bf->pieces.empty()) continue;
    if (bf->kind == ShapeKind::Circle) {
      const auto* c = static_cast<const b2CircleShape*>(bf->pieces[0]->GetShape());
      const b2Vec2 p = b2Mul(xf, c->m_p);
      const uint32_t col = Draw_Settings().colour;
      Primitive_DrawEllipse(col, col, true, (p.x - c->m_radius) * f, (p.y - c->m_radius) * f,
                            (p.x + c->m_radius) * f, (p.y + c->m_radius) * f);
    } else if (bf->kind == ShapeKind::Polygon) {
      const size_t n = bf->outline.size();
      for (size_t i = 0; i < n; ++i) {
        const b2Vec2 a = b2Mul(xf, bf->outline[i]), b = b2Mul(xf, bf->outline[(i + 1) % n]);
        Primitive_DrawLine(a.x * f, a.y * f, b.x * f, b.y * f);
      }
    }
  }
  // The list holds the joints attached to this body, so a joint between two bodies is drawn when
  // either is outlined.
  for (const b2JointEdge* e = body->GetJointList(); e; e = e->next) {
    const b2Joint* j = e->joint;
    const b2Vec2 a = f * j->GetAnchorA(), b = f * j->GetAnchorB();
    // By the script's kind: a rope is a Box2D distance joint but draws nothing.
    const CPhysicsJoint* rec = Physics_FindJointRecord(j);
    switch (rec ? rec->type : 0) {
      case kJointRevolute:
        // A cross centred on the anchor. The 2-pixel offsets are added after scaling, so its size
        // does not depend on `f`.
        Primitive_DrawLine(a.x - 2, a.y - 2, a.x + 2, a.y + 2);
        Primitive_DrawLine(a.x - 2, a.y + 2, a.x + 2, a.y - 2);
        break;
      case kJointPrismatic: {
        const b2Vec2 p = f * body->GetPosition();
        Primitive_DrawLine(a.x, a.y, p.x, p.y);
        break;
      }
      case kJointDistance: Primitive_DrawLine(a.x, a.y, b.x, b.y); break;
      case kJointPulley: {
        const auto* pj = static_cast<const b2PulleyJoint*>(j);
        const b2Vec2 ga = f * pj->GetGroundAnchorA(), gb = f * pj->GetGroundAnchorB();
        // GetBodyA is not const, hence the cast. The rope runs from this body's anchor to the
        // ground anchor on its own side, and a second line joins the two ground anchors.
        const bool isA = const_cast<b2Joint*>(j)->GetBodyA() == body;
        const b2Vec2 mine = isA ? a : b, ground = isA ? ga : gb;
        Primitive_DrawLine(mine.x, mine.y, ground.x, ground.y);
        Primitive_DrawLine(ga.x, ga.y, gb.x, gb.y);
        break;
      }
      default: break;
    }
  }
}
