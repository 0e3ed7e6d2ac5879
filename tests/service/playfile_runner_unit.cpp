// The media tests' playfile runner, built into this test program too.
#include "tests/media/playfile_runner.cpp"
