// The host file system's DOS answers (errors, full disk, truncation, search, locks)
// and the fault-injecting wrapper as the DOS services see it.
#include "pc/filesystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "pc/dos.h"
#include "support/machine_fixture.h"

namespace {

namespace dos = pc::dos;
namespace err = pc::doserr;
using pc::Fault;
using pc::FileOp;
using pc::SeekOrigin;

constexpr uint8_t kShared = pc::openmode::kReadWrite | pc::openmode::kDenyNone;

class HostFsTest : public vorli_test::MachineTest {
 protected:
  std::unique_ptr<pc::FileSystem> fs_ = pc::MakeHostFileSystem();
  int h_ = -1;
  uint16_t done_ = 0;
  uint32_t pos_ = 0;
  char buf_[64] = {};
};

TEST_F(HostFsTest, OpenAnswersTheDosErrorOfEachFailure) {
  WriteFile("sub/file.dat", "x");
  struct Case {
    const char* path;
    uint8_t mode;
    uint16_t code;
  } cases[] = {
      {"sub/file.dat", pc::openmode::kRead, err::kOk},
      {"sub/file.dat", 3, err::kInvalidAccess},  // no such access code
      {"sub/missing.dat", pc::openmode::kRead, err::kFileNotFound},
      {"nodir/file.dat", pc::openmode::kRead, err::kPathNotFound},
      {"sub/file.dat/x", pc::openmode::kRead, err::kPathNotFound},  // a file on the way
      {"sub", pc::openmode::kRead, err::kAccessDenied},
      {"sub", pc::openmode::kReadWrite, err::kAccessDenied},
  };
  for (const Case& c : cases) {
    int h = -1;
    EXPECT_EQ(fs_->Open(c.path, c.mode, h), c.code) << c.path << " mode " << int(c.mode);
    if (c.code == err::kOk) {
      EXPECT_EQ(fs_->Close(h), err::kOk);
    }
  }
  int h = -1;
  EXPECT_EQ(fs_->Create("nodir/new.dat", h), err::kPathNotFound);
  EXPECT_EQ(fs_->Create("sub", h), err::kAccessDenied);
}

TEST_F(HostFsTest, UnknownHandlesAndWrongAccess) {
  EXPECT_EQ(fs_->Close(9999), err::kInvalidHandle);
  EXPECT_EQ(fs_->Read(9999, buf_, 1, done_), err::kInvalidHandle);
  EXPECT_EQ(fs_->Write(9999, buf_, 1, done_), err::kInvalidHandle);
  EXPECT_EQ(fs_->Seek(9999, 0, SeekOrigin::kStart, pos_), err::kInvalidHandle);
  EXPECT_EQ(fs_->Lock(9999, 0, 1), err::kInvalidHandle);
  // A descriptor the file system did not open is no handle of its own.
  EXPECT_EQ(fs_->Read(0, buf_, 1, done_), err::kInvalidHandle);

  WriteFile("a.dat", "abc");
  ASSERT_EQ(fs_->Open("a.dat", pc::openmode::kRead, h_), err::kOk);
  EXPECT_EQ(fs_->Write(h_, "x", 1, done_), err::kAccessDenied);
  EXPECT_EQ(fs_->Close(h_), err::kOk);
  EXPECT_EQ(fs_->Close(h_), err::kInvalidHandle);
  ASSERT_EQ(fs_->Open("a.dat", pc::openmode::kWrite, h_), err::kOk);
  EXPECT_EQ(fs_->Read(h_, buf_, 1, done_), err::kAccessDenied);
  EXPECT_EQ(fs_->Close(h_), err::kOk);
  EXPECT_EQ(ReadFile("a.dat"), "abc");
}

TEST_F(HostFsTest, FullDiskIsAShortCountNotAnError) {
  ASSERT_EQ(fs_->Open("/dev/full", pc::openmode::kWrite, h_), err::kOk);
  EXPECT_EQ(fs_->Write(h_, "0123456789", 10, done_), err::kOk);
  EXPECT_EQ(done_, 0);
  EXPECT_EQ(fs_->Close(h_), err::kOk);
}

TEST_F(HostFsTest, DiskFillingUpMidWriteGivesTheBytesThatFit) {
  constexpr rlim_t kRoom = 10;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // so the write fails with EFBIG instead
  rlimit small = saved;
  small.rlim_cur = kRoom;
  ASSERT_EQ(fs_->Create("big.dat", h_), err::kOk);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const uint16_t code = fs_->Write(h_, std::string(40, 'z').data(), 40, done_);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(code, err::kOk);
  EXPECT_EQ(done_, kRoom);
  EXPECT_EQ(fs_->Close(h_), err::kOk);
  EXPECT_EQ(ReadFile("big.dat"), std::string(kRoom, 'z'));
}

TEST_F(HostFsTest, WriteOfNothingCutsTheFileHereAndSeekBeforeStartFails) {
  WriteFile("cut.dat", "0123456789");
  ASSERT_EQ(fs_->Open("cut.dat", pc::openmode::kReadWrite, h_), err::kOk);
  EXPECT_EQ(fs_->Seek(h_, -20, SeekOrigin::kEnd, pos_), err::kSeekError);
  ASSERT_EQ(fs_->Seek(h_, 4, SeekOrigin::kStart, pos_), err::kOk);
  EXPECT_EQ(fs_->Write(h_, buf_, 0, done_), err::kOk);
  uint32_t size = 0;
  EXPECT_EQ(fs_->Size(h_, size), err::kOk);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(fs_->Seek(h_, 0, SeekOrigin::kCurrent, pos_), err::kOk);
  EXPECT_EQ(pos_, 4u);
  EXPECT_EQ(fs_->Close(h_), err::kOk);
  EXPECT_EQ(ReadFile("cut.dat"), "0123");
}

TEST_F(HostFsTest, FindAnswersTheFirstNameWithSizeAndHonoursTheDirectoryBit) {
  WriteFile("bbs/node1.sl2", "abc");
  WriteFile("bbs/User.SL2", "12345");
  WriteFile("bbs/README", "r");
  std::filesystem::create_directory(dir_ / "bbs/DOORS");
  std::filesystem::create_directory(dir_ / "bbs/extra.sl2");
  chmod((dir_ / "bbs/node1.sl2").c_str(), 0444);

  struct Case {
    const char* pattern;
    uint8_t mask;
    uint16_t code;
    const char* name;
    uint32_t size;
    uint8_t attributes;
  } cases[] = {
      {"bbs/*.sl2", 0, err::kOk, "User.SL2", 5, pc::fileattr::kArchive},  // sorted by name, case-blind
      {"bbs/n?DE1.SL2", 0, err::kOk, "node1.sl2", 3, pc::fileattr::kArchive | pc::fileattr::kReadOnly},
      {"bbs/README.*", 0, err::kOk, "README", 1, pc::fileattr::kArchive},  // "X.*" takes a bare name
      {"bbs/DOORS", 0, err::kNoMoreFiles, "", 0, 0},
      {"bbs/doors", pc::fileattr::kDirectory, err::kOk, "DOORS", 0, pc::fileattr::kDirectory},
      {"bbs/e*", 0, err::kNoMoreFiles, "", 0, 0},
      {"bbs/*.txt", pc::fileattr::kDirectory, err::kNoMoreFiles, "", 0, 0},
      {"nodir/*.*", 0, err::kPathNotFound, "", 0, 0},
  };
  for (const Case& c : cases) {
    pc::FoundFile found;
    ASSERT_EQ(fs_->Find(c.pattern, c.mask, found), c.code) << c.pattern;
    if (c.code != err::kOk) continue;
    EXPECT_EQ(found.name, c.name) << c.pattern;
    EXPECT_EQ(found.size, c.size) << c.pattern;
    EXPECT_EQ(found.attributes, c.attributes) << c.pattern;
  }
  pc::FoundFile found;
  EXPECT_EQ(fs_->Find("*.*", pc::fileattr::kDirectory, found), err::kOk);  // the current directory
  EXPECT_EQ(found.name, "bbs");
}

// Two handles on one file in one process behave like two DOS handles.
class LockTest : public vorli_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    WriteFile("ACCOUNTS.DAT", std::string(100, 'a'));
    ASSERT_EQ(dos::Open("ACCOUNTS.DAT", kShared, first_), err::kOk);
    ASSERT_EQ(dos::Open("ACCOUNTS.DAT", kShared, second_), err::kOk);
  }
  uint16_t first_ = 0, second_ = 0;
};

