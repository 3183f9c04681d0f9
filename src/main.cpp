// VORLI, the time-bank door.
#include "pc/console_text.h"
#include "pc/machine.h"
#include "pc/stops.h"

int main() {
  pc::StartMachine();
  pc::crt::WriteLn("VORLI: the teller is not built yet.");
  pc::Halt(0);
}
