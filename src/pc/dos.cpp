// DOS: the handle table over the file system, the standard devices, environment,
// the date DOS keeps, time of day, and the register-level int 0x21/0x2F/0x28/0x1A services.
#include "pc/dos.h"

#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include "pc/clock.h"
#include "pc/host_io.h"
#include "pc/host_path.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/vectors.h"

namespace pc::dos {
namespace {

// Handles 0-4 are the standard devices (input, output, error, auxiliary, printer);
// files get the lowest free handle from 5 up.
constexpr uint16_t kFirstFileHandle = 5;
constexpr uint16_t kMaxOpenFiles = 255;

constexpr uint16_t kFirstYear = 1980;
constexpr uint16_t kLastYear = 2099;
constexpr int kMonthsPerYear = 12;

constexpr FarPtr kMidnightAt{bda::kSegment, bda::kMidnightFlag};
constexpr FarPtr kTickCountAt{bda::kSegment, bda::kTickCount};

// Interrupts and function numbers answered here.
constexpr uint8_t kReadTicks = 0x00;
constexpr uint8_t kSetDateInvalid = 0xFF;

// A file is closed through the file system that opened it, even after a swap.
struct OpenFile {
  FileSystem* fs;
  int handle;
};

struct DayDate {
  uint16_t year;
  uint8_t month, day;
};

struct State {
  std::map<uint16_t, OpenFile> files;
  std::bitset<kFirstFileHandle> closedDevices;  // a standard handle closed stays closed
  DeviceWriter writer;
  FileSystem* fs = nullptr;
  uint32_t fileWrites = 0;
  DayDate date{kFirstYear, 1, 1};
  std::map<std::string, HostPath, std::less<>> keptNames;  // KeepName's, by the DOS name as given
};

State state;

// Made at first use and kept for the process, not part of the state: a reset
// leaves it, so a reference to it stays good.
FileSystem& HostFs() {
  static const std::unique_ptr<FileSystem> host = MakeHostFileSystem();
  return *host;
}

void WriteToHost(uint16_t handle, std::string_view bytes) {
  const int fd = handle == kStdErr ? STDERR_FILENO : STDOUT_FILENO;
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to put it: DOS drops device output it cannot deliver
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

bool IsDevice(uint16_t handle) { return handle < kFirstFileHandle; }

HostPath Mapped(std::string_view name) {
  if (const auto kept = state.keptNames.find(name); kept != state.keptNames.end()) return kept->second;
  return MapDosPath(name);
}

const OpenFile* Find(uint16_t handle) {
  NoteMachineWork();
  const auto it = state.files.find(handle);
  return it == state.files.end() ? nullptr : &it->second;
}

// Puts an opened file into the table; answers 4 (and closes it) when the table is full.
uint16_t Enter(FileSystem& fs, int fsHandle, uint16_t& handle) {
  for (uint16_t h = kFirstFileHandle; h < kFirstFileHandle + kMaxOpenFiles; ++h)
    if (!state.files.count(h)) {
      state.files[h] = OpenFile{&fs, fsHandle};
      handle = h;
      return doserr::kOk;
    }
  fs.Close(fsHandle);
  return doserr::kTooManyOpenFiles;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[kMonthsPerYear] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Day of the week, 0 = Sunday (Sakamoto's method).
uint8_t Weekday(int year, int month, int day) {
  static constexpr int kMonthOffset[kMonthsPerYear] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) --year;
  return static_cast<uint8_t>((year + year / 4 - year / 100 + year / 400 + kMonthOffset[month - 1] + day) % 7);
}

void NextDay(DayDate& d) {
  if (++d.day <= DaysInMonth(d.year, d.month)) return;
  d.day = 1;
  if (++d.month <= kMonthsPerYear) return;
  d.month = 1;
  ++d.year;
}

DayDate HostDate() {
  const HostDateTime now = ReadClock();
  return DayDate{static_cast<uint16_t>(now.year), static_cast<uint8_t>(now.month), static_cast<uint8_t>(now.day)};
}

// --- Register-level services.

void Int21(Registers& r) {
  switch (r.ah()) {
    case dosfn::kGetDate: {  // CX year, DH month, DL day, AL weekday
      const Date d = GetDate();
      r.cx = d.year;
      r.set_dh(d.month);
      r.set_dl(d.day);
      r.set_al(d.weekday);
      break;
    }
    case dosfn::kSetDate:  // CX year, DH month, DL day -> AL 0 or 0xFF
      r.set_al(SetDate(r.cx, r.dh(), r.dl()) ? 0 : kSetDateInvalid);
      break;
    case dosfn::kGetTime: {  // CH hour, CL minute, DH second, DL hundredths
      const Time t = GetTime();
      r.set_ch(t.hour);
      r.set_cl(t.minute);
      r.set_dh(t.second);
      r.set_dl(t.hundredths);
      break;
    }
    case dosfn::kGetVersion:  // AL major, AH minor, BX:CX serial (none)
      r.set_al(kVersionMajor);
      r.set_ah(kVersionMinor);
      r.bx = 0;
      r.cx = 0;
      break;
    case dosfn::kSetVector:  // AL number, DS:DX address
      SetIntVec(r.al(), FarPtr{r.ds, r.dx});
      break;
    case dosfn::kGetVector: {  // AL number -> ES:BX
      const FarPtr v = GetIntVec(r.al());
      r.es = v.segment;
      r.bx = v.offset;
      break;
    }
    default:  // not offered here: the registers come back as they went in
      break;
  }
}

void Int2F(Registers& r) {
  if (r.ax != multiplexfn::kReleaseTimeSlice) return;
  HostIdle();
  r.set_al(0);  // "released": a multitasker is here
}

void Int28(Registers&) { HostIdle(); }

// Reading the ticks takes the midnight flag: whoever reads it first sees the day change.
void Int1A(Registers& r) {
  if (r.ah() != kReadTicks) return;
  const uint32_t ticks = PeekL(kTickCountAt);
  r.cx = static_cast<uint16_t>(ticks >> 16);
  r.dx = static_cast<uint16_t>(ticks & 0xFFFF);
  r.set_al(PeekB(kMidnightAt));
  PokeB(kMidnightAt, 0);
}

}  // namespace

uint16_t Open(std::string_view name, uint8_t mode, uint16_t& handle) {
  const HostPath path = Mapped(name);
  if (path.error) return path.error;
  FileSystem& fs = CurrentFileSystem();
  int fsHandle = -1;
  if (const uint16_t code = fs.Open(path.path, mode, fsHandle)) return code;
  return Enter(fs, fsHandle, handle);
}

uint16_t Create(std::string_view name, uint16_t& handle) {
  const HostPath path = Mapped(name);
  if (path.error) return path.error;
  FileSystem& fs = CurrentFileSystem();
  int fsHandle = -1;
  if (const uint16_t code = fs.Create(path.path, fsHandle)) return code;
  return Enter(fs, fsHandle, handle);
}

uint16_t CreateNew(std::string_view name, uint16_t& handle) {
  const HostPath path = Mapped(name);
  if (path.error) return path.error;
  FileSystem& fs = CurrentFileSystem();
  int fsHandle = -1;
  if (const uint16_t code = fs.CreateNew(path.path, fsHandle)) return code;
  return Enter(fs, fsHandle, handle);
}

void KeepName(std::string_view name) {
  if (!state.keptNames.contains(name)) state.keptNames.emplace(std::string(name), MapDosPath(name));
}

uint16_t Commit(uint16_t handle) {
  if (IsDevice(handle)) return doserr::kOk;
  const OpenFile* f = Find(handle);
  return f ? f->fs->Commit(f->handle) : doserr::kInvalidHandle;
}

uint16_t Delete(std::string_view name) {
  const HostPath path = Mapped(name);
  if (path.error) return path.error;
  return CurrentFileSystem().Delete(path.path);
}

uint16_t Close(uint16_t handle) {
  if (IsDevice(handle)) {
    if (state.closedDevices[handle]) return doserr::kInvalidHandle;
    state.closedDevices[handle] = true;
    return doserr::kOk;
  }
  const OpenFile* f = Find(handle);
  if (!f) return doserr::kInvalidHandle;
  const uint16_t code = f->fs->Close(f->handle);
  if (code == doserr::kOk) state.files.erase(handle);
  return code;
}

uint16_t Seek(uint16_t handle, int32_t offset, SeekOrigin origin, uint32_t& position) {
  if (IsDevice(handle)) {
    position = 0;  // a character device has no position
    return doserr::kOk;
  }
  const OpenFile* f = Find(handle);
  return f ? f->fs->Seek(f->handle, offset, origin, position) : doserr::kInvalidHandle;
}

uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  if (IsDevice(handle) && state.closedDevices[handle]) return doserr::kInvalidHandle;
  if (IsDevice(handle)) return doserr::kOk;  // the devices have nothing to read here
  const OpenFile* f = Find(handle);
  return f ? f->fs->Read(f->handle, buffer, count, done) : doserr::kInvalidHandle;
}

uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  if (IsDevice(handle) && state.closedDevices[handle]) return doserr::kInvalidHandle;
  if (IsDevice(handle)) {
    if (handle == kStdOut || handle == kStdErr) {
      const std::string_view bytes(static_cast<const char*>(buffer), count);
      if (state.writer)
        state.writer(handle, bytes);
      else
        WriteToHost(handle, bytes);
    }
    done = count;  // the auxiliary and printer devices take everything and keep nothing
    return doserr::kOk;
  }
  const OpenFile* f = Find(handle);
  if (!f) return doserr::kInvalidHandle;
  ++state.fileWrites;
  return f->fs->Write(f->handle, buffer, count, done);
}

uint32_t FileWriteCount() { return state.fileWrites; }

uint16_t FileSize(uint16_t handle, uint32_t& size) {
  size = 0;
  if (IsDevice(handle)) return doserr::kOk;
  const OpenFile* f = Find(handle);
  return f ? f->fs->Size(f->handle, size) : doserr::kInvalidHandle;
}

uint16_t FindFirst(std::string_view name, uint8_t attributes, FoundFile& found) {
  const HostPath path = Mapped(name);
  if (path.error) return path.error;
  return CurrentFileSystem().Find(path.path, attributes, found);
}

uint16_t LockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
  const OpenFile* f = IsDevice(handle) ? nullptr : Find(handle);
  return f ? f->fs->Lock(f->handle, offset, length) : doserr::kInvalidHandle;
}

