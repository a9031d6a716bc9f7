#pragma once
// A test suite sharing one loopback HTTP server, started once for the suite
// and reset before every test.

#include "tests/objectpath/ObjectPathTestSupport.h"
#include "tests/support/http/HttpTestServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace objectpath_test {

class SharedServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        clearProxyEnvironment();
        server = std::make_unique<quelora::test::HttpTestServer>();
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(server->running());
        server->reset();
    }

    static inline std::unique_ptr<quelora::test::HttpTestServer> server;
};

} // namespace objectpath_test
