// short_read_fs: a read-only view of a backing directory whose every read
// answers at most a given number of bytes, the short reads that read(2) and
// pread(2) may legally give and network file systems do give. Files are
// opened with direct I/O, so the kernel hands each short answer to the
// reader as it is instead of filling its page cache.
//
// Run as: short_read_fs BACKING MOUNTPOINT MAX_READ
// Stays in the foreground, single-threaded, until the mount goes or it is
// signalled (it then unmounts). Tests start it in a mount namespace of its
// own through support/short_read_mount.h.

#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string g_backing;
size_t g_max_read = 65536;

std::string Backing(const char* path) { return g_backing + path; }

int GetAttr(const char* path, struct stat* st, struct fuse_file_info*) {
  return lstat(Backing(path).c_str(), st) == 0 ? 0 : -errno;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
  DIR* d = opendir(Backing(path).c_str());
  if (d == nullptr) return -errno;
  while (struct dirent* e = readdir(d)) {
    if (fill(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  closedir(d);
  return 0;
}

int Open(const char* path, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  int fd = open(Backing(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  fi->direct_io = 1;
  return 0;
}

int Read(const char*, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  const size_t want = std::min(size, g_max_read);
  for (;;) {
    ssize_t n = pread(static_cast<int>(fi->fh), buf, want, off);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return -errno;
  }
}

int Release(const char*, struct fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || atol(argv[3]) <= 0) {
    fprintf(stderr, "usage: %s BACKING MOUNTPOINT MAX_READ\n", argv[0]);
    return 2;
  }
  g_backing = argv[1];
  g_max_read = static_cast<size_t>(atol(argv[3]));

  struct fuse_operations ops = {};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;

  std::string opts = "ro,fsname=short_read_fs";
  std::vector<char*> args = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-s"),
                             const_cast<char*>("-o"), &opts[0]};
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
