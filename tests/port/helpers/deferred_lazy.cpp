// The shared library that one deferred-binding test watches being opened (see deferred_fixture.h).
#include "tests/port/helpers/deferred_fixture.h"

extern "C" int fixture_lazy_answer()
{
    return 42;
}
