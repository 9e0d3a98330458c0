#include "fl/mem/leaks_debug.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#include <boost/format.hpp>
#include <boost/numeric/conversion/cast.hpp>
#include <boost/thread/once.hpp>

#include "fl/diag/lazy_instance.hpp"
#include "fl/diag/stacktrace.hpp"
#include "fl/mem/leak_debug_dump.hpp"
#include "fl/mem/leaks_session.hpp"

namespace leaks = foundation::core::mem::leaks;

namespace {

// The functions' process-wide state, built on first use and never destroyed.
struct leak_debug_state {
    std::unique_ptr<leaks::Session> session;
    // The call sites of the last count-and-tag, in ascending trace order.
    leaks::callsite_list tagged;
    // One count per tagged call site: never shorter than `tagged`.
    std::vector<unsigned int> counts;
    // The latest snapshot, before it becomes the tags or while it is compared with them; its memory
    // is kept for the next one.
    leaks::callsite_list scratch;
};

foundation::core::diag::detail::lazy_instance<leak_debug_state> state_holder;

boost::once_flag cleaning_warning_flag = BOOST_ONCE_INIT;

leak_debug_state& state()
{
    return state_holder.get();
}

bool trace_less(const leaks::callsite_list::value_type& a, const leaks::callsite_list::value_type& b) noexcept
{
    return a.first < b.first;
}

// The session's call sites in ascending trace order, into `out`.
void take_snapshot(leaks::Session& session, leaks::callsite_list& out)
{
    session.snapshot(out);
    if (!std::is_sorted(out.begin(), out.end(), trace_less))
        std::sort(out.begin(), out.end(), trace_less);
}

// Ends the session and forgets the tags (keeping their memory); whether there was a session.
bool reset(leak_debug_state& s) noexcept
{
    const bool had_session = s.session != nullptr;
    s.session.reset();
    s.tagged.clear();
    s.counts.clear();
    s.scratch.clear();
    return had_session;
}

unsigned int tagged_count(const leak_debug_state& s)
{
    return boost::numeric_cast<unsigned int>(s.tagged.size());
}

} // namespace

bool utCheckMallocQuitLeaks()
{
    return reset(state());
}

bool utCheckMallocStopLeaks()
{
    leak_debug_state& s = state();
    return s.session != nullptr && s.session->stop();
}

void utMemDebugClearMarker()
{
    leak_debug_state& s = state();
    if (reset(s))
        boost::call_once(cleaning_warning_flag,
                         [] { std::cerr << "***VL_WARN: Cleaning LeakSession before start\n"; });
    s.session = leaks::Session::Create();
    s.session->observe(true);
}

unsigned int utMemDebugCountAndTag(unsigned int** counts)
{
    leak_debug_state& s = state();
    if (s.session == nullptr)
        return 0;
    s.session->observe(false);
    take_snapshot(*s.session, s.scratch);
    // The counts grow first: should that throw, the tags and their counts stay as they were.
    s.counts.resize(s.scratch.size());
    s.tagged.swap(s.scratch);

    foundation::core::mem::detail::MLeaksDumpStream dump;
    for (std::size_t i = 0; i < s.tagged.size(); ++i) {
        if (dump.is_open())
            foundation::core::mem::detail::write_dump_block(dump, i, s.tagged[i].first);
        s.counts[i] = s.tagged[i].second.count;
    }
    *counts = s.counts.data();
    s.session->observe(true);
    return tagged_count(s);
}

unsigned int utMemDebugCountTagged(unsigned int** counts)
{
    leak_debug_state& s = state();
    if (s.session == nullptr)
        return 0;
    s.session->observe(false);
    take_snapshot(*s.session, s.scratch);
    const leaks::callsite_list& current = s.scratch;
    for (std::size_t i = 0; i < s.tagged.size(); ++i) {
        const auto found = std::lower_bound(current.begin(), current.end(), s.tagged[i], trace_less);
        s.counts[i] = found != current.end() && found->first == s.tagged[i].first ? found->second.count : 0;
    }
    *counts = s.counts.data();
    s.session->observe(true);
    return tagged_count(s);
}

void utMemDebugDispTaggedCallSite(unsigned int index)
{
    leak_debug_state& s = state();
    if (s.tagged.empty() || index >= s.tagged.size()) {
        std::cout << "VL_WARN: No call sites tagged or invalid tagged call site index." << std::endl;
        return;
    }
    const bool live = s.session != nullptr && s.session->isOK();
    if (live)
        s.session->observe(false);
    const unsigned int count  = s.counts[index];
    const leaks::CSinfo& info = s.tagged[index].second;
    std::cout << boost::format("%1%. Found %2% block%3% (%4%, %5%) in use") % index % count %
                     (count > 1 ? "s" : "") % info.min % info.max
              << std::endl
              << std::endl
              << foundation::core::diag::symbolic;
    s.tagged[index].first.format(std::cout, nullptr);
    std::cout << std::endl << std::endl;
    if (live)
        s.session->observe(true);
}
