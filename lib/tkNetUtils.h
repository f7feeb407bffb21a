// The identity of this computer on the network.
#pragma once

#include <string>

// The host name's first label, upper case, at most 15 characters (a NetBIOS name).
std::string ComputerName();
// The first IPv4 address the own host name resolves to; "127.0.0.1" when the lookup fails.
std::string LocalIPAddress();
