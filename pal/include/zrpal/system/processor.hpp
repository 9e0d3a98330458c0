// The processor topology, the process's affinity and the processors' clocks, read from Linux's
// sysfs and proc file systems. Each query has a form in namespace zrpal that takes the roots of
// those file systems, so that tests run it over small fixture trees; the Windows forms read
// "/sys" and "/proc".
#pragma once

#include "zrpal/base/types.hpp"

using KAFFINITY  = ULONG_PTR;
using PDWORD_PTR = DWORD_PTR*;
using NTSTATUS   = LONG;

constexpr NTSTATUS STATUS_SUCCESS          = 0;
constexpr NTSTATUS STATUS_UNSUCCESSFUL     = static_cast<NTSTATUS>(0xC0000001u);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED  = static_cast<NTSTATUS>(0xC0000002u);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);

enum LOGICAL_PROCESSOR_RELATIONSHIP : DWORD {
    RelationProcessorCore = 0,
    RelationGroup         = 4,
    RelationAll           = 0xFFFF,
};

// Flags of a core record: the core runs more than one logical processor.
constexpr BYTE LTP_PC_SMT = 1;

// A set of logical processors of one group: bit n is the group's processor n.
struct GROUP_AFFINITY {
    KAFFINITY Mask;
    WORD Group;
    WORD Reserved[3];
};

struct PROCESSOR_RELATIONSHIP {
    BYTE Flags;
    BYTE EfficiencyClass;
    BYTE Reserved[20];
    WORD GroupCount;
    GROUP_AFFINITY GroupMask[1];
};

struct PROCESSOR_GROUP_INFO {
    BYTE MaximumProcessorCount;
    BYTE ActiveProcessorCount;
    BYTE Reserved[38];
    KAFFINITY ActiveProcessorMask;
};

struct GROUP_RELATIONSHIP {
    WORD MaximumGroupCount;
    WORD ActiveGroupCount;
    BYTE Reserved[20];
    PROCESSOR_GROUP_INFO GroupInfo[1];
};

// One record of GetLogicalProcessorInformationEx; `Size` bytes long, the next record follows.
struct SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX {
    LOGICAL_PROCESSOR_RELATIONSHIP Relationship;
    DWORD Size;
    union {
        PROCESSOR_RELATIONSHIP Processor;
        GROUP_RELATIONSHIP Group;
    };
};
using PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX = SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*;

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;

enum POWER_INFORMATION_LEVEL : int {
    ProcessorInformation = 11,
};

struct PROCESSOR_POWER_INFORMATION {
    ULONG Number;
    ULONG MaxMhz;
    ULONG CurrentMhz;
    ULONG MhzLimit;
    ULONG MaxIdleState;
    ULONG CurrentIdleState;
};
static_assert(sizeof(PROCESSOR_POWER_INFORMATION) == 24, "six 32-bit fields");

