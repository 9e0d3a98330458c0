// Leak-debug functions for test code: set a marker (a fresh leak session that records every
// allocation, fl/mem/leaks_session.hpp), run the work, count and tag the call sites that still hold
// live blocks, run the work again and count how many blocks each tagged call site holds now, and
// print a tagged call site with its stack.
//
//     utMemDebugClearMarker();
//     work();
//     unsigned int* counts = nullptr;
//     const unsigned int sites = utMemDebugCountAndTag(&counts);
//     for (unsigned int i = 0; i < sites; ++i)
//         utMemDebugDispTaggedCallSite(i);
//
// Counting and tagging also dumps every call site's stack into the file that the environment
// variable VELDAR_MLEAKS_DUMP_FILE names (created or emptied; not for a process with raised
// privileges), reporting on std::cerr "Dumping MLEAKS <name>", "Dumping MLEAKS. Closed <name>", or
// "Failed openning <name>; errno=<n>" when the file cannot be opened.
//
// The functions keep their state in one process-wide object and take no lock: one thread at a
// time may use them, while other threads go on allocating. A counts array handed out holds as many
// entries as the number returned and stays valid until the next call of one of these functions.
#pragma once

#include "fl/export.hpp"

// Ends the current session and forgets the tags; returns whether there was a session. Never throws.
FL_CORE_API bool utCheckMallocQuitLeaks();
// Stops the current session (its tally and the tags stay); false without a session, else true.
// Throws as leaks::Session::stop.
FL_CORE_API bool utCheckMallocStopLeaks();
// Ends the current session (writing "***VL_WARN: Cleaning LeakSession before start" to std::cerr
// the first time in the process that there was one), forgets the tags and starts a fresh session
// that records. Throws leaks::NotAvailable while leak checking is off (there is then no session),
// and what creating a session throws.
FL_CORE_API void utMemDebugClearMarker();
// Tags every call site of the session's tally, in ascending trace order, with its count of live
// blocks, and dumps them (see above); `*counts` receives the counts. Returns the number of tagged
// call sites; without a session returns 0 and changes nothing. Throws what the session's snapshot
// throws (recording is then left off; the tags stay as they were) and std::bad_alloc.
FL_CORE_API unsigned int utMemDebugCountAndTag(unsigned int** counts);
// The current number of live blocks of each tagged call site (0 for one that has none left) into
// `*counts`; returns the number of tagged call sites; without a session returns 0 and changes
// nothing. Throws as utMemDebugCountAndTag.
FL_CORE_API unsigned int utMemDebugCountTagged(unsigned int** counts);
// Writes tagged call site `index` to std::cout: "<index>. Found <count> block[s] (<min>, <max>) in
// use", an empty line, its stack in the symbolic format (which std::cout keeps), and two empty
// lines; with no tags or an index out of range, a warning line. Throws what the stream throws.
FL_CORE_API void utMemDebugDispTaggedCallSite(unsigned int index);
