// Placeholder until the connection lands.
#include "node/link.h"