TEST_F(LockTest, AnotherHandlesRegionIsRefusedUntilUnlocked) {
  ASSERT_EQ(dos::LockRegion(first_, 10, 20), err::kOk);
  EXPECT_EQ(dos::LockRegion(second_, 29, 5), err::kLockViolation);     // overlaps by one byte
  EXPECT_EQ(dos::LockRegion(second_, 30, 5), err::kOk);                // just after it
  EXPECT_EQ(dos::LockRegion(first_, 0, 11), err::kLockViolation);      // overlapping its own
  EXPECT_EQ(dos::UnlockRegion(second_, 10, 20), err::kLockViolation);  // not its lock
  EXPECT_EQ(dos::UnlockRegion(first_, 10, 19), err::kLockViolation);   // not the region locked
  EXPECT_EQ(dos::UnlockRegion(first_, 10, 20), err::kOk);
  EXPECT_EQ(dos::UnlockRegion(first_, 10, 20), err::kLockViolation);  // no longer locked
  EXPECT_EQ(dos::LockRegion(second_, 10, 20), err::kOk);
}

// A holder outside the machine: an open file description of its own, as another node's.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~OtherHolder() { close(fd_); }
  bool Set(short type, off_t at) const {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }

 private:
  int fd_;
};

TEST_F(LockTest, AWaitingLockIsTakenWhenTheHolderLetsGo) {
  OtherHolder other((dir_ / "ACCOUNTS.DAT").string());
  ASSERT_TRUE(other.Set(F_WRLCK, 10));
  EXPECT_EQ(dos::LockRegion(first_, 10, 1), err::kLockViolation);  // the plain lock never waits
  std::atomic<bool> released{false};
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    released = true;
    other.Set(F_UNLCK, 10);
  });
  EXPECT_EQ(dos::LockRegionWaiting(first_, 10, 1, 1200), err::kOk);
  EXPECT_TRUE(released) << "taken only once the holder had let go";
  holder.join();
  EXPECT_EQ(dos::LockRegion(second_, 10, 1), err::kLockViolation);  // and held now
  EXPECT_EQ(dos::UnlockRegion(first_, 10, 1), err::kOk);
}

