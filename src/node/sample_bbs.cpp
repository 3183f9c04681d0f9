// Builds the BBS's data files byte by byte, little-endian, at their named offsets,
// and the sample BBS directory with its callers, limits and screen files.
#include "node/sample_bbs.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/account_record.h"
#include "common/record_fields.h"

namespace sample {
namespace {

// The door's own field accessors, so that the images are laid out as it reads them.
constexpr size_t kTextMax = 255;
void Put16(Bytes& b, size_t at, uint16_t v) { common::SetWord(b.data(), at, v); }
void Put32(Bytes& b, size_t at, uint32_t v) { common::SetLong(b.data(), at, v); }
void PutText(Bytes& b, size_t at, const std::string& text) { common::SetText(b.data(), at, text, kTextMax); }

Bytes Filled(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = Filler(i, seed);
  return b;
}

}  // namespace

uint8_t Filler(size_t index, uint8_t seed) { return static_cast<uint8_t>(index * 7 + seed); }

Bytes ConfigBytes(const Config& c) {
  Bytes b = Filled(kConfigSize, 3);
  Put16(b, 57, c.nodeNumber);
  Put16(b, 59, static_cast<uint16_t>(c.nodeCount));
  Put16(b, 61, static_cast<uint16_t>(c.version));
  PutText(b, 155, c.dataPath);
  Put32(b, 616, c.userNumber);
  b[693] = c.ansiFlag;
  Put16(b, 695, static_cast<uint16_t>(c.callTime));
  b[816] = c.timerMethod;
  b[2147] = c.normalColor;
  b[2148] = c.inputColor;
  b[2149] = c.inputBackColor;
  b[2152] = c.titleColor;
  b[2154] = c.labelColor;
  b[2155] = c.noticeColor;
  b[2157] = c.promptColor;
  b[6160] = c.ripFlag;
  Put32(b, 6316, c.linkValue);
  return b;
}

Bytes UserRecordBytes(const User& u, uint16_t recordSize) {
  Bytes b = Filled(recordSize, static_cast<uint8_t>(u.name.size() + 5));
  if (recordSize > 17) PutText(b, 17, u.name.substr(0, 30));
  if (recordSize >= 208) Put16(b, 206, u.accessLevel);
  if (recordSize >= 220) Put16(b, 218, static_cast<uint16_t>(u.timeLeft));
  return b;
}

Bytes SharedFileBytes(uint16_t recordSize, uint32_t dataOffset, const std::vector<Bytes>& records) {
  if (dataOffset < 12) throw std::invalid_argument("records begin after the header");
  Bytes b = Filled(dataOffset, 9);
  Put16(b, 0, 0);
  Put16(b, 2, recordSize);
  Put32(b, 4, dataOffset);
  for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
  return b;
}

// The door's own layout; the independent check is tests/common/account_record_test.cpp.
Bytes AccountRecordBytes(const std::string& name, int16_t balance, std::array<uint8_t, 3> lastWithdrawal,
                         int16_t withdrawnToday, bool deleted) {
  const common::account::Record r = common::account::Encode({.Name = name,
                                                             .Balance = balance,
                                                             .LastWithdrawal = lastWithdrawal,
                                                             .WithdrawnToday = withdrawnToday,
                                                             .Deleted = deleted});
  return Bytes(r.begin(), r.end());
}

Bytes UserFileBytes(const std::vector<User>& users, uint16_t recordSize) {
  std::vector<Bytes> records;
  for (const User& u : users) records.push_back(UserRecordBytes(u, recordSize));
  return SharedFileBytes(recordSize, kUserDataOffset, records);
}

Bytes AliasFileBytes() { return SharedFileBytes(32, 12, {Filled(256, 17), Filled(32, 21)}); }

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kSampleTimerMethod = 2;
constexpr int kAnsiLastColumn = 79;  // one short of 80: no terminal wraps early
constexpr int kMenuLeft = 18, kMenuRight = 51, kMenuTop = 7, kMenuBottom = 15;
constexpr int kPictureLeftWidth = kMenuLeft - 2;  // the columns left of the menu frame

// Code page 437.
constexpr char kDoubleTopLeft = '\xC9', kDoubleTopRight = '\xBB', kDoubleBottomLeft = '\xC8',
               kDoubleBottomRight = '\xBC', kDoubleHorizontal = '\xCD', kDoubleVertical = '\xBA';
constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9', kHorizontal = '\xC4',
               kVertical = '\xB3';
constexpr char kBullet = '\xF9';

// SGR colour codes of the picture.
constexpr const char* kFrame = "\x1b[0;1;34m";
constexpr const char* kTitle = "\x1b[0;1;33m";
constexpr const char* kSubtitle = "\x1b[0;36m";
constexpr const char* kGlass = "\x1b[0;33m";
constexpr const char* kMenuFrame = "\x1b[0;32m";
constexpr const char* kText = "\x1b[0;37m";
constexpr const char* kKey = "\x1b[0;1;37m";
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kClearScreen = "\x1b[2J\x1b[H";
constexpr const char* kLineEnd = "\r\n";

std::string Centered(const std::string& text, size_t width) {
  const size_t left = (width - text.size()) / 2;
  return std::string(left, ' ') + text + std::string(width - left - text.size(), ' ');
}

std::string BoxRow(char left, const std::string& inside, char right, const char* insideColor) {
  return kFrame + std::string(1, left) + insideColor + inside + kFrame + std::string(1, right);
}

// The hourglass left of the menu frame, one row per menu row (CP437 half blocks and shades).
const char* const kHourglass[] = {
    "   \xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC   ",
    "    \xDB\xB2\xB2\xB2\xB2\xB2\xB2\xDB    ",
    "     \xDB\xB2\xB2\xB2\xB2\xDB     ",
    "      \xDB\xB2\xB2\xDB      ",
    "       \xDB\xDB       ",
    "      \xDB\xB0\xB0\xDB      ",
    "     \xDB\xB0\xB0\xB0\xB0\xDB     ",
    "    \xDB\xB2\xB2\xB2\xB2\xB2\xB2\xDB    ",
    "   \xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF   ",
};

// What stands right of the menu frame, by menu row (0 = the first menu row).
std::string SideText(int row) {
  switch (row) {
    case 0: return std::string(kText) + "  Welcome to the bank";
    case 1: return std::string(kText) + "  where time is money.";
    case 3: return std::string(kKey) + "  D" + kText + "  deposit minutes";
    case 4: return std::string(kKey) + "  W" + kText + "  withdraw minutes";
    case 5: return std::string(kKey) + "  Q" + kText + "  back to the BBS";
    case 7: return std::string(kText) + "  Press a key to choose.";
    default: return {};
  }
}

std::string MenuFrameRow(char left, char fill, char right) {
  return std::string(kPictureLeftWidth, ' ') + kMenuFrame + left + std::string(kMenuRight - kMenuLeft + 1, fill) +
         right;
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteBytes(path.string(), Bytes(text.begin(), text.end()));
}

void WriteSampleFiles(const fs::path& root, int nodes) {
  for (int node = 1; node <= nodes; ++node) {
    const fs::path nodeDir = root / ("NODE" + std::to_string(node));
    fs::create_directories(nodeDir);
    WriteBytes((nodeDir / "CONFIG.SL2").string(),
               ConfigBytes(SampleConfig(static_cast<uint16_t>(node), static_cast<int16_t>(nodes))));
  }
  const fs::path data = root / "DATA";
  fs::create_directories(data);
  WriteBytes((data / "NODES.SL2").string(), Bytes(size_t(nodes + 1) * kNodeRecordSize, 0));
  WriteBytes((data / "USER.SL2").string(), UserFileBytes(SampleUsers()));
  WriteBytes((data / "ALIAS.SL2").string(), AliasFileBytes());
  WriteText(data / "vorli-node.levels", SampleLevels());
  const fs::path door = root / "DOOR";
  fs::create_directories(door);
  WriteText(door / "VORLI.CFG", SampleLimits());
  WriteText(door / "KIV.ANS", SampleAnsiScreen());
  WriteText(door / "KIV.RIP", SampleRipScreen());
}

}  // namespace

