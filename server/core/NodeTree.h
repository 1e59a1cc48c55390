#pragma once
// Walks of the node tree over the document table, by the ParentID links.
// The table is left unfiltered on index TID, its cursor anywhere. Cycles
// already in a table end a walk instead of looping.

#include <cstdint>
#include <vector>

#include "server/core/LibraryTable.h"

namespace server {

// True when candidate is node itself or lies in node's subtree, so making
// candidate node's parent would cut the node and its subtree off the tree.
bool IsInSubtree(TLibraryTable& table, std::int64_t candidate, std::int64_t node);

// The ids of every node below node (not node itself), parents before
// their children.
std::vector<std::int64_t> SubtreeIds(TLibraryTable& table, std::int64_t node);

}  // namespace server
