// Context backends of the gpu layer: EGL surfaceless and SDL's GL context. Private to the layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace gpu {

class ContextBackend {
 public:
  virtual ~ContextBackend() = default;
  virtual bool MakeCurrent() = 0;
  virtual void Swap(int interval) = 0;
  virtual bool HasWindow() const = 0;
  // Size of the window's drawable; surfaceless backends answer false.
  virtual bool DrawableSize(int* width, int* height) const = 0;
};

// Both answer null with the failing call and its code on failure.
std::unique_ptr<ContextBackend> CreateSurfacelessContext(std::string* call, uint32_t* code);
std::unique_ptr<ContextBackend> CreateWindowContext(void* sdlWindow, std::string* call,
                                                    uint32_t* code);

}  // namespace gpu
