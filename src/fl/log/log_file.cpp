#include "fl/log/log_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/log/attributes/current_process_name.hpp>
#include <boost/log/detail/process_id.hpp>

namespace foundation { namespace core { namespace log { namespace internal {

namespace {

// Replaces the placeholders of `pattern` in one pass from left to right.
std::string substitute_placeholders(const std::string& pattern)
{
    std::string result;
    result.reserve(pattern.size() + 32);
    std::string unique;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (pattern[i] != '$' || (next != '$' && next != '0' && next != 'u')) {
            result += pattern[i];
            continue;
        }
        if (next == '$') {
            result += std::to_string(boost::log::aux::this_process::get_id().native_id());
        } else if (next == '0') {
            result += boost::log::aux::get_process_name();
        } else {
            if (unique.empty())
                unique = boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%").generic_string();
            result += unique;
        }
        ++i;
    }
    return result;
}

} // namespace

std::string expand_log_file_pattern(const std::string& directory, const boost::optional<std::string>& name)
{
    if (name)
        return substitute_placeholders(*name);
    return (boost::filesystem::path(directory) / substitute_placeholders("$0_dbg_$$.log")).generic_string();
}

log_file_backend::log_file_backend(std::string path) : path_(std::move(path)) {}

log_file_backend::~log_file_backend()
{
    close();
}

void log_file_backend::open()
{
    file_ = zrpal::open_private_file(path_.c_str(), !opened_);
    if (file_ != INVALID_HANDLE_VALUE) {
        opened_ = true;
        return;
    }
    const int error = static_cast<int>(GetLastError());
    if (!reported_) {
        reported_ = true;
        std::fprintf(stderr, "foundation::core::log: cannot open the log file %s: %s\n", path_.c_str(),
                     std::strerror(error));
    }
    throw std::system_error(error, std::generic_category(), "cannot open the log file " + path_);
}

void log_file_backend::close() noexcept
{
    if (file_ != INVALID_HANDLE_VALUE)
        zrpal::close_file_handle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

void log_file_backend::consume(const boost::log::record_view&, const string_type& formatted)
{
    if (file_ == INVALID_HANDLE_VALUE)
        open();
    line_.assign(formatted);
    line_ += '\n';
    if (!zrpal::write_file_fully(file_, line_.data(), line_.size())) {
        const int error = static_cast<int>(GetLastError());
        close();
        throw std::system_error(error, std::generic_category(), "cannot write the log file " + path_);
    }
}

}}}} // namespace foundation::core::log::internal
