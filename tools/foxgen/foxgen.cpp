// Draws the default clip's frames, a little fox dancing, and writes them as
// 1.png ... 10.png. Frames 1 to 9 are one dance cycle; frame 10 holds frame 9.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "format/png/png.hpp"

#include "fox_art.hpp"
#include "fox_pose.hpp"
#include "frame_checks.hpp"
#include "frame_fit.hpp"
#include "format/png/png_writer.hpp"

namespace {

// Nine distinct poses; the tenth file is a copy of the ninth.
constexpr int kCycleFrames = 9;
constexpr int kFrameCount = kCycleFrames + 1;

// Flushing before the test brings out errors that would otherwise stay in the stream's buffer. A
// failed open also ends up as false, because the stream keeps its failed state.
bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: foxgen OUTPUT_DIR   (writes 1.png ... %d.png)\n", kFrameCount);
}

// Returns the exit status so that main can report and leave in one statement. Status 2 means bad
// arguments or an unusable folder, 1 means failed checks or a failed write.
int Usage(const char* problem) {
  std::fprintf(stderr, "foxgen: %s\n", problem);
  PrintUsage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf("foxgen: draws the default clip's frames, a little fox dancing.\n");
    PrintUsage(stdout);
    return 0;
  }
  if (argc != 2) return Usage(argc < 2 ? "missing OUTPUT_DIR" : "too many arguments");
  // A folder named like an option is almost always a mistyped option; ./-x names one.
  if (argv[1][0] == '-') return Usage((std::string("unknown option '") + argv[1] + "' (see --help)").c_str());
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  // An empty argument gets past the dash test, since its first character is the terminating zero.
  if (dir.empty()) return Usage("OUTPUT_DIR is empty");
  // The error_code overloads do not throw. If the lookup itself fails, exists gives false and
  // create_directories below reports the trouble.
  if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec))
    return Usage(("'" + dir.string() + "' exists and is not a directory").c_str());

  // An existing folder is not an error here, and missing parents are created too.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "foxgen: cannot create '%s': %s\n", dir.string().c_str(), ec.message().c_str());
    return 2;
  }

  std::vector<vistrelle::Image> images;
  std::vector<std::vector<std::uint8_t>> files;
  for (int i = 0; i < kCycleFrames; ++i) {
    // Phases run 0, 1/9 ... 8/9. Phase 1 is left out because it is the same pose as phase 0.
    const double phase = static_cast<double>(i) / kCycleFrames;
    images.push_back(foxgen::RenderFittedFrame(foxgen::PoseAt(phase)));
    files.push_back(vistrelle::EncodeFrame(images.back()));
  }
  // Copying both the pixels and the encoded bytes gives CheckFrames the exact repeat it demands of
  // the last pair.
  images.push_back(images.back());
  files.push_back(files.back());

  // Every problem is printed before giving up, and no frame is written until the whole set has
  // passed.
  bool ok = true;
  for (const std::string& problem : foxgen::CheckFrames(images, files)) {
    std::fprintf(stderr, "foxgen: %s\n", problem.c_str());
    ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "foxgen: frames fail their checks; nothing written\n");
    return 1;
  }

  std::printf("frame  transparent  opaque  partial  bounds(l,t,r,b)     bytes\n");
  for (int i = 0; i < kFrameCount; ++i) {
    // File names count from 1, the vectors from 0.
    const std::filesystem::path path = dir / (std::to_string(i + 1) + ".png");
    const std::vector<std::uint8_t>& bytes = files[static_cast<std::size_t>(i)];
    if (!WriteFile(path, bytes)) {
      std::fprintf(stderr, "foxgen: cannot write '%s'\n", path.string().c_str());
      return 1;
    }
    const foxgen::FrameStats s = foxgen::MeasureFrame(images[static_cast<std::size_t>(i)]);
    std::printf("%5d  %11zu  %6zu  %7zu  %3d,%3d,%3d,%3d  %8zu\n", i + 1, s.transparent, s.opaque, s.partial,
                s.bounds.left, s.bounds.top, s.bounds.right, s.bounds.bottom, bytes.size());
  }
  return 0;
}
