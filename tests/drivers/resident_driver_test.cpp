// The resident driver contract at the register level, with a fake driver installed
// the way the BBS's drivers sit in memory.
#include "drivers/resident_driver.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/interrupts.h"
#include "pc/memory.h"
#include "support/machine_fixture.h"

namespace {

using pc::FarPtr;
using pc::Registers;

constexpr FarPtr kBlock{0x5000, 0x0010};

// A driver that records every call and answers as it is told.
struct FakeDriver {
  std::vector<Registers> calls;
  uint16_t carrier = 1;
  uint8_t nextChar = 'k';
  uint16_t infoCx = drivers::DriverSignature;
  FarPtr info = kBlock;

  void Install() {
    pc::SetIntVec(drivers::kDriverInt, pc::RegisterHandler([this](Registers& r) { Answer(r); }));
    pc::SetIntVec(drivers::kSignatureVector, FarPtr{0, drivers::DriverSignature});
  }
  void Answer(Registers& r) {
    calls.push_back(r);
    switch (r.ax) {
      case drivers::driverfn::kCarrier: r.bx = carrier; break;
      case drivers::driverfn::kReadChar: r.bx = nextChar; break;
      case drivers::driverfn::kInfoBlock:
        r.cx = infoCx;
        r.ax = info.segment;
        r.bx = info.offset;
        break;
      default: break;
    }
  }
  std::vector<uint16_t> WrittenChars() const {
    std::vector<uint16_t> out;
    for (const Registers& r : calls)
      if (r.ax == drivers::driverfn::kWriteChar) out.push_back(r.bx);
    return out;
  }
};

class DriverTest : public vorli_test::MachineTest {
 protected:
  FakeDriver driver;
};

TEST_F(DriverTest, PresentOnlyForTheSignatureInSegmentZero) {
  struct Case {
    FarPtr vector;
    bool present;
  } cases[] = {
      {{0, 0x736C}, true},
      {{1, 0x736C}, false},
      {{0, 0x736D}, false},
      {{0, 0}, false},
  };
  for (const Case& c : cases) {
    pc::SetIntVec(drivers::kSignatureVector, c.vector);
    drivers::InitResidentDriver();
    EXPECT_EQ(drivers::ResidentDriver.DriversPresent, c.present) << c.vector.segment << ":" << c.vector.offset;
  }
}

TEST_F(DriverTest, AbsentDriversAreNeverCalled) {
  pc::SetIntVec(drivers::kDriverInt, pc::RegisterHandler([this](Registers& r) { driver.calls.push_back(r); }));
  drivers::InitResidentDriver();
  EXPECT_FALSE(drivers::ResidentDriver.DriversPresent);
  EXPECT_TRUE(drivers::CallerOnline());
  EXPECT_TRUE(drivers::ResidentDriver.DriverInfo.IsNull());
  drivers::LocalOnlyToggle();
  EXPECT_TRUE(driver.calls.empty());
}

TEST_F(DriverTest, InfoBlockNeedsTheSignatureInCx) {
  driver.Install();
  drivers::InitResidentDriver();
  EXPECT_EQ(drivers::ResidentDriver.DriverInfo, kBlock);
  ASSERT_EQ(driver.calls.size(), 1u);
  EXPECT_EQ(driver.calls[0].ax, 199);
  EXPECT_EQ(driver.calls[0].cx, 0);

  driver.infoCx = 0;  // a plausible address in AX:BX, but not confirmed
  drivers::InitResidentDriver();
  EXPECT_TRUE(drivers::ResidentDriver.DriverInfo.IsNull());
}

TEST_F(DriverTest, OnlyCarrierOneIsOnline) {
  driver.Install();
  drivers::InitResidentDriver();
  for (const uint16_t bx : {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{0x101}}) {
    driver.carrier = bx;
    EXPECT_EQ(drivers::CallerOnline(), bx == 1) << bx;
  }
  EXPECT_EQ(driver.calls.back().ax, drivers::driverfn::kCarrier);
}

TEST_F(DriverTest, RemoteOutputSendsEveryCharacterAtOnce) {
  driver.Install();
  drivers::InitResidentDriver();
  driver.calls.clear();
  drivers::StreamWriteLn(drivers::ResidentDriver.RemoteOutput, "AB");
  EXPECT_EQ(driver.WrittenChars(), (std::vector<uint16_t>{65, 66, 13, 10}));
  EXPECT_EQ(driver.calls.size(), 4u);
  for (const Registers& r : driver.calls) EXPECT_EQ(r.ax, drivers::driverfn::kWriteChar);

  driver.calls.clear();
  drivers::StreamWriteLn(drivers::ResidentDriver.RemoteOutput);
  EXPECT_EQ(driver.WrittenChars(), (std::vector<uint16_t>{13, 10}));

  driver.calls.clear();
  drivers::StreamWrite(drivers::ResidentDriver.RemoteOutput, "\xC4");  // high byte 0 even for characters above 127
  EXPECT_EQ(driver.WrittenChars(), (std::vector<uint16_t>{0xC4}));
}

TEST_F(DriverTest, RemoteInputTakesOneCallPerCharacter) {
  driver.Install();
  drivers::InitResidentDriver();
  driver.calls.clear();
  EXPECT_EQ(drivers::StreamReadChar(drivers::ResidentDriver.RemoteInput), 'k');
  driver.nextChar = 'z';
  EXPECT_EQ(drivers::StreamReadChar(drivers::ResidentDriver.RemoteInput), 'z');
  EXPECT_EQ(driver.calls.size(), 2u);
  EXPECT_EQ(driver.calls[1].ax, drivers::driverfn::kReadChar);
}

TEST_F(DriverTest, RegisterBlockKeepsWhatThePreviousCallLeft) {
  driver.Install();
  drivers::InitResidentDriver();  // 199 leaves CX = signature, AX:BX = the block
  drivers::CallerOnline();        // function 2 sets only BX
  EXPECT_EQ(driver.calls.back().cx, drivers::DriverSignature);
  EXPECT_EQ(drivers::ResidentDriver.DriverRegisters.cx, drivers::DriverSignature);
}

class LocalOnlyToggleTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    driver.Install();
    pc::PokeB(Field(10), 1);
    pc::PokeW(Field(83), 0x1111);
    pc::PokeW(Field(85), 0x2222);
    pc::PokeW(Field(107), 0x3333);
    pc::PokeW(Field(109), 0x4444);
    video_ = pc::GetIntVec(0x10);
    keyboard_ = pc::GetIntVec(0x16);
    drivers::InitResidentDriver();
  }
  static FarPtr Field(uint16_t offset) { return FarPtr{kBlock.segment, static_cast<uint16_t>(kBlock.offset + offset)}; }
  FarPtr video_, keyboard_;
};

