// Command lines read from one table per command: getopt_long takes its options
// from the table, and the command's help is printed from the same table, so the
// two never differ. Both programs, the door and the node host, use it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace node::cli {

// A command line the command cannot take: one line, and exit code 2.
struct UsageError {
  std::string message;
};

// --help was given: `text` is the command's help, to print with exit code 0.
struct HelpAsked {
  std::string text;
};

struct Option {
  int id;             // what the command acts on (its own enumeration)
  const char* name;   // the long name, without "--"
  char letter;        // the short form, or 0 for none
  const char* value;  // the value's name ("DIR"), or nullptr for a flag
  const char* help;   // what it does; wrapped when printed
};

// One command (or sub-command): its usage lines, what it does, its options.
// --help is every command's option and need not stand in the table.
struct Command {
  std::vector<std::string> usage;  // "vorli-node serve --bbs DIR [options]", one line each
  std::string text;                // what it does: paragraphs separated by '\n', wrapped when printed
  std::vector<Option> options;
  std::string after;  // more paragraphs, printed after the options
};

// The command's block, as a part of a help text: each usage line at two columns,
// the text at six, the options at eight with their help at twenty-eight, every
// line within 80 columns.
std::string Block(const Command& command);

// One entry of a list of names with their help ("--nodes N", "SLBBS"): the name
// at eight columns, the help wrapped at twenty-eight.
std::string Entry(const std::string& name, const std::string& help);

struct Given {
  int id;             // the option's id
  const char* name;   // its long name
  std::string value;  // empty for a flag
};

struct Parsed {
  std::vector<Given> options;      // in command-line order
  std::vector<std::string> words;  // the arguments that are no options
};

// Reads `args` (the words after the command's name) with getopt_long from the
// command's table. `who` names the command in messages ("serve"; empty for a
// program's own options). `help` makes what
// --help answers (HelpAsked), only then. With `stopAtWord`, the options end at the first
// word (the word and all after it are words: a sub-command's). UsageError for an
// option not in the table, a value missing, or a value given to a flag.
Parsed Parse(const Command& command, const std::vector<std::string>& args, const std::string& who,
             const std::function<std::string()>& help, bool stopAtWord = false);

// `text` wrapped into lines of at most `width` columns, each indented by `indent`
// blanks; paragraphs are separated by '\n'.
std::string Wrapped(const std::string& text, size_t indent, size_t width = 80);

}  // namespace node::cli
