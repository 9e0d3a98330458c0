// Opening files by name, moving in them and cutting them.
#pragma once

#include "zrpal/base/security_attributes.hpp"
#include "zrpal/base/types.hpp"

// Access rights.
constexpr DWORD GENERIC_READ     = 0x80000000u;
constexpr DWORD GENERIC_WRITE    = 0x40000000u;
constexpr DWORD FILE_READ_DATA   = 0x00000001;
constexpr DWORD FILE_WRITE_DATA  = 0x00000002;
constexpr DWORD FILE_APPEND_DATA = 0x00000004;

// Share modes: accepted and not enforced (Linux has no mandatory sharing rules).
constexpr DWORD FILE_SHARE_READ   = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE  = 0x00000002;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004;

// Creation dispositions.
constexpr DWORD CREATE_NEW        = 1; // create; fail with ERROR_ALREADY_EXISTS when it exists
constexpr DWORD CREATE_ALWAYS     = 2; // create, or empty an existing file
constexpr DWORD OPEN_EXISTING     = 3; // open; fail with ERROR_FILE_NOT_FOUND when missing
constexpr DWORD OPEN_ALWAYS       = 4; // open, or create a missing file
constexpr DWORD TRUNCATE_EXISTING = 5; // open and empty; fail when missing

// Attributes: a new file gets mode 0666 less the umask, whatever is asked.
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

// SetFilePointer's origins and its failure value.
constexpr DWORD FILE_BEGIN               = 0;
constexpr DWORD FILE_CURRENT             = 1;
constexpr DWORD FILE_END                 = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// Opens the file `name` ("NUL" is /dev/null). Reproduces CreateFileA for plain files:
//   - access: GENERIC_READ or FILE_READ_DATA reads; GENERIC_WRITE or FILE_WRITE_DATA writes at the
//     file position; FILE_APPEND_DATA without either of those writes only at the end (O_APPEND, so
//     that writers through several handles never overwrite each other); read and write together
//     open for both. No read or write right: ERROR_ACCESS_DENIED.
//   - `share` is not enforced; `attributes` and `template_file` are ignored, as are the security
//     descriptor; `security->bInheritHandle` sets the inherit flag (see handle_table.hpp).
//   - a directory is refused, as it is without backup semantics: with ERROR_ACCESS_DENIED when
//     opened for reading only, with the system's EISDIR when a write right is asked for.
//   - the last error is not set to ERROR_ALREADY_EXISTS when OPEN_ALWAYS or CREATE_ALWAYS find
//     the file.
// Returns the file's handle (close-on-exec, never a controlling terminal), or INVALID_HANDLE_VALUE
// with the last error: the errno of open (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_ALREADY_EXISTS...), ERROR_INVALID_PARAMETER for a null name or an unknown disposition,
// ERROR_NOT_ENOUGH_MEMORY when an inheritable handle cannot be recorded. Allocates only when an
// inheritable handle makes the handle table grow; takes no lock.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD attributes, HANDLE template_file) noexcept;

// Moves the file position of `file` by `distance` from `origin` (FILE_BEGIN, FILE_CURRENT,
// FILE_END) and returns the low 32 bits of the new position. Reproduces SetFilePointer: with
// `distance_high` null the distance is the signed 32-bit `distance`; otherwise the distance is the
// signed 64-bit value of `*distance_high` (high half) and `distance` (low half), and `*distance_high`
// receives the high half of the new position. Success sets the last error to ERROR_SUCCESS (a
// position whose low half is 0xFFFFFFFF is no failure). Failure: INVALID_SET_FILE_POINTER with the
// errno of lseek (ERROR_INVALID_PARAMETER for a negative position or an unknown origin, ESPIPE for a
// pipe, ERROR_INVALID_HANDLE). Never allocates; takes no lock.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD origin) noexcept;

// Makes the file end at its current position: cuts it or extends it with zeros. Reproduces
// SetEndOfFile. FALSE with the errno of lseek (ESPIPE for a pipe, ERROR_INVALID_HANDLE) or of
// ftruncate (ERROR_INVALID_HANDLE or EINVAL for a file not open for writing). Never allocates; takes
// no lock.
BOOL SetEndOfFile(HANDLE file) noexcept;
