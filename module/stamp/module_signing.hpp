#pragma once
// Authenticode signing of a stamped Windows module with osslsigncode (SHA-256
// digests, an RFC 3161 time stamp from servers or from an offline authority).
// Only paths reach osslsigncode; neither the key nor its command line is
// ever printed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vistrelle {

struct SigningSettings {
  std::filesystem::path certificate;   // PEM chain
  std::filesystem::path key;           // PEM private key
  std::filesystem::path passwordFile;  // the key's password, when it has one
  std::vector<std::string> timestampUrls;
  std::filesystem::path tsaCertificate;  // offline time stamps: the authority's chain
  std::filesystem::path tsaKey;          // and its key
  std::string tsaTime;                   // the time stamped (Unix time); empty: now
  std::filesystem::path osslsigncode;    // empty: found on PATH or in /usr/bin, /usr/local/bin
  std::string description = "Vistrelle";

  bool requested() const noexcept { return !certificate.empty() || !key.empty(); }
};

// Throws Error(Layer::Signing) when the settings are incomplete (a certificate
// without a key, an authority certificate without its key) or name a file
// that is not there.
void CheckSigningSettings(const SigningSettings& settings);

// The osslsigncode the settings name or the first one found.
std::optional<std::filesystem::path> FindOsslsigncode(const SigningSettings& settings);

// Signs `in` into `out` (which must not exist yet). Throws Error(Layer::Signing)
// saying so when osslsigncode is missing, with its own message when it fails.
void SignModuleFile(const std::filesystem::path& in, const std::filesystem::path& out, const SigningSettings& settings);

}  // namespace vistrelle
