// The system operator's maintenance menu: list accounts, set a balance, delete
// an account, each chosen by the beginning of its name with a confirmation.
#pragma once

#include <cstdint>
#include <string>

namespace sysop {

// Runs until the system operator quits; the door then ends the run.
void SysOpMenu();
void DeleteUser();
void EditUser();
void ListUsers();
// The record number (from 1) of the account the system operator confirmed, or 0.
uint16_t ConfirmMatch(const std::string& typed, const char* verb);
void EditBalance(uint16_t n);

}  // namespace sysop
