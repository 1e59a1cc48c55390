#pragma once
// Identities are GUID texts ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}") that
// compare without regard to case, as the registry writes them either way.
// Stored files hold them as 16 bytes in the system's mixed byte order: the
// first three groups little-endian, the last eight bytes as written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace picture_object {

using GuidBytes = std::array<std::uint8_t, 16>;

bool SameGuid(std::string_view a, std::string_view b);

// nullopt for a text that is not a braced GUID.
std::optional<GuidBytes> GuidToBytes(std::string_view text);
// Upper-case braced text.
std::string GuidFromBytes(const GuidBytes& bytes);

}  // namespace picture_object
