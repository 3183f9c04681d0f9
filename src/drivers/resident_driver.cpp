// Calls into the resident drivers and the remote-only streams built on them.
#include "drivers/resident_driver.h"

#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/stops.h"

namespace drivers {

bool DriversPresent = false;
pc::FarPtr DriverInfo{};
pc::Registers DriverRegisters{};
TextStream RemoteOutput;
TextStream RemoteInput;

namespace {

constexpr uint8_t kDosInt = 0x21;
constexpr uint8_t kDosGetVector = 0x35;
constexpr uint8_t kDosSetVector = 0x25;
constexpr uint8_t kVideoInt = 0x10;
constexpr uint8_t kKeyboardInt = 0x16;
constexpr uint16_t kCallerConnected = 1;

// The DOS get- and set-interrupt-vector services.
pc::FarPtr DosGetVector(uint8_t number) {
  pc::Registers r;
  r.set_ah(kDosGetVector);
  r.set_al(number);
  pc::Intr(kDosInt, r);
  return pc::FarPtr{r.es, r.bx};
}

void DosSetVector(uint8_t number, pc::FarPtr to) {
  pc::Registers r;
  r.set_ah(kDosSetVector);
  r.set_al(number);
  r.ds = to.segment;
  r.dx = to.offset;
  pc::Intr(kDosInt, r);
}

pc::FarPtr BlockField(uint16_t offset) {
  return pc::FarPtr{DriverInfo.segment, static_cast<uint16_t>(DriverInfo.offset + offset)};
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

// The device actions of the remote streams.
void ReadFromRemote(TextStream& s) {
  s.buffer = RemoteReadChar();
  s.bufferPos = 0;
  s.bufferEnd = 1;
}

void WriteToRemote(TextStream& s) {
  if (s.bufferPos > 0) RemoteWriteChar(s.buffer);
  s.bufferPos = 0;
}

void Nothing(TextStream&) {}

void CloseStream(TextStream& s) { s.mode = TextStream::Mode::kClosed; }

void OpenStream(TextStream& s, TextStream::Mode mode) {
  s = TextStream{};
  s.mode = mode;
  s.transfer = mode == TextStream::Mode::kInput ? ReadFromRemote : WriteToRemote;
  s.flush = Nothing;
  s.close = CloseStream;
}

}  // namespace

void DriverCall(uint16_t function) {
  DriverRegisters.ax = function;
  // Nine words go in; the flags are the machine's own. All ten come back.
  pc::Registers r = DriverRegisters;
  r.flags = 0;
  pc::Intr(kDriverInt, r);
  DriverRegisters = r;
}

pc::FarPtr GetDriverInfo() {
  if (!DriversPresent) return pc::FarPtr{};
  DriverRegisters.cx = 0;
  DriverCall(driverfn::kInfoBlock);
  if (DriverRegisters.cx != DriverSignature) return pc::FarPtr{};
  return pc::FarPtr{DriverRegisters.ax, DriverRegisters.bx};
}

bool CallerOnline() {
  if (!DriversPresent) return true;
  DriverCall(driverfn::kCarrier);
  return DriverRegisters.bx == kCallerConnected;
}

uint8_t RemoteReadChar() {
  DriverCall(driverfn::kReadChar);
  return DriverRegisters.bl();
}

void RemoteWriteChar(uint8_t ch) {
  DriverRegisters.bx = ch;
  DriverCall(driverfn::kWriteChar);
}

void LocalOnlyToggle() {
  if (DriverInfo.IsNull() || pc::PeekB(BlockField(infoblock::kLocalSwitchAllowed)) == 0) return;
  SwapVectorWithBlock(kVideoInt, infoblock::kVideoHandler);
  SwapVectorWithBlock(kKeyboardInt, infoblock::kKeyboardHandler);
}

void InitResidentDriver() {
  const pc::FarPtr signature = DosGetVector(kSignatureVector);
  DriversPresent = signature.segment == 0 && signature.offset == DriverSignature;
  DriverInfo = GetDriverInfo();
  OpenStream(RemoteInput, TextStream::Mode::kInput);
  OpenStream(RemoteOutput, TextStream::Mode::kOutput);
  // Nothing ever waits in the one-character buffers, so the step has nothing to
  // flush or close; the drivers are not called at the end.
  pc::InstallExitStep([] {});
}

void StreamWrite(TextStream& s, std::string_view text) {
  for (char ch : text) {
    s.buffer = static_cast<uint8_t>(ch);
    s.bufferPos = 1;
    s.transfer(s);  // the buffer holds one character: it is full at once
  }
}

void StreamWriteLn(TextStream& s, std::string_view text) {
  StreamWrite(s, text);
  StreamWrite(s, "\r\n");
}

uint8_t StreamReadChar(TextStream& s) {
  if (s.bufferPos >= s.bufferEnd) s.transfer(s);
  ++s.bufferPos;
  return s.buffer;
}

}  // namespace drivers
