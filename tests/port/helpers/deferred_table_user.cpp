// A shared library bound on first use that needs libtovalu_deferred_table (see deferred_fixture.h).
#include "tests/port/helpers/deferred_fixture.h"

extern "C" long fixture_table_user_sum()
{
    return fixture_table_sum();
}
