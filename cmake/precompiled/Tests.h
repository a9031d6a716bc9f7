// What every test program reads: the standard library headers of Standard.h
// and GoogleTest with GoogleMock, compiled once per tree and reused by every
// test program (quelora_test in cmake/Quelora.cmake).
#pragma once

#include "Standard.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
