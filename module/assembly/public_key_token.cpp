// An assembly's public key token: what references carry instead of the key.
// SHA-1 comes from the platform: libcrypto, or the system's CNG on Windows.
#include <algorithm>

#include "common/error.hpp"
#include "module/assembly/assembly_file.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/sha.h>
#endif

namespace vistrelle {

namespace {

constexpr std::size_t kSha1Size = 20;

void Sha1(std::span<const std::uint8_t> bytes, std::uint8_t (&digest)[kSha1Size]) {
#ifdef _WIN32
  // A one-shot hash through a temporary algorithm handle; the key is small.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) == 0;
  ok = ok && BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  ok = ok && BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0) == 0;
  ok = ok && BCryptFinishHash(hash, digest, kSha1Size, 0) == 0;
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) throw Error(Layer::ModuleFile, "the system's SHA-1 failed on a public key");
#else
  SHA1(bytes.data(), bytes.size(), digest);
#endif
}

}  // namespace

PublicKeyToken MakePublicKeyToken(std::span<const std::uint8_t> publicKey) {
  std::uint8_t digest[kSha1Size];
  Sha1(publicKey, digest);
  PublicKeyToken token;
  std::reverse_copy(digest + kSha1Size - token.size(), digest + kSha1Size, token.begin());
  return token;
}

}  // namespace vistrelle
