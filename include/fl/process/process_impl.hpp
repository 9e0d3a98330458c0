// The system's side of a child process: starting it, and the raw operations on it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/tuple/tuple.hpp>

#include "fl/export.hpp"
#include "fl/process/command.hpp"
#include "fl/process/context.hpp"
#include "fl/process/exit_status.hpp"
#include "fl/process/iopipe_device.hpp"

// The platform's start-up and process records (declared by the platform layer).
struct STARTUPINFOA;
struct STARTUPINFOEXA;
struct PROCESS_INFORMATION;

namespace foundation { namespace core { namespace sysdep { namespace windows {

// One child process, owning its process handle. Built only by launch, always held by a
// boost::shared_ptr. Has no lock: its operations read only its fixed handle and id, so any thread
// may call them at any time.
class FL_CORE_API process_impl : private boost::noncopyable {
public:
    // Closes the process handle, ignoring failures (the layer reaps the child once it has ended).
    virtual ~process_impl();

    // Starts `cmd` under `ctx`: the command line of the quoted name and arguments, the context's
    // environment (always passed whole: never the parent's implicitly), directory (else the current
    // one), account and standard streams; the recorded pipe ends and handles are inherited,
    // restricted to exactly those when the context asks for an explicit list. The standard handles
    // always reach the child. On success the parent's pipe ends handed to the child and its recorded
    // pipe ends are closed, and so are the files opened for redirections.
    //
    // Launches are serialised by one lock of the library, held from the first standard handle to
    // the last clean-up, so that a handle made inheritable for one child never reaches another.
    //
    // Throws process_bad_user (the user text or the logon was refused) or process_init_error (any
    // other failure: a missing input file, a closed pipe end, '=' or a zero byte in an environment
    // name, a zero byte in a value, the program name or an argument, a missing program or
    // directory...), each with the text
    //   ' While attempting to execute "<command as printed>": <reason>\n'.
    // Exceptions not derived from std::exception pass unchanged. After a failure no child exists;
    // the parent's pipe ends given as standard handles are closed, its recorded ones stay open.
    static boost::shared_ptr<process_impl> launch(const process::command& cmd, const process::context& ctx);

    // Waits once for the child: without a bound when `blocking`, else only polls. Gives `exited` with
    // the exit code once it has ended, `unknown` while it runs (and for a child that ended with the
    // code 259). Throws std::runtime_error ("WaitForSingleObject returned an unexpected value:
    // WAIT_ABANDONED" / "...: WAIT_TIMEOUT" / "WaitForSingleObject returned an unrecognized value")
    // and boost::system::system_error "WaitForSingleObject" or "GetExitCodeProcess". Safe from any
    // number of threads at once.
    static process::detail::exit_status wait(const boost::shared_ptr<process_impl>& impl, bool blocking);

    // The process id.
    std::int64_t get_pid() const noexcept;

    // Ends the child with exit code 1. Throws boost::system::system_error "TerminateProcess" when the
    // system refuses, also when the child has already ended.
    void kill() const;
    void terminate() const;

    // The child's current working-set size in bytes. Throws boost::system::system_error with the
    // system's message when the process cannot be opened or its counters read.
    std::uint64_t working_set_size();

private:
    enum open_action_type { open_unchanged = 0, truncate_to_empty = 1, move_to_end = 2 };

    class std_handle_visitor;
    class std_handle_closer;
    template <class Redirection>
    class std_handle_scope;

    explicit process_impl(const PROCESS_INFORMATION* information) noexcept;

    static std::string escape_copy(std::string argument);
    static boost::tuple<std::string, std::string> parse_user(const std::string& text);
    static void append_env_var(std::vector<char>& block,
                               const std::pair<const std::string, std::string>& variable);
    static std::uint32_t get_process_creation_flags(const process::context& ctx);
    static void explicitly_inherit_handles(const process::context& ctx, STARTUPINFOEXA& startup,
                                           std::vector<void*>& handles);
    static void allow_pipe_to_be_inherited(const std::pair<const process::iopipe_device, int>& pipe);
    static void allow_pipes_to_be_inherited(const std::map<process::iopipe_device, int>& pipes);
    static void close_inherited_pipe(const std::pair<const process::iopipe_device, int>& pipe);
    static void close_inherited_pipes(const std::map<process::iopipe_device, int>& pipes);
    static void*& get_handle(STARTUPINFOA* startup, std::uint32_t key);
    static void set_handle(STARTUPINFOA* startup, std::uint32_t key, void* handle);
    static void set_handle_to_std(STARTUPINFOA* startup, std::uint32_t key);
    static void set_handle_to_source(STARTUPINFOA* startup, std::uint32_t key,
                                     const process::iopipe_device& pipe);
    static void set_handle_to_sink(STARTUPINFOA* startup, std::uint32_t key,
                                   const process::iopipe_device& pipe);
    static void open_file_handle(STARTUPINFOA* startup, std::uint32_t key, const std::string& file,
                                 std::uint32_t access, open_action_type action);
    static void share_std_handle(STARTUPINFOA* startup, std::uint32_t target, std::uint32_t source);
    static void close_handle(STARTUPINFOA* startup, std::uint32_t key);
    static void close_for_read(const process::iopipe_device& pipe);
    static void close_for_write(const process::iopipe_device& pipe);

    // The PROCESS_INFORMATION the creation call filled, in its layout.
    struct information_type {
        void* process_handle;
        void* thread_handle;
        std::uint32_t process_id;
        std::uint32_t thread_id;
    } information_;
};

}}}} // namespace foundation::core::sysdep::windows