std::vector<User> SampleUsers() {
  return {{"Alice Smith", 10, 60}, {"Bob Jones", 20, 45}, {"Carol White", 50, 90}, {"Sysop", 255, 120}};
}

Config SampleConfig(uint16_t node, int16_t nodes) {
  Config c;
  c.nodeNumber = node;
  c.nodeCount = nodes;
  c.dataPath = kSampleDataDos;
  c.userNumber = 1;
  c.ansiFlag = 1;
  c.ripFlag = 0;
  c.callTime = kSampleCallTime;
  c.timerMethod = kSampleTimerMethod;
  c.normalColor = 7;     // light grey
  c.inputColor = 15;     // white
  c.inputBackColor = 1;  // on blue
  c.titleColor = 14;     // yellow
  c.labelColor = 11;     // light cyan
  c.noticeColor = 12;    // light red
  c.promptColor = 10;    // light green
  return c;
}

std::string SampleLimits() { return "10=60;30\r\n20=120;60\r\n50=300;120\r\n255=1440;1440\r\n"; }

std::string SampleLevels() {
  return "# The minutes each access level gets: LEVEL MINUTES-PER-DAY [MINUTES-PER-CALL].\n"
         "# The first level at or above a caller's applies; above the last, the last.\n"
         "# Sign-up is off; a line \"new 10\" would turn it on for new callers at level 10.\n"
         "10   60           # Alice Smith\n"
         "20   90   60      # Bob Jones: 90 a day, at most 60 in one call\n"
         "50   120          # Carol White\n"
         "255  unlimited    # the system operator\n";
}

