// A test build's way to end the process at a chosen step of an installation or a recovery, so
// that a test can show what a kill at that moment leaves behind, or to fail a step that the
// system seldom fails. Only a build with VORN_TEST_SEAMS has it; in any other build reached()
// and fails() do nothing.
#pragma once

class TestSeam
{
public:
    // With VORN_TEST_KILL_AT=<point>:<n> in the environment, the n-th arrival at point ends
    // the process with SIGKILL. Installation points: "extracted" (an archive entry written to the
    // work directory), "changed" (a path in an install root replaced or removed), "committing"
    // (everything installed, the commit record not yet written), "committed" (the commit
    // record on the disk, the backups not yet removed). Recovery points: "restoring" (a change
    // undone), "restored" (the journal marked as undone). Both: "tidying" (a backup removed).
    static void reached(const char *point);
    // With VORN_TEST_FAIL_AT=<point>:<n>, the n-th arrival at point returns true, and the
    // caller fails as if the system call there had failed with EBUSY. Points: "removing-backups"
    // (a backup store about to be removed).
    [[nodiscard]] static bool fails(const char *point);
};
