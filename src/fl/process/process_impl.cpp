#include "fl/process/process_impl.hpp"

#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>

#include <boost/assert/source_location.hpp>
#include <boost/current_function.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>
#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/static_visitor.hpp>

#include "command_line.hpp"
#include "fl/except/system_error.hpp"
#include "fl/process/launch_steps.hpp"
#include "fl/process/process_error.hpp"
#include "fl/process/process_facts.hpp"
#include "zri18n/filesystem_codecvt.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace sysdep { namespace windows {

namespace {

using process::iopipe_device;

constexpr int read_end_bit  = 1;
constexpr int write_end_bit = 2;

// The file that the throw locations of this unit name.
constexpr const char* location_file = "fl/process/windows/process_impl";

[[noreturn]] void throw_last_error(const char* name)
{
    except::detail::throw_layer_error(GetLastError(), name);
}

// The system's message for `code` alone, with the place it was thrown from.
[[noreturn]] void throw_located(DWORD code, int line, const char* function)
{
    boost::throw_exception(
        boost::system::system_error(except::detail::layer_error(code)),
        boost::source_location(location_file, static_cast<boost::uint_least32_t>(line), function));
}

void make_inheritable(HANDLE handle)
{
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        throw_last_error("SetHandleInformation");
}

// Launches run one at a time (see launch). A child forked while another thread held the lock starts
// with it free again: no thread of the parent exists there to release it.
std::mutex launch_mutex_;

void on_fork_child() noexcept
{
    new (&launch_mutex_) std::mutex;
}

std::mutex& launch_mutex()
{
    static const bool registered = zrpal::register_fork_child_handler(&on_fork_child) != FALSE;
    static_cast<void>(registered);
    return launch_mutex_;
}

// The logon of the account a child runs as; closes its token.
class user_token {
public:
    user_token(std::string user, std::string domain) : user_(std::move(user)), domain_(std::move(domain)) {}
    ~user_token() { reset(nullptr); }
    user_token(const user_token&)            = delete;
    user_token& operator=(const user_token&) = delete;

    const std::string& user() const noexcept { return user_; }
    const std::string& domain() const noexcept { return domain_; }
    HANDLE token() const noexcept { return token_; }

    // Stores `token`, closing the one held before.
    void reset(HANDLE token) noexcept
    {
        if (token_ != nullptr)
            CloseHandle(token_);
        token_ = token;
    }

private:
    std::string user_;
    std::string domain_;
    HANDLE token_ = nullptr;
};

// Runs a function when the scope ends.
class scope_exit {
public:
    explicit scope_exit(std::function<void()> action) : action_(std::move(action)) {}
    ~scope_exit()
    {
        if (action_)
            action_();
    }
    scope_exit(const scope_exit&)            = delete;
    scope_exit& operator=(const scope_exit&) = delete;

private:
    std::function<void()> action_;
};

// What a failure of a launch reads.
std::string failure_text(const process::command& cmd, const std::exception& error)
{
    std::ostringstream printed;
    printed << cmd;
    // A zero byte (refused in a command) would end the text for every reader of what().
    std::string command_text = printed.str();
    for (std::size_t at = 0; (at = command_text.find('\0', at)) != std::string::npos; at += 2)
        command_text.replace(at, 1, "\\0");
    return " While attempting to execute \"" + command_text + "\": " + error.what() + "\n";
}

} // namespace

// Fills the slot of one standard stream for its redirection; answers whether the child needs
// handle inheritance for it.
class process_impl::std_handle_visitor : public boost::static_visitor<bool> {
public:
    std_handle_visitor(STARTUPINFOA* startup, DWORD key) noexcept : startup_(startup), key_(key) {}

