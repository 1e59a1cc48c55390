#pragma once
// The machine's addresses for the console's "your IP address" box: the IPv4
// addresses the host name resolves to, in order, without repeats; when it
// resolves to none, those of the network interfaces. Thread-safe.

#include <string>
#include <vector>

namespace server {

std::vector<std::string> GetLocalAddresses();
// "您的当前IP地址是：" + a line break, then a line break and an address per
// address, + "。" (UTF-8).
std::string LocalAddressesSentence(const std::vector<std::string>& addresses);

}  // namespace server
