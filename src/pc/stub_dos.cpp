// TEMPORARY stand-ins until the DOS services land.
#include "pc/dos.h"
#include "pc/host_path.h"
namespace pc {
HostPath MapDosPath(std::string_view n) { return HostPath{0, std::string(n)}; }
std::unique_ptr<FileSystem> MakeHostFileSystem() { return nullptr; }
}  // namespace pc
namespace pc::dos {
uint16_t Open(std::string_view, uint8_t, uint16_t&) { return 2; }
uint16_t Create(std::string_view, uint16_t&) { return 5; }
uint16_t Close(uint16_t) { return 6; }
uint16_t Seek(uint16_t, int32_t, SeekOrigin, uint32_t&) { return 6; }
uint16_t Read(uint16_t, void*, uint16_t, uint16_t&) { return 6; }
uint16_t Write(uint16_t, const void*, uint16_t, uint16_t&) { return 6; }
uint16_t FileSize(uint16_t, uint32_t&) { return 6; }
uint16_t FindFirst(std::string_view, uint8_t, FoundFile&) { return 2; }
uint16_t LockRegion(uint16_t, uint32_t, uint32_t) { return 6; }
uint16_t UnlockRegion(uint16_t, uint32_t, uint32_t) { return 6; }
std::optional<std::string> GetEnv(std::string_view) { return std::nullopt; }
Date GetDate() { return Date{1980, 1, 1, 2}; }
bool SetDate(uint16_t, uint8_t, uint8_t) { return false; }
Time GetTime() { return Time{0, 0, 0, 0}; }
void SetDeviceWriter(DeviceWriter) {}
void SetFileSystem(FileSystem*) {}
void ResetDos() {}
void InstallDosHandlers() {}
}  // namespace pc::dos
