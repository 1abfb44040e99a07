// The loopback server and the certificate helpers that the whole suite relies on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/certificates.h"
#include "support/test_server.h"

namespace {

using namespace std::chrono_literals;

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* object) const { Free(object); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

void free_bio(BIO* bio) { BIO_free_all(bio); }
void free_certificates(STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); }
void free_pkcs7_stack(STACK_OF(PKCS7)* stack) { sk_PKCS7_pop_free(stack, PKCS7_free); }
void free_safebags(STACK_OF(PKCS12_SAFEBAG)* stack) { sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free); }
void unload(OSSL_PROVIDER* provider) { OSSL_PROVIDER_unload(provider); }

using Certificate = Owned<X509, X509_free>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Pkcs12 = Owned<PKCS12, PKCS12_free>;

Certificate parse_certificate(const std::string& pem)
{
    Owned<BIO, free_bio> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Pkcs12 parse_der(const std::string& der)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    return Pkcs12(d2i_PKCS12(nullptr, &bytes, static_cast<long>(der.size())));
}

std::string common_name(X509* certificate)
{
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    return name;
}

int nid_of(const X509_ALGOR* algorithm)
{
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    return OBJ_obj2nid(object);
}

// A raw client, so that the exact bytes on the wire are under the test's control.
class RawClient {
public:
    explicit RawClient(uint16_t port) : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        timeval limit{};
        limit.tv_sec = 10; // a server that never answers fails the test instead of hanging it
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(m_socket); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }
    void send(const std::string& bytes) { ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything received so far, read until the text has arrived or the stream ends.
    std::string receive_until(const std::string& text)
    {
        while (m_received.find(text) == std::string::npos && receive_some()) {
        }
        return m_received;
    }
    std::string receive_all()
    {
        while (receive_some()) {
        }
        return m_received;
    }

private:
    bool receive_some()
    {
        char chunk[4096];
        const ssize_t count = ::recv(m_socket, chunk, sizeof chunk, 0);
        if (count > 0)
            m_received.append(chunk, static_cast<size_t>(count));
        return count > 0;
    }

    int m_socket;
    bool m_connected = false;
    std::string m_received;
};

std::string exchange(uint16_t port, const std::string& request)
{
    RawClient client(port);
    if (!client.connected())
        return {};
    client.send(request);
    return client.receive_all();
}

TEST(TestCertificates, SelfSignedIdentityHasTheNameKeyAndValidityAskedFor)
{
    const TestIdentity identity = make_self_signed_identity("signer.example", 1024, 30);
    EXPECT_NE(identity.key_pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    const Certificate certificate = parse_certificate(identity.cert_pem);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(common_name(certificate.get()), "signer.example");
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.get()), X509_get_issuer_name(certificate.get())), 0);
    EXPECT_EQ(X509_verify(certificate.get(), X509_get0_pubkey(certificate.get())), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(certificate.get())), 1024);

    time_t now = time(nullptr);
    EXPECT_LT(X509_cmp_time(X509_get0_notBefore(certificate.get()), &now), 0);
    // Valid from a day ago for 30 days: ends 29 days from now.
    time_t in_28_days = now + 28 * 86400;
    time_t in_30_days = now + 30 * 86400;
    EXPECT_GT(X509_cmp_time(X509_get0_notAfter(certificate.get()), &in_28_days), 0);
    EXPECT_LT(X509_cmp_time(X509_get0_notAfter(certificate.get()), &in_30_days), 0);

    const Certificate expired = parse_certificate(make_self_signed_identity("old", 1024, 0).cert_pem);
    ASSERT_TRUE(expired);
    EXPECT_LT(X509_cmp_time(X509_get0_notAfter(expired.get()), &now), 0);
    EXPECT_LE(ASN1_TIME_compare(X509_get0_notBefore(expired.get()), X509_get0_notAfter(expired.get())), 0);
}

TEST(TestCertificates, Pkcs12OpensWithItsPasswordOnly)
{
    const TestIdentity identity = make_self_signed_identity("holder", 1024);
    const TestIdentity authority = make_self_signed_identity("authority", 1024);
    const Pkcs12 pkcs12 = parse_der(make_pkcs12(identity, "pass word", {authority.cert_pem}));
    ASSERT_TRUE(pkcs12);
    EXPECT_EQ(PKCS12_verify_mac(pkcs12.get(), "wrong", -1), 0);

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* extra = nullptr;
    ASSERT_EQ(PKCS12_parse(pkcs12.get(), "pass word", &key, &certificate, &extra), 1);
    const Key key_owner(key);
    const Certificate certificate_owner(certificate);
    const Owned<STACK_OF(X509), free_certificates> extra_owner(extra);
    EXPECT_EQ(common_name(certificate), "holder");
    EXPECT_EQ(X509_check_private_key(certificate, key), 1);
    ASSERT_EQ(sk_X509_num(extra), 1);
    EXPECT_EQ(common_name(sk_X509_value(extra, 0)), "authority");
}

