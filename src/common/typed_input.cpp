// Menu keys and typed numbers over the console text unit.
#include "common/typed_input.h"

#include <string>

#include "common/text.h"
#include "pc/crt.h"

namespace common {

char ReadMenuKey() {
  std::string key(1, pc::crt::ReadKey());
  if (key[0] == 0) {
    pc::crt::ReadKey();  // the scan code: no letter, whatever its value
    return 0;
  }
  UpCaseText(key);
  return key[0];
}

std::optional<int32_t> ReadWholeNumber() {
  std::string line;
  std::string_view word;
  while ((word = FirstWord(line)).empty()) line = pc::crt::ReadLine();
  return ParseInteger(word);
}

}  // namespace common
