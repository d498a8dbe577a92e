#include "foundation/bs_file_system.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/short_read_mount.h"
#include "support/test_temp_dir.h"

namespace bs {
namespace {

const size_t kChunk = 131072;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class BsFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  TestTempDir temp_{"bs_fs_test_"};
  const std::string dir_ = temp_.path();
  BsFileSystem fs_;
};

// ---- sequential reader ---------------------------------------------------

TEST_F(BsFileSystemTest, SeqReadReportsEndExactlyWhenNothingRead) {
  Spit(Path("empty"), "");
  Spit(Path("small"), std::string(100, 'x'));

  FileSeqReader* reader = nullptr;
  ASSERT_TRUE(fs_.MakeSeqReader(Path("empty"), reader).Ok());
  std::unique_ptr<FileSeqReader> empty(reader);
  std::vector<char> buf(kChunk);
  size_t got = 7;
  EXPECT_EQ(empty->Read(buf.data(), buf.size(), got), BsStatusIOF);
  EXPECT_EQ(got, 0u);

  ASSERT_TRUE(fs_.MakeSeqReader(Path("small"), reader).Ok());
  std::unique_ptr<FileSeqReader> small(reader);
  BsStatus s = small->Read(buf.data(), buf.size(), got);
  EXPECT_TRUE(s.Ok()) << s.ErrorDesc();
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(small->Read(buf.data(), buf.size(), got), BsStatusIOF);
  EXPECT_EQ(got, 0u);
}

TEST_F(BsFileSystemTest, SeqReadStringFormAndSkip) {
  std::string content;
  for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>(i * 7));
  Spit(Path("f"), content);
  FileSeqReader* reader = nullptr;
  ASSERT_TRUE(fs_.MakeSeqReader(Path("f"), reader).Ok());
  std::unique_ptr<FileSeqReader> r(reader);

  std::string block = "stale";
  ASSERT_TRUE(r->Read(block).Ok());
  EXPECT_EQ(block, content.substr(0, FileSeqReader::READ_BUF_LEN));
  ASSERT_TRUE(r->Skip(1000).Ok());
  ASSERT_TRUE(r->Read(block).Ok());
  EXPECT_EQ(block, content.substr(FileSeqReader::READ_BUF_LEN + 1000,
                                  FileSeqReader::READ_BUF_LEN));
  ASSERT_TRUE(r->Read(block).Ok());
  EXPECT_EQ(block, content.substr(2 * FileSeqReader::READ_BUF_LEN + 1000));
  EXPECT_EQ(r->Read(block), BsStatusIOF);
  EXPECT_TRUE(block.empty());
}

TEST_F(BsFileSystemTest, SeqReadOfDirectoryIsAnErrorNotEndOfData) {
  FileSeqReader* reader = nullptr;
  ASSERT_TRUE(fs_.MakeSeqReader(dir_, reader).Ok());
  std::unique_ptr<FileSeqReader> r(reader);
  char buf[16];
  size_t got = 0;
  BsStatus s = r->Read(buf, sizeof(buf), got);
  EXPECT_EQ(s.ErrorCode(), BS_ERROR_EISDIR);
  EXPECT_NE(s, BsStatusIOF);
}

// Every factory refuses a FIFO at once, whether or not a peer holds its
// other end, and a FIFO opened that way never blocks the caller.
TEST_F(BsFileSystemTest, FactoriesRefuseAFifoWithoutWaiting) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (bool peer : {false, true}) {
    SCOPED_TRACE(peer ? "a reader and a writer hold the other end" : "no peer");
    int peer_fds[2] = {-1, -1};
    if (peer) {
      peer_fds[0] = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      peer_fds[1] = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      ASSERT_GE(peer_fds[0], 0);
      ASSERT_GE(peer_fds[1], 0);
    }
    FileSeqReader* seq_reader = nullptr;
    EXPECT_TRUE(fs_.MakeSeqReader(fifo, seq_reader).Failure());
    FileRandomReader* random_reader = nullptr;
    EXPECT_TRUE(fs_.MakeRandomReader(fifo, random_reader).Failure());
    FileSeqWriter* seq_writer = nullptr;
    EXPECT_TRUE(fs_.MakeSeqWriter(fifo, 7, seq_writer).Failure());
    FileRandomWriter* random_writer = nullptr;
    EXPECT_TRUE(fs_.MakeRandonWriter(fifo, BS_FILE_FLAG_CREATE, random_writer).Failure());
    EXPECT_EQ(nullptr, seq_reader);
    EXPECT_EQ(nullptr, random_reader);
    EXPECT_EQ(nullptr, seq_writer);
    EXPECT_EQ(nullptr, random_writer);
    for (int fd : peer_fds) {
      if (fd >= 0) close(fd);
    }
  }
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// ---- positional reader ---------------------------------------------------

