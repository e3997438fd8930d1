// Constraints of the skeletal runtime: two-bone IK (bend, reach, stretch, softness), one-bone
// compress and stretch, transform constraints in their four modes and keyed by timelines, path
// constraints along a path attachment and keyed by timelines, in both export forms.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "skeleton/skel_runtime.h"

namespace {

constexpr float kPi = 3.14159265358979f;

struct Posed {
  std::unique_ptr<skel::Atlas> atlas;
  std::unique_ptr<skel::SkeletonData> data;
  std::unique_ptr<skel::Skeleton> skeleton;
  std::string error;
  skel::Bone& Bone(const char* name) { return *skeleton->FindBone(name); }
  // Sets the pose, optionally applies `anim` at `time`, and poses the world.
  void Pose(const char* anim = nullptr, float time = 0) {
    skeleton->SetToSetupPose();
    if (anim) skel::Animation_Apply(*data->FindAnimation(anim), *skeleton, -1, time, false, nullptr, 1, skel::MixBlend::Setup, false);
    skeleton->UpdateWorldTransform();
  }
};

Posed Load(const std::string& body, bool v4 = true) {
  Posed p;
  const std::string atlas = "p.png\nsize:4,4\n";
  std::string json = R"({"skeleton":{"spine":")";  // appended: GCC 12 warns about temporaries + texts
  json += v4 ? "4.1.23" : "3.8.99";
  json += R"("},)";
  json += body;
  json += "}";
  p.atlas.reset(skel::Atlas::Read(atlas.data(), atlas.size(), "", nullptr, &p.error));
  if (p.atlas) p.data.reset(skel::ReadSkeletonJson(json.data(), json.size(), p.atlas.get(), 1, &p.error));
  if (p.data) {
    p.skeleton = std::make_unique<skel::Skeleton>(p.data.get());
    p.skeleton->SetSkin(p.data->defaultSkin);
  }
  return p;
}

// World y up here, as the numbers below are written; the runner's y-down is restored after.
class SkeletonConstraints : public ::testing::Test {
 protected:
  void SetUp() override {
    yDown_ = skel::YDown();
    skel::SetYDown(false);
  }
  void TearDown() override { skel::SetYDown(yDown_); }

 private:
  bool yDown_ = false;
};

// The tip of a bone: its origin plus its length along its world x axis.
void Tip(const skel::Bone& b, float* x, float* y) { b.LocalToWorld(b.data->length, 0, x, y); }

float WorldRotation(const skel::Bone& b) { return std::atan2(b.c, b.a) * 180 / kPi; }

std::string Arm(const char* ik, float tx, float ty) {
  return std::string(R"("bones":[{"name":"root"},
 {"name":"upper","parent":"root","length":50},
 {"name":"lower","parent":"upper","x":50,"length":50},
 {"name":"target","parent":"root","x":)") +
         std::to_string(tx) + R"(,"y":)" + std::to_string(ty) + R"(}],
"ik":[)" + ik + "]";
}

