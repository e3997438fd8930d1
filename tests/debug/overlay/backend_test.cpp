// The ImGui back-end: key translation, input fed to ImGui, and draw lists expanded into the
// batch with their clip rectangles.
#include <cstring>

#include "gfx/render_state.h"
#include "overlay_fixture.h"

namespace overlay_test {
namespace {

TEST(OverlayKeys, VirtualKeysMapToKeyNames) {
  // The pairs sit at the edges of the mapped ranges: 48 and 57 for the digits, 65 and 90 for the
  // letters, 112 and 123 for the function keys. The None rows probe the gaps beside them, such as
  // 108 and 124, and values outside 0 to 255.
  const struct {
    int vk;
    OverlayKey key;
  } cases[] = {
      {8, OverlayKey::Backspace},  {9, OverlayKey::Tab},          {13, OverlayKey::Enter},
      {48, OverlayKey::Key0},      {57, OverlayKey::Key9},        {65, OverlayKey::A},
      {90, OverlayKey::Z},         {96, OverlayKey::Keypad0},     {105, OverlayKey::Keypad9},
      {107, OverlayKey::KeypadAdd}, {108, OverlayKey::None},      {112, OverlayKey::F1},
      {123, OverlayKey::F12},      {124, OverlayKey::None},       {162, OverlayKey::LeftCtrl},
      {165, OverlayKey::RightAlt}, {186, OverlayKey::Semicolon},  {192, OverlayKey::GraveAccent},
      {222, OverlayKey::Apostrophe}, {7, OverlayKey::None},       {223, OverlayKey::None},
      {-1, OverlayKey::None},      {255, OverlayKey::None},       {1000, OverlayKey::None},
  };
  for (const auto& c : cases) EXPECT_EQ(DebugOverlay_MapVirtualKey(c.vk), c.key) << "vk " << c.vk;
}

TEST(OverlayInput, ScaleDeltaAndStickyModifiers) {
  // ImGui::GetIO needs a current context, and this test makes its own because it does not use the
  // overlay fixture.
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  uint8_t keys[256] = {};
  OverlayFrameInput in;
  in.backBufferWidth = 640;
  in.backBufferHeight = 400;
  in.scale = 2.0f;
  in.mouseX = 200;
  in.mouseY = 100;
  in.mouseDown[1] = true;
  // The input refers to this array, so later writes to keys reach the next DebugOverlay_FeedInput
  // without assigning it again.
  in.keysDown = keys;
  DebugOverlay_FeedInput(io, in);
  EXPECT_EQ(io.DisplaySize.x, 320.0f);
  EXPECT_EQ(io.DisplaySize.y, 200.0f);
  // Mouse positions are divided by the scale just as the display size is: 200 / 2 = 100.
  EXPECT_EQ(io.MousePos.x, 100.0f);
  EXPECT_EQ(io.MousePos.y, 50.0f);
  EXPECT_TRUE(io.MouseDown[1]);
  EXPECT_GT(io.DeltaTime, 0.0f) << "a zero frame time would abort ImGui's new frame";

  keys[17] = keys['C'] = 1;  // Ctrl+C
  DebugOverlay_FeedInput(io, in);
  EXPECT_TRUE(io.KeyCtrl);
  EXPECT_TRUE(io.KeysDown['C']);
  keys[17] = keys['C'] = 0;  // both released: no key down, the modifier stays as last posted
  DebugOverlay_FeedInput(io, in);
  EXPECT_TRUE(io.KeyCtrl);
  EXPECT_FALSE(io.KeysDown['C']);
  keys['A'] = 1;  // another key without Ctrl refreshes it
  DebugOverlay_FeedInput(io, in);
  EXPECT_FALSE(io.KeyCtrl);
  ImGui::DestroyContext(context);
}

// A draw list written by hand, so commands, clips and offsets are exactly what the test says.
class ManualDrawData {
 public:
  // The shared data belongs to the current ImGui context, so a context must exist before an object
  // of this class is built.
  ManualDrawData() : list_(ImGui::GetDrawListSharedData()) {}
  void Vertex(float x, float y, uint32_t colour = 0xFF00FF00u) {
    ImDrawVert v;
    v.pos = ImVec2(x, y);
    v.uv = ImVec2(0.25f, 0.75f);
    v.col = colour;
    list_.VtxBuffer.push_back(v);
  }
  // The indices count from vtxOffset, not from the start of the vertex buffer. IdxOffset is read
  // before the indices are appended, so a second command after one of three indices starts at 3.
  void Command(ImVec4 clip, std::initializer_list<ImDrawIdx> indices, unsigned vtxOffset = 0, GRTexture* t = nullptr) {
    ImDrawCmd cmd;
    cmd.ClipRect = clip;
    cmd.TextureId = t;
    cmd.VtxOffset = vtxOffset;
    cmd.IdxOffset = unsigned(list_.IdxBuffer.Size);
    cmd.ElemCount = unsigned(indices.size());
    for (ImDrawIdx i : indices) list_.IdxBuffer.push_back(i);
    list_.CmdBuffer.push_back(cmd);
  }
  // Takes the size in logical units and the scale to back-buffer pixels. The totals are read here,
  // so call it after the last Vertex and Command. The result points into this object and is valid
  // as long as the object lives.
  ImDrawData* Data(float w, float h, float scale) {
    lists_[0] = &list_;
    data_.Valid = true;
    data_.CmdLists = lists_;
    data_.CmdListsCount = 1;
    data_.TotalIdxCount = list_.IdxBuffer.Size;
    data_.TotalVtxCount = list_.VtxBuffer.Size;
    data_.DisplayPos = ImVec2(0, 0);
    data_.DisplaySize = ImVec2(w, h);
    data_.FramebufferScale = ImVec2(scale, scale);
    return &data_;
  }

