// The caller state of the run, and today's date as the door keeps it.
#include "caller/caller_state.h"

#include "pc/dos.h"

namespace caller {

CallerState Caller;

ShortDate GetToday() {
  const pc::dos::Date d = pc::dos::GetDate();
  return ShortDate{static_cast<uint8_t>(d.year % 100), d.month, d.day};
}

}  // namespace caller
