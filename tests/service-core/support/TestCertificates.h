#pragma once
// A certificate authority of the test's own and a server certificate it signs for 127.0.0.1, localhost
// and any further host names given, made with OpenSSL at run time and written as PEM files into a folder.

#include <filesystem>
#include <string>
#include <vector>

namespace service_core::testing {

struct TestCertificates {
    std::filesystem::path ca_file;
    std::filesystem::path server_certificate;
    std::filesystem::path server_key;
};

TestCertificates make_test_certificates(const std::filesystem::path& folder, const std::vector<std::string>& host_names = {});

} // namespace service_core::testing
