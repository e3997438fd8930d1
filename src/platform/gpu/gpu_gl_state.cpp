// The OpenGL device's draw state: blend, depth and stencil, rasteriser, samplers and bound textures.
#include "platform/gpu/gpu_gl_internal.h"

namespace gpu {

// Values not listed here become GL_ZERO.
GLenum BlendGL(uint8_t v) {
  switch (v) {
    case kBlendOne: return GL_ONE;
    case kBlendSrcColour: return GL_SRC_COLOR;
    case kBlendInvSrcColour: return GL_ONE_MINUS_SRC_COLOR;
    case kBlendSrcAlpha: return GL_SRC_ALPHA;
    case kBlendInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case kBlendDestAlpha: return GL_DST_ALPHA;
    case kBlendInvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case kBlendDestColour: return GL_DST_COLOR;
    case kBlendInvDestColour: return GL_ONE_MINUS_DST_COLOR;
    case kBlendSrcAlphaSat: return GL_SRC_ALPHA_SATURATE;
    case kBlendFactor: return GL_CONSTANT_COLOR;
    case kBlendInvFactor: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ZERO;
  }
}
// Alpha factors name the alpha counterpart where GL would otherwise read a colour.
GLenum BlendAlphaGL(uint8_t v) {
  switch (v) {
    case kBlendFactor: return GL_CONSTANT_ALPHA;
    case kBlendInvFactor: return GL_ONE_MINUS_CONSTANT_ALPHA;
    // The colour factors can be shared because GL reads only their alpha part in the alpha
    // position: GL_SRC_COLOR there means source alpha.
    default: return BlendGL(v);
  }
}
GLenum BlendOpGL(uint8_t v) {
  switch (v) {
    case kOpSubtract: return GL_FUNC_SUBTRACT;
    case kOpRevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case kOpMin: return GL_MIN;
    case kOpMax: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}
// GL numbers its eight comparisons consecutively from GL_NEVER to GL_ALWAYS, so an offset is
// enough as long as ours keep the same order: kNever + 1 gives GL_LESS. Out-of-range values always
// pass.
GLenum CompareGL(uint8_t v) { return v >= kNever && v <= kAlways ? GL_NEVER + (v - kNever) : GL_ALWAYS; }
GLenum StencilOpGL(uint8_t v) {
  // Indexed by distance from kKeep, so the order must follow our constants; kKeep + 2 gives
  // GL_REPLACE.
  static const GLenum ops[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  return v >= kKeep && v <= kDecr ? ops[v - kKeep] : GL_KEEP;
}

// --- state ---------------------------------------------------------------------------------------------------

void SetBlendState(const BlendDesc& desc) {
  if (!IsStarted()) return;
  // Each group below is sent only when it differs from the cache, then recorded. A GL call that
  // changes this state without updating the cache would make later calls skip a needed change.
  Cache& c = g_device->cache;
  SetEnable(GL_BLEND, &c.blend, desc.enable);
  GLenum src = BlendGL(desc.src), dst = BlendGL(desc.dest);
  GLenum srcA = BlendAlphaGL(desc.srcAlpha), dstA = BlendAlphaGL(desc.destAlpha);
  if (src != c.blendSrc || dst != c.blendDst || srcA != c.blendSrcA || dstA != c.blendDstA) {
    GL(glBlendFuncSeparate(src, dst, srcA, dstA));
    c.blendSrc = src, c.blendDst = dst, c.blendSrcA = srcA, c.blendDstA = dstA;
  }
  GLenum eq = BlendOpGL(desc.op), eqA = BlendOpGL(desc.opAlpha);
  if (eq != c.blendEq || eqA != c.blendEqA) {
    GL(glBlendEquationSeparate(eq, eqA));
    c.blendEq = eq, c.blendEqA = eqA;
  }
  // Bit 0 is red and bit 3 alpha, so 0x7 writes colour and leaves alpha alone. Higher bits are
  // dropped so they cannot cause a false mismatch.
  const uint8_t mask = desc.writeMask & 0xF;
  if (mask != c.colourMask) {
    // While the mirror has its source masked off, only draw buffer 1 takes the new mask; setting
    // all buffers would let drawing reach the source again.
    if (g_device->mirror.masked)
      GL(glColorMaski(1, mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1));
    else
      ApplyColourMask(mask);
    // Recorded in both cases, since the clear code opens the mask and then restores it from this
    // value.
    c.colourMask = mask;
  }
  if (memcmp(desc.factor, c.blendColour, sizeof c.blendColour) != 0) {
    GL(glBlendColor(desc.factor[0], desc.factor[1], desc.factor[2], desc.factor[3]));
    memcpy(c.blendColour, desc.factor, sizeof c.blendColour);
  }
}

void SetDepthStencilState(const DepthStencilDesc& desc) {
  if (!IsStarted()) return;
  Cache& c = g_device->cache;
  SetEnable(GL_DEPTH_TEST, &c.depthTest, desc.depthEnable);
  // Tracked even with the depth test off, because GL clears obey the depth mask too and the clear
  // code consults this cached value.
  if (desc.depthWrite != c.depthMask) {
    GL(glDepthMask(desc.depthWrite ? GL_TRUE : GL_FALSE));
    c.depthMask = desc.depthWrite;
  }
  GLenum func = CompareGL(desc.depthFunc);
  if (func != c.depthFunc) {
    GL(glDepthFunc(func));
    c.depthFunc = func;
  }
  SetEnable(GL_STENCIL_TEST, &c.stencilTest, desc.stencilEnable);
  GLenum sfunc = CompareGL(desc.func);
  // GL takes function, reference and read mask in one call, so a change to any of them resends all
  // three.
  if (sfunc != c.stencilFunc || desc.reference != c.stencilRef || desc.readMask != c.stencilRead) {
    GL(glStencilFunc(sfunc, desc.reference, desc.readMask));
    c.stencilFunc = sfunc, c.stencilRef = desc.reference, c.stencilRead = desc.readMask;
  }
  if (desc.writeMask != c.stencilWrite) {
    GL(glStencilMask(desc.writeMask));
    c.stencilWrite = desc.writeMask;
  }
  GLenum fail = StencilOpGL(desc.failOp), zfail = StencilOpGL(desc.depthFailOp), pass = StencilOpGL(desc.passOp);
  if (fail != c.stencilFail || zfail != c.stencilZFail || pass != c.stencilPass) {
    GL(glStencilOp(fail, zfail, pass));
    c.stencilFail = fail, c.stencilZFail = zfail, c.stencilPass = pass;
  }
}

void SetRasterizerState(const RasterizerDesc& desc) {
  if (!IsStarted()) return;
  Cache& c = g_device->cache;
  if (desc.wireframe != c.wireframe) {
    GL(glPolygonMode(GL_FRONT_AND_BACK, desc.wireframe ? GL_LINE : GL_FILL));
    c.wireframe = desc.wireframe;
  }
  // Any other cull value turns culling off. The cached face is then left alone, as GL keeps its
  // own setting while culling is disabled.
  const bool cull = desc.cull == kCullFront || desc.cull == kCullBack;
  SetEnable(GL_CULL_FACE, &c.cull, cull);
  if (cull) {
    GLenum face = desc.cull == kCullFront ? GL_FRONT : GL_BACK;
    if (face != c.cullFace) {
      GL(glCullFace(face));
      c.cullFace = face;
    }
  }
}

void SetSamplerState(int slot, const SamplerDesc& desc) {
  if (!IsStarted() || slot < 0 || slot >= kSamplerSlots) return;
  // Holds the description last applied to this slot's sampler object. Every test below compares
  // against it, so it is replaced only at the end.
  SamplerDesc& c = g_device->cache.sampler[slot];
  GLuint s = g_device->samplers[slot];
  const bool aniso = desc.mip == 2;
  // Works on either description, so old and new are compared by the GL filter they produce. Going
  // from mip 1 to mip 2 with minLinear set sends nothing, as both give GL_LINEAR_MIPMAP_LINEAR.
  auto minFilter = [](const SamplerDesc& x) -> GLenum {
    if (x.mip == 2) return GL_LINEAR_MIPMAP_LINEAR;
    if (x.minLinear) return x.mip == 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    return x.mip == 1 ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
  };
  auto magFilter = [](const SamplerDesc& x) -> GLenum {
    return x.mip == 2 || x.magLinear ? GL_LINEAR : GL_NEAREST;
  };
  if (minFilter(desc) != minFilter(c)) GL(glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, minFilter(desc)));
  if (magFilter(desc) != magFilter(c)) GL(glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magFilter(desc)));
  if (desc.wrapU != c.wrapU) GL(glSamplerParameteri(s, GL_TEXTURE_WRAP_S, desc.wrapU ? GL_REPEAT : GL_CLAMP_TO_EDGE));
  if (desc.wrapV != c.wrapV) GL(glSamplerParameteri(s, GL_TEXTURE_WRAP_T, desc.wrapV ? GL_REPEAT : GL_CLAMP_TO_EDGE));
  if (desc.lodBias != c.lodBias) GL(glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, desc.lodBias));
  if (desc.minLod != c.minLod) GL(glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, desc.minLod));
  if (desc.maxLod != c.maxLod) GL(glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, desc.maxLod));
  if (g_device->hasAnisotropy) {
    // Only mip 2 uses anisotropy, limited to 1 through 16, so a request for 32 becomes 16. Other
    // modes put it back to 1, and changing maxAnisotropy under them sends nothing.
    const float want = aniso ? static_cast<float>(std::clamp(desc.maxAnisotropy, 1, 16)) : 1.0f;
    const float had = c.mip == 2 ? static_cast<float>(std::clamp(c.maxAnisotropy, 1, 16)) : 1.0f;
    if (want != had) GL(glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, want));
  }
  c = desc;
}

void BindTexture(int slot, TextureId texture) {
  if (!IsStarted() || slot < 0 || slot >= kSamplerSlots) return;
  // Only notes the id, with 0 for an unknown texture, and makes no GL call. SettleBound searches
  // this list to send held clears of textures a draw is about to sample.
  g_device->stageTexture[slot] = Find(g_device->textures, texture) ? texture : 0;
}

}  // namespace gpu
