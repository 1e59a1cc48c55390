#pragma once
// Identities are GUID texts ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}") that
// compare without regard to case, as the registry writes them either way.

#include <string_view>

namespace picture_object {

bool SameGuid(std::string_view a, std::string_view b);

}  // namespace picture_object
