#pragma once
// Message box types and answers, with the values of the original platform.
#include <cstdint>
#include <string>

inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr uint32_t MB_TYPEMASK = 0xF;
inline constexpr uint32_t MB_ICONMASK = 0xF0;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows a box through the application object (caption string 500) and returns the answer.
// Callable from the dialog thread and from the worker thread; blocks until answered.
int AfxMessageBox(const std::u16string& text, uint32_t type = MB_OK);
