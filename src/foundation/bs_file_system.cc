#include "foundation/bs_file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "foundation/bs_local_file_random_access.h"
#include "foundation/bs_local_file_random_reader.h"
#include "foundation/bs_local_file_random_writer.h"
#include "foundation/bs_local_file_seq_reader.h"
#include "foundation/bs_local_file_seq_writer.h"
#include "platform/bl_function.h"
#include "platform/files/bl_directory.h"

namespace bs {

namespace {

// Closes a stdio stream on scope exit unless released.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

const size_t kReadAllBlock = 128 * 1024;

// Opens `fname` without waiting and refuses what is no file or device: a
// FIFO would hold open() until a peer came, and neither a FIFO nor a socket
// can be read or written as a file. The descriptor then blocks as usual.
// Close-on-exec: a command run meanwhile must not hold the file open.
BsStatus OpenTarget(const std::string& fname, int oflag, mode_t mode,
                    const char* call, int* fd) {
  *fd = open(fname.c_str(), oflag | O_NONBLOCK | O_CLOEXEC, mode);
  if (*fd < 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "%s file(%s) failed, errno(%d)",
                    call, fname.c_str(), err);
  }
  struct stat st;
  int err = fstat(*fd, &st) != 0 ? errno : 0;
  if (err == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) err = ENXIO;
  if (err == 0) {
    int fl = fcntl(*fd, F_GETFL);
    if (fl < 0 || fcntl(*fd, F_SETFL, fl & ~O_NONBLOCK) != 0) err = errno;
  }
  if (err == 0) return BsStatusOk;
  close(*fd);
  *fd = -1;
  if (err == ENXIO) {
    return BsStatus(FailureFromErrno(err),
                    "file(%s) is a pipe or socket, not a file or device",
                    fname.c_str());
  }
  return BsStatus(FailureFromErrno(err), "%s file(%s) failed, errno(%d)",
                  call, fname.c_str(), err);
}

// The stream and descriptor openers behind the Make* factories; a stream
// is created with the mode fopen() would give it.
BsStatus OpenStream(const std::string& fname, const char* mode, FILE** f) {
  const bool read = mode[0] == 'r';
  int oflag = read ? 0 : O_CREAT | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
  oflag |= strchr(mode, '+') != nullptr ? O_RDWR : (read ? O_RDONLY : O_WRONLY);
  int fd = -1;
  BsStatus s = OpenTarget(fname, oflag, 0666, "fopen", &fd);
  if (s.Failure()) return s;
  *f = fdopen(fd, mode);
  if (*f != nullptr) return BsStatusOk;
  int err = errno;
  close(fd);
  return BsStatus(FailureFromErrno(err), "fopen file(%s) failed, errno(%d)",
                  fname.c_str(), err);
}

BsStatus OpenDescriptor(const std::string& fname, int oflag, int* fd) {
  return OpenTarget(fname, oflag, 0640, "open", fd);
}

// `access` widened by the create and truncate bits of a factory flag.
int WritableOpenFlags(int access, int flag) {
  if (flag & BS_FILE_FLAG_CREATE) access |= O_CREAT;
  if (flag & BS_FILE_FLAG_TRUNCATE) access |= O_TRUNC;
  return access;
}

}  // namespace

BsFileSystem::BsFileSystem() : _scheme("local"), _os_type("linux") {}

BsFileSystem::BsFileSystem(const std::string& scheme)
    : _scheme(scheme), _os_type("linux") {}

BsFileSystem::~BsFileSystem() = default;

BsStatus BsFileSystem::GetFsInfo(FsInfo& fs_info) {
  fs_info.version = "1.0";
  fs_info.os_type = _os_type;
  fs_info.os_version.clear();
  fs_info.scheme = _scheme;
  return BsStatusOk;
}

BsStatus BsFileSystem::WriteAll(const std::string& fname,
                                const std::string& buf) {
  FILE* f = fopen(fname.c_str(), "we");
  if (f == nullptr) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "fopen(%s) failed, errno(%d)",
                    fname.c_str(), err);
  }
  errno = 0;
  size_t n = buf.empty() ? 0 : fwrite_unlocked(buf.data(), 1, buf.size(), f);
  if (n != buf.size()) {
    int err = errno;
    fclose(f);
    return BsStatus(FailureFromErrno(err),
                    "fwrite_unlocked failed, errno(%d)", err);
  }
  // Small contents sit in the stream buffer until here: a full disk shows
  // up only now.
  if (fclose(f) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "fclose(%s) failed, errno(%d)",
                    fname.c_str(), err);
  }
  return BsStatusOk;
}

