// The platform layer: the subset of the Windows interface that the library calls, implemented
// over Linux. Library sources include this header and nothing of the layer's parts.
#pragma once

#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/base/types.hpp"
#include "zrpal/crt/assert.hpp"
#include "zrpal/crt/multibyte.hpp"
#include "zrpal/debug/context.hpp"
#include "zrpal/debug/debug_output.hpp"
#include "zrpal/debug/stack_walk.hpp"
#include "zrpal/debug/symbols.hpp"
#include "zrpal/file/private_file.hpp"
#include "zrpal/loader/dll_entry.hpp"
#include "zrpal/memory/virtual_query.hpp"
#include "zrpal/module/module.hpp"
#include "zrpal/process/environment.hpp"
#include "zrpal/process/terminate_process.hpp"
#include "zrpal/sync/critical_section.hpp"
#include "zrpal/system/cpuid.hpp"
#include "zrpal/system/processor.hpp"
#include "zrpal/thread/signal_mask.hpp"
#include "zrpal/thread/thread.hpp"
