// Calls into the resident drivers and the remote-only streams built on them.
#include "drivers/resident_driver.h"

#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/stops.h"
#include "pc/vectors.h"

namespace drivers {

ResidentDriverState ResidentDriver;

namespace {

constexpr uint16_t kCallerConnected = 1;

// The DOS get- and set-interrupt-vector services.
pc::FarPtr DosGetVector(uint8_t number) {
  pc::Registers r;
  r.set_ah(pc::dosfn::kGetVector);
  r.set_al(number);
  pc::Intr(pc::vec::kDos, r);
  return pc::FarPtr{r.es, r.bx};
}

void DosSetVector(uint8_t number, pc::FarPtr to) {
  pc::Registers r;
  r.set_ah(pc::dosfn::kSetVector);
  r.set_al(number);
  r.ds = to.segment;
  r.dx = to.offset;
  pc::Intr(pc::vec::kDos, r);
}

pc::FarPtr BlockField(uint16_t offset) {
  return pc::FarPtr{ResidentDriver.DriverInfo.segment,
                    static_cast<uint16_t>(ResidentDriver.DriverInfo.offset + offset)};
}

pc::FarPtr ReadFarField(uint16_t offset) {
  const pc::FarPtr at = BlockField(offset);
  const uint16_t off = pc::PeekW(at);
  const uint16_t seg = pc::PeekW(pc::FarPtr{at.segment, static_cast<uint16_t>(at.offset + 2)});
  return pc::FarPtr{seg, off};
}

void WriteFarField(uint16_t offset, pc::FarPtr value) {
  const pc::FarPtr at = BlockField(offset);
  pc::PokeW(at, value.offset);
  pc::PokeW(pc::FarPtr{at.segment, static_cast<uint16_t>(at.offset + 2)}, value.segment);
}

// Puts the handler kept in the block on the vector and keeps the vector's in the block.
void SwapVectorWithBlock(uint8_t number, uint16_t field) {
  const pc::FarPtr current = DosGetVector(number);
  DosSetVector(number, ReadFarField(field));
  WriteFarField(field, current);
}

void DriverCall(uint16_t function) {
  ResidentDriver.DriverRegisters.ax = function;
  // Nine words go in; the flags are the machine's own. All ten come back.
  pc::Registers r = ResidentDriver.DriverRegisters;
  r.flags = 0;
  pc::Intr(kDriverInt, r);
  ResidentDriver.DriverRegisters = r;
}

pc::FarPtr GetDriverInfo() {
  if (!ResidentDriver.DriversPresent) return pc::FarPtr{};
  ResidentDriver.DriverRegisters.cx = 0;
  DriverCall(driverfn::kInfoBlock);
  if (ResidentDriver.DriverRegisters.cx != DriverSignature) return pc::FarPtr{};
  return pc::FarPtr{ResidentDriver.DriverRegisters.ax, ResidentDriver.DriverRegisters.bx};
}

uint8_t RemoteReadChar() {
  DriverCall(driverfn::kReadChar);
  return ResidentDriver.DriverRegisters.bl();
}

void RemoteWriteChar(uint8_t ch) {
  ResidentDriver.DriverRegisters.bx = ch;
  DriverCall(driverfn::kWriteChar);
}

// The device actions of the remote streams.
void ReadFromRemote(TextStream& s) {
  s.Buffer = RemoteReadChar();
  s.BufferPos = 0;
  s.BufferEnd = 1;
}

void WriteToRemote(TextStream& s) {
  if (s.BufferPos > 0) RemoteWriteChar(s.Buffer);
  s.BufferPos = 0;
}

void OpenStream(TextStream& s, TextStream::StreamMode mode) {
  s.Mode = mode;
  s.Transfer = mode == TextStream::StreamMode::kInput ? ReadFromRemote : WriteToRemote;
}

}  // namespace

bool CallerOnline() {
  if (!ResidentDriver.DriversPresent) return true;
  DriverCall(driverfn::kCarrier);
  return ResidentDriver.DriverRegisters.bx == kCallerConnected;
}

void LocalOnlyToggle() {
  if (ResidentDriver.DriverInfo.IsNull() || pc::PeekB(BlockField(infoblock::kLocalSwitchAllowed)) == 0) return;
  SwapVectorWithBlock(pc::vec::kVideo, infoblock::kVideoHandler);
  SwapVectorWithBlock(pc::vec::kKeyboard, infoblock::kKeyboardHandler);
}

void InitResidentDriver() {
  ResidentDriver = {};
  const pc::FarPtr signature = DosGetVector(kSignatureVector);
  ResidentDriver.DriversPresent = signature.segment == 0 && signature.offset == DriverSignature;
  ResidentDriver.DriverInfo = GetDriverInfo();
  OpenStream(ResidentDriver.RemoteInput, TextStream::StreamMode::kInput);
  OpenStream(ResidentDriver.RemoteOutput, TextStream::StreamMode::kOutput);
  // No exit step: nothing ever waits in the one-character buffers, and the
  // drivers are not called at the end.
}

void StreamWrite(TextStream& s, std::string_view text) {
  for (char ch : text) {
    s.Buffer = static_cast<uint8_t>(ch);
    s.BufferPos = 1;
    s.Transfer(s);  // the buffer holds one character: it is full at once
  }
}

void StreamWriteLn(TextStream& s, std::string_view text) {
  StreamWrite(s, text);
  StreamWrite(s, "\r\n");
}

uint8_t StreamReadChar(TextStream& s) {
  if (s.BufferPos >= s.BufferEnd) s.Transfer(s);
  ++s.BufferPos;
  return s.Buffer;
}

}  // namespace drivers
