// Power-on of the machine, piece by piece in boot order.
#include "pc/machine.h"

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/host_io.h"
#include "pc/interrupts.h"
#include "pc/local_console.h"
#include "pc/memory.h"
#include "pc/screen.h"
#include "pc/stops.h"

namespace pc {

void StartMachine(LocalConsole local) {
  ResetStops();
  ResetHostIo();
  dos::ResetDos();
  ClearMemory();
  ResetInterrupts();
  ResetBiosTimer();
  UpdateBiosTimer();
  TheScreen().Reset();
  bios::ClearKeys();
  bios::InstallBiosHandlers();
  dos::InstallDosHandlers();
  if (local == LocalConsole::kAuto) StartLocalConsole();
  // Installed after the console's own clean-up, so it runs before it.
  AddHostCleanup(FlushOutput);
  crt::Init();
}

}  // namespace pc
