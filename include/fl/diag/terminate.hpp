// Abnormal termination: a broken internal invariant ends the process through terminate(), which
// first appends a termination report (what failed and where, the thread's name and id, its
// registers and its symbolic call stack) to a fixed buffer of the process, then raises the
// runtime's assertion report and ends the process. In test mode (fl/test/terminate_handler.hpp)
// terminate() throws instead.
//
// Environment, read once when the termination handler is built (the first call of any function
// below except disable_terminate_dialog):
//   ZR_DISABLE_TERMINATE_MESSAGE  any value but "0" (the empty one too) keeps messages out of the
//                                 reports and the final assertion
//   ZR_DISABLE_TERMINATE_DIALOG   any value but "0" (the empty one too): disable_terminate_dialog()
//   ZR_CRASH_MODE                 only when ZR_DISABLE_TERMINATE_DIALOG is unset: a value that is
//                                 not empty, "default" or "continue": disable_terminate_dialog()
// With the dialog disabled the runtime's report goes to standard error, and terminate() writes its
// termination report there too, ahead of the assertion line.
#pragma once

#include <boost/format/format_fwd.hpp>
#include <iosfwd>
#include <string>

#include "fl/export.hpp"

struct EXCEPTION_POINTERS;

namespace foundation { namespace core { namespace diag {

class thread_context;

// Each overload ends the process, or throws the test-mode exception on a thread in test mode when
// no exception is propagating. `file` and `function` may be null. The report is written as by
// terminate_log (see there for locks and memory); a terminate() reached again on the same thread
// while its report is being written goes straight to the final assertion.
// The format object's text; a format error (for instance too few arguments) gives the text with
// the missing arguments left empty and never leaves this call.
[[noreturn]] FL_CORE_API void terminate(const boost::basic_format<char>& message, const char* file, int line,
                                        const char* function);
[[noreturn]] FL_CORE_API void terminate(const std::ostringstream& message, const char* file, int line,
                                        const char* function);
[[noreturn]] FL_CORE_API void terminate(const std::string& message, const char* file, int line,
                                        const char* function);
// The whole text of the stream's buffer; its read position is restored.
[[noreturn]] FL_CORE_API void terminate(const std::stringstream& message, const char* file, int line,
                                        const char* function);
// Null counts as empty.
[[noreturn]] FL_CORE_API void terminate(const char* message, const char* file, int line,
                                        const char* function);
// UTF-16 messages are narrowed to at most 511 bytes: code units below 128 as themselves, others as
// "\u" and four upper-case hexadecimal digits (surrogates one by one). Null counts as empty.
[[noreturn]] FL_CORE_API void terminate(const std::u16string& message, const char* file, int line,
                                        const char* function);
[[noreturn]] FL_CORE_API void terminate(const char16_t* message, const char* file, int line,
                                        const char* function);

// Appends an "Abnormal termination" report for `context` (an empty one: the calling thread's
// registers and stack now) and returns the buffer of all reports, which stays valid for the process
// and grows with later reports (at most 65535 bytes; once full, later reports are dropped). A null
// message counts as empty. Never throws.
//
// Locks: takes the handler's lock, and holds the symbol handler's lock and the symbol cache's for
// the listing, waiting at most a second for another thread to leave each. Where they cannot be had (the
// report is written from a signal handler that interrupted its own thread inside them, or another thread
// stays inside them), the stack listed is the calling thread's, numerically, under "Stack Trace (captured)".
// Memory: needs nothing from operator new; the first report of the process and the first on a
// thread are written whole when it fails. Reading a module's symbol table for the first listing of
// one of its frames, and undecorating a symbol name the first time, allocate from the C heap
// (malloc): where that fails, the line shows the module and offset without the symbol, or the
// decorated name. A report whose frames were all listed before allocates nothing.
// Signal handlers: a report may be written from a signal handler, and never waits for its own
// thread. Where the signal interrupted its thread inside the symbol layer or the symbol handler's
// lock, the stack is listed numerically; where it interrupted its thread taking, giving back or
// waiting for the handler's lock, no report is written (the buffer is returned as it is); where it
// interrupted a listing, it waits at most a second for another thread's report. The last error
// (errno) is left as the interrupted code had it.
// What a report from a signal handler calls: for frames in modules that a symbolic listing in this
// process already met, and in functions it already named, with no module loaded or unloaded since,
// neither malloc nor the dynamic loader (a module's "<name>_relative_path" export is read from its
// own symbol table in memory, and remembered). Otherwise it may: a module met for the first time
// has its symbol table read, a function named for the first time is undecorated (both malloc), a
// changed set of modules is read again (dl_iterate_phdr), and a module loaded at run time rather
// than at start (LoadLibrary, dlopen) takes and drops a reference through the loader for its
// export. When the signal interrupted malloc or the loader on the same thread, those calls may wait
// for it for ever: a handler that reports should run after a first symbolic listing of the code it
// may interrupt.
FL_CORE_API const char* terminate_log(const char* message, const thread_context& context);
// As above, the context taken from `pointers` (null: empty).
FL_CORE_API const char* terminate_log(const char* message, const EXCEPTION_POINTERS* pointers);
// The buffer of all reports. Takes the handler's lock.
FL_CORE_API const char* terminate_log();

// True once a terminate() call has passed its report step. Takes the handler's lock.
FL_CORE_API bool terminate_called();
// Whether messages appear in reports and in the final assertion. Both take the handler's lock.
FL_CORE_API void enable_terminate_message(bool on);
FL_CORE_API bool is_terminate_message_enabled();
// Sends the runtime's assertion report to standard error instead of a dialog. Does not build the
// handler; takes no lock; never throws.
FL_CORE_API void disable_terminate_dialog();

}}} // namespace foundation::core::diag
