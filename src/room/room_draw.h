// Drawing the running room: the draw order inside one view (DrawTheRoom), the event pass and the
// element pass over the layer list with the bracket around every layer (view-space switch, effect
// "layer_begin"/"layer_end", layer shader, begin and end scripts), clip rectangles as scissors,
// every element type's draw, tilemaps and single tiles, text elements with their stencil clip,
// and the screen-space pieces of the frame (GUI matrices, the application-surface blit and the
// window size a room asks for).
//
// The passes rely on the element order the layer side keeps: on a room layer (kind 1) the active
// instance elements come first, then the other elements, then the deactivated instances; the event
// pass stops at the first element that is not an instance, the element pass at the first
// deactivated instance.
//
// Folders above this one (the frame loop's deferred changes, UI layers, particle systems, game
// shaders, layer effects, tile sets) are reached through RoomDrawHooks, which the runner fills at
// start (runner/frame_loop.cpp); a null hook does nothing.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "core/matrix.h"

struct CInstance;
struct CLayer;
struct CLayerElement;
struct CLayerTextElement;
struct CLayerTilemapElement;
struct FontEffectSettings;
struct TexturePageEntry;

// Event subtypes of the Draw event (type 8).
enum DrawEventSubtype : int32_t {
  kDrawEventDraw = 0,
  kDrawEventGUI = 64,
  kDrawEventBegin = 72,
  kDrawEventEnd = 73,
  kDrawEventGUIBegin = 74,
  kDrawEventGUIEnd = 75,
  kDrawEventPre = 76,
  kDrawEventPost = 77,
};

// A tile set as the tile draws read it.
struct TileSetDrawInfo {
  int32_t textureId = -1;                  // whole-texture tile sets; -1 none
  TexturePageEntry* pageEntry = nullptr;   // packed tile sets; null none
  int32_t textureWidth = 0, textureHeight = 0;
  int32_t tileWidth = 0, tileHeight = 0;
  int32_t borderX = 0, borderY = 0;        // empty pixels around each tile on the sheet
  int32_t columns = 0;                     // sheet tiles per row; below 1: not drawable
  int32_t framesPerTile = 1;
  const uint32_t* frames = nullptr;        // sheet tile of (index * framesPerTile + frame); 0 none
  int32_t frameCount = 0;                  // entries in `frames`
  int32_t sheetTiles = 0;                  // tiles on the sheet; 0 unknown (no check)
};

// A particle system as the element draw reads it.
struct ParticleSystemDrawInfo {
  bool automaticDraw = true;
  float angle = 0, x = 0, y = 0;
};

struct RoomDrawHooks {
  void (*applyDeferredChanges)() = nullptr;              // Run_ApplyDeferredChanges
  void (*uiLayersDraw)(int32_t pass, const float rect[4]) = nullptr;
  bool (*particleSystem)(int32_t system, ParticleSystemDrawInfo* out) = nullptr;  // false: none
  // Stores the world matrix in the system and draws it.
  void (*particleSystemDraw)(int32_t system, const Matrix& world, uint32_t colour, float alpha) = nullptr;
  int32_t (*shaderCount)() = nullptr;                    // valid shader indices are below it
  int32_t (*shaderCurrent)() = nullptr;                  // -1 none
  void (*shaderSetCurrent)(int32_t shader) = nullptr;    // -1: back to the built-in shaders
  // The layer's effect host method ("layer_begin"/"layer_end"); only called for layers whose
  // effect value is set and active.
  void (*effectMethod)(CLayer* layer, const char* name, int32_t subtype) = nullptr;
  const TileSetDrawInfo* (*tileSet)(int32_t index) = nullptr;  // null: no such tile set
  // A layer script that is neither a method nor a script index the VM can run (tests).
  void (*scriptRan)(int32_t layerId, int32_t script, int32_t subtype) = nullptr;
};
RoomDrawHooks& RoomDraw_Hooks();

// Globals of the room draw.
struct RoomDrawGlobals {
  CInstance* drawingInstance = nullptr;      // g_DrawingInstance: its Draw event runs now
  int32_t scissorRect[4] = {0, 0, 0, 0};     // g_ScissorRect: x, y, w, h last set by the element pass
  bool forceDrawDepth = false;               // layer_force_draw_depth
  float forcedDepth = 0;
  bool inGUIPass = false;                    // g_InGUIPass
  int32_t eventLayerId = -1;                 // the layer whose script or effect method runs now
  int64_t scissorSets = 0;                   // device scissors set by the element pass (tests)
  // The window size asked for when the application surface was last created.
  int32_t lastWindowWidth = -1, lastWindowHeight = -1;
};
RoomDrawGlobals& RoomDraw_Globals();
// Back to the start values (the game's end, tests).
void RoomDraw_Reset();

