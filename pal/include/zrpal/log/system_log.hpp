// The system log, written without the C library's syslog state.
#pragma once

#include <cstddef>

#include "zrpal/base/types.hpp"

namespace zrpal {

// Severity levels of the system log (the syslog values).
enum class system_log_level : int {
    emergency = 0,
    alert     = 1,
    critical  = 2,
    error     = 3,
    warning   = 4,
    notice    = 5,
    info      = 6,
    debug     = 7,
};

// Where the local system logger listens.
constexpr const char* default_system_log_socket = "/dev/log";

// Sends `size` bytes of `text` as one record of facility "user" at `level` to the datagram socket
// at `socket_path` (default_system_log_socket but in tests), in the form syslog(3) sends:
// "<priority>Mmm dd hh:mm:ss name[pid]: text", with the local time and the program's short name.
// Windows has no system log of this kind: this is the layer's own function. Unlike syslog(3) it
// never touches the process's syslog settings (openlog's name, options and facility, and the C
// library's connection stay the application's); the text is never read as a format; it does not
// fall back to the console, and a stream socket at the path is not used. One socket of the process
// (close-on-exec) is created at the first call and kept; each record is addressed anew, so a
// logger that restarts is found again. Returns FALSE with the last error set (the errno of
// socket or sendmsg; ERROR_INVALID_PARAMETER for a path too long for a socket address) when the
// record is not sent. Blocks while the logger's queue is full, as syslog(3) does. Allocates nothing
// of its own (the C library loads the time zone once); takes no lock of its own (the C library
// reads the time zone under its lock). Not async-signal-safe.
BOOL write_system_log(const char* socket_path, system_log_level level, const char* text,
                      std::size_t size) noexcept;

} // namespace zrpal
