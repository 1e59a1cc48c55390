#pragma once
// Loading shared modules at run time: dlopen by absolute path, exports looked
// up by name (exports are extern "C").
//
// A handle is owned by whoever loaded it and must be released with
// FreeModule exactly once; a null handle means "not loaded" and may be freed
// harmlessly. All calls are thread-safe (the dynamic loader serialises them).

#include <string>

namespace platform {

using ModuleHandle = void*;

// Loads the module at an absolute path. A relative or empty path is refused
// (answer nullptr): a bare name would be searched in the loader's search path,
// which is not where the program's own modules live.
ModuleHandle LoadModule(const std::string& absolutePath);

// Releases a handle from LoadModule; nullptr is ignored.
void FreeModule(ModuleHandle module);

// The address of an export, or nullptr when the module or the export is missing.
void* GetProcAddress(ModuleHandle module, const char* exportName);

// The loader's text for the last failure of this thread ("" when none).
std::string LastModuleError();

}  // namespace platform
