// Surfaceless EGL on Mesa: a 3.3 core context with no surface; the back buffer is a framebuffer
// object made by the device.
#include <epoxy/egl.h>

#include "platform/gpu/gpu_internal.h"

namespace gpu {
namespace {

class SurfacelessContext final : public ContextBackend {
 public:
  SurfacelessContext(EGLDisplay display, EGLContext context) : display_(display), context_(context) {}
  ~SurfacelessContext() override {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    // The display stays initialised: terminating it unloads the driver (and Mesa's own
    // allocations with it, which leak checkers then cannot name); a re-created device gets the
    // same display back.
  }
  bool MakeCurrent() override {
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
  }
  void Swap(int) override {}
  bool HasWindow() const override { return false; }
  bool DrawableSize(int*, int*) const override { return false; }

 private:
  EGLDisplay display_;
  EGLContext context_;
};

}  // namespace

std::unique_ptr<ContextBackend> CreateSurfacelessContext(std::string* call, uint32_t* code) {
  auto fail = [&](const char* what) -> std::unique_ptr<ContextBackend> {
    *call = what;
    *code = static_cast<uint32_t>(eglGetError());
    return nullptr;
  };
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
    return fail("eglQueryString(EGL_MESA_platform_surfaceless)");
  EGLDisplay display =
      eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return fail("eglGetPlatformDisplay");
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return fail("eglInitialize");
  if (!eglBindAPI(EGL_OPENGL_API)) {
    auto r = fail("eglBindAPI");
    eglTerminate(display);
    return r;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3,
                               EGL_CONTEXT_MINOR_VERSION, 3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    auto r = fail("eglCreateContext");
    eglTerminate(display);
    return r;
  }
  auto backend = std::make_unique<SurfacelessContext>(display, context);
  if (!backend->MakeCurrent()) return fail("eglMakeCurrent");
  return backend;
}

}  // namespace gpu
