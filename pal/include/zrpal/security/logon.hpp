// Logging an account on, and starting a child process under it.
//
// A logon asks PAM, under the service name `zrpal::logon_service_name` ("zrfl-logon"), to
// authenticate the user with the given password and to check the account. The layer installs no
// configuration for that service: an administrator may put one in /etc/pam.d/zrfl-logon; without it
// PAM applies the "other" service (on Debian the common stack: the local accounts and their
// passwords). A configuration that denies everything makes every logon fail; a logon never succeeds
// without PAM's consent.
//
// A logon token is a handle of a sealed, close-on-exec memory file that the layer creates and fills
// with the account's user id, group id and supplementary groups, read at the logon. CloseHandle
// closes it like any other handle and frees everything it holds (no record of the layer outlives
// the descriptor), from any thread. A handle that does not hold such a file is not a token.
#pragma once

#include "zrpal/base/security_attributes.hpp"
#include "zrpal/base/types.hpp"
#include "zrpal/process/create_process.hpp"

// The logon type the library asks for: a user who logs on at this machine.
constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
// The system's default logon provider.
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

namespace zrpal {

// The PAM service that logons run under.
constexpr const char logon_service_name[] = "zrfl-logon";

// Points the logons of this process at the PAM configuration directory `directory` (a folder
// holding a file per service, read in place of /etc/pam.d); null goes back to the system's. The
// string must live until it is replaced. For tests, which must not depend on the machine's
// accounts and passwords; not reachable from outside the library. A logon reads the directory once,
// as it starts.
void set_logon_configuration_directory(const char* directory) noexcept;

} // namespace zrpal

// Logs the account `user` on with `password` and stores a new logon token in `*token`.
// Reproduces LogonUserA for LOGON32_LOGON_INTERACTIVE with LOGON32_PROVIDER_DEFAULT: `domain` null,
// empty or "." names this machine's accounts (PAM is asked about `user`); any other domain is
// asked about as "user@domain", the form that the directory services of Linux accept. PAM
// authenticates the user (an account without a password is refused) and checks the account
// (PAM_SILENT: nothing is shown, nothing is asked but the password); the account must then exist
// in the user database. The password is handed to PAM in copies that PAM owns and overwrites, and
// a copy left over on a failure is overwritten before it is freed; the caller's string is not
// touched.
// Fails, returning FALSE with `*token` untouched, with the last error:
//   ERROR_PRIVILEGE_NOT_HELD  the calling process is not root (PAM is not asked);
//   ERROR_INVALID_PARAMETER   a null user, password or token, another logon type or provider;
//   ERROR_LOGON_FAILURE       an unknown user or a wrong password;
//   ERROR_PASSWORD_EXPIRED    the password must be changed first;
//   ERROR_ACCOUNT_DISABLED    the account has expired;
//   ERROR_ACCESS_DENIED       PAM refused for another reason (an account not allowed here, a
//                             module or service that fails);
//   ERROR_NOT_ENOUGH_MEMORY, or the errno of creating the token.
// Allocates (PAM and the user database do); takes no lock of the layer; may block as long as the
// configured PAM modules do (a delay after a failure, a directory service).
BOOL LogonUserA(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD logon_type, DWORD provider,
                PHANDLE token) noexcept;

// Starts a child process under the account of `token` (from LogonUserA). Reproduces
// CreateProcessAsUserA with everything CreateProcessA does (create_process.hpp: the same
// arguments, records, descriptors, environment, directory and flags, and the same process handle,
// waits, exit codes and reaping), and besides: the child takes the token's supplementary groups,
// group id and user id (real, effective and saved) before it enters the directory and executes the
// program, so that both are checked against the account, and keeps no capability of the caller.
// The child is started without copying this process's memory, so the time taken does not grow
// with the size of the parent. `process_attributes` and `thread_attributes` are not used.
// Fails, returning FALSE with no child left behind, with the last error:
//   ERROR_INVALID_HANDLE   `token` is no logon token;
//   what CreateProcessA reports for its arguments;
//   the errno of the step that failed in the child (changing the account, setting up descriptors,
//   entering the directory, executing the program: ERROR_FILE_NOT_FOUND for a missing program,
//   ERROR_ACCESS_DENIED for one the account may not run).
// Allocates (the plan of the launch); takes the locks that CreateProcessA takes.
BOOL CreateProcessAsUserA(HANDLE token, LPCSTR application_name, LPSTR command_line,
                          LPSECURITY_ATTRIBUTES process_attributes, LPSECURITY_ATTRIBUTES thread_attributes,
                          BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                          LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                          LPPROCESS_INFORMATION process_information) noexcept;
