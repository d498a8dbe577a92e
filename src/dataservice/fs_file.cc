#include "dataservice/fs_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "foundation/bs_bitmap.h"
#include "foundation/bs_error_code.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_status.h"
#include "foundation/bs_string_helper.h"
#include "platform/bl_function.h"
#include "platform/log/bl_log.h"

namespace fs {

namespace {

bool Exists(const std::string& fname) { return access(fname.c_str(), F_OK) == 0; }

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The rescan's own result tells nothing: only the next check counts.
void Rescan(const std::string& rescan_cmd) {
  if (rescan_cmd.empty()) return;
  int rc = system(rescan_cmd.c_str());
  (void)rc;
}

}  // namespace

int64_t GetFileSize(const std::string& fname) {
  // O_NONBLOCK: a FIFO without a writer (or a device that waits for a
  // carrier) must not hold the call; its seek then fails and answers -1.
  int fd = open(fname.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "can not open file(%s), err:%d\n", fname.c_str(), errno);
    return -1;
  }
  // A directory's end is no size (ext4 answers the largest offset).
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "file(%s) is a directory, it has no size\n", fname.c_str());
    return -1;
  }
  int64_t size = lseek64(fd, 0, SEEK_END);
  close(fd);
  return size;
}

bool NameHasNul(const std::string& name) {
  if (name.find('\0') == std::string::npos) return false;
  std::string shown;
  for (char c : name) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: the name(%s) holds a NUL byte\n", shown.c_str());
  return true;
}

int GetDirChildren(const std::string& dir, std::vector<std::string>& childrens) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -errno;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    childrens.push_back(name);
  }
  closedir(d);
  return 0;
}

int GetDevNameBySerial(const std::string& serial_id, std::string& fname, const std::string& by_id_dir) {
  std::vector<std::string> entries;
  int rc = GetDirChildren(by_id_dir, entries);
  if (rc != 0) return rc;
  // Every name ends with the empty string: an empty serial would pick
  // whichever disk is listed first and let a client write a disk it never
  // named.
  if (serial_id.empty()) return -2;
  for (const std::string& entry : entries) {
    if (EndsWith(entry, serial_id)) {
      fname = by_id_dir + "/" + entry;
      return 0;
    }
  }
  return -2;
}

bool UpdateDevice(const std::string& fname, const std::string& rescan_cmd, int sleep_ms) {
  for (int i = 0; i < kDeviceWaitAttempts; ++i) {
    if (Exists(fname)) return true;
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "check device(%s)...\n", fname.c_str());
    Rescan(rescan_cmd);
    bl::BlFunction::BlMSleep(sleep_ms);
  }
  return Exists(fname);
}

bool UpdateDeviceWithFlag(const std::string& fname, int flag, std::string& new_fname,
                          const std::string& by_id_dir, const std::string& rescan_cmd, int sleep_ms) {
  if ((flag & FS_FILE_FLAG_DEV_SERIAL_ID) == 0) {
    new_fname = fname;
    return UpdateDevice(fname, rescan_cmd, sleep_ms);
  }
  for (int i = 0; i < kDeviceWaitAttempts; ++i) {
    if (GetDevNameBySerial(fname, new_fname, by_id_dir) == 0) return true;
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "check device(%s)...\n", fname.c_str());
    Rescan(rescan_cmd);
    bl::BlFunction::BlMSleep(sleep_ms);
  }
  return GetDevNameBySerial(fname, new_fname, by_id_dir) == 0;
}

bool ResolveTarget(const std::string& fname, int flag, std::string& resolved, const std::string& by_id_dir,
                   const std::string& rescan_cmd, int sleep_ms) {
  // The system would act on the name up to the NUL: another file.
  if (NameHasNul(fname)) return false;
  if ((flag & FS_FILE_FLAG_CREATE) != 0) {
    resolved = fname;
    return true;
  }
  std::string found;
  if (!UpdateDeviceWithFlag(fname, flag, found, by_id_dir, rescan_cmd, sleep_ms)) return false;
  resolved = found;
  return true;
}

int64_t GetTargetSize(const std::string& fname, const std::string& by_id_dir) {
  if (NameHasNul(fname)) return -1;
  if (fname.empty() || fname[0] == '/') return GetFileSize(fname);
  std::string dev;
  if (GetDevNameBySerial(fname, dev, by_id_dir) != 0) return -1;
  return GetFileSize(dev);
}

void doSyncReadData2(bs::FileSeqReader* reader, size_t size, bs::BsChannelQueue<LocalReadDataInfo>* buf_queue) {
  std::unique_ptr<char[]> buf(new char[size == 0 ? 1 : size]);
  for (;;) {
    size_t out_len = 0;
    bs::BsStatus s = reader->Read(buf.get(), size, out_len);
    if (s.Failure()) {
      buf_queue->Close(s);
      return;
    }
    LocalReadDataInfo info;
    info.is_zero = false;
    info.data.assign(buf.get(), out_len);
    if (buf_queue->Put(info).Failure()) return;
  }
}

void doSyncReadData3(bs::FileSeqReader* reader, size_t size, const std::string& bitmap_str,
                     bs::BsChannelQueue<LocalReadDataInfo>* buf_queue) {
  std::string bytes = bs::string_helper::hex_to_binary_string(bitmap_str.data(), bitmap_str.size());
  if (bytes.empty()) {
    buf_queue->Close(bs::BsStatus(BS_ERROR_PARAM, "invalid bitmap(%s)", bitmap_str.c_str()));
    return;
  }
  bs::BitMap bitmap(bytes);
  std::unique_ptr<char[]> buf(new char[size == 0 ? 1 : size]);
  for (size_t i = 0; i < bitmap.Size(); ++i) {
    LocalReadDataInfo info;
    bs::BsStatus s;
    if (bitmap.Test(i)) {
      size_t out_len = 0;
      s = reader->Read(buf.get(), size, out_len);
      info.is_zero = false;
      if (s.Ok()) info.data.assign(buf.get(), out_len);
    } else {
      s = reader->Skip(static_cast<int64_t>(size));
      info.is_zero = true;
    }
    if (s.Ok()) s = buf_queue->Put(info);
    if (s.Failure()) {
      buf_queue->Close(s);
      return;
    }
  }
  buf_queue->Close(bs::BsStatusIOF);
}

}  // namespace fs
