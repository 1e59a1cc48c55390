/*
 * Looks resources up in tables that the program registers at start-up or, for a loaded module,
 * through that module's exported lookup function. Program tables are searched in registration
 * order under a mutex, and the first match wins.
 */
#include "platform/Resources.h"

#include <mutex>
#include <vector>

#include "platform/AnsiCase.h"

namespace platform {

namespace {

struct Table {
  const ResourceEntry* entries;
  std::size_t count;
};

// Function-local so that registration from other translation units' static
// initialisers never sees an unconstructed vector.
std::vector<Table>& ProgramTables() {
  static std::vector<Table> tables;
  return tables;
}

std::mutex& TablesMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

const ResourceEntry* FindInTable(const ResourceEntry* entries, std::size_t count,
                                 std::string_view name, std::string_view type) {
  for (std::size_t i = 0; i < count; ++i) {
    // Name and type must both match, ignoring ASCII case.
    if (SameText(entries[i].name, name) && SameText(entries[i].type, type)) {
      return &entries[i];
    }
  }
  return nullptr;
}

void RegisterProgramResources(const ResourceEntry* entries, std::size_t count) {
  std::lock_guard<std::mutex> lock(TablesMutex());
  ProgramTables().push_back({entries, count});
}

ResourceData FindResourceData(ModuleHandle module, std::string_view name, std::string_view type) {
  ResourceData out;
  if (module == nullptr) {
    std::lock_guard<std::mutex> lock(TablesMutex());
    for (const Table& t : ProgramTables()) {
      if (const ResourceEntry* e = FindInTable(t.entries, t.count, name, type)) {
        out.data = e->data;
        out.size = e->size;
        out.found = true;
        return out;
      }
    }
    return out;
  }
  // A module without the export answers not found instead of failing.
  auto lookup = reinterpret_cast<ResourceLookupProc>(GetProcAddress(module, kResourceLookupExport));
  if (!lookup) return out;
  // The copies give null-terminated texts, since a string_view need not be terminated.
  const std::string n(name), t(type);
  const void* data = nullptr;
  std::size_t size = 0;
  // Only a return of 1 counts as found; data and size are taken as the module filled them.
  if (lookup(n.c_str(), t.c_str(), &data, &size) == 1) {
    out.data = static_cast<const unsigned char*>(data);
    out.size = size;
    out.found = true;
  }
  return out;
}

}  // namespace platform
