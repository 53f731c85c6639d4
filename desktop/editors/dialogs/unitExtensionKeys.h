// The one rule for the keys that extension pages write into a profile, for
// the product editor's HTML tabs and the profile editor's external pages
// alike. Both kinds are HTML files dropped beside the program: what their
// forms name is outside input.
#pragma once

#include <string>
#include <vector>

class QWidget;

// A key an extension's form may write: never the program's own keys
// ("Velocast/", "Runtime/", the UIN keys), nor a name with "=" or a control
// character (NUL, CR, LF and the others), which would not read back as the
// key it was written as.
bool IsExtensionKeyAllowed(const std::string& Key);

// After one save: the keys Page was refused, each named once and with its
// control characters written as escapes, go to the default log (one line)
// and into one warning. Nothing happens when Refused is empty.
void ReportRefusedExtensionKeys(QWidget* Owner, const std::string& Page,
                                const std::vector<std::string>& Refused);
