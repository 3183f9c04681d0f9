// `vorli-node accounts check --shared`: whether the file system under a door's
// directory keeps up with nodes on several hosts. A probe file beside VORLI.DAT
// is written through one handle and read through another, held open as a door
// holds its files, and through a fresh one each time; its record and append locks
// are taken through both, which must conflict. With a second path (the same
// directory through a second mount, as another host sees it) the other handles
// are opened there.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

namespace node::host {

constexpr int kSharedKeepsUp = 0;      // every write seen at once, every lock conflicting
constexpr int kSharedFallsBehind = 1;  // one line for each thing that went wrong
constexpr int kSharedUnusable = 2;     // the probe file could not be made or opened

// `door` is the door's directory (where VORLI.DAT lies); `second` the same
// directory through another mount, or none for a second open of `door` itself.
// Prints one line for each kind of fault it met, or one line that all kept up,
// and answers one of the codes above.
int CheckShared(const std::filesystem::path& door, const std::optional<std::filesystem::path>& second,
                std::ostream& out);

}  // namespace node::host
