#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "crypto/cms.h"
#include "driver/afip_driver_exception.h"
#include "support/certificates.h"
#include "util/tools.h"

namespace {

const char login_request[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><loginTicketRequest version=\"1.0\"><header><uniqueId>2261374686"
    "</uniqueId><generationTime>2026-11-21T09:00:00</generationTime><expirationTime>2026-11-21T22:00:00"
    "</expirationTime></header><service>wsfe</service></loginTicketRequest>";

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsDeleter {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct X509StackDeleter {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

int32_t code_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const afip_driver_exception& error) {
        EXPECT_STREQ(error.what(), "");
        return error.get_error();
    }
    return -1;
}

// Puts the armour back around the returned body and checks the signature with OpenSSL.
struct Verified {
    std::string content;
    std::string signer_subject;
    int certificate_count = 0;
};

Verified verify(const std::string& body)
{
    // The body keeps the begin line's and the end line's line feeds: drop the latter's.
    const std::string pem = "-----BEGIN CMS-----" + body.substr(0, body.size() - 1) + "-----END CMS-----\n";
    std::unique_ptr<BIO, BioDeleter> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<CMS_ContentInfo, CmsDeleter> cms(PEM_read_bio_CMS(input.get(), nullptr, nullptr, nullptr));
    if (!cms)
        throw std::runtime_error("not a PEM CMS message");
    std::unique_ptr<BIO, BioDeleter> output(BIO_new(BIO_s_mem()));
    // Self-signed signer: check the signature, not a chain.
    if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, output.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        throw std::runtime_error("signature does not verify");

    Verified result;
    char* data = nullptr;
    const long length = BIO_get_mem_data(output.get(), &data);
    result.content.assign(data, static_cast<size_t>(length));
    std::unique_ptr<STACK_OF(X509), X509StackDeleter> certificates(CMS_get1_certs(cms.get()));
    result.certificate_count = certificates ? sk_X509_num(certificates.get()) : 0;
    STACK_OF(X509)* signer_list = CMS_get0_signers(cms.get());
    if (signer_list != nullptr && sk_X509_num(signer_list) == 1) {
        char name[256];
        X509_NAME_oneline(X509_get_subject_name(sk_X509_value(signer_list, 0)), name, sizeof name);
        result.signer_subject = name;
    }
    sk_X509_free(signer_list);
    return result;
}

class CmsSigning : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_signer = new TestIdentity(make_self_signed_identity("signer-test", 2048, 30)); }
    static void TearDownTestSuite() { delete s_signer; }

    std::string write_bundle(const std::string& name, const std::string& bytes) const
    {
        const std::string path = m_dir.file(name);
        write_file(path, bytes);
        return path;
    }

    static TestIdentity* s_signer;
    TempDir m_dir;
};

TestIdentity* CmsSigning::s_signer = nullptr;

} // namespace

TEST_F(CmsSigning, OutputVerifiesAndCarriesContentAndSigner)
{
    const std::string path = write_bundle("signer.p12", make_pkcs12(*s_signer, "secret"));
    const std::string body = sign_cms(login_request, path, "secret");

    const Verified verified = verify(body);
    EXPECT_EQ(verified.content, login_request);
    EXPECT_EQ(verified.signer_subject, "/CN=signer-test");
    EXPECT_EQ(verified.certificate_count, 1);
}

TEST_F(CmsSigning, OutputIsTheBareArmouredBodyWithLineFeeds)
{
    const std::string path = write_bundle("signer.p12", make_pkcs12(*s_signer, "secret"));
    const std::string body = sign_cms(login_request, path, "secret");

    EXPECT_EQ(body.find("-----"), std::string::npos);
    // The begin line's line feed leads; the last Base64 line's and the end line's close it.
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(body.front(), '\n');
    EXPECT_NE(body[1], '\n');
    EXPECT_EQ(body.substr(body.size() - 2), "\n\n");
    EXPECT_NE(body[body.size() - 3], '\n');
    // Lines of 64 Base64 characters, the last one shorter.
    const std::vector<std::string> lines = split_str(body.substr(1, body.size() - 2), '\n');
    ASSERT_GT(lines.size(), 2u);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
    EXPECT_LE(lines.back().size(), 64u);
    EXPECT_EQ(body.find('\r'), std::string::npos);
    EXPECT_EQ(body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\n"),
              std::string::npos);
}

TEST_F(CmsSigning, EmptyContentIsSignedToo)
{
    const std::string path = write_bundle("signer.p12", make_pkcs12(*s_signer, "secret"));
    const std::string body = sign_cms("", path, "secret");
    EXPECT_EQ(body.front(), '\n');
    EXPECT_EQ(body.substr(body.size() - 2), "\n\n");
    EXPECT_EQ(verify(body).content, "");
}

TEST_F(CmsSigning, ContentWithNulBytesIsSignedWhole)
{
    const std::string path = write_bundle("signer.p12", make_pkcs12(*s_signer, "secret"));
    const std::string content("a\0b", 3);
    EXPECT_EQ(verify(sign_cms(content, path, "secret")).content, content);
}

