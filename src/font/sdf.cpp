// Signed-distance-field fonts: effect settings to and from script structs, the shader set-up
// around each SDF text pass, and the SDF switches of TrueType fonts.
#include <algorithm>
#include <cmath>

#include "core/log_console.h"
#include "font/font_internal.h"
#include "font/sdf_shaders_internal.h"
#include "gfx/render_state.h"
#include "gfx/texture_table.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/struct_runtime.h"

// Keeps the effect settings of distance-field fonts and wraps each text pass in the matching
// shader. Font_BeginSDF picks one of three shaders, writes its uniforms and borrows two sampler
// states; Font_EndSDF gives them back, so the pair must enclose the glyph draws. Both work on the
// state behind Fonts(), where sdfKind tells whether a pass is open. Changing a font's SDF switches
// empties its glyph cache when the cached glyphs no longer fit. One key table drives the
// conversion of effects from and to script structs.
FontSettings& Font_Settings() { return Fonts().settings; }
void Font_SetShaderHooks(const FontShaderHooks& hooks) { Fonts().shaders = hooks; }

namespace {

// The length of the list is the component count. Call it after SdfShaders_Begin, which decides
// whether uniforms go to the game's shader or to ours.
void SetUniform(int kind, const char* uniform, std::initializer_list<float> values) {
  SdfShaders_SetUniform(kind, uniform, values.begin(), int(values.size()));
}

// Stops just short of 0 and 1. With spread 8, a distance of 64 gives 0.5 - 64/16 = -3.5, which
// becomes 0.001.
inline float Clamp01(float v) { return std::clamp(v, 0.001f, 0.9999f); }
// Red sits in the lowest byte: 0xFF8040 gives R = 64/255, G = 128/255 and B = 1.
inline float R(uint32_t c) { return float(c & 0xFF) / 255.0f; }
inline float G(uint32_t c) { return float((c >> 8) & 0xFF) / 255.0f; }
inline float B(uint32_t c) { return float((c >> 16) & 0xFF) / 255.0f; }

}  // namespace

void Font_InitSDFShaders() { SdfShaders_Init(); }

