// The whole-door test fixture.
#include "door_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "door/door.h"
#include "drivers/resident_driver.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/memory.h"
#include "pc/stops.h"

namespace vorli_test {
namespace {

constexpr pc::FarPtr kInfoBlock{0x6000, 0x0000};
constexpr int kIdleReleasesBeforeHangUp = 5000;  // more than any pause of the door

sample::Bytes Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return sample::Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The host's pace from noon of one set day: whatever the date and the hour the
// tests run at, no door run meets a midnight, and every account date is that day's.
class DoorTest::NoonClock final : public pc::Clock {
 public:
  pc::HostDateTime Now() override {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    return {2026, 12, 22, pc::kNanosPerDay / 2 + elapsed.count()};
  }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

sample::Bytes AccountBytes(const std::string& name, int16_t balance, std::array<uint8_t, 3> lastWithdrawal,
                           int16_t withdrawnToday, bool deleted) {
  return sample::AccountRecordBytes(name, balance, lastWithdrawal, withdrawnToday, deleted);
}

DoorTest::DoorTest() = default;
DoorTest::~DoorTest() = default;

void DoorTest::SetUp() {
  dayClock_ = std::make_unique<NoonClock>();
  pc::SetClock(dayClock_.get());  // before the machine starts, so that DOS takes its date
  MachineTest::SetUp();
  std::filesystem::create_directories(dir_ / "bbs/data");
  std::filesystem::create_directories(dir_ / "door");
  std::filesystem::current_path(dir_ / "door");
  setenv("VORLI_DRIVE_C", dir_.c_str(), 1);
  setenv("SLBBS", kBbsDos, 1);
  host_ = pc::MakeHostFileSystem();
  faults_ = std::make_unique<pc::FaultyFileSystem>(*host_);
  pc::dos::SetFileSystem(faults_.get());
  pc::dos::SetDeviceWriter([this](uint16_t, std::string_view bytes) { stdout_.append(bytes); });
  config_.dataPath = kDataDos;
  config_.timerMethod = 0;
  users_ = {{"Alice Caller", 10, 60}, {"Sam Sysop", 255, 120}, {"Bob", 20, 45}};
}

void DoorTest::TearDown() {
  hooks_.clear();
  MachineTest::TearDown();
  pc::dos::SetFileSystem(nullptr);
  unsetenv("VORLI_DRIVE_C");
  unsetenv("SLBBS");
  pc::SetClock(nullptr);
}

void DoorTest::MakeBbs() {
  WriteBbsFile("CONFIG.SL2", sample::ConfigBytes(config_));
  WriteDataFile("NODES.SL2", sample::Bytes(5 * 128, 0));
  WriteDataFile("USER.SL2", sample::UserFileBytes(users_));
  WriteDataFile("ALIAS.SL2", sample::AliasFileBytes());
  WriteDoorFile("VORLI.CFG", limits_);
  WriteDoorFile("KIV.ANS", ansi_);
  WriteDoorFile("KIV.RIP", rip_);
}

void DoorTest::WriteBbsFile(const std::string& name, const sample::Bytes& bytes) {
  sample::WriteBytes((dir_ / "bbs" / name).string(), bytes);
}
void DoorTest::WriteDataFile(const std::string& name, const sample::Bytes& bytes) {
  sample::WriteBytes((dir_ / "bbs/data" / name).string(), bytes);
}
void DoorTest::WriteDoorFile(const std::string& name, const std::string& bytes) {
  std::ofstream(dir_ / "door" / name, std::ios::binary) << bytes;
}
sample::Bytes DoorTest::BbsFile(const std::string& name) const { return Slurp(dir_ / "bbs" / name); }
sample::Bytes DoorTest::DataFile(const std::string& name) const { return Slurp(dir_ / "bbs/data" / name); }
std::string DoorTest::DoorFile(const std::string& name) const {
  const sample::Bytes b = Slurp(dir_ / "door" / name);
  return std::string(b.begin(), b.end());
}

void DoorTest::Type(const std::string& keys) {
  for (char ch : keys) pc::bios::PushKey(pc::bios::Key::Char(static_cast<uint8_t>(ch)));
}

void DoorTest::TypeExtended(uint8_t scan) { pc::bios::PushKey(pc::bios::Key::Extended(scan)); }

void DoorTest::InstallDriver() {
  if (!driversLoaded_ || !fakeDriver_) return;
  // The drivers' video hook sees every console character on its way to the BIOS.
  hooks_.push_back(std::make_unique<pc::HookedVector>(0x10, [this](pc::Registers& r) {
    if (r.ah() == pc::bios::video::kWriteCharAttr) {
      mirrored_ += static_cast<char>(r.al());
      mirroredAttrs_ += static_cast<char>(r.bl());
    }
    pc::CallFar(pc::bios::VideoHandler(), r);
  }));
  hooks_.push_back(
      std::make_unique<pc::HookedVector>(0x16, [](pc::Registers& r) { pc::CallFar(pc::bios::KeyboardHandler(), r); }));
  // The information block keeps the BIOS's own handlers, for the local-only switch.
  pc::PokeB(kInfoBlock, 0);
  pc::PokeB({kInfoBlock.segment, 10}, 1);
  const pc::FarPtr bios10 = pc::bios::VideoHandler(), bios16 = pc::bios::KeyboardHandler();
  pc::PokeW({kInfoBlock.segment, 83}, bios10.offset);
  pc::PokeW({kInfoBlock.segment, 85}, bios10.segment);
  pc::PokeW({kInfoBlock.segment, 107}, bios16.offset);
  pc::PokeW({kInfoBlock.segment, 109}, bios16.segment);

  pc::SetIntVec(drivers::kSignatureVector, {0, drivers::DriverSignature});
  pc::SetIntVec(drivers::kDriverInt, pc::RegisterHandler([this](pc::Registers& r) {
                  switch (r.ax) {
                    case drivers::driverfn::kCarrier:
                      ++onlineChecks_;
                      if (onOnlineCheck_) onOnlineCheck_();
                      r.bx = online_ ? 1 : 0;
                      break;
                    case drivers::driverfn::kWriteChar: remote_ += static_cast<char>(r.bl()); break;
                    case drivers::driverfn::kInfoBlock:
                      r.cx = drivers::DriverSignature;
                      r.ax = kInfoBlock.segment;
                      r.bx = kInfoBlock.offset;
                      break;
                    default: break;
                  }
                }));
}

void DoorTest::InstallTimer() {
  hooks_.push_back(std::make_unique<pc::HookedVector>(0x1A, [this](pc::Registers& r) {
    r.dx = ++clock_;
    r.cx = 0;
    r.set_al(0);
  }));
  hooks_.push_back(std::make_unique<pc::HookedVector>(0x2F, [this](pc::Registers& r) {
    if (r.ax != 0x1680) return;
    ++ticks_;
    if (realPauses_) usleep(1000);  // a tick that takes time, for waits on another process
    r.set_al(0);
    // A polling wait with the script of keys used up would go on for ever: the
    // caller has gone, so the door stops the way a dead line stops it.
    idleReleases_ = pc::bios::KeyWaiting() ? 0 : idleReleases_ + 1;
    if (idleReleases_ > kIdleReleasesBeforeHangUp) pc::Halt(0);
  }));
}

int DoorTest::Run() {
  InstallDriver();
  InstallTimer();
  return ExitCodeOf([] { door::RunDoor(); });
}

}  // namespace vorli_test
