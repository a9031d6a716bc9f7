// The SDK's lines: each goes, with its level, to the handler the client set
// with zk_log_handler_set, or to standard error when none is set. Any thread
// that drives the SDK; a line is formatted whole before it is handed on.
#pragma once

#include "netsdk/zksdk.h"

namespace zksdk {

// printf-style; a trailing line end is dropped (the handler gets bare lines).
void sdkLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace zksdk
