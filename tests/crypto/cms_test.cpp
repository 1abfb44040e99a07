#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crypto/cms.h"
#include "driver/afip_driver_exception.h"
#include "support/support.h"

namespace {

const char login_request[] = "<loginTicketRequest version=\"1.0\"><header><uniqueId>2261374686</uniqueId></header>"
                             "<service>wsfe</service></loginTicketRequest>";

int32_t code_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const afip_driver_exception& error) {
        EXPECT_STREQ(error.what(), "");
        return error.get_error();
    }
    return 0;
}

// Puts the armour back around the signed body, checks the signature and returns the signed content
// and the subjects of the certificates carried.
std::pair<std::string, std::string> verify(const std::string& body)
{
    const std::string pem = "-----BEGIN CMS-----" + body.substr(0, body.size() - 1) + "-----END CMS-----\n";
    BiO input(pem.data(), static_cast<uint32_t>(pem.size()));
    CMS_ContentInfo* cms = PEM_read_bio_CMS(input.get(), nullptr, nullptr, nullptr);
    BiO output;
    if (cms == nullptr || CMS_verify(cms, nullptr, nullptr, nullptr, output.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        throw std::runtime_error("the signature does not verify");
    std::string subjects;
    STACK_OF(X509)* certificates = CMS_get1_certs(cms);
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        char subject[256];
        subjects += X509_NAME_oneline(X509_get_subject_name(sk_X509_value(certificates, i)), subject, sizeof subject);
        subjects += ";";
    }
    sk_X509_pop_free(certificates, X509_free);
    CMS_ContentInfo_free(cms);
    char* data = nullptr;
    const long length = output.get_data_buffer(&data);
    return {std::string(data, static_cast<size_t>(length)), subjects};
}

} // namespace

TEST(CmsSigning, BundlesOfEveryPackingSignWithTheSignersCertificateOnly)
{
    const struct {
        const char* bundle;
        const char* password;
        std::string content;
    } cases[] = {
        {"signer.p12", "pw", login_request},
        {"legacy.p12", "pw", login_request},
        {"with-ca.p12", "pw", login_request},
        {"nopass.p12", "", login_request},
        {"signer.p12", "pw", ""},
        {"signer.p12", "pw", std::string("a\0b", 3)},
    };
    for (const auto& test : cases) {
        const std::string body = sign_cms(test.content, fixture(test.bundle), test.password);
        const auto [content, subjects] = verify(body);
        EXPECT_EQ(content, test.content) << test.bundle;
        EXPECT_EQ(subjects, "/serialNumber=CUIT 20111111112/CN=signer;") << test.bundle;
        // The bare PEM body: the begin line's line feed first, the last line's and the end line's last,
        // lines of 64 Base64 characters between.
        EXPECT_EQ(body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\n"),
                  std::string::npos);
        EXPECT_EQ(body.substr(0, 66), "\n" + body.substr(1, 64) + "\n");
        EXPECT_EQ(body.substr(body.size() - 2), "\n\n");
        EXPECT_NE(body[body.size() - 3], '\n');
    }
    // The legacy bundle really needs the legacy algorithms: OpenSSL's own tool refuses it without them.
    const std::string open_legacy = "openssl pkcs12 -in " + fixture("legacy.p12") + " -passin pass:pw -nokeys -out /dev/null";
    EXPECT_NE(std::system((open_legacy + " 2>/dev/null").c_str()), 0);
    EXPECT_EQ(std::system((open_legacy + " -legacy").c_str()), 0);
}

TEST(CmsSigning, FailuresCarryTheirCodes)
{
    const struct {
        std::string path;
        const char* password;
        int32_t code;
    } cases[] = {
        {fixture("signer.p12"), "wrong", 5}, {fixture("empty.p12"), "pw", 5}, {fixture("garbage.p12"), "pw", 5},
        {fixture("pem.p12"), "pw", 5},       {fixture("truncated.p12"), "pw", 5},
        {fixture("missing.p12"), "pw", 1},   {TARVO_FIXTURES_DIR, "pw", 1}, // a directory has no file size
    };
    for (const auto& test : cases)
        EXPECT_EQ(code_of([&] { sign_cms(login_request, test.path, test.password); }), test.code) << test.path;

    Workspace workspace;
    write_file("locked.p12", read_file(fixture("signer.p12")));
    ASSERT_EQ(chmod("locked.p12", 0), 0);
    // Root reads it anyway; anybody else gets 1.
    EXPECT_EQ(code_of([] { sign_cms(login_request, "locked.p12", "pw"); }), geteuid() == 0 ? 0 : 1);
}

TEST(PfxToPem, WritesAnUnencryptedKeyAndOnlyTheSignersCertificate)
{
    const std::string bundle = read_file(fixture("with-ca.p12"));
    const auto convert = [&](const char* password, BiO& key, BiO& certificate) {
        return code_of([&] {
            pfx_to_pem(reinterpret_cast<const unsigned char*>(bundle.data()), static_cast<uint32_t>(bundle.size()),
                       password, key, certificate);
        });
    };
    BiO key;
    BiO certificate;
    ASSERT_EQ(convert("pw", key, certificate), 0);
    const auto text_of = [](const BiO& bio) {
        char* data = nullptr;
        const long length = bio.get_data_buffer(&data);
        return std::string(data, static_cast<size_t>(length));
    };
    const std::string key_text = text_of(key);
    EXPECT_EQ(key_text.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(key.length(), static_cast<long>(key_text.size()));
    const std::string certificate_text = text_of(certificate);
    const std::string signer_pem = read_file(fixture("signer.pem"));
    EXPECT_NE(signer_pem.find(certificate_text), std::string::npos);
    EXPECT_EQ(certificate_text.find("-----BEGIN CERTIFICATE-----"), certificate_text.rfind("-----BEGIN CERTIFICATE-----"));

    BiO no_key;
    BiO no_certificate;
    EXPECT_EQ(convert("nope", no_key, no_certificate), 5);
    EXPECT_EQ(no_key.length() + no_certificate.length(), 0);
    EXPECT_EQ(code_of([&] { pfx_to_pem(nullptr, 0, "pw", no_key, no_certificate); }), 5);
}
