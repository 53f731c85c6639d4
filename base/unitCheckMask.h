#pragma once
// Wildcard masks: "*" any run, "?" any character, "#" a digit 0-9, "[set]"
// and "[!set]" a run of characters from (or not from) the set. Bytes are
// compared exactly; callers fold case themselves.

#include <string>

bool CheckMask(const std::string& InputStr, const std::string& Mask);
