// TEMPORARY stand-in until the local back-end lands.
#include "pc/local_console.h"
namespace pc {
void StartLocalConsole() {}
}  // namespace pc