// Every early return leaves sdfKind as it was, so a pass that did not start needs no undoing. Null
// settings mean the font's own effects.
void Font_BeginSDF(bool shadowPass, const FontEffectSettings* settings) {
  FontState& s = Fonts();
  CFont* font = s.inUse;
  if (!font) return;
  const int32_t id = font->DrawTexture();
  if (id < 0) return;
  const TextureEntry* t = Texture_Get(id);
  if (!t || t->width == 0 || t->height == 0) return;
  // One spread is shared by the TrueType fonts, so it is set again when the pass changes to a font
  // with another value. After a failure freeTypeSpread keeps its old value and the next pass tries
  // again.
  if (font->IsTrueType() && font->sdfSpread != s.freeTypeSpread) {
    if (TrueType_SetSpread(font->sdfSpread))
      s.freeTypeSpread = font->sdfSpread;
    else
      DebugOutputConsole()->Output("Could not set spread value of %d for SDF rendering of font %s\n", font->sdfSpread,
                                   font->name ? font->name : "unknown");
  }
  const FontEffectSettings& fx = settings ? *settings : font->effects;
  // A script's own shader stays in charge. The spread is settled before this test because glyphs
  // may still be rasterised during the draw.
  if (s.shaders.scriptShaderSet && s.shaders.scriptShaderSet()) return;
  // Kind 0 is plain, 1 draws core, outline and glow, 2 is the blurred shadow. Disabled effects
  // give 0 even in a shadow pass.
  const int kind = !fx.enabled ? 0 : (shadowPass && fx.dropShadowEnable) ? 2 : 1;
  if (s.sdfKind != -1 || !SdfShaders_Available(kind)) return;
  // Must precede the uniforms: it makes the shader current and sets where SdfShaders_SetUniform
  // sends them.
  const int stage = SdfShaders_Begin(kind);
  const float spread = float(font->sdfSpread);
  const float W = float(t->width), H = float(t->height);
  // Turns a distance in texels into a share of the 0..1 field, which spans spread texels to each
  // side of the outline.
  const float th = fx.thickness, k = 1.0f / (2.0f * spread);
  switch (kind) {
    case 0: SetUniform(0, "lc_SDF_Dist_UV", {W * 0.4f / spread, H * 0.4f / spread}); break;
    case 1:
      SetUniform(1, "lc_SDF_Dist_UV", {W * 0.4f / spread, H * 0.4f / spread});
      SetUniform(1, "lc_SDF_DrawGlow", {fx.glowEnable ? 1.0f : 0.0f});
      // Field values fall with distance from the glyph, so the far end of the glow comes first, as
      // the lower edge. With spread 8, thickness 0, start 0 and end 4 the pair is 0.25 and 0.5.
      SetUniform(1, "lc_SDF_Glow_MinMax", {Clamp01(1 - ((fx.glowEnd + th) * k + 0.5f)),
                                           Clamp01(1 - ((fx.glowStart + th) * k + 0.5f))});
      SetUniform(1, "lc_SDF_Glow_Col", {R(fx.glowColour), G(fx.glowColour), B(fx.glowColour), fx.glowAlpha});
      SetUniform(1, "lc_SDF_DrawOutline", {fx.outlineEnable ? 1.0f : 0.0f});
      // Thickness pushes all thresholds outward together. With spread 8, outlineDistance 4 and
      // thickness 0 give 0.25; thickness 2 lowers that to 0.125.
      SetUniform(1, "lc_SDF_Outline_Thresh", {Clamp01(1 - ((fx.outlineDistance + th) * k + 0.5f))});
      SetUniform(1, "lc_SDF_Outline_Col",
                 {R(fx.outlineColour), G(fx.outlineColour), B(fx.outlineColour), fx.outlineAlpha});
      SetUniform(1, "lc_SDF_Core_Thresh", {Clamp01(1 - (th * k + 0.5f))});
      SetUniform(1, "lc_SDF_Core_Col", {R(fx.coreColour), G(fx.coreColour), B(fx.coreColour), fx.coreAlpha});
      break;
    default: {
      const float h = fx.dropShadowSoftness * 0.5f;
      // Half the softness lies on each side of the edge: softness 4, thickness 0 and spread 8 give
      // 0.375 to 0.625.
      SetUniform(2, "lc_SDF_Blur_MinMax", {Clamp01(1 - ((h + th) * k + 0.5f)), 1 - ((th - h) * k + 0.5f)});
      SetUniform(2, "lc_SDF_Blur_Col",
                 {R(fx.dropShadowColour), G(fx.dropShadowColour), B(fx.dropShadowColour), fx.dropShadowAlpha});
    }
  }
  // Linear filtering on the base texture's stage while the pass lasts.
  s.savedStage = stage < 8 ? stage : -1;
  if (s.savedStage >= 0) {
    // The old values are kept for Font_EndSDF; a savedStage of -1 tells it that there is nothing
    // to restore.
    s.savedSampler[0] = RenderStateManager::GetSamplerState(uint32_t(stage), 0);
    s.savedSampler[1] = RenderStateManager::GetSamplerState(uint32_t(stage), 1);
    RenderStateManager::SetSamplerState(uint32_t(stage), 0, 1);
    RenderStateManager::SetSamplerState(uint32_t(stage), 1, 1);
  }
  // Set last, as the mark of an open pass; until Font_EndSDF clears it, another Font_BeginSDF
  // starts no second one.
  s.sdfKind = kind;
}

// Does nothing when no pass is open, so callers need not know whether Font_BeginSDF went through.
void Font_EndSDF() {
  FontState& s = Fonts();
  if (s.sdfKind == -1) return;
  if (s.savedStage >= 0) {
    RenderStateManager::SetSamplerState(uint32_t(s.savedStage), 0, s.savedSampler[0]);
    RenderStateManager::SetSamplerState(uint32_t(s.savedStage), 1, s.savedSampler[1]);
  }
  SdfShaders_End();
  s.sdfKind = -1;
}

// --- TrueType switches ------------------------------------------------------------------------------------

bool CFont::SetSDF(bool on) {
  // Other fonts refuse the switch and keep their flag.
  if (!IsTrueType()) return false;
  sdf = on;
  // Glyphs cached in the other mode hold the wrong kind of image. Setting the same mode again
  // keeps the cache.
  if (glyphCache.sdf != uint8_t(on)) {
    glyphCache.sdf = on;
    GlyphCache_Clear(&glyphCache);
  }
  return true;
}

// Distance-field glyphs are rasterised for one spread and have to be made again; plain ones do not
// depend on it. The rasteriser itself learns the new value in the next Font_BeginSDF.
void CFont::SetSDFSpread(int32_t spread) {
  sdfSpread = spread;
  if (glyphCache.sdf) GlyphCache_Clear(&glyphCache);
}

// --- effect structs ------------------------------------------------------------------------------------------

