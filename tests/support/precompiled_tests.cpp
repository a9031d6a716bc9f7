// The program that carries the tests' precompiled header (Tests.h): it is
// built with exactly the flags of a test program, so that every test program
// can reuse that header. It runs no test.
#include <gtest/gtest.h>
