// The TulkaBase library: its type library and in-process server.
#pragma once

#include "platform/com/Server.h"

tulka::com::ComServer& TulkaBaseServer();
