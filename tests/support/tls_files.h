// Certificates for TLS tests, made with the openssl tool in a fresh folder that goes with the
// object: two CAs ("ca", "other"), a certificate for 127.0.0.1 signed by "ca" ("good") and one
// for another host signed by it ("wronghost"). Each NAME has NAME.pem and NAME.key.
#pragma once

#include <string>

namespace testsupport {

class TlsFiles {
 public:
  TlsFiles();
  ~TlsFiles();
  TlsFiles(const TlsFiles&) = delete;
  TlsFiles& operator=(const TlsFiles&) = delete;
  bool ok() const { return ok_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  bool MakeCa(const std::string& name);
  bool MakeLeaf(const std::string& name, const std::string& ca, const std::string& san);
  std::string dir_;
  bool ok_ = false;
};

}  // namespace testsupport