// A transfer that meets another handle's lock is tried again for a moment, as DOS's
// sharing retries do, before it answers 33: a lock let go meanwhile lets it through.
TEST_F(LockTest, ATransferIntoALockLetGoAtOnceGoesThrough) {
  OtherHolder other((dir_ / "ACCOUNTS.DAT").string());
  ASSERT_TRUE(other.Set(F_WRLCK, 10));
  std::atomic<bool> released{false};
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    released = true;
    other.Set(F_UNLCK, 10);
  });
  uint32_t pos = 0;
  uint16_t done = 0;
  char buf[4] = {};
  ASSERT_EQ(dos::Seek(first_, 8, SeekOrigin::kStart, pos), err::kOk);
  EXPECT_EQ(dos::Read(first_, buf, 4, done), err::kOk);
  EXPECT_TRUE(released);
  EXPECT_EQ(done, 4);
  holder.join();
}

TEST_F(LockTest, AWaitingLockHeldPastItsTimeIsALockViolation) {
  OtherHolder other((dir_ / "ACCOUNTS.DAT").string());
  ASSERT_TRUE(other.Set(F_WRLCK, 10));
  EXPECT_EQ(dos::LockRegionWaiting(first_, 10, 1, 2), err::kLockViolation);  // two ticks, about 110 ms
  EXPECT_EQ(dos::LockRegionWaiting(first_, 11, 1, 2), err::kOk);             // a free byte is taken at once
  EXPECT_EQ(dos::LockRegionWaiting(first_, 11, 1, 2), err::kLockViolation);  // overlapping its own: no wait
}

TEST_F(LockTest, ClosingAnotherHandleKeepsTheLock) {
  ASSERT_EQ(dos::LockRegion(first_, 0, 50), err::kOk);
  EXPECT_EQ(dos::LockRegion(second_, 0, 50), err::kLockViolation);
  ASSERT_EQ(dos::Close(second_), err::kOk);
  uint16_t third = 0;
  ASSERT_EQ(dos::Open("ACCOUNTS.DAT", kShared, third), err::kOk);
  EXPECT_EQ(dos::LockRegion(third, 0, 50), err::kLockViolation);
  ASSERT_EQ(dos::Close(first_), err::kOk);  // the lock goes with its own handle
  EXPECT_EQ(dos::LockRegion(third, 0, 50), err::kOk);
}

TEST_F(LockTest, BytesOfALockedRegionAreRefusedToOtherHandles) {
  ASSERT_EQ(dos::LockRegion(first_, 0, 50), err::kOk);
  char buf[10];
  uint16_t done = 0;
  uint32_t pos = 0;
  EXPECT_EQ(dos::Read(second_, buf, 10, done), err::kLockViolation);
  EXPECT_EQ(dos::Write(second_, "bbbb", 4, done), err::kLockViolation);
  EXPECT_EQ(dos::Read(first_, buf, 10, done), err::kOk);  // the holder reads its own
  EXPECT_EQ(done, 10);
  ASSERT_EQ(dos::Seek(second_, 50, SeekOrigin::kStart, pos), err::kOk);
  EXPECT_EQ(dos::Write(second_, "bbbb", 4, done), err::kOk);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(ReadFile("ACCOUNTS.DAT").substr(48, 8), "aabbbbaa");
}

