#pragma once
// Named resources carried inside a binary: the stand-in for the resource
// section of a Windows executable or library.
//
// Each program or module gets a table of named byte arrays generated at build
// time (cmake/Resources.cmake, quill_add_resources). A program's table
// registers itself here before main() runs; a module loaded with dlopen
// exports the C function QuillResourceLookup, through which its own table is
// reached, so a lookup always reads the table of the binary it names.
//
// Names and types compare without regard to ASCII case, as resource names do.
// The bytes are static data of the binary: they stay valid while the binary
// (or the loaded module) stays loaded. Thread-safety: lookups may run on any
// thread; registration happens during static initialisation.

#include <cstddef>
#include <string_view>

#include "platform/Module.h"

namespace platform {

struct ResourceEntry {
  const char* name;
  const char* type;
  const unsigned char* data;
  std::size_t size;
};

struct ResourceData {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  bool found = false;
  explicit operator bool() const { return found; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Name of the lookup function that a module's generated table exports:
//   extern "C" int QuillResourceLookup(const char* name, const char* type,
//                                     const void** data, size_t* size);
// It answers 1 and fills data/size when the resource exists, else 0.
inline constexpr const char* kResourceLookupExport = "QuillResourceLookup";
using ResourceLookupProc = int (*)(const char*, const char*, const void**, std::size_t*);

// Called by a program's generated table during static initialisation.
void RegisterProgramResources(const ResourceEntry* entries, std::size_t count);

// Finds a resource: module == nullptr means the running program itself,
// otherwise a handle from LoadModule.
ResourceData FindResourceData(ModuleHandle module, std::string_view name, std::string_view type);

// Case-insensitive lookup in one table; shared by the generated module code.
const ResourceEntry* FindInTable(const ResourceEntry* entries, std::size_t count,
                                 std::string_view name, std::string_view type);

}  // namespace platform
