// ZRI18N_API marks the exported interface of libzri18n (built with hidden visibility).
#pragma once

#define ZRI18N_API __attribute__((visibility("default")))
