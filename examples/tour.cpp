// A short tour of libzrfl's services, as a caller uses them.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fl/diag/demangle.hpp"
#include "fl/diag/stacktrace.hpp"
#include "fl/diag/terminate.hpp"
#include "fl/diag/thread_context.hpp"
#include "fl/diag/thread_name.hpp"
#include "fl/diag/windows/safe_mutex.hpp"
#include "fl/system/cpu_info.hpp"
#include "fl/system/instruction_set.hpp"
#include "fl/test/terminate_handler.hpp"

namespace {

using foundation::core::diag::windows::safe_mutex;

// A ledger whose operations call each other while holding its lock: the re-entrant mutex lets
// transfer() call deposit() and withdraw() without releasing it.
class ledger {
public:
    void deposit(long amount)
    {
        std::lock_guard<safe_mutex> hold(mutex_);
        balance_ += amount;
    }
    void withdraw(long amount)
    {
        std::lock_guard<safe_mutex> hold(mutex_);
        balance_ -= amount;
    }
    void transfer_in_and_out(long amount)
    {
        std::lock_guard<safe_mutex> hold(mutex_);
        deposit(amount);
        withdraw(amount / 2);
    }
    long balance()
    {
        std::lock_guard<safe_mutex> hold(mutex_);
        return balance_;
    }
    safe_mutex& mutex() { return mutex_; }

private:
    safe_mutex mutex_;
    long balance_ = 0;
};

void show_mutex()
{
    ledger book;
    std::vector<std::thread> tellers;
    for (int t = 0; t < 4; ++t)
        tellers.emplace_back([&book] {
            for (int i = 0; i < 10000; ++i)
                book.transfer_in_and_out(2);
        });
    for (std::thread& teller : tellers)
        teller.join();
    std::printf("safe_mutex: 4 threads x 10000 nested transfers, balance %ld (expected 40000)\n",
                book.balance());

    std::unique_lock<safe_mutex> held(book.mutex());
    bool taken_elsewhere = true;
    std::thread([&] {
        taken_elsewhere = book.mutex().try_lock();
        if (taken_elsewhere)
            book.mutex().unlock();
    }).join();
    std::printf("safe_mutex: while held here, another thread's try_lock() gives %s\n",
                taken_elsewhere ? "true" : "false");
    std::printf("safe_mutex: native_handle() %s the mutex's own address\n",
                book.mutex().native_handle() == static_cast<void*>(&book.mutex()) ? "is" : "is not");
}

// Where am I? A trace of the calling thread, printed with module and symbol names (this static
// function included), then as bare numbered addresses; the registers of this very moment.
__attribute__((noinline)) void show_stacks()
{
    namespace diag = foundation::core::diag;
    diag::setCurrentThreadName("tour: a thread name longer than the kernel keeps");
    char name[64];
    if (diag::getCurrentThreadName(name, sizeof name))
        std::printf("thread name: \"%s\"\n", name);

    const diag::basic_stacktrace<8> here;
    std::cout << "stack trace, symbolic:\n";
    here.format(std::cout, nullptr);
    std::cout << "stack trace, numeric:\n" << diag::numeric;
    here.format(std::cout, nullptr);
    std::cout << diag::symbolic << "registers:\n";
    diag::thread_context().format(std::cout);

    try {
        throw std::out_of_range("tour");
    } catch (...) {
        std::printf("in a catch-all handler: a %s\n", diag::unknown_exception_name());
    }
}

// A broken invariant, as a test sees it: in test mode terminate() throws instead of ending the
// process. Then the start of a termination report, as a fault handler would write it.
void show_termination()
{
    namespace diag = foundation::core::diag;
    {
        const foundation::core::test::terminate_handler test_mode;
        try {
            diag::terminate("balance >= 0", "examples/tour", __LINE__, __PRETTY_FUNCTION__);
        } catch (...) {
            std::printf("terminate in test mode: thrown, recognised as \"balance >= 0\": %s\n",
                        foundation::core::test::terminate_handled("balance >= 0") ? "yes" : "no");
        }
    }
    const std::string report = diag::terminate_log("a fault seen elsewhere", diag::thread_context());
    std::printf("termination report, first lines:%s\n",
                report.substr(0, report.find("Register State")).c_str());
}

// The machine's counts, the concurrency worth using, and the processor's features.
void show_processor()
{
    namespace system = foundation::core::system;
    system::CpuInfo info;
    info.refresh(std::nothrow);
    std::printf("cores: %llu physical, %llu logical, %llu available; use %llu threads; max clock %llu Hz\n",
                static_cast<unsigned long long>(info.pCores()),
                static_cast<unsigned long long>(info.lCores()),
                static_cast<unsigned long long>(info.aCores()),
                static_cast<unsigned long long>(system::getAvailableConcurrency(info, true)),
                static_cast<unsigned long long>(info.frequency()));
    std::printf("features:%s\n", system::x86_64::InstructionSet().getFeatureString().c_str());
}

} // namespace

int main()
{
    show_mutex();
    show_stacks();
    show_termination();
    show_processor();
    return 0;
}
