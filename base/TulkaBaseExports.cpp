// The entry points the library exports.
#include "base/TulkaBase.h"

TULKA_COM_SERVER_EXPORTS(TulkaBaseServer())
