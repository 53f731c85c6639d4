// Hands an address or a file to the desktop's opener (xdg-open). The browser
// panes and the application core share it, so every outside address leaves
// the program through the same checks.
#pragma once

#include <string>

// Only http, https and mailto addresses and existing local files (an
// absolute path, or a "file://" address of one) are handed over; the target
// goes to xdg-open as one argument, never through a shell. False when the
// target is refused or the opener cannot be started or fails.
bool ShellOpenDocument(const std::string& Target);

// True for an address with the scheme http, https or mailto (any letter case).
bool IsWebOrMailAddress(const std::string& Target);
