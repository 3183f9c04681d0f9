// VORLI, the time-bank door: the machine comes up, then the door runs for its caller.
#include "door/door.h"
#include "pc/machine.h"

int main() {
  pc::StartMachine();
  door::RunDoor();
}
