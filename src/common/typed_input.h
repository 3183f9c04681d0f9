// Keys and numbers as the door's screens read them from the console.
#pragma once

#include <cstdint>
#include <optional>

namespace common {

// One key, upper-cased for a to z; an extended key is read whole and answers 0.
char ReadMenuKey();

// A whole number typed on a console line: blanks and empty lines before it are
// skipped, the first word is the number, the rest of the line is dropped.
// Nothing when that word is not a number inside 32 bits.
std::optional<int32_t> ReadWholeNumber();

}  // namespace common
