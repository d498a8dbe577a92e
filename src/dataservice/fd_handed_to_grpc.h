// HandedOutOfSight is called on a descriptor as it is handed to gRPC, which
// owns and closes it from then on. gRPC's calls are outside
// ThreadSanitizer's sight (scripts/tsan.supp leaves out the calls its
// libraries make), so the tool never sees that close, and would take
// whoever gets the number next for a race with the descriptor's creation.
// It is told of the close as the descriptor leaves, before the number can
// be reused. Elsewhere it does nothing.
//
// Thread-safety: safe from any thread.
#ifndef TREMLOW_DATASERVICE_FD_HANDED_TO_GRPC_H_
#define TREMLOW_DATASERVICE_FD_HANDED_TO_GRPC_H_

#if defined(__SANITIZE_THREAD__)
#define TREMLOW_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TREMLOW_TSAN 1
#endif
#endif

#ifdef TREMLOW_TSAN
// ThreadSanitizer's hook for a close(2) it cannot see (its
// linux_syscall_hooks.h, which GCC does not ship).
extern "C" void __sanitizer_syscall_pre_impl_close(long fd);
#endif

namespace fs {

inline void HandedOutOfSight(int fd) {
#ifdef TREMLOW_TSAN
  __sanitizer_syscall_pre_impl_close(fd);
#else
  (void)fd;
#endif
}

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_FD_HANDED_TO_GRPC_H_
