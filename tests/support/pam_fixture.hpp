// A private PAM configuration for tests of logons: no account or password of the machine is
// involved. While a pam_fixture lives, the layer's logons read their service from a folder of its
// own; the folder goes when it does.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "zrpal/security/logon.hpp"

namespace zrfl_test {

class pam_fixture {
public:
    // The logon service's stack accepts exactly `password`, for any user name; the account check
    // lets everyone pass.
    static pam_fixture accepting(const std::string& password)
    {
        pam_fixture fixture;
        // The checker reads the password on its standard input (with no line end).
        fixture.write_file("check", "#!/bin/sh\nIFS= read -r given\n[ \"$given\" = '" + password + "' ]\n",
                           0700);
        fixture.set_stack("auth [success=done default=ignore] pam_exec.so quiet expose_authtok " +
                          fixture.directory_ +
                          "/check\n"
                          "auth requisite pam_deny.so\n"
                          "account required pam_permit.so\n");
        return fixture;
    }

    // The logon service's stack is `stack` (lines of a PAM service file).
    static pam_fixture with_stack(const std::string& stack)
    {
        pam_fixture fixture;
        fixture.set_stack(stack);
        return fixture;
    }

    pam_fixture(pam_fixture&& other) noexcept : directory_(std::move(other.directory_))
    {
        other.directory_.clear();
        zrpal::set_logon_configuration_directory(directory_.c_str());
    }
    pam_fixture& operator=(pam_fixture&&) = delete;
    ~pam_fixture()
    {
        if (directory_.empty())
            return;
        zrpal::set_logon_configuration_directory(nullptr);
        for (const char* name : {"check", zrpal::logon_service_name, "other"})
            ::unlink((directory_ + "/" + name).c_str());
        ::rmdir(directory_.c_str());
    }

    const std::string& directory() const noexcept { return directory_; }

    // Writes a service file of the folder ("other" is the fallback of a missing service).
    void write_service(const std::string& service, const std::string& stack) const
    {
        write_file(service, stack, 0644);
    }

private:
    pam_fixture()
    {
        char name[] = "/tmp/zrfl-pam-XXXXXX";
        if (::mkdtemp(name) != nullptr)
            directory_ = name;
        zrpal::set_logon_configuration_directory(directory_.c_str());
    }

    void set_stack(const std::string& stack) const { write_service(zrpal::logon_service_name, stack); }

    void write_file(const std::string& name, const std::string& text, mode_t mode) const
    {
        const std::string path = directory_ + "/" + name;
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }

    std::string directory_;
};

} // namespace zrfl_test
