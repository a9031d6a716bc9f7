/*
 * Turns a result code into words for the user by searching a small fixed table, and puts the
 * number after them. A code without a row still gets a general text, so callers need no check of
 * their own.
 */
#include "frontend/gtk/ResultText.h"

#include "netsdk/zksdk.h"

namespace zkfrontend {
namespace {

struct ReasonRow {
    int result;
    const char* reason;
};

// Searched from the top by value, so the order of the rows carries no meaning. A code added to the
// SDK reads as an unknown failure until it has a row here.
constexpr ReasonRow kReasons[] = {
    {ZK_RC_SUCCESS, "no error"},
    {ZK_RC_VERSION_MISMATCH, "the server speaks another version of the protocol"},
    {ZK_RC_STRING_TOO_LONG, "a text was too long"},
    {ZK_RC_INVALID_LOGIN, "the user name or the password is wrong"},
    {ZK_RC_ENTER_REFUSED, "the world refused the entry"},
    {ZK_RC_NOT_IN_WORLD, "not in a world"},
    {ZK_RC_CONNECTION_ERROR, "the connection failed"},
    {ZK_RC_NOT_IMPLEMENTED, "the server does not offer this"},
    {ZK_RC_INVALID_INDEX, "an unknown number was given"},
    {ZK_RC_TIMEOUT, "no answer came in time"},
    {ZK_RC_NOT_IN_UNIVERSE, "not connected to the universe"},
    {ZK_RC_NEGATIVE_LENGTH, "a length was negative"},
    {ZK_RC_SERVER_ERROR, "the server refused the request"},
    {ZK_RC_RECURSIVE_WAIT, "another request was still waiting"},
    {ZK_RC_JOIN_DECLINED, "the request to join was declined"},
    {ZK_RC_TLS_ERROR, "the TLS handshake failed"},
    {ZK_RC_SERVER_IDENTITY, "the server's identity could not be verified"},
    {ZK_RC_NO_WAIT, "the request cannot wait here"},
    {ZK_RC_INVITE_DECLINED, "the invitation was declined"},
    {ZK_RC_WORLD_LOGIN_REFUSED, "the world server refused the login"},
};

std::string codeText(int result)
{
    return " (error " + std::to_string(result) + ")";
}

} // namespace

std::string resultReason(int result)
{
    for (const ReasonRow& row : kReasons)
        if (row.result == result)
            return row.reason + codeText(result);
    return "an unknown failure" + codeText(result);
}

// A detail replaces only the words, never the number: "disk full" with code 20 gives "disk full
// (error 20)". An empty detail falls back to the table.
std::string resultReason(int result, const std::string& detail)
{
    return detail.empty() ? resultReason(result) : detail + codeText(result);
}

} // namespace zkfrontend
