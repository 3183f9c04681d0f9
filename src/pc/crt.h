// The console text unit, as a DOS program's console library offers it: a window
// on the screen, colours, cursor, clearing, key tests and reads, line input with
// echo, and writing text and numbers. Every character goes through int 0x10 and
// every key through int 0x16, where a resident driver sees them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::crt {

// Resets the unit: window the whole screen, the attribute found on the screen at
// the cursor, output to the console window, no extended key half read.
void Init();

// Mode 3 (80x25 colour): clears the screen, window back to the whole screen, the
// attribute back to the one found at Init.
void TextMode();

// 1-based screen columns and rows, corners included; an invalid window is ignored.
void Window(int x1, int y1, int x2, int y2);
// 1-based within the window; a position outside it is ignored.
void GotoXY(int x, int y);
int WhereX();  // read back from the BIOS cursor, relative to the window
int WhereY();

// 0..15; a value with any of its upper four bits set gives its low four bits blinking.
void TextColor(uint8_t color);
void TextBackground(uint8_t color);  // low three bits
void HighVideo();                    // sets the high-intensity bit
uint8_t TextAttr();
void SetTextAttr(uint8_t attr);

void ClrScr();  // the window, with the current background; cursor to 1,1
void ClrEol();  // from the cursor to the window's right edge

bool KeyPressed();
// One character; an extended key reads as 0, then its scan code on the next call.
char ReadKey();
// Reads a line with echo until Enter: Backspace edits, the text stays on the screen,
// the cursor goes to the next line. At most 255 characters are kept.
std::string ReadLine();

// Writes to the console window, or to the standard-output device while re-bound.
// CR, LF, BS and BEL act as a teletype does; the window scrolls at its bottom.
// A failed write to the device ends the program with the run-time error report
// (shown on the console). A pending Ctrl-Break shows "^C" and halts with 255 at the
// start of every console read or write.
void Write(std::string_view text);
void Write(long number);
void WriteLn(std::string_view text = {});

// Output to DOS standard output (raw bytes, escape sequences included), and back.
void BindStdOutput();
void BindConsole();
bool BoundToStdOutput();

}  // namespace pc::crt
