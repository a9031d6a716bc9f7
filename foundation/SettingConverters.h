#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <locale>
#include <sstream>
#include <string>

// Converters from setting texts to typed values for zk::util::Settings::get.
// Each decode(text, out) writes out and returns true on success; on failure
// out is left alone and the result is false.
namespace zk::util::settingconverters {

// Reads one T with a classic-locale string stream: leading white space
// skipped, trailing text ignored; fails when the stream reports failure.
template <typename T>
struct StdStreamConverter {
    static bool decode(const std::string& text, T& out)
    {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        T value{};
        in >> value;
        if (in.fail() || in.bad())
            return false;
        out = value;
        return true;
    }
};

// Reads N floats in order, separated by white space, from a classic-locale
// stream; succeeds only when all N were read.
template <typename Vector, int N>
struct FloatVectorConverter {
    static bool decode(const std::string& text, Vector& out)
    {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        Vector value{};
        for (int i = 0; i < N; ++i) {
            float component = 0.0f;
            if (!(in >> component))
                return false;
            value[i] = component;
        }
        out = value;
        return true;
    }
};

// The default converter per type; Settings::get uses it unless told
// otherwise.
template <typename T>
struct Converter;

// Only "1" and "0": setting texts such as "true" are not booleans.
template <>
struct Converter<bool> {
    static bool decode(const std::string& text, bool& out)
    {
        if (text == "1") {
            out = true;
            return true;
        }
        if (text == "0") {
            out = false;
            return true;
        }
        return false;
    }
};

template <>
struct Converter<std::string> {
    static bool decode(const std::string& text, std::string& out)
    {
        out = text;
        return true;
    }
};

template <>
struct Converter<int> : StdStreamConverter<int> {
};
template <>
struct Converter<unsigned int> : StdStreamConverter<unsigned int> {
};
template <>
struct Converter<float> : StdStreamConverter<float> {
};
template <>
struct Converter<double> : StdStreamConverter<double> {
};
template <>
struct Converter<glm::vec2> : FloatVectorConverter<glm::vec2, 2> {
};
template <>
struct Converter<glm::vec3> : FloatVectorConverter<glm::vec3, 3> {
};
template <>
struct Converter<glm::vec4> : FloatVectorConverter<glm::vec4, 4> {
};

} // namespace zk::util::settingconverters
