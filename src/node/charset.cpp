// Character-set names, the terminal-type rule, the probe's report, and the two
// translations between CP437 and UTF-8.
#include "node/charset.h"

#include <array>

#include "pc/cp437.h"

namespace node {
namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr int kMostReportDigits = 4;
constexpr int kUtf8Column = 1;      // zero-based: the probe's character took one column
constexpr int kEightBitColumn = 2;  // it took one column per byte

// Types whose first word (up to '-' or '+') is enough: "xterm-kitty", "screen.xterm-256color".
constexpr std::array<std::string_view, 8> kCp437Types = {"ansi",  "ansi-bbs",  "pcansi", "syncterm",
                                                         "cterm", "netrunner", "qodem",  "scoansi"};
constexpr std::array<std::string_view, 15> kUtf8Families = {"xterm",   "screen",    "tmux",  "linux", "vt100",
                                                            "vt102",   "vt220",     "rxvt",  "putty", "gnome",
                                                            "konsole", "alacritty", "kitty", "foot",  "st"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
  std::string out;
  for (char c : text) out += Lower(c);
  return out;
}

// The type's family: up to the first '-', '+' or '.'.
std::string_view Family(std::string_view type) { return type.substr(0, type.find_first_of("-+.")); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at`, at most kMostReportDigits of them, with `at` moved past them.
std::optional<int> Number(std::string_view bytes, size_t& at) {
  int value = 0, digits = 0;
  while (at < bytes.size() && IsDigit(bytes[at])) {
    if (++digits > kMostReportDigits) return std::nullopt;
    value = value * 10 + (bytes[at++] - '0');
  }
  if (digits == 0) return std::nullopt;
  return value;
}

constexpr char32_t kMostCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800, kLastSurrogate = 0xDFFF;
constexpr std::array<char32_t, 4> kLeastOfLength = {0, 0x80, 0x800, 0x10000};

}  // namespace

std::optional<Charset> ParseCharset(std::string_view text) {
  if (text == "cp437") return Charset::kCp437;
  if (text == "utf8") return Charset::kUtf8;
  return std::nullopt;
}

const char* CharsetName(Charset charset) { return charset == Charset::kUtf8 ? "utf8" : "cp437"; }

std::optional<Charset> CharsetOfTerminalType(std::string_view type) {
  const std::string lowered = Lowered(type);
  for (std::string_view t : kCp437Types)
    if (lowered == t) return Charset::kCp437;
  const std::string_view family = Family(lowered);
  for (std::string_view f : kUtf8Families)
    if (family == f) return Charset::kUtf8;
  return std::nullopt;
}

std::optional<pc::Position> FindCursorReport(std::string_view bytes) {
  for (size_t start = bytes.find(static_cast<char>(kEscape)); start != std::string_view::npos;
       start = bytes.find(static_cast<char>(kEscape), start + 1)) {
    size_t at = start + 1;
    if (at >= bytes.size() || bytes[at++] != '[') continue;
    const std::optional<int> row = Number(bytes, at);
    if (!row || at >= bytes.size() || bytes[at++] != ';') continue;
    const std::optional<int> col = Number(bytes, at);
    if (!col || at >= bytes.size() || bytes[at] != 'R') continue;
    return pc::Position{*row - 1, *col - 1};
  }
  return std::nullopt;
}

std::optional<Charset> CharsetOfProbe(pc::Position report) {
  if (report.col == kUtf8Column) return Charset::kUtf8;
  if (report.col == kEightBitColumn) return Charset::kCp437;
  return std::nullopt;
}

void AppendTextAsUtf8(std::string& out, std::string_view cp437) {
  for (char ch : cp437) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x80)
      out += ch;
    else
      pc::AppendCp437AsUtf8(out, b);
  }
}

std::string TextFor(Charset charset, std::string_view cp437) {
  if (charset == Charset::kCp437) return std::string(cp437);
  std::string out;
  AppendTextAsUtf8(out, cp437);
  return out;
}

void Utf8Keys::Feed(std::string_view utf8, std::string& cp437) {
  for (char ch : utf8) {
    const auto b = static_cast<uint8_t>(ch);
    if (need_ > 0 && (b & 0xC0) == 0x80) {
      codePoint_ = codePoint_ << 6 | (b & 0x3F);
      if (--need_ > 0) continue;
      const bool valid = codePoint_ >= kLeastOfLength[static_cast<size_t>(length_ - 1)] &&
                         codePoint_ <= kMostCodePoint && (codePoint_ < kFirstSurrogate || codePoint_ > kLastSurrogate);
      if (valid)
        if (const std::optional<uint8_t> byte = pc::Cp437FromUnicode(codePoint_)) cp437 += static_cast<char>(*byte);
      continue;
    }
    need_ = 0;  // a sequence cut short by another start or by ASCII is dropped
    if (b < 0x80) {
      cp437 += ch;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need_ = length_ = 2;
      codePoint_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need_ = length_ = 3;
      codePoint_ = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need_ = length_ = 4;
      codePoint_ = b & 0x07;
    }  // a stray continuation, C0, C1, F5-FF: dropped
    if (need_ > 0) --need_;
  }
}

}  // namespace node
