// logreader: prints log files with their enciphered lines deciphered.
//
//   logreader [-key:KEY] [FILE...]
//
// Reads each FILE (standard input when none is given) line by line; a line
// that holds a blank is printed as it is, any other is Base64-decoded and
// deciphered with the log-line key ("Zeq" unless -key: gives the key the
// program was set up with, or MERVANTIS_LOG_KEY holds it).

#include "base/unitLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: logreader [-key:KEY] [FILE...]\n"
                 "Prints log files with enciphered lines made readable.\n");
}

void Decode(std::istream& in, const std::string& key) {
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            std::cout << '\n';
            continue;
        }
        std::cout << DecodeLogLineWithKey(line, key) << '\n';
    }
}

bool StartsWithNoCase(const char* s, const char* prefix) {
    return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string key = DefaultLogLineKey;
    if (const char* env = std::getenv("MERVANTIS_LOG_KEY"); env && *env) key = env;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (StartsWithNoCase(argv[i], "-key:")) {
            key = argv[i] + 5;
        } else if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help") ||
                   !std::strcmp(argv[i], "-?")) {
            Usage();
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            std::fprintf(stderr, "logreader: unknown switch %s\n", argv[i]);
            Usage();
            return 2;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        Decode(std::cin, key);
        return 0;
    }
    int rc = 0;
    for (const std::string& name : files) {
        if (name == "-") {
            Decode(std::cin, key);
            continue;
        }
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "logreader: cannot open %s: %s\n", name.c_str(),
                         std::strerror(errno));
            rc = 1;
            continue;
        }
        if (files.size() > 1) std::cout << "==> " << name << " <==\n";
        Decode(in, key);
    }
    return rc;
}
