#pragma once

#include <cstddef>

namespace zkmath {

// A 4 x 4 matrix as 16 values in a flat array, element k at index k.
// Read column-major (row r, column c at 4c + r) it is laid out like the
// device matrices.
template <typename T>
struct BasicMatrix4x4 {
    T m[16] = {};

    static BasicMatrix4x4 identity()
    {
        BasicMatrix4x4 result;
        result.m[0] = result.m[5] = result.m[10] = result.m[15] = T(1);
        return result;
    }

    T& operator[](std::size_t k) { return m[k]; }
    const T& operator[](std::size_t k) const { return m[k]; }

    // result[4i + j] = sum over k of this[4i + k] * b[4k + j]. Read
    // column-major this is b x this: callers that put "the translation on
    // the left" rely on exactly this order.
    BasicMatrix4x4 operator*(const BasicMatrix4x4& b) const
    {
        BasicMatrix4x4 result;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                T sum = T(0);
                for (int k = 0; k < 4; ++k)
                    sum += m[4 * i + k] * b.m[4 * k + j];
                result.m[4 * i + j] = sum;
            }
        }
        return result;
    }
};

} // namespace zkmath