    bool operator()(const process::inherit_from_parent&) const
    {
        set_handle_to_std(startup_, key_);
        return false;
    }
    bool operator()(const process::pipe_from& kind) const
    {
        set_handle_to_source(startup_, key_, kind.device());
        return true;
    }
    bool operator()(const process::read_from_file& kind) const
    {
        open_file_handle(startup_, key_, kind.file_string(), GENERIC_READ, open_unchanged);
        return true;
    }
    bool operator()(const process::pipe_to& kind) const
    {
        set_handle_to_sink(startup_, key_, kind.device());
        return true;
    }
    bool operator()(const process::overwrite_file& kind) const
    {
        open_file_handle(startup_, key_, kind.file_string(), GENERIC_WRITE, truncate_to_empty);
        return true;
    }
    bool operator()(const process::append_to_file& kind) const
    {
        // Appended by the system at every write, so that two streams (or two children) appending to
        // one file never overwrite each other.
        open_file_handle(startup_, key_, kind.file_string(), FILE_APPEND_DATA, move_to_end);
        return true;
    }
    bool operator()(const process::discard&) const
    {
        open_file_handle(startup_, key_, "NUL", GENERIC_WRITE, open_unchanged);
        return true;
    }
    bool operator()(const process::merge_with_stdout&) const
    {
        share_std_handle(startup_, STD_ERROR_HANDLE, STD_OUTPUT_HANDLE);
        return true;
    }

private:
    STARTUPINFOA* startup_;
    DWORD key_;
};

// Releases what the launch gave one standard stream, when the launch ends; swallows every error.
class process_impl::std_handle_closer : public boost::static_visitor<void> {
public:
    std_handle_closer(STARTUPINFOA* startup, DWORD key) noexcept : startup_(startup), key_(key) {}

    void operator()(const process::inherit_from_parent&) const noexcept {}
    void operator()(const process::pipe_from& kind) const noexcept { close_for_read(kind.device()); }
    void operator()(const process::pipe_to& kind) const noexcept { close_for_write(kind.device()); }
    template <class File>
    void operator()(const File&) const noexcept
    {
        try {
            close_handle(startup_, key_);
        } catch (...) {
        }
    }

private:
    STARTUPINFOA* startup_;
    DWORD key_;
};

// One standard stream during a launch: a copy of its redirection, whose closer runs when the scope
// ends.
template <class Redirection>
class process_impl::std_handle_scope {
public:
    std_handle_scope(STARTUPINFOA* startup, DWORD key, const Redirection& redirection)
        : startup_(startup), key_(key), redirection_(redirection)
    {
    }
    ~std_handle_scope()
    {
        try {
            boost::apply_visitor(std_handle_closer(startup_, key_), redirection_);
        } catch (...) {
        }
    }
    std_handle_scope(const std_handle_scope&)            = delete;
    std_handle_scope& operator=(const std_handle_scope&) = delete;

    // Fills the slot; whether the child needs handle inheritance for it.
    bool apply() const { return boost::apply_visitor(std_handle_visitor(startup_, key_), redirection_); }

private:
    STARTUPINFOA* startup_;
    DWORD key_;
    Redirection redirection_;
};

process_impl::process_impl(const PROCESS_INFORMATION* information) noexcept
    : information_{information->hProcess, information->hThread, information->dwProcessId,
                   information->dwThreadId}
{
}

process_impl::~process_impl()
{
    CloseHandle(information_.process_handle);
    // A Linux child has no thread handle: this one is null, and closing it fails harmlessly.
    CloseHandle(information_.thread_handle);
}