// Drawable: visible and not marked, deactivated or waiting for a timed destroy.
bool Instance_Drawable(const CInstance* inst);
// A layer whose effect value is set and active.
bool Layer_EffectActive(const CLayer* layer);

// ---- per view
void DrawTheRoom(const float rect[4], float viewWidth, float viewHeight);
// g_DrawDepth for a layer: its depth clamped to -16000..16000, or the forced depth.
float Layer_DrawDepth(const CLayer* layer);

// ---- passes over the layer list
void Room_PerformDrawEvent(const float rect[4], int32_t subtype, int32_t passMask);
void Room_DrawLayers(const float rect[4], int32_t passMask);
// The bracket around a layer for event subtype `subtype`.
void Layer_Begin(CLayer* layer, int32_t subtype);
void Layer_End(CLayer* layer, int32_t subtype);
void Layer_BeginViewSpace(CLayer* layer);
void Layer_EndViewSpace(CLayer* layer);
void Layer_SetShader(int32_t shader);
void Layer_ResetShader(int32_t shader);
void Layer_RunScript(int32_t layerId, const struct RValue& script, int32_t subtype);

// ---- element draws (each takes the view rectangle left, top, right, bottom)
void LayerBackground_Draw(const float rect[4], CLayer* layer, CLayerElement* e);
// True when the instance is deactivated (ends the walk of a room layer).
bool LayerInstance_Draw(const float rect[4], CLayer* layer, CLayerElement* e);
void LayerTileBlocks_Draw(const float rect[4], CLayer* layer, CLayerElement* e);
void LayerSprite_Draw(const float rect[4], CLayer* layer, CLayerElement* e);
void LayerParticleSystem_Draw(const float rect[4], CLayer* layer, CLayerElement* e);
void LayerTile_Draw(const float rect[4], CLayer* layer, CLayerElement* e);
void LayerText_Draw(const float rect[4], CLayer* layer, CLayerElement* e);
// A sequence element: its instance brought up to date for drawing, then its track tree under the
// element's transform and the sequence origin.
void LayerSequence_Draw(const float rect[4], CLayer* layer, CLayerElement* e);
void LayerElement_Draw(const float rect[4], CLayer* layer, CLayerElement* e);

// ---- tilemaps and tiles
// With a layer the element's place plus the layer offsets and g_DrawDepth are used; without one
// (draw_tilemap) x, y and depth.
void Tilemap_Draw(const float rect[4], CLayer* layer, CLayerTilemapElement* e, float x, float y, float depth);
void TileSet_DrawTile(int32_t tileSet, uint32_t tileWord, int32_t frame, float x, float y, float depth);

// ---- text
void Text_DrawLayout(const char* text, int32_t font, uint32_t colour, uint32_t alignment, bool wrap,
                     const FontEffectSettings* effect, int32_t flag, float alpha, int32_t frameWidth,
                     int32_t frameHeight, float characterSpacing, float lineSpacing, float paragraphSpacing);
// Render-state record of the text clip: nine values, 0xCAFEBABE = leave as it is.
inline constexpr uint32_t kRenderStateUnset = 0xCAFEBABEu;
struct RenderStatesRecord {
  uint32_t stencilRef = kRenderStateUnset, stencilEnable = kRenderStateUnset, stencilFunc = kRenderStateUnset,
           stencilPass = kRenderStateUnset, colourWrite = kRenderStateUnset, depthWrite = kRenderStateUnset,
           alphaTest = kRenderStateUnset, alphaRef = kRenderStateUnset, alphaFunc = kRenderStateUnset;
};
void RenderStates_Apply(const RenderStatesRecord& record);
int32_t TextClip_Depth();  // records on the clip stack (0 between draws)
int32_t SequenceClipMask_Depth();  // sequence clip masks being drawn now (0 between draws)

// ---- GUI, application surface, window size
struct GUISettings {
  int32_t width = -1, height = -1;  // -1: not set
  bool maximise = false;
  float scaleX = 1.0f, scaleY = 1.0f;
  float offsetX = 2147483648.0f, offsetY = 2147483648.0f;  // 2147483648: not set
};
GUISettings& Graphics_GUISettings();
const Matrix& Graphics_GUIInverseMatrix();  // g_GUIInverseMatrix
struct GUIRect {
  float left, top, right, bottom;
};
// view and inverse may be null.
GUIRect Graphics_GetGUIMatrices(Matrix* view, Matrix* inverse);
void Graphics_ApplyGUIMatrices();
void Graphics_BeginDrawGUI();
void Room_DrawApplicationSurface(float x, float y, float w, float h);
void Room_SetWindowSizeFromViews();
