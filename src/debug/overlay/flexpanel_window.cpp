// The FlexPanel window: a JSON description of a flexpanel tree on the left, its layout as nested
// coloured rectangles on the right, re-parsed on every edit into one preview tree.
#include <imgui.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "debug/overlay/system_windows.h"
#include "profile/overlay_timing.h"
#include "ds/json.h"
#include "ui/flexbox/flexbox.h"
#include "ui/flexpanel.h"

namespace {

const char kFlexPanelDefaultSource[] =
    "{\r\n"
    "  \"width\" : 250,\r\n"
    "  \"height\" : 475,\r\n"
    "  \"padding\" : 10,\r\n"
    "  \"nodes\" : [\r\n"
    "    {\r\n"
    "      \"flex\":1,\r\n"
    "      \"rowGap\" : 10,\r\n"
    "      \"nodes\" : [\r\n"
    "        { \"height\": 60 },\r\n"
    "        { \"flex\": 1, \"marginInline\" : 10 },\r\n"
    "        { \"flex\": 2, \"marginInline\" : 10 },\r\n"
    "        {\r\n"
    "          \"position\": \"absolute\",\r\n"
    "          \"width\": \"100%\",\r\n"
    "          \"bottom\": 0,\r\n"
    "          \"height\": 64,\r\n"
    "          \"flexDirection\": \"row\",\r\n"
    "          \"alignItems\": \"center\",\r\n"
    "          \"justifyContent\": \"space-around\",\r\n"
    "          \"nodes\" : [\r\n"
    "            { \"width\": 40, \"height\" : 40 },\r\n"
    "            { \"width\": 40, \"height\" : 40 },\r\n"
    "            { \"width\": 40, \"height\" : 40 },\r\n"
    "            { \"width\": 40, \"height\" : 40 }\r\n"
    "          ]\r\n"
    "        }\r\n"
    "      ]\r\n"
    "    }\r\n"
    "  ]\r\n"
    "}\r\n";
static_assert(sizeof kFlexPanelDefaultSource == 745);

}  // namespace

const char* FlexPanelDefaultSource() { return kFlexPanelDefaultSource; }

namespace {

float Left(const flexbox::Node* n) { return n->GetLayout().position[flexbox::kEdgeLeft]; }
float Top(const flexbox::Node* n) { return n->GetLayout().position[flexbox::kEdgeTop]; }
float Width(const flexbox::Node* n) { return n->GetLayout().dimension[0]; }
float Height(const flexbox::Node* n) { return n->GetLayout().dimension[1]; }

// Depth-first without recursion: a hostile text may nest deeply.
void Measure(const flexbox::Node* node, float ox, float oy, int32_t* maxX, int32_t* maxY) {
  struct Item {
    const flexbox::Node* node;
    float ox, oy;
  };
  std::vector<Item> stack{{node, ox, oy}};
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    const float right = it.ox + Left(it.node) + Width(it.node);
    const float bottom = it.oy + Top(it.node) + Height(it.node);
    if (right > float(*maxX)) *maxX = int32_t(right);
    if (bottom > float(*maxY)) *maxY = int32_t(bottom);
    const auto& children = it.node->Children();
    for (size_t i = children.size(); i-- > 0;)
      stack.push_back({children[i], it.ox + Left(it.node), it.oy + Top(it.node)});
  }
}

int32_t DrawNodes(const flexbox::Node* node, float ox, float oy, ImDrawList* list, float scale) {
  struct Item {
    const flexbox::Node* node;
    float ox, oy;
  };
  const float inset = (list->Flags & ImDrawListFlags_AntiAliasedLines) ? 0.5f : 0.49f;
  int32_t counter = 0;
  std::vector<Item> stack{{node, ox, oy}};
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    const float x0 = Left(it.node) * scale + it.ox, y0 = Top(it.node) * scale + it.oy;
    const float x1 = x0 + Width(it.node) * scale, y1 = y0 + Height(it.node) * scale;
    list->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), kFlexPanelPalette[counter % 14]);
    list->PathLineTo(ImVec2(x0 + inset, y0 + inset));
    list->PathLineTo(ImVec2(x1 - inset, y0 + inset));
    list->PathLineTo(ImVec2(x1 - inset, y1 - inset));
    list->PathLineTo(ImVec2(x0 + inset, y1 - inset));
    list->PathStroke(0xFF000000u, ImDrawFlags_Closed, 1.0f);
    ++counter;
    const auto& children = it.node->Children();
    for (size_t i = children.size(); i-- > 0;) stack.push_back({children[i], x0, y0});
  }
  return counter;
}

}  // namespace

