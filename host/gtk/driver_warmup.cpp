#include "host/gtk/driver_warmup.hpp"

#include "glibutil/gobj.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quelt::host {

namespace {

// The engine draws without a display of its own when its buffer-sharing renderer is off.
bool engine_renderer_off() {
  const char* value = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// The display without a window system takes the first graphics device it finds, which on a
// machine with two need not be the one the window system draws with: warming that one would
// wake a second device for nothing. With one device, or none (software rendering), it is the
// engine's.
bool at_most_one_device() {
  std::error_code ec;
  int devices = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) ++devices;
  }
  return devices <= 1;
}

// Whether name is one of the space-separated names of list.
bool listed(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t end = list.find(' ');
    if (list.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

using Library = CPtr<void, dlclose>;

template <class F>
F symbol(const Library& lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib.get(), name));
}

}  // namespace

DriverWarmup::~DriverWarmup() {
  release();
  if (thread_.joinable()) thread_.join();
}

void DriverWarmup::start() {
  if (engine_renderer_off() || !at_most_one_device()) return;
  // The engine's own copy of the library: it is loaded with the engine, and the shell does
  // not link it.
  Library lib(dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD));
  if (!lib) return;
  auto query = symbol<PFNEGLQUERYSTRINGPROC>(lib, "eglQueryString");
  auto get_display = symbol<PFNEGLGETPLATFORMDISPLAYPROC>(lib, "eglGetPlatformDisplay");
  auto initialize = symbol<PFNEGLINITIALIZEPROC>(lib, "eglInitialize");
  auto terminate = symbol<PFNEGLTERMINATEPROC>(lib, "eglTerminate");
  auto release_thread = symbol<PFNEGLRELEASETHREADPROC>(lib, "eglReleaseThread");
  if (!query || !get_display || !initialize || !terminate || !release_thread) return;
  thread_ = std::thread([this, lib = std::move(lib), query, get_display, initialize, terminate, release_thread] {
    // A display on no window system, so that the thread shares no connection with the
    // toolkit; it loads the driver the window system's display would.
    const char* extensions = query(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay display = EGL_NO_DISPLAY;
    if (extensions != nullptr && listed(extensions, "EGL_MESA_platform_surfaceless")) {
      display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    EGLint major = 0, minor = 0;
    const bool up = display != EGL_NO_DISPLAY && initialize(display, &major, &minor) == EGL_TRUE;
    {
      std::unique_lock lock(mutex_);
      released_cv_.wait(lock, [this] { return released_; });
    }
    if (up) terminate(display);
    release_thread();
  });
}

void DriverWarmup::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

}  // namespace quelt::host
