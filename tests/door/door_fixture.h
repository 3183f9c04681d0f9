// A whole door run in the test process: a sample BBS below drive C, the door's
// own directory as the current one, a fake resident driver that records what the
// caller alone receives, scripted keys, a timer that moves a tick per reading,
// and a clock at the host's pace from noon of one set day.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "node/sample_bbs.h"
#include "pc/bios.h"
#include "pc/filesystem.h"
#include "pc/interrupts.h"
#include "support/machine_fixture.h"

namespace vorli_test {

// Where the sample BBS lies, as the door sees it and on the host.
constexpr const char* kBbsDos = "C:\\BBS";
constexpr const char* kDataDos = "C:\\BBS\\DATA\\";

class DoorTest : public MachineTest {
 protected:
  DoorTest();
  ~DoorTest() override;
  void SetUp() override;
  void TearDown() override;

  // The BBS's files from `config` and `users` (user 1 is the caller unless the
  // configuration names another), and the door's VORLI.CFG, KIV.ANS and KIV.RIP.
  void MakeBbs();
  void WriteBbsFile(const std::string& name, const sample::Bytes& bytes);   // below bbs/
  void WriteDataFile(const std::string& name, const sample::Bytes& bytes);  // below bbs/data/
  void WriteDoorFile(const std::string& name, const std::string& bytes);    // the door's directory
  sample::Bytes BbsFile(const std::string& name) const;
  sample::Bytes DataFile(const std::string& name) const;
  std::string DoorFile(const std::string& name) const;

  // Keys the caller types: characters, with "\r" for Enter.
  static void Type(const std::string& keys);
  static void TypeExtended(uint8_t scan);

  // Runs the door to its stop and answers the exit code. When the keys typed are
  // used up, the next key wait (or a long polling wait) ends the door with 0.
  int Run();

  // What the caller alone received through the driver's function 6, and what the
  // driver's video hook saw written to the screen (the mirrored console).
  std::string remote_;
  std::string mirrored_;
  std::string mirroredAttrs_;  // the attribute of each character in mirrored_
  std::string stdout_;         // bytes written to the DOS standard output device
  bool online_ = true;
  int onlineChecks_ = 0;
  // The attribute the mirrored console wrote `text` in (its first occurrence), or -1.
  int MirroredAttr(const std::string& text) const {
    const size_t at = mirrored_.find(text);
    return at == std::string::npos ? -1 : static_cast<uint8_t>(mirroredAttrs_[at]);
  }
  // Called at every online test (function 2), after it is counted.
  std::function<void()> onOnlineCheck_;
  bool driversLoaded_ = true;
  // Tests of the real substitute driver load it themselves; the fake one stays out.
  bool fakeDriver_ = true;
  int ticks_ = 0;            // time slices released: one per tick waited
  bool realPauses_ = false;  // each released time slice sleeps a millisecond
  uint16_t clock_ = 0;
  int idleReleases_ = 0;

  sample::Config config_;
  std::vector<sample::User> users_;
  std::string limits_ = "10=60;30\r\n20=120;60\r\n50=300;100\r\n";
  std::string ansi_ = "\x1B[2J\x1B[1;32mWelcome to the bank\r\n";
  std::string rip_ = "!|1K|*\r\n!|c0F|Y00000100|@0101Welcome\r\n";

  std::unique_ptr<pc::FileSystem> host_;
  std::unique_ptr<pc::FaultyFileSystem> faults_;

 private:
  class NoonClock;
  std::unique_ptr<NoonClock> dayClock_;
  void InstallDriver();
  void InstallTimer();
  std::vector<std::unique_ptr<pc::HookedVector>> hooks_;
};

// A 34-byte account record.
sample::Bytes AccountBytes(const std::string& name, int16_t balance, std::array<uint8_t, 3> lastWithdrawal = {},
                           int16_t withdrawnToday = 0, bool deleted = false);

}  // namespace vorli_test