uint16_t LockRegionWaiting(uint16_t handle, uint32_t offset, uint32_t length, uint16_t ticks) {
  const OpenFile* f = IsDevice(handle) ? nullptr : Find(handle);
  if (!f) return doserr::kInvalidHandle;
  const auto millis = static_cast<uint32_t>(TickStartNanos(ticks) / 1'000'000);
  return f->fs->LockWaiting(f->handle, offset, length, millis);
}

uint16_t UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
  const OpenFile* f = IsDevice(handle) ? nullptr : Find(handle);
  return f ? f->fs->Unlock(f->handle, offset, length) : doserr::kInvalidHandle;
}

std::optional<std::string> GetEnv(std::string_view name) {
  std::string key(name);
  if (const char* value = std::getenv(key.c_str())) return std::string(value);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (const char* value = std::getenv(key.c_str())) return std::string(value);
  return std::nullopt;
}

Date GetDate() {
  // DOS moves its date on when it finds the timer's midnight flag still raised.
  UpdateBiosTimer(ClockPoll::kDate);
  if (PeekB(kMidnightAt)) {
    PokeB(kMidnightAt, 0);
    NextDay(state.date);
  }
  const DayDate& d = state.date;
  return Date{d.year, d.month, d.day, Weekday(d.year, d.month, d.day)};
}

