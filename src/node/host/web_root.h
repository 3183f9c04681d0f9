// Where `serve` finds the web page's files: web/ beside the program, as in the
// build tree, or the installed share/vorli/web reached from the program's bin/.
#pragma once

#include <filesystem>

namespace node::host {

// The page's files, relative to the directory of an installed program
// (../share/vorli/web unless the install rules' directories say otherwise).
extern const char* const kWebFromProgram;

// The directory holding the page's files for a program in `programDirectory`: the
// first of programDirectory/web and programDirectory/kWebFromProgram that holds
// index.html. HostError naming both places when neither does.
std::filesystem::path WebRoot(const std::filesystem::path& programDirectory);

// The directory of this very program (/proc/self/exe); HostError when it cannot be read.
std::filesystem::path ProgramDirectory();

}  // namespace node::host
