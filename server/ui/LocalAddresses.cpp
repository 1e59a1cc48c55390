/*
 * Gathers the machine's IPv4 addresses as dotted text: first from resolving the host name, and
 * only when that yields none, from the interface list. AddUnique drops other families and repeats;
 * LocalAddressesSentence turns the list into the box text.
 */
#include "server/ui/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

namespace server {

namespace {

void AddUnique(std::vector<std::string>& list, const sockaddr* a) {
  // Interfaces without an address give null here and are skipped, like every non-IPv4 entry.
  if (!a || a->sa_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

}  // namespace

std::vector<std::string> GetLocalAddresses() {
  std::vector<std::string> out;
  char host[128] = {};
  // Passing one byte less keeps the last zero byte, so the name stays terminated even when cut
  // short.
  if (gethostname(host, sizeof host - 1) == 0) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) == 0) {
      for (addrinfo* p = res; p; p = p->ai_next) AddUnique(out, p->ai_addr);
      freeaddrinfo(res);
    }
  }
  if (out.empty()) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* p = list; p; p = p->ifa_next) AddUnique(out, p->ifa_addr);
      freeifaddrs(list);
    }
  }
  return out;
}

std::string LocalAddressesSentence(const std::vector<std::string>& addresses) {
  std::string text = "您的当前IP地址是：\n";
  for (const auto& a : addresses) text += "\n" + a;
  return text + "。";
}

}  // namespace server
