// Hands an address or a file to the desktop's opener (xdg-open). The browser
// panes and the application core share it, so every outside address leaves
// the program through the same checks.
#pragma once

#include <functional>
#include <string>

// Only http, https and mailto addresses and existing local files (an
// absolute path, or a "file://" address of one) are handed over; the target
// goes to xdg-open as one argument, never through a shell. False when the
// target is refused or the opener cannot be started or fails.
bool ShellOpenDocument(const std::string& Target);

// True for an address with the scheme http, https or mailto (any letter
// case); an http or https address also needs "//" and a host after the scheme.
bool IsWebOrMailAddress(const std::string& Target);

// The one way by which an address that came from outside the program (a
// profile value, a remote page, a redirect) reaches the desktop: only web
// and mail addresses are handed over, never a local file or a command.
// False when refused or when the opener fails.
bool OpenWebOrMailAddress(const std::string& Address);
// Replaces the desktop's opener behind OpenWebOrMailAddress (tests); nil
// restores it.
void SetWebAddressOpener(std::function<bool(const std::string&)> Opener);