boost::shared_ptr<process_impl> process_impl::launch(const process::command& cmd, const process::context& ctx)
{
    // Everything the launch made is cleaned up, in the reverse order, before a handler runs.
    try {
        // Steps that need nothing of the system, and refuse what no child could be given.
        std::string line = process::detail::command_line(cmd);

        // Held until the last clean-up below: a handle made inheritable for this child reaches no other.
        const std::lock_guard<std::mutex> lock(launch_mutex());

        STARTUPINFOEXA startup;
        std::memset(&startup, 0, sizeof startup);
        startup.StartupInfo.cb      = sizeof(STARTUPINFOEXA);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION information;
        std::memset(&information, 0, sizeof information);
        STARTUPINFOA* const record = &startup.StartupInfo;

        // The closers run in the reverse order: standard error, output, input.
        bool inherit = false;
        const std_handle_scope<process::input_redirection> std_input(record, STD_INPUT_HANDLE, ctx.std_in());
        inherit = std_input.apply() || inherit;
        const std_handle_scope<process::output_redirection> std_output(record, STD_OUTPUT_HANDLE,
                                                                       ctx.std_out());
        inherit = std_output.apply() || inherit;
        const std_handle_scope<process::error_redirection> std_error(record, STD_ERROR_HANDLE, ctx.std_err());
        inherit = std_error.apply() || inherit;

        const std::string directory = ctx.directory() ? *ctx.directory() : std::string(".");
        process::detail::path_argument(directory, "the working directory");

        std::vector<char> environment = process::detail::environment_block(ctx.environment());

        inherit = inherit || !ctx.inherited_handles().empty() || !ctx.inherited_pipes().empty();
        // Until the child has them, the recorded ends are inheritable; after a failure they are not
        // any more, so that no later child receives them.
        bool created = false;
        const scope_exit recorded_ends_guard([&ctx, &created] {
            if (created)
                return;
            for (const auto& pipe : ctx.inherited_pipes()) {
                if ((pipe.second & read_end_bit) != 0 && pipe.first.is_open_for_read())
                    SetHandleInformation(pipe.first.handles().read_handle(), HANDLE_FLAG_INHERIT, 0);
                if ((pipe.second & write_end_bit) != 0 && pipe.first.is_open_for_write())
                    SetHandleInformation(pipe.first.handles().write_handle(), HANDLE_FLAG_INHERIT, 0);
            }
        });
        allow_pipes_to_be_inherited(ctx.inherited_pipes());

        std::vector<void*> handle_list;
        if (ctx.explicitlyInheritHandles().value_or(false) &&
            ctx.inherited_handles().size() + ctx.inherited_pipes().size() > 0)
            explicitly_inherit_handles(ctx, startup, handle_list);

        DWORD flags = get_process_creation_flags(ctx);
        if (startup.lpAttributeList != nullptr)
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        const scope_exit attribute_list_guard([&startup] {
            if (startup.lpAttributeList == nullptr)
                return;
            DeleteProcThreadAttributeList(startup.lpAttributeList);
            HeapFree(GetProcessHeap(), 0, startup.lpAttributeList);
            startup.lpAttributeList = nullptr;
        });

        if (!ctx.user()) {
            if (!CreateProcessA(cmd.name().c_str(), &line[0], nullptr, nullptr, inherit ? TRUE : FALSE, flags,
                                environment.data(), directory.c_str(), record, &information))
                throw_last_error("CreateProcess");
        } else {
            const auto parsed = parse_user(boost::get<0>(*ctx.user()));
            user_token logon(boost::get<0>(parsed), boost::get<1>(parsed));
            HANDLE token = nullptr;
            if (!LogonUserA(logon.user().c_str(), logon.domain().c_str(), boost::get<1>(*ctx.user()).c_str(),
                            LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token)) {
                const DWORD code = GetLastError();
                if (code == ERROR_LOGON_FAILURE || code == ERROR_PASSWORD_EXPIRED ||
                    code == ERROR_ACCOUNT_DISABLED)
                    throw process::process_bad_user(
                        except::detail::layer_category().message(static_cast<int>(code)));
                except::detail::throw_layer_error(code, "LogonUser");
            }
            logon.reset(token);
            if (!CreateProcessAsUserA(logon.token(), cmd.name().c_str(), &line[0], nullptr, nullptr,
                                      inherit ? TRUE : FALSE, flags, environment.data(), directory.c_str(),
                                      record, &information))
                throw_last_error("CreateProcessAsUser");
        }
        created = true;

        close_inherited_pipes(ctx.inherited_pipes());
        try {
            return boost::shared_ptr<process_impl>(new process_impl(&information));
        } catch (...) {
            // No object to own the child: it must not run on unseen.
            TerminateProcess(information.hProcess, 1);
            CloseHandle(information.hProcess);
            throw;
        }
    } catch (const process::process_bad_user& error) {
        throw process::process_bad_user(failure_text(cmd, error));
    } catch (const std::exception& error) {
        throw process::process_init_error(failure_text(cmd, error));
    }
}

