// The substitute for the BBS's resident communication drivers on this host. Loaded
// into the machine before the door starts, where the door looks for the real ones:
// the signature on vector 0x79, the call interface on int 0x7E, the information
// block with the BIOS's own handlers, and hooks on the video and keyboard services
// that mirror the console to the caller and merge the caller's keys with the local ones.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "node/link.h"

namespace node {

// The link's write timeout from VORLI_WRITE_SECONDS (kDefaultWriteTimeout when
// unset); nothing when it is malformed.
std::optional<std::chrono::milliseconds> WriteTimeoutSetting();
void LoadDriver(std::unique_ptr<Link> link);
// The loaded driver's link, or null (measurements).
const Link* LoadedLink();
// Takes the driver out again (tests load one per run).
void UnloadDriver();

}  // namespace node
