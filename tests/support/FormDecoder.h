// Decodes a request body the way a web server's form handling does, so
// tests can check what a form sender really transmits.
#pragma once

#include <map>
#include <string>

namespace testsupport {

// A standard application/x-www-form-urlencoded decoder.
inline std::map<std::string, std::string> DecodeForm(const std::string& Body) {
    auto decode = [](const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+')
                out += ' ';
            else if (s[i] == '%' && i + 2 < s.size()) {
                out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else
                out += s[i];
        }
        return out;
    };
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start <= Body.size()) {
        size_t amp = Body.find('&', start);
        if (amp == std::string::npos) amp = Body.size();
        const std::string pair = Body.substr(start, amp - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            fields[decode(pair.substr(0, eq))] =
                eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
        }
        start = amp + 1;
    }
    return fields;
}

}  // namespace testsupport
