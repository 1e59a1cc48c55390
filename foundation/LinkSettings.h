#pragma once
// Process-wide limits of the message envelope, the client link, the XML
// documents and the zip reader. Programs
// fill them from config.cfg at start (LoadLinkSettings); until then (and in
// tests) they hold the defaults below. Reading and setting them is safe from
// any thread; a change applies to exchanges that start afterwards.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ProtocolWords.h"

namespace foundation {

struct LinkSettingsDefaults {
  // The largest plain message an envelope may announce: 256 MiB.
  static constexpr std::int64_t kEnvelopeMaxSize = std::int64_t{256} << 20;
  // The largest reply frame the link accepts: the envelope limit plus room for
  // a payload that does not compress.
  static constexpr std::int64_t kLinkFrameMaxSize = (std::int64_t{256} << 20) + (1 << 20);
  // How long the link waits for the next bytes of a reply before it gives up.
  static constexpr std::int32_t kLinkReadTimeoutMs = 120000;
  // Once a frame's bytes move, the least average rate (bytes per second)
  // over each window (ms) before the link gives up on a trickling peer.
  static constexpr std::int64_t kLinkMinRate = 1024;
  static constexpr std::int32_t kLinkRateWindowMs = 60000;
  // How long the link waits for a connection to be accepted.
  static constexpr std::int32_t kLinkConnectTimeoutMs = 6000;
  // The deepest element nesting a loaded XML document may have. The programs
  // write three or four levels; this bounds what a peer can send.
  static constexpr std::int32_t kXmlMaxDepth = 256;
  // The most bytes one zip entry, and one extraction of an archive, may
  // expand to (a small archive can announce, or inflate to, far more).
  static constexpr std::int64_t kZipMaxEntrySize = std::int64_t{256} << 20;
  static constexpr std::int64_t kZipMaxExtractSize = std::int64_t{1} << 30;
  // The most connections a listening link serves at once (a thread each).
  static constexpr std::int32_t kLinkMaxConnections = 256;
};

std::int64_t EnvelopeMaxSize();
void SetEnvelopeMaxSize(std::int64_t bytes);

std::int64_t LinkFrameMaxSize();
void SetLinkFrameMaxSize(std::int64_t bytes);

std::int32_t LinkReadTimeoutMs();
void SetLinkReadTimeoutMs(std::int32_t ms);

std::int64_t LinkMinRate();
void SetLinkMinRate(std::int64_t bytesPerSecond);  // 0: no rate rule

std::int32_t LinkRateWindowMs();
void SetLinkRateWindowMs(std::int32_t ms);

std::int32_t LinkConnectTimeoutMs();
void SetLinkConnectTimeoutMs(std::int32_t ms);

std::int32_t XmlMaxDepth();
void SetXmlMaxDepth(std::int32_t levels);

std::int64_t ZipMaxEntrySize();
void SetZipMaxEntrySize(std::int64_t bytes);

std::int64_t ZipMaxExtractSize();
void SetZipMaxExtractSize(std::int64_t bytes);

std::int32_t LinkMaxConnections();
void SetLinkMaxConnections(std::int32_t connections);

// Puts every limit back to its default.
void ResetLinkSettings();

// The keys of config.cfg, all in the section CFGFORMSETING, each a decimal
// number of bytes, milliseconds, (XmlMaxDepth) levels, (LinkMaxConnections)
// connections or (LinkMinRate) bytes per second.
inline constexpr const auto& kLinkSettingsSection = CFGFORMSETING;
inline constexpr char kEnvelopeMaxSizeKey[] = "EnvelopeMaxSize";
inline constexpr char kLinkFrameMaxSizeKey[] = "LinkFrameMaxSize";
inline constexpr char kLinkReadTimeoutKey[] = "LinkReadTimeout";
inline constexpr char kLinkConnectTimeoutKey[] = "LinkConnectTimeout";
inline constexpr char kLinkMinRateKey[] = "LinkMinRate";
inline constexpr char kLinkRateWindowKey[] = "LinkRateWindow";
inline constexpr char kXmlMaxDepthKey[] = "XmlMaxDepth";
inline constexpr char kZipMaxEntrySizeKey[] = "ZipMaxEntrySize";
inline constexpr char kZipMaxExtractSizeKey[] = "ZipMaxExtractSize";
inline constexpr char kLinkMaxConnectionsKey[] = "LinkMaxConnections";

// Sets every limit from the program's config.cfg (ConfigFile.h). A missing,
// malformed or out-of-range value leaves that limit at its default, so a bad
// file can neither stall the link nor let a peer make the process allocate
// without bound. Without its own key the frame cap grows with a larger
// envelope limit, keeping room for a reply that does not compress.
// Answers the keys whose values were refused, for the caller's log.
std::vector<std::string> LoadLinkSettings();

}  // namespace foundation
