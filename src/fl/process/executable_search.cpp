#include "fl/process/executable_search.hpp"

#include <atomic>
#include <memory>
#include <vector>

#include "fl/except/system_error.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace process {

namespace {

using directory_list = std::vector<std::string>;

// The directories of PATH as the process first saw them; set once, then only read. Never freed, so
// that a search from a static destructor still finds them.
std::atomic<const directory_list*> path_directories_{nullptr};

directory_list split_path(const char* value)
{
    directory_list directories;
    if (value == nullptr)
        return directories;
    const std::string text(value);
    std::string::size_type start = 0;
    while (start <= text.size()) {
        std::string::size_type end = text.find(':', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            directories.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return directories;
}

// Filled on first use without a lock: threads that race each build a list and all but the first
// to publish drop theirs, so no thread ever waits (not even in a child forked mid-way).
const directory_list& path_directories()
{
    if (const directory_list* current = path_directories_.load(std::memory_order_acquire))
        return *current;
    auto fresh = std::make_unique<const directory_list>(split_path(zrpal::read_environment("PATH")));
    const directory_list* expected = nullptr;
    if (path_directories_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                                  std::memory_order_acquire))
        return *fresh.release();
    return *expected;
}

// Whether `candidate` is runnable; throws for an error that is not "not here".
bool runnable(const std::string& candidate)
{
    switch (zrpal::check_executable_file(candidate.c_str())) {
    case zrpal::executable_file_status::executable:
        return true;
    case zrpal::executable_file_status::absent:
        return false;
    case zrpal::executable_file_status::failed:
        break;
    }
    except::detail::throw_layer_error(GetLastError(), candidate.c_str());
}

} // namespace

boost::optional<std::string> which(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        if (runnable(name))
            return name;
        return boost::none;
    }
    std::string candidate;
    for (const std::string& directory : path_directories()) {
        candidate.assign(directory);
        if (candidate.back() != '/')
            candidate.push_back('/');
        candidate.append(name);
        if (runnable(candidate))
            return candidate;
    }
    return boost::none;
}

command_not_found::command_not_found(const std::string& message)
    : boost::system::system_error(except::detail::layer_error(ERROR_FILE_NOT_FOUND), message)
{
}

command_not_found::command_not_found(const command_not_found& other) = default;

command_not_found& command_not_found::operator=(const command_not_found& other) = default;

command_not_found::~command_not_found() = default;

}}} // namespace foundation::core::process
