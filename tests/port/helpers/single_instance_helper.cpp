// A second start for the single-instance tests: single_instance_helper FOLDER [TEXT]
// Exit 0: handed over and accepted; 1: handed over but refused; 2: became the primary or ran
// alone; 3: bad arguments.
#include <string>

#include "port/instance/single_instance.h"
#include "port/win32/file_names.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
        return 3;
    port::SingleInstance instance{std::filesystem::path(argv[1])};
    if (instance.Acquire() != port::InstanceRole::Secondary)
        return 2;
    // The player's own command line takes its file name this way.
    return instance.SendToPrimary(port::FileNameToWide(argc == 3 ? argv[2] : "")) ? 0 : 1;
}
