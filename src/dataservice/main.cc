// tremlow: the data-transfer host service. Any argument makes it detach.
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "dataservice/data_server.h"

namespace {

bool OpenCoreDump() {
  struct rlimit old_limit;
  if (getrlimit(RLIMIT_CORE, &old_limit) != 0) return false;
  struct rlimit want;
  want.rlim_cur = RLIM_INFINITY;
  want.rlim_max = RLIM_INFINITY;
  if (setrlimit(RLIMIT_CORE, &want) == 0) return true;
  want.rlim_cur = old_limit.rlim_max;
  want.rlim_max = old_limit.rlim_max;
  return setrlimit(RLIMIT_CORE, &want) == 0;
}

bool runAsDaemon() { return daemon(1, 0) == 0; }

// Transfers allocate and free 128 KiB chunks by the thousand. Left to the
// defaults, each one is a fresh mapping or heap top that is handed back to
// the kernel at once, and every chunk pays for its pages again.
// Every call reads on threads of its own, and glibc would give each new
// thread an arena of its own, up to eight per core; an arena keeps up to
// the trim threshold at its top for good, so the idle process grew with
// every burst of concurrent calls. A few arenas serve all of them.
void TuneAllocator() {
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_ARENA_MAX, 4);
  // Freed memory at the top of an arena is kept for the next messages:
  // handed back at once, gRPC's receive buffers would fault their pages in
  // again on every read.
  mallopt(M_TOP_PAD, 64 << 20);
}

// Ends start-up at once: the retention thread may be running and must not
// hold up the exit, and no singleton is torn down under it.
[[noreturn]] void FailStartup() {
  fflush(stdout);
  fflush(stderr);
  _exit(255);
}

}  // namespace

int main(int argc, char** /*argv*/) {
  if (!OpenCoreDump()) FailStartup();
  if (argc > 1 && !runAsDaemon()) FailStartup();
  TuneAllocator();
  fs::DataServer& server = fs::DataServer::Instance();
  if (!server.Init(nullptr)) FailStartup();
  if (!server.Start()) FailStartup();
  return 1;
}