std::string SampleAnsiScreen() {
  constexpr int inner = kAnsiLastColumn - 2;
  std::string s = kClearScreen;
  s += BoxRow(kDoubleTopLeft, std::string(inner, kDoubleHorizontal), kDoubleTopRight, kFrame) + kLineEnd;
  s += BoxRow(kDoubleVertical, Centered("V O R L I    T I M E    B A N K", inner), kDoubleVertical, kTitle) + kLineEnd;
  s += BoxRow(kDoubleVertical, Centered("minutes kept safe from one call to the next", inner), kDoubleVertical,
              kSubtitle) +
       kLineEnd;
  s += BoxRow(kDoubleBottomLeft, std::string(inner, kDoubleHorizontal), kDoubleBottomRight, kFrame) + kLineEnd;
  s += kLineEnd;
  s += MenuFrameRow(kTopLeft, kHorizontal, kTopRight) + kLineEnd;
  for (int row = 0; row <= kMenuBottom - kMenuTop; ++row) {
    s += kGlass + std::string(kHourglass[row]) + kMenuFrame + kVertical + std::string(kMenuRight - kMenuLeft + 1, ' ') +
         kVertical + SideText(row) + kLineEnd;
  }
  s += MenuFrameRow(kBottomLeft, kHorizontal, kBottomRight) + kLineEnd;
  s += kLineEnd;
  s += kSubtitle +
       Centered(std::string("Deposit what you do not need today  ") + kBullet + "  withdraw it on a busy day",
                kAnsiLastColumn) +
       kReset + kLineEnd;
  return s;
}

std::string SampleRipScreen() {
  return "!|*\r\n"
         "!|w0000270N10\r\n"  // text window: the whole screen, wrapping
         "!|S0101\r\n"        // fill: solid, blue
         "!|B0000HR9P\r\n"    // the whole 640x350 screen filled
         "!|c0E\r\n"          // yellow
         "!|R0A0AH99F\r\n"    // a frame 10,10 to 621,339
         "!|Y02000400\r\n"    // a large font
         "!|@2S14VORLI Time Bank\r\n"
         "!|c0B\r\n"        // light cyan
         "!|Y00000100\r\n"  // the default font
         "!|@2S3CMinutes kept safe from one call to the next.\r\n"
         "!|c0F\r\n";  // white text for the menu
}

bool WriteSampleBbs(const std::string& dir, int nodes) {
  if (nodes < 1) throw std::invalid_argument("a BBS has at least one node");
  const fs::path target(dir);
  if (fs::exists(target)) return false;
  fs::path building = target;
  building += ".making-" + std::to_string(getpid());
  fs::remove_all(building);
  try {
    WriteSampleFiles(building, nodes);
    fs::rename(building, target);
  } catch (...) {
    fs::remove_all(building);
    throw;
  }
  return true;
}

}  // namespace sample
