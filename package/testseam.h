// A test build's way to end the process at a chosen step of an installation, so that a test can
// show what a kill at that moment leaves behind. Only a build with VORN_TEST_SEAMS has it; in any
// other build reached() does nothing.
#pragma once

class TestSeam
{
public:
    // With VORN_TEST_KILL_AT=<point>:<n> in the environment, the n-th arrival at point ends
    // the process with SIGKILL. Points: "extracted" (an archive entry written to the work
    // directory), "changed" (a path in an install root replaced or removed), "committing"
    // (everything installed, the commit record not yet written), "committed" (the commit
    // record on the disk, the backups not yet removed).
    static void reached(const char *point);
};
