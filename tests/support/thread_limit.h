// Thread starts that really fail. RLIMIT_NPROC caps the tasks of one real
// uid on the whole machine and does not bind root, so a test runs the code
// under a uid that no other process has; the limit then caps exactly that
// code's threads: the uid's tasks now, plus the few it may still start.
// Thread-safe: no state of its own.
#ifndef TREMLOW_TESTS_SUPPORT_THREAD_LIMIT_H_
#define TREMLOW_TESTS_SUPPORT_THREAD_LIMIT_H_

#include <sys/resource.h>
#include <sys/types.h>

// A uid (and gid) that no other process has while `owner` lives: pids are
// below 2^22, so the uids stay clear of any real account.
uid_t FreshUid(pid_t owner);

// Makes the calling process run as `uid`, its gid and no groups, without
// root's capabilities; for a forked child. True when it did.
bool TakeUid(uid_t uid);

// Threads of process `pid` whose real uid is `uid`, which the kernel counts
// against that uid's RLIMIT_NPROC; -1 when the process is gone.
int TasksOfUid(pid_t pid, uid_t uid);

// Sets the soft RLIMIT_NPROC of process `pid`, which runs as `uid` and its
// gid, to `soft` (at most its hard limit: RLIM_INFINITY gives that). Set
// from a child that takes those ids: without CAP_SYS_RESOURCE only a
// process of the same ids may. True when it was set.
bool SetTaskLimit(pid_t pid, uid_t uid, rlim_t soft);

#endif  // TREMLOW_TESTS_SUPPORT_THREAD_LIMIT_H_
