// Errors of launching and controlling child processes.
#pragma once

#include <stdexcept>
#include <string>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace process {

// The account a child was to run as is not usable: the user text does not name a user and a domain,
// or the logon refused the user name, the password or the account. what() is the message.
class FL_CORE_API process_bad_user : public std::runtime_error {
public:
    explicit process_bad_user(const std::string& message);
    process_bad_user(const process_bad_user&)            = default;
    process_bad_user(process_bad_user&&)                 = default;
    process_bad_user& operator=(const process_bad_user&) = default;
    process_bad_user& operator=(process_bad_user&&)      = default;
    ~process_bad_user() override;
};

// A child could not be started. what() is "An error occurred while initializing child process: "
// followed by the message.
class FL_CORE_API process_init_error : public std::runtime_error {
public:
    explicit process_init_error(const std::string& message);
    process_init_error(const process_init_error&)            = default;
    process_init_error(process_init_error&&)                 = default;
    process_init_error& operator=(const process_init_error&) = default;
    process_init_error& operator=(process_init_error&&)      = default;
    ~process_init_error() override;
};

// A child could not be killed or asked about. what() is "An error occurred while trying to kill
// child process: " followed by the message.
class FL_CORE_API process_kill_error : public std::runtime_error {
public:
    explicit process_kill_error(const std::string& message);
    process_kill_error(const process_kill_error&)            = default;
    process_kill_error(process_kill_error&&)                 = default;
    process_kill_error& operator=(const process_kill_error&) = default;
    process_kill_error& operator=(process_kill_error&&)      = default;
    ~process_kill_error() override;
};

}}} // namespace foundation::core::process
