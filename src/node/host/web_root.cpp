#include "node/host/web_root.h"

#include <system_error>

#include "node/host/bbs_records.h"

namespace node::host {

#ifndef VORLI_WEB_FROM_PROGRAM
#define VORLI_WEB_FROM_PROGRAM "../share/vorli/web"
#endif
const char* const kWebFromProgram = VORLI_WEB_FROM_PROGRAM;

std::filesystem::path WebRoot(const std::filesystem::path& programDirectory) {
  const std::filesystem::path places[] = {programDirectory / "web",
                                          (programDirectory / kWebFromProgram).lexically_normal()};
  for (const std::filesystem::path& place : places) {
    std::error_code error;
    if (std::filesystem::is_regular_file(place / "index.html", error)) return place;
  }
  throw HostError("the web page's files are missing: no index.html in " + places[0].string() + " nor in " +
                  places[1].string());
}

std::filesystem::path ProgramDirectory() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw HostError("cannot find this program's directory: " + error.message());
  return self.parent_path();
}

}  // namespace node::host