BsStatus BsFileSystem::ReadAll(const std::string& fname, std::string& buf) {
  int64_t size = 0;
  BsStatus s = FileSize(fname, size);
  if (s.Failure()) return s;
  struct stat st;
  if (stat(fname.c_str(), &st) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "stat file(%s) failed, errno(%d)",
                    fname.c_str(), err);
  }
  if (S_ISDIR(st.st_mode)) {
    return BsStatus(BS_ERROR_EISDIR, "read file(%s) failed, errno(%d)",
                    fname.c_str(), EISDIR);
  }
  if (size > 0 && static_cast<uint64_t>(size) > kBsReadAllMaxBytes) {
    return BsStatus(BS_ERROR_EFBIG,
                    "file(%s) size(%ld) exceeds the read limit(%lu)",
                    fname.c_str(), static_cast<long>(size),
                    static_cast<unsigned long>(kBsReadAllMaxBytes));
  }
  // Only a character device can yield data without reporting a size; pipes
  // keep reading as empty rather than blocking the caller.
  if (size == 0 && !S_ISCHR(st.st_mode)) {
    buf.clear();
    return BsStatusOk;
  }

  FilePtr f(fopen(fname.c_str(), "re"));
  if (!f) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "fopen(%s) failed, errno(%d)",
                    fname.c_str(), err);
  }
  // Read to the end rather than trusting the size: files change, and
  // character devices report none.
  std::string data;
  if (size > 0) data.reserve(static_cast<size_t>(size));
  std::unique_ptr<char[]> block(new char[kReadAllBlock]);
  for (;;) {
    errno = 0;
    size_t n = fread_unlocked(block.get(), 1, kReadAllBlock, f.get());
    if (data.size() + n > kBsReadAllMaxBytes) {
      return BsStatus(BS_ERROR_EFBIG, "file(%s) exceeds the read limit(%lu)",
                      fname.c_str(),
                      static_cast<unsigned long>(kBsReadAllMaxBytes));
    }
    data.append(block.get(), n);
    if (n == kReadAllBlock) continue;
    if (feof_unlocked(f.get())) break;
    int err = errno;
    if (ferror_unlocked(f.get()) && err == EINTR) {
      clearerr_unlocked(f.get());
      continue;
    }
    return BsStatus(FailureFromErrno(err), "read file(%s) failed, errno(%d)",
                    fname.c_str(), err);
  }
  buf.swap(data);
  return BsStatusOk;
}

BsStatus BsFileSystem::FileSize(const std::string& fname, int64_t& size) {
  size = 0;
  struct stat st;
  if (stat(fname.c_str(), &st) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "stat file(%s) failed, errno(%d)",
                    fname.c_str(), err);
  }
  if (!S_ISBLK(st.st_mode)) {
    size = st.st_size;
    return BsStatusOk;
  }
  int fd = open(fname.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "stat file(%s) failed, errno(%d)",
                    fname.c_str(), err);
  }
  off64_t end = lseek64(fd, 0, SEEK_END);
  int err = errno;
  close(fd);
  if (end < 0) {
    return BsStatus(FailureFromErrno(err),
                    "lseek64 file(%s) failed, errno(%d)", fname.c_str(), err);
  }
  size = end;
  return BsStatusOk;
}

bool BsFileSystem::FileExist(const std::string& fname) {
  return access(fname.c_str(), F_OK) == 0;
}

BsStatus BsFileSystem::Truncate(const std::string& path, int64_t off) {
  if (truncate(path.c_str(), static_cast<off_t>(off)) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err),
                    "truncate file(%s) failed, errno(%d)", path.c_str(), err);
  }
  return BsStatusOk;
}

BsStatus BsFileSystem::System(const std::string& sh, std::string& result) {
  if (!bl::BlFunction::ExeSystem(sh, &result)) {
    return BsStatus(BS_ERROR_FS_FAILED, "sh: %s failed.", sh.c_str());
  }
  return BsStatusOk;
}

BsStatus BsFileSystem::MkDir(const std::string& fname, bool all) {
  if (all) {
    if (!bl::BlDirectory::BlDirCreate(fname)) {
      return BsStatus(BS_ERROR_FS_FAILED, "can not mkdir %s", fname.c_str());
    }
    return BsStatusOk;
  }
  if (mkdir(fname.c_str(), 0640) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "mkdir %s failed: %d",
                    fname.c_str(), err);
  }
  return BsStatusOk;
}

BsStatus BsFileSystem::RmDir(const std::string& fname, bool force) {
  if (force) {
    if (!bl::BlDirectory::BlDirDelete(fname)) {
      return BsStatus(BS_ERROR_FS_FAILED, "can not rmdir %s", fname.c_str());
    }
    return BsStatusOk;
  }
  if (rmdir(fname.c_str()) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "rm %s failed: %d", fname.c_str(),
                    err);
  }
  return BsStatusOk;
}

