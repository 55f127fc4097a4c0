#pragma once
// A tiny clip package built in-process: three small frames, their config text,
// the object-graph stream and the container around it.
#include <cstdint>
#include <string>
#include <vector>

#include "format/png/png.hpp"

namespace vistrelle::test {

struct TinyPackage {
  std::vector<Image> frames;  // frame order, keys "1.png", "2.png", "3.png"
  std::string config;
  std::vector<std::vector<std::uint8_t>> pngs;  // frame order
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> package;
};

const TinyPackage& Tiny();

}  // namespace vistrelle::test
