/*
 * Builds throwaway certificates by running the openssl command line tool in a temporary folder.
 * The constructor makes the folder, then both CAs, then the leaves signed by the first CA, and the
 * destructor removes it all.
 */
#include "support/tls_files.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace testsupport {
namespace {
// True only for exit status 0; the tool's output is discarded.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
}  // namespace

TlsFiles::TlsFiles() {
  std::string pattern = test_temp::Path("test-tls-XXXXXX");
  const char* made = mkdtemp(pattern.data());
  if (made == nullptr) return;
  dir_ = made;
  // The CAs come first because MakeLeaf reads their files; the first failure skips the rest.
  ok_ = MakeCa("ca") && MakeCa("other") && MakeLeaf("good", "ca", "IP:127.0.0.1") &&
        MakeLeaf("wronghost", "ca", "DNS:example.invalid");
}

TlsFiles::~TlsFiles() {
  // Tests dir_ rather than ok_, so a half-made set is removed too.
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

bool TlsFiles::MakeCa(const std::string& name) {
  return Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + "-test-ca -keyout " +
             Path(name + ".key") + " -out " + Path(name + ".pem"));
}

bool TlsFiles::MakeLeaf(const std::string& name, const std::string& ca, const std::string& san) {
  // The unnamed stream closes here, before openssl reads the file.
  std::ofstream(Path(name + ".ext")) << "subjectAltName=" << san << "\n";
  return Run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + Path(name + ".key") +
             " -out " + Path(name + ".csr")) &&
         Run("openssl x509 -req -days 2 -in " + Path(name + ".csr") + " -CA " + Path(ca + ".pem") + " -CAkey " +
             Path(ca + ".key") + " -CAcreateserial -extfile " + Path(name + ".ext") + " -out " +
             Path(name + ".pem"));
}

}  // namespace testsupport
