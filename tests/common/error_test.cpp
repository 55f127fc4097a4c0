// The libraries' one failure type: what it says, the file a caller adds to
// it, and the refusals that used to leave the libraries as other types.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "format/container/container.hpp"
#include "format/container/lzma_decoder.hpp"
#include "module/stamp/module_signing.hpp"
#include "test_support.hpp"

namespace vistrelle {
namespace {

namespace fs = std::filesystem;

TEST(Error, AFileNamedByTheCallerLeadsTheMessageOnceAndKeepsThePosition) {
  Error e(Layer::Png, "bad IDAT", 0x1C, 3);
  EXPECT_STREQ(e.what(), "PNG data (offset 0x1C, record 3): bad IDAT");
  EXPECT_TRUE(e.file().empty());
  e.withFile("frames/01.png");
  e.withFile("clip.json");  // an outer caller knows less than the inner one
  EXPECT_STREQ(e.what(), "frames/01.png: PNG data (offset 0x1C, record 3): bad IDAT");
  EXPECT_EQ(e.file(), "frames/01.png");
  EXPECT_EQ(e.layer(), Layer::Png);
  EXPECT_EQ(e.offset(), 0x1Cu);
  EXPECT_EQ(e.record(), 3);
  EXPECT_EQ(e.detail(), "bad IDAT");

  // Rethrown as it is, a refusal keeps its kind and its over-limit mark.
  try {
    try {
      (void)DecompressPackage(std::vector<std::uint8_t>{});
    } catch (Error& inner) {
      inner.withFile("clip.lzma");
      throw;
    }
    ADD_FAILURE() << "an empty package was accepted";
  } catch (const detail::ContainerError& outer) {
    EXPECT_EQ(outer.kind(), detail::RefusalKind::Header);
    EXPECT_EQ(outer.file(), "clip.lzma");
    EXPECT_EQ(std::string(outer.what()).rfind("clip.lzma: package container", 0), 0u) << outer.what();
  }
  const Error over = Error::OverLimit(Layer::Clip, "too many frames");
  EXPECT_TRUE(Error(over).withFile("a.gif").overLimit());
}

TEST(Error, EveryLayerHasItsOwnWordAndTheModuleWordsAgree) {
  std::set<std::string> words;
  for (int i = 0; i <= static_cast<int>(Layer::Converter); ++i) {
    const std::string word = LayerName(static_cast<Layer>(i));
    EXPECT_NE(word, "unknown layer") << i;
    EXPECT_TRUE(words.insert(word).second) << word << " names two layers";
  }
  // Hosts read these two words (MorvaneError.layer); the names say the same.
  EXPECT_STREQ(LayerName(Layer::Module), "module");
  EXPECT_STREQ(LayerName(Layer::ModuleFile), "module file");
}

// Each refusal of the libraries that used to be a std::runtime_error or
// std::logic_error and that input can reach. (The LZMA coders' and
// libdeflate's own faults, now Layer::Container and Layer::Png refusals, need
// a broken library to happen.)
TEST(Error, FormerlyForeignRefusalsAreErrorsOfTheirLayer) {
  const fs::path dir = test::TempDir("error-sites");
  const fs::path cert = dir / "c.pem";
  test::WriteFileBytes(cert, {'c'});
  struct Case {
    const char* name;
    std::function<void()> run;
    Layer layer;
    const char* says;
  };
  std::vector<Case> cases = {
      {"a certificate without its key",
       [&] {
         SigningSettings s;
         s.certificate = cert;
         CheckSigningSettings(s);
       },
       Layer::Signing, "needs both a certificate"},
      {"a time-stamping certificate without its key",
       [&] {
         SigningSettings s;
         s.certificate = s.key = s.tsaCertificate = cert;
         CheckSigningSettings(s);
       },
       Layer::Signing, "needs its key (--sign-tsa-key)"},
      {"a key file that is not there",
       [&] {
         SigningSettings s;
         s.certificate = cert;
         s.key = dir / "absent.pem";
         CheckSigningSettings(s);
       },
       Layer::Signing, "absent.pem: no such file"},
  };
#ifndef _WIN32
  const fs::path failing = dir / "failing-signer";
  const std::string script = "#!/bin/sh\necho 'cannot sign'\nexit 3\n";
  test::WriteFileBytes(failing, std::vector<std::uint8_t>(script.begin(), script.end()));
  fs::permissions(failing, fs::perms::owner_all);
  const auto sign = [&](const fs::path& program) {
    SigningSettings s;
    s.certificate = s.key = cert;
    s.osslsigncode = program;
    SignModuleFile(cert, dir / "signed.dll", s);
  };
  cases.push_back({"a signing program that fails", [&] { sign(failing); }, Layer::Signing,
                   "signing failed (osslsigncode exit status 3): cannot sign"});
  cases.push_back({"no signing program", [&] { sign(dir / "missing"); }, Layer::Signing,
                   "osslsigncode is not installed"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.run();
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.layer(), c.layer) << e.what();
      EXPECT_NE(e.detail().find(c.says), std::string::npos) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "a foreign exception: " << e.what();
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vistrelle
