// A lock folder of its own for each test process, named in
// $TEMPSERIAL_LOCK_DIR before any test runs, so that every program a test
// starts (and the program's units the test calls) keeps its lock files
// there: no test touches the system's /run/lock, where a lock file left by
// a killed program could turn away a line of whoever runs next. A test that
// needs another folder names it in its program's environment.

#include "harness.h"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace {

struct OwnLockFolder {
    OwnLockFolder()
    {
        // Sticky and open to all, as /run/lock is: a test may run its program
        // as another user.
        chmod(dir.path.c_str(), 01777);
        setenv("TEMPSERIAL_LOCK_DIR", dir.path.c_str(), 1);
    }
    harness::ScratchDir dir;
};

const OwnLockFolder folder;

} // namespace