bool SetDate(uint16_t year, uint8_t month, uint8_t day) {
  if (year < kFirstYear || year > kLastYear || month < 1 || month > kMonthsPerYear) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  state.date = DayDate{year, month, day};
  return true;
}

Time GetTime() {
  constexpr int64_t kNanosPerHundredth = 10'000'000;
  int64_t hundredths =
      std::clamp<int64_t>(PollClock(ClockPoll::kTime).nanosOfDay, 0, kNanosPerDay - 1) / kNanosPerHundredth;
  Time t{};
  t.hundredths = static_cast<uint8_t>(hundredths % 100);
  const int64_t seconds = hundredths / 100;
  t.second = static_cast<uint8_t>(seconds % 60);
  t.minute = static_cast<uint8_t>(seconds / 60 % 60);
  t.hour = static_cast<uint8_t>(seconds / 3600);
  return t;
}

void SetDeviceWriter(DeviceWriter writer) { state.writer = std::move(writer); }

void SetFileSystem(FileSystem* fs) { state.fs = fs; }
FileSystem& CurrentFileSystem() {
  NoteMachineWork();  // every service by a file's name comes through here
  return state.fs ? *state.fs : HostFs();
}

void ResetDos() {
  for (auto& [handle, file] : state.files) file.fs->Close(file.handle);
  state = {};
  state.date = HostDate();
}

void InstallDosHandlers() {
  SetIntVec(vec::kDos, RegisterHandler(Int21));
  SetIntVec(vec::kMultiplex, RegisterHandler(Int2F));
  SetIntVec(vec::kDosIdle, RegisterHandler(Int28));
  SetIntVec(vec::kTimeOfDay, RegisterHandler(Int1A));
}

}  // namespace pc::dos
