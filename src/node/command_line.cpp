// getopt_long over a command's table, and the help printed from the same table.
#include "node/command_line.h"

#include <getopt.h>

#include <cstring>
#include <sstream>

namespace node::cli {
namespace {

constexpr size_t kUsageIndent = 2, kTextIndent = 6, kOptionIndent = 8, kOptionHelpColumn = 28;
constexpr int kFirstLongValue = 256;  // getopt_long's answer for table entry i: kFirstLongValue + i
constexpr int kHelpValue = kFirstLongValue - 1;

std::string OptionName(const Option& o) {
  return std::string("--") + o.name + (o.value ? std::string(" ") + o.value : "");
}

std::string Unknown(const std::string& who, const std::string& word) {
  return (who.empty() ? std::string("no option") : who + " does not know") + " \"" + word + "\"";
}

}  // namespace

std::string Wrapped(const std::string& text, size_t indent, size_t width) {
  std::string out;
  const std::string margin(indent, ' ');
  std::istringstream paragraphs(text);
  for (std::string paragraph; std::getline(paragraphs, paragraph);) {
    if (paragraph.empty() || paragraph[0] == ' ') {  // a blank line, or a line laid out by hand
      out += (paragraph.empty() ? "" : margin + paragraph) + "\n";
      continue;
    }
    std::istringstream words(paragraph);
    std::string line;
    for (std::string word; words >> word;) {
      if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
        out += margin + line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += margin + line + "\n";
  }
  return out;
}

std::string Entry(const std::string& name, const std::string& help) {
  const std::string head = std::string(kOptionIndent, ' ') + name;
  const std::string text = Wrapped(help, kOptionHelpColumn);
  return head.size() + 2 <= kOptionHelpColumn ? head + text.substr(head.size()) : head + "\n" + text;
}

std::string Block(const Command& command) {
  std::string out;
  for (const std::string& line : command.usage) out += std::string(kUsageIndent, ' ') + line + "\n";
  if (!command.text.empty()) out += Wrapped(command.text, kTextIndent);
  for (const Option& o : command.options) out += Entry(OptionName(o), o.help);
  if (!command.after.empty()) out += Wrapped(command.after, kTextIndent);
  return out;
}

Parsed Parse(const Command& command, const std::vector<std::string>& args, const std::string& who,
             const std::function<std::string()>& help, bool stopAtWord) {
  std::vector<option> table;
  std::string letters = stopAtWord ? "+:h" : ":h";  // '+': stop at the first word; ':': report a missing value
  for (size_t i = 0; i < command.options.size(); ++i) {
    const Option& o = command.options[i];
    table.push_back(
        {o.name, o.value ? required_argument : no_argument, nullptr, kFirstLongValue + static_cast<int>(i)});
    if (o.letter) letters += std::string(1, o.letter) + (o.value ? ":" : "");
  }
  table.push_back({"help", no_argument, nullptr, kHelpValue});
  table.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> owned{who};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : owned) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(owned.size());

  auto optionOf = [&](int value) -> const Option* {
    if (value >= kFirstLongValue && value < kFirstLongValue + static_cast<int>(command.options.size()))
      return &command.options[static_cast<size_t>(value - kFirstLongValue)];
    for (const Option& o : command.options)
      if (o.letter && o.letter == value) return &o;
    return nullptr;
  };

  Parsed parsed;
  opterr = 0;  // the messages are ours
  optind = 0;  // a fresh scan (GNU getopt)
  for (;;) {
    const int c = getopt_long(argc, argv.data(), letters.c_str(), table.data(), nullptr);
    if (c == -1) break;
    const std::string given = optind > 0 && optind <= argc ? argv[static_cast<size_t>(optind - 1)] : "";
    if (c == 'h' || c == kHelpValue) throw HelpAsked{help()};
    if (c == ':') {
      const Option* o = optionOf(optopt);
      throw UsageError{(o ? std::string("--") + o->name : given) + " needs a value"};
    }
    if (c == '?') {
      if (const Option* o = optionOf(optopt); o != nullptr && optopt >= kFirstLongValue)
        throw UsageError{std::string("--") + o->name + " takes no value"};
      const std::string unknown = optopt > 0 && optopt < kFirstLongValue ? std::string("-") + char(optopt) : given;
      throw UsageError{Unknown(who, unknown)};
    }
    const Option* o = optionOf(c);
    if (o == nullptr) throw UsageError{Unknown(who, given)};
    parsed.options.push_back({o->id, o->name, o->value && optarg ? optarg : ""});
  }
  for (int i = optind; i < argc; ++i) parsed.words.push_back(argv[static_cast<size_t>(i)]);
  return parsed;
}

}  // namespace node::cli