TEST_F(SkeletonConstraints, TwoBoneIk) {
  struct Case {
    const char* name;
    const char* ik;
    float tx, ty;
    float tipToTarget;  // expected distance of the tip from the target; < 0: at most -value
    float upperScale;
  };
  const Case cases[] = {
      {"in reach", R"({"name":"k","bones":["upper","lower"],"target":"target"})", 60, 40, 0, 1},
      {"in reach, bent the other way", R"({"name":"k","bones":["upper","lower"],"target":"target","bendPositive":false})", 60, 40, 0, 1},
      {"out of reach", R"({"name":"k","bones":["upper","lower"],"target":"target"})", 150, 0, 50, 1},
      {"out of reach, stretching", R"({"name":"k","bones":["upper","lower"],"target":"target","stretch":true})", 150, 0, 0, 1.5f},
      {"soft near full reach", R"({"name":"k","bones":["upper","lower"],"target":"target","softness":20})", 95, 0, -4, 1},
      {"half mixed", R"({"name":"k","bones":["upper","lower"],"target":"target","mix":0.5})", 0, 100, -1, 1},
  };
  float elbowSide[2] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Posed p = Load(Arm(c.ik, c.tx, c.ty));
    ASSERT_TRUE(p.skeleton) << p.error;
    p.Pose();
    float x, y;
    Tip(p.Bone("lower"), &x, &y);
    const float dist = std::hypot(x - c.tx, y - c.ty);
    if (c.tipToTarget >= 0) {
      EXPECT_NEAR(dist, c.tipToTarget, 1e-2);
    } else if (std::string(c.name) == "half mixed") {
      // Half way between the straight setup arm and the solved pose: neither at the target nor
      // where it started.
      EXPECT_GT(dist, 1.0f);
      EXPECT_GT(std::hypot(x - 100, y), 1.0f);
    } else {
      EXPECT_GT(dist, 0.5f);  // softness keeps the arm from snapping straight
      EXPECT_LT(dist, -c.tipToTarget);
    }
    EXPECT_NEAR(std::hypot(p.Bone("upper").a, p.Bone("upper").c), c.upperScale, 1e-3);
    if (std::string(c.name).rfind("in reach", 0) == 0) {
      const skel::Bone& lower = p.Bone("lower");
      elbowSide[elbowSide[0] == 0 ? 0 : 1] = lower.worldX * c.ty - lower.worldY * c.tx;
    }
  }
  // The two bend directions put the elbow on opposite sides of the line to the target.
  EXPECT_LT(elbowSide[0] * elbowSide[1], 0);
}

TEST_F(SkeletonConstraints, OneBoneCompressAndStretch) {
  const struct {
    const char* flags;
    float tx;
    float scale;
  } cases[] = {
      {R"("compress":true)", 30, 0.6f}, {R"("stretch":true)", 80, 1.6f},
      {R"("compress":true)", 80, 1}, {R"("stretch":true)", 30, 1},
      {R"("stretch":true,"uniform":true)", 80, 1.6f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " " + std::to_string(c.tx));
    Posed p = Load(R"("bones":[{"name":"root"},{"name":"b","parent":"root","length":50,"rotation":40},
 {"name":"t","parent":"root","y":)" + std::to_string(c.tx) + R"(}],
"ik":[{"name":"k","bones":["b"],"target":"t",)" + c.flags + "}]");
    ASSERT_TRUE(p.skeleton) << p.error;
    p.Pose();
    const skel::Bone& b = p.Bone("b");
    EXPECT_NEAR(WorldRotation(b), 90, 1e-3);
    EXPECT_NEAR(b.ascaleX, c.scale, 1e-4);
    const bool uniform = std::string(c.flags).find("uniform") != std::string::npos;
    EXPECT_NEAR(b.ascaleY, uniform ? c.scale : 1, 1e-4);
  }
}

