/*
 * Keeps the process-wide link, XML and zip limits in atomics that start at their defaults, with a
 * getter and setter for each. LoadLinkSettings first resets every limit, then reads each key from
 * the config section through Setting, which parses the text with Number, keeps it only inside an
 * inclusive range, and collects the names of refused keys for the caller. The envelope limit must
 * be loaded before the frame cap, because the frame cap's fallback reads it. Each limit is a
 * separate atomic, so a reader running during a load may see some new values and some old ones.
 */
#include "foundation/LinkSettings.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>

#include "foundation/ConfigFile.h"

namespace foundation {
namespace {

// Readers that run before any load, or that never load, get the defaults from these initialisers.
std::atomic<std::int64_t> g_envelopeMax{LinkSettingsDefaults::kEnvelopeMaxSize};
std::atomic<std::int64_t> g_frameMax{LinkSettingsDefaults::kLinkFrameMaxSize};
std::atomic<std::int32_t> g_readTimeout{LinkSettingsDefaults::kLinkReadTimeoutMs};
std::atomic<std::int32_t> g_connectTimeout{LinkSettingsDefaults::kLinkConnectTimeoutMs};
std::atomic<std::int64_t> g_minRate{LinkSettingsDefaults::kLinkMinRate};
std::atomic<std::int32_t> g_rateWindow{LinkSettingsDefaults::kLinkRateWindowMs};
std::atomic<std::int32_t> g_xmlMaxDepth{LinkSettingsDefaults::kXmlMaxDepth};
std::atomic<std::int64_t> g_zipMaxEntry{LinkSettingsDefaults::kZipMaxEntrySize};
std::atomic<std::int64_t> g_zipMaxExtract{LinkSettingsDefaults::kZipMaxExtractSize};
std::atomic<std::int32_t> g_maxConnections{LinkSettingsDefaults::kLinkMaxConnections};

// A frame's length travels in a signed 32-bit field.
constexpr std::int64_t kLargestFrame = 0x7FFFFFFF;
// Below these no real exchange fits, or a busy network fails every wait.
constexpr std::int64_t kSmallestSize = 4096;
constexpr std::int64_t kShortestTimeoutMs = 100;
constexpr std::int64_t kLongestConnectMs = 10 * 60 * 1000;
constexpr std::int64_t kLongestReadMs = 24 * 60 * 60 * 1000;
// Settings and messages need a few levels; beyond a million the walk itself
// is the risk.
constexpr std::int64_t kShallowestXml = 16;
constexpr std::int64_t kDeepestXml = 1000000;
// 2^40 bytes (1 TiB) bounds both zip expansion limits.
constexpr std::int64_t kLargestExpansion = std::int64_t{1} << 40;
// A link needs a few connections to serve anyone; each one is a thread.
constexpr std::int64_t kFewestConnections = 4;
constexpr std::int64_t kMostConnections = 10000;

// Plain decimal digits, surrounding blanks allowed; no sign, no unit.
std::optional<std::int64_t> Number(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  // Twelve digits keep n below 10^12, far from int64 overflow. A longer text is refused even when
  // it is only leading zeros, e.g. "000000000004096" (15 characters).
  if (b == e || e - b > 12) return std::nullopt;
  std::int64_t n = 0;
  for (std::size_t i = b; i < e; ++i) {
    // A sign, a unit or an inner blank is refused: "+5", "4k" and "4 096" all give nullopt.
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// The configured value within [low, high]; nullopt when the key is absent.
// A present but unusable value is named in refused.
std::optional<std::int64_t> Setting(const char* key, std::int64_t low, std::int64_t high,
                                    std::vector<std::string>& refused) {
  // An absent key and an empty value both read as "" and stay silent. A value of only blanks is
  // not empty, so Number rejects it and the key is reported as refused.
  const std::string text = ReadConfig(kLinkSettingsSection, key, "");
  if (text.empty()) return std::nullopt;
  auto n = Number(text);
  // Both bounds are inclusive: with low 4096, "4096" is accepted and "4095" is refused.
  if (n && *n >= low && *n <= high) return n;
  refused.push_back(key);
  return std::nullopt;
}

}  // namespace

std::int64_t EnvelopeMaxSize() {
  return g_envelopeMax.load();
}
void SetEnvelopeMaxSize(std::int64_t bytes) {
  g_envelopeMax.store(bytes);
}

std::int64_t LinkFrameMaxSize() {
  return g_frameMax.load();
}
void SetLinkFrameMaxSize(std::int64_t bytes) {
  g_frameMax.store(bytes);
}

std::int32_t LinkReadTimeoutMs() {
  return g_readTimeout.load();
}
void SetLinkReadTimeoutMs(std::int32_t ms) {
  g_readTimeout.store(ms);
}

std::int64_t LinkMinRate() {
  return g_minRate.load();
}
void SetLinkMinRate(std::int64_t bytesPerSecond) {
  g_minRate.store(bytesPerSecond);
}

std::int32_t LinkRateWindowMs() {
  return g_rateWindow.load();
}
void SetLinkRateWindowMs(std::int32_t ms) {
  g_rateWindow.store(ms);
}

std::int32_t LinkConnectTimeoutMs() {
  return g_connectTimeout.load();
}
void SetLinkConnectTimeoutMs(std::int32_t ms) {
  g_connectTimeout.store(ms);
}

std::int32_t XmlMaxDepth() {
  return g_xmlMaxDepth.load();
}
void SetXmlMaxDepth(std::int32_t levels) {
  g_xmlMaxDepth.store(levels);
}

std::int64_t ZipMaxEntrySize() {
  return g_zipMaxEntry.load();
}
void SetZipMaxEntrySize(std::int64_t bytes) {
  g_zipMaxEntry.store(bytes);
}

std::int64_t ZipMaxExtractSize() {
  return g_zipMaxExtract.load();
}
void SetZipMaxExtractSize(std::int64_t bytes) {
  g_zipMaxExtract.store(bytes);
}

std::int32_t LinkMaxConnections() {
  return g_maxConnections.load();
}
void SetLinkMaxConnections(std::int32_t connections) {
  g_maxConnections.store(connections);
}

// Each assignment is a sequentially consistent atomic store, the same as the setters.
void ResetLinkSettings() {
  g_maxConnections = LinkSettingsDefaults::kLinkMaxConnections;
  g_envelopeMax = LinkSettingsDefaults::kEnvelopeMaxSize;
  g_frameMax = LinkSettingsDefaults::kLinkFrameMaxSize;
  g_readTimeout = LinkSettingsDefaults::kLinkReadTimeoutMs;
  g_connectTimeout = LinkSettingsDefaults::kLinkConnectTimeoutMs;
  g_minRate = LinkSettingsDefaults::kLinkMinRate;
  g_rateWindow = LinkSettingsDefaults::kLinkRateWindowMs;
  g_xmlMaxDepth = LinkSettingsDefaults::kXmlMaxDepth;
  g_zipMaxEntry = LinkSettingsDefaults::kZipMaxEntrySize;
  g_zipMaxExtract = LinkSettingsDefaults::kZipMaxExtractSize;
}

std::vector<std::string> LoadLinkSettings() {
  std::vector<std::string> refused;
  // Resetting first means a key removed from the file, or refused, falls back to its default
  // instead of keeping an earlier load's value.
  ResetLinkSettings();
  if (auto v = Setting(kEnvelopeMaxSizeKey, kSmallestSize, kLargestFrame, refused))
    SetEnvelopeMaxSize(*v);
  // A refused frame key also takes the fallback branch.
  if (auto v = Setting(kLinkFrameMaxSizeKey, kSmallestSize, kLargestFrame, refused)) {
    SetLinkFrameMaxSize(*v);
  } else {
    // room is the 1 MiB gap between the default frame cap and the default envelope limit.
    constexpr std::int64_t room =
        LinkSettingsDefaults::kLinkFrameMaxSize - LinkSettingsDefaults::kEnvelopeMaxSize;
    // Example: an envelope of 512 MiB wants 513 MiB, which is above the 257 MiB default, so the
    // frame cap is raised. An envelope of 4096 wants 4096 + 1 MiB, so the frame cap stays at its
    // default, because this branch never shrinks it.
    const std::int64_t wanted = std::min(EnvelopeMaxSize() + room, kLargestFrame);
    if (wanted > LinkFrameMaxSize()) SetLinkFrameMaxSize(wanted);
  }
  // Every upper bound, at most 86 400 000 ms, fits in int32, so the narrowing casts keep the
  // value.
  if (auto v = Setting(kLinkReadTimeoutKey, kShortestTimeoutMs, kLongestReadMs, refused))
    SetLinkReadTimeoutMs(static_cast<std::int32_t>(*v));
  if (auto v = Setting(kLinkConnectTimeoutKey, kShortestTimeoutMs, kLongestConnectMs, refused))
    SetLinkConnectTimeoutMs(static_cast<std::int32_t>(*v));
  // A rate rule of 0 is off; a window below a second judges single bursts.
  if (auto v = Setting(kLinkMinRateKey, 0, kLargestFrame, refused)) SetLinkMinRate(*v);
  // The window is at least one second.
  if (auto v = Setting(kLinkRateWindowKey, 1000, kLongestReadMs, refused))
    SetLinkRateWindowMs(static_cast<std::int32_t>(*v));
  if (auto v = Setting(kXmlMaxDepthKey, kShallowestXml, kDeepestXml, refused))
    SetXmlMaxDepth(static_cast<std::int32_t>(*v));
  if (auto v = Setting(kZipMaxEntrySizeKey, kSmallestSize, kLargestExpansion, refused))
    SetZipMaxEntrySize(*v);
  if (auto v = Setting(kZipMaxExtractSizeKey, kSmallestSize, kLargestExpansion, refused))
    SetZipMaxExtractSize(*v);
  if (auto v = Setting(kLinkMaxConnectionsKey, kFewestConnections, kMostConnections, refused))
    SetLinkMaxConnections(static_cast<std::int32_t>(*v));
  // Refused keys are listed in load order.
  return refused;
}

}  // namespace foundation
