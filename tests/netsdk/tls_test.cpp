// Real TLS on loopback: an mbedTLS server on a thread of this test, the SDK's
// socket on the built-in poll back end, and a test PKI made with the openssl
// tool for this run (tests/support/pki/make_test_pki.sh).
#include "netsdk/internal/Instance.h"
#include "netsdk/internal/Socket.h"
#include "netsdk/zksdk.h"
#include "tests/support/netsdk/FakeNetBackend.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zksdk;

namespace {

// Checks the client side of TLS: which server chains it accepts, how it reports failures, and how
// it copes with blocked sends and long bursts. The first test connects over a real loopback socket
// to a server thread, and its handlers record results in a Client that the test inspects after
// polling with zk_wait. The other two run the server in memory: the test moves bytes by hand from
// the client's sent buffer to the server and back, and raises each readiness notification itself.
// All tests read their certificates from one directory that the fixture creates once and removes
// at the end.
std::string readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an error, so the problem shows up
    // only where the text is used.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One connection: either a TLS server that echoes one frame back, or a
// plain peer that answers the ClientHello with text. Stops by itself.
class TlsPeer {
public:
    enum class Mode { Tls, NotTls };

    // The socket is already listening when the thread starts, so a client may connect as soon as
    // the constructor returns, even if run() has not reached accept() yet.
    TlsPeer(const std::string& pki, Mode mode) : pki_(pki), mode_(mode)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one; getsockname() below reads back
        // which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because run() uses listener_ from its first line.
        thread_ = std::thread([this] { run(); });
    }
    ~TlsPeer()
    {
        // Join before closing, since run() polls and accepts on listener_. This blocks until the
        // thread ends, so the client has to hang up first or the thread must run into its time
        // limits.
        thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    std::atomic<int> handshakeResult{1};

private:
    void run()
    {
        pollfd p{listener_, POLLIN, 0};
        // Anything but 1 is a timeout or an error. Without the limit, a client that never connects
        // would leave the destructor's join waiting for ever.
        if (::poll(&p, 1, 10000) != 1)
            return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        // Bounds each receive on the connection, so a silent client cannot hold up the thread
        // either.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (mode_ == Mode::NotTls) {
            char hello[512];
            ::recv(fd, hello, sizeof hello, 0);
            // The first byte, 'H' (72), is not a TLS record type, so the client fails on the
            // record itself and never gets as far as a certificate. The size leaves out the
            // terminating NUL.
            const char answer[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
            ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::close(fd);
            return;
        }
        serveTls(fd);
        ::close(fd);
    }

    void serveTls(int fd)
    {
        mbedtls_net_context net;
        mbedtls_net_init(&net);
        // Only borrowed: the context is never freed here, and run() closes the descriptor after
        // serveTls() returns.
        net.fd = fd;
        mbedtls_entropy_context entropy;
        mbedtls_ctr_drbg_context drbg;
        mbedtls_ssl_config conf;
        mbedtls_ssl_context ssl;
        mbedtls_x509_crt cert;
        mbedtls_pk_context key;
        // Every context is initialised before the first step that can fail, so the frees at the
        // end are valid whichever step stops the setup.
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_ssl_config_init(&conf);
        mbedtls_ssl_init(&ssl);
        mbedtls_x509_crt_init(&cert);
        mbedtls_pk_init(&key);

        // Each later step runs only while ret is 0, so the first error is kept and the handshake
        // is skipped.
        int ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
        if (ret == 0)
            ret = mbedtls_x509_crt_parse_file(&cert, (pki_ + "/server-chain.pem").c_str());
        if (ret == 0)
            ret = mbedtls_pk_parse_keyfile(&key, (pki_ + "/server.key").c_str(), nullptr);
        if (ret == 0)
            ret = mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                              MBEDTLS_SSL_PRESET_DEFAULT);
        if (ret == 0) {
            // The configuration keeps pointers to the generator, the certificate and the key, so
            // these must outlive it.
            mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
            ret = mbedtls_ssl_conf_own_cert(&conf, &cert, &key);
        }
        if (ret == 0)
            ret = mbedtls_ssl_setup(&ssl, &conf);
        if (ret == 0) {
            mbedtls_ssl_set_bio(&ssl, &net, mbedtls_net_send, mbedtls_net_recv, nullptr);
            do
                ret = mbedtls_ssl_handshake(&ssl);
            while (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE);
        }
        handshakeResult = ret;
        if (ret == 0) {
            // Echo one frame.
            std::string frame;
            unsigned char buffer[1024];
            // A frame is a two-byte big-endian length and then that many bytes. The client's
            // message has ten bytes, so the prefix is 00 0a and the loop ends at 12. The casts
            // keep a length byte of 128 or more from turning negative.
            while (frame.size() < 2 || frame.size() < 2u + ((static_cast<unsigned char>(frame[0]) << 8) |
                                                            static_cast<unsigned char>(frame[1]))) {
                const int n = mbedtls_ssl_read(&ssl, buffer, sizeof buffer);
                // The client closed, the receive timed out or TLS failed; whatever has arrived so
                // far is still echoed.
                if (n <= 0)
                    break;
                frame.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
            }
            mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
            mbedtls_ssl_close_notify(&ssl);
        }
        // Users go before what they point to: the session, its configuration, the certificate and
        // key, then the generator and its entropy source.
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&conf);
        mbedtls_x509_crt_free(&cert);
        mbedtls_pk_free(&key);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }

    std::string pki_;
    Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// What the handlers saw during one case. It is reached through the instance's user data, so it has
