#include <errno.h>
#include <sys/wait.h>
#include <time.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/bl_function.h"
#include "platform/bl_regex.h"
#include "platform/bl_util.h"
#include "platform/net/bl_network.h"

namespace bl {
namespace BlFunction {

namespace {

const char kIPv4Pattern[] =
    "^(25[0-5]|2[0-4][0-9]|[0-1]{1}[0-9]{2}|[1-9]{1}[0-9]{1}|[1-9])\\."
    "(25[0-5]|2[0-4][0-9]|[0-1]{1}[0-9]{2}|[1-9]{1}[0-9]{1}|[1-9]|0)\\."
    "(25[0-5]|2[0-4][0-9]|[0-1]{1}[0-9]{2}|[1-9]{1}[0-9]{1}|[1-9]|0)\\."
    "(25[0-5]|2[0-4][0-9]|[0-1]{1}[0-9]{2}|[1-9]{1}[0-9]{1}|[0-9])$";

// Close-on-exec: a command that another thread starts meanwhile must not
// hold this one's pipe, or its reader would wait for that command too.
FILE* OpenPipe(const char* command) {
  FILE* fp = popen(command, "re");
  if (fp == nullptr) std::perror("shell exec error.");
  return fp;
}

// Reads the output into lines; returns pclose's status, or -1 when the pipe
// could not be opened or its output was not read to the end.
int RunLines(const std::string& command, std::vector<std::string>& lines) {
  if (command.empty()) return -1;
  FILE* fp = OpenPipe(command.c_str());
  if (fp == nullptr) return -1;
  char line[kShellLineBuffer];
  while (std::fgets(line, sizeof(line), fp) != nullptr) {
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') --n;
    lines.emplace_back(line, n);
  }
  bool complete = !std::ferror(fp) && std::feof(fp);
  int status = pclose(fp);
  if (!complete) return -1;
  return status;
}

}  // namespace

std::string ShellQuote(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

bool ExeSystemCmd(const char* command, std::string* out) {
  if (command == nullptr || *command == '\0' || out == nullptr) return false;
  FILE* fp = OpenPipe(command);
  if (fp == nullptr) return false;
  std::vector<char> buffer(kMaxShellOutput, '\0');
  size_t got = std::fread(buffer.data(), 1, buffer.size(), fp);
  const void* nul = std::memchr(buffer.data(), '\0', got);
  size_t keep = nul ? static_cast<size_t>(static_cast<const char*>(nul) -
                                          buffer.data())
                    : got;
  out->assign(buffer.data(), keep);
  if (std::ferror(fp)) {
    pclose(fp);
    return false;
  }
  // Output of the full limit or more has not reached its end: closing the
  // pipe ends a command that keeps writing, so this never hangs.
  bool at_end = std::feof(fp) != 0;
  pclose(fp);
  return at_end;
}

bool ExeSystem(const std::string& command, std::string* out) {
  if (command.empty() || out == nullptr) return false;
  return ExeSystemCmd(command.c_str(), out);
}

bool ExeCmd(const std::string& command, std::string* out) {
  if (command.empty() || out == nullptr) return false;
  std::string line = command;
  if (line.find("2>") == std::string::npos) line += " 2>&1";
  return ExeSystemCmd(line.c_str(), out);
}

bool ExeSystem(const std::string& command, std::vector<std::string>& lines) {
  return RunLines(command, lines) == 0;
}

int ExeSystem2(const std::string& command, std::vector<std::string>& lines) {
  int status = RunLines(command, lines);
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return status;
}

void BlMSleep(int ms) {
  if (ms <= 0) return;
  // Whole range of int in 64-bit arithmetic: no overflow of a microsecond
  // count, however long the sleep.
  struct timespec want;
  want.tv_sec = static_cast<time_t>(ms / 1000);
  want.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  struct timespec left;
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

std::string BlGenerateUUID() {
  uuid_t id;
  uuid_generate(id);
  char text[37];
  uuid_unparse(id, text);
  return std::string(text);
}

std::string BlGenerateUUID2() { return BlUtil::BlToUUID2(BlGenerateUUID()); }

bool IsValidIP(const std::string& address) {
  if (BlNetwork::IsIPv6(address)) return true;
  return BlRegex::MatchConent(address, kIPv4Pattern);
}

}  // namespace BlFunction
}  // namespace bl
