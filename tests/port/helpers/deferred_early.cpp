// The shared library that the background-opening test opens before any call (see deferred_fixture.h).
#include "tests/port/helpers/deferred_fixture.h"

extern "C" int fixture_early_answer()
{
    return 7;
}
