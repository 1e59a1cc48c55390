/*
 * Walks the node tree by ParentID links: IsInSubtree climbs from a node up towards the root, and
 * SubtreeIds goes down level by level, each using one set of seen ids so that a cycle already in
 * the table ends the walk.
 */
#include "server/core/NodeTree.h"

#include <unordered_set>

namespace server {

bool IsInSubtree(TLibraryTable& table, std::int64_t candidate, std::int64_t node) {
  table.SetFilter(std::nullopt);
  table.SetIndex(TTableIndex::TID);
  std::unordered_set<std::int64_t> seen;
  // The climb stops when an id comes round again, so a cycle answers false.
  for (std::int64_t id = candidate; seen.insert(id).second;) {
    if (id == node) return true;
    // A parent with no record, such as -1 for the recycle bin, ends the climb outside node's
    // subtree.
    if (!table.FindKey(id)) return false;
    id = table.GetInt(field::ParentID);
  }
  return false;
}

std::vector<std::int64_t> SubtreeIds(TLibraryTable& table, std::int64_t node) {
  std::vector<std::int64_t> queue{node};
  std::unordered_set<std::int64_t> seen{node};
  table.SetIndex(TTableIndex::TID);
  for (std::size_t i = 0; i < queue.size(); ++i) {
    // The queue grows as children are found, so this breadth-first pass lists parents before their
    // children.
    table.SetFilter(TTableFilter{TTableFilter::TField::ParentID, queue[i], false});
    for (table.First(); !table.Eof(); table.Next()) {
      const std::int64_t id = table.GetInt(field::TID);
      if (seen.insert(id).second) queue.push_back(id);
    }
  }
  table.SetFilter(std::nullopt);
  // Entry 0 is node itself and is left out.
  return std::vector<std::int64_t>(queue.begin() + 1, queue.end());
}

}  // namespace server
