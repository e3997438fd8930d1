// The runtime against the skeleton tool's own runtime: the cases of oracle/cases.json run step by
// step and every pose compared with oracle/expected.json, which skeleton_oracle.mjs makes with
// the tool's runtime (the slow test regenerates it and points SKELETON_ORACLE_EXPECTED at the
// fresh answers). Bones within 0.1 px, 0.1 degree and 0.002 of scale; colours within 0.002; the
// bounds of the attachments within 0.1 px; attachments and draw order exactly.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/timing.h"
#include "skeleton/skeleton.h"

namespace {

// Replays scripted steps on the animation runtime and checks the resulting poses against recorded
// ones, gathering readable differences instead of stopping at the first. The first test builds
// atlas, data, skeleton and state anew for each case and takes the recorded poses in order, one
// per "pose" step. The second drives a CSkeletonInstance by frame numbers and looks its poses up
// by label. Both share Compare, which reads world transforms, so a skeleton must be fully posed
// before it is passed in.
const std::string kDir = std::string(SKELETON_TEST_DIR) + "/oracle/";

// A file that cannot be opened gives an empty text. For the JSON documents that becomes a null
// root when parsed.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Owns the parsed tree. Pointers obtained through the helpers below are borrowed from it and are
// valid only while it lives.
struct JsonDoc {
  explicit JsonDoc(const std::string& path) : root(json_tokener_parse(ReadText(path).c_str())) {}
  ~JsonDoc() { json_object_put(root); }
  json_object* root;
};

// Answers null for a missing key and also for a null object, so lookups can be chained.
json_object* Key(json_object* o, const char* k) {
  json_object* v = nullptr;
  return json_object_object_get_ex(o, k, &v) ? v : nullptr;
}
json_object* At(json_object* a, size_t i) { return json_object_array_get_idx(a, i); }
// A missing array counts as empty, so loops over it do not run.
size_t Len(json_object* a) { return a ? json_object_array_length(a) : 0; }
// A JSON null element reads as 0.
double Num(json_object* a, size_t i) { return json_object_get_double(At(a, i)); }
// A JSON null becomes "", the same text Compare uses for a slot that shows nothing.
std::string Str(json_object* a, size_t i) {
  json_object* v = At(a, i);
  return v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : "";
}

float AngleDiff(double a, double b) {
  // The remainder lies between -360 and 360, so one correction brings it within half a turn. For
  // 179.95 and -179.97 the difference 359.92 becomes -0.08, and the answer is 0.08 degrees.
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return float(std::fabs(d));
}

// Compares one pose with the oracle's; answers the differences found, one per line.
std::string Compare(skel::Skeleton& sk, json_object* want) {
  std::ostringstream out;
  json_object* bones = Key(want, "bones");
  // Stops at the shorter list; a differing count is reported after the loop.
  for (size_t i = 0; i < sk.bones.size() && i < Len(bones); ++i) {
    const skel::Bone& b = *sk.bones[i];
    json_object* w = At(bones, i);
    // The columns (a, c) and (b, d) of the world matrix are the bone's x and y axes. Measuring the
    // angle and length of each separately also catches shear and flips. With a = 0 and c = 2 the x
    // axis is turned by 90 degrees and scaled by 2. The order must match kWhat and the recorded
    // numbers.
    const double got[6] = {b.worldX, b.worldY, std::atan2(b.c, b.a) * 180 / M_PI, std::atan2(b.d, b.b) * 180 / M_PI,
                           std::hypot(b.a, b.c), std::hypot(b.b, b.d)};
    static const char* const kWhat[6] = {"worldX", "worldY", "rotationX", "rotationY", "scaleX", "scaleY"};
    for (int k = 0; k < 6; ++k) {
      const double diff = k == 2 || k == 3 ? AngleDiff(got[k], Num(w, size_t(k))) : std::fabs(got[k] - Num(w, size_t(k)));
      const double tolerance = k < 2 ? 0.1 : k < 4 ? 0.1 : 0.002;
      // Written as "not within" so that a NaN, which fails every comparison, is reported as a
      // difference.
      if (!(diff <= tolerance))
        out << "  bone " << b.data->name << " " << kWhat[k] << " " << got[k] << ", oracle " << Num(w, size_t(k)) << "\n";
    }
  }
  if (Len(bones) != sk.bones.size()) out << "  bone count " << sk.bones.size() << "\n";
  json_object* slots = Key(want, "slots");
  json_object* colors = Key(want, "colors");
  for (size_t i = 0; i < sk.slots.size() && i < Len(slots); ++i) {
    const skel::Slot& s = *sk.slots[i];
    const std::string got = s.attachment ? s.attachment->name : "";
    if (got != Str(slots, i)) out << "  slot " << s.data->name << " shows '" << got << "', oracle '" << Str(slots, i) << "'\n";
    json_object* c = At(colors, i);
    const float rgba[4] = {s.color.r, s.color.g, s.color.b, s.color.a};
    for (size_t k = 0; k < 4; ++k)
      if (!(std::fabs(rgba[k] - Num(c, k)) <= 0.002))
        out << "  slot " << s.data->name << " colour " << k << " " << rgba[k] << ", oracle " << Num(c, k) << "\n";
  }
  json_object* order = Key(want, "drawOrder");
  std::string gotOrder, wantOrder;
  // Joining the slot indices into one text compares order and length at once, and gives the
  // message both sequences.
  for (const skel::Slot* s : sk.drawOrder) gotOrder += std::to_string(s->data->index) + " ";
  for (size_t i = 0; i < Len(order); ++i) wantOrder += std::to_string(int(Num(order, i))) + " ";
  if (gotOrder != wantOrder) out << "  draw order " << gotOrder << ", oracle " << wantOrder << "\n";
  json_object* wb = Key(want, "bounds");
  float box[4];
  std::vector<float> scratch;
  const bool has = sk.GetBounds(box, &scratch);
  // Both sides must agree on whether there are bounds at all before the numbers are compared,
  // since box is meaningful only when GetBounds answers true.
  if (has != (wb != nullptr)) {
    out << "  bounds " << (has ? "found" : "none") << ", oracle the other\n";
  } else if (has) {
    for (size_t k = 0; k < 4; ++k)
      if (!(std::fabs(box[k] - Num(wb, k)) <= 0.1)) out << "  bounds " << k << " " << box[k] << ", oracle " << Num(wb, k) << "\n";
  }
  return out.str();
}

std::string ExpectedPath() {
  const char* fresh = std::getenv("SKELETON_ORACLE_EXPECTED");
  // A variable that is set but empty counts as unset.
  return fresh && *fresh ? std::string(fresh) : kDir + "expected.json";
}

// The oracle's pose `label` of case `name`.
json_object* FindPose(json_object* expected, const std::string& name, const std::string& label) {
  // Searches in order and answers the first match, or null. The label is compared as text, so its
  // decimals must be written exactly as recorded. The result is borrowed from `expected`.
  json_object* answers = Key(expected, "cases");
  for (size_t i = 0; i < Len(answers); ++i) {
    json_object* c = At(answers, i);
    if (name != json_object_get_string(Key(c, "name"))) continue;
    json_object* poses = Key(c, "poses");
    for (size_t p = 0; p < Len(poses); ++p)
      if (label == json_object_get_string(Key(At(poses, p), "label"))) return At(poses, p);
  }
  return nullptr;
}

TEST(SkeletonOracle, PosesFollowTheToolsRuntime) {
  // Set before anything is read or posed, because Compare takes the recorded coordinates as they
  // are, without turning an axis.
  skel::SetYDown(true);
  JsonDoc cases(kDir + "cases.json");
  JsonDoc expected(ExpectedPath());
  ASSERT_TRUE(cases.root && expected.root);
  json_object* answers = Key(expected.root, "cases");
  // Cases and answers are paired by index below, so their counts must agree.
  ASSERT_EQ(Len(answers), Len(cases.root));
  for (size_t ci = 0; ci < Len(cases.root); ++ci) {
    json_object* c = At(cases.root, ci);
    const std::string name = json_object_get_string(Key(c, "name"));
    SCOPED_TRACE(name);
    const std::string atlasText = ReadText(kDir + json_object_get_string(Key(c, "atlas")));
    const std::string jsonText = ReadText(kDir + json_object_get_string(Key(c, "skeleton")));
    std::string error;
    // The order of these locals matters: each later one points to earlier ones, and they are
    // destroyed in reverse, so the state goes before the data and the data before its atlas.
    std::unique_ptr<skel::Atlas> atlas(skel::Atlas::Read(atlasText.data(), atlasText.size(), "", nullptr, &error));
    ASSERT_TRUE(atlas) << error;
    std::unique_ptr<skel::SkeletonData> data(skel::ReadSkeletonJson(jsonText.data(), jsonText.size(), atlas.get(), 1, &error));
    ASSERT_TRUE(data) << error;
    skel::Skeleton sk(data.get());
    skel::AnimationStateData mixes(data.get());
    skel::AnimationState state(&mixes);
    json_object* poses = Key(At(answers, ci), "poses");
    size_t pose = 0;
    // Collects the differences of all poses in the case, so that one wrong pose does not hide the
    // later ones.
    std::string report;
    json_object* steps = Key(c, "steps");
    for (size_t si = 0; si < Len(steps); ++si) {
      json_object* s = At(steps, si);
      // Each step is an array with the operation first and its arguments after it: "set" has
      // track, animation and loop; "empty" has track and mix time; "mix" has from, to and time.
      const std::string op = Str(s, 0);
      if (op == "set") {
        ASSERT_TRUE(state.SetAnimation(int32_t(Num(s, 1)), data->FindAnimation(Str(s, 2).c_str()),
                                       json_object_get_boolean(At(s, 3))));
      } else if (op == "empty") {
        state.SetEmptyAnimation(int32_t(Num(s, 1)), float(Num(s, 2)));
      } else if (op == "mix") {
        mixes.SetMix(data->FindAnimation(Str(s, 1).c_str()), data->FindAnimation(Str(s, 2).c_str()), float(Num(s, 3)));
      } else if (op == "update") {
        state.Update(float(Num(s, 1)));
      } else if (op == "skin") {
        sk.SetSkin(data->FindSkin(Str(s, 1).c_str()));
        // The slots still show what the former skin gave them until they are reset and look their
        // attachments up again.
        sk.SetSlotsToSetupPose();
      } else if (op == "setup") {
        sk.SetToSetupPose();
      } else if (op == "pose") {
        // Update only moves time on. Apply poses the skeleton from the tracks, and the world
        // transforms that Compare reads must then be computed from that pose.
        state.Apply(sk);
        sk.UpdateWorldTransform();
        // Must hold before the index is used, since a case with more "pose" steps than answers
        // would read past the recorded list.
        ASSERT_LT(pose, Len(poses));
        const std::string diff = Compare(sk, At(poses, pose++));
        if (!diff.empty()) report += "pose " + Str(s, 1) + ":\n" + diff;
      } else {
        FAIL() << "unknown step " << op;
      }
    }
    // Catches the opposite case: recorded poses that no step reached.
    EXPECT_EQ(pose, Len(poses));
    EXPECT_EQ(report, "");
  }
}

// The oracle's "hard switch" through an instance's state: frames become time steps and a switch
// with no mix is the runner's cut through the empty animation.
TEST(SkeletonOracle, InstanceSwitchesAsTheToolsRuntime) {
  skel::SetYDown(true);
  // At 60 frames per second, 18 frames are the 0.3 s of the label "aim 0.3000", and 17 frames
  // after the switch are 0.2833 s.
  Timing_SetFixedFrameRate(60);
  JsonDoc expected(ExpectedPath());
  const std::string atlasText = ReadText(kDir + "oracle.atlas"), jsonText = ReadText(kDir + "switch.json");
  std::string error;
  std::unique_ptr<skel::Atlas> atlas(skel::Atlas::Read(atlasText.data(), atlasText.size(), "", nullptr, &error));
  ASSERT_TRUE(atlas) << error;
  std::unique_ptr<skel::SkeletonData> data(skel::ReadSkeletonJson(jsonText.data(), jsonText.size(), atlas.get(), 1, &error));
  ASSERT_TRUE(data) << error;
  CSkeletonInstance st(data.get());
  st.SetAnimation("aim", 0, true, nullptr);
  const struct {
    const char* animation;  // set before the pose, or null
    float frame;
    const char* label;
  } steps[] = {{nullptr, 0, "aim 0.0000"}, {nullptr, 18, "aim 0.3000"}, {"run", 1, "run 0.0167"},
               {nullptr, 2, "run 0.0333"}, {nullptr, 17, "run 0.2833"}};
  for (const auto& s : steps) {
    // The switch comes before the pose and restarts the frame count, so frame 1 of "run" is one
    // step of 1/60 s and not a jump back from frame 18.
    if (s.animation) st.SetAnimation(s.animation, 0, true, nullptr);
    // Position 0, scale 1 and angle 0 keep the instance's world values equal to the bare
    // skeleton's, as recorded.
    st.Pose(nullptr, nullptr, s.frame, 0, 0, 1, 1, 0);
    json_object* want = FindPose(expected.root, "hard switch", s.label);
    ASSERT_TRUE(want) << s.label;
    EXPECT_EQ(Compare(*st.skeleton, want), "") << s.label;
  }
  // The frame rate is shared by the whole process, so it is put back for the tests that follow.
  Timing_SetFixedFrameRate(0);
}

}  // namespace
