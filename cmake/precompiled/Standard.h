// The standard library headers most units of the project read, compiled once
// per library (see quelora_precompile in cmake/Quelora.cmake). Only the
// standard library: a header whose meaning depends on macros a unit sets
// first (GLEW, GLM's switches) stays out.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
