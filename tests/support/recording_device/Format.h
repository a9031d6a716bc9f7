/*
 * Turns call arguments into log text: formatArgs() sends each one through the put() overload for
 * its type, and the vector and matrix helpers return strings that serve as one argument.
 */
#pragma once
// Text of recorded arguments: classic locale, ", " between arguments,
// booleans as 1 and 0, floats with six significant digits.

#include <locale>
#include <sstream>
#include <string>

#include <glm/glm.hpp>

namespace zktest {

void registerLabel(const void* object, const std::string& label);
void unregisterLabel(const void* object);

namespace detail {

inline void put(std::ostringstream& out, bool value)
{
    out << (value ? 1 : 0);
}
// The pointer must not be null; createTexture() passes the word "null" instead.
inline void put(std::ostringstream& out, const char* value)
{
    out << value;
}
inline void put(std::ostringstream& out, const std::string& value)
{
    out << value;
}
template <typename T>
void put(std::ostringstream& out, const T& value)
{
    out << value;
}

} // namespace detail

template <typename... Args>
std::string formatArgs(const Args&... args)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Empty before the first argument only, so 4, 0 and 3 give "4, 0, 3" and no arguments give an
    // empty string.
    const char* separator = "";
    ((out << separator, detail::put(out, args), separator = ", "), ...);
    return out.str();
}

// Spaces inside the parentheses keep a vector apart from its neighbours: "(1 0 0)" reads as one
// argument.
template <int N, typename T, glm::qualifier Q>
std::string formatVector(const glm::vec<N, T, Q>& v)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "(";
    for (int i = 0; i < N; ++i)
        out << (i ? " " : "") << v[i];
    out << ")";
    return out.str();
}

// Sixteen numbers, column after column.
inline std::string formatMatrix(const glm::dmat4& m)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // glm indexes the column first, so a translation shows up as the 13th to 15th numbers.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out << (c || r ? " " : "") << m[c][r];
    return out.str();
}

} // namespace zktest