TEST_F(BsFileSystemTest, RandomReadIsOkWhenShortOrPastEnd) {
  Spit(Path("f"), "0123456789");
  FileRandomReader* reader = nullptr;
  ASSERT_TRUE(fs_.MakeRandomReader(Path("f"), reader).Ok());
  std::unique_ptr<FileRandomReader> r(reader);

  struct Case {
    int64_t offset;
    size_t len;
    std::string want;
  } cases[] = {
      {0, 10, "0123456789"}, {4, 3, "456"}, {6, 100, "6789"},
      {10, 5, ""},           {1000, 5, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.len);
    int64_t got = -1;
    BsStatus s = r->Read(buf.data(), c.len, c.offset, got);
    EXPECT_TRUE(s.Ok()) << c.offset << ": " << s.ErrorDesc();
    EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(got)), c.want);
    std::string str = "stale";
    EXPECT_TRUE(r->Read(str, c.len, c.offset).Ok());
    EXPECT_EQ(str, c.want);
  }
}

// A file system whose every read answers at most 64 KiB, as FUSE with
// direct I/O or a network file system may: a positional read still returns
// all it was asked for, short only where the file ends.
TEST_F(BsFileSystemTest, RandomReadIsWholeWhereTheFileSystemAnswersShort) {
  if (!ShortReadMount::Available()) GTEST_SKIP() << "no FUSE device here";
  const size_t size = 1048576 + 1000;
  std::string content;
  for (size_t i = 0; i < size; ++i) content.push_back(static_cast<char>(i * 7 + i / 65536));
  Spit(Path("f"), content);
  ShortReadMount mount(dir_, 65536);
  ASSERT_TRUE(mount.ok()) << mount.error();
  const std::string path = mount.path() + "/f";
  std::vector<char> buf(1048576);
  {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(65536, pread(fd, buf.data(), buf.size(), 0)) << "the mount does not answer short";
    close(fd);
  }
  FileRandomReader* reader = nullptr;
  ASSERT_TRUE(fs_.MakeRandomReader(path, reader).Ok());
  std::unique_ptr<FileRandomReader> r(reader);
  struct Case {
    int64_t offset;
    size_t len;
  } cases[] = {
      {0, 1048576}, {1000, 1048576}, {static_cast<int64_t>(size) - 100, 1048576}, {static_cast<int64_t>(size), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::string want = content.substr(static_cast<size_t>(c.offset), c.len);
    int64_t got = -1;
    BsStatus s = r->Read(buf.data(), c.len, c.offset, got);
    ASSERT_TRUE(s.Ok()) << s.ErrorDesc();
    EXPECT_EQ(static_cast<int64_t>(want.size()), got);
    EXPECT_TRUE(std::string(buf.data(), static_cast<size_t>(got)) == want);
    std::string str;
    ASSERT_TRUE(r->Read(str, c.len, c.offset).Ok());
    EXPECT_EQ(want.size(), str.size());
    EXPECT_TRUE(str == want);
  }
}

// ---- sequential writer ---------------------------------------------------

TEST_F(BsFileSystemTest, SeqWriterSkipLeavesZeroHole) {
  FileSeqWriter* writer = nullptr;
  ASSERT_TRUE(fs_.MakeSeqWriter(Path("f"), 7, writer).Ok());
  ASSERT_TRUE(writer->Skip(kChunk).Ok());
  ASSERT_TRUE(writer->Write("abcdefghij", 10).Ok());
  int64_t pos = 0;
  ASSERT_TRUE(writer->TellSeek(pos).Ok());
  EXPECT_EQ(pos, static_cast<int64_t>(kChunk + 10));
  delete writer;  // bit 4: flushed, synced and closed

  std::string got = Slurp(Path("f"));
  ASSERT_EQ(got.size(), kChunk + 10);
  EXPECT_EQ(got.substr(0, kChunk), std::string(kChunk, '\0'));
  EXPECT_EQ(got.substr(kChunk), "abcdefghij");
}

TEST_F(BsFileSystemTest, SeqWriterTrailingSkipKeepsFullLength) {
  // A tail of zeros travels as skips: the file must still end where the
  // last skip ended, whether the writer is closed or just deleted.
  for (bool explicit_close : {true, false}) {
    std::string path = Path(explicit_close ? "closed" : "deleted");
    FileSeqWriter* writer = nullptr;
    ASSERT_TRUE(fs_.MakeSeqWriter(path, 7, writer).Ok());
    ASSERT_TRUE(writer->Write("head", 4).Ok());
    ASSERT_TRUE(writer->Skip(kChunk).Ok());
    ASSERT_TRUE(writer->Skip(kChunk).Ok());
    if (explicit_close) {
      BsStatus s = writer->Close();
      EXPECT_TRUE(s.Ok()) << s.ErrorDesc();
    }
    delete writer;
    EXPECT_EQ(SizeOf(path), static_cast<int64_t>(4 + 2 * kChunk)) << path;
    EXPECT_EQ(Slurp(path).substr(0, 4), "head");
  }
}

TEST_F(BsFileSystemTest, SeqWriterLongMixedUploadReadsBackExactly) {
  // Many chunks, odd-sized writes and skips, well past what the stream
  // buffers at once: every byte lands where the position said it would.
  FileSeqWriter* writer = nullptr;
  ASSERT_TRUE(fs_.MakeSeqWriter(Path("f"), 7, writer).Ok());
  std::unique_ptr<FileSeqWriter> w(writer);
  std::string want;
  for (int i = 0; i < 40; ++i) {
    size_t len = i % 7 == 3 ? 1000 + i : kChunk;
    if (i % 5 == 2) {
      ASSERT_TRUE(w->Skip(static_cast<int64_t>(len)).Ok()) << i;
      want.append(len, '\0');
    } else {
      std::string data(len, static_cast<char>('A' + i % 26));
      ASSERT_TRUE(w->Write(data.data(), len).Ok()) << i;
      want += data;
    }
    int64_t pos = -1;
    ASSERT_TRUE(w->TellSeek(pos).Ok());
    ASSERT_EQ(pos, static_cast<int64_t>(want.size())) << i;
  }
  BsStatus s = w->Close();
  ASSERT_TRUE(s.Ok()) << s.ErrorDesc();
  EXPECT_TRUE(Slurp(Path("f")) == want);
}

TEST_F(BsFileSystemTest, SeqWriterTruncateAfterSkipIsNotUndone) {
  FileSeqWriter* writer = nullptr;
  ASSERT_TRUE(fs_.MakeSeqWriter(Path("f"), 0, writer).Ok());
  std::unique_ptr<FileSeqWriter> w(writer);
  ASSERT_TRUE(w->Write("0123456789", 10).Ok());
  ASSERT_TRUE(w->Flush().Ok());
  ASSERT_TRUE(w->Skip(100).Ok());
  ASSERT_TRUE(w->Truncate(5).Ok());
  ASSERT_TRUE(w->Close().Ok());
  EXPECT_EQ(Slurp(Path("f")), "01234");
}

// Bytes still in the stream buffer must not land after the cut and grow the
// file again.
TEST_F(BsFileSystemTest, SeqWriterTruncateKeepsBufferedBytesBeforeTheCut) {
  FileSeqWriter* writer = nullptr;
  ASSERT_TRUE(fs_.MakeSeqWriter(Path("f"), 0, writer).Ok());
  std::unique_ptr<FileSeqWriter> w(writer);
  ASSERT_TRUE(w->Write("0123456789", 10).Ok());
  ASSERT_TRUE(w->Truncate(4).Ok());
  ASSERT_TRUE(w->Close().Ok());
  EXPECT_EQ(Slurp(Path("f")), "0123");
}

TEST_F(BsFileSystemTest, SeqWriterOperationsAfterCloseFail) {
  FileSeqWriter* writer = nullptr;
  ASSERT_TRUE(fs_.MakeSeqWriter(Path("f"), 3, writer).Ok());
  std::unique_ptr<FileSeqWriter> w(writer);
  ASSERT_TRUE(w->Write("abc", 3).Ok());
  ASSERT_TRUE(w->Close().Ok());
  EXPECT_EQ(Slurp(Path("f")), "abc");
  EXPECT_EQ(w->Write("d", 1).ErrorCode(), BS_ERROR_EBADF);
  EXPECT_EQ(w->Skip(1).ErrorCode(), BS_ERROR_EBADF);
  EXPECT_TRUE(w->Close().Ok());
}

TEST_F(BsFileSystemTest, SeqWriterOpenModes) {
  struct Case {
    int flag;
    bool exists;
    int want_code;
    std::string want_content;  // after writing "new"
  } cases[] = {
      {0, true, 0, "new"},         // "w" empties
      {7, false, 0, "new"},        // "w" creates
      {8, true, 0, "oldoldnew"},   // "a"
      {0x28, false, 0, "new"},     // "a" wins over update, creates
      {0x28, true, 0, "oldoldnew"},
      {0x20, true, 0, "newold"},   // update in place
      {0x20, false, BS_ERROR_ENOENT, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string path = Path("mode" + std::to_string(i++));
    if (c.exists) Spit(path, "oldold");
    FileSeqWriter* sentinel = reinterpret_cast<FileSeqWriter*>(0x1);
    FileSeqWriter* writer = sentinel;
    BsStatus s = fs_.MakeSeqWriter(path, c.flag, writer);
    ASSERT_EQ(s.ErrorCode(), c.want_code) << "flag " << c.flag;
    if (c.want_code != 0) {
      EXPECT_EQ(writer, sentinel);
      EXPECT_NE(s.ErrorDesc().find(path), std::string::npos);
      continue;
    }
    ASSERT_TRUE(writer->Write("new", 3).Ok());
    ASSERT_TRUE(writer->Close().Ok());
    delete writer;
    EXPECT_EQ(Slurp(path), c.want_content) << "flag " << c.flag;
  }
}

// ---- positional writer and random access ---------------------------------

TEST_F(BsFileSystemTest, FactoriesInMissingDirectoryHandOutNothing) {
  std::string path = Path("missing/f");
  FileRandomWriter* rw_sentinel = reinterpret_cast<FileRandomWriter*>(0x1);
  FileRandomWriter* rw = rw_sentinel;
  EXPECT_EQ(fs_.MakeRandonWriter(path, 5, rw).ErrorCode(), BS_ERROR_ENOENT);
  EXPECT_EQ(rw, rw_sentinel);

  FileRandomAccess* ra_sentinel = reinterpret_cast<FileRandomAccess*>(0x1);
  FileRandomAccess* ra = ra_sentinel;
  EXPECT_EQ(fs_.MakeRandomAccess(path, 3, ra).ErrorCode(), BS_ERROR_ENOENT);
  EXPECT_EQ(ra, ra_sentinel);

  FileSeqReader* sr_sentinel = reinterpret_cast<FileSeqReader*>(0x1);
  FileSeqReader* sr = sr_sentinel;
  EXPECT_EQ(fs_.MakeSeqReader(path, sr).ErrorCode(), BS_ERROR_ENOENT);
  EXPECT_EQ(sr, sr_sentinel);

  FileRandomReader* rr_sentinel = reinterpret_cast<FileRandomReader*>(0x1);
  FileRandomReader* rr = rr_sentinel;
  EXPECT_EQ(fs_.MakeRandomReader(path, rr).ErrorCode(), BS_ERROR_ENOENT);
  EXPECT_EQ(rr, rr_sentinel);

  // Without the create bit a missing file is not made.
  EXPECT_EQ(fs_.MakeRandonWriter(Path("nofile"), 4, rw).ErrorCode(),
            BS_ERROR_ENOENT);
  EXPECT_FALSE(fs_.FileExist(Path("nofile")));
}

TEST_F(BsFileSystemTest, RandomWriterWritesAtOffsetsAndCreates0640) {
  mode_t old = umask(022);
  FileRandomWriter* writer = nullptr;
  ASSERT_TRUE(fs_.MakeRandonWriter(Path("f"), 5, writer).Ok());
  umask(old);
  std::unique_ptr<FileRandomWriter> w(writer);
  ASSERT_TRUE(w->Write("world", 5, 6).Ok());
  ASSERT_TRUE(w->Write("hello", 5, 0).Ok());
  ASSERT_TRUE(w->Flush().Ok());
  ASSERT_TRUE(w->Close().Ok());
  EXPECT_EQ(w->Write("x", 1, 0).ErrorCode(), BS_ERROR_EBADF);
  EXPECT_EQ(Slurp(Path("f")), std::string("hello\0world", 11));
  struct stat st;
  ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Bit 2 truncates.
  ASSERT_TRUE(fs_.MakeRandonWriter(Path("f"), 6, writer).Ok());
  delete writer;
  EXPECT_EQ(SizeOf(Path("f")), 0);
}

TEST_F(BsFileSystemTest, RandomAccessReadWriteTruncate) {
  FileRandomAccess* ra = nullptr;
  ASSERT_TRUE(fs_.MakeRandomAccess(Path("f"), 3, ra).Ok());
  std::unique_ptr<FileRandomAccess> a(ra);
  ASSERT_TRUE(a->Write("abcdef", 2, 6).Ok());
  char buf[16];
  size_t got = 99;
  ASSERT_TRUE(a->Read(buf, 0, sizeof(buf), got).Ok());
  EXPECT_EQ(std::string(buf, got), std::string("\0\0abcdef", 8));
  ASSERT_TRUE(a->Read(buf, 100, sizeof(buf), got).Ok());
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(a->Truncate(4).Ok());
  ASSERT_TRUE(a->Flush().Ok());
  EXPECT_EQ(SizeOf(Path("f")), 4);
  EXPECT_EQ(a->Truncate(-1).ErrorCode(), BS_ERROR_EINVAL);
}

// ---- whole-file operations -----------------------------------------------

TEST_F(BsFileSystemTest, ReadAllMainPathsAndFailures) {
  Spit(Path("empty"), "");
  std::string content(300000, 'q');
  content[12345] = '\0';
  Spit(Path("f"), content);

  std::string buf = "keep";
  ASSERT_TRUE(fs_.ReadAll(Path("empty"), buf).Ok());
  EXPECT_TRUE(buf.empty());
  ASSERT_TRUE(fs_.ReadAll(Path("f"), buf).Ok());
  EXPECT_EQ(buf, content);
  // Size-less sources: a character device is read, a pipe is not waited on.
  buf = "keep";
  ASSERT_TRUE(fs_.ReadAll("/dev/null", buf).Ok());
  EXPECT_TRUE(buf.empty());
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  buf = "keep";
  ASSERT_TRUE(fs_.ReadAll(Path("fifo"), buf).Ok());
  EXPECT_TRUE(buf.empty());

  struct Case {
    std::string path;
    int want_code;
  } cases[] = {
      {Path("missing"), BS_ERROR_ENOENT},
      {dir_, BS_ERROR_EISDIR},
  };
  for (const Case& c : cases) {
    buf = "keep";
    BsStatus s = fs_.ReadAll(c.path, buf);
    EXPECT_EQ(s.ErrorCode(), c.want_code) << c.path;
    EXPECT_EQ(buf, "keep") << c.path;
  }
}

TEST_F(BsFileSystemTest, ReadAllIsCapped) {
  // A file larger than one message fails before anything is read.
  std::string big = Path("big");
  Spit(big, "");
  ASSERT_EQ(truncate(big.c_str(), kBsReadAllMaxBytes + 1), 0);
  std::string buf = "keep";
  BsStatus s = fs_.ReadAll(big, buf);
  EXPECT_EQ(s.ErrorCode(), BS_ERROR_EFBIG) << s.ErrorDesc();
  EXPECT_EQ(buf, "keep");

  ASSERT_EQ(truncate(big.c_str(), kBsReadAllMaxBytes), 0);
  s = fs_.ReadAll(big, buf);
  EXPECT_TRUE(s.Ok()) << s.ErrorDesc();
  EXPECT_EQ(buf.size(), kBsReadAllMaxBytes);
  buf.clear();
  buf.shrink_to_fit();

  // An endless device reports no size; it must stop at the cap.
  buf = "keep";
  s = fs_.ReadAll("/dev/zero", buf);
  EXPECT_EQ(s.ErrorCode(), BS_ERROR_EFBIG) << s.ErrorDesc();
  EXPECT_EQ(buf, "keep");
}

TEST_F(BsFileSystemTest, WriteAllAndFileSize) {
  ASSERT_TRUE(fs_.WriteAll(Path("f"), "hello").Ok());
  EXPECT_EQ(Slurp(Path("f")), "hello");
  int64_t size = -1;
  ASSERT_TRUE(fs_.FileSize(Path("f"), size).Ok());
  EXPECT_EQ(size, 5);

  size = 42;
  EXPECT_EQ(fs_.FileSize(Path("missing"), size).ErrorCode(), BS_ERROR_ENOENT);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(fs_.WriteAll(Path("missing/f"), "x").ErrorCode(), BS_ERROR_ENOENT);
  EXPECT_EQ(fs_.WriteAll(dir_, "x").ErrorCode(), BS_ERROR_EISDIR);

  ASSERT_TRUE(fs_.Truncate(Path("f"), 2).Ok());
  EXPECT_EQ(Slurp(Path("f")), "he");
  EXPECT_EQ(fs_.Truncate(Path("missing"), 2).ErrorCode(), BS_ERROR_ENOENT);
}

TEST_F(BsFileSystemTest, UnreadableFileFailsWithItsErrno) {
  // Root ignores permission bits, so drop to an unprivileged user in a child.
  Spit(Path("secret"), "data");
  ASSERT_EQ(chmod(Path("secret").c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    BsFileSystem fs;
    std::string buf;
    if (fs.ReadAll(Path("secret"), buf).ErrorCode() != BS_ERROR_EACCES) _exit(1);
    FileSeqReader* r = nullptr;
    if (fs.MakeSeqReader(Path("secret"), r).ErrorCode() != BS_ERROR_EACCES ||
        r != nullptr)
      _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- directories and attributes ------------------------------------------

TEST_F(BsFileSystemTest, GetChildrenListsLinksAsLinksAndAppends) {
  std::string sub = Path("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  std::vector<DirChild> children(1);
  children[0].fname = "caller";
  ASSERT_TRUE(fs_.GetChildren(sub, children).Ok());
  ASSERT_EQ(children.size(), 1u);  // only "." and ".."

  Spit(sub + "/file", "x");
  ASSERT_EQ(symlink("/nonexistent", (sub + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((sub + "/dir").c_str(), 0755), 0);
  ASSERT_TRUE(fs_.GetChildren(sub + "/", children).Ok());
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children[0].fname, "caller");
  for (size_t i = 1; i < children.size(); ++i) {
    const DirChild& c = children[i];
    if (c.fname == "file") {
      EXPECT_TRUE(c.ModeIs(BS_FILE_TYPE_REGULAR));
    } else if (c.fname == "link") {
      EXPECT_TRUE(c.ModeIs(BS_FILE_TYPE_LINK));
    } else {
      EXPECT_EQ(c.fname, "dir");
      EXPECT_TRUE(c.ModeIs(BS_FILE_TYPE_DIRECTORY));
    }
  }

  std::vector<DirChild> none;
  BsStatus s = fs_.GetChildren(Path("missing"), none);
  EXPECT_EQ(s.ErrorCode(), BS_ERROR_ENOENT);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(fs_.GetChildren(sub + "/file", none).ErrorCode(),
            BS_ERROR_ENOTDIR);
}

TEST_F(BsFileSystemTest, MkDirRmDirRenameDelFile) {
  mode_t old = umask(022);
  BsStatus s = fs_.MkDir(Path("one"), false);
  umask(old);
  ASSERT_TRUE(s.Ok()) << s.ErrorDesc();
  struct stat st;
  ASSERT_EQ(stat(Path("one").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(fs_.MkDir(Path("one"), false).ErrorCode(), BS_ERROR_EEXIST);
  EXPECT_EQ(fs_.MkDir(Path("a/b"), false).ErrorCode(), BS_ERROR_ENOENT);

  // Shell-looking names stay names.
  std::string odd = Path("sp ace/it's/$(touch pwned)/deep");
  ASSERT_TRUE(fs_.MkDir(odd, true).Ok());
  EXPECT_TRUE(std::filesystem::is_directory(odd));
  EXPECT_FALSE(fs_.FileExist("pwned"));
  EXPECT_FALSE(fs_.FileExist(Path("pwned")));

  Spit(Path("sp ace/f"), "x");
  EXPECT_EQ(fs_.RmDir(Path("sp ace"), false).ErrorCode(), BS_ERROR_ENOTEMPTY);
  ASSERT_TRUE(fs_.RmDir(Path("sp ace"), true).Ok());
  EXPECT_FALSE(fs_.FileExist(Path("sp ace")));
  ASSERT_TRUE(fs_.RmDir(Path("one"), false).Ok());

  Spit(Path("a"), "x");
  ASSERT_TRUE(fs_.Rename(Path("a"), Path("b")).Ok());
  EXPECT_FALSE(fs_.FileExist(Path("a")));
  EXPECT_EQ(fs_.Rename(Path("a"), Path("c")).ErrorCode(), BS_ERROR_ENOENT);
  ASSERT_TRUE(fs_.DelFile(Path("b")).Ok());
  EXPECT_EQ(fs_.DelFile(Path("b")).ErrorCode(), BS_ERROR_ENOENT);
}

TEST_F(BsFileSystemTest, GetAttrDescribesTheLinkItself) {
  Spit(Path("f"), "12345");
  ASSERT_EQ(symlink(Path("f").c_str(), Path("l").c_str()), 0);
  BsFileAttr attr;
  EXPECT_EQ(attr.blocksize, 512u);
  ASSERT_TRUE(fs_.GetAttr(Path("f"), attr).Ok());
  EXPECT_EQ(attr.size, 5u);
  EXPECT_TRUE(attr.ModeIs(BS_FILE_TYPE_REGULAR));
  EXPECT_GT(attr.ino, 0u);
  ASSERT_TRUE(fs_.GetAttr(Path("l"), attr).Ok());
  EXPECT_TRUE(attr.ModeIs(BS_FILE_TYPE_LINK));
  EXPECT_EQ(fs_.GetAttr(Path("missing"), attr).ErrorCode(), BS_ERROR_ENOENT);

  // A dangling link counts as missing.
  ASSERT_EQ(symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);
  EXPECT_FALSE(fs_.FileExist(Path("dangling")));
  EXPECT_TRUE(fs_.FileExist(Path("l")));
}

TEST_F(BsFileSystemTest, EnvShellAndInfo) {
  std::string var;
  unsetenv("BS_FS_TEST_UNSET");
  BsStatus s = fs_.GetEnv("BS_FS_TEST_UNSET", var);
  EXPECT_EQ(s.ErrorCode(), BS_ERROR_FS_FAILED);
  EXPECT_EQ(s.ErrorDesc(), "env BS_FS_TEST_UNSET not exist.");
  setenv("BS_FS_TEST_SET", "v a l", 1);
  ASSERT_TRUE(fs_.GetEnv("BS_FS_TEST_SET", var).Ok());
  EXPECT_EQ(var, "v a l");

  std::string out;
  ASSERT_TRUE(fs_.System("echo hi", out).Ok());
  EXPECT_EQ(out, "hi\n");

  FsInfo info;
  ASSERT_TRUE(BsFileSystem("s3").GetFsInfo(info).Ok());
  EXPECT_EQ(info.version, "1.0");
  EXPECT_EQ(info.os_type, "linux");
  EXPECT_EQ(info.scheme, "s3");
  EXPECT_EQ(fs_.Scheme(), "local");
}

// A command run while a stream is open (by System here; in the server by
// any thread, while another serves a transfer) holds none of its file.
TEST_F(BsFileSystemTest, CommandsRunMeanwhileHoldNoStreamsFile) {
  const std::string path = Path("open");
  Spit(path, "content");
  using Open = std::function<std::shared_ptr<void>(BsFileSystem&)>;
  struct Case {
    const char* what;
    Open open;
  } cases[] = {
      {"sequential writer",
       [&](BsFileSystem& fs) {
         FileSeqWriter* w = nullptr;
         return fs.MakeSeqWriter(path, BS_FILE_FLAG_APPEND, w).Ok() ? std::shared_ptr<void>(w) : nullptr;
       }},
      {"positional writer",
       [&](BsFileSystem& fs) {
         FileRandomWriter* w = nullptr;
         return fs.MakeRandonWriter(path, BS_FILE_FLAG_CREATE, w).Ok() ? std::shared_ptr<void>(w) : nullptr;
       }},
      {"sequential reader",
       [&](BsFileSystem& fs) {
         FileSeqReader* r = nullptr;
         return fs.MakeSeqReader(path, r).Ok() ? std::shared_ptr<void>(r) : nullptr;
       }},
      {"positional reader",
       [&](BsFileSystem& fs) {
         FileRandomReader* r = nullptr;
         return fs.MakeRandomReader(path, r).Ok() ? std::shared_ptr<void>(r) : nullptr;
       }},
      {"positional access",
       [&](BsFileSystem& fs) {
         FileRandomAccess* a = nullptr;
         return fs.MakeRandomAccess(path, 0, a).Ok() ? std::shared_ptr<void>(a) : nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<void> stream = c.open(fs_);
    ASSERT_NE(nullptr, stream);
    std::string listing;
    ASSERT_TRUE(fs_.System("ls -l /proc/$$/fd", listing).Ok());
    EXPECT_NE(std::string::npos, listing.find(" 1 -> pipe:")) << listing;
    EXPECT_EQ(std::string::npos, listing.find(path)) << listing;
  }
}

TEST(BsFileStreamTest, OptionalOperationsAnswerNotImplemented) {
  struct Minimal : FileSeqWriter {
    BsStatus Write(const char*, size_t) override { return BsStatusOk; }
    BsStatus Flush() override { return BsStatusOk; }
    BsStatus Done() override { return BsStatusOk; }
    BsStatus Close() override { return BsStatusOk; }
  } w;
  int64_t off = 0;
  struct Case {
    BsStatus status;
    const char* text;
  } cases[] = {
      {w.TellSeek(off), "interface(TellSeek) not implement."},
      {w.Truncate(1), "interface(Truncate) not implement."},
      {w.Skip(1), "interface(Skip) not implement."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.ErrorCode(), BS_ERROR_FUNCTION_NOT_IMPL);
    EXPECT_EQ(c.status.ErrorDesc(), c.text);
  }
}

// ---- a full file system --------------------------------------------------

// Runs `body` in a child with a private mount namespace and a 64 KiB tmpfs
// at `mnt`; the child's exit code is the body's (77 = cannot set up).
int RunOnTinyTmpfs(const std::string& mnt, int (*body)(const std::string&)) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(77);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) _exit(77);
    _exit(body(mnt));
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int FullDiskBody(const std::string& mnt) {
  BsFileSystem fs;
  const std::string big(256 * 1024, 'z');
  // WriteAll: the short write or the close must fail with ENOSPC.
  if (fs.WriteAll(mnt + "/all", big).ErrorCode() != BS_ERROR_ENOSPC) return 1;
  fs.DelFile(mnt + "/all");
  // A small WriteAll that fits only in the stream buffer fails at close.
  if (fs.WriteAll(mnt + "/fill", std::string(60 * 1024, 'f')).Failure())
    return 2;
  if (fs.WriteAll(mnt + "/small", std::string(8 * 1024, 's')).ErrorCode() !=
      BS_ERROR_ENOSPC)
    return 3;
  fs.DelFile(mnt + "/fill");
  fs.DelFile(mnt + "/small");

  // Sequential writer: some Write or the Close reports ENOSPC.
  FileSeqWriter* sw = nullptr;
  if (fs.MakeSeqWriter(mnt + "/seq", 7, sw).Failure()) return 4;
  BsStatus s;
  for (int i = 0; i < 4 && s.Ok(); ++i) s = sw->Write(big.data(), 64 * 1024);
  if (s.Ok()) s = sw->Close();
  delete sw;
  if (s.ErrorCode() != BS_ERROR_ENOSPC) return 5;
  fs.DelFile(mnt + "/seq");

  // Positional writer: one call, all bytes or ENOSPC.
  FileRandomWriter* rw = nullptr;
  if (fs.MakeRandonWriter(mnt + "/rand", 5, rw).Failure()) return 6;
  s = rw->Write(big.data(), big.size(), 0);
  BsStatus c = rw->Close();
  delete rw;
  if (s.ErrorCode() != BS_ERROR_ENOSPC || c.Failure()) return 7;

  FileRandomAccess* ra = nullptr;
  if (fs.MakeRandomAccess(mnt + "/rand", 1, ra).Failure()) return 8;
  s = ra->Write(big.data(), 0, big.size());
  delete ra;
  if (s.ErrorCode() != BS_ERROR_ENOSPC) return 9;
  return 0;
}

TEST_F(BsFileSystemTest, FullFileSystemReportsEnospc) {
  int rc = RunOnTinyTmpfs(dir_, FullDiskBody);
  if (rc == 77) GTEST_SKIP() << "no private mount namespace or tmpfs here";
  EXPECT_EQ(rc, 0) << "step that failed";
}

// ---- block devices -------------------------------------------------------

class BsFileSystemBlockTest : public BsFileSystemTest {
 protected:
  static constexpr int64_t kDevSize = 8 * 131072 + 65536;

  void SetUp() override {
    BsFileSystemTest::SetUp();
    std::string img = Path("disk.img");
    int fd = open(img.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kDevSize), 0);
    close(fd);
    std::string cmd = "losetup -f --show '" + img + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {0};
    if (fgets(line, sizeof(line), p) != nullptr) dev_ = line;
    pclose(p);
    while (!dev_.empty() && (dev_.back() == '\n' || dev_.back() == ' '))
      dev_.pop_back();
    if (dev_.empty()) GTEST_SKIP() << "losetup could not attach a loop device";
  }
  void TearDown() override {
    if (!dev_.empty()) {
      std::string cmd = "losetup -d '" + dev_ + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
    BsFileSystemTest::TearDown();
  }

  std::string dev_;
};

TEST_F(BsFileSystemBlockTest, SizeAndPositionalIo) {
  int64_t size = 0;
  ASSERT_TRUE(fs_.FileSize(dev_, size).Ok());
  EXPECT_EQ(size, kDevSize);

  FileRandomWriter* rw = nullptr;
  ASSERT_TRUE(fs_.MakeRandonWriter(dev_, 6, rw).Ok());
  std::unique_ptr<FileRandomWriter> w(rw);
  // What fits before the end may land; the write still fails.
  EXPECT_EQ(w->Write("over", 4, kDevSize - 2).ErrorCode(), BS_ERROR_ENOSPC);
  ASSERT_TRUE(w->Write("tail", 4, kDevSize - 4).Ok());
  ASSERT_TRUE(w->Write("head", 4, 0).Ok());
  ASSERT_TRUE(w->Close().Ok());

  FileRandomReader* rr = nullptr;
  ASSERT_TRUE(fs_.MakeRandomReader(dev_, rr).Ok());
  std::unique_ptr<FileRandomReader> r(rr);
  std::string buf;
  ASSERT_TRUE(r->Read(buf, 100, kDevSize - 4).Ok());
  EXPECT_EQ(buf, "tail");  // short at the end, still Ok
  ASSERT_TRUE(r->Read(buf, 4, 0).Ok());
  EXPECT_EQ(buf, "head");
  ASSERT_TRUE(r->Read(buf, 4, kDevSize + 4096).Ok());
  EXPECT_TRUE(buf.empty());

  std::string all;
  ASSERT_TRUE(fs_.ReadAll(dev_, all).Ok());
  ASSERT_EQ(all.size(), static_cast<size_t>(kDevSize));
  EXPECT_EQ(all.substr(0, 4), "head");
}

TEST_F(BsFileSystemBlockTest, SeqWriterSkipPastEndStopsAtEnd) {
  // An upload: eight full chunks, then a last chunk that is a skip although
  // only half a chunk is left on the device.
  FileSeqWriter* sw = nullptr;
  ASSERT_TRUE(fs_.MakeSeqWriter(dev_, 7, sw).Ok());
  std::unique_ptr<FileSeqWriter> w(sw);
  std::string chunk(kChunk, 'c');
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(w->Write(chunk.data(), kChunk).Ok());
  BsStatus s = w->Skip(kChunk);
  ASSERT_TRUE(s.Ok()) << s.ErrorDesc();
  int64_t pos = 0;
  ASSERT_TRUE(w->TellSeek(pos).Ok());
  EXPECT_EQ(pos, kDevSize);
  ASSERT_TRUE(w->Skip(kChunk).Ok());  // already at the end
  // A negative skip before the start is still an error.
  EXPECT_EQ(w->Skip(-2 * kDevSize).ErrorCode(), BS_ERROR_EINVAL);
  s = w->Close();
  EXPECT_TRUE(s.Ok()) << s.ErrorDesc();

  int64_t size = 0;
  ASSERT_TRUE(fs_.FileSize(dev_, size).Ok());
  EXPECT_EQ(size, kDevSize);  // devices are not resized

  // Data written over the end is reported, at the latest on Close.
  ASSERT_TRUE(fs_.MakeSeqWriter(dev_, 7, sw).Ok());
  w.reset(sw);
  ASSERT_TRUE(w->Skip(kDevSize - 2).Ok());
  s = w->Write("abcd", 4);
  if (s.Ok()) s = w->Close();
  EXPECT_EQ(s.ErrorCode(), BS_ERROR_ENOSPC);
}

}  // namespace
}  // namespace bs
