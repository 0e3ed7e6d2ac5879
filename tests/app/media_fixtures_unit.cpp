// The media tests' fixture makers, built into this test program too.
#include "tests/media/media_fixtures.cpp"
