// The test build's certificate authority and the loopback operator's server
// certificate, made at test time. The authority goes to the file that the
// test deployment's HTTPS client trusts; every test process of one build
// shares the same files (made once, under a lock, renamed into place).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace brevanto::test {

struct TestPki {
  std::filesystem::path ca_file;  // the deployment's extra authority
  std::string ca_pem;
  std::string server_cert_pem;  // signed by the authority, for every test host name
  std::string server_key_pem;
};

// Names the server certificate carries: every host of the test deployment,
// the wildcards under its two test domains, and localhost.
std::vector<std::string> test_host_names();

// Makes the files when they are missing or were made for other names, and
// reads them. Aborts the test program when that fails.
const TestPki& test_pki();

}  // namespace brevanto::test