// The DOS services over a wrapper that faults on demand.
class FaultTest : public vorli_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    dos::SetFileSystem(&faulty_);
    WriteFile("DATA.BIN", std::string(100, 'd'));
  }
  void TearDown() override {
    dos::ResetDos();  // closes what is open while the wrapper still lives
    MachineTest::TearDown();
  }

  // Makes the DOS call behind `op` on DATA.BIN (or a new file) and answers its code.
  uint16_t CallOf(FileOp op) {
    uint16_t h = 0;
    pc::FoundFile found;
    if (op == FileOp::kOpen) return dos::Open("DATA.BIN", kShared, h);
    if (op == FileOp::kCreate) return dos::Create("NEW.BIN", h);
    if (op == FileOp::kFind) return dos::FindFirst("*.BIN", 0, found);
    EXPECT_EQ(dos::Open("DATA.BIN", kShared, h), err::kOk);
    const uint16_t code = CallOnHandle(op, h);
    faulty_.Clear();
    dos::Close(h);
    return code;
  }

  static uint16_t CallOnHandle(FileOp op, uint16_t h) {
    char buf[8] = {};
    uint16_t done = 0;
    uint32_t value = 0;
    switch (op) {
      case FileOp::kClose: return dos::Close(h);
      case FileOp::kSeek: return dos::Seek(h, 4, SeekOrigin::kStart, value);
      case FileOp::kRead: return dos::Read(h, buf, sizeof buf, done);
      case FileOp::kWrite: return dos::Write(h, "w", 1, done);
      case FileOp::kSize: return dos::FileSize(h, value);
      case FileOp::kLock: return dos::LockRegion(h, 0, 1);
      case FileOp::kUnlock: return dos::UnlockRegion(h, 0, 1);
      default: return err::kInvalidFunction;
    }
  }

  uint16_t ReadOne(uint16_t h) {
    char c;
    uint16_t done = 0;
    return dos::Read(h, &c, 1, done);
  }

  std::unique_ptr<pc::FileSystem> host_ = pc::MakeHostFileSystem();
  pc::FaultyFileSystem faulty_{*host_};
};

TEST_F(FaultTest, EveryCallCanBeMadeToAnswerAChosenCode) {
  const struct {
    FileOp op;
    uint16_t code;
  } cases[] = {
      {FileOp::kOpen, err::kAccessDenied},   {FileOp::kOpen, err::kSharingViolation},
      {FileOp::kCreate, err::kAccessDenied}, {FileOp::kClose, err::kInvalidHandle},
      {FileOp::kSeek, err::kSeekError},      {FileOp::kRead, err::kLockViolation},
      {FileOp::kRead, err::kReadFault},      {FileOp::kWrite, err::kWriteFault},
      {FileOp::kSize, err::kGeneralFailure}, {FileOp::kFind, err::kPathNotFound},
      {FileOp::kLock, err::kLockViolation},  {FileOp::kUnlock, err::kInvalidHandle},
  };
  for (const auto& c : cases) {
    faulty_.Clear();
    faulty_.Inject(Fault{.op = c.op, .code = c.code});
    EXPECT_EQ(CallOf(c.op), c.code) << "op " << int(c.op);
  }
  // An error fault never reaches the disk.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "NEW.BIN"));
  EXPECT_EQ(ReadFile("DATA.BIN"), std::string(100, 'd'));
}

TEST_F(FaultTest, NthAndTimesChooseWhichCallsFail) {
  const struct {
    int nth, times;
    const char* expected;  // one mark per read: '.' done, 'x' faulted
  } cases[] = {
      {1, 1, "x....."},
      {2, 2, ".xx..."},
      {3, 0, "..xxxx"},
      {6, 1, ".....x"},
  };
  for (const auto& c : cases) {
    faulty_.Clear();
    faulty_.Inject(Fault{.op = FileOp::kRead, .code = err::kReadFault, .nth = c.nth, .times = c.times});
    uint16_t h = 0;
    ASSERT_EQ(dos::Open("DATA.BIN", kShared, h), err::kOk);
    std::string marks;
    for (int i = 0; i < 6; ++i) marks += ReadOne(h) == err::kOk ? '.' : 'x';
    EXPECT_EQ(marks, c.expected) << "nth " << c.nth << " times " << c.times;
    dos::Close(h);
  }
}