process::detail::exit_status process_impl::wait(const boost::shared_ptr<process_impl>& impl, bool blocking)
{
    switch (WaitForSingleObject(impl->information_.process_handle, blocking ? INFINITE : 0)) {
    case WAIT_OBJECT_0:
        break;
    case WAIT_ABANDONED:
        throw std::runtime_error("WaitForSingleObject returned an unexpected value: WAIT_ABANDONED");
    case WAIT_TIMEOUT:
        if (blocking)
            throw std::runtime_error("WaitForSingleObject returned an unexpected value: WAIT_TIMEOUT");
        break;
    case WAIT_FAILED:
        throw_last_error("WaitForSingleObject");
    default:
        throw std::runtime_error("WaitForSingleObject returned an unrecognized value");
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(impl->information_.process_handle, &code))
        throw_last_error("GetExitCodeProcess");
    if (code == STILL_ACTIVE)
        return process::detail::unknown();
    return process::detail::exited{code};
}

std::int64_t process_impl::get_pid() const noexcept
{
    return static_cast<std::int64_t>(information_.process_id);
}

void process_impl::kill() const
{
    if (!TerminateProcess(information_.process_handle, 1))
        throw_last_error("TerminateProcess");
}

void process_impl::terminate() const
{
    kill();
}

std::uint64_t process_impl::working_set_size()
{
    return compute_working_set_size(information_.process_id);
}

std::string process_impl::escape_copy(std::string argument)
{
    return process::detail::escape_copy(std::move(argument));
}

boost::tuple<std::string, std::string> process_impl::parse_user(const std::string& text)
{
    return process::detail::parse_user(text);
}

void process_impl::append_env_var(std::vector<char>& block,
                                  const std::pair<const std::string, std::string>& variable)
{
    process::detail::append_env_var(block, variable);
}

std::uint32_t process_impl::get_process_creation_flags(const process::context& ctx)
{
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
    if (ctx.user())
        flags |= NORMAL_PRIORITY_CLASS;
    if (ctx.detached_process().value_or(false))
        flags |= DETACHED_PROCESS;
    if (ctx.create_no_window().value_or(false))
        flags |= CREATE_NO_WINDOW;
    return flags;
}

void process_impl::explicitly_inherit_handles(const process::context& ctx, STARTUPINFOEXA& startup,
                                              std::vector<void*>& handles)
{
    handles.reserve(ctx.inherited_handles().size() + ctx.inherited_pipes().size());
    for (void* handle : ctx.inherited_handles())
        handles.push_back(handle);
    for (const auto& pipe : ctx.inherited_pipes()) {
        if ((pipe.second & read_end_bit) != 0)
            handles.push_back(pipe.first.handles().read_handle());
        if ((pipe.second & write_end_bit) != 0)
            handles.push_back(pipe.first.handles().write_handle());
    }

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    const auto list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
    if (list == nullptr)
        throw std::bad_alloc();
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        HeapFree(GetProcessHeap(), 0, list);
        throw std::logic_error("InitializeProcThreadAttributeList failed");
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        HeapFree(GetProcessHeap(), 0, list);
        throw std::logic_error("UpdateProcThreadAttribute failed");
    }
    startup.lpAttributeList = list;
}