TEST_F(LocalOnlyToggleTest, SwapsVectorsWithTheBlockAndBack) {
  drivers::LocalOnlyToggle();
  EXPECT_EQ(pc::GetIntVec(0x10), (FarPtr{0x2222, 0x1111}));
  EXPECT_EQ(pc::GetIntVec(0x16), (FarPtr{0x4444, 0x3333}));
  EXPECT_EQ(pc::PeekW(Field(83)), video_.offset);
  EXPECT_EQ(pc::PeekW(Field(85)), video_.segment);
  EXPECT_EQ(pc::PeekW(Field(107)), keyboard_.offset);
  EXPECT_EQ(pc::PeekW(Field(109)), keyboard_.segment);

  drivers::LocalOnlyToggle();
  EXPECT_EQ(pc::GetIntVec(0x10), video_);
  EXPECT_EQ(pc::GetIntVec(0x16), keyboard_);
  EXPECT_EQ(pc::PeekW(Field(83)), 0x1111);
  EXPECT_EQ(pc::PeekW(Field(85)), 0x2222);
  EXPECT_EQ(pc::PeekW(Field(107)), 0x3333);
  EXPECT_EQ(pc::PeekW(Field(109)), 0x4444);
}

TEST_F(LocalOnlyToggleTest, DisabledByTheBlockOrWithoutOne) {
  pc::PokeB(Field(10), 0);
  drivers::LocalOnlyToggle();
  EXPECT_EQ(pc::GetIntVec(0x10), video_);
  EXPECT_EQ(pc::PeekW(Field(83)), 0x1111);

  pc::PokeB(Field(10), 1);
  driver.infoCx = 0;
  drivers::InitResidentDriver();
  drivers::LocalOnlyToggle();
  EXPECT_EQ(pc::GetIntVec(0x10), video_);
  EXPECT_EQ(pc::GetIntVec(0x16), keyboard_);
}

}  // namespace
