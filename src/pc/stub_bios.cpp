// TEMPORARY stand-ins until the BIOS services and the console unit land.
#include "pc/bios.h"
#include "pc/console_text.h"
#include "pc/screen.h"
namespace pc {
void Screen::Reset() {}
void Screen::Put(Position, Cell) {}
void Screen::SetCursor(Position) {}
void Screen::SetShape(CursorShape) {}
void Screen::Scroll(Rect, int, uint8_t) {}
std::string Screen::RowText(int) const { return {}; }
void Screen::RemoveObserver(ScreenObserver*) {}
Screen& TheScreen() { static Screen s; return s; }
}  // namespace pc
namespace pc::bios {
void PushKey(Key) {}
bool KeyWaiting() { return false; }
Key PopKey() { return {}; }
void ClearKeys() {}
void InstallBiosHandlers() {}
FarPtr VideoHandler() { return {}; }
FarPtr KeyboardHandler() { return {}; }
}  // namespace pc::bios
namespace pc::crt {
void Init() {}
void TextMode() {}
void Window(int, int, int, int) {}
void GotoXY(int, int) {}
int WhereX() { return 1; }
int WhereY() { return 1; }
void TextColor(uint8_t) {}
void TextBackground(uint8_t) {}
void HighVideo() {}
uint8_t TextAttr() { return 7; }
void SetTextAttr(uint8_t) {}
void ClrScr() {}
void ClrEol() {}
bool KeyPressed() { return false; }
char ReadKey() { return 0; }
std::string ReadLine() { return {}; }
void Write(std::string_view) {}
void Write(long) {}
void WriteLn(std::string_view) {}
void BindStdOutput() {}
void BindConsole() {}
bool BoundToStdOutput() { return false; }
}  // namespace pc::crt