void process_impl::allow_pipe_to_be_inherited(const std::pair<const iopipe_device, int>& pipe)
{
    // A closed end is never handed on: its handle may name another object by now.
    if ((pipe.second & read_end_bit) != 0) {
        if (!pipe.first.is_open_for_read())
            throw std::invalid_argument("the read end of a pipe recorded for the child is closed");
        make_inheritable(pipe.first.handles().read_handle());
    }
    if ((pipe.second & write_end_bit) != 0) {
        if (!pipe.first.is_open_for_write())
            throw std::invalid_argument("the write end of a pipe recorded for the child is closed");
        make_inheritable(pipe.first.handles().write_handle());
    }
}

void process_impl::allow_pipes_to_be_inherited(const std::map<iopipe_device, int>& pipes)
{
    for (const auto& pipe : pipes)
        allow_pipe_to_be_inherited(pipe);
}

void process_impl::close_inherited_pipe(const std::pair<const iopipe_device, int>& pipe)
{
    if ((pipe.second & read_end_bit) != 0)
        close_for_read(pipe.first);
    if ((pipe.second & write_end_bit) != 0)
        close_for_write(pipe.first);
}

void process_impl::close_inherited_pipes(const std::map<iopipe_device, int>& pipes)
{
    for (const auto& pipe : pipes)
        close_inherited_pipe(pipe);
}

void*& process_impl::get_handle(STARTUPINFOA* startup, std::uint32_t key)
{
    switch (key) {
    case STD_INPUT_HANDLE:
        return startup->hStdInput;
    case STD_OUTPUT_HANDLE:
        return startup->hStdOutput;
    case STD_ERROR_HANDLE:
        return startup->hStdError;
    default:
        throw std::invalid_argument(
            "get_handle key must be one of STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, or STD_ERROR_HANDLE");
    }
}

void process_impl::set_handle(STARTUPINFOA* startup, std::uint32_t key, void* handle)
{
    get_handle(startup, key) = handle;
}

void process_impl::set_handle_to_std(STARTUPINFOA* startup, std::uint32_t key)
{
    set_handle(startup, key, GetStdHandle(key));
}

void process_impl::set_handle_to_source(STARTUPINFOA* startup, std::uint32_t key, const iopipe_device& pipe)
{
    if (!pipe.is_open_for_read())
        throw std::invalid_argument("the read end of the pipe for standard input is closed");
    set_handle(startup, key, pipe.handles().read_handle());
    make_inheritable(pipe.handles().read_handle());
}

void process_impl::set_handle_to_sink(STARTUPINFOA* startup, std::uint32_t key, const iopipe_device& pipe)
{
    if (!pipe.is_open_for_write())
        throw std::invalid_argument(key == STD_ERROR_HANDLE
                                        ? "the write end of the pipe for standard error is closed"
                                        : "the write end of the pipe for standard output is closed");
    set_handle(startup, key, pipe.handles().write_handle());
    make_inheritable(pipe.handles().write_handle());
}

void process_impl::open_file_handle(STARTUPINFOA* startup, std::uint32_t key, const std::string& file,
                                    std::uint32_t access, open_action_type action)
{
    // The slot is checked before anything is opened.
    void*& slot = get_handle(startup, key);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // A file to read must exist: a missing input is an error, never an empty file made for it.
    const DWORD disposition = (access & GENERIC_READ) != 0 ? OPEN_EXISTING : OPEN_ALWAYS;
    HANDLE handle           = CreateFileA(process::detail::path_argument(file, "the file name"), access,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, &security, disposition,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw_last_error("OpenFile (open_file_handle)");
    const auto fail = [handle](const char* name) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        except::detail::throw_layer_error(code, name);
    };
    switch (action) {
    case open_unchanged:
        break;
    case truncate_to_empty:
        if (!SetEndOfFile(handle))
            fail("SetEndOfFile (open_file_handle)");
        break;
    case move_to_end:
        // A new position whose low half is 0xFFFFFFFF is no failure: the last error tells.
        SetLastError(ERROR_SUCCESS);
        if (SetFilePointer(handle, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
            GetLastError() != ERROR_SUCCESS)
            fail("SetFilePointer (open_file_handle)");
        break;
    default:
        CloseHandle(handle);
        throw std::invalid_argument("bad open_action (open_file_handle)");
    }
    slot = handle;
}

void process_impl::share_std_handle(STARTUPINFOA* startup, std::uint32_t target, std::uint32_t source)
{
    void*& target_slot  = get_handle(startup, target);
    HANDLE const handle = get_handle(startup, source);
    HANDLE duplicate    = nullptr;
    if (handle != nullptr) {
        DWORD flags = 0;
        if (!GetHandleInformation(handle, &flags))
            throw_last_error("GetHandleInformation");
        if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0,
                             (flags & HANDLE_FLAG_INHERIT) != 0 ? TRUE : FALSE, DUPLICATE_SAME_ACCESS))
            throw_last_error("DuplicateHandle");
    }
    // In the slot first, so that its closer closes it also when it cannot be made inheritable.
    target_slot = duplicate;
    make_inheritable(duplicate);
}

