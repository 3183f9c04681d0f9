// The BBS data layer's start-up on a fresh machine, with the file system wrapped
// for faults and a timer that moves one tick per reading, so that waits cost no
// time and every tick waited is counted as a released time slice.
#pragma once

#include <memory>
#include <string>

#include "bbs/config.h"
#include "bbs/shared_file.h"
#include "bbs/user_file.h"
#include "drivers/multitasker.h"
#include "node/sample_bbs.h"
#include "pc/dos.h"
#include "pc/interrupts.h"
#include "support/machine_fixture.h"

namespace vorli_test {

class BbsTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    host_ = pc::MakeHostFileSystem();
    faults_ = std::make_unique<pc::FaultyFileSystem>(*host_);
    pc::dos::SetFileSystem(faults_.get());
    drivers::InitMultitasker();
    bbs::InitBbsFiles();
    bbs::InitSharedFiles();
    bbs::InitUserFiles();
    drivers::Multitasker.TimerMethod = drivers::timer::kBiosTimeOfDay;
    timer_ = pc::RegisterHandler([this](pc::Registers& r) {
      r.dx = ++ticks_;
      r.cx = 0;
      r.set_al(0);
    });
    pc::SetIntVec(0x1A, timer_);
    release_ = pc::RegisterHandler([this](pc::Registers& r) {
      if (r.ax == 0x1680) ++releases_, r.set_al(0);
    });
    pc::SetIntVec(0x2F, release_);
  }
  void TearDown() override {
    MachineTest::TearDown();
    pc::dos::SetFileSystem(nullptr);
  }

  void WriteBytes(const std::string& relative, const sample::Bytes& bytes) {
    WriteFile(relative, std::string(bytes.begin(), bytes.end()));
  }
  sample::Bytes ReadBytes(const std::string& relative) const {
    const std::string s = ReadFile(relative);
    return sample::Bytes(s.begin(), s.end());
  }

  std::unique_ptr<pc::FileSystem> host_;
  std::unique_ptr<pc::FaultyFileSystem> faults_;
  pc::FarPtr timer_, release_;
  uint16_t ticks_ = 0;
  int releases_ = 0;  // one per tick waited
};

}  // namespace vorli_test
