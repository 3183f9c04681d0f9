// DOS services as C++ calls: files by DOS name and handle, directory search,
// environment, the date DOS keeps, time of day and version. Every call that can
// fail answers a DOS error code (doserr, 0: done).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pc/filesystem.h"

namespace pc::dos {

// Standard device handles.
constexpr uint16_t kStdIn = 0;
constexpr uint16_t kStdOut = 1;
constexpr uint16_t kStdErr = 2;

uint16_t Open(std::string_view name, uint8_t mode, uint16_t& handle);
uint16_t Create(std::string_view name, uint16_t& handle);     // truncates an existing file
uint16_t CreateNew(std::string_view name, uint16_t& handle);  // 80 when the file exists
uint16_t Commit(uint16_t handle);                             // what the file holds, through to the disk
// The host's name for `name` (as given, relative to the current directory) is found
// now, case-blind, and used for it from then on without looking again: for a file
// only this program makes and deletes, again and again (its journal), or that
// stays where it is (its log). Forgotten at the machine's start.
void KeepName(std::string_view name);
uint16_t Delete(std::string_view name);
uint16_t Close(uint16_t handle);
uint16_t Seek(uint16_t handle, int32_t offset, SeekOrigin origin, uint32_t& position);
// Short counts are no error: `done` tells how much moved. Writing 0 bytes to a
// file cuts it at the current position.
uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
uint16_t FileSize(uint16_t handle, uint32_t& size);  // keeps the file position
uint16_t FindFirst(std::string_view name, uint8_t attributes, FoundFile& found);
uint16_t LockRegion(uint16_t handle, uint32_t offset, uint32_t length);
// A region another handle holds is waited for, for up to `ticks` timer ticks of the
// host's time, queued with the other waiters (as a network's lock manager queues
// them); 33 when it is still held then.
uint16_t LockRegionWaiting(uint16_t handle, uint32_t offset, uint32_t length, uint16_t ticks);
uint16_t UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length);

std::optional<std::string> GetEnv(std::string_view name);

// Writes to files (not devices) so far: lets a driver tell whether the door is in
// the middle of writing records.
uint32_t FileWriteCount();

struct Date {
  uint16_t year;  // full year, 1980..2099
  uint8_t month;
  uint8_t day;
  uint8_t weekday;  // 0 = Sunday (answered by GetDate, ignored by SetDate)
};
struct Time {
  uint8_t hour, minute, second, hundredths;
};

// The date is DOS's own: it starts as the host's date and moves on at midnight,
// but setting it never touches the host clock.
Date GetDate();
bool SetDate(uint16_t year, uint8_t month, uint8_t day);  // false: not a valid date
Time GetTime();

constexpr uint8_t kVersionMajor = 5;
constexpr uint8_t kVersionMinor = 0;

// Where bytes written to the standard output and error handles go; by default the
// host's standard output and error. The console's local back-end and the node's
// driver take it over.
using DeviceWriter = std::function<void(uint16_t handle, std::string_view bytes)>;
void SetDeviceWriter(DeviceWriter writer);

// The file system the services use (tests wrap it with faults); nullptr: the host's.
// Files stay with the file system that opened them, which must outlive them.
void SetFileSystem(FileSystem* fs);
FileSystem& CurrentFileSystem();

// Closes every file and forgets the date set (machine start, tests).
void ResetDos();

// The register-level services: int 0x21 (date, time, version, vectors),
// int 0x2F (the release call), int 0x28 (idle) and int 0x1A (time of day).
void InstallDosHandlers();

}  // namespace pc::dos
