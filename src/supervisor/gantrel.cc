// gantrel: keeps one program running. It detaches, starts the program named
// by its first argument as its child, and starts it again at once whenever a
// signal kills it; a child that exits by itself is left dead.
//
// Usage: gantrel program-path [program arguments...]
//
// Single-threaded. Signals are taken synchronously with sigwait, so no
// handler runs asynchronously and no state needs locking. The child inherits
// the blocked signal set across fork and execve.

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Status of a child whose execve failed: a normal exit, so it is not
// started again.
constexpr int kExecFailedStatus = 127;

// Back-off between attempts when a restart cannot fork.
constexpr long kForkRetryFirstMs = 100;
constexpr long kForkRetryMaxMs = 2000;

int _child_process = -1;
const char* child_program = nullptr;
char** child_agrs = nullptr;
sigset_t _mask;
sigset_t _old_mask;

// A killed child awaits a restart that could not fork yet; SIGALRM retries.
bool restart_pending = false;
long fork_retry_ms = kForkRetryFirstMs;

void WriteOut(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

void WriteErr(const char* text) {
  fputs(text, stderr);
  fflush(stderr);
}

bool RunAsDaemon() {
  int rc = daemon(1, 0);
  if (rc != 0) {
    printf("111111111111111 %d - %d\n", errno, rc);
    fflush(stdout);
    return false;
  }
  return true;
}

bool BlockSignal() {
  sigemptyset(&_mask);
  sigaddset(&_mask, SIGHUP);
  sigaddset(&_mask, SIGALRM);
  sigaddset(&_mask, SIGINT);
  sigaddset(&_mask, SIGCHLD);
  sigaddset(&_mask, SIGPIPE);
  sigaddset(&_mask, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &_mask, &_old_mask) != 0) {
    WriteErr("pthread_sigmask fail\n");
    return false;
  }
  return true;
}

int StartChild() {
  _child_process = fork();
  if (_child_process < 0) {
    WriteErr("fork error\n");
    return _child_process;
  }
  if (_child_process > 0) {
    WriteOut("fork ok\n");
    return _child_process;
  }
  execve(child_program, child_agrs, environ);
  WriteErr("exec error\n");
  // _exit: the parent's exit handlers and stdio buffers are not ours to run.
  _exit(kExecFailedStatus);
}

void ArmForkRetry() {
  struct itimerval timer;
  memset(&timer, 0, sizeof(timer));
  timer.it_value.tv_sec = fork_retry_ms / 1000;
  timer.it_value.tv_usec = (fork_retry_ms % 1000) * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
  fork_retry_ms = fork_retry_ms * 2 > kForkRetryMaxMs ? kForkRetryMaxMs
                                                      : fork_retry_ms * 2;
}

// A failed fork must not leave the host without its program for good: keep
// trying with a growing delay until a child runs again.
void Restart() {
  _child_process = StartChild();
  if (_child_process < 0) {
    restart_pending = true;
    ArmForkRetry();
    return;
  }
  restart_pending = false;
  fork_retry_ms = kForkRetryFirstMs;
}

void SigHandler(int signo) {
  switch (signo) {
    case SIGCHLD: {
      int exit_status = 0;
      waitpid(_child_process, &exit_status, WNOHANG);
      if (WIFSIGNALED(exit_status)) {
        printf("child exit by signal:%d\n", exit_status & 0x7f);
        fflush(stdout);
        Restart();
      } else {
        printf("child exit normally:%d\n", exit_status);
        fflush(stdout);
      }
      break;
    }
    case SIGALRM:
      if (restart_pending) Restart();
      break;
    default:
      // SIGHUP, SIGINT, SIGPIPE, SIGTERM are consumed and ignored.
      break;
  }
}

[[noreturn]] void WaitSignal() {
  for (;;) {
    int signo = 0;
    if (sigwait(&_mask, &signo) != 0) {
      WriteErr("wait signal error\n");
      continue;
    }
    SigHandler(signo);
  }
}

bool RaiseCoreLimit() {
  struct rlimit old_limit;
  if (getrlimit(RLIMIT_CORE, &old_limit) != 0) return false;
  struct rlimit limit;
  limit.rlim_cur = RLIM_INFINITY;
  limit.rlim_max = RLIM_INFINITY;
  if (setrlimit(RLIMIT_CORE, &limit) == 0) return true;
  limit.rlim_cur = old_limit.rlim_max;
  limit.rlim_max = old_limit.rlim_max;
  return setrlimit(RLIMIT_CORE, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 255;
  child_program = argv[1];
  child_agrs = &argv[1];

  // A launcher that ignores SIGCHLD would have every child reaped behind our
  // back, and no death would ever be seen or restarted.
  signal(SIGCHLD, SIG_DFL);

  if (!RaiseCoreLimit()) return 255;
  if (!RunAsDaemon()) return 255;
  if (!BlockSignal()) return 255;
  if (StartChild() < 0) return 255;
  WaitSignal();
}
