// The loopback FTP fixture lives beside the platform tests; it is compiled
// into this suite as well.
#include "tests/platform/inet/FakeFtpServer.cpp"