TEST_F(FaultTest, PathFilterCountsOnlyItsOwnFilesAndCallsCountEveryCall) {
  WriteFile("OTHER.BIN", "oooooo");
  faulty_.Inject(Fault{.op = FileOp::kRead, .code = err::kAccessDenied, .nth = 2, .pathContains = "DATA"});
  uint16_t data = 0, other = 0;
  ASSERT_EQ(dos::Open("DATA.BIN", kShared, data), err::kOk);
  ASSERT_EQ(dos::Open("OTHER.BIN", kShared, other), err::kOk);
  EXPECT_EQ(ReadOne(other), err::kOk);
  EXPECT_EQ(ReadOne(data), err::kOk);  // first matching call
  EXPECT_EQ(ReadOne(other), err::kOk);
  EXPECT_EQ(ReadOne(data), err::kAccessDenied);
  EXPECT_EQ(ReadOne(data), err::kOk);
  EXPECT_EQ(faulty_.Calls(FileOp::kRead), 5);
  EXPECT_EQ(faulty_.Calls(FileOp::kOpen), 2);
  EXPECT_EQ(faulty_.Calls(FileOp::kWrite), 0);
}

TEST_F(FaultTest, ShortTransfersReallyMoveOnlyThatMuch) {
  uint16_t h = 0, done = 0;
  uint32_t pos = 0;
  char buf[50] = {};
  ASSERT_EQ(dos::Open("DATA.BIN", kShared, h), err::kOk);
  faulty_.Inject(Fault{.op = FileOp::kRead, .shortCount = 10});
  EXPECT_EQ(dos::Read(h, buf, sizeof buf, done), err::kOk);
  EXPECT_EQ(done, 10);
  EXPECT_EQ(dos::Seek(h, 0, SeekOrigin::kCurrent, pos), err::kOk);
  EXPECT_EQ(pos, 10u);

  faulty_.Inject(Fault{.op = FileOp::kWrite, .shortCount = 3});
  EXPECT_EQ(dos::Write(h, "abcdefgh", 8, done), err::kOk);
  EXPECT_EQ(done, 3);
  faulty_.Inject(Fault{.op = FileOp::kWrite, .shortCount = 0});
  EXPECT_EQ(dos::Write(h, "ijk", 3, done), err::kOk);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(dos::Write(h, "Z", 1, done), err::kOk);  // the faults are spent
  EXPECT_EQ(done, 1);
  ASSERT_EQ(dos::Close(h), err::kOk);
  EXPECT_EQ(ReadFile("DATA.BIN"), std::string(10, 'd') + "abcZ" + std::string(86, 'd'));
}

}  // namespace

namespace {

TEST_F(HostFsTest, CreateNewNeverTouchesAFileThatIsThere) {
  WriteFile("a.dat", "kept");
  EXPECT_EQ(fs_->CreateNew("a.dat", h_), err::kFileExists);
  EXPECT_EQ(ReadFile("a.dat"), "kept");
  ASSERT_EQ(fs_->CreateNew("b.dat", h_), err::kOk);
  EXPECT_EQ(fs_->Write(h_, "new", 3, done_), err::kOk);
  EXPECT_EQ(fs_->Commit(h_), err::kOk);
  EXPECT_EQ(fs_->Close(h_), err::kOk);
  EXPECT_EQ(ReadFile("b.dat"), "new");
  EXPECT_EQ(fs_->Commit(9999), err::kInvalidHandle);
}

TEST_F(HostFsTest, DeleteRemovesAFileAndTellsAMissingOne) {
  WriteFile("a.dat", "x");
  EXPECT_EQ(fs_->Delete("a.dat"), err::kOk);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.dat"));
  EXPECT_EQ(fs_->Delete("a.dat"), err::kFileNotFound);
  EXPECT_EQ(fs_->Delete("nodir/a.dat"), err::kPathNotFound);
}

// A kill fault ends the process by SIGKILL with the call not made, or made.
TEST_F(HostFsTest, KillFaultsEndTheProcessBeforeOrAfterTheCall) {
  for (const Fault::Kill kill : {Fault::Kill::kBefore, Fault::Kill::kAfter}) {
    WriteFile("a.dat", "");
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      pc::FaultyFileSystem faulty(*fs_);
      faulty.Inject(Fault{.op = FileOp::kWrite, .kill = kill});
      int h = -1;
      uint16_t done = 0;
      if (faulty.Open("a.dat", kShared, h) == err::kOk) faulty.Write(h, "written", 7, done);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(ReadFile("a.dat"), kill == Fault::Kill::kBefore ? "" : "written");
  }
}

}  // namespace
