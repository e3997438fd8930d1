// The window's context: SDL2's GL 3.3 core context on a window made with SDL_WINDOW_OPENGL.
#include <SDL.h>

#include "platform/gpu/gpu_internal.h"

namespace gpu {
namespace {

// Owns the GL context but not the window, which the caller must keep alive for as long as this
// object exists.
class WindowContext final : public ContextBackend {
 public:
  WindowContext(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {}
  ~WindowContext() override {
    // Detaches the context from the calling thread before it is deleted.
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
  }
  bool MakeCurrent() override { return SDL_GL_MakeCurrent(window_, context_) == 0; }
  void Swap(int interval) override {
    if (interval != interval_) {
      // Adaptive vsync first when asked to sync; fall back to plain.
      if (interval > 0 && SDL_GL_SetSwapInterval(-1) != 0) SDL_GL_SetSwapInterval(1);
      // Zero and negative requests both switch syncing off, and every positive one means the same
      // as 1.
      if (interval <= 0) SDL_GL_SetSwapInterval(0);
      interval_ = interval;
    }
    SDL_GL_SwapWindow(window_);
  }
  bool HasWindow() const override { return true; }
  bool DrawableSize(int* width, int* height) const override {
    SDL_GL_GetDrawableSize(window_, width, height);
    return true;
  }

 private:
  SDL_Window* window_;
  SDL_GLContext context_;
  // Matches no ordinary request, so the first Swap sets the interval instead of trusting the
  // driver's default.
  int interval_ = -2;
};

}  // namespace

std::unique_ptr<ContextBackend> CreateWindowContext(void* sdlWindow, std::string* call,
                                                    uint32_t* code) {
  auto* window = static_cast<SDL_Window*>(sdlWindow);
  // SDL reads the version and profile when the context is created, so they must be set before that
  // call.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    *call = std::string("SDL_GL_CreateContext: ") + SDL_GetError();
    *code = 0;
    return nullptr;
  }
  auto backend = std::make_unique<WindowContext>(window, context);
  // The backend already owns the context here, so returning null on failure also deletes it. SDL's
  // error text is copied before that happens.
  if (!backend->MakeCurrent()) {
    *call = std::string("SDL_GL_MakeCurrent: ") + SDL_GetError();
    *code = 0;
    return nullptr;
  }
  return backend;
}

}  // namespace gpu
