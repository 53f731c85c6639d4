// The loopback HTTP fixture is shared with the base library's tests; it is
// compiled into this suite as well.
#include "tests/base/FakeHttpServer.cpp"
