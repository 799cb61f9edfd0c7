// Program entry: runs the desktop front end and hands its exit code on.
#include "kestrune/preflight/launch.h"

int main(int argc, char *argv[])
{
    return kestrune::preflight::launch(argc, argv);
}
