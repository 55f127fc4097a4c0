// Writes the damaged resource sections the module tests link test modules
// around, each derived from the default clip's section:
//   truncated.bin    the package one byte short (the container refuses it)
//   bad-graph.bin    a valid container around a stream with a bad first record
//   nameless.bin     no name resource
//   packageless.bin  no package resource
//   bad-section.bin  the section itself damaged: its row table points past the area
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/container/container.hpp"
#include "format/resource_section/resource_section.hpp"
#include "format/container/container_writer.hpp"
#include "format/resource_section/resource_section_writer.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes Section(std::vector<vistrelle::ResourceEntry> entries) { return vistrelle::WriteResourceSection(entries); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_sections DEFAULT_SECTION OUTPUT_DIR\n");
    return 2;
  }
  try {
    const Bytes original = Read(argv[1]);
    const vistrelle::ResourceSection section(original);
    const vistrelle::ResourceEntry* package = section.Find(vistrelle::kPackageResourceName);
    const vistrelle::ResourceEntry* name = section.Find(vistrelle::kNameResourceName);
    if (package == nullptr || name == nullptr) throw std::runtime_error("the default section lacks a resource");
    const std::filesystem::path out = argv[2];
    std::filesystem::create_directories(out);

    Write(out / "truncated.bin",
          Section({{package->name, package->flags, package->data.first(package->data.size() - 1)}, *name}));

    Bytes stream = vistrelle::DecompressPackage(package->data);
    stream.at(0) = 0x0D;  // no record type of the stream's subset
    const Bytes badGraph = vistrelle::CompressPackage(stream);
    Write(out / "bad-graph.bin", Section({{package->name, package->flags, badGraph}, *name}));

    Write(out / "nameless.bin", Section({*package}));
    Write(out / "packageless.bin", Section({*name}));

    Bytes badSection = original;
    badSection.at(20) ^= 0x01;  // the first row's entry offset no longer starts the area
    Write(out / "bad-section.bin", badSection);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sections: %s\n", e.what());
    return 1;
  }
  return 0;
}
