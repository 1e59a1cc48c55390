/*
 * Loads shared libraries by absolute path with dlopen and looks up their exports, keeping the last
 * failure text per thread for LastModuleError.
 */
#include "platform/Module.h"

#include <dlfcn.h>

namespace platform {

namespace {
thread_local std::string lastError;
}

ModuleHandle LoadModule(const std::string& absolutePath) {
  // Refuses relative names, so the loader's search path is never consulted.
  if (absolutePath.empty() || absolutePath.front() != '/') {
    lastError = "not an absolute path: " + absolutePath;
    return nullptr;
  }
  // RTLD_NOW resolves every symbol at load; RTLD_LOCAL keeps the library's symbols out of later
  // lookups.
  void* handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = ::dlerror();
    lastError = e ? e : "dlopen failed";
  }
  return handle;
}

void FreeModule(ModuleHandle module) {
  if (module) ::dlclose(module);
}

void* GetProcAddress(ModuleHandle module, const char* exportName) {
  if (!module || !exportName) return nullptr;
  ::dlerror();
  // dlerror was cleared just before, so its text here belongs to this lookup.
  void* p = ::dlsym(module, exportName);
  if (!p) {
    const char* e = ::dlerror();
    lastError = e ? e : "export not found";
  }
  return p;
}

std::string LastModuleError() {
  return lastError;
}

}  // namespace platform
