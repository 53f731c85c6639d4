// The one conversion from the library's strings (UTF-8 in std::string) to
// Qt's text, for widget code that shows them.
#pragma once

#include <QString>
#include <string>

inline QString Q(const std::string& S) {
    return QString::fromUtf8(S.data(), qsizetype(S.size()));
}
