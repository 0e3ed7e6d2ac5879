// Two shared libraries (built from this file twice) whose functions threads bind at the same time
// (see deferred_fixture.h).
#include "tests/port/helpers/deferred_fixture.h"

extern "C" {

#ifdef DEFERRED_RACE_ONE
long fixture_race_one_a(long value)
{
    return value + 100;
}
long fixture_race_one_b(long value)
{
    return value + 200;
}
#else
long fixture_race_two_a(long value)
{
    return value + 300;
}
long fixture_race_two_b(long value)
{
    return value + 400;
}
#endif
}
