#include "foundation/LinkSettings.h"

#include <atomic>

namespace foundation {
namespace {

std::atomic<std::int64_t> g_envelopeMax{LinkSettingsDefaults::kEnvelopeMaxSize};
std::atomic<std::int64_t> g_frameMax{LinkSettingsDefaults::kLinkFrameMaxSize};
std::atomic<std::int32_t> g_readTimeout{LinkSettingsDefaults::kLinkReadTimeoutMs};
std::atomic<std::int32_t> g_connectTimeout{LinkSettingsDefaults::kLinkConnectTimeoutMs};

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

std::int32_t LinkConnectTimeoutMs() {
  return g_connectTimeout.load();
}
void SetLinkConnectTimeoutMs(std::int32_t ms) {
  g_connectTimeout.store(ms);
}

void ResetLinkSettings() {
  g_envelopeMax = LinkSettingsDefaults::kEnvelopeMaxSize;
  g_frameMax = LinkSettingsDefaults::kLinkFrameMaxSize;
  g_readTimeout = LinkSettingsDefaults::kLinkReadTimeoutMs;
  g_connectTimeout = LinkSettingsDefaults::kLinkConnectTimeoutMs;
}

}  // namespace foundation
