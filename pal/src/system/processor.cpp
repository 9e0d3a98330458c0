#include "zrpal/system/processor.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "zrpal/base/last_error.hpp"
#include "zrpal/system/cpuid.hpp"
#include "zrpal/thread/thread.hpp"

namespace zrpal {

namespace {

// The most processors a list may name.
constexpr DWORD max_processors = 8192;

// The whole file, or false with the last error set (its errno; ERROR_NOT_ENOUGH_MEMORY). Read
// straight into `text`, which grows to twice its size whenever less than a page is left.
bool read_file(const std::string& path, std::string& text) noexcept
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr std::size_t page = 4096;
    bool ok                    = true;
    std::size_t length         = 0;
    try {
        text.clear();
        for (;;) {
            if (text.size() - length < page)
                text.resize(std::max(text.size() * 2, length + page));
            const ssize_t n = ::read(fd, &text[length], text.size() - length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            length += static_cast<std::size_t>(n);
        }
        text.resize(length);
    } catch (...) {
        ok    = false;
        errno = ERROR_NOT_ENOUGH_MEMORY;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// The processors of `set` (max_processors flags) in ascending order, appended to `out`.
void append_processors(const bool* set, std::vector<DWORD>& out)
{
    static_assert(sizeof(bool) == 1, "a flag per byte");
    const bool* const end = set + max_processors;
    for (const bool* at = set; at < end; ++at) {
        at = static_cast<const bool*>(std::memchr(at, 1, static_cast<std::size_t>(end - at)));
        if (at == nullptr)
            break;
        out.push_back(static_cast<DWORD>(at - set));
    }
}

std::string cpu_dir(const system_roots& roots)
{
    return std::string(roots.sysfs) + "/devices/system/cpu";
}

// The online processors in ascending order, read from `roots`, or false with the last error set.
bool read_online_processors(const system_roots& roots, std::vector<DWORD>& online) noexcept
{
    try {
        std::string text;
        if (!read_file(cpu_dir(roots) + "/online", text))
            return false;
        std::unique_ptr<bool[]> set(new bool[max_processors]());
        if (!parse_processor_list(text.c_str(), set.get(), max_processors)) {
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        online.clear();
        append_processors(set.get(), online);
        return true;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

// Each core as the sorted positions (among `online`) of its online processors, or false with the
// last error set.
bool read_processor_cores(const system_roots& roots, const std::vector<DWORD>& online,
                          std::vector<std::vector<DWORD>>& cores) noexcept
{
    try {
        cores.clear();
        const std::string dir = cpu_dir(roots);
        std::string text;
        if (read_file(dir + "/smt/active", text) && text == "0\n") {
            // No core runs two online processors: each is a core of its own.
            for (std::size_t i = 0; i < online.size(); ++i)
                cores.push_back(std::vector<DWORD>{static_cast<DWORD>(i)});
            return true;
        }
        // Position of each online processor among them, or -1.
        std::vector<long> position(max_processors, -1);
        for (std::size_t i = 0; i < online.size(); ++i)
            position[online[i]] = static_cast<long>(i);
        std::vector<bool> placed(online.size(), false);
        std::unique_ptr<bool[]> set(new bool[max_processors]);
        for (std::size_t i = 0; i < online.size(); ++i) {
            if (placed[i])
                continue;
            const std::string topology = dir + "/cpu" + std::to_string(online[i]) + "/topology/";
            std::fill(set.get(), set.get() + max_processors, false);
            if (read_file(topology + "core_cpus_list", text) ||
                read_file(topology + "thread_siblings_list", text)) {
                if (!parse_processor_list(text.c_str(), set.get(), max_processors)) {
                    SetLastError(ERROR_INVALID_DATA);
                    return false;
                }
            }
            set[online[i]] = true;
            std::vector<DWORD> core;
            for (DWORD n = 0; n < max_processors; ++n) {
                if (set[n] && position[n] >= 0 && !placed[static_cast<std::size_t>(position[n])]) {
                    placed[static_cast<std::size_t>(position[n])] = true;
                    core.push_back(static_cast<DWORD>(position[n]));
                }
            }
            cores.push_back(core);
        }
        return true;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

// A fact read once for a snapshot: its outcome, the last error of a failure, and its value.
template <class Value>
struct kept_fact {
    bool read   = false;
    bool ok     = false;
    DWORD error = ERROR_SUCCESS;
    Value value;
};

} // namespace

struct processor_snapshot::facts {
    std::string sysfs;
    std::string proc;
    kept_fact<std::vector<DWORD>> online;
    kept_fact<std::vector<std::vector<DWORD>>> cores;
    kept_fact<std::vector<ULONG>> cpuinfo_mhz;
};

namespace {

// The snapshot open on this thread, or null.
thread_local processor_snapshot::facts* open_snapshot = nullptr;

// The open snapshot of this thread when it was taken over `roots`, else null.
processor_snapshot::facts* snapshot_of(const system_roots& roots) noexcept
{
    processor_snapshot::facts* facts = open_snapshot;
    if (facts == nullptr || facts->sysfs != roots.sysfs || facts->proc != roots.proc)
        return nullptr;
    return facts;
}

// The fact `member` of the snapshot open for `roots`, read by `read` into its value the first time;
// `out` its value. Without such a snapshot, `read` into `out`. False with the last error of the
// failed read, also on later calls.
template <class Value, class Read>
bool kept(const system_roots& roots, kept_fact<Value> processor_snapshot::facts::*member, Value& out,
          Read read) noexcept
{
    processor_snapshot::facts* facts = snapshot_of(roots);
    kept_fact<Value>* fact           = facts != nullptr ? &(facts->*member) : nullptr;
    if (fact == nullptr)
        return read(out);
    if (!fact->read) {
        fact->ok    = read(fact->value);
        fact->error = fact->ok ? ERROR_SUCCESS : GetLastError();
        fact->read  = true;
    }
    if (!fact->ok) {
        SetLastError(fact->error);
        return false;
    }
    try {
        out = fact->value;
        return true;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

// The online processors in ascending order, or false with the last error set.
bool online_processors(const system_roots& roots, std::vector<DWORD>& online) noexcept
{
    return kept(roots, &processor_snapshot::facts::online, online,
                [&](std::vector<DWORD>& value) { return read_online_processors(roots, value); });
}

// The cores of `online` (as read_processor_cores), or false with the last error set.
bool processor_cores(const system_roots& roots, const std::vector<DWORD>& online,
                     std::vector<std::vector<DWORD>>& cores) noexcept
{
    return kept(roots, &processor_snapshot::facts::cores, cores, [&](std::vector<std::vector<DWORD>>& value) {
        return read_processor_cores(roots, online, value);
    });
}

// A positive decimal number at the start of `text` (white space around it allowed), or 0.
unsigned long long leading_number(const std::string& text) noexcept
{
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '9')
        return 0;
    char* end                      = nullptr;
    errno                          = 0;
    const unsigned long long value = std::strtoull(p, &end, 10);
    if (errno != 0)
        return 0;
    while (*end == ' ' || *end == '\t' || *end == '\n')
        ++end;
    return *end == '\0' ? value : 0;
}

// The "cpu MHz" of each processor of cpuinfo read from `roots`, indexed by processor number (0
// where none). True also when the file cannot be read (no processor has a clock then).
bool read_cpuinfo_mhz(const system_roots& roots, std::vector<ULONG>& mhz) noexcept
{
    try {
        mhz.clear();
        std::string text;
        if (!read_file(std::string(roots.proc) + "/cpuinfo", text))
            return true;
        long processor   = -1;
        const char* at   = text.c_str();
        const char* last = at + text.size();
        while (at < last) {
            const char* end =
                static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(last - at)));
            if (end == nullptr)
                end = last;
            const char* line = at;
            at               = end + 1;
            if (*line != 'p' && *line != 'c')
                continue; // neither "processor" nor "cpu MHz"
            const char* colon =
                static_cast<const char*>(std::memchr(line, ':', static_cast<std::size_t>(end - line)));
            if (colon == nullptr)
                continue;
            const char* key_end = colon;
            while (key_end > line && (key_end[-1] == ' ' || key_end[-1] == '\t'))
                --key_end;
            const std::size_t key_length = static_cast<std::size_t>(key_end - line);
            auto is_key                  = [&](const char* name) {
                return key_length == std::strlen(name) && std::memcmp(line, name, key_length) == 0;
            };
            const bool processor_line = is_key("processor");
            if (!processor_line && !(is_key("cpu MHz") && processor >= 0))
                continue;
            // The value, cut to a number's length and terminated, so that it never reads past the line.
            char value[64];
            const std::size_t length =
                std::min<std::size_t>(static_cast<std::size_t>(end - colon - 1), sizeof value - 1);
            std::memcpy(value, colon + 1, length);
            value[length] = '\0';
            char* stop    = nullptr;
            if (processor_line) {
                processor = std::strtol(value, &stop, 10);
                if (stop == value || processor < 0 || processor >= static_cast<long>(max_processors))
                    processor = -1;
            } else {
                const double value_mhz = std::strtod(value, &stop);
                if (stop != value && value_mhz >= 1.0 && value_mhz < 4294967295.0) {
                    if (mhz.size() <= static_cast<std::size_t>(processor))
                        mhz.resize(static_cast<std::size_t>(processor) + 1, 0);
                    mhz[static_cast<std::size_t>(processor)] = static_cast<ULONG>(value_mhz);
                }
            }
        }
        return true;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

// read_cpuinfo_mhz, from the thread's snapshot when one is open for `roots`.
bool cpuinfo_mhz(const system_roots& roots, std::vector<ULONG>& mhz) noexcept
{
    return kept(roots, &processor_snapshot::facts::cpuinfo_mhz, mhz,
                [&](std::vector<ULONG>& value) { return read_cpuinfo_mhz(roots, value); });
}

} // namespace

DWORD_PTR online_processor_mask() noexcept
{
    std::vector<DWORD> online;
    DWORD_PTR mask = 0;
    if (online_processors(default_system_roots, online))
        for (const DWORD n : online)
            if (n < 64)
                mask |= DWORD_PTR{1} << n;
    return mask;
}

bool parse_processor_list(const char* text, bool* set, DWORD capacity) noexcept
{
    const char* p = text;
    bool any      = false;
    for (;;) {
        if (*p == '\n' && p[1] == '\0' && any)
            return true;
        if (*p == '\0')
            return any;
        if (any) {
            if (*p != ',')
                return false;
            ++p;
        }
        auto number = [&](DWORD& out) {
            if (*p < '0' || *p > '9')
                return false;
            unsigned long long value = 0;
            while (*p >= '0' && *p <= '9') {
                value = value * 10 + static_cast<unsigned>(*p - '0');
                if (value >= capacity)
                    return false;
                ++p;
            }
            out = static_cast<DWORD>(value);
            return true;
        };
        DWORD first = 0;
        if (!number(first))
            return false;
        DWORD last = first;
        if (*p == '-') {
            ++p;
            if (!number(last) || last < first)
                return false;
        }
        for (DWORD n = first; n <= last; ++n)
            set[n] = true;
        any = true;
    }
}

DWORD online_processor_count(const system_roots& roots) noexcept
{
    std::vector<DWORD> online;
    if (!online_processors(roots, online))
        return 0;
    return static_cast<DWORD>(online.size());
}

BOOL logical_processor_information(const system_roots& roots, LOGICAL_PROCESSOR_RELATIONSHIP relation,
                                   PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer, DWORD* length) noexcept
{
    if (length == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        std::vector<DWORD> online;
        if (!online_processors(roots, online))
            return FALSE;
        std::vector<std::vector<DWORD>> cores;
        if (!processor_cores(roots, online, cores))
            return FALSE;

        const bool want_cores = relation == RelationProcessorCore || relation == RelationAll;
        const bool want_group = relation == RelationGroup || relation == RelationAll;
        const DWORD core_size = sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX);
        const DWORD groups    = static_cast<DWORD>((online.size() + 63) / 64);
        const DWORD group_size =
            static_cast<DWORD>(sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX) +
                               (groups > 1 ? groups - 1 : 0) * sizeof(PROCESSOR_GROUP_INFO));
        const DWORD needed =
            (want_cores ? core_size * static_cast<DWORD>(cores.size()) : 0) + (want_group ? group_size : 0);
        if (buffer == nullptr || *length < needed) {
            *length = needed;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memset(static_cast<void*>(buffer), 0, needed);
        char* at = reinterpret_cast<char*>(buffer);
        if (want_cores) {
            for (const auto& core : cores) {
                auto* record                 = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(at);
                record->Relationship         = RelationProcessorCore;
                record->Size                 = core_size;
                record->Processor.Flags      = core.size() > 1 ? LTP_PC_SMT : 0;
                record->Processor.GroupCount = 1;
                record->Processor.GroupMask[0].Group = static_cast<WORD>(core.front() / 64);
                for (const DWORD p : core)
                    if (p / 64 == core.front() / 64)
                        record->Processor.GroupMask[0].Mask |= KAFFINITY{1} << (p % 64);
                at += core_size;
            }
        }
        if (want_group) {
            auto* record                    = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(at);
            record->Relationship            = RelationGroup;
            record->Size                    = group_size;
            record->Group.MaximumGroupCount = static_cast<WORD>(groups);
            record->Group.ActiveGroupCount  = static_cast<WORD>(groups);
            for (DWORD g = 0; g < groups; ++g) {
                const std::size_t count    = std::min<std::size_t>(64, online.size() - g * 64);
                PROCESSOR_GROUP_INFO& info = record->Group.GroupInfo[g];
                info.MaximumProcessorCount = static_cast<BYTE>(count);
                info.ActiveProcessorCount  = static_cast<BYTE>(count);
                info.ActiveProcessorMask   = count == 64 ? ~KAFFINITY{0} : (KAFFINITY{1} << count) - 1;
            }
        }
        *length = needed;
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

NTSTATUS processor_power_information(const system_roots& roots, DWORD cpuid_max_mhz,
                                     POWER_INFORMATION_LEVEL level, PVOID output,
                                     ULONG output_length) noexcept
{
    if (level != ProcessorInformation) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return STATUS_NOT_IMPLEMENTED;
    }
    try {
        std::vector<DWORD> online;
        if (!online_processors(roots, online))
            return STATUS_UNSUCCESSFUL;
        if (output == nullptr || output_length < online.size() * sizeof(PROCESSOR_POWER_INFORMATION)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return STATUS_BUFFER_TOO_SMALL;
        }
        auto* records = static_cast<PROCESSOR_POWER_INFORMATION*>(output);
        std::vector<ULONG> from_cpuinfo;
        bool cpuinfo_read     = false;
        bool cpufreq_present  = true; // until a processor shows it is not
        const std::string dir = cpu_dir(roots);
        for (std::size_t i = 0; i < online.size(); ++i) {
            ULONG mhz = 0;
            std::string text;
            if (cpufreq_present) {
                if (read_file(dir + "/cpu" + std::to_string(online[i]) + "/cpufreq/cpuinfo_max_freq", text)) {
                    const unsigned long long khz = leading_number(text);
                    if (khz / 1000 > 0 && khz / 1000 <= 0xFFFFFFFFull)
                        mhz = static_cast<ULONG>(khz / 1000);
                } else if (i == 0 && (errno == ENOENT || errno == ENOTDIR)) {
                    cpufreq_present = false; // no frequency driver: no processor has the file
                }
            }
            if (mhz == 0)
                mhz = cpuid_max_mhz;
            if (mhz == 0) {
                if (!cpuinfo_read) {
                    if (!cpuinfo_mhz(roots, from_cpuinfo))
                        return STATUS_UNSUCCESSFUL;
                    cpuinfo_read = true;
                }
                if (online[i] < from_cpuinfo.size())
                    mhz = from_cpuinfo[online[i]];
            }
            if (mhz == 0) {
                SetLastError(ERROR_NOT_SUPPORTED);
                return STATUS_UNSUCCESSFUL;
            }
            records[i] = PROCESSOR_POWER_INFORMATION{static_cast<ULONG>(i), mhz, 0, mhz, 0, 0};
        }
        return STATUS_SUCCESS;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return STATUS_UNSUCCESSFUL;
    }
}

processor_snapshot::processor_snapshot(const system_roots& roots) noexcept
{
    if (open_snapshot != nullptr)
        return;
    try {
        facts_        = new facts{roots.sysfs, roots.proc, {}, {}, {}};
        open_snapshot = facts_;
    } catch (...) {
        facts_ = nullptr; // the queries read the files each time
    }
}

processor_snapshot::~processor_snapshot()
{
    if (facts_ == nullptr)
        return;
    open_snapshot = nullptr;
    delete facts_;
}

} // namespace zrpal

BOOL GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relation,
                                      PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer, DWORD* length) noexcept
{
    return zrpal::logical_processor_information(zrpal::default_system_roots, relation, buffer, length);
}

namespace {

// Bits 0 to 63 of a processor set of `size` bytes.
DWORD_PTR low_mask(const cpu_set_t* set, std::size_t size) noexcept
{
    DWORD_PTR mask = 0;
    for (unsigned n = 0; n < 64; ++n)
        if (CPU_ISSET_S(n, size, set))
            mask |= DWORD_PTR{1} << n;
    return mask;
}

} // namespace

BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR process_mask, PDWORD_PTR system_mask) noexcept
{
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (process_mask == nullptr || system_mask == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (int processors = CPU_SETSIZE; processors <= (1 << 22); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set);
        if (::sched_getaffinity(::getpid(), size, set) == 0) {
            *process_mask = low_mask(set, size);
            CPU_FREE(set);
            *system_mask = zrpal::online_processor_mask();
            if (*system_mask == 0)
                *system_mask = *process_mask;
            return TRUE;
        }
        const int error = errno;
        CPU_FREE(set);
        if (error != EINVAL) {
            SetLastError(static_cast<DWORD>(error));
            return FALSE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

void GetSystemInfo(LPSYSTEM_INFO info) noexcept
{
    const int saved              = errno;
    *info                        = SYSTEM_INFO{};
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    const long page              = ::sysconf(_SC_PAGESIZE);
    info->dwPageSize             = page > 0 ? static_cast<DWORD>(page) : 4096;
    info->dwActiveProcessorMask  = zrpal::online_processor_mask();
    const DWORD count            = zrpal::online_processor_count(zrpal::default_system_roots);
    info->dwNumberOfProcessors   = count > 0 ? count : 1;
    errno                        = saved;
}

namespace {

// The maximum clock that the processor's identification reports (leaf 0x16), in MHz; 0 when it
// reports none. Asked once per process: the answer never changes while the process runs, and
// asking costs microseconds under a hypervisor, which intercepts the instruction.
DWORD cpuid_max_mhz() noexcept
{
    constexpr DWORD unknown = ~DWORD{0};
    static std::atomic<DWORD> kept{unknown};
    DWORD mhz = kept.load(std::memory_order_relaxed);
    if (mhz == unknown) {
        mhz = zrpal::cpuid(0, 0).eax >= 0x16 ? zrpal::cpuid(0x16, 0).ebx & 0xFFFF : 0;
        kept.store(mhz, std::memory_order_relaxed);
    }
    return mhz;
}

} // namespace

NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID, ULONG, PVOID output,
                                ULONG output_length) noexcept
{
    return zrpal::processor_power_information(zrpal::default_system_roots, cpuid_max_mhz(), level, output,
                                              output_length);
}
