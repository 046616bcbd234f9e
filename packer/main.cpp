// The `onefile` packer: takes the arguments and hands them to the command line.
#include "packer/command_line.h"

int main(int argc, char** argv) {
    return run_onefile(argc, argv);
}
