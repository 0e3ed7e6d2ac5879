// A shared library whose constructor fills a table that its function then reads: the dependency
// of libtovalu_deferred_table_user, and opened by name as well (see deferred_fixture.h).
#include "tests/port/helpers/deferred_fixture.h"

namespace {

long g_table[64];

__attribute__((constructor)) void FillTable()
{
    for (long i = 0; i < 64; ++i)
        g_table[i] = i * i;
}

}  // namespace

extern "C" long fixture_table_sum()
{
    long sum = 0;
    for (long value : g_table)
        sum += value;
    return sum;
}
