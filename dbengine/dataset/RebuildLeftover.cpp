#include "dbengine/dataset/RebuildLeftover.h"

#include <cctype>

namespace dbengine {

using platform::AnsiString;

namespace {

// The name without one trailing "_rebuild<n>" or "_backup<n>", or empty.
AnsiString WithoutRebuildSuffix(const AnsiString& name) {
  size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  for (const char* suffix : {"_rebuild", "_backup"}) {
    const size_t length = std::char_traits<char>::length(suffix);
    if (end <= length) continue;
    const size_t at = end - length;
    bool same = true;
    for (size_t i = 0; i < length && same; ++i)
      same = std::tolower(static_cast<unsigned char>(name[at + i])) == suffix[i];
    if (same) return name.substr(0, at);
  }
  return {};
}

}  // namespace

AnsiString RebuildLeftoverSource(TTableStore& store, const AnsiString& name) {
  // A repair of a leftover made its own copies of it: the source is the
  // first name that is no copy's.
  AnsiString source = WithoutRebuildSuffix(name);
  if (source.empty()) return {};
  for (AnsiString shorter = WithoutRebuildSuffix(source); !shorter.empty();
       shorter = WithoutRebuildSuffix(source))
    source = shorter;
  return store.vzFileExists(source + ".dat", fsmDefault) ? source : AnsiString();
}

}  // namespace dbengine
