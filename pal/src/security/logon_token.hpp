// The account a logon token stands for. Internal to the layer.
#pragma once

#include <cstdint>
#include <vector>

#include "zrpal/base/types.hpp"

namespace zrpal { namespace detail {

struct logon_account {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::vector<std::uint32_t> groups; // supplementary groups, the primary group among them
};

// A new token holding `account`: the handle of a sealed memory file, close-on-exec and not
// inheritable. INVALID_HANDLE_VALUE with the last error set (the errno of creating or sealing the
// file). Never allocates in this process's heap; takes no lock.
HANDLE create_logon_token(const logon_account& account) noexcept;

// Reads the account of `token` into `account`. False with ERROR_INVALID_HANDLE when `token` holds
// no token (another kind of file, an unsealed or malformed one, no descriptor), or with
// ERROR_NOT_ENOUGH_MEMORY. Allocates the group list; takes no lock.
bool read_logon_token(HANDLE token, logon_account& account) noexcept;

}} // namespace zrpal::detail