// to outlive the instance.
struct Client {
    std::vector<int> connects;
    // One entry per finished TLS attempt: 0 for success, otherwise the error code.
    std::vector<int> tls;
    std::vector<std::string> messages;
    std::unique_ptr<Socket>* socket = nullptr;
    // PEM text for startTls(). The size passed along is one more than the string's, because
    // mbedTLS recognises PEM only when the terminating NUL is counted.
    std::string chain;
};

const ConnectionHandlers kHandlers = {
    [](Socket* socket, void* user, int result) {
        // Two hops: the socket's user pointer is the instance, and the instance's user data is the
        // test's Client.
        auto* in = static_cast<ZKInstance_*>(user);
        auto* client = static_cast<Client*>(in->userData);
        client->connects.push_back(result);
        // A handshake that fails in its first step is reported by the return
        // value instead of the completion; either way exactly once.
        if (result == 0 && socket->startTls(
                               [](Socket* s, void* u, int error) {
                                   static_cast<Client*>(static_cast<ZKInstance_*>(u)->userData)->tls.push_back(error);
                                   // Sending from inside the completion checks that the socket
                                   // takes application data as soon as success is reported.
                                   if (error == 0) {
                                       PacketWriter w;
                                       // One byte 9, then the string behind its one-byte length 8:
                                       // the ten bytes the test expects back from the echo.
                                       w.writeUInt8(9);
                                       w.writeString(std::string("over TLS"));
                                       s->Send(w);
                                   }
                               },
                               client->chain.c_str(), client->chain.size() + 1) != 0)
            client->tls.push_back(socket->tlsError());
    },
    [](Socket*, void*, int) {},
    [](void* user, PacketReader& reader) {
        // The reader holds one message without its length prefix; all of it is copied out, type
        // byte included.
        std::string bytes(reader.getRemainingBytes(), '\0');
        reader.read(bytes.data(), bytes.size());
        static_cast<Client*>(static_cast<ZKInstance_*>(user)->userData)->messages.push_back(bytes);
    },
};

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The server side writes with mbedTLS's plain write(), which would
        // raise SIGPIPE when the client has already hung up.
        std::signal(SIGPIPE, SIG_IGN);
        const char* tmp = std::getenv("QUELORA_TEST_TMP");
        std::filesystem::path root = tmp ? tmp : std::filesystem::temp_directory_path().string();
        std::filesystem::create_directories(root);
        // mkdtemp() replaces the XXXXXX in place, so the final name is known only after the call.
        std::string dir = (root / "netsdk-tls-XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        // Set before the script runs, so that the teardown has a directory to remove even when the
        // script fails.
        pki = dir;
        const std::string script = std::string(QUELORA_SOURCE_DIR) + "/tests/support/pki/make_test_pki.sh";
        // The quotes keep paths with spaces in one piece. The script gets the output directory as
        // its only argument.
        ASSERT_EQ(std::system(("bash '" + script + "' '" + pki + "'").c_str()), 0);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(pki); }

    static std::string pki;
};
std::string TlsTest::pki;

} // namespace