std::string Transform(const char* flags, bool v4 = true) {
  const std::string mixes = v4 ? R"("mixRotate":1,"mixX":0,"mixY":0,"mixScaleX":0,"mixScaleY":0,"mixShearY":0)"
                               : R"("rotateMix":1,"translateMix":0,"scaleMix":0,"shearMix":0)";
  return std::string(R"("bones":[{"name":"root"},{"name":"b","parent":"root","rotation":10,"x":5},
 {"name":"t","parent":"root","rotation":30,"x":7}],
"transform":[{"name":"tc","bones":["b"],"target":"t",)") +
         flags + mixes + "}]";
}

TEST_F(SkeletonConstraints, TransformModes) {
  const struct {
    const char* flags;
    float rotation;
  } cases[] = {
      {"", 30},                                      // world, absolute: takes the target's
      {R"("relative":true,)", 40},                   // world, relative: adds the target's
      {R"("local":true,)", 30},                      // local, absolute
      {R"("local":true,"relative":true,)", 40},      // local, relative
      {R"("rotation":15,)", 45},                     // with an offset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    Posed p = Load(Transform(c.flags));
    ASSERT_TRUE(p.skeleton) << p.error;
    p.Pose();
    EXPECT_NEAR(WorldRotation(p.Bone("b")), c.rotation, 1e-3);
    EXPECT_NEAR(p.Bone("b").worldX, 5, 1e-4);  // translation is not mixed in
  }
}

TEST_F(SkeletonConstraints, TimelinesKeyConstraintValuesInBothForms) {
  // One skeleton in both forms: a transform constraint keyed from mix 0 to 1, a path constraint's
  // position keyed from 0 to 1, an IK mix keyed from 0 to 1.
  const auto body = [](bool v4) {
    std::string s = Transform("", v4);
    s += R"(,"ik":[{"name":"k","bones":["ik"],"target":"t","mix":1}])";
    s.insert(s.find(R"({"name":"t")"), R"({"name":"ik","parent":"root","length":10},)");
    s += R"(,"animations":{"a":{)";
    s += v4 ? R"("transform":{"tc":[{"mixRotate":0,"mixX":0,"mixY":0,"mixScaleX":0,"mixScaleY":0,"mixShearY":0},
      {"time":1,"mixRotate":1,"mixX":0,"mixY":0,"mixScaleX":0,"mixScaleY":0,"mixShearY":0}]},
      "ik":{"k":[{"mix":0},{"time":1,"mix":1}]})"
            : R"("transform":{"tc":[{"rotateMix":0,"translateMix":0,"scaleMix":0,"shearMix":0},
      {"time":1,"rotateMix":1,"translateMix":0,"scaleMix":0,"shearMix":0}]},
      "ik":{"k":[{"mix":0},{"time":1,"mix":1}]})";
    s += "}}";
    return s;
  };
  for (bool v4 : {false, true}) {
    SCOPED_TRACE(v4 ? "4.1" : "3.8");
    Posed p = Load(body(v4), v4);
    ASSERT_TRUE(p.skeleton) << p.error;
    p.Pose("a", 0.5f);
    EXPECT_NEAR(WorldRotation(p.Bone("b")), 20, 1e-3);  // half way from 10 to 30
    EXPECT_NEAR(p.skeleton->ikStates[0].mix, 0.5f, 1e-5);
    p.Pose("a", 1.0f);
    EXPECT_NEAR(WorldRotation(p.Bone("b")), 30, 1e-3);
    // Back to the setup values when posed without the animation.
    p.Pose();
    EXPECT_NEAR(WorldRotation(p.Bone("b")), 30, 1e-3);
    EXPECT_FLOAT_EQ(p.skeleton->transformStates[0].mixRotate, 1);
  }
}

// A straight open path from (0, 0) to (100, 0) on bone "p", and a chain of two bones of 20.
std::string Path(const char* constraint, const char* animations = "", float pathRotation = 0) {
  return std::string(R"("bones":[{"name":"root"},{"name":"p","parent":"root","rotation":)") +
         std::to_string(pathRotation) + R"(},
 {"name":"b1","parent":"root","length":20},{"name":"b2","parent":"b1","x":20,"length":20}],
"slots":[{"name":"ps","bone":"p","attachment":"line"}],
"skins":[{"name":"default","attachments":{"ps":{"line":{"type":"path","vertexCount":6,
  "lengths":[100,110],"vertices":[-10,0,0,0,33.3333,0,66.6667,0,100,0,110,0]}}}}],
"path":[{"name":"pc","bones":["b1","b2"],"target":"ps",)" +
         constraint + "}]" + animations;
}

