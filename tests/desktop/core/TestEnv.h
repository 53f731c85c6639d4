#pragma once
#include <string>

// The temporary root of this test run (HOME, XDG folders below it).
const std::string& TestRoot();
// A new empty folder below the root, ending with "/".
std::string FreshFolder(const std::string& name);