namespace {

enum class Kind { Float, Colour, Bool };
// One setting: its script key and where it lives in FontEffectSettings. The field at offset must
// have the type that kind implies, since it is read and written through a raw pointer. Only Float
// rows use lo and hi.
struct EffectKey {
  const char* key;
  const char* altKey;  // the "Color" spelling
  Kind kind;
  size_t offset;
  float lo, hi;
};
#define FX(field) offsetof(FontEffectSettings, field)
constexpr float kNone = 0;
// Serves both directions, so a new setting needs just a row here besides its field. The enabled
// flag has no row: structs neither set nor report it.
const EffectKey kKeys[] = {
    {"thickness", nullptr, Kind::Float, FX(thickness), -32, 32},
    {"coreColour", "coreColor", Kind::Colour, FX(coreColour), kNone, kNone},
    {"coreAlpha", nullptr, Kind::Float, FX(coreAlpha), 0, 1},
    {"glowEnable", nullptr, Kind::Bool, FX(glowEnable), kNone, kNone},
    {"glowStart", nullptr, Kind::Float, FX(glowStart), 0, 64},
    {"glowEnd", nullptr, Kind::Float, FX(glowEnd), 0, 64},
    {"glowColour", "glowColor", Kind::Colour, FX(glowColour), kNone, kNone},
    {"glowAlpha", nullptr, Kind::Float, FX(glowAlpha), 0, 1},
    {"outlineEnable", nullptr, Kind::Bool, FX(outlineEnable), kNone, kNone},
    {"outlineDistance", nullptr, Kind::Float, FX(outlineDistance), 0, 64},
    {"outlineColour", "outlineColor", Kind::Colour, FX(outlineColour), kNone, kNone},
    {"outlineAlpha", nullptr, Kind::Float, FX(outlineAlpha), 0, 1},
    {"dropShadowEnable", nullptr, Kind::Bool, FX(dropShadowEnable), kNone, kNone},
    {"dropShadowSoftness", nullptr, Kind::Float, FX(dropShadowSoftness), 0, 64},
    {"dropShadowOffsetX", nullptr, Kind::Float, FX(dropShadowOffsetX), -INFINITY, INFINITY},
    {"dropShadowOffsetY", nullptr, Kind::Float, FX(dropShadowOffsetY), -INFINITY, INFINITY},
    {"dropShadowColour", "dropShadowColor", Kind::Colour, FX(dropShadowColour), kNone, kNone},
    {"dropShadowAlpha", nullptr, Kind::Float, FX(dropShadowAlpha), 0, 1},
};
#undef FX

}  // namespace

// Keys that are missing or undefined leave their setting unchanged, so a script may pass only what
// it wants to alter.
void CFont::SetEffectsFromStruct(CScriptObject* object) {
  if (!object) return;
  auto* base = reinterpret_cast<uint8_t*>(&effects);
  for (const EffectKey& k : kKeys) {
    RValue* cell = object->FindVarByName(k.key);
    // The second spelling counts only when the first gives no value; with both present the first
    // wins.
    if ((!cell || (cell->kind & 0xFFFFFF) == 0xFFFFFF) && k.altKey) cell = object->FindVarByName(k.altKey);
    if (!cell || (cell->kind & 0xFFFFFF) == 0xFFFFFF) continue;
    switch (k.kind) {
      case Kind::Float: {
        float v = vm::GetArgFloat(cell, 0);
        // NaN would pass through std::clamp unchanged. It becomes the lower bound, or 0 for the
        // unbounded shadow offsets.
        if (std::isnan(v)) v = k.lo > -INFINITY ? k.lo : 0;
        *reinterpret_cast<float*>(base + k.offset) = std::clamp(v, k.lo, k.hi);
        break;
      }
      case Kind::Colour: *reinterpret_cast<uint32_t*>(base + k.offset) = vm::GetArgUInt32(cell, 0); break;
      case Kind::Bool: *(base + k.offset) = vm::GetArgBool(cell, 0) ? 1 : 0; break;
    }
  }
}

// Writes just the main spelling of each key, which SetEffectsFromStruct looks up first, so the
// result can be passed back in.
void CFont::GetEffectsStruct(RValue* result) {
  vm::Struct_Init(result);
  auto* object = static_cast<CScriptObject*>(result->obj);
  const auto* base = reinterpret_cast<const uint8_t*>(&effects);
  for (const EffectKey& k : kKeys) {
    switch (k.kind) {
      case Kind::Float: object->AddReal(k.key, *reinterpret_cast<const float*>(base + k.offset)); break;
      // A double holds any 32-bit colour exactly.
      case Kind::Colour: object->AddReal(k.key, double(*reinterpret_cast<const uint32_t*>(base + k.offset))); break;
      case Kind::Bool: object->AddBool(k.key, base[k.offset] != 0); break;
    }
  }
}