TEST(TestCertificates, LegacyPkcs12UsesRc2For3DesAndSha1)
{
    const TestIdentity identity = make_self_signed_identity("legacy", 1024);
    const Pkcs12 pkcs12 = parse_der(make_pkcs12(identity, "old", {}, true));
    ASSERT_TRUE(pkcs12);

    const X509_ALGOR* mac_algorithm = nullptr;
    PKCS12_get0_mac(nullptr, &mac_algorithm, nullptr, nullptr, pkcs12.get());
    ASSERT_NE(mac_algorithm, nullptr);
    EXPECT_EQ(nid_of(mac_algorithm), NID_sha1);

    const Owned<STACK_OF(PKCS7), free_pkcs7_stack> safes(PKCS12_unpack_authsafes(pkcs12.get()));
    ASSERT_TRUE(safes);
    int certificate_safes = 0;
    int key_bags = 0;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        if (OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted) {
            EXPECT_EQ(nid_of(safe->d.encrypted->enc_data->algorithm), NID_pbe_WithSHA1And40BitRC2_CBC);
            ++certificate_safes;
            continue;
        }
        const Owned<STACK_OF(PKCS12_SAFEBAG), free_safebags> bags(PKCS12_unpack_p7data(safe));
        ASSERT_TRUE(bags);
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
            const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(sk_PKCS12_SAFEBAG_value(bags.get(), j));
            ASSERT_NE(shrouded, nullptr);
            const X509_ALGOR* algorithm = nullptr;
            X509_SIG_get0(shrouded, &algorithm, nullptr);
            EXPECT_EQ(nid_of(algorithm), NID_pbe_WithSHA1And3_Key_TripleDES_CBC);
            ++key_bags;
        }
    }
    EXPECT_EQ(certificate_safes, 1);
    EXPECT_EQ(key_bags, 1);

    // Readable like any old file once the legacy provider is there.
    const Owned<OSSL_PROVIDER, unload> standard(OSSL_PROVIDER_load(nullptr, "default"));
    const Owned<OSSL_PROVIDER, unload> legacy(OSSL_PROVIDER_load(nullptr, "legacy"));
    ASSERT_TRUE(legacy);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ASSERT_EQ(PKCS12_parse(pkcs12.get(), "old", &key, &certificate, nullptr), 1);
    const Key key_owner(key);
    const Certificate certificate_owner(certificate);
    EXPECT_EQ(common_name(certificate), "legacy");
}

TEST(TestCertificates, TempDirIsRemovedWithItsContents)
{
    std::string path;
    {
        TempDir directory;
        path = directory.path();
        std::filesystem::create_directory(directory.file("nested"));
        write_file(directory.file("nested/data.bin"), std::string("\0\1\2", 3));
        EXPECT_EQ(read_file(directory.file("nested/data.bin")), std::string("\0\1\2", 3));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TestServerItself, RecordsRawHeaderLinesInArrivalOrder)
{
    TestServer server;
    const std::string head = "POST /raw?q=1 HTTP/1.1\r\n"
                             "Host: x\r\n"
                             "x-dup: 1\r\n"
                             "Zeta:  spaced \r\n"
                             "X-Dup: 2\r\n"
                             "Content-Length: 5\r\n"
                             "\r\n";
    const std::string answer = exchange(server.port(), head + std::string("a\0b\r\n", 5));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/raw?q=1");
    EXPECT_EQ(requests[0].header_lines, (std::vector<std::string>{"Host: x", "x-dup: 1", "Zeta:  spaced ",
                                                                    "X-Dup: 2", "Content-Length: 5"}));
    EXPECT_EQ(requests[0].header_values("X-DUP"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(requests[0].body, std::string("a\0b\r\n", 5));
}

TEST(TestServerItself, AnswersExpectContinueAndRejectsNonHttp)
{
    TestServer server;
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    client.send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(client.receive_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("ok");
    EXPECT_EQ(client.receive_all().rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, "ok");

    const std::string rejected = exchange(server.port(), std::string("\x16\x03\x01\x02\x00", 5));
    EXPECT_EQ(rejected.rfind("HTTP/1.1 400 ", 0), 0u) << rejected;
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(TestServerItself, StopsByItselfAfterItsLifetime)
{
    TestServerOptions options;
    options.lifetime = 1s;
    options.reply.delay = 30s; // a waiting connection must not hold the server up either
    TestServer server(options);
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = exchange(server.port(), "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(answer, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(exchange(server.port(), "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), "");
}

} // namespace