TEST_F(TlsTest, HandshakeAgainstThePinnedChain)
{
    struct Case {
        const char* name;
        TlsPeer::Mode mode;
        const char* caFile;
        int state;
        int error; // tlsError() after the attempt
        // Selects the closing checks: an echoed message, or a connection that the client has
        // dropped.
        bool serverOk;
    };
    // The first row lists kTlsErrorHandshake although its handshake succeeds: that is what
    // tlsError() is expected to read then. The value tells something only once tlsState() is
    // kTlsFailed, and the completion is compared with 0 instead.
    const std::vector<Case> cases = {
        {"trusted CA", TlsPeer::Mode::Tls, "ca.pem", Socket::kTlsEstablished, Socket::kTlsErrorHandshake, true},
        {"unrelated CA", TlsPeer::Mode::Tls, "other-ca.pem", Socket::kTlsFailed, Socket::kTlsErrorVerify, false},
        {"peer without TLS", TlsPeer::Mode::NotTls, "ca.pem", Socket::kTlsFailed, Socket::kTlsErrorHandshake, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        zk_instance* handle = zk_create(nullptr);
        ZKInstance_& in = *ZKInstance_::fromHandle(handle);
        zk_user_data_set(handle, &client);
        ASSERT_EQ(zk_universe_ca_set(handle, readFile(pki + "/" + c.caFile).c_str()), ZK_RC_SUCCESS);
        // Taken back from the instance, so the handshake uses the chain as the instance stored it.
        client.chain = in.universeChain();
        {
            // The inner scope makes the peer join its thread before the instance is destroyed.
            TlsPeer peer(pki, c.mode);
            in.universeSocket = in.makeSocket(kHandlers);
            ASSERT_EQ(in.connectSocket(*in.universeSocket, "127.0.0.1", peer.port()), 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Success waits for the echo, not just for the handshake, so data has gone both ways;
            // failure waits for the reported error.
            auto done = [&] {
                return (c.state == Socket::kTlsEstablished && !client.messages.empty()) ||
                       (c.state != Socket::kTlsEstablished && !client.tls.empty());
            };
            while (!done() && std::chrono::steady_clock::now() < deadline) {
                // When zk_wait() does not succeed it may return early, so a short sleep keeps the
                // loop from spinning until the deadline.
                if (zk_wait(handle, 50) != ZK_RC_SUCCESS)
                    ::poll(nullptr, 0, 10);
            }
            // The TCP connection succeeds in every case, including those where TLS then fails.
            EXPECT_EQ(client.connects, std::vector<int>{0});
            ASSERT_EQ(client.tls.size(), 1u);
            EXPECT_EQ(client.tls[0], c.state == Socket::kTlsEstablished ? 0 : c.error);
            EXPECT_EQ(in.universeSocket->tlsState(), c.state);
            EXPECT_EQ(in.universeSocket->tlsError(), c.error);
            if (c.serverOk) {
                ASSERT_EQ(client.messages.size(), 1u);
                EXPECT_EQ(client.messages[0], std::string("\x09\x08over TLS"));
            } else {
                EXPECT_FALSE(in.universeSocket->hasConnection());
            }
            // Close our end so that the peer thread finishes.
            in.universeSocket.reset();
        }
        zk_destroy(handle);
    }
}

namespace {

// An mbedTLS server in memory, wired to the client socket through the fake
// back end, so that the test decides when bytes move and when sends block.
class MemoryTlsServer {
public:
    // Stops at the first step that fails and leaves ok false. The contexts are all initialised
    // before that, so the destructor can free them either way.
    explicit MemoryTlsServer(const std::string& pki)
    {
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&drbg_);
        mbedtls_ssl_config_init(&conf_);
        mbedtls_ssl_init(&ssl_);
        mbedtls_x509_crt_init(&cert_);
        mbedtls_pk_init(&key_);
        ok = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, nullptr, 0) == 0 &&
             mbedtls_x509_crt_parse_file(&cert_, (pki + "/server-chain.pem").c_str()) == 0 &&
             mbedtls_pk_parse_keyfile(&key_, (pki + "/server.key").c_str(), nullptr) == 0 &&
             mbedtls_ssl_config_defaults(&conf_, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT) == 0;
        if (ok) {
            mbedtls_ssl_conf_rng(&conf_, mbedtls_ctr_drbg_random, &drbg_);
            ok = mbedtls_ssl_conf_own_cert(&conf_, &cert_, &key_) == 0 && mbedtls_ssl_setup(&ssl_, &conf_) == 0;
        }
        // The session keeps this pointer for its transport callbacks, so the object must stay
        // where it was built.
        mbedtls_ssl_set_bio(&ssl_, this, bioSend, bioRecv, nullptr);
    }
    ~MemoryTlsServer()
    {
        mbedtls_ssl_free(&ssl_);
        mbedtls_ssl_config_free(&conf_);
        mbedtls_x509_crt_free(&cert_);
        mbedtls_pk_free(&key_);
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
    }

    // Runs the handshake or reads application data, as far as input allows.
    void step()
    {
        if (!established) {
            // WANT_READ only means that the input has run out; the next step() resumes the
            // handshake where it stopped.
            const int ret = mbedtls_ssl_handshake(&ssl_);
            if (ret == 0)
                established = true;
            else if (ret != MBEDTLS_ERR_SSL_WANT_READ && ret != MBEDTLS_ERR_SSL_WANT_WRITE)
                failed = true;
            return;
        }
        unsigned char buffer[4096];
        int n;
        // Reads until mbedTLS has neither buffered data nor input left, when bioRecv() ends the
        // loop with WANT_READ.
        while ((n = mbedtls_ssl_read(&ssl_, buffer, sizeof buffer)) > 0)
            received.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    }
    void write(const std::string& bytes)
    {
        // The encrypted record lands in out during the call; it reaches the client only when the
        // test moves it.
        mbedtls_ssl_write(&ssl_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }

    bool ok = false;
    bool established = false;
    bool failed = false;
    std::string in;  // from the client
    std::string out; // to the client
    // Decrypted client data in order of arrival, frame length prefixes included.
    std::string received;

private:
    // Takes everything at once, so the server never blocks on sending and only the client's side
    // of the transport is put under strain.
    static int bioSend(void* self, const unsigned char* bytes, std::size_t count)
    {
        static_cast<MemoryTlsServer*>(self)->out.append(reinterpret_cast<const char*>(bytes), count);
        return static_cast<int>(count);
    }
    static int bioRecv(void* self, unsigned char* buffer, std::size_t count)
    {
        auto* server = static_cast<MemoryTlsServer*>(self);
        // Returning 0 would tell mbedTLS that the connection has ended; an empty buffer just means
        // nothing has been moved yet.
        if (server->in.empty())
            return MBEDTLS_ERR_SSL_WANT_READ;
        const std::size_t n = std::min(count, server->in.size());
        std::memcpy(buffer, server->in.data(), n);
        server->in.erase(0, n);
        return static_cast<int>(n);
    }

    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
    mbedtls_ssl_config conf_;
    mbedtls_ssl_context ssl_;
    mbedtls_x509_crt cert_;
    mbedtls_pk_context key_;
};

} // namespace

TEST_F(TlsTest, InterruptedWritesAreRetriedWithTheSameLength)
{
    using zksdk::testing::FakeNetBackend;
    zksdk::testing::FakeClock clock;
    FakeNetBackend backend;
    std::vector<std::string> messages;
    std::vector<int> completions;
    struct User {
        std::vector<std::string>* messages;
        std::vector<int>* completions;
    } user{&messages, &completions};
    const ConnectionHandlers handlers = {
        nullptr,
        nullptr,
        [](void* u, PacketReader& reader) {
            std::string bytes(reader.getRemainingBytes(), '\0');
            reader.read(bytes.data(), bytes.size());
            static_cast<User*>(u)->messages->push_back(bytes);
        },
    };
    Socket socket(backend.config(), handlers, &user);
    auto& conn = backend.last();
    ASSERT_EQ(socket.connectToHost("localhost", 57000), 0);
    zk_net_notify(conn.socket, ZK_NOTIFY_CONNECT, 0);

    MemoryTlsServer server(pki);
    ASSERT_TRUE(server.ok);
    // How much of conn.sent the server has been given. That buffer only grows, so each round
    // passes on just the part after this offset.
    std::size_t moved = 0;
    // One round carries client bytes to the server, lets it work, and carries its answer back. The
    // writable report then makes the client retry a blocked send; without it a block would never
    // end.
    auto pump = [&] {
        for (int round = 0; round < 50; ++round) {
            server.in += conn.sent.substr(moved);
            moved = conn.sent.size();
            server.step();
            if (!server.out.empty()) {
                std::string bytes;
                // Empties the server's output as it is taken, so no byte is delivered twice.
                bytes.swap(server.out);
                FakeNetBackend::deliver(conn, bytes);
            }
            zk_net_notify(conn.socket, ZK_NOTIFY_WRITABLE, 0);
        }
    };
    const std::string ca = readFile(pki + "/ca.pem");
    ASSERT_EQ(socket.startTls([](Socket*, void* u, int error) { static_cast<User*>(u)->completions->push_back(error); },
                              ca.c_str(), ca.size() + 1),
              0);
    pump();
    ASSERT_TRUE(server.established);
    ASSERT_EQ(completions, std::vector<int>{0});
    EXPECT_EQ(socket.tlsState(), Socket::kTlsEstablished);

    // Application data while the transport keeps blocking and taking little.
    std::string expected;
    // Bodies of 6000, 6001 and 6002 bytes filled with A, B and C: a lost, repeated or reordered
    // piece, or a retry with another frame's length, changes what the server receives.
    for (int i = 0; i < 3; ++i) {
        PacketWriter w;
        w.writeUInt8(static_cast<std::uint8_t>(40 + i));
        std::string body(6000 + i, static_cast<char>('A' + i));
        w.write(body.data(), body.size());
        int size = 0;
        const std::uint8_t* data = w.getData(&size);
        expected.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
        // Frames queued behind a blocked write change what the queue offers;
        // mbedTLS must still see the blocked record's length again.
        conn.sendScript.insert(conn.sendScript.end(), {-2, 700, -2, -2, 300});
        // The send script is extended first, so that even the first attempt to send this frame
        // meets it.
        socket.Send(w);
    }
    pump();
    EXPECT_EQ(server.received, expected);
    EXPECT_FALSE(socket.wantsToSend());

    // And back: frames from the server arrive as messages.
    server.write(zksdk::testing::frame(3, "first") + zksdk::testing::frame(4, "second"));
    // Both frames were written in one call, so the client has to split the decrypted data into two
    // messages itself.
    pump();
    // The literals are split because 'f' is a hex digit and would otherwise be read as part of the
    // \x03 escape.
    EXPECT_EQ(messages, (std::vector<std::string>{"\x03"
                                                  "first",
                                                  "\x04"
                                                  "second"}));
}

// A server that keeps sending over TLS: each readiness report reads a bounded
// amount, and what mbedTLS already holds is never left behind when a report
// stops (the back end would not report the connection readable for it).
TEST_F(TlsTest, LongBurstsAreReadInBoundedSteps)
{
    using zksdk::testing::FakeNetBackend;
    zksdk::testing::FakeClock clock;
    FakeNetBackend backend;
    std::vector<std::string> messages;
    const ConnectionHandlers handlers = {
        nullptr,
        nullptr,
        [](void* u, PacketReader& reader) {
            std::string bytes(reader.getRemainingBytes(), '\0');
            reader.read(bytes.data(), bytes.size());
            static_cast<std::vector<std::string>*>(u)->push_back(bytes);
        },
    };
    Socket socket(backend.config(), handlers, &messages);
    auto& conn = backend.last();
    ASSERT_EQ(socket.connectToHost("localhost", 57000), 0);
    zk_net_notify(conn.socket, ZK_NOTIFY_CONNECT, 0);
    MemoryTlsServer server(pki);
    ASSERT_TRUE(server.ok);
    std::size_t moved = 0;
    const std::string ca = readFile(pki + "/ca.pem");
    ASSERT_EQ(socket.startTls([](Socket*, void*, int) {}, ca.c_str(), ca.size() + 1), 0);
    // Stops once the server is done. Its last handshake bytes are still delivered in that same
    // round, so the client can finish too.
    for (int round = 0; round < 50 && !server.established; ++round) {
        server.in += conn.sent.substr(moved);
        moved = conn.sent.size();
        server.step();
        std::string bytes;
        bytes.swap(server.out);
        FakeNetBackend::deliver(conn, bytes);
    }
    ASSERT_EQ(socket.tlsState(), Socket::kTlsEstablished);

    // About 4 MiB in records of one frame each, all waiting at once.
    constexpr int kFrames = 1300;
    for (int i = 0; i < kFrames; ++i)
        server.write(
            zksdk::testing::frame(static_cast<std::uint8_t>(i), std::string(3200, static_cast<char>('a' + i % 26))));
    // Appended directly instead of delivered, so that nothing is read before the loop below
    // reports the connection readable.
    conn.incoming += server.out;
    server.out.clear();
    // Each report receives once, at most kMaxReadSize bytes.
    const int fewestReports = static_cast<int>(conn.incoming.size() / zksdk::kMaxReadSize);
    int reports = 0;
    // Allows at most fewestReports + 2 rounds, so a client that stops reading fails the checks
    // below instead of looping for ever.
    while (!conn.incoming.empty() && reports <= fewestReports + 1) {
        zk_net_notify(conn.socket, ZK_NOTIFY_READABLE, 0);
        ++reports;
    }
    // Fewer reports would mean that one of them read more than its bounded amount.
    EXPECT_GE(reports, fewestReports);
    // The input is used up by now and no further report comes, so a record still held inside
    // mbedTLS would show as a lower count.
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kFrames));
    // For the last frame, number 1299, the type byte wraps to 19 (1299 - 5 * 256) and the letter
    // is 'z' (1299 % 26 is 25).
    EXPECT_EQ(messages.back(), std::string(1, static_cast<char>((kFrames - 1) & 0xff)) +
                                   std::string(3200, static_cast<char>('a' + (kFrames - 1) % 26)));
}
