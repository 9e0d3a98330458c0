// FL_CORE_API marks the exported interface of libzrfl. The library is built with hidden
// visibility: only what carries this mark is visible to its callers.
#pragma once

#define FL_CORE_API __attribute__((visibility("default")))