 private:
  ImDrawList list_;
  // A member rather than a local, because the returned draw data keeps a pointer to it.
  ImDrawList* lists_[1] = {};
  ImDrawData data_;
};

class BackendTest : public OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    Frame();  // a context and its shared draw data
    // Drops what the setup frame itself drew, so the tests count their own batches from zero.
    Captured().clear();
  }
};

TEST_F(BackendTest, DrawListsBecomeBatchVerticesUnderTheirClips) {
  ManualDrawData d;
  d.Vertex(100, 50);
  d.Vertex(110, 50);
  d.Vertex(100, 60);
  d.Command(ImVec4(0, 0, 0, 100), {0, 1, 2});     // zero width: skipped
  d.Command(ImVec4(0, 0, 160, 100), {0, 1, 2});
  d.Command(ImVec4(0, 0, 160, 100), {2, 1, 0});   // same clip: same batch
  d.Command(ImVec4(10, 20, 30, 40), {0, 1, 2});   // new clip: its own batch
  // The counter keeps running across frames, so the test compares the difference.
  const uint64_t batches = Graphics_BatchStats().batches;
  DebugOverlay_RenderDrawData(d.Data(160, 100, 2.0f));
  ASSERT_EQ(Captured().size(), 2u);
  EXPECT_EQ(Graphics_BatchStats().batches - batches, 2u);
  const std::vector<VertexTextured>& v = Captured()[0].vertices;
  // Two commands of three indices share the first batch; the skipped command adds none.
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].x, 200.0f);  // scale 2: logical (100, 50) at back-buffer (200, 100)
  EXPECT_EQ(v[0].y, 100.0f);
  EXPECT_EQ(v[0].z, 0.0f);
  EXPECT_EQ(v[0].u, 0.25f);
  EXPECT_EQ(v[0].v, 0.75f);
  EXPECT_EQ(v[0].colour, 0xFF00FF00u);
  EXPECT_EQ(v[3].y, 120.0f);  // the second command's first index is vertex 2
  // After drawing, the scissor must cover the full back buffer again, or the last clip of (10, 20,
  // 30, 40) would cut whatever is drawn next.
  int32_t scissor[4];
  Graphics_GetScissor(scissor);
  EXPECT_EQ(scissor[2], kW);
  EXPECT_EQ(scissor[3], kH);
}

TEST_F(BackendTest, VertexOffsetsReachPast65535) {
  ManualDrawData d;
  // The position encodes the vertex number. Vertex 69999 lies at (99, 69), while vertex 4463,
  // which a lost offset would pick, lies at (263, 4).
  for (int i = 0; i < 70000; ++i) d.Vertex(float(i % 300), float(i / 1000));
  d.Command(ImVec4(0, 0, 320, 200), {0, 1, 2});
  d.Command(ImVec4(0, 0, 320, 200), {4463, 4462, 4461}, 65536);  // vertices 69999 .. 69997
  DebugOverlay_RenderDrawData(d.Data(320, 200, 1.0f));
  ASSERT_EQ(Captured().size(), 1u);
  const std::vector<VertexTextured>& v = Captured()[0].vertices;
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[3].x, float(69999 % 300));
  EXPECT_EQ(v[3].y, float(69999 / 1000));
}

TEST_F(BackendTest, ZeroDisplayDrawsNothingAndLeavesTheState) {
  ManualDrawData d;
  d.Vertex(0, 0);
  d.Command(ImVec4(0, 0, 10, 10), {0, 0, 0});
  // Copies the matrix so that it can be compared byte by byte after the calls. The stack depth
  // shows that a call which returns early leaves no pushed state behind.
  const Matrix view = Graphics_GetMatrices()[kMatrixView];
  const int32_t depth = RenderStateManager::State().stackCount;
  DebugOverlay_RenderDrawData(d.Data(0, 100, 1.0f));
  DebugOverlay_RenderDrawData(d.Data(100, 0.4f, 1.0f));  // below one pixel
  DebugOverlay_RenderDrawData(nullptr);
  EXPECT_TRUE(Captured().empty());
  EXPECT_EQ(RenderStateManager::State().stackCount, depth);
  EXPECT_EQ(std::memcmp(&view, &Graphics_GetMatrices()[kMatrixView], sizeof view), 0);
}

}  // namespace
}  // namespace overlay_test
