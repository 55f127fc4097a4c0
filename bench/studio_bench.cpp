// What the studio adds to the commands it runs. A 120-frame 512 x 512
// animated GIF is uploaded as a page drops it, and its first frame's bitmap
// fetched (what the page waits for before it plays), against `vistrelle pack`
// reading the same GIF on the command line (counter ratio_to_pack). Then the
// studio's build of the opened clip against `vistrelle build` of the same GIF
// with the same settings (counter ratio_to_build, about 1: the same work).
// The server is `vistrelle studio --no-open`, run as a child for the whole
// benchmark and stopped from its page's API. All of the time is the server's
// and the commands' work, in child processes (none is a wait).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "alternating.hpp"
#include "smoke.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using vistrelle::test::RunCommand;
using vistrelle::test::ToolPath;

// A tenth of the frames in a smoke run.
const int kFrames = vistrelle::bench::Smoke() ? 12 : 120;
constexpr int kSide = 512;

// A square that moves over a gradient: every frame differs, as a walk's do.
void WriteGif(const fs::path& path) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) throw std::runtime_error("cannot write the GIF");
  std::vector<GifColorType> colours(256);
  for (int i = 0; i < 256; ++i)
    colours[static_cast<std::size_t>(i)] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i),
                                            static_cast<GifByteType>((i * 7) & 255)};
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, kSide, kSide, 8, 0, map);
  const unsigned char loop[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  const unsigned char loopCount[] = {1, 0, 0};
  EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
  EGifPutExtensionBlock(gif, sizeof loop, loop);
  EGifPutExtensionBlock(gif, sizeof loopCount, loopCount);
  EGifPutExtensionTrailer(gif);
  std::vector<GifPixelType> row(kSide);
  for (int f = 0; f < kFrames; ++f) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_BACKGROUND;
    gcb.DelayTime = 4 + (f % 3);
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr);
    const int x0 = (f * 4) % (kSide - 96), y0 = (f * 3) % (kSide - 96);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const bool square = x >= x0 && x < x0 + 96 && y >= y0 && y < y0 + 96;
        row[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(square ? 255 - (f & 63) : ((x + y) / 4) & 127);
      }
      EGifPutLine(gif, row.data(), kSide);
    }
  }
  GifFreeMapObject(map);
  EGifCloseFile(gif, &error);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Studio {
  fs::path work;
  fs::path gif;
  std::FILE* pipe = nullptr;
  int port = 0;
  std::optional<httplib::Client> client;
  httplib::Headers headers;

  Studio() : work(vistrelle::test::TempDir("studio-bench")), gif(work / "walk.gif") {
    WriteGif(gif);
    const std::string command = "'" + ToolPath().string() + "' studio --no-open";
    pipe = popen(command.c_str(), "r");
    char line[512] = {};
    if (!pipe || !std::fgets(line, sizeof line, pipe)) throw std::runtime_error("studio did not start");
    std::smatch m;
    const std::string text = line;
    if (!std::regex_search(text, m, std::regex(R"(127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))")))
      throw std::runtime_error("studio printed no address: " + text);
    port = std::stoi(m[1]);
    client.emplace("127.0.0.1", port);
    client->set_read_timeout(600, 0);
    headers = {{"Cookie", "vistrelle_studio_" + m[1].str() + "=" + m[2].str()}};
  }
  ~Studio() {
    client->Post("/api/quit", headers, "", "application/json");
    if (pipe) pclose(pipe);
  }

  nlohmann::json Open() {
    const httplib::MultipartFormDataItems items = {{"file", ReadAll(gif), "walk.gif", "image/gif"}};
    auto res = client->Post("/api/open", headers, items);
    if (!res || res->status != 200) throw std::runtime_error("open failed");
    nlohmann::json opened = nlohmann::json::parse(res->body);
    auto first = client->Get(("/api/s/" + opened["session"].get<std::string>() + "/bitmap/0").c_str(), headers);
    if (!first || first->status != 200) throw std::runtime_error("no first frame");
    return opened;
  }
};

Studio& Shared() {
  static Studio studio;
  return studio;
}

void BM_StudioDropToFirstFrame(benchmark::State& state) {
  Studio& s = Shared();
  const fs::path out = s.work / "pack.lzma";
  const auto totals = vistrelle::bench::TimeAlternately(
      state, [&] { benchmark::DoNotOptimize(s.Open()); },
      [&] {
        const auto r = RunCommand({ToolPath().string(), "pack", s.gif.string(), "-o", out.string(), "--force", "-q"});
        if (r.exitCode != 0) state.SkipWithError("pack failed");
      });
  state.counters["ratio_to_pack"] = totals.ratio();
}
BENCHMARK(BM_StudioDropToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(vistrelle::bench::Runs(3));

void BM_StudioBuildAgainstBuild(benchmark::State& state) {
  Studio& s = Shared();
  const nlohmann::json opened = s.Open();
  const std::string body = nlohmann::json{{"settings", opened["settings"]}}.dump();
  const std::string session = opened["session"];
  const fs::path settings = s.work / "settings.json";
  {
    auto res = s.client->Post(("/api/s/" + session + "/settings/json").c_str(), s.headers, body, "application/json");
    std::ofstream(settings, std::ios::binary) << res->body;
  }
  const fs::path out = s.work / "out";
  const auto totals = vistrelle::bench::TimeAlternately(
      state,
      [&] {
        auto res = s.client->Post(("/api/s/" + session + "/build/linux").c_str(), s.headers, body, "application/json");
        if (!res || res->status != 200) state.SkipWithError("studio build failed");
      },
      [&] {
        const auto r = RunCommand({ToolPath().string(), "build", s.gif.string(), "--settings", settings.string(),
                                   "--target", "linux", "-o", out.string() + "/", "--force", "-q"});
        if (r.exitCode != 0) state.SkipWithError("build failed");
      });
  state.counters["ratio_to_build"] = totals.ratio();
}
BENCHMARK(BM_StudioBuildAgainstBuild)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(vistrelle::bench::Runs(3));

}  // namespace