TEST_F(SkeletonConstraints, PathPlacesBonesAlongThePath) {
  const struct {
    const char* name;
    std::string json;
    float b1x, b1y, b2x, b2y, rotation;
  } cases[] = {
      {"percent position, tangents", Path(R"("position":0.5,"rotateMode":"tangent")"), 50, 0, 70, 0, 0},
      {"fixed position, fixed spacing", Path(R"("positionMode":"fixed","position":10,"spacingMode":"fixed","spacing":30)"), 10, 0, 40, 0, 0},
      {"not constant speed", Path(R"("position":0.25)"), 25, 0, 45, 0, 0},
      {"turned path", Path(R"("position":0.5)", "", 90), 0, 50, 0, 70, 90},
      {"past the end", Path(R"("positionMode":"fixed","position":95)"), 95, 0, 115, 0, 0},
      {"before the start", Path(R"("positionMode":"fixed","position":-30)"), -30, 0, -10, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = c.json;
    if (std::string(c.name) == "not constant speed")
      json.replace(json.find(R"("lengths")"), 0, R"("constantSpeed":false,)");
    Posed p = Load(json);
    ASSERT_TRUE(p.skeleton) << p.error;
    p.Pose();
    EXPECT_NEAR(p.Bone("b1").worldX, c.b1x, 0.05);
    EXPECT_NEAR(p.Bone("b1").worldY, c.b1y, 0.05);
    EXPECT_NEAR(p.Bone("b2").worldX, c.b2x, 0.05);
    EXPECT_NEAR(p.Bone("b2").worldY, c.b2y, 0.05);
    EXPECT_NEAR(WorldRotation(p.Bone("b1")), c.rotation, 0.05);
    EXPECT_NEAR(WorldRotation(p.Bone("b2")), c.rotation, 0.05);
  }
}

TEST_F(SkeletonConstraints, PathTimelinesInBothForms) {
  for (bool v4 : {false, true}) {
    SCOPED_TRACE(v4 ? "4.1" : "3.8");
    const std::string anim =
        v4 ? R"(,"animations":{"a":{"path":{"pc":{"position":[{"value":0},{"time":1,"value":1}],
              "mix":[{"mixRotate":1,"mixX":0,"mixY":0}]}}}})"
           : R"(,"animations":{"a":{"paths":{"pc":{"position":[{"position":0},{"time":1,"position":1}],
              "mix":[{"rotateMix":1,"translateMix":0}]}}}})";
    std::string json = Path(R"("position":0)", anim.c_str());
    Posed p = Load(json, v4);
    ASSERT_TRUE(p.skeleton) << p.error;
    p.Pose("a", 0.25f);
    EXPECT_NEAR(p.skeleton->pathStates[0].position, 0.25f, 1e-5);
    // Translation keyed off: the chain stays where its bones put it.
    EXPECT_NEAR(p.Bone("b1").worldX, 0, 1e-4);
    p.skeleton->pathStates[0].mixX = 1;
    p.skeleton->UpdateWorldTransform();
    EXPECT_NEAR(p.Bone("b1").worldX, 25, 0.05);
  }
}

TEST_F(SkeletonConstraints, HostilePathsPoseWithoutHarm) {
  const char* paths[] = {
      R"("vertexCount":0,"lengths":[],"vertices":[])",
      R"("vertexCount":2,"lengths":[1],"vertices":[0,0,1,1,2,2])",
      R"("constantSpeed":false,"vertexCount":6,"lengths":[],"vertices":[0,0,1,1,2,2,3,3,4,4,5,5])",
      R"("constantSpeed":false,"vertexCount":6,"lengths":[0,0],"vertices":[0,0,1,1,2,2,3,3,4,4,5,5])",
      R"("vertexCount":6,"lengths":[1,2],"vertices":[0,0,0,0,0,0,0,0,0,0,0,0])",
      R"("closed":true,"vertexCount":3,"lengths":[1],"vertices":[0,0,1,1,2,2])",
      R"("closed":true,"constantSpeed":false,"vertexCount":6,"lengths":[1e30,-1],"vertices":[0,0,1,1,2,2,3,3,4,4,5,5])",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    Posed p = Load(std::string(R"("bones":[{"name":"root"},{"name":"b","parent":"root","length":20}],
"slots":[{"name":"ps","bone":"root","attachment":"line"}],
"skins":[{"name":"default","attachments":{"ps":{"line":{"type":"path",)") + path + R"(}}}}],
"path":[{"name":"pc","bones":["b"],"target":"ps","position":0.5,"spacingMode":"proportional","rotateMode":"chainScale"}])");
    if (!p.skeleton) continue;  // refused by the reader is fine too
    p.Pose();
    const skel::Bone& b = p.Bone("b");
    EXPECT_TRUE(std::isfinite(b.worldX) && std::isfinite(b.worldY) && std::isfinite(b.a));
  }
}

}  // namespace
