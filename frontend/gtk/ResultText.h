#pragma once
// What a result code of the network SDK (netsdk/zksdk.h) means, in words a
// user reads, with the code after it: "the server refused the request
// (error 20)". The one place where the windows, alerts and chat lines that
// report a failed or refused request find their reason.
//
// Threads: any.

#include <string>

namespace zkfrontend {

std::string resultReason(int result);
// The same with what the SDK said of the failure in place of the code's
// words, when it said something.
std::string resultReason(int result, const std::string& detail);

} // namespace zkfrontend