FlexPanelWindow::FlexPanelWindow()
    : DebugOverlayWindow("FlexPanel", kOverlayWindowFlexPanel), source(new char[kFlexPanelSourceSize]) {
  SetSource(kFlexPanelDefaultSource);
}

FlexPanelWindow::~FlexPanelWindow() {
  if (root) FlexPanel_DeleteNode(root, true);
}

void FlexPanelWindow::SetSource(const char* text) {
  const size_t n = text ? std::min(std::strlen(text), capacity - 1) : 0;
  if (n) std::memcpy(source.get(), text, n);
  source[n] = '\0';
}

bool FlexPanelWindow::Parse() {
  if (!root) root = FlexPanel_CreateNode(nullptr);
  error = nullptr;
  json_tokener* tokener = json_tokener_new();
  if (!tokener) {
    error = "out of memory";
    return true;
  }
  // The text's own length: with -1 json-c counts the terminating NUL, and an unfinished text would
  // read as "unexpected end of data" rather than "continue".
  json_object* object = json_tokener_parse_ex(tokener, source.get(), int(std::strlen(source.get())));
  const json_tokener_error code = json_tokener_get_error(tokener);
  if (code != json_tokener_success && object) {
    json_object_put(object);
    object = nullptr;
  }
  json_tokener_free(tokener);
  if (!object) {
    if (code != json_tokener_success) error = json_tokener_error_desc(code);
    return error != nullptr;
  }
  RValue value;
  RValue_SetUndefined(&value);
  Json_ObjectToValue(&value, "", object);
  json_object_put(object);
  if (!FlexPanel_NodeFromStruct(root, &value)) error = FlexPanel_LastError();
  RValue_Free(&value);
  return error != nullptr;
}

float FlexPanelWindow::DrawPreview(ImDrawList* list, float x, float y, float availW, float availH) {
  drawnNodes = 0;
  if (!root) return 0.0f;
  flexbox::CalculateLayout(root, 1920.0f, 1080.0f, flexbox::kDirectionLTR);
  int32_t maxX = -1, maxY = -1;
  for (const flexbox::Node* child : root->Children()) Measure(child, Left(root), Top(root), &maxX, &maxY);
  float scale = 1.0f;
  if (float(maxX) > availW) scale = availW / float(maxX);
  if (float(maxY) > availH) scale = scale * availH / float(maxY);
  drawnNodes = DrawNodes(root, x, y, list, scale);
  return scale;
}

void FlexPanelWindow::Draw() {
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
  ImGui::Begin("FlexPanel", &open);
  if (!ImGui::IsWindowCollapsed()) {
    ImGui::Columns(2);
    ImGui::BeginGroup();
    if (!parsePending) {
      const float height = ImGui::GetContentRegionAvail().y - ImGui::GetFontSize();
      if (ImGui::InputTextMultiline("##flexpanelsource", source.get(), capacity, ImVec2(-1.0f, height),
                                    ImGuiInputTextFlags_AllowTabInput))
        Parse();
    } else {
      Parse();
      parsePending = false;
    }
    ImGui::Text("%s", error ? error : "ok");
    ImGui::EndGroup();
    ImGui::NextColumn();
    if (root) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const ImVec2 avail = ImGui::GetContentRegionAvail();
      DrawPreview(ImGui::GetWindowDrawList(), at.x, at.y, avail.x, avail.y);
    }
    ImGui::Columns(1);
  }
  StoreCollapsedState();
  ImGui::End();
}
