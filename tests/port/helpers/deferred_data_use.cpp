// Uses a data symbol of a library reached through stubs: this program must not link.
#include "tests/port/helpers/deferred_fixture.h"

int main()
{
    return fixture_shared_count;
}