namespace zrpal {

// Where the sysfs and proc file systems are mounted.
struct system_roots {
    const char* sysfs;
    const char* proc;
};

// "/sys" and "/proc".
constexpr system_roots default_system_roots{"/sys", "/proc"};

// Parses a processor list in the kernel's format ("0-3,8,10-11", one trailing newline allowed)
// into a bit set of `capacity` flags (`set[n]` true for processor n). False, with `set` in an
// unspecified state, for an empty or malformed list ("0-", "3-1", "a", ",") or a number of
// `capacity` or more. Never allocates, takes no lock.
bool parse_processor_list(const char* text, bool* set, DWORD capacity) noexcept;

// GetLogicalProcessorInformationEx over `roots`: logical processors are those of
// devices/system/cpu/online; one core record per distinct topology/core_cpus_list (or, missing
// that, thread_siblings_list; missing both, the processor alone) of the online processors, its
// mask restricted to online processors (when devices/system/cpu/smt/active says "0", no core runs
// two online processors and each is a core of its own, without reading the topology files); one group record
// holding every online processor, 64 to a group, numbered in ascending processor order. Reproduces the core
// and group relations only (RelationAll gives the cores, then the group); other relations give no record.
// Reproduces the buffer protocol: a null buffer or a short `*length` fails with ERROR_INSUFFICIENT_BUFFER and
// the needed length in `*length`. A missing file fails with its errno; a malformed list with
// ERROR_INVALID_DATA. Allocates (and frees) working memory; takes no lock.
BOOL logical_processor_information(const system_roots& roots, LOGICAL_PROCESSOR_RELATIONSHIP relation,
                                   PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer, DWORD* length) noexcept;

// The number of online processors over `roots`, or 0 with the last error set. Allocates nothing
// beyond a stack buffer; takes no lock.
DWORD online_processor_count(const system_roots& roots) noexcept;

// The online processors numbered 0 to 63 as a mask (bit n is processor n), or 0 with the last
// error set. Allocates working memory; takes no lock.
DWORD_PTR online_processor_mask() noexcept;

// CallNtPowerInformation(ProcessorInformation, ...) over `roots`: one record per online processor
// (`Number` its position among them). `MaxMhz` comes from cpufreq's cpuinfo_max_freq (kHz; when the
// first online processor has no cpufreq folder, no other processor's is looked for), else
// from `cpuid_max_mhz` when it is not 0, else from the processor's "cpu MHz" in cpuinfo; a "0" or
// unreadable value falls through to the next source. `MhzLimit` equals `MaxMhz`; the current and
// idle fields are 0. When no source gives a clock for some processor: STATUS_UNSUCCESSFUL with
// ERROR_NOT_SUPPORTED as the last error; a short buffer: STATUS_BUFFER_TOO_SMALL with
// ERROR_INSUFFICIENT_BUFFER; any other level: STATUS_NOT_IMPLEMENTED with ERROR_NOT_SUPPORTED.
// Allocates (and frees) working memory; takes no lock.
NTSTATUS processor_power_information(const system_roots& roots, DWORD cpuid_max_mhz,
                                     POWER_INFORMATION_LEVEL level, PVOID output,
                                     ULONG output_length) noexcept;

// One consistent view of the processors for a caller that asks several of the queries of this
// header in a row. While one lives on a thread, the queries of that thread over its roots
// (GetLogicalProcessorInformationEx, GetProcessAffinityMask's system mask, GetSystemInfo,
// CallNtPowerInformation and the zrpal forms with equal roots) read the online list, the cores'
// topology and cpuinfo at most once each, when the first of them needs it, and answer from what was
// read (a failed read fails the same way again); the affinity, cpufreq and CPUID are still asked
// each time. Nothing is kept once it is destroyed. Only the outermost of nested ones takes effect.
// Construction allocates (when memory runs out, the queries read the files each time, as without
// one); no lock; never throws. One thread's object: destroy it on the thread that made it.
class processor_snapshot {
public:
    explicit processor_snapshot(const system_roots& roots = default_system_roots) noexcept;
    ~processor_snapshot();
    processor_snapshot(const processor_snapshot&)            = delete;
    processor_snapshot& operator=(const processor_snapshot&) = delete;

    struct facts;

private:
    facts* facts_ = nullptr;
};

} // namespace zrpal

// The above over "/sys" and "/proc". Never throws.
BOOL GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relation,
                                      PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer,
                                      DWORD* length) noexcept;

// The calling process's affinity (sched_getaffinity(getpid())) and the online processors, as
// masks of the processors numbered 0 to 63 (bit n is processor n; higher processors are not
// represented). Only for GetCurrentProcess(); any other handle fails with ERROR_INVALID_HANDLE.
// A failing query fails with its errno. Allocates a processor set for large machines; no lock.
BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR process_mask, PDWORD_PTR system_mask) noexcept;

// Fills the architecture (AMD64), the page size, the online processors' mask (as
// GetProcessAffinityMask's system mask) and their number (1 when it cannot be read). Never fails,
// takes no lock.
void GetSystemInfo(LPSYSTEM_INFO info) noexcept;

// processor_power_information over "/sys" and "/proc", with the clock of CPUID leaf 0x16 (EBX,
// in MHz) when the processor reports that leaf (asked once per process). `input` and
// `input_length` are not read.
NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID input, ULONG input_length, PVOID output,
                                ULONG output_length) noexcept;