TEST_F(CmsSigning, BundleWithExtraCaAndLegacyPackingOpen)
{
    const TestIdentity ca = make_self_signed_identity("extra-ca", 2048, 30);
    const std::string with_ca = write_bundle("with-ca.p12", make_pkcs12(*s_signer, "secret", {ca.cert_pem}));
    Verified verified = verify(sign_cms(login_request, with_ca, "secret"));
    EXPECT_EQ(verified.signer_subject, "/CN=signer-test");
    EXPECT_EQ(verified.certificate_count, 1) << "only the signer's certificate goes in";

    const std::string legacy = write_bundle("legacy.p12", make_pkcs12(*s_signer, "secret", {}, true));
    EXPECT_EQ(verify(sign_cms(login_request, legacy, "secret")).content, login_request);

    // The bundle really needs the legacy algorithms: OpenSSL's own tool refuses it without them.
    const std::string open_with = "openssl pkcs12 -in " + legacy + " -passin pass:secret -nokeys -out /dev/null";
    EXPECT_NE(std::system((open_with + " 2>/dev/null").c_str()), 0);
    EXPECT_EQ(std::system((open_with + " -legacy").c_str()), 0);
}

TEST_F(CmsSigning, EmptyPasswordBundleOpensWithEmptyPassword)
{
    const std::string path = write_bundle("nopass.p12", make_pkcs12(*s_signer, ""));
    EXPECT_EQ(verify(sign_cms(login_request, path, "")).content, login_request);
}

TEST_F(CmsSigning, FailuresCarryTheirCodes)
{
    const std::string good = write_bundle("signer.p12", make_pkcs12(*s_signer, "secret"));
    EXPECT_EQ(code_of([&] { sign_cms(login_request, good, "wrong"); }), 5);
    EXPECT_EQ(code_of([&] { sign_cms(login_request, write_bundle("empty.p12", ""), "secret"); }), 5);
    EXPECT_EQ(code_of([&] { sign_cms(login_request, write_bundle("garbage.p12", std::string(700, '\x5a')), "x"); }), 5);
    EXPECT_EQ(code_of([&] { sign_cms(login_request, write_bundle("pem.p12", s_signer->cert_pem), "x"); }), 5);
    EXPECT_EQ(code_of([&] { sign_cms(login_request, m_dir.file("missing.p12"), "secret"); }), 1);
    EXPECT_EQ(code_of([&] { sign_cms(login_request, m_dir.path(), "secret"); }), 1) << "a directory has no file size";

    // Truncated bundle: the PKCS#12 structure cannot be decoded.
    const std::string whole = make_pkcs12(*s_signer, "secret");
    EXPECT_EQ(code_of([&] { sign_cms(login_request, write_bundle("cut.p12", whole.substr(0, whole.size() / 2)), "secret"); }), 5);
}

TEST_F(CmsSigning, UnreadableFileIsACertificateError)
{
    const std::string path = write_bundle("locked.p12", make_pkcs12(*s_signer, "secret"));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    if (geteuid() == 0) {
        // Root reads it anyway; the signature must still come out.
        EXPECT_FALSE(sign_cms(login_request, path, "secret").empty());
    } else {
        EXPECT_EQ(code_of([&] { sign_cms(login_request, path, "secret"); }), 1);
    }
}

TEST(PfxToPem, WritesAnUnencryptedKeyAndOnlyTheSignersCertificate)
{
    const TestIdentity signer = make_self_signed_identity("pem-signer", 2048, 30);
    const TestIdentity ca = make_self_signed_identity("pem-ca", 2048, 30);
    const std::string bundle = make_pkcs12(signer, "pw", {ca.cert_pem});

    BiO key_pem;
    BiO cert_pem;
    pfx_to_pem(reinterpret_cast<const unsigned char*>(bundle.data()), static_cast<uint32_t>(bundle.size()), "pw",
               key_pem, cert_pem);
    char* key_data = nullptr;
    const long key_length = key_pem.get_data_buffer(&key_data);
    const std::string key(key_data, static_cast<size_t>(key_length));
    char* cert_data = nullptr;
    const long cert_length = cert_pem.get_data_buffer(&cert_data);
    const std::string cert_text(cert_data, static_cast<size_t>(cert_length));

    EXPECT_EQ(key.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << key.substr(0, 40);
    EXPECT_EQ(key.find("ENCRYPTED"), std::string::npos);
    EXPECT_EQ(cert_text, signer.cert_pem);
    EXPECT_EQ(key_pem.length(), static_cast<long>(key.size()));
}

TEST(PfxToPem, WrongPasswordLeavesNothingUsable)
{
    const std::string bundle = make_pkcs12(make_self_signed_identity("pem-signer", 2048, 30), "pw");
    BiO key_pem;
    BiO cert_pem;
    EXPECT_EQ(code_of([&] {
                  pfx_to_pem(reinterpret_cast<const unsigned char*>(bundle.data()),
                             static_cast<uint32_t>(bundle.size()), "nope", key_pem, cert_pem);
              }),
              5);
    EXPECT_EQ(key_pem.length(), 0);
    EXPECT_EQ(cert_pem.length(), 0);

    BiO empty_key;
    BiO empty_cert;
    EXPECT_EQ(code_of([&] { pfx_to_pem(nullptr, 0, "pw", empty_key, empty_cert); }), 5);
}