void process_impl::close_handle(STARTUPINFOA* startup, std::uint32_t key)
{
    if (!CloseHandle(get_handle(startup, key)))
        throw_last_error("close_handle/CloseHandle");
}

void process_impl::close_for_read(const iopipe_device& pipe)
{
    pipe.close_for_read();
}

void process_impl::close_for_write(const iopipe_device& pipe)
{
    pipe.close_for_write();
}

std::uint64_t compute_working_set_size(std::uint32_t pid)
{
    HANDLE const process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
    if (process == nullptr)
        throw_located(GetLastError(), __LINE__, BOOST_CURRENT_FUNCTION);
    // Closes the process on every exit; a failure to close is reported unless another error is
    // already on its way.
    class closer {
    public:
        explicit closer(HANDLE handle) noexcept : handle_(handle), exceptions_(std::uncaught_exceptions()) {}
        ~closer() noexcept(false)
        {
            if (!CloseHandle(handle_) && std::uncaught_exceptions() == exceptions_)
                throw_located(GetLastError(), __LINE__, BOOST_CURRENT_FUNCTION);
        }
        closer(const closer&)            = delete;
        closer& operator=(const closer&) = delete;

    private:
        HANDLE handle_;
        int exceptions_;
    } const close_process(process);
    PROCESS_MEMORY_COUNTERS counters;
    std::memset(&counters, 0, sizeof counters);
    if (!K32GetProcessMemoryInfo(process, &counters, sizeof counters))
        throw_located(GetLastError(), __LINE__, BOOST_CURRENT_FUNCTION);
    return counters.WorkingSetSize;
}

namespace {

// UTF-16 as the system's wide text (UTF-32); a lone surrogate is kept as its value, for the
// converter to judge.
std::wstring to_wide(const std::u16string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            wide.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u)));
            ++i;
        } else {
            wide.push_back(static_cast<wchar_t>(unit));
        }
    }
    return wide;
}

} // namespace

std::u16string absolute_path_from(module_file_name_query query)
{
    constexpr DWORD first_size = 4096, second_size = 8192;
    std::u16string buffer(first_size, u'\0');
    DWORD result = query(nullptr, &buffer[0], first_size);
    if (result == first_size) {
        buffer.assign(second_size, u'\0');
        result = query(nullptr, &buffer[0], second_size);
        if (result == second_size)
            throw_located(ERROR_INSUFFICIENT_BUFFER, __LINE__, BOOST_CURRENT_FUNCTION);
    }
    if (result == 0)
        throw_located(GetLastError(), __LINE__, BOOST_CURRENT_FUNCTION);
    buffer.resize(buffer.find(u'\0'));
    const fl::filesystem::codecvt_filesystem_to_ustring converter(true);
    return converter.convert(to_wide(buffer));
}

std::u16string this_process_absolute_path_impl()
{
    return absolute_path_from(&GetModuleFileNameW);
}

}}}} // namespace foundation::core::sysdep::windows
