// The account file VORLI.DAT's record and its locks, for the door, the node host's
// account tools and the sample BBS alike. The file is one 34-byte record per
// caller who ever used the teller, from record 1 at offset 0, little-endian:
//
//   0   name: a length byte, then 25 characters (CP437, as the BBS stores names)
//   26  balance in minutes, 16 bits, signed
//   28  the day of the last withdrawal: year of the century, month, day (0 0 0: none)
//   31  minutes withdrawn that day, 16 bits, signed
//   33  0 in use, 1 deleted
//
// Every change of record n is made under a lock on the one byte at 0x40000000 + n,
// and every append under the byte at 0x7FFFFFFF: far past any record, so that
// readers and scans never meet them. The two are never held together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/record_fields.h"

namespace common::account {

constexpr uint16_t kRecordSize = 34;
constexpr size_t kNameMax = 25;

// The fields' offsets.
constexpr size_t Name = 0;
constexpr size_t Balance = 26;
constexpr size_t LastWithdrawal = 28;
constexpr size_t WithdrawnToday = 31;
constexpr size_t Deleted = 33;

// The locks' offsets in VORLI.DAT.
constexpr uint32_t kRecordLockBase = 0x40000000;
constexpr uint32_t kAppendLockOffset = 0x7FFFFFFF;
constexpr uint32_t RecordLockOffset(uint32_t n) { return kRecordLockBase + n; }  // record n, from 1

using Record = std::array<uint8_t, kRecordSize>;
using Date = std::array<uint8_t, 3>;  // year of the century, month, day

// A record's fields as values.
struct Fields {
  std::string Name;  // at most kNameMax characters are kept
  int16_t Balance = 0;
  Date LastWithdrawal{};
  int16_t WithdrawnToday = 0;
  bool Deleted = false;
};

inline Fields Decode(const uint8_t* record) {
  Fields f;
  f.Name = GetText(record, Name, kNameMax);
  f.Balance = GetInt16(record, Balance);
  for (size_t i = 0; i < f.LastWithdrawal.size(); ++i) f.LastWithdrawal[i] = record[LastWithdrawal + i];
  f.WithdrawnToday = GetInt16(record, WithdrawnToday);
  f.Deleted = record[Deleted] != 0;
  return f;
}

// The record of `f`; the name's unused characters are zero.
inline Record Encode(const Fields& f) {
  Record r{};
  SetText(r.data(), Name, f.Name, kNameMax);
  SetInt16(r.data(), Balance, f.Balance);
  for (size_t i = 0; i < f.LastWithdrawal.size(); ++i) r[LastWithdrawal + i] = f.LastWithdrawal[i];
  SetInt16(r.data(), WithdrawnToday, f.WithdrawnToday);
  r[Deleted] = f.Deleted ? 1 : 0;
  return r;
}

}  // namespace common::account