BsStatus BsFileSystem::GetChildren(const std::string& fname,
                                   std::vector<DirChild>& children) {
  DIR* dir = opendir(fname.c_str());
  if (dir == nullptr) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "can not opendir %s, err(%d)\n",
                    fname.c_str(), err);
  }
  BsStatus result;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      // A listing cut short by an error must not pass for a whole one.
      if (errno != 0) {
        int err = errno;
        result = BsStatus(FailureFromErrno(err),
                          "can not readdir %s, err(%d)\n", fname.c_str(), err);
      }
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string full = fname + "/" + name;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) {
      int err = errno;
      result = BsStatus(FailureFromErrno(err), "can not stat %s, err(%d)\n",
                        full.c_str(), err);
      break;
    }
    DirChild child;
    child.fname = name;
    child.mode = static_cast<int32_t>(st.st_mode);
    children.push_back(child);
  }
  closedir(dir);
  return result;
}

BsStatus BsFileSystem::Rename(const std::string& old_name,
                              const std::string& new_name) {
  if (rename(old_name.c_str(), new_name.c_str()) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "rename %s to %s failed, err: %d",
                    old_name.c_str(), new_name.c_str(), err);
  }
  return BsStatusOk;
}

BsStatus BsFileSystem::DelFile(const std::string& fname) {
  if (unlink(fname.c_str()) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "remove file %s failed, err(%d)",
                    fname.c_str(), err);
  }
  return BsStatusOk;
}

BsStatus BsFileSystem::GetEnv(const std::string& key, std::string& var) {
  const char* value = getenv(key.c_str());
  if (value == nullptr) {
    return BsStatus(BS_ERROR_FS_FAILED, "env %s not exist.", key.c_str());
  }
  var = value;
  return BsStatusOk;
}

BsStatus BsFileSystem::GetAttr(const std::string& fname, BsFileAttr& attr) {
  struct stat st;
  if (lstat(fname.c_str(), &st) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err),
                    "get file(%s) attr failed. errno: %u", fname.c_str(),
                    static_cast<unsigned>(err));
  }
  attr.size = static_cast<uint64_t>(st.st_size);
  attr.ino = st.st_ino;
  attr.mode = st.st_mode;
  attr.blocks = static_cast<uint64_t>(st.st_blocks);
  attr.atime = static_cast<uint64_t>(st.st_atime);
  attr.mtime = static_cast<uint64_t>(st.st_mtime);
  attr.ctime = static_cast<uint64_t>(st.st_ctime);
  attr.blocksize = static_cast<uint32_t>(st.st_blksize);
  attr.uid = st.st_uid;
  attr.gid = st.st_gid;
  return BsStatusOk;
}

BsStatus BsFileSystem::MakeSeqWriter(const std::string& fname, int flag,
                                     FileSeqWriter*& writer) {
  const bool append = (flag & BS_FILE_FLAG_APPEND) != 0;
  const char* mode = "w";
  if (append) {
    mode = "a";
  } else if (flag & BS_FILE_FLAG_UPDATE) {
    mode = "rb+";
  }
  FILE* f = nullptr;
  BsStatus s = OpenStream(fname, mode, &f);
  if (s.Failure()) return s;
  writer = new FileSeqWriterImpl(f, (flag & BS_FILE_FLAG_SYNC_CLOSE) != 0,
                                 append);
  return BsStatusOk;
}

BsStatus BsFileSystem::MakeRandonWriter(const std::string& fname, int flag,
                                        FileRandomWriter*& writer) {
  int fd = -1;
  BsStatus s =
      OpenDescriptor(fname, WritableOpenFlags(O_WRONLY, flag), &fd);
  if (s.Failure()) return s;
  writer = new FileRandomWriterImpl(fd, (flag & BS_FILE_FLAG_SYNC_CLOSE) != 0);
  return BsStatusOk;
}

BsStatus BsFileSystem::MakeSeqReader(const std::string& fname,
                                     FileSeqReader*& reader) {
  FILE* f = nullptr;
  BsStatus s = OpenStream(fname, "r", &f);
  if (s.Failure()) return s;
  reader = new FileSeqReaderImpl(f);
  return BsStatusOk;
}

BsStatus BsFileSystem::MakeRandomReader(const std::string& fname,
                                        FileRandomReader*& reader) {
  int fd = -1;
  BsStatus s = OpenDescriptor(fname, O_RDONLY, &fd);
  if (s.Failure()) return s;
  reader = new FileRandomReaderImpl(fd);
  return BsStatusOk;
}

BsStatus BsFileSystem::MakeRandomAccess(const std::string& fname, int flag,
                                        FileRandomAccess*& random_access) {
  int fd = -1;
  BsStatus s = OpenDescriptor(fname, WritableOpenFlags(O_RDWR, flag), &fd);
  if (s.Failure()) return s;
  random_access = new FileRandomAccessImpl(fd);
  return BsStatusOk;
}

}  // namespace bs
