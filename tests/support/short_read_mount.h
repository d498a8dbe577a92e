// A mount of support/short_read_fs.cc for one test: a read-only view of a
// backing directory whose every read answers at most max_read bytes.
//
// The file system's process runs in a private mount namespace of its own,
// so no other process (another test's server starting meanwhile, say)
// copies the mount, and it goes with that process whatever happens. It is
// reached through the process's root: path() is "/proc/<pid>/root/...",
// which any root process of this pid namespace can open, a server in a
// namespace of its own too.
//
// The constructor waits (bounded) until the mount is there; ok() is false,
// with error(), where FUSE cannot be mounted. The destructor ends the
// process, which unmounts.
//
// Not thread-safe: one owner, on the thread that made it (the process is
// also ended when that thread ends).
#ifndef TREMLOW_TESTS_SUPPORT_SHORT_READ_MOUNT_H_
#define TREMLOW_TESTS_SUPPORT_SHORT_READ_MOUNT_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

class ShortReadMount {
 public:
  ShortReadMount(const std::string& backing, size_t max_read);
  ~ShortReadMount();

  ShortReadMount(const ShortReadMount&) = delete;
  ShortReadMount& operator=(const ShortReadMount&) = delete;

  // False where there is no FUSE device to mount with.
  static bool Available();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The mount as seen from here: backing's files are path() + "/" + name.
  const std::string& path() const { return path_; }

 private:
  bool Mounted() const;
  // Ends the file system's process, killing it when it does not end itself.
  void Reap();

  std::string root_;  // holds the mount point and the file system's output
  std::string mnt_;   // the mount point in the process's namespace
  std::string path_;
  std::string error_;
  pid_t pid_ = -1;
};

#endif  // TREMLOW_TESTS_SUPPORT_SHORT_READ_MOUNT_H_
