// The entry points the library exports.
#include "host/TulkaHost.h"

TULKA_COM_SERVER_EXPORTS(TulkaHostServer())
