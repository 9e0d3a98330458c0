#include "fl/log/log_file.hpp"

#include <atomic>
#include <set>
#include <system_error>
#include <thread>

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

namespace {

// How often a backend checks that its file still has a name.
constexpr std::chrono::milliseconds link_check_interval{5};

// The files this process has opened for logging, by the full path of their name with every
// symbolic link resolved (device and inode numbers would not do: a deleted file's numbers are
// given to later files), so that only the first open truncates. Kept across fork, so that a child
// never truncates what its parent wrote. The lock is a flag, which a fork child handler clears;
// when a thread of the parent held it at the fork, the set may be half changed, and the child
// starts a set of its own instead.
class opened_files {
public:
    // Registers the fork child handler, once per process. Called where backends are made, not by
    // a feeding thread at its first open: a fork while that thread registered would leave the
    // child's feeding threads waiting without end for the registration to finish. Thread-safe;
    // never throws (a failed registration leaves forked children with the flag as it was).
    static void prepare_for_fork() noexcept
    {
        static const bool registered = zrpal::register_fork_child_handler(&on_fork_child) != FALSE;
        (void)registered;
    }

    // True, and the file recorded, when the process had not opened it before. Allocates; throws
    // std::bad_alloc (the file is then not recorded).
    static bool first_open(const std::string& path)
    {
        // Resolved by the layer, not by a library that sets up statics with exit handlers on its
        // first call: a fork while this thread held the C library's exit-handler lock would leave
        // the child unable to exit.
        char resolved[zrpal::max_resolved_path];
        std::string key = zrpal::resolve_path(path.c_str(), resolved, sizeof resolved) ? resolved : path;
        while (busy_.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
        try {
            if (!files_ || abandoned_) {
                files_     = new std::set<std::string>; // the abandoned set is left as it is
                abandoned_ = false;
            }
            const bool inserted = files_->insert(std::move(key)).second;
            busy_.clear(std::memory_order_release);
            return inserted;
        } catch (...) {
            busy_.clear(std::memory_order_release);
            throw;
        }
    }

private:
    static void on_fork_child()
    {
        if (busy_.test_and_set(std::memory_order_relaxed))
            abandoned_ = true;
        busy_.clear(std::memory_order_relaxed);
    }

    static std::atomic_flag busy_;
    static std::set<std::string>* files_; // never freed: records may be written during exit
    static bool abandoned_;
};

std::atomic_flag opened_files::busy_        = ATOMIC_FLAG_INIT;
std::set<std::string>* opened_files::files_ = nullptr;
bool opened_files::abandoned_               = false;

void write_standard_error(const std::string& text) noexcept
{
    zrpal::write_file_fully(GetStdHandle(STD_ERROR_HANDLE), text.data(), text.size());
}

std::string error_text(int error)
{
    if (static_cast<DWORD>(error) == ERROR_NOT_A_PRIVATE_FILE)
        return "another kind of file, or another user's, or one with more than one name, is at that name";
    return std::generic_category().message(error);
}

} // namespace

log_file_backend::log_file_backend(std::string path) : path_(std::move(path))
{
    opened_files::prepare_for_fork();
}

log_file_backend::~log_file_backend()
{
    try {
        write_held();
    } catch (...) {
        // Counted as lost and reported below.
    }
    end_failing_stretch();
    close();
}

void log_file_backend::open()
{
    file_ = zrpal::open_private_file(path_.c_str());
    if (file_ == INVALID_HANDLE_VALUE)
        fail("open", static_cast<int>(GetLastError()), held_count_);
    zrpal::file_identity identity;
    bool usable;
    try {
        usable = zrpal::query_file_identity(file_, &identity) &&
                 (!opened_files::first_open(path_) || zrpal::truncate_file(file_));
    } catch (...) {
        close();
        throw;
    }
    if (!usable) {
        const int error = static_cast<int>(GetLastError());
        close();
        fail("open", error, held_count_);
    }
    // A record cut short in another file does not concern this one.
    if (identity.volume != identity_.volume || identity.index != identity_.index)
        torn_ = false;
    identity_        = identity;
    next_link_check_ = std::chrono::steady_clock::now() + link_check_interval;
}

void log_file_backend::close() noexcept
{
    if (file_ != INVALID_HANDLE_VALUE)
        zrpal::close_file_handle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

void log_file_backend::reopen_when_unlinked()
{
    const auto now = std::chrono::steady_clock::now();
    if (now < next_link_check_)
        return;
    next_link_check_ = now + link_check_interval;
    zrpal::file_identity identity;
    if (zrpal::query_file_identity(file_, &identity) && identity.links == 0)
        close();
}

void log_file_backend::fail(const char* action, int error, std::uint64_t lost)
{
    if (lost_ == 0)
        write_standard_error("foundation::core::log: cannot " + std::string(action) + " the log file " +
                             path_ + ": " + error_text(error) + "\n");
    lost_ += lost;
    throw std::system_error(error, std::generic_category(),
                            "cannot " + std::string(action) + " the log file " + path_);
}

void log_file_backend::end_failing_stretch() noexcept
{
    if (lost_ == 0)
        return;
    try {
        write_standard_error("foundation::core::log: " + std::to_string(lost_) +
                             (lost_ == 1 ? " record was" : " records were") +
                             " not written to the log file " + path_ + "\n");
    } catch (...) {
        // Without memory for the text the report is left out.
    }
    lost_ = 0;
}

void log_file_backend::consume(const boost::log::record_view&, const string_type& formatted)
{
    try {
        held_.append(formatted);
        held_ += '\n';
    } catch (...) {
        held_.clear();
        held_count_ = 0;
        throw;
    }
    ++held_count_;
    if (!holding_ || held_.size() >= hold_limit)
        write_held();
}

void log_file_backend::write_held()
{
    if (held_count_ == 0)
        return;
    // The held records are gone from the buffer whatever happens: written, or lost and counted.
    struct emptied {
        log_file_backend& backend;
        ~emptied()
        {
            backend.held_.clear();
            backend.held_count_ = 0;
        }
    } emptied_at_end{*this};
    if (file_ != INVALID_HANDLE_VALUE)
        reopen_when_unlinked();
    if (file_ == INVALID_HANDLE_VALUE)
        open();
    const char* text  = held_.data();
    std::size_t size  = held_.size();
    std::size_t ended = 0;
    std::size_t written;
    if (torn_) {
        // A line feed first, which ends the line cut short.
        written = 0;
        if (!zrpal::write_file_fully(file_, "\n", 1, &written)) {
            const int error = static_cast<int>(GetLastError());
            close();
            fail("write", error, held_count_);
        }
        torn_ = false;
    }
    written = 0;
    if (!zrpal::write_file_fully(file_, text, size, &written)) {
        const int error = static_cast<int>(GetLastError());
        if (written > 0) {
            torn_ = text[written - 1] != '\n';
            for (std::size_t i = 0; i < written; ++i)
                ended += text[i] == '\n';
        }
        close();
        fail("write", error, held_count_ - ended);
    }
    end_failing_stretch();
}

}}}} // namespace foundation::core::log::internal
