// Shell command runners, sleeping, UUIDs and the address-text check.
//
// The runners hand the command line unchanged to the system shell; a value
// from a caller, a configuration file or read data must go in through
// ShellQuote() as one argument. Only standard output is captured unless the
// command line redirects standard error itself.
//
// Thread-safety: stateless; any thread may call them at once.
#ifndef TREMLOW_PLATFORM_BL_FUNCTION_H_
#define TREMLOW_PLATFORM_BL_FUNCTION_H_

#include <cstddef>
#include <string>
#include <vector>

namespace bl {
namespace BlFunction {

// Output of this many bytes or more counts as failure (the first this many
// bytes are kept).
const size_t kMaxShellOutput = 1048576;
// One line entry of the line forms holds at most this less one characters.
const size_t kShellLineBuffer = 1024;

// value as one single-quoted shell word: every ' becomes '\'' and the whole
// is wrapped in '...', so the shell interprets no character of it.
std::string ShellQuote(const std::string& value);

// Runs command and puts its standard output (up to the first NUL) into *out.
// True when the whole output was read and was shorter than kMaxShellOutput;
// the exit status is not looked at.
bool ExeSystemCmd(const char* command, std::string* out);
// False for an empty command or null out; otherwise ExeSystemCmd.
bool ExeSystem(const std::string& command, std::string* out);
// As ExeSystem, with " 2>&1" appended when the command holds no "2>".
bool ExeCmd(const std::string& command, std::string* out);
// Appends the output lines (without one trailing line feed each, at most
// kShellLineBuffer - 1 characters per entry) to lines. True only when the
// output was read to its end and the wait status is 0.
bool ExeSystem(const std::string& command, std::vector<std::string>& lines);
// As the line form above; returns the exit code after a normal exit, the raw
// wait status otherwise, and -1 when the command could not be run or read.
int ExeSystem2(const std::string& command, std::vector<std::string>& lines);

// Sleeps the calling thread; a negative count does not sleep.
void BlMSleep(int ms);

// A new UUID, 36-character lower-case text form.
std::string BlGenerateUUID();
// The same without "-" (32 characters).
std::string BlGenerateUUID2();

// A text holding ":" anywhere (taken as IPv6, unchecked) or a dotted-quad
// IPv4 text.
bool IsValidIP(const std::string& address);

// True when a TCP socket cannot be bound to server_ip and server_port (the
// port is taken, or the address cannot be bound for any reason). Defined
// with the socket wrapper (bl_network.h).
bool CheckPortIsInUse(const std::string& server_ip, int server_port);

}  // namespace BlFunction
}  // namespace bl

#endif  // TREMLOW_PLATFORM_BL_FUNCTION_H_
